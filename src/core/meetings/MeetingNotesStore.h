#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

#include "meetings/MeetingRecord.h"

class JSONFileStore;

// Owns meetings.json: every recorded meeting, in the order each id was first saved. A thin owner of the file: it
// neither interprets nor repairs records. Made without a directory it keeps the records in memory only.
class MeetingNotesStore
{
public:
    explicit MeetingNotesStore(const QString& directory = QString());
    ~MeetingNotesStore();

    const QList<MeetingRecord>& records() const { return m_records; }

    // Upsert by id: a stored record is replaced in place, a new one appended; then the file is written.
    void save(const MeetingRecord& record);
    // Newest first; records with equal start times keep their stored order.
    QList<MeetingRecord> list() const;
    std::optional<MeetingRecord> get(const QUuid& id) const;
    // Writes the file only when something was removed.
    void deleteID(const QUuid& id);
    // Finishes once the saves so far have landed (true) or failed; at once true without a directory.
    QFuture<bool> saved() const;

private:
    void persist();

    QList<MeetingRecord> m_records;
    std::unique_ptr<JSONFileStore> m_store;
};
