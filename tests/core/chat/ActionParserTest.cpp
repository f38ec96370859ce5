/*
 * Checks how ActionParser splits a chat reply into the text to show and the actions or tool calls
 * in its fenced blocks. A block at the end of the reply can yield actions through parse or calls
 * through parseToolCalls; stripControlFences and stripPartialFence just clean text, the second for
 * a reply that is still arriving. The replies are put together from block and envelope, and the
 * expected texts are exact, down to the line feeds left around a removed block.
 */
#include <gtest/gtest.h>

#include "chat/ActionParser.h"

namespace {

const QString kRule = QStringLiteral(
    R"({"type":"propose_rule","proposalId":"p1","rule":{"name":"No doomscrolling","thresholdMinutes":30}})");
const QString kMode = QStringLiteral(R"({"type":"set_temporary_mode","mode":"focus","minutes":25})");

// Ends right at the closing fence with no line feed, so a case can put text directly after it. An
// empty tag makes an untagged block.
QString block(const QString& tag, const QString& body)
{
    return QStringLiteral("```") + tag + QStringLiteral("\n") + body + QStringLiteral("\n```");
}

// Takes raw JSON text; several objects must already be joined by commas.
QString envelope(const QString& objects)
{
    return QStringLiteral(R"({"actions":[)") + objects + QStringLiteral("]}");
}

TEST(ActionParserParse, TrailingActionBlockGivesActionsAndSpokenText)
{
    // Blank lines after the closing fence do not stop the block from being the trailing one. The
    // display text is trimmed at both ends, including the two leading spaces.
    const auto result =
        ActionParser::parse(QStringLiteral("  Sure, I'll watch that.\n\n") +
                            block(QStringLiteral("daror-actions"), envelope(kRule)) + QStringLiteral("\n \n\t\n"));
    EXPECT_EQ(result.displayText, QStringLiteral("Sure, I'll watch that."));
    ASSERT_EQ(result.actions.size(), 1);
    EXPECT_EQ(result.actions[0].kind(), DarorAction::Case::proposeRule);
    EXPECT_EQ(result.actions[0].proposal()->name, QStringLiteral("No doomscrolling"));
}

// One reply with its exact display text and number of actions; the description is printed when the
// case fails.
struct ParseCase
{
    const char* what;
    QString reply;
    QString display;
    int actions;
};

TEST(ActionParserParse, BlockRules)
{
    const QString actions = block(QStringLiteral("daror-actions"), envelope(kRule));
    // The minutes are a string instead of a number, so the object cannot be decoded.
    const QString badMinutes = QStringLiteral(R"({"type":"set_temporary_mode","mode":"focus","minutes":"25"})");
    const QString noType = QStringLiteral(R"({"mode":"focus"})");
    const QString code = block(QStringLiteral("python"), QStringLiteral("print(1)"));
    const QString jsonObject = block(QStringLiteral("json"), QStringLiteral(R"({"name":"x"})"));
    // Hiding a block and taking actions from it are separate decisions. A daror-actions block is
    // hidden even when its body is broken, because its tag is enough. A json or untagged block is
    // hidden when its body decodes as actions, and otherwise stays, since it may be meant for the
    // reader. An empty array decodes to zero actions and is therefore hidden.
    const QList<ParseCase> cases{
        {"anything after the closing fence hides the block but yields nothing",
         QStringLiteral("Hi\n") + actions + QStringLiteral("."), QStringLiteral("Hi\n."), 0},
        {"one undecodable object drops the whole envelope; the tagged block stays hidden",
         QStringLiteral("Hi\n") + block(QStringLiteral("daror-actions"), envelope(kMode + ',' + badMinutes)),
         QStringLiteral("Hi"), 0},
        {"a missing type drops the whole array; a json block that does not decode stays shown",
         QStringLiteral("Hi\n") + block(QStringLiteral("json"), '[' + kMode + ',' + noType + ']'),
         QStringLiteral("Hi\n") + block(QStringLiteral("json"), '[' + kMode + ',' + noType + ']'), 0},
        {"an untagged block that does not decode stays shown", QStringLiteral("Hi\n") + block({}, badMinutes),
         QStringLiteral("Hi\n") + block({}, badMinutes), 0},
        {"a bare array works like an envelope",
         QStringLiteral("Hi\n") + block(QStringLiteral("json"), '[' + kMode + ']'), QStringLiteral("Hi"), 1},
        {"an untagged envelope is an action block", QStringLiteral("Hi\n") + block({}, envelope(kMode)),
         QStringLiteral("Hi"), 1},
        {"an empty json array is hidden", QStringLiteral("Hi\n") + block(QStringLiteral("json"), QStringLiteral("[]")),
         QStringLiteral("Hi"), 0},
        {"a json object without actions stays shown", QStringLiteral("Hi\n") + jsonObject,
         QStringLiteral("Hi\n") + jsonObject, 0},
        {"another tag is shown whole, minus control blocks elsewhere",
         QStringLiteral("A\n") + actions + QStringLiteral("\nB\n") + code, QStringLiteral("A\n\nB\n") + code, 0},
        {"blanks after the tag are accepted",
         QStringLiteral("Hi\n") + block(QStringLiteral("daror-actions \t"), envelope(kMode)), QStringLiteral("Hi"), 1},
        {"a tag in capitals is not a control tag",
         QStringLiteral("Hi\n") + block(QStringLiteral("DAROR-ACTIONS"), envelope(kMode)),
         QStringLiteral("Hi\n") + block(QStringLiteral("DAROR-ACTIONS"), envelope(kMode)), 0},
        {"of two action blocks only the trailing one counts; both are hidden",
         QStringLiteral("A\n") + block(QStringLiteral("daror-actions"), envelope(kRule)) + QStringLiteral("\nB\n") +
             block(QStringLiteral("daror-actions"), envelope(kMode)),
         QStringLiteral("A\n\nB"), 1},
        {"a reply cut inside a block yields nothing and ends before the opener",
         QStringLiteral("Hi there\n```daror-actions\n{\"actions\":["), QStringLiteral("Hi there"), 0},
        {"a single-line block at the very end stays shown",
         QStringLiteral("Hi\n```daror-actions ") + envelope(kMode) + QStringLiteral("```"),
         QStringLiteral("Hi\n```daror-actions ") + envelope(kMode) + QStringLiteral("```"), 0},
        {"a single-line block followed by a line feed goes with the rest of the reply",
         QStringLiteral("Hi\n```daror-actions ") + envelope(kMode) + QStringLiteral("```\n"), QStringLiteral("Hi"), 0},
        {"a body holding the fence marker is cut there and yields nothing",
         QStringLiteral("Hi\n") + block(QStringLiteral("daror-actions"),
                                        envelope(QStringLiteral(R"({"type":"add_context","text":"a ``` b"})"))),
         QStringLiteral("Hi"), 0},
        {"a tools block reaching parse is hidden and gives no actions",
         QStringLiteral("Looking.\n") + block(QStringLiteral("daror-tools"), QStringLiteral(R"({"tools":[]})")),
         QStringLiteral("Looking."), 0},
        {"a closing fence directly after the body on its last line is found",
         QStringLiteral("Hi\n```daror-actions\n") + envelope(kMode) + QStringLiteral("```"), QStringLiteral("Hi"), 1},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide the rest.
    for (const ParseCase& c : cases) {
        const auto result = ActionParser::parse(c.reply);
        EXPECT_EQ(result.displayText, c.display) << c.what;
        EXPECT_EQ(result.actions.size(), c.actions) << c.what;
    }
}

TEST(ActionParserParse, ObjectsThatMapToNothingDoNotAffectTheOthers)
{
    // A valid object that lacks the proposalId. Decoding accepts it and no action comes of it.
    const QString noId = QStringLiteral(R"({"type":"propose_rule","rule":{"name":"x","thresholdMinutes":5}})");
    // Type names are case sensitive: the capital S makes this an unknown type. The extra field
    // does no harm.
    const QString unknown = QStringLiteral(R"({"type":"Set_temporary_mode","mode":"focus","extra":[1]})");
    const auto result =
        ActionParser::parse(block(QStringLiteral("daror-actions"), envelope(noId + ',' + unknown + ',' + kMode)));
    // Decoding and mapping fail differently: an object that cannot be decoded drops the whole
    // envelope, as in BlockRules, while one that maps to no action is skipped alone. Of three
    // objects here, kMode remains.
    ASSERT_EQ(result.actions.size(), 1);
    EXPECT_EQ(*result.actions[0].temporaryMode(), (DarorAction::TemporaryMode{CoachMode::focus, 25}));
    // The reply was nothing but the block. A null and an empty QString compare equal.
    EXPECT_EQ(result.displayText, QString());
}

TEST(ActionParserStrip, ControlFences)
{
    // Both control tags are removed wherever they stand, and the line feeds on either side stay,
    // which gives the empty lines in the first result. In a closed block, text after the tag does
    // not protect it, as with daror-actions2. An unclosed opener is cut when a line feed or just
    // blanks follow its tag, but stays when other text follows on the same line.
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("A\n```daror-actions\n{}\n```\nB\n```daror-tools\n{}\n```\nC"), QStringLiteral("A\n\nB\n\nC")},
        {QStringLiteral("A\n```daror-actions2 junk\n{}\n```tail"), QStringLiteral("A\ntail")},
        {QStringLiteral("A\n```daror-tools\n{\"tools\":["), QStringLiteral("A")},
        {QStringLiteral("A ```daror-actions   "), QStringLiteral("A")},
        {QStringLiteral("A ```daror-actions {}"), QStringLiteral("A ```daror-actions {}")},
        {QStringLiteral("A\n```json\n[]\n```"), QStringLiteral("A\n```json\n[]\n```")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActionParser::stripControlFences(c.in), c.out) << qPrintable(c.in);
}

TEST(ActionParserStrip, PartialFenceForThePreview)
{
    // The reverse of stripControlFences in two ways: finished blocks stay, and an unfinished json
    // block is cut as well. A cut also drops the blanks before the opener; without a cut the text
    // comes back untouched, outer spaces included. An unfinished python block is ordinary content
    // and stays.
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("Okay, done.  \n```daror-actions\n{\"actions\":[{\"ty"), QStringLiteral("Okay, done.")},
        {QStringLiteral("Looking it up\n```daror-tools"), QStringLiteral("Looking it up")},
        {QStringLiteral("Data:\n```json\n[1,"), QStringLiteral("Data:")},
        {QStringLiteral("  plain text, no opener \n"), QStringLiteral("  plain text, no opener \n")},
        {QStringLiteral(" Hi\n```daror-actions\n[]\n``` "), QStringLiteral(" Hi\n```daror-actions\n[]\n``` ")},
        // A finished actions block does not protect a later unfinished json block.
        {QStringLiteral("A\n```daror-actions\n[]\n```\nB\n```json\n{"),
         QStringLiteral("A\n```daror-actions\n[]\n```\nB")},
        {QStringLiteral("A\n```python\nx = 1"), QStringLiteral("A\n```python\nx = 1")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActionParser::stripPartialFence(c.in), c.out) << qPrintable(c.in);
}

// A long reply full of fence-like noise still cuts at its last unfinished opener (the whole-turn cost is
// measured in bench/chat_turn_bench).
TEST(ActionParserStrip, PartialFenceOnLongNoisyText)
{
    // Each round holds bare fences, tags that break off early and a pair of backticks, none of
    // which may be taken for an opener to cut at.
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("``` ```daror ```jso \n`` ");
    // Trimmed before the real opener is added, because the cut removes the space that the noise
    // ends with.
    const QString spoken = text.trimmed();
    text += QStringLiteral("\n```daror-actions\n{");
    EXPECT_EQ(ActionParser::stripPartialFence(text), spoken);
}

TEST(ActionParserTools, TrailingToolsBlock)
{
    // Three forms of call: without args, with args and with null args. The unknown field next to
    // tools is ignored.
    const auto one = ActionParser::parseToolCalls(
        QStringLiteral("Let me check. \n") +
        block(
            QStringLiteral("daror-tools"),
            QStringLiteral(
                R"({"tools":[{"name":"rules_list"},{"name":"memory_search","args":{"query":"tea","limit":3}},{"name":"x","args":null}],"note":1})")));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->displayText, QStringLiteral("Let me check."));
    ASSERT_EQ(one->calls.size(), 3);
    // Missing args become an empty map, and so do null ones in the third call.
    EXPECT_EQ(one->calls[0], (MemoryToolCall{QStringLiteral("rules_list"), {}}));
    EXPECT_EQ(one->calls[1].args.at(QStringLiteral("query")), JSONValue::string(QStringLiteral("tea")));
    EXPECT_EQ(one->calls[1].args.at(QStringLiteral("limit")), JSONValue::number(3));
    EXPECT_TRUE(one->calls[2].args.empty());

    const auto notJson = ActionParser::parseToolCalls(QStringLiteral("Hm\n") +
                                                      block(QStringLiteral("daror-tools"), QStringLiteral("nope")));
    // The tag alone makes it a tools block. A value without calls therefore means an unreadable
    // block, while nullopt means there was no such block at the end.
    ASSERT_TRUE(notJson.has_value());
    EXPECT_EQ(notJson->displayText, QStringLiteral("Hm"));
    EXPECT_TRUE(notJson->calls.isEmpty());

    // The display text is not cleaned of other control blocks.
    const QString earlier = QStringLiteral("A\n```daror-actions\n[]\n```\n");
    // The text before the block is just trimmed, so the earlier actions block is still in it. In
    // parse such a block would be removed.
    const auto kept =
        ActionParser::parseToolCalls(earlier + block(QStringLiteral("daror-tools"), QStringLiteral(R"({"tools":[]})")));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->displayText, earlier.trimmed());

    // Unlike actions, tool calls need their own tag: a json block with a tools list does not
    // count.
    EXPECT_FALSE(ActionParser::parseToolCalls(block(QStringLiteral("daror-actions"), envelope(kMode))).has_value());
    EXPECT_FALSE(
        ActionParser::parseToolCalls(block(QStringLiteral("json"), QStringLiteral(R"({"tools":[]})"))).has_value());
}

TEST(ActionParserTools, MalformedToolObjectsFailTheWholeEnvelope)
{
    // In order: an entry without a name, args that are an array, an entry that is a string, tools
    // that is an object, and a bare array. The last works for actions but not for tools.
    for (const char* body : {R"({"tools":[{"name":"a"},{"args":{}}]})", R"({"tools":[{"name":"a","args":[1]}]})",
                             R"({"tools":[{"name":"a"},"b"]})", R"({"tools":{"name":"a"}})", R"([{"name":"a"}])"}) {
        // The valid call named a is lost with its bad neighbour; the result is an empty list, not
        // a partial one.
        EXPECT_TRUE(ActionParser::decodeToolCalls(QString::fromUtf8(body)).isEmpty()) << body;
    }
}

} // namespace
