/*
 * Checks the functions that turn calendar events and reminders into reference items and then
 * select from such items. DTOs built by the helpers go through eventItem or reminderItem, and the
 * results feed upcomingEvents, todaysEvents and dueReminders, so the queries read the same detail
 * text that the builders write. The current time, zone and locale are passed in as arguments,
 * which keeps the expected strings independent of the machine's clock and settings. The last test
 * covers the separate decision whether a new sync is due.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

#include "integrations/CalendarSyncLogic.h"
#include "support/QtPrinters.h"

namespace {

// Berlin is one hour ahead of UTC on the dates used here, because summer time starts on 29 March
// 2026. Expected titles and summaries show Berlin time, while the startAt, endAt and dueAt details
// hold UTC.
const QTimeZone berlin("Europe/Berlin");
const QLocale usEnglish(QLocale::English, QLocale::UnitedStates);

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

QDateTime local(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), berlin);
}

// Leaves the end, notes and calendar name unset, so that a test sets just the ones it is about.
// The id follows from the title: "Holiday" gives "Holiday-id".
CalendarEventDTO event(const QString& title, const QDateTime& start)
{
    CalendarEventDTO e;
    e.id = title + QStringLiteral("-id");
    e.title = title;
    e.startDate = start;
    return e;
}

QStringList titles(const QList<ReferenceItem>& items)
{
    QStringList out;
    for (const ReferenceItem& item : items)
        out.append(item.title);
    return out;
}

// Takes the item by value and overwrites the key in that copy, so a test can plant a detail the
// builders would not write.
ReferenceItem withDetail(ReferenceItem item, const QString& key, JSONValue value)
{
    item.details[key] = std::move(value);
    return item;
}

} // namespace

TEST(CalendarSyncLogicTest, EventItemsCarryStampSummaryAndOnlyThePresentDetails)
{
    const QDateTime now = utc(2026, 2, 20, 8);

    // Midnight on 1 March in Berlin is 23:00 UTC on 28 February, so startAt carries the previous
    // date while the title and the summary keep 1 March.
    CalendarEventDTO allDay = event(QStringLiteral("Holiday"), local(2026, 3, 1));
    allDay.isAllDay = true;
    allDay.endDate = local(2026, 3, 2);
    allDay.calendarName = QStringLiteral("Home");
    allDay.notes = QStringLiteral("pack");
    const ReferenceItem a = CalendarSyncLogic::eventItem(allDay, now, berlin, usEnglish);
    EXPECT_EQ(a.title, QStringLiteral("Holiday — 2026-03-01"));
    EXPECT_EQ(a.summary, QStringLiteral("Mar 1, 2026 · Home"));
    EXPECT_EQ(a.path, QStringLiteral("calendar.events"));
    EXPECT_EQ(a.source, QStringLiteral("calendar_sync"));
    EXPECT_EQ(a.createdAt, now);
    EXPECT_EQ(a.updatedAt, now);
    const std::map<QString, JSONValue> expected{
        {"eventID", JSONValue::string("Holiday-id")},
        {"startAt", JSONValue::string("2026-02-28T23:00:00Z")},
        {"endAt", JSONValue::string("2026-03-01T23:00:00Z")},
        {"allDay", JSONValue::boolean(true)},
        {"calendar", JSONValue::string("Home")},
        {"notes", JSONValue::string("pack")},
        {"source", JSONValue::string("calendar_sync")},
    };
    // Comparing the whole map also catches a detail that should not be there, which lookups by key
    // would miss.
    EXPECT_EQ(a.details, expected);

    // Zero-padded 24-hour local time; an empty calendar name is still a part and a detail; empty notes are not.
    CalendarEventDTO timed = event(QStringLiteral("Standup"), local(2026, 3, 2, 9, 5));
    timed.calendarName = QString();
    timed.notes = QString();
    const ReferenceItem t = CalendarSyncLogic::eventItem(timed, now, berlin, usEnglish);
    EXPECT_EQ(t.title, QStringLiteral("Standup — 2026-03-02 09:05"));
    // Start and end of the summary are checked apart, so the locale's wording between the time and
    // the separator is left open.
    EXPECT_TRUE(t.summary.startsWith(QStringLiteral("Mar 2, 2026 at 9:05"))) << t.summary.toStdString();
    EXPECT_TRUE(t.summary.endsWith(QStringLiteral(" · "))) << t.summary.toStdString();
    EXPECT_EQ(t.details.at("calendar"), JSONValue::string(QString()));
    EXPECT_EQ(t.details.count("notes"), 0u);
    EXPECT_EQ(t.details.count("endAt"), 0u);
    EXPECT_EQ(t.details.at("allDay"), JSONValue::boolean(false));
    // The same event built twice gives two different item ids. What ties an item to its event is
    // the eventID detail, not the id.
    EXPECT_NE(t.id, CalendarSyncLogic::eventItem(timed, now, berlin, usEnglish).id);
}

TEST(CalendarSyncLogicTest, ReminderItemsWithAndWithoutDueDateAndList)
{
    const QDateTime now = utc(2026, 2, 20, 8);
    ReminderDTO bare;
    bare.id = QStringLiteral("r1");
    bare.title = QStringLiteral("Call mum");
    const ReferenceItem b = CalendarSyncLogic::reminderItem(bare, now, berlin, usEnglish);
    EXPECT_EQ(b.title, QStringLiteral("Call mum"));
    EXPECT_EQ(b.summary, QString());
    EXPECT_EQ(b.path, QStringLiteral("calendar.reminders"));
    const std::map<QString, JSONValue> bareDetails{{"reminderID", JSONValue::string("r1")},
                                                   {"completed", JSONValue::boolean(false)},
                                                   {"source", JSONValue::string("calendar_sync")}};
    EXPECT_EQ(b.details, bareDetails);
    // With no dueAt detail there is nothing to compare with the window, so the item is left out
    // rather than treated as due now.
    EXPECT_TRUE(CalendarSyncLogic::dueReminders({b}, now, 48, 3).isEmpty());

    ReminderDTO due = bare;
    due.dueDate = local(2026, 3, 1, 0, 0); // a date-only due reads as local midnight: the time still shows
    due.listName = QStringLiteral("Errands");
    const ReferenceItem d = CalendarSyncLogic::reminderItem(due, now, berlin, usEnglish);
    EXPECT_EQ(d.title, QStringLiteral("Call mum — 2026-03-01 00:00"));
    EXPECT_TRUE(d.summary.startsWith(QStringLiteral("Due Mar 1, 2026 at 12:00"))) << d.summary.toStdString();
    EXPECT_TRUE(d.summary.endsWith(QStringLiteral(" · Errands")));
    EXPECT_EQ(d.details.at("dueAt"), JSONValue::string("2026-02-28T23:00:00Z"));
    EXPECT_EQ(d.details.at("list"), JSONValue::string("Errands"));
}

TEST(CalendarSyncLogicTest, QueriesFilterByWindowSortStablyAndCut)
{
    const QDateTime now = utc(2026, 3, 2, 10);
    auto ev = [&](const QString& title, const QDateTime& start) {
        return CalendarSyncLogic::eventItem(event(title, start), now, berlin, usEnglish);
    };
    // The list is deliberately out of time order and sits on the edges of both windows. "second b"
    // comes before "second a" at the same instant, so an unstable sort or one that falls back to
    // the title would show.
    const QList<ReferenceItem> events{
        ev("at now", now),
        ev("at horizon", now.addDays(14)),
        ev("past horizon", now.addDays(14).addSecs(1)),
        ev("second b", now.addSecs(7200)),
        ev("first", now.addSecs(60)),
        ev("second a", now.addSecs(7200)),
        ev("earlier today", utc(2026, 3, 1, 23, 30)), // 00:30 in Berlin on 2 March
        ev("yesterday", utc(2026, 3, 1, 22, 59)),
        withDetail(ev("fraction", now.addSecs(60)), "startAt", JSONValue::string("2026-03-02T10:01:00.5Z")),
        withDetail(ev("number", now.addSecs(60)), "startAt", JSONValue::number(1772445660)),
    };
    // The window excludes now itself and includes its far end: 10:00 UTC on 2 March is out, 10:00
    // on 16 March is in, one second later is out. A startAt with a fraction of a second, or one
    // that is not text, drops the item instead of failing the query.
    EXPECT_EQ(titles(CalendarSyncLogic::upcomingEvents(events, now, 14, 10)),
              (QStringList{"first — 2026-03-02 11:01", "second b — 2026-03-02 13:00", "second a — 2026-03-02 13:00",
                           "at horizon — 2026-03-16 11:00"}));
    EXPECT_EQ(CalendarSyncLogic::upcomingEvents(events, now, 14, 3).size(), 3);
    EXPECT_TRUE(CalendarSyncLogic::upcomingEvents(events, now, 14, 0).isEmpty());
    // Today is the calendar day in the given zone, from 23:00 UTC on 1 March to 23:00 UTC on 2
    // March. Events that have already begun stay in, so "at now" and "earlier today" appear here
    // but not among the upcoming ones.
    EXPECT_EQ(titles(CalendarSyncLogic::todaysEvents(events, now, berlin)),
              (QStringList{"earlier today — 2026-03-02 00:30", "at now — 2026-03-02 11:00", "first — 2026-03-02 11:01",
                           "second b — 2026-03-02 13:00", "second a — 2026-03-02 13:00"}));

    auto rem = [&](const QString& title, const QDateTime& due) {
        ReminderDTO r;
        r.id = title;
        r.title = title;
        r.dueDate = due;
        return CalendarSyncLogic::reminderItem(r, now, berlin, usEnglish);
    };
    // The limit of 48 hours is inclusive, so "edge" stays and "late", one second beyond it, goes.
    // Overdue reminders have no lower limit here and sort first. The event item at the end must be
    // passed over, because it is no reminder.
    const QList<ReferenceItem> reminders{rem("late", now.addSecs(48 * 3600 + 1)), rem("edge", now.addSecs(48 * 3600)),
                                         rem("overdue", now.addDays(-1)), events.first()};
    const QList<ReferenceItem> due = CalendarSyncLogic::dueReminders(reminders, now, 48, 3);
    ASSERT_EQ(due.size(), 2);
    EXPECT_TRUE(due[0].title.startsWith("overdue"));
    EXPECT_TRUE(due[1].title.startsWith("edge"));
}

TEST(CalendarSyncLogicTest, SyncIsDueAfterAtLeastOneMinute)
{
    const QDateTime last = utc(2026, 3, 2, 10);
    EXPECT_TRUE(CalendarSyncLogic::syncDue(std::nullopt, last, 60));
    // Intervals below one minute count as one minute: with 0 or -5 a sync is due after 60 seconds,
    // not after 59. With no earlier sync it is due at once.
    EXPECT_FALSE(CalendarSyncLogic::syncDue(last, last.addSecs(59), 0));
    EXPECT_TRUE(CalendarSyncLogic::syncDue(last, last.addSecs(60), 0));
    EXPECT_TRUE(CalendarSyncLogic::syncDue(last, last.addSecs(60), -5));
    EXPECT_FALSE(CalendarSyncLogic::syncDue(last, last.addSecs(3599), 60));
    EXPECT_TRUE(CalendarSyncLogic::syncDue(last, last.addSecs(3600), 60));
    EXPECT_FALSE(CalendarSyncLogic::syncDue(last, last.addSecs(-30), 1)) << "a clock set back waits";
}
