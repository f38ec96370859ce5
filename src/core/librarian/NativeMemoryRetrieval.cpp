/*
 * Answers the memory questions by reading the stores directly and copying the findings into result
 * values. Only getActiveContext awaits anything; the other methods finish without suspending, so
 * the several lookups of expandPeriod see the stores in one state. Asking for one particular
 * section, period or session that is not there throws a MemoryRetrievalError, which reaches the
 * caller when it awaits the task.
 */
#include "librarian/NativeMemoryRetrieval.h"

#include "librarian/MemoryRetrievalError.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"

NativeMemoryRetrieval::NativeMemoryRetrieval(ReferenceMemoryStore& reference, ObservationStore& observations,
                                             PeriodSummaryStore& summaries, DailySessionStore& sessions,
                                             MemoryStore& memory, SituationProvider situationProvider)
    : m_reference(&reference), m_observations(&observations), m_summaries(&summaries), m_sessions(&sessions),
      m_memory(&memory), m_situationProvider(std::move(situationProvider))
{
}

QCoro::Task<MemoryTableOfContents> NativeMemoryRetrieval::getTableOfContents()
{
    co_return m_reference->tableOfContents();
}

QCoro::Task<ReferenceSection> NativeMemoryRetrieval::readReferenceSection(QString path)
{
    std::optional<ReferenceSection> section = m_reference->readSection(path);
    if (!section)
        throw MemoryRetrievalError::sectionNotFound(path);
    co_return std::move(*section);
}

QCoro::Task<QList<ReferenceSearchResult>> NativeMemoryRetrieval::searchReference(QString query,
                                                                                 std::optional<QStringList> paths)
{
    // The cap of 20 results is applied here for every caller, since the interface has no limit
    // parameter.
    co_return m_reference->search(query, paths, referenceSearchLimit);
}

QCoro::Task<QList<PeriodSummary>> NativeMemoryRetrieval::listPeriodSummaries(std::optional<QDateTime> from,
                                                                             std::optional<QDateTime> to)
{
    co_return m_summaries->list(std::nullopt, from, to);
}

QCoro::Task<ExpandedPeriod> NativeMemoryRetrieval::expandPeriod(QUuid id)
{
    std::optional<PeriodSummary> summary = m_summaries->withID(id);
    if (!summary)
        throw MemoryRetrievalError::periodNotFound(id);

    ExpandedPeriod expanded;
    // Starts with the observations the summary names itself and adds those of its days below. A
    // week with 2 of its own and two days with 3 and 4 collects 9 ids; if the second day is gone,
    // 5.
    QList<QUuid> observationIDs = summary->sourceObservationIDs;
    for (const QUuid& dailyID : summary->sourceDailySummaryIDs) {
        // A day summary removed since the roll-up is skipped, with the observations only it reached.
        std::optional<PeriodSummary> daily = m_summaries->withID(dailyID);
        if (!daily)
            continue;
        observationIDs += daily->sourceObservationIDs;
        // Moved only after its observation ids have been read on the line above.
        expanded.dailySummaries.append(std::move(*daily));
    }
    // One lookup for the whole list, so the observations come in the store's order and not grouped
    // by day.
    expanded.observations = m_observations->withIDsInStoreOrder(observationIDs);
    // Must stay after the loop, which walks the id list inside summary; moving earlier would empty
    // the list being walked.
    expanded.summary = std::move(*summary);
    co_return expanded;
}

QCoro::Task<QList<DatedObservation>> NativeMemoryRetrieval::searchObservations(std::optional<QString> query,
                                                                               std::optional<QDateTime> from,
                                                                               std::optional<QDateTime> to,
                                                                               QStringList tags, int limit)
{
    co_return m_observations->search(query, from, to, tags, limit);
}

QCoro::Task<DailySession> NativeMemoryRetrieval::getDailySession()
{
    std::optional<DailySession> session = m_sessions->activeSession();
    if (!session)
        throw MemoryRetrievalError::noActiveSession();
    co_return std::move(*session);
}

QCoro::Task<QString> NativeMemoryRetrieval::getActiveContext()
{
    // A missing provider is no failure: the answer is an empty text.
    if (!m_situationProvider)
        co_return QString();
    // A copy, so the closure's captures live for the whole await whatever happens to this object.
    SituationProvider provider = m_situationProvider;
    QCoro::Task<QString> pending = provider();
    QString text = co_await pending;
    co_return text;
}

QCoro::Task<QList<MemoryNote>> NativeMemoryRetrieval::listActiveGoals()
{
    // Goals and aspirations both count as goals here.
    QList<MemoryNote> goals;
    for (const MemoryNote& note : m_memory->allNotes(false))
        if (note.category == MemoryCategory::goals || note.category == MemoryCategory::aspirations)
            goals.append(note);
    co_return goals;
}
