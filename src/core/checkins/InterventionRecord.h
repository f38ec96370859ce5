#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <tuple>

#include "checkins/InterventionOutcome.h"
#include "models/JsonCodec.h"

// One delivered check-in.
struct InterventionRecord
{
    QUuid id;
    // Absent for check-ins that come from no rule.
    std::optional<QUuid> ruleID;
    // "application" or "category" for a rule (its trigger kind), "canvas_deadline" for a deadline check-in.
    QString triggerType;
    QDateTime firedAt;
    // The check-in text as composed.
    QString message;
    std::optional<QString> userResponse;
    std::optional<InterventionOutcome> outcome;
    // Never set by this system; kept so stored files round-trip.
    std::optional<QDateTime> suppressUntil;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("id", &InterventionRecord::id), Json::field("ruleID", &InterventionRecord::ruleID),
            Json::field("triggerType", &InterventionRecord::triggerType),
            Json::field("firedAt", &InterventionRecord::firedAt), Json::field("message", &InterventionRecord::message),
            Json::field("userResponse", &InterventionRecord::userResponse),
            Json::field("outcome", &InterventionRecord::outcome),
            Json::field("suppressUntil", &InterventionRecord::suppressUntil));
    }

    friend bool operator==(const InterventionRecord&, const InterventionRecord&) = default;
};
