#pragma once

#include <QtGlobal>

#include "platform/X11Display.h"

// The system tray of a test display and the program's menus on it, as the end-to-end tests drive them.
namespace X11Tray {

// Whether a tray host owns the display's tray selection.
bool running(const X11Display& display);
// The program's icon, embedded somewhere inside the tray's window: a window of the program's that is neither a
// top-level (the menus) nor one the window manager manages (the buddy, the panel, the settings).
X11Display::WindowId iconOf(const X11Display& display, qint64 pid);
// The topmost open menu of the program: an override-redirect top-level of its own taller than a tool tip.
X11Display::WindowId openMenuOf(const X11Display& display, qint64 pid);
// Whether another client holds the keyboard, as an open menu does: keys pressed before it does would be lost.
bool keyboardGrabbed(const X11Display& display);

} // namespace X11Tray
