/*
 * Drives the streaming chat provider over HTTP against a fake server and checks both directions:
 * the request it sends, and the events or the error it reports. A test queues its answer first,
 * then lets the fixture's run() stream the reply to its end, and afterwards inspects the collected
 * stream together with the request the server recorded. Server and network session are shared
 * within one test, and loops over cases queue one answer for each run. Two tests leave this path:
 * the transport test sets up a server for each attempt, and the last one drops a stream after its
 * first event and watches the connection close.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

#include "support/FakeHttpServer.h"
#include "support/ReservedPort.h"
#include "StreamTestSupport.h"
#include "llm/OpenAICompatibleProvider.h"

namespace {

// The blank line ends the event. The JSON must stay on one line, since a line break inside it
// would split the data line in two.
QByteArray dataLine(const QByteArray& json)
{
    return "data: " + json + "\n\n";
}

// The text is pasted into the JSON string without escaping, so it must hold no quote, backslash or
// control character. Bytes beyond ASCII have to be valid UTF-8.
QByteArray tokenLine(const QByteArray& text)
{
    return dataLine(R"({"choices":[{"delta":{"content":")" + text + R"("}}]})");
}

// googletest builds a new fixture for each test, so the queued answers and the request count of
// one test don't reach the next.
class OpenAICompatibleProviderTest : public ::testing::Test
{
protected:
    // A complete configuration that each test copies and then alters. The expected URLs, headers
    // and redacted texts below depend on these values: changing the key, for example, breaks both
    // the Authorization check and the case in which the server echoes "sk-test".
    LLMConfiguration bearerConfiguration() const
    {
        LLMConfiguration configuration;
        configuration.providerName = QStringLiteral("deepinfra");
        // Ends in a slash, while the cloud route test uses a base without one. Both must join with
        // the completions path through exactly one slash.
        configuration.baseURL = server.url(QStringLiteral("/v1/openai/"));
        configuration.modelID = QStringLiteral("test-model");
        configuration.apiKey = QStringLiteral("sk-test");
        configuration.includeStreamUsage = true;
        configuration.useCloudAccessKeyHeader = false;
        configuration.completionsPath = QStringLiteral("chat/completions");
        return configuration;
    }

    // Without messages a single user "hello" is sent, which the cloud route test expects word for
    // word. The token limit 256 and the temperature 0.5 are fixed here and come back as max_tokens
    // and temperature in the expected body.
    CollectedStream run(const LLMConfiguration& configuration, QList<LLMMessage> messages = {},
                        LLMResponseFormat format = LLMResponseFormat::text(),
                        std::optional<QList<LLMToolDefinition>> tools = std::nullopt, double timeout = 120)
    {
        if (messages.isEmpty())
            messages = {makeMessage(LLMMessage::Role::user, QStringLiteral("hello"))};
        // Lives on the stack of this method, which is enough because waitFor returns only when the
        // stream has been collected.
        OpenAICompatibleProvider provider(configuration, &session, timeout);
        // waitFor runs an event loop until the coroutine is done, so network events are still
        // handled while this call blocks.
        return QCoro::waitFor(collect(provider.streamChat(messages, 256, 0.5, format, tools)));
    }

    // A body that is no JSON object reads as an empty object. Checks for absent keys would pass on
    // that too, so a test needs at least one check for content that must be present.
    QJsonObject lastBody() const { return QJsonDocument::fromJson(server.lastRequest().body).object(); }

    // Declared before the session and therefore destroyed after it: the client side goes first.
    FakeHttpServer server;
    QNetworkAccessManager session;
};

TEST_F(OpenAICompatibleProviderTest, BearerRequestCarriesTheExactBodyAndHeaders)
{
    server.enqueue(FakeResponse::sse({"data: [DONE]\n\n"}));

    // The arguments are JSON kept as text. In the body they must come out as an escaped string,
    // not as a nested object.
    LLMToolCall call{QStringLiteral("call_1"), QStringLiteral("memory_read"), QStringLiteral("{\"id\":\"a\"}"), {}};
    LLMMessage system = makeMessage(LLMMessage::Role::system, QStringLiteral("be kind"));
    system.imageJPEG = QByteArray("ignored"); // only a user message carries an image
    LLMMessage userWithImage = makeMessage(LLMMessage::Role::user, QStringLiteral("look"));
    // The explicit length covers four header bytes and five of " jpeg". Nine bytes give twelve
    // base64 characters without padding: "/9j/", "4CBq" and "cGVn", as in the expected data URL.
    userWithImage.imageJPEG = QByteArray("\xFF\xD8\xFF\xE0 jpeg", 9);
    // Tool calls on a user message must not be sent: the expected user entry below has no
    // tool_calls.
    userWithImage.toolCalls = QList<LLMToolCall>{call};
    // With calls and no text, the assistant entry leaves out "content" altogether. Compare
    // assistantEmpty, whose list of calls is present but empty: it is sent with an empty "content"
    // and without tool_calls.
    LLMMessage assistantCalling = makeMessage(LLMMessage::Role::assistant, QString());
    assistantCalling.toolCalls = QList<LLMToolCall>{call};
    LLMMessage toolAnswer = makeMessage(LLMMessage::Role::tool, QStringLiteral("note text"));
    // Copied before the ID is set, so the first answer stays without one and is expected with an
    // empty tool_call_id instead of a missing key.
    LLMMessage toolAnswerWithID = toolAnswer;
    toolAnswerWithID.toolCallID = QStringLiteral("call_1");
    LLMMessage assistantEmpty = makeMessage(LLMMessage::Role::assistant, QString());
    assistantEmpty.toolCalls = QList<LLMToolCall>{};

    const JSONValue::Object schema{{"type", JSONValue::string("object")}};
    const QList<LLMToolDefinition> tools{
        {QStringLiteral("memory_read"), QStringLiteral("Read a note"), {{"type", JSONValue::string("object")}}},
        {QStringLiteral("web"), QStringLiteral("Search"), {{"minimum", JSONValue::number(1.5)}}},
    };

    const CollectedStream stream = run(
        bearerConfiguration(), {system, userWithImage, assistantCalling, toolAnswer, toolAnswerWithID, assistantEmpty},
        LLMResponseFormat::jsonSchema(QStringLiteral("reply"), schema), tools);
    ASSERT_FALSE(stream.error) << stream.errorText().toStdString();

    const FakeRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, QStringLiteral("/v1/openai/chat/completions"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    EXPECT_FALSE(request.hasHeader("X-Tobbin-Cloud-Key"));
    EXPECT_FALSE(request.hasHeader("X-Tobbin-Lane"));
    // JSON escapes line breaks inside strings, so a raw one could only come from indented output.
    EXPECT_FALSE(request.body.contains('\n')) << "compact serialisation";

    // Spacing and key order in this text don't matter, because both sides are compared as parsed
    // objects. The order of tools and messages does matter, since they are arrays.
    const QByteArray expected = R"({
        "model": "test-model",
        "max_tokens": 256,
        "temperature": 0.5,
        "stream": true,
        "stream_options": {"include_usage": true},
        "response_format": {"type": "json_schema",
                            "json_schema": {"name": "reply", "strict": true, "schema": {"type": "object"}}},
        "tools": [
            {"type": "function", "function": {"name": "memory_read", "description": "Read a note",
                                              "parameters": {"type": "object"}}},
            {"type": "function", "function": {"name": "web", "description": "Search",
                                              "parameters": {"minimum": 1.5}}}
        ],
        "tool_choice": "auto",
        "messages": [
            {"role": "system", "content": "be kind"},
            {"role": "user", "content": [
                {"type": "text", "text": "look"},
                {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,/9j/4CBqcGVn"}}
            ]},
            {"role": "assistant", "tool_calls": [
                {"id": "call_1", "type": "function", "function": {"name": "memory_read", "arguments": "{\"id\":\"a\"}"}}
            ]},
            {"role": "tool", "tool_call_id": "", "content": "note text"},
            {"role": "tool", "tool_call_id": "call_1", "content": "note text"},
            {"role": "assistant", "content": ""}
        ]
    })";
    EXPECT_EQ(lastBody(), QJsonDocument::fromJson(expected).object()) << request.body.toStdString();
}

TEST_F(OpenAICompatibleProviderTest, CloudKeyRouteSendsTheKeyAndLaneHeaders)
{
    struct Case
    {
        // nullopt means that no lane header may be sent at all, not one with an empty value.
        std::optional<QString> lane;
        QString path;
        LLMResponseFormat format;
        QJsonObject responseFormat;
    };
    const QList<Case> cases = {
        {QStringLiteral("vision"), QStringLiteral("vision/completions"), LLMResponseFormat::jsonObject(),
         QJsonObject{{"type", "json_object"}}},
        {std::nullopt, QStringLiteral("chat/completions"), LLMResponseFormat::text(), QJsonObject{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        server.enqueue(FakeResponse::sse({"data: [DONE]\n\n"}));
        LLMConfiguration configuration = bearerConfiguration();
        configuration.providerName = QStringLiteral("tobbinbuddy-cloud");
        configuration.baseURL = server.url(QStringLiteral("/v1")); // no trailing slash
        configuration.apiKey = QStringLiteral("cloud-key");
        configuration.useCloudAccessKeyHeader = true;
        configuration.includeStreamUsage = false;
        configuration.completionsPath = c.path;
        configuration.lane = c.lane;

        // The tool list is given but empty, unlike the nullopt that run() uses by default. Both
        // tools and tool_choice must then be left out.
        const CollectedStream stream = run(configuration, {}, c.format, QList<LLMToolDefinition>{});
        ASSERT_FALSE(stream.error) << stream.errorText().toStdString();

        const FakeRequest request = server.lastRequest();
        EXPECT_EQ(request.path, QStringLiteral("/v1/") + c.path);
        EXPECT_EQ(request.header("X-Tobbin-Cloud-Key"), "cloud-key");
        EXPECT_EQ(request.hasHeader("X-Tobbin-Lane"), c.lane.has_value());
        if (c.lane) {
            EXPECT_EQ(request.header("X-Tobbin-Lane"), c.lane->toUtf8());
        }
        // The key travels in one header only: the cloud route replaces the bearer header and does
        // not add to it.
        EXPECT_FALSE(request.hasHeader("Authorization"));

        const QJsonObject body = lastBody();
        EXPECT_FALSE(body.contains("stream_options"));
        EXPECT_FALSE(body.contains("tools")) << "an empty tool list sends no tools";
        EXPECT_FALSE(body.contains("tool_choice"));
        // A missing key reads as an empty object, which is how the text format case states that no
        // response_format is sent.
        EXPECT_EQ(body.value("response_format").toObject(), c.responseFormat);
        // The extra parentheses keep the preprocessor from splitting the braces at their commas.
        EXPECT_EQ(body.value("messages").toArray(), (QJsonArray{QJsonObject{{"role", "user"}, {"content", "hello"}}}));
    }
}

TEST_F(OpenAICompatibleProviderTest, StreamsEventsCutAnywhereByTheNetwork)
{
    // Call 1 arrives before call 0, and the arguments of call 0 come in two parts, {"n": and 1},
    // which must join to {"n":1}. Call 1 never gets arguments. The closing [DONE] has no line end,
    // so it must be recognised when the body ends.
    const QByteArray body =
        tokenLine("Gr\xC3\xBC\xC3\x9F") + "\r\n" +
        dataLine(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"two"}}]}}]})") +
        dataLine(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"one",)"
                 R"("arguments":"{\"n\":"}}]}}]})") +
        dataLine(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]}}]})") +
        dataLine(R"({"choices":[],"usage":{"prompt_tokens":30,"completion_tokens":9}})") + "data: [DONE]";
    // Cut inside the "ü" and between a "\r" and its "\n".
    const qsizetype insideCharacter = body.indexOf("\xC3\xBC") + 1;
    // The added "\r\n" is the only one in the body, so indexOf finds it without doubt. Adding 1
    // leaves the "\r" at the end of the second piece and the "\n" at the start of the third.
    const qsizetype insideCRLF = body.indexOf("\r\n") + 1;
    // The four pieces must add up to the body without gap or overlap. The third is 40 bytes long
    // and so ends within the first tool call line, which makes the parser carry half a line over
    // as well.
    server.enqueue(
        FakeResponse::sse({body.left(insideCharacter), body.mid(insideCharacter, insideCRLF - insideCharacter),
                           body.mid(insideCRLF, 40), body.mid(insideCRLF + 40)},
                          5));

    const CollectedStream stream = run(bearerConfiguration());
    ASSERT_FALSE(stream.error) << stream.errorText().toStdString();
    // Usage is reported as soon as its line is read, whereas tool calls are held back until the
    // end and sorted by index. That is why "a" precedes "b" and the calls follow the usage.
    EXPECT_EQ(stream.lines(), (QStringList{
                                  "token:Grüß",
                                  "usage:30/9",
                                  R"(calls:[a one raw={"n":1} parsed={"n":1} | b two raw= parsed={}])",
                                  "finished",
                              }));
}

TEST_F(OpenAICompatibleProviderTest, EndsWithoutDoneAndWithServerErrors)
{
    struct Case
    {
        const char* name;
        FakeResponse response;
        QStringList events;
        // Empty for a stream that must end without an error.
        QString error;
    };
    // A body that simply closes still counts as a finished reply, but an error object ends the
    // stream at once: the later "x" token and the finished event must not appear. For HTTP errors
    // the body text follows the status, even when it is empty. The last case expects the
    // configured key to be replaced in the text the server sent.
    const QList<Case> cases = {
        {"body closes without [DONE]", FakeResponse::sse({tokenLine("hi")}), {"token:hi", "finished"}, QString()},
        {"server error inside a 200 stream",
         FakeResponse::sse({tokenLine("par"), dataLine(R"({"error":{"message":"model overloaded"}})"), tokenLine("x")}),
         {"token:par"},
         QStringLiteral("Invalid response: model overloaded")},
        {"401 with an empty body", FakeResponse::withStatus(401), {}, QStringLiteral("API error 401: ")},
        {"429 with a JSON body",
         FakeResponse::json(R"({"error":"slow down"})", 429),
         {},
         QStringLiteral(R"(API error 429: {"error":"slow down"})")},
        {"an in-stream error echoing the key",
         FakeResponse::sse({dataLine(R"({"error":{"message":"key sk-test was revoked"}})")}),
         {},
         QStringLiteral("Invalid response: key [redacted] was revoked")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        const CollectedStream stream = run(bearerConfiguration());
        EXPECT_EQ(stream.lines(), c.events);
        EXPECT_EQ(stream.errorText(), c.error);
        // The failures must arrive as LLMError, not as a network error, even though a status such
        // as 401 also makes Qt's reply report an error.
        if (!c.error.isEmpty()) {
            EXPECT_TRUE(stream.llmError().has_value());
        }
    }
}

TEST_F(OpenAICompatibleProviderTest, ErrorBodyIsCollectedUpToAboutTwoThousandCharacters)
{
    QByteArray lines;
    // The letter changes from line to line, so a lost or swapped line would show in the
    // comparison.
    for (int i = 0; i < 50; ++i)
        lines += QByteArray(99, char('a' + i % 26)) + "\n";
    server.enqueue(FakeResponse::text(lines, 500));

    const CollectedStream stream = run(bearerConfiguration());
    const std::optional<LLMError> error = stream.llmError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LLMError::Kind::http);
    EXPECT_EQ(error->statusCode(), 500);
    // Twenty lines give 1,980 characters, still below the limit of 2,000. The 21st passes it and
    // is kept whole, so 21 * 99 = 2,079 characters remain, without line ends.
    EXPECT_EQ(error->body(), QString::fromLatin1(lines).remove(QLatin1Char('\n')).left(21 * 99));
    // The error keeps the collected body, but its description shows just the first 300 characters
    // and an ellipsis.
    EXPECT_EQ(error->description(), QStringLiteral("API error 500: ") + error->body().left(300) + QStringLiteral("…"));
}

TEST_F(OpenAICompatibleProviderTest, MissingModelOrKeyFailsWithoutARequest)
{
    // The first pass clears the model ID, the second the key, each on a new configuration so that
    // exactly one value is missing.
    for (const bool missingModel : {true, false}) {
        LLMConfiguration configuration = bearerConfiguration();
        (missingModel ? configuration.modelID : configuration.apiKey).clear();
        const CollectedStream stream = run(configuration);
        const std::optional<LLMError> error = stream.llmError();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), LLMError::Kind::notConfigured);
        EXPECT_TRUE(error->detail().contains(missingModel ? "MAIN_MODEL_ID" : "MAIN_MODEL_API_KEY"));
        EXPECT_TRUE(error->detail().contains("cloud access key"));
    }
    // Covers both passes: the check for missing values has to come before anything is sent.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(OpenAICompatibleProviderTest, TransportFailuresPassThroughAfterTheEventsSoFar)
{
    struct Case
    {
        const char* name;
        FakeResponse response;
        QStringList events;
        QNetworkReply::NetworkError code;
        // Short only where the time-out is the point: a busy machine may leave a cut unread for longer.
        double idleTimeout;
    };
    const QList<Case> cases = {
        {"stall after a token hits the idle time-out",
         FakeResponse::sse({tokenLine("one")}).endingWith(FakeResponse::Ending::Stall),
         {"token:one"},
         QNetworkReply::TimeoutError,
         1},
        {"connection cut mid-body",
         FakeResponse::cut(tokenLine("one")),
         {"token:one"},
         QNetworkReply::RemoteHostClosedError,
         30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A short time-out may run out on a busy machine before the request reached the server: such an attempt
        // shows nothing of the case and is made again. Each attempt has a server of its own, so an answer an
        // earlier attempt never fetched cannot reach a later one.
        constexpr int attempts = 10;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            FakeHttpServer own;
            own.enqueue(c.response);
            LLMConfiguration configuration = bearerConfiguration();
            // bearerConfiguration() points at the fixture's server, so the address has to be
            // replaced for the attempt to reach its own.
            configuration.baseURL = own.url(QStringLiteral("/v1/openai/"));
            // Started anew for each attempt, so the limit below measures one run and not the sum
            // of the repeated ones.
            QElapsedTimer elapsed;
            elapsed.start();
            const CollectedStream stream =
                run(configuration, {}, LLMResponseFormat::text(), std::nullopt, c.idleTimeout);
            const std::optional<NetworkError> error = stream.networkError();
            ASSERT_TRUE(error) << stream.errorText().toStdString();
            // A time-out with no event at all says nothing about a stall after a token. Only the
            // time-out case can be repeated, and the tenth attempt is judged in any event: its
            // empty event list then fails the comparison below instead of passing unnoticed.
            const bool tooLateToShow = c.code == QNetworkReply::TimeoutError && stream.lines().isEmpty() &&
                                       error->code() == QNetworkReply::TimeoutError;
            if (tooLateToShow && attempt < attempts)
                continue;
            EXPECT_EQ(stream.lines(), c.events) << "no toolCalls or finished after a failure";
            EXPECT_EQ(error->code(), c.code) << error->message().toStdString();
            // The stream's own idle time-out, not a longer one; a cut unnoticed would end as a time-out.
            if (c.code == QNetworkReply::TimeoutError) {
                EXPECT_LT(elapsed.elapsed(), 10000);
            }
            EXPECT_EQ(own.requestCount(), 1) << "never sent twice";
            // The first attempt that shows the case settles it.
            break;
        }
    }

    // Nothing listens on this port.
    const ReservedPort closed;
    // Port 0 can't be connected to, so without a real port number the refusal below would prove
    // nothing.
    ASSERT_TRUE(closed.port());
    LLMConfiguration configuration = bearerConfiguration();
    configuration.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closed.port()));
    const CollectedStream refused = run(configuration);
    ASSERT_TRUE(refused.networkError());
    EXPECT_EQ(refused.networkError()->code(), QNetworkReply::ConnectionRefusedError);
}

// Takes over the provider, so that it lives as long as the coroutine does. The inner block
// destroys the iterator and the stream first, while the provider still exists: that is the
// abandonment under test.
QCoro::Task<QStringList> readOneEventThenAbandon(std::unique_ptr<OpenAICompatibleProvider> provider)
{
    QStringList seen;
    {
        auto stream = provider->streamChat({makeMessage(LLMMessage::Role::user, QStringLiteral("hi"))}, 10, 0.1,
                                           LLMResponseFormat::text(), std::nullopt);
        auto it = co_await stream.begin();
        // A stream that ends or fails before its first event compares equal to end(), and its
        // iterator must not be read. The list then stays empty and the caller's comparison fails.
        if (it != stream.end())
            seen << describe(*it);
    }
    co_return seen;
}

TEST_F(OpenAICompatibleProviderTest, AbandoningTheStreamAbortsTheRequest)
{
    server.enqueue(FakeResponse::sse({tokenLine("first"), tokenLine("second")}, 60000));
    // The session belongs to the fixture and outlives the provider, so a closed connection can't
    // be put down to the session being destroyed.
    auto provider = std::make_unique<OpenAICompatibleProvider>(bearerConfiguration(), &session, 120);
    const QStringList seen = QCoro::waitFor(readOneEventThenAbandon(std::move(provider)));
    EXPECT_EQ(seen, QStringList{"token:first"});

    // The client closes its connection; the server sees it go.
    QElapsedTimer elapsed;
    // The closing reaches the server through the event loop, so events are processed until the
    // count drops to zero. After five seconds the loop gives up and the check below reports the
    // connection still open.
    elapsed.start();
    while (server.openConnections() > 0 && elapsed.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(server.openConnections(), 0);
}

} // namespace
