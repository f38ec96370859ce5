/*
 * Maps a proposal's kind to its consent class, builds the check-in rule from a proposal and
 * converts proposals to and from JSON. Both JSON directions walk the table in jsonFields, so a
 * field listed there is covered by both, while makeRule copies field by field and needs its own
 * line for a new one.
 */
#include "chat/RuleProposal.h"

#include <QJsonObject>

#include "util/Dates.h"
#include "util/Uuids.h"

QString RuleProposal::actionClass(Kind kind)
{
    switch (kind) {
    case Kind::rule:
        return QStringLiteral("rule");
    case Kind::calendarEvent:
        return QStringLiteral("calendar_write");
    case Kind::reminder:
        return QStringLiteral("reminder_write");
    case Kind::settingsChange:
        return QStringLiteral("settings_change");
    case Kind::forgetMemory:
        return QStringLiteral("memory_forget");
    }
    // Reached only by a value outside the enum, since every Kind returns above.
    return QString();
}

AccountabilityRule RuleProposal::makeRule(const QDateTime& now) const
{
    AccountabilityRule rule;
    rule.id = Uuids::make();
    rule.name = name;
    rule.enabled = true;
    rule.trigger.kind = RuleTrigger::Kind::application;
    rule.trigger.applicationNames = applicationMatch;
    rule.trigger.bundleIdentifiers = bundleIDMatch;
    rule.trigger.domains = domainMatch;
    rule.trigger.category.reset();
    rule.trigger.thresholdMinutes = thresholdMinutes;
    rule.excludedModes = excludedModes;
    // A proposal has no time window to pass on, so the rule may fire at every hour.
    rule.activeTimeWindow.reset();
    rule.cooldownMinutes = cooldownMinutes;
    rule.responseStyle = responseStyle;
    rule.createdAt = now;
    rule.updatedAt = now;
    return rule;
}

RuleProposal RuleProposal::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        Json::typeMismatch("an object", value);
    RuleProposal proposal;
    // Set before decoding, so that a record without createdAt keeps this moment and one that has
    // it overwrites it.
    proposal.createdAt = Dates::wholeSeconds(QDateTime::currentDateTimeUtc());
    Json::decodeFields(value.toObject(), proposal);
    return proposal;
}

QJsonValue RuleProposal::toJson() const
{
    QJsonObject object;
    Json::encodeFields(*this, object);
    return object;
}
