#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>

#include "chat/ChatOverlayModel.h"
#include "chat/ChatInputView.h"
#include "chat/ChatOverlayView.h"
#include "chat/ChatTextEditor.h"
#include "chat/ChatView.h"
#include "chat/DarorDockHostView.h"
#include "pet/PetWindowController.h"
#include "shell/ChatPanelController.h"
#include "support/QtPrinters.h"
#include "support/TestWait.h"
#include "ui/chat/ChatTestCoordinator.h"

namespace {

// Ends a running animation as its last frame would.
void finish(QVariantAnimation* animation)
{
    ASSERT_TRUE(animation);
    ASSERT_EQ(animation->state(), QAbstractAnimation::Running);
    animation->setCurrentTime(animation->duration());
}

class ChatPanelTest : public ::testing::Test
{
protected:
    ChatPanelTest()
    {
        pet.setupPetWindow();
        petFrame = pet.window()->geometry();
        ChatPanelController::Hooks hooks;
        hooks.onOpenSettings = [this] { ++settingsOpened; };
        hooks.onPetDaror = [this] { ++pets; };
        panel = std::make_unique<ChatPanelController>(&pet, env.coordinator.get(), std::move(hooks), clock);
    }

    // Opens the panel and lands the buddy in it.
    void openFully()
    {
        panel->showChatOverlay();
        finish(panel->panelAnimation());
        finish(panel->flight());
        ASSERT_TRUE(panel->isDarorDocked());
    }

    QWidget& window() const { return *panel->chatPanel(); }
    DarorView& buddy() const { return *pet.daror(); }
    DarorDockHostView* host() const { return panel->overlay()->dockHost(); }

    ChatTestCoordinator env;
    FakeMonotonicClock clock;
    PetWindowController pet{clock};
    QRect petFrame;
    std::unique_ptr<ChatPanelController> panel;
    int settingsOpened = 0;
    int pets = 0;
};

} // namespace

TEST(ChatPanelGeometry, TheOpeningFrameMeetsThePetWindowsTopLeftCornerInsideTheAvailableArea)
{
    const QRect screen(0, 0, 1920, 1080);
    const struct
    {
        const char* name;
        QSize size;
        QRect pet;
        std::optional<QRect> available;
        QRect expected;
        // The window manager's frame: 1 each side, a 22-high title bar, a 6-high handle at the bottom.
        QMargins frame = {};
    } cases[] = {
        {"tops and left edges meet", {480, 608}, {1000, 40, 180, 190}, screen, {1000, 40, 480, 608}},
        {"a remembered size is kept", {600, 700}, {1000, 40, 180, 190}, screen, {1000, 40, 600, 700}},
        {"too small a size opens at the default", {300, 500}, {1000, 40, 180, 190}, screen, {1000, 40, 480, 608}},
        {"pushed left off the right edge", {480, 608}, {1700, 40, 180, 190}, screen, {1440, 40, 480, 608}},
        {"pushed up off the bottom", {480, 608}, {100, 900, 180, 190}, screen, {100, 472, 480, 608}},
        {"kept right of the area's left edge",
         {480, 608},
         {50, 300, 180, 190},
         QRect(100, 30, 1820, 1050),
         {100, 300, 480, 608}},
        {"a small screen shrinks it by 24 each way",
         {480, 608},
         {600, 40, 180, 190},
         QRect(0, 0, 800, 500),
         {320, 24, 480, 476}},
        {"no screen at all", {480, 608}, {600, 40, 180, 190}, std::nullopt, {600, 40, 480, 608}},
        {"the title bar stays below the top edge",
         {480, 608},
         {1000, 0, 180, 190},
         screen,
         {1000, 22, 480, 608},
         QMargins(1, 22, 1, 6)},
        {"the frame stays inside the right and bottom edges",
         {480, 608},
         {1700, 900, 180, 190},
         screen,
         {1439, 466, 480, 608},
         QMargins(1, 22, 1, 6)},
        {"the frame counts when a small screen shrinks it",
         {480, 608},
         {600, 40, 180, 190},
         QRect(0, 0, 800, 500),
         {319, 40, 480, 448},
         QMargins(1, 22, 1, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatPanelController::panelOpenFrame(c.size, c.pet, c.available, c.frame), c.expected);
    }
    // The dock sits 10 in from the client area's left edge and hangs 4 below its bottom.
    EXPECT_EQ(ChatPanelController::dockRect(QRect(100, 50, 480, 608)), QRect(110, 530, 136, 132));
}

TEST_F(ChatPanelTest, OpeningGrowsThePanelOutOfASquareWhileTheBuddyFliesIntoItsDock)
{
    env.coordinator->state().settingsSnapshot.themePreference = QStringLiteral("dark");
    // Where it opens, reckoned before the window manager has framed it.
    const QRect target = panel->panelOpenFrame(ChatPanelController::chatDefaultSize);
    panel->showChatOverlay();
    EXPECT_EQ(window().windowTitle(), "Quillmere Chat");
    EXPECT_EQ(Theme::appearanceOf(&window()), Appearance::dark);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().geometry(), QRect(target.topLeft(), QSize(60, 60)));
    EXPECT_EQ(window().windowOpacity(), 0.0);
    EXPECT_EQ(panel->model()->openCount(), 1);

    // The buddy takes off surprised, remembering where it lived.
    EXPECT_TRUE(panel->isDarorDockAnimating());
    EXPECT_TRUE(buddy().state().is(DarorState::Kind::surprised));
    EXPECT_EQ(pet.preDockFrame(), petFrame);
    // Its scale eases in (cubic) towards three quarters on the animation clock.
    clock.advance(0.2);
    panel->stepDockScale();
    EXPECT_NEAR(buddy().dockScale(), 1 - 0.25 * 0.125, 1e-9);

    finish(panel->panelAnimation());
    // At the screen's right edge: once framed, the panel moves in by its frame's width.
    const QMargins frame = window().windowHandle()->frameMargins();
    EXPECT_EQ(window().geometry(), target.translated(-frame.right(), 0));
    EXPECT_EQ(window().geometry(), panel->panelOpenFrame(ChatPanelController::chatDefaultSize));
    EXPECT_EQ(window().windowOpacity(), 1.0);
    EXPECT_EQ(window().minimumSize(), QSize(440, 420));

    finish(panel->flight());
    EXPECT_TRUE(panel->isDarorDocked());
    EXPECT_FALSE(panel->isDarorDockAnimating());
    EXPECT_FALSE(panel->isDockScaleRunning());
    EXPECT_EQ(buddy().parentWidget(), host());
    EXPECT_EQ(buddy().dockScale(), 0.75);
    EXPECT_FALSE(pet.window()->isVisible());
    EXPECT_TRUE(buddy().state().is(DarorState::Kind::idle));
    EXPECT_TRUE(host()->isTweenRunning()); // the landing bounce
    // The flight ended exactly where the host sits: the translation to y-down agrees with the layout.
    EXPECT_EQ(host()->screenRect(), ChatPanelController::dockRect(window().geometry()));
}

TEST_F(ChatPanelTest, ClosingFliesTheBuddyBackAndShrinksThePanelIntoTheDockCorner)
{
    openFully();
    const QRect open = window().geometry();
    const QRect dock = host()->screenRect();
    // The close button only starts the animation.
    EXPECT_FALSE(panel->windowShouldClose(&window()));
    EXPECT_TRUE(panel->isChatClosing());
    EXPECT_EQ(panel->preClosePanelFrame(), open);
    EXPECT_EQ(window().minimumSize(), QSize(60, 60));

    // The buddy is back in its own window, which starts from the dock and flies home.
    EXPECT_FALSE(panel->isDarorDocked());
    EXPECT_EQ(buddy().parentWidget(), pet.container());
    EXPECT_TRUE(pet.window()->isVisible());
    EXPECT_EQ(pet.window()->geometry(), dock);
    // On the way home the scale eases out (cubic) back to full size.
    clock.advance(0.2);
    panel->stepDockScale();
    EXPECT_NEAR(buddy().dockScale(), 0.75 + 0.25 * (1 - 0.125), 1e-9);
    finish(panel->flight());
    EXPECT_EQ(pet.window()->geometry(), petFrame);
    EXPECT_EQ(buddy().geometry(), QRect(0, 0, 180, 160));
    EXPECT_EQ(buddy().dockScale(), 1.0);
    EXPECT_EQ(pet.labelOpacity(), 1.0);

    QVariantAnimation* shrink = panel->panelAnimation();
    shrink->setCurrentTime(shrink->duration() / 2);
    EXPECT_LT(window().width(), open.width());
    // A second dismissal (minimizing the buddy dismisses too) keeps the frame to come back to.
    panel->dismissChatOverlay();
    EXPECT_EQ(panel->preClosePanelFrame(), open);
    EXPECT_EQ(panel->panelAnimation(), shrink);
    // It ends as a 60-point square at the dock's top-left corner.
    shrink->setCurrentTime(shrink->duration() - 1);
    EXPECT_LE((window().geometry().topLeft() - dock.topLeft()).manhattanLength(), 4);
    EXPECT_LE(window().width(), 62);
    EXPECT_LT(window().windowOpacity(), 0.05);
    finish(shrink);
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(panel->isChatClosing());
    EXPECT_EQ(window().windowOpacity(), 1.0);
    EXPECT_EQ(window().size(), open.size());
    EXPECT_EQ(window().minimumSize(), QSize(440, 420));
}

TEST_F(ChatPanelTest, APanelTheUserResizedReopensAtThatSizeDespiteALateConfigure)
{
    openFully();
    const QSize chosen(452, 530);
    window().resize(chosen);
    panel->dismissChatOverlay();
    finish(panel->panelAnimation());
    ASSERT_FALSE(window().isVisible());
    // Under X11 the close animation's last configure can reach the hidden window after its size was put back.
    window().resize(60, 60);

    panel->showChatOverlay();
    finish(panel->panelAnimation());
    EXPECT_EQ(window().size(), chosen);
}

TEST_F(ChatPanelTest, QuittingClosesTheOpenPanelAndSendsTheBuddyHome)
{
    openFully();
    // The application's quit closes every window from inside; a refusal would cancel the quit.
    EXPECT_TRUE(window().close());
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(panel->isDarorDocked());
    EXPECT_EQ(buddy().parentWidget(), pet.container());
}

TEST_F(ChatPanelTest, ShowingDuringTheCloseRestoresThePanelAndDocksAgain)
{
    openFully();
    const QRect open = window().geometry();
    const QPointer<ChatView> firstTranscript = panel->overlay()->chatView();
    panel->dismissChatOverlay();
    const QPointer<QVariantAnimation> closing = panel->panelAnimation();
    closing->setCurrentTime(100);

    panel->showChatOverlay();
    EXPECT_TRUE(closing.isNull() || closing->state() != QAbstractAnimation::Running);
    EXPECT_FALSE(panel->isChatClosing());
    EXPECT_FALSE(panel->preClosePanelFrame());
    EXPECT_EQ(window().geometry(), open);
    EXPECT_EQ(window().windowOpacity(), 1.0);
    EXPECT_EQ(window().minimumSize(), QSize(440, 420));
    EXPECT_EQ(panel->model()->openCount(), 2);
    EXPECT_TRUE(firstTranscript.isNull());
    EXPECT_TRUE(panel->overlay()->chatView());

    // The dock flight overtakes the flight home.
    finish(panel->flight());
    EXPECT_TRUE(panel->isDarorDocked());
    EXPECT_EQ(buddy().parentWidget(), host());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().geometry(), open);
}

TEST_F(ChatPanelTest, UndockingDuringTheDockFlightMakesItsEndDoNothing)
{
    panel->showChatOverlay();
    const qint64 started = panel->dockAnimationGeneration();
    const QPointer<QVariantAnimation> dockFlight = panel->flight();
    finish(panel->panelAnimation());

    panel->undockDaror();
    EXPECT_EQ(panel->dockAnimationGeneration(), started + 2);
    EXPECT_TRUE(dockFlight.isNull() || dockFlight->state() != QAbstractAnimation::Running);
    finish(panel->flight());
    EXPECT_FALSE(panel->isDarorDocked());
    EXPECT_FALSE(panel->isDarorDockAnimating());
    EXPECT_EQ(buddy().parentWidget(), pet.container());
    EXPECT_TRUE(pet.window()->isVisible());
    EXPECT_EQ(pet.window()->geometry(), petFrame);
}

TEST_F(ChatPanelTest, ADockThatCannotStartRetriesAndThenGivesUp)
{
    openFully();
    panel->undockDaror();
    finish(panel->flight());
    const qint64 generation = panel->dockAnimationGeneration();

    // Too low a panel to dock against.
    panel->dockDaror(QRect(0, 0, 480, 200), 3);
    for (int turn = 0; turn < 6; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(panel->dockAnimationGeneration(), generation);
    EXPECT_FALSE(panel->isDarorDockAnimating());

    panel->dockDaror(std::nullopt, 0);
    EXPECT_TRUE(panel->isDarorDockAnimating());
}

TEST_F(ChatPanelTest, TheDockedBuddyAndTheSettingsButtonReachTheShell)
{
    openFully();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(60, 60), buddy().mapToGlobal(QPointF(60, 60)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&buddy(), &event);
    }
    EXPECT_EQ(pets, 1);
    panel->overlay()->settingsButton()->click();
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(ChatPanelTest, AClosedPanelGivesBackItsNativeWindowAndReopensAsItWas)
{
    openFully();
    ChatTextEditor* editor = panel->overlay()->inputView()->editor();
    const QPointer<ChatOverlayView> overlay = panel->overlay();
    // A window of the panel's own, hidden again but kept, as the meeting controls keep theirs.
    auto* dialog = new QDialog(overlay);
    dialog->show();
    dialog->hide();
    ASSERT_EQ(dialog->windowHandle()->transientParent(), window().windowHandle());

    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        editor->insertPlainText(QStringLiteral("half a thought "));
        const QRect open = window().geometry();
        const QPointer<QWindow> handle = window().windowHandle();
        ASSERT_TRUE(handle);

        panel->dismissChatOverlay();
        finish(panel->flight());
        finish(panel->panelAnimation());
        EXPECT_FALSE(window().windowHandle());
        EXPECT_TRUE(handle.isNull());
        EXPECT_FALSE(window().testAttribute(Qt::WA_WState_Created));

        panel->showChatOverlay();
        ASSERT_TRUE(window().windowHandle());
        EXPECT_TRUE(window().windowHandle()->isVisible());
        finish(panel->panelAnimation());
        finish(panel->flight());
        QCoreApplication::processEvents();
        EXPECT_EQ(window().geometry(), open);
        EXPECT_EQ(window().windowOpacity(), 1.0);
        EXPECT_EQ(panel->overlay(), overlay.data());
        EXPECT_EQ(editor->toPlainText(), QStringLiteral("half a thought ").repeated(cycle));
        EXPECT_EQ(window().focusWidget(), editor);
        EXPECT_TRUE(panel->isDarorDocked());
        EXPECT_EQ(buddy().parentWidget(), host());
        EXPECT_EQ(host()->screenRect(), ChatPanelController::dockRect(window().geometry()));
        EXPECT_EQ(dialog->windowHandle()->transientParent(), window().windowHandle());
    }

    // Hidden in any other way by the program (the quit's close), it gives the window back too.
    window().close();
    EXPECT_TRUE(waitUntil([this] { return !window().windowHandle(); }));
    // A window of its own still showing keeps it, as that one stays transient for it.
    panel->showChatOverlay();
    finish(panel->panelAnimation());
    dialog->show();
    panel->dismissChatOverlay();
    finish(panel->panelAnimation());
    EXPECT_TRUE(window().windowHandle());
}
