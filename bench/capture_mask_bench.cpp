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
#include "support/CrowdedDesktop.h"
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
    xcb_connection_t* c = xcb_connect(name.toLocal8Bit().constData(), nullptr);
    CrowdedDesktop::populate(c, tops);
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
