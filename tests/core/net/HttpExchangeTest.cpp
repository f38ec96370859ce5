#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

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

} // namespace
