/*
 * Keeps the meetings as one in-memory list that is read from the file once, at construction, and
 * handed whole to the file store after a change. Lookups are answered from that list, so a saved
 * record shows up at once, before its background write has landed.
 */
#include "meetings/MeetingNotesStore.h"

#include <QDir>

#include <algorithm>

#include "storage/JSONFileStore.h"

MeetingNotesStore::MeetingNotesStore(const QString& directory)
{
    if (directory.isEmpty())
        return;
    m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("meetings.json")));
    // A load that yields nothing leaves the list empty.
    if (auto loaded = m_store->load<QList<MeetingRecord>>())
        m_records = std::move(*loaded);
}

MeetingNotesStore::~MeetingNotesStore() = default;

void MeetingNotesStore::save(const MeetingRecord& record)
{
    auto it =
        std::find_if(m_records.begin(), m_records.end(), [&](const MeetingRecord& r) { return r.id == record.id; });
    if (it != m_records.end())
        *it = record;
    else
        m_records.append(record);
    persist();
}

QList<MeetingRecord> MeetingNotesStore::list() const
{
    // Sorts a copy, so m_records keeps its first-saved order.
    QList<MeetingRecord> sorted = m_records;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MeetingRecord& a, const MeetingRecord& b) { return a.startedAt > b.startedAt; });
    return sorted;
}

std::optional<MeetingRecord> MeetingNotesStore::get(const QUuid& id) const
{
    for (const MeetingRecord& r : m_records)
        if (r.id == id)
            return r;
    return std::nullopt;
}

void MeetingNotesStore::deleteID(const QUuid& id)
{
    if (m_records.removeIf([&](const MeetingRecord& r) { return r.id == id; }) > 0)
        persist();
}

QFuture<bool> MeetingNotesStore::saved() const
{
    // Called on the class, because m_store is null when there is no directory.
    return JSONFileStore::savedOf(m_store.get());
}

void MeetingNotesStore::persist()
{
    if (m_store)
        m_store->saveInBackground(m_records, QStringLiteral("meetings"));
}
