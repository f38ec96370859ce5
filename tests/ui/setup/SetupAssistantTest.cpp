/*
 * Drives the setup assistant through its own buttons, over a real coordinator with a fake server,
 * clock, permissions, calendar prompt and settings launcher. A test calls open() before it touches
 * the view; click() then presses a button and waits for the assistant's tasks, and goTo() repeats
 * that on the primary button until a step shows. Saved settings are checked by reading the data
 * folder afresh, not by asking the coordinator. Waits between permission refreshes end only when a
 * test advances the manual scheduler. The loop behind those refreshes is also tested alone, with
 * refreshes the test finishes by hand.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QCoroFuture>
#include <gtest/gtest.h>

#include <memory>

#include "coordinator/AppCoordinator.h"
#include "settings/MotionPreference.h"
#include "settings/SelectableCard.h"
#include "settings/SettingsStyle.h"
#include "settings/SystemSettingsLauncher.h"
#include "setup/PermissionsRefreshLoop.h"
#include "setup/SetupAssistantView.h"
#include "settings/SettingsSymbolView.h"
#include "storage/SettingsStore.h"
#include "platform/VdirCalendarProvider.h"
#include "support/CoordinatorFakes.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/ManualOneShotScheduler.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "theme/Theme.h"
#include "util/Clock.h"

namespace {

using Step = SetupAssistantView::Step;
using namespace std::chrono_literals;

// The fixture leaves the refresh interval of its environment at this default, so advancing the
// scheduler by it reaches exactly the next refresh, whatever its length.
constexpr auto interval = SetupAssistantEnvironment::defaultPermissionsRefreshInterval;

// Starts nothing: records each topic asked for and answers with `line` (empty: the settings were opened).
class RecordingSystemSettings : public SystemSettingsLauncher
{
public:
    QList<SystemSettingsTopic> opened;
    QString line;
    QString open(SystemSettingsTopic topic) override
    {
        opened.append(topic);
        return line;
    }
};

// A coordinator over a fresh data folder and the assistant over it, shown; the waits between the permission
// refreshes run on a manual scheduler.
class SetupAssistantTest : public ::testing::Test
{
protected:
    // May run several times in one test over the same folder, as long as the view and then the
    // coordinator were reset in between. Files written by an earlier pass are still there for the
    // next.
    void open(const QByteArray& settingsJson = {}, const QProcessEnvironment& extra = {})
    {
        // Written before the coordinator exists, so its settings start from this file. An empty
        // argument writes nothing and leaves whatever file the folder already holds.
        if (!settingsJson.isEmpty())
            data.write(QStringLiteral("settings.json"), settingsJson);
        AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString(), &clock);
        // Inserting replaces a variable of the same name, so `extra` wins over the loopback
        // defaults.
        for (const QString& key : extra.keys())
            options.environment->insert(key, extra.value(key));
        options.permissions = permissions;
        options.calendarAccessPrompter = [this](CalendarEntity entity, QString) -> QCoro::Task<bool> {
            asked.append(entity);
            co_return entity == CalendarEntity::events;
        };
        // Has to come after the environment and the prompter are filled in, since the provider is
        // built from both.
        options.calendarProvider =
            VdirCalendarProvider::asking(data.path(), *options.environment, options.calendarAccessPrompter);
        coordinator = std::make_unique<AppCoordinator>(options);
        // Runs the first refresh to its end, so the view is built over a coordinator that has
        // already refreshed once.
        QCoro::waitFor(coordinator->refresh(clock.now()));

        SetupAssistantEnvironment environment;
        environment.motion = std::make_shared<FixedMotionPreference>(true);
        environment.animationClock = &clock;
        environment.scheduler = &scheduler;
        environment.systemSettings = systemSettings;
        // The view gets a plain pointer to the coordinator, which therefore has to outlive it. The
        // two callbacks only count, so neither finishing nor skipping closes the view here.
        view = std::make_unique<SetupAssistantView>(
            coordinator.get(), [this] { ++finished; }, [this] { ++skipped; }, environment);
        view->show();
        settle();
    }

    // Every task the assistant started has ended.
    void settle() const
    {
        // A fatal assertion returns from this helper alone. The calling test carries on after a
        // timeout, although it is reported as failed.
        ASSERT_TRUE(waitUntil([&] { return view->pendingTasks() == 0; }));
    }
    void click(QAbstractButton* button) const
    {
        // Visibility is asked relative to the view, so the answer depends on the step's own layout
        // and not on whether the window itself is on a screen. The check matters because click()
        // on a hidden button would still fire it.
        ASSERT_TRUE(button->isVisibleTo(view.get())) << button->text().toStdString();
        button->click();
        settle();
    }
    // Moves forward only: the target must be the current step or a later one. On the last step the
    // primary button finishes the setup and stays there, so an earlier step is never reached this
    // way.
    void goTo(Step step) const
    {
        while (view->step() != step)
            click(view->primaryButton());
    }
    AppSettings stored() const { return coordinator->settings().settings(); }
    // Opens a second store on the same folder, so a change that exists only in the coordinator's
    // memory does not pass for a saved one.
    AppSettings onDisk() const { return SettingsStore(data.path(), KeychainHelper(nullptr)).settings(); }
    int refreshes() const { return view->permissionsRefresh()->refreshCount(); }

    void TearDown() override
    {
        // The view goes first because it points at the coordinator. Tests that open more than once
        // reset the two in the same order.
        view.reset();
        coordinator.reset();
    }

    // Declared ahead of the coordinator and the view, which use the server's address, the folder,
    // the clock and the scheduler; members are destroyed in reverse order, so these go last.
    FakeHttpServer server;
    TempDir data;
    FakeClock clock{QDateTime(QDate(2025, 3, 9), QTime(14, 0), QTimeZone::utc())};
    ManualScheduler scheduler;
    // Shared with the coordinator's options, so a test can flip `granted` while the assistant is
    // open and have the next refresh find it.
    std::shared_ptr<ScriptedPermissions> permissions = std::make_shared<ScriptedPermissions>();
    std::unique_ptr<AppCoordinator> coordinator;
    std::unique_ptr<SetupAssistantView> view;
    int finished = 0;
    int skipped = 0;
    // The calendar access prompt: asked for each entity, granting events and refusing reminders.
    QList<CalendarEntity> asked;
    std::shared_ptr<RecordingSystemSettings> systemSettings = std::make_shared<RecordingSystemSettings>();
};

TEST_F(SetupAssistantTest, NavigationFollowsTheStepTable)
{
    // Each row makes a round trip from its step. For roles: Continue to persona, back to roles,
    // back again to welcome, then forward to roles so that the next row starts from a known place.
    open();
    const struct
    {
        Step step;
        bool skip;
        bool back;
        // Null stands for a step without a counter: the label must be hidden and its text empty as
        // well.
        const char* counter;
        const char* primary;
        Step next;
        Step previous;
    } table[] = {
        {Step::welcome, true, false, nullptr, "Get started", Step::roles, Step::welcome},
        {Step::roles, false, true, "Step 2 of 5", "Continue", Step::persona, Step::welcome},
        {Step::persona, false, true, "Step 3 of 5", "Continue", Step::permissions, Step::roles},
        {Step::permissions, false, true, "Step 4 of 5", "Continue", Step::done, Step::persona},
        {Step::done, false, false, nullptr, "Start chatting", Step::done, Step::permissions},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(int(row.step));
        goTo(row.step);
        for (Step shown : {Step::welcome, Step::roles, Step::persona, Step::permissions, Step::done})
            EXPECT_EQ(view->stepPage(shown)->isVisibleTo(view.get()), shown == row.step);
        EXPECT_EQ(view->skipButton()->isVisibleTo(view.get()), row.skip);
        EXPECT_EQ(view->backButton()->isVisibleTo(view.get()), row.back);
        EXPECT_EQ(view->stepCounter()->isVisibleTo(view.get()), row.counter != nullptr);
        EXPECT_EQ(view->stepCounter()->text(), row.counter ? row.counter : "");
        EXPECT_EQ(view->primaryButton()->text(), row.primary);
        EXPECT_TRUE(view->primaryButton()->isEnabled());
        // The last step is left out of the forward trip because its button finishes the setup, and
        // `finished` must still be 0 after the loop.
        if (row.step != Step::done) {
            click(view->primaryButton());
            EXPECT_EQ(view->step(), row.next);
            view->goBack();
            EXPECT_EQ(view->step(), row.step);
        }
        // Called directly, not through the button, so it also covers the steps without one:
        // welcome stays where it is, and done returns to permissions.
        view->goBack();
        EXPECT_EQ(view->step(), row.previous);
        goTo(row.step);
    }
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(skipped, 0);

    // "Start chatting" records completion, then hands over; the step stays.
    click(view->primaryButton());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(skipped, 0);
    // Read from disk, so the flag must have been saved by the time the click's tasks have ended.
    EXPECT_TRUE(onDisk().hasCompletedOnboarding);
    EXPECT_EQ(view->step(), Step::done);
}

TEST_F(SetupAssistantTest, SkipWritesOnlyTheOnboardingFlag)
{
    open(R"({"roles": ["tutor"], "companionPersona": "deadpanRoommate", "mode": "studying",
             "accentChoice": "mint", "mascot": "axolotl"})");
    // Taken after opening, so anything the start itself filled in is on both sides of the
    // comparison. The only difference allowed afterwards is the flag.
    const AppSettings before = stored();
    ASSERT_FALSE(before.hasCompletedOnboarding);
    click(view->skipButton());
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(finished, 0);
    AppSettings expected = before;
    expected.hasCompletedOnboarding = true;
    EXPECT_EQ(onDisk(), expected);
    EXPECT_EQ(view->step(), Step::welcome);
}

TEST_F(SetupAssistantTest, RoleAndPersonaChoicesAreStoredAtOnceAndRecapped)
{
    open();
    goTo(Step::roles);
    const QList<QCheckBox*>& boxes = view->roleBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes.at(0)->text(), "Accountability partner");
    // A fresh folder starts with the partner role alone, which is the state the clicks below build
    // on.
    EXPECT_TRUE(boxes.at(0)->isChecked());
    EXPECT_FALSE(boxes.at(1)->isChecked());

    // Tutor first, then the partner off and on again: the recap keeps list order.
    click(boxes.at(1));
    // The set goes from partner, to both, to tutor alone. The next click adds the partner last,
    // yet the recap names it first; the two after that empty the set.
    click(boxes.at(0));
    EXPECT_EQ(onDisk().roles, std::set<AssistantRole>{AssistantRole::tutor});
    EXPECT_EQ(view->rolesRecapValue()->text(), "Tutor");
    click(boxes.at(0));
    EXPECT_EQ(view->rolesRecapValue()->text(), "Accountability partner + Tutor");
    click(boxes.at(0));
    click(boxes.at(1));
    EXPECT_TRUE(onDisk().roles.empty());
    EXPECT_FALSE(boxes.at(0)->isChecked());
    // No roles is a valid choice with its own wording. The recap is read while the roles step is
    // still showing, so it must follow each click and not wait for its step to be visited.
    EXPECT_EQ(view->rolesRecapValue()->text(), "None — plain companion");

    goTo(Step::persona);
    const QList<SelectableCard*>& cards = view->personaCards();
    ASSERT_EQ(cards.size(), 5);
    EXPECT_TRUE(cards.at(0)->isSelected());
    // Choosing a card must also clear the earlier choice, as just one persona is stored.
    click(cards.at(2));
    EXPECT_TRUE(cards.at(2)->isSelected());
    EXPECT_FALSE(cards.at(0)->isSelected());
    EXPECT_EQ(onDisk().companionPersona, CompanionPersona::doomedCreature);
    EXPECT_EQ(view->personaRecapValue()->text(), "Academically Doomed Creature");
}

// A change confirmed in chat while the assistant is open shows in it, and a later click there changes only its own
// role, so it never undoes the chat's change.
TEST_F(SetupAssistantTest, AChangeMadeElsewhereSurvivesALaterClick)
{
    open();
    goTo(Step::roles);
    // Goes to the coordinator directly, past the view. The checks that follow do not settle first,
    // so the view must have caught up by the time the update has ended.
    QCoro::waitFor(coordinator->updateSettings([](AppSettings& settings) {
        settings.roles.insert(AssistantRole::tutor);
        settings.companionPersona = CompanionPersona::judgmentalAnimal;
    }));
    EXPECT_TRUE(view->roleBoxes().at(1)->isChecked());
    EXPECT_TRUE(view->personaCards().at(3)->isSelected());

    // Unticks the partner when both roles are stored, leaving the tutor. Had the view saved its
    // own older set, partner alone, without the partner, the result would be empty and the tutor
    // lost.
    click(view->roleBoxes().at(0));
    EXPECT_EQ(onDisk().roles, std::set<AssistantRole>{AssistantRole::tutor});
    EXPECT_EQ(onDisk().companionPersona, CompanionPersona::judgmentalAnimal);
    EXPECT_FALSE(view->roleBoxes().at(0)->isChecked());
    EXPECT_TRUE(view->roleBoxes().at(1)->isChecked());
}

TEST_F(SetupAssistantTest, PermissionRefreshRunsOnlyWhileThePermissionsStepIsShown)
{
    open();
    EXPECT_FALSE(view->permissionsRefresh()->isRunning());
    goTo(Step::persona);
    // Four whole intervals pass before the permissions step is reached. A loop started too early
    // would show up here as a count above 0 or a pending wait.
    scheduler.advance(interval * 4);
    EXPECT_EQ(refreshes(), 0);
    EXPECT_EQ(scheduler.pendingCount(), 0);

    click(view->primaryButton());
    ASSERT_EQ(view->step(), Step::permissions);
    EXPECT_EQ(view->screenStatus()->text(), "Not enabled yet");
    EXPECT_TRUE(view->enableScreenButton()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->openSettingsButton()->isVisibleTo(view.get()));
    // Arrival refreshes at once; the next one waits the whole interval.
    EXPECT_EQ(refreshes(), 1);
    // Granted only after the arrival refresh has run, so the status can change through the next
    // periodic refresh and nothing else.
    permissions->granted = true;
    // Stops one millisecond short, and the count must hold; the last millisecond then brings the
    // second refresh. Together they pin the wait to the exact interval.
    scheduler.advance(interval - 1ms);
    EXPECT_EQ(refreshes(), 1);
    scheduler.advance(1ms);
    settle();
    EXPECT_EQ(refreshes(), 2);
    ASSERT_TRUE(waitUntil([&] { return view->screenStatus()->text() == "Enabled"; }));
    EXPECT_EQ(view->screenStatusSymbol()->symbol(), "checkmark.circle.fill");
    EXPECT_FALSE(view->enableScreenButton()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->openSettingsButton()->isVisibleTo(view.get()));
    // The next wait is scheduled only once a refresh has landed, so the test waits for it. Without
    // this, the check for 0 after leaving could pass simply because no wait existed yet.
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 1; }));

    // Leaving the step ends the wait at once; coming back refreshes at once again.
    click(view->backButton());
    EXPECT_FALSE(view->permissionsRefresh()->isRunning());
    EXPECT_EQ(scheduler.pendingCount(), 0);
    scheduler.advance(interval * 4);
    EXPECT_EQ(refreshes(), 2);
    click(view->primaryButton());
    EXPECT_EQ(refreshes(), 3);
    settle();
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 1; }));

    // Closing the window stops it too; showing it again on this step restarts it.
    view->hide();
    // Checked right after hide() without settling: the wait must be dropped within the call
    // itself. The count after show() is likewise read before any task can be waited for.
    EXPECT_EQ(scheduler.pendingCount(), 0);
    scheduler.advance(interval * 4);
    EXPECT_EQ(refreshes(), 3);
    view->show();
    EXPECT_EQ(refreshes(), 4);
    settle();
}

// The colour a label is drawn in: its palette's colour for the role it draws its text with.
QColor shownColour(const QLabel* label)
{
    return label->palette().color(label->foregroundRole());
}

TEST_F(SetupAssistantTest, EnabledShowsGreenWithItsCheckmarkInBothThemes)
{
    for (ThemePreference theme : {ThemePreference::light, ThemePreference::dark}) {
        SCOPED_TRACE(ThemePreferences::id(theme).toStdString());
        // Both passes begin ungranted, and each builds a new coordinator and view over the same
        // folder.
        permissions->granted = false;
        open();
        Theme::apply(view.get(), theme);
        const Appearance appearance = Theme::appearanceOf(view.get());
        // Resolved for the appearance the view really took on, so the expected green is the one
        // belonging to this pass's theme.
        const QColor green = ZezerEzudu::success().resolve(appearance);
        goTo(Step::permissions);
        EXPECT_EQ(view->screenStatus()->text(), "Not enabled yet");
        // Without this the later match with green would prove nothing, since a label that was
        // green from the start would pass too.
        EXPECT_NE(shownColour(view->screenStatus()), green);
        EXPECT_EQ(view->screenStatusSymbol()->color(), SettingsStyle::secondary(view.get()));

        // Granted while the step is shown: the periodic refresh turns the row green, label and symbol alike.
        permissions->granted = true;
        scheduler.advance(interval);
        settle();
        ASSERT_TRUE(waitUntil([&] { return view->screenStatus()->text() == "Enabled"; }));
        EXPECT_EQ(shownColour(view->screenStatus()), green);
        EXPECT_EQ(view->screenStatusSymbol()->symbol(), "checkmark.circle.fill");
        EXPECT_EQ(view->screenStatusSymbol()->color(), green);

        // And back: the secondary colour again.
        permissions->granted = false;
        scheduler.advance(interval);
        settle();
        ASSERT_TRUE(waitUntil([&] { return view->screenStatus()->text() == "Not enabled yet"; }));
        EXPECT_NE(shownColour(view->screenStatus()), green);
        view.reset();
        coordinator.reset();
    }
}

TEST_F(SetupAssistantTest, OpenDesktopSettingsOpensTheDesktopsOwnOrSaysWhatToDo)
{
    open();
    goTo(Step::permissions);
    EXPECT_EQ(view->openSettingsButton()->text(), "Open Desktop Settings");
    // Opening the settings must not trigger a refresh of its own; the count is compared with this
    // value after the click.
    const int before = refreshes();
    click(view->openSettingsButton());
    EXPECT_EQ(systemSettings->opened, QList<SystemSettingsTopic>{SystemSettingsTopic::screenCapture});
    EXPECT_FALSE(view->settingsNote()->isVisibleTo(view.get()));
    EXPECT_EQ(refreshes(), before);

    // The view holds this same launcher object, so the second click gets the new answer. A
    // non-empty line means the settings were not opened, and the note must show it word for word.
    systemSettings->line = QStringLiteral("Open your desktop's settings yourself.");
    click(view->openSettingsButton());
    EXPECT_EQ(systemSettings->opened.size(), 2);
    EXPECT_TRUE(view->settingsNote()->isVisibleTo(view.get()));
    EXPECT_EQ(view->settingsNote()->text(), systemSettings->line);
}

// A refresh that lands after the step was left schedules no wait; coming back starts a refresh at once, without
// waiting for the one still running.
TEST(PermissionsRefreshLoopTest, ARefreshLandingAfterAStopSchedulesNothing)
{
    ManualScheduler scheduler;
    // One promise for each refresh started, in order. The list's size tells how many began, and
    // finishing an entry decides when that refresh lands.
    QList<std::shared_ptr<QPromise<void>>> running;
    PermissionsRefreshLoop loop(
        [&running]() -> QCoro::Task<void> {
            // Held by both the list and the suspended coroutine, so it lives until the test has
            // finished it.
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            running.append(promise);
            QFuture<void> landed = promise->future();
            co_await landed;
        },
        scheduler, 100ms);

    loop.start();
    ASSERT_EQ(running.size(), 1);
    loop.stop();
    // Starts again while the first refresh is still unfinished, so two are in flight and only the
    // second belongs to the current run.
    loop.start();
    EXPECT_EQ(running.size(), 2);
    running.at(0)->finish();
    ASSERT_TRUE(waitUntil([&] { return running.at(0)->future().isFinished(); }));
    // Lets the awaiting coroutine resume. Without it the check for 0 would hold merely because the
    // first refresh had not yet been seen to land.
    QCoreApplication::processEvents();
    EXPECT_EQ(scheduler.pendingCount(), 0);

    // Landing the current run's refresh is what schedules the wait, and its 100 ms then start the
    // third.
    running.at(1)->finish();
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 1; }));
    scheduler.advance(100ms);
    EXPECT_EQ(running.size(), 3);
    loop.stop();
    running.at(2)->finish();
    QCoreApplication::processEvents();
    EXPECT_EQ(scheduler.pendingCount(), 0);
    // Counts refreshes started, including the one overtaken by a restart and the one that landed
    // after the stop.
    EXPECT_EQ(loop.refreshCount(), 3);
}

TEST_F(SetupAssistantTest, CalendarRowsOfferARequestUntilAccessIsGranted)
{
    const struct
    {
        // Null means no access file at all. That row has to come first, because the file written
        // by a later row stays in the folder.
        const char* events;
        bool request;
        const char* symbol;
    } table[] = {
        {nullptr, true, "circle"},
        {"denied", true, "circle"},
        {"granted", false, "checkmark.circle.fill"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.events ? row.events : "not requested");
        // Builds, for example, {"events": "denied"}. It names no reminders, so the second row
        // keeps its request button in each pass.
        if (row.events)
            data.write(QStringLiteral("calendar-access.json"), QByteArray(R"({"events": ")") + row.events + R"("})");
        open();
        goTo(Step::permissions);
        EXPECT_EQ(view->requestButtons().at(0)->isVisibleTo(view.get()), row.request);
        EXPECT_EQ(view->accessSymbols().at(0)->symbol(), row.symbol);
        // Reminders were never asked for.
        EXPECT_TRUE(view->requestButtons().at(1)->isVisibleTo(view.get()));
        view.reset();
        coordinator.reset();
    }
}

TEST_F(SetupAssistantTest, RequestAsksThroughThePromptAndARefusalLeavesTheRowAsItWas)
{
    open();
    goTo(Step::permissions);
    click(view->requestButtons().at(0));
    EXPECT_EQ(asked, QList<CalendarEntity>{CalendarEntity::events});
    EXPECT_EQ(view->accessSymbols().at(0)->symbol(), "checkmark.circle.fill");
    EXPECT_FALSE(view->requestButtons().at(0)->isVisibleTo(view.get()));

    // A refusal has to leave the button working: the second click must reach the prompt again,
    // taking the reminders count from 1 to 2.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        click(view->requestButtons().at(1));
        EXPECT_EQ(asked.count(CalendarEntity::reminders), attempt);
        EXPECT_EQ(view->accessSymbols().at(1)->symbol(), "circle");
        EXPECT_TRUE(view->requestButtons().at(1)->isVisibleTo(view.get()));
    }
}

// Every text a step shows, its buttons' and labels' alike.
QString shownTexts(const QWidget* root)
{
    // The search goes through all descendants, hidden ones included, so tooltips and accessible
    // names of pages not showing are collected too. The line breaks keep a phrase from matching
    // across two neighbouring texts.
    QStringList shown;
    for (const QLabel* label : root->findChildren<QLabel*>())
        shown << label->text() << label->toolTip() << label->accessibleName();
    for (const QAbstractButton* button : root->findChildren<QAbstractButton*>())
        shown << button->text() << button->toolTip() << button->accessibleName();
    return shown.join(QLatin1Char('\n'));
}

TEST_F(SetupAssistantTest, NoStepSpeaksOfTheMacOrItsMechanics)
{
    permissions->granted = false;
    open();
    for (Step step : {Step::welcome, Step::roles, Step::persona, Step::permissions, Step::done}) {
        goTo(step);
        const QString all = shownTexts(view.get());
        // The comparison is case-sensitive, so "Mac" does not cover "macOS" and both are listed.
        for (const char* word : {"menu bar", "Mac", "macOS", "Finder", "System Settings", "\u2318", "bundle ID"})
            EXPECT_FALSE(all.contains(QString::fromUtf8(word))) << int(step) << " " << word;
    }
    // These must be present, which also shows that the collected text is not simply empty.
    EXPECT_TRUE(shownTexts(view.get()).contains("system tray"));
    EXPECT_TRUE(shownTexts(view.get()).contains("Ctrl+Shift+K"));
}

TEST_F(SetupAssistantTest, EverySymbolOnEveryStepHasItsOwnDrawing)
{
    for (bool granted : {false, true}) {
        permissions->granted = granted;
        // Written before opening, so the calendar rows start out granted. The second pass thereby
        // meets the symbols of the enabled state, the first those of the other.
        if (granted)
            data.write(QStringLiteral("calendar-access.json"), R"({"events": "granted", "reminders": "granted"})");
        open();
        QSet<QString> seen;
        for (Step step : {Step::welcome, Step::roles, Step::persona, Step::permissions, Step::done}) {
            goTo(step);
            for (const SettingsSymbolView* symbol : view->findChildren<SettingsSymbolView*>())
                seen.insert(symbol->symbol());
        }
        for (const QString& name : seen)
            EXPECT_TRUE(SettingsSymbolView::hasDrawing(name)) << name.toStdString();
        // Confirms that the pass really reached its intended state; otherwise the drawings of one
        // state could go unchecked unnoticed.
        EXPECT_TRUE(seen.contains(granted ? "checkmark.circle.fill" : "circle"));
        view.reset();
        coordinator.reset();
    }
}

TEST_F(SetupAssistantTest, NoStepShowsAStoredSecret)
{
    const QString cloudKey = QStringLiteral("qk-cloud-secret-4242");
    const QString canvasToken = QStringLiteral("canvas-token-secret-7777");
    QProcessEnvironment secrets;
    secrets.insert(QStringLiteral("QUILLMERE_CLOUD_KEY"), cloudKey);
    secrets.insert(QStringLiteral("CANVAS_API_TOKEN"), canvasToken);
    open({}, secrets);
    // Proves that the key reached the coordinator. Its absence from the texts would mean nothing
    // if it had never been loaded.
    ASSERT_EQ(coordinator->settings().cloudAccessKey(coordinator->context().currentEnvironment()), cloudKey);
    for (Step step : {Step::welcome, Step::roles, Step::persona, Step::permissions, Step::done}) {
        goTo(step);
        const QString all = shownTexts(view.get());
        // Looks for the first eight characters only, "qk-cloud" and "canvas-t", so a shortened or
        // partly masked secret fails as well.
        for (const QString& secret : {cloudKey, canvasToken})
            EXPECT_FALSE(all.contains(secret.left(8))) << int(step);
    }
}

} // namespace
