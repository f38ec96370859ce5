/*
 * Checks how a JSON object is taken out of a model's reply, and how a request with a schema falls
 * back to a plain JSON object when it is refused. The extraction tests call the functions directly
 * on text. The fallback test runs a scripted provider that records each call, then compares the
 * answer or error, the formats asked for and the log lines with a table.
 */
#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>

#include "StreamTestSupport.h"
#include "llm/LLMReplies.h"
#include "util/Log.h"

namespace {

// Answers each call from a script: an error, or the text as one token; records the format each call asked for.
class ScriptedFormatProvider : public LLMProvider
{
public:
    explicit ScriptedFormatProvider(QList<std::optional<LLMError>> script) : m_script(std::move(script)) {}

    LLMConfiguration configuration() const override { return {}; }

    QCoro::AsyncGenerator<LLMStreamEvent> streamChat(QList<LLMMessage> messages, int maxTokens, double,
                                                     LLMResponseFormat format,
                                                     std::optional<QList<LLMToolDefinition>>) override
    {
        // Recorded before the error can be thrown, so refused calls are listed too.
        formats.append(format.kind());
        maxTokensSeen.append(maxTokens);
        messagesSeen.append(messages.size());
        // The format was just appended, so size() - 1 is the index of this call. Past the end of
        // the script value() returns an empty optional, which means an answer, so an unexpected
        // extra call shows up in formats and does not crash.
        const std::optional<LLMError> step = m_script.value(formats.size() - 1);
        if (step)
            throw *step;
        co_yield LLMStreamEvent::token(QStringLiteral("{\"ok\": true}"));
    }

    QList<LLMResponseFormat::Kind> formats;
    QList<int> maxTokensSeen;
    QList<qsizetype> messagesSeen;

private:
    QList<std::optional<LLMError>> m_script;
};

// Just one of the two is filled: a completion leaves error empty, and an exception leaves text
// empty.
struct Outcome
{
    QString text;
    QString error;
};

// QCoro::waitFor never returns when its task throws, so the error is caught inside the coroutine.
QCoro::Task<Outcome> completeWithSchema(std::shared_ptr<LLMProvider> provider, std::function<bool()> mayRetry)
{
    try {
        // The 77 tokens and the single message are checked again in the test, to show that a retry
        // sends the same request.
        auto task = LLMReplies::completeWithSchema(
            provider, {makeMessage(LLMMessage::Role::user, QStringLiteral("hi"))}, 77, 0.3, QStringLiteral("shape"),
            JSONValue::Object{}, QStringLiteral("job"), std::move(mayRetry));
        const LLMCompletion completion = co_await task;
        co_return Outcome{completion.text, {}};
    } catch (const std::exception& e) {
        co_return Outcome{{}, QString::fromUtf8(e.what())};
    }
}

} // namespace

// The cut runs from the first opening brace to the one that closes it, and a stray closing brace
// before that is skipped. In {"a": {"b": 1} the depth goes 1, 2, 1 and never gets back to 0, so
// there is no object. Of two objects in a row only the first is returned.
TEST(LLMRepliesJSON, ExtractJSONObjectCutsTheFirstBalancedObject)
{
    const struct
    {
        QString reply;
        std::optional<QString> expected;
    } cases[] = {
        {"Here it is:\n```json\n{\"a\": {\"b\": 1}}\n```\nHope that helps.", QString("{\"a\": {\"b\": 1}}")},
        {"no object at all", std::nullopt},
        {"{\"a\": {\"b\": 1}", std::nullopt},
        {"} stray {\"x\": 1} {\"y\": 2}", QString("{\"x\": 1}")},
        // Quotes mean nothing to the walk: a brace inside a string ends the cut.
        {"{\"t\": \"a}b\"}", QString("{\"t\": \"a}")},
        // A brace carrying a combining mark is another character.
        {QString::fromUtf8("{\xCC\x81 {\"x\": 1}"), QString("{\"x\": 1}")},
        {QString::fromUtf8("{\"x\": \"}\xCC\x81\"}"), QString::fromUtf8("{\"x\": \"}\xCC\x81\"}")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LLMReplies::extractJSONObject(c.reply), c.expected) << c.reply.toStdString();
}

// A balanced cut is not enough, the text must also parse: {not json} has matching braces and still
// gives nullopt, as do an unclosed object and an empty reply.
TEST(LLMRepliesJSON, ObjectOfParsesOnlyAValidObject)
{
    EXPECT_EQ(LLMReplies::objectOf("Sure: {\"a\": [1, {\"b\": 2}]} done"),
              (QJsonObject{{"a", QJsonArray{1, QJsonObject{{"b", 2}}}}}));
    EXPECT_EQ(LLMReplies::objectOf("{not json}"), std::nullopt);
    EXPECT_EQ(LLMReplies::objectOf("{\"a\": 1"), std::nullopt);
    EXPECT_EQ(LLMReplies::objectOf(""), std::nullopt);
}

// HTTP 400, 422 and 429 lead to a second request, while 500 and an unreadable answer do not. There
// is one retry at most: when that fails too, its own error is thrown and not the first one. A
// mayRetry that returns false keeps the first error and also leaves the log empty, since the line
// is written only for a retry.
TEST(LLMRepliesSchema, AClientRefusalIsRetriedOnceAsAPlainJsonObject)
{
    using Kind = LLMResponseFormat::Kind;
    const struct
    {
        const char* name;
        // One entry for each expected call. The stopped caller's row has an answer to spare, so a
        // retry sent by mistake would succeed and be noticed.
        QList<std::optional<LLMError>> script;
        bool mayRetry;
        QList<Kind> formats;
        Outcome outcome;
        QStringList log;
    } cases[] = {
        {"accepted", {std::nullopt}, true, {Kind::jsonSchema}, {"{\"ok\": true}", {}}, {}},
        {"refused, then answered",
         {LLMError::http(422, "no schemas"), std::nullopt},
         true,
         {Kind::jsonSchema, Kind::jsonObject},
         {"{\"ok\": true}", {}},
         {"daror: job: json_schema rejected (HTTP 422); retrying with json_object"}},
        {"rate limited counts as a refusal",
         {LLMError::http(429, "slow down"), std::nullopt},
         true,
         {Kind::jsonSchema, Kind::jsonObject},
         {"{\"ok\": true}", {}},
         {"daror: job: json_schema rejected (HTTP 429); retrying with json_object"}},
        {"the retry's error is thrown",
         {LLMError::http(400, "first"), LLMError::http(400, "second")},
         true,
         {Kind::jsonSchema, Kind::jsonObject},
         {{}, "API error 400: second"},
         {"daror: job: json_schema rejected (HTTP 400); retrying with json_object"}},
        {"a server error is not retried",
         {LLMError::http(500, "down")},
         true,
         {Kind::jsonSchema},
         {{}, "API error 500: down"},
         {}},
        {"a bad answer is not retried",
         {LLMError::invalidResponse("garbled")},
         true,
         {Kind::jsonSchema},
         {{}, LLMError::invalidResponse("garbled").description()},
         {}},
        {"a stopped caller sends nothing more",
         {LLMError::http(400, "refused"), std::nullopt},
         false,
         {Kind::jsonSchema},
         {{}, "API error 400: refused"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row, so the lines compared below belong to this call alone.
        LogCapture log;
        // The test keeps its own share of the provider, so the recorded calls can still be read
        // after the completion is done.
        auto provider = std::make_shared<ScriptedFormatProvider>(c.script);
        const bool mayRetry = c.mayRetry;
        const Outcome outcome = QCoro::waitFor(completeWithSchema(provider, [mayRetry] { return mayRetry; }));
        EXPECT_EQ(outcome.text, c.outcome.text);
        EXPECT_EQ(outcome.error, c.outcome.error);
        EXPECT_EQ(provider->formats, c.formats);
        // The retry repeats the same request in the other format.
        EXPECT_EQ(provider->maxTokensSeen, QList<int>(c.formats.size(), 77));
        EXPECT_EQ(provider->messagesSeen, QList<qsizetype>(c.formats.size(), 1));
        EXPECT_EQ(log.lines(), c.log);
    }
}
