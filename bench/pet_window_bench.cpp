// What the buddy costs while it lives on the desktop: a shown pet window on the virtual X server, left idle,
// asleep or working for a while (QUILLMERE_BENCH_SECONDS, default 60), with the process's share of one core and
// its resident memory as counters. Needs QUILLMERE_TEST_X11_DISPLAY (test.sh's Xvfb or any X server).
#include <benchmark/benchmark.h>

#include "pet/DarorView.h"
#include "pet/PetWindowController.h"
#include "support/IdleRun.h"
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
        const IdleRun::Spent spent = IdleRun::measure(IdleRun::measuredSeconds(60));
        const double wallSeconds = spent.wallSeconds;

        state.SetIterationTime(wallSeconds);
        state.counters["cpu_percent_of_core"] = spent.percentOfCore();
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
    return IdleRun::mainOnTestDisplay(argc, argv, "the pet window");
}
