#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "checkins/AccountabilityRule.h"
#include "checkins/InterventionStyle.h"
#include "chat/ProposedCalendarEvent.h"
#include "chat/ProposedForget.h"
#include "chat/ProposedReminder.h"
#include "chat/ProposedSettingsChange.h"
#include "models/CoachMode.h"
#include "models/JsonCodec.h"

// Anything the model asks to change outside the chat, waiting for the user's confirmation. Every kind carries
// the rule fields (neutral values for kinds other than rule) and at most one payload of its own kind.
struct RuleProposal
{
    enum class Kind
    {
        rule,
        calendarEvent,
        reminder,
        settingsChange,
        forgetMemory
    };
    enum class Status
    {
        pending,
        confirmed,
        rejected
    };

    QUuid id;
    QString proposalId;
    Kind kind = Kind::rule;
    QString name;
    QList<QString> applicationMatch;
    QList<QString> bundleIDMatch;
    QList<QString> domainMatch;
    int thresholdMinutes = 0;
    std::set<CoachMode> excludedModes;
    int cooldownMinutes = 120;
    InterventionStyle responseStyle = InterventionStyle::gentle;
    Status status = Status::pending;
    QDateTime createdAt;
    std::optional<ProposedCalendarEvent> event;
    std::optional<ProposedReminder> reminder;
    std::optional<ProposedSettingsChange> settingsChange;
    std::optional<ProposedForget> forget;

    bool isSettled() const { return status != Status::pending; }

    // The consent class that keys the user's "Allow always" choices.
    static QString actionClass(Kind kind);

    // The check-in rule a confirmed proposal creates; reads only the rule fields, whatever the kind.
    AccountabilityRule makeRule(const QDateTime& now) const;

    // Lenient reading: only id, proposalId and name are required; a missing or null key takes its default
    // (createdAt: the moment of reading). A present key of the wrong type or an unknown case still fails.
    static RuleProposal fromJson(const QJsonValue& value);
    QJsonValue toJson() const;

    static constexpr auto jsonFields()
    {
        using M = Json::Missing;
        return std::make_tuple(
            Json::field("id", &RuleProposal::id), Json::field("proposalId", &RuleProposal::proposalId),
            Json::field("kind", &RuleProposal::kind, M::UseDefault), Json::field("name", &RuleProposal::name),
            Json::field("applicationMatch", &RuleProposal::applicationMatch, M::UseDefault),
            Json::field("bundleIDMatch", &RuleProposal::bundleIDMatch, M::UseDefault),
            Json::field("domainMatch", &RuleProposal::domainMatch, M::UseDefault),
            Json::field("thresholdMinutes", &RuleProposal::thresholdMinutes, M::UseDefault),
            Json::field("excludedModes", &RuleProposal::excludedModes, M::UseDefault),
            Json::field("cooldownMinutes", &RuleProposal::cooldownMinutes, M::UseDefault),
            Json::field("responseStyle", &RuleProposal::responseStyle, M::UseDefault),
            Json::field("status", &RuleProposal::status, M::UseDefault),
            Json::field("createdAt", &RuleProposal::createdAt, M::UseDefault),
            Json::field("event", &RuleProposal::event), Json::field("reminder", &RuleProposal::reminder),
            Json::field("settingsChange", &RuleProposal::settingsChange), Json::field("forget", &RuleProposal::forget));
    }

    friend bool operator==(const RuleProposal&, const RuleProposal&) = default;
};

template <> struct Json::EnumTraits<RuleProposal::Kind>
{
    static constexpr std::array cases{
        std::pair{RuleProposal::Kind::rule, "rule"},
        std::pair{RuleProposal::Kind::calendarEvent, "calendarEvent"},
        std::pair{RuleProposal::Kind::reminder, "reminder"},
        std::pair{RuleProposal::Kind::settingsChange, "settingsChange"},
        std::pair{RuleProposal::Kind::forgetMemory, "forgetMemory"},
    };
};

template <> struct Json::EnumTraits<RuleProposal::Status>
{
    static constexpr std::array cases{
        std::pair{RuleProposal::Status::pending, "pending"},
        std::pair{RuleProposal::Status::confirmed, "confirmed"},
        std::pair{RuleProposal::Status::rejected, "rejected"},
    };
};
