#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <vector>

#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/ModelStream.h"
#include "support/PixelCount.h"
#include "support/TempDir.h"
#include "support/TestScreenshots.h"
#include "support/TestWait.h"
#include "support/X11Compositor.h"
#include "support/X11EndToEndTest.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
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

// Where "Retry" is on the panel's error banner: the tinted band at the top of an empty transcript, whose first line
// ends with the words of its two buttons, "Retry" and "Dismiss".
std::optional<QPoint> retryButton(const QImage& panel)
{
    if (panel.isNull())
        return std::nullopt;
    const QColor background = panel.pixelColor(panel.width() / 2, panel.height() / 2);
    const auto differs = [](QColor a, QColor b, int by) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > by;
    };
    // The banner's rows, right of its buttons.
    const int edge = panel.width() - 20;
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < panel.height() / 2 && bottom < 0; ++y) {
        const bool tinted = differs(panel.pixelColor(edge, y), background, 12);
        if (tinted && top < 0)
            top = y;
        else if (!tinted && top >= 0 && y - top >= 20)
            bottom = y;
        else if (!tinted)
            top = -1; // a line or a glyph, not the banner
    }
    if (top < 0 || bottom < 0)
        return std::nullopt;
    const int lineEnd = std::min(bottom, top + 30);
    const auto ink = [&](int x) {
        for (int y = top; y < lineEnd; ++y)
            if (panel.pixelColor(x, y).lightness() < 140)
                return true;
        return false;
    };
    // Runs of inked columns from the right, split where at least 10 columns are bare: "Dismiss", then "Retry".
    QList<std::pair<int, int>> words;
    int gap = 10;
    for (int x = edge; x >= panel.width() / 2 && words.size() < 3; --x) {
        if (!ink(x)) {
            ++gap;
            continue;
        }
        if (gap >= 10)
            words.append({x, x});
        words.last().first = x;
        gap = 0;
    }
    if (words.size() < 2)
        return std::nullopt;
    return QPoint((words[1].first + words[1].second) / 2, (top + lineEnd) / 2);
}

} // namespace

// The real program under the test display, its model on the loopback server, which keeps the image of every
// "Look at My Screen" request; and the user's ways to ask.
class LookAtScreenEndToEndTest : public X11EndToEndTest
{
protected:
    void SetUp() override
    {
        X11EndToEndTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!waitUntil([&] { return X11Tray::running(display()); }, 10000))
            GTEST_SKIP() << "no system tray on " << displayName.toStdString() << " (test.sh starts trayer)";

        server.setHandler([&](const FakeRequest& request) -> std::optional<FakeResponse> {
            if (!request.path.endsWith("completions") || !request.body.contains("Look at this screenshot"))
                return std::nullopt;
            sentImages << imageOf(request);
            ++replies;
            return streamedReply({QStringLiteral("I see "), QStringLiteral("it.")});
        });
        QDir().mkpath(home.file("data/TobbinDaror"));
        home.write("data/TobbinDaror/settings.json",
                   QJsonDocument(QJsonObject{{"hasCompletedOnboarding", true}}).toJson());
        QProcessEnvironment env = appEnvironment(displayName, server, home);
        // Its log tells when a screenshot was refused.
        env.remove("QUILLMERE_QUIET_LOG");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        keepLogOf(app, log);
        app.start(QStringLiteral(QUILLMERE_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
        pid = app.processId();
        ASSERT_TRUE(waitUntil([&] { return (icon = X11Tray::iconOf(display(), pid)) != 0; }, 60000)) << "no tray icon";
        ASSERT_TRUE(waitUntil([&] { return (buddy = buddyWindowOf(display(), pid)) != 0; }, 60000));
        ASSERT_TRUE(waitUntil([&] { return !input->geometry(buddy).isEmpty(); }));
        buddyFrame = input->geometry(buddy);
        // The tray icon and the buddy may show before the program has grabbed its keys: a press before the grab goes
        // to the window in front and never reaches the program.
        ASSERT_TRUE(waitUntil(
            [&] {
                return log.contains(QStringLiteral("hot key openChat: Ctrl+Shift+K registered")) &&
                       log.contains(QStringLiteral("hot key lookAtScreen: Ctrl+Shift+L registered"));
            },
            60000))
            << "the hot keys were not registered; the log: " << log.toStdString();
    }

    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(30000))
                app.kill();
        }
    }

    const X11Display& display() const { return input->display(); }
    WindowId panel() const { return input->findWindow(QStringLiteral("Quillmere Chat")); }
    bool panelShown() const { return panel() != 0 && display().isViewable(panel()); }

    // Opens the panel with the hot key (it is then in front), or closes it.
    void setPanel(bool open)
    {
        if (open && !panelShown()) {
            ASSERT_TRUE(input->pressChord(openChat));
            waitUntilPanelInFront();
        } else if (!open && panelShown()) {
            // The first press brings the open panel forward, the second closes it.
            if (!hasFocus(display(), panel())) {
                ASSERT_TRUE(input->pressChord(openChat));
                ASSERT_TRUE(waitUntil([&] { return hasFocus(display(), panel()); }, 10000));
            }
            ASSERT_TRUE(input->pressChord(openChat));
            ASSERT_TRUE(waitUntil([&] { return !panelShown(); }, 10000)) << "the panel did not close";
            // The buddy has flown back to where it sat, as the user sees before the next step: a flight still under
            // way moves and raises its window while that step clicks and types.
            ASSERT_TRUE(
                waitUntil([&] { return display().isViewable(buddy) && input->geometry(buddy) == buddyFrame; }, 30000))
                << "the buddy did not come back to its place";
        }
    }

    // The panel has opened in front as the user sees it: shown, with the keyboard, and the buddy has flown into it
    // (its own window gone). Before that, the panel's activation may still land on a window the next step brings
    // forward, and the buddy's flight raises and moves its window while that step clicks and types.
    void waitUntilPanelInFront()
    {
        ASSERT_TRUE(waitUntil([&] { return panelShown(); }, 30000)) << "the panel did not show";
        ASSERT_TRUE(waitUntil([&] { return hasFocus(display(), panel()); }, 10000)) << "the panel did not come forward";
        ASSERT_TRUE(waitUntil([&] { return !display().isViewable(buddy); }, 30000)) << "the buddy did not dock";
    }

    bool menuReady() const { return X11Tray::openMenuOf(display(), pid) != 0 && X11Tray::keyboardGrabbed(display()); }

    // Once the turn before has ended.
    void openTrayMenu()
    {
        waitForThePreviousTurn();
        ASSERT_FALSE(HasFatalFailure());
        QString why;
        ASSERT_TRUE(X11Tray::openMenu(*input, pid, 3, &why)) << "no menu: " << why.toStdString();
    }

    // "Look at My Screen", the menu's second item; the menu closes on it.
    void chooseLookFromMenu()
    {
        ASSERT_TRUE(input->pressChord({X11Input::Down}));
        ASSERT_TRUE(input->pressChord({X11Input::Down}));
        ASSERT_TRUE(menuReady()) << "the menu closed before the choice";
        streamingWhenAsked = !repliesStored();
        ASSERT_TRUE(input->pressChord({X11Input::Return}));
        ASSERT_TRUE(waitUntil([&] { return X11Tray::openMenuOf(display(), pid) == 0; }, 10000))
            << "the menu did not take the choice";
    }

    void lookFromTray()
    {
        openTrayMenu();
        if (!HasFatalFailure())
            chooseLookFromMenu();
    }

    // Clicks "Retry" on the panel's error banner, once the panel has finished opening and the banner is drawn: the
    // same place in two looks a moment apart.
    void pressRetry()
    {
        waitForThePreviousTurn();
        ASSERT_FALSE(HasFatalFailure());
        std::optional<QPoint> retry;
        const auto settled = [&] {
            const QRect before = input->geometry(panel());
            const std::optional<QPoint> first = retryButton(input->grab(panel()));
            waitUntil([] { return false; }, 300);
            retry = retryButton(input->grab(panel()));
            return first && retry == first && input->geometry(panel()) == before;
        };
        ASSERT_TRUE(waitUntil(settled, 10000)) << "no Retry";
        streamingWhenAsked = !repliesStored();
        ASSERT_TRUE(input->click(input->geometry(panel()).topLeft() + *retry));
    }

    void lookWithHotKey()
    {
        waitForThePreviousTurn();
        ASSERT_FALSE(HasFatalFailure());
        streamingWhenAsked = !repliesStored();
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'l'}));
    }

    // Every reply the model gave is stored: the turn that asked for the last one is over, its reply shown whole.
    qsizetype storedReplies() const { return home.read("data/TobbinDaror/chat.json").count("I see it."); }
    bool repliesStored() const { return storedReplies() == replies; }

    // While a reply streams, "Look at My Screen" only shows the panel and sends nothing: the user waits for the reply
    // before asking again, and so does the test. Whether a turn streamed all the same at the moment of asking is
    // noted in streamingWhenAsked.
    void waitForThePreviousTurn()
    {
        ASSERT_TRUE(waitUntil([&] { return repliesStored(); }, 30000))
            << "a reply is still streaming: " << storedReplies() << " of " << replies << " replies stored";
    }

    // Why a look was neither refused nor sent: a reply was streaming when it was asked for, or none was and nothing
    // was sent at all; with what the program logged since.
    std::string whatTheLookMet(qsizetype imagesBefore, qsizetype logBefore) const
    {
        const std::string met = streamingWhenAsked
                                    ? "a reply was still streaming when it was asked for"
                                    : "no reply was streaming when it was asked for, and nothing was sent";
        return met + "; images sent since: " + std::to_string(sentImages.size() - imagesBefore) +
               "; the log since: " + log.mid(logBefore).toStdString();
    }

    const QString refusal = QStringLiteral("Screenshots are disabled while KeePassXC is frontmost (excluded app).");
    const QList<unsigned> openChat = {X11Input::ControlL, X11Input::ShiftL, 'k'};

    QList<QImage> sentImages;
    int replies = 0;
    bool streamingWhenAsked = false;
    TempDir home;
    QProcess app;
    QString log;
    qint64 pid = 0;
    WindowId icon = 0;
    // The buddy's own window and where it sits while the panel is closed.
    WindowId buddy = 0;
    QRect buddyFrame;
};

// "Look at My Screen" from the hot key and from the tray menu, with the chat panel closed and open: a password
// manager the user is in is never captured, though the panel comes in front of it; an ordinary application is, its
// own window.
TEST_F(LookAtScreenEndToEndTest, TheApplicationTheUserWasInDecidesAndAPasswordManagerIsNeverSent)
{
    // Two other applications; the password manager is on the default excluded list.
    X11TestWindow vault(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(40, 40, 360, 260),
                        0x000000ff);
    vault.setPid(4242);
    X11TestWindow notes(displayName, "quillmere-notes", "QuillmereNotes", QStringLiteral("Notes"),
                        QRect(40, 320, 300, 200), 0x00ff0000);
    notes.setPid(4243);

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
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(step.front->waitUntilActive());
        const qsizetype imagesBefore = sentImages.size();
        const qsizetype logBefore = log.size();
        if (step.fromTray)
            lookFromTray();
        else
            lookWithHotKey();
        ASSERT_FALSE(HasFatalFailure());
        waitUntilPanelInFront();
        ASSERT_FALSE(HasFatalFailure());
        if (step.front == &vault) {
            // The refusal ends the request: any image would have been sent before it.
            ASSERT_TRUE(waitUntil([&] { return log.indexOf(refusal, logBefore) >= 0; }, 30000))
                << "no refusal: " << whatTheLookMet(imagesBefore, logBefore);
            EXPECT_EQ(sentImages.size(), imagesBefore) << "the password manager's screen went to the model";
        } else {
            ASSERT_TRUE(waitUntil([&] { return sentImages.size() > imagesBefore; }, 30000))
                << "nothing was sent: " << whatTheLookMet(imagesBefore, logBefore);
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
            ASSERT_TRUE(waitUntil([&] { return repliesStored(); }, 30000)) << "the reply was not stored";
        }
    }
    EXPECT_EQ(log.count(refusal), 4);

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
}

// A password manager that is not the application in front is still on the screen: wherever it shows, what reaches the
// model has it blacked out, while the ordinary window beside it arrives.
TEST_F(LookAtScreenEndToEndTest, APasswordManagerNotInFrontIsBlackedOutInWhatIsSent)
{
    // The password manager lies over part of the notes window.
    X11TestWindow notes(displayName, "quillmere-notes", "QuillmereNotes", QStringLiteral("Notes"),
                        QRect(40, 320, 300, 200), 0x00ff0000);
    notes.setPid(4243);
    X11TestWindow vault(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(200, 420, 300, 200),
                        0x000000ff);
    vault.setPid(4242);
    const auto vaultAboveNotes = [&] {
        const QList<WindowId> stack = display().clientWindows();
        return stack.indexOf(vault.id()) > stack.indexOf(notes.id());
    };

    enum class Way
    {
        retryAfterTheRefusal,
        keptAboveTheFrontWindow,
        panelInFront,
        activatedWhileTheMenuIsOpen,
    };
    const struct
    {
        const char* name;
        Way way;
    } cases[] = {
        {"Retry after the excluded-app refusal", Way::retryAfterTheRefusal},
        {"password manager kept above the window in front", Way::keptAboveTheFrontWindow},
        {"panel in front", Way::panelInFront},
        {"password manager activated while the tray menu is open", Way::activatedWhileTheMenuIsOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(app.state(), QProcess::Running);
        const qsizetype imagesBefore = sentImages.size();
        qsizetype logBefore = log.size();
        switch (c.way) {
        case Way::retryAfterTheRefusal:
            setPanel(false);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(vault.waitUntilActive());
            lookWithHotKey();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(waitUntil([&] { return log.indexOf(refusal, logBefore) >= 0; }, 30000))
                << "no refusal: " << whatTheLookMet(imagesBefore, logBefore);
            ASSERT_EQ(sentImages.size(), imagesBefore);
            logBefore = log.size();
            pressRetry();
            break;
        case Way::keptAboveTheFrontWindow:
            setPanel(false);
            ASSERT_FALSE(HasFatalFailure());
            vault.keepAbove(true);
            ASSERT_TRUE(notes.waitUntilActive());
            ASSERT_TRUE(waitUntil(vaultAboveNotes, 5000));
            lookWithHotKey();
            break;
        case Way::panelInFront:
            setPanel(true);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(waitUntil([&] { return hasFocus(display(), panel()); }, 10000));
            lookWithHotKey();
            break;
        case Way::activatedWhileTheMenuIsOpen:
            setPanel(false);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(notes.waitUntilActive());
            openTrayMenu();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(vault.waitUntilActive());
            ASSERT_TRUE(menuReady()) << "the menu closed";
            chooseLookFromMenu();
            break;
        }
        ASSERT_FALSE(HasFatalFailure());
        waitUntilPanelInFront();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(
            waitUntil([&] { return sentImages.size() > imagesBefore || log.indexOf(refusal, logBefore) >= 0; }, 30000))
            << "neither sent nor refused: " << whatTheLookMet(imagesBefore, logBefore);
        for (qsizetype i = imagesBefore; i < sentImages.size(); ++i) {
            const QImage& shot = sentImages.at(i);
            saveScreenshot(shot, QStringLiteral("look-at-screen-%1.png").arg(int(c.way)));
            EXPECT_EQ(pixelsLike(shot, QColor(0, 0, 255)), 0) << "the password manager went to the model";
            EXPECT_GT(pixelsLike(shot, QColor(255, 0, 0)), 5000) << "the notes window did not";
        }
        ASSERT_TRUE(waitUntil([&] { return repliesStored(); }, 30000)) << "the reply was not stored";
        if (c.way == Way::keptAboveTheFrontWindow)
            vault.keepAbove(false);
    }

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
}

// A password manager the user is not in opens a menu over the window they are in, and another build of it goes by
// other names: its reverse-DNS class, or only its instance name; another, closed to the tray, opens a menu of
// another class, and so does a third whose only window left is its icon in the tray. None of it reaches the model,
// with that window in front or with the panel in front (the whole display then).
TEST_F(LookAtScreenEndToEndTest, APasswordManagersMenusAndOtherNamesNeverReachTheModel)
{
    const QColor red(255, 0, 0), blue(0, 0, 255), green(0, 255, 0);
    X11TestWindow notes(displayName, "quillmere-notes", "QuillmereNotes", QStringLiteral("Notes"),
                        QRect(40, 320, 300, 200), 0x00ff0000);
    notes.setPid(4243);
    X11TestWindow vault(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(420, 420, 200, 150),
                        0x000000ff);
    vault.setPid(4242);
    // Its menu, as a toolkit makes one: its class, its process, the window it belongs to; no window manager lists it.
    X11PopupWindow menu(displayName, {"keepassxc", "KeePassXC", 4242, vault.id()}, QRect(60, 340, 160, 60), 0x0000ff00);
    // Another build, known by its instance name alone, lying over the notes window.
    X11TestWindow renamed(displayName, "keepassxc", "Keepassxc-bin", QStringLiteral("Passwords"),
                          QRect(240, 440, 200, 150), 0x000000ff);
    renamed.setPid(4244);
    renamed.keepAbove(true);
    // A sandboxed build, by its reverse-DNS class.
    X11TestWindow sandboxed(displayName, "keepassxc", "org.keepassxc.KeePassXC", QStringLiteral("Passwords"),
                            QRect(700, 100, 200, 150), 0x000000ff);
    sandboxed.setPid(4245);

    std::vector<X11PopupWindow*> menus{&menu};
    const auto look = [&](const char* name) {
        SCOPED_TRACE(name);
        for (X11PopupWindow* shown : menus)
            ASSERT_TRUE(shown->raise());
        const qsizetype imagesBefore = sentImages.size();
        const qsizetype logBefore = log.size();
        lookWithHotKey();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([&] { return sentImages.size() > imagesBefore; }, 30000))
            << "nothing was sent: " << whatTheLookMet(imagesBefore, logBefore);
        const QImage& shot = sentImages.constLast();
        saveScreenshot(shot, QStringLiteral("look-at-screen-menu-%1.png").arg(shot.width()));
        EXPECT_EQ(pixelsLike(shot, green), 0) << "the password manager's menu went to the model";
        EXPECT_EQ(pixelsLike(shot, blue), 0) << "a password manager's window went to the model";
        EXPECT_GT(pixelsLike(shot, red), 5000) << "the notes window did not";
        ASSERT_TRUE(waitUntil([&] { return repliesStored(); }, 30000)) << "the reply was not stored";
    };

    setPanel(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(notes.waitUntilActive());
    look("notes in front");
    ASSERT_FALSE(HasFatalFailure());

    setPanel(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return hasFocus(display(), panel()); }, 10000));
    ASSERT_FALSE(input->geometry(panel()).intersects(QRect(60, 340, 160, 60))) << "the panel hides the menu itself";
    look("panel in front");
    ASSERT_FALSE(HasFatalFailure());

    // Another password manager closed to the tray, its main window withdrawn: its menu, of its process but of another
    // class, reads over the notes window.
    X11TestWindow inTray(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(700, 300, 200, 150),
                         0x000000ff);
    inTray.setPid(4246);
    ASSERT_TRUE(inTray.withdraw());
    const QRect trayMenuPlace(60, 420, 160, 60);
    X11PopupWindow trayMenu(displayName, {"quillmere-traymenu", "QuillmereTrayMenu", 4246, 0}, trayMenuPlace,
                            0x0000ff00);
    menus.push_back(&trayMenu);
    ASSERT_FALSE(input->geometry(panel()).intersects(trayMenuPlace)) << "the panel hides the menu itself";
    look("closed to the tray, panel in front");
    ASSERT_FALSE(HasFatalFailure());
    setPanel(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(notes.waitUntilActive());
    look("closed to the tray, notes in front");
    ASSERT_FALSE(HasFatalFailure());

    // A third, its main window gone (not withdrawn), only its icon left docked in the tray: its menu, of another
    // class, reads over the notes window. The icon itself is drawn in grey, in the tray.
    X11DockedIcon docked(displayName, {"keepassxc", "KeePassXC", 4247, 0}, 0x00808080);
    ASSERT_TRUE(docked.dock()) << "the tray did not take the icon";
    const QRect dockedMenuPlace(250, 340, 80, 60);
    X11PopupWindow dockedMenu(displayName, {"quillmere-traymenu", "QuillmereTrayMenu", 4247, 0}, dockedMenuPlace,
                              0x0000ff00);
    menus.push_back(&dockedMenu);
    look("only in the tray, notes in front");
    ASSERT_FALSE(HasFatalFailure());
    setPanel(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return hasFocus(display(), panel()); }, 10000));
    ASSERT_FALSE(input->geometry(panel()).intersects(dockedMenuPlace)) << "the panel hides the menu itself";
    look("only in the tray, panel in front");
    ASSERT_FALSE(HasFatalFailure());

    // The sandboxed build in front is refused, as the usual one is.
    setPanel(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(sandboxed.waitUntilActive());
    const qsizetype imagesBefore = sentImages.size();
    const qsizetype logBefore = log.size();
    lookWithHotKey();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return log.indexOf("Screenshots are disabled while", logBefore) >= 0; }, 30000))
        << "no refusal: " << whatTheLookMet(imagesBefore, logBefore);
    EXPECT_EQ(sentImages.size(), imagesBefore);

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
}

// Many people keep their terminal translucent. A password manager under it, though not in front, shows through it
// wherever a compositor blends the two; none of it reaches the model.
TEST_F(LookAtScreenEndToEndTest, APasswordManagerUnderATranslucentWindowNeverReachesTheModel)
{
    X11Compositor compositor(display());
    ASSERT_TRUE(compositor.start(displayName)) << "xcompmgr did not start";
    X11TestWindow vault(displayName, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(40, 320, 300, 200),
                        0x000000ff);
    vault.setPid(4242);
    X11TestWindow terminal(displayName, "quillmere-term", "QuillmereTerm", QStringLiteral("Terminal"),
                           QRect(200, 420, 300, 200), 0x00ff0000);
    terminal.setPid(4243);
    const std::uint32_t fifth = 0x33333333;
    setWindowProperty(display().connection(), terminal.id(), "_NET_WM_WINDOW_OPACITY", "CARDINAL",
                      QByteArray(reinterpret_cast<const char*>(&fifth), sizeof fifth), 32);
    setPanel(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(vault.waitUntilActive());
    ASSERT_TRUE(terminal.waitUntilActive());

    const qsizetype logBefore = log.size();
    lookWithHotKey();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return !sentImages.isEmpty(); }, 30000))
        << "nothing was sent: " << whatTheLookMet(0, logBefore);
    const QImage& shot = sentImages.constLast();
    saveScreenshot(shot, QStringLiteral("look-at-screen-translucent.png"));
    EXPECT_EQ(shot.size(), QSize(300, 200)) << "not the terminal's window";
    EXPECT_EQ(pixelsLike(shot, QColor(0, 0, 255)), 0) << "the password manager went to the model through the terminal";
    ASSERT_TRUE(waitUntil([&] { return repliesStored(); }, 30000)) << "the reply was not stored";

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
}
