/*
 * Tests how a window class becomes the name an installed application shows, first on its own and
 * then through a live X display. The lookup tests write small .desktop files into temporary
 * folders and ask for names by class. The provider test puts windows of its own in front on the
 * test display and expects the class as identity, with the installed name where an entry matches
 * and the class again where none does. Without a configured display that test is skipped, while
 * the failure test names a display that does not answer.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "platform/DesktopAppNames.h"
#include "platform/SystemFrontmostAppProvider.h"
#include "platform/X11Display.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"
#include "util/Log.h"

namespace {

// Failed assertions here only leave this helper: the calling test goes on with the failure
// recorded. The file is closed on return, so the entry is fully written before a lookup reads it.
void writeEntry(const TempDir& dir, const QString& relativePath, const QByteArray& body)
{
    const QString path = dir.file(relativePath);
    // QFile does not create folders, and some entries lie in a subfolder such as applications/kde.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
}

// Moves a folder's modification time forward, as adding a file a moment later would.
void touchFolderLater(const QString& path)
{
    struct stat info
    {
    };
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    // Whole seconds are moved by ten and the nanoseconds dropped, so the result is still later:
    // 100.7 s becomes 110.0 s.
    const struct timespec times[2] = {{info.st_atime + 10, 0}, {info.st_mtime + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.toLocal8Bit().constData(), times, 0), 0);
}

TEST(DesktopAppNames, FindsTheInstalledNameByWindowClassOrFileStem)
{
    TempDir home;
    TempDir system;
    writeEntry(system, "applications/code.desktop",
               "[Desktop Entry]\nType=Application\nName=Visual Studio Code\nStartupWMClass=Code\n");
    // The file stem is org.gnome.Terminal, so the class Gnome-terminal can match only through
    // StartupWMClass.
    writeEntry(system, "applications/org.gnome.Terminal.desktop",
               "[Desktop Entry]\nName=Terminal\nType=Application\nStartupWMClass=Gnome-terminal\n");
    // Without a StartupWMClass the stem gimp must answer for the class Gimp. The translated name
    // comes first in the file, to show that it is not taken for the plain Name.
    writeEntry(system, "applications/gimp.desktop",
               "# comment\n[Desktop Entry]\nType=Application\nName[de]=GIMP-Bildbearbeitung\n"
               "Name=GNU Image Manipulation Program\n");
    writeEntry(system, "applications/kde/kwrite.desktop", "[Desktop Entry]\nType=Application\nName=KWrite\n");
    // The file holds the escape \s, which reads as a space. The Name in the later action group
    // must not replace the application's own.
    writeEntry(system, "applications/thing.desktop",
               "[Desktop Entry]\nType=Application\nName=Thing\\sApp\n\n[Desktop Action new]\nName=New Window\n");
    writeEntry(system, "applications/org.keepassxc.KeePassXC.desktop",
               "[Desktop Entry]\nType=Application\nName=KeePassXC\nStartupWMClass=keepassxc\n");
    writeEntry(system, "applications/slack.desktop", "[Desktop Entry]\nType=Application\nName=Slack\n");
    writeEntry(system, "applications/docs.desktop", "[Desktop Entry]\nType=Link\nName=Docs\n");
    // The user's own entries take precedence; Hidden=true removes the system's.
    writeEntry(home, "applications/org.keepassxc.KeePassXC.desktop",
               "[Desktop Entry]\nType=Application\nName=My Vault\nStartupWMClass=KeePassXC\n");
    writeEntry(home, "applications/slack.desktop", "[Desktop Entry]\nType=Application\nName=Slack\nHidden=true\n");

    // Folder order decides precedence: both KeePassXC entries match the class when case is
    // ignored, and the one in the first folder wins. The last folder does not exist and must not
    // disturb the lookup.
    DesktopAppNames names({home.file("applications"), system.file("applications"), system.file("missing")});
    const struct
    {
        const char* wmClass;
        std::optional<QString> name;
    } cases[] = {
        {"Code", QStringLiteral("Visual Studio Code")},
        {"code", QStringLiteral("Visual Studio Code")},
        {"Gnome-terminal", QStringLiteral("Terminal")},
        {"Gimp", QStringLiteral("GNU Image Manipulation Program")},
        {"kwrite", QStringLiteral("KWrite")},
        {"Thing", QStringLiteral("Thing App")},
        {"KeePassXC", QStringLiteral("My Vault")},
        {"Slack", std::nullopt},
        {"docs", std::nullopt},
        {"Unknown", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names.nameFor(QString::fromLatin1(c.wmClass)), c.name) << c.wmClass;

    // An application installed later is found once its folder changed.
    writeEntry(system, "applications/newapp.desktop", "[Desktop Entry]\nType=Application\nName=New App\n");
    // Adding the file may leave a modification time too close to the one already seen, so the
    // change is made unmistakable.
    touchFolderLater(system.file("applications"));
    EXPECT_EQ(names.nameFor(QStringLiteral("NewApp")), QStringLiteral("New App"));
    // Reading the changed folder again must not lose the entries known before.
    EXPECT_EQ(names.nameFor(QStringLiteral("Code")), QStringLiteral("Visual Studio Code"));
}

TEST(SystemFrontmostAppProvider, WithoutADisplayReportsNothingAndLogsOnce)
{
    LogCapture log;
    SystemFrontmostAppProvider provider(QStringLiteral(":987"), {});
    // Six calls in all, through both methods, must share a single log line.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(provider.frontmostApp());
        EXPECT_EQ(provider.idleSeconds(), 0);
    }
    // Must stop the test on failure, since the next line indexes the first entry.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("daror: activity: no X display answers")));
}

TEST(SystemFrontmostAppProvider, ReportsTheActiveWindowsIdentityNameAndIdleTime)
{
    const QString displayName = X11TestWindow::testDisplay();
    if (displayName.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
    TempDir apps;
    writeEntry(apps, "applications/quillmereprobe.desktop",
               "[Desktop Entry]\nType=Application\nName=Quillmere Probe\n");
    SystemFrontmostAppProvider provider(displayName, {apps.file("applications")});
    // The test's own connection, used to rewrite window properties and to read the idle time
    // directly.
    auto display = X11Display::open(displayName);
    ASSERT_NE(display, nullptr);

    // Other test programs may activate windows of their own on the same display at the same time: activate ours
    // again until the provider has seen it.
    const auto frontWhile = [&](X11TestWindow& window, const QString& identity) {
        // Keeps the last reading even if it never matched, so the caller's comparison prints what
        // was seen instead. It stays empty if the window never became active.
        std::optional<FrontmostApp> app;
        for (int attempt = 0; attempt < 5; ++attempt) {
            // A failed wait uses up one of the five attempts.
            if (!window.waitUntilActive())
                continue;
            app = provider.frontmostApp();
            if (app && app->bundleIdentifier == identity)
                break;
        }
        return app;
    };

    {
        X11TestWindow window(displayName, "quillmere-probe", "QuillmereProbe", QStringLiteral("Secret title"),
                             QRect(40, 40, 80, 60), 0x0000ff00);
        const auto app = frontWhile(window, QStringLiteral("QuillmereProbe"));
        ASSERT_TRUE(app);
        EXPECT_EQ(*app, (FrontmostApp{QStringLiteral("Quillmere Probe"), QStringLiteral("QuillmereProbe")}));
    }
    {
        // No installed entry: the class is the name too.
        X11TestWindow window(displayName, "probe-two", "Probe-Two", QStringLiteral("t"), QRect(60, 60, 80, 60),
                             0x000000ff);
        const auto app = frontWhile(window, QStringLiteral("Probe-Two"));
        ASSERT_TRUE(app);
        EXPECT_EQ(*app, (FrontmostApp{QStringLiteral("Probe-Two"), QStringLiteral("Probe-Two")}));
    }
    // A class outside ASCII, however it is written: Latin-1 in a STRING (the X convention), UTF-8 in a STRING (as Qt 6
    // and Xt write it), or a UTF8_STRING.
    const QString portal = QStringLiteral("\u00c4rzteportal");
    // Ä is the single byte C4 in Latin-1 but C3 84 in UTF-8. C4 followed by the letter r is not
    // valid UTF-8, so the two STRING forms can be told apart by their bytes.
    for (const auto& [type, bytes] : {std::pair{"STRING", portal.toLatin1()}, std::pair{"STRING", portal.toUtf8()},
                                      std::pair{"UTF8_STRING", portal.toUtf8()}}) {
        X11TestWindow window(displayName, "portal", "portal", QStringLiteral("t"), QRect(80, 80, 80, 60), 0x00ff0000);
        // WM_CLASS holds two strings, instance then class, each ended by a zero byte. Only the
        // second carries the name under test, so reading the first would give portal.
        setWindowProperty(display->connection(), window.id(), "WM_CLASS", type,
                          "portal" + QByteArray(1, '\0') + bytes + '\0');
        const auto app = frontWhile(window, portal);
        ASSERT_TRUE(app) << type;
        EXPECT_EQ(*app, (FrontmostApp{portal, portal})) << type << " " << bytes.toHex().constData();
    }

    // Nobody touches the virtual display's input, so the idle time only grows between two direct reads.
    const auto before = display->idleMilliseconds();
    // Read between the two direct readings, so it must lie within them: with 1500 ms before and
    // 1520 ms after, 1.5 to 1.52 seconds is accepted.
    const double idle = provider.idleSeconds();
    const auto after = display->idleMilliseconds();
    ASSERT_TRUE(before && after);
    EXPECT_GE(idle, double(*before) / 1000.0);
    EXPECT_LE(idle, double(*after) / 1000.0);
}

} // namespace
