// Cost of a capture under a compositing manager (picom as it comes), on a desktop of range(0) windows: a fifth of them
// top-level windows at staggered places, each holding four inner windows (a toolkit's), one of them a password
// manager's. Timed: a whole Look of the display (ScreenCaptureService: connection, server grab, pixels, mask, JPEG),
// the pixels and mask alone in a server grab as a Look reads them, and a meeting frame of an 800x600 window (its pixels
// and the mask in one grab). On an X server of its own (Xvfb, no window manager). The same source builds against older
// trees, which read the pixels from the screen, so the figures can be set side by side.

#include <benchmark/benchmark.h>

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include <xcb/xcb.h>

#include "platform/ScreenCaptureService.h"
#include "platform/X11CaptureMask.h"
#include "platform/X11Display.h"
#include "support/CrowdedDesktop.h"
#include "support/PrivateX11Display.h"

namespace {

struct Desktop
{
    std::unique_ptr<PrivateX11Display> server;
    xcb_connection_t* connection = nullptr;
    xcb_window_t meeting = XCB_NONE;
    QProcess compositor;

    ~Desktop()
    {
        compositor.terminate();
        compositor.waitForFinished(5000);
        if (connection)
            xcb_disconnect(connection);
    }
};

bool owned(xcb_connection_t* c)
{
    const auto atomCookie = xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, atomCookie, nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    const bool result = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    std::free(atom);
    return result;
}

// Nothing, with the reason in `error`, when Xvfb or picom is missing or does not start.
std::unique_ptr<Desktop> makeDesktop(int windows, std::string& error)
{
    auto desktop = std::make_unique<Desktop>();
    desktop->server = PrivateX11Display::startBare(QSize(1920, 1080));
    if (!desktop->server) {
        error = "Xvfb is not installed or did not start";
        return nullptr;
    }
    const QString name = desktop->server->name();
    xcb_connection_t* c = desktop->connection = xcb_connect(name.toLocal8Bit().constData(), nullptr);
    CrowdedDesktop::populate(c, std::max(1, windows / 5));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    desktop->meeting = CrowdedDesktop::createWindow(c, root, QRect(600, 200, 800, 600), 0x00c04040, true);
    CrowdedDesktop::setClass(c, desktop->meeting, "Zoom");
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    const QString picom = QStandardPaths::findExecutable(QStringLiteral("picom"));
    if (picom.isEmpty()) {
        error = "picom is not installed";
        return nullptr;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name);
    desktop->compositor.setProcessEnvironment(env);
    desktop->compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    desktop->compositor.start(picom, {"--config", "/dev/null"});
    const QDeadlineTimer deadline(20000);
    while (!owned(c)) {
        if (deadline.hasExpired() || desktop->compositor.state() == QProcess::NotRunning) {
            error = "picom did not take the screen";
            return nullptr;
        }
        QThread::msleep(20);
    }
    // It has redirected and drawn the windows.
    QThread::msleep(1000);
    return desktop;
}

// A desktop of range(0) windows, or nothing with the benchmark skipped saying why.
std::unique_ptr<Desktop> desktopFor(benchmark::State& state)
{
    std::string error;
    std::unique_ptr<Desktop> desktop = makeDesktop(int(state.range(0)), error);
    if (!desktop)
        state.SkipWithError(error.c_str());
    return desktop;
}

// The pixels of the area and the mask, as a Look reads them in its grab; false when no pixels could be read.
bool lookPixels(const X11Display& display, const QRect& area, const X11CaptureMask& mask)
{
#if __has_include("platform/X11Compositing.h")
    QImage image = display.captureRect(area);
#else
    QImage image = display.grabRect(area);
#endif
    if (image.isNull())
        return false;
    mask.apply(display, area, image);
    return true;
}

void BM_LookUnderACompositor(benchmark::State& state)
{
    const std::unique_ptr<Desktop> desktop = desktopFor(state);
    if (!desktop)
        return;
    ScreenCaptureService::Options options;
    options.displayName = desktop->server->name();
    options.ownPid = getpid();
    ScreenCaptureService service(options);
    for (auto _ : state) {
        const CapturedScreenshot shot = QCoro::waitFor(service.captureForCurrentContext({}));
        benchmark::DoNotOptimize(shot.jpegData.size());
    }
}

void BM_LookPixelsUnderACompositor(benchmark::State& state)
{
    const std::unique_ptr<Desktop> desktop = desktopFor(state);
    if (!desktop)
        return;
    const std::unique_ptr<X11Display> display = X11Display::open(desktop->server->name());
    const QRect area(QPoint(0, 0), display->screenSize());
    const X11CaptureMask mask{qint64(getpid()), {}};
    for (auto _ : state) {
        const X11Display::ServerGrab hold(*display);
        if (!lookPixels(*display, area, mask)) {
            state.SkipWithError("no pixels");
            return;
        }
    }
}

void BM_MeetingFrameUnderACompositor(benchmark::State& state)
{
    const std::unique_ptr<Desktop> desktop = desktopFor(state);
    if (!desktop)
        return;
    const std::unique_ptr<X11Display> display = X11Display::open(desktop->server->name());
    const X11CaptureMask mask{qint64(getpid()), {}};
    for (auto _ : state) {
        const auto frame = display->grabWindow(desktop->meeting, [&](X11Display::WindowPixels& pixels) {
            mask.apply(*display, pixels.geometry, pixels.image);
        });
        if (!frame) {
            state.SkipWithError("no frame");
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_LookUnderACompositor)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookPixelsUnderACompositor)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeetingFrameUnderACompositor)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
