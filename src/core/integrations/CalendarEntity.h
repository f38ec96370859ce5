#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "models/JsonCodec.h"

// Which kind of calendar data a permission call is about.
enum class CalendarEntity
{
    events,
    reminders
};

template <> struct Json::EnumTraits<CalendarEntity>
{
    static constexpr std::array cases{
        std::pair{CalendarEntity::events, "events"},
        std::pair{CalendarEntity::reminders, "reminders"},
    };
};
