#pragma once

#include <cstdint>

#include <QList>

struct xcb_connection_t;

// The atom of that name on the connection's display (0 when it cannot be had).
std::uint32_t internAtom(xcb_connection_t* c, const char* name);
// The 32-bit values of a window property (none when it is missing or of another format).
QList<std::uint32_t> windowProperty32(xcb_connection_t* c, std::uint32_t window, const char* name);
