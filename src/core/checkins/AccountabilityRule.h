#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <set>
#include <tuple>

#include "checkins/InterventionStyle.h"
#include "checkins/RuleTrigger.h"
#include "checkins/TimeWindow.h"
#include "models/CoachMode.h"
#include "models/JsonCodec.h"

// One check-in rule of the user.
struct AccountabilityRule
{
    QUuid id;
    QString name;
    bool enabled = false;
    RuleTrigger trigger;
    std::set<CoachMode> excludedModes;
    // Absent: the rule may fire at every hour.
    std::optional<TimeWindow> activeTimeWindow;
    int cooldownMinutes = 0;
    InterventionStyle responseStyle = InterventionStyle::gentle;
    QDateTime createdAt;
    QDateTime updatedAt;

    // The name by which the built-in template is recognised.
    static QString youtubeTemplateName();
    // The built-in, disabled template: a check-in after 90 minutes of the video site in a browser.
    static AccountabilityRule youtubeTemplate(const QDateTime& now);

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("id", &AccountabilityRule::id), Json::field("name", &AccountabilityRule::name),
            Json::field("enabled", &AccountabilityRule::enabled), Json::field("trigger", &AccountabilityRule::trigger),
            Json::field("excludedModes", &AccountabilityRule::excludedModes),
            Json::field("activeTimeWindow", &AccountabilityRule::activeTimeWindow),
            Json::field("cooldownMinutes", &AccountabilityRule::cooldownMinutes),
            Json::field("responseStyle", &AccountabilityRule::responseStyle),
            Json::field("createdAt", &AccountabilityRule::createdAt),
            Json::field("updatedAt", &AccountabilityRule::updatedAt));
    }

    friend bool operator==(const AccountabilityRule&, const AccountabilityRule&) = default;
};
