#pragma once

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

// The window manager's frame around a client window: its ancestor just below the root, in root coordinates.
QRect frameOf(const X11Display& display, X11Display::WindowId window);
// The desktop's work area (_NET_WORKAREA of the first desktop): the screen less the panels' struts.
QRect workArea(const X11Display& display);
