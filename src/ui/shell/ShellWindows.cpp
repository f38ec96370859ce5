#include "shell/ShellWindows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include <utility>

#include "settings/MainWindowView.h"
#include "setup/SetupAssistantView.h"

PlaceholderChatPanel::PlaceholderChatPanel() : m_panel(new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint))
{
    m_panel->setWindowTitle(QStringLiteral("Quillmere"));
    m_panel->resize(480, 608);
    auto* layout = new QVBoxLayout(m_panel);
    layout->addWidget(new QLabel(QStringLiteral("The chat is not available in this build yet."), m_panel));
}

PlaceholderChatPanel::~PlaceholderChatPanel()
{
    // The panel has no parent widget, so nothing else deletes it; its layout and label go with it.
    delete m_panel;
}

void PlaceholderChatPanel::showChatOverlay()
{
    m_panel->show();
    m_panel->raise();
}

void PlaceholderChatPanel::toggleChatOverlay()
{
    if (m_panel->isVisible())
        dismissChatOverlay();
    else
        showChatOverlay();
}

void PlaceholderChatPanel::dismissChatOverlay()
{
    m_panel->hide();
}

bool PlaceholderChatPanel::isChatOverlayVisible() const
{
    return m_panel->isVisible();
}

ShellWindowContent ShellWindowContent::placeholders()
{
    ShellWindowContent content;
    content.settings = [](AppCoordinator* coordinator) { return new MainWindowView(coordinator); };
    content.setupAssistant = [](AppCoordinator* coordinator, std::function<void()> onFinish,
                                std::function<void()> onSkip) {
        return new SetupAssistantView(coordinator, std::move(onFinish), std::move(onSkip));
    };
    return content;
}

namespace {

// The object name by which attach() finds a fit the window already has, so both constructors must
// set it.
const char* const fitName = "workAreaFit";

} // namespace

WorkAreaFit::WorkAreaFit(QWidget* window, QSize content)
    : QObject(window), m_window(window), m_fixed(true), m_content(content)
{
    setObjectName(QLatin1String(fitName));
    window->installEventFilter(this);
}

WorkAreaFit::WorkAreaFit(QWidget* window) : QObject(window), m_window(window), m_fixed(false)
{
    setObjectName(QLatin1String(fitName));
    window->installEventFilter(this);
}

void WorkAreaFit::attach(QWidget* window)
{
    if (!window->isWindow() || window->findChild<WorkAreaFit*>(QLatin1String(fitName), Qt::FindDirectChildrenOnly))
        return;
    // The type is compared as a whole value, because the flag bits of tools, popups and dialogs
    // all include that of Qt::Window.
    const Qt::WindowType type = window->windowType();
    if ((type != Qt::Window && type != Qt::Dialog) ||
        (window->windowFlags() & (Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)))
        return;
    (new WorkAreaFit(window))->showing();
}

// With content 480x608, a work area of 1366x600 and a frame of 1 left, 30 top, 1 right and 1
// bottom, the room is 1364x569 and the result 480x569. The lower bound of 1x1 keeps the size valid
// when the frame leaves no room.
QSize WorkAreaFit::fittedSize(QSize content, const QRect& available, const QMargins& frame)
{
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    return content.boundedTo(room).expandedTo(QSize(1, 1));
}

void WorkAreaFit::fit(bool centre)
{
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    if (screen != m_screen) {
        if (m_screen)
            disconnect(m_screen, nullptr, this, nullptr);
        m_screen = screen;
        // A panel that reserves its strip after the window showed (a tray starting late) shrinks the work area.
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { fit(false); });
    }
    // Taken once, before this fit changes anything: read again later, a lowered minimum would pass
    // for the window's own.
    if (!m_fixed && !m_minimum) {
        m_fixed = m_window->minimumSize() == m_window->maximumSize();
        m_content = m_window->size();
        m_minimum = m_window->minimumSize();
    }
    const QRect available = screen->availableGeometry();
    // Shown again, the window has no frame until the window manager frames it anew, and may then not move: the
    // frame it had before stands in.
    QMargins frame = m_window->windowHandle() ? m_window->windowHandle()->frameMargins() : QMargins();
    if (frame.isNull())
        frame = m_frame;
    else
        m_frame = frame;
    QSize size;
    if (m_fixed) {
        size = fittedSize(m_content, available, frame);
        if (m_window->minimumSize() != size || m_window->maximumSize() != size)
            m_window->setFixedSize(size);
    } else {
        // Its own minimum where the work area holds it (the layout's keeps following the content), else as much as
        // the work area holds.
        const QSize minimum = fittedSize(*m_minimum, available, frame).boundedTo(*m_minimum);
        // Bounding by the own minimum again undoes the 1x1 floor, so a minimum of 0x0 does not
        // count as changed. An own 800x600 in a room of 1364x569 becomes 800x569; once the room is
        // large enough, the flag lets this branch run one more time to put 800x600 back.
        if (minimum != *m_minimum || m_minimumLowered) {
            m_minimumLowered = minimum != *m_minimum;
            if (m_window->minimumSize() != minimum)
                m_window->setMinimumSize(minimum);
        }
        // As large as the user last made it, where the work area holds that.
        size = fittedSize(m_window->size(), available, frame);
        if (m_window->size() != size)
            m_window->resize(size);
    }

    QRect outer(m_window->pos(), size.grownBy(frame));
    if (centre) {
        outer.moveCenter(available.center());
    } else if (!available.contains(outer)) {
        // QRect::right() is left + width - 1, hence the + 1: in a work area from 0 to 1365, a
        // window 482 wide with its frame may start at 884 at most.
        outer.moveLeft(std::clamp(outer.left(), available.left(), available.right() + 1 - outer.width()));
        outer.moveTop(std::clamp(outer.top(), available.top(), available.bottom() + 1 - outer.height()));
    }
    // A window's position is that of its frame.
    if (outer.topLeft() != m_window->pos())
        m_window->move(outer.topLeft());
}

void WorkAreaFit::showing()
{
    m_framePending = true;
    QTimer::singleShot(0, this, [this] { fit(false); });
}

bool WorkAreaFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::Show) {
            showing();
        } else if (event->type() == QEvent::Move && m_framePending && m_window->isVisible()) {
            // The window manager has framed the window: fit again with the frame it added.
            const QWindow* handle = m_window->windowHandle();
            // Cleared before fitting, since the fit may itself move the window. From then on the
            // user's own moves are left alone until the next showing.
            if (handle && !handle->frameMargins().isNull())
                m_framePending = false;
            fit(false);
        }
    }
    return QObject::eventFilter(watched, event);
}
