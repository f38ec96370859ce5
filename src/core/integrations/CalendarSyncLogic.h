#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

#include "integrations/CalendarEventDTO.h"
#include "integrations/ReminderDTO.h"
#include "memory/ReferenceItem.h"

// The rules of the read-only copy of calendar events and reminders in reference memory. Pure functions; the
// zone and locale are the user's unless a caller pins others.
namespace CalendarSyncLogic {

inline const QString eventsPath = QStringLiteral("calendar.events");
inline const QString remindersPath = QStringLiteral("calendar.reminders");
inline const QString source = QStringLiteral("calendar_sync");
constexpr int upcomingWindowDays = 14;

ReferenceItem eventItem(const CalendarEventDTO& event, const QDateTime& now,
                        const QTimeZone& zone = QTimeZone::systemTimeZone(), const QLocale& locale = QLocale());
ReferenceItem reminderItem(const ReminderDTO& reminder, const QDateTime& now,
                           const QTimeZone& zone = QTimeZone::systemTimeZone(), const QLocale& locale = QLocale());

// "yyyy-MM-dd" for an all-day date, else "yyyy-MM-dd HH:mm" in 24-hour local time.
QString stamp(const QDateTime& date, bool allDay, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The "startAt" / "dueAt" detail read back; nothing when missing or not whole-second UTC ISO-8601.
std::optional<QDateTime> startDate(const ReferenceItem& item);
std::optional<QDateTime> dueDate(const ReferenceItem& item);

// Event items starting on now's day in the zone, earliest first (stable).
QList<ReferenceItem> todaysEvents(const QList<ReferenceItem>& items, const QDateTime& now,
                                  const QTimeZone& zone = QTimeZone::systemTimeZone());
// Event items with now < start <= now + withinDays days, earliest first, at most limit.
QList<ReferenceItem> upcomingEvents(const QList<ReferenceItem>& items, const QDateTime& now, int withinDays, int limit);
// Reminder items due up to now + windowHours (overdue ones included), earliest first, at most limit.
QList<ReferenceItem> dueReminders(const QList<ReferenceItem>& items, const QDateTime& now, int windowHours, int limit);

// True without a last sync, or once max(1, intervalMinutes) minutes have passed since it.
bool syncDue(const std::optional<QDateTime>& lastSyncAt, const QDateTime& now, qint64 intervalMinutes);

} // namespace CalendarSyncLogic
