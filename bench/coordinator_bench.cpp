// The coordinator over a well-used data folder (5,000 notes, 20,000 observations, 5,000 reference items, 500
// activity sessions, 20 rules): start-up, one refresh, one situation block and one idle poll pass. Every model lane
// points at a local server that is never asked.
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <benchmark/benchmark.h>

#include "checkins/ActivityTracker.h"
#include "checkins/FrontmostAppProviding.h"
#include "checkins/RuleStore.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/LocaleFormatting.h"
#include "coordinator/ManualPollScheduler.h"
#include "coordinator/PermissionProviding.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "storage/InMemorySecretStore.h"
#include "support/FakeHttpServer.h"
#include "support/TempDir.h"
#include "util/Clock.h"

namespace {

const QDateTime t0(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

class Frontmost : public FrontmostAppProviding
{
public:
    std::optional<FrontmostApp> app = FrontmostApp{QStringLiteral("Editor"), QStringLiteral("editor")};
    std::optional<FrontmostApp> frontmostApp() override { return app; }
    double idleSeconds() override { return 0; }
};

class Permissions : public PermissionProviding
{
public:
    bool screenCaptureGranted() const override { return true; }
    bool accessibilityGranted() const override { return true; }
    QCoro::Task<bool> requestScreenCapture() override { co_return true; }
    void openScreenCaptureSettings() override {}
};

class Formatting : public LocaleFormatting
{
public:
    QString time(const QDateTime& at) const override { return at.toString(QStringLiteral("HH:mm")); }
    QString day(const QDateTime& at) const override { return at.toString(QStringLiteral("yyyy-MM-dd")); }
    QString dateTime(const QDateTime& at) const override { return at.toString(QStringLiteral("yyyy-MM-dd HH:mm")); }
    QString deadline(const QDateTime& at) const override { return at.toString(QStringLiteral("d MMM yyyy, HH:mm")); }
};

struct Folder
{
    TempDir dir;
    FakeHttpServer server;
    FakeClock clock{t0};
    std::shared_ptr<Frontmost> frontmost = std::make_shared<Frontmost>();

    Folder()
    {
        const QString path = dir.path();
        {
            MemoryStore memory(path, clock);
            memory.beginBatch();
            for (int i = 0; i < 5000; ++i)
                memory.addNote(QStringLiteral("note %1 about the user's week and plans").arg(i), MemoryCategory::misc,
                               MemoryKind::fact, MemorySource::systemObserved, 0.7, false, std::nullopt,
                               t0.addSecs(-i * 60));
            memory.endBatch();
        }
        {
            ObservationStore observations(path);
            observations.beginBatch();
            for (int i = 0; i < 20000; ++i) {
                DatedObservation o;
                o.id = QUuid::createUuid();
                o.occurredAt = o.recordedAt = t0.addSecs(-i * 120);
                o.summary = QStringLiteral("observation %1 of a working day").arg(i);
                o.source = ObservationSource::systemObserved;
                o.tags = {QStringLiteral("work")};
                observations.add(o);
            }
            observations.endBatch();
        }
        {
            ReferenceMemoryStore reference(path);
            reference.beginBatch();
            for (int i = 0; i < 5000; ++i) {
                ReferenceItem item;
                item.id = QUuid::createUuid();
                item.path = i % 2 ? QStringLiteral("people") : QStringLiteral("projects");
                item.title = QStringLiteral("item %1").arg(i);
                item.summary = QStringLiteral("a reference item");
                item.source = QStringLiteral("bench");
                item.createdAt = item.updatedAt = t0.addSecs(-i);
                reference.upsertItem(item);
            }
            reference.endBatch();
        }
        {
            ActivityTracker tracker(frontmost, path);
            for (int i = 0; i <= 500; ++i) {
                frontmost->app = FrontmostApp{QStringLiteral("App %1").arg(i % 7), QStringLiteral("app%1").arg(i % 7)};
                tracker.poll(t0.addSecs(-86400 + i * 60));
            }
            frontmost->app = FrontmostApp{QStringLiteral("Editor"), QStringLiteral("editor")};
        }
        {
            RuleStore rules(path, true, clock);
            for (int i = 0; i < 19; ++i) {
                AccountabilityRule rule = AccountabilityRule::youtubeTemplate(t0);
                rule.id = QUuid::createUuid();
                rule.name = QStringLiteral("rule %1").arg(i);
                rule.enabled = true;
                rules.add(rule);
            }
        }
    }

    std::unique_ptr<AppCoordinator> coordinator()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("bench"));
        environment.insert(QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("bench-key"));
        environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), server.baseUrl().toString());
        AppCoordinatorOptions options;
        options.directory = dir.path();
        options.frontmostProvider = frontmost;
        options.permissions = std::make_shared<Permissions>();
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
    static Folder instance;
    return instance;
}

void BM_StartUp(benchmark::State& state)
{
    Folder& f = folder();
    for (auto _ : state) {
        auto coordinator = f.coordinator();
        QCoro::waitFor(coordinator->startUp());
        benchmark::DoNotOptimize(coordinator->state().diagnostics);
    }
}

void BM_Refresh(benchmark::State& state)
{
    Folder& f = folder();
    auto coordinator = f.coordinator();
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
        f.clock.advanceSeconds(20);
        benchmark::DoNotOptimize(QCoro::waitFor(coordinator->pollOnce(f.clock.now())));
    }
}

} // namespace

BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSituation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePoll)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
