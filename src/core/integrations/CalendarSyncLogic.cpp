/*
 * Turns calendar events and reminders into reference items and answers date questions about the
 * stored items. Dates make a round trip: the item builders write them as text into the details,
 * and the query functions parse them back from there, so the keys "startAt" and "dueAt" must stay
 * the same on both sides. The queries share one helper that filters by path and date, sorts and
 * cuts. Nothing here reads the clock; the caller passes `now`.
 */
#include "integrations/CalendarSyncLogic.h"

#include <algorithm>

#include "integrations/DisplayDates.h"
#include "util/Dates.h"
#include "util/Uuids.h"

namespace CalendarSyncLogic {

namespace {

const QString separator = QStringLiteral(" · ");

std::optional<QDateTime> dateDetail(const ReferenceItem& item, const QString& key)
{
    const auto it = item.details.find(key);
    if (it == item.details.end())
        return std::nullopt;
    return Dates::fromStore(it->second.displayString());
}

// Each call makes a new id and uses `now` for both time fields, so converting the same event twice
// gives two items that differ at least in their id.
ReferenceItem makeItem(const QString& path, const QString& title, const QStringList& parts,
                       std::map<QString, JSONValue> details, const QDateTime& now)
{
    return ReferenceItem{Uuids::make(), path, title, parts.join(separator), std::move(details), source, now, now};
}

using DateOf = std::optional<QDateTime> (*)(const ReferenceItem&);

// Keeps the items of `path` whose date passes, sorted by that date (stable), cut to `limit` when given.
template <typename Keep>
QList<ReferenceItem> query(const QList<ReferenceItem>& items, const QString& path, DateOf dateOf, Keep keep,
                           std::optional<int> limit)
{
    // The parsed date is kept beside its item so that sorting does not parse the details again.
    QList<std::pair<QDateTime, ReferenceItem>> kept;
    for (const ReferenceItem& item : items) {
        if (item.path != path)
            continue;
        const std::optional<QDateTime> date = dateOf(item);
        // Items whose date is missing or unreadable drop out here, whatever the condition.
        if (date && keep(*date))
            kept.append({*date, item});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<ReferenceItem> out;
    // The clamp keeps the loop inside the list: a limit of 5 with 3 items kept gives 3, and a
    // limit of -1 gives 0.
    const qsizetype count = limit ? std::clamp<qsizetype>(*limit, 0, kept.size()) : kept.size();
    for (qsizetype i = 0; i < count; ++i)
        out.append(kept[i].second);
    return out;
}

} // namespace

QString stamp(const QDateTime& date, bool allDay, const QTimeZone& zone)
{
    // The zone can change the day: 23:30 UTC on 2024-03-01 becomes "2024-03-02 01:30" at UTC+2, or
    // "2024-03-02" for an all-day date.
    return date.toTimeZone(zone).toString(allDay ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("yyyy-MM-dd HH:mm"));
}

ReferenceItem eventItem(const CalendarEventDTO& event, const QDateTime& now, const QTimeZone& zone,
                        const QLocale& locale)
{
    QStringList parts{DisplayDates::abbreviated(event.startDate, !event.isAllDay, zone, locale)};
    if (event.calendarName)
        parts.append(*event.calendarName);

    std::map<QString, JSONValue> details{
        {QStringLiteral("eventID"), JSONValue::string(event.id)},
        {QStringLiteral("startAt"), JSONValue::string(Dates::toStore(event.startDate))},
        {QStringLiteral("allDay"), JSONValue::boolean(event.isAllDay)},
        {QStringLiteral("source"), JSONValue::string(source)},
    };
    // Optional details are left out rather than stored empty, so a reader must expect the key to
    // be missing.
    if (event.endDate)
        details[QStringLiteral("endAt")] = JSONValue::string(Dates::toStore(*event.endDate));
    if (event.calendarName)
        details[QStringLiteral("calendar")] = JSONValue::string(*event.calendarName);
    if (event.notes && !event.notes->isEmpty())
        details[QStringLiteral("notes")] = JSONValue::string(*event.notes);

    // The start is part of the title, which keeps repeats apart: "Standup — 2024-03-04 09:00" and
    // "Standup — 2024-03-11 09:00".
    const QString title = event.title + QStringLiteral(" — ") + stamp(event.startDate, event.isAllDay, zone);
    return makeItem(eventsPath, title, parts, std::move(details), now);
}

ReferenceItem reminderItem(const ReminderDTO& reminder, const QDateTime& now, const QTimeZone& zone,
                           const QLocale& locale)
{
    QStringList parts;
    if (reminder.dueDate)
        parts.append(QStringLiteral("Due ") + DisplayDates::abbreviated(*reminder.dueDate, true, zone, locale));
    if (reminder.listName)
        parts.append(*reminder.listName);

    std::map<QString, JSONValue> details{
        {QStringLiteral("reminderID"), JSONValue::string(reminder.id)},
        {QStringLiteral("completed"), JSONValue::boolean(reminder.isCompleted)},
        {QStringLiteral("source"), JSONValue::string(source)},
    };
    if (reminder.dueDate)
        details[QStringLiteral("dueAt")] = JSONValue::string(Dates::toStore(*reminder.dueDate));
    if (reminder.listName)
        details[QStringLiteral("list")] = JSONValue::string(*reminder.listName);
    if (reminder.notes && !reminder.notes->isEmpty())
        details[QStringLiteral("notes")] = JSONValue::string(*reminder.notes);

    // A reminder without a due date keeps its bare title; one with a date is stamped with the time
    // as well.
    QString title = reminder.title;
    if (reminder.dueDate)
        title += QStringLiteral(" — ") + stamp(*reminder.dueDate, false, zone);
    return makeItem(remindersPath, title, parts, std::move(details), now);
}

std::optional<QDateTime> startDate(const ReferenceItem& item)
{
    return dateDetail(item, QStringLiteral("startAt"));
}

std::optional<QDateTime> dueDate(const ReferenceItem& item)
{
    return dateDetail(item, QStringLiteral("dueAt"));
}

QList<ReferenceItem> todaysEvents(const QList<ReferenceItem>& items, const QDateTime& now, const QTimeZone& zone)
{
    // Both days are taken in the same zone. Events that began earlier today count, but one that
    // began yesterday and is still running does not.
    const QDate today = now.toTimeZone(zone).date();
    return query(
        items, eventsPath, &startDate, [&](const QDateTime& start) { return start.toTimeZone(zone).date() == today; },
        std::nullopt);
}

QList<ReferenceItem> upcomingEvents(const QList<ReferenceItem>& items, const QDateTime& now, int withinDays, int limit)
{
    // A day is 86,400 seconds here, not a calendar day. With withinDays 1 at Monday 10:00 UTC, a
    // start at Tuesday 10:00 is kept and one at Monday 10:00 is not.
    const QDateTime horizon = now.addSecs(qint64(withinDays) * 86400);
    return query(
        items, eventsPath, &startDate, [&](const QDateTime& start) { return now < start && start <= horizon; }, limit);
}

QList<ReferenceItem> dueReminders(const QList<ReferenceItem>& items, const QDateTime& now, int windowHours, int limit)
{
    // There is no lower bound, which is what lets overdue reminders through.
    const QDateTime horizon = now.addSecs(qint64(windowHours) * 3600);
    return query(
        items, remindersPath, &dueDate, [&](const QDateTime& due) { return due <= horizon; }, limit);
}

bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, qint64 intervalMinutes)
{
    if (!lastSyncAt)
        return true;
    // An interval of 0 or less counts as one minute. With 15 minutes, 899,999 ms is not yet due
    // and 900,000 ms is; a last sync later than `now` gives a negative span and is not due.
    const qint64 interval = std::max<qint64>(1, intervalMinutes) * 60;
    return lastSyncAt->msecsTo(now) >= interval * 1000;
}

} // namespace CalendarSyncLogic
