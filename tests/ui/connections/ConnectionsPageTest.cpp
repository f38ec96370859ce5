/*
 * Drives the Connections settings page as a user would, by typing, pressing and switching, and
 * compares what it shows with what reaches settings, the secret store, the disk, the log and the
 * fake Canvas server. The fixture builds a coordinator over these fakes, at the latest when a test
 * opens the page, so a test can prepare files or replace a fake first. A connect runs
 * asynchronously, so tests wait for the sync and the writes to end before they read results. A
 * rule that runs through the Canvas tests is that the token must not turn up in messages, logs or
 * the stored sync data, however a server echoes it.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "../settings/SettingsFixture.h"
#include "blocks/StatusPill.h"
#include "integrations/CanvasService.h"
#include "platform/VdirCalendarProvider.h"
#include "settings/ConnectionsCanvas.h"
#include "settings/ConnectionsSettingsPage.h"
#include "settings/SectionHeader.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsSymbolView.h"
#include "storage/InMemorySecretStore.h"
#include "support/CoordinatorFakes.h"
#include "support/QtPrinters.h"
#include "theme/Theme.h"
#include "util/Log.h"

namespace {

// An unmistakable text, so a search for it or a piece of it finds a leak. Its hyphens matter too:
// the escaping tests below rewrite them.
const QString secretToken = QStringLiteral("tok-SECRET-7f3a");

// A keyring that never answers: writes are lost, reads give nothing.
class AbsentSecretStore : public SecretStore
{
public:
    std::optional<QByteArray> read(const QString&, const QString&) override { return std::nullopt; }
    void write(const QString&, const QString&, const QByteArray&) override {}
    void remove(const QString&, const QString&) override {}
};

// The Connections page over a coordinator whose Canvas is the fake server (also for the built-in address), whose
// calendar access is answered by a script and whose screen permission is scripted.
class ConnectionsPageTest : public SettingsFixture
{
protected:
    // The default server answers the course list with an empty array, so a sync succeeds with 0
    // courses and 0 deadlines. Tests of failures put their own handler in its place.
    void SetUp() override
    {
        server.setHandler([](const FakeRequest& request) -> std::optional<FakeResponse> {
            if (request.path == QLatin1String("/api/v1/courses"))
                return FakeResponse::json("[]");
            return std::nullopt;
        });
    }

    // Kept apart from SetUp so that a test can write settings files or pass another secret store
    // before the coordinator exists.
    void build(std::shared_ptr<SecretStore> store = nullptr)
    {
        AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString(), &clock);
        QProcessEnvironment environment = *options.environment;
        // Points the built-in Canvas address at the fake server, so a connect with no typed
        // address stays on this machine.
        environment.insert(QStringLiteral("CANVAS_BASE_URL"), server.baseUrl().toString());
        options.environment = environment;
        options.secretStore = store ? store : secrets;
        options.permissions = permissions;
        // Reads answer when it is called, so a test can change the scripted reply between two
        // presses. Every question is noted with the entity and folder it named.
        options.calendarAccessPrompter = [this](CalendarEntity entity, QString folder) -> QCoro::Task<bool> {
            asked.append({entity, folder});
            co_return answer;
        };
        options.calendarProvider = VdirCalendarProvider::asking(data.path(), QProcessEnvironment::systemEnvironment(),
                                                                options.calendarAccessPrompter);
        coordinator = std::make_unique<AppCoordinator>(options);
    }

    // Builds a coordinator only if the test has not made one, so a test's own options are kept.
    // Gives null if the selected page is of another type.
    ConnectionsSettingsPage* open()
    {
        if (!coordinator)
            build();
        openWindow();
        return qobject_cast<ConnectionsSettingsPage*>(select(SettingsCategory::connections));
    }

    // Asks with an empty environment, so a token set in the environment of the machine cannot pass
    // for a stored one.
    std::optional<QString> storedToken() const { return coordinator->settings().canvasAPIToken(QProcessEnvironment()); }
    // Waits for the sync first and then for the writes. A sync that does not end in time makes
    // this false without waiting for the writes.
    bool connectDone() const
    {
        return waitUntil([&] { return !state().canvasSyncing; }) && writesDone();
    }
    // As the user types: replaces the field's text, so the field reports the edit.
    static void type(QLineEdit* field, const QString& text)
    {
        // Selecting everything first makes the insert a replacement. setText() would not do, as it
        // does not emit textEdited.
        field->selectAll();
        if (text.isEmpty())
            field->del();
        else
            field->insert(text);
    }
    // A missing pill reads as empty text, which fails a comparison instead of crashing.
    static QString pillText(const StatusPill* pill) { return pill ? pill->text() : QString(); }
    // Asks whether the widget would be visible within its window, so a widget inside a hidden
    // parent counts as not shown, and so does null.
    static bool shown(const QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

    // These two are shared with the coordinator, so a test can look into the store or change a
    // permission after the build.
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<ScriptedPermissions> permissions = std::make_shared<ScriptedPermissions>();
    QList<std::pair<CalendarEntity, QString>> asked;
    bool answer = false;
};

TEST_F(ConnectionsPageTest, ConnectButtonFollowsTheTrimmedToken)
{
    ConnectionsSettingsPage* page = open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(pillText(page->canvasPill()), QStringLiteral("Not connected"));
    EXPECT_TRUE(shown(page->tokenField()));
    EXPECT_EQ(page->tokenField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(shown(page->syncButton()));
    // Blanks, tabs and line breaks alone do not count as a token, while " x " does, since "x" is
    // left after trimming. Trimming decides the button only; the next test shows that the text is
    // stored as typed.
    const QList<std::pair<QString, bool>> cases{{QString(), false},
                                                {QStringLiteral("   "), false},
                                                {QStringLiteral(" \n\t"), false},
                                                {QStringLiteral(" x "), true}};
    for (const auto& [token, enabled] : cases) {
        type(page->tokenField(), token);
        EXPECT_EQ(page->connectButton()->isEnabled(), enabled) << token.toStdString();
    }
}

TEST_F(ConnectionsPageTest, ConnectWithNoAddressStoresTheBuiltInOneAndTheTokenAsTyped)
{
    // Starts before the page opens, so the search for the token covers the log of the whole test.
    LogCapture log;
    ConnectionsSettingsPage* page = open();
    // With the address field emptied, the connect must fall back on the built-in address.
    type(page->addressField(), QString());
    const QString typed = QStringLiteral("  ") + secretToken + QStringLiteral(" ");
    type(page->tokenField(), typed);
    page->connectButton()->click();
    // Read straight after the click, before the event loop has run, so the button must be disabled
    // within the click itself.
    EXPECT_FALSE(page->connectButton()->isEnabled()) << "no second connect while one runs";
    ASSERT_TRUE(connectDone());

    // The settings keep the real default address; the environment redirects the requests without
    // being written to the settings.
    EXPECT_EQ(stored().canvasBaseURL, AppSettings::defaultCanvasBaseURL());
    EXPECT_TRUE(stored().canvasSyncEnabled);
    EXPECT_EQ(storedToken(), typed);
    ASSERT_GE(server.requestCount(), 1) << "the built-in address is the fake here, through CANVAS_BASE_URL";
    EXPECT_EQ(server.lastRequest().path, QStringLiteral("/api/v1/courses"));

    EXPECT_EQ(page->canvasMessage()->text(), QStringLiteral("synced 0 courses, 0 deadlines"));
    EXPECT_EQ(pillText(page->canvasPill()), QStringLiteral("Connected"));
    EXPECT_FALSE(shown(page->addressField()));
    EXPECT_TRUE(shown(page->canvasSyncSwitch()));
    EXPECT_TRUE(page->canvasSyncSwitch()->isChecked());
    EXPECT_TRUE(shown(page->deadlineSwitch()));
    EXPECT_EQ(page->lastSync()->text(), QStringLiteral("ok"));
    EXPECT_EQ(page->syncButton()->text(), QStringLiteral("Sync now"));
    // Once it is stored, the token is dropped from both the state and the field, so neither holds
    // it any longer than the connect needs it.
    EXPECT_TRUE(state().canvasToken.isEmpty());
    EXPECT_TRUE(page->tokenField()->text().isEmpty());
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(secretToken)) << line.toStdString();

    // Sync now switches Canvas sync on again.
    page->canvasSyncSwitch()->click();
    ASSERT_TRUE(writesDone());
    EXPECT_FALSE(stored().canvasSyncEnabled);
    // The switch was turned off just before, so a setting that is on afterwards can only come from
    // this press.
    page->syncButton()->click();
    ASSERT_TRUE(connectDone());
    EXPECT_TRUE(stored().canvasSyncEnabled);
    EXPECT_EQ(storedToken(), typed);
}

TEST_F(ConnectionsPageTest, AFailedSyncShowsItsLineWithoutTheToken)
{
    struct Case
    {
        FakeResponse response;
        QString line;
    };
    // The second body repeats the token in the middle of its text. Just the start of the line is
    // compared here, and the redacted form is checked word for word in the next test.
    const QList<Case> cases{
        {FakeResponse::withStatus(401), QStringLiteral("Canvas token rejected (401) — generate a fresh token")},
        {FakeResponse::text("bad token " + secretToken.toUtf8() + " for you", 500),
         QStringLiteral("Canvas error 500: bad token")},
    };
    ConnectionsSettingsPage* page = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // The handler holds its own copy of the response, because it stays installed on the server
        // after this round's case is gone.
        server.setHandler([response = c.response](const FakeRequest&) { return response; });
        type(page->addressField(), server.baseUrl().toString());
        type(page->tokenField(), secretToken);
        page->connectButton()->click();
        ASSERT_TRUE(connectDone());
        EXPECT_TRUE(page->canvasMessage()->text().startsWith(c.line)) << page->canvasMessage()->text().toStdString();
        EXPECT_FALSE(page->canvasMessage()->text().contains(secretToken));
        EXPECT_EQ(pillText(page->canvasPill()), QStringLiteral("Connected")) << "the token is kept for another try";
        EXPECT_TRUE(page->syncButton()->isEnabled());
        // Brings back the form with its address and token fields, which the next case types into.
        page->disconnectButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !state().hasCanvasToken; }));
    }
}

TEST_F(ConnectionsPageTest, AnErrorPageEchoingTheTokenAsSentIsOneLineWithoutIt)
{
    // Typed with blanks around it: stored as typed, read by the server without them, and echoed that way.
    const QString typed = QStringLiteral("  ") + secretToken + QStringLiteral(" ");
    // 341 characters in all. The first 200 are 40 x, a space and 159 y, and that is where the
    // expected line is cut, so the token behind them is not reached.
    const QByteArray longReason = QByteArray(40, 'x') + " " + QByteArray(300, 'y');
    struct Case
    {
        QByteArray body;
        QString line;
    };
    // Echoed in another escaping: the page's entities, a JSON string's escapes.
    const QByteArray entities = secretToken.toUtf8().replace("-", "&#45;");
    // 184 characters plus the 11 of " bad token " make 195, which leaves 5 of the 200 for what
    // follows. The line therefore ends in "[reda": the token is replaced before the text is cut.
    // Cut first, it would end in the first five characters of the token, which no longer match the
    // whole.
    const QByteArray filler(184, 'y');
    // Tags and line breaks go, so an HTML page becomes one line. The JSON body keeps its braces
    // and quotes, but its escapes are resolved so that the token in it is recognised.
    const QList<Case> cases{
        {"bad token " + secretToken.toUtf8() + " <h1>down</h1>",
         QStringLiteral("Canvas error 500: bad token [redacted]")},
        {"<html>\n<body>\n<p>" + longReason + " " + secretToken.toUtf8() + "</p>\n</body>\n</html>",
         "Canvas error 500: " + QString::fromLatin1(longReason.left(200)) + "…"},
        {"bad token " + entities, QStringLiteral("Canvas error 500: bad token [redacted]")},
        {R"({"errors":[{"message":"bad token )" + secretToken.toUtf8().replace("-", "\\u002d") + "\"}]}",
         QStringLiteral(R"(Canvas error 500: {"errors":[{"message":"bad token [redacted]"}]})")},
        // Where the text is cut, five characters into the token.
        {"<p>" + filler + " bad token " + entities + "</p>",
         "Canvas error 500: " + QString::fromLatin1(filler) + QStringLiteral(" bad token [reda…")},
    };
    ConnectionsSettingsPage* page = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        QByteArray authorization;
        // Notes the header as the server received it, then answers every request with this case's
        // error page.
        server.setHandler([&](const FakeRequest& request) -> std::optional<FakeResponse> {
            authorization = request.header("Authorization");
            return FakeResponse::text(c.body, 500);
        });
        type(page->addressField(), server.baseUrl().toString());
        type(page->tokenField(), typed);
        page->connectButton()->click();
        ASSERT_TRUE(connectDone());
        EXPECT_EQ(storedToken(), typed);
        // Three spaces: the one that belongs after "Bearer" and the two typed in front of the
        // token. The blank typed behind it does not arrive. The echo therefore differs from the
        // stored text, and the redaction must match it all the same.
        EXPECT_EQ(authorization, "Bearer   " + secretToken.toUtf8());
        EXPECT_EQ(page->canvasMessage()->text(), c.line);
        QApplication::processEvents();
        // Two pixels of slack over the font's line height, too little for a second line of text.
        EXPECT_LE(page->canvasMessage()->height(), page->canvasMessage()->fontMetrics().height() + 2)
            << "one line high";
        // The diagnostics row is worked out on a refresh, so one is run before the row is read.
        QCoro::waitFor(coordinator->refresh(clock.now()));
        const QString row = coordinator->state().diagnostics.canvasSummary;
        EXPECT_TRUE(row.endsWith("error: " + c.line)) << row.toStdString();
        EXPECT_FALSE(row.contains(secretToken));
        const QByteArray stored = data.read(QStringLiteral("canvas.json"));
        // Proves that the error was saved. Without this, the search for the token below would also
        // pass on an empty or missing file.
        ASSERT_TRUE(stored.contains("Canvas error 500")) << stored.toStdString();
        // Looks for pieces of the token too, so a part left by a cut is found as well as the
        // whole.
        EXPECT_FALSE(stored.contains("tok-") || stored.contains("SECRET")) << stored.toStdString();
        page->disconnectButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !state().hasCanvasToken; }));
    }
}

TEST_F(ConnectionsPageTest, ATokenEchoedPercentEncodedOrInBase64IsShownStoredAndLoggedWithoutIt)
{
    // A token in Canvas's own shape: the account's number, "~" and 64 characters.
    const QString tail = QStringLiteral("dKq2Vw9xT4mLr7Bn").repeated(4);
    // 5 + 64 = 69 bytes, which is 23 groups of three, so the base64 form has 92 characters and
    // needs no padding.
    const QString token = QStringLiteral("1234~") + tail;
    const QByteArray utf8 = token.toUtf8();
    // Its base64 is the same in both alphabets and has no padding; every byte encoded is what some clients send.
    const QList<QByteArray> echoes{
        "1234%7E" + tail.toUtf8(),
        "1234%7e" + tail.toUtf8(),
        utf8.toPercentEncoding("", utf8),
        utf8.toBase64(),
    };
    // One expected line for every echo: whatever the encoding, the whole of it is replaced by a
    // single marker.
    const QString line =
        QStringLiteral(R"(Canvas error 400: {"errors":[{"message":"Invalid access token [redacted]"}]})");
    LogCapture log;
    ConnectionsSettingsPage* page = open();
    for (const QByteArray& echo : echoes) {
        SCOPED_TRACE(echo.toStdString());
        // Emptied in each round, so the log line looked for below cannot be left over from an
        // earlier echo.
        log.clear();
        server.setHandler([&echo](const FakeRequest&) -> std::optional<FakeResponse> {
            return FakeResponse::json(R"({"errors":[{"message":"Invalid access token )" + echo + "\"}]}", 400);
        });
        type(page->addressField(), server.baseUrl().toString());
        type(page->tokenField(), token);
        page->connectButton()->click();
        ASSERT_TRUE(connectDone());
        EXPECT_EQ(page->canvasMessage()->text(), line);

        QCoro::waitFor(coordinator->refresh(clock.now()));
        EXPECT_TRUE(coordinator->state().diagnostics.canvasSummary.endsWith("error: " + line))
            << coordinator->state().diagnostics.canvasSummary.toStdString();
        EXPECT_TRUE(data.read(QStringLiteral("canvas.json")).contains("[redacted]"));

        // The next poll's sync fails the same way and says so in the log.
        clock.advanceSeconds(2 * 60 * 60);
        QCoro::waitFor(coordinator->pollOnce(clock.now()));
        ASSERT_TRUE(writesDone());
        // Compares whole log lines, so text added before or after the message would fail this.
        EXPECT_TRUE(log.lines().contains("daror: canvas sync failed: " + line)) << log.lines().join('\n').toStdString();

        const QByteArray stored = data.read(QStringLiteral("canvas.json"));
        // Searches for the echo as sent and for the 64 characters alone, which would also reveal a
        // token that was decoded but not removed.
        EXPECT_FALSE(stored.contains(echo) || stored.contains(tail.toUtf8())) << stored.toStdString();
        for (const QString& logged : log.lines())
            EXPECT_FALSE(logged.contains(QString::fromLatin1(echo)) || logged.contains(tail)) << logged.toStdString();
        page->disconnectButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !state().hasCanvasToken; }));
    }
}

TEST_F(ConnectionsPageTest, PlainHttpAddressIsRefusedBeforeAnythingIsStoredOrSent)
{
    // An address without a scheme is refused like http and ftp; it is not completed to https.
    const QStringList addresses{QStringLiteral("http://canvas.school.example"), QStringLiteral("canvas.school.example"),
                                QStringLiteral("ftp://canvas.school.example")};
    ConnectionsSettingsPage* page = open();
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        type(page->addressField(), address);
        type(page->tokenField(), secretToken);
        page->connectButton()->click();
        // Read without waiting: the refusal happens within the click, before any sync starts.
        EXPECT_EQ(page->canvasMessage()->text(), ConnectionsCanvas::insecureAddressNotice());
        EXPECT_FALSE(page->canvasMessage()->text().contains(secretToken));
        EXPECT_FALSE(state().canvasSyncing);
        EXPECT_TRUE(page->connectButton()->isEnabled()) << "the user can mend the address and connect again";
        ASSERT_TRUE(writesDone());
        // The settings still have their defaults after each address, so a refused one leaves no
        // half-made connection behind.
        EXPECT_EQ(stored().canvasBaseURL, AppSettings::defaultCanvasBaseURL());
        EXPECT_FALSE(stored().canvasSyncEnabled);
        EXPECT_FALSE(storedToken());
    }
    // Counted once after the loop, which covers the three addresses together.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ConnectionsPageTest, SyncNowRefusesAStoredPlainHttpAddress)
{
    // Written before the build, as if an earlier run had left this address. It gets round the
    // check made on connect, so "Sync now" has to check the address itself.
    data.write(QStringLiteral("settings.json"), R"({"canvasBaseURL": "http://canvas.school.example"})");
    build();
    // Put straight into the store, so the page starts as connected without a connect, which would
    // have refused the address.
    secrets->write(KeychainHelper::serviceName(), KeychainHelper::canvasAPITokenAccount(), secretToken.toUtf8());
    ConnectionsSettingsPage* page = open();
    ASSERT_EQ(pillText(page->canvasPill()), QStringLiteral("Connected"));
    page->syncButton()->click();
    EXPECT_EQ(page->canvasMessage()->text(), ConnectionsCanvas::insecureAddressNotice());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ConnectionsPageTest, AKeyringThatDoesNotAnswerIsLoggedAndSaid)
{
    LogCapture log;
    // This store reports no error: write() returns nothing and just loses the token. The loss
    // shows when the token is read back.
    build(std::make_shared<AbsentSecretStore>());
    ConnectionsSettingsPage* page = open();
    type(page->addressField(), server.baseUrl().toString());
    type(page->tokenField(), secretToken);
    page->connectButton()->click();
    ASSERT_TRUE(connectDone());
    EXPECT_EQ(page->canvasMessage()->text(), ConnectionsCanvas::tokenNotStoredNotice());
    EXPECT_TRUE(log.contains(QStringLiteral("could not store the Canvas token")));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(secretToken)) << line.toStdString();
    // Both the address and the typed token were usable, so a connect that did not look at the
    // store would have sent a request.
    EXPECT_EQ(server.requestCount(), 0) << "nothing is synced with a token that was not kept";
    EXPECT_EQ(pillText(page->canvasPill()), QStringLiteral("Not connected"));
}

TEST_F(ConnectionsPageTest, DisconnectRemovesTheTokenAndSwitchesCanvasOff)
{
    // Both switches start as on, so finding them off later proves that the disconnect wrote them.
    // The address differs from the default, so that keeping it can be told from resetting it.
    data.write(QStringLiteral("settings.json"), R"({"canvasSyncEnabled": true, "canvasDeadlineRemindersEnabled": true,
                                                   "canvasBaseURL": "https://school.example"})");
    build();
    secrets->write(KeychainHelper::serviceName(), KeychainHelper::canvasAPITokenAccount(), secretToken.toUtf8());
    ConnectionsSettingsPage* page = open();
    ASSERT_EQ(pillText(page->canvasPill()), QStringLiteral("Connected"));
    EXPECT_TRUE(page->deadlineSwitch()->isChecked());
    page->disconnectButton()->click();
    // The token's removal is the sign that the disconnect is through. The store, the settings and
    // the page are read after it.
    ASSERT_TRUE(waitUntil([&] { return !state().hasCanvasToken; }));
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(stored().canvasSyncEnabled);
    EXPECT_FALSE(stored().canvasDeadlineRemindersEnabled);
    EXPECT_EQ(stored().canvasBaseURL, QStringLiteral("https://school.example")) << "the address stays";
    EXPECT_EQ(pillText(page->canvasPill()), QStringLiteral("Not connected"));
    EXPECT_TRUE(shown(page->addressField()));
    EXPECT_EQ(page->addressField()->text(), QStringLiteral("https://school.example"));
    EXPECT_TRUE(page->tokenField()->text().isEmpty());
}

TEST_F(ConnectionsPageTest, TheAddressFieldFollowsChangesMadeElsewhereAndSwitchesWriteOnlyTheirOwnKey)
{
    build();
    // Calendar access granted, so its switch is shown.
    data.write(QStringLiteral("calendar-access.json"), R"({"events": "granted"})");
    ConnectionsSettingsPage* page = open();
    // The switch is clicked further down, and without granted access the page would not show it.
    ASSERT_TRUE(shown(page->calendar().toggle));

    // Confirmed in chat while the page is open.
    QCoro::waitFor(coordinator->updateSettings([](AppSettings& s) {
        s.canvasBaseURL = QStringLiteral("https://from-chat.example");
        s.canvasDeadlineRemindersEnabled = true;
    }));
    EXPECT_EQ(page->addressField()->text(), QStringLiteral("https://from-chat.example"));

    // A typed address is kept while the user edits, and a switch elsewhere writes nothing of it.
    type(page->addressField(), QStringLiteral("https://typed.example"));
    // Saving this switch must write its own key alone. If the page saved everything it shows, the
    // half-typed address would go along and overwrite the one set in chat.
    page->calendar().toggle->click();
    ASSERT_TRUE(writesDone());
    EXPECT_TRUE(stored().calendarSyncEnabled);
    EXPECT_EQ(stored().canvasBaseURL, QStringLiteral("https://from-chat.example"));
    EXPECT_TRUE(stored().canvasDeadlineRemindersEnabled);
    EXPECT_EQ(page->addressField()->text(), QStringLiteral("https://typed.example"));
}

TEST_F(ConnectionsPageTest, AllowAccessAsksThroughThePrompterNamingTheCalendarFolder)
{
    struct Case
    {
        CalendarEntity entity;
        bool answer;
    };
    // Denials come before grants because a granted access hides the Allow button. Each entity is
    // refused first, which keeps the button for its second case.
    const QList<Case> cases{{CalendarEntity::events, false},
                            {CalendarEntity::reminders, false},
                            {CalendarEntity::events, true},
                            {CalendarEntity::reminders, true}};
    ConnectionsSettingsPage* page = open();
    // Both settings are on from the start, so a switch that is hidden below is hidden for lack of
    // access and not because its setting is off.
    QCoro::waitFor(coordinator->updateSettings([](AppSettings& s) {
        s.calendarSyncEnabled = true;
        s.remindersSyncEnabled = true;
    }));
    const QString folder = VdirCalendarProvider::rootDirectory(data.path(), QProcessEnvironment::systemEnvironment());
    for (const Case& c : cases) {
        const bool events = c.entity == CalendarEntity::events;
        SCOPED_TRACE((events ? "events " : "reminders ") + std::to_string(c.answer));
        const ConnectionsSettingsPage::PermissionRows& rows = events ? page->calendar() : page->reminders();
        EXPECT_EQ(pillText(rows.pill), QStringLiteral("Not allowed"));
        EXPECT_TRUE(shown(rows.allow));
        EXPECT_TRUE(shown(rows.manage));
        EXPECT_FALSE(shown(rows.toggle)) << "no switch without access, though the setting is on";
        // Cleared in each round, so a count of one means this press asked exactly once.
        asked.clear();
        answer = c.answer;
        rows.allow->click();
        const PermissionState expected = c.answer ? PermissionState::granted : PermissionState::denied;
        // The click only starts the request; the answer arrives through the coordinator's state,
        // which is therefore waited on before the rows are read.
        ASSERT_TRUE(waitUntil([&] {
            const CoordinatorState& s = coordinator->state();
            return (events ? s.calendarPermission : s.remindersPermission) == expected;
        }));
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].first, c.entity);
        EXPECT_EQ(asked[0].second, folder);
        EXPECT_EQ(pillText(rows.pill), c.answer ? QStringLiteral("Allowed") : QStringLiteral("Not allowed"));
        EXPECT_EQ(shown(rows.allow), !c.answer);
        EXPECT_EQ(shown(rows.toggle), c.answer);
        EXPECT_TRUE(shown(rows.manage));
    }
    EXPECT_TRUE(stored().calendarSyncEnabled) << "the setting is kept throughout";
}

TEST_F(ConnectionsPageTest, ScreenAccessUnderX11ShowsAllowedWithNoEnableButton)
{
    // Set before the page opens, so the first state it shows is already the granted one.
    permissions->granted = true;
    ConnectionsSettingsPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return pillText(page->screen().pill) == QStringLiteral("Allowed"); }));
    EXPECT_FALSE(shown(page->screen().allow));
    EXPECT_TRUE(shown(page->screen().manage));
    // The screen row has no switch at all, and code that handles the rows alike must expect this
    // null.
    EXPECT_EQ(page->screen().toggle, nullptr);

    // No display to read: the request is passed on and remembered.
    permissions->granted = false;
    // A change in the scripted permission is not announced. The page sees it after a refresh has
    // asked for it again.
    QCoro::waitFor(coordinator->refresh(clock.now()));
    EXPECT_EQ(pillText(page->screen().pill), QStringLiteral("Not allowed"));
    ASSERT_TRUE(shown(page->screen().allow));
    page->screen().allow->click();
    // The stored flag is the sign that the request has been dealt with, and the count below then
    // shows that it was passed on once.
    ASSERT_TRUE(waitUntil([&] { return stored().screenCaptureRequestedBefore; }));
    EXPECT_EQ(permissions->requests, 1);
}

TEST_F(ConnectionsPageTest, ManageAccessOpensTheCalendarFolderOrSaysWhereItIs)
{
    ConnectionsSettingsPage* page = open();
    const QString folder = QDir(data.path()).filePath(QStringLiteral("calendars"));
    const QString line = QStringLiteral("Calendars and reminder lists are read from ") + folder + QLatin1Char('.');
    struct Case
    {
        const char* name;
        bool exists;
        bool opens;
    };
    // The order matters: the folder has to be missing in the first case, and the second creates it
    // for good. Missing: nothing is opened and the note is shown. Present but not opening: the
    // attempt is recorded and the note is shown. Opened: the note goes away again.
    const Case cases[] = {{"missing folder", false, true}, {"no file manager", true, false}, {"opened", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        folderOpens = c.opens;
        // Both rows read from the same folder, so the same results are expected of each. Pointers
        // avoid copying the page's rows.
        for (const ConnectionsSettingsPage::PermissionRows* rows : {&page->calendar(), &page->reminders()}) {
            openedFolders.clear();
            rows->manage->click();
            // The attempt is recorded even when opening fails, so this tells a failed opening from
            // one that was not tried.
            EXPECT_EQ(openedFolders, c.exists ? QStringList{folder} : QStringList());
            EXPECT_EQ(shown(rows->note), !(c.exists && c.opens));
            if (shown(rows->note)) {
                EXPECT_EQ(rows->note->text(), line);
            }
        }
    }
    EXPECT_TRUE(systemSettings->opened.isEmpty()) << "no desktop settings serve these calendars";

    // Screen access is the desktop's own: its settings, or the line saying what to do.
    systemSettings->line = DesktopSystemSettingsLauncher::explanation(SystemSettingsTopic::screenCapture);
    // The explanation is scripted before the press, because the note shows the line the launcher
    // gives back.
    page->screen().manage->click();
    EXPECT_EQ(systemSettings->opened, QList<SystemSettingsTopic>{SystemSettingsTopic::screenCapture});
    EXPECT_TRUE(shown(page->screen().note));
    EXPECT_EQ(page->screen().note->text(), systemSettings->line);
}

TEST_F(ConnectionsPageTest, ManageAccessOpensTheCalendarFolderTheEnvironmentNames)
{
    TempDir calendars;
    AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString(), &clock);
    QProcessEnvironment environment = *options.environment;
    environment.insert(QStringLiteral("QUILLMERE_CALENDAR_DIR"), calendars.path());
    options.environment = environment;
    // Built here and not through build(), since the environment needs an extra variable. open()
    // finds a coordinator and leaves it alone.
    coordinator = std::make_unique<AppCoordinator>(options);
    ConnectionsSettingsPage* page = open();
    page->calendar().manage->click();
    // The folder named by the variable replaces the default one in the data folder. It exists, so
    // it is opened, and its path is expected in cleaned form.
    EXPECT_EQ(openedFolders, QStringList{QDir::cleanPath(calendars.path())});
}

TEST_F(ConnectionsPageTest, StatusPillsTakeTheAppearanceOfTheWindowTheyShowIn)
{
    ConnectionsSettingsPage* page = open();
    // Dark appears on both sides of light, so the pill has to follow a change in each direction on
    // a page that stays open.
    for (const ThemePreference theme : {ThemePreference::dark, ThemePreference::light, ThemePreference::dark}) {
        Theme::apply(window.get(), theme);
        QCoreApplication::processEvents();
        // The expected colour is worked out from the page after each switch, so a pill that keeps
        // an old colour fails.
        EXPECT_EQ(page->calendar().pill->color(), SettingsStyle::secondary(page));
    }
    // A page built while the window is dark starts dark.
    select(SettingsCategory::appearance);
    // Going to another category and back gives a page made under the dark theme, which has seen no
    // theme change and must take its colours from the window.
    auto* fresh = qobject_cast<ConnectionsSettingsPage*>(select(SettingsCategory::connections));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Theme::appearanceOf(fresh), Appearance::dark);
    EXPECT_EQ(fresh->canvasPill()->color(), SettingsStyle::secondary(fresh));
}

TEST_F(ConnectionsPageTest, EverySectionHasItsOwnSymbolDrawn)
{
    // A name that does not exist shows what an unknown symbol is drawn as. A section whose symbol
    // is missing would give this same picture.
    const QImage fallback = drawnSymbol(QStringLiteral("no.such.symbol"));
    ConnectionsSettingsPage* page = open();
    QStringList titles;
    for (SectionHeader* header : page->findChildren<SectionHeader*>()) {
        titles << header->title();
        EXPECT_NE(drawnSymbol(header->symbol()->symbol()), fallback) << header->symbol()->symbol().toStdString();
    }
    // Fixes the order of the sections as well as their titles, and fails if one is added or
    // dropped.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Canvas — courses, deadlines & grades"), QStringLiteral("Calendar"),
                                   QStringLiteral("Reminders"), QStringLiteral("Screen access")}));
}

} // namespace

// In either theme "Connect" with an empty token draws as disabled, and "Disconnect" in the theme's error colour.
TEST_F(ConnectionsPageTest, ADisabledConnectLooksDisabledAndDisconnectDestructiveInBothThemes)
{
    ConnectionsSettingsPage* page = open();
    ASSERT_NE(page, nullptr);
    type(page->tokenField(), QString());
    // The disabled colours checked below are seen by the user only while the button is in this
    // state, so it is made sure of first.
    ASSERT_FALSE(page->connectButton()->isEnabled());
    for (ThemePreference theme : {ThemePreference::light, ThemePreference::dark}) {
        const Appearance appearance = *ThemePreferences::appearance(theme);
        Theme::apply(page->window(), theme);
        const QPalette connect = page->connectButton()->palette();
        EXPECT_EQ(connect.color(QPalette::Disabled, QPalette::ButtonText), Theme::disabledText(appearance));
        // Comparing with the theme's colour is not enough: if that were equal to the normal text
        // colour, a disabled button would look like one that can be pressed.
        EXPECT_NE(connect.color(QPalette::Disabled, QPalette::ButtonText),
                  connect.color(QPalette::Active, QPalette::ButtonText));
        EXPECT_TRUE(Theme::isDestructive(page->disconnectButton()));
        // The error colour depends on the appearance, so it is resolved again for each theme. A
        // button that keeps the light one fails in the second round.
        EXPECT_EQ(page->disconnectButton()->palette().color(QPalette::Active, QPalette::ButtonText),
                  ZezerEzudu::error().resolve(appearance));
    }
}
