/*
 * Runs the calendar provider against a real folder tree in a temporary directory, where each
 * subfolder is a collection of .ics files. Tests write raw iCalendar text, or save DTOs through
 * the provider, and then compare what it reads back, mostly as UTC instants. Collections, the
 * access record and the log are the visible results, so several tests look at the files as well as
 * at the return values. The provider's methods are coroutines, and QCoro::waitFor drives them to
 * their end from the plain test bodies. Its user zone is fixed to New York, while much of the data
 * is in Berlin time, which exposes a mix-up of the two.
 */
#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QTimeZone>

#include "integrations/CalendarError.h"
#include "platform/VdirCalendarProvider.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

// The user's zone in these tests: five hours behind UTC until 8 March 2026, four from then on.
// Floating times and all-day dates are read in it.
const QTimeZone newYork("America/New_York");

// The description of what the task threw, or nothing. (Awaiting the task inside a coroutine, as callers do.)
template <typename T> QCoro::Task<std::optional<QString>> errorOf(QCoro::Task<T> task)
{
    try {
        // The task keeps an exception until it is awaited, so the await has to stand inside the
        // try block. The task is a by-value parameter and therefore lives in this coroutine's own
        // frame while it waits.
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return QString::fromStdString(e.what());
    }
    co_return std::nullopt;
}

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

// The body must end with its own line break, or END:VCALENDAR would be glued to its last line.
// iCalendar lines end in CRLF, hence the explicit \r\n throughout.
QByteArray calendar(const QByteArray& body)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

class VdirCalendarProviderTest : public ::testing::Test
{
protected:
    // The folder is just named here, not created, so a test that writes nothing runs the provider
    // against a missing root.
    QString root() const { return dir.file("calendars"); }

    void writeItem(const QString& relative, const QByteArray& bytes) const
    {
        // Creates the collection folder on the way: "work/timed.ics" makes calendars/work before
        // the file is written.
        QDir().mkpath(QFileInfo(QDir(root()).filePath(relative)).path());
        dir.write(QStringLiteral("calendars/") + relative, bytes);
    }

    // Timed, all-day, floating, cancelled and weekly events (one instance excluded, one moved), open, date-only,
    // completed and cancelled to-dos, and a file that is no calendar at all.
    void writeFixture() const
    {
        // The contents of this file become the collection's name, without the line break. The
        // folders home and lists have none, so their items report the folder name instead.
        writeItem("work/displayname", "Work\n");
        writeItem("work/timed.ics", calendar("BEGIN:VEVENT\r\nUID:timed-1\r\nSUMMARY:Dentist\r\n"
                                             "DESCRIPTION:bring card\r\n"
                                             "DTSTART;TZID=Europe/Berlin:20260303T090500\r\n"
                                             "DTEND;TZID=Europe/Berlin:20260303T100000\r\nEND:VEVENT\r\n"));
        writeItem("work/email.ics", calendar("BEGIN:VTODO\r\nUID:todo-2\r\nSUMMARY:Email tutor\r\nEND:VTODO\r\n"));
        writeItem("home/allday.ics", calendar("BEGIN:VEVENT\r\nUID:allday-1\r\nSUMMARY:Birthday\r\n"
                                              "DTSTART;VALUE=DATE:20260305\r\nDTEND;VALUE=DATE:20260306\r\n"
                                              "END:VEVENT\r\n"));
        writeItem("home/floating.ics", calendar("BEGIN:VEVENT\r\nUID:float-1\r\nDTSTART:20260304T120000\r\n"
                                                "DURATION:PT1H\r\nEND:VEVENT\r\n"));
        writeItem("home/cancelled.ics", calendar("BEGIN:VEVENT\r\nUID:off-1\r\nSUMMARY:Called off\r\n"
                                                 "STATUS:CANCELLED\r\nDTSTART:20260306T120000Z\r\nEND:VEVENT\r\n"));
        writeItem("home/far.ics", calendar("BEGIN:VEVENT\r\nUID:far-1\r\nSUMMARY:Later\r\n"
                                           "DTSTART:20260410T120000Z\r\nEND:VEVENT\r\n"));
        // Weekly on Mondays from 9 February 2026. The second VEVENT shares the UID and its
        // RECURRENCE-ID names the 2 March instance, so it replaces that one with a later start;
        // EXDATE removes 9 March.
        writeItem("home/weekly.ics",
                  calendar("BEGIN:VEVENT\r\nUID:weekly-1\r\nSUMMARY:Choir\r\n"
                           "DTSTART;TZID=Europe/Berlin:20260209T180000\r\nDTEND;TZID=Europe/Berlin:20260209T190000\r\n"
                           "RRULE:FREQ=WEEKLY\r\nEXDATE;TZID=Europe/Berlin:20260309T180000\r\nEND:VEVENT\r\n"
                           "BEGIN:VEVENT\r\nUID:weekly-1\r\nSUMMARY:Choir (late)\r\n"
                           "RECURRENCE-ID;TZID=Europe/Berlin:20260302T180000\r\n"
                           "DTSTART;TZID=Europe/Berlin:20260302T200000\r\nDTEND;TZID=Europe/Berlin:20260302T210000\r\n"
                           "END:VEVENT\r\n"));
        writeItem("lists/todo.ics", calendar("BEGIN:VTODO\r\nUID:todo-1\r\nSUMMARY:Essay\r\n"
                                             "DUE;VALUE=DATE:20260310\r\nEND:VTODO\r\n"));
        writeItem("lists/done.ics", calendar("BEGIN:VTODO\r\nUID:todo-3\r\nSUMMARY:Old\r\nSTATUS:COMPLETED\r\n"
                                             "COMPLETED:20260101T100000Z\r\nEND:VTODO\r\n"));
        writeItem("lists/dropped.ics", calendar("BEGIN:VTODO\r\nUID:todo-4\r\nSUMMARY:Dropped\r\n"
                                                "STATUS:CANCELLED\r\nEND:VTODO\r\n"));
        writeItem("lists/broken.ics", "this is not a calendar at all\n");
    }

    // Each call builds a new provider over the same directory, so what two of them share is what
    // lies on disk. The environment starts out empty instead of being copied from the process,
    // which keeps a calendar folder configured on the machine out of the tests. Without an
    // argument the provider has no way to ask the user.
    std::unique_ptr<VdirCalendarProvider> provider(VdirCalendarProvider::Prompter prompter = {}) const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUILLMERE_CALENDAR_DIR"), root());
        return std::make_unique<VdirCalendarProvider>(dir.path(), environment, std::move(prompter), newYork);
    }

    TempDir dir;
};

} // namespace

TEST_F(VdirCalendarProviderTest, ReadsEventsWithRecurrencesZonesAndAllDayDatesSkippingBrokenFiles)
{
    writeFixture();
    LogCapture log;
    // The temporary provider lives until the end of the full expression, so it is still there
    // while waitFor runs the task. No access has been requested at this point; reading works
    // without it.
    const QList<CalendarEventDTO> events = QCoro::waitFor(provider()->fetchEvents(utc(2026, 3, 2), utc(2026, 4, 1)));

    struct Expected
    {
        QString id, title;
        QDateTime start, end;
        QString calendar;
        bool allDay;
    };
    // Instances are ordered by start across collections, and an event without a summary gets a
    // placeholder title. Missing on purpose are the cancelled event and the one on 10 April,
    // beyond the window. For the moved instance, 20:00 in Berlin is 19:00 UTC; the 30 March
    // instance is at 16:00 UTC because Berlin is two hours ahead by then.
    const QList<Expected> expected{
        {"weekly-1", "Choir (late)", utc(2026, 3, 2, 19), utc(2026, 3, 2, 20), "home", false},
        {"timed-1", "Dentist", utc(2026, 3, 3, 8, 5), utc(2026, 3, 3, 9), "Work", false},
        // Floating time is the user's (New York) time.
        {"float-1", "(untitled event)", utc(2026, 3, 4, 17), utc(2026, 3, 4, 18), "home", false},
        // All-day: the local date's midnight.
        {"allday-1", "Birthday", utc(2026, 3, 5, 5), utc(2026, 3, 6, 5), "home", true},
        // 9 March is excluded; Berlin keeps 18:00 across its own change to summer time on 29 March.
        {"weekly-1", "Choir", utc(2026, 3, 16, 17), utc(2026, 3, 16, 18), "home", false},
        {"weekly-1", "Choir", utc(2026, 3, 23, 17), utc(2026, 3, 23, 18), "home", false},
        {"weekly-1", "Choir", utc(2026, 3, 30, 16), utc(2026, 3, 30, 17), "home", false},
    };
    // A fatal check, because the loop below indexes both lists by the same position.
    ASSERT_EQ(events.size(), expected.size());
    for (qsizetype i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].id, expected[i].id);
        EXPECT_EQ(events[i].title, expected[i].title);
        EXPECT_EQ(events[i].startDate, expected[i].start);
        EXPECT_EQ(events[i].endDate, std::optional<QDateTime>(expected[i].end));
        EXPECT_EQ(events[i].calendarName, std::optional<QString>(expected[i].calendar));
        EXPECT_EQ(events[i].isAllDay, expected[i].allDay);
    }
    EXPECT_EQ(events[1].notes, std::optional<QString>("bring card"));
    EXPECT_EQ(events[0].notes, std::nullopt);
    // The broken file costs one log line with its path relative to the root, and the items of the
    // other files are still returned.
    EXPECT_TRUE(log.contains(QStringLiteral("calendar: skipped lists/broken.ics")));

    // An empty window and a missing root give empty lists, not errors.
    EXPECT_TRUE(QCoro::waitFor(provider()->fetchEvents(utc(2027, 1, 1), utc(2027, 1, 2))).isEmpty());
    QDir(root()).removeRecursively();
    EXPECT_TRUE(QCoro::waitFor(provider()->fetchEvents(utc(2026, 3, 2), utc(2026, 4, 1))).isEmpty());
}

// Each series starts years before the window, so its instances there have to be found however many
// precede them. An hourly series from 2012 has well over 100,000 instances before March 2026. The
// cases also check that skipping ahead keeps the phase of the interval, the count and the end
// date.
TEST_F(VdirCalendarProviderTest, SeriesThatBeganLongAgoStillHaveTheirInstancesInTheWindow)
{
    struct Case
    {
        const char* name;
        QByteArray event;
        QDateTime from, to;
        // The starts expected inside the window, in order. The comparison below is exact, so a
        // surplus, missing or misordered instance fails the case.
        QList<QDateTime> starts;
    };
    // In the Berlin case, 09:15 local time is 08:15 UTC, so a half-hourly rule falls on 08:15 and
    // 08:45. With BYHOUR=9 the half-hourly rule leaves 9:00 and 9:30 out of a twelve-hour window.
    // The daily series would also fall on 6 and 7 June if its count were ignored, and the last one
    // ended in 2020, so its list is empty.
    const QList<Case> cases{
        {"hourly since 2012",
         "DTSTART:20120101T093000Z\r\nDTEND:20120101T100000Z\r\nRRULE:FREQ=HOURLY\r\n",
         utc(2026, 3, 15),
         utc(2026, 3, 15, 3),
         {utc(2026, 3, 15, 0, 30), utc(2026, 3, 15, 1, 30), utc(2026, 3, 15, 2, 30)}},
        {"every 30 minutes since 2020 in Berlin",
         "DTSTART;TZID=Europe/Berlin:20200101T091500\r\nDURATION:PT10M\r\nRRULE:FREQ=MINUTELY;INTERVAL=30\r\n",
         utc(2026, 3, 15, 8),
         utc(2026, 3, 15, 9),
         {utc(2026, 3, 15, 8, 15), utc(2026, 3, 15, 8, 45)}},
        // 3,261,600 minutes after the start, 6 past a multiple of 7: the next one is a minute after midnight.
        {"every 7 minutes since 2020",
         "DTSTART:20200101T000000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=7\r\n",
         utc(2026, 3, 15),
         utc(2026, 3, 15, 0, 30),
         {utc(2026, 3, 15, 0, 1), utc(2026, 3, 15, 0, 8), utc(2026, 3, 15, 0, 15), utc(2026, 3, 15, 0, 22),
          utc(2026, 3, 15, 0, 29)}},
        {"half-hourly at nine only",
         "DTSTART:20200101T090000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=30;BYHOUR=9\r\n",
         utc(2026, 3, 15),
         utc(2026, 3, 15, 12),
         {utc(2026, 3, 15, 9), utc(2026, 3, 15, 9, 30)}},
        {"Mondays and Thursdays since 2012 in Berlin",
         "DTSTART;TZID=Europe/Berlin:20120102T180000\r\nDTEND;TZID=Europe/Berlin:20120102T190000\r\n"
         "RRULE:FREQ=WEEKLY;BYDAY=MO,TH\r\n",
         utc(2026, 3, 15),
         utc(2026, 3, 22),
         {utc(2026, 3, 16, 17), utc(2026, 3, 19, 17)}},
        // Counted from the first: the 6000th falls on 5 June 2026.
        {"daily 6000 times since 2010",
         "DTSTART:20100101T120000Z\r\nRRULE:FREQ=DAILY;COUNT=6000\r\n",
         utc(2026, 6, 4),
         utc(2026, 6, 8),
         {utc(2026, 6, 4, 12), utc(2026, 6, 5, 12)}},
        {"hourly until 2020",
         "DTSTART:20120101T093000Z\r\nRRULE:FREQ=HOURLY;UNTIL=20200101T000000Z\r\n",
         utc(2026, 3, 15),
         utc(2026, 3, 16),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root()).removeRecursively();
        // Each case supplies just the date and rule lines, with a trailing line break so that
        // END:VEVENT starts a line of its own.
        writeItem("old/series.ics",
                  calendar("BEGIN:VEVENT\r\nUID:series-1\r\nSUMMARY:Series\r\n" + c.event + "END:VEVENT\r\n"));
        QList<QDateTime> starts;
        // The list is complete before the loop begins, so it doesn't matter that the provider is a
        // temporary.
        for (const CalendarEventDTO& e : QCoro::waitFor(provider()->fetchEvents(c.from, c.to)))
            starts.append(e.startDate);
        EXPECT_EQ(starts, c.starts);
    }
}

TEST_F(VdirCalendarProviderTest, ReadsOnlyOpenToDosWithDateOnlyDueAsLocalMidnight)
{
    writeFixture();
    // The fixture has four readable to-dos. The completed and the cancelled one are dropped, which
    // leaves the one with a due date followed by the one without.
    const QList<ReminderDTO> reminders = QCoro::waitFor(provider()->fetchIncompleteReminders());
    ASSERT_EQ(reminders.size(), 2);
    EXPECT_EQ(reminders[0].id, QStringLiteral("todo-1"));
    EXPECT_EQ(reminders[0].title, QStringLiteral("Essay"));
    // New York is on summer time from 8 March.
    EXPECT_EQ(reminders[0].dueDate, std::optional<QDateTime>(utc(2026, 3, 10, 4)));
    EXPECT_EQ(reminders[0].listName, std::optional<QString>("lists"));
    EXPECT_FALSE(reminders[0].isCompleted);
    EXPECT_EQ(reminders[1].title, QStringLiteral("Email tutor"));
    EXPECT_EQ(reminders[1].dueDate, std::nullopt);
    // This to-do lies in the same folder as the Dentist event: a collection may hold both kinds,
    // and its display name serves as the list name too.
    EXPECT_EQ(reminders[1].listName, std::optional<QString>("Work"));
}

// A date that can't exist is treated as if the property were missing, and what follows depends on
// the property. A to-do without a due date is still useful and stays, an event without a start
// can't be placed and is dropped, and an event with a bad end keeps its valid start.
TEST_F(VdirCalendarProviderTest, ImpossibleDatesCountAsAbsent)
{
    // libical reads "10125155" as year 1012, month 51, day 55 and calls it valid.
    writeItem("lists/odd.ics", calendar("BEGIN:VTODO\r\nUID:todo-odd\r\nSUMMARY:Odd\r\n"
                                        "DUE:10125155T170000Z\r\nEND:VTODO\r\n"));
    writeItem("home/odd-start.ics", calendar("BEGIN:VEVENT\r\nUID:odd-start\r\nDTSTART:10125155T170000Z\r\n"
                                             "END:VEVENT\r\n"));
    writeItem("home/odd-end.ics", calendar("BEGIN:VEVENT\r\nUID:odd-end\r\nDTSTART:20260304T120000Z\r\n"
                                           "DTEND:10125155T170000Z\r\nEND:VEVENT\r\n"));
    const auto p = provider();
    const QList<ReminderDTO> reminders = QCoro::waitFor(p->fetchIncompleteReminders());
    ASSERT_EQ(reminders.size(), 1);
    EXPECT_EQ(reminders[0].title, QStringLiteral("Odd"));
    EXPECT_EQ(reminders[0].dueDate, std::nullopt);

    const QList<CalendarEventDTO> events = QCoro::waitFor(p->fetchEvents(utc(2026, 3, 1, 0), utc(2026, 4, 1, 0)));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].id, QStringLiteral("odd-end"));
    EXPECT_EQ(events[0].startDate, utc(2026, 3, 4, 12));
    // Passes for a missing end as well as for a valid one, because value_or falls back to the
    // start. What is ruled out is an end that is present but invalid.
    EXPECT_TRUE(events[0].endDate.value_or(events[0].startDate).isValid());
}

TEST_F(VdirCalendarProviderTest, AccessIsAskedThroughThePrompterAndRecorded)
{
    // Both variables are captured by reference, so they are declared before the provider that
    // holds the prompter and outlive it. Changing the answer later changes what the next prompt
    // returns.
    QList<CalendarEntity> asked;
    bool answer = true;
    auto p = provider([&](CalendarEntity entity) -> QCoro::Task<bool> {
        asked.append(entity);
        co_return answer;
    });
    EXPECT_EQ(p->authorizationStatus(CalendarEntity::events), PermissionState::notRequested);
    EXPECT_TRUE(asked.isEmpty()) << "a status query never prompts";

    EXPECT_TRUE(QCoro::waitFor(p->requestAccess(CalendarEntity::events)));
    answer = false;
    EXPECT_FALSE(QCoro::waitFor(p->requestAccess(CalendarEntity::reminders)));
    // The answer is already false here, so true can come only from the recorded grant. The list of
    // prompts below confirms it, with two entries for three requests.
    EXPECT_TRUE(QCoro::waitFor(p->requestAccess(CalendarEntity::events))) << "granted is not asked again";
    EXPECT_EQ(asked, (QList<CalendarEntity>{CalendarEntity::events, CalendarEntity::reminders}));

    EXPECT_EQ(p->authorizationStatus(CalendarEntity::events), PermissionState::granted);
    EXPECT_EQ(p->authorizationStatus(CalendarEntity::reminders), PermissionState::denied);
    // The decision is stored per entity in the data folder, next to the calendar root and not
    // inside it.
    EXPECT_EQ(QJsonDocument::fromJson(dir.read("calendar-access.json")).object(),
              (QJsonObject{{"events", "granted"}, {"reminders", "denied"}}));
    // The first grant creates the folder new events go to; a refusal creates nothing.
    EXPECT_EQ(dir.read("calendars/quillmere/displayname"), QByteArray("Quillmere\n"));
    EXPECT_FALSE(QFileInfo::exists(QDir(root()).filePath("quillmere-reminders")));

    // Without a way to ask, or when asking fails, the answer is false, logged, and access stays as it was.
    LogCapture log;
    EXPECT_FALSE(QCoro::waitFor(provider()->requestAccess(CalendarEntity::reminders)));
    auto failing = provider([](CalendarEntity) -> QCoro::Task<bool> {
        throw std::runtime_error("no dialog can be shown");
        // Not reached, but a co_return is what makes the lambda a coroutine. The exception
        // therefore arrives through the returned task, when it is awaited, and not from the call
        // itself.
        co_return true;
    });
    // Turns a throw into nullopt, so that the check below can tell an answer of false from an
    // exception.
    auto ask = [&]() -> QCoro::Task<std::optional<bool>> {
        try {
            co_return co_await failing->requestAccess(CalendarEntity::reminders);
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
    };
    EXPECT_EQ(QCoro::waitFor(ask()), std::optional<bool>(false)) << "answers, never throws";
    EXPECT_TRUE(log.contains(QStringLiteral("calendar access request failed: no dialog can be shown")));
    // The status is still the earlier refusal; neither failed request changed it.
    EXPECT_EQ(p->authorizationStatus(CalendarEntity::reminders), PermissionState::denied);
}

// The provider is destroyed while its request is still waiting for the user. The waiting coroutine
// must then finish without touching the provider, answer false although the user agreed, and leave
// no trace on disk.
TEST_F(VdirCalendarProviderTest, AnAnswerThatComesAfterTheProviderWentAwayIsDropped)
{
    QPromise<bool> answer;
    answer.start();
    auto p = provider([pending = answer.future()](CalendarEntity) -> QCoro::Task<bool> {
        // Captures belong to the lambda object, not to the coroutine's frame, and the provider
        // that was given the lambda is gone before this coroutine resumes. Copying the future into
        // a local before the first suspension keeps it valid.
        QFuture<bool> future = pending;
        co_return co_await future;
    });
    // QCoro tasks start running when they are called, so the request has already reached the
    // prompter and is suspended on the promise when this line returns.
    QCoro::Task<bool> asking = p->requestAccess(CalendarEntity::events);
    // The prompt is open when the provider goes; then the user allows access.
    p.reset();
    LogCapture log;
    answer.addResult(true);
    answer.finish();
    // waitFor runs an event loop, which lets the finished future resume the prompter and, after
    // it, the request.
    EXPECT_FALSE(QCoro::waitFor(std::move(asking)));
    EXPECT_TRUE(
        log.contains(QStringLiteral("calendar access request failed: the calendar closed while the user was asked")));
    // Neither the record nor the events folder exists: the late grant has none of the effects a
    // grant normally has.
    EXPECT_FALSE(QFileInfo::exists(dir.file("calendar-access.json")));
    EXPECT_FALSE(QFileInfo::exists(QDir(root()).filePath(VdirCalendarProvider::eventsCollection())));
}

TEST_F(VdirCalendarProviderTest, WritesNewItemsAsFilesThatReadBack)
{
    auto p = provider();
    CalendarEventDTO event;
    event.id = QStringLiteral("ignored");
    event.title = QStringLiteral("Study group");
    event.startDate = utc(2026, 3, 3, 15);
    event.notes = QStringLiteral("room 4");
    event.calendarName = QStringLiteral("Work"); // new events always go to the program's own calendar
    QCoro::waitFor(p->saveEvent(event));

    ReminderDTO reminder;
    reminder.title = QStringLiteral("Return book");
    // The 45 seconds are there to be lost: the due time is read back as 14:30.
    reminder.dueDate = QDateTime(QDate(2026, 3, 4), QTime(14, 30, 45), newYork);
    QCoro::waitFor(p->saveReminder(reminder));

    // One file per saved item, with events and reminders in separate collections. Access was not
    // requested in this test, so it is the save itself that creates the folders.
    EXPECT_EQ(QDir(QDir(root()).filePath("quillmere")).entryList({"*.ics"}).size(), 1);
    EXPECT_EQ(QDir(QDir(root()).filePath("quillmere-reminders")).entryList({"*.ics"}).size(), 1);

    const QList<CalendarEventDTO> events = QCoro::waitFor(p->fetchEvents(utc(2026, 3, 1), utc(2026, 3, 8)));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].title, QStringLiteral("Study group"));
    EXPECT_EQ(events[0].startDate, utc(2026, 3, 3, 15));
    // The event was saved without an end and started at 15:00, so 16:00 is expected.
    EXPECT_EQ(events[0].endDate, std::optional<QDateTime>(utc(2026, 3, 3, 16))) << "no end means one hour";
    EXPECT_EQ(events[0].notes, std::optional<QString>("room 4"));
    EXPECT_EQ(events[0].calendarName, std::optional<QString>("Quillmere"));

    const QList<ReminderDTO> reminders = QCoro::waitFor(p->fetchIncompleteReminders());
    ASSERT_EQ(reminders.size(), 1);
    EXPECT_EQ(reminders[0].dueDate, std::optional<QDateTime>(QDateTime(QDate(2026, 3, 4), QTime(14, 30), newYork)));
    EXPECT_EQ(reminders[0].notes, std::nullopt);
}

TEST_F(VdirCalendarProviderTest, NeverWritesOutsideTheRoot)
{
    const TempDir outside;
    // The root has to exist before the link can be placed in it.
    QDir().mkpath(root());
    // The first argument is the target and the second the link. The folder for new events thus
    // leads out of the root, and without the link the test would prove nothing, hence the fatal
    // check.
    ASSERT_TRUE(QFile::link(outside.path(), QDir(root()).filePath("quillmere")));
    CalendarEventDTO event;
    event.title = QStringLiteral("Escape");
    event.startDate = utc(2026, 3, 3, 15);
    const std::optional<QString> error = QCoro::waitFor(errorOf(provider()->saveEvent(event)));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains("outside")) << error->toStdString();
    // The error alone is not enough: the refusal must come before anything is written through the
    // link.
    EXPECT_TRUE(outside.entries().isEmpty());
}

TEST_F(VdirCalendarProviderTest, RootComesFromTheEnvironmentElseTheDataFolder)
{
    QProcessEnvironment environment;
    // An unset variable and an empty one both fall back to the calendars folder under the data
    // folder. A configured path is taken as it is, apart from its trailing slash. Just the strings
    // are compared, so none of these folders needs to exist.
    EXPECT_EQ(VdirCalendarProvider::rootDirectory("/data", environment), QStringLiteral("/data/calendars"));
    environment.insert(QStringLiteral("QUILLMERE_CALENDAR_DIR"), QString());
    EXPECT_EQ(VdirCalendarProvider::rootDirectory("/data", environment), QStringLiteral("/data/calendars"));
    environment.insert(QStringLiteral("QUILLMERE_CALENDAR_DIR"), QStringLiteral("/home/u/.calendars/"));
    EXPECT_EQ(VdirCalendarProvider::rootDirectory("/data", environment), QStringLiteral("/home/u/.calendars"));
}
