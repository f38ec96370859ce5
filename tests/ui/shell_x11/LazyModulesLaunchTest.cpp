#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/X11Display.h"
#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/MappedFiles.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "support/X11EndToEndTest.h"
#include "support/X11Input.h"
#include "support/X11TestWindow.h"

namespace {

// The shared libraries mapped into process `pid`, by file name.
QSet<QString> mappedLibraries(qint64 pid)
{
    QSet<QString> libraries;
    static const QRegularExpression sharedObject(QStringLiteral(R"(/([^/\s]+\.so(\.[0-9.]+)?)\s*$)"));
    for (const QString& path : mappedFiles(pid)) {
        const QRegularExpressionMatch match = sharedObject.match(path);
        if (match.hasMatch())
            libraries.insert(match.captured(1));
    }
    return libraries;
}

QStringList matching(const QSet<QString>& libraries, const QString& pattern)
{
    const QRegularExpression expression(pattern);
    QStringList found;
    for (const QString& library : libraries) {
        if (expression.match(library).hasMatch())
            found.append(library);
    }
    found.sort();
    return found;
}

const QString heavyLibraries =
    QStringLiteral(R"(^(libavcodec|libavformat|libswresample|libical|libzip|libcanberra|libvorbis)\.so)");
// Qt's image-format plugins, which an image read from a file loads all at once along with their codecs.
const QString imageFormatPlugins = QStringLiteral(R"(^libq(gif|icns|ico|jpeg|mng|svg|tga|tiff|wbmp|webp)\.so$)");

class LazyModulesLaunch : public X11DisplayTest
{
protected:
    QString dataDir() const { return home.file("data/TobbinDaror"); }

    // Starts the program and waits until its launch has finished: the buddy and the first-run setup are shown and the
    // start-up task has written the day's session.
    void launch()
    {
        ASSERT_TRUE(app.start(displayName, server, home));
        ASSERT_TRUE(waitUntil([&] { return shownWindowsOf(*display, app.pid()).size() >= 2; }, 60000));
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(dataDir() + "/sessions.json"); }, 60000));
    }

    FakeHttpServer server;
    TempDir home;
    LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
};

} // namespace

TEST_F(LazyModulesLaunch, FreshStartMapsNoneOfTheHeavyLibraries)
{
    launch();
    const QSet<QString> libraries = mappedLibraries(app.pid());
    ASSERT_FALSE(libraries.isEmpty());
    EXPECT_EQ(matching(libraries, heavyLibraries), QStringList());
    // The secrets module may be there: the first refresh reads the secret store, as the diagnostics and the notes
    // backend's state ask for the keys.
    EXPECT_EQ(matching(libraries, QStringLiteral("^quillmere_(?!secrets)")), QStringList());
    EXPECT_EQ(matching(libraries, imageFormatPlugins), QStringList());
    std::printf("shared libraries mapped at idle: %lld\n", static_cast<long long>(libraries.size()));
    RecordProperty("idle_shared_libraries", int(libraries.size()));
}

// The chat panel draws its icons: opening it reads no image file.
TEST_F(LazyModulesLaunch, OpeningTheChatPanelLoadsNoImageFormatPlugin)
{
    launch();
    const auto input = X11Input::open(displayName);
    ASSERT_NE(input, nullptr);
    const X11Display::WindowId buddy = app.clickBuddy(*input);
    ASSERT_NE(buddy, 0u) << "no buddy to click";
    ASSERT_NE(input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000), 0u) << "the panel did not open";
    // Its contents are built and drawn by the time the buddy has docked into it.
    ASSERT_TRUE(waitUntil([&] { return !display->isViewable(buddy); }, 10000));
    EXPECT_EQ(matching(mappedLibraries(app.pid()), imageFormatPlugins), QStringList());
}

// A calendar read is the first use of the calendar: its module and libical come in then, and nothing else heavy.
TEST_F(LazyModulesLaunch, CalendarReadLoadsOnlyTheCalendarModule)
{
    home.write("data/TobbinDaror/settings.json", R"({"calendarSyncEnabled": true})");
    home.write("data/TobbinDaror/calendar-access.json", R"({"events": "granted"})");
    launch();
    const qint64 pid = app.pid();
    EXPECT_TRUE(
        waitUntil([&] { return mappedLibraries(pid).contains(QStringLiteral("quillmere_calendar.so")); }, 60000));
    const QSet<QString> libraries = mappedLibraries(pid);
    EXPECT_EQ(matching(libraries, QStringLiteral("^libical\\.so")).size(), 1);
    EXPECT_EQ(matching(libraries, QStringLiteral(R"(^(libavcodec|libzip)\.so|^quillmere_(meeting|memepacks))")),
              QStringList());
}
