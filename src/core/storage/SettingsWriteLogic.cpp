#include "storage/SettingsWriteLogic.h"

#include <algorithm>

#include <QStringList>

#include "models/AssistantRole.h"
#include "models/CoachMode.h"
#include "models/Mascot.h"
#include "models/MascotColorScheme.h"
#include "util/Text.h"
#include "util/Uuids.h"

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

QString SettingsWriteResult::get() const
{
    if (m_error)
        throw *m_error;
    return m_summary;
}

namespace SettingsWriteLogic {

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");

const QSet<QString>& booleanKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("pausedIndefinitely"),
        QStringLiteral("canvasSyncEnabled"),
        QStringLiteral("canvasDeadlineRemindersEnabled"),
        QStringLiteral("calendarSyncEnabled"),
        QStringLiteral("remindersSyncEnabled"),
        QStringLiteral("cloudSyncEnabled"),
    };
    return keys;
}

const QSet<QString>& numberKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("maxActivitySessions"),         QStringLiteral("activityRetentionDays"),
        QStringLiteral("canvasSyncIntervalMinutes"),   QStringLiteral("canvasDeadlineReminderHours"),
        QStringLiteral("calendarSyncIntervalMinutes"), QStringLiteral("cloudSyncIntervalMinutes"),
    };
    return keys;
}

// The schemes offered for the record's mascot: the axolotl's only when it is exactly the axolotl.
const QList<MascotColorScheme>& schemesFor(const AppSettings& settings)
{
    return MascotColorScheme::schemes(Mascots::userFacing(settings.mascot));
}

bool isNonBlankString(const JSONValue& value)
{
    return value.isString() && !Text::trimmed(value.stringValue()).isEmpty();
}

bool isDataSourceEntry(const JSONValue& value)
{
    if (!value.isObject() || value.objectValue().empty())
        return false;
    const JSONValue* name = value.find(QStringLiteral("name"));
    const JSONValue* path = value.find(QStringLiteral("path"));
    return name && path && isNonBlankString(*name) && isNonBlankString(*path);
}

template <typename Predicate> bool isArrayOf(const JSONValue& value, Predicate accepts)
{
    if (!value.isArray())
        return false;
    for (const JSONValue& element : value.arrayValue())
        if (!accepts(element))
            return false;
    return true;
}

std::optional<QString> check(const QString& key, const JSONValue& value, const AppSettings& settings)
{
    if (!allowedKeys().contains(key))
        return QStringLiteral("'%1' is not a setting the assistant may change").arg(key);

    if (key == QLatin1String("mode")) {
        if (value.isString() && CoachModes::fromRawValue(value.stringValue()))
            return std::nullopt;
        return QStringLiteral("mode must be one of: openEnded, focus, studying, relaxing, exercising, doNotDisturb");
    }
    if (key == QLatin1String("roles")) {
        const bool ok = isArrayOf(value, [](const JSONValue& e) {
            return e.isString() && AssistantRoles::fromRawValue(e.stringValue()).has_value();
        });
        if (ok)
            return std::nullopt;
        return QStringLiteral("roles must be an array of: accountabilityPartner, tutor");
    }
    if (key == QLatin1String("companionPersona")) {
        if (value.isString() && canonicalPersona(value.stringValue()))
            return std::nullopt;
        return QStringLiteral("companionPersona must be one of: classic, deadpanRoommate, doomedCreature, "
                              "judgmentalAnimal, allergicToSincerity");
    }
    if (key == QLatin1String("mascot")) {
        if (value.isString() && canonicalMascot(value.stringValue()))
            return std::nullopt;
        return QStringLiteral("mascot must be one of: mouse, axolotl");
    }
    if (key == QLatin1String("mascotColorScheme")) {
        QStringList ids;
        for (const MascotColorScheme& scheme : schemesFor(settings)) {
            if (value.isString() && value.stringValue() == scheme.id)
                return std::nullopt;
            ids.append(scheme.id);
        }
        return QStringLiteral("mascotColorScheme must be one of: %1 (for the current mascot)")
            .arg(ids.join(QStringLiteral(", ")));
    }
    if (booleanKeys().contains(key)) {
        if (value.isBool())
            return std::nullopt;
        return key + QStringLiteral(" must be a boolean");
    }
    if (key == QLatin1String("excludedBundleIDs")) {
        if (isArrayOf(value, isNonBlankString))
            return std::nullopt;
        return QStringLiteral("excludedBundleIDs must be an array of bundle-ID strings");
    }
    if (key == QLatin1String("canvasBaseURL")) {
        if (value.isString() && value.stringValue().startsWith(QLatin1String("https://")) &&
            Text::graphemeCount(value.stringValue()) > 8)
            return std::nullopt;
        return QStringLiteral("canvasBaseURL must be an https:// URL");
    }
    if (key == QLatin1String("appDataSources")) {
        if (isArrayOf(value, isDataSourceEntry))
            return std::nullopt;
        return QStringLiteral("appDataSources must be an array of {\"name\":\"...\",\"path\":\"...\"} entries");
    }
    if (numberKeys().contains(key)) {
        if (value.isNumber())
            return std::nullopt;
        return key + QStringLiteral(" must be a number");
    }
    return std::nullopt;
}

QString onOff(bool value)
{
    return value ? QStringLiteral("on") : QStringLiteral("off");
}

// Writes an accepted change and returns its summary.
QString write(const QString& key, const JSONValue& value, AppSettings& settings)
{
    if (key == QLatin1String("mode")) {
        settings.mode = *CoachModes::fromRawValue(value.stringValue());
        return QStringLiteral("mode") + kArrow + CoachModes::displayName(settings.mode);
    }
    if (key == QLatin1String("roles")) {
        std::set<AssistantRole> roles;
        for (const JSONValue& e : value.arrayValue())
            roles.insert(*AssistantRoles::fromRawValue(e.stringValue()));
        settings.roles = roles;
        QStringList names;
        for (AssistantRole role : AssistantRoles::allCases())
            if (roles.contains(role))
                names.append(AssistantRoles::displayName(role));
        return QStringLiteral("roles") + kArrow +
               (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(" + ")));
    }
    if (key == QLatin1String("companionPersona")) {
        settings.companionPersona = *canonicalPersona(value.stringValue());
        return QStringLiteral("persona") + kArrow + CompanionPersonas::displayName(settings.companionPersona);
    }
    if (key == QLatin1String("mascot")) {
        settings.mascot = *canonicalMascot(value.stringValue());
        const Mascot mascot = Mascots::userFacing(settings.mascot);
        const QList<MascotColorScheme>& schemes = MascotColorScheme::schemes(mascot);
        const bool schemeFits = std::any_of(schemes.begin(), schemes.end(), [&](const MascotColorScheme& s) {
            return s.id == settings.mascotColorScheme;
        });
        if (!schemeFits)
            settings.mascotColorScheme = schemes.first().id;
        return QStringLiteral("form") + kArrow + Mascots::displayName(mascot) + QStringLiteral(" (") +
               MascotColorScheme::forID(settings.mascotColorScheme, mascot).displayName + QStringLiteral(")");
    }
    if (key == QLatin1String("mascotColorScheme")) {
        settings.mascotColorScheme = value.stringValue();
        return QStringLiteral("color scheme") + kArrow +
               MascotColorScheme::forID(settings.mascotColorScheme, Mascots::userFacing(settings.mascot)).displayName;
    }
    if (key == QLatin1String("pausedIndefinitely")) {
        settings.pausedIndefinitely = value.boolValue();
        if (!settings.pausedIndefinitely)
            settings.pausedUntil.reset();
        return QStringLiteral("observation pause") + kArrow + onOff(settings.pausedIndefinitely);
    }
    if (key == QLatin1String("excludedBundleIDs")) {
        QStringList ids;
        for (const JSONValue& e : value.arrayValue())
            ids.append(e.stringValue());
        for (const QString& required : AppSettings::defaultExcludedBundleIDs())
            if (!ids.contains(required))
                ids.append(required);
        settings.excludedBundleIDs = ids;
        return QStringLiteral("excluded apps") + kArrow + QString::number(ids.size()) + QStringLiteral(" bundle IDs");
    }
    if (key == QLatin1String("canvasBaseURL")) {
        settings.canvasBaseURL = value.stringValue();
        return QStringLiteral("Canvas URL") + kArrow + settings.canvasBaseURL;
    }
    if (key == QLatin1String("appDataSources")) {
        QList<AppDataSource> sources;
        for (const JSONValue& e : value.arrayValue())
            sources.append(AppDataSource{Uuids::make(), Text::trimmed(e.find(QStringLiteral("name"))->stringValue()),
                                         Text::trimmed(e.find(QStringLiteral("path"))->stringValue()), true});
        settings.appDataSources = sources;
        return QStringLiteral("app data sources") + kArrow + QString::number(sources.size());
    }
    if (booleanKeys().contains(key)) {
        const bool on = value.boolValue();
        if (key == QLatin1String("canvasSyncEnabled"))
            settings.canvasSyncEnabled = on;
        else if (key == QLatin1String("canvasDeadlineRemindersEnabled"))
            settings.canvasDeadlineRemindersEnabled = on;
        else if (key == QLatin1String("calendarSyncEnabled"))
            settings.calendarSyncEnabled = on;
        else if (key == QLatin1String("remindersSyncEnabled"))
            settings.remindersSyncEnabled = on;
        else if (key == QLatin1String("cloudSyncEnabled"))
            settings.cloudSyncEnabled = on;
        return key + kArrow + onOff(on);
    }

    struct Clamp
    {
        const char* key;
        qint64 AppSettings::*field;
        int lower;
        int upper;
        const char* unit;
    };
    static const Clamp clamps[] = {
        {"canvasSyncIntervalMinutes", &AppSettings::canvasSyncIntervalMinutes, 15, 360, " min"},
        {"calendarSyncIntervalMinutes", &AppSettings::calendarSyncIntervalMinutes, 15, 360, " min"},
        {"cloudSyncIntervalMinutes", &AppSettings::cloudSyncIntervalMinutes, 15, 120, " min"},
        {"canvasDeadlineReminderHours", &AppSettings::canvasDeadlineReminderHours, 6, 72, " h"},
        {"maxActivitySessions", &AppSettings::maxActivitySessions, 100, 2000, ""},
        {"activityRetentionDays", &AppSettings::activityRetentionDays, 1, 90, " days"},
    };
    for (const Clamp& c : clamps) {
        if (key == QLatin1String(c.key)) {
            const int n = JSONValue::clampedInt(value.numberValue(), c.lower, c.upper);
            settings.*(c.field) = n;
            return key + kArrow + QString::number(n) + QLatin1String(c.unit);
        }
    }
    return QString();
}

} // namespace

const QSet<QString>& allowedKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("mode"),
        QStringLiteral("roles"),
        QStringLiteral("companionPersona"),
        QStringLiteral("mascot"),
        QStringLiteral("mascotColorScheme"),
        QStringLiteral("pausedIndefinitely"),
        QStringLiteral("excludedBundleIDs"),
        QStringLiteral("maxActivitySessions"),
        QStringLiteral("activityRetentionDays"),
        QStringLiteral("canvasBaseURL"),
        QStringLiteral("canvasSyncEnabled"),
        QStringLiteral("canvasSyncIntervalMinutes"),
        QStringLiteral("canvasDeadlineRemindersEnabled"),
        QStringLiteral("canvasDeadlineReminderHours"),
        QStringLiteral("calendarSyncEnabled"),
        QStringLiteral("calendarSyncIntervalMinutes"),
        QStringLiteral("remindersSyncEnabled"),
        QStringLiteral("cloudSyncEnabled"),
        QStringLiteral("cloudSyncIntervalMinutes"),
        QStringLiteral("appDataSources"),
    };
    return keys;
}

const QSet<QString>& alwaysConfirmKeys()
{
    // The Canvas address decides where the Canvas token is sent, so a reply may not move it unasked.
    static const QSet<QString> keys{
        QStringLiteral("cloudSyncEnabled"),
        QStringLiteral("excludedBundleIDs"),
        QStringLiteral("appDataSources"),
        QStringLiteral("canvasBaseURL"),
    };
    return keys;
}

std::optional<QString> validate(const QString& key, const JSONValue& value, const AppSettings& current)
{
    return check(key, value, current);
}

SettingsWriteResult apply(const QString& key, const JSONValue& value, AppSettings& settings)
{
    if (const auto refusal = check(key, value, settings))
        return SettingsWriteResult::failure(SettingsWriteError(*refusal));
    return SettingsWriteResult::success(write(key, value, settings));
}

std::optional<CompanionPersona> canonicalPersona(const QString& text)
{
    const QString wanted = Text::trimmed(text);
    for (CompanionPersona persona : CompanionPersonas::allCases())
        if (wanted.compare(CompanionPersonas::rawValue(persona), Qt::CaseInsensitive) == 0)
            return persona;
    return std::nullopt;
}

std::optional<QString> canonicalMascot(const QString& text)
{
    QString word = Text::trimmed(text).toLower();
    if (word.startsWith(QLatin1String("a ")))
        word.remove(0, 2);
    if (word.startsWith(QLatin1String("an ")))
        word.remove(0, 3);
    if (word == QLatin1String("mouse") || word == QLatin1String("axolotl"))
        return word;
    return std::nullopt;
}

} // namespace SettingsWriteLogic
