/*
 * Checks how a chat proposal is drawn as a card and what pressing its buttons sets off. The first
 * tests build a card with no coordinator, compare its texts, icon and buttons by proposal kind,
 * and hand it a command that the test can hold open. The panel tests go the whole way: a proposal
 * is registered, a refresh publishes it, the view shows a card, and a press changes the rules and
 * the chat history. Much of that work runs in coroutines, so the tests wait on a condition before
 * they read results. The last test switches the theme under a card that already exists.
 */
#include <QCoroTimer>
#include <QLabel>
#include <QTimer>
#include <QPushButton>

#include "chat/ChatView.h"
#include "chat/ProposalCard.h"
#include "meetings/NotesSymbolView.h"
#include "chat/ProposalManager.h"
#include "checkins/RuleStore.h"
#include "memory/ChatHistoryStore.h"
#include "support/Contrast.h"
#include "theme/Theme.h"
#include "ui/chat/ChatViewsFixture.h"

using namespace ChatViewsTest;
using namespace CoordinatorTest;

namespace {

// Sets the fields common to every kind and leaves the payload (event, reminder, forget,
// thresholds) unset. A test that needs one adds it afterwards, and a test of the fallback texts
// leaves it out. The creation time is fixed, so nothing depends on the real clock.
RuleProposal proposalOf(RuleProposal::Kind kind, const QString& proposalId, const QString& name)
{
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = proposalId;
    p.kind = kind;
    p.name = name;
    p.createdAt = utc(2025, 3, 9, 12);
    return p;
}

TEST(ProposalCard, HeadlineDetailAndAllowAlwaysByKind)
{
    FixedFormatting formatting;
    RuleProposal rule = proposalOf(RuleProposal::Kind::rule, "p1", "YouTube limit");
    rule.thresholdMinutes = 20;
    rule.cooldownMinutes = 120;
    // Copied after the threshold and cooldown are set, so the two rules differ in their excluded
    // modes alone. With no modes the detail ends in a dash; with two it lists their names.
    RuleProposal quiet = rule;
    quiet.excludedModes = {CoachMode::focus, CoachMode::studying};
    RuleProposal event = proposalOf(RuleProposal::Kind::calendarEvent, "p2", "Dentist");
    event.event = ProposedCalendarEvent{"Dentist", utc(2025, 3, 10, 9, 30), std::nullopt, std::nullopt, std::nullopt};
    RuleProposal eventWithEnd = event;
    eventWithEnd.event->end = utc(2025, 3, 10, 10, 15);
    // An event proposal without its payload: the headline still has the name, and the detail is
    // expected to be empty.
    RuleProposal bareEvent = proposalOf(RuleProposal::Kind::calendarEvent, "p3", "Bare");
    RuleProposal reminder = proposalOf(RuleProposal::Kind::reminder, "p4", "Call mom");
    reminder.reminder = ProposedReminder{"Call mom", std::nullopt, std::nullopt};
    RuleProposal dueReminder = reminder;
    dueReminder.reminder->due = utc(2025, 3, 11, 18);
    RuleProposal setting = proposalOf(RuleProposal::Kind::settingsChange, "p5", "Persona");
    RuleProposal forget = proposalOf(RuleProposal::Kind::forgetMemory, "p6", "old job");
    forget.forget = ProposedForget{};
    forget.forget->summary = "Notes about the old job";
    // Without a summary to quote, the detail falls back on the proposal's name, "old job".
    RuleProposal bareForget = proposalOf(RuleProposal::Kind::forgetMemory, "p7", "old job");

    struct Case
    {
        RuleProposal proposal;
        QString headline;
        QString detail;
        bool allowAlways;
        QString symbol;
    };
    // One row per kind, plus variants for optional data. An event from 09:30 to 10:15 on one day
    // prints the date once and then just the closing time. Rules and forget proposals expect no
    // "Allow always" button, so each of those writes is confirmed by itself.
    const Case cases[] = {
        {rule, "Proposed rule: YouTube limit", "After 20 min \u00B7 cooldown 120 min \u00B7 quiet in: \u2014", false,
         "checklist"},
        {quiet, "Proposed rule: YouTube limit", "After 20 min \u00B7 cooldown 120 min \u00B7 quiet in: Focus, Studying",
         false, "checklist"},
        {event, "Add calendar event: Dentist", "2025-03-10 09:30", true, "calendar.badge.plus"},
        {eventWithEnd, "Add calendar event: Dentist", "2025-03-10 09:30 \u2013 10:15", true, "calendar.badge.plus"},
        {bareEvent, "Add calendar event: Bare", "", true, "calendar.badge.plus"},
        {reminder, "Add reminder: Call mom", "No due date", true, "bell.badge"},
        {dueReminder, "Add reminder: Call mom", "Due 2025-03-11 18:00", true, "bell.badge"},
        {setting, "Change setting: Persona",
         "Runs immediately on confirm \u00B7 \"Allow always\" skips future asks for this kind", true, "gearshape"},
        {forget, "Forget memory (permanent)", "Notes about the old job \u00B7 can't be undone", false, "trash"},
        {bareForget, "Forget memory (permanent)", "old job \u00B7 can't be undone", false, "trash"},
    };
    for (const Case& c : cases) {
        ProposalCard card(nullptr, c.proposal);
        EXPECT_EQ(card.headlineLabel()->text(), c.headline);
        // The detail is asked of the static function with fixed formatting, so the expected dates
        // and times hold whatever the locale of the machine.
        EXPECT_EQ(ProposalCard::detail(c.proposal, formatting), c.detail) << c.headline.toStdString();
        // Where the choice is not offered the button does not exist at all, so callers must test
        // the pointer before they use it.
        EXPECT_EQ(card.allowAlwaysButton() != nullptr, c.allowAlways) << c.headline.toStdString();
        EXPECT_EQ(card.confirmButton()->text(), QStringLiteral("Confirm"));
        auto* icon = card.findChild<NotesSymbolView*>(QStringLiteral("proposalIcon"));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->symbol(), c.symbol) << c.headline.toStdString();
        EXPECT_EQ(card.rejectButton()->text(), QStringLiteral("Reject"));
        if (card.allowAlwaysButton()) {
            EXPECT_EQ(card.allowAlwaysButton()->text(), QStringLiteral("Allow always"));
            // Left of "Reject".
            card.resize(500, 120);
            card.show();
            // The layout places the buttons while events are handled. Read before that, both x()
            // values could still be the initial ones.
            QCoreApplication::processEvents();
            EXPECT_LT(card.allowAlwaysButton()->x(), card.rejectButton()->x());
        }
    }
    // Markup in a proposal's name is shown as typed.
    ProposalCard marked(nullptr, proposalOf(RuleProposal::Kind::rule, "p8", "<b>bold</b>"));
    EXPECT_EQ(marked.headlineLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(marked.detailLabel()->textFormat(), Qt::PlainText);
}

// A double click must not confirm a write twice, however the coordinator treats repeats: the card itself runs
// one choice at a time.
TEST(ProposalCard, ASecondPressWhileTheFirstRunsIsIgnored)
{
    // A calendar event is used because its card has all three buttons, and each of them is pressed
    // below.
    ProposalCard card(nullptr, proposalOf(RuleProposal::Kind::calendarEvent, "p1", "Dentist"));
    QList<std::pair<ProposalCard::Choice, QString>> calls;
    bool release = false;
    // The call is recorded before the first suspension, so it can be counted as soon as click()
    // returns. After that the command stays unfinished until the test sets release.
    card.setCommand([&](ProposalCard::Choice choice, QString id) -> QCoro::Task<void> {
        calls.append({choice, id});
        QTimer timer;
        timer.setInterval(1);
        // Each round gives control back to the event loop for about a millisecond, so the test
        // goes on while the command is still running.
        while (!release) {
            timer.start();
            co_await qCoro(timer).waitForTimeout();
        }
    });
    card.confirmButton()->click();
    card.confirmButton()->click();
    card.allowAlwaysButton()->click();
    card.rejectButton()->click();
    // Four presses on three buttons give one call: the later ones are dropped, not queued to run
    // afterwards.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().first, ProposalCard::Choice::confirm);
    EXPECT_EQ(calls.first().second, QStringLiteral("p1"));
    EXPECT_FALSE(card.confirmButton()->isEnabled());
    EXPECT_FALSE(card.rejectButton()->isEnabled());

    // Once it has run (a failed write leaves the card), the card takes a choice again.
    release = true;
    // Waiting runs the event loop, which lets the held coroutine wake, see release and return.
    ASSERT_TRUE(waitUntil([&] { return !card.isBusy(); }));
    EXPECT_TRUE(card.confirmButton()->isEnabled());
    // Release is still set, so this second command ends without waiting.
    card.allowAlwaysButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !card.isBusy(); }));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.last().first, ProposalCard::Choice::allowAlways);
}

class ProposalCardInPanel : public ChatViewsTest::Fixture
{
protected:
    // Registering alone is not enough for these tests: the refresh at the test clock's time
    // follows it so that the view has the new proposal before its cards are counted.
    void propose(const RuleProposal& proposal)
    {
        coordinator->proposals().registerProposal(proposal);
        run(coordinator->refresh(clock.now()));
    }
    // Counts messages that contain the text, so a note written twice shows up as 2.
    int notesWith(const QString& text) const
    {
        int n = 0;
        for (const ChatMessage& message : coordinator->history().messages())
            n += message.text.contains(text) ? 1 : 0;
        return n;
    }
};

TEST_F(ProposalCardInPanel, ADoubleClickOnConfirmCreatesTheRuleOnceAndTheCardGoes)
{
    ChatView view(coordinator.get(), &overlay);
    view.resize(400, 500);
    view.show();
    RuleProposal first = proposalOf(RuleProposal::Kind::rule, "r1", "Reddit limit");
    first.thresholdMinutes = 15;
    propose(first);
    // A second proposal that nobody confirms, to show that just the confirmed card goes.
    propose(proposalOf(RuleProposal::Kind::settingsChange, "s1", "Persona"));
    ASSERT_EQ(view.proposalCards().size(), 2);
    EXPECT_EQ(view.proposalCards().at(0)->proposal().proposalId, QStringLiteral("r1"));
    EXPECT_EQ(view.proposalCards().at(1)->proposal().proposalId, QStringLiteral("s1"));
    // The store may already hold rules, so the test compares with this count and not with a fixed
    // number.
    const int rulesBefore = int(coordinator->rules().rules().size());

    // Confirming may delete the card, even during the first click. QPointer turns null then, and
    // the second click is skipped instead of reaching a dead object.
    QPointer<ProposalCard> card = view.proposalCards().first();
    card->confirmButton()->click();
    if (card)
        card->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return coordinator->state().pendingProposals.size() == 1; }));
    // Lets the view handle events still queued after the state changed, before its cards are
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(coordinator->rules().rules().size(), rulesBefore + 1);
    EXPECT_EQ(notesWith(QStringLiteral("Rule is now active: Reddit limit.")), 1);
    ASSERT_EQ(view.proposalCards().size(), 1);
    EXPECT_EQ(view.proposalCards().first()->proposal().proposalId, QStringLiteral("s1"));

    view.proposalCards().first()->rejectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view.proposalCards().isEmpty(); }));
    EXPECT_EQ(notesWith(QStringLiteral("Dismissed the pending proposal: Persona.")), 1);
}

} // namespace

// The card's detail line follows a theme switch made while it is shown.
TEST(ProposalCard, TheDetailStaysReadableAcrossAThemeSwitch)
{
    // Both directions are tried, since a colour kept from the old theme could still be readable
    // one way round.
    for (const auto& [from, to] : {std::pair{ThemePreference::light, ThemePreference::dark},
                                   std::pair{ThemePreference::dark, ThemePreference::light}}) {
        QWidget window;
        Theme::apply(&window, from);
        // The theme is applied before the card is built and again after, so the card has to react
        // to the change. The window owns the card and deletes it at the end of each round.
        auto* card = new ProposalCard(nullptr, proposalOf(RuleProposal::Kind::rule, "p9", "Focus"), &window);
        Theme::apply(&window, to);
        const QColor surface = ZezerEzudu::surface().resolve(*ThemePreferences::appearance(to));
        const QLabel* detail = card->detailLabel();
        // The colour is looked up by the label's own foreground role, so this measures the text as
        // painted against the new theme's surface.
        EXPECT_GE(Contrast::ratio(detail->palette().color(detail->foregroundRole()), surface), 4.5)
            << ThemePreferences::id(to).toStdString();
    }
}
