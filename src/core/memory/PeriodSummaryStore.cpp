/*
 * Keeps day and week summaries in one list, in adding order, and hands the whole list to a
 * background save after each change. Queries scan that list and return copies, sorted by start
 * date where several come back. Whether a day is already rolled up is not stored with the day: it
 * follows from the ids that the week summaries list, so adding a week is enough to take its days
 * out of the unsummarised ones.
 */
#include "memory/PeriodSummaryStore.h"

#include <QDir>
#include <QSet>

#include <algorithm>

#include "storage/JSONFileStore.h"
#include "util/Log.h"

namespace {

// Stable, so summaries that start at the same time stay in stored order.
void sortByStart(QList<PeriodSummary>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const PeriodSummary& a, const PeriodSummary& b) { return a.startDate < b.startDate; });
}

} // namespace

PeriodSummaryStore::PeriodSummaryStore(const QString& directory)
{
    if (directory.isEmpty())
        return;
    m_file = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("summaries.json")));
    // If nothing could be loaded, the store starts with an empty list.
    if (auto loaded = m_file->load<QList<PeriodSummary>>())
        m_summaries = std::move(*loaded);
}

// Defined here because JSONFileStore is incomplete in the header, and the unique_ptr needs its
// full type to delete it.
PeriodSummaryStore::~PeriodSummaryStore() = default;

PeriodSummary PeriodSummaryStore::add(const PeriodSummary& summary)
{
    m_summaries.append(summary);
    save();
    return summary;
}

PeriodSummary PeriodSummaryStore::replace(const QList<QUuid>& ids, const PeriodSummary& summary)
{
    const auto listed = [&](const PeriodSummary& s) { return ids.contains(s.id); };
    const auto first = std::find_if(m_summaries.begin(), m_summaries.end(), listed);
    // None of the ids is stored, so this becomes a plain add, which does its own save.
    if (first == m_summaries.end())
        return add(summary);
    *first = summary;
    // The search starts after the replaced entry, because the new summary may itself carry a
    // listed id and must not be removed. With A, B, C, D stored and B and D listed, the result is
    // A, new, C.
    m_summaries.erase(std::remove_if(std::next(first), m_summaries.end(), listed), m_summaries.end());
    save();
    return summary;
}

QList<PeriodSummary> PeriodSummaryStore::list(const std::optional<PeriodType>& type,
                                              const std::optional<QDateTime>& from,
                                              const std::optional<QDateTime>& to) const
{
    QList<PeriodSummary> out;
    for (const PeriodSummary& s : m_summaries) {
        if (type && s.periodType != *type)
            continue;
        // Only summaries that lie wholly outside the range are skipped. One that ends exactly at
        // `from` or starts exactly at `to` stays in.
        if (from && s.endDate < *from)
            continue;
        if (to && s.startDate > *to)
            continue;
        out.append(s);
    }
    sortByStart(out);
    return out;
}

std::optional<PeriodSummary> PeriodSummaryStore::withID(const QUuid& id) const
{
    for (const PeriodSummary& s : m_summaries)
        if (s.id == id)
            return s;
    return std::nullopt;
}

std::optional<PeriodSummary> PeriodSummaryStore::latest(PeriodType type) const
{
    const PeriodSummary* best = nullptr;
    // The comparison is strict, so of several summaries with the same latest start the first
    // stored one wins. Adding order plays no other part: a day added late with an older start does
    // not become the latest.
    for (const PeriodSummary& s : m_summaries)
        if (s.periodType == type && (!best || s.startDate > best->startDate))
            best = &s;
    return best ? std::optional<PeriodSummary>(*best) : std::nullopt;
}

std::optional<PeriodSummary> PeriodSummaryStore::latestDaily() const
{
    return latest(PeriodType::day);
}

std::optional<PeriodSummary> PeriodSummaryStore::latestWeekly() const
{
    return latest(PeriodType::week);
}

QList<PeriodSummary> PeriodSummaryStore::unsummarizedDailies() const
{
    // All weeks are read before any day is judged, since a week may stand before or after its days
    // in the list.
    QSet<QUuid> rolledUp;
    for (const PeriodSummary& s : m_summaries)
        if (s.periodType == PeriodType::week)
            for (const QUuid& id : s.sourceDailySummaryIDs)
                rolledUp.insert(id);
    QList<PeriodSummary> out;
    for (const PeriodSummary& s : m_summaries)
        if (s.periodType == PeriodType::day && !rolledUp.contains(s.id))
            out.append(s);
    sortByStart(out);
    return out;
}

bool PeriodSummaryStore::needsWeeklyRollup() const
{
    // Counts unsummarised days whether or not they are consecutive: six are not enough, seven or
    // more are.
    return unsummarizedDailies().size() >= weeklyRollupDays;
}

void PeriodSummaryStore::deleteAll()
{
    m_summaries.clear();
    save();
}

void PeriodSummaryStore::save()
{
    // A store without a directory has no file, and its changes stay in memory.
    if (!m_file)
        return;
    m_file->saveInBackground(m_summaries, QStringLiteral("summaries"));
}

QFuture<bool> PeriodSummaryStore::saved() const
{
    return JSONFileStore::savedOf(m_file.get());
}
