/*
 * Checks the layout and fixed wording of the persona texts. Classic is the exception with a voice
 * text of its own, while the other personas put the shared core in front of their voice and must
 * follow one common paragraph layout. That layout is checked by splitting the text at blank lines,
 * so an extra blank line anywhere shifts the parts and fails the test. Wording that has to stay
 * exact, or identical in two texts, is checked last.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "prompts/PersonaPrompts.h"

namespace {

const QString examplesHeading = QStringLiteral("Examples — match this register, don't repeat these lines:");

// Built from the full list of cases, so a newly added persona is held to the common layout without
// a change here.
QList<CompanionPersona> nonClassic()
{
    QList<CompanionPersona> out = CompanionPersonas::allCases();
    out.removeAll(CompanionPersona::classic);
    return out;
}

} // namespace

TEST(PersonaPrompts, ClassicHasNoVoiceTextAndNoCheckInNote)
{
    EXPECT_EQ(PersonaPrompts::voice(CompanionPersona::classic), QString());
    EXPECT_EQ(PersonaPrompts::interventionVoiceNote(CompanionPersona::classic), QString());
    // Classic gets its own text alone, without the shared core in front.
    EXPECT_EQ(PersonaPrompts::voiceBlock(CompanionPersona::classic), PersonaPrompts::classicVoice());
    EXPECT_TRUE(PersonaPrompts::classicVoice().startsWith(QStringLiteral("Voice:\n- Concise by default")));
}

TEST(PersonaPrompts, EveryOtherPersonaHasTheSharedLayout)
{
    for (CompanionPersona persona : nonClassic()) {
        SCOPED_TRACE(CompanionPersonas::rawValue(persona).toStdString());
        const QString voice = PersonaPrompts::voice(persona);
        EXPECT_TRUE(voice.startsWith(QStringLiteral("You ")));
        EXPECT_EQ(PersonaPrompts::voiceBlock(persona), PersonaPrompts::sharedCore() + QStringLiteral("\n\n") + voice);

        const QStringList paragraphs = voice.split(QStringLiteral("\n\n"));
        // Guards the fixed indexes 0 to 2 below. A complete voice has seven paragraphs: the
        // opening, the list, and five exchanges, the first of which shares its paragraph with the
        // examples heading.
        ASSERT_GE(paragraphs.size(), 4);
        // The opening paragraph ends in its quoted creed.
        EXPECT_TRUE(paragraphs[0].endsWith(QStringLiteral(".\"")));
        EXPECT_FALSE(paragraphs[0].contains(QLatin1Char('\n')));
        const QStringList items = paragraphs[1].split(QLatin1Char('\n'));
        EXPECT_TRUE(items.size() == 4 || items.size() == 5);
        EXPECT_TRUE(items[0].startsWith(QStringLiteral("- Typical reply: ")));
        for (const QString& item : items)
            EXPECT_TRUE(item.startsWith(QStringLiteral("- ")));

        // Then the examples heading and five exchanges of one user line and one or two replies.
        EXPECT_TRUE(paragraphs[2].startsWith(examplesHeading + QLatin1Char('\n')));
        // The extra 1 skips the line break after the heading, so that the first exchange starts
        // directly with its user line.
        const QStringList exchanges =
            voice.mid(voice.indexOf(examplesHeading) + examplesHeading.size() + 1).split(QStringLiteral("\n\n"));
        EXPECT_EQ(exchanges.size(), 5);
        for (const QString& exchange : exchanges) {
            const QStringList lines = exchange.split(QLatin1Char('\n'));
            ASSERT_TRUE(lines.size() == 2 || lines.size() == 3) << exchange.toStdString();
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("User: ")));
            for (qsizetype i = 1; i < lines.size(); ++i)
                EXPECT_TRUE(lines[i].startsWith(QStringLiteral("You: ")));
        }

        // The note brings its own leading blank line, so it can be appended directly to other
        // text.
        EXPECT_TRUE(PersonaPrompts::interventionVoiceNote(persona).startsWith(QStringLiteral("\n\nVoice: ")));
    }
}

TEST(PersonaPrompts, TextsAreExactWhereFixed)
{
    EXPECT_TRUE(PersonaPrompts::voice(CompanionPersona::deadpanRoommate)
                    .contains(QStringLiteral("User: are you proud of me\nYou: yes\nYou: don't make me elaborate")));
    EXPECT_EQ(PersonaPrompts::interventionVoiceNote(CompanionPersona::doomedCreature),
              QStringLiteral("\n\nVoice: a small dramatic creature sharing the situation with the user (\"we\"). "
                             "Theatrical about the app, never about the user. Keep the panic gentle."));
    EXPECT_TRUE(PersonaPrompts::crisisBlock().startsWith(QStringLiteral("If the user ever hints at self-harm")));
    EXPECT_TRUE(PersonaPrompts::crisisBlock().endsWith(QStringLiteral("do not list resources and leave.")));
    // The crisis block is added once by the main prompt, never by the shared core.
    EXPECT_FALSE(PersonaPrompts::sharedCore().contains(QStringLiteral("988")));

    // The plain-prose rule is word for word the same in the classic voice and the shared core.
    const QString plainProse = PersonaPrompts::classicVoice().split(QLatin1Char('\n')).at(2);
    // The rule is taken from the third line of the classic voice, after the "Voice:" heading and
    // the first list item. This check fails if a line is inserted above it, before a wrong line
    // gets compared.
    EXPECT_TRUE(plainProse.startsWith(QStringLiteral("- Plain prose only:")));
    // The line breaks on both sides demand a whole-line match, so extra words at either end of the
    // rule in the shared core would fail.
    EXPECT_TRUE(PersonaPrompts::sharedCore().contains(QLatin1Char('\n') + plainProse + QLatin1Char('\n')));
    EXPECT_TRUE(PersonaPrompts::sharedCore().contains(QStringLiteral(
        "\"Your feelings are valid\". The sentiment is sometimes right; the canned phrasing never is.")));
}
