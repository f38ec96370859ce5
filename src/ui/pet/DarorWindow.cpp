#include "pet/DarorWindow.h"

#include <QBackingStore>
#include <QEvent>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "pet/RegionPaint.h"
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
    m_sizeAnswered = false;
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
    if (m_told && opaque == m_opaque)
        return;
    m_told = true;
    m_opaque = opaque;
    applyExposedFill();
    update();
}

bool DarorWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        // The program's own resizes come straight from it; the window system's are spontaneous.
        if (!event->spontaneous() && !m_asking)
            m_ownSize = size();
        else if (event->spontaneous() && keepOwnSize()) {
            // Already resized back; the size this event reports is gone.
            return true;
        }
    }
    if (event->type() != QEvent::UpdateRequest)
        return QWidget::event(event);
    // The repaint is put on screen before the update request returns.
    m_updating = true;
    const bool handled = QWidget::event(event);
    m_updating = false;
    keepExposedFill();
    return handled;
}

bool DarorWindow::keepOwnSize()
{
    const QSize given = size();
    if (m_ownSize.isEmpty() || given == m_ownSize)
        return false;
    // Larger than every screen together no window of the buddy's ever is, and a backing store that size takes
    // gigabytes: refused each time. Any other size is asked about once a showing, when window managers apply their
    // rules to a window (fluxbox rounds it to its resize increment, and honours a request after); one that rounds every
    // request gives the same again, and is not answered for ever.
    const QScreen* where = screen();
    const bool absurd =
        where && (given.width() > where->virtualSize().width() || given.height() > where->virtualSize().height());
    if (!absurd && std::exchange(m_sizeAnswered, true))
        return false;
    // Set back before Qt paints at the size given: its backing store follows the widget's size.
    m_asking = true;
    resize(m_ownSize);
    m_asking = false;
    return true;
}

void DarorWindow::paintEvent(QPaintEvent* event)
{
    if (!m_opaque)
        return;
    // Painted before the children, so each of them blends over it; a plain fill of each rectangle, never one
    // blend under the whole many-sided repainted area.
    QPainter painter(this);
    paintEachRect(painter, event->region(), [&](const QRect& area) { painter.fillRect(area, backdrop()); });
    // Everything the window repaints passes here first, its children being see-through; a render into an image of
    // one's own is not put on screen.
    QBackingStore* store = backingStore();
    if (!store || !painter.paintEngine() || painter.paintEngine()->paintDevice() != store->paintDevice())
        return;
    m_painted += event->region();
    // Painted outside an update request, as when the window is mapped: put once that paint is on screen.
    if (!m_updating && !m_keepQueued) {
        m_keepQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_keepQueued = false;
                keepExposedFill();
            },
            Qt::QueuedConnection);
    }
}

void DarorWindow::keepExposedFill()
{
    if (m_painted.isEmpty())
        return;
    const QRegion painted = std::exchange(m_painted, QRegion());
    QWindow* handle = windowHandle();
    QBackingStore* store = backingStore();
    if (!m_opaque || !handle || !store || store->paintDevice()->devType() != QInternal::Image)
        return;
    // What the server fills those pixels with when they are shown anew, as when the window manager maps the window's
    // frame again. Only those the window's shape shows: a shape takes in the others only after their new colours are
    // put.
    X11WindowHints::keepExposedFill(handle, *static_cast<const QImage*>(store->paintDevice()), QPoint(0, 0),
                                    inDevicePixels(painted, handle->devicePixelRatio()));
}

void DarorWindow::applyExposedFill()
{
    // The pixels a growing shape lets in show at once, before the frame that draws them is painted: what the window's
    // picture of itself holds then (the backdrop where nothing was put), never what they last held. Drawn translucent,
    // they show the desktop until then: a resize leaves the pixels outside the shape holding whatever the server
    // copied in, and the window's own drawing never reaches them there.
    std::optional<QColor> fill;
    if (m_opaque)
        fill = backdrop();
    else if (m_told)
        fill = QColor(Qt::transparent);
    // As large as the window as the program sized it, never as the window system last reported it.
    X11WindowHints::setExposedFill(windowHandle(), fill, inDevicePixels(size(), devicePixelRatioF()));
}
