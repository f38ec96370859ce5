#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include "net/HttpExchange.h"
#include "net/NetworkError.h"
#include "support/FakeHttpServer.h"
#include "support/PrivateNginx.h"
#include "support/TestCertificate.h"
#include "support/TestWait.h"

#include <QCoroSignal>
#include <QCoroTimer>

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

// Reads a streamed answer up to its end marker and lets the exchange go there, as the streaming clients do; Qt may
// not have reported the answer's end by then.
QCoro::Task<QByteArray> streamUntilDone(QNetworkAccessManager* session, HttpExchange::Request request)
{
    HttpExchange exchange(session, std::move(request));
    co_await exchange.response();
    QByteArray body;
    while (!body.contains("[DONE]")) {
        std::optional<QByteArray> piece = co_await exchange.nextBytes();
        if (!piece)
            break;
        body += *piece;
    }
    co_return body;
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
        // The connections were kept from answers read only to a stream's end marker, as the streaming clients read.
        bool keptByStreams = false;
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
        {"a connection kept by a stream closed as it came",
         "POST",
         true,
         true,
         {FakeResponse::text("done")},
         true,
         1,
         true},
        {"a connection kept by a stream and then the new one closed after reading it", "POST", true, false,
         QList<FakeResponse>(2, FakeResponse::hangUp()), false, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        QNetworkAccessManager session;
        if (c.kept) {
            HttpExchange::Request warmUp;
            warmUp.url = server.url(QStringLiteral("/warm"));
            warmUp.maxBodyBytes = 100;
            // A stream's events in one body: its end comes with the end marker, so the connection stays open.
            const FakeResponse answer =
                c.keptByStreams ? FakeResponse::text("data: [DONE]\n\n") : FakeResponse::text("ok");
            server.enqueue(QStringLiteral("/warm"), answer);
            server.enqueue(QStringLiteral("/warm"), answer);
            auto first = catching(c.keptByStreams ? streamUntilDone(&session, warmUp) : fetch(&session, warmUp));
            auto second = catching(c.keptByStreams ? streamUntilDone(&session, warmUp) : fetch(&session, warmUp));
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

// Messages to one server, each sent a set gap after the answer to the one before ended at the server.
struct IdleCloseLane
{
    explicit IdleCloseLane(std::unique_ptr<FakeHttpServer> own) : server(std::move(own)), target(server->baseUrl()) {}

    std::unique_ptr<FakeHttpServer> server;
    // Where the messages go: the server itself, or a front before it.
    QUrl target;
    QList<int> gapsMs;
    QStringList failures;
    bool done = false;
};

QCoro::Task<void> sendAtGaps(QNetworkAccessManager* session, IdleCloseLane* lane)
{
    QElapsedTimer sinceAnswer;
    int answers = 0;
    FakeHttpServer* server = lane->server.get();
    QObject::connect(server, &FakeHttpServer::answered, server, [&] {
        sinceAnswer.start();
        ++answers;
    });
    int answered = 0;
    for (int i = 0; i <= lane->gapsMs.size(); ++i) {
        if (i > 0) {
            // The reader may have what it wants before the server has written the answer's end.
            while (answers < answered)
                co_await qCoro(server, &FakeHttpServer::answered);
            const qint64 left = lane->gapsMs[i - 1] - sinceAnswer.elapsed();
            if (left > 0) {
                QTimer gap;
                gap.setTimerType(Qt::PreciseTimer);
                gap.setSingleShot(true);
                gap.start(int(left));
                co_await qCoro(gap).waitForTimeout();
            }
        }
        HttpExchange::Request message;
        message.url = lane->target.resolved(QUrl(QStringLiteral("/v1/chat/completions")));
        message.method = "POST";
        message.headers = {{"Content-Type", "application/json"}};
        message.body = "{\"message\": " + QByteArray::number(i) + "}";
        message.maxBodyBytes = 1 << 20;
        message.idleTimeout = 60;
        const qint64 gapMs = i > 0 ? sinceAnswer.elapsed() : 0;
        const Caught caught = co_await catching(streamUntilDone(session, message));
        if (!caught.error) {
            ++answered;
            continue;
        }
        sinceAnswer.start();
        const std::optional<NetworkError> error = networkErrorOf(caught);
        lane->failures << QStringLiteral("message %1, sent %2 ms after the last answer: %3")
                              .arg(i)
                              .arg(gapMs)
                              .arg(error ? error->message() : QStringLiteral("not a network error"));
    }
    lane->done = true;
}

// A lane whose server answers as a model streams: in chunks, its end after the end marker, or (every other lane)
// the same events in one body, whose end comes with the end marker and so leaves the connection open more often.
std::unique_ptr<IdleCloseLane> streamingLane(std::unique_ptr<FakeHttpServer> server, int index)
{
    const bool chunked = index % 2 == 0;
    server->setHandler([chunked](const FakeRequest&) -> std::optional<FakeResponse> {
        const QList<QByteArray> events{"data: {\"token\": \"hi\"}\n\n", "data: [DONE]\n\n"};
        if (chunked)
            return FakeResponse::sse(events);
        return FakeResponse::text(events.join()).header("Content-Type", "text/event-stream");
    });
    return std::make_unique<IdleCloseLane>(std::move(server));
}

// Sends every lane's messages side by side, at gaps from 0.9 to 1.4 s after the last answer that interleave across
// the lanes, so that together they step through the range finely; then checks that each message was answered and
// reached its server exactly once.
void expectEachMessageOnceAtGaps(QNetworkAccessManager* session, const std::vector<std::unique_ptr<IdleCloseLane>>& all,
                                 int messagesPerLane)
{
    const int lanes = int(all.size());
    std::vector<QCoro::Task<void>> running;
    for (int l = 0; l < lanes; ++l) {
        for (int m = 0; m < messagesPerLane; ++m)
            all[l]->gapsMs << 900 + (m * lanes + l) * 500 / (messagesPerLane * lanes);
        running.push_back(sendAtGaps(session, all[l].get()));
    }
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(all.cbegin(), all.cend(), [](const auto& lane) { return lane->done; }); }, 120000));
    for (const auto& lane : all) {
        SCOPED_TRACE((lane->target.toString() + QStringLiteral(" to the server on port %1").arg(lane->server->port()))
                         .toStdString());
        for (const QString& failure : lane->failures)
            ADD_FAILURE() << failure.toStdString();
        QMap<QByteArray, int> received;
        for (const FakeRequest& request : lane->server->requests())
            ++received[request.body];
        for (int i = 0; i <= messagesPerLane; ++i)
            EXPECT_EQ(received.value("{\"message\": " + QByteArray::number(i) + "}"), 1) << "message " << i;
    }
}

// A server closes a connection idle for its keep-alive time-out on its own timer (nginx's keepalive_timeout, an
// HTTP/1.1 server's idle close), now and then just as a message comes on it. Messages sent 0.9 to 1.4 s after the
// last answer to a server that closes after 1 s each reach it exactly once and are answered.
TEST_F(HttpExchangeTest, AMessageSentAsTheServerClosesAnIdleConnectionReachesItOnce)
{
    constexpr int lanes = 60;
    constexpr int messagesPerLane = 16;
    std::vector<std::unique_ptr<IdleCloseLane>> all;
    for (int l = 0; l < lanes; ++l) {
        auto server = std::make_unique<FakeHttpServer>();
        server->setIdleTimeout(1000);
        all.push_back(streamingLane(std::move(server), l));
    }
    expectEachMessageOnceAtGaps(&session, all, messagesPerLane);
    int idleCloses = 0;
    for (const auto& lane : all)
        idleCloses += lane->server->idleCloses();
    // The server closed many of the connections the messages came to: most gaps outlast its idle time-out, though
    // on a loaded machine its timer fires late and some connections are still open when the next message comes.
    EXPECT_GT(idleCloses, lanes * messagesPerLane / 4);
}

// Real model servers speak TLS. There a message may find the kept connection closed as well, before or while it is
// encrypted; it too reaches the server exactly once and is answered. Side by side: the test's own TLS server closing
// idle connections on its timer, and (where it is installed) nginx speaking HTTP/1.1 over TLS before a server, as
// model servers' fronts do.
TEST_F(HttpExchangeTest, AMessageSentAsATlsServerClosesAnIdleConnectionReachesItOnce)
{
    constexpr int lanesEach = 30;
    constexpr int messagesPerLane = 16;
    QString why;
    const std::unique_ptr<TestCertificate> certificate = TestCertificate::make(&why);
    ASSERT_TRUE(certificate) << why.toStdString();
    const ScopedTrust trust(certificate->certificate());
    std::vector<std::unique_ptr<IdleCloseLane>> all;
    for (int l = 0; l < lanesEach; ++l) {
        auto server = std::make_unique<FakeHttpServer>(certificate->serverConfiguration());
        server->setIdleTimeout(1000);
        all.push_back(streamingLane(std::move(server), l));
    }
    std::unique_ptr<PrivateNginx> nginx;
    if (!PrivateNginx::executable().isEmpty()) {
        PrivateNginx::Options options{certificate->certificateFile(), certificate->keyFile(), {}, 1000, false};
        for (int l = 0; l < lanesEach; ++l) {
            all.push_back(streamingLane(std::make_unique<FakeHttpServer>(), l));
            options.upstreamPorts << all.back()->server->port();
        }
        nginx = PrivateNginx::start(options, &why);
        ASSERT_TRUE(nginx) << why.toStdString();
        for (int l = 0; l < lanesEach; ++l)
            all[lanesEach + l]->target = nginx->url(l);
    } else {
        std::cerr << "nginx is not installed: only the test's own TLS server is tried\n";
    }
    QNetworkAccessManager client;
    expectEachMessageOnceAtGaps(&client, all, messagesPerLane);
    int idleCloses = 0;
    for (int l = 0; l < lanesEach; ++l)
        idleCloses += all[l]->server->idleCloses();
    // The server closed many of the connections the messages came to: most gaps outlast its idle time-out, though
    // on a loaded machine its timer fires late and some connections are still open when the next message comes.
    EXPECT_GT(idleCloses, lanesEach * messagesPerLane / 4);
}

// Many model servers speak HTTP/2 behind a front such as nginx, which closes an idle connection with a GOAWAY; a
// stream that came after the last one it took was never processed. Messages through nginx closing idle connections
// after 1 s each reach the server behind it exactly once and are answered.
TEST_F(HttpExchangeTest, AMessageSentAsAnHttp2FrontClosesAnIdleConnectionReachesItOnce)
{
    if (PrivateNginx::executable().isEmpty())
        GTEST_SKIP() << "nginx is not installed, so there is no HTTP/2 front to send through";
    constexpr int lanes = 30;
    constexpr int messagesPerLane = 16;
    QString why;
    const std::unique_ptr<TestCertificate> certificate = TestCertificate::make(&why);
    ASSERT_TRUE(certificate) << why.toStdString();
    const ScopedTrust trust(certificate->certificate());
    std::vector<std::unique_ptr<IdleCloseLane>> all;
    PrivateNginx::Options options{certificate->certificateFile(), certificate->keyFile(), {}, 1000};
    for (int l = 0; l < lanes; ++l) {
        all.push_back(streamingLane(std::make_unique<FakeHttpServer>(), l));
        options.upstreamPorts << all.back()->server->port();
    }
    const std::unique_ptr<PrivateNginx> nginx = PrivateNginx::start(options, &why);
    ASSERT_TRUE(nginx) << why.toStdString();
    QNetworkAccessManager client;
    for (int l = 0; l < lanes; ++l)
        all[l]->target = nginx->url(l);

    // The front speaks HTTP/2 to this client.
    QNetworkReply* probe = client.get(QNetworkRequest(nginx->url(0, QStringLiteral("/probe"))));
    ASSERT_TRUE(waitUntil([&] { return probe->isFinished(); }));
    EXPECT_EQ(probe->error(), QNetworkReply::NoError) << probe->errorString().toStdString() << "; nginx said:\n"
                                                      << nginx->log().right(4000).toStdString();
    EXPECT_TRUE(probe->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    delete probe;

    expectEachMessageOnceAtGaps(&client, all, messagesPerLane);
}

// Over HTTP/2 a stream the server reset after it took the request (here nginx, as the server behind it cut the
// answer) fails as a broken connection, not as a short answer, and is not sent again.
TEST_F(HttpExchangeTest, AnHttp2StreamResetAfterTheServerTookItFailsAndIsNotSentAgain)
{
    if (PrivateNginx::executable().isEmpty())
        GTEST_SKIP() << "nginx is not installed, so there is no HTTP/2 front to send through";
    QString why;
    const std::unique_ptr<TestCertificate> certificate = TestCertificate::make(&why);
    ASSERT_TRUE(certificate) << why.toStdString();
    const ScopedTrust trust(certificate->certificate());
    FakeHttpServer server;
    const auto nginx =
        PrivateNginx::start({certificate->certificateFile(), certificate->keyFile(), {server.port()}, 60000}, &why);
    ASSERT_TRUE(nginx) << why.toStdString();
    QNetworkAccessManager client;
    for (const FakeResponse& cut : {FakeResponse::cut("da"), FakeResponse::cut()}) {
        server.enqueue(cut);
        const int before = server.requestCount();
        HttpExchange::Request message;
        message.url = nginx->url(0, QStringLiteral("/v1/chat/completions"));
        message.method = "POST";
        message.body = "cut";
        message.maxBodyBytes = 1 << 20;
        EXPECT_TRUE(networkErrorOf(QCoro::waitFor(catching(fetch(&client, message)))));
        EXPECT_EQ(server.requestCount(), before + 1);
    }
}

} // namespace
