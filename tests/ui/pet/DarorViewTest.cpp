/*
 * Tests the widget around the view model: how long its frame timer waits, when it asks for a
 * repaint, which pixels it repaints and what shape it reports. The views run on a fake clock and
 * are ticked by hand; showExposed() comes first where pacing matters, because an occluded view is
 * paced at one tick a second. frameInterval() is the pace the current activity asks for, while
 * nextTickIn() may be longer when the coming frames would look the same. Several tests therefore
 * tick until such a skip is found and then check what shortens it or leaves it alone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QExposeEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include <cmath>
#include <functional>

#include "pet/DarorRenderer.h"
#include "pet/DarorView.h"

namespace {

// Shows the view and lets the platform expose it.
void showExposed(DarorView& view)
{
    // Events are pumped for at most 100 rounds. A failed assertion here only leaves this helper,
    // so the calling test goes on.
    view.show();
    for (int i = 0; i < 100 && view.isOccluded(); ++i)
        QCoreApplication::processEvents();
    ASSERT_FALSE(view.isOccluded());
}

TEST(DarorView, FrameTimerFollowsThePacing)
{
    FakeMonotonicClock clock;
    DarorView view(nullptr, clock);
    view.resize(180, 160);
    // 17 ms is 1/60 s and 67 ms is 1/15 s, both rounded to whole milliseconds. The view starts at
    // the full rate, and a tick half a second later brings the still rate.
    EXPECT_EQ(view.frameInterval(), 17);
    showExposed(view);
    clock.advance(0.5);
    view.tick();
    EXPECT_EQ(view.frameInterval(), 67);

    view.pet();
    EXPECT_EQ(view.frameInterval(), 17);
    // Three seconds outlast both the petting and its hearts, but it takes a tick to notice that
    // and slow the timer.
    clock.advance(3);
    view.tick();
    EXPECT_EQ(view.frameInterval(), 67);
    view.setState(DarorState::working());
    EXPECT_EQ(view.frameInterval(), 17);
    view.setState(DarorState::idle());
    clock.advance(3);
    view.tick();
    EXPECT_EQ(view.frameInterval(), 67);

    // A hidden buddy still ticks, once a second, and still expires its hearts.
    view.pet();
    view.hide();
    for (int i = 0; i < 100 && !view.isOccluded(); ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(view.isOccluded());
    view.tick();
    EXPECT_EQ(view.frameInterval(), 1000);
    clock.advance(2);
    view.tick();
    EXPECT_TRUE(view.model().hearts().isEmpty());
}

TEST(DarorView, StillFramesAreNotRepainted)
{
    FakeMonotonicClock clock;
    DarorView view(nullptr, clock);
    view.resize(180, 160);
    showExposed(view);
    clock.advance(0.5);
    view.tick();
    const int first = view.repaintRequests();
    EXPECT_GE(first, 1);
    // A millisecond of breathing is too little to show, so neither tick asks for a repaint.
    clock.advance(0.001);
    view.tick();
    view.tick();
    EXPECT_EQ(view.repaintRequests(), first);

    // Breathing moves the buddy by more than a quarter point in a second.
    clock.advance(1.0);
    view.tick();
    EXPECT_EQ(view.repaintRequests(), first + 1);

    // Hearts move on every tick.
    view.pet();
    // The count must rise by exactly one per tick from its value before pet(), so the petting
    // itself may not add a request of its own.
    for (int i = 1; i <= 3; ++i) {
        clock.advance(0.001);
        view.tick();
        EXPECT_EQ(view.repaintRequests(), first + 1 + i);
    }
}

// Records the areas the view repaints.
struct PaintAreas : QObject
{
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the event go on to the view, which still has to paint.
        return false;
    }
};

TEST(DarorView, ASleepingBuddyRepaintsOnlyWhatItsLettersAndSpriteChange)
{
    FakeMonotonicClock clock;
    DarorView view(nullptr, clock);
    view.resize(250, 330);
    view.setSleepDelay(1);
    showExposed(view);
    // Four seconds at the still rate: one for the sleep delay and three to fall asleep. The paints
    // still pending are then delivered before the filter is installed, so they are not counted.
    for (int i = 0; i < 15 * 4; ++i) {
        clock.advance(1.0 / 15);
        view.tick();
    }
    ASSERT_GT(view.model().sleepAmount(), 0.99);
    QCoreApplication::processEvents();

    // What the frame at the clock's time looks like, drawn whole.
    DarorRenderer renderer;
    // A renderer of its own draws the reference, so the view's cached bitmaps are neither used nor
    // changed.
    const auto drawn = [&] {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        const double now = view.model().now();
        renderer.draw(painter, view.model(), view.frameToDraw(now), view.size(), now);
        return image;
    };
    PaintAreas areas;
    view.installEventFilter(&areas);
    QImage before = drawn();
    // Where the letters of the frame at the clock's time are drawn, and how its sprite is.
    const auto letters = [&] {
        const double now = view.model().now();
        return renderer.lettersArea(view.model(), view.frameToDraw(now), view.size(), now);
    };
    const auto sprite = [&] {
        const DarorFrame frame = view.frameToDraw(view.model().now());
        return std::pair(frame.pose, DarorRenderer::bitmapKey(view.model(), frame));
    };
    // The old letter area counts as well as the new one, because letters that moved on must be
    // wiped where they were.
    QRegion lettersBefore = letters();
    auto spriteBefore = sprite();
    int lettersOnlyFrames = 0;
    int changedFrames = 0;
    for (int frame = 0; frame < 15 * 4; ++frame) {
        clock.advance(1.0 / 15);
        areas.painted = QRegion();
        view.tick();
        QCoreApplication::processEvents();
        // A frame whose sprite is drawn as before repaints only where the letters were and are.
        const QRegion lettersAfter = letters();
        const auto spriteAfter = sprite();
        // The sprite is unchanged when both its pose and its bitmap key are the same; comparing
        // the pose alone would miss a change of look.
        if (spriteAfter == spriteBefore) {
            ++lettersOnlyFrames;
            EXPECT_TRUE((areas.painted - lettersBefore - lettersAfter).isEmpty())
                << "frame " << frame << " repaints its unchanged sprite";
        }
        lettersBefore = lettersAfter;
        spriteBefore = spriteAfter;
        const QImage after = drawn();
        QRegion changed;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (after.pixel(x, y) != before.pixel(x, y))
                    changed += QRect(x, y, 1, 1);
        changedFrames += !changed.isEmpty();
        // Two limits hold the repaint from both sides: each pixel that differs from the last whole
        // drawing must lie in the painted area, and that area must stay under a third of the 250
        // by 330 view, 27500 pixels.
        ASSERT_TRUE((changed - areas.painted).isEmpty()) << "frame " << frame << " leaves changed pixels unpainted";
        qint64 paintedPixels = 0;
        for (const QRect& r : areas.painted)
            paintedPixels += qint64(r.width()) * r.height();
        EXPECT_LT(paintedPixels * 3, qint64(view.width()) * view.height()) << "frame " << frame << " " << paintedPixels << " " << areas.painted.boundingRect().x() << "," << areas.painted.boundingRect().y() << " " << areas.painted.boundingRect().width() << "x" << areas.painted.boundingRect().height();
        before = after;
    }
    EXPECT_GT(changedFrames, 15 * 3) << "the letters move on nearly every frame";
    EXPECT_GT(lettersOnlyFrames, 15 * 2) << "the sprite keeps its look for most frames";
}

TEST(DarorView, NewSpriteDropsRenderedBitmaps)
{
    FakeMonotonicClock clock;
    DarorView view(nullptr, clock);
    view.resize(180, 160);
    view.grab();
    EXPECT_EQ(view.renderer().bitmapCacheSize(), 1);
    // The count stays at 1, so setting the sprite the view already has keeps its bitmaps; a
    // different one empties the cache until the next drawing.
    view.setSprite(MascotSprite::tobbin());
    EXPECT_EQ(view.renderer().bitmapCacheSize(), 1);
    view.setSprite(MascotSprite::mouse().recolored(MascotColorScheme::brown()));
    EXPECT_EQ(view.renderer().bitmapCacheSize(), 0);
    EXPECT_EQ(view.sprite().id, "mouse.brown");
}

TEST(DarorView, SilhouetteCoversTheSpriteOnly)
{
    FakeMonotonicClock clock;
    DarorView view(nullptr, clock);
    view.resize(180, 160);
    view.setSprite(MascotSprite::mouse());
    clock.advance(0.5);
    const QRegion shape = view.silhouette();
    EXPECT_TRUE(shape.contains(QPoint(90, 78)));
    EXPECT_FALSE(shape.contains(QPoint(5, 5)));
    EXPECT_FALSE(shape.contains(QPoint(30, 50))) << "the corner cell of the mouse is transparent";

    // The badge hangs over the transparent corner above the sprite; the shape must not cut it off.
    EXPECT_FALSE(shape.contains(QPoint(146, 48)));
    view.setState(DarorState::notify("check-in"));
    clock.advance(0.5);
    EXPECT_TRUE(view.silhouette().contains(QPoint(146, 48)));

    QImage meme(10, 10, QImage::Format_RGB32);
    meme.fill(Qt::white);
    view.showMeme({meme}, {1.0});
    // A meme also covers the corner that the sprite left open.
    EXPECT_TRUE(view.silhouette().contains(QPoint(5, 5)));
}

// A view ticked on a grid of 1/60 s steps, each time its frame timer asks: `followsSkips` takes the timer's next tick
// (what the view does), otherwise every paced frame ticks, as a timer that never skips would.
struct Driven
{
    DarorView* view = nullptr;
    bool followsSkips = false;
    long next = 0;
    QList<long> ticks;
    QList<long> repaints;
    QList<long> reshapes;
    QList<long> sleepReportSteps;
    QList<double> sleepReports;
    QRegion shape;

    void schedule(long step)
    {
        // Milliseconds become steps of the grid: 17 ms is 1.02 and rounds to 1 step, 67 ms rounds
        // to 4, and 1000 ms is 60.
        const int ms = followsSkips ? view->nextTickIn() : view->frameInterval();
        next = step + std::lround(ms * 60 / 1000.0);
    }
    void tick(long step)
    {
        // The repaint count and the silhouette are compared across the tick to find out whether it
        // changed anything. The next tick is planned last, since the wait depends on the state the
        // tick leaves.
        const int before = view->repaintRequests();
        view->tick();
        ticks << step;
        if (view->repaintRequests() != before)
            repaints << step;
        const QRegion now = view->silhouette();
        if (now != shape)
            reshapes << step;
        shape = now;
        schedule(step);
    }
};

TEST(DarorView, AStillBuddyTicksOnlyForTheFramesThatChangeAndMissesNone)
{
    FakeMonotonicClock clock;
    const double start = clock.now();
    DarorView everyFrame(nullptr, clock);
    DarorView skipping(nullptr, clock);
    Driven a;
    a.view = &everyFrame;
    Driven b;
    b.view = &skipping;
    b.followsSkips = true;
    // Declared before the callbacks below, which hold a reference to it and note the step at which
    // each sleep report came.
    long step = 0;
    for (Driven* d : {&a, &b}) {
        d->view->resize(180, 160);
        d->view->setSleepDelay(6);
        d->view->setOnSleepAmountChange([d, &step](double s) {
            d->sleepReportSteps << step;
            d->sleepReports << s;
        });
        showExposed(*d->view);
        d->tick(0);
    }
    // Still, then a working spell that must ease in as with every frame ticked, then still until it falls asleep.
    // Setting working applies the pacing (the timer restarts); setting idle again does not.
    const std::map<long, std::pair<std::function<void(DarorView&)>, bool>> commands{
        {150, {[](DarorView& v) { v.setState(DarorState::working()); }, true}},
        {210, {[](DarorView& v) { v.setState(DarorState::idle()); }, false}},
    };
    // No events are processed in this loop, so Qt timers stay silent and only the grid ticks the
    // views. Both share one clock, set from the step number so that no rounding adds up.
    for (step = 1; step <= 60 * 11; ++step) {
        clock.set(start + step / 60.0);
        if (const auto command = commands.find(step); command != commands.end()) {
            for (Driven* d : {&a, &b}) {
                command->second.first(*d->view);
                if (command->second.second)
                    d->schedule(step);
            }
        }
        for (Driven* d : {&a, &b})
            if (d->next == step)
                d->tick(step);
        if (step == 152) {
            // The skipping view may have ticked last well before step 150; if that gap counted as
            // easing time, its rain would start ahead of the other view's.
            EXPECT_NEAR(skipping.model().matrixEnergy(), everyFrame.model().matrixEnergy(), 1e-9)
                << "the rain fades in as after ticked frames";
        }
    }
    const auto stillTicks = [](const Driven& d) {
        return std::count_if(d.ticks.begin(), d.ticks.end(), [](long t) { return t < 150; });
    };

    EXPECT_EQ(b.repaints, a.repaints) << "the same frames are drawn";
    EXPECT_EQ(b.reshapes, a.reshapes) << "the input shape follows at the same frames";
    EXPECT_EQ(b.sleepReportSteps, a.sleepReportSteps) << "it falls asleep on the same frame";
    ASSERT_EQ(b.sleepReports.size(), a.sleepReports.size());
    ASSERT_FALSE(b.sleepReports.isEmpty());
    for (qsizetype i = 0; i < a.sleepReports.size(); ++i)
        EXPECT_NEAR(b.sleepReports[i], a.sleepReports[i], 1e-9) << "easing alike";
    const long skippingTicksWhileStill = stillTicks(b);
    const long everyTicksWhileStill = stillTicks(a);
    // Fewer than two thirds of the ticks may remain for the 2.5 s before the working spell.
    EXPECT_LT(skippingTicksWhileStill * 3, everyTicksWhileStill * 2)
        << skippingTicksWhileStill << " ticks against " << everyTicksWhileStill;
    for (qsizetype i = 1; i < b.ticks.size(); ++i)
        EXPECT_LE(b.ticks[i] - b.ticks[i - 1], 60) << "a still buddy ticks at least once a second";
}

TEST(DarorView, WhatChangesTheBuddyBringsASkippedTickForward)
{
    const struct
    {
        const char* name;
        std::function<void(DarorView&)> change;
    } cases[] = {
        {"dock squash", [](DarorView& v) { v.setDockSquashY(0.9); }},
        {"dock lift", [](DarorView& v) { v.setDockLift(3); }},
        {"dock scale", [](DarorView& v) { v.setDockScale(0.75); }},
        {"sprite", [](DarorView& v) { v.setSprite(MascotSprite::mouse()); }},
        {"idle state again", [](DarorView& v) { v.setState(DarorState::idle()); }},
        {"sleep delay", [](DarorView& v) { v.setSleepDelay(1); }},
        {"window moved", [](DarorView& v) { v.windowMoved(5, 0); }},
        {"meme dismissed", [](DarorView& v) { v.dismissMeme(); }},
        {"size", [](DarorView& v) { v.resize(150, 150); }},
        {"pointer to a corner",
         [](DarorView& v) {
             QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), v.mapToGlobal(QPointF(2, 2)), Qt::NoButton,
                              Qt::NoButton, Qt::NoModifier);
             QCoreApplication::sendEvent(&v, &move);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMonotonicClock clock;
        DarorView view(nullptr, clock);
        view.resize(180, 160);
        showExposed(view);
        // Find a tick that skips frames.
        for (int i = 0; i < 200 && view.nextTickIn() <= view.frameInterval(); ++i) {
            // A nextTickIn() above frameInterval() means that the view skips frames. Whether it
            // does depends on the point of the breathing, so up to 200 ticks, over 13 s, are
            // tried.
            clock.advance(1.0 / 15);
            view.tick();
        }
        ASSERT_GT(view.nextTickIn(), view.frameInterval());
        c.change(view);
        // 67 ms is the ordinary wait at the still rate, so the skip has been given up even for
        // changes that leave the buddy still.
        EXPECT_LE(view.nextTickIn(), 67);
    }
}

TEST(DarorView, ExposingAnAlreadyExposedWindowKeepsASkippedTick)
{
    // Without a compositor, every new input mask exposes the window again.
    FakeMonotonicClock clock;
    DarorView view(nullptr, clock);
    view.resize(180, 160);
    showExposed(view);
    for (int i = 0; i < 200 && view.nextTickIn() <= view.frameInterval(); ++i) {
        clock.advance(1.0 / 15);
        view.tick();
    }
    const int skip = view.nextTickIn();
    ASSERT_GT(skip, view.frameInterval());
    QExposeEvent expose(QRegion(0, 0, 180, 160));
    // Sent directly, the event reaches the window without an event loop, so no timer can tick the
    // view in between.
    QCoreApplication::sendEvent(view.windowHandle(), &expose);
    EXPECT_EQ(view.nextTickIn(), skip);
}

TEST(DarorView, PointerMovesThatLeaveTheEyesAloneDoNotTouchTheTimer)
{
    FakeMonotonicClock clock;
    DarorView view(nullptr, clock);
    view.resize(180, 160);
    showExposed(view);
    for (int i = 0; i < 200 && view.nextTickIn() <= view.frameInterval(); ++i) {
        clock.advance(1.0 / 15);
        view.tick();
    }
    const int skip = view.nextTickIn();
    ASSERT_GT(skip, view.frameInterval());
    // The pointer is one point from the centre on each axis, inside the dead zone of the look,
    // whereas the corner (2, 2) used above lies far outside it.
    QMouseEvent move(QEvent::MouseMove, QPointF(91, 81), view.mapToGlobal(QPointF(91, 81)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_EQ(view.nextTickIn(), skip);
}

} // namespace
