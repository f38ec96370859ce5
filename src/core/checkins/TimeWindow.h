#pragma once

#include <tuple>

#include "models/JsonCodec.h"

// The hours of the day in which a rule may fire: from startHour up to, not including, endHour.
struct TimeWindow
{
    int startHour = 0;
    int endHour = 0;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("startHour", &TimeWindow::startHour),
                               Json::field("endHour", &TimeWindow::endHour));
    }

    friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};
