#include "blocks/PopupDeactivationGuard.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

PopupDeactivationGuard::PopupDeactivationGuard(QObject* parent)
    : QObject(parent), m_announced(QGuiApplication::applicationState())
{
    // Announced after Qt has closed the popups for the new state.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { m_announced = state; });
}

bool PopupDeactivationGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Close || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    const auto* popup = static_cast<QWidget*>(watched);
    // The close Qt sends every open popup as the application goes from active to inactive, before it announces that.
    const bool deactivating =
        m_announced == Qt::ApplicationActive && QGuiApplication::applicationState() != Qt::ApplicationActive;
    if (deactivating && popup->windowType() == Qt::Popup && popup->isVisible()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
