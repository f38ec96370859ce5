#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <gtest/gtest.h>

#include "coordinator/ManualPollScheduler.h"
#include "pet/PetWindowController.h"
#include "shell/AppDelegate.h"
#include "shell/ChatPanelController.h"
#include "chat/ChatOverlayView.h"
#include "chat/ChatOverlayModel.h"
#include "integrations/ScreenCapturing.h"
#include <QToolButton>
#include "memes/MemeLibrary.h"
#include "storage/InMemorySecretStore.h"
#include "storage/SettingsStore.h"
#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "theme/Theme.h"
#include "util/Clock.h"

namespace {

class RecordingSounds : public SoundPlaying
{
public:
    void play(const QString& name) override { played << name; }
    QStringList played;
};

class RecordingChat : public PlaceholderChatPanel
{
public:
    void showChatOverlay() override
    {
        ++shows;
        PlaceholderChatPanel::showChatOverlay();
    }
    int shows = 0;
};

// Stands for the screen: the password manager the user last switched to is in front until a window of ours comes
// forward, which the panel's showing stands for; every capture is refused as the real one refuses an excluded
// application.
class PanelAwareCapturer : public ScreenCapturing
{
public:
    explicit PanelAwareCapturer(std::shared_ptr<RecordingChat> chat) : m_chat(std::move(chat)) {}

    std::optional<FrontmostContext> frontmostContext() override
    {
        return m_oursFocused || m_chat->shows > m_showsWhenUserSwitched ? ours : vault;
    }
    QCoro::Task<CapturedScreenshot> captureForContext(QSet<QString>, FrontmostContext frontmost) override
    {
        return refuse(frontmost);
    }
    QCoro::Task<CapturedScreenshot> captureForCurrentContext(QSet<QString>) override
    {
        return refuse(*frontmostContext());
    }

    // The user clicks into the password manager, the panel staying open or closed as it was.
    void userSwitchesToVault()
    {
        m_showsWhenUserSwitched = m_chat->shows;
        m_oursFocused = false;
    }
    // A window of ours takes the focus back without being shown again, as an open panel does when a menu closes.
    void oursTakesTheFocus() { m_oursFocused = true; }

    const FrontmostContext vault{QStringLiteral("KeePassXC"), 4242, 77};
    const FrontmostContext ours{QStringLiteral("Quillmere"), 1, 11};
    QList<FrontmostContext> captured;

private:
    QCoro::Task<CapturedScreenshot> refuse(FrontmostContext frontmost)
    {
        captured << frontmost;
        throw ScreenCaptureError::excludedApp(frontmost.applicationID);
        co_return CapturedScreenshot();
    }

    std::shared_ptr<RecordingChat> m_chat;
    int m_showsWhenUserSwitched = 0;
    bool m_oursFocused = false;
};

QAction* itemTitled(const QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// Chooses an item as a person does in the open menu: it pops up, each item of the path becomes the active one (Right
// opens a submenu) and Return activates the last, so Qt's own menu activation runs around the item's handler.
void chooseFromMenu(QMenu* menu, const QStringList& path)
{
    menu->popup(QPoint(200, 200));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QMenu* current = menu;
    for (qsizetype i = 0; i < path.size(); ++i) {
        QAction* item = itemTitled(*current, path.at(i));
        ASSERT_NE(item, nullptr) << path.at(i).toStdString();
        current->setActiveAction(item);
        const bool last = i + 1 == path.size();
        QKeyEvent press(QEvent::KeyPress, last ? Qt::Key_Return : Qt::Key_Right, Qt::NoModifier);
        const QPointer<QMenu> top(menu);
        const QPointer<QMenu> chosenIn(current);
        QApplication::sendEvent(current, &press);
        // Qt still writes to the menus after the item's handler returns (freed memory, were they deleted by then).
        ASSERT_TRUE(top && chosenIn) << "a menu was deleted inside the activation of its own item";
        if (!last) {
            current = item->menu();
            ASSERT_NE(current, nullptr);
            ASSERT_TRUE(waitUntil([&] { return current->isVisible(); }));
        }
    }
}

QStringList titles(const QMenu& menu)
{
    QStringList out;
    for (const QAction* action : menu.actions())
        out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

// A launched shell over a fresh data folder; every endpoint is the local fake server.
class AppDelegateTest : public ::testing::Test
{
protected:
    // beforeLaunch runs once the shell exists, before its launch sequence.
    void launch(const QByteArray& settingsJson = {}, const std::function<void()>& beforeLaunch = {})
    {
        if (!settingsJson.isEmpty())
            data.write("settings.json", settingsJson);
        const QString base = server.baseUrl().toString();
        QProcessEnvironment env;
        env.insert("MARKET_CONFIG_PATH", writeLoopbackMarketConfig(config, server));
        env.insert("QUILLMERE_CLOUD_KEY", "test-key");

        AppDelegate::Options options;
        options.coordinator.directory = data.path();
        options.coordinator.environment = env;
        options.coordinator.clock = &clock;
        options.coordinator.scheduler = std::make_shared<ManualPollScheduler>();
        options.coordinator.secretStore = std::make_shared<InMemorySecretStore>();
        options.coordinator.defaultProviderBaseURL = base + "/v1";
        options.coordinator.bundledMemesDirectory = std::optional<QString>();
        options.sounds = sounds;
        if (injectChatPanel)
            options.chatPanel = chat;
        options.coordinator.capturer = capturer;
        options.registerHotKeys = false;
        options.showTrayIcon = false;
        if (fakePause)
            options.commands.pauseObservation = [this](std::optional<QDateTime> until) -> QCoro::Task<void> {
                pausedUntil = until;
                delegate->coordinator()->state().isPaused = true;
                co_return;
            };
        delegate = std::make_unique<AppDelegate>(std::move(options));
        if (beforeLaunch)
            beforeLaunch();
        delegate->applicationDidFinishLaunching();
        // The start-up task publishes the stored settings; the subscriptions deliver them one turn later.
        AppCoordinator& coordinator = *delegate->coordinator();
        ASSERT_TRUE(
            waitUntil([&] { return coordinator.state().settingsSnapshot == coordinator.settings().settings(); }));
        QCoreApplication::processEvents();
    }

    // The coordinator must not go while the meme library still loads on a worker thread; a reload queued behind
    // the start-up one ends after it.
    void settle() const
    {
        if (!delegate)
            return;
        // The start-up task may queue a further reload while the first wait runs.
        for (int round = 0; round < 3; ++round) {
            QCoro::waitFor(delegate->coordinator()->memeLibrary().reload());
            QCoreApplication::processEvents();
        }
    }
    void TearDown() override { settle(); }

    QLabel& label() const { return *delegate->pet()->label(); }

    FakeHttpServer server;
    TempDir data;
    TempDir config;
    FakeClock clock;
    std::shared_ptr<RecordingSounds> sounds = std::make_shared<RecordingSounds>();
    std::shared_ptr<RecordingChat> chat = std::make_shared<RecordingChat>();
    // Null: the coordinator's own.
    std::shared_ptr<ScreenCapturing> capturer;
    bool injectChatPanel = true;
    std::optional<std::optional<QDateTime>> pausedUntil;
    // False: the menu's pause items go to the coordinator itself.
    bool fakePause = true;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(AppDelegateTest, ChatActivityAndCheckInsDriveTheBuddyAndItsLabel)
{
    launch();
    AppCoordinator& coordinator = *delegate->coordinator();
    DarorView& daror = *delegate->pet()->daror();

    coordinator.chat().onActivityChange(true, false);
    EXPECT_TRUE(daror.state().is(DarorState::Kind::working));
    EXPECT_EQ(label().text(), "thinking…");

    // A check-in in the middle of a reply takes the label; the end of the turn takes it back.
    coordinator.onInterventionFired("Time to stretch?");
    EXPECT_TRUE(daror.state().is(DarorState::Kind::notify));
    EXPECT_EQ(label().text(), "check-in — click me to reply");

    coordinator.chat().onActivityChange(false, true);
    EXPECT_TRUE(daror.state().is(DarorState::Kind::done));
    EXPECT_EQ(label().text(), "done ✓");

    coordinator.chat().onActivityChange(false, false);
    EXPECT_TRUE(daror.state().is(DarorState::Kind::idle));
    EXPECT_TRUE(label().isHidden());

    coordinator.onOpenChatRequested();
    EXPECT_EQ(chat->shows, 1);
    EXPECT_EQ(sounds->played, QStringList({"Glass", "Purr"}));
}

TEST_F(AppDelegateTest, LookAtScreenJudgesTheApplicationInFrontBeforeThePanelComesForward)
{
    auto screen = std::make_shared<PanelAwareCapturer>(chat);
    capturer = screen;
    launch();
    ChatService& service = delegate->coordinator()->chat();
    const QString refusal = QStringLiteral("Screenshots are disabled while KeePassXC is frontmost (excluded app).");
    // The panel closed, then open and in front: the password manager the user was in decides both times.
    for (const bool panelOpen : {false, true}) {
        SCOPED_TRACE(panelOpen ? "panel open" : "panel closed");
        screen->userSwitchesToVault();
        service.clearLastError();
        screen->captured.clear();
        delegate->lookAtScreen();
        ASSERT_TRUE(waitUntil([&] { return service.lastError().has_value(); }));
        EXPECT_EQ(service.lastError(), refusal);
        EXPECT_EQ(screen->captured, QList<FrontmostContext>{screen->vault});
    }
    EXPECT_EQ(chat->shows, 2);

    // From the tray menu, where closing the menu hands the focus back to the open panel before the item runs.
    screen->userSwitchesToVault();
    service.clearLastError();
    screen->captured.clear();
    QMenu* menu = delegate->statusMenu();
    QObject::connect(menu, &QMenu::aboutToHide, menu, [&] { screen->oursTakesTheFocus(); });
    chooseFromMenu(menu, {"Look at My Screen"});
    ASSERT_TRUE(waitUntil([&] { return service.lastError().has_value(); }));
    EXPECT_EQ(service.lastError(), refusal);
    EXPECT_EQ(screen->captured, QList<FrontmostContext>{screen->vault});
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AppDelegateTest, HooksOutliveTheShellWithoutTouchingIt)
{
    launch();
    auto interventionHook = delegate->coordinator()->onInterventionFired;
    auto memeHook = delegate->coordinator()->onMemeReaction;
    delegate->pet()->window()->close();
    // Copies of the hooks taken before the shell goes still play their sound and touch nothing.
    settle();
    std::unique_ptr<AppDelegate> gone = std::move(delegate);
    gone.reset();
    interventionHook("hello");
    QImage frame(4, 4, QImage::Format_ARGB32);
    frame.fill(Qt::red);
    memeHook(MemeReaction{MemeEmotion::amused, 1.0,
                          Meme{"a.png", "a", {MemeEmotion::amused}, 1, MemeAnimation({frame}, {0.1})}});
    EXPECT_EQ(sounds->played, QStringList({"Glass", "Pop"}));
}

TEST_F(AppDelegateTest, MascotFollowsTheSnapshotOnlyWhenItsSpriteChanges)
{
    launch(R"({"mascot": "axolotl", "mascotColorScheme": "pink"})");
    DarorView& daror = *delegate->pet()->daror();
    EXPECT_EQ(daror.sprite().id, "axolotl.pink");

    CoordinatorState& state = delegate->coordinator()->state();
    // Put another sprite on the buddy: a snapshot with the same mascot and scheme must not replace it.
    daror.setSprite(MascotSprite::tobbin());
    AppSettings settings = state.settingsSnapshot;
    settings.themePreference = "dark";
    state.setSettingsSnapshot(settings);
    QCoreApplication::processEvents();
    EXPECT_EQ(daror.sprite().id, MascotSprite::tobbin().id);

    // Any stored mascot other than "axolotl" shows the mouse.
    settings.mascot = "hamster";
    settings.mascotColorScheme = "brown";
    state.setSettingsSnapshot(settings);
    QCoreApplication::processEvents();
    EXPECT_EQ(daror.sprite().id, "mouse.brown");
}

TEST_F(AppDelegateTest, BuddyShowsTheStoredMascotBeforeTheCoordinatorExists)
{
    PetWindowController* pet = nullptr;
    launch(R"({"mascot": "axolotl", "mascotColorScheme": "pink"})", [&] {
        delegate->showPetWindow();
        pet = delegate->pet();
        ASSERT_NE(pet, nullptr);
        EXPECT_EQ(delegate->coordinator(), nullptr);
        EXPECT_TRUE(pet->window()->isVisible());
        EXPECT_EQ(pet->daror()->sprite().id, "axolotl.pink");
    });
    // The launch keeps that window and its buddy.
    EXPECT_EQ(delegate->pet(), pet);
    EXPECT_EQ(pet->daror()->sprite().id, "axolotl.pink");
    EXPECT_NE(delegate->statusMenu(), nullptr);
}

TEST_F(AppDelegateTest, FirstRunOpensTheSetupWindowWhichIsKeptWhenClosed)
{
    launch();
    QWidget* setup = delegate->setupWindow();
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(setup->isVisible());
    EXPECT_EQ(setup->windowTitle(), "Quillmere Setup");

    // The theme reaches windows that exist and those created later.
    CoordinatorState& state = delegate->coordinator()->state();
    AppSettings settings = state.settingsSnapshot;
    settings.themePreference = "dark";
    state.setSettingsSnapshot(settings);
    QCoreApplication::processEvents();
    EXPECT_EQ(setup->palette().color(QPalette::Window), ZezerEzudu::background().resolve(Appearance::dark));

    setup->close();
    delegate->showSetupAssistant();
    EXPECT_EQ(delegate->setupWindow(), setup);
    EXPECT_TRUE(setup->isVisible());

    delegate->showMainWindow();
    QWidget* settingsWindow = delegate->mainWindow();
    ASSERT_NE(settingsWindow, nullptr);
    EXPECT_EQ(settingsWindow->windowTitle(), "Quillmere Settings");
    EXPECT_EQ(settingsWindow->palette().color(QPalette::Window), ZezerEzudu::background().resolve(Appearance::dark));
    settingsWindow->close();
    delegate->showMainWindow();
    EXPECT_EQ(delegate->mainWindow(), settingsWindow);
}

TEST_F(AppDelegateTest, OnboardedUserGetsNoSetupWindow)
{
    launch(R"({"hasCompletedOnboarding": true})");
    EXPECT_EQ(delegate->setupWindow(), nullptr);
}

TEST_F(AppDelegateTest, StatusMenuShowsTheCurrentStateAndIsRebuiltAfterItsCommands)
{
    launch(R"({"mode": "studying"})");
    QMenu* menu = delegate->statusMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(*menu), QStringList({"Open Chat", "Look at My Screen", "Open Settings…", "Run Setup Assistant…",
                                          "-", "Mode: Studying", "Pause Observation", "Pause for 1 Hour", "-",
                                          "Minimize Daror", "-", "Check for Updates…", "-", "Quit Quillmere"}));
    QMenu* modes = menu->actions().at(5)->menu();
    ASSERT_NE(modes, nullptr);
    QStringList checked;
    for (QAction* item : modes->actions()) {
        if (item->isChecked())
            checked << item->data().toString();
    }
    EXPECT_EQ(checked, QStringList({"studying"}));

    // Pausing goes through the coordinator and the menu comes back with only "Resume Observation".
    menu->actions().at(6)->trigger();
    ASSERT_TRUE(waitUntil([&] { return delegate->statusMenu() != menu; }));
    EXPECT_EQ(pausedUntil, std::optional<std::optional<QDateTime>>(std::optional<QDateTime>()));
    const QStringList paused = titles(*delegate->statusMenu());
    EXPECT_TRUE(paused.contains("Resume Observation"));
    EXPECT_FALSE(paused.contains("Pause Observation"));
    EXPECT_FALSE(paused.contains("Pause for 1 Hour"));

    // Minimizing the buddy swaps the item.
    delegate->toggleDaror();
    delegate->rebuildStatusMenu();
    EXPECT_TRUE(titles(*delegate->statusMenu()).contains("Show Daror"));
    EXPECT_FALSE(delegate->pet()->window()->isVisible());
    delegate->applicationShouldHandleReopen();
    EXPECT_TRUE(delegate->pet()->window()->isVisible());
}

// The note opens over none of the app's windows, yet takes the app's theme, and follows a change of it.
TEST_F(AppDelegateTest, TheUpdatesNoteDrawsInTheAppsTheme)
{
    launch(R"({"hasCompletedOnboarding": true, "themePreference": "dark"})");
    QAction* updates = nullptr;
    for (QAction* item : delegate->statusMenu()->actions()) {
        if (item->text() == QStringLiteral("Check for Updates…"))
            updates = item;
    }
    ASSERT_NE(updates, nullptr);
    updates->trigger();
    QMessageBox* note = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                note = box;
        }
        return note != nullptr;
    }));
    EXPECT_EQ(note->palette().color(QPalette::Window), ZezerEzudu::background().resolve(Appearance::dark));

    CoordinatorState& state = delegate->coordinator()->state();
    AppSettings settings = state.settingsSnapshot;
    settings.themePreference = "light";
    state.setSettingsSnapshot(settings);
    QCoreApplication::processEvents();
    EXPECT_EQ(note->palette().color(QPalette::Window), ZezerEzudu::background().resolve(Appearance::light));
    note->close();
}

TEST_F(AppDelegateTest, WithoutAnInjectedPanelTheRealChatPanelOpensAndReachesTheShell)
{
    injectChatPanel = false;
    launch();
    auto* panel = dynamic_cast<ChatPanelController*>(&delegate->chat());
    ASSERT_NE(panel, nullptr);
    delegate->coordinator()->onOpenChatRequested();
    ASSERT_TRUE(panel->chatPanel());
    EXPECT_TRUE(panel->chatPanel()->isVisible());
    EXPECT_EQ(panel->model()->openCount(), 1);

    panel->overlay()->settingsButton()->click();
    ASSERT_TRUE(delegate->mainWindow());
    EXPECT_TRUE(delegate->mainWindow()->isVisible());

    // The docked buddy's petting is the pet window's.
    DarorDockHostView* host = panel->overlay()->dockHost();
    ASSERT_TRUE(host->onPet);
    host->onPet();
    EXPECT_FALSE(delegate->pet()->daror()->model().hearts().isEmpty());
}

TEST_F(AppDelegateTest, TrayItemsChosenInTheOpenMenuChangeTheStateAndRebuildIt)
{
    fakePause = false;
    launch(R"({"mode": "studying"})");
    AppCoordinator& coordinator = *delegate->coordinator();
    const CoordinatorState& state = coordinator.state();
    const QDateTime inAnHour = clock.now().addSecs(3600);

    // Each item runs inside Qt's own activation of the menu it belongs to; the menu it rebuilds must outlive that.
    const struct
    {
        QStringList path;
        std::function<bool()> done;
    } steps[] = {
        {{"Mode: Studying", "Focus"},
         [&] {
             return state.settingsSnapshot.mode == CoachMode::focus &&
                    itemTitled(*delegate->statusMenu(), "Mode: Focus");
         }},
        {{"Mode: Focus", "Focus"}, [&] { return itemTitled(*delegate->statusMenu(), "Mode: Focus") != nullptr; }},
        {{"Pause Observation"}, [&] { return state.isPaused && coordinator.settings().settings().pausedIndefinitely; }},
        {{"Resume Observation"},
         [&] { return !state.isPaused && !coordinator.settings().settings().pausedIndefinitely; }},
        // An hour by the coordinator's clock.
        {{"Pause for 1 Hour"},
         [&] { return state.isPaused && coordinator.settings().settings().pausedUntil == inAnHour; }},
        {{"Resume Observation"}, [&] { return !state.isPaused && !coordinator.settings().settings().pausedUntil; }},
        {{"Minimize Daror"}, [&] { return !delegate->pet()->window()->isVisible(); }},
        {{"Show Daror"}, [&] { return delegate->pet()->window()->isVisible(); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.path.join(" > ").toStdString());
        QMenu* menu = delegate->statusMenu();
        chooseFromMenu(menu, step.path);
        ASSERT_TRUE(waitUntil([&] { return delegate->statusMenu() != menu && step.done(); }));
        EXPECT_EQ(itemTitled(*delegate->statusMenu(), "Resume Observation") != nullptr, state.isPaused);
        EXPECT_EQ(itemTitled(*delegate->statusMenu(), "Show Daror") != nullptr, delegate->pet()->isDarorMinimized());
    }
    EXPECT_EQ(coordinator.settings().settings().mode, CoachMode::focus);
}
