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
#include "theme/Theme.h"

namespace {

using WindowId = X11Display::WindowId;
using Key = X11Input::Key;

// Opens the tray menu and chooses its item `downs` down from the top; the window titled `title` it opens, 0 when
// none showed.
WindowId fromTrayMenu(X11Input& input, qint64 pid, int downs, const QString& title)
{
    if (!X11Tray::openMenu(input, pid))
        return 0;
    for (int i = 0; i < downs; ++i)
        input.pressChord({Key::Down});
    input.pressChord({Key::Return});
    return input.waitForWindow(title, 30000);
}

// Goes to the settings window's page `page` down its sidebar, then to the control `tabs` Tab presses into the page,
// and presses it; the window titled `title` it opens, 0 when none showed.
WindowId fromSettingsPage(X11Input& input, WindowId settings, int page, int tabs, const QString& title)
{
    if (!waitUntil([&] { return hasFocus(input.display(), settings); }, 10000))
        return 0;
    // A click on the page's row in the sidebar, which then has the focus.
    constexpr int rowHeight = 34;
    input.click(input.geometry(settings).topLeft() + QPoint(60, rowHeight / 2 + page * rowHeight));
    waitUntil([] { return false; }, 500);
    for (int i = 0; i < tabs; ++i)
        input.pressChord({Key::Tab});
    input.pressChord({' '});
    return input.waitForWindow(title, 10000);
}

} // namespace

// A 1024 x 600 screen with the tray's strip along the bottom: every window of the program, with the frame the window
// manager puts around it, lies inside the work area, at its first opening and at each later one, in both themes.
TEST(WindowFitEndToEndTest, EveryWindowFitsTheWorkAreaOfA1024By600ScreenAtEachOpening)
{
    const std::unique_ptr<PrivateX11Display> screen = PrivateX11Display::start(QSize(1024, 600));
    if (!screen)
        GTEST_SKIP() << "Xvfb, openbox or trayer is not installed";
    const std::unique_ptr<X11Input> input = X11Input::open(screen->name());
    ASSERT_NE(input, nullptr);
    const X11Display& display = input->display();
    ASSERT_TRUE(waitUntil([&] { return X11Tray::running(display); }, 20000));
    // The window manager is up, and the tray has (nearly always) reserved its strip: the screen is too small for
    // several of the windows either way.
    ASSERT_TRUE(waitUntil([&] { return workArea(display).height() > 0; }, 20000));
    waitUntil([&] { return workArea(display).height() < 600; }, 20000);

    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        FakeHttpServer server;
        TempDir home;
        QDir().mkpath(home.file("data/TobbinDaror"));
        // Meme mode on, so its page shows the library's buttons.
        home.write("data/TobbinDaror/settings.json",
                   QJsonDocument(QJsonObject{{"themePreference", theme}, {"memeModeEnabled", true}}).toJson());
        LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
        ASSERT_TRUE(app.start(screen->name(), server, home));
        const qint64 pid = app.pid();
        WindowId settings = 0;

        const QString setupTitle = QStringLiteral("Quillmere Setup");
        const QString settingsTitle = QStringLiteral("Quillmere Settings");
        const QString reviewTitle = QStringLiteral("What Tobbin remembers");
        const QString inspectorTitle = QStringLiteral("Memory inspector");
        const QString memesTitle = QStringLiteral("Meme library");
        const QString ruleTitle = QStringLiteral("Rule");
        const struct
        {
            const char* name;
            std::function<WindowId()> open;
            // Whether it is closed afterwards, as the user closes it (Alt+F4).
            bool close;
        } openings[] = {
            {"setup at the first run", [&] { return input->waitForWindow(setupTitle, 60000); }, true},
            {"setup from the tray", [&] { return fromTrayMenu(*input, pid, 4, setupTitle); }, true},
            {"setup from the tray again", [&] { return fromTrayMenu(*input, pid, 4, setupTitle); }, true},
            {"settings", [&] { return fromTrayMenu(*input, pid, 3, settingsTitle); }, true},
            {"settings again", [&] { return settings = fromTrayMenu(*input, pid, 3, settingsTitle); }, false},
            {"memory review", [&] { return fromSettingsPage(*input, settings, 4, 2, reviewTitle); }, true},
            {"memory review again", [&] { return fromSettingsPage(*input, settings, 4, 2, reviewTitle); }, true},
            {"inspector", [&] { return fromSettingsPage(*input, settings, 6, 12, inspectorTitle); }, true},
            {"inspector again", [&] { return fromSettingsPage(*input, settings, 6, 12, inspectorTitle); }, true},
            {"meme library", [&] { return fromSettingsPage(*input, settings, 1, 14, memesTitle); }, true},
            {"meme library again", [&] { return fromSettingsPage(*input, settings, 1, 14, memesTitle); }, true},
            {"rule editor", [&] { return fromSettingsPage(*input, settings, 2, 4, ruleTitle); }, true},
            {"rule editor again", [&] { return fromSettingsPage(*input, settings, 2, 4, ruleTitle); }, true},
        };
        for (const auto& opening : openings) {
            SCOPED_TRACE(opening.name);
            const WindowId window = opening.open();
            ASSERT_NE(window, 0u) << "the window did not open";
            QRect area;
            EXPECT_TRUE(waitUntil([&] { return (area = workArea(display)).contains(frameOf(display, window)); }, 10000))
                << "frame " << frameOf(display, window).height() << " high at " << frameOf(display, window).top()
                << ", work area " << area.height() << " high at " << area.top();
            // Drawn, in its theme, for the screenshot.
            const QColor background = QLatin1String(theme) == QLatin1String("dark") ? ZezerEzudu::background().dark
                                                                                    : ZezerEzudu::background().light;
            waitUntil(
                [&] {
                    const QImage shot = input->grab(window);
                    return !shot.isNull() && shot.pixel(shot.width() - 4, shot.height() - 4) == background.rgb();
                },
                5000);
            saveScreenshot(input->grab(window), QStringLiteral("fit-%1-%2.png")
                                                    .arg(QLatin1String(theme), QLatin1String(opening.name))
                                                    .replace(QLatin1Char(' '), QLatin1Char('-')));
            if (opening.close) {
                ASSERT_TRUE(waitUntil([&] { return hasFocus(display, window); }, 10000));
                input->pressChord({Key::AltL, 0xffc1});
                ASSERT_TRUE(waitUntil([&] { return !display.isViewable(window); }, 10000)) << "it did not close";
            }
        }
        app.quit();
    }
}
