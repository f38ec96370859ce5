#include "pet/DarorWindow.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QWindow>

#include "platform/X11WindowHints.h"

namespace {

// Puts the backdrop colour under whatever the window's children drew in the repainted area.
class OpaqueBackdrop final : public QWidget
{
public:
    explicit OpaqueBackdrop(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.fillRect(rect(), DarorWindow::backdrop());
    }
};

} // namespace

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
    m_backdrop = new OpaqueBackdrop(this);
    m_backdrop->hide();
    // The native window exists before the first show, so the hints are in place when it is mapped.
    winId();
    windowHandle()->installEventFilter(this);
    X11WindowHints::pinToAllWorkspaces(windowHandle());
}

void DarorWindow::showEvent(QShowEvent* event)
{
    m_pinnedSinceShow = false;
    QWidget::showEvent(event);
    // A native window made anew starts without it.
    applyExposedFill();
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

void DarorWindow::setOpaque(bool opaque)
{
    if (opaque == m_opaque)
        return;
    m_opaque = opaque;
    m_backdrop->setGeometry(rect());
    m_backdrop->raise();
    m_backdrop->setVisible(opaque);
    applyExposedFill();
}

void DarorWindow::applyExposedFill()
{
    // The pixels a growing shape lets in show at once, before the frame that draws them arrives: the backdrop then,
    // never what they last held (black where nothing was drawn).
    X11WindowHints::setExposedFill(windowHandle(), m_opaque ? std::optional<QColor>(backdrop()) : std::nullopt);
}

void DarorWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_backdrop->setGeometry(rect());
}

void DarorWindow::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (m_backdrop && event->type() == QEvent::ChildAdded && event->child() != m_backdrop)
        m_backdrop->raise();
}
