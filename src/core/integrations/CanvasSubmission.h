/*
 * Carries the state, score and submission time of a submission, each possibly missing.
 */
#pragma once

#include <QString>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// The user's submission for an assignment.
struct CanvasSubmission
{
    // CanvasSyncLogic::submissionState reads a missing value as "unsubmitted" and "pending_review"
    // as "submitted"; other values pass through unchanged.
    std::optional<QString> workflowState;
    std::optional<double> score;
    std::optional<QString> submittedAt;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("workflow_state", &CanvasSubmission::workflowState),
                               Json::field("score", &CanvasSubmission::score),
                               Json::field("submitted_at", &CanvasSubmission::submittedAt));
    }

    friend bool operator==(const CanvasSubmission&, const CanvasSubmission&) = default;
};
