/*
 * Runs the meme classifier end to end against a local fake HTTP server, and checks its schema text
 * and answer parser on their own. A test queues canned answers, hands over a user message and a
 * reply through the fixture, then looks at the returned reaction, the delivered list, the usage
 * counts, the last error and the requests that reached the server. Time is passed in as an offset
 * from a fixed start, so cooldowns are tested without waiting. Answers must be queued before the
 * call that consumes them, and the service keeps its state between calls within a test, so the
 * order of steps matters.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <QCoroTask>

#include "support/ModelStream.h"
#include "support/MemeFixtures.h"
#include "llm/OpenAICompatibleProvider.h"
#include "llm/UsageCounter.h"
#include "memes/MemeClassifierSchemas.h"
#include "memes/MemeClassifierService.h"
#include "memes/MemeLibrary.h"
#include "prompts/Prompts.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Log.h"
#include "util/Uuids.h"

namespace {

// The model's streamed answer: one text chunk and the token counts.
FakeResponse answer(const QString& text)
{
    // The token counts travel in an event of their own with an empty choices array, after the text
    // and before the end marker, as OpenAI-style streams send them.
    const QJsonObject usage{{"choices", QJsonArray{}},
                            {"usage", QJsonObject{{"prompt_tokens", 120}, {"completion_tokens", 9}}}};
    return FakeResponse::sse({deltaEvent(QJsonObject{{"content", text}}), sseEvent(usage), "data: [DONE]\n\n"});
}

QJsonObject body(const FakeRequest& request)
{
    // A body that isn't valid JSON gives an empty object, so the comparisons in the tests fail
    // instead of crashing.
    return QJsonDocument::fromJson(request.body).object();
}

// Each call makes a fresh id while the timestamp stays fixed. Two messages with the same text are
// therefore different replies to the service; a test that needs the same reply twice must reuse
// the object.
ChatMessage message(ChatMessage::Role role, const QString& text)
{
    return ChatMessage(Uuids::make(), role, text, QDateTime(QDate(2025, 3, 9), QTime(12, 0), Qt::UTC), false);
}

// Times given to the service are offsets from this instant, so results don't depend on the real
// clock.
const QDateTime start(QDate(2025, 3, 9), QTime(12, 0), Qt::UTC);

// Wires a real library, provider and service together, with the fake server standing in for the
// model. Tests steer it by changing enabled or provider, by queueing answers and by choosing the
// time of a call.
class ClassifierFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString folder = temp.file("memes");
        QDir().mkpath(folder);
        for (const char* name : {"a.png", "b.png", "solo.png"}) {
            QFile file(QDir(folder).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(MemeFixtures::png(4, 4));
        }
        QFile manifest(QDir(folder).filePath("memes.json"));
        ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
        // The tags are chosen for the tests: two amused memes allow alternation, a single shocked
        // one forces a repeat, and smug has none, so a valid answer can still find no meme.
        manifest.write(R"({"memes": [
            {"file": "a.png", "emotions": ["amused"]},
            {"file": "b.png", "emotions": ["amused"]},
            {"file": "solo.png", "emotions": ["shocked"]}]})");
        // Closing flushes the buffered text to disk; the manifest object lives until the end of
        // SetUp, so the library could otherwise find an incomplete file.
        manifest.close();
        library = std::make_shared<MemeLibrary>(folder, std::nullopt);

        LLMConfiguration configuration;
        configuration.providerName = "test";
        configuration.baseURL = server.baseUrl();
        configuration.modelID = "meme-model";
        configuration.apiKey = "key";
        configuration.includeStreamUsage = true;
        provider = std::make_shared<OpenAICompatibleProvider>(configuration, &network, 30);
        service = std::make_unique<MemeClassifierService>(library, MemeClassifierService::defaultCooldown,
                                                          MemeClassifierService::defaultMinConfidence);
        // The callbacks capture the fixture and read its members when called, so a test can switch
        // enabled off or reset provider after SetUp and the next reaction sees it.
        service->configure(
            [this]() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
                // A copy: co_return moves from a named member.
                auto current = provider;
                co_return current;
            },
            []() -> QCoro::Task<LibrarianModelConfig> {
                // The 0.2 matches the temperature the request test expects, while the 1200 does
                // not show up as max_tokens, which is 200 there.
                co_return LibrarianModelConfig{"https://example.invalid", "m", 0.2, 1200};
            },
            [this]() -> QCoro::Task<bool> { co_return enabled; }, &usage,
            [this](const MemeReaction& reaction) { delivered.append(reaction); });
    }

    // Blocks on an event loop until the coroutine finishes, so tests read as straight-line code.
    // Seconds become whole milliseconds: 4.5 turns into 4500 ms after start.
    std::optional<MemeReaction> react(const ChatMessage& assistant, double secondsAfterStart = 0,
                                      const QString& userText = "it finally compiled")
    {
        return QCoro::waitFor(service->reactToExchange(message(ChatMessage::Role::user, userText), assistant,
                                                       start.addMSecs(qint64(secondsAfterStart * 1000))));
    }
    // The text is the same on each call but the id is new, so the once-per-reply rule doesn't
    // interfere and the cooldown or the confidence gate decides.
    std::optional<MemeReaction> reactToNew(double secondsAfterStart = 0)
    {
        return react(message(ChatMessage::Role::assistant, "wonderful"), secondsAfterStart);
    }

    // Order matters, because members are destroyed in reverse. The service goes first, since it
    // holds a pointer to usage and callbacks into the fixture; the provider is declared after the
    // network manager it points to.
    TempDir temp;
    FakeHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<MemeLibrary> library;
    std::shared_ptr<LLMProvider> provider;
    UsageCounter usage;
    bool enabled = true;
    QList<MemeReaction> delivered;
    std::unique_ptr<MemeClassifierService> service;
};

} // namespace

TEST(MemeClassifierSchemasTest, ReactionSchema)
{
    // Compared as raw text: a comma-separated run of quoted names without brackets, ending in
    // "none", the model's way to decline.
    EXPECT_EQ(MemeClassifierSchemas::emotionEnum(),
              QStringLiteral(R"("amused","celebrating","frustrated","confused","skeptical","offended","shocked",)"
                             R"("sympathetic","smug","none")"));
    // Comparing parsed objects ignores key order and spacing, but the order of the enum and
    // required arrays still counts.
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "type": "object", "additionalProperties": false,
        "properties": {
            "emotion": {"type": "string", "enum": ["amused","celebrating","frustrated","confused","skeptical",
                                                  "offended","shocked","sympathetic","smug","none"]},
            "confidence": {"type": "number"},
            "reason": {"type": "string"}},
        "required": ["emotion", "confidence"]})")
                                     .object();
    EXPECT_EQ(JSONValue::object(MemeClassifierSchemas::reaction()).toJson().toObject(), expected);
    // Schema text that doesn't parse falls back to a bare object type instead of an empty schema.
    EXPECT_EQ(JSONValue::object(MemeClassifierSchemas::schema("{oops")).toJson().toObject(),
              (QJsonObject{{"type", "object"}}));
}

TEST(MemeClassifierParseTest, ReadsTheFirstObjectAndGatesItsFields)
{
    using Parsed = std::optional<std::pair<MemeEmotion, double>>;
    // Text around the object is tolerated, but the object must be complete. A missing or null
    // confidence becomes 0.5, and numbers are clamped to 0..1, so 1.7 gives 1.0 and -0.3 gives
    // 0.0. A confidence of another type, such as the string "0.8", rejects the whole answer.
    // Emotion names are case-sensitive, and "none" yields no reaction.
    const std::pair<const char*, Parsed> cases[] = {
        {R"({"emotion":"amused","confidence":0.8,"reason":"ha"})", std::pair{MemeEmotion::amused, 0.8}},
        {"Sure! Here it is: {\"emotion\": \"smug\", \"confidence\": 0.7} hope that helps",
         std::pair{MemeEmotion::smug, 0.7}},
        {"```json\n{\"emotion\":\"shocked\",\"confidence\":0.9}\n```", std::pair{MemeEmotion::shocked, 0.9}},
        {R"({"emotion":"amused"})", std::pair{MemeEmotion::amused, 0.5}},
        {R"({"emotion":"amused","confidence":null})", std::pair{MemeEmotion::amused, 0.5}},
        {R"({"emotion":"amused","confidence":1.7})", std::pair{MemeEmotion::amused, 1.0}},
        {R"({"emotion":"amused","confidence":-0.3})", std::pair{MemeEmotion::amused, 0.0}},
        {R"({"emotion":"amused","confidence":"0.8"})", std::nullopt},
        {R"({"emotion":"none","confidence":0.9})", std::nullopt},
        {R"({"emotion":"None","confidence":0.9})", std::nullopt},
        {R"({"emotion":"Amused","confidence":0.9})", std::nullopt},
        {R"({"emotion":3,"confidence":0.9})", std::nullopt},
        {R"({"confidence":0.9})", std::nullopt},
        {R"({"emotion":"amused","confidence":0.9)", std::nullopt},
        {"no json here", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MemeClassifierService::parseReaction(text), expected) << text;
}

TEST_F(ClassifierFixture, DeliversAReactionAndCountsTheCall)
{
    server.enqueue(answer(R"({"emotion":"amused","confidence":0.9,"reason":"ha"})"));
    const ChatMessage assistant = message(ChatMessage::Role::assistant, "It compiled!");
    const auto reaction = react(assistant);
    ASSERT_TRUE(reaction);
    EXPECT_EQ(reaction->emotion, MemeEmotion::amused);
    EXPECT_EQ(reaction->confidence, 0.9);
    EXPECT_TRUE(reaction->meme.emotions.count(MemeEmotion::amused));
    // The same reaction reaches the caller twice, as the return value and through the delivery
    // callback.
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered.first(), *reaction);
    EXPECT_EQ(service->lastError(), std::nullopt);
    EXPECT_EQ(usage.snapshot().librarianCalls, 1);
    EXPECT_EQ(usage.snapshot().librarianPromptTokens, 120);
    EXPECT_EQ(usage.snapshot().librarianCompletionTokens, 9);

    ASSERT_EQ(server.requestCount(), 1);
    const QJsonObject sent = body(server.lastRequest());
    EXPECT_EQ(sent["max_tokens"].toInt(), 200);
    EXPECT_EQ(sent["temperature"].toDouble(), 0.2);
    const QJsonArray messages = sent["messages"].toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0]["role"].toString(), "user");
    // The whole exchange goes out as one user message built by the prompt function; no system
    // message is sent.
    EXPECT_EQ(messages[0]["content"].toString(), Prompts::memeReaction("it finally compiled", "It compiled!"));
    const QJsonObject format = sent["response_format"].toObject();
    EXPECT_EQ(format["type"].toString(), "json_schema");
    EXPECT_EQ(format["json_schema"]["name"].toString(), "meme_reaction");
    EXPECT_EQ(format["json_schema"]["strict"].toBool(), true);
    EXPECT_EQ(format["json_schema"]["schema"].toObject(),
              JSONValue::object(MemeClassifierSchemas::reaction()).toJson().toObject());
}

TEST_F(ClassifierFixture, MessagesAreClippedToTwelveHundredCharacters)
{
    // The two lengths sit on either side of the limit: 1200 characters pass unchanged, while 1201
    // are cut to 1200 plus an ellipsis. User text and reply are clipped separately.
    const QString exact(1200, 'x');
    const QString over(1201, 'y');
    // A "none" answer picks no meme, so the first call can't start a cooldown that would hold back
    // the second.
    server.enqueue(answer(R"({"emotion":"none"})"));
    server.enqueue(answer(R"({"emotion":"none"})"));
    react(message(ChatMessage::Role::assistant, exact), 0, exact);
    react(message(ChatMessage::Role::assistant, over), 10, over);
    ASSERT_EQ(server.requestCount(), 2);
    const auto content = [&](int i) { return body(server.requests()[i])["messages"][0]["content"].toString(); };
    EXPECT_EQ(content(0), Prompts::memeReaction(exact, exact));
    const QString clipped = QString(1200, 'y') + QStringLiteral("…");
    EXPECT_EQ(content(1), Prompts::memeReaction(clipped, clipped));
}

TEST_F(ClassifierFixture, EachReplyIsTakenUpOnceAndOnlyWhenEligible)
{
    // Meme mode off: the reply is not marked, so it can be classified later.
    enabled = false;
    const ChatMessage reply = message(ChatMessage::Role::assistant, "ok");
    EXPECT_FALSE(react(reply));
    enabled = true;
    // A message with the user role in the reply's place is turned away before any request.
    EXPECT_FALSE(react(message(ChatMessage::Role::user, "not a reply")));
    EXPECT_EQ(server.requestCount(), 0);

    // The reply is marked when it is taken up, not when it succeeds, so this failure uses up its
    // one chance.
    server.enqueue(FakeResponse::json(R"({"error":"down"})", 503));
    EXPECT_FALSE(react(reply));
    EXPECT_EQ(server.requestCount(), 1);
    // Even after a failure, the same reply never reaches the model again.
    EXPECT_FALSE(react(reply, 60));
    EXPECT_EQ(server.requestCount(), 1);

    // No provider, or no usable meme: nothing is asked.
    provider.reset();
    EXPECT_FALSE(reactToNew());
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ClassifierFixture, CooldownRunsFromTheLastPick)
{
    server.enqueue(answer(R"({"emotion":"shocked","confidence":0.8})"));
    ASSERT_TRUE(reactToNew(0));
    const ChatMessage early = message(ChatMessage::Role::assistant, "early");
    // At 4.4 s the cooldown still runs. The reply is dropped without a request, yet it counts as
    // taken up.
    EXPECT_FALSE(react(early, 4.4));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(react(early, 30)); // taken up at 4.4 s, never classified

    // Exactly the cooldown is enough; the only shocked meme is shown again.
    server.enqueue(answer(R"({"emotion":"shocked","confidence":0.8})"));
    // The cooldown counts from the pick at 0 s, so 4.5 s is just enough. The call made for 30 s in
    // between didn't move it.
    const auto again = reactToNew(4.5);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->meme.id, "solo.png");
    EXPECT_EQ(delivered.size(), 2);
}

TEST_F(ClassifierFixture, TheLastMemeIsAvoidedWhenAnotherFits)
{
    server.enqueue(answer(R"({"emotion":"amused","confidence":0.8})"));
    server.enqueue(answer(R"({"emotion":"amused","confidence":0.8})"));
    server.enqueue(answer(R"({"emotion":"amused","confidence":0.8})"));
    // Calls 10 s apart clear the cooldown. With two amused memes, avoiding the last one makes them
    // alternate, for example a, b, a.
    const auto first = reactToNew(0);
    const auto second = reactToNew(10);
    const auto third = reactToNew(20);
    ASSERT_TRUE(first && second && third);
    EXPECT_NE(first->meme.id, second->meme.id);
    EXPECT_NE(second->meme.id, third->meme.id);
}

TEST_F(ClassifierFixture, ConfidenceGateAndMissingMemesClearTheError)
{
    server.enqueue(FakeResponse::json(R"({"error":"boom"})", 500));
    EXPECT_FALSE(reactToNew());
    // An error must be present here, or the later check that it was cleared would prove nothing.
    ASSERT_TRUE(service->lastError());

    // An answer without confidence counts 0.5, below the minimum.
    server.enqueue(answer(R"({"emotion":"amused"})"));
    EXPECT_FALSE(reactToNew(1));
    EXPECT_EQ(service->lastError(), std::nullopt);
    // The failed call isn't counted, while the answered one is, although it led to no meme.
    EXPECT_EQ(usage.snapshot().librarianCalls, 1);

    // Sets the error again, so that the no-matching-meme path is shown to clear it by itself.
    server.enqueue(FakeResponse::json(R"({"error":"boom"})", 500));
    EXPECT_FALSE(reactToNew(2));
    LogCapture log;
    server.enqueue(answer(R"({"emotion":"smug","confidence":0.99})"));
    EXPECT_FALSE(reactToNew(3));
    EXPECT_TRUE(log.contains(R"(daror: meme mode: no meme tagged "smug" in the library)"));
    EXPECT_EQ(service->lastError(), std::nullopt);

    server.enqueue(answer(R"({"emotion":"amused","confidence":0.55})"));
    // Calls one second apart get through because failures, low confidence and a missing meme don't
    // start the cooldown. With 0.5 refused and 0.55 accepted, the minimum lies between them.
    const auto shown = reactToNew(4);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->confidence, 0.55);
    EXPECT_TRUE(delivered.size() == 1);
}

TEST_F(ClassifierFixture, RefusedSchemaIsRetriedOnceInJsonObjectMode)
{
    // These statuses are taken as a refusal of the schema format, 429 included, and lead to one
    // more request with the plain JSON format.
    for (int status : {400, 422, 429}) {
        SCOPED_TRACE(status);
        const int before = server.requestCount();
        server.enqueue(FakeResponse::json(R"({"error":"schema unsupported"})", status));
        server.enqueue(answer(R"({"emotion":"shocked","confidence":0.9})"));
        LogCapture log;
        // Scaling by the status gives 40000, 42200 and 42900 s, so each round falls well outside
        // the cooldown of the one before.
        ASSERT_TRUE(reactToNew(100.0 * status));
        ASSERT_EQ(server.requestCount(), before + 2);
        EXPECT_EQ(body(server.requests()[before + 1])["response_format"].toObject(),
                  (QJsonObject{{"type", "json_object"}}));
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("daror: meme mode: json_schema rejected (HTTP %1); "
                                                          "retrying with json_object")
                                               .arg(status)});
    }

    // A second refusal is the failure; a server error is never retried.
    server.enqueue(FakeResponse::json(R"({"error":"no"})", 400));
    server.enqueue(FakeResponse::json(R"({"error":"still no"})", 400));
    const int before = server.requestCount();
    EXPECT_FALSE(reactToNew(50000));
    EXPECT_EQ(server.requestCount(), before + 2);
    ASSERT_TRUE(service->lastError());

    server.enqueue(FakeResponse::json(R"({"error":"boom"})", 500));
    // Created after the double refusal, so the exact comparison below sees just the line logged
    // for the 500.
    LogCapture log;
    EXPECT_FALSE(reactToNew(60000));
    EXPECT_EQ(server.requestCount(), before + 3);
    ASSERT_TRUE(service->lastError());
    EXPECT_TRUE(service->lastError()->contains("500"));
    EXPECT_EQ(log.lines(), QStringList{"daror: meme classification failed: " + *service->lastError()});
}

TEST_F(ClassifierFixture, EmptyLibraryAsksNothing)
{
    // The library object already exists by now, so this also shows that its contents aren't fixed
    // at construction.
    QFile::remove(temp.file("memes/memes.json"));
    EXPECT_FALSE(reactToNew());
    EXPECT_EQ(server.requestCount(), 0);
}
