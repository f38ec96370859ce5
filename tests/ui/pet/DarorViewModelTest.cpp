/*
 * Drives one DarorViewModel on a fake clock and compares its poses, frames and pacing input with
 * values worked out in the tests. The fixture's run() moves time in steps and ticks the model
 * after each one, while clock jumps followed by a single tick() probe an exact moment. Methods
 * such as frame() and displayedStatePose() take the time as an argument, so some tests sample
 * moments without ticking. Eased values, the expiry of hearts and memes and the return from done
 * to idle need tick() to move on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pet/DarorViewModel.h"

namespace {

class DarorViewModelTest : public ::testing::Test
{
protected:
    // Ticks every 1/15 s (the still rate) for the given seconds.
    void run(double seconds, double step = 1.0 / 15)
    {
        // The loop stops at the last whole step that fits, so run(0.34) makes 5 ticks of 1/15 s
        // and leaves the clock 0.333 s on; the 1e-9 keeps rounding in the added steps from losing
        // the last one.
        const double end = clock.now() + seconds;
        while (clock.now() + step <= end + 1e-9) {
            clock.advance(step);
            model.tick();
        }
    }

    FakeMonotonicClock clock{1000.0};
    DarorViewModel model{clock};
};

TEST_F(DarorViewModelTest, StateChangesBlendOverAQuarterSecondFromWhereTheBuddyIs)
{
    clock.advance(1.0);
    const DarorPose idle = DarorViewModel::statePose(DarorState::idle(), 1.0, 1.0, clock.now());
    EXPECT_EQ(model.displayedStatePose(clock.now()), idle);

    model.setState(DarorState::surprised());
    EXPECT_NEAR(model.displayedStatePose(clock.now()).sx, idle.sx, 1e-12);
    clock.advance(0.14);
    // g = 0.5 gives s = 0.5: halfway between the idle pose of the change and the surprised pose.
    const DarorPose half = model.displayedStatePose(clock.now());
    EXPECT_NEAR(half.sx, (idle.sx + 0.96) / 2, 1e-9);
    EXPECT_NEAR(half.sy, (idle.sy + 1.05) / 2, 1e-9);
    EXPECT_NEAR(half.yOff, idle.yOff / 2, 1e-9);

    // A new state starts from that half-blended pose, not from the surprised target.
    model.setState(DarorState::notify("check-in"));
    EXPECT_NEAR(model.displayedStatePose(clock.now()).sx, half.sx, 1e-12);
    // After the full 0.28 s nothing of the old pose is left: the sway is 4 times sin(2.24), about
    // 3.14 points, and the hop about 2.35.
    clock.advance(0.28);
    const double e = 0.28;
    EXPECT_NEAR(model.displayedStatePose(clock.now()).xOff, 4 * std::sin(8 * e), 1e-9);
    EXPECT_NEAR(model.displayedStatePose(clock.now()).yOff, 3 * std::abs(std::sin(8 * e)), 1e-9);
}

TEST_F(DarorViewModelTest, StatePosesFollowTheirFormulas)
{
    // Three different times, so a formula that reads the wrong one fails: the idle pose goes by
    // the time since the start, the done pose by the time in the state and the working pose by the
    // raw clock.
    const double u = 2.0, e = 0.5, t = 1234.567;
    const DarorPose done = DarorViewModel::statePose(DarorState::done("ok"), u, e, t);
    // With e = 0.5 the bounce gives k of about 0.524, hence a pose 0.953 wide and 1.063 tall at
    // 7.5 points. At the low point of a bounce the sine is 0 and k turns negative, which makes the
    // buddy wide and flat instead.
    const double k = std::exp(-1.2 * e) * (2 * std::abs(std::sin(9 * e)) - 1);
    EXPECT_NEAR(done.sx, 1 - 0.09 * k, 1e-12);
    EXPECT_NEAR(done.sy, 1 + 0.12 * k, 1e-12);
    EXPECT_NEAR(done.yOff, 14 * std::exp(-1.2 * e) * std::abs(std::sin(9 * e)), 1e-12);
    const DarorPose idle = DarorViewModel::statePose(DarorState::idle(), u, e, t);
    EXPECT_NEAR(idle.sx, 1 - 0.012 * std::sin(1.45 * u), 1e-12);
    EXPECT_NEAR(idle.yOff, 0.8 * std::sin(1.25 * u), 1e-12);
    const DarorPose working = DarorViewModel::statePose(DarorState::working(), u, e, t);
    // The looser tolerance is needed here: the sine's argument is about 34907, where neighbouring
    // doubles already lie 7e-12 apart.
    EXPECT_NEAR(working.yOff, std::abs(std::sin(9 * M_PI * t)), 1e-9);
    EXPECT_EQ(working.sx, 1);
}

TEST_F(DarorViewModelTest, DoneReturnsToIdleAfterThreeSecondsAndSettingItAgainRestarts)
{
    model.setState(DarorState::done("done ✓"));
    clock.advance(2.0);
    model.tick();
    // The same state with the same text must still restart the three seconds; counted from the
    // first call, the buddy would already be idle at again + 2.0.
    model.setState(DarorState::done("done ✓"));
    const double again = clock.now();
    for (double t : {1.0, 2.0, 2.9, 3.0}) {
        clock.set(again + t);
        model.tick();
        EXPECT_TRUE(model.state().is(DarorState::Kind::done)) << t << " s is not more than 3 s";
    }
    clock.set(again + 3.01);
    model.tick();
    EXPECT_TRUE(model.state().is(DarorState::Kind::idle));
    // The idle state starts at the tick that noticed the end, not at the moment the three seconds
    // ran out.
    EXPECT_DOUBLE_EQ(model.stateStart(), clock.now());
}

TEST_F(DarorViewModelTest, FallsAsleepAfterTheDelayAndWakesOnActivity)
{
    QList<double> reported;
    model.onSleepAmountChange = [&](double s) { reported.append(s); };
    run(299.0);
    EXPECT_EQ(model.sleepAmount(), 0);
    EXPECT_TRUE(reported.isEmpty());

    // Setting idle again is no activity.
    model.setState(DarorState::idle());
    // The call above comes at 299 s. Had it counted as activity, sleep would be put off by another
    // delay and the 0.2 s after the 300 s mark would show nothing.
    run(1.0);
    run(0.2);
    EXPECT_GT(model.sleepAmount(), 0.02);
    EXPECT_LT(model.sleepAmount(), 0.55);
    EXPECT_TRUE(model.frame(clock.now()).showLetters);
    run(0.2);
    EXPECT_GT(model.sleepAmount(), 0.55);
    EXPECT_EQ(model.frame(clock.now()).eyeStyle, EyeStyle::closed);
    run(1.4);
    EXPECT_GT(model.sleepAmount(), 0.99);
    ASSERT_GE(reported.size(), 20);
    // The list is read before the petting, so it holds only the way into sleep: each report must
    // be larger than the one before, without repeats.
    for (qsizetype i = 1; i < reported.size(); ++i)
        EXPECT_GT(reported.at(i), reported.at(i - 1));

    model.pet();
    run(0.2);
    EXPECT_GT(model.sleepAmount(), 0.02);
    run(0.14);
    EXPECT_LT(model.sleepAmount(), 0.02);
    EXPECT_FALSE(model.frame(clock.now()).showLetters);
}

TEST_F(DarorViewModelTest, NoSleepWhileDraggedOrBusy)
{
    model.setSleepDelay(10);
    model.beginDragging();
    run(30);
    EXPECT_EQ(model.sleepAmount(), 0);
    model.endDragging();
    model.setState(DarorState::working());
    run(30);
    EXPECT_EQ(model.sleepAmount(), 0);
    model.setState(DarorState::idle());
    run(10.5);
    EXPECT_GT(model.sleepAmount(), 0.5);
}

TEST_F(DarorViewModelTest, WalkCycleFollowsTheDrag)
{
    model.beginDragging();
    EXPECT_GE(model.movementEnergy(), 0.75);
    const struct
    {
        double w;
        MascotGait gait;
    } steps[] = {{0.05, MascotGait::walkA}, {0.2, MascotGait::walkB},  {0.4, MascotGait::walkC},
                 {0.6, MascotGait::walkB},  {0.75, MascotGait::walkA}, {0.9, MascotGait::walkB}};
    const double start = clock.now();
    // The gaits run A, B, C, B and are back at A by 0.75 s. At w = 0.2 the sine is about 0.998, so
    // the hop is almost 8 points times the energy; at 0.4 it has fallen to about an eighth of
    // that.
    for (const auto& step : steps) {
        clock.set(start + step.w);
        model.tick();
        const DarorFrame frame = model.frame(clock.now());
        EXPECT_EQ(frame.gait, step.gait) << step.w;
        const double b = model.movementEnergy() * std::abs(std::sin(2.4 * M_PI * step.w));
        const DarorPose plain = model.displayedStatePose(clock.now());
        EXPECT_NEAR(frame.pose.yOff, plain.yOff + 8 * b, 1e-9);
        EXPECT_NEAR(frame.pose.sy, plain.sy + 0.05 * b, 1e-9);
    }
    EXPECT_GT(model.movementEnergy(), 0.99);
    model.endDragging();
    // The drag is over, but the remaining energy still counts as moving until the ticks have worn
    // it down.
    EXPECT_TRUE(model.pacingInput(clock.now(), false).isMoving);
    run(1.0, 1.0 / 60);
    EXPECT_LT(model.movementEnergy(), 0.03);
    EXPECT_FALSE(model.pacingInput(clock.now(), false).isMoving);
    EXPECT_EQ(model.frame(clock.now()).gait, MascotGait::idle);
}

TEST_F(DarorViewModelTest, WindowMovesBelowAHundredthOfAPointDoNotWalk)
{
    run(5);
    model.windowMoved(0.03, 0.03);
    EXPECT_DOUBLE_EQ(model.lastActivityAt(), clock.now());
    EXPECT_FALSE(model.pacingInput(clock.now(), false).isMoving);
    model.windowMoved(0.1, 0);
    EXPECT_TRUE(model.pacingInput(clock.now(), false).isMoving);
    run(0.25, 1.0 / 60);
    EXPECT_FALSE(model.isDragging());
}

TEST_F(DarorViewModelTest, ExpressionTableAndModifiers)
{
    clock.advance(0.5); // away from the first blink
    DarorFrame frame = model.frame(clock.now());
    EXPECT_EQ(frame.eyeStyle, EyeStyle::normal);
    EXPECT_FALSE(frame.showBadge);

    model.setState(DarorState::notify("check-in"));
    frame = model.frame(clock.now());
    EXPECT_EQ(frame.eyeStyle, EyeStyle::wide);
    EXPECT_TRUE(frame.showBadge);
    model.setState(DarorState::surprised());
    EXPECT_TRUE(model.frame(clock.now()).showBadge);
    model.setState(DarorState::done("done"));
    EXPECT_EQ(model.frame(clock.now()).eyeStyle, EyeStyle::happy);

    model.setState(DarorState::working());
    const double u0 = clock.now() - model.startTime();
    // The clock stands 0.5 s after the start, so the samples fall in steps 4 to 7 and alternate
    // between the two gaits. The extra 0.01 s keeps each sample clear of a step's boundary, where
    // rounding could pick the neighbour.
    for (double du : {0.0, 1.0 / 9, 2.0 / 9, 3.0 / 9}) {
        const double t = model.startTime() + std::floor(9 * u0) / 9 + du + 0.01;
        frame = model.frame(t);
        const int step = int(std::floor(9 * (t - model.startTime())));
        EXPECT_EQ(frame.gait, step % 2 ? MascotGait::walkB : MascotGait::walkA);
        EXPECT_EQ(frame.pawFrame, step % 2);
        EXPECT_TRUE(frame.showGlasses && frame.showLaptop);
        EXPECT_EQ(frame.eyeStyle, EyeStyle::normal);
    }

    model.pet();
    frame = model.frame(clock.now());
    EXPECT_EQ(frame.eyeStyle, EyeStyle::happy);
    EXPECT_NEAR(frame.pose.yOff - model.displayedStatePose(clock.now()).yOff, 3 * std::abs(std::sin(10 * clock.now())),
                1e-9);

    model.setDockSquashY(0.8);
    model.setDockLift(5);
    const DarorPose plain = model.displayedStatePose(clock.now());
    frame = model.frame(clock.now());
    EXPECT_NEAR(frame.pose.sx, plain.sx * 1.12, 1e-9);
    EXPECT_NEAR(frame.pose.sy, plain.sy * 0.8, 1e-9);
}

TEST_F(DarorViewModelTest, BlinksForAnEighthOfASecondEveryThreePointSevenSeconds)
{
    const double start = model.startTime();
    const struct
    {
        double u;
        EyeStyle eyes;
    } cases[] = {{0.05, EyeStyle::closed}, {0.13, EyeStyle::normal}, {3.69, EyeStyle::normal},
                 {3.75, EyeStyle::closed}, {7.41, EyeStyle::closed}, {7.6, EyeStyle::normal}};
    // Blinking repeats every 3.7 s from the start: 3.75 s is 0.05 s into the second period and
    // 7.41 s is 0.01 s into the third, both within the closed eighth of a second.
    for (const auto& c : cases)
        EXPECT_EQ(model.frame(start + c.u).eyeStyle, c.eyes) << c.u;
}

TEST_F(DarorViewModelTest, HeartsRiseInTurnAndExpire)
{
    model.pet();
    const double t0 = clock.now();
    ASSERT_EQ(model.hearts().size(), 3);
    const double xs[3] = {-16, 4, 18};
    const double born[3] = {0, 0.12, 0.24};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(model.hearts().at(i).x, xs[i], 4.0);
        EXPECT_DOUBLE_EQ(model.hearts().at(i).born, t0 + born[i]);
    }
    EXPECT_DOUBLE_EQ(model.petUntil(), t0 + 2);

    clock.advance(1.0);
    model.pet();
    model.tick();
    EXPECT_EQ(model.hearts().size(), 6);
    // The first batch is born at 0, 0.12 and 0.24 s, the second one second later. At 1.45 s only
    // the first heart has gone and at 1.7 s its two companions too, so a heart lives between 1.33
    // and 1.45 s.
    clock.set(t0 + 1.45);
    model.tick();
    EXPECT_EQ(model.hearts().size(), 5);
    clock.set(t0 + 1.7);
    model.tick();
    EXPECT_EQ(model.hearts().size(), 3);
    clock.set(t0 + 2.7);
    model.tick();
    EXPECT_TRUE(model.hearts().isEmpty());
}

TEST_F(DarorViewModelTest, MemesStayAtLeastOneAndAHalfSecondsAndLoopTheirFrames)
{
    QImage red(4, 4, QImage::Format_RGB32), blue(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    model.showMeme({red, blue}, {0.1, 0.2}, 0.2);
    EXPECT_TRUE(model.isShowingMeme());
    // The asked 0.2 s is raised to the minimum. The frames last 0.1 and 0.2 s, so a loop takes 0.3
    // s and 0.35 s falls 0.05 s into the next one, on red again.
    EXPECT_DOUBLE_EQ(model.memeDuration(), 1.5);
    EXPECT_EQ(model.memeFrame(0.05), red);
    EXPECT_EQ(model.memeFrame(0.15), blue);
    EXPECT_EQ(model.memeFrame(0.35), red);
    run(1.4);
    EXPECT_TRUE(model.isShowingMeme());
    run(0.2);
    EXPECT_FALSE(model.isShowingMeme());

    model.showMeme({red}, {1.0}, DarorViewModel::memeDisplayDuration);
    clock.advance(4.5);
    model.tick();
    EXPECT_TRUE(model.isShowingMeme());
    clock.advance(0.01);
    model.tick();
    EXPECT_FALSE(model.isShowingMeme());

    model.showMeme({red, blue}, {0.1}, 4.5);
    EXPECT_FALSE(model.isShowingMeme()) << "frames and durations must pair up";
}

TEST_F(DarorViewModelTest, LookHasADeadZoneOfEightPoints)
{
    const QSizeF size(180, 160);
    const struct
    {
        QPointF point;
        QPoint look;
    } cases[] = {{{98, 80}, {0, 0}},   {{98.5, 80}, {1, 0}},  {{71.5, 80}, {-1, 0}},
                 {{90, 71.5}, {0, 1}}, {{90, 88.5}, {0, -1}}, {{90, 72}, {0, 0}}};
    // The centre is (90, 80). Exactly 8 points off, as at (98, 80), still looks straight ahead;
    // and since y grows downwards in the view, a pointer above the centre gives a look of +1.
    for (const auto& c : cases) {
        model.lookAt(c.point, size);
        EXPECT_EQ(model.look(), c.look) << c.point.x() << "," << c.point.y();
    }
    model.clearLook();
    EXPECT_EQ(model.look(), QPoint(0, 0));
}

TEST_F(DarorViewModelTest, EasingCountsAtMostAQuarterSecondPerTick)
{
    model.setState(DarorState::working());
    clock.advance(2.0);
    model.tick();
    // Two seconds have passed, but the tick eases over 0.25 s, or 15 frames of 1/60 s that each
    // leave 95 percent of the gap: 1 - 0.95^15 is about 0.537. Counting all 120 frames would give
    // 0.998.
    EXPECT_NEAR(model.matrixEnergy(), 1 - std::pow(0.95, 15), 1e-12);
    model.setState(DarorState::idle());
    const double before = model.matrixEnergy();
    clock.advance(1.0 / 60);
    model.tick();
    EXPECT_NEAR(model.matrixEnergy(), before * 0.9, 1e-12);
}

TEST_F(DarorViewModelTest, PacingInputReflectsTheBuddy)
{
    run(1.0);
    DarorFramePacing::Input still = model.pacingInput(clock.now(), false);
    EXPECT_EQ(still, DarorFramePacing::Input{});
    EXPECT_DOUBLE_EQ(model.pacingInterval(false), 1.0 / 15);
    EXPECT_DOUBLE_EQ(model.pacingInterval(true), 1.0);

    // Setting idle on an idle buddy restarts the blend, which the 0.333 s of the next run outlast.
    model.setState(DarorState::idle());
    EXPECT_TRUE(model.pacingInput(clock.now(), false).isTransitioning);
    run(0.34);
    EXPECT_FALSE(model.pacingInput(clock.now(), false).isTransitioning);

    model.setDockScale(0.75);
    model.tick();
    EXPECT_TRUE(model.pacingInput(clock.now(), false).isTransitioning);
    run(0.2);
    EXPECT_FALSE(model.pacingInput(clock.now(), false).isTransitioning);

    model.pet();
    const auto petting = model.pacingInput(clock.now(), false);
    EXPECT_TRUE(petting.isPetting && petting.hasHearts);
    model.setState(DarorState::notify("x"));
    EXPECT_TRUE(model.pacingInput(clock.now(), false).isActiveState);
}

} // namespace
