/*
 * Checks how meeting records are read from and written to meetings.json, and what the store holds
 * in memory meanwhile. Most tests act through the store and then read the file directly or open a
 * second store on the same directory. Unreadable content and failed writes must leave a store that
 * still works and a line in the log.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "meetings/MeetingNotesStore.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

namespace {

// The ID must be valid UUID text, because the parsed result is used without a check. All other
// fields are fixed, so two records with the same ID and time are equal until a test changes one.
MeetingRecord record(const char* id, const QDateTime& startedAt)
{
    return MeetingRecord(*Uuids::fromText(QString::fromLatin1(id)), QStringLiteral("zoom.us"), std::nullopt, startedAt,
                         0, MeetingRecord::Status::recording, {});
}

const QDateTime t0(QDate(2025, 3, 9), QTime(14, 0), Qt::UTC);
// The three IDs differ in their first character, which is how the ordering test tells them apart.
const char* const idA = "11111111-1111-1111-1111-111111111111";
const char* const idB = "22222222-2222-2222-2222-222222222222";
const char* const idC = "33333333-3333-3333-3333-333333333333";

QJsonArray readFile(const TempDir& dir)
{
    return QJsonDocument::fromJson(dir.read("meetings.json")).array();
}

TEST(MeetingNotesStore, ReadsOlderRecordsAndLeavesAbsentKeysOut)
{
    // The first record lacks a capture target and has an explicit null for its notes; the second
    // names a target and a title and leaves the notes out. Null and absent both have to read as no
    // value.
    TempDir dir;
    dir.write("meetings.json", R"([
      {"id": "11111111-1111-1111-1111-111111111111", "appName": "zoom.us", "startedAt": "2025-03-09T14:00:00Z",
       "durationSeconds": 61, "status": "done", "finalNotes": null,
       "chunkNotes": [{"index": 0, "startSeconds": 0, "endSeconds": 61.5, "text": "n", "failed": false}]},
      {"id": "22222222-2222-2222-2222-222222222222", "appName": "", "startedAt": "2025-03-09T15:00:00Z",
       "durationSeconds": 0, "status": "failed", "chunkNotes": [], "captureTarget": "teams", "windowTitle": "W"}
    ])");
    MeetingNotesStore store(dir.path());
    ASSERT_EQ(store.records().size(), 2);
    const MeetingRecord& a = store.records()[0];
    EXPECT_EQ(a.captureTarget, "zoom");
    EXPECT_FALSE(a.windowTitle);
    EXPECT_FALSE(a.finalNotes);
    EXPECT_EQ(a.chunkNotes, (QList<ChunkNote>{ChunkNote{0, 0, 61.5, "n", false}}));
    EXPECT_EQ(store.records()[1].captureTarget, "teams");

    // Saving one record rewrites the whole file. The default target "zoom" is now written out, and
    // the untouched second record must keep its "teams" and "W".
    store.save(a);
    const QJsonArray written = readFile(dir);
    const QJsonObject first = written[0].toObject();
    EXPECT_EQ(first.value("captureTarget").toString(), "zoom");
    EXPECT_FALSE(first.contains("windowTitle"));
    EXPECT_FALSE(first.contains("finalNotes"));
    EXPECT_EQ(first.value("startedAt").toString(), "2025-03-09T14:00:00Z");
    EXPECT_EQ(written[1].toObject().value("captureTarget").toString(), "teams");
    EXPECT_EQ(written[1].toObject().value("windowTitle").toString(), "W");
}

TEST(MeetingNotesStore, UnreadableFilesStartEmpty)
{
    // In order: an unknown status, missing chunk notes, and a duration that is not a whole number.
    // One such record is enough for the whole file to count as corrupt.
    const char* const bad[] = {
        R"([{"id": "11111111-1111-1111-1111-111111111111", "appName": "", "startedAt": "2025-03-09T14:00:00Z",
            "durationSeconds": 0, "status": "paused", "chunkNotes": []}])",
        R"([{"id": "11111111-1111-1111-1111-111111111111", "appName": "", "startedAt": "2025-03-09T14:00:00Z",
            "durationSeconds": 0, "status": "done"}])",
        R"([{"id": "11111111-1111-1111-1111-111111111111", "appName": "", "startedAt": "2025-03-09T14:00:00Z",
            "durationSeconds": 1.5, "status": "done", "chunkNotes": []}])",
    };
    for (const char* content : bad) {
        TempDir dir;
        dir.write("meetings.json", content);
        // Set up before the store, so that a message logged while the file is loaded is caught.
        LogCapture log;
        MeetingNotesStore store(dir.path());
        EXPECT_TRUE(store.records().isEmpty()) << content;
        EXPECT_TRUE(log.contains("corrupt store meetings.json")) << content;
        // The store stays usable after a corrupt file, and the next save replaces the content with
        // the one new record.
        store.save(record(idC, t0));
        EXPECT_EQ(readFile(dir).size(), 1);
    }
}

TEST(MeetingNotesStore, UpsertKeepsPositionAndListIsNewestFirstStable)
{
    TempDir dir;
    MeetingNotesStore store(dir.path());
    store.save(record(idA, t0));
    store.save(record(idB, t0.addSecs(60)));
    store.save(record(idC, t0));
    // Same ID as the first record, so the save replaces that one in place and does not append a
    // fourth.
    MeetingRecord changed = record(idA, t0);
    changed.status = MeetingRecord::Status::done;
    changed.finalNotes = QStringLiteral("notes");
    store.save(changed);

    QStringList stored;
    for (const MeetingRecord& r : store.records())
        stored.append(Uuids::toText(r.id).left(1));
    EXPECT_EQ(stored, (QStringList{"1", "2", "3"}));
    QStringList listed;
    for (const MeetingRecord& r : store.list())
        listed.append(Uuids::toText(r.id).left(1));
    // B started a minute later and comes first. A and C started at the same moment and keep their
    // stored order.
    EXPECT_EQ(listed, (QStringList{"2", "1", "3"}));
    EXPECT_EQ(store.get(changed.id), changed);

    MeetingNotesStore reloaded(dir.path());
    EXPECT_EQ(reloaded.records(), store.records());
}

TEST(MeetingNotesStore, DeleteWritesOnlyWhenSomethingWent)
{
    TempDir dir;
    MeetingNotesStore store(dir.path());
    store.save(record(idA, t0));
    // Changes the file behind the store's back. If deleting an unknown ID wrote anything, this
    // text would be gone.
    dir.write("meetings.json", "sentinel");
    store.deleteID(*Uuids::fromText(idB));
    EXPECT_EQ(dir.read("meetings.json"), "sentinel");
    store.deleteID(*Uuids::fromText(idA));
    // The store works from its list in memory, so the overwritten file does not hinder it:
    // deleting the only record writes an empty list.
    EXPECT_EQ(readFile(dir).size(), 0);
    EXPECT_FALSE(store.get(*Uuids::fromText(idA)));
}

TEST(MeetingNotesStore, WithoutDirectoryWorksInMemoryAndFailedWritesAreLogged)
{
    MeetingNotesStore memory;
    EXPECT_FALSE(memory.get(*Uuids::fromText(idA)));
    memory.save(record(idA, t0));
    EXPECT_EQ(memory.list().size(), 1);

    TempDir dir;
    QDir(dir.path()).mkdir("meetings.json"); // a folder where the file should be
    LogCapture log;
    MeetingNotesStore failing(dir.path());
    failing.save(record(idA, t0));
    // Waits for pending saves, so that the failure has been logged by the time it is looked for.
    JSONFileStore::waitForAllSaves();
    EXPECT_TRUE(log.contains("daror: failed to persist meetings: "));
    // The record stays in memory even though it could not be written.
    EXPECT_EQ(failing.records().size(), 1);
}

} // namespace
