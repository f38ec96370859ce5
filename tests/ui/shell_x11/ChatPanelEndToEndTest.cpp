#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/LaunchedApp.h"
#include "support/ModelStream.h"
#include "support/TempDir.h"
#include "support/TestScreenshots.h"
#include "support/TestWait.h"
#include "support/X11EndToEndTest.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"
#include "support/X11Tray.h"
#include "chat/ChatOverlayView.h"
#include "shell/ChatPanelController.h"
#include "theme/Theme.h"

namespace {

const QString userText = QStringLiteral("Book the dentist for Friday");

// A few pieces, as a model streams.
FakeResponse piecewise(const QString& text)
{
    QStringList pieces;
    const qsizetype step = qMax<qsizetype>(1, text.size() / 4);
    for (qsizetype at = 0; at < text.size(); at += step)
        pieces << text.mid(at, step);
    return streamedReply(pieces);
}

// The real program under the test display, its endpoints on the loopback server, in a data folder of its own.
class RunningApp
{
public:
    RunningApp(const QString& displayName, const FakeHttpServer& server, const TempDir& home, const QString& theme,
               bool onboarded = true)
    {
        QDir().mkpath(home.file("data/TobbinDaror"));
        // Set up before, with calendar access granted and the theme chosen.
        home.write(
            "data/TobbinDaror/settings.json",
            QJsonDocument(QJsonObject{{"hasCompletedOnboarding", onboarded}, {"themePreference", theme}}).toJson());
        home.write("data/TobbinDaror/calendar-access.json", R"({"events": "granted"})");
        QProcessEnvironment env = appEnvironment(displayName, server, home);
        env.insert("QUILLMERE_CALENDAR_DIR", home.file("calendars"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QUILLMERE_BINARY), {});
    }

    // Launches the program once more, as a person does from the menu while it runs; its exit code, -1 when it did
    // not end in time.
    int launchAgain() const
    {
        QProcess second;
        second.setProcessEnvironment(process.processEnvironment());
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(QStringLiteral(QUILLMERE_BINARY), {});
        if (!second.waitForFinished(60000)) {
            second.kill();
            second.waitForFinished();
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    ~RunningApp()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(30000))
                process.kill();
        }
    }

    QProcess process;
};

// The centre of the topmost run of pixels in exactly this colour at least `minWidth` wide, scanning from the top:
// a filled button drawn in the accent.
std::optional<QPoint> filledArea(const QImage& image, QColor colour, int minWidth)
{
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = image.pixelColor(x, y).rgb() == colour.rgb() ? run + 1 : 0;
            if (run >= minWidth) {
                int bottom = y;
                while (bottom + 1 < image.height() && image.pixelColor(x, bottom + 1).rgb() == colour.rgb())
                    ++bottom;
                return QPoint(x - run / 2, (y + bottom) / 2);
            }
        }
    }
    return std::nullopt;
}

int icsFiles(const QString& root)
{
    int n = 0;
    QDirIterator it(root, {"*.ics"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// Whether the window manager shows the window on every workspace and keeps it out of the taskbar and the pager, as
// far as it supports those states.
bool pinnedToAllWorkspaces(const X11Display& display, X11Display::WindowId window)
{
    const QList<std::uint32_t> supported = windowProperty32(display.connection(), display.root(), "_NET_SUPPORTED");
    const QList<std::uint32_t> states = windowProperty32(display.connection(), window, "_NET_WM_STATE");
    for (const char* name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const std::uint32_t state = internAtom(display.connection(), name);
        if (supported.contains(state) && !states.contains(state))
            return false;
    }
    return windowProperty32(display.connection(), window, "_NET_WM_DESKTOP") == QList<std::uint32_t>{0xFFFFFFFF};
}

// Asks the window manager to minimize a window, as its title bar's button does (ICCCM WM_CHANGE_STATE, IconicState).
void minimize(const X11Display& display, X11Display::WindowId window)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(display.connection(), "WM_CHANGE_STATE");
    event.data.data32[0] = 3;
    xcb_send_event(display.connection(), 0, display.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(display.connection());
}

// Whether another client holds the pointer, as the window manager does while it resizes a window.
bool pointerGrabbed(const X11Display& display)
{
    xcb_connection_t* c = display.connection();
    xcb_grab_pointer_reply_t* grab =
        xcb_grab_pointer_reply(c,
                               xcb_grab_pointer(c, 0, display.root(), 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
                               nullptr);
    const bool elsewhere = grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    std::free(grab);
    return elsewhere;
}

// Resizes a window as a person does: the window manager's frame dragged by its bottom-right corner.
bool dragResize(X11Input& input, X11Display::WindowId window, QPoint by)
{
    // Alt with the right button resizes from the nearest corner in openbox.
    const QRect client = input.geometry(window);
    const QPoint from(client.right() - 20, client.bottom() - 20);
    bool ok = input.moveTo(from) && input.keyDown(X11Input::AltL) && input.buttonDown(3) &&
              waitUntil([&] { return pointerGrabbed(input.display()); });
    // A hand moves in steps, and the window manager answers each before the next.
    for (int step = 1; step <= 10 && ok; ++step) {
        ok = input.moveTo(from + by * step / 10);
        waitUntil([] { return false; }, 50);
    }
    return input.buttonUp(3) && input.keyUp(X11Input::AltL) && ok;
}

class ChatPanelEndToEndTest : public X11EndToEndTest
{
protected:
    // Clicks the buddy and waits for the panel to open with the buddy docked in it (the empty pet window is gone).
    X11Display::WindowId openPanel(const RunningApp& app)
    {
        const X11Display::WindowId pet = clickBuddyOf(*input, app.process.processId());
        EXPECT_NE(pet, 0u) << "no buddy";
        if (!pet)
            return 0;
        const X11Display::WindowId panel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 30000);
        EXPECT_NE(panel, 0u) << "the panel did not open";
        EXPECT_TRUE(waitUntil([&] { return !input->display().isViewable(pet); }, 10000)) << "the buddy did not dock";
        // Typing goes to the focused window: wait for the window manager to hand it over.
        EXPECT_TRUE(waitUntil([&] { return hasFocus(input->display(), panel); }, 10000))
            << "the panel did not take the focus";
        // The open animation (0.4 s) and the landing bounce are over.
        waitUntil([] { return false; }, 1200);
        return panel;
    }

    // Answers a chat turn whose request holds `said` with `reply`, streamed, and counts those turns in `turns`; the
    // newest message of every chat turn goes to lastChatTurn.
    void answerChatTurns(QByteArray said, QString reply, int& turns)
    {
        server.setHandler([this, said, reply, &turns](const FakeRequest& request) -> std::optional<FakeResponse> {
            if (!request.path.endsWith("chat/completions") || request.body.contains("response_format"))
                return std::nullopt;
            const QJsonArray messages = QJsonDocument::fromJson(request.body)["messages"].toArray();
            lastChatTurn = messages.isEmpty() ? QString() : messages.last()["content"].toString();
            if (!request.body.contains(said))
                return std::nullopt;
            ++turns;
            return piecewise(reply);
        });
    }

    QString lastChatTurn;
};

TEST_F(ChatPanelEndToEndTest, AMessageGetsAStreamedProposalWhoseConfirmationWritesTheEvent)
{
    const QString reply = QStringLiteral("I'll put it in your calendar.\n```daror-actions\n"
                                         R"({"actions": [{"type": "propose_calendar_event", "proposalId": "dentist",)"
                                         R"( "title": "Dentist", "start": "2030-03-15T09:00:00Z"}]})"
                                         "\n```");
    int chatRequests = 0;
    answerChatTurns(userText.toUtf8(), reply, chatRequests);
    TempDir home;
    RunningApp app(displayName, server, home, QStringLiteral("light"));
    ASSERT_TRUE(app.process.waitForStarted());

    const X11Display::WindowId panel = openPanel(app);
    ASSERT_NE(panel, 0u);
    saveScreenshot(input->grab(panel), QStringLiteral("chat-panel-light.png"));

    // The input has the focus on opening: type and send.
    ASSERT_TRUE(input->typeText(userText + "\n"));
    ASSERT_TRUE(waitUntil([&] { return chatRequests == 1; }, 30000)) << "the message never reached the model";

    // The card's "Confirm" is the one button filled with the accent.
    const QColor accent = Theme::accentFill(AccentChoice::coral, Appearance::light);
    std::optional<QPoint> confirm;
    ASSERT_TRUE(waitUntil([&] { return (confirm = filledArea(input->grab(panel), accent, 24)).has_value(); }, 30000))
        << "no proposal card";
    saveScreenshot(input->grab(panel), QStringLiteral("chat-panel-proposal.png"));
    EXPECT_EQ(icsFiles(home.file("calendars")), 0) << "nothing is written before the confirmation";

    const QRect frame = input->geometry(panel);
    input->click(frame.topLeft() + *confirm);
    ASSERT_TRUE(waitUntil([&] { return icsFiles(home.file("calendars")) == 1; }, 30000)) << "no event written";
    // The card goes once its proposal is carried out; a second click where it was writes nothing more.
    EXPECT_TRUE(waitUntil([&] { return !filledArea(input->grab(panel), accent, 24); }, 10000));
    input->click(frame.topLeft() + *confirm);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(icsFiles(home.file("calendars")), 1);
    EXPECT_EQ(chatRequests, 1);

    QDirIterator it(home.file("calendars"), {"*.ics"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(it.hasNext());
    QFile ics(it.next());
    ASSERT_TRUE(ics.open(QIODevice::ReadOnly));
    const QByteArray text = ics.readAll();
    EXPECT_TRUE(text.contains("SUMMARY:Dentist")) << text.toStdString();
    EXPECT_TRUE(text.contains("20300315T090000Z")) << text.toStdString();

    app.process.terminate();
    ASSERT_TRUE(app.process.waitForFinished(30000));
    EXPECT_EQ(app.process.exitCode(), 0);
}

TEST_F(ChatPanelEndToEndTest, TheOpenPanelDrawsInTheDarkTheme)
{
    TempDir home;
    RunningApp app(displayName, server, home, QStringLiteral("dark"));
    ASSERT_TRUE(app.process.waitForStarted());
    const X11Display::WindowId panel = openPanel(app);
    ASSERT_NE(panel, 0u);
    // The header's background, right of the title, once the window manager shows the finished frame.
    const QColor background = ZezerEzudu::background().dark;
    QImage shot;
    waitUntil(
        [&] {
            shot = input->grab(panel);
            return !shot.isNull() && shot.pixelColor(shot.width() / 2, 4).rgb() == background.rgb();
        },
        10000);
    saveScreenshot(shot, QStringLiteral("chat-panel-dark.png"));
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 4).rgb(), background.rgb())
        << shot.pixelColor(shot.width() / 2, 4).name().toStdString() << " vs " << background.name().toStdString();
}

TEST_F(ChatPanelEndToEndTest, ThePanelsFrameStaysInsideTheWorkAreaNearItsEdges)
{
    const struct
    {
        const char* name;
        // Where the buddy is dragged to: a corner of the work area.
        bool top;
    } cases[] = {{"top-right corner", true}, {"bottom-right corner", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        RunningApp app(displayName, server, home, QStringLiteral("light"));
        ASSERT_TRUE(app.process.waitForStarted());
        const X11Display& display = input->display();
        const qint64 pid = app.process.processId();
        X11Display::WindowId pet = 0;
        ASSERT_TRUE(waitUntil([&] { return (pet = buddyWindowOf(display, pid)) != 0; }, 60000));
        const QRect area = workArea(display);
        ASSERT_FALSE(area.isEmpty());

        // Drag the buddy into the corner, in steps as a hand moves.
        const QRect start = input->geometry(pet);
        const QPoint grip(start.center().x(), start.top() + start.height() / 3);
        const QPoint shift(area.right() - start.right(),
                           c.top ? area.top() - start.top() : area.bottom() - start.bottom());
        ASSERT_TRUE(input->moveTo(grip));
        ASSERT_TRUE(input->buttonDown());
        for (int step = 1; step <= 10; ++step)
            ASSERT_TRUE(input->moveTo(grip + shift * step / 10));
        ASSERT_TRUE(input->buttonUp());
        ASSERT_TRUE(waitUntil([&] { return input->geometry(pet).topLeft() == start.topLeft() + shift; }))
            << "the buddy was not dragged";

        const X11Display::WindowId panel = openPanel(app);
        ASSERT_NE(panel, 0u);
        const QRect frame = frameOf(display, panel);
        EXPECT_GT(frame.height(), input->geometry(panel).height()) << "the panel has no title bar";
        EXPECT_TRUE(waitUntil([&] { return area.contains(frameOf(display, panel)); }, 10000))
            << "frame " << frameOf(display, panel).x() << "," << frameOf(display, panel).y() << " " << frame.width()
            << "x" << frame.height() << " in the work area " << area.x() << "," << area.y() << " " << area.width()
            << "x" << area.height();
    }
}

TEST_F(ChatPanelEndToEndTest, APanelTheUserResizedReopensAtThatSize)
{
    TempDir home;
    RunningApp app(displayName, server, home, QStringLiteral("light"));
    ASSERT_TRUE(app.process.waitForStarted());
    X11Display::WindowId panel = openPanel(app);
    ASSERT_NE(panel, 0u);
    const QSize before = input->geometry(panel).size();
    ASSERT_TRUE(dragResize(*input, panel, QPoint(-30, -80)));
    QSize chosen;
    ASSERT_TRUE(waitUntil([&] {
        chosen = input->geometry(panel).size();
        return chosen.width() <= before.width() - 25 && chosen.height() <= before.height() - 70;
    })) << "the resize was not made";
    // Settled: the window manager is done with it.
    waitUntil([] { return false; }, 500);
    chosen = input->geometry(panel).size();

    // Ctrl+Shift+K closes the focused panel and opens it again.
    const QList<unsigned> toggle = {X11Input::ControlL, X11Input::ShiftL, 'k'};
    ASSERT_TRUE(input->pressChord(toggle));
    ASSERT_TRUE(waitUntil([&] { return !input->display().isViewable(panel); }, 10000)) << "the panel did not close";
    ASSERT_TRUE(input->pressChord(toggle));
    // In a window of its own: the closed panel gave its old one back.
    panel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 10000);
    ASSERT_NE(panel, 0u) << "the panel did not reopen";
    QSize reopened;
    EXPECT_TRUE(waitUntil([&] { return (reopened = input->geometry(panel).size()) == chosen; }, 5000))
        << "reopened at " << reopened.width() << "x" << reopened.height() << ", left at " << chosen.width() << "x"
        << chosen.height();
}

TEST_F(ChatPanelEndToEndTest, ATapOnThePanelsBareStripLeavesItInPlaceAndADragMovesIt)
{
    int chatRequests = 0;
    answerChatTurns(userText.toUtf8(), QStringLiteral("Done."), chatRequests);
    TempDir home;
    RunningApp app(displayName, server, home, QStringLiteral("light"));
    ASSERT_TRUE(app.process.waitForStarted());
    const X11Display::WindowId panel = openPanel(app);
    ASSERT_NE(panel, 0u);
    const QRect before = input->geometry(panel);
    // The bare strip below the input, right of the docked buddy.
    const QPoint strip(before.left() + ChatOverlayView::inputLeading + 120, before.bottom() - 3);

    // A touchpad's tap: press and release a millisecond apart, then the hand moves on. On a busy machine the window
    // manager lets the tap through only once the hand has moved, and the release comes where the pointer is then.
    ASSERT_TRUE(input->moveTo(strip));
    ASSERT_TRUE(input->buttonDown());
    ASSERT_TRUE(input->buttonUp());
    for (int step = 1; step <= 5; ++step)
        ASSERT_TRUE(input->moveTo(strip + QPoint(-16, -12) * step));
    // The user types on: a window manager moving the panel would take the keys, and the text would not go out whole.
    ASSERT_TRUE(input->typeText(userText + "\n"));
    ASSERT_TRUE(waitUntil([&] { return chatRequests == 1; }, 30000))
        << "the typing did not reach the panel whole; the model got \"" << lastChatTurn.toStdString()
        << "\", the keyboard is " << (X11Tray::keyboardGrabbed(input->display()) ? "held" : "free");
    EXPECT_FALSE(pointerGrabbed(input->display())) << "the panel is stuck to the pointer";
    EXPECT_EQ(input->geometry(panel).topLeft(), before.topLeft()) << "the tap moved the panel";

    // A drag from the same strip still moves it, and lets go of the pointer at the release. The hand goes on once
    // the panel follows it: the window manager holds the pointer and the keyboard while it moves a window.
    const QPoint shift(-120, -90);
    ASSERT_TRUE(input->moveTo(strip));
    ASSERT_TRUE(input->buttonDown());
    ASSERT_TRUE(input->moveTo(strip + shift / 10));
    ASSERT_TRUE(waitUntil([&] { return X11Tray::keyboardGrabbed(input->display()); }, 10000))
        << "the drag did not start a move";
    for (int step = 2; step <= 10; ++step)
        ASSERT_TRUE(input->moveTo(strip + shift * step / 10));
    ASSERT_TRUE(input->buttonUp());
    QPoint moved;
    EXPECT_TRUE(waitUntil([&] {
        moved = input->geometry(panel).topLeft() - before.topLeft();
        return moved.x() <= shift.x() * 3 / 4 && moved.y() <= shift.y() * 3 / 4 &&
               !X11Tray::keyboardGrabbed(input->display());
    })) << "the drag moved the panel by "
        << moved.x() << "," << moved.y();
}

TEST_F(ChatPanelEndToEndTest, AClosedPanelGivesItsWindowBackAndReopensPinnedWithTheDraft)
{
    int chatRequests = 0;
    answerChatTurns(userText.toUtf8(), QStringLiteral("Noted."), chatRequests);
    TempDir home;
    RunningApp app(displayName, server, home, QStringLiteral("light"));
    ASSERT_TRUE(app.process.waitForStarted());
    const X11Display& display = input->display();
    const qint64 pid = app.process.processId();
    X11Display::WindowId panel = openPanel(app);
    ASSERT_NE(panel, 0u);
    EXPECT_TRUE(waitUntil([&] { return pinnedToAllWorkspaces(display, panel); }, 10000));
    // A draft, left unsent.
    const QString draft = QStringLiteral("Book the dentist");
    ASSERT_TRUE(input->typeText(draft));

    const QList<unsigned> toggle = {X11Input::ControlL, X11Input::ShiftL, 'k'};
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(input->pressChord(toggle));
        // Not merely unmapped: the window itself is gone.
        EXPECT_TRUE(waitUntil([&] { return input->geometry(panel).isEmpty(); }, 10000))
            << "the closed panel kept its window";
        EXPECT_EQ(input->findWindow(QStringLiteral("Quillmere Chat")), 0u);
        EXPECT_TRUE(waitUntil([&] { return buddyWindowOf(display, pid) != 0; }, 10000)) << "the buddy did not leave";

        ASSERT_TRUE(input->pressChord(toggle));
        panel = input->waitForWindow(QStringLiteral("Quillmere Chat"), 10000);
        ASSERT_NE(panel, 0u) << "the panel did not reopen";
        EXPECT_TRUE(waitUntil([&] { return pinnedToAllWorkspaces(display, panel); }, 10000))
            << "the reopened panel is not on every workspace";
        EXPECT_TRUE(waitUntil([&] { return buddyWindowOf(display, pid) == 0; }, 10000)) << "the buddy did not dock";
        EXPECT_TRUE(waitUntil([&] { return hasFocus(display, panel); }, 10000))
            << "the panel did not take the focus";
        // The open animation (0.4 s) and the landing bounce are over.
        waitUntil([] { return false; }, 1200);
    }

    // Minimized by the window manager, it keeps its window and comes back in it.
    minimize(display, panel);
    ASSERT_TRUE(waitUntil([&] { return !display.isViewable(panel); }, 10000)) << "the panel was not minimized";
    waitUntil([] { return false; }, 500);
    EXPECT_FALSE(input->geometry(panel).isEmpty()) << "minimizing gave the window back";
    ASSERT_TRUE(input->pressChord(toggle));
    EXPECT_TRUE(waitUntil([&] { return display.isViewable(panel); }, 10000)) << "the minimized panel did not return";
    EXPECT_TRUE(waitUntil([&] { return hasFocus(display, panel); }, 10000));

    // The draft is still in the input, which has the focus again: finish it and send.
    ASSERT_TRUE(input->typeText(userText.mid(draft.size()) + "\n"));
    EXPECT_TRUE(waitUntil([&] { return chatRequests == 1; }, 30000)) << "the draft did not survive the closes";
}

TEST_F(ChatPanelEndToEndTest, ASecondLaunchBringsThePanelForwardWithTheBuddyDrawnInIt)
{
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        SCOPED_TRACE(theme.toStdString());
        TempDir home;
        RunningApp app(displayName, server, home, theme);
        ASSERT_TRUE(app.process.waitForStarted());
        const X11Display& display = input->display();
        const X11Display::WindowId panel = openPanel(app);
        ASSERT_NE(panel, 0u);
        // The buddy's corner of the panel, where it hangs over the panel's bottom edge.
        const QRect dock = ChatPanelController::dockRect(input->geometry(panel));
        const QImage before = display.grabRect(dock);
        ASSERT_FALSE(before.isNull());
        // The colours the buddy and the panel show there: a breath moves them, the empty pet window brings another.
        QSet<QRgb> colours;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                colours.insert(before.pixel(x, y));

        // Another application in front, then the program launched again from the menu.
        X11TestWindow other(displayName, "other", "Other", QStringLiteral("Other"), input->geometry(panel), 0x808080);
        ASSERT_TRUE(other.waitUntilActive());
        EXPECT_EQ(app.launchAgain(), 0);
        EXPECT_TRUE(waitUntil([&] { return hasFocus(display, panel); }, 10000))
            << "the panel with the buddy in it did not come forward";
        EXPECT_EQ(buddyWindowOf(display, app.process.processId()), 0u) << "the empty pet window showed";
        const QImage after = display.grabRect(dock);
        ASSERT_FALSE(after.isNull());
        saveScreenshot(after, QStringLiteral("second-launch-docked-buddy-%1.png").arg(theme));
        int foreign = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                foreign += !colours.contains(after.pixel(x, y));
        EXPECT_LE(foreign, 10) << "the buddy in the panel shows as a silhouette in another colour";
    }
}

TEST_F(ChatPanelEndToEndTest, CtrlQQuitsFromEveryWindow)
{
    const struct
    {
        const char* name;
        bool onboarded;
    } cases[] = {{"the chat panel", true}, {"the setup assistant", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        RunningApp app(displayName, server, home, QStringLiteral("light"), c.onboarded);
        ASSERT_TRUE(app.process.waitForStarted());
        X11Display::WindowId window = 0;
        if (c.onboarded) {
            window = openPanel(app);
        } else {
            window = input->waitForWindow(QStringLiteral("Quillmere Setup"), 60000);
            EXPECT_TRUE(waitUntil([&] { return hasFocus(input->display(), window); }, 10000));
        }
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(hasFocus(input->display(), window));
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, 'q'}));
        ASSERT_TRUE(app.process.waitForFinished(30000)) << "Ctrl+Q did not quit";
        EXPECT_EQ(app.process.exitCode(), 0);
    }
}

} // namespace
