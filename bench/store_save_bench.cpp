// GUI-thread time of one change that saves a memory store: adding an observation, adding a note and updating a
// reference item, at an everyday size (2,000 observations, 500 notes, 500 items) and at the benchmark memory
// (20,000 observations, 5,000 notes, 5,000 items). Each iteration times only the call on this thread; a save the
// store hands to its writer is waited for outside the timing, so every iteration pays for one whole save and no
// save is skipped by coalescing (so these run a fixed number of times, each paying for a whole write on the
// worker); times are wall-clock time on this thread, so a wait for the disk counts; the in-a-row variant shows changes
// made while saves are still being written. The "OnThisThread" cases save the same content the way every store saved
// before its writes moved to a worker (encode, write and flush here), for comparison; the small stores (settings,
// activity, meetings) show that the flush to the disk alone was over a frame.
//
// BM_ReplyOnDiskAfterStreamEnd is a latency, not a GUI-thread time: from the moment a streamed reply ends to the
// moment chat.json holds it (seen by a watcher on the folder), while the program goes on changing the big stores
// (20,000 observations, 5,000 notes, meetings) every few milliseconds and the GUI thread is busy between those
// changes, so the writers always have other files' saves queued. The argument is how many extra threads spin on
// the processor meanwhile (a loaded machine).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <QCoroTask>

#include <QDateTime>
#include <QUuid>

#include "checkins/ActivityTracker.h"
#include "chat/ChatService.h"
#include "checkins/FrontmostAppProviding.h"
#include "llm/UsageCounter.h"
#include "meetings/MeetingNotesStore.h"
#include "memory/ChatHistoryStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "storage/JSONFileStore.h"
#include "storage/SettingsStore.h"
#include "support/TempDir.h"
#include "support/WellUsedFolder.h"
#include "util/Clock.h"

namespace {

const QDateTime t0(QDate(2025, 3, 9), QTime(10, 0, 0), Qt::UTC);

// Until the saves handed to the writer have landed.
void settle()
{
    JSONFileStore::waitForAllSaves();
}

DatedObservation observation(qint64 i)
{
    DatedObservation o;
    o.id = QUuid::createUuid();
    o.occurredAt = o.recordedAt = t0.addSecs(-i * 120);
    o.summary = QStringLiteral("observation %1 of a working day").arg(i);
    o.observedFacts = {QStringLiteral("the editor was open for %1 minutes").arg(i % 90)};
    o.source = ObservationSource::systemObserved;
    o.tags = {QStringLiteral("work")};
    return o;
}

QString noteText(qint64 i)
{
    return QStringLiteral("note %1 about the user's week and plans").arg(i);
}

// The memory on disk, written once by each store in a batch.
void seed(const TempDir& dir, qint64 observations, qint64 notes, qint64 items)
{
    FakeClock clock{t0};
    {
        ObservationStore store(dir.path());
        store.beginBatch();
        for (qint64 i = 0; i < observations; ++i)
            store.add(observation(i));
        store.endBatch();
    }
    {
        MemoryStore store(dir.path(), clock);
        store.beginBatch();
        for (qint64 i = 0; i < notes; ++i)
            store.addNote(noteText(i), MemoryCategory::misc, MemoryKind::fact, MemorySource::systemObserved, 0.7, false,
                          std::nullopt, t0.addSecs(-i * 60));
        store.endBatch();
    }
    {
        ReferenceMemoryStore store(dir.path());
        store.beginBatch();
        for (qint64 i = 0; i < items; ++i)
            store.upsertItem(BenchMemory::referenceItem(i, t0));
        store.endBatch();
    }
    settle();
}

void BM_AddObservation(benchmark::State& state)
{
    TempDir dir;
    seed(dir, state.range(0), 0, 0);
    ObservationStore store(dir.path());
    qint64 next = state.range(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.add(observation(next++)));
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}

// Changes in a row, each while the save of the one before is still being written: the GUI thread then also pays
// for copying the data the writer still holds.
void BM_AddObservationsInARow(benchmark::State& state)
{
    TempDir dir;
    seed(dir, state.range(0), 0, 0);
    ObservationStore store(dir.path());
    qint64 next = state.range(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.add(observation(next++)));
    settle();
}

void BM_AddNote(benchmark::State& state)
{
    TempDir dir;
    seed(dir, 0, state.range(0), 0);
    FakeClock clock{t0};
    MemoryStore store(dir.path(), clock);
    qint64 next = state.range(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.addNote(noteText(next++), MemoryCategory::misc, MemoryKind::fact,
                                               MemorySource::systemObserved, 0.7, false, std::nullopt, t0));
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}

void BM_UpdateReferenceItem(benchmark::State& state)
{
    TempDir dir;
    seed(dir, 0, 0, state.range(0));
    ReferenceMemoryStore store(dir.path());
    const QList<ReferenceItem> items = store.data().items;
    qint64 n = 0;
    for (auto _ : state) {
        ReferenceItem changed = items.at(n % items.size());
        changed.summary = QStringLiteral("a reference item, revised %1 times").arg(++n);
        benchmark::DoNotOptimize(store.upsertItem(changed));
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}

// A small file: what one save costs when the content is nothing and the write to disk is all.
void BM_AppendChatMessage(benchmark::State& state)
{
    TempDir dir;
    ChatHistoryStore store(dir.path());
    qint64 n = 0;
    for (auto _ : state) {
        ++n;
        store.append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::user,
                                 QStringLiteral("message %1 of a long chat").arg(n), t0.addSecs(n), false));
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}

// The whole save of a store's content on this thread, as before: what the worker now does.
template <typename T> void saveHere(benchmark::State& state, const QString& path, const T& content)
{
    JSONFileStore file(path);
    for (auto _ : state)
        file.save(content);
}

void BM_SaveObservationsOnThisThread(benchmark::State& state)
{
    TempDir dir;
    seed(dir, state.range(0), 0, 0);
    const QList<DatedObservation> all = ObservationStore(dir.path()).observations();
    saveHere(state, dir.file(QStringLiteral("observations.json")), all);
}

void BM_SaveNotesOnThisThread(benchmark::State& state)
{
    TempDir dir;
    seed(dir, 0, state.range(0), 0);
    FakeClock clock{t0};
    const MemoryStoreData data = MemoryStore(dir.path(), clock).data();
    saveHere(state, dir.file(QStringLiteral("memory.json")), data);
}

void BM_UpdateSettings(benchmark::State& state)
{
    TempDir dir;
    SettingsStore store(dir.path());
    int n = 0;
    for (auto _ : state) {
        store.update([&](AppSettings& s) { s.excludedBundleIDs.append(QStringLiteral("app%1").arg(++n % 4)); });
        state.PauseTiming();
        settle();
        store.update([](AppSettings& s) { s.excludedBundleIDs.removeLast(); });
        settle();
        state.ResumeTiming();
    }
}

void BM_UpdateSettingsOnThisThread(benchmark::State& state)
{
    TempDir dir;
    saveHere(state, dir.file(QStringLiteral("settings.json")), AppSettings());
}

// A switch of application closes a session and saves the history; 500 sessions is the tracker's cap.
void BM_SwitchApplication(benchmark::State& state)
{
    TempDir dir;
    auto frontmost = std::make_shared<BenchMemory::Frontmost>();
    ActivityTracker tracker(frontmost, dir.path());
    QDateTime now = t0.addSecs(-86400);
    for (int i = 0; i <= 500; ++i) {
        frontmost->app = FrontmostApp{QStringLiteral("App %1").arg(i % 7), QStringLiteral("app%1").arg(i % 7)};
        tracker.poll(now = now.addSecs(60));
    }
    settle();
    int i = 0;
    for (auto _ : state) {
        ++i;
        frontmost->app = FrontmostApp{QStringLiteral("App %1").arg(i % 7), QStringLiteral("app%1").arg(i % 7)};
        tracker.poll(now = now.addSecs(1));
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}

void BM_SwitchApplicationOnThisThread(benchmark::State& state)
{
    TempDir dir;
    auto frontmost = std::make_shared<BenchMemory::Frontmost>();
    QList<ActivitySession> history;
    {
        ActivityTracker tracker(frontmost, dir.path());
        QDateTime now = t0.addSecs(-86400);
        for (int i = 0; i <= 500; ++i) {
            frontmost->app = FrontmostApp{QStringLiteral("App %1").arg(i % 7), QStringLiteral("app%1").arg(i % 7)};
            tracker.poll(now = now.addSecs(60));
        }
        history = tracker.history();
    }
    saveHere(state, dir.file(QStringLiteral("activity.json")), history);
}

// A meeting's chunk note lands while 50 earlier meetings of an hour each (12 chunk notes of a page) are kept.
QList<MeetingRecord> meetings(int count)
{
    QList<MeetingRecord> records;
    for (int m = 0; m < count; ++m) {
        QList<ChunkNote> notes;
        for (int c = 0; c < 12; ++c)
            notes.append(ChunkNote{c, c * 300.0, (c + 1) * 300.0, QString(1800, QLatin1Char('n')), false});
        records.append(MeetingRecord(QUuid::createUuid(), QStringLiteral("Zoom"), std::nullopt, t0.addDays(-m), 3600,
                                     MeetingRecord::Status::done, notes, QString(6000, QLatin1Char('f'))));
    }
    return records;
}

void BM_SaveMeetingChunk(benchmark::State& state)
{
    TempDir dir;
    MeetingNotesStore store(dir.path());
    for (const MeetingRecord& r : meetings(50))
        store.save(r);
    settle();
    MeetingRecord live(QUuid::createUuid(), QStringLiteral("Zoom"), std::nullopt, t0, 0,
                       MeetingRecord::Status::recording, {});
    qint64 c = 0;
    for (auto _ : state) {
        live.chunkNotes.append(ChunkNote{c, c * 300.0, (c + 1) * 300.0, QString(1800, QLatin1Char('n')), false});
        ++c;
        store.save(live);
        state.PauseTiming();
        if (live.chunkNotes.size() >= 12)
            live.chunkNotes.clear();
        settle();
        state.ResumeTiming();
    }
}

void BM_SaveMeetingChunkOnThisThread(benchmark::State& state)
{
    TempDir dir;
    saveHere(state, dir.file(QStringLiteral("meetings.json")), meetings(51));
}

using SteadyClock = std::chrono::steady_clock;

// Streams a short reply carrying a marker and notes when the stream ends.
class MarkedReplyProvider : public LLMProvider
{
public:
    LLMConfiguration configuration() const override { return {}; }

    QCoro::AsyncGenerator<LLMStreamEvent> streamChat(QList<LLMMessage>, int, double, LLMResponseFormat,
                                                     std::optional<QList<LLMToolDefinition>>) override
    {
        for (int i = 0; i < 40; ++i)
            co_yield LLMStreamEvent::token(QStringLiteral(" word"));
        co_yield LLMStreamEvent::token(QLatin1Char(' ') + marker);
        co_yield LLMStreamEvent::usage(100, 41);
        co_yield LLMStreamEvent::finished();
        streamEnded = SteadyClock::now();
    }

    QString marker;
    SteadyClock::time_point streamEnded;
};

// Watches the folder for chat.json being put in place and notes when it first holds the awaited marker.
class ChatLandingWatch
{
public:
    explicit ChatLandingWatch(const QString& folder) : m_path(QDir(folder).filePath(QStringLiteral("chat.json")))
    {
        m_fd = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
        m_thread = std::thread([this] { run(); });
    }
    ~ChatLandingWatch()
    {
        m_stop = true;
        // Wakes the reader.
        QFile touch(QFileInfo(m_path).dir().filePath(QStringLiteral("stop")));
        touch.open(QIODevice::WriteOnly);
        touch.close();
        m_thread.join();
        ::close(m_fd);
    }

    void await(const QString& marker)
    {
        std::lock_guard guard(m_mutex);
        m_marker = marker.toUtf8();
        m_landed.reset();
    }
    std::optional<SteadyClock::time_point> landed()
    {
        std::lock_guard guard(m_mutex);
        return m_landed;
    }

private:
    void run()
    {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            bool chat = false;
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                chat = chat || (event->len > 0 && QByteArray(event->name) == "chat.json");
                p += sizeof(inotify_event) + event->len;
            }
            if (!chat)
                continue;
            const auto now = SteadyClock::now();
            QFile file(m_path);
            const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            std::lock_guard guard(m_mutex);
            if (!m_landed && !m_marker.isEmpty() && content.contains(m_marker))
                m_landed = now;
        }
    }

    QString m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    QByteArray m_marker;
    std::optional<SteadyClock::time_point> m_landed;
};

void BM_ReplyOnDiskAfterStreamEnd(benchmark::State& state)
{
    static TempDir seeded;
    static const bool once = [] {
        seed(seeded, 20000, 5000, 0);
        MeetingNotesStore meetingsStore(seeded.path());
        for (const MeetingRecord& r : meetings(50))
            meetingsStore.save(r);
        settle();
        return true;
    }();
    (void)once;
    TempDir dir;
    BenchMemory::copyFolder(seeded.path(), dir.path());

    // Spinners stand for other programs on a loaded machine.
    std::atomic<bool> spinning{true};
    std::vector<std::thread> spinners;
    for (int i = 0; i < state.range(0); ++i)
        spinners.emplace_back([&] {
            volatile quint64 x = 0;
            while (spinning.load(std::memory_order_relaxed))
                x = x + 1;
        });

    FakeClock clock{t0};
    ChatHistoryStore history(dir.path());
    MemoryStore memory(dir.path(), clock);
    ObservationStore observations(dir.path());
    MeetingNotesStore meetingsStore(dir.path());
    UsageCounter usage(dir.path());
    ChatService service(history, memory, &usage);
    auto provider = std::make_shared<MarkedReplyProvider>();
    ChatService::Hooks hooks;
    hooks.mainProvider = [provider]() -> QCoro::Task<std::shared_ptr<LLMProvider>> { co_return provider; };
    service.configure(hooks);
    ChatLandingWatch watch(dir.path());

    // What the program does next: the big stores change every few milliseconds, and the GUI thread is busy for
    // a while after each change.
    qint64 next = 0;
    MeetingRecord live(QUuid::createUuid(), QStringLiteral("Zoom"), std::nullopt, t0, 0,
                       MeetingRecord::Status::recording, {});
    QTimer load;
    load.setInterval(4);
    QObject::connect(&load, &QTimer::timeout, [&] {
        switch (next++ % 3) {
        case 0:
            observations.add(observation(next));
            break;
        case 1:
            memory.addNote(noteText(next), MemoryCategory::misc, MemoryKind::fact, MemorySource::systemObserved, 0.7,
                           false, std::nullopt, t0);
            break;
        default:
            live.chunkNotes.append(
                ChunkNote{next, next * 300.0, (next + 1) * 300.0, QString(1800, QLatin1Char('n')), false});
            meetingsStore.save(live);
            break;
        }
        QElapsedTimer busy;
        busy.start();
        while (busy.nsecsElapsed() < 3'000'000) {
        }
    });
    load.start();

    double worst = 0;
    int turn = 0;
    for (auto _ : state) {
        provider->marker = QStringLiteral("reply-%1").arg(++turn);
        watch.await(provider->marker);
        QCoro::waitFor(service.send(QStringLiteral("hello %1").arg(turn), std::nullopt, true));
        while (!watch.landed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = std::chrono::duration<double>(*watch.landed() - provider->streamEnded).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
    }
    load.stop();
    state.counters["worst_ms"] = worst * 1e3;
    spinning = false;
    for (std::thread& t : spinners)
        t.join();
    settle();
}

} // namespace

BENCHMARK(BM_AddObservation)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_AddObservationsInARow)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_AddNote)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_UpdateReferenceItem)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_AppendChatMessage)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_SaveObservationsOnThisThread)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(BM_SaveNotesOnThisThread)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_UpdateSettings)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_UpdateSettingsOnThisThread)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_SwitchApplication)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_SwitchApplicationOnThisThread)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_SaveMeetingChunk)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_SaveMeetingChunkOnThisThread)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ReplyOnDiskAfterStreamEnd)
    ->Arg(0)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60)
    ->UseManualTime();
