/*
 * Exercises the pet window as its controller builds it: placement, label, clicks, drags, growth
 * during sleep, and the input shape of the native window. The fixture replaces the clock and the
 * single-click delay, so tests move time by hand, tick the buddy's view and run the delayed click
 * themselves. Window moves come from the program or from others, and several tests check that only
 * the latter count as activity. The shape tests read the window's mask after a tick and compare it
 * with the buddy's silhouette or with a fresh drawing, with a probe that says whether a compositor
 * is there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMoveEvent>
#include <QScreen>
#include <QStyleHints>
#include <QWindow>

#include "pet/DarorChromeButton.h"
#include "pet/DarorView.h"
#include "pet/DarorWindow.h"
#include "pet/MenuContainerView.h"
#include "pet/PetWindowController.h"
#include "support/TestWait.h"

namespace {

// Counts the emissions of a signal.
struct Counter
{
    template <typename Signal> Counter(PetWindowController* sender, Signal signal)
    {
        // The lambda holds this, so a connected Counter must stay where it is and may not be
        // copied or moved.
        QObject::connect(sender, signal, [this] { ++n; });
    }
    int count() const { return n; }
    int n = 0;
};

// Holds the delayed single-click action until the test runs it.
struct FakeScheduler
{
    int delay = -1;
    std::function<void()> action;
    bool cancelled = false;

    // The scheduler has room for one action: planning another replaces it and clears the cancelled
    // mark. The function handed back is what the controller calls to cancel.
    PetWindowController::Scheduler make()
    {
        return [this](int ms, std::function<void()> a) -> std::function<void()> {
            delay = ms;
            action = std::move(a);
            cancelled = false;
            return [this] { cancelled = true; };
        };
    }
    void run()
    {
        // The action is taken out before it runs, so that it may plan a new one without having it
        // cleared afterwards; a cancelled action is dropped unrun.
        auto a = std::move(action);
        action = nullptr;
        if (a && !cancelled)
            a();
    }
};

class PetWindowTest : public ::testing::Test
{
protected:
    PetWindowTest()
    {
        // The fake scheduler goes in before the window is set up. The loop then waits for the
        // window to be exposed, since an occluded view is paced at one tick a second.
        pet.setScheduler(scheduler.make());
        pet.setupPetWindow();
        for (int i = 0; i < 100 && pet.daror()->isOccluded(); ++i)
            QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the clock and the scheduler, into which the
    // controller holds callbacks, go after pet.
    FakeMonotonicClock clock;
    FakeScheduler scheduler;
    PetWindowController pet{clock};
};

TEST_F(PetWindowTest, WindowSitsFortyPointsInFromTheTopRight)
{
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = pet.window()->geometry();
    EXPECT_EQ(frame.size(), QSize(180, 190));
    // QRect::right() is the last column inside the rectangle, hence the + 1 on both sides. In the
    // example below the left edge is 1920 - 40 - 180 = 1700 and the top 30 + 40 = 70.
    EXPECT_EQ(frame.right() + 1, visible.right() + 1 - 40);
    EXPECT_EQ(frame.top(), visible.top() + 40);
    EXPECT_EQ(PetWindowController::initialFrame(QRect(0, 30, 1920, 1050)), QRect(1700, 70, 180, 190));

    const Qt::WindowFlags flags = pet.window()->windowFlags();
    for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    // The window type is a value in the masked bits, not a flag of its own, so it is compared as a
    // whole.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(pet.window()->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(pet.window()->isVisible());

    EXPECT_EQ(pet.daror()->geometry(), QRect(0, 0, 180, 160));
    // The label starts two points below the 160-point view and ends at 188, two points above the
    // window's bottom edge.
    EXPECT_EQ(pet.label()->geometry(), QRect(0, 162, 180, 26));
    EXPECT_TRUE(pet.label()->isHidden());
}

TEST_F(PetWindowTest, LabelShowsTextAndHidesWhenEmpty)
{
    pet.setLabel(QStringLiteral("thinking…"));
    EXPECT_FALSE(pet.label()->isHidden());
    EXPECT_EQ(pet.label()->text(), QStringLiteral("thinking…"));
    pet.setLabel(QString());
    EXPECT_TRUE(pet.label()->isHidden());
    pet.setLabel(QStringLiteral("done ✓"));
    pet.setLabel(std::nullopt);
    EXPECT_TRUE(pet.label()->isHidden());

    const QString longText(400, QChar('x'));
    // An overlong text is shortened with an ellipsis, the character U+2026.
    pet.setLabel(longText);
    EXPECT_LT(pet.label()->text().size(), longText.size());
    EXPECT_TRUE(pet.label()->text().contains(QChar(0x2026)));
}

TEST_F(PetWindowTest, SingleClickTogglesTheChatAfterTheDoubleClickWindow)
{
    Counter toggles(&pet, &PetWindowController::toggleChatOverlayRequested);
    pet.daror()->setState(DarorState::notify("check-in"));
    pet.setLabel(QStringLiteral("check-in — click me to reply"));

    pet.container()->onClicked(1);
    EXPECT_TRUE(pet.hasPendingChatToggle());
    // The wait is the system's double-click interval, but at most 280 ms.
    EXPECT_EQ(scheduler.delay, std::min(QGuiApplication::styleHints()->mouseDoubleClickInterval(), 280));
    EXPECT_EQ(toggles.count(), 0);
    scheduler.run();
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_FALSE(pet.hasPendingChatToggle());
    // The delayed action also settles the notice: the buddy goes back to idle and the label
    // disappears.
    EXPECT_TRUE(pet.daror()->state().is(DarorState::Kind::idle));
    EXPECT_TRUE(pet.label()->isHidden());

    // The second click of a double click cancels the first one's toggle and pets instead.
    pet.daror()->setState(DarorState::done("done ✓"));
    pet.container()->onClicked(1);
    pet.container()->onClicked(2);
    // Nothing runs here, because the second click has cancelled the action; the count of toggles
    // stays at 1.
    scheduler.run();
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_EQ(pet.daror()->model().hearts().size(), 3);
    EXPECT_TRUE(pet.daror()->state().is(DarorState::Kind::idle));
}

TEST_F(PetWindowTest, ClicksOnAMemeDismissItFirst)
{
    Counter toggles(&pet, &PetWindowController::toggleChatOverlayRequested);
    QImage meme(8, 8, QImage::Format_RGB32);
    meme.fill(Qt::white);
    pet.daror()->showMeme({meme}, {1.0});
    // The single click is used up by dismissing the meme and plans no toggle, while a double click
    // dismisses it and pets as well.
    pet.handleDarorClicked(1);
    EXPECT_FALSE(pet.daror()->isShowingMeme());
    EXPECT_FALSE(pet.hasPendingChatToggle());
    scheduler.run();
    EXPECT_EQ(toggles.count(), 0);

    pet.daror()->showMeme({meme}, {1.0});
    pet.handleDarorClicked(2);
    EXPECT_FALSE(pet.daror()->isShowingMeme());
    EXPECT_EQ(pet.daror()->model().hearts().size(), 3);
}

TEST_F(PetWindowTest, SleepGrowsTheWindowAroundItsCentreInsideTheScreen)
{
    // The frame is 180 + 70s wide and 190 + 140s high around the centre, so s = 0.5 gives 215 by
    // 260 and a left edge of 500 - 107.5 = 392.5. For (960, 100) at s = 1 the frame would span x
    // 835 to 1085 and start at y -65; clamping to the area gives (750, 0), and without an area it
    // stays.
    const QRect area(0, 0, 1000, 800);
    const struct
    {
        QPointF centre;
        double s;
        QRectF frame;
    } cases[] = {
        {{500, 400}, 1, {375, 235, 250, 330}},
        {{500, 400}, 0.5, {392.5, 270, 215, 260}},
        // Near the top right corner: pushed down and left.
        {{960, 100}, 1, {750, 0, 250, 330}},
        {{40, 790}, 1, {0, 470, 250, 330}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PetWindowController::sleepFrame(c.centre, c.s, area), c.frame) << c.centre.x() << "," << c.s;
    EXPECT_EQ(PetWindowController::sleepFrame({960, 100}, 1, std::nullopt), QRectF(835, -65, 250, 330));

    const QRect start = pet.window()->geometry();
    const double activity = pet.daror()->model().lastActivityAt();
    clock.advance(10);
    // The window starts 40 points below the top of the available area and half of its 140 points
    // of growth is 70, so it ends up pushed against that top edge.
    for (int i = 0; i <= 20; ++i)
        pet.resizeForSleep(i / 20.0);
    QCoreApplication::processEvents();
    const QRect asleep = pet.window()->geometry();
    EXPECT_EQ(asleep.size(), QSize(250, 330));
    EXPECT_EQ(asleep.top(), QGuiApplication::primaryScreen()->availableGeometry().top());
    EXPECT_EQ(pet.preDockFrame(), asleep);
    EXPECT_EQ(pet.daror()->geometry(), QRect(0, 0, 250, 300));
    EXPECT_EQ(pet.label()->geometry(), QRect(0, 302, 250, 26));
    EXPECT_DOUBLE_EQ(pet.daror()->model().lastActivityAt(), activity) << "resizing is no movement of the buddy";

    // Waking shrinks it back without drifting.
    for (int i = 20; i >= 0; --i)
        pet.resizeForSleep(i / 20.0);
    EXPECT_EQ(pet.window()->geometry().size(), start.size());
    // The widths in between are fractional, such as 183.5 at the first step; rounding may cost one
    // point in all but must not add up over the 21 steps.
    EXPECT_NEAR(pet.window()->geometry().center().x(), start.center().x(), 1);

    // Docked, the window keeps its size.
    pet.setDarorDocked(true);
    pet.resizeForSleep(1);
    EXPECT_EQ(pet.window()->geometry().size(), start.size());
}

TEST_F(PetWindowTest, OnlyRealMovesCountAsActivity)
{
    const QPointF origin(pet.window()->pos());
    clock.advance(5);
    // A shift of 0.03 points on each axis is no activity; the next report lies 0.1 points further
    // and counts.
    pet.windowDidMove(origin + QPointF(0.03, 0.03));
    const double before = pet.daror()->model().lastActivityAt();
    EXPECT_LT(before, clock.now());
    pet.windowDidMove(origin + QPointF(0.13, 0.03));
    EXPECT_DOUBLE_EQ(pet.daror()->model().lastActivityAt(), clock.now());
    EXPECT_TRUE(pet.daror()->model().pacingInput(clock.now(), false).isMoving);

    clock.advance(5);
    pet.setDarorDockAnimating(true);
    // A move reported during the dock animation is no activity, and the same origin reported again
    // afterwards is none either, as the window has not moved since.
    pet.windowDidMove(origin + QPointF(40, 40));
    pet.setDarorDockAnimating(false);
    pet.windowDidMove(origin + QPointF(40, 40));
    EXPECT_LT(pet.daror()->model().lastActivityAt(), clock.now());
}

// The origins the window reports moving between, in order: where the window manager's late reports can land.
struct MoveRecorder : QObject
{
    explicit MoveRecorder(QWidget* window) { window->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Move) {
            const auto* move = static_cast<QMoveEvent*>(event);
            // Both ends of each move are kept, as a late report can name any place the window has
            // been.
            origins << QPointF(move->oldPos()) << QPointF(move->pos());
        }
        return false;
    }
    QList<QPointF> origins;
};

TEST_F(PetWindowTest, LateReportsOfTheProgramsOwnMovesNeverCountAsTheUsers)
{
    const QRect dock(200, 500, 40, 40);
    const auto fly = [this](const QRect& to) {
        pet.setDarorDockAnimating(true);
        const QRect from = pet.window()->geometry();
        // Ten equal steps; the last one has i = 10 and lands exactly on the target.
        for (int i = 1; i <= 10; ++i)
            pet.setWindowFrameProgrammatically(QRect(from.topLeft() + (to.topLeft() - from.topLeft()) * i / 10,
                                                     from.size() + (to.size() - from.size()) * i / 10));
        pet.setDarorDockAnimating(false);
    };
    // The order matters: each move starts from where the one before left the window, and the
    // return needs the frame that preDockFrame() kept from before the flight.
    const struct
    {
        const char* name;
        std::function<void()> move;
    } ownMoves[] = {
        {"falling asleep",
         [this] {
             for (int i = 0; i <= 20; ++i)
                 pet.resizeForSleep(i / 20.0);
         }},
        {"waking",
         [this] {
             for (int i = 20; i >= 0; --i)
                 pet.resizeForSleep(i / 20.0);
         }},
        {"the flight to the dock", [&] { fly(dock); }},
        {"the return from the dock",
         [&] {
             pet.setWindowFrameProgrammatically(dock.adjusted(-5, -5, 5, 5));
             fly(*pet.preDockFrame());
         }},
    };
    // The reports come after each call has returned: in order, backwards, or the first origin once more at the end.
    const struct
    {
        const char* name;
        std::function<QList<QPointF>(QList<QPointF>)> order;
    } orders[] = {
        {"in order", [](QList<QPointF> o) { return o; }},
        {"backwards",
         [](QList<QPointF> o) {
             std::reverse(o.begin(), o.end());
             return o;
         }},
        {"the first last", [](QList<QPointF> o) { return o << o.first(); }},
    };
    for (const auto& order : orders)
        for (const auto& own : ownMoves) {
            SCOPED_TRACE(std::string(own.name) + ", " + order.name);
            // The clock moves on first, so that a move wrongly counted would show as a later
            // activity time.
            clock.advance(5);
            const double activity = pet.daror()->model().lastActivityAt();
            MoveRecorder recorder(pet.window());
            own.move();
            ASSERT_GT(recorder.origins.size(), 2);
            for (const QPointF& origin : order.order(recorder.origins))
                pet.windowDidMove(origin);
            EXPECT_DOUBLE_EQ(pet.daror()->model().lastActivityAt(), activity);
            EXPECT_FALSE(pet.daror()->model().pacingInput(clock.now(), false).isMoving);
        }

    // Moves by anyone else still count, and so does the user's drag.
    clock.advance(5);
    // A report 37 and 11 points away from where the program put the window is taken as someone
    // else's move.
    pet.windowDidMove(QPointF(pet.window()->pos() + QPoint(37, 11)));
    EXPECT_DOUBLE_EQ(pet.daror()->model().lastActivityAt(), clock.now());
    clock.advance(5);
    pet.container()->onDragBegan();
    pet.container()->onDragEnded();
    clock.advance(5);
    pet.container()->onDragBegan();
    pet.container()->onDragMoved(QPointF(-12, 3));
    EXPECT_DOUBLE_EQ(pet.daror()->model().lastActivityAt(), clock.now());
    EXPECT_TRUE(pet.daror()->model().pacingInput(clock.now(), false).isMoving);
    pet.container()->onDragEnded();
}

TEST_F(PetWindowTest, ABuddyFallsAsleepThoughTheWindowManagerReportsEachGrowthStepLate)
{
    pet.daror()->setSleepDelay(1);
    const double activity = pet.daror()->model().lastActivityAt();
    MoveRecorder recorder(pet.window());
    int reported = 0;
    // Each report comes a frame late, after the next step has been asked for.
    for (int i = 0; i < 15 * 8; ++i) {
        // The exchange takes the moves of the last frame and leaves an empty list for this one.
        // They are handed over only after tick(), when the window may already be a step larger.
        const QList<QPointF> late = std::exchange(recorder.origins, {});
        clock.advance(1.0 / 15);
        pet.daror()->tick();
        for (const QPointF& origin : late)
            pet.windowDidMove(origin);
        reported += int(late.size());
    }
    EXPECT_GT(reported, 10);
    EXPECT_DOUBLE_EQ(pet.daror()->model().lastActivityAt(), activity);
    EXPECT_GT(pet.daror()->model().sleepAmount(), 0.99);
    EXPECT_EQ(pet.window()->size(), QSize(250, 330));
}

TEST_F(PetWindowTest, DragsMoveTheWindowUnlessDocked)
{
    const QPoint start = pet.window()->pos();
    pet.container()->onDragBegan();
    EXPECT_TRUE(pet.daror()->model().isDragging());
    // The halves must be carried from one move to the next: -10.5 and -0.5 make -11 in all, which
    // rounding each move by itself could miss.
    pet.container()->onDragMoved(QPointF(-10.5, 4));
    pet.container()->onDragMoved(QPointF(-0.5, 2));
    pet.container()->onDragEnded();
    EXPECT_EQ(pet.window()->pos(), start + QPoint(-11, 6));
    EXPECT_FALSE(pet.daror()->model().isDragging());
    EXPECT_EQ(pet.preDockFrame(), pet.window()->geometry());

    pet.setDarorDocked(true);
    pet.container()->onDragBegan();
    pet.container()->onDragMoved(QPointF(50, 50));
    EXPECT_FALSE(pet.daror()->model().isDragging());
    EXPECT_EQ(pet.window()->pos(), start + QPoint(-11, 6));
}

// Where the buddy is on the screen, in points: the centre of its view, which its sprite is drawn round.
QPointF buddyOnScreen(const PetWindowController& pet)
{
    // The QRectF gives the true centre, (90, 80) awake and (125, 150) asleep, where QRect would
    // round down. Both lie 15 points above the centre of the window, so a size change around the
    // window's centre leaves the buddy in place.
    return QPointF(pet.windowFrame().topLeft()) + QRectF(pet.daror()->geometry()).center();
}

// Pressed on the sleeping buddy and dragged, the window shrinks back to its awake size under the pointer frame by
// frame: the buddy stays where the pointer holds it, also where the sleeping window was kept inside the screen's edge
// and is dragged out over it. Let go, it falls asleep again where it was dropped.
TEST_F(PetWindowTest, ADragThatWakesTheBuddyKeepsItUnderThePointer)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct
    {
        const char* name;
        // 95 is half the awake height, so in the second case the awake window touches the top
        // edge; the sleeping one, 330 high, would reach 70 points over it and is kept inside
        // instead.
        QPoint centre;
        // Each move of the pointer, in points (a fractional ratio gives fractions).
        QPointF step;
        // False where the drop leaves the window over the edge: growing again keeps it inside the
        // screen, which moves the buddy.
        bool asleepAgainWhereDropped;
    } cases[] = {
        {"in the middle of the screen", area.center(), {-2.25, 1.5}, true},
        {"at the top edge, dragged out over it", QPoint(area.center().x(), area.top() + 95), {0.8, -2.4}, false},
    };
    const DarorViewModel& model = pet.daror()->model();
    pet.daror()->setSleepDelay(5);
    const auto frameUntil = [&](const std::function<bool()>& done) {
        // At most 600 frames, or 10 s, are tried; the return value tells whether the condition
        // came true.
        for (int i = 0; i < 600 && !done(); ++i) {
            clock.advance(1.0 / 60);
            pet.daror()->tick();
        }
        return done();
    };
    const QSize awake(PetWindowController::baseWidth, PetWindowController::baseHeight);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Petting wakes the buddy that the case before left asleep; the window must be back at its
        // awake size before it is placed.
        pet.petDaror();
        ASSERT_TRUE(frameUntil([&] { return model.sleepAmount() < 0.001 && pet.windowFrame().size() == awake; }));
        pet.setWindowFrameProgrammatically(QRect(c.centre - QPoint(awake.width() / 2, awake.height() / 2), awake));
        // The whole delay passes in one jump; the frames that follow do the easing.
        clock.advance(pet.daror()->sleepDelay());
        ASSERT_TRUE(frameUntil([&] { return model.sleepAmount() > 0.999; }));
        ASSERT_EQ(pet.windowFrame().size(), QSize(250, 330));

        // Pressed off the buddy's centre, as a hand takes it.
        QPointF pointer = buddyOnScreen(pet) + QPointF(12, -20);
        const QPointF held = pointer - buddyOnScreen(pet);
        const auto underThePointer = [&](int frame) {
            const QPointF off = buddyOnScreen(pet) + held - pointer;
            // Half a point is allowed because the window sits on whole points while the pointer
            // moves by fractions.
            const bool under = std::abs(off.x()) <= 0.5 && std::abs(off.y()) <= 0.5;
            EXPECT_TRUE(under) << "frame " << frame << ": the buddy is " << off.x() << "," << off.y()
                               << " points off where the pointer holds it, the window " << pet.windowFrame().width()
                               << "x" << pet.windowFrame().height();
            return under;
        };
        pet.container()->onDragBegan();
        for (int i = 0; i < 40; ++i) {
            pet.container()->onDragMoved(c.step);
            pointer += c.step;
            // Checked twice a frame, since the move shifts the window and the tick shrinks it, and
            // neither may lose the pointer.
            ASSERT_TRUE(underThePointer(i)) << "after the move";
            clock.advance(1.0 / 60);
            pet.daror()->tick();
            ASSERT_TRUE(underThePointer(i)) << "after the frame";
        }
        EXPECT_LT(model.sleepAmount(), 0.001);
        EXPECT_EQ(pet.windowFrame().size(), awake);
        pet.container()->onDragEnded();
        EXPECT_EQ(pet.preDockFrame(), pet.windowFrame());
        if (!c.asleepAgainWhereDropped)
            continue;
        clock.advance(pet.daror()->sleepDelay());
        ASSERT_TRUE(frameUntil([&] { return model.sleepAmount() > 0.999; }));
        EXPECT_EQ(pet.windowFrame().size(), QSize(250, 330));
        EXPECT_TRUE(underThePointer(-1)) << "asleep again";
        EXPECT_EQ(pet.preDockFrame(), pet.windowFrame());
    }
}

TEST_F(PetWindowTest, MinimizeShowAndQuit)
{
    Counter dismissals(&pet, &PetWindowController::dismissChatOverlayRequested);
    Counter menus(&pet, &PetWindowController::statusMenuRebuildRequested);
    Counter quits(&pet, &PetWindowController::quitRequested);
    pet.container()->onMinimize();
    EXPECT_TRUE(pet.isDarorMinimized());
    EXPECT_FALSE(pet.window()->isVisible());
    // Minimizing again does nothing, so one dismissal and one menu rebuild are counted for both
    // calls.
    pet.container()->onMinimize();
    EXPECT_EQ(dismissals.count(), 1);
    EXPECT_EQ(menus.count(), 1);

    pet.showDaror();
    EXPECT_FALSE(pet.isDarorMinimized());
    EXPECT_TRUE(pet.window()->isVisible());
    EXPECT_EQ(menus.count(), 2);

    pet.container()->onQuit();
    EXPECT_EQ(quits.count(), 1);
}

// How often each thread of Qt's global pool has woken so far, by thread id: the raster engine splits a large blend
// or fill over that pool.
QHash<QString, qint64> poolThreadWakeups()
{
    QHash<QString, qint64> wakeups;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        // A thread may end between the listing and the reading, so files that do not open are
        // skipped. The pool threads are told by their name, which with 15 characters just fits the
        // kernel's limit for it.
        if (!name.open(QIODevice::ReadOnly) || name.readAll().trimmed() != "Thread (pooled)" ||
            !status.open(QIODevice::ReadOnly))
            continue;
        // Both kinds of context switch are added up: each one means that the thread had been
        // running.
        qint64 count = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                count += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        wakeups.insert(tid, count);
    }
    return wakeups;
}

// Counts the paint events a widget gets.
struct PaintCounter : QObject
{
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

qint64 poolWakeupsSince(const QHash<QString, qint64>& before)
{
    qint64 sum = 0;
    const QHash<QString, qint64> now = poolThreadWakeups();
    // A thread started since the first count has no earlier value and enters with all of its
    // wakeups.
    for (auto it = now.begin(); it != now.end(); ++it)
        sum += it.value() - before.value(it.key(), 0);
    return sum;
}

TEST_F(PetWindowTest, PaintingTheBuddysFramesWakesNoPoolThread)
{
    pet.daror()->setSleepDelay(1);
    for (bool composited : {true, false}) {
        pet.setCompositorProbe([composited](QWindow*) { return composited; });
        const QHash<QString, qint64> before = poolThreadWakeups();
        const PaintCounter painted(pet.daror());
        // Falling asleep grows the window; then the letters rise beside the breathing sprite.
        for (int i = 0; i < 15 * 5; ++i) {
            clock.advance(1.0 / 15);
            pet.daror()->tick();
            // The events must be processed in each frame, or the repaints would merge and too few
            // paints would be counted.
            QCoreApplication::processEvents();
        }
        ASSERT_GT(pet.daror()->model().sleepAmount(), 0.99);
        // An expose repaints the whole window.
        pet.window()->repaint();
        EXPECT_GT(painted.paints, 15 * 4);
        EXPECT_EQ(poolWakeupsSince(before), 0) << (composited ? "with" : "without") << " a compositor";
    }
}

TEST_F(PetWindowTest, ClicksPassThroughTheSeeThroughParts)
{
    clock.advance(0.5);
    pet.daror()->tick();
    // The mask is read from the native window. (90, 175) lies in the label's strip, y 162 to 187,
    // which belongs to the shape only while the label shows.
    const QRegion mask = pet.window()->windowHandle()->mask();
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_TRUE(mask.contains(QPoint(90, 78)));
    EXPECT_FALSE(mask.contains(QPoint(2, 2)));
    EXPECT_FALSE(mask.contains(QPoint(90, 175)));

    pet.setLabel(QStringLiteral("thinking…"));
    EXPECT_TRUE(pet.window()->windowHandle()->mask().contains(QPoint(90, 175)));
    pet.setLabel(std::nullopt);
    EXPECT_FALSE(pet.window()->windowHandle()->mask().contains(QPoint(90, 175)));

    // While the buddy hops along a drag, the shape follows it every frame.
    pet.daror()->beginDragging();
    int shapes = 0;
    QRegion lastShape = pet.window()->windowHandle()->mask();
    for (int i = 0; i < 30; ++i) {
        clock.advance(1.0 / 60);
        pet.daror()->tick();
        shapes += pet.window()->windowHandle()->mask() != lastShape;
        lastShape = pet.window()->windowHandle()->mask();
        // The view sits at the window's origin, so its silhouette and the mask share coordinates.
        EXPECT_TRUE((pet.daror()->silhouette() - lastShape).isEmpty()) << "the shape covers the buddy at " << i;
    }
    EXPECT_GE(shapes, 3);
}

TEST_F(PetWindowTest, ABreathingBuddysShapeIsWorkedOutOnlyWhenItChanges)
{
    pet.setCompositorProbe([](QWindow*) { return true; });
    clock.advance(0.5);
    pet.daror()->tick();
    const int made = pet.daror()->silhouettesMade();
    const int repaints = pet.daror()->repaintRequests();
    const auto shape = [&] { return pet.window()->windowHandle()->mask(); };
    int ticks = 0;
    for (int i = 0; i < 15 * 30; ++i) {
        clock.advance(1.0 / 15);
        pet.daror()->tick();
        ++ticks;
        // Asking for the silhouette here must not make a new one while nothing has changed, or the
        // count below would rise with every frame.
        ASSERT_TRUE((pet.daror()->silhouette() - shape()).isEmpty()) << "the shape misses the buddy at frame " << i;
    }
    const int repainted = pet.daror()->repaintRequests() - repaints;
    const int worked = pet.daror()->silhouettesMade() - made;
    EXPECT_GE(repainted, 30) << "it breathes";
    EXPECT_LT(worked * 4, repainted) << "the shape is worked out anew only when a grid line is crossed";
}

// The pixels of a widget's drawing over nothing with at least that alpha, in its own coordinates.
QRegion pixelsOf(QWidget* widget, int minimumAlpha)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves the window background out, so pixels nobody draws stay
    // transparent.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Each run of drawn pixels becomes a rectangle one row high. Rows go downwards and runs from
    // left to right, which is the order setRects() demands, and the region need not be merged
    // pixel by pixel.
    QList<QRect> runs;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width();) {
            const int start = x;
            while (x < image.width() && qAlpha(image.pixel(x, y)) >= minimumAlpha)
                ++x;
            if (x > start)
                runs << QRect(start, y, x - start, 1);
            else
                ++x;
        }
    QRegion shape;
    shape.setRects(runs.constData(), int(runs.size()));
    return shape;
}

// What the window draws over nothing, as a shape: every pixel drawn at all, and every pixel of a shown corner button.
QRegion drawnShape(PetWindowController& pet)
{
    // A button's position counts from the container, and the last shift takes the whole shape into
    // the window's coordinates, those of the mask.
    QRegion shape = pixelsOf(pet.container(), 1);
    for (DarorChromeButton* button : pet.container()->chromeButtons())
        if (button->isVisible() && button->opacity() > 0)
            shape += pixelsOf(button, 1).translated(button->pos());
    return shape.translated(pet.container()->pos());
}

TEST_F(PetWindowTest, WithoutACompositorTheShapeOfAFrameSeenBeforeIsNotRenderedAgain)
{
    pet.setCompositorProbe([](QWindow*) { return false; });
    const auto shape = [&] { return pet.window()->windowHandle()->mask(); };
    clock.advance(0.5);
    pet.daror()->tick();
    const QRegion still = shape();
    ASSERT_FALSE(still.isEmpty());
    // The exclusive-or of two regions is empty only when they are equal, so the mask may neither
    // cut drawn pixels nor cover blank ones.
    EXPECT_TRUE((still ^ drawnShape(pet)).isEmpty());
    const int renders = pet.drawnRegionRenders();

    pet.setLabel(QStringLiteral("thinking…"));
    EXPECT_EQ(pet.drawnRegionRenders(), renders + 1);
    EXPECT_FALSE((shape() & pet.label()->geometry()).isEmpty());
    pet.setLabel(std::nullopt);
    EXPECT_EQ(shape(), still);
    EXPECT_EQ(pet.drawnRegionRenders(), renders + 1) << "the frame without the label was known";

    // Breathing comes back to the frames it showed before; each frame's shape still fits what the window draws.
    int ticks = 0;
    const int before = pet.drawnRegionRenders();
    for (int i = 0; i < 15 * 40; ++i) {
        clock.advance(1.0 / 15);
        pet.daror()->tick();
        ++ticks;
        ASSERT_TRUE((shape() ^ drawnShape(pet)).isEmpty()) << "the shape misses what is drawn at frame " << i;
    }
    // Of the 600 ticks, fewer than 300 may need a new render.
    EXPECT_LT(pet.drawnRegionRenders() - before, ticks / 2);
}

TEST_F(PetWindowTest, WithoutACompositorTheShapeFollowsABreathingBuddyUnderItsCornerButtons)
{
    pet.setCompositorProbe([](QWindow*) { return false; });
    const auto shape = [&] { return pet.window()->windowHandle()->mask(); };
    const QPointF inside(90, 90);
    QEnterEvent enter(inside, inside, pet.container()->mapToGlobal(inside));
    // The enter event stands for a pointer coming over the container, which makes the corner
    // buttons fade in.
    QCoreApplication::sendEvent(pet.container(), &enter);
    const auto& buttons = pet.container()->chromeButtons();
    ASSERT_FALSE(buttons.isEmpty());
    const auto opacity = [&] { return buttons[0]->opacity(); };
    // The fade runs on real time; each of its steps is a new look of the window.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1.0 / 15);
        pet.daror()->tick();
        // An EXPECT is used because ASSERT returns without a value, which a lambda returning bool
        // does not allow.
        EXPECT_TRUE((shape() ^ drawnShape(pet)).isEmpty()) << "while the buttons fade in";
        return opacity() >= 1;
    }));
    for (int i = 0; i < 15 * 10; ++i) {
        clock.advance(1.0 / 15);
        pet.daror()->tick();
        ASSERT_TRUE((shape() ^ drawnShape(pet)).isEmpty()) << "the shape misses what is drawn at frame " << i;
    }
}

TEST_F(PetWindowTest, WithoutACompositorASleepingBuddysShapeFollowsItsLettersFrameByFrame)
{
    pet.setCompositorProbe([](QWindow*) { return false; });
    pet.daror()->setSleepDelay(1);
    const auto shape = [&] { return pet.window()->windowHandle()->mask(); };
    for (int i = 0; i < 15 * 4; ++i) {
        clock.advance(1.0 / 15);
        pet.daror()->tick();
    }
    ASSERT_GT(pet.daror()->model().sleepAmount(), 0.99);
    for (int i = 0; i < 15 * 4; ++i) {
        clock.advance(1.0 / 15);
        pet.daror()->tick();
        ASSERT_TRUE((shape() ^ drawnShape(pet)).isEmpty()) << "the shape misses what is drawn at frame " << i;
    }
    // Waking takes the letters away; no shape of them stays behind.
    pet.daror()->pet();
    // These 36 ticks of 1/60 s make 0.6 s, enough for the waking to ease out and the letters to
    // go.
    for (int i = 0; i < 36; ++i) {
        clock.advance(1.0 / 60);
        pet.daror()->tick();
    }
    EXPECT_FALSE(pet.daror()->model().frame(pet.daror()->model().now()).showLetters);
    EXPECT_TRUE((shape() ^ drawnShape(pet)).isEmpty());
}

TEST_F(PetWindowTest, WithoutACompositorABreathingBuddyRedrawsAndReshapesLessOften)
{
    struct Spell
    {
        int frames = 0;
        int reshapes = 0;
    };
    // Each spell breathes for the same half minute; a compositor coming or going takes effect at once.
    const auto breathe = [&](bool composited) {
        pet.setCompositorProbe([composited](QWindow*) { return composited; });
        // This tick applies the new probe before the counting starts, so the switch itself is in
        // neither count.
        pet.daror()->tick();
        const int before = pet.daror()->repaintRequests();
        Spell spell;
        QRegion shape = pet.window()->windowHandle()->mask();
        for (int i = 0; i < 15 * 30; ++i) {
            clock.advance(1.0 / 15);
            pet.daror()->tick();
            const QRegion now = pet.window()->windowHandle()->mask();
            spell.reshapes += now != shape;
            shape = now;
        }
        spell.frames = pet.daror()->repaintRequests() - before;
        return spell;
    };
    clock.advance(0.5);
    const Spell composited = breathe(true);
    const Spell plain = breathe(false);
    // The third spell has a compositor again: if the saving came from the time that had passed, it
    // would show here too.
    const Spell again = breathe(true);
    EXPECT_GE(plain.frames, 30) << "it still breathes";
    EXPECT_LT(plain.frames * 3, composited.frames * 2) << plain.frames << " frames against " << composited.frames;
    EXPECT_LT(plain.frames * 3, again.frames * 2) << "with a compositor back it breathes finely again";
    EXPECT_LE(plain.reshapes, plain.frames) << "the window is reshaped only with a drawn frame";
}

TEST_F(PetWindowTest, WithoutACompositorTheShapeHoldsTheCornerButtonsWholeAndTheLabelAsItFadesBackIn)
{
    pet.setCompositorProbe([](QWindow*) { return false; });
    const auto shape = [&] { return pet.window()->windowHandle()->mask(); };
    // The dock flight fades the label out, the reply ends while it is away, the flight home fades it back in.
    pet.setLabelOpacity(0);
    pet.setLabel(QStringLiteral("done ✓"));
    const QRect label = pet.label()->geometry();
    EXPECT_TRUE((shape() & label).isEmpty()) << "a label faded out draws nothing";
    for (double opacity : {0.5, 1.0}) {
        pet.setLabelOpacity(opacity);
        clock.advance(1.0 / 15);
        pet.daror()->tick();
        EXPECT_TRUE((shape() ^ drawnShape(pet)).isEmpty()) << "at label opacity " << opacity;
    }
    EXPECT_FALSE((shape() & label).isEmpty());
    // The plate under the letters, between its rounded ends.
    const QRect plate = pet.label()->plateRect().adjusted(9, 0, -9, 0).translated(label.topLeft());
    ASSERT_FALSE(plate.isEmpty());
    EXPECT_TRUE((QRegion(plate) - shape()).isEmpty()) << "the label's plate is cut";

    const QPointF inside(90, 90);
    QEnterEvent enter(inside, inside, pet.container()->mapToGlobal(inside));
    QCoreApplication::sendEvent(pet.container(), &enter);
    const auto& buttons = pet.container()->chromeButtons();
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1.0 / 15);
        pet.daror()->tick();
        return buttons[0]->opacity() >= 1;
    }));
    for (DarorChromeButton* button : buttons) {
        // The whole faint circle, not just the glyph's brightest pixels.
        const QRegion drawn = pixelsOf(button, 1).translated(button->pos() + pet.container()->pos());
        EXPECT_GT(drawn.boundingRect().width(), 14);
        EXPECT_TRUE((drawn - shape()).isEmpty()) << "pixels of the button outside the shape";
    }
    EXPECT_TRUE((shape() ^ drawnShape(pet)).isEmpty());
}

} // namespace

TEST_F(PetWindowTest, FadingLettersAreDitheredOnlyWhereNoCompositorBlendsThem)
{
    pet.daror()->setSleepDelay(0);
    for (int i = 0; i < 15 * 5; ++i) {
        clock.advance(1.0 / 15);
        pet.daror()->tick();
    }
    ASSERT_TRUE(pet.daror()->model().frame(clock.now()).showLetters);
    // The pixels of the view drawn neither whole nor not at all.
    const auto partlyDrawn = [&] {
        QImage image(pet.daror()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        pet.daror()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Partly transparent pixels are counted; a dithered letter has only pixels of full or no
        // alpha, so it adds nothing.
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) != 0 && qAlpha(image.pixel(x, y)) != 255;
        return n;
    };
    const auto frame = [&] {
        clock.advance(1.0 / 15);
        pet.daror()->tick();
    };
    pet.setCompositorProbe([](QWindow*) { return true; });
    frame();
    EXPECT_GT(partlyDrawn(), 0) << "a compositor blends the letters with their real alpha";
    pet.setCompositorProbe([](QWindow*) { return false; });
    frame();
    EXPECT_EQ(partlyDrawn(), 0) << "without one they show over the window's own backdrop";
    // The chat panel's dock draws its own backdrop behind the buddy: there the letters blend into it.
    QWidget dock;
    // The dock is a local widget and would delete the buddy's view with itself, so the view must
    // go home before the test ends. The checks in between are EXPECTs, which do not leave early.
    dock.resize(pet.daror()->size());
    QWidget* home = pet.daror()->parentWidget();
    pet.daror()->setParent(&dock);
    frame();
    EXPECT_GT(partlyDrawn(), 0) << "in the dock";
    pet.daror()->setParent(home);
    // Changing the parent hides a widget, so it has to be shown again in its old window.
    pet.daror()->show();
    frame();
    EXPECT_EQ(partlyDrawn(), 0) << "back in the pet window";
}
