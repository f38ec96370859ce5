#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>

#include "chat/DarorAction.h"
#include "models/JSONValue.h"
#include "models/JsonCodec.h"

// One action object of a reply's action block. Every field but `type` is optional; a missing key and null
// both mean absent, and a present key of the wrong JSON type makes the object undecodable.
struct ActionPayload
{
    // The "rule" object of propose_rule.
    struct RulePayload
    {
        QString name;
        std::optional<QList<QString>> applicationMatch;
        std::optional<QList<QString>> bundleIDMatch;
        std::optional<QList<QString>> domainMatch;
        int thresholdMinutes = 0;
        std::optional<QList<QString>> excludedModes;
        std::optional<int> cooldownMinutes;
        std::optional<QString> responseStyle;

        static constexpr auto jsonFields()
        {
            return std::make_tuple(Json::field("name", &RulePayload::name),
                                   Json::field("applicationMatch", &RulePayload::applicationMatch),
                                   Json::field("bundleIDMatch", &RulePayload::bundleIDMatch),
                                   Json::field("domainMatch", &RulePayload::domainMatch),
                                   Json::field("thresholdMinutes", &RulePayload::thresholdMinutes),
                                   Json::field("excludedModes", &RulePayload::excludedModes),
                                   Json::field("cooldownMinutes", &RulePayload::cooldownMinutes),
                                   Json::field("responseStyle", &RulePayload::responseStyle));
        }
    };

    // Block: decoded from a reply's action block. Native: read from a native call's arguments, which differs
    // only in how a settings change is named (after re-reading its value, not before).
    enum class Route
    {
        block,
        native
    };

    QString type;
    std::optional<QString> proposalId;
    std::optional<RulePayload> rule;
    std::optional<QString> mode;
    std::optional<int> minutes;
    std::optional<QString> text;
    std::optional<QString> relatedApplication;
    std::optional<bool> suppressInterventions;
    std::optional<QString> title;
    std::optional<QString> start;
    std::optional<QString> end;
    std::optional<QString> due;
    std::optional<QString> notes;
    std::optional<QString> calendarName;
    std::optional<QString> key;
    std::optional<JSONValue> value;
    std::optional<QString> persona;
    std::optional<QString> mascot;
    std::optional<QString> colorScheme;
    std::optional<QString> target;
    std::optional<QString> id;
    std::optional<QString> path;
    std::optional<QString> query;
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QList<QString>> tags;

    static constexpr auto jsonFields()
    {
        using P = ActionPayload;
        return std::make_tuple(
            Json::field("type", &P::type), Json::field("proposalId", &P::proposalId), Json::field("rule", &P::rule),
            Json::field("mode", &P::mode), Json::field("minutes", &P::minutes), Json::field("text", &P::text),
            Json::field("relatedApplication", &P::relatedApplication),
            Json::field("suppressInterventions", &P::suppressInterventions), Json::field("title", &P::title),
            Json::field("start", &P::start), Json::field("end", &P::end), Json::field("due", &P::due),
            Json::field("notes", &P::notes), Json::field("calendarName", &P::calendarName), Json::field("key", &P::key),
            Json::field("value", &P::value), Json::field("persona", &P::persona), Json::field("mascot", &P::mascot),
            Json::field("colorScheme", &P::colorScheme), Json::field("target", &P::target), Json::field("id", &P::id),
            Json::field("path", &P::path), Json::field("query", &P::query), Json::field("from", &P::from),
            Json::field("to", &P::to), Json::field("tags", &P::tags));
    }

    // Zero, one or two actions for this object (block route).
    QList<DarorAction> toActions() const { return toActions(Route::block); }
    QList<DarorAction> toActions(Route route) const;

    // Reads the arguments of a native action call: strings count only when non-empty, lists keep their string
    // elements, minutes are clamped to 1...10080, a rule exists only with a name and a numeric threshold.
    static ActionPayload fromToolArguments(const QString& type, const JSONValue::Object& arguments);

    // An ISO 8601 internet date-time with a zone designator, with or without a fraction of a second.
    static std::optional<QDateTime> parseDate(const std::optional<QString>& text);
};
