// What the open settings window costs while nothing happens: shown on the Companion page, with the mascot preview
// walking, on the virtual X server, for QUILLMERE_BENCH_SECONDS (default 30); the process's share of one core, the
// preview's redraws per second and the area each redraw covers. Needs QUILLMERE_TEST_X11_DISPLAY.
#include <benchmark/benchmark.h>

#include <QPaintEvent>
#include <QScrollArea>

#include "coordinator/AppCoordinator.h"
#include "settings/CompanionSettingsPage.h"
#include "settings/MainWindowView.h"
#include "settings/MascotPreviewView.h"
#include "settings/MotionPreference.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindowState.h"
#include "settings/XdgAutostartLoginItem.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/IdleRun.h"
#include "support/ProcessStats.h"
#include "support/TempDir.h"
#include "support/TestWait.h"

namespace {

using IdleRun::runEventLoop;

// The largest area one paint event of the preview asked for.
class PaintArea : public QObject
{
public:
    int largest = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const QRect r = static_cast<QPaintEvent*>(event)->rect();
            largest = std::max(largest, r.width() * r.height());
        }
        return QObject::eventFilter(watched, event);
    }
};

void BM_SettingsCompanionIdle(benchmark::State& state)
{
    TempDir data;
    TempDir config;
    FakeHttpServer server;
    AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString());
    AppCoordinator coordinator(options);
    SettingsEnvironment settings;
    settings.loginItems =
        std::make_shared<XdgAutostartLoginItem>(config.file("autostart"), QStringLiteral("/usr/bin/quillmere"));
    settings.motion = std::make_shared<FixedMotionPreference>(false);

    for (auto _ : state) {
        MainWindowView window(&coordinator, settings);
        window.resize(780, 580);
        window.show();
        waitUntil([&] { return window.state()->hydrated(); }, 30000);
        window.settingsView()->select(SettingsCategory::companion);
        auto* page = qobject_cast<CompanionSettingsPage*>(window.settingsView()->currentPage());
        // The preview sits below the fold at this size: bring it into view, as a user looking at it would.
        for (QWidget* w = page->preview(); w; w = w->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                scroll->ensureWidgetVisible(page->preview());
                break;
            }
        PaintArea area;
        page->preview()->installEventFilter(&area);
        // Let it settle: the page's fade-in and first frames.
        runEventLoop(2);

        const int paintsBefore = page->preview()->paintCount();
        const IdleRun::Spent spent = IdleRun::measure(IdleRun::measuredSeconds(30));
        const double wallSeconds = spent.wallSeconds;

        state.SetIterationTime(wallSeconds);
        state.counters["cpu_percent_of_core"] = spent.percentOfCore();
        state.counters["preview_redraws_per_s"] = (page->preview()->paintCount() - paintsBefore) / wallSeconds;
        state.counters["largest_redraw_px"] = area.largest;
        state.counters["rss_mb"] = BenchProcess::residentMegabytes();
    }
}

BENCHMARK(BM_SettingsCompanionIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return IdleRun::mainOnTestDisplay(argc, argv, "the settings window");
}
