/*
 * Checks the text of the main assistant prompt and of the instruction texts built into it. Two
 * inputs frame the tests: one fills each block with a recognisable marker, the other sets little
 * more than the mode, and single tests change a few fields of these. Block order and spacing are
 * checked by searching for markers one after another, and missing blocks by searching for their
 * headings. The remaining tests parse the JSON examples in the instructions and scan the texts for
 * tags and platform names that must not occur.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include "prompts/DarorTools.h"
#include "prompts/PersonaPrompts.h"
#include "prompts/Prompts.h"

namespace {

// Fixed and in UTC so that the prompt's last line is predictable: it must read
// 2026-07-25T09:30:05Z, with the single-digit month, hour and second padded to two digits.
const QDateTime now(QDate(2026, 7, 25), QTime(9, 30, 5), Qt::UTC);

// These headings serve both the test that expects them and the one that expects them to be absent,
// so a reworded heading can't let the absence test pass unnoticed.
const QString tocHeading = QStringLiteral("Structured reference memory — table of contents");
const QString indexHeading = QStringLiteral("Chronological history index");
const QString intentHeading = QStringLiteral("Unresolved intent from recent days");
const QString screenshotSentence = QStringLiteral("A screenshot is attached to the user's message.");

// The fields not set here keep their defaults, and the tests rely on what those produce: no roles,
// no tools, no image and the Classic persona.
Prompts::MainAssistantInput emptyInput()
{
    Prompts::MainAssistantInput input;
    input.mode = CoachMode::focus;
    return input;
}

// Each text field gets its own marker, so a block that ends up in the wrong place can be told from
// its neighbours. nativeTools stays false to get the instructions with fenced blocks; tests that
// need the other form switch it themselves.
Prompts::MainAssistantInput fullInput()
{
    Prompts::MainAssistantInput input;
    input.memory = QStringLiteral("MEMORY-TEXT");
    input.situation = QStringLiteral("SITUATION-TEXT");
    input.mode = CoachMode::doNotDisturb;
    input.hasImage = true;
    input.referenceTOC = QStringLiteral("TOC-TEXT");
    input.chronologicalIndex = QStringLiteral("INDEX-TEXT");
    input.sessionInfo = QStringLiteral("SESSION-TEXT");
    input.unfinishedIntent = QStringLiteral("- INTENT-TEXT");
    input.toolsAvailable = true;
    input.nativeTools = false;
    input.roles = {AssistantRole::tutor, AssistantRole::accountabilityPartner};
    input.persona = CompanionPersona::judgmentalAnimal;
    input.currentForm = QStringLiteral("axolotl (pink color scheme)");
    return input;
}

// Fails unless every marker occurs, each after the one before it.
void expectInOrder(const QString& text, const QStringList& markers)
{
    qsizetype from = 0;
    for (const QString& marker : markers) {
        const qsizetype at = text.indexOf(marker, from);
        // A failed ASSERT leaves only this helper, not the calling test, so checks that follow the
        // call still run.
        ASSERT_GE(at, 0) << "missing or out of order: " << marker.toStdString();
        // The search resumes behind the whole marker, so markers can't overlap. A heading that
        // closes one marker must not open the next, which is why the marker after the contents
        // heading starts with the line break before TOC-TEXT.
        from = at + marker.size();
    }
}

} // namespace

TEST(MainPrompt, EveryBlockAppearsInItsPlace)
{
    const QString prompt = Prompts::mainAssistant(fullInput(), now);
    // Many markers span the end of one block and the start of the next, which pins the exact
    // number of line breaks between them. Adding or dropping a blank line in the prompt therefore
    // fails here.
    expectInOrder(prompt,
                  {
                      QStringLiteral("You are Tobbin, the user's Quillmere buddy"),
                      QStringLiteral(" Your current desktop form: axolotl (pink color scheme)."),
                      QStringLiteral(" Your current persona: Quietly Judgmental Animal."),
                      QStringLiteral("\n\nCore principles:\n- Ask before judging."),
                      QStringLiteral("\n- Be a patient tutor."),
                      QStringLiteral("\n\n") + PersonaPrompts::sharedCore() + QStringLiteral("\n\n") +
                          PersonaPrompts::voice(CompanionPersona::judgmentalAnimal),
                      QStringLiteral("\n\n") + PersonaPrompts::crisisBlock() + QStringLiteral("\n\n\n") +
                          Prompts::toolInstructions(true) + QStringLiteral("\n\n") + Prompts::actionInstructions() +
                          QStringLiteral("\n\n") + tocHeading,
                      QStringLiteral("\nTOC-TEXT\n") + indexHeading,
                      QStringLiteral("\nINDEX-TEXT\n\nRemembered user context (your durable"),
                      QStringLiteral("\n---\nMEMORY-TEXT\n---\n"),
                      QStringLiteral("\n\n\nCurrent session:\nSESSION-TEXT\n\n") + intentHeading,
                      QStringLiteral("\n- INTENT-TEXT\n\nCurrent situation:\nSITUATION-TEXT\n") + screenshotSentence,
                      QStringLiteral("\n\nCurrent mode: Do Not Disturb.\nCurrent date and time: "
                                     "2026-07-25T09:30:05Z"),
                  });
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("2026-07-25T09:30:05Z")));
    // The order check would accept a second copy further down, so the count is checked separately.
    EXPECT_EQ(prompt.count(PersonaPrompts::crisisBlock()), 1);
    // The first line holds identity, form and persona.
    EXPECT_TRUE(prompt.section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral("their current activity.")));
}

TEST(MainPrompt, EmptyInputsLeaveTheirBlocksOut)
{
    const QString prompt = Prompts::mainAssistant(emptyInput(), now);
    // "---" stands for the lines that enclose the remembered context, and the shared core must be
    // missing because the Classic persona uses its own voice text instead.
    for (const QString& absent :
         {tocHeading, indexHeading, intentHeading, screenshotSentence, QStringLiteral("Core principles:"),
          QStringLiteral("Current session:"), QStringLiteral("Your current desktop form:"), QStringLiteral("---"),
          QStringLiteral("Memory tools:"), PersonaPrompts::sharedCore()})
        EXPECT_FALSE(prompt.contains(absent)) << absent.toStdString();

    // Two blocks remain even without content: the remembered context says "none yet", and the
    // situation keeps its heading above an empty line.
    expectInOrder(prompt,
                  {
                      QStringLiteral("a private personal companion living on their computer. Your current persona: "
                                     "Classic. You keep"),
                      QStringLiteral("\n\n") + PersonaPrompts::classicVoice() + QStringLiteral("\n\n") +
                          PersonaPrompts::crisisBlock() + QStringLiteral("\n\n\n") + Prompts::actionInstructions() +
                          QStringLiteral("\n\n\nRemembered user context: "
                                         "none yet.\n\n\nCurrent situation:\n"
                                         "\n\nCurrent mode: Focus.\n"),
                  });
    // The mode and the time must be the last two lines, with no line break after them; a trailing
    // one would make the last element empty and shift both checks.
    const QStringList lines = prompt.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.at(lines.size() - 2), QStringLiteral("Current mode: Focus."));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Current date and time: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
            .match(lines.last())
            .hasMatch());
}

// A block is left out only when its text is empty, not when it is blank. The single space must
// come through untrimmed, giving a line with one space below the session heading.
TEST(MainPrompt, WhitespaceCountsAsContent)
{
    Prompts::MainAssistantInput input = emptyInput();
    input.sessionInfo = QStringLiteral(" ");
    input.referenceTOC = QStringLiteral("\n");
    const QString prompt = Prompts::mainAssistant(input, now);
    EXPECT_TRUE(prompt.contains(QStringLiteral("Current session:\n \n")));
    EXPECT_TRUE(prompt.contains(tocHeading));
}

TEST(MainPrompt, RolesChoosePrinciplesAndAccountabilityTools)
{
    struct Case
    {
        std::set<AssistantRole> roles;
        bool accountability;
        bool tutor;
    };
    const Case cases[] = {
        {{}, false, false},
        {{AssistantRole::tutor}, false, true},
        {{AssistantRole::accountabilityPartner}, true, false},
    };
    for (const Case& c : cases) {
        Prompts::MainAssistantInput input = emptyInput();
        input.roles = c.roles;
        // Without this the tool instructions are left out, and the two checks for accountability
        // tools could not tell the roles apart.
        input.toolsAvailable = true;
        const QString prompt = Prompts::mainAssistant(input, now);
        // Either role brings in the heading, while each principle below belongs to just one of
        // them.
        EXPECT_EQ(prompt.contains(QStringLiteral("Core principles:")), c.accountability || c.tutor);
        EXPECT_EQ(prompt.contains(QStringLiteral("- Rules belong to the user.")), c.accountability);
        EXPECT_EQ(prompt.contains(QStringLiteral("- Teach the why, lightly:")), c.tutor);
        // The accountability role reaches beyond the principles: it also decides whether these two
        // tools are described in the instructions.
        EXPECT_EQ(prompt.contains(QStringLiteral("- memory_get_active_context {}")), c.accountability);
        EXPECT_EQ(prompt.contains(QStringLiteral("- interventions_recent {}")), c.accountability);
    }
}

TEST(MainPrompt, NativeFlagSwapsInstructionTexts)
{
    Prompts::MainAssistantInput input = emptyInput();
    // The two flags work separately. With native calls on but no tools available, the action
    // instructions change to their native form and no tool section appears at all.
    input.nativeTools = true;
    QString prompt = Prompts::mainAssistant(input, now);
    EXPECT_FALSE(prompt.contains(QStringLiteral("Memory tools:")));
    EXPECT_TRUE(prompt.contains(Prompts::nativeActionInstructions()));
    EXPECT_FALSE(prompt.contains(QStringLiteral("App control via action blocks")));

    input.toolsAvailable = true;
    prompt = Prompts::mainAssistant(input, now);
    // One joined marker is used so that the tool text must follow the crisis block directly, and
    // the action text must follow the tool text.
    expectInOrder(prompt,
                  {PersonaPrompts::crisisBlock() + QStringLiteral("\n\n\n") + Prompts::nativeToolInstructions() +
                   QStringLiteral("\n\n") + Prompts::nativeActionInstructions()});
    EXPECT_FALSE(prompt.contains(QStringLiteral("Available tools (local")));
}

TEST(MainPrompt, InstructionsUseOnlyTheTagsTheParserAccepts)
{
    // The instruction texts are scanned on their own as well as inside the full prompt, because
    // toolInstructions(false) isn't part of a prompt that has the accountability role.
    QStringList texts{Prompts::toolInstructions(true), Prompts::toolInstructions(false),
                      Prompts::nativeToolInstructions(), Prompts::actionInstructions(),
                      Prompts::nativeActionInstructions()};
    for (bool native : {false, true}) {
        Prompts::MainAssistantInput input = fullInput();
        input.nativeTools = native;
        texts << Prompts::mainAssistant(input, now);
    }
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains(QStringLiteral("buddy-actions")));
        EXPECT_FALSE(text.contains(QStringLiteral("buddy-tools")));
    }

    // Every fenced example opens with a daror- tag and holds valid JSON of the envelope it teaches.
    const QRegularExpression block(QStringLiteral("```([^\\n]*)\\n([^\\n]*)\\n```"));
    struct Example
    {
        QString text;
        QString tag;
        QString key;
    };
    for (const Example& example :
         {Example{Prompts::toolInstructions(false), QStringLiteral("daror-tools"), QStringLiteral("tools")},
          Example{Prompts::actionInstructions(), QStringLiteral("daror-actions"), QStringLiteral("actions")}}) {
        // The first capture is the word after the opening fence and the second is the body. The
        // body may not contain a line break, so an example spread over several lines would not
        // match. Only the first fenced block of each text is looked at.
        const QRegularExpressionMatch match = block.match(example.text);
        ASSERT_TRUE(match.hasMatch());
        EXPECT_EQ(match.captured(1), example.tag);
        const QJsonDocument body = QJsonDocument::fromJson(match.captured(2).toUtf8());
        ASSERT_TRUE(body.isObject()) << match.captured(2).toStdString();
        EXPECT_TRUE(body.object().value(example.key).isArray());
    }
}

TEST(MainPrompt, ActionShapesInTheInstructionsAreValidJSON)
{
    // Each "{"actions":...}" shape must survive a JSON parser; a broken escape would teach a broken block.
    for (const QString& line : Prompts::actionInstructions().split(QLatin1Char('\n'))) {
        const qsizetype start = line.indexOf(QStringLiteral("{\"actions\""));
        // Lines without an action shape are ordinary prose and are skipped.
        if (start < 0)
            continue;
        // Finds the brace that closes the shape, since prose may follow on the same line. For
        // {"actions":[{"type":"x"}]} the depth runs 1, 2, 1, 0 and the loop stops at the last
        // brace. Braces inside strings are counted too, so an example must keep those balanced.
        int depth = 0;
        qsizetype end = start;
        for (; end < line.size(); ++end) {
            if (line[end] == QLatin1Char('{'))
                ++depth;
            else if (line[end] == QLatin1Char('}') && --depth == 0)
                break;
        }
        // The +1 takes in the closing brace. If the braces never balance, the slice runs to the
        // end of the line and is left to the JSON parser to reject.
        const QString shape = line.mid(start, end - start + 1);
        const QJsonDocument document = QJsonDocument::fromJson(shape.toUtf8());
        ASSERT_TRUE(document.isObject()) << shape.toStdString();
        // Only the first action is inspected, and first() needs the array to have an entry.
        EXPECT_TRUE(document.object()
                        .value(QStringLiteral("actions"))
                        .toArray()
                        .first()
                        .toObject()
                        .contains(QStringLiteral("type")));
    }
    EXPECT_EQ(Prompts::visionUserPrompt(),
              QStringLiteral("Look at this screenshot of my screen and answer my question."));
}

TEST(MainPrompt, NothingTellsTheModelAboutMacOS)
{
    QStringList texts{Prompts::toolInstructions(true), Prompts::toolInstructions(false),
                      Prompts::nativeToolInstructions(), Prompts::actionInstructions(),
                      Prompts::nativeActionInstructions()};
    for (bool native : {false, true}) {
        Prompts::MainAssistantInput input = fullInput();
        input.nativeTools = native;
        texts << Prompts::mainAssistant(input, now);
    }
    // All four flags are on, so the optional tools are scanned too. Each schema is written out as
    // JSON text, which brings parameter descriptions and enum values into the search as well.
    for (const LLMToolDefinition& tool : DarorTools::buildToolList(true, true, true, true, {}))
        texts << tool.description
              << QString::fromUtf8(QJsonDocument(JSONValue::object(tool.parameters).toJson().toObject()).toJson());
    // The word boundaries catch "Mac" and "Macs" but let "Machine" through. The search is
    // case-sensitive, so "macro" doesn't match either.
    const QRegularExpression macOnly(QStringLiteral("macOS|\\bMacs?\\b|System Settings|com\\.apple\\.|Finder"));
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(macOnly)) << text.toStdString();
}
