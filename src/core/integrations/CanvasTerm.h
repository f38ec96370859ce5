/*
 * Carries a term's id, name and dates as optional values mapped from JSON.
 */
#pragma once

#include <QString>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// A Canvas course's term; timestamps stay text until a rule parses them.
struct CanvasTerm
{
    std::optional<qint64> id;
    std::optional<QString> name;
    // CanvasSyncLogic::selectAssignmentCourses uses this only when endAt is missing or cannot be
    // parsed.
    std::optional<QString> startAt;
    std::optional<QString> endAt;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("id", &CanvasTerm::id), Json::field("name", &CanvasTerm::name),
                               Json::field("start_at", &CanvasTerm::startAt),
                               Json::field("end_at", &CanvasTerm::endAt));
    }

    friend bool operator==(const CanvasTerm&, const CanvasTerm&) = default;
};
