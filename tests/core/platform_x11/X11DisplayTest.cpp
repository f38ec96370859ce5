#include <gtest/gtest.h>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QThread>

#include <xcb/xcb.h>

#include "platform/X11Display.h"
#include "support/X11TestWindow.h"

namespace {

TEST(X11Display, NoServerGivesNothing)
{
    EXPECT_EQ(X11Display::open(":987"), nullptr);
}

TEST(X11Display, ReadsTheActiveWindowItsIdentityAndPixels)
{
    const QString displayName = X11TestWindow::testDisplay();
    if (displayName.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
    auto display = X11Display::open(displayName);
    ASSERT_NE(display, nullptr);

    X11TestWindow window(displayName, "quillmere-probe", "QuillmereProbe", QStringLiteral("Probe — ü"),
                         QRect(100, 120, 64, 48), 0x00ff0000);
    ASSERT_TRUE(window.waitUntilActive());

    const X11Display::WindowId active = display->activeWindow();
    EXPECT_EQ(active, window.id());
    EXPECT_EQ(display->windowClass(active), "QuillmereProbe");
    EXPECT_EQ(display->windowPid(active), qint64(getpid()));
    EXPECT_EQ(display->windowTitle(active), QStringLiteral("Probe — ü"));
    EXPECT_TRUE(display->isViewable(active));
    EXPECT_TRUE(display->clientWindows().contains(active));

    const QRect geometry = display->windowGeometry(active);
    EXPECT_EQ(geometry.size(), QSize(64, 48));
    const QImage pixels = display->grabRect(geometry);
    ASSERT_EQ(pixels.size(), QSize(64, 48));
    EXPECT_EQ(pixels.pixelColor(32, 24), QColor(255, 0, 0));

    const auto idle = display->idleMilliseconds();
    ASSERT_TRUE(idle.has_value());
    EXPECT_GE(*idle, 0);

    // A rectangle hanging off the screen is clamped, not refused.
    const QSize screen = display->screenSize();
    EXPECT_EQ(display->grabRect(QRect(screen.width() - 10, 0, 40, 5)).size(), QSize(10, 5));
    EXPECT_TRUE(display->grabRect(QRect(-50, -50, 10, 10)).isNull());
}

TEST(X11Display, AWindowsPlaceAndPixelsAreReadAsOne)
{
    const QString displayName = X11TestWindow::testDisplay();
    if (displayName.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
    auto display = X11Display::open(displayName);
    ASSERT_NE(display, nullptr);

    // Resized all the while: each grab must be of one size, in that size's colour.
    const X11FlippingWindow window(displayName, 4242, QPoint(30, 30), {QSize(300, 200), 0x00ff0000},
                                   {QSize(120, 90), 0x000000ff});
    for (int round = 0; round < 100; ++round) {
        const std::optional<X11Display::WindowPixels> shot = display->grabWindow(window.id());
        ASSERT_TRUE(shot.has_value());
        const int which = shot->geometry.size() == window.state(0).size ? 0 : 1;
        ASSERT_EQ(shot->geometry, QRect(QPoint(30, 30), window.state(which).size)) << "round " << round;
        ASSERT_EQ(shot->image.size(), shot->geometry.size());
        const QRect inside = shot->image.rect();
        for (const QPoint& p : {inside.topLeft(), inside.topRight(), inside.bottomLeft(), inside.bottomRight()})
            ASSERT_EQ(shot->image.pixel(p), 0xff000000 | window.state(which).rgb) << "round " << round;
    }
    EXPECT_FALSE(display->grabWindow(display->root() + 0x7fffff).has_value()) << "no such window";
}

} // namespace
