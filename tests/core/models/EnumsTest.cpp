/*
 * Checks the shared enums: their stored strings, their display texts and the small rules built on
 * them. The stored strings are a file format, so renaming or reordering a case shows up here as a
 * failure. Reading is exact in both routes, but they fail differently: fromRawValue returns an
 * empty optional, while Json::decode throws. One template covers the round trip for each of the
 * four enums.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <set>

#include "models/AssistantRole.h"
#include "models/CoachMode.h"
#include "models/CompanionPersona.h"
#include "models/PermissionState.h"

namespace {

// Compares the enum's cases with the expected strings by position, so both the spelling and the
// declaration order are fixed. Each case is then encoded and decoded again.
template <typename E> void expectRoundTripsAsStoredValues(const QStringList& stored)
{
    const QList<E> cases = Json::allCases<E>();
    // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves only this
    // helper, so the caller still goes on to check the remaining enums.
    ASSERT_EQ(cases.size(), stored.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QJsonValue json = Json::encode(cases[i]);
        EXPECT_EQ(json, QJsonValue(stored[i]));
        EXPECT_EQ(Json::decode<E>(json), cases[i]);
    }
}

TEST(SharedEnums, EveryCaseRoundTripsAsItsStoredValueInDeclarationOrder)
{
    expectRoundTripsAsStoredValues<CoachMode>(
        {"openEnded", "focus", "studying", "relaxing", "exercising", "doNotDisturb"});
    expectRoundTripsAsStoredValues<AssistantRole>({"accountabilityPartner", "tutor"});
    expectRoundTripsAsStoredValues<CompanionPersona>(
        {"classic", "deadpanRoommate", "doomedCreature", "judgmentalAnimal", "allergicToSincerity"});
    expectRoundTripsAsStoredValues<PermissionState>({"notRequested", "granted", "denied"});

    // The public list must give the same order as the JSON table checked above, since the two are
    // asked separately.
    EXPECT_EQ(CompanionPersonas::allCases(),
              (QList<CompanionPersona>{CompanionPersona::classic, CompanionPersona::deadpanRoommate,
                                       CompanionPersona::doomedCreature, CompanionPersona::judgmentalAnimal,
                                       CompanionPersona::allergicToSincerity}));
    EXPECT_EQ(CoachModes::allCases().size(), 6);
    EXPECT_EQ(AssistantRoles::allCases().size(), 2);
}

TEST(SharedEnums, RawValueConstructionIsExact)
{
    EXPECT_EQ(CoachModes::fromRawValue("focus"), CoachMode::focus);
    EXPECT_EQ(CoachModes::fromRawValue("doNotDisturb"), CoachMode::doNotDisturb);
    // Neither letter case nor surrounding spaces are forgiven, and the display name "Do Not
    // Disturb" is no substitute for the stored "doNotDisturb".
    for (const char* raw : {"Focus", "Do Not Disturb", "donotdisturb", " focus", "focus ", ""})
        EXPECT_FALSE(CoachModes::fromRawValue(raw).has_value()) << raw;
    EXPECT_FALSE(AssistantRoles::fromRawValue("Tutor").has_value());
    EXPECT_FALSE(CompanionPersonas::fromRawValue("Classic").has_value());
    EXPECT_FALSE(PermissionStates::fromRawValue("Granted").has_value());
    EXPECT_EQ(PermissionStates::fromRawValue("denied"), PermissionState::denied);

    // The same misspelling that gives an empty optional above throws here, and so does a value
    // that is not a string.
    EXPECT_THROW(Json::decode<CoachMode>(QJsonValue("Focus")), DecodingError);
    EXPECT_THROW(Json::decode<CompanionPersona>(QJsonValue(1)), DecodingError);
}

TEST(SharedEnums, RoleSetsDecodeFromArraysAndCollapseDuplicates)
{
    using Roles = std::set<AssistantRole>;
    EXPECT_TRUE(Json::decode<Roles>(QJsonArray{}).empty());
    // Duplicates collapse because the target is a set: two "tutor" entries leave one role.
    EXPECT_EQ(Json::decode<Roles>(QJsonArray{"tutor", "tutor"}), Roles{AssistantRole::tutor});
    // One unknown name fails the whole array; the valid "tutor" beside it is not kept.
    EXPECT_THROW(Json::decode<Roles>(QJsonArray{"tutor", "coach"}), DecodingError);
}

TEST(SharedEnums, DisplayTextsAreExact)
{
    // These texts are compared in full, so a change of wording needs a matching change here.
    EXPECT_EQ(CoachModes::displayName(CoachMode::openEnded), "Open-ended");
    EXPECT_EQ(CoachModes::displayName(CoachMode::doNotDisturb), "Do Not Disturb");
    EXPECT_EQ(AssistantRoles::displayName(AssistantRole::accountabilityPartner), "Accountability partner");
    EXPECT_EQ(AssistantRoles::tagline(AssistantRole::accountabilityPartner),
              QString::fromUtf8("Keeps you on track with your goals \xE2\x80\x94 gentle check-ins, not judgment."));
    EXPECT_EQ(AssistantRoles::tagline(AssistantRole::tutor),
              "Explains whatever you're learning at your level, building on what you already understand.");
    EXPECT_EQ(CompanionPersonas::displayName(CompanionPersona::allergicToSincerity),
              "Supportive (Allergic to Sincerity)");
    EXPECT_EQ(CompanionPersonas::tagline(CompanionPersona::classic),
              QString::fromUtf8("The original Quillmere \xE2\x80\x94 warm, concise, no bit."));
    EXPECT_EQ(CompanionPersonas::sampleLine(CompanionPersona::classic),
              QString::fromUtf8("You have a deadline tomorrow \xE2\x80\x94 want to plan it out?"));
    // The other voices are lower case without a final full stop.
    for (CompanionPersona p : CompanionPersonas::allCases()) {
        // The classic line begins with a capital, so the lower-case rule cannot hold for it.
        if (p == CompanionPersona::classic)
            continue;
        const QString line = CompanionPersonas::sampleLine(p);
        // A line that equals its own lower-case form has no capitals, which covers new wording
        // without listing the texts.
        EXPECT_EQ(line, line.toLower());
        EXPECT_FALSE(line.endsWith('.'));
        EXPECT_FALSE(CompanionPersonas::tagline(p).isEmpty());
    }
}

TEST(SharedEnums, PermissionResolution)
{
    // A granted permission wins whatever the history. Without it, an earlier request is what
    // separates denied from notRequested, so the caller has to remember having asked.
    struct Case
    {
        bool granted;
        bool requestedBefore;
        PermissionState expected;
    };
    for (const Case& c :
         {Case{true, false, PermissionState::granted}, Case{true, true, PermissionState::granted},
          Case{false, true, PermissionState::denied}, Case{false, false, PermissionState::notRequested}})
        EXPECT_EQ(PermissionStates::resolve(c.granted, c.requestedBefore), c.expected)
            << c.granted << c.requestedBefore;
}

} // namespace
