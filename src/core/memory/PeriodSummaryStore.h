#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

#include "memory/PeriodSummary.h"

class JSONFileStore;

// Owns summaries.json: day and week summaries in adding order, never trimmed. Created without a directory it
// works in memory only and never writes.
class PeriodSummaryStore
{
public:
    // A weekly roll-up is due once this many day summaries are unsummarised.
    static constexpr qsizetype weeklyRollupDays = 7;

    explicit PeriodSummaryStore(const QString& directory = QString());
    ~PeriodSummaryStore();

    QList<PeriodSummary> summaries() const { return m_summaries; }

    PeriodSummary add(const PeriodSummary& summary);
    // Puts the summary in the place of the first stored summary whose id is listed and drops the other listed ones;
    // adds it when none is stored.
    PeriodSummary replace(const QList<QUuid>& ids, const PeriodSummary& summary);
    // Summaries overlapping the closed range (touching counts), of the type when given; earliest start first.
    QList<PeriodSummary> list(const std::optional<PeriodType>& type = std::nullopt,
                              const std::optional<QDateTime>& from = std::nullopt,
                              const std::optional<QDateTime>& to = std::nullopt) const;
    // The first stored summary with the id.
    std::optional<PeriodSummary> withID(const QUuid& id) const;
    std::optional<PeriodSummary> latestDaily() const;
    std::optional<PeriodSummary> latestWeekly() const;
    // Day summaries no week summary lists, earliest start first.
    QList<PeriodSummary> unsummarizedDailies() const;
    bool needsWeeklyRollup() const;
    void deleteAll();

    // Finishes once the changes made so far are on disk (or their save failed): awaited where a later write must
    // follow this store's.
    QFuture<bool> saved() const;

private:
    std::optional<PeriodSummary> latest(PeriodType type) const;
    void save();

    QList<PeriodSummary> m_summaries;
    std::unique_ptr<JSONFileStore> m_file;
};
