#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

#include <functional>

#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/ModelStream.h"
#include "support/PrivateX11Display.h"
#include "support/TempDir.h"
#include "support/TestScreenshots.h"
#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11Tray.h"

namespace {

using WindowId = X11Display::WindowId;

// WM_SIZE_HINTS flags (ICCCM 4.1.2.3).
constexpr std::uint32_t userSize = 1u << 1;
constexpr std::uint32_t programSize = 1u << 3;
constexpr std::uint32_t resizeIncrement = 1u << 6;
constexpr std::uint32_t baseSize = 1u << 8;

// Whether the window is shown at the size its program asked for in its size hints, and those hints are ones a window
// manager can follow without harm: a resize increment of at most a pixel (none of the program's windows asks for one)
// and a base size of none. `said` tells what was seen.
bool shownAsAsked(const X11Input& input, WindowId window, std::string& said)
{
    const QList<std::uint32_t> hints = windowProperty32(input.display().connection(), window, "WM_NORMAL_HINTS");
    const QSize shown = input.geometry(window).size();
    if (hints.size() < 18) {
        said = "no size hints";
        return false;
    }
    const std::uint32_t flags = hints[0];
    const QSize asked{int(hints[3]), int(hints[4])};
    said = QStringLiteral("shown %1x%2, asked %3x%4 (flags %5, increment %6x%7, base %8x%9)")
               .arg(shown.width())
               .arg(shown.height())
               .arg(asked.width())
               .arg(asked.height())
               .arg(flags, 0, 16)
               .arg(int(hints[9]))
               .arg(int(hints[10]))
               .arg(int(hints[15]))
               .arg(int(hints[16]))
               .toStdString();
    const bool harmless = (!(flags & resizeIncrement) || (hints[9] <= 1 && hints[10] <= 1)) &&
                          (!(flags & baseSize) || (hints[15] == 0 && hints[16] == 0));
    return (flags & (userSize | programSize)) && harmless && shown == asked;
}

// Opens the tray menu and chooses its item `downs` down from the top; the window titled `title` it opens, 0 when
// none showed.
WindowId fromTrayMenu(X11Input& input, qint64 pid, int downs, const QString& title)
{
    if (!X11Tray::openMenu(input, pid))
        return 0;
    for (int i = 0; i < downs; ++i)
        input.pressChord({X11Input::Key::Down});
    input.pressChord({X11Input::Key::Return});
    return input.waitForWindow(title, 30000);
}

// The window on the screen once it is drawn and stays as it is (an opening animation over): two grabs a moment apart
// alike and of more than a few colours.
QImage settledShot(const X11Input& input, WindowId window)
{
    QImage shot;
    waitUntil(
        [&] {
            const QImage before = input.grab(window);
            waitUntil([] { return false; }, 200);
            shot = input.grab(window);
            if (shot.isNull() || shot != before)
                return false;
            QSet<QRgb> colours;
            for (int y = 0; y < shot.height() && colours.size() <= 16; y += 7)
                for (int x = 0; x < shot.width() && colours.size() <= 16; x += 7)
                    colours.insert(shot.pixel(x, y));
            return colours.size() > 16;
        },
        15000);
    return shot;
}

// Whether the stored chat holds the text.
bool chatHolds(const TempDir& home, const QString& text)
{
    QFile chat(home.file("data/TobbinDaror/chat.json"));
    return chat.open(QIODevice::ReadOnly) && QString::fromUtf8(chat.readAll()).contains(text);
}

} // namespace

// Under fluxbox at device pixel ratios of 1.5 and 2, where Qt writes a resize increment of the ratio and a negative
// base size that fluxbox once mapped the chat panel and the meeting notes 65534 pixels wide and high from: every window
// of the real program is shown at the size the program asked for, with size hints fluxbox follows without harm; the
// chat, opened by a click on the buddy and by Ctrl+Shift+K, answers a message from the test server each time.
TEST(WindowSizeHintsEndToEndTest, EveryWindowUnderFluxboxHasItsOwnSizeAndTheChatAnswersAtScaledRatios)
{
    if (!PrivateX11Display::installed(QStringLiteral("fluxbox")))
        GTEST_SKIP() << "Xvfb, fluxbox or trayer is not installed";
    for (const char* ratio : {"1.5", "2"}) {
        SCOPED_TRACE(std::string("at a ratio of ") + ratio);
        // Room for every window at the ratio, so no window manager shrinks one to the screen.
        const std::unique_ptr<PrivateX11Display> screen =
            PrivateX11Display::start(QSize(3840, 2160), 24, true, QStringLiteral("fluxbox"));
        ASSERT_NE(screen, nullptr);
        const std::unique_ptr<X11Input> input = X11Input::open(screen->name());
        ASSERT_NE(input, nullptr);
        const X11Display& display = input->display();

        FakeHttpServer server;
        int answered = 0;
        server.setHandler([&](const FakeRequest& request) -> std::optional<FakeResponse> {
            if (!request.path.endsWith("chat/completions") || request.body.contains("response_format"))
                return std::nullopt;
            // The newest message is the one to answer; the history before it holds the earlier ones.
            const QJsonArray messages = QJsonDocument::fromJson(request.body)[QStringLiteral("messages")].toArray();
            const QString said = messages.isEmpty() ? QString() : messages.last()[QStringLiteral("content")].toString();
            if (!said.endsWith(QStringLiteral(" question")))
                return std::nullopt;
            ++answered;
            return streamedReply({QStringLiteral("Answer to the "), said});
        });
        TempDir home;
        QDir().mkpath(home.file("data/TobbinDaror"));
        home.write("data/TobbinDaror/settings.json",
                   QJsonDocument(QJsonObject{{"hasCompletedOnboarding", true}}).toJson());
        QProcessEnvironment env = appEnvironment(screen->name(), server, home);
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(ratio));
        // Its log tells when the hot keys are grabbed.
        env.remove(QStringLiteral("QUILLMERE_QUIET_LOG"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        QString log;
        keepLogOf(app, log);
        app.start(QStringLiteral(QUILLMERE_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
        const qint64 pid = app.processId();
        std::string said;

        WindowId buddy = 0;
        ASSERT_TRUE(waitUntil([&] { return (buddy = buddyWindowOf(display, pid)) != 0; }, 60000)) << "no buddy";
        EXPECT_TRUE(waitUntil([&] { return shownAsAsked(*input, buddy, said); }, 10000)) << "the buddy: " << said;
        ASSERT_TRUE(
            waitUntil([&] { return log.contains(QStringLiteral("hot key openChat: Ctrl+Shift+K registered")); }, 60000))
            << "the hot key was not registered; the log: " << log.toStdString();

        const QList<unsigned> toggle = {X11Input::ControlL, X11Input::ShiftL, 'k'};
        const struct
        {
            const char* name;
            const char* question;
            std::function<WindowId()> open;
        } openings[] = {
            {"the chat opened by a click on the buddy", "first question",
             [&] {
                 return clickBuddyOf(*input, pid) ? input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000)
                                                  : WindowId(0);
             }},
            {"the chat opened by Ctrl+Shift+K", "second question",
             [&] {
                 return input->pressChord(toggle) ? input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000)
                                                  : WindowId(0);
             }},
        };
        for (const auto& opening : openings) {
            SCOPED_TRACE(opening.name);
            const WindowId panel = opening.open();
            ASSERT_NE(panel, 0u) << "the panel did not open";
            EXPECT_TRUE(waitUntil([&] { return shownAsAsked(*input, panel, said); }, 10000)) << "the panel: " << said;
            ASSERT_TRUE(waitUntil([&] { return hasFocus(display, panel); }, 10000)) << "the panel took no focus";
            const int before = answered;
            ASSERT_TRUE(input->typeText(QString::fromLatin1(opening.question) + QLatin1Char('\n')));
            ASSERT_TRUE(waitUntil([&] { return answered == before + 1; }, 30000))
                << "the message never reached the model";
            EXPECT_TRUE(waitUntil(
                [&] {
                    return chatHolds(home, QStringLiteral("Answer to the ") + QString::fromLatin1(opening.question));
                },
                30000))
                << "the answer did not reach the chat";
            saveScreenshot(settledShot(*input, panel), QStringLiteral("hints-fluxbox-%1-%2.png")
                                                           .arg(QLatin1String(ratio), QLatin1String(opening.question))
                                                           .replace(QLatin1Char(' '), QLatin1Char('-')));
            EXPECT_TRUE(shownAsAsked(*input, panel, said)) << "the panel after the answer: " << said;
            // Closed again, as the hot key closes the focused panel.
            ASSERT_TRUE(input->pressChord(toggle));
            ASSERT_TRUE(waitUntil([&] { return !display.isViewable(panel); }, 10000)) << "the panel did not close";
        }

        const struct
        {
            const char* name;
            int downs;
            QString title;
        } fromTray[] = {
            {"settings", 3, QStringLiteral("Quillmere Settings")},
            {"setup", 4, QStringLiteral("Quillmere Setup")},
        };
        for (const auto& item : fromTray) {
            SCOPED_TRACE(item.name);
            const WindowId window = fromTrayMenu(*input, pid, item.downs, item.title);
            ASSERT_NE(window, 0u) << "it did not open";
            EXPECT_TRUE(waitUntil([&] { return shownAsAsked(*input, window, said); }, 10000)) << said;
            saveScreenshot(
                settledShot(*input, window),
                QStringLiteral("hints-fluxbox-%1-%2.png").arg(QLatin1String(ratio), QLatin1String(item.name)));
            ASSERT_TRUE(waitUntil([&] { return hasFocus(display, window); }, 10000));
            input->pressChord({X11Input::AltL, 0xffc1});
            ASSERT_TRUE(waitUntil([&] { return !display.isViewable(window); }, 10000)) << "it did not close";
        }

        app.terminate();
        EXPECT_TRUE(app.waitForFinished(30000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        if (HasFailure())
            return;
    }
}
