/*
 * Checks how a notes request is posted to the backend and how the answer is turned into a response
 * or an error, using a local server with queued replies. Requests come from NoteTakerService's own
 * factories, so the client is tested with the bodies the service really builds. Further tests
 * cover a backend that asks for its configuration with every request and the schemas sent along
 * with it.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <qcoro/qcorotask.h>

#include "meetings/LazyNotesBackend.h"
#include "meetings/NoteTakerError.h"
#include "meetings/NoteTakerSchemas.h"
#include "meetings/NoteTakerService.h"
#include "meetings/NotesHTTPClient.h"
#include "net/NetworkError.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TestWait.h"

namespace {

const QString key = QStringLiteral("cloud-key-123");

// The values are picked for the checks below: 1200 s of audio must be sent as 20 minutes, and a
// frame at 65.9 s is labelled 01:05, cut down and not rounded.
NotesRequest sampleRequest()
{
    AudioChunk chunk{0, 0, 1200, QByteArray("m4a-bytes")};
    return NoteTakerService::makeChunkRequest(chunk, {KeptFrame{65.9, QByteArray("jpeg")}});
}

// The error a request ends with, or a failure when it succeeds.
template <typename E> std::optional<E> failure(NotesBackend& backend, NotesRequest request = sampleRequest())
{
    return errorOf<E>(backend.complete(std::move(request)));
}

class NotesHTTPClientTest : public ::testing::Test
{
protected:
    NotesHTTPClient client(const QString& path = QStringLiteral("/api/"))
    {
        return NotesHTTPClient({server.url(path), key}, &session, 300);
    }
    FakeHttpServer server;
    QNetworkAccessManager session;
};

// The unknown field "x" in the answer must be ignored. On the way out the cloud key header is the
// only one that carries a credential.
TEST_F(NotesHTTPClientTest, PostsTheRequestWithTheCloudKeyOnly)
{
    server.enqueue(FakeResponse::json(R"({"text": "notes", "usage": {"inputTokens": 5, "outputTokens": 7}, "x": 1})"));
    auto c = client();
    const NotesResponse response = QCoro::waitFor(c.complete(sampleRequest()));
    EXPECT_EQ(response, (NotesResponse{"notes", NotesResponse::Usage{5, 7}}));

    const FakeRequest sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/api/notes/completions");
    EXPECT_EQ(sent.header("X-Tobbin-Cloud-Key"), key.toUtf8());
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_FALSE(sent.hasHeader("Authorization"));
    EXPECT_FALSE(sent.hasHeader("X-Tobbin-Lane"));
    // The body is compact JSON on one line.
    EXPECT_FALSE(sent.body.contains('\n'));

    const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
    EXPECT_EQ(body.value("kind").toString(), "chunk");
    EXPECT_EQ(body.value("audioMinutes").toDouble(), 20);
    const QJsonArray parts = body.value("parts").toArray();
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].toObject(), (QJsonObject{{"type", "text"}, {"text", "Frame at 01:05"}}));
    EXPECT_EQ(parts[1].toObject(), (QJsonObject{{"type", "image"}, {"data", "anBlZw=="}}));
    EXPECT_EQ(parts[2].toObject(),
              (QJsonObject{{"type", "audio"}, {"data", "bTRhLWJ5dGVz"}, {"mimeType", "audio/m4a"}}));
    EXPECT_EQ(body.value("responseSchema").toObject().value("required").toArray(),
              (QJsonArray{"topics", "decisions", "actionItems", "keyExplanations"}));
    // Reading the sent body back gives an equal request, so nothing is lost in writing it.
    EXPECT_EQ(NotesRequest::fromJson(body), sampleRequest());

    // A base without a trailing slash joins the same way.
    server.enqueue(FakeResponse::json(R"({"text": ""})"));
    auto bare = client(QStringLiteral("/api"));
    QCoro::waitFor(bare.complete(NoteTakerService::makeMergeRequest({})));
    EXPECT_EQ(server.lastRequest().path, "/api/notes/completions");
    // A merge has no audio but still sends the field: a missing one would read as undefined, which
    // is not equal to 0.
    EXPECT_EQ(QJsonDocument::fromJson(server.lastRequest().body).object().value("audioMinutes"), QJsonValue(0));
}

// One client goes through all the bad answers in turn, so an error must not spoil the request
// after it.
TEST_F(NotesHTTPClientTest, JudgesTheAnswer)
{
    auto c = client();
    // The status 429 alone decides here; the body's text does not appear in the error.
    server.enqueue(FakeResponse::json(R"({"error": "budget"})", 429));
    EXPECT_EQ(failure<NoteTakerError>(c), NoteTakerError::audioBudgetExceeded());

    // The key echoed by a server never reaches the error text.
    const QByteArray big = "E" + key.toUtf8() + QByteArray(5000, 'x');
    server.enqueue(FakeResponse::text(big, 500));
    const auto http = failure<NoteTakerError>(c);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->kind(), NoteTakerError::Kind::http);
    EXPECT_EQ(http->statusCode(), 500);
    EXPECT_FALSE(http->detail().contains(key));
    // The body is cut to 2000 characters first and the key replaced afterwards: 2000 − 13 + 10 =
    // 1997.
    EXPECT_EQ(http->detail().size(), 2000 - key.size() + 10);
    // The description shows the first 200 characters of the detail: "E" and "[redacted]" take 11,
    // which leaves 189 of the x before the ellipsis.
    EXPECT_EQ(http->description(), "Notes backend error 500: E[redacted]" + QString(200 - 11, 'x') + "…");

    server.enqueue(FakeResponse::text("bad \xff\xfe bytes", 502));
    EXPECT_EQ(failure<NoteTakerError>(c)->description(),
              QString::fromUtf8("Notes backend error 502: bad \uFFFD\uFFFD bytes"));

    // In turn: no body, no text, a usage without its output count, and an array instead of an
    // object. Each must be refused, not filled in with defaults.
    for (const QByteArray& body : {QByteArray(), QByteArray(R"({"usage": null})"),
                                   QByteArray(R"({"text": "x", "usage": {"inputTokens": 1}})"), QByteArray("[1]")}) {
        server.enqueue(FakeResponse::json(body));
        const auto invalid = failure<NoteTakerError>(c);
        ASSERT_TRUE(invalid) << body.toStdString();
        EXPECT_EQ(invalid->kind(), NoteTakerError::Kind::invalidResponse);
        EXPECT_TRUE(invalid->description().startsWith("Notes response not understood: undecodable body: "))
            << invalid->description().toStdString();
    }

    // A connection lost within the body is a network error, not an answer that was not understood.
    server.enqueue(FakeResponse::cut("{\"te"));
    EXPECT_TRUE(failure<NetworkError>(c));
}

TEST_F(NotesHTTPClientTest, NotConfiguredSendsNothing)
{
    // Address and key are both given, yet plain http to this host counts as not configured.
    NotesHTTPClient plain({QUrl("http://notes.example.invalid/v1"), key}, &session, 300);
    EXPECT_EQ(failure<NoteTakerError>(plain), NoteTakerError::notConfigured());

    int asked = 0;
    LazyNotesBackend lazy(
        [&]() -> QCoro::Task<std::optional<NotesBackendConfig>> {
            ++asked;
            co_return std::nullopt;
        },
        &session);
    EXPECT_EQ(failure<NoteTakerError>(lazy), NoteTakerError::notConfigured());
    // The wrapper did ask for the configuration, once, and reported its absence as the same error.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server.requestCount(), 0);

    // Asked anew per request: a key entered meanwhile is used at once.
    server.enqueue(FakeResponse::json(R"({"text": "ok"})"));
    LazyNotesBackend configured(
        [&]() -> QCoro::Task<std::optional<NotesBackendConfig>> {
            co_return NotesBackendConfig{server.baseUrl(), key};
        },
        &session);
    EXPECT_EQ(QCoro::waitFor(configured.complete(sampleRequest())).text, "ok");
}

TEST(NoteTakerSchemas, ParseOnce)
{
    const JSONValue::Object& chunk = NoteTakerSchemas::chunkNotes();
    ASSERT_TRUE(chunk.count("properties"));
    const JSONValue* topics = chunk.at("properties").find("topics");
    ASSERT_TRUE(topics);
    EXPECT_EQ(topics->find("items")->find("required")->arrayValue(),
              (JSONValue::Array{JSONValue::string("timestamp"), JSONValue::string("text")}));
    // Equal addresses show that both calls return the same object, so the schema is parsed once
    // and the reference stays usable.
    EXPECT_EQ(&NoteTakerSchemas::mergedNotes(), &NoteTakerSchemas::mergedNotes());
    EXPECT_EQ(NoteTakerSchemas::mergedNotes().at("required").arrayValue(),
              JSONValue::Array{JSONValue::string("notes")});
}

} // namespace
