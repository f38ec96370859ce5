// The Advanced page with its diagnostics over the benchmark memory (5,000 notes, 20,000 observations, 5,000
// reference items, 500 activity sessions and the rules), as the user opens the category in the settings window:
// built, laid out and drawn once, including what its on-appear refresh does before the first frame. The budget is
// 50 ms.
#include <QApplication>
#include <benchmark/benchmark.h>

#include "coordinator/AppCoordinator.h"
#include "settings/AdvancedSettingsPage.h"
#include "settings/DiagnosticsSections.h"
#include "settings/MainWindowView.h"
#include "settings/MotionPreference.h"
#include "settings/SettingsCategory.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindowState.h"
#include "settings/XdgAutostartLoginItem.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/ScriptedPanels.h"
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
        QCoro::waitFor(coordinator->refresh(clock.now()));
    }

    SettingsEnvironment environment() const
    {
        SettingsEnvironment environment;
        environment.loginItems =
            std::make_shared<XdgAutostartLoginItem>(config.file("autostart"), QStringLiteral("/usr/bin/quillmere"));
        environment.motion = std::make_shared<FixedMotionPreference>(false);
        environment.panels = std::make_shared<ScriptedPanels>();
        return environment;
    }
};

Folder& folder()
{
    static Folder instance;
    return instance;
}

void BM_AdvancedPageOpen(benchmark::State& state)
{
    Folder& f = folder();
    MainWindowView window(f.coordinator.get(), f.environment());
    window.resize(780, 580);
    window.show();
    waitUntil([&] { return window.state()->hydrated(); }, 60000);
    qsizetype rules = 0;
    for (auto _ : state) {
        window.settingsView()->select(SettingsCategory::advanced);
        window.settingsView()->currentPage()->grab();
        state.PauseTiming();
        auto* page = qobject_cast<AdvancedSettingsPage*>(window.settingsView()->currentPage());
        rules = page ? f.coordinator->state().diagnostics.matchingRules.size() : -1;
        // Back to another page, with the page's refresh done, outside the measurement.
        QCoreApplication::processEvents();
        window.settingsView()->select(SettingsCategory::appearance);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rules"] = double(rules);
}

BENCHMARK(BM_AdvancedPageOpen)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
