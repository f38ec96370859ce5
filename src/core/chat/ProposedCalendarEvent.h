#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// An event the model proposes to add to the user's calendar.
struct ProposedCalendarEvent
{
    QString title;
    QDateTime start;
    std::optional<QDateTime> end;
    std::optional<QString> notes;
    // The calendar the model named.
    std::optional<QString> calendarName;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("title", &ProposedCalendarEvent::title), Json::field("start", &ProposedCalendarEvent::start),
            Json::field("end", &ProposedCalendarEvent::end), Json::field("notes", &ProposedCalendarEvent::notes),
            Json::field("calendarName", &ProposedCalendarEvent::calendarName));
    }

    friend bool operator==(const ProposedCalendarEvent&, const ProposedCalendarEvent&) = default;
};
