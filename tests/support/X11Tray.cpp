#include "support/X11Tray.h"

#include <xcb/xcb.h>

#include <QList>
#include <cstdlib>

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
    Freed<xcb_grab_keyboard_reply_t> grab{xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, display.root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr)};
    if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
        return false;
    }
    return grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

} // namespace X11Tray
