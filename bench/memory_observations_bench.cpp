// Cost of searching a large observation diary: the recent list, text, tag and date searches, range
// listing, loading the file, and adding one observation with the whole-file rewrite it implies.

#include <benchmark/benchmark.h>

#include "memory/ObservationStore.h"
#include "storage/JSONFileStore.h"
#include "support/TempDir.h"

namespace {

const QDateTime t0(QDate(2025, 1, 1), QTime(8, 0, 0), Qt::UTC);
const QStringList kTopics{QStringLiteral("gym"),     QStringLiteral("essay"),  QStringLiteral("lecture"),
                          QStringLiteral("brunch"),  QStringLiteral("coding"), QStringLiteral("reading"),
                          QStringLiteral("meeting"), QStringLiteral("walk"),   QStringLiteral("groceries")};
const QStringList kTags{QStringLiteral("Health"), QStringLiteral("focus"),   QStringLiteral("School"),
                        QStringLiteral("social"), QStringLiteral("Errands"), QStringLiteral("work")};

// Builds the i-th diary entry purely from i, apart from its random id, so that the searches below
// have known hits. Every seventh entry is moved back an hour: entry 7 lands at 8400 - 3600 = 4800
// seconds, the same moment as entry 4 and before entries 5 and 6, though it is added after them.
DatedObservation makeObservation(qint64 i)
{
    DatedObservation o;
    o.id = QUuid::createUuid();
    // Roughly every 20 minutes, with some entries recorded out of order.
    o.occurredAt = t0.addSecs(i * 1200 - (i % 7 == 0 ? 3600 : 0));
    o.recordedAt = o.occurredAt.addSecs(60);
    const QString topic = kTopics.at(i % kTopics.size());
    o.summary = QStringLiteral("User spent time on %1 session number %2 in the afternoon").arg(topic).arg(i);
    o.observedFacts = {QStringLiteral("Window title mentioned %1").arg(topic),
                       QStringLiteral("Lasted about %1 minutes").arg(10 + i % 50)};
    // Multiples of 3 get topics 0, 3 and 6 of the list, so the word "routine" occurs only with
    // gym, brunch and meeting.
    if (i % 3 == 0)
        o.inference = QStringLiteral("Probably part of the weekly %1 routine").arg(topic);
    if (i % 5 == 0)
        o.uncertainty = QStringLiteral("Could have been idle time");
    o.source = ObservationSource::systemObserved;
    // The two indexes run at different speeds, which mixes the pairs: entry 1 gets "focus" and
    // "Health". They can also coincide, as for entries 0 and 8, which then carry the same tag
    // twice.
    o.tags = {kTags.at(i % kTags.size()), kTags.at((i / 3) % kTags.size())};
    return o;
}

void fill(ObservationStore& store, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        store.add(makeObservation(i));
}

// The arguments of one search. The benchmarks fill it by position, so the order of the fields
// matters; an empty `{}` means no text, no dates, no tags and a limit of 50.
struct Query
{
    std::optional<QString> text;
    bool dated = false;
    QStringList tags;
    int limit = 50;
};

// Fills a store of range(0) entries before the timed loop, so that the loop holds nothing but the
// search. The number of hits goes out as a counter, which shows whether a query still matches what
// it is meant to match.
void runSearch(benchmark::State& state, const Query& q)
{
    ObservationStore store;
    const qint64 count = state.range(0);
    fill(store, count);
    // A week in the middle of the data.
    const std::optional<QDateTime> from = q.dated ? std::optional(t0.addSecs(count * 600)) : std::nullopt;
    // Entries are 1200 seconds apart, so count * 600 is the midpoint. With 20,000 entries that is
    // 12,000,000 seconds, about day 139 of 278, and the seven days from there span about 504
    // entries.
    const std::optional<QDateTime> to = q.dated ? std::optional(t0.addSecs(count * 600 + 7 * 86400)) : std::nullopt;
    qsizetype found = 0;
    for (auto _ : state) {
        const auto hits = store.search(q.text, from, to, q.tags, q.limit);
        found = hits.size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["results"] = double(found);
}

void BM_SearchRecent(benchmark::State& state)
{
    runSearch(state, {});
}
void BM_SearchRareTerm(benchmark::State& state)
{
    // "number" is in every summary, but with 20,000 entries 12345 occurs in just one of them.
    runSearch(state, {QStringLiteral("number 12345 "), false, {}, 50});
}
void BM_SearchCommonTerms(benchmark::State& state)
{
    // Entries whose index is a multiple of 9 hold all three words, since those are gym entries and
    // also multiples of 3 with an inference: 2,223 of 20,000. The capital and the extra spaces
    // differ from the stored text on purpose of the query's shape, not of the data.
    runSearch(state, {QStringLiteral("Gym   afternoon routine"), false, {}, 50});
}
void BM_SearchNoMatch(benchmark::State& state)
{
    // None of the texts built by makeObservation contains this word, so there is no hit that could
    // end the search early.
    runSearch(state, {QStringLiteral("kayak"), false, {}, 50});
}
void BM_SearchTags(benchmark::State& state)
{
    // The tags are given in other letter case than the stored "Health" and "School".
    runSearch(state, {std::nullopt, false, {QStringLiteral("HEALTH"), QStringLiteral("school")}, 50});
}
void BM_SearchTermTagAndWeek(benchmark::State& state)
{
    runSearch(state, {QStringLiteral("essay"), true, {QStringLiteral("focus")}, 50});
}
void BM_SearchAllUnlimited(benchmark::State& state)
{
    // The limit of 1,073,741,824 is far above the number of entries and cuts nothing off, so
    // building the full result list is part of the cost.
    runSearch(state, {std::nullopt, false, {}, 1 << 30});
}

// What every search would pay if it rebuilt the normalised texts instead of keeping them in step.
void BM_RenormaliseEveryText(benchmark::State& state)
{
    ObservationStore store;
    fill(store, state.range(0));
    // The list is fetched once outside the loop; the loop then pays for searchableText() on each
    // entry and one substring check.
    const QList<DatedObservation> all = store.observations();
    for (auto _ : state) {
        qsizetype matches = 0;
        for (const DatedObservation& o : all)
            matches += o.searchableText().contains(QStringLiteral("essay")) ? 1 : 0;
        benchmark::DoNotOptimize(matches);
    }
}

void BM_RangeWeek(benchmark::State& state)
{
    ObservationStore store;
    const qint64 count = state.range(0);
    fill(store, count);
    const QDateTime from = t0.addSecs(count * 600);
    for (auto _ : state) {
        const auto hits = store.observations(from, from.addDays(7));
        benchmark::DoNotOptimize(hits);
    }
}

// Writes observations.json holding `count` observations with one save.
void seedFile(const TempDir& dir, qint64 count)
{
    // Filled without a directory and saved once, as adding through a store on disk would rewrite
    // the file for each entry.
    ObservationStore seed;
    fill(seed, count);
    JSONFileStore(dir.file(QStringLiteral("observations.json"))).save(seed.observations());
}

void BM_AddWithSave(benchmark::State& state)
{
    TempDir dir;
    seedFile(dir, state.range(0));
    ObservationStore store(dir.path());
    // Numbering goes on after the seeded entries 0 to count - 1, so new entries continue the diary
    // in time. The file grows by one entry per iteration, and building the entry is timed along
    // with the add.
    qint64 next = state.range(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.add(makeObservation(next++)));
}

void BM_LoadFromDisk(benchmark::State& state)
{
    TempDir dir;
    seedFile(dir, state.range(0));
    // Opening a new store per iteration is what makes the file be read again; destroying it is
    // timed as well.
    for (auto _ : state) {
        ObservationStore store(dir.path());
        benchmark::DoNotOptimize(store.count());
    }
}

} // namespace

BENCHMARK(BM_SearchRecent)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchRareTerm)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchCommonTerms)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchNoMatch)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchTags)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchTermTagAndWeek)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchAllUnlimited)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenormaliseEveryText)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeWeek)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddWithSave)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromDisk)->Arg(20000)->Unit(benchmark::kMillisecond);

