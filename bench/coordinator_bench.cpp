// The coordinator over a well-used data folder (5,000 notes, 20,000 observations, 5,000 reference items, 500
// activity sessions, 20 rules): start-up, one refresh, one situation block and one idle poll pass. Every model lane
// points at a local server that is never asked.
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <benchmark/benchmark.h>

#include "coordinator/AppCoordinator.h"
#include "coordinator/LocaleFormatting.h"
#include "coordinator/ManualPollScheduler.h"
#include "coordinator/PermissionProviding.h"
#include "storage/InMemorySecretStore.h"
#include "support/CoordinatorFakes.h"
#include "support/FakeHttpServer.h"
#include "support/WellUsedFolder.h"
#include "support/TempDir.h"
#include "util/Clock.h"

namespace {

// Start of the fake clock and also the reference time given to the folder writer, so the age of
// the data relative to "now" does not depend on the day the benchmark runs.
const QDateTime t0(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

class Formatting : public LocaleFormatting
{
public:
    QString time(const QDateTime& at) const override { return at.toString(QStringLiteral("HH:mm")); }
    QString day(const QDateTime& at) const override { return at.toString(QStringLiteral("yyyy-MM-dd")); }
    QString dateTime(const QDateTime& at) const override { return at.toString(QStringLiteral("yyyy-MM-dd HH:mm")); }
    QString deadline(const QDateTime& at) const override { return at.toString(QStringLiteral("d MMM yyyy, HH:mm")); }
};

// State shared by the coordinators of all four benchmarks. The members are initialised before the
// constructor body runs, which needs dir and frontmost.
struct Folder
{
    TempDir dir;
    FakeHttpServer server;
    FakeClock clock{t0};
    std::shared_ptr<BenchMemory::Frontmost> frontmost = std::make_shared<BenchMemory::Frontmost>();

    Folder()
    {
        BenchMemory::writeWellUsedFolder(dir.path(), t0, false);
        // In front during the measured passes: no session change.
        frontmost->app = FrontmostApp{QStringLiteral("Editor"), QStringLiteral("editor")};
    }

    // Each call gives a new coordinator with its own secret store and scheduler, over the same
    // directory, server, clock and frontmost object. The clock is passed as a plain pointer into
    // this Folder, so the Folder has to outlive the coordinator.
    std::unique_ptr<AppCoordinator> coordinator()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("bench"));
        environment.insert(QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("bench-key"));
        environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), server.baseUrl().toString());
        AppCoordinatorOptions options;
        options.directory = dir.path();
        options.frontmostProvider = frontmost;
        options.permissions = std::make_shared<GrantedPermissions>();
        options.clock = &clock;
        options.scheduler = std::make_shared<ManualPollScheduler>();
        options.environment = environment;
        options.secretStore = std::make_shared<InMemorySecretStore>();
        options.formatting = std::make_shared<Formatting>();
        options.defaultProviderBaseURL = server.baseUrl().toString();
        options.bundledMemesDirectory = std::optional<QString>();
        return std::make_unique<AppCoordinator>(options);
    }
};

Folder& folder()
{
    // Built on the first call, before that benchmark's timed loop, so writing the data is not
    // measured. Later calls reuse it, along with whatever earlier benchmarks left in the directory
    // and the clock.
    static Folder instance;
    return instance;
}

void BM_StartUp(benchmark::State& state)
{
    Folder& f = folder();
    for (auto _ : state) {
        // Construction and destruction both fall inside the loop body, so they are timed together
        // with startUp().
        auto coordinator = f.coordinator();
        QCoro::waitFor(coordinator->startUp());
        benchmark::DoNotOptimize(coordinator->state().diagnostics);
    }
}

void BM_Refresh(benchmark::State& state)
{
    Folder& f = folder();
    auto coordinator = f.coordinator();
    // Start-up finishes before the loop and stays out of the figure. The clock stands still here,
    // so each refresh gets the same time.
    QCoro::waitFor(coordinator->startUp());
    for (auto _ : state)
        QCoro::waitFor(coordinator->refresh(f.clock.now()));
}

void BM_BuildSituation(benchmark::State& state)
{
    Folder& f = folder();
    auto coordinator = f.coordinator();
    QCoro::waitFor(coordinator->startUp());
    for (auto _ : state)
        benchmark::DoNotOptimize(coordinator->buildSituation());
}

void BM_IdlePoll(benchmark::State& state)
{
    Folder& f = folder();
    auto coordinator = f.coordinator();
    QCoro::waitFor(coordinator->startUp());
    for (auto _ : state) {
        // Each pass sees a later time: from 09:00:00, three passes poll at 09:00:20, 09:00:40 and
        // 09:01:00. The advance stays in the shared clock when the function is run again.
        f.clock.advanceSeconds(20);
        benchmark::DoNotOptimize(QCoro::waitFor(coordinator->pollOnce(f.clock.now())));
    }
}

} // namespace

// A fixed count replaces the library's own search for an iteration count.
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSituation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePoll)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Must exist before the benchmarks run, since QCoro::waitFor spins a Qt event loop until the
    // task is done.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
