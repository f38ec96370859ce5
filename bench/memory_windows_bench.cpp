// The memory review window and the memory inspector over the benchmark memory (5,000 notes, 20,000 observations,
// 5,000 reference items, 300 meetings): opening each to its first painted frame, and the GUI-thread time of one
// refresh (the 20-second tick, and after deleting one note), with and without the window open, so the window's own
// share shows. A last pair measures the window's share alone at 1,250 to 5,000 notes for its growth.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include "coordinator/AppCoordinator.h"
#include "coordinator/LocaleFormatting.h"
#include "coordinator/PermissionProviding.h"
#include "meetings/MeetingNotesStore.h"
#include "memory/MemoryInspectorView.h"
#include "memory/MemoryListView.h"
#include "memory/MemoryReviewView.h"
#include "memory/MemoryStore.h"
#include "support/CoordinatorFakes.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/TempDir.h"
#include "support/WellUsedFolder.h"
#include "util/Clock.h"

namespace {

const QDateTime t0(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

void writeMeetings(const QString& path, int count)
{
    MeetingNotesStore meetings(path);
    for (int i = 0; i < count; ++i) {
        MeetingRecord record(QUuid::createUuid(), QStringLiteral("zoom.us"), std::nullopt, t0.addSecs(-i * 3600),
                             1800 + i, i % 10 ? MeetingRecord::Status::done : MeetingRecord::Status::failed, {},
                             QStringLiteral("- decided things"),
                             i % 3 ? QStringLiteral("zoom") : QStringLiteral("youtube"));
        meetings.save(record);
    }
}

struct World
{
    TempDir dir;
    FakeHttpServer server;
    FakeClock clock{t0};
    std::unique_ptr<AppCoordinator> coordinator;

    // The full benchmark memory, or only `notes` notes.
    explicit World(std::optional<int> notes = std::nullopt)
    {
        if (!notes) {
            BenchMemory::writeWellUsedFolder(dir.path(), t0, true);
            writeMeetings(dir.path(), 300);
        } else {
            MemoryStore memory(dir.path(), clock);
            memory.beginBatch();
            for (int i = 0; i < *notes; ++i)
                memory.addNote(QStringLiteral("note %1 about the user's week and plans").arg(i), MemoryCategory(i % 7),
                               MemoryKind::fact, MemorySource::systemObserved, 0.7, false, std::nullopt,
                               t0.addSecs(-i * 60));
            memory.endBatch();
        }
        AppCoordinatorOptions options = loopbackCoordinatorOptions(dir.path(), server.baseUrl().toString(), &clock);
        options.permissions = std::make_shared<GrantedPermissions>();
        coordinator = std::make_unique<AppCoordinator>(options);
        QCoro::waitFor(coordinator->refresh(clock.now()));
    }
};

World& benchmarkMemory()
{
    static World world;
    return world;
}

// Runs the event loop until the list has painted once (layout first, as on screen).
class PaintProbe : public QObject
{
public:
    explicit PaintProbe(QWidget* target) : m_target(target) { target->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_target && event->type() == QEvent::Paint)
            painted = true;
        return false;
    }

private:
    QWidget* m_target;
};

template <typename Window> void showUntilPainted(Window& window)
{
    PaintProbe probe(window.list()->viewport());
    window.show();
    while (!probe.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The relayout and repaint a refresh causes, done now.
void settle(MemoryListView* list)
{
    QCoreApplication::processEvents();
    list->viewport()->repaint();
}

template <typename Window> void BM_Open(benchmark::State& state)
{
    World& world = benchmarkMemory();
    for (auto _ : state) {
        Window window(*world.coordinator);
        window.resize(720, 640);
        showUntilPainted(window);
        state.PauseTiming();
        window.hide();
        state.ResumeTiming();
    }
}

// The 20-second tick: a refresh that changes nothing.
template <typename Window> void BM_TickRefresh(benchmark::State& state)
{
    World& world = benchmarkMemory();
    std::unique_ptr<Window> window;
    if (state.range(0)) {
        window = std::make_unique<Window>(*world.coordinator);
        window->resize(720, 640);
        showUntilPainted(*window);
        window->list()->verticalScrollBar()->setValue(window->list()->verticalScrollBar()->maximum() / 2);
        settle(window->list());
    }
    for (auto _ : state) {
        world.clock.advanceSeconds(20);
        QCoro::waitFor(world.coordinator->refresh(world.clock.now()));
        if (window)
            settle(window->list());
    }
}

// Deleting one note through the coordinator, as "Forget" does; the note is put back untimed.
template <typename Window> void BM_DeleteNote(benchmark::State& state)
{
    World& world = benchmarkMemory();
    std::unique_ptr<Window> window;
    if (state.range(0)) {
        window = std::make_unique<Window>(*world.coordinator);
        window->resize(720, 640);
        showUntilPainted(*window);
        settle(window->list());
    }
    MemoryStore& memory = world.coordinator->memory();
    int n = 0;
    for (auto _ : state) {
        const QUuid id = memory.allNotes(false).at(2500).id;
        QCoro::waitFor(world.coordinator->deleteNote(id));
        if (window)
            settle(window->list());
        state.PauseTiming();
        memory.addNote(QStringLiteral("replacement note %1").arg(n++), MemoryCategory::misc, MemoryKind::fact,
                       MemorySource::systemObserved, 0.7, false, std::nullopt, t0);
        QCoro::waitFor(world.coordinator->refresh(world.clock.now()));
        if (window)
            settle(window->list());
        state.ResumeTiming();
    }
}

// The window's own share of a refresh after one note went, at growing numbers of notes.
template <typename Window> void BM_WindowShareByNotes(benchmark::State& state)
{
    World world(int(state.range(0)));
    Window window(*world.coordinator);
    window.resize(720, 640);
    showUntilPainted(window);
    settle(window.list());
    CoordinatorState& published = world.coordinator->state();
    const QList<MemoryNote> all = published.memoryNotes;
    for (auto _ : state) {
        published.memoryNotes = all;
        published.memoryNotes.removeAt(all.size() / 2);
        published.announce();
        settle(window.list());
        state.PauseTiming();
        published.memoryNotes = all;
        published.announce();
        settle(window.list());
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK_TEMPLATE(BM_Open, MemoryReviewView)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(BM_Open, MemoryInspectorView)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(BM_TickRefresh, MemoryReviewView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TickRefresh, MemoryInspectorView)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DeleteNote, MemoryReviewView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DeleteNote, MemoryInspectorView)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WindowShareByNotes, MemoryReviewView)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_TEMPLATE(BM_WindowShareByNotes, MemoryInspectorView)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
