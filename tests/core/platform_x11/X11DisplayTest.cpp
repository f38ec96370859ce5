#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QThread>

#include <xcb/xcb.h>

#include "platform/X11Display.h"
#include "support/QtPrinters.h"
#include "support/X11EndToEndTest.h"
#include "support/X11Properties.h"
#include "support/X11Tray.h"
#include "support/X11TestWindow.h"

namespace {

TEST(X11Display, NoServerGivesNothing)
{
    EXPECT_EQ(X11Display::open(":987"), nullptr);
}

class X11DisplayOnScreen : public X11DisplayTest
{
};

TEST_F(X11DisplayOnScreen, ReadsTheActiveWindowItsIdentityAndPixels)
{
    X11TestWindow window(displayName, "quillmere-probe", "QuillmereProbe", QStringLiteral("Probe — ü"),
                         QRect(100, 120, 64, 48), 0x00ff0000);
    ASSERT_TRUE(window.waitUntilActive());

    const X11Display::WindowId active = display->activeWindow();
    EXPECT_EQ(active, window.id());
    EXPECT_EQ(display->windowClass(active), "QuillmereProbe");
    EXPECT_EQ(display->windowPid(active), qint64(getpid()));
    EXPECT_EQ(display->windowTitle(active), QStringLiteral("Probe — ü"));
    EXPECT_TRUE(display->isViewable(active));
    EXPECT_TRUE(display->clientWindows().contains(active));

    const QRect geometry = display->windowGeometry(active);
    EXPECT_EQ(geometry.size(), QSize(64, 48));
    const QImage pixels = display->grabRect(geometry);
    ASSERT_EQ(pixels.size(), QSize(64, 48));
    EXPECT_EQ(pixels.pixelColor(32, 24), QColor(255, 0, 0));

    const auto idle = display->idleMilliseconds();
    ASSERT_TRUE(idle.has_value());
    EXPECT_GE(*idle, 0);

    // A rectangle hanging off the screen is clamped, not refused.
    const QSize screen = display->screenSize();
    EXPECT_EQ(display->grabRect(QRect(screen.width() - 10, 0, 40, 5)).size(), QSize(10, 5));
    EXPECT_TRUE(display->grabRect(QRect(-50, -50, 10, 10)).isNull());
}

TEST_F(X11DisplayOnScreen, AWindowsPlaceAndPixelsAreReadAsOne)
{
    // Resized all the while: each grab must be of one size, in that size's colour.
    const X11FlippingWindow window(displayName, 4242, QPoint(30, 30), {QSize(300, 200), 0x00ff0000},
                                   {QSize(120, 90), 0x000000ff});
    for (int round = 0; round < 100; ++round) {
        const std::optional<X11Display::WindowPixels> shot = display->grabWindow(window.id());
        ASSERT_TRUE(shot.has_value());
        const int which = shot->geometry.size() == window.state(0).size ? 0 : 1;
        ASSERT_EQ(shot->geometry, QRect(QPoint(30, 30), window.state(which).size)) << "round " << round;
        ASSERT_EQ(shot->image.size(), shot->geometry.size());
        const QRect inside = shot->image.rect();
        for (const QPoint& p : {inside.topLeft(), inside.topRight(), inside.bottomLeft(), inside.bottomRight()})
            ASSERT_EQ(shot->image.pixel(p), 0xff000000 | window.state(which).rgb) << "round " << round;
    }
    EXPECT_FALSE(display->grabWindow(display->root() + 0x7fffff).has_value()) << "no such window";
}

// What ties a window to its application, read as the application wrote it: its WM_CLASS by its type (UTF-8 for a
// UTF8_STRING; for a STRING, Latin-1 as the X convention has it, or UTF-8 as Qt 6 and Xt write a name outside ASCII),
// its client leader; and the windows nobody sees, which are listed as top-level windows but not as stacked ones.
TEST_F(X11DisplayOnScreen, ReadsWhatTiesAWindowToItsApplicationAsWritten)
{
    xcb_connection_t* c = display->connection();
    const X11PopupWindow popup(displayName, {}, QRect(30, 30, 40, 40), 0x00ff0000);
    const QString keyring = QStringLiteral("Schl\u00fcsselbund");
    const QString portal = QStringLiteral("\u00c4rzteportal");

    const struct
    {
        const char* type;
        QByteArray bytes;
        QStringList names;
    } cases[] = {
        {"STRING", QByteArray("keepassxc\0KeePassXC\0", 20), {"keepassxc", "KeePassXC"}},
        {"STRING", "keyring" + QByteArray(1, '\0') + keyring.toLatin1() + '\0', {"keyring", keyring}},
        {"UTF8_STRING", "keyring" + QByteArray(1, '\0') + keyring.toUtf8() + '\0', {"keyring", keyring}},
        {"STRING", "keyring" + QByteArray(1, '\0') + keyring.toLatin1(), {"keyring", keyring}}, // unterminated
        {"STRING", portal.toUtf8() + '\0' + portal.toUtf8() + '\0', {portal, portal}},
        {"STRING", portal.toLatin1() + '\0' + portal.toLatin1() + '\0', {portal, portal}},
        {"UTF8_STRING", portal.toUtf8() + '\0' + portal.toUtf8() + '\0', {portal, portal}},
        // Bytes that are not wholly UTF-8: Latin-1.
        {"STRING",
         "a\xc3\xc4" + QByteArray(1, '\0') + "\xc3\x84\xff" + '\0',
         {QString::fromLatin1("a\xc3\xc4"), QString::fromLatin1("\xc3\x84\xff")}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.names.join('/').toStdString() + " as " + k.type);
        setWindowProperty(c, popup.id(), "WM_CLASS", k.type, k.bytes);
        EXPECT_EQ(display->windowNames(popup.id()), k.names);
        EXPECT_EQ(display->windowClass(popup.id()), k.names[1]);
        EXPECT_EQ(display->windowTies({popup.id()}).value(0).names, k.names);
    }
    // A title without _NET_WM_NAME is read from WM_NAME the same way.
    for (const auto& [type, bytes] : {std::pair{"STRING", portal.toUtf8()}, std::pair{"STRING", portal.toLatin1()},
                                      std::pair{"UTF8_STRING", portal.toUtf8()}}) {
        setWindowProperty(c, popup.id(), "WM_NAME", type, bytes);
        EXPECT_EQ(display->windowTitle(popup.id()), portal) << type;
    }

    // A client leader as toolkits keep one: never mapped, naming itself.
    const xcb_window_t leader = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, leader, display->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    for (const std::uint32_t window : {leader, popup.id()})
        setWindowProperty(c, window, "WM_CLIENT_LEADER", "WINDOW",
                          QByteArray(reinterpret_cast<const char*>(&leader), sizeof leader), 32);
    const QList<X11Display::WindowTies> ties = display->windowTies({popup.id(), leader});
    ASSERT_EQ(ties.size(), 2);
    EXPECT_EQ(ties[0].clientLeader, leader);
    EXPECT_EQ(ties[1].clientLeader, leader);
    EXPECT_TRUE(display->topLevelWindows().contains(leader));
    EXPECT_TRUE(display->topLevelWindows().contains(popup.id()));
    const QList<X11Display::StackedWindow> stacked = display->stackedWindows();
    EXPECT_FALSE(std::any_of(stacked.begin(), stacked.end(), [&](const auto& w) { return w.id == leader; }));
    xcb_destroy_window(c, leader);
    xcb_flush(c);
}

// The icons docked in the system tray are other clients' windows inside the tray's: each is listed with the tray's
// window it shows in, and neither the tray's own windows nor a window on the root are. Where a docked icon shows is
// read in root coordinates, and nothing for one that is gone.
TEST_F(X11DisplayOnScreen, ListsTheIconsDockedInTheSystemTray)
{
    if (!X11Tray::running(*display))
        GTEST_SKIP() << "no system tray on " << displayName.toStdString() << " (test.sh starts trayer)";
    const X11PopupWindow popup(displayName, {"vault", "Vault", 4242, 0}, QRect(30, 30, 40, 40), 0x00ff0000);
    auto first =
        std::make_unique<X11DockedIcon>(displayName, X11PopupWindow::Ties{"vault", "Vault", 4242, 0}, 0x000000ff);
    X11DockedIcon second(displayName, {"notes", "Notes", 4243, 0}, 0x0000ff00);
    ASSERT_TRUE(first->dock());
    ASSERT_TRUE(second.dock());
    const QList<X11Display::TrayIcon> icons = display->trayIcons();
    QList<X11Display::WindowId> ids;
    for (const X11Display::TrayIcon& icon : icons)
        ids << icon.id;
    EXPECT_TRUE(ids.contains(first->id()));
    EXPECT_TRUE(ids.contains(second.id()));
    EXPECT_FALSE(ids.contains(popup.id()));
    for (const X11Display::WindowTies& tie : display->windowTies(ids))
        EXPECT_NE(tie.names.value(1), "trayer") << "a window of the tray's own";

    // The tray's window each is in is one the screen stacks, and holds the icon.
    const QList<X11Display::StackedWindow> stacked = display->stackedWindows();
    for (const X11Display::TrayIcon& icon : icons) {
        if (icon.id != first->id() && icon.id != second.id())
            continue;
        const auto tray = std::find_if(stacked.begin(), stacked.end(), [&](const X11Display::StackedWindow& s) {
            return s.id == icon.trayWindow || s.clients.contains(icon.trayWindow);
        });
        ASSERT_NE(tray, stacked.end()) << "the tray's window is not stacked";
        const std::optional<QRect> place = display->viewableRects({icon.id}).value(0);
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(*place, display->windowGeometry(icon.id));
        EXPECT_TRUE(tray->rect.contains(*place)) << "not in the tray's window";
    }

    const X11Display::WindowId gone = first->id();
    first.reset();
    for (const X11Display::TrayIcon& icon : display->trayIcons())
        EXPECT_NE(icon.id, gone);
    const QList<std::optional<QRect>> places = display->viewableRects({gone, second.id()});
    ASSERT_EQ(places.size(), 2);
    EXPECT_FALSE(places[0].has_value());
    EXPECT_TRUE(places[1].has_value());
}

// A tray may lie anywhere in the window tree: inside another client's window (a panel applet's tray running in its own
// process, or a tray a panel has swallowed) as on the root. Its icons are found there, each shown where the child of
// the root holding the tray is stacked; the panel, and an applet of another client's in it, are no icons.
TEST(X11Display, FindsTheIconsOfATrayWhereverItLies)
{
    if (X11TestWindow::testDisplay().isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb, openbox and trayer)";
    const QRect panel(300, 400, 400, 40);
    for (const TrayPlace place : {TrayPlace::minimalInPanel, TrayPlace::minimalOnRoot, TrayPlace::trayerInPanel}) {
        SCOPED_TRACE(toString(place));
        const std::unique_ptr<X11TrayScene> scene = X11TrayScene::start(place, QSize(1024, 768), panel);
        ASSERT_NE(scene, nullptr) << "the display or its tray did not come up";
        const std::unique_ptr<X11Display> display = X11Display::open(scene->displayName());
        ASSERT_NE(display, nullptr);
        X11DockedIcon vault(scene->displayName(), {"keepassxc", "KeePassXC", 4242, 0}, 0x0000ffff);
        X11DockedIcon notes(scene->displayName(), {"notes", "Notes", 4243, 0}, 0x00ff8000);
        ASSERT_TRUE(scene->dock({&vault, &notes})) << "the tray did not take the icons";

        const QList<X11Display::TrayIcon> icons = display->trayIcons();
        QList<X11Display::WindowId> ids;
        for (const X11Display::TrayIcon& icon : icons)
            ids << icon.id;
        EXPECT_THAT(ids, ::testing::UnorderedElementsAre(vault.id(), notes.id()));
        const QList<X11Display::StackedWindow> stacked = display->stackedWindows();
        const auto top = std::find_if(stacked.begin(), stacked.end(),
                                      [&](const X11Display::StackedWindow& s) { return s.id == scene->top(); });
        ASSERT_NE(top, stacked.end()) << "the window holding the tray is not stacked";
        for (const X11Display::TrayIcon& icon : icons) {
            EXPECT_EQ(icon.trayWindow, scene->top());
            const std::optional<QRect> iconPlace = display->viewableRects({icon.id}).value(0);
            ASSERT_TRUE(iconPlace.has_value());
            EXPECT_TRUE(top->rect.contains(*iconPlace)) << "not in the window holding the tray";
        }
    }
}

// A window on screen lets what is under it show through when its opacity is below full or its visual has an alpha
// channel, whether on the window itself or on the client inside a window manager's frame.
TEST_F(X11DisplayOnScreen, TellsWhichStackedWindowsAreOpaque)
{
    xcb_connection_t* c = display->connection();
    const auto opaque = [&](std::uint32_t window) -> std::optional<bool> {
        for (const X11Display::StackedWindow& stacked : display->stackedWindows())
            if (stacked.id == window || stacked.clients.contains(window))
                return stacked.opaque;
        return std::nullopt;
    };
    const auto opacity = [](std::uint32_t value) { return QByteArray(reinterpret_cast<const char*>(&value), 4); };

    const X11PopupWindow plain(displayName, {}, QRect(30, 30, 40, 40), 0x00ff0000);
    const X11PopupWindow alpha(displayName, {}, QRect(80, 30, 40, 40), 0x80800000, true);
    X11TestWindow managed(displayName, "quillmere-probe", "QuillmereProbe", QStringLiteral("Probe"),
                          QRect(130, 30, 60, 40), 0x00ff0000);
    ASSERT_TRUE(managed.waitUntilActive());
    EXPECT_EQ(opaque(plain.id()), true);
    EXPECT_EQ(opaque(alpha.id()), false);
    EXPECT_EQ(opaque(managed.id()), true);

    const struct
    {
        std::uint32_t value;
        bool opaque;
    } opacities[] = {
        // Full first: the window manager may pass a lower one on to its frame late.
        {0xffffffffu, true},
        {0xfffffffeu, false},
        {0x33333333u, false},
        {0, false},
    };
    for (const auto& o : opacities) {
        SCOPED_TRACE(o.value);
        for (const std::uint32_t window : {plain.id(), managed.id()}) {
            setWindowProperty(c, window, "_NET_WM_WINDOW_OPACITY", "CARDINAL", opacity(o.value), 32);
            EXPECT_EQ(opaque(window), o.opaque) << (window == managed.id() ? "managed" : "unmanaged");
        }
    }
}

} // namespace

// Qt ends the program with exit() when its X connection breaks, while a screenshot or a capture may still be reading
// the display on a thread of its own: what they share must outlive the static destructors exit() runs.
[[noreturn]] void exitWhileAThreadReadsTheDisplay(const QString& displayName)
{
    alarm(60);
    const std::shared_ptr<X11Display> reader = X11Display::open(displayName);
    if (!reader)
        std::_Exit(2);
    std::atomic<bool> reading = false;
    std::thread([reader, &reading] {
        while (true) {
            // Each reading looks up its atoms in the cache the displays share.
            reader->activeWindow();
            reading = true;
        }
    }).detach();
    while (!reading)
        QThread::yieldCurrentThread();
    std::exit(0);
}

TEST_F(X11DisplayOnScreen, TheProgramEndsCleanlyWhileAThreadReadsTheDisplay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int run = 0; run < 5; ++run)
        EXPECT_EXIT(exitWhileAThreadReadsTheDisplay(displayName), ::testing::ExitedWithCode(0),
                    ::testing::Not(::testing::ContainsRegex("Sanitizer")));
}
