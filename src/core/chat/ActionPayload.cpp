/*
 * Turns one action object, from a reply's block or a native tool call, into the actions the app
 * can handle. Block objects are filled through jsonFields, native ones by fromToolArguments, and
 * both meet in toActions, which picks a branch by type and checks the fields it needs. Most types
 * become a pending proposal built on baseProposal; temporary modes and context notes become direct
 * actions. An object that lacks something required gives an empty list, not an error.
 */
#include "chat/ActionPayload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "checkins/InterventionStyle.h"
#include "util/Dates.h"
#include "util/Uuids.h"

namespace {

// Used when a temporary mode or a context note gives no length.
constexpr int kDefaultMinutes = 60;
// 7 × 24 × 60, one week.
constexpr int kMaxMinutes = 10080;

bool nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// A proposal with neutral rule fields, as every non-rule kind carries them.
RuleProposal baseProposal(RuleProposal::Kind kind, const QString& proposalId, const QString& name)
{
    // The id is made fresh for each proposal, while proposalId is the one the model sent, so two
    // proposals with the same proposalId still differ by id. The rule branch later overwrites the
    // cooldown and the style.
    RuleProposal p;
    p.id = Uuids::make();
    p.proposalId = proposalId;
    p.kind = kind;
    p.name = name;
    p.cooldownMinutes = 120;
    p.responseStyle = InterventionStyle::gentle;
    p.status = RuleProposal::Status::pending;
    p.createdAt = Dates::wholeSeconds(QDateTime::currentDateTimeUtc());
    return p;
}

// Shared by update_settings, set_persona and set_mascot, so these changes take the same form and
// differ in key and value.
DarorAction settingsAction(const QString& proposalId, const QString& name, const QString& key, JSONValue value)
{
    RuleProposal p = baseProposal(RuleProposal::Kind::settingsChange, proposalId, name);
    p.settingsChange = ProposedSettingsChange{key, std::move(value)};
    return DarorAction::updateSettings(std::move(p));
}

// A string that is itself one complete JSON value is read as that value; anything else stays as it is.
JSONValue reRead(const JSONValue& value)
{
    if (!value.isString())
        return value;
    // Wrapping in an array lets the parser take any single value, scalars included.
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + value.stringValue().toUtf8() + QByteArray("]"), &error);
    // The text true becomes a boolean and 42 a number. The word dark does not parse and stays a
    // string; 1,2 parses as two elements and blank text as none, so the size check keeps those as
    // strings too.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return value;
    try {
        return JSONValue::fromJson(doc.array().at(0));
    } catch (const DecodingError&) {
        // A value that parses but cannot be converted also stays the original string.
        return value;
    }
}

// An empty string or another type reads as absent, so one odd argument does not fail the whole
// call as it would in a block.
std::optional<QString> stringArg(const JSONValue::Object& args, const char* key)
{
    const auto it = args.find(QLatin1String(key));
    if (it == args.end() || !it->second.isString() || it->second.stringValue().isEmpty())
        return std::nullopt;
    return it->second.stringValue();
}

// ["a", 1, "b"] gives a and b. An empty array gives a present but empty list, which differs from a
// missing one.
std::optional<QList<QString>> listArg(const JSONValue::Object& args, const char* key)
{
    const auto it = args.find(QLatin1String(key));
    if (it == args.end() || !it->second.isArray())
        return std::nullopt;
    QList<QString> out;
    for (const JSONValue& element : it->second.arrayValue())
        if (element.isString())
            out.append(element.stringValue());
    return out;
}

// 0 becomes 1 and 20000 becomes 10080, but the string "30" is not converted and counts as absent.
std::optional<int> minutesArg(const JSONValue::Object& args, const char* key)
{
    const auto it = args.find(QLatin1String(key));
    if (it == args.end() || !it->second.isNumber())
        return std::nullopt;
    return JSONValue::clampedInt(it->second.numberValue(), 1, kMaxMinutes);
}

std::optional<bool> boolArg(const JSONValue::Object& args, const char* key)
{
    const auto it = args.find(QLatin1String(key));
    if (it == args.end() || !it->second.isBool())
        return std::nullopt;
    return it->second.boolValue();
}

} // namespace

// Each branch tests the optionals it needs before it dereferences them, so a new branch must do
// the same. Optional extras fall back to a default or stay absent.
QList<DarorAction> ActionPayload::toActions(Route route) const
{
    using Kind = RuleProposal::Kind;

    if (type == QLatin1String("propose_rule")) {
        if (!nonEmpty(proposalId) || !rule)
            return {};
        RuleProposal p = baseProposal(Kind::rule, *proposalId, rule->name);
        p.applicationMatch = rule->applicationMatch.value_or(QList<QString>());
        p.bundleIDMatch = rule->bundleIDMatch.value_or(QList<QString>());
        p.domainMatch = rule->domainMatch.value_or(QList<QString>());
        p.thresholdMinutes = rule->thresholdMinutes;
        // value_or returns a temporary list, which the range-for keeps alive for the loop. A mode
        // that is not recognised is skipped and the others still count.
        for (const QString& mode : rule->excludedModes.value_or(QList<QString>()))
            if (const auto m = CoachModes::fromRawValue(mode))
                p.excludedModes.insert(*m);
        p.cooldownMinutes = rule->cooldownMinutes.value_or(120);
        p.responseStyle = InterventionStyles::fromRawValue(rule->responseStyle.value_or(QString()))
                              .value_or(InterventionStyle::gentle);
        return {DarorAction::proposeRule(std::move(p))};
    }

    if (type == QLatin1String("propose_calendar_event")) {
        if (!nonEmpty(proposalId) || !nonEmpty(title))
            return {};
        // The start must be readable or there is no event. An unreadable end is merely left out,
        // as is the due time of a reminder.
        const auto startDate = parseDate(start);
        if (!startDate)
            return {};
        RuleProposal p = baseProposal(Kind::calendarEvent, *proposalId, *title);
        p.event = ProposedCalendarEvent{*title, *startDate, parseDate(end), notes, calendarName};
        return {DarorAction::proposeCalendarEvent(std::move(p))};
    }

    if (type == QLatin1String("propose_reminder")) {
        if (!nonEmpty(proposalId) || !nonEmpty(title))
            return {};
        RuleProposal p = baseProposal(Kind::reminder, *proposalId, *title);
        p.reminder = ProposedReminder{*title, parseDate(due), notes};
        return {DarorAction::proposeReminder(std::move(p))};
    }

    if (type == QLatin1String("update_settings")) {
        if (!nonEmpty(proposalId) || !nonEmpty(key) || !value)
            return {};
        const JSONValue stored = reRead(*value);
        // A reference to one of two values that both outlive the call. The stored value is re-read
        // on either route; the route decides only which one the name is made from.
        const JSONValue& shown = route == Route::block ? *value : stored;
        // stored is const and copied into the call, so building the name from it works in
        // whichever order the arguments are evaluated.
        return {settingsAction(*proposalId, *key + QStringLiteral(" → ") + shown.displayString(), *key, stored)};
    }

    if (type == QLatin1String("set_persona")) {
        if (!nonEmpty(proposalId) || !nonEmpty(persona))
            return {};
        // The value goes in as a string without re-reading, so a persona called "42" does not turn
        // into a number.
        return {settingsAction(*proposalId, QStringLiteral("persona → ") + *persona, QStringLiteral("companionPersona"),
                               JSONValue::string(*persona))};
    }

    if (type == QLatin1String("set_mascot")) {
        if (!nonEmpty(proposalId) || !nonEmpty(mascot))
            return {};
        QList<DarorAction> actions{settingsAction(*proposalId, QStringLiteral("form → ") + *mascot,
                                                  QStringLiteral("mascot"), JSONValue::string(*mascot))};
        // The second change needs a proposalId of its own: "p1" for the form is joined by
        // "p1-scheme" for the colors, so the two can be told apart.
        if (nonEmpty(colorScheme))
            actions.append(settingsAction(*proposalId + QStringLiteral("-scheme"),
                                          QStringLiteral("color scheme → ") + *colorScheme,
                                          QStringLiteral("mascotColorScheme"), JSONValue::string(*colorScheme)));
        return actions;
    }

    if (type == QLatin1String("forget_memory")) {
        if (!nonEmpty(proposalId) || !target)
            return {};
        // A target that names no known kind gives nothing, so no proposal is made with an unclear
        // scope.
        const auto forgetTarget = Json::enumFromName<ProposedForget::Target>(*target);
        if (!forgetTarget)
            return {};
        RuleProposal p = baseProposal(Kind::forgetMemory, *proposalId, QStringLiteral("forget ") + *target);
        // The fields are filled by position, so their order must match the struct. The selectors
        // are passed on unchecked, and the last field starts empty.
        p.forget = ProposedForget{*forgetTarget, id, path, query, from, to, tags, QString()};
        return {DarorAction::forgetMemory(std::move(p))};
    }

    if (type == QLatin1String("set_temporary_mode")) {
        const auto coachMode = CoachModes::fromRawValue(mode.value_or(QString()));
        if (!mode || !coachMode)
            return {};
        return {DarorAction::setTemporaryMode(*coachMode, minutes.value_or(kDefaultMinutes))};
    }

    if (type == QLatin1String("add_context")) {
        if (!nonEmpty(text))
            return {};
        return {DarorAction::addContext(DarorAction::Context{
            *text, minutes.value_or(kDefaultMinutes), relatedApplication, suppressInterventions.value_or(true)})};
    }

    // A type not named above gives no action.
    return {};
}

// Fills the fields whatever the type is and leaves it to toActions to read those that matter.
// Arguments of the wrong type count as absent, so nothing is rejected here.
ActionPayload ActionPayload::fromToolArguments(const QString& type, const JSONValue::Object& args)
{
    ActionPayload p;
    p.type = type;
    p.proposalId = stringArg(args, "proposalId");

    const auto ruleName = stringArg(args, "name");
    const auto threshold = args.find(QStringLiteral("thresholdMinutes"));
    // A native call carries the rule's fields at the top level, not inside a "rule" object, so
    // they are gathered here. Without a name and a numeric threshold the rule stays absent, and
    // propose_rule then yields nothing.
    if (ruleName && threshold != args.end() && threshold->second.isNumber()) {
        RulePayload rule;
        rule.name = *ruleName;
        rule.thresholdMinutes = JSONValue::clampedInt(threshold->second.numberValue(), 1, kMaxMinutes);
        rule.applicationMatch = listArg(args, "applicationMatch");
        rule.bundleIDMatch = listArg(args, "bundleIDMatch");
        rule.domainMatch = listArg(args, "domainMatch");
        rule.excludedModes = listArg(args, "excludedModes");
        rule.cooldownMinutes = minutesArg(args, "cooldownMinutes");
        rule.responseStyle = stringArg(args, "responseStyle");
        p.rule = std::move(rule);
    }

    p.mode = stringArg(args, "mode");
    p.minutes = minutesArg(args, "minutes");
    p.text = stringArg(args, "text");
    p.relatedApplication = stringArg(args, "relatedApplication");
    p.suppressInterventions = boolArg(args, "suppressInterventions");
    p.title = stringArg(args, "title");
    p.start = stringArg(args, "start");
    p.end = stringArg(args, "end");
    p.due = stringArg(args, "due");
    p.notes = stringArg(args, "notes");
    p.calendarName = stringArg(args, "calendarName");
    p.key = stringArg(args, "key");
    // Kept whatever its type, since a setting may be a boolean, a number or a string; toActions
    // re-reads it if it is a string.
    if (const auto it = args.find(QStringLiteral("value")); it != args.end())
        p.value = it->second;
    p.persona = stringArg(args, "persona");
    p.mascot = stringArg(args, "mascot");
    p.colorScheme = stringArg(args, "colorScheme");
    p.target = stringArg(args, "target");
    p.id = stringArg(args, "id");
    p.path = stringArg(args, "path");
    p.query = stringArg(args, "query");
    p.from = stringArg(args, "from");
    p.to = stringArg(args, "to");
    p.tags = listArg(args, "tags");
    return p;
}

std::optional<QDateTime> ActionPayload::parseDate(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // Both internet date-time forms need a full time and a zone; the lenient model-date reader does the rest.
    // Fully anchored: "$" alone would also accept a line feed after the zone.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(?:\\.\\d+)?(?:Z|[+-]\\d{2}:?\\d{2})")));
    // The pattern checks the shape alone: a date without a time, a time without seconds or a
    // missing zone stops here, while both +02:00 and +0200 pass. Whether the digits form a real
    // date is left to the reader below.
    if (!re.match(*text).hasMatch())
        return std::nullopt;
    return Dates::fromModel(*text);
}
