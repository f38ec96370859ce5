#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QHash>
#include <QThread>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "platform/X11Display.h"
#include "support/PrivateX11Display.h"
#include "support/QtPrinters.h"
#include "support/X11Compositor.h"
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

// The walk of the tree lists every window below the root, shown or not, each with the child of the root it lies in,
// its ties, and what of it shows in root coordinates: cut to the insides of the windows it lies in, nothing for one
// unmapped or input-only. A window gone is not listed.
TEST_F(X11DisplayOnScreen, WalksEveryWindowOfTheTree)
{
    X11PopupWindow top(displayName, {"panel", "Panel", 4242, 0}, QRect(40, 50, 200, 100), 0x00ff0000);
    ASSERT_TRUE(top.raise());
    // Each one partly outside the one it lies in.
    X11ChildWindow middle(displayName, top.id(), {"helper", "Helper", 4243, 0}, QRect(150, 20, 100, 60), 0x0000ff00);
    X11ChildWindow inner(displayName, middle.id(), {"keepassxc", "KeePassXC", 4244, middle.id()},
                         QRect(-10, 10, 30, 80), 0x000000ff);
    ASSERT_NE(middle.id(), 0u);
    ASSERT_NE(inner.id(), 0u);
    xcb_connection_t* c = display->connection();
    const xcb_window_t hidden = xcb_generate_id(c), inputOnly = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, hidden, top.id(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_create_window(c, 0, inputOnly, top.id(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                      nullptr);
    xcb_map_window(c, inputOnly);
    const xcb_window_t gone = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, gone, top.id(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_destroy_window(c, gone);

    const X11Display::WindowTree tree = display->windowTree();
    EXPECT_TRUE(tree.unwalked.isEmpty());
    QHash<X11Display::WindowId, X11Display::TreeWindow> found;
    for (const X11Display::TreeWindow& window : tree.windows) {
        EXPECT_FALSE(found.contains(window.id)) << "listed twice";
        found.insert(window.id, window);
    }
    EXPECT_FALSE(found.contains(gone));
    EXPECT_FALSE(found.contains(display->root()));
    const struct
    {
        const char* name;
        X11Display::WindowId id;
        std::optional<QRect> shown;
        QStringList names;
    } expected[] = {
        {"the child of the root", top.id(), QRect(40, 50, 200, 100), {"panel", "Panel"}},
        {"a window cut by its parent", middle.id(), QRect(190, 70, 50, 60), {"helper", "Helper"}},
        {"a window cut by its parent's parent", inner.id(), QRect(190, 80, 20, 50), {"keepassxc", "KeePassXC"}},
        {"an unmapped window", hidden, std::nullopt, {}},
        {"an input-only window", inputOnly, std::nullopt, {}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(found.contains(e.id)) << "not listed";
        const X11Display::TreeWindow& window = found[e.id];
        EXPECT_EQ(window.top, top.id());
        EXPECT_EQ(window.shown, e.shown);
        EXPECT_EQ(window.ties.names, e.names);
    }
    EXPECT_EQ(found[inner.id()].ties.pid, 4244);
    EXPECT_EQ(found[inner.id()].ties.transientFor, middle.id());
    xcb_destroy_window(c, hidden);
    xcb_destroy_window(c, inputOnly);
    xcb_flush(c);
}

// A tree deeper than a walk takes on is not walked to its end: the child of the root holding it is named as not
// walked, so that what it shows is taken as unknown. Every other child of the root is walked as ever.
TEST_F(X11DisplayOnScreen, NamesTheChildOfTheRootATooDeepTreeLiesIn)
{
    const X11PopupWindow deep(displayName, {}, QRect(40, 50, 60, 60), 0x00ff0000);
    const X11PopupWindow shallow(displayName, {}, QRect(140, 50, 60, 60), 0x0000ff00);
    xcb_connection_t* c = display->connection();
    QList<xcb_window_t> chain;
    for (xcb_window_t parent = deep.id(); chain.size() < X11Display::maxTreeLevels; parent = chain.constLast()) {
        chain << xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, chain.constLast(), parent, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    const auto listed = [](const X11Display::WindowTree& tree, X11Display::WindowId id) {
        return std::any_of(tree.windows.begin(), tree.windows.end(),
                           [&](const X11Display::TreeWindow& window) { return window.id == id; });
    };
    // One level short of the limit, it is walked to its end.
    const xcb_window_t last = chain.takeLast();
    xcb_destroy_window(c, last);
    X11Display::WindowTree tree = display->windowTree();
    EXPECT_TRUE(listed(tree, chain.constLast()));
    EXPECT_FALSE(tree.unwalked.contains(deep.id()));

    const xcb_window_t deeper = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, deeper, chain.constLast(), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    tree = display->windowTree();
    EXPECT_FALSE(listed(tree, deeper));
    EXPECT_TRUE(tree.unwalked.contains(deep.id()));
    EXPECT_FALSE(tree.unwalked.contains(shallow.id()));
    EXPECT_TRUE(listed(tree, shallow.id()));
    xcb_destroy_window(c, chain.constFirst());
    xcb_flush(c);
}

// However an application's icon came to lie where it is (docked in a tray anywhere in the tree, left by a tray that
// ended or lost the selection, held by a helper program), the walk finds it inside the child of the root that shows
// it, with its ties, and shown within that window.
TEST(X11Display, FindsEveryIconWhereverItLies)
{
    if (X11TestWindow::testDisplay().isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb, openbox and trayer)";
    const QRect panel(300, 400, 400, 40);
    for (const IconScene& kind : everyIconScene()) {
        SCOPED_TRACE(toString(kind));
        const std::unique_ptr<X11TrayScene> scene = X11TrayScene::start(kind.place, QSize(1024, 768), panel);
        ASSERT_NE(scene, nullptr) << "the display or its tray did not come up";
        const std::unique_ptr<X11Display> display = X11Display::open(scene->displayName());
        ASSERT_NE(display, nullptr);
        const std::unique_ptr<X11SceneIcons> icons = X11SceneIcons::place(
            *scene, kind.fate,
            {{{"keepassxc", "KeePassXC", 4242, 0}, 0x0000ffff}, {{"notes", "Notes", 4243, 0}, 0x00ff8000}});
        ASSERT_NE(icons, nullptr) << "the icons did not come to lie so";

        const X11Display::WindowTree tree = display->windowTree();
        EXPECT_TRUE(tree.unwalked.isEmpty());
        const QRect top = display->frameGeometry(scene->top());
        const QStringList names[] = {{"keepassxc", "KeePassXC"}, {"notes", "Notes"}};
        for (qsizetype i = 0; i < icons->windows().size(); ++i) {
            const auto window =
                std::find_if(tree.windows.begin(), tree.windows.end(),
                             [&](const X11Display::TreeWindow& w) { return w.id == icons->windows()[i]; });
            ASSERT_NE(window, tree.windows.end()) << "not found";
            EXPECT_EQ(window->top, scene->top());
            EXPECT_EQ(window->ties.names, names[i]);
            ASSERT_TRUE(window->shown.has_value());
            EXPECT_EQ(*window->shown, display->windowGeometry(window->id));
            EXPECT_TRUE(top.contains(*window->shown)) << "not in the window holding the tray";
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

// A desktop of override-redirect windows on an X server of its own (no window manager), drawn on a connection of the
// test's, for what a capture shows of each kind of window.
class X11ComposedCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = PrivateX11Display::startBare(QSize(640, 480));
        if (!server)
            GTEST_SKIP() << "Xvfb is not installed or did not start";
        display = X11Display::open(server->name());
        ASSERT_TRUE(display);
        c = display->connection();
    }

    // A mapped window in a solid colour, with a border, inside `parent` (the root when 0).
    xcb_window_t window(const QRect& place, std::uint32_t rgb, int border = 0, std::uint32_t borderRgb = 0,
                        xcb_window_t parent = 0)
    {
        const xcb_window_t id = xcb_generate_id(c);
        const std::uint32_t values[] = {rgb, borderRgb, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent ? parent : display->root(), std::int16_t(place.x()),
                          std::int16_t(place.y()), std::uint16_t(place.width()), std::uint16_t(place.height()),
                          std::uint16_t(border), XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, id);
        sync();
        return id;
    }

    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    // Waits (up to 10 s) until the compositor draws each of the windows itself, or none of them.
    bool waitUntilRedirected(const QList<xcb_window_t>& windows, bool redirected = true)
    {
        const QDeadlineTimer deadline(10000);
        while (!std::all_of(windows.begin(), windows.end(),
                            [&](xcb_window_t w) { return X11Compositor::redirects(c, w) == redirected; })) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    std::unique_ptr<PrivateX11Display> server;
    std::unique_ptr<X11Display> display;
    xcb_connection_t* c = nullptr;
};

// Under a compositor a capture is composed from the windows' own contents: the same pixels the screen shows without one
// (borders, a child inside, a shaped window letting the window below show beside its shape), and what the windows are
// now, not what the compositor last painted. A window drawn with alpha lies over the one below it, blended.
TEST_F(X11ComposedCapture, UnderACompositorTheWindowsOwnPixelsAreCapturedAsWithoutOne)
{
    const xcb_window_t below = window(QRect(40, 40, 360, 240), 0x000000ff, 5, 0x00ffff00);
    const xcb_window_t front = window(QRect(200, 150, 200, 150), 0x00ff0000);
    window(QRect(20, 20, 80, 60), 0x0000ff00, 0, 0, front);
    const xcb_window_t shaped = window(QRect(220, 60, 160, 100), 0x00ff00ff, 2, 0x00ffffff);
    const xcb_rectangle_t half{0, 0, 80, 100};
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, shaped, 0, 0, 1,
                         &half);
    const xcb_window_t glassBelow = window(QRect(420, 300, 150, 100), 0x000000ff);
    const X11PopupWindow glass(server->name(), {}, QRect(450, 320, 80, 60), 0x80800000u, true);
    sync();
    // The window below's border and all it holds.
    const QRect area(40, 40, 370, 250);
    const QImage plain = display->captureRect(area);
    ASSERT_EQ(plain.size(), area.size());
    EXPECT_EQ(plain, display->grabRect(area)) << "without a compositor the capture is the screen";
    EXPECT_EQ(plain.pixelColor(QPoint(260, 100) - area.topLeft()), QColor(255, 0, 255)) << "inside the shape";
    EXPECT_EQ(plain.pixelColor(QPoint(340, 100) - area.topLeft()), QColor(0, 0, 255)) << "beside the shape";

    for (const X11Compositor::Kind kind : {X11Compositor::Kind::xcompmgr, X11Compositor::Kind::picom}) {
        SCOPED_TRACE(X11Compositor::name(kind));
        X11Compositor compositor(*display);
        ASSERT_TRUE(compositor.start(server->name(), kind));
        ASSERT_TRUE(waitUntilRedirected({below, front, shaped, glassBelow, glass.id()}));
        EXPECT_EQ(display->captureRect(area), plain);
        const QColor blended = display->captureRect(QRect(490, 350, 1, 1)).pixelColor(0, 0);
        EXPECT_NEAR(blended.red(), 128, 2) << blended.name().toStdString();
        EXPECT_NEAR(blended.green(), 0, 2) << blended.name().toStdString();
        EXPECT_NEAR(blended.blue(), 127, 2) << blended.name().toStdString();

        // Stopped, the compositor shows the window in front though it is gone; the capture shows what lies below.
        compositor.pause();
        xcb_unmap_window(c, front);
        sync();
        const QImage uncovered = display->captureRect(QRect(380, 200, 30, 20));
        xcb_map_window(c, front);
        sync();
        compositor.resume();
        ASSERT_FALSE(uncovered.isNull());
        EXPECT_EQ(uncovered.pixelColor(10, 10), QColor(0, 0, 255));
        EXPECT_EQ(uncovered.pixelColor(29, 10), QColor(255, 255, 0)) << "the border below";
    }
}

// Under a compositor the desktop shows the wallpaper a setter names for compositors (_XROOTPMAP_ID), else the mid grey
// compositors paint there; never what the compositor last painted there.
TEST_F(X11ComposedCapture, UnderACompositorTheDesktopShowsItsWallpaper)
{
    const xcb_window_t shown = window(QRect(0, 0, 100, 100), 0x00ff0000);
    X11Compositor compositor(*display);
    ASSERT_TRUE(compositor.start(server->name(), X11Compositor::Kind::picom));
    ASSERT_TRUE(waitUntilRedirected({shown}));
    const QRect bare(300, 200, 40, 30);
    EXPECT_EQ(display->captureRect(bare).pixelColor(20, 15), QColor(128, 128, 128));

    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_pixmap_t wallpaper = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, wallpaper, display->root(), 16, 16);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t colour = 0x0000c000;
    xcb_create_gc(c, gc, wallpaper, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t all{0, 0, 16, 16};
    xcb_poly_fill_rectangle(c, wallpaper, gc, 1, &all);
    setWindowProperty(c, display->root(), "_XROOTPMAP_ID", "PIXMAP",
                      QByteArray(reinterpret_cast<const char*>(&wallpaper), sizeof wallpaper), 32);
    const QImage desktop = display->captureRect(bare);
    ASSERT_FALSE(desktop.isNull());
    EXPECT_EQ(desktop.pixelColor(0, 0), QColor(0, 192, 0));
    EXPECT_EQ(desktop.pixelColor(39, 29), QColor(0, 192, 0));
    xcb_free_gc(c, gc);
}

// A full-screen window the compositor leaves drawn on the screen itself (picom --unredir-if-possible) is read from the
// screen.
TEST_F(X11ComposedCapture, AFullScreenWindowTheCompositorLeavesOnTheScreenIsReadFromIt)
{
    const xcb_window_t small = window(QRect(10, 10, 100, 100), 0x00ff0000);
    X11Compositor compositor(*display);
    if (!compositor.start(server->name(), X11Compositor::Kind::picom, {"--unredir-if-possible"}))
        GTEST_SKIP() << "picom did not start";
    ASSERT_TRUE(waitUntilRedirected({small}));
    const xcb_window_t full = window(QRect(0, 0, 640, 480), 0x0000c0c0);
    ASSERT_TRUE(waitUntilRedirected({small, full}, false)) << "picom still draws the windows";
    const QImage image = display->captureRect(QRect(300, 200, 10, 10));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(5, 5), QColor(0, 192, 192));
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
