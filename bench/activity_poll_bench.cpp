// Cost of one activity poll on the main thread: sampling the active window and the idle time, updating the open
// session, and the rule pass that follows it, with 500 sessions in history and 20 rules. The X11 part runs against
// the display in QUILLMERE_TEST_X11_DISPLAY (skipped when unset); the rest uses a fake source.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

#include "checkins/ActivityTracker.h"
#include "checkins/RuleEngine.h"
#include "platform/SystemFrontmostAppProvider.h"
#include "support/X11TestWindow.h"

namespace {

// Times are UTC, as the poll timer hands them over.
const QDateTime morning = QDateTime(QDate(2025, 3, 10), QTime(8, 0), Qt::LocalTime).toUTC();

class ScriptedSource : public FrontmostAppProviding
{
public:
    FrontmostApp app{QStringLiteral("Firefox"), QStringLiteral("firefox")};
    std::optional<FrontmostApp> frontmostApp() override { return app; }
    double idleSeconds() override { return 3; }
};

// A source that reads through the real provider but can be switched to the scripted one while filling history.
class SwitchableSource : public FrontmostAppProviding
{
public:
    FrontmostAppProviding* current = nullptr;
    std::optional<FrontmostApp> frontmostApp() override { return current->frontmostApp(); }
    double idleSeconds() override { return current->idleSeconds(); }
};

// 500 closed sessions of 30 s each, all started today, then one open session; returns the time of the last poll.
QDateTime fillHistory(ActivityTracker& tracker, ScriptedSource& scripted)
{
    const QStringList identities{"firefox",          "Code",    "Slack",    "kitty",
                                 "Google-chrome",    "Spotify", "obsidian", "discord",
                                 "libreoffice-calc", "Gimp"};
    QDateTime now = morning;
    for (int i = 0; i <= 500; ++i) {
        scripted.app = FrontmostApp{identities[i % identities.size()], identities[i % identities.size()]};
        tracker.poll(now);
        now = now.addSecs(30);
    }
    scripted.app = FrontmostApp{QStringLiteral("Firefox"), QStringLiteral("firefox")};
    tracker.poll(now);
    return now;
}

QList<AccountabilityRule> twentyRules()
{
    QList<AccountabilityRule> rules;
    const QList<AppCategory> categories = Json::allCases<AppCategory>();
    for (int i = 0; i < 20; ++i) {
        AccountabilityRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("Rule %1").arg(i);
        rule.enabled = true;
        rule.cooldownMinutes = 60;
        rule.activeTimeWindow = TimeWindow{6, 23};
        // Thresholds out of reach, so every rule is evaluated to its end.
        rule.trigger.thresholdMinutes = 100000;
        if (i % 2) {
            rule.trigger.kind = RuleTrigger::Kind::category;
            rule.trigger.category = categories[i % categories.size()];
        } else {
            rule.trigger.applicationNames = {QStringLiteral("YouTube"), QStringLiteral("Firefox")};
            rule.trigger.bundleIdentifiers = {QStringLiteral("com.google.Chrome"), QStringLiteral("firefox")};
            rule.trigger.domains = {QStringLiteral("youtube.com")};
        }
        rules.append(rule);
    }
    return rules;
}

// The tracker's part of a poll with a fake source: the same application is still in front.
void BM_TrackerPoll(benchmark::State& state)
{
    auto source = std::make_shared<ScriptedSource>();
    ActivityTracker tracker(source);
    // A fixed time: advancing it through many iterations would move "today" away from the history.
    const QDateTime now = fillHistory(tracker, *source).addSecs(20);
    for (auto _ : state)
        tracker.poll(now);
    state.counters["history"] = double(tracker.history().size());
}

// What a poll pass does with activity: the poll, today's category totals and the 20 rules.
void BM_PollAndRulePass(benchmark::State& state)
{
    auto source = std::make_shared<ScriptedSource>();
    ActivityTracker tracker(source);
    const QDateTime now = fillHistory(tracker, *source).addSecs(20);
    const QList<AccountabilityRule> rules = twentyRules();
    for (auto _ : state) {
        tracker.poll(now);
        RuleEvaluationContext context;
        context.now = now;
        context.currentSession = tracker.currentSession();
        context.categoryDurations = tracker.categoryDurations(now);
        auto fired = RuleEngine::firstFire(rules, context);
        benchmark::DoNotOptimize(fired);
    }
}

struct X11Setup
{
    std::unique_ptr<X11TestWindow> window;
    std::shared_ptr<SystemFrontmostAppProvider> provider;
};

std::optional<X11Setup> x11Setup(benchmark::State& state)
{
    const QString display = X11TestWindow::testDisplay();
    if (display.isEmpty()) {
        state.SkipWithError("QUILLMERE_TEST_X11_DISPLAY is not set");
        return std::nullopt;
    }
    X11Setup setup;
    setup.window = std::make_unique<X11TestWindow>(display, "bench-probe", "BenchProbe", QStringLiteral("bench"),
                                                   QRect(10, 10, 50, 50), 0x00808080);
    if (!setup.window->waitUntilActive()) {
        state.SkipWithError("the test window did not become active");
        return std::nullopt;
    }
    // The default application folders, as the real app reads them.
    setup.provider = std::make_shared<SystemFrontmostAppProvider>(display);
    return setup;
}

// The X11 sample alone: active window, its class, its name (cached) and the idle time.
void BM_X11Sample(benchmark::State& state)
{
    auto setup = x11Setup(state);
    if (!setup)
        return;
    for (auto _ : state) {
        auto app = setup->provider->frontmostApp();
        double idle = setup->provider->idleSeconds();
        benchmark::DoNotOptimize(app);
        benchmark::DoNotOptimize(idle);
    }
}

// A whole poll through the X11 source with 500 sessions in history.
void BM_X11TrackerPoll(benchmark::State& state)
{
    auto setup = x11Setup(state);
    if (!setup)
        return;
    auto scripted = std::make_shared<ScriptedSource>();
    auto source = std::make_shared<SwitchableSource>();
    source->current = scripted.get();
    ActivityTracker tracker(source);
    const QDateTime now = fillHistory(tracker, *scripted).addSecs(20);
    source->current = setup->provider.get();
    tracker.poll(now);
    for (auto _ : state)
        tracker.poll(now);
    state.counters["history"] = double(tracker.history().size());
}

} // namespace

BENCHMARK(BM_TrackerPoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAndRulePass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_X11Sample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_X11TrackerPoll)->Unit(benchmark::kMicrosecond);
