/*
 * Measures searching, listing, reading, rendering and updating a reference memory of 5,000 items
 * held by one store. The store is built on first use and shared by all the benchmarks, each of
 * which fetches it before its timed loop, so building it is not measured. Reading a section or the
 * table of contents is timed apart from turning it into text, and again together, so the share of
 * each step can be told. The update benchmark writes to the shared store; it is registered last,
 * so in the default order the reads have already run by then.
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "memory/ReferenceMemoryStore.h"
#include "util/Uuids.h"

namespace {

constexpr int itemCount = 5000;

// 5,000 items spread over the built-in sections, each with a summary and a few details.
ReferenceMemoryStore& filledStore()
{
    static ReferenceMemoryStore* store = [] {
        auto* s = new ReferenceMemoryStore(QString());
        const QList<ReferenceSectionMeta>& sections = ReferenceMemoryStore::fixedSections();
        const QDateTime base(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < itemCount; ++i) {
            // The times rise by 97 seconds per item. The last one, 4999 * 97 = 484,903, is still
            // below 500,000, so the remainder changes nothing at this item count; with more than
            // 5,154 items the times would start over near the base.
            const QDateTime when = base.addSecs(qint64(i) * 97 % 500000);
            // The running number makes each title unique while the topic repeats every 37 items:
            // item 4999 is "Item 4999 Topic 4". The searches below rely on these words and on the
            // "C-" codes.
            ReferenceItem item{Uuids::make(),
                               sections.at(i % sections.size()).path,
                               QStringLiteral("Item %1 Topic %2").arg(i).arg(i % 37),
                               QStringLiteral("A summary of entry number %1 with several ordinary words").arg(i),
                               {{QStringLiteral("code"), JSONValue::string(QStringLiteral("C-%1").arg(i))},
                                {QStringLiteral("points"), JSONValue::number(i % 100)},
                                {QStringLiteral("done"), JSONValue::boolean(i % 2 == 0)}},
                               QStringLiteral("bench"),
                               when,
                               when};
            s->upsertItem(item);
        }
        return s;
    }();
    return *store;
}

void BM_SearchOneTerm(benchmark::State& state)
{
    ReferenceMemoryStore& store = filledStore();
    // The word is in every title, so all 5,000 items match.
    for (auto _ : state)
        benchmark::DoNotOptimize(store.search(QStringLiteral("topic"), std::nullopt, 10));
}
BENCHMARK(BM_SearchOneTerm)->Unit(benchmark::kMicrosecond);

void BM_SearchTwoTermsFewHits(benchmark::State& state)
{
    ReferenceMemoryStore& store = filledStore();
    // "Item" is in every title, but 4999 and the code, stored as "C-4999", belong to a single
    // item.
    for (auto _ : state)
        benchmark::DoNotOptimize(store.search(QStringLiteral("Item 4999 c-4999"), std::nullopt, 10));
}
BENCHMARK(BM_SearchTwoTermsFewHits)->Unit(benchmark::kMicrosecond);

void BM_SearchWithPathFilter(benchmark::State& state)
{
    ReferenceMemoryStore& store = filledStore();
    // "summary" occurs in the summary of every item, so it is the two paths that narrow this
    // search.
    const QStringList paths{QStringLiteral("academics"), QStringLiteral("projects")};
    for (auto _ : state)
        benchmark::DoNotOptimize(store.search(QStringLiteral("summary"), paths, 10));
}
BENCHMARK(BM_SearchWithPathFilter)->Unit(benchmark::kMicrosecond);

void BM_TableOfContents(benchmark::State& state)
{
    ReferenceMemoryStore& store = filledStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.tableOfContents());
}
BENCHMARK(BM_TableOfContents)->Unit(benchmark::kMicrosecond);

void BM_TableOfContentsText(benchmark::State& state)
{
    ReferenceMemoryStore& store = filledStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.tableOfContents().compactText(true, true));
}
BENCHMARK(BM_TableOfContentsText)->Unit(benchmark::kMicrosecond);

void BM_ReadSection(benchmark::State& state)
{
    ReferenceMemoryStore& store = filledStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.readSection(QStringLiteral("people")));
}
BENCHMARK(BM_ReadSection)->Unit(benchmark::kMicrosecond);

// The section holds 200 of the 5,000 items.
void BM_SectionText(benchmark::State& state)
{
    // Read once outside the loop, so only the rendering is timed. The dereference relies on the
    // "people" section being there.
    const ReferenceSection section = *filledStore().readSection(QStringLiteral("people"));
    for (auto _ : state)
        benchmark::DoNotOptimize(section.compactText());
}
BENCHMARK(BM_SectionText)->Unit(benchmark::kMicrosecond);

void BM_ReadSectionText(benchmark::State& state)
{
    ReferenceMemoryStore& store = filledStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.readSection(QStringLiteral("people"))->compactText());
}
BENCHMARK(BM_ReadSectionText)->Unit(benchmark::kMicrosecond);

void BM_UpsertExistingTitle(benchmark::State& state)
{
    ReferenceMemoryStore& store = filledStore();
    // A copy of a stored item that keeps its id and section and differs in the letter case of its
    // title, as "Item 7 Topic 7" becoming "ITEM 7 TOPIC 7".
    ReferenceItem item = store.allItems().last();
    item.title = item.title.toUpper();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.upsertItem(item));
}
BENCHMARK(BM_UpsertExistingTitle)->Unit(benchmark::kMicrosecond);

} // namespace
