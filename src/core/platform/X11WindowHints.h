#pragma once

#include <QtGlobal>

class QWindow;

// Window-manager hints Qt has no API for.
namespace X11WindowHints {

// Shows the window on every workspace and keeps it out of the taskbar and the pager (EWMH sticky, all desktops,
// skip-taskbar, skip-pager). Call before the first show and again once it is exposed. Does nothing off xcb.
void pinToAllWorkspaces(QWindow* window);

} // namespace X11WindowHints
