/*
 * Checks the scripted HTTP server that other tests can rely on, by talking to it over real
 * connections with Qt's network client. Responses are queued first, in general or for one path,
 * and a request is then sent and run to completion on the event loop. A coroutine gathers status,
 * error, body and the separate pieces of a reply into one record for comparison. Besides plain
 * answers, the tests cover the awkward endings a client must survive: streams in pieces,
 * connections cut halfway, and responses that stall or never start.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QCoroNetworkReply>
#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "support/FakeHttpServer.h"

namespace {

struct Outcome
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QByteArray> pieces; // what each readyRead delivered
    QByteArray contentType;
};

// The request, method and body are taken by value because they are copied into the coroutine frame
// and outlive the suspension; references to the caller's temporaries might not. The network
// manager is only pointed to, so it must outlive the task.
QCoro::Task<Outcome> fetch(QNetworkAccessManager* nam, QNetworkRequest request, QByteArray method = "GET",
                           QByteArray body = {})
{
    std::unique_ptr<QNetworkReply> reply(nam->sendCustomRequest(request, method, body));
    Outcome out;
    // The lambda writes into a local of the coroutine, which stays alive in its frame across the
    // suspension. With the reply as context object, the connection ends when the reply is
    // destroyed.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&out, r = reply.get()] {
        const QByteArray piece = r->readAll();
        out.pieces.append(piece);
        out.body += piece;
    });
    co_await reply.get();
    // Picks up bytes that no readyRead handler has read yet. A reply that was aborted is already
    // closed, and reading a closed device only yields a warning.
    if (reply->isOpen())
        out.body += reply->readAll();
    // Without a response the attribute is missing and converts to 0, so a status of 0 means that
    // no HTTP answer came.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    out.contentType = reply->rawHeader("Content-Type");
    co_return out;
}

class FakeHttpServerTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so the client goes away before the server it is
    // connected to.
    FakeHttpServer server;
    QNetworkAccessManager nam;
};

TEST_F(FakeHttpServerTest, AnswersInOrderThenByPathAndRecordsRequests)
{
    server.enqueue(FakeResponse::json(R"({"n":1})"));
    server.enqueue(FakeResponse::withStatus(503, "busy"));
    // Queues for a path are kept apart from the general one: the request for /special below gets
    // its own answer and leaves the 503 waiting for /other.
    server.enqueue("/special", FakeResponse::text("special", 201).header("X-Extra", "yes"));

    QNetworkRequest post(server.url("/v1/chat/completions?x=1"));
    post.setRawHeader("Authorization", "Bearer k");
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const QByteArray payload(100000, 'p'); // larger than one read, so the body arrives in pieces

    const Outcome first = QCoro::waitFor(fetch(&nam, post, "POST", payload));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"n":1})");
    EXPECT_EQ(first.contentType, "application/json");

    const Outcome special = QCoro::waitFor(fetch(&nam, QNetworkRequest(server.url("/special"))));
    EXPECT_EQ(special.status, 201);
    EXPECT_EQ(special.body, "special");

    const Outcome second = QCoro::waitFor(fetch(&nam, QNetworkRequest(server.url("/other"))));
    EXPECT_EQ(second.status, 503);
    EXPECT_EQ(second.body, "busy");

    // Both queues are used up by now, so the request gets a 404 instead of hanging.
    const Outcome unscripted = QCoro::waitFor(fetch(&nam, QNetworkRequest(server.url("/none"))));
    EXPECT_EQ(unscripted.status, 404);

    ASSERT_EQ(server.requestCount(), 4);
    const FakeRequest recorded = server.requests().first();
    EXPECT_EQ(recorded.method, "POST");
    // The query is split off the path, so responses queued for a path match whatever follows the
    // question mark.
    EXPECT_EQ(recorded.path, "/v1/chat/completions");
    EXPECT_EQ(recorded.query, "x=1");
    // Looked up in lower case although it was sent capitalised, as HTTP header names ignore case.
    EXPECT_EQ(recorded.header("authorization"), "Bearer k");
    EXPECT_EQ(recorded.body, payload);
    EXPECT_EQ(server.requests()[1].method, "GET");
    EXPECT_EQ(server.pendingResponses(), 0);
}

TEST_F(FakeHttpServerTest, KeepAliveConnectionServesManyRequests)
{
    for (int i = 0; i < 5; ++i)
        server.enqueue(FakeResponse::text(QByteArray::number(i)));
    for (int i = 0; i < 5; ++i) {
        const Outcome out = QCoro::waitFor(fetch(&nam, QNetworkRequest(server.url("/n"))));
        EXPECT_EQ(out.body, QByteArray::number(i));
    }
    // Each request finished before the next began, so the client could reuse its connection; one
    // per request would show up as a higher count.
    EXPECT_EQ(server.openConnections(), 1);
}

TEST_F(FakeHttpServerTest, HandlerAnswersBeforeQueues)
{
    server.enqueue(FakeResponse::text("queued"));
    server.setHandler([](const FakeRequest& r) -> std::optional<FakeResponse> {
        if (r.path == "/echo")
            return FakeResponse::text(r.body);
        // An empty optional passes the request on, which is how /x still reaches the queued
        // response.
        return std::nullopt;
    });
    EXPECT_EQ(QCoro::waitFor(fetch(&nam, QNetworkRequest(server.url("/echo")), "POST", "hello")).body, "hello");
    EXPECT_EQ(QCoro::waitFor(fetch(&nam, QNetworkRequest(server.url("/x")))).body, "queued");
}

TEST_F(FakeHttpServerTest, StreamArrivesInSeparatePieces)
{
    const QList<QByteArray> chunks{"data: {\"a\":1}\n\n", "data: {\"b\":2}\n\n", "data: [DONE]\n\n"};
    server.enqueue(FakeResponse::sse(chunks, 30));

    const Outcome out = QCoro::waitFor(fetch(&nam, QNetworkRequest(server.url("/stream"))));
    EXPECT_EQ(out.error, QNetworkReply::NoError);
    EXPECT_EQ(out.contentType, "text/event-stream");
    EXPECT_EQ(out.body, chunks.join());
    QList<QByteArray> nonEmpty;
    // A readyRead can find nothing left to read, so empty pieces are dropped. The rest must match
    // the chunks one for one, which fails if two chunks arrive merged.
    for (const QByteArray& p : out.pieces) {
        if (!p.isEmpty())
            nonEmpty.append(p);
    }
    EXPECT_EQ(nonEmpty, chunks);
}

// Qt 6.4 takes a close in the middle of a body for its end now and then (a chunked body about as often as not,
// depending only on when its HTTP thread notices the close, wherever and however the server cuts), so a cut is
// checked where it is certain: the client has exactly what was sent, the body is visibly short of what the
// response announced unless the reply failed, and the server dropped the connection without ending the body.
TEST_F(FakeHttpServerTest, CutConnectionEndsBodiesAndStreamsShort)
{
    server.enqueue("/body", FakeResponse::cut("half a bo"));
    server.enqueue("/stream", FakeResponse::sse({"data: one\n\n"}).endingWith(FakeResponse::Ending::Cut));

    for (const char* path : {"/body", "/stream"}) {
        SCOPED_TRACE(path);
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(server.url(path))));
        QByteArray body;
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                         [&body, r = reply.get()] { body += r->readAll(); });
        QCoro::waitFor(qCoro(reply.get()).waitForFinished());
        if (reply->isOpen())
            body += reply->readAll();
        const bool chunked = QByteArray(path) == "/stream";
        EXPECT_EQ(body, chunked ? QByteArray("data: one\n\n") : QByteArray("half a bo"));
        if (!chunked) {
            // Only the plain body is checked against a length, since a chunked response doesn't
            // announce one.
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            EXPECT_TRUE(reply->error() != QNetworkReply::NoError || body.size() < announced);
        }
        QElapsedTimer waited;
        waited.start();
        // The server shares this thread's event loop, so events have to be processed for it to see
        // the connection go. The limit of 10 seconds turns a connection that never closes into a
        // failed check rather than a hang.
        while (server.openConnections() > 0 && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(server.openConnections(), 0);
    }
}

TEST_F(FakeHttpServerTest, StalledResponseTimesOutWhileOthersStillWork)
{
    server.enqueue("/stall", FakeResponse::sse({"data: first\n\n"}).endingWith(FakeResponse::Ending::Stall));
    server.enqueue("/quiet", FakeResponse::silent());
    server.enqueue("/fine", FakeResponse::text("ok"));

    for (const char* path : {"/stall", "/quiet"}) {
        SCOPED_TRACE(path);
        QNetworkRequest stalled(server.url(path));
        // Qt aborts the transfer after 300 ms without progress and reports it as a cancelled
        // operation, whether the response stopped midway or never began.
        stalled.setTransferTimeout(300);
        const Outcome out = QCoro::waitFor(fetch(&nam, stalled));
        EXPECT_EQ(out.error, QNetworkReply::OperationCanceledError);
        // What arrived before the stall is kept despite the abort.
        if (QByteArray(path) == "/stall") {
            EXPECT_EQ(out.body, "data: first\n\n");
        }
    }
    // Answered after both stuck requests, which shows that they don't block the server for others.
    EXPECT_EQ(QCoro::waitFor(fetch(&nam, QNetworkRequest(server.url("/fine")))).body, "ok");
}

} // namespace
