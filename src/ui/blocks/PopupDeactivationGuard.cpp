#include "blocks/PopupDeactivationGuard.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "platform/X11FocusLosses.h"

PopupDeactivationGuard::PopupDeactivationGuard(QObject* parent)
    : QObject(parent), m_announced(QGuiApplication::applicationState())
{
    // Announced after Qt has closed the popups for the new state.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { m_announced = state; });
}

bool PopupDeactivationGuard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Close) || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    const auto* popup = static_cast<QWidget*>(watched);
    if (popup->windowType() != Qt::Popup)
        return QObject::eventFilter(watched, event);
    if (type == QEvent::Show) {
        // The first of a stack (a submenu opens over its menu), before it takes the keyboard.
        const QWidget* open = QApplication::activePopupWidget();
        if (!open || open == popup)
            m_opened = X11FocusLosses::markNow();
        return QObject::eventFilter(watched, event);
    }
    // The close Qt sends every open popup as the application goes from active to inactive, before it announces that.
    const bool deactivating =
        m_announced == Qt::ApplicationActive && QGuiApplication::applicationState() != Qt::ApplicationActive;
    // Stale: no window of ours lost the focus after the popups opened, so the loss it stems from came before.
    const bool stale = m_opened && !X11FocusLosses::lostAfter(*m_opened);
    if (deactivating && stale && popup->isVisible()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
