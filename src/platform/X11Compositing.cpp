/*
 * Names a screen's compositing-manager selection and asks the server which window owns it; the
 * caller interns the name in between.
 */
#include "platform/X11Compositing.h"

#include <cstdlib>

namespace X11Compositing {

QByteArray selectionName(int screenNumber)
{
    return "_NET_WM_CM_S" + QByteArray::number(screenNumber);
}

xcb_window_t owner(xcb_connection_t* connection, xcb_atom_t selection)
{
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    // Without a reply, as on a failed connection, this reports no owner.
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return owner;
}

} // namespace X11Compositing
