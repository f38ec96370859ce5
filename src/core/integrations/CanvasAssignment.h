/*
 * Describes a Canvas assignment and maps its fields to the JSON keys of the course's list.
 */
#pragma once

#include <QString>

#include <optional>
#include <tuple>

#include "integrations/CanvasSubmission.h"
#include "models/JsonCodec.h"

// One element of a course's assignment list.
struct CanvasAssignment
{
    qint64 id = 0;
    std::optional<QString> name;
    // Kept as text, so it must be parsed before dates can be compared.
    std::optional<QString> dueAt;
    std::optional<double> pointsPossible;
    std::optional<QString> htmlURL;
    std::optional<CanvasSubmission> submission;

    // The keys are the JSON spelling, such as "due_at" for dueAt, and must not follow a member
    // rename.
    static constexpr auto jsonFields()
    {
        using A = CanvasAssignment;
        return std::make_tuple(Json::field("id", &A::id), Json::field("name", &A::name),
                               Json::field("due_at", &A::dueAt), Json::field("points_possible", &A::pointsPossible),
                               Json::field("html_url", &A::htmlURL), Json::field("submission", &A::submission));
    }

    friend bool operator==(const CanvasAssignment&, const CanvasAssignment&) = default;
};
