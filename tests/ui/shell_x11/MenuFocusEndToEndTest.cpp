#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>

#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/PrivateX11Display.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"
#include "support/X11Tray.h"

namespace {

using WindowId = X11Display::WindowId;

// Asks the window manager to activate one of the program's windows, as a pager does, until it has the keyboard.
bool bringForward(const X11Display& display, WindowId window)
{
    int round = 0;
    return waitUntil(
        [&] {
            if (round++ % 25 == 0)
                askWindowManager(display.connection(), window, "_NET_ACTIVE_WINDOW", {2, 0, 0, 0, 0});
            return hasFocus(display, window);
        },
        10000);
}

bool menuOpen(const X11Display& display, qint64 pid)
{
    return X11Tray::openMenuOf(display, pid) != 0 && X11Tray::keyboardGrabbed(display);
}

} // namespace

// A menu of ours is open and holds the keyboard when another application takes the focus: it closes, as every menu
// does when the user moves on, and gives the keyboard back. Under each window manager, for the chat panel's context
// menu and the tray menu, whether the other application's window is activated (as `wmctrl -a` and `xdotool
// windowactivate` ask) or a new window is mapped and takes the focus (a terminal just started).
class MenuFocusEndToEndTest : public testing::TestWithParam<const char*>
{
};

TEST_P(MenuFocusEndToEndTest, OurMenusCloseWhenAnotherApplicationTakesTheFocus)
{
    const QString windowManager = QString::fromLatin1(GetParam());
    if (!PrivateX11Display::installed(windowManager))
        GTEST_SKIP() << "Xvfb, " << GetParam() << " or trayer is not installed";
    const std::unique_ptr<PrivateX11Display> screen =
        PrivateX11Display::start(QSize(1280, 800), 24, true, windowManager);
    ASSERT_NE(screen, nullptr);
    const std::unique_ptr<X11Input> input = X11Input::open(screen->name());
    ASSERT_NE(input, nullptr);
    const X11Display& display = input->display();
    ASSERT_TRUE(waitUntil([&] { return X11Tray::running(display); }, 20000)) << "no system tray";

    // Another application, in front before the program starts.
    X11TestWindow other(screen->name(), "xterm", "XTerm", QStringLiteral("Terminal"), QRect(40, 40, 300, 200),
                        0x00336699);
    ASSERT_TRUE(other.waitUntilActive());

    FakeHttpServer server;
    TempDir home;
    QDir().mkpath(home.file("data/TobbinDaror"));
    home.write("data/TobbinDaror/settings.json", QJsonDocument(QJsonObject{{"hasCompletedOnboarding", true}}).toJson());
    LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
    ASSERT_TRUE(app.start(screen->name(), server, home));
    const qint64 pid = app.pid();
    const WindowId buddy = app.clickBuddy(*input);
    ASSERT_NE(buddy, 0u) << "no buddy";
    const WindowId panel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000);
    ASSERT_NE(panel, 0u) << "the panel did not open";
    // Opened: the buddy has flown into it, and it has grown to its size.
    ASSERT_TRUE(waitUntil([&] { return !display.isViewable(buddy); }, 30000)) << "the buddy did not dock";
    ASSERT_TRUE(waitUntil(
        [&] {
            const QRect before = input->geometry(panel);
            waitUntil([] { return false; }, 300);
            return before.height() > 200 && input->geometry(panel) == before;
        },
        30000))
        << "the panel did not settle";

    enum class Menu
    {
        context,
        tray,
    };
    enum class Way
    {
        activated,
        newWindow,
    };
    const struct
    {
        const char* name;
        Menu menu;
        Way way;
    } cases[] = {
        {"the chat input's context menu, another application's window activated", Menu::context, Way::activated},
        {"the chat input's context menu, a new window taking the focus", Menu::context, Way::newWindow},
        {"the tray menu, another application's window activated", Menu::tray, Way::activated},
        {"the tray menu, a new window taking the focus", Menu::tray, Way::newWindow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The user is in the chat panel.
        ASSERT_TRUE(bringForward(display, panel)) << "the panel did not come forward";
        if (c.menu == Menu::context) {
            // A right click in the input, right of the docked buddy.
            const QRect frame = input->geometry(panel);
            ASSERT_TRUE(input->click(QPoint(frame.right() - 120, frame.bottom() - 64), 3));
            ASSERT_TRUE(waitUntil([&] { return menuOpen(display, pid); }, 30000))
                << "no context menu holding the keyboard";
        } else {
            QString why;
            ASSERT_TRUE(X11Tray::openMenu(*input, pid, 3, &why)) << "no menu: " << why.toStdString();
        }

        std::unique_ptr<X11TestWindow> started;
        if (c.way == Way::activated) {
            ASSERT_TRUE(other.waitUntilActive()) << "the other application's window did not come forward";
        } else {
            started = std::make_unique<X11TestWindow>(screen->name(), "xterm", "XTerm", QStringLiteral("New terminal"),
                                                      QRect(400, 60, 300, 200), 0x00996633);
            ASSERT_TRUE(waitUntil([&] { return hasFocus(display, started->id()); }, 10000))
                << "the new window did not take the focus";
        }
        EXPECT_TRUE(waitUntil(
            [&] { return X11Tray::openMenuOf(display, pid) == 0 && !X11Tray::keyboardGrabbed(display); }, 10000))
            << "the menu stayed open";
    }
    app.quit();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, MenuFocusEndToEndTest, testing::Values("openbox", "fluxbox", "icewm"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
