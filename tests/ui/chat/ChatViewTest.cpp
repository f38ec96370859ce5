/*
 * Drives a shown ChatView through a started coordinator and checks which rows, banners and cards
 * it builds and where its scroll bar ends up. A test typically sets the fixture's reply, submits
 * text through chat(), then waits on turnsEnded or on a condition of the view before it looks at
 * the widgets. Messages can also go straight into the history, and chat().reload() then brings
 * them to the view. The scroll tests first fill the transcript beyond the view's height, and the
 * drawing tests compare pixels grabbed from the bar.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextDocument>

#include "blocks/DarorBanner.h"
#include "chat/ChatView.h"
#include "chat/ProposalManager.h"
#include "memory/ChatHistoryStore.h"
#include "chat/MessageBubble.h"
#include "chat/ProposalCard.h"
#include "meetings/MeetingNotesCard.h"
#include "support/Contrast.h"
#include "support/QtPrinters.h"
#include "ui/chat/ChatViewsFixture.h"

using namespace ChatViewsTest;

namespace {

class ChatViewTest : public Fixture
{
protected:
    void SetUp() override
    {
        // The base class creates and starts the coordinator here, so this has to run before the
        // view is given a pointer to it.
        Fixture::SetUp();
        view = std::make_unique<ChatView>(coordinator.get(), &overlay);
        view->setReduceMotion(true);
        view->resize(380, 480);
        view->show();
    }
    // The view holds plain pointers to the coordinator and the overlay model, so it goes while
    // both still exist.
    void TearDown() override { view.reset(); }

    // Twelve replies, more than the view shows, once the first scroll after the show is done (timed from the show,
    // it would otherwise land anywhere in a test on a slow machine); the view has followed them to the end.
    void fillPastTheView()
    {
        ASSERT_TRUE(waitUntil([&] { return !view->firstScrollPending(); }));
        for (int i = 0; i < 12; ++i)
            coordinator->history().append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::assistant,
                                                      QStringLiteral("line %1\nmore\nand more").arg(i), clock.now(),
                                                      false));
        // Appending only stores the messages; the reload makes the chat publish them to the view.
        chat().reload();
        QScrollBar* bar = view->transcript()->verticalScrollBar();
        // Before the rows are laid out, value and maximum can both be 0 and would count as being
        // at the end, so a maximum above 0 is required too.
        ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    }

    std::unique_ptr<ChatView> view;
};

TEST_F(ChatViewTest, AnEmptyConversationShowsOnlyTheEndAnchor)
{
    EXPECT_EQ(view->rowIdentities(), QStringList{QStringLiteral("bottom")});
    EXPECT_EQ(view->errorBanner(), nullptr);
    EXPECT_EQ(view->captureIndicator(), nullptr);
    EXPECT_TRUE(view->proposalCards().isEmpty());
    EXPECT_EQ(view->streamingBubble(), nullptr);
    EXPECT_EQ(view->meetingCard(), nullptr);
}

TEST_F(ChatViewTest, TheStreamingRowShowsThePreviewAndGivesWayToTheStoredReply)
{
    // The stalled ending keeps the turn running after the last chunk, so the streaming row stays
    // up until cancelStreaming() takes it away.
    reply = streamedReply({QStringLiteral("Hel"), QStringLiteral("lo "), QStringLiteral("<b>you</b>")},
                          FakeResponse::Ending::Stall);
    chat().submit(QStringLiteral("hi"));
    // Right after the start, before any token: the streaming row with an empty text.
    ASSERT_NE(view->streamingBubble(), nullptr);
    EXPECT_EQ(view->streamingBubble()->shownText(), QString());
    EXPECT_TRUE(view->streamingBubble()->isStreaming());
    // The three chunks join to one text, and the tags in it must appear as typed characters, not
    // as bold type.
    ASSERT_TRUE(waitUntil([&] { return view->streamingBubble()->shownText() == QStringLiteral("Hello <b>you</b>"); }));
    const QString userID = chat().messages().first().id.toString(QUuid::WithoutBraces);
    EXPECT_EQ(view->rowIdentities(), (QStringList{userID, QStringLiteral("streaming"), QStringLiteral("bottom")}));
    chat().cancelStreaming();
    // No wait here: cancelling has to remove the row before the call returns.
    EXPECT_EQ(view->streamingBubble(), nullptr);
    server.closeAllConnections();

    reply = streamedReply({QStringLiteral("All "), QStringLiteral("done")});
    // Read before submitting, because waitForTurnEnd() waits for the count to rise above this
    // value; read later, it could already include the turn.
    const int before = turnsEnded;
    chat().submit(QStringLiteral("again"));
    ASSERT_TRUE(waitForTurnEnd(before));
    EXPECT_EQ(view->streamingBubble(), nullptr);
    const QList<ChatMessage> messages = chat().messages();
    // The two user messages and the finished reply make three: the text streamed by the cancelled
    // turn left no message behind.
    ASSERT_EQ(messages.size(), 3);
    QStringList expected;
    for (const ChatMessage& message : messages)
        expected << message.id.toString(QUuid::WithoutBraces);
    expected << QStringLiteral("bottom");
    EXPECT_EQ(view->rowIdentities(), expected);
    const QList<MessageBubble*> bubbles = view->messageBubbles();
    ASSERT_EQ(bubbles.size(), 3);
    EXPECT_TRUE(bubbles.at(0)->isUser());
    EXPECT_EQ(bubbles.at(2)->document()->toPlainText(), QStringLiteral("All done"));
    EXPECT_FALSE(bubbles.at(2)->isStreaming());
}

TEST_F(ChatViewTest, TheErrorBannerShowsNoKeyTheModelEchoed)
{
    // The fixture's main key, with its dashes as a page escapes them.
    reply = FakeResponse::withStatus(500, "bad key sk&#45;main&#45;secret&#45;key&#45;WXYZ");
    const int before = turnsEnded;
    chat().submit(QStringLiteral("hi"));
    ASSERT_TRUE(waitForTurnEnd(before));
    ASSERT_NE(view->errorBanner(), nullptr);
    EXPECT_EQ(view->errorBanner()->messageLabel()->text(), QStringLiteral("API error 500: bad key [redacted]"));
    // The diagnostics keep the last error as well, so the key has to be gone from that copy and
    // not just from the banner.
    EXPECT_EQ(coordinator->buildDiagnostics(clock.now()).lastAPIError,
              QStringLiteral("API error 500: bad key [redacted]"));
}

TEST_F(ChatViewTest, TheErrorBannerRetriesAndDismisses)
{
    // The error text comes from the JSON body and carries tags; the plain text format checked
    // below makes the label show them literally.
    reply = FakeResponse::withStatus(500, "{\"error\":{\"message\":\"<i>down</i>\"}}");
    int before = turnsEnded;
    chat().submit(QStringLiteral("hi"));
    ASSERT_TRUE(waitForTurnEnd(before));
    ASSERT_TRUE(chat().lastError());
    ASSERT_NE(view->errorBanner(), nullptr);
    EXPECT_EQ(view->errorBanner()->role(), DarorBanner::Role::error);
    EXPECT_EQ(view->errorBanner()->messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->retryButton()->text(), QStringLiteral("Retry"));
    EXPECT_EQ(view->dismissButton()->text(), QStringLiteral("Dismiss"));
    // Both counts are taken after the failure, so that the retry can be measured against them: one
    // more request, and one more message, which is the reply.
    const qsizetype requestsBefore = modelRequests.size();
    const qsizetype userMessages = chat().messages().size();

    reply = streamedReply({QStringLiteral("Back again")});
    before = turnsEnded;
    view->retryButton()->click();
    ASSERT_TRUE(waitForTurnEnd(before));
    EXPECT_EQ(modelRequests.size(), requestsBefore + 1);
    EXPECT_TRUE(modelRequests.last().contains("hi"));
    // The new turn cleared the error; the user's message was not recorded twice.
    EXPECT_EQ(view->errorBanner(), nullptr);
    EXPECT_EQ(chat().messages().size(), userMessages + 1);
    EXPECT_EQ(chat().messages().last().text, QStringLiteral("Back again"));

    // A body without any error message must still bring up the banner.
    reply = FakeResponse::withStatus(500, "{}");
    before = turnsEnded;
    chat().submit(QStringLiteral("again"));
    ASSERT_TRUE(waitForTurnEnd(before));
    ASSERT_NE(view->errorBanner(), nullptr);
    view->dismissButton()->click();
    EXPECT_FALSE(chat().lastError());
    // The click clears lastError at once, while the banner may need a pass of the event loop to
    // go.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->errorBanner(), nullptr);
}

TEST_F(ChatViewTest, AnErrorArrivingWhileTheViewIsShownGetsTheHeightOfAllItsLines)
{
    reply = FakeResponse::withStatus(
        500, "{\"error\":{\"message\":\"The model is overloaded right now; please wait a minute and try again.\"}}");
    const int before = turnsEnded;
    chat().submit(QStringLiteral("hi"));
    ASSERT_TRUE(waitForTurnEnd(before));
    ASSERT_NE(view->errorBanner(), nullptr);
    QLabel* message = view->errorBanner()->messageLabel();
    // Laid out: the banner spans the view's width, less its margins.
    ASSERT_TRUE(waitUntil([&] { return view->errorBanner()->width() > view->width() / 2; }));
    QCoreApplication::processEvents();
    // A wrapping label's height depends on its width, so the height needed is asked for at the
    // width the layout really gave it.
    const int needed = message->heightForWidth(message->width());
    // If the text fitted on one line, the height check that follows would pass without proving
    // anything about wrapping.
    EXPECT_GT(needed, message->fontMetrics().lineSpacing()) << "the message must take several lines at this width";
    EXPECT_GE(message->height(), needed);
    EXPECT_TRUE(view->errorBanner()->rect().contains(message->geometry()));
}

// "Retry" cannot be pressed while a turn streams: the new turn takes the banner away as it starts.
TEST_F(ChatViewTest, ANewTurnTakesTheErrorBannerAway)
{
    reply = FakeResponse::withStatus(500, "{}");
    const int before = turnsEnded;
    chat().submit(QStringLiteral("hi"));
    ASSERT_TRUE(waitForTurnEnd(before));
    ASSERT_NE(view->errorBanner(), nullptr);

    reply = streamedReply({QStringLiteral("slow")}, FakeResponse::Ending::Stall);
    chat().submit(QStringLiteral("next"));
    // Checked straight after submit(), with no event loop run between, so there is no moment in
    // which the old button could be pressed during the new turn.
    EXPECT_EQ(view->errorBanner(), nullptr);
    EXPECT_EQ(view->retryButton(), nullptr);
    // The failed request and this one make two. Waiting for the second means the stalled reply is
    // under way before the turn is cancelled and its connection closed.
    ASSERT_TRUE(waitUntil([&] { return modelRequests.size() == 2; }));
    chat().cancelStreaming();
    server.closeAllConnections();
}

TEST_F(ChatViewTest, TheCompletedMeetingCardSitsBelowTheConversationUntilDismissed)
{
    chat().reload();
    MeetingRecord record;
    record.id = QUuid::createUuid();
    coordinator->state().completedMeeting = record;
    // The field is written directly, so the change has to be announced for the view to build the
    // card.
    coordinator->state().announce();
    ASSERT_NE(view->meetingCard(), nullptr);
    const QString identity = QStringLiteral("meeting-notes-") + record.id.toString(QUuid::WithoutBraces);
    EXPECT_EQ(view->rowIdentities(), (QStringList{identity, QStringLiteral("bottom")}));

    // A reply streaming meanwhile comes above the card.
    reply = streamedReply({QStringLiteral("typing")}, FakeResponse::Ending::Stall);
    chat().submit(QStringLiteral("hi"));
    ASSERT_TRUE(waitUntil([&] { return chat().streamingPreview() == QStringLiteral("typing"); }));
    const QStringList rows = view->rowIdentities();
    // The four rows are the user's message, the streaming reply, the card and the end anchor.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.at(1), QStringLiteral("streaming"));
    EXPECT_EQ(rows.at(2), identity);
    chat().cancelStreaming();
    server.closeAllConnections();

    // "View notes" opens the sheet for this record; the card's dismiss button takes the card away.
    view->meetingCard()->viewButton()->click();
    ASSERT_TRUE(overlay.notesSheetRecord());
    EXPECT_EQ(overlay.notesSheetRecord()->id, record.id);
    view->meetingCard()->dismissButton()->click();
    // The state is cleared within the click, but the card itself may go later, hence the wait
    // below.
    EXPECT_FALSE(coordinator->state().completedMeeting);
    ASSERT_TRUE(waitUntil([&] { return view->meetingCard() == nullptr; }));
    EXPECT_FALSE(view->rowIdentities().contains(identity));
}

TEST_F(ChatViewTest, AShortConversationSitsAtTheTopWithoutGapsBetweenRows)
{
    for (int i = 0; i < 3; ++i)
        coordinator->history().append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::assistant,
                                                  QStringLiteral("short %1").arg(i), clock.now(), false));
    chat().reload();
    ASSERT_TRUE(waitUntil([&] { return view->messageBubbles().size() == 3; }));
    // The condition is never true, so this simply runs the event loop for the whole 50 ms and lets
    // the layout settle.
    waitUntil([] { return false; }, 50);
    const QList<MessageBubble*> bubbles = view->messageBubbles();
    for (int i = 1; i < 3; ++i) {
        // y plus height is the first pixel row below the bubble. With one at y 10 and 30 high, the
        // next at y 48 leaves a gap of 8, within the 12 allowed.
        const QRect above = bubbles.at(i - 1)->geometry();
        // The rows' spacing and nothing more: spare height stays below the last row.
        EXPECT_LE(bubbles.at(i)->y() - (above.y() + above.height()), 12) << i;
    }
    EXPECT_LT(bubbles.last()->geometry().bottom(), view->height() / 2);
}

TEST_F(ChatViewTest, ANewMessageScrollsToTheEnd)
{
    QScrollBar* bar = view->transcript()->verticalScrollBar();
    // A failed ASSERT inside the helper only returns from the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(fillPastTheView());
    bar->setValue(0);
    coordinator->history().append(
        ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, QStringLiteral("last"), clock.now(), false));
    chat().reload();
    ASSERT_TRUE(waitUntil([&] { return bar->value() > 0 && bar->value() == bar->maximum(); }));
    // A change of the proposals leaves the position alone.
    bar->setValue(0);
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = QStringLiteral("r1");
    p.name = QStringLiteral("rule");
    coordinator->proposals().registerProposal(p);
    // The refresh carries the registered proposal on to the view; without it the position would
    // hold merely because nothing had changed.
    run(coordinator->refresh(clock.now()));
    // A scroll that must not happen cannot be waited for, so the view gets 50 ms in which a wrong
    // one would show.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(bar->value(), 0);
}

// The transcript's scroll bar is drawn in flat colours: a gradient down its whole height goes through the painter's
// threaded fills, and following a stream repaints the bar at every step.
TEST_F(ChatViewTest, TheScrollBarIsDrawnInFlatColours)
{
    Theme::apply(view.get(), ThemePreference::dark);
    QScrollBar* bar = view->transcript()->verticalScrollBar();
    ASSERT_NO_FATAL_FAILURE(fillPastTheView());
    ASSERT_GT(bar->height(), 200);
    // The handle sits at the bottom; below the top arrow, the groove's rows.
    const QImage image = bar->grab().toImage();
    // One pixel serves as the reference for the whole band. In an image 400 high it is taken from
    // row 80, and rows 50 to 99 are compared with it across the full width, so a gradient in
    // either direction fails.
    const QRgb groove = image.pixel(0, image.height() / 5);
    for (int y = image.height() / 8; y < image.height() / 4; ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), groove) << "at " << x << "," << y;
}

// The handle shows where the transcript is and where to drag it: at the end, scrolled to the top and under the
// pointer, in both themes, most of the slider's rect stands 3:1 off the groove around it.
TEST_F(ChatViewTest, TheScrollHandleShowsAtRestScrolledAndHovered)
{
    QScrollBar* bar = view->transcript()->verticalScrollBar();
    ASSERT_NO_FATAL_FAILURE(fillPastTheView());
    struct State
    {
        const char* name;
        bool atEnd;
        bool hovered;
    };
    for (ThemePreference theme : {ThemePreference::light, ThemePreference::dark}) {
        Theme::apply(view.get(), theme);
        // The hovered state is tested scrolled to the top, so it differs from the scrolled one in
        // the pointer alone.
        for (const State& state :
             {State{"at rest", true, false}, State{"scrolled", false, false}, State{"hovered", false, true}}) {
            const std::string what = ThemePreferences::id(theme).toStdString() + ", " + state.name;
            bar->setValue(state.atEnd ? bar->maximum() : bar->minimum());
            // QScrollBar's own initStyleOption() is protected, so the option is filled by hand.
            // The range, page step and position decide where the style puts the handle, so they
            // must match the bar's.
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.orientation = bar->orientation();
            option.minimum = bar->minimum();
            option.maximum = bar->maximum();
            option.sliderPosition = bar->sliderPosition();
            option.sliderValue = bar->value();
            option.singleStep = bar->singleStep();
            option.pageStep = bar->pageStep();
            const QRect slider =
                bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
            const QRect groove =
                bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
            // A collapsed handle would leave too few pixels for the share counted below to mean
            // anything.
            ASSERT_GT(slider.height(), 10) << what;
            // There is no real pointer, so the attribute and the event stand in for one. Both are
            // also needed to undo hovering: the light theme ends hovered, and the dark one starts
            // at rest on the same bar.
            bar->setAttribute(Qt::WA_UnderMouse, state.hovered);
            QHoverEvent hover(state.hovered ? QEvent::HoverMove : QEvent::HoverLeave, slider.center(),
                              bar->mapToGlobal(QPointF(slider.center())), QPointF(-1, -1));
            QCoreApplication::sendEvent(bar, &hover);

            const QImage image = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The groove is what is left of it beside the handle.
            const QRect free =
                slider.top() - groove.top() > groove.bottom() - slider.bottom()
                    ? QRect(groove.left(), groove.top(), groove.width(), slider.top() - groove.top())
                    : QRect(groove.left(), slider.bottom() + 1, groove.width(), groove.bottom() - slider.bottom());
            // The free area is the longer stretch beside the handle: above it when scrolled to the
            // end, below it at the top. Its dominant colour stands for the groove, so a few odd
            // pixels such as an edge do not matter.
            const QColor track = Contrast::dominant(image, free);
            int marked = 0;
            for (int y = slider.top(); y <= slider.bottom(); ++y)
                for (int x = slider.left(); x <= slider.right(); ++x)
                    marked += Contrast::ratio(QColor::fromRgb(image.pixel(x, y)), track) >= 3.0 ? 1 : 0;
            // More than a third of the rect must reach 3:1. For a handle of 12 by 90 that is over
            // 360 of 1080 pixels.
            EXPECT_GT(marked, slider.width() * slider.height() / 3)
                << what << ": " << marked << " of " << slider.width() * slider.height() << " on "
                << track.name().toStdString();
        }
    }
}

} // namespace
