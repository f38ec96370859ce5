/*
 * Feeds lists of actions to ActionApplication and checks what they leave behind in the fixture's
 * stores. The ordering is first tested as a plain function; the later tests then run apply, where
 * proposals are queued with a chat note, contexts are stored with an expiry, and a refresh closes
 * the list. Temporary modes also leave a revert with the manual scheduler, which runs when a test
 * advances that scheduler. GoogleTest builds a new fixture for each test, so state carries over
 * between calls within one test but not between tests.
 */
#include "CommandsFixture.h"

#include "support/QtPrinters.h"

namespace {

using namespace std::chrono_literals;

DarorAction settingsAction(const QString& proposalId, const QString& key, const QString& value)
{
    return DarorAction::updateSettings(CommandsFixture::settingsProposal(proposalId, key, JSONValue::string(value)));
}

DarorAction contextAction(const QString& text, int minutes = 30, bool suppress = true)
{
    return DarorAction::addContext(DarorAction::Context{text, minutes, std::nullopt, suppress});
}

// What an ordering test compares: the proposal id of a proposal, the text of a context.
QStringList labels(const QList<DarorAction>& actions)
{
    QStringList out;
    // An action is taken to hold either a proposal or a context: without a proposal, context() is
    // dereferenced unchecked, so keep other kinds out of the ordering cases.
    for (const DarorAction& action : actions)
        out.append(action.proposal() ? action.proposal()->proposalId : action.context()->text);
    return out;
}

class ActionApplicationTest : public CommandsFixture
{
};

// The ordering is a stable split: mascot changes move to the front, and both groups keep their own
// order. So [ctx, color, m] becomes [m, ctx, color]. The key has to match exactly; neither
// "Mascot" nor " mascot" is moved.
TEST_F(ActionApplicationTest, MascotChangesComeFirstAndEverythingElseKeepsTheModelsOrder)
{
    struct Case
    {
        const char* name;
        QList<DarorAction> actions;
        QStringList expected;
    };
    const QList<Case> cases{
        {"mascot moves before context and colour",
         {contextAction("ctx"), settingsAction("color", "mascotColorScheme", "brown"),
          settingsAction("m", "mascot", "axolotl")},
         {"m", "ctx", "color"}},
        {"two mascot changes keep their order",
         {settingsAction("mode", "mode", "focus"), settingsAction("m1", "mascot", "axolotl"), contextAction("ctx"),
          settingsAction("m2", "mascot", "mouse")},
         {"m1", "m2", "mode", "ctx"}},
        {"other spellings of the key keep their place",
         {contextAction("ctx"), settingsAction("upper", "Mascot", "axolotl"),
          settingsAction("space", " mascot", "axolotl")},
         {"ctx", "upper", "space"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(labels(ActionApplication::orderedForApplication(c.actions)), c.expected) << c.name;
}

TEST_F(ActionApplicationTest, AppliesInApplicationOrderAndRefreshesOnceAtTheEnd)
{
    wait(actions.apply({contextAction("in the library", 45, false), settingsAction("c", "mascotColorScheme", "brown"),
                        settingsAction("m", "mascot", "axolotl")}));

    // Nothing is allowed always: both settings changes wait, the mascot's first.
    const QList<RuleProposal> pending = proposals.pendingProposals();
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(pending[0].proposalId, "m");
    EXPECT_EQ(pending[1].proposalId, "c");
    EXPECT_EQ(chatTexts(), (QStringList{"Queued for your confirmation: Set mascot — confirm it in the banner above.",
                                        "Queued for your confirmation: Set mascotColorScheme — confirm it in the "
                                        "banner above."}));
    ASSERT_EQ(situational.contexts().size(), 1);
    const TemporaryContext stored = situational.contexts().first();
    EXPECT_EQ(stored.text, "in the library");
    EXPECT_EQ(stored.source, "explicit_user");
    EXPECT_FALSE(stored.suppressesInterventions);
    EXPECT_EQ(stored.expiresAt, clock.now().addSecs(45 * 60));
    // Three actions, one refresh: it belongs to the list as a whole, not to each action.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(chat.messages().size(), 2) << "the chat shows the notes at once";

    refreshes = 0;
    wait(actions.apply({}));
    EXPECT_EQ(refreshes, 1) << "an empty reply still refreshes";
}

TEST_F(ActionApplicationTest, RuleProposalsAreQueuedOnceWhateverIsAllowedAlways)
{
    settings.update([](AppSettings& s) { s.actionConfirmations = {{"rule", false}}; });
    RuleProposal rule = proposalOf(RuleProposal::Kind::rule, "r1", "Evening focus");
    rule.thresholdMinutes = 20;
    wait(actions.apply({DarorAction::proposeRule(rule)}));
    RuleProposal again = rule;
    // Only the id changes, yet the second apply neither queues nor writes another note, so a
    // repeat is recognised by something other than its id.
    again.id = QUuid::createUuid();
    wait(actions.apply({DarorAction::proposeRule(again)}));

    EXPECT_EQ(chatTexts(),
              QStringList{"Queued for your confirmation: Evening focus — confirm it in the banner above."});
    EXPECT_EQ(proposals.pendingProposals().size(), 1);
    EXPECT_TRUE(rules.rules().isEmpty());
}

// Unlike setTemporaryMode, which raises 0 to 1 minute, a context of 0 minutes is stored as it is.
// It expires at the moment it is made, and activeContexts already leaves out a context whose
// expiry equals the given time.
TEST_F(ActionApplicationTest, ContextMinutesAreTakenAsGiven)
{
    wait(actions.apply({contextAction("gone at once", 0)}));
    ASSERT_EQ(situational.contexts().size(), 1);
    EXPECT_EQ(situational.contexts().first().expiresAt, clock.now());
    EXPECT_TRUE(situational.activeContexts(clock.now()).isEmpty());
}

TEST_F(ActionApplicationTest, TemporaryModeIsClampedAndRevertsToOpenEndedWhenItsTimeIsUp)
{
    struct Case
    {
        int minutes;
        int lasts;
    };
    // Minutes are held between 1 and 10080, which is 7 * 24 * 60, a week: 0 and -5 become 1, 90
    // stays, and 20000 drops to 10080.
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{90, 90}, Case{20000, 10080}}) {
        SCOPED_TRACE(c.minutes);
        // The passes share one fixture, so without this the size check below would count earlier
        // contexts too.
        situational.clear();
        wait(actions.setTemporaryMode(CoachMode::studying, c.minutes));
        EXPECT_EQ(settings.settings().mode, CoachMode::studying);
        ASSERT_EQ(situational.contexts().size(), 1);
        EXPECT_EQ(situational.contexts().first().text, "Mode temporarily set to Studying");
        EXPECT_EQ(situational.contexts().first().expiresAt, clock.now().addSecs(qint64(c.lasts) * 60));
        EXPECT_FALSE(situational.contexts().first().suppressesInterventions);

        // Stops one millisecond before the deadline and then steps onto it, which pins the revert
        // to the exact moment: 90 minutes must still hold at 89:59.999 and be over at 90:00.
        scheduler.advance(std::chrono::minutes(c.lasts) - 1ms);
        EXPECT_EQ(settings.settings().mode, CoachMode::studying);
        const int before = refreshes;
        scheduler.advance(1ms);
        EXPECT_EQ(settings.settings().mode, CoachMode::openEnded);
        EXPECT_EQ(refreshes, before + 1);
        EXPECT_EQ(SettingsStore(dir.path(), KeychainHelper(secrets)).settings().mode, CoachMode::openEnded)
            << "the revert is saved";
    }
}

TEST_F(ActionApplicationTest, ANewTemporaryModeReplacesThePendingRevertAndSetModeCancelsIt)
{
    wait(actions.apply(
        {DarorAction::setTemporaryMode(CoachMode::focus, 10), DarorAction::setTemporaryMode(CoachMode::relaxing, 30)}));
    EXPECT_EQ(scheduler.pendingCount(), 1);
    EXPECT_EQ(situational.contexts().size(), 2);
    scheduler.advance(10min);
    EXPECT_EQ(settings.settings().mode, CoachMode::relaxing) << "the first revert was cancelled";
    scheduler.advance(20min);
    EXPECT_EQ(settings.settings().mode, CoachMode::openEnded);

    wait(actions.setTemporaryMode(CoachMode::focus, 5));
    wait(views.setMode(CoachMode::exercising));
    // Ten minutes go past the five-minute deadline of the focus mode, so a revert that had
    // survived setMode would have fired by now and left openEnded.
    scheduler.advance(10min);
    EXPECT_EQ(settings.settings().mode, CoachMode::exercising) << "a mode the user chose is kept";
}

} // namespace
