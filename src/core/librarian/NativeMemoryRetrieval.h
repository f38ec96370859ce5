#pragma once

#include <functional>

#include "librarian/MemoryRetrievalService.h"

class DailySessionStore;
class MemoryStore;
class ObservationStore;
class PeriodSummaryStore;
class ReferenceMemoryStore;

// Memory retrieval straight from the stores. Holds no state of its own and writes nothing, so copies can be
// handed around freely; the stores must outlive every copy.
class NativeMemoryRetrieval : public MemoryRetrievalService
{
public:
    using SituationProvider = std::function<QCoro::Task<QString>()>;

    // Searches of reference memory give at most this many results.
    static constexpr int referenceSearchLimit = 20;

    NativeMemoryRetrieval(ReferenceMemoryStore& reference, ObservationStore& observations,
                          PeriodSummaryStore& summaries, DailySessionStore& sessions, MemoryStore& memory,
                          SituationProvider situationProvider);

    QCoro::Task<MemoryTableOfContents> getTableOfContents() override;
    QCoro::Task<ReferenceSection> readReferenceSection(QString path) override;
    QCoro::Task<QList<ReferenceSearchResult>> searchReference(QString query, std::optional<QStringList> paths) override;
    QCoro::Task<QList<PeriodSummary>> listPeriodSummaries(std::optional<QDateTime> from,
                                                          std::optional<QDateTime> to) override;
    QCoro::Task<ExpandedPeriod> expandPeriod(QUuid id) override;
    QCoro::Task<QList<DatedObservation>> searchObservations(std::optional<QString> query, std::optional<QDateTime> from,
                                                            std::optional<QDateTime> to, QStringList tags,
                                                            int limit) override;
    QCoro::Task<DailySession> getDailySession() override;
    QCoro::Task<QString> getActiveContext() override;
    QCoro::Task<QList<MemoryNote>> listActiveGoals() override;

private:
    ReferenceMemoryStore* m_reference;
    ObservationStore* m_observations;
    PeriodSummaryStore* m_summaries;
    DailySessionStore* m_sessions;
    MemoryStore* m_memory;
    SituationProvider m_situationProvider;
};
