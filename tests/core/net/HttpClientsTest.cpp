// Every remote client (model, Canvas, notes, cloud sync) sends through the one guarded exchange; these cases hold
// for each of them alike: where a redirect may take the secret, what a failure text may show, when silence ends a
// request, that a body is never sent twice, how much of an answer is read, and where a secret may go at all.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <functional>

#include "integrations/CanvasService.h"
#include "integrations/SyncService.h"
#include "llm/OpenAICompatibleProvider.h"
#include "meetings/NoteTakerService.h"
#include "meetings/NotesHTTPClient.h"
#include "net/NetworkError.h"
#include "support/FakeHttpServer.h"
#include "support/TempDir.h"
#include "support/TestWait.h"

namespace {

const QString secret = QStringLiteral("s3cret-7f3a-key");

struct Client
{
    const char* name;
    // The request every case aims at; any other request gets the client's ordinary answer.
    QString keyPath;
    // The request whose answer the client reads whole (sync ignores what a PUT answers, so it is the manifest).
    QString readPath;
    QByteArray secretHeader;
    QByteArray secretValue;
    bool sendsBody;
    qint64 maxBodyBytes;
    // The most characters of an error body its error text keeps.
    qsizetype reasonCharacters;
    std::function<FakeResponse(const FakeRequest&)> ok;
    // One operation of the client against `base` with `key` as its secret; the error it ended with, if any.
    std::function<std::exception_ptr(QNetworkAccessManager&, const QString& base, double idleTimeout,
                                     const QString& key)>
        run;
};

void PrintTo(const Client& client, std::ostream* os)
{
    *os << client.name;
}

std::exception_ptr runModel(QNetworkAccessManager& session, const QString& base, double idleTimeout, const QString& key)
{
    LLMConfiguration configuration;
    configuration.providerName = QStringLiteral("deepinfra");
    configuration.baseURL = QUrl(base + QStringLiteral("/v1"));
    configuration.modelID = QStringLiteral("m");
    configuration.apiKey = key;
    configuration.completionsPath = QStringLiteral("chat/completions");
    OpenAICompatibleProvider provider(configuration, &session, idleTimeout);
    const QList<LLMMessage> messages{
        LLMMessage{LLMMessage::Role::user, QStringLiteral("hi"), std::nullopt, std::nullopt, std::nullopt}};
    return QCoro::waitFor(catching(provider.completeWithUsage(messages, 16, 0.1, LLMResponseFormat::text()))).error;
}

std::exception_ptr runCanvas(QNetworkAccessManager& session, const QString& base, double idleTimeout,
                             const QString& key)
{
    CanvasService canvas(QString(), &session, Clock::system(), idleTimeout);
    return QCoro::waitFor(catching(canvas.fetchCourses(base, key))).error;
}

std::exception_ptr runNotes(QNetworkAccessManager& session, const QString& base, double idleTimeout, const QString& key)
{
    NotesHTTPClient notes({QUrl(base + QStringLiteral("/v1")), key}, &session, idleTimeout);
    const AudioChunk chunk{0, 0, 1200, QByteArray("m4a-bytes")};
    return QCoro::waitFor(catching(notes.complete(NoteTakerService::makeChunkRequest(chunk, {})))).error;
}

// A pass with one local file to push and nothing to pull: the manifest GET, then one PUT.
std::exception_ptr runSync(QNetworkAccessManager& session, const QString& base, double idleTimeout, const QString& key)
{
    TempDir data;
    data.write(QStringLiteral("chat.json"), "[{\"text\": \"hello\"}]");
    MarketConfig market;
    market.backendBaseUrl = base + QStringLiteral("/v1");
    SyncService sync(std::nullopt, &session, market, idleTimeout);
    return QCoro::waitFor(catching(sync.sync(QDateTime::currentDateTimeUtc(), data.path(), key))).error;
}

const Client clients[] = {
    {"model", "/v1/chat/completions", "/v1/chat/completions", "Authorization", "Bearer " + secret.toUtf8(), true,
     OpenAICompatibleProvider::maxStreamBytes, 300,
     [](const FakeRequest&) {
         return FakeResponse::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n", "data: [DONE]\n\n"});
     },
     runModel},
    {"canvas", "/api/v1/courses", "/api/v1/courses", "Authorization", "Bearer " + secret.toUtf8(), false,
     CanvasService::maxResponseBytes, 200, [](const FakeRequest&) { return FakeResponse::json("[]"); }, runCanvas},
    {"notes", "/v1/notes/completions", "/v1/notes/completions", "X-Tobbin-Cloud-Key", secret.toUtf8(), true,
     NotesHTTPClient::maxResponseBytes, 200, [](const FakeRequest&) { return FakeResponse::json(R"({"text": "ok"})"); },
     runNotes},
    {"sync", "/v1/sync/chat.json", "/v1/sync/manifest", "X-Tobbin-Cloud-Key", secret.toUtf8(), true,
     SyncService::maxBlobBytes, 200,
     [](const FakeRequest& request) {
         return request.method == "PUT" ? FakeResponse::withStatus(204) : FakeResponse::json("[]");
     },
     runSync},
};

// Each character of `text` as an HTML entity, in `base` 10 or 16.
QByteArray entities(const QString& text, int base)
{
    QByteArray escaped;
    for (const QChar character : text)
        escaped += (base == 16 ? "&#x" : "&#") + QByteArray::number(character.unicode(), base) + ';';
    return escaped;
}

// `text` as a JSON string's content, escaped the way Go's encoder escapes it ("\u0026" for "&").
QByteArray jsonEscaped(const QString& text)
{
    QByteArray escaped;
    for (const QChar character : text) {
        if (character == u'"')
            escaped += "\\\"";
        else if (character.isLetterOrNumber())
            escaped += QString(character).toUtf8();
        else
            escaped += QStringLiteral("\\u%1").arg(character.unicode(), 4, 16, QLatin1Char('0')).toUtf8();
    }
    return escaped;
}

// Every byte of `text` percent-encoded, with upper-case hex digits.
QByteArray percentEncoded(const QString& text)
{
    QByteArray escaped;
    for (const char byte : text.toUtf8())
        escaped += '%' + QByteArray::number(uchar(byte), 16).rightJustified(2, '0').toUpper();
    return escaped;
}

QString textOf(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

std::optional<NetworkError> networkErrorOf(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

class HttpClientsTest : public ::testing::TestWithParam<Client>
{
protected:
    HttpClientsTest()
    {
        server.setHandler([this](const FakeRequest& request) -> std::optional<FakeResponse> {
            const Client& client = GetParam();
            if (request.path == m_answeredPath && m_answer)
                return m_answer;
            FakeRequest moved = request;
            moved.path.remove(QStringLiteral("/moved"));
            return client.ok(moved);
        });
    }

    // The answer to every request on `path`.
    void answer(const QString& path, const FakeResponse& response)
    {
        m_answeredPath = path;
        m_answer = response;
    }

    std::exception_ptr run(double idleTimeout = 10, const QString& key = secret)
    {
        return GetParam().run(session, server.baseUrl().toString(), idleTimeout, key);
    }

    QList<FakeRequest> requestsTo(const QString& path) const
    {
        QList<FakeRequest> found;
        for (const FakeRequest& request : server.requests()) {
            if (request.path == path)
                found.append(request);
        }
        return found;
    }

    FakeHttpServer server;
    QNetworkAccessManager session;

private:
    QString m_answeredPath;
    std::optional<FakeResponse> m_answer;
};

TEST_P(HttpClientsTest, RedirectsAreFollowedOnlyWithinTheOrigin)
{
    const Client& client = GetParam();
    ASSERT_EQ(run(), nullptr) << "the ordinary exchange works";

    // The same origin: followed, secret and body included.
    answer(client.keyPath, FakeResponse::withStatus(307).header("Location", "/moved" + client.keyPath.toUtf8()));
    const std::exception_ptr followed = run();
    EXPECT_EQ(followed, nullptr) << textOf(followed).toStdString();
    const QList<FakeRequest> sent = requestsTo(client.keyPath);
    const QList<FakeRequest> moved = requestsTo(QStringLiteral("/moved") + client.keyPath);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].header(client.secretHeader), client.secretValue);
    EXPECT_EQ(moved[0].method, sent.last().method);
    EXPECT_EQ(moved[0].body, sent.last().body);
    EXPECT_EQ(moved[0].body.isEmpty(), !client.sendsBody);

    // Another origin: "localhost" is not 127.0.0.1 although it is the same machine.
    FakeHttpServer elsewhere;
    elsewhere.setHandler([&client](const FakeRequest& request) { return std::optional(client.ok(request)); });
    answer(client.keyPath,
           FakeResponse::withStatus(307).header(
               "Location", QStringLiteral("http://localhost:%1%2").arg(elsewhere.port()).arg(client.keyPath).toUtf8()));
    const QString refused = textOf(run());
    EXPECT_TRUE(refused.contains(QLatin1String("307"))) << refused.toStdString();
    EXPECT_EQ(elsewhere.requestCount(), 0) << "the secret never reaches another server";
}

TEST_P(HttpClientsTest, AnEchoedSecretNeverReachesTheErrorText)
{
    const Client& client = GetParam();
    answer(client.keyPath, FakeResponse::withStatus(500, "bad key " + secret.toUtf8() + " (try another)"));
    const QString text = textOf(run());
    EXPECT_TRUE(text.contains(QLatin1String("500"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("bad key [redacted] (try another)"))) << text.toStdString();
    EXPECT_FALSE(text.contains(secret));
}

TEST_P(HttpClientsTest, EveryFormOfTheSentSecretIsKeptOutOfTheErrorText)
{
    const Client& client = GetParam();
    // Typed with blanks around it: it goes out as it stands and the server reads the header without them.
    const QString bare = QStringLiteral("tok&9c1e<77>\"'-x");
    const QString typed = QStringLiteral("  ") + bare + QStringLiteral(" ");
    const QByteArray sentValue = client.secretValue.chopped(secret.size()) + typed.toUtf8();
    const auto page = [](const QByteArray& echo) { return "rejected: " + echo + " <h1>down</h1>"; };
    // An echo that starts five characters before the error text's cut.
    const QByteArray filler = QByteArray(client.reasonCharacters - 17, 'x');
    QString punctuation = bare;
    punctuation.replace(u'-', QStringLiteral("&#45;")).replace(u'&', QStringLiteral("&#38;"));
    struct Echo
    {
        const char* name;
        std::function<QByteArray(const FakeRequest&)> body;
    };
    const Echo echoes[] = {
        {"the header value as read", [&](const FakeRequest& r) { return page(r.header(client.secretHeader)); }},
        {"the secret trimmed", [&](const FakeRequest&) { return page(bare.toUtf8()); }},
        {"the secret as typed", [&](const FakeRequest&) { return page(typed.toUtf8()); }},
        {"the header value as sent", [&](const FakeRequest&) { return page(sentValue); }},
        {"the secret in an HTML page", [&](const FakeRequest&) { return page(bare.toHtmlEscaped().toUtf8()); }},
        {"the apostrophe as &#x27;",
         [&](const FakeRequest&) {
             return page(bare.toHtmlEscaped().replace(u'\'', QStringLiteral("&#x27;")).toUtf8());
         }},
        {"every character a decimal entity", [&](const FakeRequest&) { return page(entities(bare, 10)); }},
        {"every character a hexadecimal entity", [&](const FakeRequest&) { return page(entities(bare, 16)); }},
        {"some characters entities", [&](const FakeRequest&) { return page(punctuation.toUtf8()); }},
        {"a JSON string with \\u escapes",
         [&](const FakeRequest&) { return R"({"error": {"message": "bad secret )" + jsonEscaped(bare) + "\"}}"; }},
        {"across the cut of the error text",
         [&](const FakeRequest&) { return filler + " bad secret " + entities(bare, 10) + " <h1>down</h1>"; }},
        {"every byte percent-encoded", [&](const FakeRequest&) { return page(percentEncoded(bare)); }},
        {"percent-encoded in lower-case hex", [&](const FakeRequest&) { return page(percentEncoded(bare).toLower()); }},
        {"what a URL must escape, in mixed case",
         [&](const FakeRequest&) { return page(QUrl::toPercentEncoding(bare).replace("%3E", "%3e")); }},
        {"percent-encoded twice",
         [&](const FakeRequest&) { return page(QUrl::toPercentEncoding(QUrl::toPercentEncoding(bare))); }},
        {"percent-encoded, the percent signs written as entities",
         [&](const FakeRequest&) { return page(QUrl::toPercentEncoding(bare).replace("%", "&#37;")); }},
        {"percent-encoded, the percent signs as &percnt;",
         [&](const FakeRequest&) { return page(percentEncoded(bare).replace("%", "&percnt;")); }},
        {"percent-encoded twice, the percent signs written as entities",
         [&](const FakeRequest&) {
             return page(QUrl::toPercentEncoding(QUrl::toPercentEncoding(bare)).replace("%", "&#x25;"));
         }},
        {"a JSON string with percent signs written as entities",
         [&](const FakeRequest&) {
             return R"({"error": {"message": "bad secret )" + QUrl::toPercentEncoding(bare).replace("%", "&#37;") +
                    "\"}}";
         }},
        {"in base64", [&](const FakeRequest&) { return page(bare.toUtf8().toBase64()); }},
        {"in base64 without its padding",
         [&](const FakeRequest&) { return page(bare.toUtf8().toBase64(QByteArray::OmitTrailingEquals)); }},
        {"in URL-safe base64",
         [&](const FakeRequest&) { return page(bare.toUtf8().toBase64(QByteArray::Base64UrlEncoding)); }},
        {"in base64 inside a URL",
         [&](const FakeRequest&) { return page(QUrl::toPercentEncoding(bare.toUtf8().toBase64())); }},
    };
    for (const Echo& echo : echoes) {
        SCOPED_TRACE(echo.name);
        server.setHandler([&](const FakeRequest& request) -> std::optional<FakeResponse> {
            if (request.path != client.keyPath)
                return client.ok(request);
            EXPECT_TRUE(request.header(client.secretHeader).contains(bare.toUtf8()));
            return FakeResponse::withStatus(500, echo.body(request));
        });
        const QString text = textOf(run(10, typed));
        EXPECT_TRUE(text.contains(QLatin1String("500"))) << text.toStdString();
        // At the cut the marker is cut, not the secret.
        EXPECT_TRUE(text.contains(QLatin1String("[redacted]")) || text.endsWith(QStringLiteral("[reda…")))
            << text.toStdString();
        EXPECT_FALSE(text.contains(bare)) << text.toStdString();
        EXPECT_FALSE(text.contains(bare.toHtmlEscaped())) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("tok"))) << "no part of it is left";
        // The page around it is reduced to one line of plain text.
        EXPECT_FALSE(text.contains(QLatin1Char('\n'))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("<h1>"))) << text.toStdString();
    }
}

TEST_P(HttpClientsTest, SilenceEndsTheRequestAtTheIdleTimeOut)
{
    const Client& client = GetParam();
    for (const FakeResponse& response : {FakeResponse::silent(), FakeResponse::stall("[")}) {
        SCOPED_TRACE(response.ending == FakeResponse::Ending::Silent ? "no answer" : "a stalled body");
        answer(client.keyPath, response);
        const std::optional<NetworkError> error = networkErrorOf(run(0.3));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), QNetworkReply::TimeoutError);
        EXPECT_EQ(error->message(), QStringLiteral("The request timed out."));
        server.closeAllConnections();
    }
}

TEST_P(HttpClientsTest, AHangUpBeforeTheAnswerFailsTheRequest)
{
    const Client& client = GetParam();
    answer(client.keyPath, FakeResponse::hangUp());
    // Twice over one session: a resend could also hide behind a connection kept from the first call.
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        const qsizetype sentBefore = requestsTo(client.keyPath).size();
        const std::exception_ptr error = run();
        const std::optional<NetworkError> failure = networkErrorOf(error);
        ASSERT_TRUE(failure) << textOf(error).toStdString();
        EXPECT_EQ(failure->code(), QNetworkReply::RemoteHostClosedError) << failure->message().toStdString();
        // Qt may send a request without a body again, which is harmless. One with a body goes out once on a
        // connection of its own; on a kept one (sync's PUT after its manifest), which the server may have closed
        // before reading it, once more on a new connection.
        if (client.sendsBody) {
            const QList<FakeRequest> sent = requestsTo(client.keyPath).mid(sentBefore);
            ASSERT_FALSE(sent.isEmpty());
            const bool kept = sent.first().earlierOnConnection > 0;
            ASSERT_EQ(sent.size(), kept ? 2 : 1) << "a body must be sent once a connection, and again only once";
            EXPECT_EQ(sent.last().earlierOnConnection, 0);
        }
    }
}

TEST_P(HttpClientsTest, AnAnswerPastTheReadLimitFailsClearly)
{
    const Client& client = GetParam();
    // The length is announced; the body never comes, so a client that waited for it would time out instead.
    answer(client.readPath, FakeResponse::json("[")
                                .header("Content-Length", QByteArray::number(client.maxBodyBytes + 1))
                                .endingWith(FakeResponse::Ending::Stall));
    const std::exception_ptr error = run(3);
    const QString text = textOf(error);
    EXPECT_TRUE(text.contains(QStringLiteral("larger than %1 bytes").arg(client.maxBodyBytes))) << text.toStdString();
    EXPECT_FALSE(networkErrorOf(error) && networkErrorOf(error)->kind() == NetworkError::Kind::transport);
}

TEST_P(HttpClientsTest, ASecretGoesOnlyOverHttpsOrToThisMachine)
{
    // 0.0.0.0 reaches this machine, but is no loopback address: the secret is refused before anything is sent.
    const QString base = QStringLiteral("http://0.0.0.0:%1").arg(server.port());
    const std::exception_ptr error = GetParam().run(session, base, 10, secret);
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(networkErrorOf(error) && networkErrorOf(error)->kind() == NetworkError::Kind::transport)
        << textOf(error).toStdString();
    EXPECT_EQ(server.requestCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, HttpClientsTest, ::testing::ValuesIn(clients),
                         [](const ::testing::TestParamInfo<Client>& info) { return std::string(info.param.name); });

} // namespace
