#include "support/X11Properties.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

std::uint32_t internAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const std::uint32_t value = atom ? atom->atom : 0;
    std::free(atom);
    return value;
}

QList<std::uint32_t> windowProperty32(xcb_connection_t* c, std::uint32_t window, const char* name)
{
    QList<std::uint32_t> values;
    const std::uint32_t atom = internAtom(c, name);
    if (!atom)
        return values;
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
