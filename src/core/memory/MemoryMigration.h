#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include "memory/MigrationReport.h"

class ChatHistoryStore;
class DailySessionStore;

// Start-up steps that bring an older data folder up to date and keep it tidy. Nothing here throws.
class MemoryMigration
{
public:
    static constexpr int currentMemorySchemaVersion = 2;
    static constexpr int backupRetentionDays = 30;

    MemoryMigration() = delete;

    // Backs up a memory.json older than the current schema as "memory.v<N>-backup-<stamp>.json" and
    // reports what it held. memory.json itself is left for the memory store's lenient reading.
    static MigrationReport run(const QString& directory, const QDateTime& now);

    // Deletes backup and corrupt copies (see isBackupLitter) in the folder itself whose modification
    // time is before now - olderThanDays. Gives the number deleted; failures are silent.
    static int sweepBackupLitter(const QString& directory, const QDateTime& now,
                                 int olderThanDays = backupRetentionDays);

    static bool isBackupLitter(const QString& fileName);
    // The name of the store file a backup or corrupt copy was taken from; empty for any other name.
    static QString originalOfBackup(const QString& fileName);

    // A chat history kept before daily sessions existed becomes one active, imported session. Only
    // when the session store is empty; with no messages either it just makes sure a session is
    // active. True when it adopted the history; the history itself is left as it is.
    static bool adoptLegacyChatIfNeeded(DailySessionStore& sessions, const ChatHistoryStore& history,
                                        const QDateTime& now, const QTimeZone& zone = QTimeZone::systemTimeZone());
};
