/*
 * Wipes memory in a fixed order: write the record, empty the stores, wait for their saves, delete
 * the remaining files, then remove the record. Once the record is written, a stop at any earlier
 * point than its removal leaves it for finishInterrupted(), which opens the stores from the same
 * folder and repeats the work through eraseRecorded(). Repeating is possible because emptying an
 * empty store and finding no files to delete both count as success.
 */
#include "memory/MemoryErasure.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonObject>

#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryMigration.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "storage/AtomicFile.h"
#include "storage/JSONFileStore.h"
#include "util/Clock.h"
#include "util/Dates.h"
#include "util/Log.h"

const QString MemoryErasure::recordName = QStringLiteral("erase-pending.json");

namespace {

bool isChatArchive(const QString& name)
{
    // The dash belongs to the prefix, so chat.json is not an archive; it is in the store list
    // below.
    return name.startsWith(QLatin1String("chat-")) && name.endsWith(QLatin1String(".json"));
}

// The files the erasure empties or deletes.
bool isErasedFile(const QString& name)
{
    static const QStringList stores{QStringLiteral("memory.json"),       QStringLiteral("reference.json"),
                                    QStringLiteral("observations.json"), QStringLiteral("summaries.json"),
                                    QStringLiteral("sessions.json"),     QStringLiteral("chat.json"),
                                    QStringLiteral("context.json"),      QStringLiteral("intent.json")};
    return isChatArchive(name) || stores.contains(name);
}

// Makes the renames and deletions done in the folder so far last before what follows.
void syncFolder(const QString& directory)
{
    // Syncing a file does not by itself secure its entry in the folder, so the folder is opened
    // and synced too.
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// False when one of them could not be deleted.
bool deleteErasedFiles(const QString& directory)
{
    const QDir folder(directory);
    if (!folder.exists())
        return true;
    bool deleted = true;
    // QDir leaves hidden files out unless asked for them.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // "Permanently" includes the backup and set-aside copies of what is erased, which would otherwise stay
        // on disk until the 30-day sweep.
        const bool copy =
            MemoryMigration::isBackupLitter(name) && isErasedFile(MemoryMigration::originalOfBackup(name));
        // The store files themselves stay, emptied through their stores. A copy goes only when its
        // original is on the list: memory.json.corrupt-1 leads back to memory.json and is deleted,
        // while settings.json.corrupt-1 is kept.
        if (!isChatArchive(name) && !copy && name != QLatin1String("intent.json"))
            continue;
        QFile file(folder.filePath(name));
        if (!file.remove()) {
            // The loop goes on, so one stuck file does not keep the others on disk.
            deleted = false;
            Log::daror(QStringLiteral("failed to delete ") + name + QStringLiteral(": ") + file.errorString());
        }
    }
    // So are the temporary files that a killed write left: often a whole copy of a store.
    AtomicFile::removeLeftovers(directory);
    return deleted;
}

} // namespace

bool MemoryErasure::erase(const QString& directory, const Stores& stores, const QDateTime& now)
{
    if (!directory.isEmpty()) {
        // Whole and synced before the first store changes. Without it the erase still goes ahead: the user asked.
        try {
            JSONFileStore(QDir(directory).filePath(recordName))
                .saveJson(QJsonObject{{QStringLiteral("confirmedAt"), Dates::toStore(now)}});
        } catch (const StoreWriteError& e) {
            Log::daror(QStringLiteral("failed to persist the erase record: ") + e.message());
        }
    }
    return eraseRecorded(directory, stores);
}

bool MemoryErasure::eraseRecorded(const QString& directory, const Stores& stores)
{
    stores.memory.deleteAll();
    stores.reference.deleteAll();
    stores.observations.deleteAll();
    stores.summaries.deleteAll();
    stores.sessions.deleteAll();
    stores.history.clear();
    stores.situational.clear();
    if (directory.isEmpty())
        return true;
    // In the loop save.result() stands left of the &&, so each save is waited for even after one
    // has failed. With done on the left, the first failure would skip the rest.
    bool done = true;
    for (const QFuture<bool>& save :
         {stores.memory.saved(), stores.reference.saved(), stores.observations.saved(), stores.summaries.saved(),
          stores.sessions.saved(), stores.history.saved(), stores.situational.saved()})
        done = save.result() && done;
    // Runs after the waits, when the saves requested above have ended, and also after a failed
    // save, since the call again stands left of the &&.
    done = deleteErasedFiles(directory) && done;
    if (!done) {
        Log::daror(QStringLiteral("the erase of all memory is not wholly on disk; the next start finishes it"));
        return false;
    }
    // The deletions have to last before the record goes. Otherwise a power loss could bring back a
    // file with no record left to finish the job.
    syncFolder(directory);
    QFile record(QDir(directory).filePath(recordName));
    // A missing record is no failure: erase() also gets here when it could not write one.
    if (record.exists() && !record.remove()) {
        Log::daror(QStringLiteral("failed to delete ") + recordName + QStringLiteral(": ") + record.errorString());
        return false;
    }
    // Makes the record's removal last too. If it came back, the next start would erase whatever
    // had been remembered since.
    syncFolder(directory);
    return true;
}

bool MemoryErasure::finishInterrupted(const QString& directory, const Clock& clock)
{
    if (directory.isEmpty() || !QFileInfo::exists(QDir(directory).filePath(recordName)))
        return false;
    Log::daror(QStringLiteral("finishing the erase of all memory that was cut short"));
    const QDateTime now = clock.now();
    // Opened only for this call; eraseRecorded() waits for their saves before they are destroyed.
    MemoryStore memory(directory, clock);
    ReferenceMemoryStore reference(directory);
    ObservationStore observations(directory);
    PeriodSummaryStore summaries(directory);
    DailySessionStore sessions(directory);
    ChatHistoryStore history(directory);
    SituationalContextStore situational(directory, now);
    // The result is not needed: after a failure the record is still there and the next start tries
    // again.
    eraseRecorded(directory, {memory, reference, observations, summaries, sessions, history, situational});
    return true;
}
