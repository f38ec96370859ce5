#include <gtest/gtest.h>

#include <QCoreApplication>

#include "pet/DarorView.h"

namespace {

// Shows the view and lets the platform expose it.
void showExposed(DarorView& view)
{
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
    EXPECT_EQ(view.frameInterval(), 17);
    showExposed(view);
    clock.advance(0.5);
    view.tick();
    EXPECT_EQ(view.frameInterval(), 67);

    view.pet();
    EXPECT_EQ(view.frameInterval(), 17);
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
    for (int i = 1; i <= 3; ++i) {
        clock.advance(0.001);
        view.tick();
        EXPECT_EQ(view.repaintRequests(), first + 1 + i);
    }
}

TEST(DarorView, NewSpriteDropsRenderedBitmaps)
{
    FakeMonotonicClock clock;
    DarorView view(nullptr, clock);
    view.resize(180, 160);
    view.grab();
    EXPECT_EQ(view.renderer().bitmapCacheSize(), 1);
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
    EXPECT_TRUE(view.silhouette().contains(QPoint(5, 5)));
}

} // namespace
