/*
 * Runs a complete chat panel in an active window and checks where the keyboard focus ends up. The
 * fixture fills the history, reloads the chat and then builds the view, so the bubbles come from
 * stored messages; proposal cards and error banners are produced on demand through the coordinator
 * and the fake reply. The first test presses each card and banner button by mouse and by keyboard
 * and expects the editor to hold the focus afterwards. The second checks the focus policies and
 * text flags inside the bubbles.
 */
#include <QApplication>
#include <QPushButton>

#include "chat/ChatInputView.h"
#include "chat/ChatOverlayView.h"
#include "chat/ChatTextEditor.h"
#include "chat/ChatView.h"
#include "chat/MessageBubble.h"
#include "chat/ProposalCard.h"
#include "blocks/DarorBanner.h"
#include "chat/ProposalManager.h"
#include "memory/ChatHistoryStore.h"
#include "ui/chat/ChatViewsFixture.h"

using namespace ChatViewsTest;

namespace {

// The whole chat panel content, shown and active, over a conversation of a few bubbles.
class ChatFocusTest : public Fixture
{
protected:
    void SetUp() override
    {
        // The base fixture has to run first, since the lines below already use its coordinator and
        // clock.
        Fixture::SetUp();
        for (const QString& text : {QStringLiteral("first"), QStringLiteral("second")})
            coordinator->history().append(
                ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, text, clock.now(), false));
        chat().reload();
        view = std::make_unique<ChatOverlayView>(
            coordinator.get(), &overlay, [] {}, [] {});
        view->resize(480, 608);
        view->show();
        view->activateWindow();
        // Qt reports a focus widget only for an active window, so without this wait the focus
        // checks could fail for reasons that have nothing to do with the panel.
        ASSERT_TRUE(waitUntil([&] { return view->isActiveWindow(); }));
        ASSERT_TRUE(waitUntil([&] { return view->chatView()->messageBubbles().size() == 2; }));
    }
    // Destroys the view while the coordinator, which it was given as a raw pointer, still exists.
    void TearDown() override { view.reset(); }

    QWidget* editor() const { return view->inputView()->editor(); }

    // A pending calendar proposal, whose card offers all three buttons; every choice ends it as a rejection would,
    // so the card goes whichever button was pressed.
    ProposalCard* showProposal()
    {
        RuleProposal p;
        p.id = QUuid::createUuid();
        // The counter gives ev1, ev2 and so on, so a later round never registers an id that an
        // earlier round already rejected.
        p.proposalId = QStringLiteral("ev%1").arg(++m_proposals);
        p.kind = RuleProposal::Kind::calendarEvent;
        p.name = QStringLiteral("Dentist");
        coordinator->proposals().registerProposal(p);
        run(coordinator->refresh(clock.now()));
        if (!waitUntil([&] { return view->chatView()->proposalCards().size() == 1; }))
            return nullptr;
        ProposalCard* card = view->chatView()->proposalCards().constFirst();
        AppCoordinator* owner = coordinator.get();
        // The choice is ignored on purpose and only the id is used. The lambda captures a plain
        // pointer, which holds because the coordinator outlives the card.
        card->setCommand([owner](ProposalCard::Choice, QString id) { return owner->rejectProposal(id); });
        return card;
    }

    // The last turn failed: the error banner with Retry and Dismiss.
    bool showError()
    {
        // This reply stays set after the method returns, so a caller that wants the next turn to
        // succeed must replace it.
        reply = FakeResponse::withStatus(500, "{}");
        // Read before submitting, so that a turn ending quickly is still counted as new.
        const int before = turnsEnded;
        chat().submit(QStringLiteral("hi"));
        return waitForTurnEnd(before) && view->chatView()->retryButton();
    }

    std::unique_ptr<ChatOverlayView> view;

private:
    int m_proposals = 0;
};

// A press as the user makes it: with the mouse, the button takes the focus if its policy lets a click give it;
// from the keyboard, it has it already.
void press(QPushButton* button, bool keyboard)
{
    // QPushButton::click() emits the signals without moving the focus, so the focus a real press
    // would give is set by hand first.
    if (keyboard)
        button->setFocus(Qt::TabFocusReason);
    else if (button->focusPolicy() & Qt::ClickFocus)
        button->setFocus(Qt::MouseFocusReason);
    button->click();
}

TEST_F(ChatFocusTest, AfterACardOrBannerButtonTheInputHasTheFocusAgain)
{
    enum class Button
    {
        confirm,
        allowAlways,
        reject,
        retry,
        dismiss
    };
    const struct
    {
        Button button;
        const char* name;
    } buttons[] = {{Button::confirm, "Confirm"},
                   {Button::allowAlways, "Allow always"},
                   {Button::reject, "Reject"},
                   {Button::retry, "Retry"},
                   {Button::dismiss, "Dismiss"}};
    // Five buttons pressed in two ways make ten rounds on the same view; each round makes its own
    // card or banner and waits until it is gone.
    for (const auto& row : buttons) {
        for (bool keyboard : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (keyboard ? " by keyboard" : " by mouse"));
            QPushButton* button = nullptr;
            // Becomes null when the widget is deleted, so the wait below can accept either a
            // deleted or a merely hidden card or banner.
            QPointer<QWidget> goes;
            if (row.button == Button::retry || row.button == Button::dismiss) {
                ASSERT_TRUE(showError());
                button =
                    row.button == Button::retry ? view->chatView()->retryButton() : view->chatView()->dismissButton();
                goes = view->chatView()->errorBanner();
                // Set only once the error is showing, so that the turn started by Retry gets an
                // answer instead of another 500.
                reply = streamedReply({QStringLiteral("Back again")});
            } else {
                ProposalCard* card = showProposal();
                ASSERT_NE(card, nullptr);
                button = row.button == Button::confirm       ? card->confirmButton()
                         : row.button == Button::allowAlways ? card->allowAlwaysButton()
                                                             : card->rejectButton();
                goes = card;
            }
            // Each round starts with the focus in the editor. A button that refuses click focus
            // must leave it there, and one that takes the focus must give it back.
            editor()->setFocus(Qt::OtherFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), editor());

            const int before = turnsEnded;
            press(button, keyboard);
            // The card or banner goes once the command has run (Retry's new turn clears the error).
            ASSERT_TRUE(waitUntil([&] { return goes.isNull() || !goes->isVisible(); }));
            if (row.button == Button::retry) {
                // Lets the retried turn finish, so that it does not run on into the next round and
                // upset its turn count.
                ASSERT_TRUE(waitForTurnEnd(before));
            }
            // Handles what the removal left in the event queue, so a focus change that arrives
            // late is seen by the check.
            QCoreApplication::processEvents();
            EXPECT_EQ(QApplication::focusWidget(), editor());
        }
    }
}

TEST_F(ChatFocusTest, TabPassesTheBubblesByAndAClickShowsNoCaret)
{
    for (MessageBubble* bubble : view->chatView()->messageBubbles()) {
        // The search is recursive, so it covers nested widgets too, though not the bubble itself.
        for (QWidget* part : bubble->findChildren<QWidget*>()) {
            // Tests the Tab bit alone: Qt::ClickFocus passes, while Qt::StrongFocus fails because
            // it includes Tab.
            EXPECT_FALSE(part->focusPolicy() & Qt::TabFocus) << part->metaObject()->className();
            if (auto* text = qobject_cast<QTextEdit*>(part)) {
                EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
                // Qt shows a caret in read-only text when it is selectable by keyboard, so only
                // selection by mouse may be on.
                EXPECT_FALSE(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
            }
        }
    }
}

} // namespace
