#include "platform/X11WindowHints.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <optional>

#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QAbstractNativeEventFilter>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QRegion>
#include <QVarLengthArray>
#include <QWindow>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const xcb_window_t root = tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE);
    std::free(tree);
    return root;
}

// Whether a compositing manager owns a screen's _NET_WM_CM_S<n> selection. The owner is asked once per screen;
// after that XFixes reports every change of owner as an event, so the answer costs no round trip (the buddy asks on
// every frame). Without XFixes the owner is asked again at most every two seconds.
class CompositorWatch final : public QAbstractNativeEventFilter
{
public:
    bool watches(xcb_connection_t* connection) const { return connection == m_connection; }

    bool isActive(xcb_connection_t* connection, xcb_window_t window)
    {
        if (connection != m_connection) {
            m_connection = connection;
            m_screens.clear();
            m_roots.clear();
            const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
            m_xfixesEvent = xfixes && xfixes->present ? xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY : -1;
            if (m_xfixesEvent >= 0) {
                // Announces the version this client speaks, which the server requires before any other request.
                std::free(xcb_xfixes_query_version_reply(
                    connection,
                    xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
            }
        }
        auto root = m_roots.constFind(window);
        if (root == m_roots.constEnd())
            root = m_roots.insert(window, rootOf(connection, window));
        Screen& screen = m_screens[*root];
        if (!screen.selection)
            watchScreen(connection, *root, screen);
        if (*screen.selection == XCB_ATOM_NONE)
            return false;
        if (m_xfixesEvent < 0 && screen.recheck.hasExpired()) {
            setOwned(screen, ownerOf(connection, *screen.selection) != XCB_WINDOW_NONE);
            screen.recheck.setRemainingTime(2000);
        }
        return screen.owned;
    }

    bool drawsWindows(xcb_connection_t* connection, xcb_window_t window)
    {
        if (!isActive(connection, window))
            return false;
        const xcb_window_t root = m_roots.value(window);
        Screen& screen = m_screens[root];
        if (!screen.drawsWindows) {
            // A manager takes the selection before it redirects the windows; until it has, the question waits.
            if (!screen.settled.hasExpired())
                return false;
            screen.drawsWindows = windowsRedirectedManually(connection, root);
        }
        return *screen.drawsWindows;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (m_xfixesEvent < 0 || type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != m_xfixesEvent)
            return false;
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        const auto screen = m_screens.find(notify->window);
        if (screen != m_screens.end() && screen->selection && *screen->selection == notify->selection)
            setOwned(*screen, notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                                  notify->owner != XCB_WINDOW_NONE);
        // Qt may watch the same selection.
        return false;
    }

private:
    struct Screen
    {
        std::optional<xcb_atom_t> selection;
        bool owned = false;
        QDeadlineTimer recheck;
        // Whether the owner draws the windows itself, once asked; asked again for each new owner, after it settled.
        std::optional<bool> drawsWindows;
        QDeadlineTimer settled;
    };

    static constexpr int settleMs = 1000;

    static void setOwned(Screen& screen, bool owned)
    {
        // Another owner may be another manager.
        screen.owned = owned;
        screen.drawsWindows.reset();
        screen.settled.setRemainingTime(settleMs);
    }

    // Whether some client redirects the root's new windows manually, as a compositing manager that draws the windows
    // itself does: the server lets one client only redirect a window manually, so redirecting a new unmapped window of
    // our own that way fails exactly then. Nothing shows, and the window goes right after.
    static bool windowsRedirectedManually(xcb_connection_t* connection, xcb_window_t root)
    {
        const xcb_query_extension_reply_t* composite = xcb_get_extension_data(connection, &xcb_composite_id);
        if (!composite || !composite->present)
            return false;
        // The server requires the version this client speaks before any other request.
        std::free(
            xcb_composite_query_version_reply(connection, xcb_composite_query_version(connection, 0, 4), nullptr));
        const xcb_window_t probe = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_composite_redirect_window_checked(connection, probe, XCB_COMPOSITE_REDIRECT_MANUAL));
        const bool taken = error && error->error_code == XCB_ACCESS;
        std::free(error);
        xcb_destroy_window(connection, probe);
        xcb_flush(connection);
        return taken;
    }

    void watchScreen(xcb_connection_t* connection, xcb_window_t root, Screen& screen)
    {
        int number = 0;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it), ++number) {
            if (it.data->root == root)
                break;
        }
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(number);
        screen.selection = atom(connection, name.constData());
        if (*screen.selection == XCB_ATOM_NONE)
            return;
        // Selected before the owner is asked, so a change in between is not missed.
        if (m_xfixesEvent >= 0) {
            xcb_xfixes_select_selection_input(connection, root, *screen.selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
        screen.owned = ownerOf(connection, *screen.selection) != XCB_WINDOW_NONE;
        screen.recheck.setRemainingTime(2000);
        // An owner found already has had its time.
        screen.settled.setRemainingTime(0);
    }

    static xcb_window_t ownerOf(xcb_connection_t* connection, xcb_atom_t selection)
    {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return owner;
    }

    xcb_connection_t* m_connection = nullptr;
    int m_xfixesEvent = -1;
    QHash<xcb_window_t, xcb_window_t> m_roots;
    QHash<xcb_window_t, Screen> m_screens;
};

// The pixel that stores the colour, opaque, in a true-colour window's visual: the bits no colour channel uses are
// alpha, all set.
std::optional<std::uint32_t> pixelOf(xcb_connection_t* connection, xcb_window_t window, const QColor& colour)
{
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!attributes)
        return std::nullopt;
    const xcb_visualid_t visual = attributes->visual;
    std::free(attributes);
    const auto channel = [](int value, std::uint32_t mask) {
        if (!mask)
            return std::uint32_t(0);
        const int shift = std::countr_zero(mask);
        return std::uint32_t(std::lround(value / 255.0 * (mask >> shift))) << shift;
    };
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(connection)); screen.rem; xcb_screen_next(&screen)) {
        for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem; xcb_depth_next(&depth)) {
            for (auto type = xcb_depth_visuals_iterator(depth.data); type.rem; xcb_visualtype_next(&type)) {
                const xcb_visualtype_t& v = *type.data;
                if (v.visual_id != visual)
                    continue;
                if (v._class != XCB_VISUAL_CLASS_TRUE_COLOR)
                    return std::nullopt;
                const std::uint32_t colours = v.red_mask | v.green_mask | v.blue_mask;
                const int bits = depth.data->depth;
                const std::uint32_t all = bits >= 32 ? 0xffffffffu : (std::uint32_t(1) << bits) - 1;
                return (all & ~colours) | channel(colour.red(), v.red_mask) | channel(colour.green(), v.green_mask) |
                       channel(colour.blue(), v.blue_mask);
            }
        }
    }
    return std::nullopt;
}

void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::array<std::uint32_t, 5> data)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (std::size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

// The connection of the application's X server; none off xcb or without a window.
xcb_connection_t* connectionFor(const QWindow* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return window && x11 ? x11->connection() : nullptr;
}

} // namespace

namespace X11WindowHints {

void pinToAllWorkspaces(QWindow* window)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const std::array<xcb_atom_t, 3> states{atom(connection, "_NET_WM_STATE_STICKY"),
                                           atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                           atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    const std::uint32_t allDesktops = 0xFFFFFFFF;
    // Properties for a window the manager has yet to map, messages for one it manages already.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, std::uint32_t(states.size()),
                        states.data());
    if (window->isExposed()) {
        const xcb_window_t root = rootOf(connection, id);
        sendToRoot(connection, root, id, desktop, {allDesktops, 1, 0, 0, 0});
        sendToRoot(connection, root, id, state, {1, states[0], states[1], 1, 0});
        sendToRoot(connection, root, id, state, {1, states[2], 0, 1, 0});
    }
    xcb_flush(connection);
}

void cancelSystemMove(QWindow* window)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return;
    const auto id = xcb_window_t(window->winId());
    // _NET_WM_MOVERESIZE_CANCEL, from the pointer's button 1.
    const std::uint32_t cancel = 11;
    sendToRoot(connection, rootOf(connection, id), id, atom(connection, "_NET_WM_MOVERESIZE"), {0, 0, cancel, 1, 1});
    xcb_flush(connection);
}

namespace {

// Lives as long as the process; installed again for each new connection (a test may make a second application).
CompositorWatch& compositorWatch(xcb_connection_t* connection)
{
    static auto* watch = new CompositorWatch;
    if (!watch->watches(connection))
        qGuiApp->installNativeEventFilter(watch);
    return *watch;
}

} // namespace

bool compositorActive(QWindow* window)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return true;
    return compositorWatch(connection).isActive(connection, xcb_window_t(window->winId()));
}

bool translucencyShown(QWindow* window)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return true;
    return compositorWatch(connection).drawsWindows(connection, xcb_window_t(window->winId()));
}

void setExposedFill(QWindow* window, std::optional<QColor> colour)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return;
    const auto id = xcb_window_t(window->winId());
    std::uint32_t mask = XCB_CW_BACK_PIXMAP;
    std::uint32_t value = XCB_BACK_PIXMAP_NONE;
    if (colour) {
        const std::optional<std::uint32_t> pixel = pixelOf(connection, id, *colour);
        if (!pixel)
            return;
        mask = XCB_CW_BACK_PIXEL;
        value = *pixel;
    }
    xcb_change_window_attributes(connection, id, mask, &value);
    xcb_flush(connection);
}

void shapeFrameLike(QWindow* window, const QRegion& shape)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection || shape.isEmpty())
        return;
    const auto id = xcb_window_t(window->winId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
    if (!tree)
        return;
    const xcb_window_t frame = tree->parent;
    const bool framed = frame != tree->root && frame != XCB_WINDOW_NONE;
    std::free(tree);
    if (!framed)
        return;
    // Only a frame that is the window and nothing more: a decorated one keeps its decorations' shape.
    xcb_get_geometry_reply_t* own = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    xcb_get_geometry_reply_t* outer = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, frame), nullptr);
    const bool bare = own && outer && own->x == 0 && own->y == 0 && own->border_width == 0 &&
                      own->width == outer->width && own->height == outer->height;
    std::free(own);
    std::free(outer);
    if (!bare)
        return;
    QVarLengthArray<xcb_rectangle_t, 128> rectangles;
    for (const QRect& r : shape)
        rectangles.append({std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()),
                           std::uint16_t(r.height())});
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, frame, 0,
                         0, std::uint32_t(rectangles.size()), rectangles.constData());
    xcb_flush(connection);
}

} // namespace X11WindowHints
