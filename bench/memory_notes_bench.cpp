// Cost of growing memory: adding and reinforcing notes among thousands, with and without the save of
// memory.json, and rendering the resident memory text.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "memory/MemoryStore.h"
#include "storage/JSONFileStore.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

const QDateTime t0(QDate(2025, 3, 9), QTime(10, 0, 0), Qt::UTC);

QString noteText(qint64 i)
{
    return QStringLiteral("The user mentioned detail number %1 about their week, their study plan and habits").arg(i);
}

void fill(MemoryStore& store, qint64 count)
{
    const auto categories = MemoryCategories::allCases();
    for (qint64 i = 0; i < count; ++i)
        store.addNote(noteText(i), categories.at(i % categories.size()), MemoryKind::fact,
                      MemorySource::librarianSynthesis, 0.7, false, std::nullopt, t0.addSecs(i));
}

// Filling through a store on disk would save the file once per note; build the memory in a store
// without a directory and write it once, then open the store the benchmark measures over it.
void prepare(const TempDir& dir, const Clock& clock, qint64 count, bool onDisk)
{
    if (!onDisk)
        return;
    MemoryStore filled(QString(), clock);
    fill(filled, count);
    JSONFileStore(dir.file("memory.json")).saveJson(filled.data().toJson());
}

void addNewNotes(benchmark::State& state, bool onDisk)
{
    TempDir dir;
    FakeClock clock(t0);
    prepare(dir, clock, state.range(0), onDisk);
    MemoryStore store(onDisk ? dir.path() : QString(), clock);
    if (!onDisk)
        fill(store, state.range(0));
    qint64 next = state.range(0);
    for (auto _ : state) {
        auto result = store.addNote(noteText(next++), MemoryCategory::misc, MemoryKind::fact,
                                    MemorySource::systemObserved, std::nullopt, false, std::nullopt, t0);
        benchmark::DoNotOptimize(result);
    }
    state.counters["notes at end"] = double(store.data().notes.size());
}

void reinforceNotes(benchmark::State& state, bool onDisk)
{
    TempDir dir;
    FakeClock clock(t0);
    const qint64 count = state.range(0);
    prepare(dir, clock, count, onDisk);
    MemoryStore store(onDisk ? dir.path() : QString(), clock);
    if (!onDisk)
        fill(store, count);
    qint64 i = 0;
    for (auto _ : state) {
        // Same note in other letter case and spacing.
        const QString text = QStringLiteral("  THE user mentioned  detail number %1 about their week, their study "
                                            "plan and habits\n")
                                 .arg((i++ * 7919) % count);
        auto result = store.addNote(text, MemoryCategory::misc, MemoryKind::fact, MemorySource::systemObserved,
                                    std::nullopt, false, std::nullopt, t0);
        benchmark::DoNotOptimize(result);
    }
}

void BM_AddNote_InMemory(benchmark::State& state)
{
    addNewNotes(state, false);
}
void BM_AddNote_WithSave(benchmark::State& state)
{
    addNewNotes(state, true);
}
void BM_ReinforceNote_InMemory(benchmark::State& state)
{
    reinforceNotes(state, false);
}
void BM_ReinforceNote_WithSave(benchmark::State& state)
{
    reinforceNotes(state, true);
}

// What every add would cost if it normalised every stored note's text to find a duplicate.
void BM_NormaliseEveryNote(benchmark::State& state)
{
    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    fill(store, state.range(0));
    const QString wanted = MemoryStore::normalizeText(QStringLiteral("not stored"));
    for (auto _ : state) {
        bool found = false;
        for (const MemoryNote& note : store.data().notes)
            found = found || MemoryStore::normalizeText(note.text) == wanted;
        benchmark::DoNotOptimize(found);
    }
}

// The part of a save spent building and formatting the JSON text, without touching the disk.
void BM_EncodeMemoryFile(benchmark::State& state)
{
    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    fill(store, state.range(0));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QJsonValue json = store.data().toJson();
        const QByteArray text = JSONFileStore::encode(json);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = double(bytes);
}

void BM_ResidentMemory(benchmark::State& state)
{
    FakeClock clock(t0);
    MemoryStore store(QString(), clock);
    fill(store, state.range(0));
    qint64 characters = 0;
    for (auto _ : state) {
        const QString text = store.residentMemory(MemoryStore::hardCapTokens);
        characters = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["characters"] = double(characters);
}

} // namespace

BENCHMARK(BM_AddNote_InMemory)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReinforceNote_InMemory)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddNote_WithSave)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ReinforceNote_WithSave)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_NormaliseEveryNote)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeMemoryFile)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentMemory)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);
