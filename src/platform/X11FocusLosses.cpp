#include "platform/X11FocusLosses.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <xcb/xcb.h>

namespace {

// Sees the server's events on Qt's connection as Qt receives them, in order; that connection asks for the focus
// notices of its own windows only.
class LossWatch final : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_FOCUS_OUT)
            return false;
        const auto* out = static_cast<const xcb_focus_out_event_t*>(message);
        // As Qt itself: a notice only because the pointer is over the window says nothing of its focus.
        if (out->detail == XCB_NOTIFY_DETAIL_POINTER)
            return false;
        // The focus going to a grab's window and back: the keyboard taken for a while, not given elsewhere.
        if (out->mode == XCB_NOTIFY_MODE_GRAB || out->mode == XCB_NOTIFY_MODE_UNGRAB)
            return false;
        // The last request the server had handled when it sent the notice, widened by xcb.
        m_lastLoss = event->full_sequence;
        return false;
    }

    std::optional<std::uint32_t> lastLoss() const { return m_lastLoss; }

private:
    std::optional<std::uint32_t> m_lastLoss;
};

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Lives as long as the process, as Qt's connection does.
LossWatch& watch()
{
    static auto* watch = [] {
        auto* filter = new LossWatch;
        qGuiApp->installNativeEventFilter(filter);
        return filter;
    }();
    return *watch;
}

} // namespace

namespace X11FocusLosses {

std::optional<std::uint32_t> markNow()
{
    xcb_connection_t* connection = qtConnection();
    if (!connection)
        return std::nullopt;
    watch();
    // A request without a reply: its number is the place, whenever the server comes to it.
    return xcb_no_operation(connection).sequence;
}

bool lostAfter(std::uint32_t mark)
{
    if (!qtConnection())
        return false;
    const std::optional<std::uint32_t> last = watch().lastLoss();
    // Sent once the server had handled the mark's request; the difference keeps its sign across a wrap.
    return last && static_cast<std::int32_t>(*last - mark) >= 0;
}

} // namespace X11FocusLosses
