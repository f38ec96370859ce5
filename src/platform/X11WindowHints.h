#pragma once

#include <QtGlobal>

class QWindow;

// Window-manager hints Qt has no API for.
namespace X11WindowHints {

// Shows the window on every workspace and keeps it out of the taskbar and the pager (EWMH sticky, all desktops,
// skip-taskbar, skip-pager). Call before the first show and again once it is exposed. Does nothing off xcb.
void pinToAllWorkspaces(QWindow* window);

// Whether a compositing manager owns the window's screen (_NET_WM_CM_S<n>), so see-through pixels of a window with
// an alpha channel show what lies below; true off xcb, where the question does not arise. Cheap enough for every
// frame: the server is asked once per screen and then reports each change of owner.
bool compositorActive(QWindow* window);

} // namespace X11WindowHints
