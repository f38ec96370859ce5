#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "models/AppDataSource.h"
#include "models/AssistantRole.h"
#include "models/CoachMode.h"
#include "models/CompanionPersona.h"
#include "models/JsonCodec.h"

// The user's whole configuration, written whole as settings.json.
//
// Reading is lenient: a missing or null key keeps its default, but a present value of the wrong type
// fails the whole record. Nothing is clamped or completed on reading; the settings store adds the
// default excluded ids back after loading.
struct AppSettings
{
    // Password managers and the system's password store, always excluded from capture.
    static QStringList defaultExcludedBundleIDs();
    // Whether an application must never be captured. `names` are what it goes by: its bundle id, or on X11 the
    // class and the instance name of its WM_CLASS. One of them must equal an id of the excluded set or of the
    // defaults, ignoring letter case; a reverse-DNS name ("org.keepassxc.KeePassXC") also counts by its last part.
    // A merely similar name ("keepassxc-notes") never counts.
    static bool isExcludedApp(const QStringList& names, const QSet<QString>& excluded);
    // The built-in Canvas address; also the marker that lets the environment override it.
    static QString defaultCanvasBaseURL();

    qint64 version = 1;
    CoachMode mode = CoachMode::openEnded;
    std::optional<QDateTime> pausedUntil;
    bool pausedIndefinitely = false;
    QStringList excludedBundleIDs = defaultExcludedBundleIDs();
    qint64 maxActivitySessions = 500;
    qint64 activityRetentionDays = 14;
    bool screenCaptureRequestedBefore = false;
    bool hasCompletedOnboarding = false;
    std::set<AssistantRole> roles{AssistantRole::accountabilityPartner};
    CompanionPersona companionPersona = CompanionPersona::classic;
    // Free strings: the components that read them fall back on unknown values.
    QString mascot = QStringLiteral("mouse");
    QString mascotColorScheme = QStringLiteral("original");
    bool memeModeEnabled = false;
    QString canvasBaseURL = defaultCanvasBaseURL();
    bool canvasSyncEnabled = false;
    qint64 canvasSyncIntervalMinutes = 60;
    bool canvasDeadlineRemindersEnabled = true;
    qint64 canvasDeadlineReminderHours = 24;
    bool cloudSyncEnabled = false;
    qint64 cloudSyncIntervalMinutes = 15;
    QList<AppDataSource> appDataSources;
    bool calendarSyncEnabled = false;
    qint64 calendarSyncIntervalMinutes = 60;
    bool remindersSyncEnabled = false;
    // Per action class of the model's write actions: false runs without asking; a missing class asks.
    std::map<QString, bool> actionConfirmations;
    QString themePreference = QStringLiteral("system");
    QString accentChoice = QStringLiteral("coral");
    bool memoryEnabled = true;

    static constexpr auto jsonFields()
    {
        constexpr auto keep = Json::Missing::UseDefault;
        using S = AppSettings;
        return std::make_tuple(
            Json::field("version", &S::version, keep), Json::field("mode", &S::mode, keep),
            Json::field("pausedUntil", &S::pausedUntil, keep),
            Json::field("pausedIndefinitely", &S::pausedIndefinitely, keep),
            Json::field("excludedBundleIDs", &S::excludedBundleIDs, keep),
            Json::field("maxActivitySessions", &S::maxActivitySessions, keep),
            Json::field("activityRetentionDays", &S::activityRetentionDays, keep),
            Json::field("screenCaptureRequestedBefore", &S::screenCaptureRequestedBefore, keep),
            Json::field("hasCompletedOnboarding", &S::hasCompletedOnboarding, keep),
            Json::field("roles", &S::roles, keep), Json::field("companionPersona", &S::companionPersona, keep),
            Json::field("mascot", &S::mascot, keep), Json::field("mascotColorScheme", &S::mascotColorScheme, keep),
            Json::field("memeModeEnabled", &S::memeModeEnabled, keep),
            Json::field("canvasBaseURL", &S::canvasBaseURL, keep),
            Json::field("canvasSyncEnabled", &S::canvasSyncEnabled, keep),
            Json::field("canvasSyncIntervalMinutes", &S::canvasSyncIntervalMinutes, keep),
            Json::field("canvasDeadlineRemindersEnabled", &S::canvasDeadlineRemindersEnabled, keep),
            Json::field("canvasDeadlineReminderHours", &S::canvasDeadlineReminderHours, keep),
            Json::field("cloudSyncEnabled", &S::cloudSyncEnabled, keep),
            Json::field("cloudSyncIntervalMinutes", &S::cloudSyncIntervalMinutes, keep),
            Json::field("appDataSources", &S::appDataSources, keep),
            Json::field("calendarSyncEnabled", &S::calendarSyncEnabled, keep),
            Json::field("calendarSyncIntervalMinutes", &S::calendarSyncIntervalMinutes, keep),
            Json::field("remindersSyncEnabled", &S::remindersSyncEnabled, keep),
            Json::field("actionConfirmations", &S::actionConfirmations, keep),
            Json::field("themePreference", &S::themePreference, keep),
            Json::field("accentChoice", &S::accentChoice, keep), Json::field("memoryEnabled", &S::memoryEnabled, keep));
    }

    // Throws DecodingError for anything but an object, or for a present value of the wrong type.
    static AppSettings fromJson(const QJsonValue& value);
    QJsonValue toJson() const;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};
