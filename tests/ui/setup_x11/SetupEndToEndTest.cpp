#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/PrivateX11Display.h"
#include "support/TempDir.h"
#include "support/TestScreenshots.h"
#include "support/TestWait.h"
#include "support/X11EndToEndTest.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"
#include "theme/Theme.h"

namespace {

// The lowest run of pixels in one of these colours at least `minWidth` wide, with the rows the colour runs on above
// its middle: the assistant's primary button, the filled one in its bottom bar.
std::optional<QRect> lowestFilledArea(const QImage& image, const QList<QColor>& colours, int minWidth)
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
                const int middle = x - run / 2;
                int top = y;
                while (top > 0 && matches(middle, top - 1))
                    --top;
                return QRect(QPoint(x + 1 - run, top), QPoint(x, y));
            }
        }
    }
    return std::nullopt;
}

// The assistant as the user sees it between clicks: where its window is, the primary button in the window's
// coordinates, and what tells its steps apart: the bottom bar left of that button ("Skip setup"; "Back" with
// "Step n of 5"; nothing on the last step). The pressed button's own look is not part of it.
struct ShownStep
{
    QRect inside;
    QImage image;
    QRect primary;
    QImage mark;
};

// Nothing while the window is being moved or resized, is not yet drawn in the theme's background (when one is
// given), or its bottom bar is not yet laid out at the window's size (the button cut at the bottom edge).
std::optional<ShownStep> shownStep(const X11Input& input, X11Display::WindowId window, std::optional<QColor> background)
{
    constexpr int barMargin = 16;
    ShownStep shown;
    shown.inside = input.geometry(window);
    if (shown.inside.isEmpty())
        return std::nullopt;
    shown.image = input.display().grabRect(shown.inside);
    if (shown.image.isNull() || input.geometry(window) != shown.inside)
        return std::nullopt;
    if (background && shown.image.pixel(2, 2) != background->rgb())
        return std::nullopt;
    const QList<QColor> accent = {Theme::accentFill(AccentChoice::coral, Appearance::light),
                                  Theme::accentFill(AccentChoice::coral, Appearance::dark)};
    const std::optional<QRect> primary = lowestFilledArea(shown.image, accent, 30);
    if (!primary || primary->bottom() > shown.image.height() - barMargin / 2 ||
        primary->center().y() < shown.image.height() - 80)
        return std::nullopt;
    shown.primary = *primary;
    shown.mark =
        shown.image.copy(0, primary->top() - barMargin / 2, primary->left() - barMargin, primary->height() + barMargin);
    return shown;
}

// Clicks the primary button of every step as the user does: "Get started", "Continue" three times, "Start
// chatting", each once the step it belongs to shows. `seen` looks at each step before its click.
void walkToTheChat(X11Input& input, X11Display::WindowId setup, std::optional<QColor> background,
                   const std::function<void(const ShownStep&, int step)>& seen)
{
    std::optional<ShownStep> shown;
    ASSERT_TRUE(waitUntil([&] { return (shown = shownStep(input, setup, background)).has_value(); }, 20000))
        << "the assistant never showed its first step";
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE(step);
        seen(*shown, step);
        const QImage before = shown->mark;
        ASSERT_TRUE(input.click(shown->inside.topLeft() + shown->primary.center()));
        if (step < 5) {
            ASSERT_TRUE(waitUntil(
                [&] {
                    shown = shownStep(input, setup, background);
                    return shown && shown->mark != before;
                },
                20000))
                << "the next step did not show";
        }
    }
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

class SetupEndToEndTest : public X11EndToEndTest
{
protected:
    TempDir home;
    LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
};

TEST_F(SetupEndToEndTest, AFreshFolderShowsTheAssistantWhoseFinishOpensTheChatOnce)
{
    ASSERT_TRUE(app.start(displayName, server, home));
    const X11Display::WindowId setup = input->waitForWindow(QStringLiteral("Quillmere Setup"), 60000);
    ASSERT_NE(setup, 0u) << "no setup assistant on a fresh data folder";
    ASSERT_TRUE(waitUntil([&] { return input->display().isViewable(setup); }, 10000));

    walkToTheChat(*input, setup, std::nullopt,
                  [](const ShownStep& shown, int) { EXPECT_EQ(shown.inside.size(), QSize(560, 640)); });
    ASSERT_FALSE(HasFatalFailure());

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
    waitUntil([&] { return (area = workArea(input->display())).height() < 600; }, 20000);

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
        EXPECT_TRUE(waitUntil(
            [&] { return (area = workArea(input->display())).contains(frameOf(input->display(), setup)); }, 10000))
            << "frame " << frameOf(input->display(), setup).height() << " high at "
            << frameOf(input->display(), setup).top() << ", work area " << area.height() << " high at " << area.top();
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
        const QColor background = QLatin1String(theme) == QLatin1String("dark") ? ZezerEzudu::background().dark
                                                                                : ZezerEzudu::background().light;
        walkToTheChat(*input, setup, background, [&](const ShownStep& shown, int step) {
            EXPECT_TRUE(workArea(input->display()).contains(shown.inside.topLeft() + shown.primary.center()));
            saveScreenshot(shown.image, QStringLiteral("setup-%1-step%2.png").arg(QLatin1String(theme)).arg(step));
        });
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_NE(input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000), 0u);
        EXPECT_TRUE(waitUntil([&] { return onboardingStored(home); }, 10000));
        app.quit();
    }
}

} // namespace
