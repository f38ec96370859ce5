/*
 * Keeps dated observations in memory and hands the whole list to a background save after changes.
 * Beside the list runs an index with the time, the UTF-8 search text and the lower-case tags of
 * each observation, at the same position. Queries collect positions from the list or the index,
 * order them and only then copy the observations out. Whatever adds, moves or removes an
 * observation must do the same to the index, or searches would read another entry's data. Between
 * beginBatch() and the matching endBatch() changes only set a flag, and one save follows at the
 * end.
 */
#include "memory/ObservationStore.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <string_view>
#include <limits>

#include "memory/MemoryStore.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

ObservationStore::ObservationStore(const QString& directory)
{
    // Without a directory m_file stays null, which is how save() later knows that there is nothing
    // to write.
    if (directory.isEmpty())
        return;
    m_file = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("observations.json")));
    if (auto loaded = m_file->load<QList<DatedObservation>>())
        m_observations = std::move(*loaded);
    // The index is not part of the file, so it is built afresh from whatever was loaded.
    m_index.reserve(m_observations.size());
    for (const DatedObservation& o : std::as_const(m_observations))
        m_index.push_back(indexEntry(o));
}

// Defined here because the header only forward-declares JSONFileStore, and destroying the
// unique_ptr needs the complete type.
ObservationStore::~ObservationStore() = default;

// Precomputes what search() compares. Tags are lowered here and the wanted tags there, which makes
// the match case-insensitive without converting stored tags on every search.
ObservationStore::IndexEntry ObservationStore::indexEntry(const DatedObservation& observation)
{
    IndexEntry e;
    e.occurredMs = observation.occurredAt.toMSecsSinceEpoch();
    e.searchable = observation.searchableText().toUtf8();
    e.lowerTags.reserve(observation.tags.size());
    for (const QString& tag : observation.tags)
        e.lowerTags.append(tag.toLower());
    return e;
}

DatedObservation ObservationStore::add(const DatedObservation& observation)
{
    m_observations.append(observation);
    // The new entry lands at the same position as the observation just appended.
    m_index.push_back(indexEntry(observation));
    save();
    return observation;
}

DatedObservation ObservationStore::add(const QString& summary, const QStringList& observedFacts,
                                       const std::optional<QString>& inference,
                                       const std::optional<QString>& uncertainty, ObservationSource source,
                                       const QStringList& tags, const QList<QUuid>& relatedMemoryIDs,
                                       const QStringList& relatedReferencePaths, const QDateTime& occurredAt,
                                       const QDateTime& recordedAt)
{
    DatedObservation o;
    // Callers of this overload cannot choose the id; a fresh one is made, and the other add()
    // stores and saves the result.
    o.id = Uuids::make();
    o.occurredAt = occurredAt;
    o.recordedAt = recordedAt;
    o.summary = summary;
    o.observedFacts = observedFacts;
    o.inference = inference;
    o.uncertainty = uncertainty;
    o.source = source;
    o.tags = tags;
    o.relatedMemoryIDs = relatedMemoryIDs;
    o.relatedReferencePaths = relatedReferencePaths;
    return add(o);
}

// Removes matches in one pass by moving each kept observation, with its index entry, down to the
// next free place, so the order is preserved. With A, B, C, D and B to go, C moves to 1, D to 2,
// and both lists are cut to three. It does not save: callers do that when the returned count is
// above zero.
template <typename Predicate> qsizetype ObservationStore::removeWhere(Predicate shouldRemove)
{
    const qsizetype n = m_observations.size();
    qsizetype write = 0;
    for (qsizetype read = 0; read < n; ++read) {
        if (shouldRemove(m_observations.at(read)))
            continue;
        // Until the first removal both positions are equal, and the check avoids moving an element
        // onto itself.
        if (write != read) {
            m_observations[write] = std::move(m_observations[read]);
            m_index[size_t(write)] = std::move(m_index[size_t(read)]);
        }
        ++write;
    }
    if (write == n)
        return 0;
    m_observations.resize(write);
    m_index.resize(size_t(write));
    return n - write;
}

void ObservationStore::deleteID(const QUuid& id)
{
    if (removeWhere([&](const DatedObservation& o) { return o.id == id; }) > 0)
        save();
}

qsizetype ObservationStore::deleteIDs(const QList<QUuid>& ids)
{
    if (ids.isEmpty())
        return 0;
    // A set keeps the scan linear in the number of stored observations, however many ids are
    // listed, and absorbs duplicates.
    const QSet<QUuid> wanted(ids.begin(), ids.end());
    const qsizetype removed = removeWhere([&](const DatedObservation& o) { return wanted.contains(o.id); });
    if (removed > 0)
        save();
    return removed;
}

void ObservationStore::deleteAll()
{
    // Saves even when the store was already empty.
    m_observations.clear();
    m_index.clear();
    save();
}

QList<DatedObservation> ObservationStore::ascending(std::vector<qsizetype> hits) const
{
    // Equal times keep the order of `hits`. The callers collect positions in rising order, so such
    // observations come out in adding order.
    std::stable_sort(hits.begin(), hits.end(), [&](qsizetype a, qsizetype b) {
        return m_index[size_t(a)].occurredMs < m_index[size_t(b)].occurredMs;
    });
    QList<DatedObservation> out;
    out.reserve(qsizetype(hits.size()));
    for (qsizetype i : hits)
        out.append(m_observations.at(i));
    return out;
}

QList<DatedObservation> ObservationStore::observations(const std::optional<QDateTime>& from,
                                                       const std::optional<QDateTime>& to) const
{
    // A missing end becomes the smallest or largest possible time, so one comparison serves all
    // cases. Both ends are inclusive, and a start after the end matches nothing.
    const qint64 fromMs = from ? from->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const qint64 toMs = to ? to->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    std::vector<qsizetype> hits;
    for (qsizetype i = 0; i < m_observations.size(); ++i) {
        const qint64 at = m_index[size_t(i)].occurredMs;
        if (at >= fromMs && at <= toMs)
            hits.push_back(i);
    }
    return ascending(std::move(hits));
}

// Walks the store rather than the list of ids: positions come out in rising order, a repeated id
// yields no second hit, and unknown ids are ignored.
std::vector<qsizetype> ObservationStore::positionsOf(const QList<QUuid>& ids) const
{
    const QSet<QUuid> wanted(ids.begin(), ids.end());
    std::vector<qsizetype> hits;
    for (qsizetype i = 0; i < m_observations.size(); ++i)
        if (wanted.contains(m_observations.at(i).id))
            hits.push_back(i);
    return hits;
}

QList<DatedObservation> ObservationStore::withIDs(const QList<QUuid>& ids) const
{
    return ascending(positionsOf(ids));
}

QList<DatedObservation> ObservationStore::withIDsInStoreOrder(const QList<QUuid>& ids) const
{
    // The positions already rise, so no sorting is needed here.
    QList<DatedObservation> out;
    for (qsizetype i : positionsOf(ids))
        out.append(m_observations.at(i));
    return out;
}

QList<DatedObservation> ObservationStore::search(const std::optional<QString>& query,
                                                 const std::optional<QDateTime>& from,
                                                 const std::optional<QDateTime>& to, const QStringList& tags,
                                                 int limit) const
{
    const QStringList terms =
        MemoryStore::normalizeText(query.value_or(QString())).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Matching UTF-8 bytes finds exactly the same terms as matching characters would, only faster.
    std::vector<QByteArray> termBytes;
    termBytes.reserve(size_t(terms.size()));
    for (const QString& term : terms)
        termBytes.push_back(term.toUtf8());
    // The needles only point into the bytes held by termBytes, which must therefore stay alive and
    // unchanged until the scan is over.
    std::vector<std::string_view> needles;
    for (const QByteArray& bytes : termBytes)
        needles.emplace_back(bytes.constData(), size_t(bytes.size()));
    QStringList wantedTags;
    for (const QString& tag : tags) {
        const QString lower = tag.toLower();
        if (!wantedTags.contains(lower))
            wantedTags.append(lower);
    }
    const qint64 fromMs = from ? from->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const qint64 toMs = to ? to->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();

    std::vector<qsizetype> hits;
    for (qsizetype i = 0; i < m_observations.size(); ++i) {
        const IndexEntry& e = m_index[size_t(i)];
        // The cheap time check comes first, then the tags, and the text search last.
        if (e.occurredMs < fromMs || e.occurredMs > toMs)
            continue;
        if (!wantedTags.isEmpty() && std::none_of(e.lowerTags.begin(), e.lowerTags.end(),
                                                  [&](const QString& t) { return wantedTags.contains(t); }))
            continue;
        const std::string_view haystack(e.searchable.constData(), size_t(e.searchable.size()));
        // Without any terms all_of is true, so an empty query filters by time and tags alone.
        if (!std::all_of(needles.begin(), needles.end(),
                         [&](const std::string_view& needle) { return haystack.find(needle) != haystack.npos; }))
            continue;
        hits.push_back(i);
    }

    // Latest first, equal times in stored order. With the position as tie-break the order is total, so
    // picking the first `limit` needs no full sort.
    const auto later = [&](qsizetype a, qsizetype b) {
        const qint64 ta = m_index[size_t(a)].occurredMs;
        const qint64 tb = m_index[size_t(b)].occurredMs;
        return ta != tb ? ta > tb : a < b;
    };
    // The limit is raised to at least 1 before the conversion to size_t, since a negative value
    // would turn into a huge one. With 3 hits, a limit of 10 gives 3 and a limit of 0 gives 1.
    const size_t wanted = std::min(hits.size(), size_t(std::max(limit, 1)));
    std::partial_sort(hits.begin(), hits.begin() + qsizetype(wanted), hits.end(), later);

    QList<DatedObservation> out;
    out.reserve(qsizetype(wanted));
    for (size_t k = 0; k < wanted; ++k)
        out.append(m_observations.at(hits[k]));
    return out;
}

void ObservationStore::markArchived(const QList<QUuid>& ids, const QUuid& periodID)
{
    const QSet<QUuid> wanted(ids.begin(), ids.end());
    bool matched = false;
    // Only the period id changes, so the times and tags held in the index remain valid.
    for (DatedObservation& o : m_observations) {
        if (wanted.contains(o.id)) {
            o.archivedIntoPeriodID = periodID;
            matched = true;
        }
    }
    if (matched)
        save();
}

qsizetype ObservationStore::pruneArchived(int olderThanDays, const QDateTime& now)
{
    // The days are widened to 64 bits before multiplying: 30 days are 2,592,000,000 ms, more than
    // a 32-bit int holds.
    const qint64 cutoffMs = now.toMSecsSinceEpoch() - qint64(olderThanDays) * 86'400'000;
    const qsizetype removed = removeWhere([&](const DatedObservation& o) {
        // Observations not yet archived into a period are kept, however old they are.
        return o.archivedIntoPeriodID.has_value() && o.occurredAt.toMSecsSinceEpoch() < cutoffMs;
    });
    if (removed > 0)
        save();
    return removed;
}

void ObservationStore::save()
{
    // The batch check comes before the file check, so inside a batch a change is only noted, and
    // endBatch() calls here again.
    if (m_batchDepth > 0) {
        m_batchDirty = true;
        return;
    }
    if (!m_file)
        return;
    m_file->saveInBackground(m_observations, QStringLiteral("observations"));
}

void ObservationStore::endBatch()
{
    // The order of the tests matters. A call without an open batch stops before the counter could
    // drop below zero; otherwise the depth goes down by one, and only the outermost call goes on.
    // With two nested batches the depth goes from 2 to 1 and returns, then from 1 to 0 and saves
    // if anything changed.
    if (m_batchDepth == 0 || --m_batchDepth > 0 || !m_batchDirty)
        return;
    m_batchDirty = false;
    save();
}

QFuture<bool> ObservationStore::saved() const
{
    return JSONFileStore::savedOf(m_file.get());
}
