/*
 * Checks a proposed value for one named setting and writes it into an AppSettings record, giving
 * back a short summary or the reason for refusal. A single table of rules drives it all: the sets
 * of allowed and always-confirmed keys are collected from it, validate runs a rule's check, and
 * apply runs validate and then the rule's write. The writers rely on that order, since they unwrap
 * values without testing them again. Nothing here asks for confirmation or saves the record; both
 * are left to the caller.
 */
#include "storage/SettingsWriteLogic.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <QStringList>

#include "models/AssistantRole.h"
#include "models/CoachMode.h"
#include "models/Mascot.h"
#include "models/MascotColorScheme.h"
#include "util/Text.h"
#include "util/Uuids.h"

// The text is kept twice: as a standard string for what(), and as the QString it came in.
SettingsWriteError::SettingsWriteError(const QString& reason)
    : std::runtime_error(reason.toStdString()), m_reason(reason)
{
}

SettingsWriteResult SettingsWriteResult::success(QString summary)
{
    SettingsWriteResult result;
    result.m_summary = std::move(summary);
    return result;
}

SettingsWriteResult SettingsWriteResult::failure(SettingsWriteError error)
{
    SettingsWriteResult result;
    result.m_error = std::move(error);
    return result;
}

// The presence of an error is what tells failure from success. A copy of it is thrown, so the
// result can be asked again and answers the same.
QString SettingsWriteResult::get() const
{
    if (m_error)
        throw *m_error;
    return m_summary;
}

namespace SettingsWriteLogic {

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");

// The schemes offered for the record's mascot: the axolotl's only when it is exactly the axolotl.
const QList<MascotColorScheme>& schemesFor(const AppSettings& settings)
{
    return MascotColorScheme::schemes(Mascots::userFacing(settings.mascot));
}

// The trim serves the test only; the value itself is not changed.
bool isNonBlankString(const JSONValue& value)
{
    return value.isString() && !Text::trimmed(value.stringValue()).isEmpty();
}

// Members other than name and path do not make an entry fail; writeDataSources leaves them behind.
bool isDataSourceEntry(const JSONValue& value)
{
    if (!value.isObject() || value.objectValue().empty())
        return false;
    const JSONValue* name = value.find(QStringLiteral("name"));
    const JSONValue* path = value.find(QStringLiteral("path"));
    return name && path && isNonBlankString(*name) && isNonBlankString(*path);
}

// An empty array passes, since no element fails. That is how a reply clears the roles or the data
// sources with [].
template <typename Predicate> bool isArrayOf(const JSONValue& value, Predicate accepts)
{
    if (!value.isArray())
        return false;
    for (const JSONValue& element : value.arrayValue())
        if (!accepts(element))
            return false;
    return true;
}

QString onOff(bool value)
{
    return value ? QStringLiteral("on") : QStringLiteral("off");
}

// One key the model may change: the check of a proposed value (nothing, or the refusal's text) and the
// write of an accepted one (the summary). A key is added here and nowhere else.
struct KeyRule
{
    // Matched exactly, including case.
    QString key;
    // Gets the record as well as the value because some answers depend on it: which colour schemes
    // are allowed follows from the current mascot.
    std::function<std::optional<QString>(const JSONValue&, const AppSettings&)> check;
    // To be called only with a value that check has just accepted for the same record.
    std::function<QString(const JSONValue&, AppSettings&)> write;
    // Only marks the key for alwaysConfirmKeys; neither validate nor apply looks at it.
    bool alwaysConfirm = false;
};

// A check whose refusal text does not depend on the record.
template <typename Accepts>
std::function<std::optional<QString>(const JSONValue&, const AppSettings&)> accepting(Accepts accepts, QString refusal)
{
    // Captures by copy, because the function lives on in the static table after the arguments
    // given here are gone.
    return [accepts, refusal](const JSONValue& value, const AppSettings&) -> std::optional<QString> {
        if (accepts(value))
            return std::nullopt;
        return refusal;
    };
}

// The member pointer lets one writer serve every plain on/off setting; the summary reads like
// "canvasSyncEnabled → on".
KeyRule switchRule(const char* key, bool AppSettings::*field, bool alwaysConfirm = false)
{
    const QString name = QLatin1String(key);
    return KeyRule{
        name, accepting([](const JSONValue& v) { return v.isBool(); }, name + QStringLiteral(" must be a boolean")),
        [name, field](const JSONValue& value, AppSettings& settings) {
            settings.*field = value.boolValue();
            return name + kArrow + onOff(value.boolValue());
        },
        alwaysConfirm};
}

// A number clamped into its range; n is the stored whole number.
KeyRule clampedRule(const char* key, qint64 AppSettings::*field, int lower, int upper, const char* unit)
{
    // The unit is kept as a bare pointer for as long as the table lives, so pass a string literal.
    const QString name = QLatin1String(key);
    return KeyRule{
        name, accepting([](const JSONValue& v) { return v.isNumber(); }, name + QStringLiteral(" must be a number")),
        [name, field, lower, upper, unit](const JSONValue& value, AppSettings& settings) {
            // A number out of range is not refused but moved to the nearest bound: for
            // maxActivitySessions (100 to 2000), 5000 is stored as 2000 and 10 as 100. The summary
            // shows the stored number, so the change is visible to whoever reads it.
            const int n = JSONValue::clampedInt(value.numberValue(), lower, upper);
            settings.*field = n;
            return name + kArrow + QString::number(n) + QLatin1String(unit);
        }};
}

QString writeMode(const JSONValue& value, AppSettings& settings)
{
    // Unwrapped without a test, as the rule's check has already found a mode for this text.
    settings.mode = *CoachModes::fromRawValue(value.stringValue());
    return QStringLiteral("mode") + kArrow + CoachModes::displayName(settings.mode);
}

QString writeRoles(const JSONValue& value, AppSettings& settings)
{
    // A set, so a role named twice counts once. The new roles replace the old ones rather than
    // adding to them.
    std::set<AssistantRole> roles;
    for (const JSONValue& e : value.arrayValue())
        roles.insert(*AssistantRoles::fromRawValue(e.stringValue()));
    settings.roles = roles;
    QStringList names;
    // Walks the fixed list of roles instead of the reply, so the summary has the same order
    // however the reply listed them.
    for (AssistantRole role : AssistantRoles::allCases())
        if (roles.contains(role))
            names.append(AssistantRoles::displayName(role));
    return QStringLiteral("roles") + kArrow +
           (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(" + ")));
}

QString writePersona(const JSONValue& value, AppSettings& settings)
{
    // The check calls the same canonicalPersona, so whatever it let through has a persona here.
    // Both must keep using the one function.
    settings.companionPersona = *canonicalPersona(value.stringValue());
    return QStringLiteral("persona") + kArrow + CompanionPersonas::displayName(settings.companionPersona);
}

QString writeMascot(const JSONValue& value, AppSettings& settings)
{
    settings.mascot = *canonicalMascot(value.stringValue());
    const Mascot mascot = Mascots::userFacing(settings.mascot);
    const QList<MascotColorScheme>& schemes = MascotColorScheme::schemes(mascot);
    // The current colour scheme survives a change of mascot when the new mascot offers it too.
    const bool schemeFits = std::any_of(schemes.begin(), schemes.end(),
                                        [&](const MascotColorScheme& s) { return s.id == settings.mascotColorScheme; });
    // Otherwise the mascot's first scheme takes its place, so the record does not keep a scheme
    // the mascot lacks. This needs at least one scheme for each mascot.
    if (!schemeFits)
        settings.mascotColorScheme = schemes.first().id;
    return QStringLiteral("form") + kArrow + Mascots::displayName(mascot) + QStringLiteral(" (") +
           MascotColorScheme::forID(settings.mascotColorScheme, mascot).displayName + QStringLiteral(")");
}

std::optional<QString> checkColorScheme(const JSONValue& value, const AppSettings& settings)
{
    // Gathered during the search for use in the refusal, which can then name the schemes that
    // would have been accepted. A value that is not a string matches none and gets the same
    // refusal.
    QStringList ids;
    for (const MascotColorScheme& scheme : schemesFor(settings)) {
        if (value.isString() && value.stringValue() == scheme.id)
            return std::nullopt;
        ids.append(scheme.id);
    }
    return QStringLiteral("mascotColorScheme must be one of: %1 (for the current mascot)")
        .arg(ids.join(QStringLiteral(", ")));
}

QString writeColorScheme(const JSONValue& value, AppSettings& settings)
{
    // Stored as it came: the check accepts only an exact scheme ID, with no trimming or change of
    // case.
    settings.mascotColorScheme = value.stringValue();
    return QStringLiteral("color scheme") + kArrow +
           MascotColorScheme::forID(settings.mascotColorScheme, Mascots::userFacing(settings.mascot)).displayName;
}

QString writePause(const JSONValue& value, AppSettings& settings)
{
    // Switching the pause on leaves a timed pause in the record; only switching it off clears
    // both.
    settings.pausedIndefinitely = value.boolValue();
    // Ending the indefinite pause ends a timed one too.
    if (!settings.pausedIndefinitely)
        settings.pausedUntil.reset();
    return QStringLiteral("observation pause") + kArrow + onOff(settings.pausedIndefinitely);
}

QString writeExcludedIDs(const JSONValue& value, AppSettings& settings)
{
    // The reply's list replaces the old one, and the default exclusions it lacks are then added at
    // the end. An empty array therefore leaves just the defaults, and the count in the summary
    // includes the added ones.
    QStringList ids;
    for (const JSONValue& e : value.arrayValue())
        ids.append(e.stringValue());
    for (const QString& required : AppSettings::defaultExcludedBundleIDs())
        if (!ids.contains(required))
            ids.append(required);
    settings.excludedBundleIDs = ids;
    return QStringLiteral("excluded apps") + kArrow + QString::number(ids.size()) + QStringLiteral(" app IDs");
}

QString writeCanvasURL(const JSONValue& value, AppSettings& settings)
{
    settings.canvasBaseURL = value.stringValue();
    return QStringLiteral("Canvas URL") + kArrow + settings.canvasBaseURL;
}

QString writeDataSources(const JSONValue& value, AppSettings& settings)
{
    // Replaces the whole list. Each entry gets a new ID on each write, even when its name and path
    // are the same as before, so IDs from the earlier list do not carry over.
    QList<AppDataSource> sources;
    for (const JSONValue& e : value.arrayValue())
        sources.append(AppDataSource{Uuids::make(), Text::trimmed(e.find(QStringLiteral("name"))->stringValue()),
                                     Text::trimmed(e.find(QStringLiteral("path"))->stringValue()), true});
    settings.appDataSources = sources;
    return QStringLiteral("app data sources") + kArrow + QString::number(sources.size());
}

const std::vector<KeyRule>& rules()
{
    // Gives the bare flag a readable name in the entries below. Entries that leave it out keep the
    // default of false.
    constexpr bool alwaysConfirm = true;
    // Built on the first call and kept for the life of the process, which is what lets ruleFor
    // hand out pointers into it.
    static const std::vector<KeyRule> table{
        {QStringLiteral("mode"),
         accepting([](const JSONValue& v) { return v.isString() && CoachModes::fromRawValue(v.stringValue()); },
                   QStringLiteral("mode must be one of: openEnded, focus, studying, relaxing, exercising, "
                                  "doNotDisturb")),
         writeMode},
        {QStringLiteral("roles"),
         accepting(
             [](const JSONValue& v) {
                 // One unknown role refuses the whole array, so a reply is never applied in part.
                 return isArrayOf(v, [](const JSONValue& e) {
                     return e.isString() && AssistantRoles::fromRawValue(e.stringValue()).has_value();
                 });
             },
             QStringLiteral("roles must be an array of: accountabilityPartner, tutor")),
         writeRoles},
        {QStringLiteral("companionPersona"),
         accepting([](const JSONValue& v) { return v.isString() && canonicalPersona(v.stringValue()); },
                   QStringLiteral("companionPersona must be one of: classic, deadpanRoommate, doomedCreature, "
                                  "judgmentalAnimal, allergicToSincerity")),
         writePersona},
        {QStringLiteral("mascot"),
         accepting([](const JSONValue& v) { return v.isString() && canonicalMascot(v.stringValue()); },
                   QStringLiteral("mascot must be one of: mouse, axolotl")),
         writeMascot},
        {QStringLiteral("mascotColorScheme"), checkColorScheme, writeColorScheme},
        {QStringLiteral("pausedIndefinitely"),
         accepting([](const JSONValue& v) { return v.isBool(); },
                   QStringLiteral("pausedIndefinitely must be a boolean")),
         writePause},
        {QStringLiteral("excludedBundleIDs"),
         accepting([](const JSONValue& v) { return isArrayOf(v, isNonBlankString); },
                   QStringLiteral("excludedBundleIDs must be an array of bundle-ID strings")),
         writeExcludedIDs, alwaysConfirm},
        clampedRule("maxActivitySessions", &AppSettings::maxActivitySessions, 100, 2000, ""),
        clampedRule("activityRetentionDays", &AppSettings::activityRetentionDays, 1, 90, " days"),
        // The Canvas address decides where the Canvas token is sent, so a reply may not move it unasked.
        {QStringLiteral("canvasBaseURL"),
         accepting(
             [](const JSONValue& v) {
                 return v.isString() && v.stringValue().startsWith(QLatin1String("https://")) &&
                        Text::graphemeCount(v.stringValue()) > 8;
             },
             QStringLiteral("canvasBaseURL must be an https:// URL")),
         writeCanvasURL, alwaysConfirm},
        switchRule("canvasSyncEnabled", &AppSettings::canvasSyncEnabled),
        clampedRule("canvasSyncIntervalMinutes", &AppSettings::canvasSyncIntervalMinutes, 15, 360, " min"),
        switchRule("canvasDeadlineRemindersEnabled", &AppSettings::canvasDeadlineRemindersEnabled),
        clampedRule("canvasDeadlineReminderHours", &AppSettings::canvasDeadlineReminderHours, 6, 72, " h"),
        switchRule("calendarSyncEnabled", &AppSettings::calendarSyncEnabled),
        clampedRule("calendarSyncIntervalMinutes", &AppSettings::calendarSyncIntervalMinutes, 15, 360, " min"),
        switchRule("remindersSyncEnabled", &AppSettings::remindersSyncEnabled),
        switchRule("cloudSyncEnabled", &AppSettings::cloudSyncEnabled, alwaysConfirm),
        clampedRule("cloudSyncIntervalMinutes", &AppSettings::cloudSyncIntervalMinutes, 15, 120, " min"),
        {QStringLiteral("appDataSources"),
         accepting([](const JSONValue& v) { return isArrayOf(v, isDataSourceEntry); },
                   QStringLiteral("appDataSources must be an array of {\"name\":\"...\",\"path\":\"...\"} entries")),
         writeDataSources, alwaysConfirm},
    };
    return table;
}

const KeyRule* ruleFor(const QString& key)
{
    // Gives null for a key outside the table, which validate turns into a refusal.
    for (const KeyRule& rule : rules())
        if (rule.key == key)
            return &rule;
    return nullptr;
}

} // namespace

const QSet<QString>& allowedKeys()
{
    // Collected from the table once, so a new rule shows up here without a second list to
    // maintain.
    static const QSet<QString> keys = [] {
        QSet<QString> out;
        for (const KeyRule& rule : rules())
            out.insert(rule.key);
        return out;
    }();
    return keys;
}

const QSet<QString>& alwaysConfirmKeys()
{
    static const QSet<QString> keys = [] {
        QSet<QString> out;
        for (const KeyRule& rule : rules())
            if (rule.alwaysConfirm)
                out.insert(rule.key);
        return out;
    }();
    return keys;
}

// The answer holds only for the record passed in: a colour scheme accepted now can be refused
// after the mascot changes.
std::optional<QString> validate(const QString& key, const JSONValue& value, const AppSettings& current)
{
    const KeyRule* rule = ruleFor(key);
    if (!rule)
        return QStringLiteral("'%1' is not a setting the assistant may change").arg(key);
    return rule->check(value, current);
}

SettingsWriteResult apply(const QString& key, const JSONValue& value, AppSettings& settings)
{
    // Checked again against the record being changed: it may have moved on since the reply arrived.
    if (const auto refusal = validate(key, value, settings))
        return SettingsWriteResult::failure(SettingsWriteError(*refusal));
    // The rule is known to exist, since validate refuses keys without one. A refused value has
    // returned by now, leaving the record untouched.
    return SettingsWriteResult::success(ruleFor(key)->write(value, settings));
}

std::optional<CompanionPersona> canonicalPersona(const QString& text)
{
    // Spaces around the text and its case do not matter, but the rest must match a raw value in
    // full.
    const QString wanted = Text::trimmed(text);
    for (CompanionPersona persona : CompanionPersonas::allCases())
        if (wanted.compare(CompanionPersonas::rawValue(persona), Qt::CaseInsensitive) == 0)
            return persona;
    return std::nullopt;
}

std::optional<QString> canonicalMascot(const QString& text)
{
    // Lower case first, so the article tests need one spelling each. "An Axolotl" becomes "an
    // axolotl", does not start with "a " because of the n, loses its first three characters and
    // ends as "axolotl".
    QString word = Text::trimmed(text).toLower();
    if (word.startsWith(QLatin1String("a ")))
        word.remove(0, 2);
    if (word.startsWith(QLatin1String("an ")))
        word.remove(0, 3);
    // Only these two words pass, and the cleaned word is what writeMascot stores. A new mascot has
    // to be added here and in the refusal text of its rule.
    if (word == QLatin1String("mouse") || word == QLatin1String("axolotl"))
        return word;
    return std::nullopt;
}

} // namespace SettingsWriteLogic
