/*
 * Checks the chat history store, which keeps the last 30 messages in memory and mirrors them to
 * chat.json if it was given a folder. The tests change a store through append, update and clear,
 * then compare its list with the file read back separately. They also cover a store without a
 * folder, a file that cannot be decoded and a save that fails.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include "memory/ChatHistoryStore.h"
#include "storage/JSONFileStore.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

const QDateTime t0(QDate(2025, 3, 9), QTime(10, 0, 0), Qt::UTC);

// n sets both the text and the time, n seconds after t0. The id is random, so two calls with the
// same n still give different messages.
ChatMessage message(int n, ChatMessage::Role role = ChatMessage::Role::user)
{
    return ChatMessage(QUuid::createUuid(), role, QStringLiteral("message %1").arg(n), t0.addSecs(n), false);
}

QList<ChatMessage> messages(int count)
{
    QList<ChatMessage> list;
    for (int i = 0; i < count; ++i)
        list.append(message(i));
    return list;
}

// Decodes the file without going through a store, so it shows what was saved and not what a store
// holds in memory.
QList<ChatMessage> readFile(const TempDir& dir)
{
    return Json::decode<QList<ChatMessage>>(QJsonDocument::fromJson(dir.read("chat.json")).array());
}

TEST(ChatHistoryStore, LongerFileLoadsItsLast30AndIsRewrittenOnlyByTheNextChange)
{
    TempDir dir;
    const QList<ChatMessage> stored = messages(45);
    JSONFileStore(dir.file("chat.json")).save(stored);
    const QByteArray original = dir.read("chat.json");

    ChatHistoryStore store(dir.path());
    // 45 messages less the oldest 15 leaves numbers 15 to 44.
    EXPECT_EQ(store.messages(), stored.mid(15));
    EXPECT_EQ(dir.read("chat.json"), original);

    store.update(stored.first().id, "trimmed away"); // no longer in the list: nothing written
    store.update(QUuid::createUuid(), "unknown");
    EXPECT_EQ(dir.read("chat.json"), original);

    const ChatMessage added = message(99, ChatMessage::Role::assistant);
    store.append(added);
    // The list was full, so the append pushes out number 15: 29 old messages plus the new one make
    // 30 again.
    QList<ChatMessage> expected = stored.mid(16);
    expected.append(added);
    EXPECT_EQ(store.messages(), expected);
    EXPECT_EQ(readFile(dir), expected);
}

TEST(ChatHistoryStore, UpdateChangesOnlyTheTextInPlace)
{
    TempDir dir;
    ChatHistoryStore store(dir.path());
    // Every optional field is filled, so an update that rebuilt the message from its text would
    // lose something and fail the comparison.
    ChatMessage tagged = message(1, ChatMessage::Role::system);
    tagged.hadImage = true;
    tagged.sessionID = QUuid::createUuid();
    tagged.relatedInterventionID = QUuid::createUuid();
    store.append(message(0));
    store.append(tagged);
    store.append(message(2));

    store.update(tagged.id, "edited");
    ChatMessage expected = tagged;
    expected.text = QStringLiteral("edited");
    EXPECT_EQ(store.messages().at(1), expected);
    EXPECT_EQ(readFile(dir).at(1), expected);

    store.clear();
    EXPECT_TRUE(store.messages().isEmpty());
    // Clearing leaves a file with an empty array rather than deleting it.
    EXPECT_EQ(dir.read("chat.json").trimmed(), QByteArray("[\n]"));
}

TEST(ChatHistoryStore, WithoutDirectoryKeepsTheLast30AndNeverWrites)
{
    TempDir dir;
    const QString previous = QDir::currentPath();
    // A store that took its missing folder for the current one would write chat.json here, where
    // the last check would find it.
    QDir::setCurrent(dir.path());
    {
        ChatHistoryStore store;
        const QList<ChatMessage> all = messages(31);
        for (const ChatMessage& m : all)
            store.append(m);
        EXPECT_EQ(store.messages(), all.mid(1));
        // The list is full of changes by now; update and clear must not write either.
        store.update(all.last().id, "x");
        store.clear();
        EXPECT_TRUE(store.messages().isEmpty());
    }
    QDir::setCurrent(previous);
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(ChatHistoryStore, UndecodableFileStartsEmptyAndFailedSavesKeepTheList)
{
    TempDir dir;
    // "robot" is no known role. One such message makes the whole list undecodable, and the file
    // does not stay under its name.
    dir.write("chat.json", R"([{"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "role": "robot", "text": "hi",
                                "timestamp": "2025-03-09T10:00:00Z", "hadImage": false}])");
    {
        ChatHistoryStore store(dir.path());
        EXPECT_TRUE(store.messages().isEmpty());
        EXPECT_FALSE(dir.exists("chat.json"));
    }

    TempDir broken;
    // A folder that bears the file's name makes each save fail.
    QDir(broken.path()).mkdir("chat.json");
    LogCapture log;
    ChatHistoryStore store(broken.path());
    store.append(message(1));
    // The log is read only after pending saves are through, as the failure may not have been
    // reported before.
    JSONFileStore::waitForAllSaves();
    EXPECT_TRUE(log.contains("daror: failed to persist chat: "));
    EXPECT_EQ(store.messages().size(), 1);
}

} // namespace
