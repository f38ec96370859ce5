/*
 * Pins down how the settings record is read from and written to JSON, and which applications count
 * as excluded. Decoding follows one pattern: a missing key takes its default, a present value is
 * kept even when it is out of range or unknown, and a value of the wrong type fails the whole
 * record. Roles have an extra step, since an older key can supply them when they are missing. The
 * file tests run the same record through the JSON store, where a decoding failure shows up as no
 * value instead of an exception.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "models/AppSettings.h"
#include "storage/JSONFileStore.h"
#include "support/TempDir.h"

namespace {

// Parses the literal and decodes it. The parse check matters because broken JSON yields an empty
// object, which would decode to plain defaults and hide a typing mistake in a test. A record that
// does not fit makes the decoder throw DecodingError, which passes through to the caller.
AppSettings decodeText(const char* json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return Json::decode<AppSettings>(doc.object());
}

TEST(AppSettingsRecord, DefaultsAndEmptyObject)
{
    const AppSettings s;
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.mode, CoachMode::openEnded);
    EXPECT_EQ(s.excludedBundleIDs,
              (QStringList{"com.1password.1password", "com.agilebits.onepassword7", "com.agilebits.onepassword4",
                           "com.apple.keychainaccess", "com.lastpass.LastPass", "com.bitwarden.desktop",
                           "com.dashlane.dashlanephonefinal", "1password", "keepassxc", "bitwarden", "seahorse"}));
    EXPECT_EQ(s.roles, std::set<AssistantRole>{AssistantRole::accountabilityPartner});
    EXPECT_EQ(s.companionPersona, CompanionPersona::classic);
    EXPECT_EQ(s.mascot, "mouse");
    EXPECT_EQ(s.mascotColorScheme, "original");
    EXPECT_TRUE(s.canvasBaseURL.startsWith("https://"));
    EXPECT_EQ(s.canvasBaseURL, AppSettings::defaultCanvasBaseURL());
    EXPECT_TRUE(s.canvasDeadlineRemindersEnabled);
    EXPECT_EQ(s.cloudSyncIntervalMinutes, 15);
    EXPECT_TRUE(s.memoryEnabled);

    // No key is required: an empty object must equal a default-constructed record in every
    // compared field.
    EXPECT_EQ(decodeText("{}"), AppSettings());
}

TEST(AppSettingsRecord, EncodesEveryKeyAndRoundTripsThroughAFile)
{
    AppSettings s;
    QJsonObject o = Json::encode(s).toObject();
    // An unset pausedUntil is left out, which is why the count is 28 here and 29 once it has been
    // set below.
    EXPECT_EQ(o.size(), 28);
    EXPECT_FALSE(o.contains("pausedUntil"));
    // The older persona key is read but not written, so saving moves a record over to roles.
    EXPECT_FALSE(o.contains("persona"));
    EXPECT_EQ(o["roles"], QJsonArray{"accountabilityPartner"});
    EXPECT_EQ(o["companionPersona"], "classic");
    EXPECT_EQ(Json::decode<AppSettings>(o), s);

    s.pausedUntil = QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC);
    s.roles = {AssistantRole::tutor, AssistantRole::accountabilityPartner};
    s.mode = CoachMode::doNotDisturb;
    s.companionPersona = CompanionPersona::doomedCreature;
    s.appDataSources = {AppDataSource{Uuids::make(), "Notes", "/tmp/notes", true}};
    s.actionConfirmations = {{"settings_change", false}, {"rule", true}};
    // An empty list has to come back empty. If the decoder took it for a missing key, the default
    // exclusions would return and the comparison would fail.
    s.excludedBundleIDs = {};
    s.maxActivitySessions = 5;
    o = Json::encode(s).toObject();
    EXPECT_EQ(o.size(), 29);
    EXPECT_EQ(o["pausedUntil"], "2025-03-09T14:07:55Z");

    TempDir dir;
    JSONFileStore store(dir.file("settings.json"));
    // Unlike the in-memory round trip above, this one also passes through the text of a real file,
    // with the optional date and the nested records filled in.
    store.save(s);
    const auto back = store.load<AppSettings>();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
}

TEST(AppSettingsRecord, PresentValuesAreTakenAsReadWithoutClampingOrCompleting)
{
    // Values such as -3 days, 0 minutes or an unknown mascot are handed on unchanged, so code that
    // uses them has to cope with them. Null is treated like a missing key: mode falls back to
    // openEnded and pausedUntil stays unset. Unknown keys are ignored.
    const AppSettings s = decodeText(R"({"roles": [], "excludedBundleIDs": [], "maxActivitySessions": 5,
        "activityRetentionDays": -3, "canvasSyncIntervalMinutes": 0, "mascot": "dragon", "themePreference": "neon",
        "pausedUntil": null, "mode": null, "unknownKey": {"x": 1}, "version": 7})");
    EXPECT_TRUE(s.roles.empty());
    EXPECT_TRUE(s.excludedBundleIDs.isEmpty());
    EXPECT_EQ(s.maxActivitySessions, 5);
    EXPECT_EQ(s.activityRetentionDays, -3);
    EXPECT_EQ(s.canvasSyncIntervalMinutes, 0);
    EXPECT_EQ(s.mascot, "dragon");
    EXPECT_EQ(s.themePreference, "neon");
    EXPECT_FALSE(s.pausedUntil.has_value());
    EXPECT_EQ(s.mode, CoachMode::openEnded);
    EXPECT_EQ(s.version, 7);
}

TEST(AppSettingsRecord, LegacyPersonaStandsInForMissingRoles)
{
    using Roles = std::set<AssistantRole>;
    struct Case
    {
        const char* json;
        Roles expected;
    };
    // Only the exact text "codingTutor" maps to the tutor role; other strings, the empty one
    // included, give the default partner. Null roles count as missing, so the older key is
    // consulted, but an empty array is a real choice and stays empty.
    const Case cases[] = {
        {R"({"persona": "codingTutor"})", {AssistantRole::tutor}},
        {R"({"persona": "CodingTutor"})", {AssistantRole::accountabilityPartner}},
        {R"({"persona": "accountabilityPartner"})", {AssistantRole::accountabilityPartner}},
        {R"({"persona": ""})", {AssistantRole::accountabilityPartner}},
        {R"({"roles": null, "persona": "codingTutor"})", {AssistantRole::tutor}},
        {R"({"persona": null})", {AssistantRole::accountabilityPartner}},
        {R"({"roles": ["tutor"], "persona": "accountabilityPartner"})", {AssistantRole::tutor}},
        {R"({"roles": [], "persona": "codingTutor"})", {}},
        // When roles are present the legacy key is not looked at, whatever it holds.
        {R"({"roles": ["tutor"], "persona": 3})", {AssistantRole::tutor}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeText(c.json).roles, c.expected) << c.json;
    // Without roles the older key is actually read, so a number there is an error, unlike in the
    // last row of the table.
    EXPECT_THROW(decodeText(R"({"persona": 3})"), DecodingError);
}

TEST(AppSettingsRecord, WrongTypesFailTheWholeRecord)
{
    // Each text is valid JSON with one value that does not fit, and none may quietly fall back to
    // a default. Numbers are not rounded (5.5), strings and numbers do not pass for each other or
    // for booleans, and names must match in letter case. The data source entry fails because it
    // has no id, so strictness reaches into nested records.
    const char* bad[] = {
        R"({"mode": "Focus"})",
        R"({"mode": "sleeping"})",
        R"({"roles": ["tutor", "coach"]})",
        R"({"roles": "tutor"})",
        R"({"companionPersona": "Classic"})",
        R"({"maxActivitySessions": 5.5})",
        R"({"maxActivitySessions": "500"})",
        // 2^63 is one past the largest 64-bit integer; it must not wrap around.
        R"({"maxActivitySessions": 9223372036854775808})",
        R"({"activityRetentionDays": -1e300})",
        R"({"memoryEnabled": "true"})",
        R"({"memoryEnabled": 1})",
        R"({"pausedUntil": "2025-03-09 14:07"})",
        R"({"actionConfirmations": {"rule": "no"}})",
        R"({"appDataSources": [{"name": "x", "rootPath": "/x", "enabled": true}]})",
        R"({"excludedBundleIDs": [1]})",
    };
    for (const char* json : bad)
        EXPECT_THROW(decodeText(json), DecodingError) << json;
    // The top level must be an object; even an empty array is refused.
    EXPECT_THROW(Json::decode<AppSettings>(QJsonArray{}), DecodingError);
}

TEST(AppSettingsRecord, UndecodableFileIsQuarantinedByTheStore)
{
    TempDir dir;
    dir.write("settings.json", R"({"companionPersona": "Classic"})");
    JSONFileStore store(dir.file("settings.json"));
    // The store catches the decoding failure and returns no value. The file is also gone from its
    // path, so a later save cannot overwrite it there and a later load will not stumble over it
    // again.
    EXPECT_FALSE(store.load<AppSettings>().has_value());
    EXPECT_FALSE(dir.exists("settings.json"));
}

TEST(AppSettingsRecord, PasswordManagersAreExcludedWhateverTheListOrLetterCase)
{
    // Entries here mix upper and lower case, so a match needs both sides compared without regard
    // to case. The built-in defaults apply on top of this list, even when it is empty.
    const QSet<QString> userList{"com.example.Diary", "Signal", "zoom"};
    // A row is excluded if one of its names matches a whole entry, or if the part after its last
    // dot does. "com.example.diary" matches in full, while a name ending in a dot has an empty
    // last part, which matches nothing. An empty name does not match even when the list holds an
    // empty entry.
    const struct
    {
        QStringList names;
        QSet<QString> excluded;
        bool expected;
    } cases[] = {
        {{"KeePassXC"}, {}, true},             // a Linux default, as its window class spells it
        {{"Seahorse"}, userList, true},        // defaults count though the list lacks them
        {{"com.bitwarden.desktop"}, {}, true}, // a macOS default stays one
        {{"COM.LASTPASS.LASTPASS"}, {}, true},
        {{"signal"}, userList, true}, // the user's own entries ignore letter case too
        {{"com.example.diary"}, userList, true},
        {{"firefox"}, userList, false},
        {{"keepass"}, {}, false}, // whole names only
        {{""}, {""}, false},
        {{}, {}, false},
        // WM_CLASS gives two names, instance and class: either counts.
        {{"keepassxc", "Keepassxc-bin"}, {}, true},
        {{"zoom", "ZoomWorkplace"}, userList, true},
        {{"", "Zoom"}, userList, true},
        // A sandboxed build's reverse-DNS name counts by its last part.
        {{"org.keepassxc.KeePassXC"}, {}, true},
        {{"keepassxc", "org.keepassxc.KeePassXC"}, {}, true},
        {{"us.zoom.Zoom"}, userList, true},
        {{"us.zoom.Zoom"}, {}, false},
        // A merely similar name does not.
        {{"keepassxc-notes", "Keepassxc-notes"}, {}, false},
        {{"org.keepassxc.KeePassXC-Notes"}, {}, false},
        {{"keepassxc.notes"}, {}, false},
        {{"keepassxc."}, {}, false},
        // Only the window's names are cut, never the list's: "com.bitwarden.desktop" is not "desktop".
        {{"desktop"}, {}, false},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since the expectation is shared by the whole table.
        SCOPED_TRACE(c.names.join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(AppSettings::isExcludedApp(c.names, c.excluded), c.expected);
    }
}

} // namespace
