/*
 * Checks how chat messages, data sources and the two model configurations are stored as JSON.
 * Optional message ids may be missing or null, but a missing required key makes decoding throw
 * instead of filling in a default. The tests encode a record, look at the exact keys or text where
 * the format matters, and decode it again to compare. Ids are written in upper case yet read in
 * either case, which a plain comparison of the text would miss.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "models/AppDataSource.h"
#include "models/ChatMessage.h"
#include "models/LibrarianModelConfig.h"
#include "models/MainModelConfig.h"
#include "util/Uuids.h"

namespace {

// Broken JSON gives an empty object here without any report, and decoding that would throw because
// of its missing keys.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// The hex letters in this id make its letter case visible: it is given in lower case and written
// out in upper case.
const QUuid kId = QUuid::fromString(QStringLiteral("1a2b3c4d-0000-4000-8000-00000000abcd"));

TEST(ChatMessageRecord, AbsentOptionalIdsAreNotWrittenAndReadBackAbsent)
{
    const ChatMessage m{kId, ChatMessage::Role::user, "hi", QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC),
                        true};
    const QJsonObject o = Json::encode(m).toObject();
    // The two optional ids are unset, and their keys are left out instead of being written as
    // null.
    EXPECT_EQ(o.keys(), (QStringList{"hadImage", "id", "role", "text", "timestamp"}));
    EXPECT_EQ(o["id"].toString(), "1A2B3C4D-0000-4000-8000-00000000ABCD");
    EXPECT_EQ(o["timestamp"].toString(), "2025-03-09T14:07:55Z");
    EXPECT_EQ(o["role"].toString(), "user");
    const auto back = Json::decode<ChatMessage>(o);
    EXPECT_EQ(back, m);
    EXPECT_FALSE(back.sessionID.has_value());
    EXPECT_FALSE(back.relatedInterventionID.has_value());
}

TEST(ChatMessageRecord, StoredMessageWithAllKeysAndNullOptionals)
{
    const auto full = Json::decode<ChatMessage>(parse(R"({"hadImage": false,
        "id": "1a2b3c4d-0000-4000-8000-00000000abcd", "relatedInterventionID": "00000000-0000-4000-8000-000000000002",
        "role": "system", "sessionID": "00000000-0000-4000-8000-000000000001", "text": "note",
        "timestamp": "2025-03-09T14:07:55Z"})"));
    EXPECT_EQ(full.role, ChatMessage::Role::system);
    EXPECT_EQ(full.id, kId);
    ASSERT_TRUE(full.sessionID.has_value());
    EXPECT_EQ(Uuids::toText(*full.sessionID), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(Json::decode<ChatMessage>(Json::encode(full)), full);

    // Null reads the same as a missing key for the optional ids. The empty text is a real value
    // and is accepted.
    const auto nulls =
        Json::decode<ChatMessage>(parse(R"({"hadImage": false, "id": "1a2b3c4d-0000-4000-8000-00000000abcd",
        "role": "assistant", "sessionID": null, "relatedInterventionID": null, "text": "",
        "timestamp": "2025-03-09T14:07:55Z"})"));
    EXPECT_FALSE(nulls.sessionID.has_value());
    EXPECT_FALSE(nulls.relatedInterventionID.has_value());
}

TEST(ChatMessageRecord, ReadingIsStrict)
{
    const char* base = R"({"hadImage": false, "id": "1a2b3c4d-0000-4000-8000-00000000abcd", "role": "user",
        "text": "x", "timestamp": "2025-03-09T14:07:55Z"})";
    // The unaltered record must decode, otherwise the failures expected below could come from the
    // base text itself.
    EXPECT_NO_THROW(Json::decode<ChatMessage>(parse(base)));
    for (const char* key : {"hadImage", "id", "role", "text", "timestamp"}) {
        // A fresh copy is taken for each key, so exactly one is missing at a time.
        QJsonObject o = parse(base);
        o.remove(key);
        EXPECT_THROW(Json::decode<ChatMessage>(o), DecodingError) << key;
    }
    struct Bad
    {
        const char* key;
        QJsonValue value;
    };
    // Role names must match in letter case, timestamps allow neither fractions of a second nor a
    // space in place of the T, and the number 0 does not pass for false.
    for (const Bad& b : {Bad{"role", "User"}, Bad{"role", "tool"}, Bad{"timestamp", "2025-03-09T14:07:55.120Z"},
                         Bad{"timestamp", "2025-03-09 14:07:55"}, Bad{"hadImage", 0}, Bad{"id", "not-a-uuid"}}) {
        QJsonObject o = parse(base);
        o[b.key] = b.value;
        EXPECT_THROW(Json::decode<ChatMessage>(o), DecodingError) << b.key;
    }
}

TEST(ChatMessageRecord, EqualityCoversEveryFieldAndCopiesKeepTheirId)
{
    const ChatMessage a{kId, ChatMessage::Role::assistant, "one", QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC),
                        false};
    ChatMessage b = a;
    // Changing the text keeps the id, so equal ids do not make two messages equal; the comparison
    // looks at the content too.
    b.text = "two";
    EXPECT_EQ(b.id, a.id);
    EXPECT_NE(a, b);
    ChatMessage c = a;
    // An unset session id differs from a set one, so the optional fields take part in the
    // comparison as well.
    c.sessionID = Uuids::make();
    EXPECT_NE(a, c);
    EXPECT_EQ(ChatMessage::roleFromRawValue("assistant"), ChatMessage::Role::assistant);
    EXPECT_FALSE(ChatMessage::roleFromRawValue("Assistant").has_value());
}

TEST(ConfigurationRecords, RoundTripAndStrictKeys)
{
    const AppDataSource source{kId, "Notes", "/home/me/notes", true};
    const QJsonObject o = Json::encode(source).toObject();
    EXPECT_EQ(o["id"].toString(), "1A2B3C4D-0000-4000-8000-00000000ABCD");
    EXPECT_EQ(Json::decode<AppDataSource>(o), source);
    QJsonObject noEnabled = o;
    // The flag has no default on reading, so its absence is an error and not taken as either
    // state.
    noEnabled.remove("enabled");
    EXPECT_THROW(Json::decode<AppDataSource>(noEnabled), DecodingError);

    const MainModelConfig main{"deepinfra", "https://api.deepinfra.com/v1/openai", "", 1024};
    EXPECT_EQ(Json::decode<MainModelConfig>(Json::encode(main)), main);
    QJsonObject noTokens = Json::encode(main).toObject();
    // The token limit is required in the same way, whereas the empty third field above is
    // accepted.
    noTokens.remove("maxOutputTokens");
    EXPECT_THROW(Json::decode<MainModelConfig>(noTokens), DecodingError);

    const LibrarianModelConfig lib{"https://x.invalid/v1", "deepseek-ai/DeepSeek-V4-Flash", 0.2, 1200};
    // This record goes through real JSON text, because that is where a fraction such as 0.2 could
    // lose digits. The check below asks for exactly the same double.
    const QByteArray text = QJsonDocument(Json::encode(lib).toObject()).toJson();
    const auto back = Json::decode<LibrarianModelConfig>(QJsonDocument::fromJson(text).object());
    EXPECT_EQ(back.temperature, 0.2);
    EXPECT_EQ(back, lib);
    // This configuration writes no provider key.
    EXPECT_FALSE(Json::encode(lib).toObject().contains("provider"));
}

} // namespace
