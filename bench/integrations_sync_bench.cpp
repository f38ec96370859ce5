// Cost of one calendar pass over a vdir folder and one Canvas pass against a local server, by the number of
// items they read. Each pass runs against in-memory reference memory that already holds the items of an
// earlier pass, as every pass after the first does; the calendar read alone is measured beside it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTimeZone>

#include <memory>

#include "integrations/CalendarService.h"
#include "integrations/CanvasService.h"
#include "memory/ReferenceMemoryStore.h"
#include "platform/VdirCalendarProvider.h"
#include "support/FakeHttpServer.h"
#include "support/TempDir.h"

namespace {

// A fixed moment instead of the wall clock: the written event dates, the fetch window and the
// Canvas clock are all set from it, so each run reads the same items.
const QDateTime passTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);

// The conversion to UTC has to come before formatting, since the Z is literal text that declares
// the time as UTC; passTime becomes 20260302T080000Z.
QByteArray stamp(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMddTHHmmssZ")).toUtf8();
}

// `events` events in the next 14 days, a tenth of them weekly series begun a year ago, and events / 4 to-dos,
// spread over four collections.
void writeVdir(const QString& root, int events)
{
    // The folders must exist before the files are written, because QFile::open does not create
    // parent directories. mkpath also creates the root.
    for (int c = 0; c < 4; ++c)
        QDir().mkpath(QDir(root).filePath(QStringLiteral("cal%1").arg(c)));
    for (int i = 0; i < events; ++i) {
        // Indexes 0, 10, 20 and so on are weekly, 100 of 1000. Being even, they land only in cal0
        // and cal2 under the i % 4 split below.
        const bool weekly = i % 10 == 0;
        // 364 days are exactly 52 weeks, so a series falls on its starting weekday again at
        // passTime: for i = 10 it recurs 6000 s after it, at 09:40 UTC. Single events are spaced
        // by 14 days (1209600 s) divided by the count, about 20 minutes for 1000. The qint64 cast
        // is needed because 3999 * 1209600 overflows a 32-bit int.
        const QDateTime start = weekly ? passTime.addDays(-364).addSecs(qint64(i) * 600)
                                       : passTime.addSecs(3600 + qint64(i) * 1209600 / events);
        QByteArray body = "BEGIN:VEVENT\r\nUID:ev-" + QByteArray::number(i) + "\r\nSUMMARY:Event " +
                          QByteArray::number(i) + "\r\nDTSTART:" + stamp(start) +
                          "\r\nDTEND:" + stamp(start.addSecs(3600)) + "\r\nDESCRIPTION:notes for the event\r\n";
        // The rule has no end, so a reader must carry the series through a year to reach the
        // window, where it occurs about twice. The excluded date is the second occurrence, long
        // before the window, so it costs work without changing the number of items there.
        if (weekly)
            body += "RRULE:FREQ=WEEKLY\r\nEXDATE:" + stamp(start.addDays(7)) + "\r\n";
        body += "END:VEVENT\r\n";
        QFile file(QDir(root).filePath(QStringLiteral("cal%1/ev-%2.ics").arg(i % 4).arg(i)));
        file.open(QIODevice::WriteOnly);
        file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" + body + "END:VCALENDAR\r\n");
    }
    // 1000 events bring 250 to-dos. They carry no STATUS or COMPLETED line, so they count as open,
    // and their due date is a plain day without a time.
    for (int i = 0; i < events / 4; ++i) {
        QFile file(QDir(root).filePath(QStringLiteral("cal%1/todo-%2.ics").arg(i % 4).arg(i)));
        file.open(QIODevice::WriteOnly);
        file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VTODO\r\nUID:todo-" +
                   QByteArray::number(i) + "\r\nSUMMARY:To-do " + QByteArray::number(i) +
                   "\r\nDUE;VALUE=DATE:20260310\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    }
}

// The rate flag multiplies items by the iterations and divides by the measured time, and kInvert
// turns the result over: 1000 items in passes of 50 ms give 0.00005 s per item. `items` must be
// above zero for the figure to mean anything.
void setItemCounters(benchmark::State& state, double items)
{
    state.counters["items"] = items;
    // Seconds per item read; constant across sizes when the pass is linear.
    state.counters["s_per_item"] =
        benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CalendarPass(benchmark::State& state)
{
    const int events = int(state.range(0));
    const TempDir dir;
    const QString root = dir.file(QStringLiteral("calendars"));
    writeVdir(root, events);
    dir.write("calendar-access.json", R"({"events": "granted", "reminders": "granted"})");
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QUILLMERE_CALENDAR_DIR"), root);
    // The zone is named explicitly so that the result does not depend on the machine's own
    // setting.
    auto provider = std::make_shared<VdirCalendarProvider>(dir.path(), environment, VdirCalendarProvider::Prompter{},
                                                           QTimeZone("Europe/Berlin"));
    CalendarService service(QString(), provider);
    ReferenceMemoryStore reference;
    // This untimed pass fills `reference`, so that the first timed iteration already meets the
    // items of an earlier one.
    CalendarSyncState last = QCoro::waitFor(service.sync(passTime, true, true, &reference));
    for (auto _ : state) {
        last = QCoro::waitFor(service.sync(passTime, true, true, &reference));
        benchmark::DoNotOptimize(last);
    }
    if (last.lastStatus != QLatin1String("ok"))
        state.SkipWithError("the pass failed");
    // The count comes from the pass and not from the benchmark argument, because a weekly series
    // can yield several events and to-dos are added on top.
    setItemCounters(state, double(last.eventCount + last.reminderCount));
}

// The provider's share of a pass: reading and expanding the folder, without reference memory.
void BM_CalendarRead(benchmark::State& state)
{
    const int events = int(state.range(0));
    const TempDir dir;
    const QString root = dir.file(QStringLiteral("calendars"));
    writeVdir(root, events);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QUILLMERE_CALENDAR_DIR"), root);
    VdirCalendarProvider provider(dir.path(), environment, VdirCalendarProvider::Prompter{},
                                  QTimeZone("Europe/Berlin"));
    // Declared outside the loop because the last iteration's count feeds the counters afterwards.
    qsizetype items = 0;
    for (auto _ : state) {
        const QList<CalendarEventDTO> read = QCoro::waitFor(provider.fetchEvents(passTime, passTime.addDays(14)));
        const QList<ReminderDTO> open = QCoro::waitFor(provider.fetchIncompleteReminders());
        items = read.size() + open.size();
        benchmark::DoNotOptimize(items);
    }
    setItemCounters(state, double(items));
}

// Ids run from 1 to `courses`, which the request handler relies on to find a course's assignments.
// The QByteArray around the first literal makes + join strings; two bare literals could not be
// added.
QByteArray coursesBody(int courses)
{
    QByteArray body = "[";
    for (int c = 1; c <= courses; ++c)
        body +=
            (c > 1 ? "," : "") + QByteArray(R"({"id": )") + QByteArray::number(c) +
            R"(, "name": "Course", "course_code": "C)" + QByteArray::number(c) +
            R"(", "workflow_state": "available", "term": {"id": 1, "name": "Spring", "end_at": "2026-05-10T00:00:00Z"},)"
            R"( "enrollments": [{"computed_current_score": 88.5, "computed_current_grade": "B+"}]})";
    return body + "]";
}

// With 100 assignments a course, course * 1000 + a stays unique across courses. The day 10 + a %
// 18 runs from 10 to 27, so it has two digits and is valid in March: course 2, a = 18 gives id
// 2018, due on the 10th, 8 days after passTime.
QByteArray assignmentsBody(int course)
{
    QByteArray body = "[";
    for (int a = 0; a < 100; ++a)
        body += (a ? "," : "") + QByteArray(R"({"id": )") + QByteArray::number(course * 1000 + a) +
                R"(, "name": "Assignment )" + QByteArray::number(a) + R"(", "due_at": "2026-03-)" +
                QByteArray::number(10 + a % 18) +
                R"(T23:59:00Z", "points_possible": 10, "html_url": "https://canvas.example.edu/a",)"
                R"( "submission": {"workflow_state": "unsubmitted", "score": null}})";
    return body + "]";
}

void BM_CanvasPass(benchmark::State& state)
{
    const int courses = int(state.range(0));
    FakeHttpServer server;
    // All bodies are built before the first request, so the timed passes do not pay for composing
    // JSON. The handler refers to them by reference, so they must stay in place while requests
    // come in.
    const QByteArray list = coursesBody(courses);
    QList<QByteArray> assignments;
    for (int c = 1; c <= courses; ++c)
        assignments.append(assignmentsBody(c));
    server.setHandler([&](const FakeRequest& request) -> std::optional<FakeResponse> {
        if (request.path == QLatin1String("/api/v1/courses"))
            return FakeResponse::json(list);
        // Splitting at slashes leaves an empty section 0, so in /api/v1/courses/7/assignments
        // section 4 is 7, and its body is at index 6. Text that is no number gives 0, and
        // value(-1) then returns an empty body instead of failing.
        const int course = request.path.section(QLatin1Char('/'), 4, 4).toInt();
        return FakeResponse::json(assignments.value(course - 1));
    });
    QNetworkAccessManager session;
    FakeClock clock(passTime);
    CanvasService service(QString(), &session, clock);
    ReferenceMemoryStore reference;
    const QString base = server.baseUrl().toString();
    CanvasSyncState last = QCoro::waitFor(service.sync(base, QStringLiteral("bench-token"), &reference));
    for (auto _ : state) {
        last = QCoro::waitFor(service.sync(base, QStringLiteral("bench-token"), &reference));
        benchmark::DoNotOptimize(last);
    }
    if (last.lastStatus != QLatin1String("ok"))
        state.SkipWithError("the pass failed");
    setItemCounters(state, double(last.courseCount + last.deadlineCount));
}

} // namespace

// The sizes double from step to step, so a linear pass doubles its time and keeps s_per_item
// level. Real time is used because a pass may wait in the event loop, which CPU time would leave
// out.
BENCHMARK(BM_CalendarPass)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalendarRead)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
// The argument counts courses: 5, 10 and 20 courses offer 500, 1000 and 2000 assignments.
BENCHMARK(BM_CanvasPass)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
