// The settings window over the benchmark memory (5,000 notes, 20,000 observations, 5,000 reference items): its
// first show (built, hydrated through one refresh, the Appearance page laid out) and switching between pages.
#include <QApplication>
#include <benchmark/benchmark.h>

#include "coordinator/AppCoordinator.h"
#include "settings/MainWindowView.h"
#include "settings/MotionPreference.h"
#include "settings/SettingsCategory.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindowState.h"
#include "settings/XdgAutostartLoginItem.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "support/WellUsedFolder.h"
#include "util/Clock.h"

namespace {

const QDateTime t0(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

struct Folder
{
    TempDir dir;
    TempDir config;
    FakeHttpServer server;
    FakeClock clock{t0};
    std::unique_ptr<AppCoordinator> coordinator;

    Folder()
    {
        BenchMemory::writeWellUsedFolder(dir.path(), t0, true);
        AppCoordinatorOptions options = loopbackCoordinatorOptions(dir.path(), server.baseUrl().toString(), &clock);
        coordinator = std::make_unique<AppCoordinator>(options);
        QCoro::waitFor(coordinator->startUp());
    }

    SettingsEnvironment environment() const
    {
        SettingsEnvironment environment;
        environment.loginItems =
            std::make_shared<XdgAutostartLoginItem>(config.file("autostart"), QStringLiteral("/usr/bin/quillmere"));
        environment.motion = std::make_shared<FixedMotionPreference>(false);
        return environment;
    }
};

Folder& folder()
{
    static Folder instance;
    return instance;
}

void BM_SettingsWindowFirstShow(benchmark::State& state)
{
    Folder& f = folder();
    for (auto _ : state) {
        auto window = std::make_unique<MainWindowView>(f.coordinator.get(), f.environment());
        window->resize(780, 580);
        window->show();
        waitUntil([&] { return window->state()->hydrated(); }, 60000);
        window->settingsView()->currentPage()->grab();
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_SettingsPageSwitch(benchmark::State& state)
{
    Folder& f = folder();
    MainWindowView window(f.coordinator.get(), f.environment());
    window.resize(780, 580);
    window.show();
    waitUntil([&] { return window.state()->hydrated(); }, 60000);
    const QList<SettingsCategory> order = {SettingsCategory::companion, SettingsCategory::checkIns,
                                           SettingsCategory::appearance};
    int next = 0;
    for (auto _ : state) {
        window.settingsView()->select(order.at(next));
        next = (next + 1) % order.size();
        // Laid out and drawn once, as the first frame of the new page.
        window.settingsView()->currentPage()->grab();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SettingsWindowFirstShow)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SettingsPageSwitch)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
