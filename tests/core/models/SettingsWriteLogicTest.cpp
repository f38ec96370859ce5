/*
 * Checks two sets of rules: which settings changes, given as a key and a JSON value, are accepted,
 * and which actions need the user's confirmation. Most settings cases go through two helpers that
 * parse the value, ask validate for a verdict on a starting record, then run apply on a copy and
 * compare result and record. Accepted cases return the changed copy, so a test can feed it into
 * the next step when a rule depends on earlier state, as the colour scheme depends on the mascot.
 * The last test is table-driven and puts the same question to both overloads of the confirmation
 * check.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "storage/ActionAutonomy.h"
#include "storage/SettingsWriteLogic.h"

namespace {

// Parses one JSON value, scalars included.
JSONValue json(const char* text)
{
    // The brackets turn any value into a one-element array, since a JSON document in Qt is built
    // around an array or object. The text 3 is parsed as [3], and element 0 is the number.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    // Malformed text gives a null document, which is not an array. The check is an EXPECT because
    // ASSERT cannot be used in a function that returns a value, so the return below still runs,
    // with an undefined JSON value.
    EXPECT_TRUE(doc.isArray()) << text;
    return JSONValue::fromJson(doc.array().at(0));
}

// The UTF-8 bytes of a right arrow with one space on each side. The closing space also ends the
// last hex escape.
const QString kArrow = QString::fromUtf8(" \xE2\x86\x92 ");

// Applies a change to a copy of `start` and expects it accepted with `summary`.
AppSettings expectApplied(const char* key, const char* value, const QString& summary,
                          const AppSettings& start = AppSettings())
{
    // nullopt means validate has no objection. It is asked before apply and on the same record, so
    // the two must agree about each accepted case.
    EXPECT_EQ(SettingsWriteLogic::validate(key, json(value), start), std::nullopt) << key << " " << value;
    AppSettings settings = start;
    // apply writes into the record it is given, so it gets the copy and the caller's start stays
    // as it was.
    const SettingsWriteResult result = SettingsWriteLogic::apply(key, json(value), settings);
    EXPECT_TRUE(result.isSuccess()) << key << " " << value;
    EXPECT_EQ(result.summary(), summary) << key << " " << value;
    return settings;
}

// Expects validate and apply to refuse with the same reason. The reason must also come through
// what(), get() must throw, and the record must still equal start in whatever its comparison
// covers.
void expectRefused(const char* key, const char* value, const QString& reason, const AppSettings& start = AppSettings())
{
    EXPECT_EQ(SettingsWriteLogic::validate(key, json(value), start), reason) << key << " " << value;
    AppSettings settings = start;
    const SettingsWriteResult result = SettingsWriteLogic::apply(key, json(value), settings);
    // An ASSERT, because the lines below dereference error(), which is there only for a failure.
    // It leaves just this helper, so a calling loop goes on to its next case.
    ASSERT_FALSE(result.isSuccess()) << key << " " << value;
    EXPECT_EQ(result.error()->reason(), reason);
    EXPECT_EQ(QString::fromUtf8(result.error()->what()), reason);
    EXPECT_THROW(result.get(), SettingsWriteError);
    EXPECT_EQ(settings, start) << "a refusal changed the record";
}

TEST(SettingsWriteLogic, KeysOutsideTheAllowedSetAreRefused)
{
    // Pins the size of the set: adding or removing an allowed key has to be matched here.
    EXPECT_EQ(SettingsWriteLogic::allowedKeys().size(), 20);
    // The value true would suit a boolean setting, so the refusal comes from the key itself.
    // "Mode" differs from the allowed "mode" only in case, and actionConfirmations and pausedUntil
    // are fields of the record that still cannot be set by key.
    for (const char* key : {"memoryEnabled", "memeModeEnabled", "themePreference", "hasCompletedOnboarding",
                            "actionConfirmations", "Mode", "pausedUntil"})
        expectRefused(key, "true", QStringLiteral("'%1' is not a setting the assistant may change").arg(key));
}

TEST(SettingsWriteLogic, ValuesOfTheWrongShapeAreRefusedWithTheKeysText)
{
    const QString modeText = "mode must be one of: openEnded, focus, studying, relaxing, exercising, doNotDisturb";
    const QString personaText = "companionPersona must be one of: classic, deadpanRoommate, doomedCreature, "
                                "judgmentalAnimal, allergicToSincerity";
    const QString sourcesText = R"(appDataSources must be an array of {"name":"...","path":"..."} entries)";
    struct Case
    {
        const char* key;
        const char* value;
        QString reason;
    };
    // Tolerance differs by key. mode must match exactly, so a capital or a leading blank is
    // refused. Persona and mascot names forgive case and outer blanks elsewhere in these tests,
    // but not "Deadpan Roommate" with its inner space or "a  mouse" with two. One bad element
    // refuses a whole array, and strings or numbers are not converted to booleans, nor strings to
    // numbers.
    const Case cases[] = {
        {"mode", R"("Focus")", modeText},
        {"mode", R"(" focus")", modeText},
        {"mode", "3", modeText},
        {"roles", R"(["tutor", "Tutor"])", "roles must be an array of: accountabilityPartner, tutor"},
        {"roles", R"("tutor")", "roles must be an array of: accountabilityPartner, tutor"},
        {"companionPersona", R"("Deadpan Roommate")", personaText},
        {"mascot", R"("the mouse")", "mascot must be one of: mouse, axolotl"},
        {"mascot", R"("a  mouse")", "mascot must be one of: mouse, axolotl"},
        {"mascot", R"("tobbin")", "mascot must be one of: mouse, axolotl"},
        {"mascotColorScheme", R"("pink")",
         "mascotColorScheme must be one of: original, brown, white (for the current mascot)"},
        {"pausedIndefinitely", R"("true")", "pausedIndefinitely must be a boolean"},
        {"cloudSyncEnabled", "1", "cloudSyncEnabled must be a boolean"},
        {"excludedBundleIDs", R"(["com.x", "   "])", "excludedBundleIDs must be an array of bundle-ID strings"},
        {"excludedBundleIDs", R"([3])", "excludedBundleIDs must be an array of bundle-ID strings"},
        {"canvasBaseURL", R"("https://")", "canvasBaseURL must be an https:// URL"},
        {"canvasBaseURL", R"("http://canvas.example.edu")", "canvasBaseURL must be an https:// URL"},
        {"canvasBaseURL", R"("HTTPS://canvas.example.edu")", "canvasBaseURL must be an https:// URL"},
        {"appDataSources", R"([{"name": "Notes"}])", sourcesText},
        {"appDataSources", R"([{"name": 4, "path": "/x"}])", sourcesText},
        {"appDataSources", R"([{"name": "Notes", "path": "  "}])", sourcesText},
        {"appDataSources", R"([{}])", sourcesText},
        {"appDataSources", R"({"name": "Notes", "path": "/x"})", sourcesText},
        {"cloudSyncIntervalMinutes", R"("30")", "cloudSyncIntervalMinutes must be a number"},
        {"maxActivitySessions", "null", "maxActivitySessions must be a number"},
    };
    for (const Case& c : cases)
        expectRefused(c.key, c.value, c.reason);

    // The allowed schemes, and so the text listing them, follow the mascot in the record.
    // "original" fits the mouse but is refused here.
    AppSettings axolotl;
    axolotl.mascot = "axolotl";
    expectRefused("mascotColorScheme", R"("original")",
                  "mascotColorScheme must be one of: golden, pink, blue, lavender (for the current mascot)", axolotl);
}

TEST(SettingsWriteLogic, AcceptedChangesAndTheirSummaries)
{
    // The value is the raw name focus, while the summary shows the display name Focus.
    AppSettings s = expectApplied("mode", R"("focus")", "mode" + kArrow + "Focus");
    EXPECT_EQ(s.mode, CoachMode::focus);

    // An ordinary literal in which the doubled backslash leaves a JSON newline escape, so the
    // parsed value has blanks in front and a line break behind. Both are trimmed and case is
    // ignored.
    s = expectApplied("companionPersona", "\"  DEADPANROOMMATE\\n\"", "persona" + kArrow + "Deadpan Roommate");
    EXPECT_EQ(s.companionPersona, CompanionPersona::deadpanRoommate);

    // An empty array is a valid value that clears the roles, not a wrong shape.
    s = expectApplied("roles", "[]", "roles" + kArrow + "none");
    EXPECT_TRUE(s.roles.empty());
    // Neither order nor repeats matter: both inputs store two roles and give the same summary,
    // with the accountability partner first.
    for (const char* roles :
         {R"(["tutor", "accountabilityPartner"])", R"(["accountabilityPartner", "tutor", "tutor"])"}) {
        s = expectApplied("roles", roles, "roles" + kArrow + "Accountability partner + Tutor");
        EXPECT_EQ(s.roles.size(), 2u);
    }

    // The address is kept as given, trailing slash included.
    s = expectApplied("canvasBaseURL", R"("https://canvas.example.edu/")",
                      "Canvas URL" + kArrow + "https://canvas.example.edu/");
    EXPECT_EQ(s.canvasBaseURL, "https://canvas.example.edu/");

    s = expectApplied("cloudSyncEnabled", "true", "cloudSyncEnabled" + kArrow + "on");
    EXPECT_TRUE(s.cloudSyncEnabled);
    s = expectApplied("canvasDeadlineRemindersEnabled", "false", "canvasDeadlineRemindersEnabled" + kArrow + "off");
    EXPECT_FALSE(s.canvasDeadlineRemindersEnabled);
    s = expectApplied("remindersSyncEnabled", "true", "remindersSyncEnabled" + kArrow + "on");
    EXPECT_TRUE(s.remindersSyncEnabled);
}

TEST(SettingsWriteLogic, NumbersAreClampedAndRounded)
{
    struct Case
    {
        const char* key;
        const char* value;
        // A pointer to member, so each row names the field its key must change and one loop can
        // check them all.
        qint64 AppSettings::*field;
        qint64 stored;
        const char* suffix;
    };
    // Values beyond a limit are stored at that limit: 5000 sessions become 2000 and -1 becomes
    // 100. Fractions go to the nearest whole number, so 37.5 gives 38 and 16.49 gives 16, while
    // 0.4 days ends at the minimum of 1. 1e300 does not fit a qint64, so it has to be limited
    // before it is converted; it ends at 72.
    const Case cases[] = {
        {"maxActivitySessions", "5000", &AppSettings::maxActivitySessions, 2000, ""},
        {"maxActivitySessions", "-1", &AppSettings::maxActivitySessions, 100, ""},
        {"activityRetentionDays", "0.4", &AppSettings::activityRetentionDays, 1, " days"},
        {"activityRetentionDays", "90", &AppSettings::activityRetentionDays, 90, " days"},
        {"canvasSyncIntervalMinutes", "37.5", &AppSettings::canvasSyncIntervalMinutes, 38, " min"},
        {"calendarSyncIntervalMinutes", "400", &AppSettings::calendarSyncIntervalMinutes, 360, " min"},
        {"cloudSyncIntervalMinutes", "200", &AppSettings::cloudSyncIntervalMinutes, 120, " min"},
        {"cloudSyncIntervalMinutes", "16.49", &AppSettings::cloudSyncIntervalMinutes, 16, " min"},
        {"canvasDeadlineReminderHours", "1", &AppSettings::canvasDeadlineReminderHours, 6, " h"},
        {"canvasDeadlineReminderHours", "1e300", &AppSettings::canvasDeadlineReminderHours, 72, " h"},
    };
    for (const Case& c : cases) {
        // The expected summary is built from the stored number, not the requested one, so the user
        // is told what really took effect.
        const AppSettings s =
            expectApplied(c.key, c.value, c.key + kArrow + QString::number(c.stored) + QLatin1String(c.suffix));
        EXPECT_EQ(s.*(c.field), c.stored) << c.key << " " << c.value;
    }
}

TEST(SettingsWriteLogic, MascotChangeKeepsOrResetsTheColourScheme)
{
    // A leading article and capitals are accepted. The default scheme does not fit an axolotl, so
    // the change also sets golden, and the summary names both.
    AppSettings s = expectApplied("mascot", R"("An Axolotl")", "form" + kArrow + "Axolotl (Golden)");
    EXPECT_EQ(s.mascot, "axolotl");
    EXPECT_EQ(s.mascotColorScheme, "golden");

    // Starts from the axolotl record returned above, because pink is refused for a mouse.
    s = expectApplied("mascotColorScheme", R"("pink")", "color scheme" + kArrow + "Pink", s);
    EXPECT_EQ(s.mascotColorScheme, "pink");
    // Staying with the same kind of mascot keeps a scheme that still fits.
    s = expectApplied("mascot", R"(" AXOLOTL\n")", "form" + kArrow + "Axolotl (Pink)", s);
    EXPECT_EQ(s.mascotColorScheme, "pink");
    // Pink is not a mouse scheme, so the change of kind falls back to original.
    s = expectApplied("mascot", R"("a mouse")", "form" + kArrow + "Mouse (Original)", s);
    EXPECT_EQ(s.mascot, "mouse");
    EXPECT_EQ(s.mascotColorScheme, "original");

    // A scheme accepted for the mouse is refused once the record has moved on to the axolotl.
    const JSONValue brown = json(R"("brown")");
    AppSettings live;
    EXPECT_EQ(SettingsWriteLogic::validate("mascotColorScheme", brown, live), std::nullopt);
    ASSERT_TRUE(SettingsWriteLogic::apply("mascot", json(R"("axolotl")"), live).isSuccess());
    // apply checks against the record as it stands now, so an earlier approval from validate does
    // not carry over.
    EXPECT_FALSE(SettingsWriteLogic::apply("mascotColorScheme", brown, live).isSuccess());
    EXPECT_EQ(live.mascotColorScheme, "golden");
}

TEST(SettingsWriteLogic, PauseExcludedAppsAndDataSources)
{
    // Both forms of pause are set at once, to show what each value does to the timed one.
    AppSettings paused;
    paused.pausedIndefinitely = true;
    paused.pausedUntil = QDateTime(QDate(2025, 3, 9), QTime(15, 0), Qt::UTC);
    // Switching the pause off clears the timed pause too; otherwise observation would still have
    // an end time on record. Switching it on, below, leaves that time in place.
    AppSettings s = expectApplied("pausedIndefinitely", "false", "observation pause" + kArrow + "off", paused);
    EXPECT_FALSE(s.pausedIndefinitely);
    EXPECT_FALSE(s.pausedUntil.has_value());
    s = expectApplied("pausedIndefinitely", "true", "observation pause" + kArrow + "on", paused);
    EXPECT_TRUE(s.pausedUntil.has_value());

    const QStringList defaults = AppSettings::defaultExcludedBundleIDs();
    // The defaults cannot be removed: an empty list is accepted but comes back as the 11 default
    // IDs.
    s = expectApplied("excludedBundleIDs", "[]", "excluded apps" + kArrow + "11 app IDs");
    EXPECT_EQ(s.excludedBundleIDs, defaults);
    // Four IDs are given and one of them is a default, so the other 10 are added: 4 + 10 = 14. The
    // repeated diary ID is kept and counted.
    s = expectApplied("excludedBundleIDs",
                      R"(["com.example.Diary", "com.bitwarden.desktop", "com.example.Diary", "KeePassXC"])",
                      "excluded apps" + kArrow + "14 app IDs");
    // The add-back compares exactly: "KeePassXC" does not stand for the default "keepassxc".
    QStringList expected{"com.example.Diary", "com.bitwarden.desktop", "com.example.Diary", "KeePassXC"};
    // The given IDs come first in their own order, then the missing defaults in theirs.
    for (const QString& id : defaults)
        if (id != "com.bitwarden.desktop")
            expected.append(id);
    EXPECT_EQ(s.excludedBundleIDs, expected);

    AppSettings withSource;
    // An existing, disabled source, so the checks below can tell a replaced list from an extended
    // one.
    withSource.appDataSources = {AppDataSource{Uuids::make(), "Old", "/old", false}};
    // Names and paths are trimmed and the unknown member extra is ignored. The new list replaces
    // the old one, hence 2 and not 3.
    s = expectApplied("appDataSources", R"([{"name": " Notes ", "path": "/home/me/notes\n", "extra": 1},
                                          {"name": "Code", "path": "/src"}])",
                      "app data sources" + kArrow + "2", withSource);
    ASSERT_EQ(s.appDataSources.size(), 2);
    EXPECT_EQ(s.appDataSources[0].name, "Notes");
    EXPECT_EQ(s.appDataSources[0].rootPath, "/home/me/notes");
    // The input says nothing about enabled; new entries start switched on.
    EXPECT_TRUE(s.appDataSources[0].enabled);
    // Each entry gets an ID of its own, and the first does not inherit the replaced source's.
    EXPECT_NE(s.appDataSources[0].id, s.appDataSources[1].id);
    EXPECT_NE(s.appDataSources[0].id, withSource.appDataSources[0].id);
    // Unlike the excluded apps, an empty list here really empties the setting.
    s = expectApplied("appDataSources", "[]", "app data sources" + kArrow + "0", withSource);
    EXPECT_TRUE(s.appDataSources.isEmpty());
}

TEST(SettingsWriteLogic, ChangesThatRedirectDataAlwaysNeedConfirmation)
{
    // The Canvas token follows the Canvas address, so a reply must not move it without the user.
    EXPECT_EQ(SettingsWriteLogic::alwaysConfirmKeys(),
              (QSet<QString>{"cloudSyncEnabled", "excludedBundleIDs", "appDataSources", "canvasBaseURL"}));
    // A key listed here but not allowed would be refused before its confirmation could matter.
    for (const QString& key : SettingsWriteLogic::alwaysConfirmKeys())
        EXPECT_TRUE(SettingsWriteLogic::allowedKeys().contains(key)) << key.toStdString();
}

TEST(ActionAutonomy, OnlyAnExplicitFalseOutsideTheAlwaysSetRunsUnasked)
{
    using Map = std::map<QString, bool>;
    struct Case
    {
        QString actionClass;
        Map confirmations;
        bool expected;
    };
    // No entry means ask, and so does true. A false counts only under the action's own class, so
    // reminder_write does not release a calendar write. For memory_forget and memory_delete_all
    // even their own false is overruled.
    const Case cases[] = {
        {ActionAutonomy::settingsChange, {}, true},
        {ActionAutonomy::settingsChange, {{"settings_change", false}}, false},
        {ActionAutonomy::settingsChange, {{"settings_change", true}}, true},
        {ActionAutonomy::memoryForget, {{"memory_forget", false}}, true},
        {"memory_delete_all", {{"memory_delete_all", false}}, true},
        {ActionAutonomy::calendarWrite, {{"reminder_write", false}}, true},
        {ActionAutonomy::reminderWrite, {{"reminder_write", false}}, false},
        {"rule", {{"rule", false}}, false},
    };
    // The map and the settings record holding that map must give the same answer.
    for (const Case& c : cases) {
        EXPECT_EQ(ActionAutonomy::requiresConfirmation(c.actionClass, c.confirmations), c.expected)
            << c.actionClass.toStdString();
        AppSettings s;
        s.actionConfirmations = c.confirmations;
        EXPECT_EQ(ActionAutonomy::requiresConfirmation(c.actionClass, s), c.expected);
    }
    // Pins the spelling, because the calendar row above would pass with any name that has no entry
    // in its map.
    EXPECT_EQ(ActionAutonomy::calendarWrite, "calendar_write");
}

} // namespace
