#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One calendar event as exchanged with the calendar back end; never stored.
struct CalendarEventDTO
{
    QString id;
    QString title;
    QDateTime startDate;
    std::optional<QDateTime> endDate;
    std::optional<QString> calendarName;
    std::optional<QString> notes;
    bool isAllDay = false;

    friend bool operator==(const CalendarEventDTO&, const CalendarEventDTO&) = default;
};
