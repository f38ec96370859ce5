/*
 * Runs the real application on an X11 test display and follows one theme change from a key press
 * to the screen. The app starts with the light theme, the chat panel is opened through the buddy
 * and the settings window through the tray menu, and "Dark" is chosen by keyboard. The stored file
 * and pixels grabbed from both windows then show the result. The steps run in separate processes,
 * so each one is polled for with a time limit before the next begins.
 */
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/TempDir.h"
#include "support/TestScreenshots.h"
#include "support/TestWait.h"
#include "support/X11EndToEndTest.h"
#include "support/X11Input.h"
#include "support/X11TestWindow.h"
#include "support/X11Tray.h"
#include "support/X11Properties.h"
#include "theme/Theme.h"

namespace {

class SettingsEndToEndTest : public X11EndToEndTest
{
protected:
    void SetUp() override
    {
        X11EndToEndTest::SetUp();
        // A skip or fatal failure in the base SetUp() returns only from that function, so it has
        // to be checked here before input is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // A tray host for the status icon, unless the test display runs one already.
        if (!X11Tray::running(input->display())) {
            const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
            if (trayer.isEmpty())
                GTEST_SKIP() << "no tray host on the test display and trayer is not installed";
            // The tray host must appear on the test display, which need not be the one in this
            // process's own environment.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), displayName);
            tray.setProcessEnvironment(env);
            tray.start(trayer, {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                                "--SetDockType", "true", "--expand", "true"});
            ASSERT_TRUE(tray.waitForStarted());
            // A started process has not necessarily taken over the tray yet, so the test waits
            // until the display reports one.
            ASSERT_TRUE(waitUntil([&] { return X11Tray::running(input->display()); }, 20000));
        }
    }

    // The app ends before the tray host that shows its icon. A host that was already on the
    // display was not started through this QProcess, so it is left running.
    void TearDown() override
    {
        app.end();
        if (tray.state() != QProcess::NotRunning) {
            tray.terminate();
            tray.waitForFinished(10000);
        }
    }

    TempDir home;
    QProcess tray;
    LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
};

TEST_F(SettingsEndToEndTest, ATrayOpenedSettingsWindowTurnsTheOpenChatPanelDark)
{
    // The settings must be in place before the app starts: the light theme gives the later change
    // a known starting point.
    QDir().mkpath(home.file("data/TobbinDaror"));
    home.write("data/TobbinDaror/settings.json",
               QJsonDocument(QJsonObject{{"hasCompletedOnboarding", true}, {"themePreference", "light"}}).toJson());
    ASSERT_TRUE(app.start(displayName, server, home));

    // Open the chat panel: a click on the buddy docks it in the panel.
    const X11Display::WindowId pet = app.clickBuddy(*input);
    ASSERT_NE(pet, 0u);
    const X11Display::WindowId panel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000);
    ASSERT_NE(panel, 0u);
    ASSERT_TRUE(waitUntil([&] { return !input->display().isViewable(pet); }, 10000)) << "the buddy did not dock";
    const QColor light = ZezerEzudu::background().light;
    const QColor dark = ZezerEzudu::background().dark;
    // Samples one pixel near the panel's top edge, in the middle column. A failed grab gives an
    // invalid colour instead of reading from a null image, and the waits below simply try again.
    const auto headerColour = [&] {
        const QImage shot = input->grab(panel);
        return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, 4);
    };
    ASSERT_TRUE(waitUntil([&] { return headerColour().rgb() == light.rgb(); }, 10000));

    // The tray menu's "Open Settings…": a right click on the status icon, then the third item.
    ASSERT_TRUE(X11Tray::openMenu(*input, app.pid())) << "no tray menu";
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(input->pressChord({X11Input::Down}));
    ASSERT_TRUE(input->pressChord({X11Input::Return}));
    const X11Display::WindowId settings = input->waitForWindow(QStringLiteral("Quillmere Settings"), 30000);
    ASSERT_NE(settings, 0u) << "the tray menu did not open the settings window";
    // Key presses go to the window that has the focus, so the tabs below would be lost or land
    // elsewhere without this wait.
    ASSERT_TRUE(waitUntil([&] { return hasFocus(input->display(), settings); }, 10000));
    // The condition is never true, so this only lets 800 ms pass before the screenshot; the result
    // is ignored on purpose.
    waitUntil([] { return false; }, 800);
    saveScreenshot(input->grab(settings), QStringLiteral("settings-appearance-light.png"));

    // From the sidebar, which has the focus, the theme's third segment is three tabs away: "Dark".
    for (int i = 0; i < 3; ++i)
        input->pressChord({X11Input::Tab});
    // Space activates the focused segment; the tabs alone only move the focus.
    input->pressChord({' '});

    const QString settingsFile = home.file("data/TobbinDaror/settings.json");
    // The app may be writing while the file is read. A file that cannot be opened or parsed yields
    // no "dark", so it counts as not yet stored and is read again until the time limit.
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile file(settingsFile);
            return file.open(QIODevice::ReadOnly) &&
                   QJsonDocument::fromJson(file.readAll()).object().value("themePreference").toString() == "dark";
        },
        10000))
        << "the theme was not stored";
    EXPECT_TRUE(waitUntil([&] { return headerColour().rgb() == dark.rgb(); }, 10000))
        << "the open chat panel did not repaint dark: " << headerColour().name().toStdString();
    saveScreenshot(input->grab(panel), QStringLiteral("chat-panel-after-settings-dark.png"));
    // The settings window turned dark with it.
    EXPECT_TRUE(waitUntil(
        [&] {
            // The pixel lies 8 in from the right and bottom edges, so the check follows the
            // window's actual size.
            const QImage shot = input->grab(settings);
            return !shot.isNull() && shot.pixelColor(shot.width() - 8, shot.height() - 8).rgb() == dark.rgb();
        },
        10000));
    saveScreenshot(input->grab(settings), QStringLiteral("settings-appearance-dark.png"));
    // The buddy stays docked in the panel; its own window on the desktop is not shown, and it is left as it is.
    EXPECT_FALSE(input->display().isViewable(pet));

    app.quit();
}

} // namespace
