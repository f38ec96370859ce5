#pragma once

#include <array>
#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QRect>

#include "platform/X11Display.h"

struct xcb_connection_t;

// The atom of that name on the connection's display (0 when it cannot be had).
std::uint32_t internAtom(xcb_connection_t* c, const char* name);
// Sets (replaces) a window property of any client's window, as its application would, and waits until the server
// has it. `format` is 8 or 32 (`bytes` then holds the words in this machine's order).
void setWindowProperty(xcb_connection_t* c, std::uint32_t window, const char* name, const char* type,
                       const QByteArray& bytes, std::uint8_t format = 8);
// The 32-bit values of a window property (none when it is missing or of another format).
QList<std::uint32_t> windowProperty32(xcb_connection_t* c, std::uint32_t window, const char* name);

// Whether the window and all its ancestors are mapped.
bool isViewable(xcb_connection_t* c, std::uint32_t window);
// Sends the window manager (the root's) a 32-bit client message of that type about the window, as a pager does.
void askWindowManager(xcb_connection_t* c, std::uint32_t window, const char* type, std::array<std::uint32_t, 5> data);

// Gives the window the keyboard focus (PointerRoot: none, the focus following the pointer), as a client does itself
// where no window manager gives it, and waits until the server has done so.
void giveFocus(xcb_connection_t* c, std::uint32_t window);
// Whether the X keyboard focus is on the window or inside it. The server's own state, never out of date.
bool keyboardFocusIn(xcb_connection_t* c, std::uint32_t window);
// The window manager names the window active and it has the keyboard, so typing reaches it. The active-window
// property alone is not enough: it can still name a window that is gone, and a new client's window can take that
// id before the window manager has focused it.
bool hasFocus(const X11Display& display, X11Display::WindowId window);

// The window manager's frame around a client window: its ancestor just below the root, in root coordinates.
QRect frameOf(const X11Display& display, X11Display::WindowId window);
// The desktop's work area (_NET_WORKAREA of the first desktop): the screen less the panels' struts.
QRect workArea(const X11Display& display);
