/*
 * Covers the step at launch that prepares older memory files for version 2. MemoryMigration::run
 * copies an old memory.json to a dated backup and reports what it counted, but leaves the file
 * itself for the store; sweepBackupLitter later deletes backups that have grown too old, and
 * adoptLegacyChatIfNeeded turns an old chat into a session. The current time is passed in, so
 * backup names and ages are exact.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryMigration.h"
#include "memory/MemoryStore.h"
#include "storage/JSONFileStore.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

const QDateTime now(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC);
// The time of now, with dashes in place of the colons.
const QString backupName = QStringLiteral("memory.v1-backup-2025-03-09T14-07-55Z.json");
constexpr qint64 day = 86400;

// ReadWrite opens the file without emptying it, so only its time changes.
void setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

QDateTime modified(const QString& path)
{
    return QFileInfo(path).lastModified().toUTC();
}

TEST(MemoryMigrationRun, CurrentOrMissingOrUnreadableFilesNeedNothing)
{
    // Only a file that is plainly older gets migrated. 3000000000 does not fit into a signed
    // 32-bit integer, whose largest value is 2147483647, and must still count as newer. Content
    // that is broken or no object is left as it is, without a backup or a log line.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"version 2", R"({"version": 2, "notes": [], "patterns": []})"},
        {"newer version", R"({"version": 3})"},
        {"version beyond 32 bits", R"({"version": 3000000000})"},
        {"not an object", R"([1, 2])"},
        {"not JSON", "{\"version\": 1,"},
        {"empty file", ""},
    };
    for (const auto& [name, content] : cases) {
        TempDir dir;
        dir.write("memory.json", content);
        LogCapture log;
        const MigrationReport report = MemoryMigration::run(dir.path(), now);
        EXPECT_EQ(report, MigrationReport()) << name;
        EXPECT_EQ(report.summary(), QStringLiteral("no migration needed")) << name;
        EXPECT_EQ(dir.entries(), QStringList{"memory.json"}) << name;
        EXPECT_TRUE(log.lines().isEmpty()) << name;
    }
    TempDir empty;
    EXPECT_EQ(MemoryMigration::run(empty.path(), now), MigrationReport());
    EXPECT_TRUE(empty.entries().isEmpty());

    // Without a directory nothing in the working directory is read or copied.
    TempDir cwd;
    // An old file that would be migrated if an empty path were taken for the working folder.
    cwd.write("memory.json", R"({"version": 1, "notes": [], "patterns": []})");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    const MigrationReport none = MemoryMigration::run(QString(), now);
    QDir::setCurrent(previous);
    EXPECT_EQ(none, MigrationReport());
    EXPECT_EQ(cwd.entries(), QStringList{"memory.json"});
}

TEST(MemoryMigrationRun, OlderFileIsBackedUpAndCounted)
{
    struct Case
    {
        const char* name;
        const char* content;
        int notes;
        int patterns;
    };
    // A version that is missing, a text or a fraction counts as version 1, so even "2" and 2.5
    // lead to a migration. Notes and patterns count only as arrays of objects: [{}, 5] gives 0
    // because of the 5, and {} gives 0 because it is no array.
    const std::vector<Case> cases{
        {"version 1", R"({"version": 1, "notes": [{}, {}, {}], "patterns": [{}]})", 3, 1},
        {"no version", R"({"notes": [{"id": 1}], "patterns": []})", 1, 0},
        {"version as text", R"({"version": "2", "notes": [{}, 5], "patterns": {}})", 0, 0},
        {"fractional version", R"({"version": 2.5})", 0, 0},
        {"empty object", R"({})", 0, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("memory.json", c.content);
        LogCapture log;
        const MigrationReport report = MemoryMigration::run(dir.path(), now);
        EXPECT_EQ(report.memoryMigratedFromVersion, 1) << c.name;
        EXPECT_TRUE(report.memoryBackedUp) << c.name;
        EXPECT_EQ(report.memoryBackupPath, dir.file(backupName)) << c.name;
        EXPECT_EQ(report.notesPreserved, c.notes) << c.name;
        EXPECT_EQ(report.patternsPreserved, c.patterns) << c.name;
        EXPECT_EQ(dir.read(backupName), QByteArray(c.content)) << c.name;
        EXPECT_EQ(dir.read("memory.json"), QByteArray(c.content)) << c.name; // left for the store
        EXPECT_EQ(log.lines(), QStringList{"daror: migrating memory.json v1 → v2; backup at " + backupName}) << c.name;
    }
}

TEST(MemoryMigrationRun, FailedBackupIsLoggedAndTheMigrationGoesOn)
{
    TempDir dir;
    dir.write("memory.json", R"({"version": 1, "notes": [{}], "patterns": []})");
    // The backup's name is already taken. The earlier file must not be overwritten, so the copy
    // fails, yet the migration is still reported; only the backup fields and the words "backup
    // created" are absent.
    dir.write(backupName, "earlier");
    LogCapture log;
    const MigrationReport report = MemoryMigration::run(dir.path(), now);
    EXPECT_FALSE(report.memoryBackedUp);
    EXPECT_FALSE(report.memoryBackupPath.has_value());
    EXPECT_EQ(report.memoryMigratedFromVersion, 1);
    EXPECT_EQ(report.summary(), QStringLiteral("memory v1 → v2 (1 notes, 0 patterns preserved)"));
    EXPECT_EQ(dir.read(backupName), QByteArray("earlier"));
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines().at(0).startsWith("daror: migration backup failed (continuing with lenient decode): "));
    EXPECT_EQ(log.lines().at(1), "daror: migrating memory.json v1 → v2; backup at " + backupName);
}

// A copy keeps the source's modification time; the backup must instead start its 30 days at this launch.
TEST(MemoryMigrationRun, BackupOfALongUnchangedFileSurvivesTheSweepOfTheSameLaunch)
{
    TempDir dir;
    dir.write("memory.json", R"({"notes": [], "patterns": []})");
    // With this time the backup would be 400 days old at birth, and the sweep below would delete
    // it at once.
    setModified(dir.file("memory.json"), now.addDays(-400));

    ASSERT_TRUE(MemoryMigration::run(dir.path(), now).memoryBackedUp);
    EXPECT_EQ(modified(dir.file(backupName)), now);
    EXPECT_EQ(MemoryMigration::sweepBackupLitter(dir.path(), now, 30), 0);
    EXPECT_TRUE(dir.exists(backupName));

    // The store cannot read a file without a version: it is moved aside, and the backup keeps the content.
    FakeClock clock(now);
    MemoryStore store(dir.path(), clock);
    EXPECT_TRUE(store.data().notes.isEmpty());
    EXPECT_FALSE(dir.exists("memory.json"));
    EXPECT_EQ(dir.read(backupName), QByteArray(R"({"notes": [], "patterns": []})"));
    // One second past 30 days after the launch, the backup is old enough to go.
    EXPECT_EQ(MemoryMigration::sweepBackupLitter(dir.path(), now.addSecs(30 * day + 1), 30), 1);
    EXPECT_FALSE(dir.exists(backupName));
}

TEST(MemoryMigrationSweep, DeletesOnlyLitterOlderThanTheCutOff)
{
    TempDir dir;
    // One second older than the limit; an entry of exactly 30 days stays.
    const QDateTime old = now.addSecs(-30 * day - 1);
    struct Entry
    {
        const char* name;
        QDateTime modified;
        bool deleted;
    };
    // Three kinds of name count as litter: version backups, sync backups and files set aside as
    // corrupt. The match is case-sensitive, so "Memory.v1-backup-x.json" and "notes.CORRUPT-x"
    // stay, as do the live files, however old they are.
    const std::vector<Entry> entries{
        {"memory.v1-backup-2025-01-01T00-00-00Z.json", old, true},
        {"settings.json.corrupt-2025-01-01T00-00-00Z", old, true},
        {"chat.sync-backup-2025-01-01T00-00-00Z.json", old, true},
        {"chat.json.corrupt-2025-02-07T14-07-55Z", now.addSecs(-30 * day), false}, // exactly 30 days
        {"memory.json", old, false},
        {"Memory.v1-backup-x.json", old, false},
        {"notes.CORRUPT-x", old, false},
        {"sessions.json", old, false},
    };
    for (const Entry& e : entries) {
        dir.write(e.name, "x");
        setModified(dir.file(e.name), e.modified);
    }
    // Old and fittingly named, but in a subfolder, which the sweep does not enter.
    dir.write("sub/memory.v1-backup-old.json", "x");
    setModified(dir.file("sub/memory.v1-backup-old.json"), old);

    EXPECT_EQ(MemoryMigration::sweepBackupLitter(dir.path(), now, 30), 3);
    for (const Entry& e : entries)
        EXPECT_EQ(dir.exists(e.name), !e.deleted) << e.name;
    EXPECT_TRUE(dir.exists("sub/memory.v1-backup-old.json"));
    // A missing folder is nothing to sweep, not an error.
    EXPECT_EQ(MemoryMigration::sweepBackupLitter(dir.file("missing"), now, 30), 0);
}

TEST(MigrationReport, Summaries)
{
    MigrationReport adopted;
    adopted.legacyChatAdopted = true;
    EXPECT_EQ(adopted.summary(), QStringLiteral("pre-v2 chat adopted into an imported session"));

    // The backup part of the text depends on the memoryBackedUp flag; no path is set here. Both
    // parts appear joined by "; " once a chat was adopted as well.
    MigrationReport full;
    full.memoryMigratedFromVersion = 1;
    full.notesPreserved = 3;
    full.patternsPreserved = 1;
    full.memoryBackedUp = true;
    EXPECT_EQ(full.summary(), QStringLiteral("memory v1 → v2 (3 notes, 1 patterns preserved, backup created)"));
    full.legacyChatAdopted = true;
    EXPECT_EQ(full.summary(), QStringLiteral("memory v1 → v2 (3 notes, 1 patterns preserved, backup created); "
                                             "pre-v2 chat adopted into an imported session"));
}

// The twelve messages lie 30 minutes apart, so the chat runs from 22:00 on 7 March for 11 * 1800 s
// = 5.5 hours, until 03:30 on the 8th. The session's day is that of the first message, neither
// that of the last nor today.
TEST(MemoryMigrationAdopt, OldChatBecomesOneImportedSessionOnlyIntoAnEmptyStore)
{
    const QTimeZone utc = QTimeZone::utc();
    ChatHistoryStore history;
    const QDateTime first(QDate(2025, 3, 7), QTime(22, 0), Qt::UTC);
    for (int i = 0; i < 12; ++i)
        history.append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, "m", first.addSecs(i * 1800), false));
    const QList<ChatMessage> before = history.messages();

    DailySessionStore sessions;
    EXPECT_TRUE(MemoryMigration::adoptLegacyChatIfNeeded(sessions, history, now, utc));
    ASSERT_EQ(sessions.sessions().size(), 1);
    const DailySession s = sessions.sessions().first();
    EXPECT_EQ(s.dayKey, QStringLiteral("2025-03-07"));
    EXPECT_EQ(s.startedAt, first);
    EXPECT_EQ(s.lastActivityAt, first.addSecs(11 * 1800));
    // Adopted as the active session although its last message is more than a day old.
    EXPECT_TRUE(s.isActive());
    EXPECT_EQ(s.turnCount, 12);
    EXPECT_TRUE(s.isImported);
    EXPECT_FALSE(s.summary.has_value());
    EXPECT_FALSE(s.previousSessionID.has_value());
    EXPECT_TRUE(s.observationIDs.isEmpty());
    // Adopting only reads the history; the messages stay where they were.
    EXPECT_EQ(history.messages(), before);

    // A store that already holds a session is left alone.
    EXPECT_FALSE(MemoryMigration::adoptLegacyChatIfNeeded(sessions, history, now, utc));
    EXPECT_EQ(sessions.sessions(), QList<DailySession>{s});
}

TEST(MemoryMigrationAdopt, NoSessionAndNoChatJustEnsuresAnActiveSession)
{
    TempDir dir;
    DailySessionStore sessions(dir.path());
    ChatHistoryStore history(dir.path());
    // False says that no chat was adopted, not that nothing changed: the empty store still gets a
    // session for today, which is not marked as imported.
    EXPECT_FALSE(MemoryMigration::adoptLegacyChatIfNeeded(sessions, history, now, QTimeZone::utc()));
    ASSERT_EQ(sessions.sessions().size(), 1);
    EXPECT_TRUE(sessions.sessions().first().isActive());
    EXPECT_FALSE(sessions.sessions().first().isImported);
    EXPECT_EQ(sessions.sessions().first().dayKey, QStringLiteral("2025-03-09"));
    EXPECT_FALSE(dir.exists("chat.json"));
}

} // namespace
