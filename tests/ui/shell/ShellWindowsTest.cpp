#include <QApplication>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

#include "shell/AppDelegate.h"
#include "blocks/WindowPresentation.h"
#include "shell/ShellWindows.h"
#include "support/TestWait.h"

namespace {

TEST(WorkAreaFitTest, KeepsTheContentSizeWhereTheWorkAreaHoldsItElseAsMuchAsItHolds)
{
    const QSize content = AppDelegate::setupContentSize;
    const struct
    {
        QRect available;
        QMargins frame;
        QSize expected;
    } table[] = {
        {QRect(0, 0, 1920, 1080), QMargins(1, 24, 1, 1), QSize(560, 640)},
        // 1024 x 600 with a 24-point panel along the bottom.
        {QRect(0, 0, 1024, 576), QMargins(1, 20, 1, 1), QSize(560, 555)},
        {QRect(0, 30, 500, 570), QMargins(), QSize(500, 570)},
    };
    for (const auto& row : table)
        EXPECT_EQ(WorkAreaFit::fittedSize(content, row.available, row.frame), row.expected);

    // The window itself: fixed at the fitted size, inside the work area, centred.
    QWidget window;
    auto* fit = new WorkAreaFit(&window, content);
    fit->fit(true);
    const QRect available = window.screen()->availableGeometry();
    const QSize expected = content.boundedTo(available.size());
    EXPECT_EQ(window.size(), expected);
    EXPECT_EQ(window.minimumSize(), expected);
    EXPECT_EQ(window.maximumSize(), expected);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(available.contains(window.frameGeometry()));
    EXPECT_NEAR(window.frameGeometry().center().x(), available.center().x(), 2);

    // Moved off the work area by hand and shown again: back inside, at the same size.
    window.hide();
    window.move(available.right() - 10, available.bottom() - 10);
    window.show();
    EXPECT_TRUE(waitUntil([&] { return available.contains(window.frameGeometry()); }));
    EXPECT_EQ(window.size(), expected);
}

// A resizable window taller than the work area, with a minimum taller too: fitted into it, its minimum lowered only as
// far as the work area needs; the floating windows (tools) are left to their own placement.
TEST(WorkAreaFitTest, FitsAResizableWindowEvenBelowItsMinimumAndLeavesToolWindowsAlone)
{
    QWidget window;
    const QRect available = window.screen()->availableGeometry();
    window.setMinimumSize(200, available.height() + 50);
    window.resize(available.width() - 100, available.height() + 100);
    WorkAreaFit::attach(&window);
    window.show();
    EXPECT_TRUE(waitUntil([&] { return available.contains(window.frameGeometry()); }));
    const QMargins frame = window.windowHandle()->frameMargins();
    const int room = available.height() - frame.top() - frame.bottom();
    EXPECT_EQ(window.size(), QSize(available.width() - 100, room));
    EXPECT_EQ(window.minimumSize(), QSize(200, room));

    QWidget tool(nullptr, Qt::Tool);
    WorkAreaFit::attach(&tool);
    EXPECT_EQ(tool.findChild<WorkAreaFit*>(), nullptr);
}

TEST(PresentWindowTest, AWindowAskedForWhileAFloatingWindowShowsStaysAboveItUntilItLosesTheActivation)
{
    const auto above = [](const QWidget& window) {
        return window.windowHandle() && (window.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    };
    QWidget panel(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    panel.resize(200, 200);
    QWidget window;
    window.resize(300, 200);

    // Without a floating window on screen nothing is kept above anything.
    presentWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    EXPECT_FALSE(above(window));
    window.hide();

    panel.show();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        panel.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return panel.isActiveWindow(); }));
        presentWindow(&window);
        ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
        EXPECT_TRUE(above(window));
        // On the native window only: the widget keeps its own flags.
        EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
        // Back in the panel, the panel covers the window again as it covers any other.
        panel.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return panel.isActiveWindow(); }));
        EXPECT_FALSE(above(window));
    }

    // Closed while above: shown again later without the panel, it is an ordinary window.
    presentWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    window.hide();
    EXPECT_FALSE(above(window));
    panel.hide();
    presentWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    EXPECT_FALSE(above(window));
}

} // namespace
