// What the buddy costs while it lives on the desktop: a shown pet window on the virtual X server, left idle,
// asleep or working with "thinking…" under it as while a reply streams, for a while (QUILLMERE_BENCH_SECONDS,
// default 60), with the process's share of one core, the main thread's wake-ups and write calls (nearly all of them
// requests to the X server) a second and its resident memory as counters; beside it, in the same run, the smallest
// Qt window of its size repainted 15 times a second. Needs QUILLMERE_TEST_X11_DISPLAY (test.sh's Xvfb or any X
// server); run it once more with a compositor on that display (xcompmgr) for the other half of the picture.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QFile>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "pet/DarorView.h"
#include "pet/PetWindowController.h"
#include "support/IdleRun.h"
#include "support/MinimalWindow.h"
#include "support/ProcessStats.h"

namespace {

using IdleRun::runEventLoop;

enum class Mode
{
    idleWithoutMask,
    idle,
    asleep,
    working
};

// A counter of the main thread's /proc/self/task/<tid>/<file> ("status" or "io"), summed over the keys.
double mainThreadCount(const char* file, std::initializer_list<const char*> keys)
{
    QFile f(QStringLiteral("/proc/self/task/%1/%2").arg(getpid()).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    double sum = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        for (const char* key : keys)
            if (line.startsWith(key))
                sum += line.mid(qstrlen(key)).trimmed().toDouble();
    return sum;
}

double mainThreadWakeups()
{
    return mainThreadCount("status", {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"});
}

double mainThreadWrites()
{
    return mainThreadCount("io", {"syscw:"});
}

// Runs the event loop for the sample and sets the counters of what it cost; returns its wall-clock seconds.
double sample(benchmark::State& state)
{
    const double wakeupsBefore = mainThreadWakeups();
    const double writesBefore = mainThreadWrites();
    const IdleRun::Spent spent = IdleRun::measure(IdleRun::measuredSeconds(60));
    state.SetIterationTime(spent.wallSeconds);
    state.counters["cpu_percent_of_core"] = spent.percentOfCore();
    state.counters["main_wakeups_per_s"] = (mainThreadWakeups() - wakeupsBefore) / spent.wallSeconds;
    state.counters["main_writes_per_s"] = (mainThreadWrites() - writesBefore) / spent.wallSeconds;
    state.counters["rss_mb"] = BenchProcess::residentMegabytes();
    return spent.wallSeconds;
}

void BM_MinimalWindow(benchmark::State& state)
{
    for (auto _ : state) {
        MinimalWindow window;
        window.show();
        runEventLoop(3);
        sample(state);
    }
}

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
        if (mode == Mode::working) {
            pet.daror()->setState(DarorState::working());
            pet.setLabel(QStringLiteral("thinking…"));
        }
        // Let it settle: the first frames, the sleep growth, the rain's fade-in.
        runEventLoop(3);

        const int repaintsBefore = pet.daror()->repaintRequests();
        const double seconds = sample(state);
        state.counters["repaints_per_s"] = (pet.daror()->repaintRequests() - repaintsBefore) / seconds;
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

BENCHMARK(BM_MinimalWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetIdleWithoutMask)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetAsleep)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetWorking)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // As the program itself sends its window images (src/app/main.cpp).
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    return IdleRun::mainOnTestDisplay(argc, argv, "the pet window");
}
