// Cost of the mask every screenshot and every meeting frame goes through: which windows of the screen are an
// excluded application's, and where they show, on a desktop of range(0) top-level windows holding four windows each
// (a toolkit's inner windows), one of them a password manager's, and a tray of four icons, one a password manager's.
// Timed is the whole pass, waits for the X server included, in the server grab a capture holds. On an X server of its
// own (Xvfb, no window manager).

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

#include <xcb/xcb.h>

#include "platform/X11CaptureMask.h"
#include "platform/X11Display.h"
#include "support/PrivateX11Display.h"
#include "support/X11Tray.h"
#include "support/X11TestWindow.h"

namespace {

void BM_MaskOfTheScreen(benchmark::State& state)
{
    const std::unique_ptr<PrivateX11Display> server = PrivateX11Display::startBare(QSize(1920, 1080));
    if (!server) {
        state.SkipWithError("Xvfb is not installed or did not start");
        return;
    }
    const QString name = server->name();
    const int tops = int(state.range(0));
    // One client for them all: a server takes a few hundred clients at most.
    xcb_connection_t* c = xcb_connect(name.toLocal8Bit().constData(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto create = [&](xcb_window_t parent, const QRect& place, std::uint32_t rgb, bool overrideRedirect) {
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, std::int16_t(place.x()), std::int16_t(place.y()),
                          std::uint16_t(place.width()), std::uint16_t(place.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        return window;
    };
    for (int i = 0; i < tops; ++i) {
        const QByteArray cls = i == tops / 2 ? "KeePassXC" : "App" + QByteArray::number(i);
        const xcb_window_t top = create(screen->root, QRect(20 * i % 1500, 10 * i % 800, 400, 300), 0x00808080, true);
        const QByteArray classBytes = cls.toLower() + '\0' + cls + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, top, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(classBytes.size()), classBytes.constData());
        // Two levels of inner windows, as toolkits keep.
        for (int j = 0; j < 2; ++j)
            create(create(top, QRect(10 + 150 * j, 10, 140, 200), 0x00a0a0a0, false), QRect(5, 5, 100, 100), 0x00c0c0c0,
                   false);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    X11MinimalTray tray(name, 0, QRect(1500, 1040, 100, 26), 0x00202060);
    std::vector<std::unique_ptr<X11DockedIcon>> icons;
    for (int i = 0; i < 4; ++i) {
        const QByteArray cls = i == 1 ? "KeePassXC" : "Tray" + QByteArray::number(i);
        icons.push_back(
            std::make_unique<X11DockedIcon>(name, X11PopupWindow::Ties{cls.toLower(), cls, 0, 0}, 0x00ff8000));
        if (!tray.running() || !icons.back()->dock()) {
            state.SkipWithError("the tray did not take the icons");
            return;
        }
    }
    const std::unique_ptr<X11Display> display = X11Display::open(name);
    const QRect area(QPoint(0, 0), display->screenSize());
    QImage image(area.size(), QImage::Format_RGB32);
    const X11CaptureMask mask{qint64(getpid()), {}};
    for (auto _ : state) {
        const X11Display::ServerGrab hold(*display);
        mask.apply(*display, area, image);
    }
    state.counters["windows"] = double(tops * 5 + 6);
    xcb_disconnect(c);
}

} // namespace

BENCHMARK(BM_MaskOfTheScreen)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);
