#pragma once

#include <QByteArray>
#include <QRect>

#include <cstdint>

#include <xcb/xcb.h>

// Windows for the capture benchmarks, made on one connection (a server takes a few hundred clients at most) and needing
// no window manager.
namespace CrowdedDesktop {

inline xcb_window_t createWindow(xcb_connection_t* c, xcb_window_t parent, const QRect& place, std::uint32_t rgb,
                                 bool overrideRedirect)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, std::int16_t(place.x()), std::int16_t(place.y()),
                      std::uint16_t(place.width()), std::uint16_t(place.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    return window;
}

inline void setClass(xcb_connection_t* c, xcb_window_t window, const QByteArray& cls)
{
    const QByteArray classBytes = cls.toLower() + '\0' + cls + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        std::uint32_t(classBytes.size()), classBytes.constData());
}

// `tops` top-level windows at staggered places, each holding two levels of inner windows as toolkits keep (five
// windows each in all), the middle one a password manager's ("KeePassXC").
inline void populate(xcb_connection_t* c, int tops)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (int i = 0; i < tops; ++i) {
        const xcb_window_t top = createWindow(c, root, QRect(20 * i % 1500, 10 * i % 800, 400, 300), 0x00808080, true);
        setClass(c, top, i == tops / 2 ? "KeePassXC" : "App" + QByteArray::number(i));
        for (int j = 0; j < 2; ++j)
            createWindow(c, createWindow(c, top, QRect(10 + 150 * j, 10, 140, 200), 0x00a0a0a0, false),
                         QRect(5, 5, 100, 100), 0x00c0c0c0, false);
    }
}

} // namespace CrowdedDesktop
