#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <vector>

#include "net/HttpExchange.h"
#include "net/NetworkError.h"
#include "support/FakeHttpServer.h"
#include "support/TestWait.h"

namespace {

QCoro::Task<QByteArray> fetch(QNetworkAccessManager* session, HttpExchange::Request request)
{
    HttpExchange exchange(session, std::move(request));
    co_await exchange.response();
    co_return co_await exchange.readBody();
}

// Reads the answer's head, counts it in `answered`, then the body.
QCoro::Task<QByteArray> fetchCounting(QNetworkAccessManager* session, HttpExchange::Request request, int* answered)
{
    HttpExchange exchange(session, std::move(request));
    co_await exchange.response();
    ++*answered;
    co_return co_await exchange.readBody();
}

std::optional<NetworkError> networkErrorOf(const Caught& caught)
{
    if (!caught.error)
        return std::nullopt;
    try {
        std::rethrow_exception(caught.error);
    } catch (const NetworkError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

class HttpExchangeTest : public ::testing::Test
{
protected:
    HttpExchange::Request request(qint64 maxBodyBytes = 1000) const
    {
        HttpExchange::Request r;
        r.url = server.url(QStringLiteral("/body"));
        r.maxBodyBytes = maxBodyBytes;
        return r;
    }

    FakeHttpServer server;
    QNetworkAccessManager session;
};

TEST_F(HttpExchangeTest, ReadsABodyUpToItsLimitWhetherAnnouncedOrNot)
{
    struct Case
    {
        const char* name;
        FakeResponse response;
        bool fits;
    };
    const QByteArray exactly(100, 'x');
    const QList<Case> cases{
        {"announced, exactly the limit", FakeResponse::text(exactly), true},
        {"announced, one byte more", FakeResponse::text(exactly + "y"), false},
        // Chunked: no length is announced, so the bytes are counted as they come.
        {"chunked, exactly the limit", FakeResponse::sse({exactly.left(60), exactly.mid(60)}), true},
        {"chunked, one byte more", FakeResponse::sse({exactly.left(60), exactly.mid(60), "y"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        const Caught caught = QCoro::waitFor(catching(fetch(&session, request(100))));
        if (c.fits) {
            EXPECT_FALSE(caught.error);
            continue;
        }
        const std::optional<NetworkError> error = networkErrorOf(caught);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), NetworkError::Kind::bodyTooLarge);
        EXPECT_GT(error->bodyLength(), 100);
        EXPECT_EQ(error->message(), QStringLiteral("The response is larger than 100 bytes."));
    }
}

TEST_F(HttpExchangeTest, CancellingASessionEndsItsWaitingExchangesAsCancelled)
{
    server.enqueue(FakeResponse::silent());
    server.enqueue(FakeResponse::stall("partial"));
    HttpExchange::Request slow = request(1 << 20);
    slow.idleTimeout = 60;
    auto first = catching(fetch(&session, slow));
    auto second = catching(fetch(&session, slow));
    ASSERT_TRUE(waitUntil([this] { return server.requestCount() == 2; }));

    HttpExchange::cancelAll(&session);
    for (auto* task : {&first, &second}) {
        const std::optional<NetworkError> error = networkErrorOf(QCoro::waitFor(std::move(*task)));
        ASSERT_TRUE(error);
        // Not the idle time-out, which Qt reports the same way.
        EXPECT_EQ(error->code(), QNetworkReply::OperationCanceledError);
        EXPECT_EQ(error->message(), QStringLiteral("Operation canceled"));
    }
    EXPECT_TRUE(waitUntil([this] { return server.openConnections() == 0; }));
}

// A server may close a connection it kept open just as the next request comes. Such a request is sent once more
// on a new connection, as browsers do; once any of the answer came, or when the connection was the request's own,
// it is never sent again and fails.
TEST_F(HttpExchangeTest, ARequestIsSentAgainOnlyWhenAKeptConnectionClosedBeforeAnswering)
{
    struct Case
    {
        const char* name;
        QByteArray method;
        // Two answered requests first leave two connections open for it.
        bool kept;
        // The server closes every kept connection as a request comes on it.
        bool dropsOnKept;
        // The answers to it in turn.
        QList<FakeResponse> answers;
        bool answered;
        // How often the server read it.
        int delivered;
    };
    const QList<Case> cases{
        {"a kept connection closed as it came", "POST", true, true, {FakeResponse::text("done")}, true, 1},
        {"the same without a body", "GET", true, true, {FakeResponse::text("done")}, true, 1},
        {"a kept connection closed after the answer's head", "POST", true, false, {FakeResponse::cut()}, false, 1},
        {"a kept connection closed in the answer's body", "POST", true, false, {FakeResponse::cut("do")}, false, 1},
        {"its own connection closed after reading it", "POST", false, false, {FakeResponse::hangUp()}, false, 1},
        {"its own connection closed after the answer's head", "POST", false, false, {FakeResponse::cut()}, false, 1},
        // Nothing tells a server that read it and then failed from one that closed first: sent once more, not twice.
        {"a kept connection and then the new one closed after reading it", "POST", true, false,
         QList<FakeResponse>(2, FakeResponse::hangUp()), false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        QNetworkAccessManager session;
        if (c.kept) {
            HttpExchange::Request warmUp;
            warmUp.url = server.url(QStringLiteral("/warm"));
            warmUp.maxBodyBytes = 100;
            server.enqueue(QStringLiteral("/warm"), FakeResponse::text("ok"));
            server.enqueue(QStringLiteral("/warm"), FakeResponse::text("ok"));
            auto first = catching(fetch(&session, warmUp));
            auto second = catching(fetch(&session, warmUp));
            ASSERT_FALSE(QCoro::waitFor(std::move(first)).error);
            ASSERT_FALSE(QCoro::waitFor(std::move(second)).error);
            ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 2; }));
        }
        server.setDropsRequestsOnKeptConnections(c.dropsOnKept);
        for (const FakeResponse& answer : c.answers)
            server.enqueue(QStringLiteral("/body"), answer);
        HttpExchange::Request sent;
        sent.url = server.url(QStringLiteral("/body"));
        sent.maxBodyBytes = 1 << 20;
        sent.method = c.method;
        if (c.method == "POST")
            sent.body = QByteArray("the body");

        const Caught caught = QCoro::waitFor(catching(fetch(&session, sent)));
        QList<FakeRequest> delivered;
        for (const FakeRequest& received : server.requests()) {
            if (received.path == QStringLiteral("/body"))
                delivered.append(received);
        }
        if (c.answered) {
            EXPECT_FALSE(caught.error);
        } else {
            const std::optional<NetworkError> error = networkErrorOf(caught);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), QNetworkReply::RemoteHostClosedError) << error->message().toStdString();
        }
        ASSERT_EQ(delivered.size(), c.delivered);
        for (const FakeRequest& received : delivered)
            EXPECT_EQ(received.body, sent.body.value_or(QByteArray()));
        // A second sending goes on a connection of its own.
        if (c.delivered == 2) {
            EXPECT_EQ(delivered[1].earlierOnConnection, 0);
        }
        if (c.dropsOnKept) {
            EXPECT_EQ(delivered[0].earlierOnConnection, 0);
        } else if (c.kept) {
            EXPECT_GT(delivered[0].earlierOnConnection, 0) << "it went on a kept connection";
        }
    }
}

// Qt fails the requests still waiting for a connection to a server with the error of another connection to it that
// closed; nothing of them went out, so they are sent then.
TEST_F(HttpExchangeTest, ARequestWaitingForAConnectionOutlivesAnotherConnectionsClose)
{
    // Qt opens at most six connections to one server: six unfinished answers make the next request wait.
    constexpr int connectionsPerServer = 6;
    for (const QByteArray& method : {QByteArray("POST"), QByteArray("GET")}) {
        SCOPED_TRACE(method.constData());
        FakeHttpServer busy;
        QNetworkAccessManager client;
        HttpExchange::Request slow = request();
        slow.url = busy.url(QStringLiteral("/slow"));
        slow.idleTimeout = 60;
        slow.maxBodyBytes = 1 << 20;
        // With a body, so that Qt does not send them again after the close.
        slow.method = "POST";
        slow.body = QByteArray("held");
        std::vector<QCoro::Task<Caught>> held;
        int answered = 0;
        for (int i = 0; i < connectionsPerServer; ++i) {
            busy.enqueue(QStringLiteral("/slow"), FakeResponse::stall("part"));
            held.push_back(catching(fetchCounting(&client, slow, &answered)));
        }
        // Being read: a close now is an error Qt reports to the waiting requests too.
        ASSERT_TRUE(waitUntil([&] { return answered == connectionsPerServer; }));

        busy.enqueue(QStringLiteral("/body"), FakeResponse::text("done"));
        HttpExchange::Request waiting = request();
        waiting.url = busy.url(QStringLiteral("/body"));
        waiting.method = method;
        if (method == "POST")
            waiting.body = QByteArray("the body");
        auto sent = catching(fetch(&client, waiting));
        // The session hands its requests over in order: once another server has one, the waiting one is queued.
        server.enqueue(FakeResponse::text("ok"));
        ASSERT_FALSE(QCoro::waitFor(catching(fetch(&client, request()))).error);

        busy.closeAllConnections();
        EXPECT_FALSE(QCoro::waitFor(std::move(sent)).error);
        EXPECT_EQ(busy.requestCount(), connectionsPerServer + 1);
        EXPECT_EQ(busy.lastRequest().path, QStringLiteral("/body"));
        EXPECT_EQ(busy.lastRequest().body, waiting.body.value_or(QByteArray()));
        for (QCoro::Task<Caught>& task : held)
            EXPECT_TRUE(QCoro::waitFor(std::move(task)).error);
    }
}

} // namespace
