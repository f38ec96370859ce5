// GUI-thread time of one change that saves a memory store: adding an observation, adding a note and updating a
// reference item, at an everyday size (2,000 observations, 500 notes, 500 items) and at the benchmark memory
// (20,000 observations, 5,000 notes, 5,000 items). Each iteration times only the call on this thread; a save the
// store hands to its writer is waited for outside the timing, so every iteration pays for one whole save and no
// save is skipped by coalescing; the in-a-row variant shows changes made while saves are still being written.

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QUuid>

#include "memory/ChatHistoryStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "storage/JSONFileStore.h"
#include "support/TempDir.h"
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

ReferenceItem item(qint64 i)
{
    ReferenceItem r;
    r.id = QUuid::createUuid();
    r.path = i % 2 ? QStringLiteral("people") : QStringLiteral("projects");
    r.title = QStringLiteral("item %1").arg(i);
    r.summary = QStringLiteral("a reference item");
    r.source = QStringLiteral("bench");
    r.createdAt = r.updatedAt = t0.addSecs(-i);
    return r;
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
            store.upsertItem(item(i));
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
    state.PauseTiming();
    settle();
    state.ResumeTiming();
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

} // namespace

BENCHMARK(BM_AddObservation)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AddObservationsInARow)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AddNote)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UpdateReferenceItem)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AppendChatMessage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
