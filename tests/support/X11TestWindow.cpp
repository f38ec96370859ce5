#include "support/X11TestWindow.h"

#include <cstdlib>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QThread>

#include <xcb/xcb.h>

#include "support/X11Properties.h"

namespace {

void writeTies(xcb_connection_t* c, xcb_window_t window, const X11PopupWindow::Ties& ties)
{
    if (!ties.instance.isEmpty() || !ties.wmClass.isEmpty()) {
        const QByteArray classBytes = ties.instance + '\0' + ties.wmClass + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(classBytes.size()), classBytes.constData());
    }
    if (ties.pid)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &ties.pid);
    if (ties.transientFor)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &ties.transientFor);
}

// A new connection may be given the window ids of a client that has just gone. Until the window manager has let go
// of that client's windows it would treat a new one of the same id as one of them (move it back where that one was
// asked for, give it that one's size, unmap it): before making a window, wait (up to 5 s) until it lists no window
// that is gone.
void waitUntilGoneWindowsUnlisted(xcb_connection_t* c)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto listsGoneWindow = [&] {
        auto* list = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, internAtom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
            nullptr);
        bool gone = false;
        if (list && list->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
            for (int i = 0; i < xcb_get_property_value_length(list) / 4 && !gone; ++i) {
                auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, ids[i]), nullptr);
                gone = geometry == nullptr;
                std::free(geometry);
            }
        }
        std::free(list);
        return gone;
    };
    const QDeadlineTimer deadline(5000);
    while (listsGoneWindow() && !deadline.hasExpired())
        QThread::msleep(10);
}

// A window of one colour on the screen's root, not mapped yet; sets `root`. None when the connection failed.
xcb_window_t createPlainWindow(xcb_connection_t* c, std::uint32_t& root, const QRect& geometry, std::uint32_t rgb)
{
    if (xcb_connection_has_error(c))
        return XCB_WINDOW_NONE;
    waitUntilGoneWindowsUnlisted(c);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root = screen->root;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {rgb};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, std::int16_t(geometry.x()), std::int16_t(geometry.y()),
                      std::uint16_t(geometry.width()), std::uint16_t(geometry.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    return window;
}

xcb_window_t activeWindow(xcb_connection_t* c, xcb_window_t root)
{
    auto cookie = xcb_get_property(c, 0, root, internAtom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1);
    auto* reply = xcb_get_property_reply(c, cookie, nullptr);
    xcb_window_t window = XCB_WINDOW_NONE;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        window = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return window;
}

} // namespace

QString X11TestWindow::testDisplay()
{
    return QString::fromLocal8Bit(qgetenv("QUILLMERE_TEST_X11_DISPLAY"));
}

X11TestWindow::X11TestWindow(const QString& displayName, const QByteArray& instance, const QByteArray& wmClass,
                             const QString& title, const QRect& geometry, std::uint32_t rgb)
{
    m_connection = xcb_connect(displayName.toLocal8Bit().constData(), nullptr);
    m_window = createPlainWindow(m_connection, m_root, geometry, rgb);
    if (!m_window)
        return;
    writeTies(m_connection, m_window, {instance, wmClass, std::uint32_t(getpid()), 0});
    // Ask the window manager to keep the size and place we chose.
    const std::uint32_t hints[18] = {(1u << 0) | (1u << 1) | (1u << 2) | (1u << 3), std::uint32_t(geometry.x()),
                                     std::uint32_t(geometry.y()), std::uint32_t(geometry.width()),
                                     std::uint32_t(geometry.height())};
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, hints);
    setTitle(title);
    xcb_map_window(m_connection, m_window);
    xcb_flush(m_connection);
}

X11TestWindow::~X11TestWindow()
{
    if (m_window)
        xcb_destroy_window(m_connection, m_window);
    xcb_flush(m_connection);
    xcb_disconnect(m_connection);
}

void X11TestWindow::setTitle(const QString& title)
{
    const QByteArray utf8 = title.toUtf8();
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, internAtom(m_connection, "_NET_WM_NAME"),
                        internAtom(m_connection, "UTF8_STRING"), 8, std::uint32_t(utf8.size()), utf8.constData());
    xcb_flush(m_connection);
}

void X11TestWindow::setPid(std::uint32_t pid)
{
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, internAtom(m_connection, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_flush(m_connection);
}

bool X11TestWindow::waitUntilActive()
{
    if (!m_window)
        return false;
    // The window manager is another process; poll it, sending the activation request again now and then.
    const QDeadlineTimer deadline(5000);
    int round = 0;
    while (!deadline.hasExpired()) {
        // From a pager: honoured without focus-stealing checks.
        if (round++ % 10 == 0)
            askWindowManager(m_connection, m_window, "_NET_ACTIVE_WINDOW", {2, 0, 0, 0, 0});
        // Active, shown and with the keyboard: the window manager may announce the window before it has mapped its
        // frame or focused it.
        if (activeWindow(m_connection, m_root) == m_window && isViewable(m_connection, m_window) &&
            keyboardFocusIn(m_connection, m_window))
            return true;
        QThread::msleep(20);
    }
    return false;
}

bool X11TestWindow::keepAbove(bool on)
{
    // Add or remove, from a pager. A window manager takes the request only for a window it has taken on, so it is
    // sent again now and then until the window's state says it is done.
    const xcb_atom_t above = internAtom(m_connection, "_NET_WM_STATE_ABOVE");
    const QDeadlineTimer deadline(5000);
    for (int round = 0; !deadline.hasExpired(); ++round) {
        if (round % 10 == 0)
            askWindowManager(m_connection, m_window, "_NET_WM_STATE", {on ? 1u : 0u, above, 0, 2, 0});
        if (windowProperty32(m_connection, m_window, "_NET_WM_STATE").contains(above) == on)
            return true;
        QThread::msleep(20);
    }
    return false;
}

bool X11TestWindow::withdraw()
{
    if (!m_window)
        return false;
    // Mapped first: a map request the window manager has yet to handle would show the window again.
    const QDeadlineTimer deadline(5000);
    while (!isViewable(m_connection, m_window)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    xcb_unmap_window(m_connection, m_window);
    // The synthetic UnmapNotify the window manager is owed for a withdrawal.
    xcb_unmap_notify_event_t event{};
    event.response_type = XCB_UNMAP_NOTIFY;
    event.event = m_root;
    event.window = m_window;
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(m_connection);
    const xcb_atom_t clientList = internAtom(m_connection, "_NET_CLIENT_LIST");
    while (!deadline.hasExpired()) {
        auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_window), nullptr);
        const bool onRoot = tree && tree->parent == m_root;
        std::free(tree);
        auto* list = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_root, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        bool listed = false;
        if (list && list->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
            for (int i = 0; i < xcb_get_property_value_length(list) / 4; ++i)
                listed = listed || ids[i] == m_window;
        }
        std::free(list);
        if (onRoot && !listed && !isViewable(m_connection, m_window))
            return true;
        QThread::msleep(20);
    }
    return false;
}

X11PopupWindow::X11PopupWindow(const QString& displayName, const Ties& ties, const QRect& geometry, std::uint32_t rgb,
                               bool withAlpha)
    : m_connection(xcb_connect(displayName.toLocal8Bit().constData(), nullptr))
{
    if (xcb_connection_has_error(m_connection))
        return;
    waitUntilGoneWindowsUnlisted(m_connection);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    std::uint8_t depth = XCB_COPY_FROM_PARENT;
    xcb_visualid_t visual = screen->root_visual;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); withAlpha && d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); d.data->depth == 32 && v.rem; xcb_visualtype_next(&v)) {
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && depth == XCB_COPY_FROM_PARENT) {
                depth = 32;
                visual = v.data->visual_id;
            }
        }
    }
    // A window of another depth than its parent's needs a border pixel and a colormap of its own (freed with the
    // connection).
    const xcb_colormap_t colormap = xcb_generate_id(m_connection);
    xcb_create_colormap(m_connection, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    m_window = xcb_generate_id(m_connection);
    const std::uint32_t values[] = {rgb, 0, 1, colormap};
    xcb_create_window(m_connection, depth, m_window, screen->root, std::int16_t(geometry.x()),
                      std::int16_t(geometry.y()), std::uint16_t(geometry.width()), std::uint16_t(geometry.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
    writeTies(m_connection, m_window, ties);
    xcb_map_window(m_connection, m_window);
    raise();
}

X11PopupWindow::~X11PopupWindow()
{
    if (m_window)
        xcb_destroy_window(m_connection, m_window);
    xcb_flush(m_connection);
    xcb_disconnect(m_connection);
}

bool X11PopupWindow::raise()
{
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // A round trip: the server has done both once it answers.
    return m_window && isViewable(m_connection, m_window);
}

X11ChildWindow::X11ChildWindow(const QString& displayName, std::uint32_t parent, const X11PopupWindow::Ties& ties,
                               const QRect& geometry, std::uint32_t rgb)
    : m_connection(xcb_connect(displayName.toLocal8Bit().constData(), nullptr))
{
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_window_t window = xcb_generate_id(m_connection);
    const std::uint32_t values[] = {rgb};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, parent, std::int16_t(geometry.x()),
                      std::int16_t(geometry.y()), std::uint16_t(geometry.width()), std::uint16_t(geometry.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    writeTies(m_connection, window, ties);
    xcb_map_window(m_connection, window);
    // A round trip: shown once it answers, where its parent is.
    if (isViewable(m_connection, window))
        m_window = window;
}

X11ChildWindow::~X11ChildWindow()
{
    if (m_window)
        xcb_destroy_window(m_connection, m_window);
    xcb_flush(m_connection);
    xcb_disconnect(m_connection);
}

X11DockedIcon::X11DockedIcon(const QString& displayName, const X11PopupWindow::Ties& ties, std::uint32_t rgb)
    : m_connection(xcb_connect(displayName.toLocal8Bit().constData(), nullptr))
{
    m_window = createPlainWindow(m_connection, m_root, QRect(0, 0, 22, 22), rgb);
    if (!m_window)
        return;
    writeTies(m_connection, m_window, ties);
    // Its size, as a toolkit asks for it (PMinSize): a tray gives an icon that asks for none a single column.
    const std::uint32_t hints[18] = {1u << 4, 0, 0, 0, 0, 22, 22};
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, hints);
    // XEmbed version 0, mapped once embedded.
    const std::uint32_t info[] = {0, 1};
    const xcb_atom_t xembedInfo = internAtom(m_connection, "_XEMBED_INFO");
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, xembedInfo, xembedInfo, 32, 2, info);
    xcb_flush(m_connection);
}

X11DockedIcon::~X11DockedIcon()
{
    if (m_window)
        xcb_destroy_window(m_connection, m_window);
    // A round trip: the window is gone for every client once this returns.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    xcb_disconnect(m_connection);
}

bool X11DockedIcon::dock()
{
    if (!m_window)
        return false;
    auto* owner = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, internAtom(m_connection, "_NET_SYSTEM_TRAY_S0")), nullptr);
    const xcb_window_t tray = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(owner);
    if (tray == XCB_WINDOW_NONE)
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = tray;
    event.type = internAtom(m_connection, "_NET_SYSTEM_TRAY_OPCODE");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 0; // SYSTEM_TRAY_REQUEST_DOCK
    event.data.data32[2] = m_window;
    // The server may give this window the id of an icon that has just gone (a new connection takes the range of one
    // that closed), and a tray ignores a request for an id it still holds until it has seen that icon go: the request
    // is sent again while the icon is not taken. A tray that has taken it ignores the repeats.
    const QDeadlineTimer deadline(10000);
    for (int poll = 0; !deadline.hasExpired(); ++poll) {
        if (poll % 25 == 0) {
            xcb_send_event(m_connection, 0, tray, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            xcb_flush(m_connection);
        }
        auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_window), nullptr);
        const bool embedded = tree && tree->parent != m_root && tree->parent != XCB_WINDOW_NONE;
        std::free(tree);
        if (embedded && isViewable(m_connection, m_window))
            return true;
        QThread::msleep(20);
    }
    return false;
}

X11FlippingWindow::X11FlippingWindow(const QString& displayName, std::uint32_t pid, QPoint at, State first,
                                     State second)
    : m_connection(xcb_connect(displayName.toLocal8Bit().constData(), nullptr)), m_states{first, second}
{
    if (xcb_connection_has_error(m_connection))
        return;
    waitUntilGoneWindowsUnlisted(m_connection);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_window = xcb_generate_id(m_connection);
    const std::uint32_t values[] = {first.rgb, 1};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, std::int16_t(at.x()),
                      std::int16_t(at.y()), std::uint16_t(first.size.width()), std::uint16_t(first.size.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, internAtom(m_connection, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(m_connection, m_window);
    sync();
    if (second.size != first.size || second.rgb != first.rgb)
        m_thread = std::thread([this] {
            for (int flip = 1; !m_stop; ++flip)
                show(m_states[flip % 2]);
        });
}

X11FlippingWindow::~X11FlippingWindow()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_window)
        xcb_destroy_window(m_connection, m_window);
    sync();
    xcb_disconnect(m_connection);
}

void X11FlippingWindow::show(const State& state)
{
    xcb_grab_server(m_connection);
    xcb_change_window_attributes(m_connection, m_window, XCB_CW_BACK_PIXEL, &state.rgb);
    const std::uint32_t size[] = {std::uint32_t(state.size.width()), std::uint32_t(state.size.height())};
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_clear_area(m_connection, 0, m_window, 0, 0, 0, 0);
    xcb_ungrab_server(m_connection);
    sync();
}

void X11FlippingWindow::sync()
{
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}
