// What each memory tool costs the chat turn on a large memory: 5,000 notes, 20,000 observations and 5,000
// reference items on disk, each call going through the executor as the chat service makes it (argument reading,
// retrieval, rendering, the 4,000-character cut, the log). The two writing tools include their file rewrite.
// A separate family shows that expanding a week grows linearly with its observations.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

#include "librarian/NativeMemoryRetrieval.h"
#include "librarian/NativeMemoryToolExecutor.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "models/IDPrefix.h"
#include "storage/JSONFileStore.h"

namespace {

const QDateTime t0(QDate(2025, 1, 1), QTime(8, 0, 0), Qt::UTC);
const QStringList kTopics{QStringLiteral("gym"),     QStringLiteral("essay"),  QStringLiteral("lecture"),
                          QStringLiteral("brunch"),  QStringLiteral("coding"), QStringLiteral("reading"),
                          QStringLiteral("meeting"), QStringLiteral("walk"),   QStringLiteral("groceries")};

// The caller gives the time, because the expanded week packs its entries far more densely than the
// rest of the diary. The topic follows from i alone, so the same number gives the same text.
DatedObservation makeObservation(qint64 i, const QDateTime& occurredAt)
{
    DatedObservation o;
    o.id = QUuid::createUuid();
    o.occurredAt = occurredAt;
    o.recordedAt = occurredAt;
    const QString topic = kTopics.at(i % kTopics.size());
    o.summary = QStringLiteral("User spent time on %1 session number %2 in the afternoon").arg(topic).arg(i);
    o.observedFacts = {QStringLiteral("Window title mentioned %1").arg(topic)};
    if (i % 3 == 0)
        o.inference = QStringLiteral("Probably part of the weekly %1 routine").arg(topic);
    o.source = ObservationSource::systemObserved;
    o.tags = {QStringLiteral("focus")};
    return o;
}

// Adds a week of seven day summaries with `perDay` observations each, and its week summary; gives the week.
PeriodSummary addWeek(ObservationStore& observations, PeriodSummaryStore& summaries, const QDateTime& start, int perDay,
                      qint64 serial)
{
    // The week is filled in first but stored last, since it collects the ids of its seven days on
    // the way.
    PeriodSummary week;
    week.id = QUuid::createUuid();
    week.periodType = PeriodType::week;
    week.startDate = start;
    // Periods end one second before the next begins: a week from 11 April 08:00 ends on 18 April
    // at 07:59:59. The seventh day, with its 86,399 seconds, ends at that same second.
    week.endDate = start.addDays(7).addSecs(-1);
    week.summary = QStringLiteral("A busy week of essays and gym sessions");
    week.createdAt = week.endDate;
    week.chronologicalHighlights = {QStringLiteral("essay handed in"), QStringLiteral("new gym routine")};
    for (int d = 0; d < 7; ++d) {
        PeriodSummary day;
        day.id = QUuid::createUuid();
        day.periodType = PeriodType::day;
        day.startDate = start.addDays(d);
        day.endDate = day.startDate.addSecs(86399);
        day.summary = QStringLiteral("Day %1 of the week").arg(d + 1);
        day.createdAt = day.endDate;
        for (int i = 0; i < perDay; ++i) {
            // Multiplying before dividing spreads the entries evenly: with 200 a day they are 430
            // seconds apart and the last is at 85,570. The offset stays below 86,000, so each
            // entry falls inside its day. With perDay at 0 the loop body does not run and nothing
            // is divided by zero.
            const DatedObservation o =
                observations.add(makeObservation(serial++, day.startDate.addSecs(i * 86000 / perDay)));
            // The links between levels are made here and below: a day lists the ids of its
            // observations, the week the ids of its days. Expanding the week has these ids to
            // follow.
            day.sourceObservationIDs.append(o.id);
        }
        summaries.add(day);
        week.sourceDailySummaryIDs.append(day.id);
    }
    return summaries.add(week);
}

// The stores, the executor working on them and the directory of their files, kept together for the
// tool benchmarks. Members are destroyed in reverse order, so the executor goes before the stores
// it was given and the directory goes last; keep that order when adding a member.
struct LargeMemory
{
    QTemporaryDir dir;
    std::unique_ptr<ReferenceMemoryStore> reference;
    std::unique_ptr<ObservationStore> observations;
    std::unique_ptr<PeriodSummaryStore> summaries;
    std::unique_ptr<DailySessionStore> sessions;
    std::unique_ptr<MemoryStore> memory;
    std::unique_ptr<NativeMemoryToolExecutor> executor;
    QString weekID;

    // In memory only, the writing tools pay no file rewrite, which shows what the tools themselves cost.
    explicit LargeMemory(bool onDisk)
    {
        // Built in memory, written once, then read back by stores on disk: adding one by one on disk would
        // rewrite the files thousands of times.
        reference = std::make_unique<ReferenceMemoryStore>();
        observations = std::make_unique<ObservationStore>();
        summaries = std::make_unique<PeriodSummaryStore>();
        sessions = std::make_unique<DailySessionStore>();
        memory = std::make_unique<MemoryStore>();
        // These refer to the stores built in memory. When onDisk is set, those stores are
        // destroyed further down as the pointers are replaced, so the references must not be used
        // after that block.
        ReferenceMemoryStore& reference0 = *reference;
        ObservationStore& observations0 = *observations;
        PeriodSummaryStore& summaries0 = *summaries;
        MemoryStore& memory0 = *memory;

        // This is the week that the expand tool is asked for: seven days of 200 entries, 1,400 in
        // all, starting on 11 April 2025.
        const PeriodSummary week = addWeek(observations0, summaries0, t0.addDays(100), 200, 0);
        weekID = IDPrefix::shortId(week.id);
        // Starts at the 1,400 entries already there and fills up to 20,000, one every 20 minutes
        // from entry 1400 on, which falls on 20 January. Some of these lie within the dates of the
        // expanded week, but no day summary lists them.
        for (qint64 i = observations0.count(); i < 20000; ++i)
            observations0.add(makeObservation(i, t0.addSecs(i * 1200)));
        // Twelve more weeks without observations, the last ending on 26 March and so clear of the
        // large week. With eight summaries per week the store ends up with 13 * 8 = 104.
        for (int w = 0; w < 12; ++w)
            addWeek(observations0, summaries0, t0.addDays(7 * w), 0, 0);

        // The pattern tool below quotes notes 0 and 45 word for word as evidence. Both numbers are
        // multiples of 9, which gives them the topic "gym"; changing this text or the topic list
        // means changing the quotes too. The category index needs at least seven categories.
        for (int i = 0; i < 5000; ++i)
            memory0.addNote(
                QStringLiteral("The user mentioned %1 detail number %2").arg(kTopics.at(i % kTopics.size())).arg(i),
                MemoryCategories::allCases().at(i % 7), MemoryKind::fact, MemorySource::explicitUser, std::nullopt,
                false, std::nullopt, t0.addSecs(i * 3600));
        const QList<ReferenceSectionMeta>& sections = ReferenceMemoryStore::fixedSections();
        for (int i = 0; i < 5000; ++i)
            reference0.upsertItem(
                ReferenceItem{QUuid::createUuid(),
                              sections.at(i % sections.size()).path,
                              QStringLiteral("Item %1").arg(i),
                              QStringLiteral("Reference about %1 number %2").arg(kTopics.at(i % kTopics.size())).arg(i),
                              {{"room", JSONValue::string(QStringLiteral("R%1").arg(i % 300))},
                               {"weight", JSONValue::number(i % 40)}},
                              QStringLiteral("bench"),
                              t0.addSecs(i * 60),
                              t0.addSecs(i * 60)});

        // Each file is written once from the store in memory, then the pointers are replaced by
        // stores that open the directory. All files must be written before the first replacement
        // of a store that still has to be saved. There are no sessions to save yet, so that store
        // is just opened anew.
        if (onDisk) {
            const QDir d(dir.path());
            JSONFileStore(d.filePath(QStringLiteral("reference.json"))).save(reference0.data());
            JSONFileStore(d.filePath(QStringLiteral("observations.json"))).save(observations0.observations());
            JSONFileStore(d.filePath(QStringLiteral("summaries.json"))).save(summaries0.summaries());
            JSONFileStore(d.filePath(QStringLiteral("memory.json"))).save(memory0.data());
            reference = std::make_unique<ReferenceMemoryStore>(dir.path());
            observations = std::make_unique<ObservationStore>(dir.path());
            summaries = std::make_unique<PeriodSummaryStore>(dir.path());
            sessions = std::make_unique<DailySessionStore>(dir.path());
            memory = std::make_unique<MemoryStore>(dir.path());
        }
        // Comes after the replacement, so that the session is in the store the executor will use
        // and not in the one just dropped.
        sessions->ensureActiveSession(QDateTime::currentDateTimeUtc());
        // The stores are dereferenced here, so this has to wait until the pointers are final. The
        // last argument stands in for the live screen context with a fixed text, which keeps that
        // tool's cost free of the desktop; the lambda captures nothing, so its coroutine depends
        // on no outside object.
        auto retrieval = std::make_shared<NativeMemoryRetrieval>(
            *reference, *observations, *summaries, *sessions, *memory,
            []() -> QCoro::Task<QString> { co_return QStringLiteral("Frontmost: Kate, editing essay.md"); });
        executor = std::make_unique<NativeMemoryToolExecutor>(retrieval, *observations, *memory);
    }
};

// Two separate memories, each built the first time it is asked for and then kept for the whole
// run. What the writing tools add therefore stays in place for the benchmarks that run later.
LargeMemory& large(bool onDisk = true)
{
    if (onDisk) {
        static LargeMemory stored(true);
        return stored;
    }
    static LargeMemory inMemory(false);
    return inMemory;
}

// Text that is not a JSON object gives an empty argument list, because Qt returns an empty object
// for such a document.
JSONValue::Object args(const QString& json)
{
    return JSONValue::fromJson(QJsonDocument::fromJson(json.toUtf8()).object()).objectValue();
}

// Looks up the memory and parses the arguments before the loop, so the time is that of the
// executor's call alone. waitFor runs an event loop until the coroutine has finished, which is why
// main creates a QCoreApplication.
void runTool(benchmark::State& state, const QString& name, const QString& json, bool onDisk)
{
    LargeMemory& m = large(onDisk);
    const MemoryToolCall call{name, args(json)};
    qsizetype characters = 0;
    bool ok = false;
    for (auto _ : state) {
        const MemoryToolResult result = QCoro::waitFor(m.executor->execute(call));
        characters = result.text.size();
        ok = result.ok;
        benchmark::DoNotOptimize(result);
    }
    state.counters["chars"] = double(characters);
    // Judged by the last call. A tool that answers with a failure is reported as an error, so that
    // the time of a quick refusal does not pass for the tool's cost.
    if (!ok)
        state.SkipWithError("the tool failed");
}

// Registers the tools at run time instead of with the macro, because the id of the week is random
// and known only once the memory has been built. The first line builds the whole memory on disk,
// before any benchmark starts.
void registerTools()
{
    const QString week = large().weekID;
    const QList<std::pair<QString, QString>> tools{
        {QStringLiteral("memory_get_table_of_contents"), QStringLiteral("{}")},
        {QStringLiteral("memory_read_section"), QStringLiteral(R"({"path":"academics.exams"})")},
        {QStringLiteral("memory_search_reference"), QStringLiteral(R"({"query":"essay number"})")},
        {QStringLiteral("memory_search_observations"), QStringLiteral(R"({"query":"gym afternoon","limit":100})")},
        {QStringLiteral("memory_list_period_summaries"), QStringLiteral("{}")},
        {QStringLiteral("memory_expand_period"), QStringLiteral(R"({"id":"%1"})").arg(week)},
        {QStringLiteral("memory_get_daily_session"), QStringLiteral("{}")},
        {QStringLiteral("memory_get_active_context"), QStringLiteral("{}")},
        {QStringLiteral("memory_list_active_goals"), QStringLiteral("{}")},
        {QStringLiteral("memory_find_notes"), QStringLiteral(R"({"query":"walk detail"})")},
        // Matches nothing, so every note is looked at.
        {QStringLiteral("memory_find_notes"), QStringLiteral(R"({"query":"kayak"})")},
        {QStringLiteral("memory_add_observation"), QStringLiteral(R"({"summary":"Benchmark note","tags":["b"]})")},
        {QStringLiteral("memory_propose_pattern"),
         QStringLiteral(R"({"text":"Mentions gym often","evidenceNoteTexts":["The user mentioned gym detail number 0",)"
                        R"("The user mentioned gym detail number 45"]})")},
        {QStringLiteral("rules_list"), QStringLiteral("{}")},
        {QStringLiteral("interventions_recent"), QStringLiteral("{}")},
        {QStringLiteral("apps_list_sources"), QStringLiteral("{}")},
        {QStringLiteral("apps_list_files"), QStringLiteral(R"({"source":"notes"})")},
        {QStringLiteral("apps_read_file"), QStringLiteral(R"({"source":"notes","path":"a.txt","tailLines":50})")},
    };
    for (const auto& [name, json] : tools) {
        // The arguments are part of the name, which keeps the two memory_find_notes entries apart.
        // Name and arguments are captured by value because the benchmark runs after this function
        // has returned and its list is gone.
        benchmark::RegisterBenchmark(("BM_Tool/" + name + "/" + json).toStdString().c_str(), [name, json](
                                                                                                 benchmark::State& s) {
            runTool(s, name, json, true);
        })->Unit(benchmark::kMillisecond);
        // The two tools that write are registered a second time against the memory without files;
        // the difference between both times is what the file rewrite costs.
        if (name == QLatin1String("memory_add_observation") || name == QLatin1String("memory_propose_pattern"))
            benchmark::RegisterBenchmark(("BM_ToolWithoutFiles/" + name).toStdString().c_str(),
                                         [name, json](benchmark::State& s) { runTool(s, name, json, false); })
                ->Unit(benchmark::kMillisecond);
    }
}

// A week of seven days with `range(0)` observations each, expanded by its short id.
void BM_ExpandWeek(benchmark::State& state)
{
    // Uses small stores of its own rather than the large memory, so the week is all there is and
    // its size is the one thing that changes between runs. The stores are declared before the
    // retrieval and the executor, and so outlive them.
    ObservationStore observations;
    PeriodSummaryStore summaries;
    ReferenceMemoryStore reference;
    DailySessionStore sessions;
    MemoryStore memory;
    const int perDay = int(state.range(0));
    const PeriodSummary week = addWeek(observations, summaries, t0, perDay, 0);
    auto retrieval = std::make_shared<NativeMemoryRetrieval>(reference, observations, summaries, sessions, memory,
                                                             []() -> QCoro::Task<QString> { co_return QString(); });
    NativeMemoryToolExecutor executor(retrieval, observations, memory);
    const MemoryToolCall call{QStringLiteral("memory_expand_period"),
                              {{QStringLiteral("id"), JSONValue::string(IDPrefix::shortId(week.id))}}};
    for (auto _ : state) {
        const MemoryToolResult result = QCoro::waitFor(executor.execute(call));
        benchmark::DoNotOptimize(result);
    }
    // The size for the fit is the number of observations in the week, from 7 * 25 = 175 to 7 * 800
    // = 5,600. The fit to a straight line is printed with its error, and a large error means that
    // the growth is not linear.
    state.SetComplexityN(7 * perDay);
}
BENCHMARK(BM_ExpandWeek)->RangeMultiplier(2)->Range(25, 800)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

} // namespace

// Written out because the tools have to be registered between reading the flags and running, and
// because the application object must exist before any coroutine is waited for. BM_ExpandWeek is
// already registered by its macro before main begins.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    registerTools();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
