#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

#include "memory/DatedObservation.h"

class JSONFileStore;

// Owns observations.json: the dated observations in adding order (oldest first). Queries are linear scans
// followed by a stable ordering of the hits. Created without a directory it works in memory only and never
// writes.
class ObservationStore
{
public:
    // Archived observations that happened longer ago than this are pruned at a rollover.
    static constexpr int archivedRetentionDays = 30;

    explicit ObservationStore(const QString& directory = QString());
    ~ObservationStore();

    QList<DatedObservation> observations() const { return m_observations; }

    // Appends as given, without checking the id against stored ones.
    DatedObservation add(const DatedObservation& observation);
    DatedObservation add(const QString& summary, const QStringList& observedFacts,
                         const std::optional<QString>& inference, const std::optional<QString>& uncertainty,
                         ObservationSource source, const QStringList& tags, const QList<QUuid>& relatedMemoryIDs,
                         const QStringList& relatedReferencePaths, const QDateTime& occurredAt,
                         const QDateTime& recordedAt);
    // Removes every observation with the id; saves only when one went.
    void deleteID(const QUuid& id);
    // Returns how many went; saves only when some did.
    qsizetype deleteIDs(const QList<QUuid>& ids);
    void deleteAll();
    qsizetype count() const { return m_observations.size(); }

    // Observations that happened within the closed range (either end optional), earliest first.
    QList<DatedObservation> observations(const std::optional<QDateTime>& from,
                                         const std::optional<QDateTime>& to) const;
    // Each stored observation with a listed id at most once, earliest first.
    QList<DatedObservation> withIDs(const QList<QUuid>& ids) const;
    // The same observations in the order they are stored (what expanding a period shows).
    QList<DatedObservation> withIDsInStoreOrder(const QList<QUuid>& ids) const;
    // Every query term must occur in the searchable text, at least one tag must match (case-insensitively)
    // when tags are given; latest first, at most max(limit, 1) results.
    QList<DatedObservation> search(const std::optional<QString>& query, const std::optional<QDateTime>& from,
                                   const std::optional<QDateTime>& to, const QStringList& tags, int limit) const;
    // Also re-points observations already archived elsewhere; saves when one matched.
    void markArchived(const QList<QUuid>& ids, const QUuid& periodID);
    // Removes archived observations that happened strictly before now - olderThanDays; returns how many.
    qsizetype pruneArchived(int olderThanDays, const QDateTime& now);

    // Defers writes: the changes made until the matching endBatch() are written once, by endBatch().
    // Nests; meant for one synchronous run of changes, never held across a suspension.
    void beginBatch() { ++m_batchDepth; }
    void endBatch();

    // Finishes once the changes made so far are on disk (or their save failed): awaited where a later write must
    // follow this store's.
    QFuture<bool> saved() const;

private:
    // Kept in step with m_observations so searches never re-normalise stored texts.
    struct IndexEntry
    {
        qint64 occurredMs = 0;
        // searchableText() in UTF-8.
        QByteArray searchable;
        QStringList lowerTags;
    };
    static IndexEntry indexEntry(const DatedObservation& observation);

    template <typename Predicate> qsizetype removeWhere(Predicate shouldRemove);
    QList<DatedObservation> ascending(std::vector<qsizetype> hits) const;
    std::vector<qsizetype> positionsOf(const QList<QUuid>& ids) const;
    void save();

    QList<DatedObservation> m_observations;
    std::vector<IndexEntry> m_index;
    std::unique_ptr<JSONFileStore> m_file;

    int m_batchDepth = 0;
    bool m_batchDirty = false;
};
