// The settings window over the benchmark memory (5,000 notes, 20,000 observations, 5,000 reference items): its
// first show (built, hydrated through one refresh, the Appearance page laid out) and switching between pages.
#include <QApplication>
#include <benchmark/benchmark.h>

#include "settings/MainWindowView.h"
#include "settings/SettingsCategory.h"
#include "settings/SettingsView.h"
#include "support/SettingsFolder.h"

namespace {

const QDateTime t0(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

BenchMemory::SettingsFolder& folder()
{
    static BenchMemory::SettingsFolder instance(t0);
    return instance;
}

void BM_SettingsWindowFirstShow(benchmark::State& state)
{
    BenchMemory::SettingsFolder& f = folder();
    for (auto _ : state) {
        std::unique_ptr<MainWindowView> window = f.openWindow();
        window->settingsView()->currentPage()->grab();
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_SettingsPageSwitch(benchmark::State& state)
{
    BenchMemory::SettingsFolder& f = folder();
    const std::unique_ptr<MainWindowView> window = f.openWindow();
    const QList<SettingsCategory> order = {SettingsCategory::companion, SettingsCategory::checkIns,
                                           SettingsCategory::appearance};
    int next = 0;
    for (auto _ : state) {
        window->settingsView()->select(order.at(next));
        next = (next + 1) % order.size();
        // Laid out and drawn once, as the first frame of the new page.
        window->settingsView()->currentPage()->grab();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SettingsWindowFirstShow)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SettingsPageSwitch)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
