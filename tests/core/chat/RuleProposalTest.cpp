/*
 * Checks how a RuleProposal is read from JSON, written back and turned into an AccountabilityRule.
 * Decoding is tried from both sides: absent or null optional keys must fall back to defaults,
 * while a missing required key, a wrong type or an unknown enum word must throw DecodingError. The
 * round trip then encodes filled proposals and decodes them again, comparing whole values. The
 * last tests need no JSON: they call makeRule with a fixed time and look up the action class of a
 * kind.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "chat/RuleProposal.h"

namespace {

// Text that does not parse yields an empty object rather than an error, so a typo in a literal
// looks to the decoder like a document with no keys.
QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(RuleProposalJson, MissingOrNullKeysTakeDefaults)
{
    // The JSON carries no createdAt, so the decoder has to take the current time. A second of
    // slack on each side keeps rounding to whole seconds from failing the test.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // Explicit nulls (kind, status, cooldownMinutes) and absent keys (thresholdMinutes,
    // responseStyle and others) are mixed on purpose: both must end at the default.
    const auto p = Json::decode<RuleProposal>(json(R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF",
        "proposalId":"x","name":"Walk","kind":null,"status":null,"cooldownMinutes":null})"));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    EXPECT_EQ(p.kind, RuleProposal::Kind::rule);
    EXPECT_EQ(p.status, RuleProposal::Status::pending);
    EXPECT_TRUE(p.applicationMatch.isEmpty() && p.bundleIDMatch.isEmpty() && p.domainMatch.isEmpty());
    EXPECT_EQ(p.thresholdMinutes, 0);
    EXPECT_TRUE(p.excludedModes.empty());
    EXPECT_EQ(p.cooldownMinutes, 120);
    EXPECT_EQ(p.responseStyle, InterventionStyle::gentle);
    EXPECT_FALSE(p.event || p.reminder || p.settingsChange || p.forget);
    EXPECT_GE(p.createdAt, before);
    EXPECT_LE(p.createdAt, after);
}

TEST(RuleProposalJson, RequiredKeysWrongTypesAndUnknownCasesFail)
{
    // The valid id is shared by the fragments below, so a failure there comes from the fragment
    // and not from a missing id.
    const char* id = R"("id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF")";
    // The first two fragments each lack one required key and the third has it as null. The others
    // hold both keys and spoil one optional value: an enum word that differs in spelling or case,
    // a number sent as a string, a date not in the accepted form, or a payload with only part of
    // its keys.
    for (const QByteArray& rest :
         {QByteArray(R"("proposalId":"x")"), QByteArray(R"("name":"n")"), QByteArray(R"("proposalId":"x","name":null)"),
          QByteArray(R"("proposalId":"x","name":"n","kind":"Calendar event")"),
          QByteArray(R"("proposalId":"x","name":"n","kind":"calendar")"),
          QByteArray(R"("proposalId":"x","name":"n","status":"done")"),
          QByteArray(R"("proposalId":"x","name":"n","thresholdMinutes":"5")"),
          QByteArray(R"("proposalId":"x","name":"n","excludedModes":["Focus"])"),
          QByteArray(R"("proposalId":"x","name":"n","createdAt":"2025-03-09 14:07")"),
          QByteArray(R"("proposalId":"x","name":"n","settingsChange":{"key":"k"})")}) {
        // A new fragment must be valid JSON: if it is not, json() returns an empty object, which
        // throws as well, and the case passes for the wrong reason.
        const QByteArray doc = "{" + QByteArray(id) + "," + rest + "}";
        EXPECT_THROW(Json::decode<RuleProposal>(json(doc.constData())), DecodingError) << doc.constData();
    }
    EXPECT_THROW(Json::decode<RuleProposal>(json(R"({"proposalId":"x","name":"n"})")), DecodingError);
}

TEST(RuleProposalJson, RoundTripWritesOnlyPresentPayloads)
{
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = QStringLiteral("e1");
    p.kind = RuleProposal::Kind::calendarEvent;
    p.name = QStringLiteral("Dentist");
    p.excludedModes = {CoachMode::focus, CoachMode::doNotDisturb};
    p.status = RuleProposal::Status::confirmed;
    p.createdAt = QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC);
    // The two empty optionals are the end and the calendar name, whose keys must be left out of
    // the encoded event.
    p.event = ProposedCalendarEvent{QStringLiteral("Dentist"), p.createdAt, std::nullopt, QStringLiteral("bring card"),
                                    std::nullopt};
    const QJsonObject o = Json::encode(p).toObject();
    EXPECT_EQ(o.value(QStringLiteral("kind")).toString(), QStringLiteral("calendarEvent"));
    EXPECT_EQ(o.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2025-03-09T14:07:55Z"));
    // QUuid prints lower case, while the encoded id is upper case without braces.
    EXPECT_EQ(o.value(QStringLiteral("id")).toString(), p.id.toString(QUuid::WithoutBraces).toUpper());
    for (const char* absent : {"reminder", "settingsChange", "forget"})
        EXPECT_FALSE(o.contains(QLatin1String(absent))) << absent;
    const QJsonObject event = o.value(QStringLiteral("event")).toObject();
    EXPECT_FALSE(event.contains(QStringLiteral("end")));
    EXPECT_FALSE(event.contains(QStringLiteral("calendarName")));
    EXPECT_EQ(Json::decode<RuleProposal>(o), p);

    // Starts from the same proposal but swaps the payload, so the event must be cleared or both
    // would be written.
    RuleProposal forget = p;
    forget.kind = RuleProposal::Kind::forgetMemory;
    forget.event.reset();
    forget.forget = ProposedForget{ProposedForget::Target::observations,
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt,
                                   QList<QString>{QStringLiteral("gym")},
                                   QStringLiteral("Forget observations tagged gym")};
    EXPECT_EQ(Json::decode<RuleProposal>(Json::encode(forget)), forget);
}

TEST(RuleProposalRule, MakeRuleCopiesTheRuleFields)
{
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.kind = RuleProposal::Kind::reminder; // the rule is built whatever the kind
    p.name = QStringLiteral("Evening scroll");
    p.applicationMatch = {QStringLiteral("Firefox")};
    p.bundleIDMatch = {QStringLiteral("org.mozilla.firefox")};
    p.domainMatch = {QStringLiteral("reddit.com")};
    p.thresholdMinutes = 45;
    p.excludedModes = {CoachMode::relaxing, CoachMode::exercising};
    p.cooldownMinutes = 30;
    p.responseStyle = InterventionStyle::playful;
    const QDateTime now(QDate(2025, 3, 9), QTime(20, 0), Qt::UTC);

    const AccountabilityRule rule = p.makeRule(now);
    EXPECT_TRUE(rule.enabled);
    EXPECT_EQ(rule.name, p.name);
    // The trigger is an application one although the proposal also lists domains.
    EXPECT_EQ(rule.trigger.kind, RuleTrigger::Kind::application);
    EXPECT_EQ(rule.trigger.applicationNames, p.applicationMatch);
    EXPECT_EQ(rule.trigger.bundleIdentifiers, p.bundleIDMatch);
    EXPECT_EQ(rule.trigger.domains, p.domainMatch);
    EXPECT_FALSE(rule.trigger.category.has_value());
    EXPECT_EQ(rule.trigger.thresholdMinutes, 45);
    EXPECT_EQ(rule.excludedModes, (std::set<CoachMode>{CoachMode::relaxing, CoachMode::exercising}));
    EXPECT_FALSE(rule.activeTimeWindow.has_value());
    EXPECT_EQ(rule.cooldownMinutes, 30);
    EXPECT_EQ(rule.responseStyle, InterventionStyle::playful);
    EXPECT_EQ(rule.createdAt, now);
    EXPECT_EQ(rule.updatedAt, now);
    // Each call makes a fresh id, so a rule can't be traced to its proposal by id, and calling
    // twice gives two distinct rules.
    EXPECT_NE(rule.id, p.id);
    EXPECT_NE(p.makeRule(now).id, rule.id);
}

TEST(RuleProposalKind, ActionClasses)
{
    // These names differ from the kind's JSON spelling: calendarEvent is written as such in a
    // proposal, but its action class is calendar_write.
    const std::pair<RuleProposal::Kind, const char*> cases[] = {
        {RuleProposal::Kind::rule, "rule"},
        {RuleProposal::Kind::calendarEvent, "calendar_write"},
        {RuleProposal::Kind::reminder, "reminder_write"},
        {RuleProposal::Kind::settingsChange, "settings_change"},
        {RuleProposal::Kind::forgetMemory, "memory_forget"},
    };
    for (const auto& [kind, name] : cases)
        EXPECT_EQ(RuleProposal::actionClass(kind), QString::fromUtf8(name));
}

} // namespace
