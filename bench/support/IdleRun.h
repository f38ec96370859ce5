#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "ProcessStats.h"

// What a window costs while it sits shown on the test display and nothing happens: a real event loop run for a
// while (QUILLMERE_BENCH_SECONDS), and the process's CPU time over it.
namespace IdleRun {

inline void runEventLoop(double seconds)
{
    // A real event loop that sleeps between events, as the application's own does.
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// QUILLMERE_BENCH_SECONDS when set, else `fallback`.
inline double measuredSeconds(double fallback)
{
    const double seconds = qEnvironmentVariable("QUILLMERE_BENCH_SECONDS").toDouble();
    return seconds > 0 ? seconds : fallback;
}

struct Spent
{
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double percentOfCore() const { return 100.0 * cpuSeconds / wallSeconds; }
};

// Runs the event loop for `seconds` and returns the wall and CPU time that took.
inline Spent measure(double seconds)
{
    const double cpuBefore = BenchProcess::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runEventLoop(seconds);
    return {double(wall.nsecsElapsed()) / 1e9, BenchProcess::cpuSeconds() - cpuBefore};
}

// The main of a benchmark that needs the test display (QUILLMERE_TEST_X11_DISPLAY); without one it says so and
// runs nothing.
inline int mainOnTestDisplay(int argc, char** argv, const char* what)
{
    const QByteArray display = qgetenv("QUILLMERE_TEST_X11_DISPLAY");
    if (display.isEmpty()) {
        fprintf(stderr, "QUILLMERE_TEST_X11_DISPLAY is not set: %s needs an X server\n", what);
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", display);
    qputenv("QUILLMERE_QUIET_LOG", "1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace IdleRun
