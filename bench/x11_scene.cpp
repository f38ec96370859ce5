// Busy desktops for the buddy's cost under a compositor, drawn by another X client until it is killed:
//   x11_scene animate   a 200x200 window at the top left repainted in a new colour 60 times a second;
//   x11_scene churn     100 small windows along the top edge, one mapped and one unmapped every 10 ms (100 maps and
//                       100 unmaps a second, half of them shown at a time).
// Override-redirect windows, so the window manager's own work does not blur what the buddy pays; both stay clear of
// the buddy's corner. Plain xcb: it links nothing of the program's.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

void addNanoseconds(timespec& t, long ns)
{
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

xcb_window_t makeWindow(xcb_connection_t* c, xcb_screen_t* screen, int16_t x, int16_t y, uint16_t w, uint16_t h,
                        uint32_t pixel)
{
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    return window;
}

// Errors are events here; reading them keeps the queue from growing.
void drain(xcb_connection_t* c)
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(c))
        free(event);
}

} // namespace

int main(int argc, char** argv)
{
    const bool animate = argc == 2 && std::strcmp(argv[1], "animate") == 0;
    const bool churn = argc == 2 && std::strcmp(argv[1], "churn") == 0;
    if (!animate && !churn) {
        std::fprintf(stderr, "usage: %s animate|churn\n", argv[0]);
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    if (animate) {
        const xcb_window_t window = makeWindow(c, screen, 40, 40, 200, 200, screen->black_pixel);
        xcb_map_window(c, window);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        const xcb_rectangle_t all{0, 0, 200, 200};
        for (uint32_t frame = 0;; ++frame) {
            const uint32_t colour = ((frame * 4) & 0xff) << 16 | ((frame * 7) & 0xff) << 8 | ((frame * 13) & 0xff);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            xcb_poly_fill_rectangle(c, window, gc, 1, &all);
            xcb_flush(c);
            drain(c);
            if (xcb_connection_has_error(c))
                return 1;
            addNanoseconds(next, 1000000000L / 60);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    constexpr int count = 100;
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < count; ++i)
        windows.push_back(makeWindow(c, screen, int16_t(300 + (i % 50) * 24), int16_t(40 + (i / 50) * 24), 20, 20,
                                     0x3060a0u + uint32_t(i) * 0x020301u));
    for (uint64_t tick = 0;; ++tick) {
        xcb_map_window(c, windows[tick % count]);
        if (tick >= count / 2)
            xcb_unmap_window(c, windows[(tick - count / 2) % count]);
        xcb_flush(c);
        drain(c);
        if (xcb_connection_has_error(c))
            return 1;
        addNanoseconds(next, 10000000L);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
