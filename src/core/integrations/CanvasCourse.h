/*
 * Describes a Canvas course with its term and enrollment scores, and maps the fields to JSON keys.
 */
#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <tuple>

#include "integrations/CanvasEnrollmentScore.h"
#include "integrations/CanvasTerm.h"
#include "models/JsonCodec.h"

// One element of Canvas's course list.
struct CanvasCourse
{
    // The one field that is not optional; 0 is only its starting value.
    qint64 id = 0;
    std::optional<QString> name;
    std::optional<QString> courseCode;
    std::optional<QString> workflowState;
    std::optional<CanvasTerm> term;
    // No value and an empty list are different states, so test for a value before looping.
    std::optional<QList<CanvasEnrollmentScore>> enrollments;

    static constexpr auto jsonFields()
    {
        using C = CanvasCourse;
        return std::make_tuple(Json::field("id", &C::id), Json::field("name", &C::name),
                               Json::field("course_code", &C::courseCode),
                               Json::field("workflow_state", &C::workflowState), Json::field("term", &C::term),
                               Json::field("enrollments", &C::enrollments));
    }

    friend bool operator==(const CanvasCourse&, const CanvasCourse&) = default;
};
