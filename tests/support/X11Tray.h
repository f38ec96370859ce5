#pragma once

#include <QtGlobal>

#include "platform/X11Display.h"

class X11Input;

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
// Never takes the keyboard itself, even for a moment.
bool keyboardGrabbed(const X11Display& display);
// Opens the program's tray menu as a person does: once no menu of its is open, a click with `button` on its icon,
// then waits until the menu shows and holds the keyboard, so the keys pressed next choose in it. False when the icon
// or the menu did not show in time.
[[nodiscard]] bool openMenu(X11Input& input, qint64 pid, int button = 3);

} // namespace X11Tray
