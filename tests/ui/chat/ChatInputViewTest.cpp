/*
 * Exercises the chat input field on its own, against a coordinator whose model is the fixture's
 * fake server. Keys are sent to the editor, and the results are read from the field's text, the
 * chat's state and the requests the server recorded. Tests that send take the count of ended turns
 * first and then wait for it to move, because a turn finishes asynchronously. The remaining tests
 * cover the stop button, the height limits, the placeholder, the focus border and the contrast in
 * both themes.
 */
#include <QLabel>
#include <QTextDocument>
#include <QToolButton>

#include "chat/ChatInputView.h"
#include "chat/ChatTextEditor.h"
#include "support/Contrast.h"
#include "theme/Theme.h"
#include "ui/chat/ChatViewsFixture.h"

using namespace ChatViewsTest;

namespace {

class ChatInputViewTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        input = std::make_unique<ChatInputView>(coordinator.get(), 0);
        input->resize(360, 120);
        // The field has to be shown, because isVisible() is false for every child of a hidden
        // window and the tests rely on it.
        input->show();
    }
    // The field holds a raw pointer to the coordinator, so it is destroyed first.
    void TearDown() override { input.reset(); }

    std::unique_ptr<ChatInputView> input;
};

TEST_F(ChatInputViewTest, TypingAndReturnSendsTheTrimmedTextAndClearsTheField)
{
    type(input->editor(), QStringLiteral("  hi there"));
    // The field reports the text as typed, leading spaces included; trimming happens only on
    // sending.
    EXPECT_EQ(input->input(), QStringLiteral("  hi there"));
    EXPECT_FALSE(input->placeholder()->isVisible());

    const int before = turnsEnded;
    sendKey(input->editor(), Qt::Key_Return);
    EXPECT_EQ(input->input(), QString());
    EXPECT_TRUE(input->placeholder()->isVisible());
    ASSERT_TRUE(waitForTurnEnd(before));
    ASSERT_EQ(modelRequests.size(), 1);
    // Looks in the raw request body. The quotes around the text are part of the match, so a
    // leftover leading space would make it fail.
    EXPECT_TRUE(modelRequests.first().contains("\"content\":\"hi there\"")) << modelRequests.first().constData();
    EXPECT_EQ(chat().messages().first().text, QStringLiteral("hi there"));
}

// Which Return presses send and which break the line.
TEST_F(ChatInputViewTest, ReturnSendsAndShiftOrAltReturnBreaksTheLine)
{
    struct Case
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    };
    // Enter on the number pad arrives with KeypadModifier set, so that flag must neither stop a
    // send nor hide a Shift held with it.
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, true},      {Qt::Key_Enter, Qt::KeypadModifier, true},
        {Qt::Key_Return, Qt::ControlModifier, true}, {Qt::Key_Return, Qt::ShiftModifier, false},
        {Qt::Key_Return, Qt::AltModifier, false},    {Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, false},
    };
    for (const Case& c : cases) {
        // A case that breaks the line leaves "ab\nc" behind, which would otherwise run into the
        // next case.
        input->editor()->clear();
        type(input->editor(), QStringLiteral("ab"));
        const int before = turnsEnded;
        sendKey(input->editor(), c.key, c.modifiers);
        if (c.sends) {
            EXPECT_EQ(input->input(), QString()) << c.key << " " << int(c.modifiers);
            ASSERT_TRUE(waitForTurnEnd(before));
        } else {
            EXPECT_EQ(input->input(), QStringLiteral("ab\n")) << c.key << " " << int(c.modifiers);
            // Typing on shows that the cursor moved past the break: the letter lands on the new
            // line.
            type(input->editor(), QStringLiteral("c"));
            EXPECT_EQ(input->input(), QStringLiteral("ab\nc"));
        }
    }
    // Three of the six cases send, so three requests also prove that the line-breaking ones sent
    // nothing.
    EXPECT_EQ(modelRequests.size(), 3);
    // The line break reaches the model as a line feed once sent.
    input->editor()->clear();
    type(input->editor(), QStringLiteral("one"));
    sendKey(input->editor(), Qt::Key_Return, Qt::ShiftModifier);
    type(input->editor(), QStringLiteral("two"));
    const int before = turnsEnded;
    sendKey(input->editor(), Qt::Key_Return);
    ASSERT_TRUE(waitForTurnEnd(before));
    // The body is JSON, where a line feed is written as a backslash and an n; the doubled
    // backslash in the literal matches those two characters.
    EXPECT_TRUE(modelRequests.last().contains("one\\ntwo"));
}

TEST_F(ChatInputViewTest, WhiteSpaceOnlyIsNotSentAndStaysInTheField)
{
    input->editor()->setPlainText(QStringLiteral("  \n "));
    sendKey(input->editor(), Qt::Key_Return);
    // Gives a turn started by mistake the chance to show itself before the checks that nothing
    // happened.
    QCoreApplication::processEvents();
    EXPECT_EQ(input->input(), QStringLiteral("  \n "));
    EXPECT_TRUE(modelRequests.isEmpty());
    EXPECT_FALSE(chat().isStreaming());
}

TEST_F(ChatInputViewTest, TheStopButtonEndsAStreamingReplyAndReturnWaitsMeanwhile)
{
    // The reply delivers its text but never completes, which holds the chat in the streaming state
    // until the test stops it.
    reply = streamedReply({QStringLiteral("Thinking")}, FakeResponse::Ending::Stall);
    EXPECT_TRUE(input->returnHint()->isVisible());
    EXPECT_FALSE(input->stopButton()->isVisible());
    input->editor()->setPlainText(QStringLiteral("first"));
    sendKey(input->editor(), Qt::Key_Return);
    // Waiting for the preview ensures that the reply has really begun to arrive, not just that a
    // request was sent.
    ASSERT_TRUE(waitUntil([&] { return chat().streamingPreview() == QStringLiteral("Thinking"); }));
    EXPECT_TRUE(chat().isStreaming());
    EXPECT_TRUE(input->stopButton()->isVisible());
    EXPECT_FALSE(input->returnHint()->isVisible());
    EXPECT_EQ(input->stopButton()->toolTip(), QStringLiteral("Stop generating"));

    // Return while the reply streams sends nothing and keeps the text.
    input->editor()->setPlainText(QStringLiteral("second"));
    sendKey(input->editor(), Qt::Key_Return);
    EXPECT_EQ(input->input(), QStringLiteral("second"));
    EXPECT_EQ(modelRequests.size(), 1);

    input->stopButton()->click();
    // Checked without waiting: the click must end the streaming before it returns.
    EXPECT_FALSE(chat().isStreaming());
    EXPECT_EQ(chat().streamingPreview(), QString());
    EXPECT_FALSE(input->stopButton()->isVisible());
    EXPECT_TRUE(input->returnHint()->isVisible());
    // Drops the connection on which the stalled reply was left hanging.
    server.closeAllConnections();
}

TEST_F(ChatInputViewTest, TheFieldGrowsWithItsContentFrom76To110AndBack)
{
    // An empty field sits at the lower limit, and the editor's real height must agree with the
    // reported one.
    EXPECT_EQ(input->contentHeight(), 76);
    EXPECT_EQ(input->editor()->height(), 76);
    input->editor()->setPlainText(QStringLiteral("a\nb\nc"));
    const double three = input->contentHeight();
    input->editor()->setPlainText(QStringLiteral("a\nb\nc\nd\ne\nf"));
    const double six = input->contentHeight();
    // Not a strict comparison, because line heights depend on the font and both texts may already
    // have reached the upper limit of 110.
    EXPECT_GE(six, three);
    // Forty line feeds make 41 lines, far more than fit, so the height must stop at the limit.
    input->editor()->setPlainText(QString(40, QLatin1Char('\n')));
    EXPECT_EQ(input->contentHeight(), 110);
    EXPECT_EQ(input->editor()->height(), 110);
    input->editor()->clear();
    EXPECT_EQ(input->contentHeight(), 76);
    EXPECT_EQ(input->editor()->height(), 76);
}

TEST_F(ChatInputViewTest, APlaceholderOnlyWhenExactlyEmpty)
{
    EXPECT_EQ(input->placeholder()->text(), QStringLiteral("Say something\u2026"));
    EXPECT_EQ(input->returnHint()->text(), QStringLiteral("\u23CE"));
    EXPECT_TRUE(input->placeholder()->isVisible());
    // A single space hides the placeholder although such text would not be sent: the placeholder
    // goes by the raw text, sending by the trimmed one.
    type(input->editor(), QStringLiteral(" "));
    EXPECT_FALSE(input->placeholder()->isVisible());
}

TEST_F(ChatInputViewTest, ANewFocusTriggerFocusesTheEditorAndTheBorderFollowsTheFocus)
{
    input->activateWindow();
    QApplication::setActiveWindow(input.get());
    input->setFocusTrigger(1);
    // Focus arrives only once the window is active, which the window system may settle later,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return input->hasEditorFocus(); }));
    const QColor focused = input->borderColor();
    input->editor()->clearFocus();
    EXPECT_FALSE(input->hasEditorFocus());
    const QColor unfocused = input->borderColor();
    EXPECT_NE(focused, unfocused);
    // Both read on the field and around it.
    const Appearance appearance = Theme::appearanceOf(input.get());
    // Each border colour is measured against the field's own surface and the window colour around
    // it, as the border touches both.
    for (const QColor& ground :
         {ZezerEzudu::surfaceAlt().resolve(appearance), input->palette().color(QPalette::Window)}) {
        EXPECT_GE(Contrast::ratio(focused, ground), 3.0);
        EXPECT_GE(Contrast::ratio(unfocused, ground), 3.0);
    }
}

} // namespace

// The panel gets its theme after the field is made, and may change it later: the placeholder and the Return hint
// stay readable on the field's surface in either theme.
TEST_F(ChatInputViewTest, ThePlaceholderIsReadableOnTheFieldInBothThemes)
{
    // The same field goes through both themes in turn, so the second round also proves that
    // colours set for dark are replaced on a change to light.
    for (ThemePreference theme : {ThemePreference::dark, ThemePreference::light}) {
        const Appearance appearance = *ThemePreferences::appearance(theme);
        Theme::apply(input.get(), theme);
        const QColor field = ZezerEzudu::surfaceAlt().resolve(appearance);
        for (const QLabel* label : {input->placeholder(), input->returnHint()}) {
            // Reads the colour through the label's own foreground role, so the check follows
            // whichever palette entry the label paints with.
            const QColor text = label->palette().color(label->foregroundRole());
            EXPECT_GE(Contrast::ratio(text, field), 4.5)
                << ThemePreferences::id(theme).toStdString() << " " << label->text().toStdString();
        }
        // The stop symbol is compared with the background colour, not with the field's surface as
        // the labels are.
        EXPECT_GE(Contrast::ratio(input->stopIconColor(), ZezerEzudu::background().resolve(appearance)), 4.5)
            << ThemePreferences::id(theme).toStdString() << " stop symbol";
    }
}
