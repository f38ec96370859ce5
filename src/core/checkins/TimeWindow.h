#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <tuple>

#include "models/JsonCodec.h"

// The hours of the day in which a rule may fire: from startHour up to, not including, endHour.
struct TimeWindow
{
    int startHour = 0;
    int endHour = 0;

    // A window whose end is before its start wraps past midnight; equal ends contain no hour at all.
    bool contains(int hour) const;
    // The hour of the date in the given zone (the calendar's).
    bool contains(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone()) const;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("startHour", &TimeWindow::startHour),
                               Json::field("endHour", &TimeWindow::endHour));
    }

    friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};
