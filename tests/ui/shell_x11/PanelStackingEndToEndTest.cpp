#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>

#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/PrivateX11Display.h"
#include "support/TempDir.h"
#include "support/TestScreenshots.h"
#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11Tray.h"

namespace {

using WindowId = X11Display::WindowId;

// The window manager's stacking order, bottom to top.
QList<std::uint32_t> stacking(const X11Display& display)
{
    return windowProperty32(display.connection(), display.root(), "_NET_CLIENT_LIST_STACKING");
}

bool stackedAbove(const X11Display& display, WindowId upper, WindowId lower)
{
    const QList<std::uint32_t> order = stacking(display);
    const qsizetype up = order.indexOf(upper);
    const qsizetype down = order.indexOf(lower);
    return up >= 0 && down >= 0 && up > down;
}

} // namespace

// The chat panel floats above every window. Each window the tray menu opens while it is open comes up above it, so
// the panel never hides what the user just asked for; clicking the panel puts it on top again.
TEST(PanelStackingEndToEndTest, WindowsTheTrayOpensOverTheOpenChatPanelShowAboveIt)
{
    const std::unique_ptr<PrivateX11Display> screen = PrivateX11Display::start(QSize(1024, 600));
    if (!screen)
        GTEST_SKIP() << "Xvfb, openbox or trayer is not installed";
    const std::unique_ptr<X11Input> input = X11Input::open(screen->name());
    ASSERT_NE(input, nullptr);
    const X11Display& display = input->display();
    ASSERT_TRUE(waitUntil([&] { return X11Tray::running(display); }, 20000));

    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        FakeHttpServer server;
        TempDir home;
        QDir().mkpath(home.file("data/TobbinDaror"));
        home.write("data/TobbinDaror/settings.json",
                   QJsonDocument(QJsonObject{{"hasCompletedOnboarding", true}, {"themePreference", theme}}).toJson());
        LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
        ASSERT_TRUE(app.start(screen->name(), server, home));
        const qint64 pid = app.pid();

        ASSERT_NE(app.clickBuddy(*input), 0u);
        const WindowId panel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000);
        ASSERT_NE(panel, 0u);
        // Items from the top: Down n times reaches item n.
        const struct
        {
            const char* item;
            int downs;
            QString title;
        } items[] = {
            {"Open Settings…", 3, QStringLiteral("Quillmere Settings")},
            {"Run Setup Assistant…", 4, QStringLiteral("Quillmere Setup")},
            {"Check for Updates…", 9, QStringLiteral("Quillmere")},
        };
        for (const auto& item : items) {
            SCOPED_TRACE(item.item);
            ASSERT_TRUE(X11Tray::openMenu(*input, pid)) << "no menu";
            for (int i = 0; i < item.downs; ++i)
                ASSERT_TRUE(input->pressChord({X11Input::Down}));
            ASSERT_TRUE(input->pressChord({X11Input::Return}));
            const WindowId window = input->waitForWindow(item.title, 30000);
            ASSERT_NE(window, 0u) << "the item opened no window";
            EXPECT_TRUE(waitUntil([&] { return stackedAbove(display, window, panel); }, 10000))
                << "the window came up under the chat panel";
            EXPECT_TRUE(waitUntil([&] { return hasFocus(display, window); }, 10000));
            waitUntil([] { return false; }, 500);
            saveScreenshot(input->grab(panel),
                           QStringLiteral("over-chat-%1-%2.png").arg(QLatin1String(theme)).arg(item.downs));
            if (item.downs == 3) {
                // The settings window opens on its sidebar: the last category is the Advanced page.
                for (int i = 0; i < 6; ++i)
                    input->pressChord({X11Input::Down});
                waitUntil([] { return false; }, 800);
                saveScreenshot(input->grab(window),
                               QStringLiteral("settings-advanced-%1.png").arg(QLatin1String(theme)));
            }
        }

        // Back in the panel (a click on its header, clear of the centred windows), it covers the last window again.
        const WindowId note = input->findWindow(QStringLiteral("Quillmere"));
        const QRect panelFrame = input->geometry(panel);
        input->click(QPoint(panelFrame.right() - 100, panelFrame.top() + 20));
        EXPECT_TRUE(waitUntil([&] { return hasFocus(display, panel); }, 10000));
        EXPECT_TRUE(waitUntil([&] { return stackedAbove(display, panel, note); }, 10000));
        app.quit();
    }
}
