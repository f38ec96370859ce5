#include "pet/DarorWindow.h"

#include <QEvent>
#include <QWindow>

#include "platform/X11WindowHints.h"

DarorWindow::DarorWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    // The native window exists before the first show, so the hints are in place when it is mapped.
    winId();
    windowHandle()->installEventFilter(this);
    X11WindowHints::pinToAllWorkspaces(windowHandle());
}

void DarorWindow::showEvent(QShowEvent* event)
{
    m_pinnedSinceShow = false;
    QWidget::showEvent(event);
}

bool DarorWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Qt rewrites the window state when it maps the window; ask the manager again once it shows.
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed() &&
        !m_pinnedSinceShow) {
        m_pinnedSinceShow = true;
        X11WindowHints::pinToAllWorkspaces(windowHandle());
    }
    return QWidget::eventFilter(watched, event);
}
