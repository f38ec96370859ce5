// Cost on the main thread of the hot key's watch on the window in front: the window manager names another active
// window some number of times, then the "Look at My Screen" chord is pressed. Timed is the main thread's processor time
// for handling those changes and the press, not the waits for the X server. On an X server of its own (Xvfb, no window
// manager: the benchmark names the active window itself, as a window manager does).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <ctime>
#include <memory>

#include <xcb/xcb.h>

#include "platform/GlobalHotKey.h"
#include "support/PrivateX11Display.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"

namespace {

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Changes of the active window per press: range(0).
void BM_ActiveWindowChangesThenAPress(benchmark::State& state)
{
    const std::unique_ptr<PrivateX11Display> server = PrivateX11Display::startBare(QSize(800, 600));
    if (!server) {
        state.SkipWithError("Xvfb is not installed or did not start");
        return;
    }
    const QString name = server->name();
    const auto input = X11Input::open(name);
    if (!input) {
        state.SkipWithError("the display has no XTEST extension");
        return;
    }
    const X11PopupWindow first(name, {"firefox", "firefox", 4242, 0}, QRect(0, 0, 300, 200), 0x00ff0000);
    const X11PopupWindow second(name, {"code", "Code", 4243, 0}, QRect(300, 0, 300, 200), 0x0000ff00);
    xcb_connection_t* c = xcb_connect(name.toLocal8Bit().constData(), nullptr);
    const std::uint32_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t active = internAtom(c, "_NET_ACTIVE_WINDOW");
    const std::uint32_t windowType = internAtom(c, "WINDOW");

    qint64 presses = 0;
    GlobalHotKey keys([&](GlobalHotKey::Identifier) { ++presses; }, name);
    if (!keys.registerKey(GlobalHotKey::Identifier::lookAtScreen, 37,
                          GlobalHotKey::commandModifier | GlobalHotKey::shiftModifier)) {
        state.SkipWithError("the chord could not be grabbed");
        return;
    }
    QCoreApplication::processEvents();

    const int changes = int(state.range(0));
    double spent = 0;
    for (auto _ : state) {
        for (int i = 0; i < changes; ++i) {
            const std::uint32_t window = i % 2 ? second.id() : first.id();
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, active, windowType, 32, 1, &window);
        }
        // A round trip: every change is made before the press.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'l'})) {
            state.SkipWithError("the chord could not be pressed");
            break;
        }
        const qint64 before = presses;
        const double start = threadSeconds();
        while (presses == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double taken = threadSeconds() - start;
        spent += taken;
        state.SetIterationTime(taken);
    }
    if (state.iterations() > 0)
        state.counters["cpu_us_per_change"] = spent * 1e6 / double(state.iterations() * changes);
    xcb_disconnect(c);
}

} // namespace

BENCHMARK(BM_ActiveWindowChangesThenAPress)->Arg(1)->Arg(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
