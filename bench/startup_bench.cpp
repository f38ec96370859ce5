// Start-up of the real program, from exec to the buddy drawn on the X server (the time; the counter mapped_ms is
// exec to its window being mapped, before anything is painted in it), over an empty data
// folder (a first run) and over a well-used one (the coordinator benchmark's: 5,000 notes, 20,000 observations,
// 5,000 reference items, 500 activity sessions, 20 rules, onboarding done); with the resident memory once the
// buddy shows and after a few seconds of settling (QUILLMERE_BENCH_SETTLE_SECONDS, default 3). Needs an X server
// with a window manager (QUILLMERE_TEST_X11_DISPLAY, else DISPLAY); bench/startup_measure.sh starts one. Every
// endpoint of the program is a local fake server.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include "platform/X11Display.h"
#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/ProcessStats.h"
#include "support/WellUsedFolder.h"
#include "support/TempDir.h"
#include "util/Clock.h"

namespace {

const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-3600);

QString displayName()
{
    const QString test = qEnvironmentVariable("QUILLMERE_TEST_X11_DISPLAY");
    return test.isEmpty() ? qEnvironmentVariable("DISPLAY") : test;
}

// A mapped window is not yet a visible buddy: it shows once the program has painted it. The default mouse's fur
// colour on screen tells.
bool buddyDrawn(const X11Display& display, X11Display::WindowId window)
{
    const QImage shot = display.grabRect(display.windowGeometry(window));
    const QRgb fur = qRgb(150, 142, 140);
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            count += (line[x] & 0xffffff) == (fur & 0xffffff);
    }
    return count >= 50;
}

void runEventLoopFor(int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Launch
{
    double mapped = -1;
    double drawn = -1;
    double rssAtShow = 0;
    double rssSettled = 0;
};

// One start of the program with XDG_DATA_HOME at dataHome; every endpoint is the fake server.
Launch launch(const QString& dataHome, FakeHttpServer& server, const X11Display& display)
{
    TempDir config;
    QProcessEnvironment env = appEnvironment(displayName(), server, config);
    env.remove("QUILLMERE_QUIET_LOG");
    env.insert("XDG_DATA_HOME", dataHome);
    env.insert("QUILLMERE_CLOUD_KEY", "bench-key");
    // No session bus: no keyring, and no bus started on the display for the program.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");

    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(QUILLMERE_BINARY), {});
    Launch result;
    if (!process.waitForStarted())
        return result;
    const qint64 pid = process.processId();
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        if (const X11Display::WindowId window = buddyWindowOf(display, pid)) {
            if (result.mapped < 0)
                result.mapped = double(timer.nsecsElapsed()) / 1e9;
            if (buddyDrawn(display, window)) {
                result.drawn = double(timer.nsecsElapsed()) / 1e9;
                break;
            }
        }
        // The fake server answers on this thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    if (result.drawn >= 0) {
        result.rssAtShow = BenchProcess::residentMegabytes(pid);
        const double settle = qEnvironmentVariable("QUILLMERE_BENCH_SETTLE_SECONDS", QStringLiteral("3")).toDouble();
        runEventLoopFor(int(settle * 1000));
        result.rssSettled = BenchProcess::residentMegabytes(pid);
    }
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(10000);
    return result;
}

void runStartUp(benchmark::State& state, bool wellUsed)
{
    auto display = X11Display::open(displayName());
    if (!display) {
        state.SkipWithError("no X display: set QUILLMERE_TEST_X11_DISPLAY or DISPLAY (bench/startup_measure.sh)");
        return;
    }
    static TempDir master;
    static bool written = false;
    if (wellUsed && !written) {
        BenchMemory::writeWellUsedFolder(master.file("TobbinDaror"), t0, true);
        written = true;
    }
    FakeHttpServer server;
    double rssAtShow = 0;
    double rssSettled = 0;
    double mapped = 0;
    for (auto _ : state) {
        TempDir dataHome;
        if (wellUsed)
            BenchMemory::copyFolder(master.path(), dataHome.path());
        const Launch run = launch(dataHome.path(), server, *display);
        if (run.drawn < 0) {
            state.SkipWithError("the buddy did not appear within 30 s");
            return;
        }
        state.SetIterationTime(run.drawn);
        mapped += run.mapped;
        rssAtShow = std::max(rssAtShow, run.rssAtShow);
        rssSettled = std::max(rssSettled, run.rssSettled);
    }
    state.counters["mapped_ms"] = 1000 * mapped / double(state.iterations());
    state.counters["rss_at_show_MB"] = rssAtShow;
    state.counters["rss_settled_MB"] = rssSettled;
    state.counters["requests"] = server.requestCount();
}

void BM_StartUpEmptyFolder(benchmark::State& state)
{
    runStartUp(state, false);
}

void BM_StartUpWellUsedFolder(benchmark::State& state)
{
    runStartUp(state, true);
}

} // namespace

BENCHMARK(BM_StartUpEmptyFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartUpWellUsedFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
