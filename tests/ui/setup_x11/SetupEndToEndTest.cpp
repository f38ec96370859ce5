#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <optional>

#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/PrivateX11Display.h"
#include "support/TempDir.h"
#include "support/TestScreenshots.h"
#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"
#include "theme/Theme.h"

namespace {

// The centre of the lowest run of pixels in one of these colours at least `minWidth` wide: the assistant's primary
// button, the filled one in its bottom bar.
std::optional<QPoint> lowestFilledArea(const QImage& image, const QList<QColor>& colours, int minWidth)
{
    const auto matches = [&](int x, int y) {
        const QRgb pixel = image.pixel(x, y);
        for (const QColor& colour : colours) {
            if (pixel == colour.rgb())
                return true;
        }
        return false;
    };
    for (int y = image.height() - 1; y >= 0; --y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = matches(x, y) ? run + 1 : 0;
            if (run >= minWidth) {
                int top = y;
                while (top > 0 && matches(x, top - 1))
                    --top;
                return QPoint(x - run / 2, (y + top) / 2);
            }
        }
    }
    return std::nullopt;
}

// The work area the window manager leaves beside its panels (_NET_WORKAREA of the first desktop).
QRect workArea(const X11Display& display)
{
    const QList<std::uint32_t> area = windowProperty32(display.connection(), display.root(), "_NET_WORKAREA");
    return area.size() >= 4 ? QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3])) : QRect();
}

// The window with the frame the window manager put around it, in root coordinates.
QRect framed(const X11Input& input, X11Display::WindowId window)
{
    const QList<std::uint32_t> extents = windowProperty32(input.display().connection(), window, "_NET_FRAME_EXTENTS");
    if (extents.size() < 4)
        return {};
    return input.geometry(window).adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
}

bool allows(const X11Display& display, X11Display::WindowId window, const char* action)
{
    return windowProperty32(display.connection(), window, "_NET_WM_ALLOWED_ACTIONS")
        .contains(internAtom(display.connection(), action));
}

bool onboardingStored(const TempDir& home)
{
    QFile file(home.file("data/TobbinDaror/settings.json"));
    return file.open(QIODevice::ReadOnly) &&
           QJsonDocument::fromJson(file.readAll()).object().value("hasCompletedOnboarding").toBool();
}

class SetupEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        displayName = X11TestWindow::testDisplay();
        if (displayName.isEmpty())
            GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";
        input = X11Input::open(displayName);
        ASSERT_NE(input, nullptr);
    }

    // The step's content below the welcome step's mascot, which moves by itself.
    QImage stepContent(X11Display::WindowId window) const
    {
        const QImage shot = input->grab(window);
        return shot.isNull() ? shot : shot.copy(0, 160, shot.width(), shot.height() - 160 - 80);
    }

    QString displayName;
    std::unique_ptr<X11Input> input;
    FakeHttpServer server;
    TempDir home;
    LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
};

TEST_F(SetupEndToEndTest, AFreshFolderShowsTheAssistantWhoseFinishOpensTheChatOnce)
{
    ASSERT_TRUE(app.start(displayName, server, home));
    const X11Display::WindowId setup = input->waitForWindow(QStringLiteral("Quillmere Setup"), 60000);
    ASSERT_NE(setup, 0u) << "no setup assistant on a fresh data folder";
    ASSERT_TRUE(waitUntil([&] { return input->display().isViewable(setup); }, 10000));
    const QRect frame = input->geometry(setup);
    EXPECT_EQ(frame.size(), QSize(560, 640));

    // "Get started", "Continue" three times and "Start chatting": each the filled button at the bottom right.
    const QList<QColor> accent = {Theme::accentFill(AccentChoice::coral, Appearance::light),
                                  Theme::accentFill(AccentChoice::coral, Appearance::dark)};
    for (int click = 0; click < 5; ++click) {
        SCOPED_TRACE(click);
        std::optional<QPoint> primary;
        ASSERT_TRUE(
            waitUntil([&] { return (primary = lowestFilledArea(input->grab(setup), accent, 30)).has_value(); }, 10000))
            << "no primary button";
        EXPECT_GT(primary->y(), frame.height() - 80);
        const QImage before = stepContent(setup);
        input->click(frame.topLeft() + *primary);
        if (click < 4) {
            ASSERT_TRUE(waitUntil([&] { return stepContent(setup) != before; }, 10000)) << "the step did not change";
        }
    }

    // Finishing records completion, closes the assistant and opens the chat.
    const X11Display::WindowId panel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000);
    ASSERT_NE(panel, 0u) << "finishing did not open the chat";
    EXPECT_TRUE(waitUntil([&] { return input->display().isViewable(panel); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !input->display().isViewable(setup); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return onboardingStored(home); }, 10000));
    app.quit();

    // The next start: the buddy, and once its chat panel is open (so the launch is long over), no assistant.
    ASSERT_TRUE(app.start(displayName, server, home));
    ASSERT_NE(app.clickBuddy(*input), 0u);
    const X11Display::WindowId secondPanel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000);
    ASSERT_NE(secondPanel, 0u);
    for (X11Display::WindowId window : shownWindowsOf(input->display(), app.pid()))
        EXPECT_NE(input->display().windowTitle(window), "Quillmere Setup");
    app.quit();
}

// A 1024 x 600 screen, with the tray's strip along the bottom: the assistant fits the work area at a size the user
// cannot change, with every button of its bottom bar on screen, and still walks through to the chat; in both themes.
TEST(SetupSmallScreenTest, TheWholeWindowFitsTheWorkAreaOfA1024By600Screen)
{
    const std::unique_ptr<PrivateX11Display> screen = PrivateX11Display::start(QSize(1024, 600));
    if (!screen)
        GTEST_SKIP() << "Xvfb, openbox or trayer is not installed";
    const std::unique_ptr<X11Input> input = X11Input::open(screen->name());
    ASSERT_NE(input, nullptr);
    QRect area;
    // The window manager is up, and the tray has (nearly always) reserved its strip: the screen is too small for the
    // assistant's content either way.
    ASSERT_TRUE(waitUntil([&] { return (area = workArea(input->display())).height() > 0; }, 20000));
    waitUntil([&] { return (area = workArea(input->display())).height() < 600; }, 5000);

    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        FakeHttpServer server;
        TempDir home;
        QDir().mkpath(home.file("data/TobbinDaror"));
        home.write("data/TobbinDaror/settings.json", QJsonDocument(QJsonObject{{"themePreference", theme}}).toJson());
        LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
        ASSERT_TRUE(app.start(screen->name(), server, home));
        const X11Display::WindowId setup = input->waitForWindow(QStringLiteral("Quillmere Setup"), 60000);
        ASSERT_NE(setup, 0u);
        EXPECT_TRUE(waitUntil([&] { return area.contains(framed(*input, setup)); }, 10000))
            << "frame " << framed(*input, setup).height() << " high at " << framed(*input, setup).top()
            << ", work area " << area.height() << " high at " << area.top();
        const QRect inside = input->geometry(setup);
        EXPECT_EQ(inside.width(), 560);
        EXPECT_LT(inside.height(), 640);
        // Asked for: no minimize or maximize function or button (the Motif hints), and a fixed size, which leaves the
        // window manager nothing to resize or maximize. (Openbox keeps minimizing in its own window menu whatever a
        // window asks.)
        const QList<std::uint32_t> motif = windowProperty32(input->display().connection(), setup, "_MOTIF_WM_HINTS");
        ASSERT_GE(motif.size(), 3);
        constexpr std::uint32_t functionsGiven = 1, minimizeFunction = 8, maximizeFunction = 16;
        constexpr std::uint32_t minimizeButton = 32, maximizeButton = 64;
        EXPECT_TRUE(motif[0] & functionsGiven);
        EXPECT_FALSE(motif[1] & (minimizeFunction | maximizeFunction));
        EXPECT_FALSE(motif[2] & (minimizeButton | maximizeButton));
        for (const char* action :
             {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
            EXPECT_FALSE(allows(input->display(), setup, action)) << action;
        EXPECT_TRUE(allows(input->display(), setup, "_NET_WM_ACTION_CLOSE"));

        // The primary button sits at the bottom of what shows, and takes the user through every step to the chat.
        const QList<QColor> accent = {Theme::accentFill(AccentChoice::coral, Appearance::light),
                                      Theme::accentFill(AccentChoice::coral, Appearance::dark)};
        for (int click = 0; click < 5; ++click) {
            SCOPED_TRACE(click);
            std::optional<QPoint> primary;
            ASSERT_TRUE(waitUntil(
                [&] { return (primary = lowestFilledArea(input->grab(setup), accent, 30)).has_value(); }, 10000));
            EXPECT_GT(primary->y(), inside.height() - 80);
            EXPECT_TRUE(area.contains(inside.topLeft() + *primary));
            const QImage before = input->grab(setup);
            saveScreenshot(before, QStringLiteral("setup-%1-step%2.png").arg(QLatin1String(theme)).arg(click + 1));
            input->click(inside.topLeft() + *primary);
            if (click < 4) {
                ASSERT_TRUE(waitUntil([&] { return input->grab(setup) != before; }, 10000));
            }
        }
        EXPECT_NE(input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000), 0u);
        EXPECT_TRUE(waitUntil([&] { return onboardingStored(home); }, 10000));
        app.quit();
    }
}

} // namespace
