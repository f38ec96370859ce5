/*
 * Runs the real program twice on a test X11 display, with a local fake HTTP server and a temporary
 * home, and watches its windows from outside. The first process has its buddy minimized; the
 * second launch must bring it back and exit while the first keeps running. The first is then
 * terminated and the files it left are inspected. Each stage relies on the state left by the one
 * before, so their order matters.
 */
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "platform/X11Display.h"
#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "support/X11TestWindow.h"

namespace {

// Asks the window manager to minimize a window, as a click on its taskbar entry would.
void iconify(const X11Display& display, X11Display::WindowId window)
{
    xcb_connection_t* connection = display.connection();
    const char name[] = "WM_CHANGE_STATE";
    // The length leaves out the terminating null, 15 of the array's 16 bytes. Passing 0 for
    // only_if_exists creates the atom if no client has used it yet.
    auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    // A failure here returns from this helper only; the test goes on and stops at its wait for the
    // minimized window.
    ASSERT_NE(reply, nullptr);
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = reply->atom;
    event.data.data32[0] = 3; // IconicState
    free(reply);
    // Sent to the root window with the substructure masks, because that is where a window manager
    // listens for such requests.
    xcb_send_event(connection, 0, display.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// A key's value in the program's menu entry as installed, or empty.
QString desktopEntryValue(const QString& key)
{
    QFile file(QStringLiteral(QUILLMERE_DESKTOP_TEMPLATE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // The equals sign makes the whole key match, so "Name" does not pick up "Name[de]=". The
        // first matching line wins, whatever group it is in.
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

TEST(AppLaunchTest, SecondLaunchShowsTheRunningBuddyAndQuitLeavesTheDataIntact)
{
    const QString displayName = X11TestWindow::testDisplay();
    if (displayName.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";
    auto display = X11Display::open(displayName);
    ASSERT_NE(display, nullptr);

    FakeHttpServer server;
    TempDir home;
    const QProcessEnvironment env = appEnvironment(displayName, server, home);

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(QUILLMERE_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    const qint64 pid = first.processId();

    // The buddy and the first-run setup window appear.
    ASSERT_TRUE(waitUntil([&] { return shownWindowsOf(*display, pid).size() >= 2; }, 60000));
    QList<X11Display::WindowId> windows = shownWindowsOf(*display, pid);
    X11Display::WindowId pet = 0;
    for (X11Display::WindowId window : windows) {
        if (display->windowTitle(window) != "Quillmere Setup")
            pet = window;
    }
    ASSERT_NE(pet, 0u);
    // The menu entry's StartupWMClass ties the windows to it (taskbar grouping, launch feedback).
    EXPECT_EQ(display->windowClass(pet), desktopEntryValue(QStringLiteral("StartupWMClass")));
    iconify(*display, pet);
    // Without this wait the later visibility check could pass on a window that had never been
    // hidden.
    ASSERT_TRUE(waitUntil([&] { return !display->isViewable(pet); }));

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(QUILLMERE_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return display->isViewable(pet); }));
    EXPECT_EQ(first.state(), QProcess::Running);

    // On Unix this sends SIGTERM, and a process killed by it counts as crashed. A normal exit with
    // code 0 therefore shows that the program handled the signal and shut down itself.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);

    const QString dataDir = home.file("data/TobbinDaror");
    EXPECT_FALSE(QFile::exists(dataDir + "/quillmere.lock"));
    // Counted so that an empty data folder fails the test instead of passing a loop that checked
    // nothing.
    int jsonFiles = 0;
    QDirIterator it(dataDir, {"*.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        QJsonDocument::fromJson(file.readAll(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << file.fileName().toStdString();
        ++jsonFiles;
    }
    EXPECT_GT(jsonFiles, 0);
    // Nothing was moved aside as unreadable.
    QDirIterator quarantined(dataDir, {"*corrupt*", "*quarantine*"}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(quarantined.hasNext());
}
