// What the buddy costs while it lives on the desktop: a shown pet window on the virtual X server, left idle,
// asleep or working for a while (QUILLMERE_BENCH_SECONDS, default 60), with the process's share of one core and
// its resident memory as counters. Needs QUILLMERE_TEST_X11_DISPLAY (test.sh's Xvfb or any X server).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "pet/DarorView.h"
#include "pet/PetWindowController.h"
#include "support/ProcessStats.h"

namespace {

void runEventLoop(double seconds)
{
    // A real event loop that sleeps between events, as the application's own does.
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

double measuredSeconds()
{
    const double seconds = qEnvironmentVariable("QUILLMERE_BENCH_SECONDS").toDouble();
    return seconds > 0 ? seconds : 60;
}

enum class Mode
{
    idleWithoutMask,
    idle,
    asleep,
    working
};

void runPet(benchmark::State& state, Mode mode)
{
    for (auto _ : state) {
        PetWindowController pet;
        pet.setupPetWindow();
        pet.daror()->setSprite(MascotSprite::mouse());
        // How much of the still buddy's cost is the input mask.
        if (mode == Mode::idleWithoutMask)
            QObject::disconnect(pet.daror(), &DarorView::silhouetteChanged, &pet, nullptr);
        if (mode == Mode::asleep)
            pet.daror()->setSleepDelay(0);
        if (mode == Mode::working)
            pet.daror()->setState(DarorState::working());
        // Let it settle: the first frames, the sleep growth, the rain's fade-in.
        runEventLoop(3);

        const int repaintsBefore = pet.daror()->repaintRequests();
        const double cpuBefore = BenchProcess::cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runEventLoop(measuredSeconds());
        const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
        const double cpu = BenchProcess::cpuSeconds() - cpuBefore;

        state.SetIterationTime(wallSeconds);
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wallSeconds;
        state.counters["rss_mb"] = BenchProcess::residentMegabytes();
        state.counters["repaints_per_s"] = (pet.daror()->repaintRequests() - repaintsBefore) / wallSeconds;
        state.counters["sleep_amount"] = pet.daror()->model().sleepAmount();
    }
}

void BM_PetIdleWithoutMask(benchmark::State& state)
{
    runPet(state, Mode::idleWithoutMask);
}
void BM_PetIdle(benchmark::State& state)
{
    runPet(state, Mode::idle);
}
void BM_PetAsleep(benchmark::State& state)
{
    runPet(state, Mode::asleep);
}
void BM_PetWorking(benchmark::State& state)
{
    runPet(state, Mode::working);
}

BENCHMARK(BM_PetIdleWithoutMask)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetAsleep)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetWorking)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    const QByteArray display = qgetenv("QUILLMERE_TEST_X11_DISPLAY");
    if (display.isEmpty()) {
        fprintf(stderr, "QUILLMERE_TEST_X11_DISPLAY is not set: the pet window needs an X server\n");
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
