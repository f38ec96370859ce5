/*
 * Carries an enrollment's computed score and grade, each of which may be missing. jsonFields ties
 * the JSON keys to the members, so a new member needs an entry there to be mapped too.
 */
#pragma once

#include <QString>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// The scores of one of the user's enrollments in a course.
struct CanvasEnrollmentScore
{
    std::optional<double> computedCurrentScore;
    std::optional<QString> computedCurrentGrade;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("computed_current_score", &CanvasEnrollmentScore::computedCurrentScore),
                               Json::field("computed_current_grade", &CanvasEnrollmentScore::computedCurrentGrade));
    }

    friend bool operator==(const CanvasEnrollmentScore&, const CanvasEnrollmentScore&) = default;
};
