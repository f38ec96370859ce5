// The setup assistant's permission refresh over the benchmark memory (5,000 notes, 20,000 observations, 5,000
// reference items, 500 activity sessions, 20 rules): the GUI thread's CPU time for one refresh of the permissions
// step, from the wait ending to the repainted rows (the coordinator's full refresh with its diagnostics included).
// The screen-capture state is read from the X display named by QUILLMERE_TEST_X11_DISPLAY when one is set, as the
// program reads its own display.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <ctime>

#include "coordinator/AppCoordinator.h"
#include "platform/PermissionService.h"
#include "settings/MotionPreference.h"
#include "setup/PermissionsRefreshLoop.h"
#include "setup/SetupAssistantView.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/ManualOneShotScheduler.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "support/WellUsedFolder.h"
#include "util/Clock.h"

namespace {

const QDateTime t0(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BM_SetupPermissionsRefresh(benchmark::State& state)
{
    const QByteArray display = qgetenv("QUILLMERE_TEST_X11_DISPLAY");
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    TempDir data;
    BenchMemory::writeWellUsedFolder(data.path(), t0, false);
    FakeHttpServer server;
    FakeClock clock{t0};
    AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString(), &clock);
    options.permissions = std::make_shared<PermissionService>();
    AppCoordinator coordinator(options);
    QCoro::waitFor(coordinator.startUp());

    ManualScheduler scheduler;
    SetupAssistantEnvironment environment;
    environment.motion = std::make_shared<FixedMotionPreference>(true);
    environment.animationClock = &clock;
    environment.scheduler = &scheduler;
    SetupAssistantView view(
        &coordinator, [] {}, [] {}, environment);
    view.show();
    while (view.step() != SetupAssistantView::Step::permissions)
        view.goForward();
    PermissionsRefreshLoop* loop = view.permissionsRefresh();
    waitUntil([&] { return scheduler.pendingCount() == 1 && view.pendingTasks() == 0; }, 60000);

    double totalCpu = 0;
    for (auto _ : state) {
        const int before = loop->refreshCount();
        const double start = threadCpuSeconds();
        scheduler.advance(environment.permissionsRefreshInterval);
        waitUntil([&] { return loop->refreshCount() > before && scheduler.pendingCount() == 1; }, 60000);
        QCoreApplication::processEvents();
        const double spent = threadCpuSeconds() - start;
        totalCpu += spent;
        state.SetIterationTime(spent);
    }
    state.counters["gui_cpu_ms_per_refresh"] = totalCpu * 1000 / double(state.iterations());
    state.counters["screen_capture_granted"] = coordinator.state().screenCaptureGranted ? 1 : 0;
}

} // namespace

BENCHMARK(BM_SetupPermissionsRefresh)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
