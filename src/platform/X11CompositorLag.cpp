/*
 * Keeps a list of window changes on the root that the compositor may not have painted yet, so a
 * screen reader can tell stale pixels from current ones. The constructor subscribes to events,
 * then reads the starting state. From there catchUp() drains the connection through take(), which
 * records window events with changed() and credits damage to them with painted(), and settle()
 * drops the finished changes. X11WatchedDisplay shares one such tracker per display name, its
 * mutex keeping callers and the draining thread apart.
 */
#include "platform/X11CompositorLag.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <poll.h>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/X11Display.h"

namespace {

template <typename T> struct FreeDeleter
{
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The first paint after a change may have been begun before the compositor read it; by this time after the change, a
// paint of its area is taken to show it.
constexpr double settleSeconds = 0.5;
// Changes followed at most; the oldest are merged beyond it, so what they cover stays covered.
constexpr std::size_t maxPending = 512;

QRect outerRect(int x, int y, int width, int height, int border)
{
    return QRect(x, y, width + 2 * border, height + 2 * border);
}

} // namespace

X11CompositorLag::X11CompositorLag(const X11Display& display)
    : m_connection(display.connection()), m_root(display.root())
{
    xcb_connection_t* c = m_connection;
    m_serverIds = xcb_get_setup(c)->resource_id_mask;
    m_screen = QRect(QPoint(0, 0), display.currentScreenSize());
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!damage || !damage->present || !fixes || !fixes->present)
        return;
    Reply<xcb_damage_query_version_reply_t> damageVersion(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    Reply<xcb_xfixes_query_version_reply_t> fixesVersion(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 2, 0), nullptr));
    if (!damageVersion || !fixesVersion || fixesVersion->major_version < 1)
        return;
    m_damageEvent = damage->first_event;
    m_fixesEvent = fixes->first_event;

    // Listening starts before anything is read, so no change falls between the two.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const xcb_void_cookie_t selected = xcb_change_window_attributes_checked(c, m_root, XCB_CW_EVENT_MASK, &mask);
    const std::string name = "_NET_WM_CM_S" + std::to_string(display.screenNumber());
    // The atom is created if it does not exist yet, so a compositing manager started later is
    // still noticed.
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr));
    if (!atom)
        return;
    const xcb_void_cookie_t watched = xcb_xfixes_select_selection_input_checked(
        c, m_root, atom->atom,
        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    const auto failed = [c](xcb_void_cookie_t cookie) {
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        std::free(error);
        return error != nullptr;
    };
    // Both cookies must be checked even when the first request failed; with failed(watched) on the
    // left below, the short circuit cannot skip it.
    const bool selectFailed = failed(selected);
    if (failed(watched) || selectFailed)
        return;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    if (!owner)
        return;
    m_damage = xcb_generate_id(c);
    composite(owner->owner != XCB_WINDOW_NONE);

    // Where each child of the root is now; from here on the events tell.
    const QList<X11Display::WindowId> tops = display.topLevelWindows();
    std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_get_window_attributes_cookie_t>> asked;
    asked.reserve(std::size_t(tops.size()));
    for (const X11Display::WindowId top : tops)
        asked.emplace_back(xcb_get_geometry(c, top), xcb_get_window_attributes(c, top));
    for (qsizetype i = 0; i < tops.size(); ++i) {
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, asked[std::size_t(i)].first, nullptr));
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, asked[std::size_t(i)].second, nullptr));
        if (!geometry || !attributes)
            continue;
        m_windows[tops[i]] = {
            outerRect(geometry->x, geometry->y, geometry->width, geometry->height, geometry->border_width),
            attributes->map_state != XCB_MAP_STATE_UNMAPPED};
    }
    // Must be set before catchUp(), since take() discards events until then. Events queued during
    // the reads above are replayed in order over m_windows, so a window that moved meanwhile ends
    // at its last reported place.
    m_following = true;
    catchUp();
}

X11CompositorLag::~X11CompositorLag()
{
    if (m_watchingPaints && !xcb_connection_has_error(m_connection)) {
        xcb_damage_destroy(m_connection, m_damage);
        xcb_flush(m_connection);
    }
}

// Called with the owner found at the start and again on each reported change of owner.
// m_watchingPaints pairs creating and destroying the damage, so a direct handover from one manager
// to another neither creates it twice nor clears the pending changes. Raw rectangles report each
// paint without the damage having to be subtracted in between.
void X11CompositorLag::composite(bool on)
{
    m_compositing = on;
    // The root's damage is the compositor's paints only while one runs; without one it would be every window's drawing.
    if (on && !m_watchingPaints)
        xcb_damage_create(m_connection, m_damage, m_root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    else if (!on && m_watchingPaints)
        xcb_damage_destroy(m_connection, m_damage);
    m_watchingPaints = on;
    // Without a compositor the screen shows the windows as they are.
    if (!on)
        m_pending.clear();
}

void X11CompositorLag::catchUp()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        take(event);
        std::free(event);
    }
    settle(steadySeconds());
}

std::vector<X11CompositorLag::Change> X11CompositorLag::pending() const
{
    std::vector<Change> changes;
    if (!m_compositing)
        return changes;
    changes.reserve(m_pending.size());
    for (const Pending& pending : m_pending)
        changes.push_back(pending.change);
    return changes;
}

void X11CompositorLag::forget(std::uint32_t window)
{
    std::erase_if(m_pending, [window](const Pending& pending) { return pending.change.window == window; });
}

void X11CompositorLag::take(const void* generic)
{
    if (!m_following)
        return;
    const auto* event = static_cast<const xcb_generic_event_t*>(generic);
    const std::uint8_t type = event->response_type & 0x7f;
    switch (type) {
    case XCB_CREATE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
        if (e->parent == m_root)
            m_windows[e->window] = {outerRect(e->x, e->y, e->width, e->height, e->border_width), false};
        return;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        const QRect rect = outerRect(e->x, e->y, e->width, e->height, e->border_width);
        if (e->window == m_root) {
            m_screen = QRect(QPoint(0, 0), QSize(e->width, e->height));
            return;
        }
        if (e->event != m_root)
            return;
        Known& known = m_windows[e->window];
        // Moved, resized or restacked: both places may show it wrongly until painted.
        if (known.mapped)
            changed(e->window, known.rect, rect);
        known.rect = rect;
        return;
    }
    case XCB_MAP_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (e->event != m_root)
            return;
        Known& known = m_windows[e->window];
        known.mapped = true;
        changed(e->window, QRect(), known.rect);
        return;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        if (e->event != m_root)
            return;
        Known& known = m_windows[e->window];
        if (known.mapped)
            changed(e->window, known.rect, QRect());
        known.mapped = false;
        return;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_circulate_notify_event_t*>(event);
        if (e->event != m_root)
            return;
        if (const auto it = m_windows.find(e->window); it != m_windows.end() && it->second.mapped)
            changed(e->window, it->second.rect, it->second.rect);
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (e->event != m_root)
            return;
        // A window taken out of the root was unmapped first; one put on it is unmapped until mapped, when its place
        // is read from the tree.
        if (e->parent == m_root)
            m_windows[e->window] = {QRect(e->x, e->y, 0, 0), false};
        else
            m_windows.erase(e->window);
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        // The server unmaps a shown window before destroying it, so its disappearance is already
        // pending; that entry is separate from m_windows and outlives this erase.
        if (e->event == m_root)
            m_windows.erase(e->window);
        return;
    }
    default:
        break;
    }
    // The server assigns extension event codes at run time, so they cannot be case labels above.
    if (m_damageEvent && type == m_damageEvent + XCB_DAMAGE_NOTIFY) {
        const auto* e = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
        if (m_watchingPaints && e->damage == m_damage)
            painted(QRect(e->area.x, e->area.y, e->area.width, e->area.height));
    } else if (m_fixesEvent && type == m_fixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        composite(e->owner != XCB_WINDOW_NONE);
    }
}

void X11CompositorLag::changed(std::uint32_t window, const QRect& before, const QRect& after)
{
    // The server's own windows (the compositor's overlay, that it draws the screen on) are no application's.
    if (!m_compositing || (window & ~m_serverIds) == 0)
        return;
    Pending pending;
    pending.change.window = window;
    // Clipped because nothing is painted off the screen, and an area reaching there would never
    // settle. On a 1920-wide screen, a 100-wide window at x = -20 keeps only x 0 to 79.
    pending.change.before = before.intersected(m_screen);
    pending.change.area = QRegion(pending.change.before) + after.intersected(m_screen);
    pending.at = steadySeconds();
    m_pending.push_back(std::move(pending));
    if (m_pending.size() > maxPending) {
        // Merged into one nobody can name, so all of it stays hidden until painted.
        Pending& second = m_pending[1];
        // Id 0 matches no real window, so forget() for either of the two windows leaves the merged
        // change in place.
        second.change.window = 0;
        // united() gives the bounding rectangle, which can take in ground between the two: x 0 to
        // 9 and x 20 to 29 become 0 to 29. Adding it to the area below keeps `before` inside
        // `area`.
        second.change.before = second.change.before.united(m_pending[0].change.before);
        second.change.area += m_pending[0].change.area;
        second.change.area += second.change.before;
        // Intersected, so a place counts as painted only where it was painted for both changes.
        second.paintedOnce &= m_pending[0].paintedOnce;
        second.paintedTwice &= m_pending[0].paintedTwice;
        second.at = m_pending[0].at;
        m_pending.erase(m_pending.begin());
    }
}

// The second count is updated before the first; the other way round, a single paint would count as
// two. For an area of x 0 to 99, a paint of 0 to 59 and then one of 40 to 99 leave all of it
// painted once, but only 40 to 59 twice.
void X11CompositorLag::painted(const QRect& rect)
{
    for (Pending& pending : m_pending) {
        pending.paintedTwice += pending.paintedOnce.intersected(rect);
        pending.paintedOnce += rect;
    }
}

// Runs only from catchUp(). A change painted once after 0.1 s stays until the first call at 0.5 s
// or later, while one painted twice goes at the next call. An unpainted one stays however old it
// is, and an empty area, as of a window wholly off the screen, goes at once.
void X11CompositorLag::settle(double now)
{
    std::erase_if(m_pending, [now](const Pending& pending) {
        const QRegion& area = pending.change.area;
        return area.subtracted(pending.paintedTwice).isEmpty() ||
               (now - pending.at >= settleSeconds && area.subtracted(pending.paintedOnce).isEmpty());
    });
}

// The registry lock is held throughout, so two threads cannot open the same display twice; the
// wait for the display's own lock also means this blocks while a run() on it is in progress.
// Replacing a failed entry drops only the map's share: callers and the old thread keep the old
// object until they let go.
std::shared_ptr<X11WatchedDisplay> X11WatchedDisplay::forName(const QString& displayName)
{
    // Allocated and never freed, so no destructor takes the lock or the map away at exit while a
    // detached thread still runs.
    static std::mutex* lock = new std::mutex;
    static auto* watched = new std::map<QString, std::shared_ptr<X11WatchedDisplay>>;
    std::lock_guard guard(*lock);
    std::shared_ptr<X11WatchedDisplay>& slot = (*watched)[displayName];
    if (slot) {
        std::lock_guard use(slot->m_lock);
        if (!slot->m_display->hasError())
            return slot;
    }
    std::unique_ptr<X11Display> display = X11Display::open(displayName);
    if (!display) {
        slot.reset();
        return nullptr;
    }
    slot.reset(new X11WatchedDisplay(std::move(display)));
    // The thread's own share keeps the object alive for as long as follow() runs, even after the
    // map's entry is replaced.
    std::thread([kept = slot] { kept->follow(); }).detach();
    return slot;
}

// m_display is declared before m_lag, so it exists when the tracker is built on it and is
// destroyed after it, while the tracker's destructor still needs the connection.
X11WatchedDisplay::X11WatchedDisplay(std::unique_ptr<X11Display> display)
    : m_display(std::move(display)), m_lag(std::make_unique<X11CompositorLag>(*m_display))
{
}

X11WatchedDisplay::~X11WatchedDisplay() = default;

// The mutex is not recursive: `use` must not call run() on this object or forName() for the same
// display, which both take it. The references are for use within the call only, as the lock ends
// with it.
void X11WatchedDisplay::run(const std::function<void(const X11Display&, X11CompositorLag&)>& use)
{
    std::lock_guard guard(m_lock);
    use(*m_display, *m_lag);
}

void X11WatchedDisplay::follow()
{
    // Events are taken as they come, so they never pile up between screenshots; it ends with the connection.
    pollfd fd{xcb_get_file_descriptor(m_display->connection()), POLLIN, 0};
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            if (m_display->hasError())
                return;
            m_lag->catchUp();
        }
        fd.revents = 0;
        // Waits without the lock, so run() can get in. The one-second limit matters because a
        // caller awaiting a reply may already have moved events from the socket into xcb's queue,
        // where poll() does not see them; it also lets changes settle by time when nothing
        // arrives. An interrupted wait just goes round again.
        if (poll(&fd, 1, 1000) < 0 && errno != EINTR)
            return;
    }
}
