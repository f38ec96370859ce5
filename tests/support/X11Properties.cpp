/*
 * Reads and writes window properties, focus and geometry by raw xcb requests. Reads block for a
 * reply and free it before returning; a failed one comes out as 0, false or an empty value, not as
 * an error. Setting a property or the focus ends in a round trip, but a message to the window
 * manager is only flushed, so a caller has to poll for its effect.
 */
#include "support/X11Properties.h"

#include <QRect>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

std::uint32_t internAtom(xcb_connection_t* c, const char* name)
{
    // The 0 (only_if_exists) has the server create a missing name, so a result of 0 means a failed
    // request, not an unknown name.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const std::uint32_t value = atom ? atom->atom : 0;
    std::free(atom);
    return value;
}

void setWindowProperty(xcb_connection_t* c, std::uint32_t window, const char* name, const char* type,
                       const QByteArray& bytes, std::uint8_t format)
{
    // The length counts elements, not bytes: 8 bytes at format 32 are 8 / 4 = 2 elements.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, name), internAtom(c, type), format,
                        std::uint32_t(bytes.size() / (format / 8)), bytes.constData());
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

QList<std::uint32_t> windowProperty32(xcb_connection_t* c, std::uint32_t window, const char* name)
{
    QList<std::uint32_t> values;
    const std::uint32_t atom = internAtom(c, name);
    if (!atom)
        return values;
    // The 64 counts 32-bit units, so a longer property is cut to its first 64 values.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            values.append(data[i]);
    }
    std::free(reply);
    return values;
}

bool isViewable(xcb_connection_t* c, std::uint32_t window)
{
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return shown;
}

void askWindowManager(xcb_connection_t* c, std::uint32_t window, const char* type, std::array<std::uint32_t, 5> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(c, type);
    for (std::size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Sent to the root, where the window manager selects substructure events; event.window only
    // names the window meant.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

void giveFocus(xcb_connection_t* c, std::uint32_t window)
{
    // The server refuses a window that is not viewable, and this unchecked request does not tell
    // the caller, so the window must be mapped first.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool keyboardFocusIn(xcb_connection_t* c, std::uint32_t window)
{
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!focus)
        return false;
    std::uint32_t current = focus->focus;
    std::free(focus);
    // Climbs from the focus window, since a toolkit may focus a child of its top-level window.
    // None and PointerRoot are not windows and end the search, as does passing the last window
    // below the root.
    while (current != XCB_WINDOW_NONE && current != XCB_INPUT_FOCUS_POINTER_ROOT) {
        if (current == window)
            return true;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr);
        if (!tree)
            return false;
        current = tree->parent == tree->root ? std::uint32_t(XCB_WINDOW_NONE) : tree->parent;
        std::free(tree);
    }
    return false;
}

bool hasFocus(const X11Display& display, X11Display::WindowId window)
{
    return window != 0 && display.activeWindow() == window && keyboardFocusIn(display.connection(), window);
}

QRect frameOf(const X11Display& display, X11Display::WindowId window)
{
    xcb_connection_t* c = display.connection();
    X11Display::WindowId frame = window;
    // Climbs until the parent is the root. A window without a frame counts as its own, and one
    // that is gone gives an empty rectangle.
    while (true) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, frame), nullptr);
        if (!tree)
            return {};
        const X11Display::WindowId parent = tree->parent;
        std::free(tree);
        if (parent == display.root() || parent == XCB_WINDOW_NONE)
            break;
        frame = parent;
    }
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr);
    if (!geometry)
        return {};
    const int border = geometry->border_width;
    // X sizes leave out the border, while x and y are its outer corner: a width of 200 with a
    // border of 1 covers 202 pixels.
    const QRect out(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
    std::free(geometry);
    return out;
}

// The desktop's work area (_NET_WORKAREA of the first desktop): the screen less the panels' struts.
QRect workArea(const X11Display& display)
{
    xcb_connection_t* c = display.connection();
    const char name[] = "_NET_WORKAREA";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom)
        return {};
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, display.root(), atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::free(atom);
    QRect area;
    // The property has four values for each desktop, and 4 units were asked for, so 16 bytes are
    // the first desktop's x, y, width and height. A missing property or one of another type has no
    // bytes here and leaves area empty.
    if (reply && xcb_get_property_value_length(reply) == 16) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        area = QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
    }
    std::free(reply);
    return area;
}
