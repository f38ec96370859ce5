#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

// The one answer to whether a compositing manager runs on a screen: it owns the screen's _NET_WM_CM_S<n> selection
// (the EWMH convention every manager follows). The window code follows it through XFixes' reports of each change of
// owner; a capture asks it once, inside its server grab.
namespace X11Compositing {

// The selection's name for screen `screenNumber`.
QByteArray selectionName(int screenNumber);
// The selection's owner now, one round trip: XCB_WINDOW_NONE while no compositing manager runs (or `selection` is
// XCB_ATOM_NONE, a name the server never knew, so no manager ever held it).
xcb_window_t owner(xcb_connection_t* connection, xcb_atom_t selection);

} // namespace X11Compositing
