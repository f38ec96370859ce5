/*
 * These tests drive a chat message bubble through its public surface and check what ends up on
 * screen: the text document, the clipboard, colours, geometry and the blinking cursor. A bubble is
 * built from a fixed message either as stored or as streaming; a streaming one is then fed longer
 * or shorter versions of the whole text, not increments. Expected values are mostly exact, so time
 * comes from a constant date or a fake clock. Where layout or painting matters, a test shows the
 * widget, lets the event loop run and grabs a picture before it checks.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include "blocks/DarorBanner.h"
#include "chat/MessageBubble.h"
#include "core/coordinator/CoordinatorFixture.h"
#include "support/Contrast.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TestWait.h"
#include "theme/Theme.h"
#include "util/Clock.h"

namespace {

// Bubbles receive this by address, so it lives at namespace scope and outlasts every bubble built
// in the tests.
const FixedFormatting formatting;

// The id is new on each call but the time is constant, which lets a test expect an exact time
// label.
ChatMessage messageOf(ChatMessage::Role role, const QString& text, bool hadImage = false)
{
    return ChatMessage(QUuid::createUuid(), role, text, QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC),
                       hadImage);
}

// Every fragment of the document is plain: no image, no link, no emphasis.
bool onlyPlainFragments(const QTextDocument* document)
{
    // Formatting belongs to fragments, the runs of equal character format inside a block, so both
    // levels have to be walked; an empty document passes.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() || format.isAnchor() || format.fontWeight() > QFont::Normal)
                return false;
        }
    }
    return true;
}

// Finds the inner text widget among all descendants by class name, so tests can measure it without
// an accessor on the bubble. The result is null when there is none.
QWidget* textView(MessageBubble* bubble)
{
    for (QWidget* child : bubble->findChildren<QWidget*>()) {
        if (child->inherits("QTextEdit"))
            return child;
    }
    return nullptr;
}

// A reply may carry text from Canvas, the calendar or files: it is shown as typed and nothing in it is loaded.
TEST(MessageBubble, TextIsShownLiterallyAndNothingInItIsLoadedOrLinked)
{
    FakeHttpServer server;
    // The tags, Markdown marks and the entity would each change or vanish if the text were parsed,
    // so equality with the input proves it was not. The addresses point at the local server, which
    // would count a load.
    const QString text = QStringLiteral("See <img src=\"%1\"> and <a href=\"%2\">this</a>, <b>bold</b>,\n"
                                        "**stars**, [link](%2) and `code` & &amp; <script>x</script>")
                             .arg(server.url("/pixel.png").toString(), server.url("/page").toString());
    for (const ChatMessage::Role role : {ChatMessage::Role::user, ChatMessage::Role::assistant}) {
        MessageBubble bubble(messageOf(role, text), false, &formatting);
        bubble.resize(400, 300);
        bubble.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(bubble.shownText(), text);
        EXPECT_EQ(bubble.document()->toPlainText(), text);
        EXPECT_TRUE(onlyPlainFragments(bubble.document()));
        // Grabbing forces a real paint, so a resource fetched only when drawn would be requested
        // too.
        bubble.grab();
    }
    MessageBubble streaming(messageOf(ChatMessage::Role::assistant, QString()), true, &formatting);
    streaming.show();
    // Twenty characters end inside the address of the image tag, so the streaming path also meets
    // half a tag before the full text arrives.
    streaming.setStreamingText(text.left(20));
    streaming.setStreamingText(text);
    QCoreApplication::processEvents();
    streaming.grab();
    EXPECT_EQ(streaming.shownText(), text);
    EXPECT_EQ(streaming.document()->toPlainText(), text + MessageBubble::cursorText);
    EXPECT_TRUE(onlyPlainFragments(streaming.document()));

    // An error banner carries outside text too.
    DarorBanner banner(DarorBanner::Role::error, text);
    banner.show();
    banner.grab();
    EXPECT_EQ(banner.messageLabel()->textFormat(), Qt::PlainText);

    // The condition never holds, so this serves as a plain wait that gives a late request time to
    // arrive before the count is read.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(MessageBubble, AStreamingTextFollowsAppendsAndCutsOfThePreview)
{
    MessageBubble bubble(messageOf(ChatMessage::Role::assistant, QString()), true, &formatting);
    // With no text yet, a streaming bubble already holds the cursor alone.
    EXPECT_EQ(bubble.document()->toPlainText(), MessageBubble::cursorText);
    bubble.setStreamingText(QStringLiteral("Hello"));
    bubble.setStreamingText(QStringLiteral("Hello there\nsecond"));
    EXPECT_EQ(bubble.document()->toPlainText(), QStringLiteral("Hello there\nsecond") + MessageBubble::cursorText);
    // An opening control fence is hidden again: the preview shrinks.
    bubble.setStreamingText(QStringLiteral("Hello there\n"));
    EXPECT_EQ(bubble.shownText(), QStringLiteral("Hello there\n"));
    // This is neither an extension nor a cut of the text before: both start with "Hel" and then
    // differ, so the old rest must be replaced.
    bubble.setStreamingText(QStringLiteral("Help"));
    EXPECT_EQ(bubble.document()->toPlainText(), QStringLiteral("Help") + MessageBubble::cursorText);
}

// The growing part of a long streaming paragraph stays short, and what is shown and copied is the text as one
// whole: the same wraps, the same picture, no line break that is not in the text; a cut of the preview and another
// width lay it out whole again.
TEST(MessageBubble, ALongStreamingParagraphGrowsInAShortTailAndLooksAndCopiesAsAWhole)
{
    QString text;
    for (int i = 0; text.size() < 6000; ++i)
        text += QStringLiteral("Sentence %1 of the long plan, with words that wrap over the lines. ").arg(i);
    // The last argument is reduce motion. It keeps the cursor steady, as a blink between the two
    // grabs would make equal bubbles look different.
    MessageBubble streamed(messageOf(ChatMessage::Role::assistant, QString()), true, &formatting, nullptr, true);
    MessageBubble whole(messageOf(ChatMessage::Role::assistant, text), true, &formatting, nullptr, true);
    for (MessageBubble* bubble : {&streamed, &whole}) {
        bubble->resize(360, 100);
        bubble->show();
    }
    // Each piece in its own turn of the event loop, as the panel shows them: the bubble widens with its text.
    for (qsizetype at = 4; at < text.size(); at += 4) {
        streamed.setStreamingText(text.left(at));
        QCoreApplication::processEvents();
    }
    // The loop stops short of the full size, so the last piece is set here.
    streamed.setStreamingText(text);
    // The text has at least 6000 characters and no line break, so a last block under 1500 shows
    // that the document holds it in several blocks.
    EXPECT_LT(streamed.document()->lastBlock().length(), 1500) << "the whole paragraph is laid out at every token";

    // Gives both bubbles the height their own width asks for and lets pending layout finish. It
    // has to run before each comparison, since pictures of different sizes are never equal.
    const auto settle = [&] {
        for (MessageBubble* bubble : {&streamed, &whole})
            bubble->resize(bubble->width(), bubble->heightForWidth(bubble->width()));
        waitUntil([] { return false; }, 50);
    };
    settle();
    EXPECT_EQ(streamed.height(), whole.height());
    EXPECT_TRUE(streamed.grab().toImage() == whole.grab().toImage()) << "the streamed text wraps differently";

    auto* view = qobject_cast<QTextEdit*>(textView(&streamed));
    ASSERT_NE(view, nullptr);
    // Copying goes through the view, as a user would do it, so a break between the document's
    // internal blocks would show up in the clipboard.
    view->selectAll();
    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text + MessageBubble::cursorText);

    // Another width wraps the text anew.
    for (MessageBubble* bubble : {&streamed, &whole})
        bubble->resize(300, bubble->height());
    settle();
    EXPECT_TRUE(streamed.grab().toImage() == whole.grab().toImage()) << "the old wraps stayed at another width";
    // A cut of the preview.
    streamed.setStreamingText(text.left(100));
    // The plain text of the document has a line break between blocks, so this also shows that the
    // short text is back in a single block.
    EXPECT_EQ(streamed.document()->toPlainText(), text.left(100) + MessageBubble::cursorText);
}

TEST(MessageBubble, TheCursorBlinksByTheFractionOfTheSecond)
{
    struct Case
    {
        int ms;
        bool shown;
    };
    // The pair 549 and 550 pins the edge: the cursor is shown for the first 550 ms of a second and
    // hidden from there on.
    for (const Case c : {Case{300, true}, Case{800, false}, Case{550, false}, Case{549, true}, Case{0, true}}) {
        const QDateTime at = QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55, c.ms), Qt::UTC);
        EXPECT_EQ(MessageBubble::cursorVisibleAt(at), c.shown) << c.ms;
    }

    FakeClock clock(QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55, 300), Qt::UTC));
    MessageBubble bubble(messageOf(ChatMessage::Role::assistant, QStringLiteral("Hi")), true, &formatting, &clock);
    EXPECT_TRUE(bubble.blinks());
    EXPECT_TRUE(bubble.cursorShown());
    clock.set(QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55, 800), Qt::UTC));
    // The blink is evaluated by hand after the clock moves, so the test waits for no timer; 800
    // lies in the hidden part.
    bubble.evaluateBlink();
    EXPECT_FALSE(bubble.cursorShown());

    // With reduce motion the cursor stays, whatever the time.
    MessageBubble steady(messageOf(ChatMessage::Role::assistant, QStringLiteral("Hi")), true, &formatting, &clock,
                         true);
    // The clock still stands at 800 ms, where a blinking cursor would be hidden, so a shown one
    // can only come from reduce motion.
    EXPECT_FALSE(steady.blinks());
    EXPECT_TRUE(steady.cursorShown());
    steady.evaluateBlink();
    EXPECT_TRUE(steady.cursorShown());

    // A stored message has no cursor at all: its document is the text alone.
    MessageBubble stored(messageOf(ChatMessage::Role::assistant, QStringLiteral("Hi")), false, &formatting, &clock);
    EXPECT_FALSE(stored.blinks());
    EXPECT_EQ(stored.document()->toPlainText(), QStringLiteral("Hi"));
}

TEST(MessageBubble, RolesMetaLineAndColours)
{
    // The theme and accent are set on the window, and the bubbles pick them up as its children.
    // The window also owns and deletes them.
    QWidget window;
    Theme::apply(&window, ThemePreference::dark);
    Theme::setAccent(&window, AccentChoice::mint);
    auto* user = new MessageBubble(messageOf(ChatMessage::Role::user, QStringLiteral("hi"), true), false, &formatting,
                                   nullptr, false, &window);
    // Built as streaming so that it has a cursor whose colour can be checked.
    auto* system = new MessageBubble(messageOf(ChatMessage::Role::system, QStringLiteral("note")), true, &formatting,
                                     nullptr, false, &window);
    EXPECT_EQ(user->accessibleName(), QStringLiteral("You said"));
    EXPECT_EQ(system->accessibleName(), QStringLiteral("Tobbin said"));
    EXPECT_TRUE(user->showsCameraMark());
    EXPECT_FALSE(system->showsCameraMark());
    // The message time is 14:07:55; the seconds are dropped, not rounded up to 14:08.
    EXPECT_EQ(user->timeLabel()->text(), QStringLiteral("14:07"));

    // The user bubble is filled with the accent made translucent: alpha 0.3 in the dark theme,
    // 0.14 in the light one below.
    QColor bubble = QColor::fromRgbF(0.43f, 0.76f, 0.63f);
    bubble.setAlphaF(0.3f);
    EXPECT_EQ(user->bubbleColor(), bubble);
    EXPECT_EQ(system->bubbleColor(), QColor(Qt::transparent));
    EXPECT_EQ(system->cursorColor(), QColor::fromRgbF(0.43f, 0.76f, 0.63f));

    // A switch of appearance and accent recolours at once.
    Theme::apply(&window, ThemePreference::light);
    Theme::setAccent(&window, AccentChoice::coral);
    // No events are processed between the switch and these checks, so the new colours must be in
    // place when the calls return.
    EXPECT_EQ(system->cursorColor(), QColor::fromRgbF(0.84f, 0.36f, 0.27f));
    bubble = QColor::fromRgbF(0.84f, 0.36f, 0.27f);
    bubble.setAlphaF(0.14f);
    EXPECT_EQ(user->bubbleColor(), bubble);
}

TEST(MessageBubble, UserBubblesHugTheRightAndOthersTheLeftLeaving64PointsFree)
{
    QWidget window;
    window.resize(400, 400);
    // 300 letters without a space cannot wrap between words, so the text has to break inside the
    // word and take all the width allowed.
    auto* user = new MessageBubble(messageOf(ChatMessage::Role::user, QString(300, QLatin1Char('w'))), false,
                                   &formatting, nullptr, false, &window);
    auto* other = new MessageBubble(messageOf(ChatMessage::Role::assistant, QStringLiteral("short")), false,
                                    &formatting, nullptr, false, &window);
    // The window has no layout, so the bubbles are placed by hand, each over the full 400 pixels;
    // the side a text hugs is then the bubble's own doing.
    user->setGeometry(0, 0, 400, 300);
    other->setGeometry(0, 300, 400, 100);
    window.show();
    QCoreApplication::processEvents();
    const QWidget* userText = textView(user);
    const QRect userRect(userText->mapTo(user, QPoint(0, 0)), userText->size());
    // The left edge is at least 76: 64 left free plus 12 of padding inside the bubble.
    // QRect::right() is the last column inside, 399 for a width of 400, so the text ends at 387.
    EXPECT_GE(userRect.left(), 64 + 12);
    EXPECT_EQ(userRect.right(), 399 - 12);
    EXPECT_GT(userText->height(), userText->fontMetrics().height())
        << userText->width() << " hfw " << userText->heightForWidth(userText->width()) << " bubble " << user->height()
        << " hint " << userText->sizeHint().width() << "x" << userText->sizeHint().height();
    const QWidget* otherText = textView(other);
    const QRect otherRect(otherText->mapTo(other, QPoint(0, 0)), otherText->size());
    // Text of other roles starts at the very edge, without the padding, and a short one stays
    // within the left half.
    EXPECT_EQ(otherRect.left(), 0);
    EXPECT_LT(otherRect.right(), 200);
}

} // namespace

// The time under a message is drawn in the secondary colour of the theme the panel has now, not the one it had when
// the message appeared.
TEST(MessageBubble, TheTimeStaysReadableAcrossAThemeSwitch)
{
    // Both directions are tried, since a colour kept from the old theme could still happen to be
    // readable in one of them.
    for (const auto& [from, to] : {std::pair{ThemePreference::light, ThemePreference::dark},
                                   std::pair{ThemePreference::dark, ThemePreference::light}}) {
        QWidget window;
        Theme::apply(&window, from);
        // The bubble must exist before the second theme is applied; created afterwards it would
        // simply start with the right colour.
        auto* bubble = new MessageBubble(messageOf(ChatMessage::Role::assistant, QStringLiteral("hi")), false,
                                         &formatting, nullptr, false, &window);
        Theme::apply(&window, to);
        EXPECT_GE(Contrast::ofWidget(bubble->timeLabel()), 4.5) << ThemePreferences::id(to).toStdString();
    }
}
