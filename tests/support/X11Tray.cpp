#include "support/X11Tray.h"

#include <xcb/xcb.h>

#include <QList>
#include <cstdlib>

#include "support/TestWait.h"
#include "support/X11Input.h"

namespace X11Tray {

namespace {

using WindowId = X11Display::WindowId;

template <typename T> struct Freed
{
    T* reply;
    ~Freed() { std::free(reply); }
    T* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

QList<WindowId> childrenOf(xcb_connection_t* c, WindowId window)
{
    Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)};
    QList<WindowId> out;
    if (!tree)
        return out;
    const xcb_window_t* ids = xcb_query_tree_children(tree.reply);
    for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i)
        out << ids[i];
    return out;
}

} // namespace

bool running(const X11Display& display)
{
    xcb_connection_t* c = display.connection();
    const char name[] = "_NET_SYSTEM_TRAY_S0";
    Freed<xcb_intern_atom_reply_t> atom{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr)};
    if (!atom)
        return false;
    Freed<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)};
    return owner && owner->owner != XCB_WINDOW_NONE;
}

WindowId iconOf(const X11Display& display, qint64 pid)
{
    const QList<WindowId> managed = display.clientWindows();
    QList<WindowId> pending;
    for (WindowId top : childrenOf(display.connection(), display.root()))
        pending << childrenOf(display.connection(), top);
    while (!pending.isEmpty()) {
        const WindowId window = pending.takeFirst();
        if (display.windowPid(window) == pid && !managed.contains(window) && display.isViewable(window))
            return window;
        pending << childrenOf(display.connection(), window);
    }
    return 0;
}

WindowId openMenuOf(const X11Display& display, qint64 pid)
{
    xcb_connection_t* c = display.connection();
    WindowId found = 0;
    for (WindowId window : childrenOf(c, display.root())) {
        Freed<xcb_get_window_attributes_reply_t> attributes{
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)};
        if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (display.windowPid(window) == pid && display.windowGeometry(window).height() > 60)
            found = window;
    }
    return found;
}

bool keyboardGrabbed(const X11Display& display)
{
    xcb_connection_t* c = display.connection();
    // The server's time, from the notice of a change to a window of our own.
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, window, display.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t now = 0;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const bool notice = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                            reinterpret_cast<xcb_property_notify_event_t*>(event)->window == window;
        if (notice)
            now = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (notice)
            break;
    }
    xcb_destroy_window(c, window);
    // A grab dated after the server's time is refused, as AlreadyGrabbed while another client holds the keyboard
    // and as InvalidTime otherwise: this look never takes the keyboard, so a menu grabbing it that moment gets it.
    const xcb_timestamp_t later = now + (1u << 30);
    Freed<xcb_grab_keyboard_reply_t> grab{xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, display.root(), later, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr)};
    if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    return grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

bool openMenu(X11Input& input, qint64 pid, int button)
{
    const X11Display& display = input.display();
    if (!waitUntil([&] { return openMenuOf(display, pid) == 0; }))
        return false;
    WindowId icon = 0;
    if (!waitUntil([&] { return (icon = iconOf(display, pid)) != 0; }, 60000))
        return false;
    const QRect frame = display.windowGeometry(icon);
    return !frame.isEmpty() && input.click(frame.center(), button) &&
           waitUntil([&] { return openMenuOf(display, pid) != 0 && keyboardGrabbed(display); });
}

} // namespace X11Tray
