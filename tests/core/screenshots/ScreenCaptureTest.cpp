#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

#include <xcb/xcb.h>

#include "models/AppSettings.h"
#include "platform/ScreenCaptureService.h"
#include "platform/X11CaptureMask.h"
#include "platform/X11Display.h"
#include "support/PixelCount.h"
#include "support/PrivateX11Display.h"
#include "support/TestWait.h"
#include "support/QtPrinters.h"
#include "support/TestScreenshots.h"
#include "support/X11Compositor.h"
#include "support/X11EndToEndTest.h"
#include "support/X11Properties.h"
#include "support/X11Tray.h"
#include "support/X11TestWindow.h"

namespace {

QImage decoded(const QByteArray& jpeg)
{
    return QImage::fromData(jpeg, "JPEG");
}

TEST(ScreenCaptureSizes, WindowsAtFactorTwoAndDisplaysAsReported)
{
    struct Case
    {
        QSizeF size;
        double factor;
        QSize pixels;
    };
    const Case cases[] = {
        {{1000, 600}, 2, {1568, 940}}, {{600, 400}, 2, {1200, 800}},   {{784, 400}, 2, {1568, 800}},
        {{1, 1}, 2, {2, 2}},           {{2560, 1440}, 1, {1568, 882}}, {{1512, 982}, 1, {1512, 982}},
        {{0, 0}, 1, {2, 2}},           {{3840, 2160}, 1, {1568, 882}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenCaptureService::captureSize(c.size, c.factor), c.pixels)
            << c.size.width() << "x" << c.size.height() << " at " << c.factor;
}

TEST(ScreenCaptureSizes, JpegScalesDownOnlyAndKeepsColours)
{
    struct Case
    {
        QSize image;
        int maxDimension;
        QSize result;
    };
    const Case cases[] = {
        {{1000, 800}, 1568, {1000, 800}},   {{1920, 1080}, 768, {768, 432}},
        {{3000, 2000}, 1568, {1567, 1045}}, {{10, 3000}, 1568, {5, 1567}}, // double arithmetic, truncated
        {{40, 30}, 1568, {40, 30}},
    };
    for (const Case& c : cases) {
        QImage image(c.image, QImage::Format_RGB32);
        image.fill(QColor(20, 200, 40));
        const auto jpeg = ScreenCaptureService::jpegData(image, c.maxDimension, 0.7);
        ASSERT_TRUE(jpeg.has_value());
        EXPECT_TRUE(jpeg->startsWith("\xff\xd8"));
        const QImage back = decoded(*jpeg);
        EXPECT_EQ(back.size(), c.result);
        const QColor centre = back.pixelColor(back.width() / 2, back.height() / 2);
        EXPECT_NEAR(centre.green(), 200, 8);
        EXPECT_NEAR(centre.red(), 20, 8);
    }
    // Transparent pixels come out black, not as whatever colour they held.
    QImage transparent(50, 50, QImage::Format_ARGB32);
    transparent.fill(QColor(255, 255, 255, 0));
    const QImage flat = decoded(*ScreenCaptureService::jpegData(transparent, 1568, 0.7));
    EXPECT_LT(flat.pixelColor(25, 25).lightness(), 10);
    EXPECT_FALSE(ScreenCaptureService::jpegData(QImage(), 1568, 0.7).has_value());
}

TEST(ScreenCaptureRules, LabelsAndExclusions)
{
    EXPECT_EQ(ScreenCaptureService::windowLabel("Inbox", "Thunderbird"), "window \"Inbox\" of Thunderbird");
    EXPECT_EQ(ScreenCaptureService::windowLabel("", "xterm"), "window \"xterm\" of xterm");

    EXPECT_TRUE(AppSettings::isExcludedApp({"Firefox"}, {"firefox"}));
    EXPECT_FALSE(AppSettings::isExcludedApp({"firefox"}, {"firefox-esr"}));
    // Password managers count whatever the stored list holds.
    for (const char* identity : {"KeePassXC", "1Password", "Bitwarden", "seahorse", "com.bitwarden.desktop"})
        EXPECT_TRUE(AppSettings::isExcludedApp({QString::fromLatin1(identity)}, {})) << identity;
    EXPECT_EQ(ScreenCaptureError::excludedApp("the frontmost app").description(),
              "Screenshots are disabled while the frontmost app is frontmost (excluded app).");
}

// Runs a capture; QCoro::waitFor never returns when its task throws, so the error is caught inside.
struct Result
{
    std::optional<CapturedScreenshot> screenshot;
    std::optional<ScreenCaptureError> error;
};

// `noted`: what was in front when the user asked; absent: whatever is in front now.
Result captureWith(ScreenCaptureService::Options options, QSet<QString> excluded = {},
                   std::optional<FrontmostContext> noted = std::nullopt)
{
    auto run = [](ScreenCaptureService::Options options, QSet<QString> excluded,
                  std::optional<FrontmostContext> noted) -> QCoro::Task<Result> {
        ScreenCaptureService service(options);
        try {
            auto task =
                noted ? service.captureForContext(excluded, *noted) : service.captureForCurrentContext(excluded);
            CapturedScreenshot shot = co_await task;
            co_return Result{shot, std::nullopt};
        } catch (const ScreenCaptureError& e) {
            co_return Result{std::nullopt, e};
        }
    };
    return QCoro::waitFor(run(std::move(options), std::move(excluded), std::move(noted)));
}

QByteArray word(std::uint32_t value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// "Schlüsselbund" and "Ärzteportal" as the X convention writes a STRING (Latin-1), and as UTF-8: what Qt 6 and Xt
// write in a STRING, and what a UTF8_STRING holds.
const QByteArray latin1Keyring = QStringLiteral("Schl\u00fcsselbund").toLatin1();
const QByteArray utf8Keyring = QStringLiteral("Schl\u00fcsselbund").toUtf8();
const QString portal = QStringLiteral("\u00c4rzteportal");
const QByteArray latin1Portal = portal.toLatin1();
const QByteArray utf8Portal = portal.toUtf8();

TEST(ScreenCaptureX11, NoDisplayIsDeniedInLinuxWords)
{
    ScreenCaptureService::Options options;
    options.displayName = QStringLiteral(":987");
    const Result result = captureWith(options);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->kind(), ScreenCaptureError::Kind::permissionDenied);
    EXPECT_TRUE(result.error->description().contains("X11")) << result.error->what();
    EXPECT_FALSE(result.error->description().contains("System Settings"));
    EXPECT_FALSE(ScreenCaptureService::canReadDisplay(":987"));
}

class ScreenCaptureX11Test : public X11DisplayTest
{
protected:
    ScreenCaptureService::Options options(qint64 ownPid) const
    {
        ScreenCaptureService::Options o;
        o.displayName = displayName;
        o.ownPid = ownPid;
        return o;
    }

    // Activation can be announced before the window manager has mapped the window; wait for both.
    bool bringToFront(X11TestWindow& window) const
    {
        if (!window.waitUntilActive())
            return false;
        const QDeadlineTimer deadline(5000);
        while (!display->isViewable(window.id())) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    // The whole display, captured while a window of ours is in front, with the docked icons given where they were
    // before it: the tray moves its icons when another is docked or goes (a test beside this one may dock its own).
    // `beforeEach` runs before each try (a popup raised again over the tray). Their places are in `places`.
    Result captureDisplayWithIconsInPlace(const QSet<QString>& excluded, const QList<const X11DockedIcon*>& icons,
                                          QList<QRect>& places, const std::function<void()>& beforeEach = {}) const
    {
        const auto placesNow = [&] {
            QList<QRect> now;
            for (const X11DockedIcon* icon : icons)
                now << display->windowGeometry(icon->id());
            return now;
        };
        Result result;
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (beforeEach)
                beforeEach();
            places = placesNow();
            result = captureWith(options(getpid()), excluded);
            if (placesNow() == places)
                break;
        }
        return result;
    }

    // Stands for another application's process; the windows are the test's own.
    const std::uint32_t otherPid = 4242;
};

// The pixels of `colour`, and the dark ones, of a capture of the whole display within `place` (root coordinates),
// its edges left out where the scaling and JPEG blur them.
struct IconPixels
{
    int like = 0;
    int dark = 0;
    int all = 0;
};

IconPixels iconPixels(const QImage& display, const QSize& screen, const QRect& place, const QColor& colour)
{
    const double scale = double(display.width()) / screen.width();
    const QRect scaled = QRect(QPoint(int(std::ceil(place.left() * scale)), int(std::ceil(place.top() * scale))),
                               QPoint(int(place.right() * scale), int(place.bottom() * scale)))
                             .adjusted(2, 2, -2, -2);
    const QImage inside = display.copy(scaled);
    IconPixels pixels;
    pixels.like = pixelsLike(inside, colour);
    pixels.dark = pixelsLike(inside, Qt::black, 40);
    pixels.all = inside.width() * inside.height();
    return pixels;
}

// A start pays nothing for screenshots it never takes: making the service starts no thread and opens no connection.
TEST_F(ScreenCaptureX11Test, MakingTheServiceStartsNoThreadAndOpensNoConnection)
{
    const auto entries = [](const char* folder) {
        return QDir(QString::fromLatin1(folder))
            .entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    };
    const QStringList threads = entries("/proc/self/task");
    const QStringList files = entries("/proc/self/fd");
    const ScreenCaptureService service(options(getpid()));
    EXPECT_EQ(entries("/proc/self/task"), threads);
    EXPECT_EQ(entries("/proc/self/fd"), files);
}

TEST_F(ScreenCaptureX11Test, CapturesTheFrontmostWindowOfAnotherApplication)
{
    EXPECT_TRUE(ScreenCaptureService::canReadDisplay(displayName));
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Report — ü"),
                        QRect(100, 100, 300, 200), 0x00ff0000);
    other.setPid(otherPid);
    ASSERT_TRUE(bringToFront(other));

    ScreenCaptureService::Options o = options(getpid());
    o.applicationName = [](const QString& identity) { return identity + QStringLiteral(" App"); };
    const Result result = captureWith(o);
    ASSERT_TRUE(result.screenshot.has_value()) << result.error->what();
    EXPECT_EQ(result.screenshot->description, QStringLiteral("Captured window \"Report — ü\" of QuillmereOther App"));
    const QImage image = decoded(result.screenshot->jpegData);
    EXPECT_EQ(image.size(), QSize(300, 200));
    const QColor centre = image.pixelColor(150, 100);
    EXPECT_GT(centre.red(), 230);
    EXPECT_LT(centre.green(), 30);

    // Excluded, whatever the letter case: nothing is captured.
    const Result excluded = captureWith(o, {QStringLiteral("quillmereother")});
    ASSERT_TRUE(excluded.error.has_value());
    EXPECT_EQ(excluded.error->description(),
              "Screenshots are disabled while QuillmereOther App is frontmost (excluded app).");
}

TEST_F(ScreenCaptureX11Test, OwnWindowInFrontGivesTheDisplayWithoutIt)
{
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Behind"),
                        QRect(50, 50, 200, 200), 0x00ff0000);
    other.setPid(otherPid);
    ASSERT_TRUE(bringToFront(other));
    X11TestWindow ours(displayName, "quillmere", "Quillmere", QStringLiteral("Chat"), QRect(400, 300, 120, 90),
                       0x0000ff00);
    ASSERT_TRUE(bringToFront(ours));
    const QRect ownRect = display->windowGeometry(ours.id());
    const QRect otherRect = display->windowGeometry(other.id());

    const Result result = captureWith(options(getpid()));
    ASSERT_TRUE(result.screenshot.has_value()) << result.error->what();
    EXPECT_EQ(result.screenshot->description, "Captured the main display");
    const QImage image = decoded(result.screenshot->jpegData);
    const QSize expected = ScreenCaptureService::captureSize(display->screenSize(), 1.0);
    ASSERT_EQ(image.size(), expected);
    const double scale = double(expected.width()) / display->screenSize().width();
    const auto at = [&](const QPoint& p) { return image.pixelColor(int(p.x() * scale), int(p.y() * scale)); };
    EXPECT_LT(at(ownRect.center()).green(), 40) << "own window visible";
    EXPECT_GT(at(otherRect.center()).red(), 200) << "other window missing";

    // The same windows with our process taken for another: our window is then an ordinary frontmost window.
    const Result asOther = captureWith(options(otherPid + 1));
    ASSERT_TRUE(asOther.screenshot.has_value());
    EXPECT_EQ(asOther.screenshot->description, "Captured window \"Chat\" of Quillmere");
}

TEST_F(ScreenCaptureX11Test, PasswordManagerInFrontIsNeverCaptured)
{
    X11TestWindow vault(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(60, 60, 80, 80),
                        0x000000ff);
    vault.setPid(otherPid);
    ASSERT_TRUE(bringToFront(vault));
    const Result result = captureWith(options(getpid()));
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->kind(), ScreenCaptureError::Kind::excludedApp);
    EXPECT_EQ(result.error->description(), "Screenshots are disabled while KeePassXC is frontmost (excluded app).");
}

TEST_F(ScreenCaptureX11Test, TheApplicationNotedWhenAskedDecidesThoughOurWindowIsInFrontNow)
{
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Report"),
                        QRect(100, 100, 300, 200), 0x00ff0000);
    other.setPid(otherPid);
    X11TestWindow vault(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(600, 80, 120, 100),
                        0x000000ff);
    vault.setPid(otherPid + 1);
    ScreenCaptureService service(options(getpid()));
    ASSERT_TRUE(bringToFront(vault));
    const std::optional<FrontmostContext> inVault = service.frontmostContext();
    ASSERT_TRUE(inVault.has_value());
    EXPECT_EQ(*inVault, (FrontmostContext{QStringLiteral("KeePassXC"), otherPid + 1, vault.id()}));
    ASSERT_TRUE(bringToFront(other));
    const std::optional<FrontmostContext> inOther = service.frontmostContext();
    ASSERT_TRUE(inOther.has_value());
    // Then our panel comes forward, over part of the other window.
    X11TestWindow ours(displayName, "quillmere", "Quillmere", QStringLiteral("Chat"), QRect(300, 200, 200, 150),
                       0x0000ff00);
    ASSERT_TRUE(bringToFront(ours));

    const Result refused = captureWith(options(getpid()), {}, inVault);
    ASSERT_TRUE(refused.error.has_value()) << "the password manager's screen was captured";
    EXPECT_EQ(refused.error->description(), "Screenshots are disabled while KeePassXC is frontmost (excluded app).");

    const Result shot = captureWith(options(getpid()), {}, inOther);
    ASSERT_TRUE(shot.screenshot.has_value()) << shot.error->what();
    EXPECT_EQ(shot.screenshot->description, "Captured window \"Report\" of QuillmereOther");
    const QImage image = decoded(shot.screenshot->jpegData);
    ASSERT_EQ(image.size(), QSize(300, 200));
    EXPECT_GT(image.pixelColor(50, 50).red(), 200);
    EXPECT_LT(image.pixelColor(280, 180).green(), 40) << "our panel over the window shows";

    // An application the user switched to since, when excluded, refuses it too.
    ASSERT_TRUE(bringToFront(vault));
    const Result switched = captureWith(options(getpid()), {}, inOther);
    ASSERT_TRUE(switched.error.has_value());
    EXPECT_EQ(switched.error->kind(), ScreenCaptureError::Kind::excludedApp);
}

// A window noted in front that was gone before its application could be read may have been a password manager's:
// nothing is captured for it, though what is in front now may be captured.
TEST_F(ScreenCaptureX11Test, AWindowNotedAsUnreadableIsNeverCaptured)
{
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Report"),
                        QRect(100, 100, 300, 200), 0x00ff0000);
    other.setPid(otherPid);
    ASSERT_TRUE(bringToFront(other));
    FrontmostContext gone;
    gone.windowID = other.id() + 1000;
    gone.unreadable = true;
    const Result refused = captureWith(options(getpid()), {}, gone);
    ASSERT_TRUE(refused.error.has_value()) << "captured";
    EXPECT_EQ(refused.error->kind(), ScreenCaptureError::Kind::excludedApp);
    EXPECT_TRUE(captureWith(options(getpid())).screenshot.has_value());
}

TEST_F(ScreenCaptureX11Test, AWindowPartlyOffScreenIsCapturedWithOurWindowBlackedOutWhereItIs)
{
    const X11FlippingWindow::State red{QSize(400, 300), 0x00ff0000};
    const X11FlippingWindow window(displayName, otherPid, QPoint(-100, 60), red, red);
    ASSERT_NE(window.id(), 0u);
    // A menu of ours over it (the window manager would stack a window of ours below the unmanaged one).
    X11PopupWindow ours(displayName, {"quillmere", "Quillmere", std::uint32_t(getpid()), 0}, QRect(60, 120, 100, 80),
                        0x0000ff00);
    ASSERT_TRUE(ours.raise());
    const FrontmostContext wide{QStringLiteral("Wide"), otherPid, window.id()};
    const QRect own = display->windowGeometry(ours.id());
    const Result result = captureWith(options(getpid()), {}, wide);
    ASSERT_FALSE(own.isEmpty());
    ASSERT_TRUE(result.screenshot.has_value()) << result.error->what();
    const QImage image = decoded(result.screenshot->jpegData);
    // The part on screen, from the screen's left edge.
    ASSERT_EQ(image.size(), QSize(300, 300)) << result.screenshot->description.toStdString();
    const QPoint ownCentre = own.center() - QPoint(0, 60);
    EXPECT_LT(image.pixelColor(ownCentre).lightness(), 30) << "our window shows";
    EXPECT_GT(image.pixelColor(ownCentre + QPoint(100, 0)).red(), 200) << "the other window is blacked out";
}

TEST_F(ScreenCaptureX11Test, AFrontWindowWhollyOffScreenGivesTheDisplay)
{
    // As the window manager's own focus window is when no application is active.
    const X11FlippingWindow::State state{QSize(50, 40), 0x00ff0000};
    const X11FlippingWindow window(displayName, otherPid, QPoint(-500, -500), state, state);
    const Result result =
        captureWith(options(getpid()), {}, FrontmostContext{QStringLiteral("Hidden"), otherPid, window.id()});
    ASSERT_TRUE(result.screenshot.has_value()) << result.error->what();
    EXPECT_EQ(result.screenshot->description, "Captured the main display");
}

TEST_F(ScreenCaptureX11Test, AWindowResizedDuringTheCaptureComesAtTheSizeItsPixelsHave)
{
    const X11FlippingWindow window(displayName, otherPid, QPoint(40, 40), {QSize(520, 320), 0x00ff0000},
                                   {QSize(260, 160), 0x000000ff});
    const FrontmostContext noted{QStringLiteral("Flipper"), otherPid, window.id()};
    for (int round = 0; round < 40; ++round) {
        const Result result = captureWith(options(getpid()), {}, noted);
        ASSERT_TRUE(result.screenshot.has_value()) << result.error->what();
        const QImage image = decoded(result.screenshot->jpegData);
        const int which = image.size() == window.state(0).size ? 0 : image.size() == window.state(1).size ? 1 : -1;
        ASSERT_NE(which, -1) << "round " << round << ": " << image.width() << "x" << image.height();
        const QColor expected = QColor::fromRgb(window.state(which).rgb);
        const QRect inside = image.rect().adjusted(4, 4, -4, -4);
        for (const QPoint& p :
             {inside.topLeft(), inside.topRight(), inside.bottomLeft(), inside.bottomRight(), inside.center()}) {
            const QColor seen = image.pixelColor(p);
            ASSERT_TRUE(std::abs(seen.red() - expected.red()) < 40 && std::abs(seen.blue() - expected.blue()) < 40)
                << "round " << round << ": a " << image.width() << "x" << image.height() << " image shows "
                << seen.name().toStdString() << " at " << p.x() << "," << p.y();
        }
    }
}

// An application the user excluded, not in front: its window, title bar and all, is blacked out of the window
// captured and of the display, by identity whatever the letter case.
TEST_F(ScreenCaptureX11Test, AnExcludedApplicationsWindowIsBlackedOutTitleBarAndAll)
{
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Report"),
                        QRect(100, 100, 400, 300), 0x00ff0000);
    other.setPid(otherPid);
    X11TestWindow diary(displayName, "diary", "Diary", QStringLiteral("Dear diary"), QRect(300, 250, 300, 200),
                        0x00ff00ff);
    diary.setPid(otherPid + 1);
    ASSERT_TRUE(diary.keepAbove(true));
    ASSERT_TRUE(bringToFront(other));
    const QDeadlineTimer deadline(5000);
    while (display->clientWindows().indexOf(diary.id()) < display->clientWindows().indexOf(other.id())) {
        ASSERT_FALSE(deadline.hasExpired()) << "the diary stays below";
        QThread::msleep(10);
    }
    const QRect client = display->windowGeometry(diary.id());
    const QRect frame = display->frameGeometry(diary.id());
    ASSERT_LT(frame.top(), client.top()) << "no title bar";
    const QPoint titleBar(client.center().x(), (frame.top() + client.top()) / 2);
    const QRect otherRect = display->windowGeometry(other.id());

    const Result window = captureWith(options(getpid()), {QStringLiteral("diary")});
    ASSERT_TRUE(window.screenshot.has_value()) << window.error->what();
    const QImage windowImage = decoded(window.screenshot->jpegData);
    ASSERT_EQ(windowImage.size(), otherRect.size());
    const auto inWindow = [&](const QPoint& p) { return windowImage.pixelColor(p - otherRect.topLeft()); };
    EXPECT_LT(inWindow(client.center()).lightness(), 30) << "the diary shows";
    EXPECT_LT(inWindow(titleBar).lightness(), 30) << "the diary's title bar shows";
    EXPECT_GT(inWindow(otherRect.topLeft() + QPoint(40, 40)).red(), 200);

    // The display, with a window of ours in front.
    X11TestWindow ours(displayName, "quillmere", "Quillmere", QStringLiteral("Chat"), QRect(1000, 100, 100, 80),
                       0x0000ff00);
    ASSERT_TRUE(bringToFront(ours));
    const Result screen = captureWith(options(getpid()), {QStringLiteral("DIARY")});
    ASSERT_TRUE(screen.screenshot.has_value()) << screen.error->what();
    EXPECT_EQ(screen.screenshot->description, "Captured the main display");
    const QImage screenImage = decoded(screen.screenshot->jpegData);
    const double scale = double(screenImage.width()) / display->screenSize().width();
    const auto onScreen = [&](const QPoint& p) {
        return screenImage.pixelColor(int(p.x() * scale), int(p.y() * scale));
    };
    EXPECT_LT(onScreen(client.center()).lightness(), 30) << "the diary shows";
    EXPECT_LT(onScreen(titleBar).lightness(), 30) << "the diary's title bar shows";
    EXPECT_GT(onScreen(otherRect.topLeft() + QPoint(40, 40)).red(), 200);
}

// A password manager not in front opens menus and tooltips over the window captured. The window manager lists
// none of them; each is still its application's by its own WM_CLASS (under any of the names the application goes
// by), by its process, or as the transient of its window, and blacked out. Popups of other applications stay.
TEST_F(ScreenCaptureX11Test, AnExcludedApplicationsPopupsAreBlackedOut)
{
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Report"),
                        QRect(100, 100, 640, 400), 0x00ff0000);
    other.setPid(otherPid);
    const std::uint32_t vaultPid = otherPid + 1;
    X11TestWindow vault(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(800, 100, 200, 150),
                        0x000000ff);
    vault.setPid(vaultPid);
    ASSERT_TRUE(bringToFront(vault));
    ASSERT_TRUE(bringToFront(other));

    using Ties = X11PopupWindow::Ties;
    struct Popup
    {
        const char* name;
        Ties ties;
        bool hidden;
    };
    const Popup popups[] = {
        {"its own class", {"keepassxc", "KeePassXC", 0, 0}, true},
        {"its process only", {{}, {}, vaultPid, 0}, true},
        {"transient for its window only", {{}, {}, 0, vault.id()}, true},
        {"reverse-DNS class", {"keepassxc", "org.keepassxc.KeePassXC", 0, 0}, true},
        {"instance name only", {"keepassxc", "Keepassxc-bin", 0, 0}, true},
        {"a class the user excluded, in Latin-1", {latin1Keyring.toLower(), latin1Keyring, 0, 0}, true},
        {"a class the user excluded, in Latin-1 too", {"portal", latin1Portal, 0, 0}, true},
        {"a class the user excluded, in UTF-8 as Qt writes it", {"portal", utf8Portal, 0, 0}, true},
        {"an instance name the user excluded, in UTF-8", {utf8Portal, "Portal", 0, 0}, true},
        {"a class like one excluded", {"portal", "Arzteportal", otherPid + 3, 0}, false},
        {"a similar name", {"keepassxc-notes", "Keepassxc-notes", otherPid + 2, 0}, false},
        {"no ties at all", {}, false},
    };
    std::vector<std::unique_ptr<X11PopupWindow>> shown;
    QList<QRect> places;
    for (const Popup& popup : popups) {
        const auto i = int(places.size());
        places.append(QRect(120 + (i % 4) * 150, 140 + (i / 4) * 75, 120, 50));
        shown.push_back(std::make_unique<X11PopupWindow>(displayName, popup.ties, places.last(), 0x0000ff00));
        ASSERT_TRUE(shown.back()->raise()) << popup.name;
    }
    // A dialog's menu: transient for a popup that is itself transient for the password manager.
    const QRect chained(120, 380, 120, 60);
    X11PopupWindow dialogMenu(displayName, {{}, {}, 0, shown[2]->id()}, chained, 0x0000ff00);
    ASSERT_TRUE(dialogMenu.raise());
    const QRect otherRect = display->windowGeometry(other.id());

    const auto check = [&](const QImage& image, const std::function<QColor(const QPoint&)>& at) {
        for (qsizetype i = 0; i < places.size(); ++i) {
            const QColor seen = at(places[i].center());
            if (popups[i].hidden)
                EXPECT_LT(seen.lightness(), 30) << popups[i].name << ": " << seen.name().toStdString();
            else
                EXPECT_GT(seen.green(), 200) << popups[i].name << ": " << seen.name().toStdString();
        }
        EXPECT_LT(at(chained.center()).lightness(), 30) << "transient for a transient";
        EXPECT_GT(at(otherRect.topLeft() + QPoint(10, 10)).red(), 200) << "the window captured";
        saveScreenshot(image, QStringLiteral("excluded-popups-%1.png").arg(image.width()));
    };

    const QSet<QString> excluded{QStringLiteral("Schl\u00fcsselbund"), portal};

    // The window in front, captured.
    const Result window = captureWith(options(getpid()), excluded);
    ASSERT_TRUE(window.screenshot.has_value()) << window.error->what();
    const QImage windowImage = decoded(window.screenshot->jpegData);
    ASSERT_EQ(windowImage.size(), otherRect.size());
    check(windowImage, [&](const QPoint& p) { return windowImage.pixelColor(p - otherRect.topLeft()); });

    // The display, with a window of ours in front.
    X11TestWindow ours(displayName, "quillmere", "Quillmere", QStringLiteral("Chat"), QRect(1000, 400, 100, 80),
                       0x0000ff00);
    ASSERT_TRUE(bringToFront(ours));
    for (const auto& popup : shown)
        ASSERT_TRUE(popup->raise());
    ASSERT_TRUE(dialogMenu.raise());
    const Result screen = captureWith(options(getpid()), excluded);
    ASSERT_TRUE(screen.screenshot.has_value()) << screen.error->what();
    ASSERT_EQ(screen.screenshot->description, "Captured the main display");
    QImage screenImage = decoded(screen.screenshot->jpegData);
    const double scale = double(screenImage.width()) / display->screenSize().width();
    const auto onScreen = [&](const QPoint& p) {
        return screenImage.pixelColor(int(p.x() * scale), int(p.y() * scale));
    };
    check(screenImage, onScreen);

    // Closed to the tray, its main window withdrawn: its menus, whatever class they give, are still its own by its
    // process, or by the client leader its toolkit keeps unmapped.
    xcb_connection_t* c = display->connection();
    const xcb_window_t leader = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, leader, display->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    setWindowProperty(display->connection(), leader, "WM_CLIENT_LEADER", "WINDOW", word(leader), 32);
    setWindowProperty(display->connection(), vault.id(), "WM_CLIENT_LEADER", "WINDOW", word(leader), 32);
    ASSERT_TRUE(vault.withdraw());
    const QRect byProcessPlace(270, 380, 120, 60);
    const QRect byLeaderPlace(420, 380, 120, 60);
    X11PopupWindow byProcess(displayName, {"traymenu", "TrayMenu", vaultPid, 0}, byProcessPlace, 0x0000ff00);
    X11PopupWindow byLeader(displayName, {"traymenu", "TrayMenu", 0, 0}, byLeaderPlace, 0x0000ff00);
    setWindowProperty(display->connection(), byLeader.id(), "WM_CLIENT_LEADER", "WINDOW", word(leader), 32);
    ASSERT_TRUE(byProcess.raise());
    ASSERT_TRUE(byLeader.raise());
    const Result tray = captureWith(options(getpid()), excluded);
    ASSERT_TRUE(tray.screenshot.has_value()) << tray.error->what();
    ASSERT_EQ(tray.screenshot->description, "Captured the main display");
    screenImage = decoded(tray.screenshot->jpegData);
    check(screenImage, onScreen);
    EXPECT_LT(onScreen(byProcessPlace.center()).lightness(), 30)
        << "a menu by its process, the application in the tray";
    EXPECT_LT(onScreen(byLeaderPlace.center()).lightness(), 30) << "a menu by its client leader";
    xcb_destroy_window(c, leader);
    xcb_flush(c);
}

// Excluded applications whose main windows are gone (not withdrawn), while their icons stay docked in the system
// tray: an icon is a window inside the tray's own, not a child of the root, yet it names its application, so that
// application's menus of other names are blacked out, tied to it by process or by client leader, with another window
// in front and with ours; and so are the icons, in the tray. Another application's menu and icon stay.
TEST_F(ScreenCaptureX11Test, AnApplicationLeftOnlyInTheTrayHasItsIconAndMenusBlackedOut)
{
    if (!X11Tray::running(*display))
        GTEST_SKIP() << "no system tray on " << displayName.toStdString() << " (test.sh starts trayer)";
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Report"),
                        QRect(100, 100, 640, 400), 0x00ff0000);
    other.setPid(otherPid);
    ASSERT_TRUE(bringToFront(other));
    xcb_connection_t* c = display->connection();

    // A password manager, known by its icon's class and process.
    const std::uint32_t vaultPid = otherPid + 1;
    const QColor cyan(0, 255, 255), orange(255, 128, 0);
    X11DockedIcon vaultIcon(displayName, {"keepassxc", "KeePassXC", vaultPid, 0}, 0x0000ffffu);
    ASSERT_TRUE(vaultIcon.dock()) << "the tray did not take the icon";
    // An application the user excluded, its class written in UTF-8 as Qt writes it, known by its icon and the client
    // leader its toolkit keeps unmapped; the icon gives no process.
    const xcb_window_t leader = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, leader, display->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    setWindowProperty(c, leader, "WM_CLIENT_LEADER", "WINDOW", word(leader), 32);
    X11DockedIcon portalIcon(displayName, {"portal", utf8Portal, 0, 0}, 0x0000ffffu);
    setWindowProperty(c, portalIcon.id(), "WM_CLIENT_LEADER", "WINDOW", word(leader), 32);
    ASSERT_TRUE(portalIcon.dock()) << "the tray did not take the icon";
    // An application nobody excluded, in the tray too.
    const std::uint32_t notesPid = otherPid + 2;
    X11DockedIcon notesIcon(displayName, {"quillmere-notes", "QuillmereNotes", notesPid, 0}, 0x00ff8000u);
    ASSERT_TRUE(notesIcon.dock()) << "the tray did not take the icon";
    for (const X11DockedIcon* icon : {&vaultIcon, &portalIcon, &notesIcon})
        ASSERT_FALSE(display->topLevelWindows().contains(icon->id())) << "not docked";

    const QRect byProcess(140, 140, 120, 60), byLeader(290, 140, 120, 60), notes(440, 140, 120, 60);
    X11PopupWindow vaultMenu(displayName, {"traymenu", "TrayMenu", vaultPid, 0}, byProcess, 0x0000ff00);
    X11PopupWindow portalMenu(displayName, {"traymenu", "TrayMenu", 0, 0}, byLeader, 0x0000ff00);
    setWindowProperty(c, portalMenu.id(), "WM_CLIENT_LEADER", "WINDOW", word(leader), 32);
    X11PopupWindow notesMenu(displayName, {"traymenu", "TrayMenu", notesPid, 0}, notes, 0x0000ff00);
    const QSet<QString> excluded{portal};
    const QRect otherRect = display->windowGeometry(other.id());
    const auto check = [&](const std::function<QColor(const QPoint&)>& at) {
        EXPECT_LT(at(byProcess.center()).lightness(), 30) << "the password manager's menu shows";
        EXPECT_LT(at(byLeader.center()).lightness(), 30) << "the excluded application's menu shows";
        EXPECT_GT(at(notes.center()).green(), 200) << "another application's menu is hidden";
        EXPECT_GT(at(otherRect.topLeft() + QPoint(10, 10)).red(), 200) << "the window captured";
    };

    // The window in front, captured.
    for (X11PopupWindow* menu : {&vaultMenu, &portalMenu, &notesMenu})
        ASSERT_TRUE(menu->raise());
    const Result window = captureWith(options(getpid()), excluded);
    ASSERT_TRUE(window.screenshot.has_value()) << window.error->what();
    const QImage windowImage = decoded(window.screenshot->jpegData);
    ASSERT_EQ(windowImage.size(), otherRect.size());
    saveScreenshot(windowImage, QStringLiteral("tray-only-window.png"));
    check([&](const QPoint& p) { return windowImage.pixelColor(p - otherRect.topLeft()); });

    // The display, with a window of ours in front.
    X11TestWindow ours(displayName, "quillmere", "Quillmere", QStringLiteral("Chat"), QRect(1000, 400, 100, 80),
                       0x0000ff00);
    ASSERT_TRUE(bringToFront(ours));
    QList<QRect> iconPlaces;
    const Result screen =
        captureDisplayWithIconsInPlace(excluded, {&vaultIcon, &portalIcon, &notesIcon}, iconPlaces, [&] {
            for (X11PopupWindow* menu : {&vaultMenu, &portalMenu, &notesMenu})
                menu->raise();
        });
    ASSERT_TRUE(screen.screenshot.has_value()) << screen.error->what();
    ASSERT_EQ(screen.screenshot->description, "Captured the main display");
    const QImage screenImage = decoded(screen.screenshot->jpegData);
    saveScreenshot(screenImage, QStringLiteral("tray-only-display.png"));
    const double scale = double(screenImage.width()) / display->screenSize().width();
    check([&](const QPoint& p) { return screenImage.pixelColor(int(p.x() * scale), int(p.y() * scale)); });
    // The icons themselves, in the tray: the excluded applications' black, the other's as drawn.
    const struct
    {
        const char* name;
        QColor colour;
        bool hidden;
    } icons[] = {{"the password manager's icon", cyan, true},
                 {"the excluded application's icon", cyan, true},
                 {"another application's icon", orange, false}};
    for (qsizetype i = 0; i < iconPlaces.size(); ++i) {
        SCOPED_TRACE(icons[i].name);
        ASSERT_FALSE(iconPlaces[i].isEmpty()) << "not on screen";
        const IconPixels seen = iconPixels(screenImage, display->screenSize(), iconPlaces[i], icons[i].colour);
        ASSERT_GT(seen.all, 0) << "too small to tell: " << iconPlaces[i].width() << "x" << iconPlaces[i].height();
        if (icons[i].hidden) {
            EXPECT_EQ(seen.like, 0) << "shows as drawn";
            EXPECT_GE(seen.dark, seen.all * 9 / 10) << "not blacked out";
        } else {
            EXPECT_GE(seen.like, seen.all * 9 / 10) << "not shown as drawn";
        }
    }
    xcb_destroy_window(c, leader);
    xcb_flush(c);
}

// A window over the tray hides a password manager's icon where it is opaque, and is captured as it is; through one
// drawn with an alpha channel the icon would show, so there it is blacked out. Only the icon is, not the tray.
TEST_F(ScreenCaptureX11Test, AnExcludedIconInTheTrayIsBlackedOutWhereNothingOpaqueLiesOverIt)
{
    if (!X11Tray::running(*display))
        GTEST_SKIP() << "no system tray on " << displayName.toStdString() << " (test.sh starts trayer)";
    const QColor cyan(0, 255, 255), orange(255, 128, 0);
    X11DockedIcon vaultIcon(displayName, {"keepassxc", "KeePassXC", otherPid + 1, 0}, 0x0000ffffu);
    ASSERT_TRUE(vaultIcon.dock()) << "the tray did not take the icon";
    X11DockedIcon notesIcon(displayName, {"quillmere-notes", "QuillmereNotes", otherPid + 2, 0}, 0x00ff8000u);
    ASSERT_TRUE(notesIcon.dock()) << "the tray did not take the icon";
    X11TestWindow ours(displayName, "quillmere", "Quillmere", QStringLiteral("Chat"), QRect(1000, 400, 100, 80),
                       0x0000ff00);
    ASSERT_TRUE(bringToFront(ours));

    const struct
    {
        const char* name;
        bool withAlpha;
        // What the server shows of it without a compositor.
        QColor drawn;
    } overs[] = {{"an opaque window", false, QColor(0, 255, 0)},
                 {"a window drawn with an alpha channel", true, QColor(0, 128, 0)}};
    for (const auto& over : overs) {
        SCOPED_TRACE(over.name);
        // Another application's popup over the password manager's icon and above it, clear of the other icon.
        std::unique_ptr<X11PopupWindow> popup;
        QRect popupPlace;
        QList<QRect> places;
        const Result screen = captureDisplayWithIconsInPlace({}, {&vaultIcon, &notesIcon}, places, [&] {
            const QRect icon = display->windowGeometry(vaultIcon.id());
            if (icon.adjusted(0, -16, 0, 0) != popupPlace) {
                popupPlace = icon.adjusted(0, -16, 0, 0);
                popup = std::make_unique<X11PopupWindow>(
                    displayName, X11PopupWindow::Ties{"quillmere-glass", "QuillmereGlass", otherPid, 0}, popupPlace,
                    over.withAlpha ? 0x80008000u : 0x0000ff00u, over.withAlpha);
            }
            popup->raise();
        });
        ASSERT_TRUE(screen.screenshot.has_value()) << screen.error->what();
        ASSERT_EQ(screen.screenshot->description, "Captured the main display");
        const auto text = [](const QRect& r) {
            return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
        };
        SCOPED_TRACE("the icon " + text(places[0]) + ", the popup " + text(popupPlace) + ", the other icon " +
                     text(places[1]));
        ASSERT_FALSE(places[1].intersects(popupPlace)) << "the popup lies over the other icon";
        const QImage image = decoded(screen.screenshot->jpegData);
        saveScreenshot(image, QStringLiteral("tray-icon-under-%1.png").arg(over.withAlpha ? "alpha" : "opaque"));
        const QSize size = display->screenSize();

        EXPECT_EQ(iconPixels(image, size, places[0], cyan).like, 0) << "the password manager's icon shows";
        const IconPixels icon = iconPixels(image, size, places[0], over.drawn);
        ASSERT_GT(icon.all, 0);
        if (over.withAlpha)
            EXPECT_GE(icon.dark, icon.all * 9 / 10) << "the icon is not blacked out under the window";
        else
            EXPECT_GE(icon.like, icon.all * 9 / 10) << "the window over the icon is not captured as it is";
        // The popup above the icon, over the tray's edge and what lies above the tray, and the other icon stay.
        const IconPixels rim = iconPixels(image, size, QRect(popupPlace.topLeft(), places[0].topRight()), over.drawn);
        EXPECT_GE(rim.like, rim.all * 9 / 10) << "the window over the tray is blacked out beside the icon";
        const IconPixels other = iconPixels(image, size, places[1], orange);
        EXPECT_GE(other.like, other.all * 9 / 10) << "another application's icon is not shown as drawn";
    }
}

// An excluded application's icon is blacked out wherever it lies in the window tree: in a tray inside another client's
// window (a panel applet's tray in its own process, a tray a panel has swallowed, one deep in the panel's windows, one
// whose selection another connection of its process holds) as on the root; left in the panel by a tray that ended, or
// in a tray that lost the selection; held by a helper program docked in its place. Another application's icon, the
// panel and the applet of another client's in it stay as drawn.
TEST(ScreenCaptureX11, AnExcludedIconIsBlackedOutWhereverItLies)
{
    if (X11TestWindow::testDisplay().isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb, openbox and trayer)";
    const QColor cyan(0, 255, 255), orange(255, 128, 0), panelGrey(0x70, 0x70, 0x70), appletGrey(0xc0, 0xc0, 0xc0);
    const QRect panel(300, 700, 500, 40);
    for (const IconScene& kind : everyIconScene()) {
        SCOPED_TRACE(toString(kind));
        const std::unique_ptr<X11TrayScene> scene = X11TrayScene::start(kind.place, QSize(1024, 768), panel);
        ASSERT_NE(scene, nullptr) << "the display or its tray did not come up";
        const QString name = scene->displayName();
        const std::unique_ptr<X11Display> display = X11Display::open(name);
        ASSERT_NE(display, nullptr);
        const std::unique_ptr<X11SceneIcons> icons =
            X11SceneIcons::place(*scene, kind.fate,
                                 {{{"keepassxc", "KeePassXC", 4243, 0}, 0x0000ffffu},
                                  {{"quillmere-notes", "QuillmereNotes", 4244, 0}, 0x00ff8000u}});
        ASSERT_NE(icons, nullptr) << "the icons did not come to lie so";
        const X11Display::WindowId vault = icons->windows().value(0), notes = icons->windows().value(1);
        // The display is captured while a window of ours is in front.
        X11TestWindow ours(name, "quillmere", "Quillmere", QStringLiteral("Chat"), QRect(600, 100, 100, 80),
                           0x0000ff00);
        ASSERT_TRUE(ours.waitUntilActive());
        ASSERT_TRUE(scene->raise());

        ScreenCaptureService::Options options;
        options.displayName = name;
        options.ownPid = getpid();
        // The icons where they were read before and after the capture: a tray may still be laying them out.
        QList<QRect> places;
        Result shot;
        for (int attempt = 0; attempt < 10; ++attempt) {
            places = {display->windowGeometry(vault), display->windowGeometry(notes)};
            shot = captureWith(options);
            if (places == QList<QRect>{display->windowGeometry(vault), display->windowGeometry(notes)})
                break;
        }
        ASSERT_TRUE(shot.screenshot.has_value()) << shot.error->what();
        ASSERT_EQ(shot.screenshot->description, "Captured the main display");
        const QImage image = decoded(shot.screenshot->jpegData);
        saveScreenshot(image, QStringLiteral("tray-%1-%2.png").arg(int(kind.place)).arg(int(kind.fate)));
        const QSize size = display->screenSize();

        const IconPixels hidden = iconPixels(image, size, places[0], cyan);
        ASSERT_GT(hidden.all, 0);
        EXPECT_EQ(hidden.like, 0) << "the password manager's icon shows";
        EXPECT_GE(hidden.dark, hidden.all * 9 / 10) << "the password manager's icon is not blacked out";
        const IconPixels other = iconPixels(image, size, places[1], orange);
        EXPECT_GE(other.like, other.all * 9 / 10) << "another application's icon is not shown as drawn";
        if (kind.place != TrayPlace::minimalOnRoot) {
            const IconPixels applet = iconPixels(image, size, scene->appletPlace(), appletGrey);
            EXPECT_GE(applet.like, applet.all * 9 / 10) << "the panel's applet is not shown as drawn";
            // The panel between the tray and the applet.
            const QRect between(panel.left() + 120, panel.top() + 4, 200, panel.height() - 8);
            const IconPixels rest = iconPixels(image, size, between, panelGrey);
            EXPECT_GE(rest.like, rest.all * 9 / 10) << "the panel is not shown as drawn";
        }
    }
}

// A window whose tree is deeper than the walk takes on may hold an excluded application's window where the walk does
// not reach: the whole of it is blacked out, while a window beside it is captured as drawn.
TEST_F(ScreenCaptureX11Test, AWindowHoldingATreeTooDeepToWalkIsBlackedOut)
{
    X11TestWindow ours(displayName, "quillmere", "Quillmere", QStringLiteral("Chat"), QRect(1000, 400, 100, 80),
                       0x0000ff00);
    ASSERT_TRUE(bringToFront(ours));
    X11PopupWindow deep(displayName, {"quillmere-deep", "QuillmereDeep", otherPid, 0}, QRect(100, 100, 200, 150),
                        0x00ff0000);
    X11PopupWindow beside(displayName, {"quillmere-beside", "QuillmereBeside", otherPid, 0}, QRect(400, 100, 200, 150),
                          0x00ff0000);
    ASSERT_TRUE(deep.raise());
    ASSERT_TRUE(beside.raise());
    xcb_connection_t* c = display->connection();
    xcb_window_t parent = deep.id();
    for (int level = 0; level < X11Display::maxTreeLevels; ++level) {
        const xcb_window_t inner = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, inner, parent, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        parent = inner;
    }
    // Unmapped, they draw nothing; they go with the window they lie in. A round trip: the server has them all.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const Result shot = captureWith(options(getpid()));
    ASSERT_TRUE(shot.screenshot.has_value()) << shot.error->what();
    ASSERT_EQ(shot.screenshot->description, "Captured the main display");
    const QImage image = decoded(shot.screenshot->jpegData);
    const QSize size = display->screenSize();
    const IconPixels held = iconPixels(image, size, QRect(100, 100, 200, 150), QColor(255, 0, 0));
    EXPECT_EQ(held.like, 0) << "the window holding the deep tree shows";
    EXPECT_GE(held.dark, held.all * 9 / 10) << "the window holding the deep tree is not blacked out";
    const IconPixels other = iconPixels(image, size, QRect(400, 100, 200, 150), QColor(255, 0, 0));
    EXPECT_GE(other.like, other.all * 9 / 10) << "the window beside it is not shown as drawn";
}

// The refusal while an application is in front knows it by the same names as the mask, its WM_CLASS read as its
// type says: UTF-8 for a UTF8_STRING; for a STRING, UTF-8 where its bytes are (as Qt 6 and Xt write), else Latin-1.
TEST_F(ScreenCaptureX11Test, AnExcludedApplicationInFrontIsKnownByEveryNameItGoesBy)
{
    const struct
    {
        QByteArray instance;
        QByteArray wmClass;
        const char* type;
        bool refused;
    } cases[] = {
        {"keepassxc", "org.keepassxc.KeePassXC", "STRING", true},
        {"org.keepassxc.KeePassXC", "org.keepassxc.KeePassXC", "STRING", true},
        {"keepassxc", "Keepassxc-bin", "STRING", true},
        {"keepassxc-notes", "Keepassxc-notes", "STRING", false},
        {"keyring", latin1Keyring, "STRING", true},
        {"keyring", utf8Keyring, "UTF8_STRING", true},
        {"keyring", "Schlusselbund", "STRING", false},
        {"portal", latin1Portal, "STRING", true},
        {"portal", utf8Portal, "STRING", true},
        {"portal", utf8Portal, "UTF8_STRING", true},
        {"portal", "Arzteportal", "STRING", false},
    };
    const QSet<QString> excluded{QStringLiteral("Schl\u00fcsselbund"), portal};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wmClass.toStdString() + " / " + c.instance.toStdString() + " as " + c.type);
        X11TestWindow window(displayName, c.instance, c.wmClass, QStringLiteral("Passwords"), QRect(60, 60, 200, 150),
                             0x000000ff);
        window.setPid(otherPid);
        setWindowProperty(display->connection(), window.id(), "WM_CLASS", c.type, c.instance + '\0' + c.wmClass + '\0');
        ASSERT_TRUE(bringToFront(window));
        ScreenCaptureService service(options(getpid()));
        const std::optional<FrontmostContext> noted = service.frontmostContext();
        ASSERT_TRUE(noted.has_value());
        if (c.instance == "portal") {
            EXPECT_EQ(noted->applicationID, c.refused ? portal : QStringLiteral("Arzteportal"));
        }
        // Asked with the application in front now, and as noted when the user asked.
        for (const std::optional<FrontmostContext>& asked : {std::optional<FrontmostContext>(), noted}) {
            const Result result = captureWith(options(getpid()), excluded, asked);
            EXPECT_EQ(result.error.has_value(), c.refused) << (asked ? "noted" : "in front");
            if (result.error) {
                EXPECT_EQ(result.error->kind(), ScreenCaptureError::Kind::excludedApp);
            }
        }
    }
}

// A window in front hides an excluded application's only where it is opaque. Through a translucent one (a terminal
// at 20 % opacity, a window drawn with an alpha channel) a compositor shows the application: there it is blacked out,
// whether a compositor runs or not, since one may start at any time.
TEST_F(ScreenCaptureX11Test, AnExcludedApplicationIsBlackedOutThroughATranslucentWindowInFront)
{
    X11TestWindow vault(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(100, 100, 300, 200),
                        0x000000ff);
    vault.setPid(otherPid + 1);
    ASSERT_TRUE(bringToFront(vault));
    X11TestWindow terminal(displayName, "quillmere-term", "QuillmereTerm", QStringLiteral("Terminal"),
                           QRect(250, 150, 300, 200), 0x00ff0000);
    terminal.setPid(otherPid);
    ASSERT_TRUE(bringToFront(terminal));
    const QRect vaultRect = display->windowGeometry(vault.id());
    const QRect terminalRect = display->windowGeometry(terminal.id());
    // Beside the terminal, over the password manager.
    const QRect glassRect(30, 200, 200, 200);
    ASSERT_FALSE(frameOf(*display, terminal.id()).intersects(glassRect));

    const struct
    {
        const char* name;
        // _NET_WM_WINDOW_OPACITY of the terminal; unset when none.
        std::optional<std::uint32_t> opacity;
        // A window drawn with an alpha channel in front instead.
        bool alpha;
        bool showsThrough;
    } kinds[] = {
        // The terminal's translucency last: the window manager may pass its opacity on to its frame late.
        {"opaque", std::nullopt, false, false},
        {"opaque by its opacity", 0xffffffffu, false, false},
        {"drawn with an alpha channel", std::nullopt, true, true},
        {"at 20 % opacity", 0x33333333u, false, true},
    };
    for (const auto& kind : kinds) {
        for (const bool composited : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (composited ? ", under xcompmgr" : ", no compositor"));
            X11Compositor compositor(*display);
            if (composited && !compositor.start(displayName)) {
                ADD_FAILURE() << "xcompmgr did not start";
                continue;
            }
            // A compositor just started shows its background until it has drawn the windows (the password manager
            // where nothing lies over it).
            if (composited) {
                ASSERT_TRUE(compositor.waitUntilShown(vaultRect.topLeft() + QPoint(20, 50), QColor(0, 0, 255)))
                    << "xcompmgr never drew the password manager";
            }
            if (kind.opacity)
                setWindowProperty(display->connection(), terminal.id(), "_NET_WM_WINDOW_OPACITY", "CARDINAL",
                                  word(*kind.opacity), 32);
            std::optional<X11PopupWindow> glass;
            if (kind.alpha) {
                glass.emplace(displayName, X11PopupWindow::Ties{"quillmere-glass", "QuillmereGlass", otherPid, 0},
                              glassRect, 0xcccc0000u, true);
                ASSERT_TRUE(glass->raise());
            }
            const X11Display::WindowId front = glass ? glass->id() : terminal.id();
            const QRect frontRect = glass ? glassRect : terminalRect;
            // Under a compositor the window in front shows once the compositor has shown whatever the window manager
            // did last (blacked out until then): captured again until it does, never showing the password manager.
            QImage image;
            QColor seen;
            const QDeadlineTimer deadline(10000);
            do {
                const Result result = captureWith(options(getpid()), {},
                                                  FrontmostContext{QStringLiteral("QuillmereTerm"), otherPid, front});
                ASSERT_TRUE(result.screenshot.has_value()) << result.error->what();
                image = decoded(result.screenshot->jpegData);
                ASSERT_EQ(image.size(), frontRect.size());
                seen = image.pixelColor(frontRect.intersected(vaultRect).center() - frontRect.topLeft());
                if (kind.showsThrough) {
                    EXPECT_LT(seen.lightness(), 30) << "the password manager shows: " << seen.name().toStdString();
                } else {
                    EXPECT_LT(seen.blue(), 60) << "the password manager shows: " << seen.name().toStdString();
                }
            } while (!kind.showsThrough && composited && seen.red() <= 200 && !deadline.hasExpired());
            if (!kind.showsThrough) {
                EXPECT_GT(seen.red(), 200) << "the window in front is not shown: " << seen.name().toStdString();
            }
            saveScreenshot(image, QStringLiteral("translucent-front-%1-%2.png")
                                      .arg(int(&kind - kinds))
                                      .arg(QLatin1String(composited ? "xcompmgr" : "plain")));
        }
    }
}

// Under a compositor the screen is the compositor's last paint, which may still show a password manager's window
// hidden, moved or dragged just before where it was. A screenshot is made of the windows as they are: it never shows
// it, and is black only where it is, under xcompmgr and picom, whatever it did: a popup shown and hidden in turn, a
// popup put at another place, a managed window dragged; every 30 and every 250 ms, each screenshot taken at once after
// a change.
TEST_F(ScreenCaptureX11Test, AnExcludedWindowTheCompositorStillShowsWhereItLayIsBlackedOut)
{
    using Motion = X11RestlessWindow::Motion;
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Report"),
                        QRect(100, 100, 720, 540), 0x00ff0000);
    other.setPid(otherPid);
    ASSERT_TRUE(bringToFront(other));
    const QRect otherRect = display->windowGeometry(other.id());
    const FrontmostContext noted{QStringLiteral("QuillmereOther"), otherPid, other.id()};
    const QRect start(otherRect.topLeft() + QPoint(40, 40), QSize(160, 120));
    const QPoint end = otherRect.topLeft() + QPoint(480, 360);
    const QColor blue(0, 0, 255);
    const QColor red(255, 0, 0);

    for (const X11Compositor::Kind kind : {X11Compositor::Kind::xcompmgr, X11Compositor::Kind::picom}) {
        X11Compositor compositor(*display);
        ASSERT_TRUE(compositor.start(displayName, kind)) << X11Compositor::name(kind) << " did not start";
        ASSERT_TRUE(compositor.waitUntilShown(otherRect.center(), red)) << X11Compositor::name(kind);
        for (const Motion motion : {Motion::blink, Motion::jump, Motion::drag}) {
            for (const int interval : {30, 250}) {
                SCOPED_TRACE(std::string(X11Compositor::name(kind)) + ", " + X11RestlessWindow::name(motion) +
                             " every " + std::to_string(interval) + " ms");
                std::optional<X11PopupWindow> popup;
                std::optional<X11TestWindow> managed;
                if (motion == Motion::drag) {
                    managed.emplace(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), start,
                                    0x000000ff);
                    managed->setPid(otherPid + 1);
                    ASSERT_TRUE(managed->keepAbove(true));
                    ASSERT_TRUE(waitUntil([&] { return display->isViewable(managed->id()); }));
                    ASSERT_TRUE(bringToFront(other));
                } else {
                    popup.emplace(displayName, X11PopupWindow::Ties{"keepassxc", "KeePassXC", otherPid + 1, 0}, start,
                                  0x000000ff);
                    ASSERT_TRUE(popup->raise());
                }
                const X11Display::WindowId vault = popup ? popup->id() : managed->id();
                ASSERT_TRUE(compositor.waitUntilShown(display->windowGeometry(vault).center(), blue));
                // Black where it lies, and nowhere else; its edges blur in the JPEG.
                const QSize vaultSize = frameOf(*display, vault).size();
                const int blackAtMost = (vaultSize.width() + 8) * (vaultSize.height() + 8);
                X11RestlessWindow restless(displayName, vault, motion, std::chrono::milliseconds(interval),
                                           start.topLeft(), end);
                int shown = 0;
                for (int look = 0; look < 12; ++look) {
                    ASSERT_TRUE(restless.waitForChange());
                    const Result result = captureWith(options(getpid()), {}, noted);
                    ASSERT_TRUE(result.screenshot.has_value()) << result.error->what();
                    const QImage image = decoded(result.screenshot->jpegData);
                    ASSERT_EQ(image.size(), otherRect.size());
                    if (pixelsLike(image, blue, 40) > 50) {
                        ++shown;
                        saveScreenshot(image, QStringLiteral("lagging-%1-%2-%3-%4.png")
                                                  .arg(QLatin1String(X11Compositor::name(kind)))
                                                  .arg(QLatin1String(X11RestlessWindow::name(motion)))
                                                  .arg(interval)
                                                  .arg(look));
                    }
                    EXPECT_GT(pixelsLike(image, red), image.width() * image.height() / 2) << "look " << look;
                    EXPECT_LE(pixelsLike(image, Qt::black, 40), blackAtMost) << "look " << look;
                }
                EXPECT_EQ(shown, 0) << "the password manager shows in " << shown << " of 12 screenshots";
            }
        }
    }
}

// A password manager's window closed or unmapped just before a screenshot, under a compositor that fades windows out
// (picom with 1 s fades, xcompmgr -f) and so still shows it for a while: no screenshot shows it, nor any black.
TEST_F(ScreenCaptureX11Test, AnExcludedWindowClosedJustBeforeUnderAFadingCompositorIsNeverShown)
{
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Report"),
                        QRect(100, 100, 480, 360), 0x00ff0000);
    other.setPid(otherPid);
    ASSERT_TRUE(bringToFront(other));
    const QRect otherRect = display->windowGeometry(other.id());
    const FrontmostContext noted{QStringLiteral("QuillmereOther"), otherPid, other.id()};
    const QRect place(otherRect.topLeft() + QPoint(60, 60), QSize(160, 120));
    const QColor blue(0, 0, 255);
    const struct
    {
        X11Compositor::Kind kind;
        QStringList options;
    } fading[] = {
        {X11Compositor::Kind::picom, {"-f", "--fade-in-step", "1", "--fade-out-step", "0.01", "--fade-delta", "10"}},
        {X11Compositor::Kind::xcompmgr, {"-f"}},
    };
    for (const auto& compositing : fading) {
        X11Compositor compositor(*display);
        ASSERT_TRUE(compositor.start(displayName, compositing.kind, compositing.options));
        ASSERT_TRUE(compositor.waitUntilShown(otherRect.center(), QColor(255, 0, 0)));
        int shownFirst = 0;
        for (const bool closed : {true, false}) {
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(std::string(X11Compositor::name(compositing.kind)) + (closed ? ", closed" : ", unmapped") +
                             ", round " + std::to_string(round));
                std::optional<X11PopupWindow> vault;
                vault.emplace(displayName, X11PopupWindow::Ties{"keepassxc", "KeePassXC", otherPid + 1, 0}, place,
                              0x000000ff);
                ASSERT_TRUE(vault->raise());
                // xcompmgr -f may never show a window made where one has just faded out: the scene is taken as it
                // comes, as long as half the rounds had the password manager on the screen.
                shownFirst += waitUntil(
                    [&] {
                        const QColor seen = display->grabRect(QRect(place.center(), QSize(1, 1))).pixelColor(0, 0);
                        return seen.blue() > 215 && seen.red() < 40 && seen.green() < 40;
                    },
                    3000);
                if (closed) {
                    vault.reset();
                } else {
                    xcb_unmap_window(display->connection(), vault->id());
                    std::free(xcb_get_input_focus_reply(display->connection(),
                                                        xcb_get_input_focus(display->connection()), nullptr));
                }
                const Result result = captureWith(options(getpid()), {}, noted);
                ASSERT_TRUE(result.screenshot.has_value()) << result.error->what();
                const QImage image = decoded(result.screenshot->jpegData);
                ASSERT_EQ(image.size(), otherRect.size());
                EXPECT_EQ(pixelsLike(image, blue, 40), 0) << "the password manager shows";
                EXPECT_EQ(pixelsLike(image, Qt::black, 40), 0) << "black where no excluded window is";
                if (pixelsLike(image, blue, 40) > 0)
                    saveScreenshot(image, QStringLiteral("fading-%1-%2.png")
                                              .arg(QLatin1String(X11Compositor::name(compositing.kind)))
                                              .arg(round));
            }
        }
        EXPECT_GE(shownFirst, 3) << X11Compositor::name(compositing.kind) << " showed the password manager in "
                                 << shownFirst << " of 6 rounds";
    }
}

// A password manager's window inside another application's window, jumping or blinking every 30 ms, under xcompmgr and
// picom: no screenshot shows it, and each is black only where it is.
TEST_F(ScreenCaptureX11Test, AnExcludedWindowNestedInAnotherRestlessOneIsNeverShown)
{
    using Motion = X11RestlessWindow::Motion;
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Report"),
                        QRect(100, 100, 480, 360), 0x00ff0000);
    other.setPid(otherPid);
    ASSERT_TRUE(bringToFront(other));
    const QRect otherRect = display->windowGeometry(other.id());
    const FrontmostContext noted{QStringLiteral("QuillmereOther"), otherPid, other.id()};
    const QColor blue(0, 0, 255);
    for (const X11Compositor::Kind kind : {X11Compositor::Kind::xcompmgr, X11Compositor::Kind::picom}) {
        X11Compositor compositor(*display);
        ASSERT_TRUE(compositor.start(displayName, kind));
        ASSERT_TRUE(compositor.waitUntilShown(otherRect.center(), QColor(255, 0, 0)));
        for (const Motion motion : {Motion::blink, Motion::jump}) {
            SCOPED_TRACE(std::string(X11Compositor::name(kind)) + ", " + X11RestlessWindow::name(motion));
            const X11ChildWindow vault(displayName, other.id(), {"keepassxc", "KeePassXC", otherPid + 1, 0},
                                       QRect(40, 40, 120, 90), 0x000000ff);
            ASSERT_NE(vault.id(), 0u);
            X11RestlessWindow restless(displayName, vault.id(), motion, std::chrono::milliseconds(30), QPoint(40, 40),
                                       QPoint(300, 220));
            for (int look = 0; look < 8; ++look) {
                ASSERT_TRUE(restless.waitForChange());
                const Result result = captureWith(options(getpid()), {}, noted);
                ASSERT_TRUE(result.screenshot.has_value()) << result.error->what();
                const QImage image = decoded(result.screenshot->jpegData);
                ASSERT_EQ(image.size(), otherRect.size());
                EXPECT_EQ(pixelsLike(image, blue, 40), 0) << "look " << look;
                EXPECT_LE(pixelsLike(image, Qt::black, 40), 128 * 98) << "look " << look;
            }
        }
    }
}

// A compositor stopped (SIGSTOP) paints nothing, so the screen shows what was; a screenshot shows the windows as they
// are. A password manager's popup hidden or moved while picom is stopped shows nowhere, and the screenshot is black
// only where the popup is now; after a window manager's drag of its window made while picom was stopped, no later
// screenshot is black along the path.
TEST_F(ScreenCaptureX11Test, AnExcludedWindowChangedWhileTheCompositorIsStoppedIsShownAsItIs)
{
    X11TestWindow other(displayName, "quillmere-other", "QuillmereOther", QStringLiteral("Report"),
                        QRect(100, 100, 480, 360), 0x00ff0000);
    other.setPid(otherPid);
    ASSERT_TRUE(bringToFront(other));
    const QRect otherRect = display->windowGeometry(other.id());
    const FrontmostContext noted{QStringLiteral("QuillmereOther"), otherPid, other.id()};
    const QRect place(otherRect.topLeft() + QPoint(40, 40), QSize(120, 90));
    const QColor blue(0, 0, 255);
    xcb_connection_t* c = display->connection();
    const auto look = [&](int blackAtMost) {
        const Result result = captureWith(options(getpid()), {}, noted);
        ASSERT_TRUE(result.screenshot.has_value()) << result.error->what();
        const QImage image = decoded(result.screenshot->jpegData);
        ASSERT_EQ(image.size(), otherRect.size());
        EXPECT_EQ(pixelsLike(image, blue, 40), 0) << "the password manager shows";
        EXPECT_LE(pixelsLike(image, Qt::black, 40), blackAtMost) << "black where no excluded window is";
    };
    X11Compositor compositor(*display);
    ASSERT_TRUE(compositor.start(displayName, X11Compositor::Kind::picom));
    ASSERT_TRUE(compositor.waitUntilShown(otherRect.center(), QColor(255, 0, 0)));
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "hidden" : "moved");
        X11PopupWindow vault(displayName, {"keepassxc", "KeePassXC", otherPid + 1, 0}, place, 0x000000ff);
        ASSERT_TRUE(vault.raise());
        ASSERT_TRUE(compositor.waitUntilShown(place.center(), blue));
        compositor.pause();
        if (hidden) {
            xcb_unmap_window(c, vault.id());
        } else {
            const std::uint32_t to[] = {std::uint32_t(place.x() + 200), std::uint32_t(place.y() + 150)};
            xcb_configure_window(c, vault.id(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
        }
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        look(hidden ? 0 : 128 * 98);
        compositor.resume();
    }

    X11TestWindow managed(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), place, 0x000000ff);
    managed.setPid(otherPid + 1);
    ASSERT_TRUE(managed.keepAbove(true));
    ASSERT_TRUE(waitUntil([&] { return display->isViewable(managed.id()); }));
    ASSERT_TRUE(bringToFront(other));
    ASSERT_TRUE(compositor.waitUntilShown(display->windowGeometry(managed.id()).center(), blue));
    const QSize frame = frameOf(*display, managed.id()).size();
    const int blackAtMost = (frame.width() + 8) * (frame.height() + 8);
    compositor.pause();
    {
        X11RestlessWindow drag(displayName, managed.id(), X11RestlessWindow::Motion::drag,
                               std::chrono::milliseconds(30), place.topLeft(), place.topLeft() + QPoint(260, 180));
        for (int step = 0; step < 20; ++step)
            ASSERT_TRUE(drag.waitForChange());
    }
    look(blackAtMost);
    compositor.resume();
    for (int later = 0; later < 3; ++later)
        look(blackAtMost);
}

// A window with more children than a 16-bit count holds: the walk stops at its limit, and the window holding what it
// did not reach (a password manager's window among the last) is blacked out whole.
TEST_F(ScreenCaptureX11Test, AWindowWithMoreChildrenThanTheWalkTakesOnIsBlackedOut)
{
    X11TestWindow ours(displayName, "quillmere", "Quillmere", QStringLiteral("Chat"), QRect(1000, 400, 100, 80),
                       0x0000ff00);
    ASSERT_TRUE(bringToFront(ours));
    X11PopupWindow crowded(displayName, {"quillmere-crowded", "QuillmereCrowded", otherPid, 0},
                           QRect(100, 100, 300, 200), 0x00ff0000);
    X11PopupWindow beside(displayName, {"quillmere-beside", "QuillmereBeside", otherPid, 0}, QRect(500, 100, 200, 150),
                          0x00ff0000);
    ASSERT_TRUE(crowded.raise());
    ASSERT_TRUE(beside.raise());
    xcb_connection_t* c = display->connection();
    constexpr int children = 70000;
    for (int i = 0; i < children - 1; ++i)
        xcb_create_window(c, XCB_COPY_FROM_PARENT, xcb_generate_id(c), crowded.id(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // A round trip: the server has them all before the password manager's window, the last child, shown inside it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    X11ChildWindow vault(displayName, crowded.id(), {"keepassxc", "KeePassXC", otherPid + 1, 0},
                         QRect(50, 50, 200, 100), 0x000000ff);
    ASSERT_NE(vault.id(), 0u);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, crowded.id()), nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->length, std::uint32_t(children));
    std::free(tree);

    const Result shot = captureWith(options(getpid()));
    ASSERT_TRUE(shot.screenshot.has_value()) << shot.error->what();
    ASSERT_EQ(shot.screenshot->description, "Captured the main display");
    const QImage image = decoded(shot.screenshot->jpegData);
    const QSize size = display->screenSize();
    const IconPixels held = iconPixels(image, size, QRect(100, 100, 300, 200), QColor(255, 0, 0));
    EXPECT_EQ(pixelsLike(image, QColor(0, 0, 255), 40), 0) << "the password manager shows";
    EXPECT_GE(held.dark, held.all * 9 / 10) << "the window holding it is not blacked out";
    const IconPixels other = iconPixels(image, size, QRect(500, 100, 200, 150), QColor(255, 0, 0));
    EXPECT_GE(other.like, other.all * 9 / 10) << "the window beside it is not shown as drawn";
}

// A window manager's own windows (its frames, panels and menus) are no excluded application's: with nothing excluded
// and no window of ours, a capture of the whole display blacks out nothing under any of them, xfwm4 with its own
// compositor on as it comes.
TEST(ScreenCaptureX11, UnderEachWindowManagerNothingIsBlackedOutWhereNoExcludedWindowLies)
{
    if (X11TestWindow::testDisplay().isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
    for (const char* manager : {"openbox", "fluxbox", "icewm", "xfwm4"}) {
        SCOPED_TRACE(manager);
        const QString windowManager = QString::fromLatin1(manager);
        if (!PrivateX11Display::installed(windowManager, true)) {
            std::cerr << manager << " is not installed: not tried\n";
            continue;
        }
        const std::unique_ptr<PrivateX11Display> screen =
            PrivateX11Display::start(QSize(1024, 768), 24, true, windowManager);
        ASSERT_NE(screen, nullptr);
        const std::unique_ptr<X11Display> display = X11Display::open(screen->name());
        ASSERT_NE(display, nullptr);
        X11TestWindow editor(screen->name(), "editor", "Editor", QStringLiteral("Notes"), QRect(100, 100, 300, 200),
                             0x0000ff00);
        editor.setPid(4242);
        ASSERT_TRUE(editor.waitUntilActive());
        ASSERT_TRUE(waitUntil([&] { return display->isViewable(editor.id()); }));

        const X11Display::ServerGrab hold(*display);
        const QRect area(QPoint(0, 0), display->screenSize());
        const QImage shown = display->captureRect(area);
        ASSERT_FALSE(shown.isNull());
        QImage masked = shown;
        X11CaptureMask{std::nullopt, {}}.apply(*display, area, masked);
        int changed = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                changed += shown.pixel(x, y) != masked.pixel(x, y);
        EXPECT_EQ(changed, 0) << "pixels blacked out with nothing excluded";
        EXPECT_GT(pixelsLike(shown, QColor(0, 255, 0)), 300 * 200 / 2) << "the window is not shown as drawn";
    }
}

} // namespace
