#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>
#include <set>

#include "checkins/ActivitySession.h"
#include "checkins/AppCategory.h"
#include "models/CoachMode.h"

// Everything the rule engine may look at for one moment.
struct RuleEvaluationContext
{
    QDateTime now;
    CoachMode currentMode = CoachMode::openEnded;
    bool observationPaused = false;
    // The tracker's open session.
    std::optional<ActivitySession> currentSession;
    // Seconds per category today.
    std::map<AppCategory, double> categoryDurations;
    // The latest check-in per rule id.
    std::map<QUuid, QDateTime> lastFiredAt;
    // Session keys of rules that already fired in the activity session the key names.
    std::set<QString> firedSessionKeys;
    std::optional<QDateTime> suppressionUntil;

    friend bool operator==(const RuleEvaluationContext&, const RuleEvaluationContext&) = default;
};
