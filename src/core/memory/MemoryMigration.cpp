/*
 * Backs up an old memory.json, names and sweeps the copies that pile up, and turns an existing
 * transcript into a first session. run() leaves memory.json itself as it is and only reports on
 * it, so it has to come before the file is next rewritten. isBackupLitter() and originalOfBackup()
 * share one set of naming rules, on which the sweep and MemoryErasure both depend; a new kind of
 * copy has to be added to both.
 */
#include "memory/MemoryMigration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <limits>

#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/SessionBoundary.h"
#include "util/Dates.h"
#include "util/Log.h"

namespace {

constexpr qint64 secondsPerDay = 86400;

// All or nothing: [{}, {}] counts 2, but [{}, 5] counts 0, as does a value that is not an array.
int countObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return 0;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array)
        if (!element.isObject())
            return 0;
    return int(array.size());
}

int foundVersion(const QJsonObject& object)
{
    // A version that is missing, not a number or not whole, such as 1.5, is read as 1 and so goes
    // through the migration.
    const QJsonValue version = object.value(QLatin1String("version"));
    if (!version.isDouble())
        return 1;
    const double d = version.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d)
        return 1;
    // Still a whole number when it does not fit: a huge version is newer, not missing.
    return int(std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

} // namespace

MigrationReport MemoryMigration::run(const QString& directory, const QDateTime& now)
{
    MigrationReport report;
    // No directory means no data folder, not the working directory.
    if (directory.isEmpty())
        return report;
    const QDir dir(directory);
    QFile file(dir.filePath(QStringLiteral("memory.json")));
    if (!file.open(QIODevice::ReadOnly))
        return report;
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.isEmpty())
        return report;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Text that is not a JSON object gives the default report and no backup.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return report;
    const QJsonObject object = document.object();

    const int version = foundVersion(object);
    // Version 2 and above stops here; 1, 0 and negative numbers go on to the backup.
    if (version > 1)
        return report;

    const QString backupName = QStringLiteral("memory.v%1-backup-%2.json").arg(version).arg(Dates::fileStamp(now));
    const QString backupPath = dir.filePath(backupName);
    // QFile::copy does not overwrite, so an existing file of this name is kept and the failure
    // branch runs.
    if (file.copy(backupPath)) {
        // A copy keeps the source's modification time; the sweep must count its 30 days from now,
        // or a backup of a long-unchanged file would be deleted in the same launch.
        QFile backup(backupPath);
        if (backup.open(QIODevice::ReadWrite))
            backup.setFileTime(now, QFileDevice::FileModificationTime);
        report.memoryBackedUp = true;
        report.memoryBackupPath = backupPath;
    } else {
        Log::daror(QStringLiteral("migration backup failed (continuing with lenient decode): ") + file.errorString());
    }

    // Counted whether or not the backup worked; memoryBackedUp tells the two cases apart.
    report.notesPreserved = countObjects(object.value(QLatin1String("notes")));
    report.patternsPreserved = countObjects(object.value(QLatin1String("patterns")));
    Log::daror(QStringLiteral("migrating memory.json v%1 → v%2; backup at %3")
                   .arg(version)
                   .arg(currentMemorySchemaVersion)
                   .arg(backupName));
    report.memoryMigratedFromVersion = version;
    return report;
}

int MemoryMigration::sweepBackupLitter(const QString& directory, const QDateTime& now, int olderThanDays)
{
    const QDir dir(directory);
    if (directory.isEmpty() || !dir.exists())
        return 0;
    // A day here is 24 elapsed hours, whatever the clocks do. For 30 days that is 2,592,000
    // seconds: a copy one second older goes, one exactly at the cutoff stays.
    const QDateTime cutoff = now.addSecs(-qint64(olderThanDays) * secondsPerDay);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    int deleted = 0;
    for (const QFileInfo& entry : entries) {
        if (!isBackupLitter(entry.fileName()))
            continue;
        const QDateTime modified = entry.lastModified();
        if (!modified.isValid() || !(modified < cutoff))
            continue;
        // A file that cannot be removed is just not counted and remains for a later sweep.
        if (QFile::remove(entry.filePath()))
            ++deleted;
    }
    return deleted;
}

bool MemoryMigration::isBackupLitter(const QString& fileName)
{
    return fileName.contains(QLatin1String(".corrupt-")) || fileName.contains(QLatin1String(".sync-backup-")) ||
           (fileName.startsWith(QLatin1String("memory.v")) && fileName.contains(QLatin1String("-backup-")));
}

QString MemoryMigration::originalOfBackup(const QString& fileName)
{
    // The three namings above: JSONFileStore's set-aside copies, the sync pass's backups, the migration backup.
    const qsizetype corrupt = fileName.indexOf(QLatin1String(".corrupt-"));
    // Above 0, not from 0: a name that starts with the marker has no original in front of it.
    if (corrupt > 0)
        return fileName.left(corrupt);
    const qsizetype synced = fileName.indexOf(QLatin1String(".sync-backup-"));
    // This marker replaces the extension instead of following it, so the extension is put back:
    // chat.sync-backup-1.json gives chat.json, while chat.json.corrupt-1 above already holds the
    // full name.
    if (synced > 0)
        return fileName.left(synced) + QStringLiteral(".json");
    if (fileName.startsWith(QLatin1String("memory.v")) && fileName.contains(QLatin1String("-backup-")))
        return QStringLiteral("memory.json");
    return {};
}

bool MemoryMigration::adoptLegacyChatIfNeeded(DailySessionStore& sessions, const ChatHistoryStore& history,
                                              const QDateTime& now, const QTimeZone& zone)
{
    // Both ways on from here leave a session in the store, so a second call stops at this check.
    if (!sessions.sessions().isEmpty())
        return false;
    const QList<ChatMessage>& messages = history.messages();
    if (messages.isEmpty()) {
        // With a session in place, messages written from now on are not taken for an old
        // transcript by the next call.
        sessions.ensureActiveSession(now, zone);
        return false;
    }

    DailySession session;
    session.id = QUuid::createUuid();
    // The day comes from the first message; now serves only the empty transcript above.
    session.dayKey = SessionBoundary::dayKey(messages.first().timestamp, zone);
    session.startedAt = messages.first().timestamp;
    session.lastActivityAt = messages.last().timestamp;
    // Counts every kept message, replies included, so 30 messages give 30 turns.
    session.turnCount = messages.size();
    session.isImported = true;
    // endedAt is left unset, so the imported session is the active one: new turns are added to it,
    // and previousSession() passes over it until it ends.
    sessions.adoptImportedSession(session);
    return true;
}
