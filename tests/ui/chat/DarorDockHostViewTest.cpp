#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "chat/ChatOverlayModel.h"
#include "chat/DarorDockHostView.h"
#include "chat/DarorHostView.h"
#include "pet/DarorView.h"
#include "support/ManualOneShotScheduler.h"
#include "support/QtPrinters.h"

namespace {

class DockHostTest : public ::testing::Test
{
protected:
    DockHostTest()
    {
        window.setGeometry(300, 200, 400, 300);
        host = DarorHostView::make(
            &model, [this] { ++pets; }, &window, clock);
        host->setGeometry(10, 150, DarorDockHostView::width, DarorDockHostView::height);
    }

    DarorView* attachBuddy()
    {
        auto* buddy = new DarorView(&window, clock);
        host->attachDaror(buddy);
        return buddy;
    }

    // Steps the running tween at `seconds` after it started.
    void stepAt(double start, double seconds)
    {
        clock.set(start + seconds);
        host->stepTween();
    }

    // Sent to the buddy: what it does not take travels on to its parent, as the window system's events do.
    static void click(QWidget* target, QEvent::Type type)
    {
        const QPointF local(60, 60);
        QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    FakeMonotonicClock clock;
    ChatOverlayModel model{std::make_shared<ManualScheduler>()};
    QWidget window;
    DarorDockHostView* host = nullptr;
    int pets = 0;
};

struct TweenSample
{
    const char* name;
    bool hop;
    double seconds;
    double squashY;
    double lift;
};

} // namespace

TEST_F(DockHostTest, TweensFollowTheirKeyframesWithSmoothstepAndEndExactlyAtRest)
{
    const TweenSample samples[] = {
        {"hop at its peak (p 0.3)", true, 0.096, 1.04, 10},
        // Halfway in time between 0.3 and 0.62 is halfway in value: the smoothing of 0.5 is 0.5.
        {"hop halfway down (p 0.46)", true, 0.46 * 0.32, 1.02, 5},
        {"hop's dip (p 0.78)", true, 0.78 * 0.32, 0.94, 0},
        {"bounce squashed (p 0.18)", false, 0.18 * 0.45, 0.9, 0},
        {"bounce rebound (p 0.45)", false, 0.2025, 1.05, 6},
        // A quarter into the first segment: smoothstep(0.25) = 0.15625.
        {"bounce a quarter into the squash", false, 0.045 * 0.45, 1 - 0.1 * 0.15625, 0},
    };
    DarorView* buddy = attachBuddy();
    for (const TweenSample& sample : samples) {
        SCOPED_TRACE(sample.name);
        const double start = clock.now();
        sample.hop ? host->playHop() : host->playLandingBounce();
        stepAt(start, sample.seconds);
        EXPECT_NEAR(buddy->model().dockSquashY(), sample.squashY, 1e-9);
        EXPECT_NEAR(buddy->model().dockLift(), sample.lift, 1e-9);
        EXPECT_TRUE(host->isTweenRunning());
    }

    const double start = clock.now();
    host->playLandingBounce();
    stepAt(start, 0.45);
    EXPECT_EQ(buddy->model().dockSquashY(), 1.0);
    EXPECT_EQ(buddy->model().dockLift(), 0.0);
    EXPECT_FALSE(host->isTweenRunning());
}

TEST_F(DockHostTest, AHopReplacesARunningBounce)
{
    DarorView* buddy = attachBuddy();
    const double start = clock.now();
    host->playLandingBounce();
    stepAt(start, 0.2025);
    ASSERT_NEAR(buddy->model().dockLift(), 6, 1e-9);

    const double hopStart = clock.now();
    host->playHop();
    // Nothing is reset when the hop starts; its first step applies its own values.
    EXPECT_NEAR(buddy->model().dockLift(), 6, 1e-9);
    stepAt(hopStart, 0.096);
    EXPECT_NEAR(buddy->model().dockSquashY(), 1.04, 1e-9);
    EXPECT_NEAR(buddy->model().dockLift(), 10, 1e-9);
    // The hop's own timing: its dip at p 0.78, and its end after 0.32 s (the bounce would run until 0.45 s).
    stepAt(hopStart, 0.78 * 0.32);
    EXPECT_NEAR(buddy->model().dockSquashY(), 0.94, 1e-9);
    stepAt(hopStart, 0.32);
    EXPECT_FALSE(host->isTweenRunning());
}

TEST_F(DockHostTest, ATweenWithNoBuddyInsideStopsAtItsFirstStep)
{
    auto* elsewhere = new DarorView(&window, clock);
    elsewhere->setDockLift(3);
    host->playHop();
    ASSERT_TRUE(host->isTweenRunning());
    stepAt(clock.now(), 0.05);
    EXPECT_FALSE(host->isTweenRunning());
    EXPECT_EQ(elsewhere->model().dockLift(), 3.0);
}

TEST_F(DockHostTest, AttachingTwiceChangesNothing)
{
    DarorView* buddy = attachBuddy();
    EXPECT_EQ(buddy->parentWidget(), host);
    EXPECT_EQ(buddy->geometry(), QRect(0, 0, 136, 132));
    EXPECT_EQ(buddy->dockScale(), 0.75);
    EXPECT_EQ(buddy->model().memeStage(), QRectF(0, 4, 136, 128));

    buddy->setDockScale(0.5);
    buddy->setMemeStage(std::nullopt);
    buddy->setGeometry(5, 5, 20, 20);
    host->attachDaror(buddy);
    EXPECT_EQ(buddy->dockScale(), 0.5);
    EXPECT_FALSE(buddy->model().memeStage());
    EXPECT_EQ(buddy->geometry(), QRect(5, 5, 20, 20));
}

TEST_F(DockHostTest, ScreenRectangleReportsKeepTheLastGoodOne)
{
    EXPECT_EQ(model.hostView.data(), host);
    window.show();
    const QRect placed(window.mapToGlobal(QPoint(10, 150)), QSize(136, 132));
    EXPECT_EQ(host->screenRect(), placed);
    ASSERT_TRUE(model.dockScreenRect);
    EXPECT_EQ(*model.dockScreenRect, placed);

    // Moving the window moves the host on screen.
    window.move(window.pos() + QPoint(40, 25));
    EXPECT_EQ(*model.dockScreenRect, placed.translated(40, 25));

    // Too thin to be a real place: ignored.
    host->resize(1, 132);
    EXPECT_EQ(*model.dockScreenRect, placed.translated(40, 25));
    host->resize(136, 132);

    // Out of its window it reports an empty rectangle, which the model ignores; it unregisters itself.
    host->setParent(nullptr);
    EXPECT_EQ(host->screenRect(), QRect());
    EXPECT_EQ(*model.dockScreenRect, placed.translated(40, 25));
    EXPECT_TRUE(model.hostView.isNull());
    delete host;
}

TEST_F(DockHostTest, ANewerHostStaysRegisteredWhenAnOlderOneLeaves)
{
    DarorDockHostView* newer = DarorHostView::make(&model, {}, &window, clock);
    ASSERT_EQ(model.hostView.data(), newer);
    host->setParent(nullptr);
    EXPECT_EQ(model.hostView.data(), newer);
    delete host;
}

TEST_F(DockHostTest, AClickOnTheDockedBuddyPetsAtOnce)
{
    DarorView* buddy = attachBuddy();
    window.show();
    click(buddy, QEvent::MouseButtonPress);
    EXPECT_EQ(pets, 0);
    click(buddy, QEvent::MouseButtonRelease);
    EXPECT_EQ(pets, 1);
    // Every release pets, the second click of a double click too.
    click(buddy, QEvent::MouseButtonDblClick);
    click(buddy, QEvent::MouseButtonRelease);
    EXPECT_EQ(pets, 2);
}
