#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "checkins/RuleStore.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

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
        RuleStore store(dir.path());
        EXPECT_TRUE(store.rules().isEmpty());
        EXPECT_EQ(store.add(rule), rule);
    }
    const QJsonArray saved = QJsonDocument::fromJson(dir.read(QStringLiteral("rules.json"))).array();
    ASSERT_EQ(saved.size(), 1);
    const QJsonObject o = saved[0].toObject();
    EXPECT_EQ(o.value(QStringLiteral("trigger")).toObject().value(QStringLiteral("category")).toString(),
              QStringLiteral("entertainment"));
    EXPECT_EQ(o.value(QStringLiteral("activeTimeWindow")).toObject().value(QStringLiteral("startHour")).toInt(), 22);
    EXPECT_EQ(o.value(QStringLiteral("responseStyle")).toString(), QStringLiteral("direct"));
    EXPECT_EQ(RuleStore(dir.path()).rules(), QList<AccountabilityRule>{rule});
}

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
    noDomains.insert(QStringLiteral("trigger"), trigger);
    EXPECT_THROW(Json::decode<AccountabilityRule>(noDomains), DecodingError);
    QJsonObject badStyle = encoded;
    badStyle.insert(QStringLiteral("responseStyle"), QStringLiteral("Gentle"));
    EXPECT_THROW(Json::decode<AccountabilityRule>(badStyle), DecodingError);
}

TEST(RuleStore, FailedSaveIsLoggedAndRuleKept)
{
    TempDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("rules.json"));
    LogCapture log;
    RuleStore store(dir.path());
    store.add(sampleRule());
    EXPECT_EQ(store.rules().size(), 1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("daror: failed to persist rules: ")));
}

} // namespace
