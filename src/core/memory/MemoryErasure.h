#pragma once

#include <QDateTime>
#include <QString>

class ChatHistoryStore;
class Clock;
class DailySessionStore;
class MemoryStore;
class ObservationStore;
class PeriodSummaryStore;
class ReferenceMemoryStore;
class SituationalContextStore;

// Erasing all memory so that no kill or power loss can bring any of it back. The confirmed erase is recorded in the
// data folder before anything goes and the record is removed only once every part of the erase is on disk; a start
// that finds the record erases again before any store is read.
class MemoryErasure
{
public:
    // The stores the erase empties.
    struct Stores
    {
        MemoryStore& memory;
        ReferenceMemoryStore& reference;
        ObservationStore& observations;
        PeriodSummaryStore& summaries;
        DailySessionStore& sessions;
        ChatHistoryStore& history;
        SituationalContextStore& situational;
    };

    // The record of a confirmed erase that is not yet wholly on disk.
    static const QString recordName;

    MemoryErasure() = delete;

    // Empties the stores and deletes from `directory` the daily chat archives, intent.json, the backup and set-aside
    // copies of every erased file and the temporary files of killed writes; settings, rules, activity, usage and
    // meetings stay. Returns once all of it is on disk; false (and the record kept for the next start) when a part
    // failed. An empty `directory` erases the stores only.
    static bool erase(const QString& directory, const Stores& stores, const QDateTime& now);

    // At start, before the stores are read: finishes the erase whose record is in `directory`. True when there was
    // one.
    static bool finishInterrupted(const QString& directory, const Clock& clock);

private:
    static bool eraseRecorded(const QString& directory, const Stores& stores);
};
