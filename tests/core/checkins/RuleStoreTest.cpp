/*
 * Checks that accountability rules survive on disk and that their hour windows hold the right
 * hours. Most tests change a store in a temporary directory, then read `rules.json` or open a
 * second store there, so a match proves that the change reached the file. A fake clock goes in
 * where timestamps matter. The other tests cover the JSON form of a rule, a failing save, and the
 * template rule that a store adds when its second constructor argument is true.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "checkins/RuleStore.h"
#include "storage/JSONFileStore.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

// Fills the optional category and time window, so a round trip covers them too. `updatedAt` starts
// equal to `createdAt`, and each call makes a new id.
AccountabilityRule sampleRule()
{
    AccountabilityRule rule;
    rule.id = QUuid::createUuid();
    rule.name = QStringLiteral("Evening scroll");
    rule.enabled = true;
    rule.trigger.kind = RuleTrigger::Kind::category;
    rule.trigger.category = AppCategory::entertainment;
    rule.trigger.thresholdMinutes = 45;
    rule.excludedModes = {CoachMode::relaxing};
    rule.activeTimeWindow = TimeWindow{22, 6};
    rule.cooldownMinutes = 120;
    rule.responseStyle = InterventionStyle::direct;
    rule.createdAt = QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC);
    rule.updatedAt = rule.createdAt;
    return rule;
}

TEST(RuleStore, AddSavesAtOnceAndReloads)
{
    TempDir dir;
    const AccountabilityRule rule = sampleRule();
    {
        // The scope ends this store before the file is read, so the checks below can't be met from
        // its memory.
        RuleStore store(dir.path());
        EXPECT_TRUE(store.rules().isEmpty());
        EXPECT_EQ(store.add(rule), rule);
    }
    const QJsonArray saved = QJsonDocument::fromJson(dir.read(QStringLiteral("rules.json"))).array();
    ASSERT_EQ(saved.size(), 1);
    const QJsonObject o = saved[0].toObject();
    // The raw keys and names are checked as well, because a round trip alone would still pass if
    // writer and reader changed together and existing files became unreadable.
    EXPECT_EQ(o.value(QStringLiteral("trigger")).toObject().value(QStringLiteral("category")).toString(),
              QStringLiteral("entertainment"));
    EXPECT_EQ(o.value(QStringLiteral("activeTimeWindow")).toObject().value(QStringLiteral("startHour")).toInt(), 22);
    EXPECT_EQ(o.value(QStringLiteral("responseStyle")).toString(), QStringLiteral("direct"));
    EXPECT_EQ(RuleStore(dir.path()).rules(), QList<AccountabilityRule>{rule});
}

// An unset optional is left out of the JSON and reads back as unset. A missing list such as
// `domains` is an error instead, even though it was empty here.
TEST(RuleStore, OptionalKeysOnlyMayBeMissing)
{
    AccountabilityRule plain = sampleRule();
    plain.trigger.category.reset();
    plain.activeTimeWindow.reset();
    const QJsonObject encoded = Json::encode(plain).toObject();
    EXPECT_FALSE(encoded.contains(QStringLiteral("activeTimeWindow")));
    EXPECT_FALSE(encoded.value(QStringLiteral("trigger")).toObject().contains(QStringLiteral("category")));
    EXPECT_EQ(Json::decode<AccountabilityRule>(encoded), plain);

    QJsonObject noDomains = encoded;
    QJsonObject trigger = noDomains.value(QStringLiteral("trigger")).toObject();
    trigger.remove(QStringLiteral("domains"));
    // Qt's JSON objects are values: `trigger` is a copy, and the removal counts only once it is
    // put back.
    noDomains.insert(QStringLiteral("trigger"), trigger);
    EXPECT_THROW(Json::decode<AccountabilityRule>(noDomains), DecodingError);
    QJsonObject badStyle = encoded;
    // Style names are matched with their letter case; the capital G makes decoding throw where it
    // might have picked a default.
    badStyle.insert(QStringLiteral("responseStyle"), QStringLiteral("Gentle"));
    EXPECT_THROW(Json::decode<AccountabilityRule>(badStyle), DecodingError);
}

TEST(RuleStore, FailedSaveIsLoggedAndRuleKept)
{
    TempDir dir;
    // A directory that already has the file's name makes the save fail.
    QDir(dir.path()).mkpath(QStringLiteral("rules.json"));
    LogCapture log;
    RuleStore store(dir.path());
    store.add(sampleRule());
    EXPECT_EQ(store.rules().size(), 1);
    // Pending saves must be finished before the log is read, or the line might not be there yet.
    JSONFileStore::waitForAllSaves();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("daror: failed to persist rules: ")));
}

// Tries all 24 hours on each window. The start hour belongs to it and the end hour does not, so
// 0-23 lacks hour 23 and 8-8 holds nothing. When the start is greater than the end, the window
// runs over midnight: 22-6 holds 22, 23 and 0 to 5.
TEST(TimeWindow, ContainsHoursUpToItsEndAndWrapsPastMidnight)
{
    const struct
    {
        TimeWindow window;
        QList<int> inside;
    } cases[] = {
        {{22, 6}, {0, 1, 2, 3, 4, 5, 22, 23}},
        {{9, 17}, {9, 10, 11, 12, 13, 14, 15, 16}},
        {{8, 8}, {}},
        {{0, 23}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
    };
    for (const auto& c : cases) {
        QList<int> inside;
        for (int hour = 0; hour < 24; ++hour)
            if (c.window.contains(hour))
                inside.append(hour);
        EXPECT_EQ(inside, c.inside) << c.window.startHour << "-" << c.window.endHour;
    }
    // A date is tested by its hour in the given zone: 21:30 UTC is 22:30 in Berlin.
    const QDateTime date(QDate(2025, 1, 15), QTime(21, 30), Qt::UTC);
    EXPECT_FALSE((TimeWindow{22, 6}).contains(date, QTimeZone::utc()));
    EXPECT_TRUE((TimeWindow{22, 6}).contains(date, QTimeZone("Europe/Berlin")));
}

// The template lives only in memory until some change saves the list. Until then each store makes
// its own, with a new id and new timestamps, so nothing can refer to it by id from one launch to
// the next.
TEST(RuleStore, SeedsTheTemplateInMemoryUntilAChangeWritesIt)
{
    TempDir dir;
    FakeClock clock;
    QUuid templateId;
    {
        RuleStore store(dir.path(), true, clock);
        ASSERT_EQ(store.rules().size(), 1);
        const AccountabilityRule t = store.rules()[0];
        EXPECT_EQ(t.name, QStringLiteral("Extended YouTube check-in (template)"));
        EXPECT_FALSE(t.enabled);
        EXPECT_EQ(t.trigger.kind, RuleTrigger::Kind::application);
        EXPECT_EQ(t.trigger.applicationNames, QList<QString>{QStringLiteral("YouTube")});
        EXPECT_EQ(t.trigger.bundleIdentifiers,
                  QList<QString>({"com.apple.Safari", "com.google.Chrome", "firefox", "google-chrome", "chromium",
                                  "brave-browser", "microsoft-edge"}));
        EXPECT_EQ(t.trigger.domains, QList<QString>{QStringLiteral("youtube.com")});
        EXPECT_FALSE(t.trigger.category);
        EXPECT_EQ(t.trigger.thresholdMinutes, 90);
        EXPECT_EQ(t.excludedModes, (std::set<CoachMode>{CoachMode::relaxing, CoachMode::exercising}));
        EXPECT_FALSE(t.activeTimeWindow);
        EXPECT_EQ(t.cooldownMinutes, 120);
        EXPECT_EQ(t.responseStyle, InterventionStyle::gentle);
        EXPECT_EQ(t.createdAt, clock.now());
        EXPECT_EQ(t.updatedAt, clock.now());
        EXPECT_FALSE(dir.exists(QStringLiteral("rules.json")));
        templateId = t.id;
    }
    // Unwritten, it is created afresh at every launch.
    clock.advanceSeconds(60);
    RuleStore again(dir.path(), true, clock);
    ASSERT_EQ(again.rules().size(), 1);
    EXPECT_NE(again.rules()[0].id, templateId);

    // Takes the value first and the id second. This change writes the list, so the next store
    // loads the template with this id and adds no other.
    again.setEnabled(true, again.rules()[0].id);
    const RuleStore later(dir.path(), true, clock);
    EXPECT_EQ(later.rules(), again.rules());
    EXPECT_TRUE(later.rules()[0].enabled);
    EXPECT_EQ(later.rules()[0].updatedAt, clock.now());
}

// Seeding looks only at the exact name: a rule with quite different content stops it, while the
// same name in lower case does not. A file that can't be decoded counts as having no rules, and
// the template is then added as usual.
TEST(RuleStore, AnyRuleWithTheTemplateNameStopsSeedingAndABrokenFileLeavesOnlyTheTemplate)
{
    TempDir dir;
    AccountabilityRule renamedCopy = sampleRule();
    renamedCopy.name = QStringLiteral("Extended YouTube check-in (template)");
    {
        // Opened without the template, so the file holds just the copy.
        RuleStore store(dir.path());
        store.add(renamedCopy);
    }
    EXPECT_EQ(RuleStore(dir.path(), true).rules(), QList<AccountabilityRule>{renamedCopy});

    // A different letter case is another name.
    renamedCopy.name = renamedCopy.name.toLower();
    JSONFileStore(dir.file(QStringLiteral("rules.json"))).save(QList<AccountabilityRule>{renamedCopy});
    // The lower-case rule from the file and the newly added template.
    EXPECT_EQ(RuleStore(dir.path(), true).rules().size(), 2);

    QJsonArray broken = QJsonDocument::fromJson(dir.read(QStringLiteral("rules.json"))).array();
    QJsonObject rule = broken[0].toObject();
    QJsonObject trigger = rule.value(QStringLiteral("trigger")).toObject();
    // "website" is not a kind that decodes. One bad rule spoils the whole file, so the lower-case
    // rule is missing from the loaded list as well.
    trigger.insert(QStringLiteral("kind"), QStringLiteral("website"));
    rule.insert(QStringLiteral("trigger"), trigger);
    // The nested values are copies, so they go back from the inside out: kind into trigger,
    // trigger into rule, rule into the array.
    broken[0] = rule;
    dir.write(QStringLiteral("rules.json"), QJsonDocument(broken).toJson());
    LogCapture log;
    const RuleStore store(dir.path(), true);
    ASSERT_EQ(store.rules().size(), 1);
    EXPECT_EQ(store.rules()[0].name, QStringLiteral("Extended YouTube check-in (template)"));
    EXPECT_TRUE(log.contains(QStringLiteral("corrupt store")));
}

// Follows two rules through each kind of change and checks that the other one stays as it was.
// Update keeps a rule's place in the list, and both update and enable stamp it with the store's
// clock.
TEST(RuleStore, UpdateRemoveAndEnableChangeOnlyWhatTheyName)
{
    TempDir dir;
    FakeClock clock;
    RuleStore store(dir.path(), false, clock);
    const AccountabilityRule a = store.add(sampleRule());
    AccountabilityRule b = sampleRule();
    b.name = QStringLiteral("Second");
    store.add(b);
    clock.advanceSeconds(300);

    // Unknown ids: update and enable change and write nothing.
    const QByteArray before = dir.read(QStringLiteral("rules.json"));
    // Gets its own new id from sampleRule(), so it matches neither stored rule.
    AccountabilityRule stranger = sampleRule();
    store.update(stranger);
    store.setEnabled(false, stranger.id);
    EXPECT_EQ(dir.read(QStringLiteral("rules.json")), before);
    EXPECT_EQ(store.rules(), QList<AccountabilityRule>({a, b}));

    AccountabilityRule edited = b;
    edited.name = QStringLiteral("Renamed");
    // A wrong time on purpose: the store must replace it with its own clock's time and not keep
    // the caller's.
    edited.updatedAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    store.update(edited);
    EXPECT_EQ(store.rules()[1].name, QStringLiteral("Renamed"));
    EXPECT_EQ(store.rules()[1].updatedAt, clock.now());
    EXPECT_EQ(store.rules()[0], a);

    store.setEnabled(false, a.id);
    EXPECT_FALSE(store.rules()[0].enabled);
    EXPECT_EQ(store.rules()[0].updatedAt, clock.now());

    // Removing an unknown id still rewrites the file (here: a file deleted behind the store's back comes back).
    QFile::remove(dir.file(QStringLiteral("rules.json")));
    store.remove(stranger.id);
    EXPECT_EQ(RuleStore(dir.path()).rules(), store.rules());
    // Adding doesn't refuse an id that is already there, so removal has to take out every rule
    // that carries it, leaving just `b`.
    store.add(store.rules()[0]); // a second rule with a's id: both go
    store.remove(a.id);
    EXPECT_EQ(RuleStore(dir.path()).rules().size(), 1);
    EXPECT_EQ(RuleStore(dir.path()).rules()[0].id, b.id);
}

} // namespace
