#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/TempDir.h"
#include "support/TestScreenshots.h"
#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11TestWindow.h"
#include "theme/Theme.h"

namespace {

bool trayManagerRunning(const X11Display& display)
{
    xcb_connection_t* c = display.connection();
    const char name[] = "_NET_SYSTEM_TRAY_S0";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    free(owner);
    free(atom);
    return running;
}

// The tray host's own window: the tray icons are embedded in it.
X11Display::WindowId trayWindow(const X11Display& display, qint64 trayPid)
{
    for (X11Display::WindowId window : display.clientWindows()) {
        if ((trayPid && display.windowPid(window) == trayPid) ||
            display.windowClass(window).compare(QLatin1String("trayer"), Qt::CaseInsensitive) == 0)
            return window;
    }
    return 0;
}

class SettingsEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        displayName = X11TestWindow::testDisplay();
        if (displayName.isEmpty())
            GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";
        input = X11Input::open(displayName);
        ASSERT_NE(input, nullptr);
        // A tray host for the status icon, unless the test display runs one already.
        if (!trayManagerRunning(input->display())) {
            const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
            if (trayer.isEmpty())
                GTEST_SKIP() << "no tray host on the test display and trayer is not installed";
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), displayName);
            tray.setProcessEnvironment(env);
            tray.start(trayer, {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                                "--SetDockType", "true", "--expand", "true"});
            ASSERT_TRUE(tray.waitForStarted());
            ASSERT_TRUE(waitUntil([&] { return trayManagerRunning(input->display()); }, 20000));
        }
    }

    void TearDown() override
    {
        app.end();
        if (tray.state() != QProcess::NotRunning) {
            tray.terminate();
            tray.waitForFinished(10000);
        }
    }

    QString displayName;
    std::unique_ptr<X11Input> input;
    FakeHttpServer server;
    TempDir home;
    QProcess tray;
    LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
};

TEST_F(SettingsEndToEndTest, ATrayOpenedSettingsWindowTurnsTheOpenChatPanelDark)
{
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
    const auto headerColour = [&] {
        const QImage shot = input->grab(panel);
        return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, 4);
    };
    ASSERT_TRUE(waitUntil([&] { return headerColour().rgb() == light.rgb(); }, 10000));

    // The tray menu's "Open Settings…": a right click on the status icon, then the third item.
    X11Display::WindowId trayHost = 0;
    ASSERT_TRUE(waitUntil([&] { return (trayHost = trayWindow(input->display(), tray.processId())) != 0; }, 20000));
    // The icon docks once the program has set up its tray item.
    waitUntil([] { return false; }, 1500);
    const QRect trayFrame = input->geometry(trayHost);
    ASSERT_FALSE(trayFrame.isEmpty());
    X11Display::WindowId settings = 0;
    for (int attempt = 0; attempt < 3 && !settings; ++attempt) {
        input->click(trayFrame.center(), 3);
        waitUntil([] { return false; }, 800);
        input->pressChord({X11Input::Key(0xff54)});
        input->pressChord({X11Input::Key(0xff54)});
        input->pressChord({X11Input::Key(0xff54)});
        input->pressChord({X11Input::Return});
        settings = input->waitForWindow(QStringLiteral("Quillmere Settings"), 5000);
        if (!settings)
            input->pressChord({X11Input::Escape});
    }
    ASSERT_NE(settings, 0u) << "the tray menu did not open the settings window";
    ASSERT_TRUE(waitUntil([&] { return input->display().activeWindow() == settings; }, 10000));
    waitUntil([] { return false; }, 800);
    saveScreenshot(input->grab(settings), QStringLiteral("settings-appearance-light.png"));

    // From the sidebar, which has the focus, the theme's third segment is three tabs away: "Dark".
    for (int i = 0; i < 3; ++i)
        input->pressChord({X11Input::Tab});
    input->pressChord({' '});

    const QString settingsFile = home.file("data/TobbinDaror/settings.json");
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
