#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <iostream>

#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/ModelStream.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11Tray.h"
#include "support/X11TestWindow.h"

namespace {

using WindowId = X11Display::WindowId;

// The image a request to the model carries, as sent; null when it carries none.
QImage imageOf(const FakeRequest& request)
{
    const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value("messages").toArray();
    for (const QJsonValue& message : messages) {
        for (const QJsonValue& part : message.toObject().value("content").toArray()) {
            const QString url = part.toObject().value("image_url").toObject().value("url").toString();
            const qsizetype comma = url.indexOf(QLatin1Char(','));
            if (url.startsWith(QLatin1String("data:image/jpeg;base64,")) && comma > 0)
                return QImage::fromData(QByteArray::fromBase64(url.mid(comma + 1).toLatin1()), "JPEG");
        }
    }
    return {};
}

} // namespace

// "Look at My Screen" from the hot key and from the tray menu, with the chat panel closed and open: a password
// manager the user is in is never captured, though the panel comes in front of it; an ordinary application is, its
// own window.
TEST(LookAtScreenEndToEndTest, TheApplicationTheUserWasInDecidesAndAPasswordManagerIsNeverSent)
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
    QList<QImage> sentImages;
    int replies = 0;
    server.setHandler([&](const FakeRequest& request) -> std::optional<FakeResponse> {
        if (!request.path.endsWith("completions") || !request.body.contains("Look at this screenshot"))
            return std::nullopt;
        sentImages << imageOf(request);
        ++replies;
        return streamedReply({QStringLiteral("I see "), QStringLiteral("it.")});
    });
    TempDir home;
    QDir().mkpath(home.file("data/TobbinDaror"));
    home.write("data/TobbinDaror/settings.json", QJsonDocument(QJsonObject{{"hasCompletedOnboarding", true}}).toJson());
    QProcess app;
    QProcessEnvironment env = appEnvironment(displayName, server, home);
    // Its log tells when a screenshot was refused.
    env.remove("QUILLMERE_QUIET_LOG");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    QString log;
    QObject::connect(&app, &QProcess::readyReadStandardError, [&] {
        const QByteArray bytes = app.readAllStandardError();
        std::cerr << bytes.constData();
        log += QString::fromUtf8(bytes);
    });
    app.start(QStringLiteral(QUILLMERE_BINARY), {});
    ASSERT_TRUE(app.waitForStarted());
    // Ended however the test ends, before the objects it reads go.
    const auto end = qScopeGuard([&] {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(30000))
                app.kill();
        }
    });
    const qint64 pid = app.processId();
    WindowId icon = 0;
    ASSERT_TRUE(waitUntil([&] { return (icon = X11Tray::iconOf(display, pid)) != 0; }, 60000)) << "no tray icon";
    ASSERT_TRUE(waitUntil([&] { return buddyWindowOf(display, pid) != 0; }, 60000));

    // Two other applications; the password manager is on the default excluded list.
    X11TestWindow vault(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(40, 40, 360, 260),
                        0x000000ff);
    vault.setPid(4242);
    X11TestWindow notes(displayName, "quillmere-notes", "QuillmereNotes", QStringLiteral("Notes"),
                        QRect(40, 320, 300, 200), 0x00ff0000);
    notes.setPid(4243);

    const QList<unsigned> openChat = {X11Input::ControlL, X11Input::ShiftL, 'k'};
    const auto panel = [&] { return input->findWindow(QStringLiteral("Quillmere Chat")); };
    const auto panelShown = [&] { return panel() != 0 && display.isViewable(panel()); };
    const auto setPanel = [&](bool open) {
        if (open && !panelShown()) {
            ASSERT_TRUE(input->pressChord(openChat));
            ASSERT_TRUE(waitUntil(panelShown, 30000)) << "the panel did not open";
        } else if (!open && panelShown()) {
            // The first press brings the open panel forward, the second closes it.
            if (display.activeWindow() != panel()) {
                ASSERT_TRUE(input->pressChord(openChat));
                ASSERT_TRUE(waitUntil([&] { return display.activeWindow() == panel(); }, 10000));
            }
            ASSERT_TRUE(input->pressChord(openChat));
            ASSERT_TRUE(waitUntil([&] { return !panelShown(); }, 10000)) << "the panel did not close";
        }
        // The open or close animation is over.
        waitUntil([] { return false; }, 600);
    };
    const auto lookFromTray = [&] {
        ASSERT_TRUE(waitUntil([&] { return X11Tray::openMenuOf(display, pid) == 0; }));
        const auto menuReady = [&] {
            return X11Tray::openMenuOf(display, pid) != 0 && X11Tray::keyboardGrabbed(display);
        };
        // As a person does when a click did not open the menu: look for the icon again and click once more.
        for (int attempt = 0; attempt < 3 && !menuReady(); ++attempt) {
            ASSERT_TRUE(waitUntil([&] { return (icon = X11Tray::iconOf(display, pid)) != 0; }, 10000)) << "no icon";
            ASSERT_TRUE(input->click(display.windowGeometry(icon).center(), attempt % 2 ? 1 : 3));
            waitUntil(menuReady, 10000);
        }
        ASSERT_TRUE(menuReady()) << "no menu";
        // The second item.
        ASSERT_TRUE(input->pressChord({X11Input::Down}));
        ASSERT_TRUE(input->pressChord({X11Input::Down}));
        ASSERT_TRUE(input->pressChord({X11Input::Return}));
    };
    const auto lookWithHotKey = [&] { ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'l'})); };

    const QString refusal = QStringLiteral("Screenshots are disabled while KeePassXC is frontmost (excluded app).");
    const struct
    {
        const char* name;
        bool fromTray;
        bool panelOpen;
        X11TestWindow* front;
    } steps[] = {
        {"hot key, panel closed, password manager", false, false, &vault},
        {"hot key, panel open, password manager", false, true, &vault},
        {"tray, panel closed, password manager", true, false, &vault},
        {"tray, panel open, password manager", true, true, &vault},
        {"hot key, panel open, notes", false, true, &notes},
        {"tray, panel closed, notes", true, false, &notes},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(app.state(), QProcess::Running);
        setPanel(step.panelOpen);
        ASSERT_TRUE(step.front->waitUntilActive());
        const qsizetype imagesBefore = sentImages.size();
        const qsizetype logBefore = log.size();
        if (step.fromTray)
            lookFromTray();
        else
            lookWithHotKey();
        ASSERT_TRUE(waitUntil(panelShown, 30000)) << "the panel did not show";
        if (step.front == &vault) {
            // The refusal ends the request: any image would have been sent before it.
            ASSERT_TRUE(waitUntil([&] { return log.indexOf(refusal, logBefore) >= 0; }, 30000))
                << "no refusal; the log since: " << log.mid(logBefore).toStdString();
            EXPECT_EQ(sentImages.size(), imagesBefore) << "the password manager's screen went to the model";
        } else {
            ASSERT_TRUE(waitUntil([&] { return sentImages.size() > imagesBefore; }, 30000))
                << "nothing was sent; the log since: " << log.mid(logBefore).toStdString();
            // The window the user was in, not the display with the panel in front.
            EXPECT_EQ(sentImages.constLast().size(), QSize(300, 200));
            // Its own red, or black where a window of ours (the panel, the buddy) covers it: nothing else.
            const QImage& shot = sentImages.constLast();
            for (int y = 5; y < shot.height(); y += 10) {
                for (int x = 5; x < shot.width(); x += 10) {
                    const QColor c = shot.pixelColor(x, y);
                    ASSERT_TRUE(c.green() < 60 && c.blue() < 60)
                        << "not the notes window at " << x << "," << y << ": " << c.name().toStdString();
                }
            }
            // The reply is stored, so the turn is over before the next command.
            const auto stored = [&] { return home.read("data/TobbinDaror/chat.json").count("I see it.") == replies; };
            ASSERT_TRUE(waitUntil(stored, 30000)) << "the reply was not stored";
        }
    }
    EXPECT_EQ(log.count(refusal), 4);

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
}
