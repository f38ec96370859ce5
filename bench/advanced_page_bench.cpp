// The Advanced page with its diagnostics over the benchmark memory (5,000 notes, 20,000 observations, 5,000
// reference items, 500 activity sessions and the rules), as the user opens the category in the settings window:
// built, laid out and drawn once, including what its on-appear refresh does before the first frame. The budget is
// 50 ms.
#include <QApplication>
#include <benchmark/benchmark.h>

#include "settings/AdvancedSettingsPage.h"
#include "settings/DiagnosticsSections.h"
#include "settings/MainWindowView.h"
#include "settings/SettingsCategory.h"
#include "settings/SettingsView.h"
#include "support/SettingsFolder.h"

namespace {

const QDateTime t0(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

BenchMemory::SettingsFolder& folder()
{
    static BenchMemory::SettingsFolder instance(t0, true);
    return instance;
}

void BM_AdvancedPageOpen(benchmark::State& state)
{
    BenchMemory::SettingsFolder& f = folder();
    const std::unique_ptr<MainWindowView> window = f.openWindow();
    qsizetype rules = 0;
    for (auto _ : state) {
        window->settingsView()->select(SettingsCategory::advanced);
        window->settingsView()->currentPage()->grab();
        state.PauseTiming();
        auto* page = qobject_cast<AdvancedSettingsPage*>(window->settingsView()->currentPage());
        rules = page ? f.coordinator->state().diagnostics.matchingRules.size() : -1;
        // Back to another page, with the page's refresh done, outside the measurement.
        QCoreApplication::processEvents();
        window->settingsView()->select(SettingsCategory::appearance);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rules"] = double(rules);
}

BENCHMARK(BM_AdvancedPageOpen)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
