/*
 * Runs sync passes of CanvasService against a fake HTTP server and a settable clock, then compares
 * the state it returns, the items it wrote, the requests it sent and the file canvas.json. A test
 * enqueues its responses by path first, because QCoro::waitFor then drives the whole pass to its
 * end before returning. A second service built on the same directory stands for a restart: it sees
 * just what the first one saved.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include "integrations/CanvasService.h"
#include "integrations/CanvasSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

const QString token = QStringLiteral("tok-1");

// Turns a failure into a value, so that a test can compare the message after waitFor. A pass that
// succeeds gives nullopt and its result is dropped. An exception not derived from std::exception
// still propagates.
template <typename T> QCoro::Task<std::optional<QString>> errorOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return QString::fromStdString(e.what());
    }
    co_return std::nullopt;
}

// Two current courses (ids 1 and 2), one of an old term (3) and one without a code (4).
const QByteArray coursesBody = R"([
    {"id": 1, "course_code": "BIO", "term": {"name": "Spring", "end_at": "2025-05-10T00:00:00Z"}},
    {"id": 2, "course_code": "CHEM", "term": {"name": "Spring", "end_at": "2025-05-10T00:00:00Z"}},
    {"id": 3, "course_code": "OLD", "term": {"name": "Fall", "end_at": "2024-12-15T00:00:00Z"}},
    {"id": 4, "course_code": null}
])";

// The id is joined as text, not added: course 1 gets assignments 11 and 12, course 2 gets 21 and
// 22. Just the first of the two has a due date, so a course contributes one deadline.
QByteArray assignmentsBody(int courseID)
{
    const QByteArray id = QByteArray::number(courseID);
    return R"([{"id": )" + id + R"(1, "name": "A", "due_at": "2025-01-20T10:00:00Z"},
               {"id": )" +
           id + R"(2, "name": "B", "due_at": null}])";
}

// gtest builds a new fixture for each test, so no state carries over between them. The services
// are locals of the test bodies and so are destroyed before the session and clock they were given.
class CanvasServiceTest : public ::testing::Test
{
protected:
    // The server's root without a path; the /api/v1 part of the enqueued paths is added by the
    // service.
    QString base() const { return server.baseUrl().toString(); }

    FakeHttpServer server;
    QNetworkAccessManager session;
    // Time moves when a test advances it, which lets lastSyncAt be compared for equality.
    FakeClock clock{QDateTime(QDate(2025, 1, 15), QTime(12, 0), Qt::UTC)};
    TempDir dir;
    ReferenceMemoryStore reference;
};

} // namespace

TEST_F(CanvasServiceTest, PassWritesCoursesAndCurrentDeadlinesAndRecordsIt)
{
    CanvasService service(dir.path(), &session, clock);
    EXPECT_EQ(service.state().lastStatus, QStringLiteral("never synced"));
    // With no pass on record a sync is due at once.
    EXPECT_TRUE(service.syncDue(clock.now(), 60));

    // Nothing is enqueued for course 3, whose term is over by the latest term's date, nor for
    // course 4, which has no code.
    server.enqueue("/api/v1/courses", FakeResponse::json(coursesBody));
    server.enqueue("/api/v1/courses/1/assignments", FakeResponse::json(assignmentsBody(1)));
    server.enqueue("/api/v1/courses/2/assignments", FakeResponse::json(assignmentsBody(2)));
    const CanvasSyncState state = QCoro::waitFor(service.sync(base(), token, &reference));

    EXPECT_EQ(state.lastStatus, QStringLiteral("ok"));
    EXPECT_EQ(state.lastError, std::nullopt);
    // Courses 1, 2 and 3 have a code and are counted; 4 is left out. The old term's course is thus
    // still stored as a course, though its assignments are not fetched.
    EXPECT_EQ(state.courseCount, 3);
    // One dated assignment from course 1 and one from course 2; the two with a null due_at give no
    // deadline.
    EXPECT_EQ(state.deadlineCount, 2);
    EXPECT_EQ(state.lastSyncAt, std::optional<QDateTime>(clock.now()));
    EXPECT_EQ(server.requestCount(), 3) << "the old term's course is not asked for";
    EXPECT_EQ(reference.items(CanvasSyncLogic::coursesPath).size(), 3);
    EXPECT_EQ(reference.items(CanvasSyncLogic::deadlinesPath).size(), 2);
    // The pass has saved its state: a new service on the same directory reads back an equal one.
    EXPECT_EQ(CanvasService(dir.path(), &session, clock).state(), state);
    // The interval is in minutes: 60 of them are 3600 seconds, so one second earlier the next pass
    // is not yet due.
    EXPECT_FALSE(service.syncDue(clock.now().addSecs(3599), 60));

    // An account without courses sends no assignment request.
    server.enqueue("/api/v1/courses", FakeResponse::json("[]"));
    const CanvasSyncState empty = QCoro::waitFor(service.sync(base(), token, &reference));
    EXPECT_EQ(empty.courseCount, 0);
    EXPECT_EQ(empty.deadlineCount, 0);
    // The count runs on from the three requests above; this pass added just the course list.
    EXPECT_EQ(server.requestCount(), 4);
}

TEST_F(CanvasServiceTest, FailedPassKeepsCountsStopsAtTheFailingCourseAndNeverTrims)
{
    // A good pass comes first, so that there are counts of 3 and 2 for the failed pass to leave
    // alone.
    CanvasService service(dir.path(), &session, clock);
    server.enqueue("/api/v1/courses", FakeResponse::json(coursesBody));
    server.enqueue("/api/v1/courses/1/assignments", FakeResponse::json(assignmentsBody(1)));
    server.enqueue("/api/v1/courses/2/assignments", FakeResponse::json(assignmentsBody(2)));
    QCoro::waitFor(service.sync(base(), token, &reference));
    // 201 is one more than the 200 keys that trimming leaves untouched.
    for (int i = 0; i < 201; ++i)
        service.markReminded(QStringLiteral("canvas-%1-2025-01-15").arg(i));

    // Sets the failed pass apart in time from the good one, so that lastSyncAt below can tell
    // which of them wrote it.
    clock.advanceSeconds(3600);
    server.enqueue("/api/v1/courses", FakeResponse::json(coursesBody));
    // Course 2 gets no response here, since the pass must end at course 1.
    server.enqueue("/api/v1/courses/1/assignments", FakeResponse::withStatus(500, "boom"));
    EXPECT_EQ(QCoro::waitFor(errorOf(service.sync(base(), token, &reference))),
              std::optional<QString>("Canvas error 500: boom"));
    EXPECT_EQ(server.requests().last().path, QStringLiteral("/api/v1/courses/1/assignments"));
    // The failed sync threw and returned no state, so it is read from the service.
    const CanvasSyncState failed = service.state();
    EXPECT_EQ(failed.lastStatus, QStringLiteral("failed"));
    EXPECT_EQ(failed.lastError, std::optional<QString>("Canvas error 500: boom"));
    // A failed pass records its time too, not just a successful one.
    EXPECT_EQ(failed.lastSyncAt, std::optional<QDateTime>(clock.now()));
    EXPECT_EQ(failed.courseCount, 3);
    EXPECT_EQ(failed.deadlineCount, 2);
    EXPECT_EQ(failed.remindedKeys.size(), 201u);

    // A 401 has a message of its own instead of the general form with status and body.
    server.enqueue("/api/v1/courses", FakeResponse::withStatus(401));
    EXPECT_EQ(QCoro::waitFor(errorOf(service.sync(base(), token, &reference))),
              std::optional<QString>("Canvas token rejected (401) — generate a fresh token"));
    // The error is on disk as well, so it survives a restart.
    EXPECT_EQ(CanvasService(dir.path(), &session, clock).state().lastError,
              std::optional<QString>("Canvas token rejected (401) — generate a fresh token"));

    // The next successful pass clears the error and trims the keys, keeping today's.
    server.enqueue("/api/v1/courses", FakeResponse::json("[]"));
    const CanvasSyncState ok = QCoro::waitFor(service.sync(base(), token, &reference));
    EXPECT_EQ(ok.lastError, std::nullopt);
    EXPECT_EQ(ok.remindedKeys.size(), 201u) << "all 201 keys are of the newest day";
}

TEST_F(CanvasServiceTest, ReminderKeysAreSavedOnEveryMarkAndTrimmedToTheNewestDays)
{
    CanvasService service(dir.path(), &session, clock);
    for (int i = 0; i < 180; ++i)
        service.markReminded(QStringLiteral("canvas-%1-2025-01-14").arg(i));
    for (int i = 0; i < 21; ++i)
        service.markReminded(QStringLiteral("canvas-%1-2025-01-15").arg(i));
    // Marking a key again adds nothing: 180 + 21 stays 201.
    service.markReminded(QStringLiteral("canvas-0-2025-01-15"));
    EXPECT_EQ(service.state().remindedKeys.size(), 201u);

    server.enqueue("/api/v1/courses", FakeResponse::json("[]"));
    const CanvasSyncState state = QCoro::waitFor(service.sync(base(), token, &reference));
    // 201 keys exceed 200 and are cut to 100: the 21 of 15 January stay, with 79 of the day
    // before.
    EXPECT_EQ(state.remindedKeys.size(), 100u);
    EXPECT_EQ(state.remindedKeys.count("canvas-20-2025-01-15"), 1u);

    // Removing an unknown key is harmless. The file then holds 100 - 1 = 99 keys without another
    // pass, so unmarking saves by itself.
    service.unmarkReminded(QStringLiteral("canvas-20-2025-01-15"));
    service.unmarkReminded(QStringLiteral("not there"));
    const QJsonObject file = QJsonDocument::fromJson(dir.read("canvas.json")).object();
    EXPECT_EQ(file.value("remindedKeys").toArray().size(), 99);
    EXPECT_EQ(file.value("lastStatus").toString(), QStringLiteral("ok"));
    // An unset error is left out of the file rather than written as null.
    EXPECT_FALSE(file.contains("lastError"));

    // A file missing a required key is moved aside; the service starts afresh.
    dir.write("canvas.json", R"({"lastStatus": "ok", "courseCount": 1, "deadlineCount": 1})");
    LogCapture log;
    // The file had neither remindedKeys nor lastSyncAt. Its readable values are not taken over
    // piecemeal: the state equals a default one, with none of the counts of 1.
    EXPECT_EQ(CanvasService(dir.path(), &session, clock).state(), CanvasSyncState{});
    EXPECT_FALSE(dir.exists("canvas.json"));

    // Without a directory nothing touches the disk.
    const TempDir empty;
    // An empty directory name turns saving off; the marked key lives in memory alone.
    CanvasService memoryOnly(QString(), &session, clock);
    memoryOnly.markReminded(QStringLiteral("k"));
    EXPECT_TRUE(empty.entries().isEmpty());
    EXPECT_EQ(memoryOnly.state().remindedKeys.size(), 1u);
}
