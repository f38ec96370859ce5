/*
 * Tests the Canvas client against a local fake HTTP server, and the date parser on its own. A test
 * queues replies, calls the service and then inspects both the decoded values and the requests
 * that the server recorded. Errors are gathered by failureOf, which separates connection trouble
 * from errors about Canvas's replies or the configuration. One rule runs through the failure
 * tests: the API token must not show up in a message.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QNetworkAccessManager>

#include "integrations/CanvasDateParser.h"
#include "integrations/CanvasError.h"
#include "integrations/CanvasService.h"
#include "net/NetworkError.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/ReservedPort.h"

namespace {

const QString token = QStringLiteral("tok-SECRET-123");

// What the task threw: its message, and whether it was the connection rather than Canvas.
struct Failure
{
    QString message;
    bool network = false;
};

template <typename T> QCoro::Task<std::optional<Failure>> failureOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const NetworkError& e) {
        // Handlers are tried in order, so this one stands before the general one, which would
        // report the failure as not being a network problem.
        co_return Failure{e.message(), true};
    } catch (const std::exception& e) {
        co_return Failure{QString::fromStdString(e.what()), false};
    }
    co_return std::nullopt;
}

class CanvasClientTest : public ::testing::Test
{
protected:
    QString base() const { return server.baseUrl().toString(); }

    std::optional<Failure> coursesFailure(const QString& baseURL, const QString& key = token)
    {
        return QCoro::waitFor(failureOf(service.fetchCourses(baseURL, key)));
    }

    FakeHttpServer server;
    // The service keeps a pointer to this manager, so it is declared first: members are destroyed
    // in reverse order, and the service goes before the manager does.
    QNetworkAccessManager session;
    CanvasService service{QString(), &session};
};

} // namespace

TEST_F(CanvasClientTest, RequestsCarryTheExactPathQueryAndHeaders)
{
    // Replies are handed out in the order they are queued, so the courses must be fetched before
    // the assignments. The course has a null course_code and an unknown "extra" key; neither may
    // stop it from being decoded.
    server.enqueue(FakeResponse::json(R"([{"id": 7, "name": "Biology", "course_code": null, "extra": [1],
        "term": {"id": 3, "name": "Spring 2025", "end_at": "2025-05-10T00:00:00Z"},
        "enrollments": [{"computed_current_score": 91, "computed_current_grade": "A-"}]}])"));
    server.enqueue(FakeResponse::json(R"([{"id": 70, "name": "Lab 1", "due_at": "2025-01-15T23:59:00Z",
        "points_possible": 10, "submission": {"workflow_state": "graded", "score": 9.5}},
        {"id": 71, "points_possible": null}])"));

    // One trailing "/" on the base makes no difference.
    const QList<CanvasCourse> courses = QCoro::waitFor(service.fetchCourses(base() + "/", token));
    const QList<CanvasAssignment> assignments = QCoro::waitFor(service.fetchAssignments(base(), token, 7));

    ASSERT_EQ(server.requestCount(), 2);
    const FakeRequest first = server.requests()[0];
    EXPECT_EQ(first.method, QByteArray("GET"));
    EXPECT_EQ(first.path, QStringLiteral("/api/v1/courses"));
    // The query is compared as one string, so the order of the parameters is pinned too.
    EXPECT_EQ(first.query, QStringLiteral("per_page=100&include[]=term&include[]=total_scores"));
    EXPECT_EQ(first.header("Authorization"), QByteArray("Bearer tok-SECRET-123"));
    EXPECT_EQ(first.header("Accept"), QByteArray("application/json"));
    const FakeRequest second = server.requests()[1];
    EXPECT_EQ(second.path, QStringLiteral("/api/v1/courses/7/assignments"));
    EXPECT_EQ(second.query, QStringLiteral("per_page=100&include[]=submission&order_by=due_at"));

    ASSERT_EQ(courses.size(), 1);
    EXPECT_EQ(courses[0].id, 7);
    EXPECT_EQ(courses[0].name, std::optional<QString>("Biology"));
    EXPECT_EQ(courses[0].courseCode, std::nullopt);
    ASSERT_TRUE(courses[0].term);
    EXPECT_EQ(courses[0].term->name, std::optional<QString>("Spring 2025"));
    EXPECT_EQ(courses[0].enrollments->at(0).computedCurrentScore, std::optional<double>(91.0));
    ASSERT_EQ(assignments.size(), 2);
    EXPECT_EQ(assignments[0].pointsPossible, std::optional<double>(10.0));
    EXPECT_EQ(assignments[0].submission->workflowState, std::optional<QString>("graded"));
    // A null value and a missing key both end up as an absent optional: this assignment has null
    // points and no name at all.
    EXPECT_EQ(assignments[1].pointsPossible, std::nullopt);
    EXPECT_EQ(assignments[1].name, std::nullopt);
}

TEST_F(CanvasClientTest, FailuresBecomeTheirMessagesWithoutTheToken)
{
    // The token sits across no boundary by accident: with 150 characters before it, the
    // 200-character cut falls among the b's. "[redacted]" takes 10 characters, which leaves room
    // for 40 b's. Cutting before blanking the 14-character token would leave 36.
    const QByteArray longBody = QByteArray(150, 'a') + token.toUtf8() + QByteArray(300, 'b');
    // An expected message ending in ": " is compared as a prefix, because the rest is the parser's
    // or the server's own text. An empty one is not compared, as for the cut connection, where
    // just the network flag counts.
    struct Case
    {
        const char* name;
        FakeResponse response;
        QString message;
        bool network = false;
    };
    const QList<Case> cases{
        {"401", FakeResponse::withStatus(401, "nope"), "Canvas token rejected (401) — generate a fresh token"},
        {"403 is not a token error", FakeResponse::withStatus(403, "forbidden"), "Canvas error 403: forbidden"},
        // The echoed token is blanked before the body is cut to 200 characters.
        {"500 with a long body", FakeResponse::withStatus(500, longBody),
         "Canvas error 500: " + QString(150, 'a') + "[redacted]" + QString(40, 'b') + "…"},
        {"body that is not UTF-8", FakeResponse::withStatus(502, "\xff\xfe\xfd"), "Canvas error 502: "},
        {"undecodable JSON", FakeResponse::json("{not json"), "Canvas response not understood: "},
        {"id given as text", FakeResponse::json(R"([{"id": "7"}])"), "Canvas response not understood: "},
        {"course without id", FakeResponse::json(R"([{"name": "x"}])"), "Canvas response not understood: "},
        {"not an array", FakeResponse::json(R"({"errors": []})"), "Canvas response not understood: "},
        {"cut connection", FakeResponse::cut("[{\"id\": 1"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One reply is queued and one request made per pass, so each case meets its own reply.
        server.enqueue(c.response);
        const std::optional<Failure> failure = coursesFailure(base());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->network, c.network) << failure->message.toStdString();
        if (c.message.endsWith(": ")) {
            EXPECT_TRUE(failure->message.startsWith(c.message)) << failure->message.toStdString();
        } else if (!c.message.isEmpty()) {
            EXPECT_EQ(failure->message, c.message);
        }
        EXPECT_FALSE(failure->message.contains(token));
        // Holds for the longest case: 18 characters of prefix, 200 of body and the ellipsis make
        // 219.
        EXPECT_LE(failure->message.size(), 240);
    }

    // Nothing listens on this port.
    const ReservedPort closed;
    ASSERT_TRUE(closed.port());
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(closed.port());
    EXPECT_TRUE(coursesFailure(refused)->network);
}

TEST_F(CanvasClientTest, ConfigurationErrorsSendNothing)
{
    struct Case
    {
        const char* name;
        QString baseURL, key, message;
    };
    // The first case has two faults and pins their order: the missing token is reported before the
    // base URL is looked at. The others repeat the base exactly as it was given, including the
    // space that makes it unparsable.
    const QList<Case> cases{
        {"empty token even with a bad base", "::not a url", "", "Canvas not configured: no API token"},
        {"base that does not parse, as given", "http://exa mple.com/", token,
         "Canvas not configured: bad base URL: http://exa mple.com/"},
        {"no host", "canvas", token, "Canvas not configured: bad base URL: canvas"},
        {"plain http to another host", "http://canvas.example.edu", token,
         "Canvas not configured: the token is sent only over https: http://canvas.example.edu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Failure> failure = coursesFailure(c.baseURL, c.key);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, c.message);
    }
    EXPECT_EQ(server.requestCount(), 0);
}

// A full date, a time with seconds and an offset are required; a fraction is optional and kept.
// 18:59 at -05:00 is the same instant as 23:59 UTC. A date alone, a time without seconds and 30
// February give nothing, just as a missing input does.
TEST(CanvasDateParserTest, AcceptsInternetDateTimesOnly)
{
    const QDateTime expected(QDate(2025, 1, 15), QTime(23, 59), Qt::UTC);
    EXPECT_EQ(CanvasDateParser::parse(QStringLiteral("2025-01-15T23:59:00Z")), std::optional(expected));
    EXPECT_EQ(CanvasDateParser::parse(QStringLiteral("2025-01-15T23:59:00.123Z")),
              std::optional(expected.addMSecs(123)));
    EXPECT_EQ(CanvasDateParser::parse(QStringLiteral("2025-01-15T18:59:00-05:00")), std::optional(expected));
    for (const char* bad : {"2025-01-15", "", "2025-01-15T23:59Z", "2025-02-30T10:00:00Z", "yesterday"})
        EXPECT_EQ(CanvasDateParser::parse(QString::fromLatin1(bad)), std::nullopt) << bad;
    EXPECT_EQ(CanvasDateParser::parse(std::nullopt), std::nullopt);
    // Formatting goes back to UTC in whole seconds: 23:59:00.500 at -05:00 becomes 04:59:00 on the
    // next day, with the half second dropped.
    EXPECT_EQ(CanvasDateParser::string(*CanvasDateParser::parse(QStringLiteral("2025-01-15T23:59:00.500-05:00"))),
              QStringLiteral("2025-01-16T04:59:00Z"));
}
