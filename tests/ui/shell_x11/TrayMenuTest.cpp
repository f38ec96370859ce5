#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <functional>

#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"
#include "support/X11Tray.h"

namespace {

using WindowId = X11Display::WindowId;

QJsonObject readSettings(const TempDir& home)
{
    QFile file(home.file("data/TobbinDaror/settings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

constexpr unsigned Down = X11Input::Down;
constexpr unsigned Right = X11Input::Right;

} // namespace

// Every item of the tray's menu, chosen as a person does (a click on the icon, then the keyboard), on the real
// program with a real tray; the program must survive each and show the result.
TEST(TrayMenuTest, EveryItemDoesItsWorkAndTheProgramSurvivesIt)
{
    const QString displayName = X11TestWindow::testDisplay();
    if (displayName.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";
    auto input = X11Input::open(displayName);
    ASSERT_NE(input, nullptr);
    const X11Display& display = input->display();
    if (!waitUntil([&] { return X11Tray::running(display); }, 10000))
        GTEST_SKIP() << "no system tray on " << displayName.toStdString() << " (test.sh starts trayer)";

    FakeHttpServer server;
    int lookRequests = 0;
    server.setHandler([&](const FakeRequest& request) -> std::optional<FakeResponse> {
        // The vision lane's request.
        if (request.path.endsWith("completions") && request.body.contains("Look at this screenshot"))
            ++lookRequests;
        return std::nullopt;
    });
    TempDir home;
    QDir().mkpath(home.file("data/TobbinDaror"));
    home.write("data/TobbinDaror/settings.json",
               QJsonDocument(QJsonObject{{"hasCompletedOnboarding", true}, {"mode", "studying"}}).toJson());
    QProcess app;
    app.setProcessEnvironment(appEnvironment(displayName, server, home));
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(QUILLMERE_BINARY), {});
    ASSERT_TRUE(app.waitForStarted());
    const qint64 pid = app.processId();
    const auto running = [&] { return app.state() == QProcess::Running; };

    ASSERT_TRUE(waitUntil([&] { return X11Tray::iconOf(display, pid) != 0; }, 60000)) << "no tray icon";
    WindowId buddy = 0;
    ASSERT_TRUE(waitUntil([&] { return (buddy = buddyWindowOf(display, pid)) != 0; }, 60000));

    const auto shown = [&](const QString& title) {
        const WindowId window = input->findWindow(title);
        return window != 0 && display.isViewable(window);
    };
    const auto mode = [&](const char* name) {
        return [&, name] { return readSettings(home)["mode"].toString() == QLatin1String(name); };
    };
    const auto paused = [&](bool indefinitely, bool forAnHour) {
        return [&, indefinitely, forAnHour] {
            const QJsonObject settings = readSettings(home);
            return settings["pausedIndefinitely"].toBool() == indefinitely &&
                   settings.contains("pausedUntil") == forAnHour;
        };
    };

    // Items from the top, with nothing chosen yet: Down n + 1 times reaches item n; the mode submenu opens with its
    // first item chosen. Left and right clicks both open the menu; they alternate, so no two make a double click.
    const QList<unsigned> toMode = {Down, Down, Down, Down, Down, Right};
    const struct
    {
        const char* item;
        int button;
        QList<unsigned> keys;
        std::function<bool()> done;
    } steps[] = {
        {"Mode > Focus", 3, toMode + QList<unsigned>{Down}, mode("focus")},
        {"Mode > Open-ended", 1, toMode, mode("openEnded")},
        {"Mode > Relaxing", 3, toMode + QList<unsigned>{Down, Down, Down}, mode("relaxing")},
        {"Mode > Exercising", 1, toMode + QList<unsigned>{Down, Down, Down, Down}, mode("exercising")},
        {"Mode > Do Not Disturb", 3, toMode + QList<unsigned>{Down, Down, Down, Down, Down}, mode("doNotDisturb")},
        {"Mode > Studying", 1, toMode + QList<unsigned>{Down, Down}, mode("studying")},
        {"Pause Observation", 3, {Down, Down, Down, Down, Down, Down}, paused(true, false)},
        {"Resume Observation", 1, {Down, Down, Down, Down, Down, Down}, paused(false, false)},
        {"Pause for 1 Hour", 3, {Down, Down, Down, Down, Down, Down, Down}, paused(false, true)},
        {"Resume Observation", 1, {Down, Down, Down, Down, Down, Down}, paused(false, false)},
        {"Minimize Daror",
         3,
         {Down, Down, Down, Down, Down, Down, Down, Down},
         [&] { return !display.isViewable(buddy); }},
        {"Show Daror", 1, {Down, Down, Down, Down, Down, Down, Down, Down}, [&] { return display.isViewable(buddy); }},
        {"Open Chat", 3, {Down}, [&] { return shown("Quillmere Chat"); }},
        {"Look at My Screen", 1, {Down, Down}, [&] { return lookRequests == 1; }},
        {"Open Settings…", 3, {Down, Down, Down}, [&] { return shown("Quillmere Settings"); }},
        {"Run Setup Assistant…", 1, {Down, Down, Down, Down}, [&] { return shown("Quillmere Setup"); }},
        {"Check for Updates…",
         3,
         {Down, Down, Down, Down, Down, Down, Down, Down, Down},
         [&] { return shown("Quillmere"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.item);
        ASSERT_TRUE(running()) << "the program ended after the item before";
        ASSERT_TRUE(X11Tray::openMenu(*input, pid, step.button)) << "no menu on button " << step.button;
        for (unsigned key : step.keys) {
            const WindowId before = X11Tray::openMenuOf(display, pid);
            ASSERT_TRUE(input->pressChord({key}));
            // Right opens the submenu: wait for it before choosing in it.
            if (key == Right) {
                ASSERT_TRUE(waitUntil([&] { return X11Tray::openMenuOf(display, pid) != before; }));
            }
        }
        ASSERT_TRUE(input->pressChord({X11Input::Return}));
        EXPECT_TRUE(waitUntil(step.done, 30000)) << "the item had no effect";
    }

    // "Quit Quillmere", the last item, from a fresh menu.
    ASSERT_TRUE(running());

    ASSERT_TRUE(X11Tray::openMenu(*input, pid, 1)) << "no menu";
    ASSERT_TRUE(input->pressChord({X11Input::Up}));
    ASSERT_TRUE(input->pressChord({X11Input::Return}));
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

// A window of the program closed through the window manager (Alt+F4) and the tray icon right-clicked at once, as a
// person moving on to the next thing does: the menu opens with the keyboard, and a key chooses in it, every time.
TEST(TrayMenuTest, TheMenuOpensWithTheKeyboardRightAfterAWindowOfOursCloses)
{
    const QString displayName = X11TestWindow::testDisplay();
    if (displayName.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";
    auto input = X11Input::open(displayName);
    ASSERT_NE(input, nullptr);
    const X11Display& display = input->display();
    if (!waitUntil([&] { return X11Tray::running(display); }, 10000))
        GTEST_SKIP() << "no system tray on " << displayName.toStdString() << " (test.sh starts trayer)";

    FakeHttpServer server;
    TempDir home;
    QDir().mkpath(home.file("data/TobbinDaror"));
    home.write("data/TobbinDaror/settings.json", QJsonDocument(QJsonObject{{"hasCompletedOnboarding", true}}).toJson());
    LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
    ASSERT_TRUE(app.start(displayName, server, home));
    const qint64 pid = app.pid();

    // The menu's items that open a window, by their place from the top.
    const struct
    {
        const char* title;
        int downs;
    } windows[] = {{"Quillmere Settings", 3}, {"Quillmere Setup", 4}};
    // A right click on the icon, then the keys to the item; the window it opened, 0 when none did, saying why.
    const auto choose = [&](int which, std::string& why) -> WindowId {
        QString notOpen;
        if (!X11Tray::openMenu(*input, pid, 3, &notOpen)) {
            why = "no menu: " + notOpen.toStdString();
            return 0;
        }
        for (int i = 0; i < windows[which].downs; ++i)
            input->pressChord({Down});
        input->pressChord({X11Input::Return});
        const WindowId window = input->waitForWindow(QString::fromUtf8(windows[which].title), 30000);
        if (window == 0)
            why = "the menu did not take the keys";
        return window;
    };

    std::string why;
    WindowId window = choose(0, why);
    ASSERT_NE(window, 0u) << why;
    for (int round = 1; round <= 16; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_TRUE(waitUntil([&] { return hasFocus(display, window); }, 10000)) << "the window did not come forward";
        ASSERT_TRUE(input->pressChord({X11Input::AltL, 0xffc1}));
        ASSERT_TRUE(waitUntil([&] { return !display.isViewable(window); }, 10000)) << "it did not close";
        window = choose(round % 2, why);
        ASSERT_NE(window, 0u) << why;
    }
    app.quit();
}
