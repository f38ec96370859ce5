// Cost of writing a librarian job's result into large memory files, outside the network: a provider in the
// same process hands back a fixed reply. Each store's file should be written about once per job.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QCoroTask>

#include "librarian/LibrarianService.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"

namespace {

// Answers each chat request with the same text and ignores the messages, so model and network time
// stay out of the figures.
class ScriptedProvider : public LLMProvider
{
public:
    explicit ScriptedProvider(QString reply) : m_reply(std::move(reply)) {}

    LLMConfiguration configuration() const override { return {}; }

    // The whole reply arrives as one token event, followed by a made-up usage and the end marker.
    // The generator reads m_reply through `this`, so the provider must outlive the stream; the
    // benchmarks hold it in a shared_ptr.
    QCoro::AsyncGenerator<LLMStreamEvent> streamChat(QList<LLMMessage>, int, double, LLMResponseFormat,
                                                     std::optional<QList<LLMToolDefinition>>) override
    {
        co_yield LLMStreamEvent::token(m_reply);
        co_yield LLMStreamEvent::usage(1000, 500);
        co_yield LLMStreamEvent::finished();
    }

private:
    QString m_reply;
};

// A fixed base time for the stored entries, so that the loaded contents have the same dates in
// each run.
const QDateTime start(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);

QString compact(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// 5,000 notes, 20,000 observations and 5,000 reference items, written once.
struct LoadedMemory
{
    // The directory has to stay the first member: the stores take its path when they are
    // constructed, and members are destroyed in reverse order, so the stores are gone before the
    // directory is removed.
    QTemporaryDir dir;
    MemoryStore memory{dir.path()};
    ObservationStore observations{dir.path()};
    ReferenceMemoryStore reference{dir.path()};
    SituationalContextStore situational{dir.path()};
    QStringList paths;

    LoadedMemory()
    {
        // Must run before the reference items are made, since they are dealt out with i %
        // paths.size(), which would divide by zero on an empty list.
        for (const ReferenceSectionMeta& s : ReferenceMemoryStore::fixedSections())
            paths.append(s.path);
        // Each store is filled inside a batch so that its file is written once at the end, not
        // again for each of thousands of entries. Each beginBatch needs its endBatch before the
        // store is measured.
        memory.beginBatch();
        for (int i = 0; i < 5000; ++i)
            memory.addNote(QStringLiteral("Stored note %1 about the user's week and plans").arg(i),
                           MemoryCategory(i % 7), MemoryKind::fact, MemorySource::librarianSynthesis, std::nullopt,
                           false, std::nullopt, start);
        memory.endBatch();
        observations.beginBatch();
        // Observations lie one second apart, so each has its own time: the last, at 19999 s, falls
        // at 14:33:19 on the same day.
        for (int i = 0; i < 20000; ++i)
            observations.add(QStringLiteral("Observation %1: studied in the library").arg(i), {"fact"}, std::nullopt,
                             std::nullopt, ObservationSource::librarianSynthesis, {"study"}, {}, {}, start.addSecs(i),
                             start.addSecs(i));
        observations.endBatch();
        reference.beginBatch();
        for (int i = 0; i < 5000; ++i) {
            ReferenceItem item;
            item.id = QUuid::createUuid();
            item.path = paths.at(i % paths.size());
            item.title = QStringLiteral("Item %1").arg(i);
            item.summary = QStringLiteral("Reference item %1 with a short summary").arg(i);
            item.source = QStringLiteral("librarian");
            item.createdAt = start;
            item.updatedAt = start;
            reference.upsertItem(item);
        }
        reference.endBatch();
    }
};

// Builds the JSON text a model would send, with the three lists under their own keys. A count of 0
// gives three empty arrays, which is still a well-formed reply, so the empty job goes through
// parsing too.
QString extractionReply(const QStringList& paths, int count)
{
    QJsonArray notes, observations, items;
    for (int i = 0; i < count; ++i) {
        notes.append(
            QJsonObject{{"text", QStringLiteral("New fact %1 from the conversation").arg(i)}, {"category", "goals"}});
        observations.append(QJsonObject{{"summary", QStringLiteral("Talked about topic %1").arg(i)}});
        // The paths come from the fixed sections and repeat in turn, so a reply names only
        // sections that the store itself lists.
        items.append(QJsonObject{{"path", paths.at(i % paths.size())},
                                 {"title", QStringLiteral("Reply item %1").arg(i)},
                                 {"summary", "From the reply"}});
    }
    return compact(QJsonObject{{"notes", notes}, {"observations", observations}, {"referenceItems", items}});
}

// Loading happens before the loop and is not timed. The stores are not reset between iterations,
// so from the second one on the same reply meets memory that has already been through the job.
void runExtraction(benchmark::State& state, int replyItems)
{
    // Declared before the librarian, which is given references and pointers to these stores, so
    // that they are destroyed after it.
    LoadedMemory loaded;
    LibrarianService librarian(loaded.memory);
    auto provider = std::make_shared<ScriptedProvider>(extractionReply(loaded.paths, replyItems));
    librarian.configure(
        [provider]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
            auto copy = provider; // co_return of a captured value moves from it
            co_return copy;
        },
        {}, &loaded.observations, &loaded.reference, &loaded.situational, nullptr, {});
    for (auto _ : state) {
        const LibrarianExtractionResult result = QCoro::waitFor(librarian.extractAfterTurn({}, {}, {}, {}));
        benchmark::DoNotOptimize(result);
    }
}

// The whole job with a reply of 30 notes, 30 observations and 30 reference items.
void BM_ExtractionJob30(benchmark::State& state)
{
    runExtraction(state, 30);
}

// The same job with an empty reply: the difference to the above is the cost of writing the reply.
void BM_ExtractionJobEmptyReply(benchmark::State& state)
{
    runExtraction(state, 0);
}

// One save of each loaded store, the unit a job's writes are counted in.
void BM_OneSaveOfEachStore(benchmark::State& state)
{
    LoadedMemory loaded;
    ReferenceItem item;
    // The id is made once, outside the loop, so each iteration upserts the same item and the
    // reference store does not grow with the iteration count.
    item.id = QUuid::createUuid();
    item.path = loaded.paths.first();
    item.title = QStringLiteral("Item 0");
    item.source = QStringLiteral("librarian");
    for (auto _ : state) {
        // The text is the same as that of loaded note 0, so the call restates a stored note. No
        // batch is open here, unlike during loading, because the saves themselves are what is
        // measured.
        loaded.memory.addNote(QStringLiteral("Stored note 0 about the user's week and plans"), MemoryCategory::misc,
                              MemoryKind::fact, MemorySource::librarianSynthesis, std::nullopt, false, std::nullopt,
                              start);
        loaded.observations.deleteIDs({QUuid::createUuid()}); // nothing removed: no write
        loaded.observations.add(QStringLiteral("one more"), {}, std::nullopt, std::nullopt,
                                ObservationSource::librarianSynthesis, {}, {}, {}, start, start);
        item.updatedAt = start.addSecs(state.iterations());
        loaded.reference.upsertItem(item);
    }
}

// A clean-up whose reply restates 500 notes: snapshot, prompt, parse and reconcile, one memory.json write.
void BM_CleanupRestating500(benchmark::State& state)
{
    QTemporaryDir dir;
    MemoryStore memory(dir.path());
    QJsonArray restated;
    QStringList texts;
    // The same 500 texts serve as the stored notes and as the reply, so each restated note has an
    // exact match in memory. Only the category differs: stored as misc, restated as history.
    for (int i = 0; i < 500; ++i) {
        texts.append(QStringLiteral("Remembered note number %1 about the user's studies and routines").arg(i));
        restated.append(QJsonObject{{"text", texts.last()}, {"category", "history"}});
    }
    auto provider = std::make_shared<ScriptedProvider>(compact(QJsonObject{{"notes", restated}}));
    LibrarianService librarian(memory, [provider]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
        auto copy = provider; // co_return of a captured value moves from it
        co_return copy;
    });
    for (auto _ : state) {
        // Each iteration needs the same starting state, because a clean-up changes the memory it
        // works on. Emptying the store and adding the 500 notes again is kept out of the time.
        state.PauseTiming();
        memory.deleteAll();
        memory.beginBatch();
        for (const QString& text : texts)
            memory.addNote(text, MemoryCategory::misc, MemoryKind::fact, MemorySource::librarianSynthesis, std::nullopt,
                           false, std::nullopt, start);
        memory.endBatch();
        // Checked before timing resumes, so that memory which is not due shows up as an error and
        // not as a very fast clean-up.
        if (!memory.shouldRunCleanup(start))
            state.SkipWithError("memory is not due for a clean-up");
        state.ResumeTiming();
        QCoro::waitFor(librarian.cleanupIfNeeded());
    }
}

// Read the first three together: the full job minus the empty one, divided by the single save,
// tells about how many times a job writes each store. With 120 ms, 20 ms and 100 ms that is (120 -
// 20) / 100, or one write each. Without UseRealTime, the iteration count is chosen by the CPU time
// of the calling thread.
BENCHMARK(BM_ExtractionJob30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractionJobEmptyReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneSaveOfEachStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanupRestating500)->Unit(benchmark::kMillisecond);

} // namespace
