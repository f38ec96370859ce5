/*
 * Checks what the coordinator does after a chat turn and what it reports about itself. The turn
 * tests start a coordinator against a fake server that counts extraction requests, write exchanges
 * into the history and run the after-turn work, watching one counter for the day and another for
 * the turns not yet extracted. The state tests create a coordinator without starting it up, change
 * its settings, stores or fake system services, and compare the diagnostics, the published state
 * and the situation text with exact strings. Times come from the fixture's clock, which stands at
 * 18:05 on 2025-03-14, so due times and expiry times are fixed.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "CoordinatorFixture.h"
#include "chat/ChatService.h"
#include "checkins/ActivityTracker.h"
#include "coordinator/SituationBuilder.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "storage/MarketConfig.h"
#include "storage/SettingsStore.h"
#include "util/Dates.h"

using namespace CoordinatorTest;

namespace {

// Starts a coordinator for each test and answers its extraction requests at once, so that a test
// can count them and look into the last one.
class TurnTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Must be in place before the coordinator starts, or an early request would go uncounted.
        // Requests other than extractions are declined here.
        server.setHandler([this](const FakeRequest& request) -> std::optional<FakeResponse> {
            if (request.body.contains("librarian_extraction")) {
                ++extractions;
                lastExtraction = request.body;
                // An empty JSON object is a well-formed answer with nothing in it, so the
                // extraction completes without bringing in content the tests would have to allow
                // for.
                return modelReply(QStringLiteral("{}"));
            }
            return std::nullopt;
        });
        create();
        run(coordinator->startUp());
    }

    // Stores one turn as two messages without going through the chat. It doesn't count the turn:
    // that happens in afterChatTurn, which the caller has to run afterwards.
    void say(const QString& user, const QString& reply)
    {
        coordinator->history().append(
            ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, user, clock.now(), false));
        coordinator->history().append(
            ChatMessage(QUuid::createUuid(), ChatMessage::Role::assistant, reply, clock.now(), false));
    }

    int extractions = 0;
    // The raw body of the latest extraction request, kept so that a test can see which messages
    // were handed over.
    QByteArray lastExtraction;
};

TEST_F(TurnTest, EveryTwentyNinthTurnHandsTheWindowToTheLibrarian)
{
    // Runs up to one turn short of the limit, to show that nothing is sent early.
    for (int turn = 1; turn <= 28; ++turn) {
        say(QStringLiteral("question %1").arg(turn), QStringLiteral("answer %1").arg(turn));
        run(coordinator->afterChatTurn());
    }
    EXPECT_EQ(extractions, 0);
    EXPECT_EQ(coordinator->turnsSinceExtraction(), 28);
    // The day's count is kept apart from the extraction count: the first goes on to 29 while the
    // second returns to zero.
    EXPECT_EQ(coordinator->sessions().activeSession()->turnCount, 28);

    say(QStringLiteral("question 29"), QStringLiteral("answer 29"));
    run(coordinator->afterChatTurn());
    EXPECT_EQ(extractions, 1);
    EXPECT_EQ(coordinator->turnsSinceExtraction(), 0);
    // The window is the last 29 stored messages: the oldest of them is "answer 15", "question 15" is left out.
    EXPECT_TRUE(lastExtraction.contains("answer 15"));
    // Turn n stores its question as message 2n-1 and its answer as message 2n. After 29 turns
    // there are 58 messages, so the last 29 begin with message 30, which is "answer 15"; message
    // 29, "question 15", falls just outside.
    EXPECT_FALSE(lastExtraction.contains("question 15"));
    EXPECT_EQ(coordinator->state().diagnostics.dailySessionTurns, 29) << "each turn ends with a refresh";

    say(QStringLiteral("question 30"), QStringLiteral("answer 30"));
    run(coordinator->afterChatTurn());
    // Counting starts again from zero after the hand-over, so the thirtieth turn is the first of
    // the next window.
    EXPECT_EQ(coordinator->turnsSinceExtraction(), 1);
}

TEST_F(TurnTest, MemoryOffCountsTheDayButNotTheExtraction)
{
    // Changed after start-up, so the switch has to take effect on a running coordinator.
    coordinator->settings().update([](AppSettings& settings) { settings.memoryEnabled = false; });
    say(QStringLiteral("q"), QStringLiteral("a"));
    run(coordinator->afterChatTurn());
    EXPECT_EQ(coordinator->sessions().activeSession()->turnCount, 1);
    // Turns held while memory is off are not saved up: switching it on later would not find this
    // one in the count.
    EXPECT_EQ(coordinator->turnsSinceExtraction(), 0);
}

TEST_F(TurnTest, OverlappingExtractionsNeverHandTheSameTurnsTwice)
{
    // Five turns stay well below 29, so no extraction starts by itself and the count of requests
    // below belongs to the two explicit calls.
    for (int turn = 1; turn <= 5; ++turn) {
        say(QStringLiteral("q%1").arg(turn), QStringLiteral("a%1").arg(turn));
        run(coordinator->afterChatTurn());
    }
    // The poll and the new-session command ask while the first extraction waits on the model.
    auto first = coordinator->extractPendingTurns();
    // A task runs as soon as it is called, up to its first wait, so the first call is already
    // under way here. The second must notice that and not send the same five turns again.
    auto second = coordinator->extractPendingTurns();
    // Both tasks are run to their end before counting, so a late request from the second would
    // still show.
    run(std::move(first));
    run(std::move(second));
    EXPECT_EQ(extractions, 1);
    EXPECT_EQ(coordinator->turnsSinceExtraction(), 0);
}

// Leaves creating the coordinator to each test, because some must first change the environment or
// put a file in the data directory for it to read.
class StateTest : public Fixture
{
};

TEST_F(StateTest, DiagnosticsNameCredentialsWithoutShowingThem)
{
    const QString cloudKey = QStringLiteral("cloud-key-ABCDEFGH-1234");
    const QString canvasToken = QStringLiteral("canvas-token-SECRET-5678");
    create();
    coordinator->settings().setCanvasAPIToken(canvasToken);
    // Calendar sync goes on while reminders stay off, and one of the two data sources is disabled,
    // so that the summaries must tell the parts apart: "events on · reminders off" and "1 enabled
    // of 2".
    coordinator->settings().update([](AppSettings& settings) {
        settings.calendarSyncEnabled = true;
        settings.cloudSyncEnabled = true;
        settings.appDataSources = {
            AppDataSource{QUuid::createUuid(), QStringLiteral("a"), QStringLiteral("/a"), true},
            AppDataSource{QUuid::createUuid(), QStringLiteral("b"), QStringLiteral("/b"), false}};
    });
    DiagnosticsInfo info = coordinator->buildDiagnostics(clock.now());
    // The summary shows the last four characters of the key and no more, enough to tell which key
    // is in use.
    EXPECT_EQ(info.apiKeySummary, QStringLiteral("dev env key set (…WXYZ)"));
    EXPECT_EQ(info.mainModelSummary, QStringLiteral("dev env override: deepinfra @ ") + server.baseUrl().toString() +
                                         QStringLiteral(", model: test-model"));
    EXPECT_EQ(info.visionModelSummary, QStringLiteral("not set — screenshots use the main model"));
    // A stored token and an enabled sync are reported separately; here there is one without the
    // other.
    EXPECT_EQ(info.canvasSummary, QStringLiteral("sync off · token present"));
    EXPECT_EQ(info.calendarSummary, QStringLiteral("events on · reminders off · calendar access notRequested · "
                                                   "reminders access notRequested · 0 events, 0 reminders"));
    EXPECT_EQ(info.cloudSyncSummary, QStringLiteral("sync on, every 15 min · 0 files in last sync"));
    EXPECT_EQ(info.appDataSourceSummary, QStringLiteral("1 enabled of 2"));
    // Nothing has asked for the permission yet, which is reported differently from a refusal,
    // "denied".
    EXPECT_EQ(info.screenCapturePermission, QStringLiteral("notRequested"));
    EXPECT_EQ(info.accessibilityPermission, QStringLiteral("not granted (optional)"));
    EXPECT_EQ(info.usageSummary, QStringLiteral("chat calls: 0 (0 in / 0 out), vision calls: 0 (0 in / 0 out), "
                                                "librarian calls: 0, interventions: 0"));

    // With a cloud access key the main lane is managed; the key itself still shows nowhere.
    coordinator->settings().setCloudAccessKey(cloudKey);
    // The diagnostics are a snapshot, so they must be built again to show the key stored above.
    info = coordinator->buildDiagnostics(clock.now());
    EXPECT_TRUE(info.apiKeySummary.startsWith(QStringLiteral("managed — ")));
    EXPECT_TRUE(info.mainModelSummary.startsWith(QStringLiteral("tobbinbuddy-cloud @ ")));
    EXPECT_FALSE(info.librarianModelSummary.startsWith(QStringLiteral("tobbinbuddy-cloud")));
    // These are the complete values. The four-character tail in the key summary is allowed, so the
    // search is for whole secrets and not for pieces of them.
    const QStringList secrets{QStringLiteral("sk-main-secret-key-WXYZ"), cloudKey, canvasToken};
    const QStringList texts =
        QStringList{info.frontmostApp,       info.mainModelSummary, info.librarianModelSummary,
                    info.visionModelSummary, info.apiKeySummary,    info.lastAPIError,
                    info.usageSummary,       info.canvasSummary,    info.calendarSummary,
                    info.cloudSyncSummary,   info.migrationSummary, info.retrievedToolsLastRequest}
        << info.matchingRules << info.cooldowns << info.temporaryContexts;
    // Tries every secret against every text, because a secret could turn up in a field that has
    // nothing to do with it, such as an error message.
    for (const QString& secret : secrets)
        for (const QString& text : texts)
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
}

TEST_F(StateTest, DiagnosticsKeepOutEveryFormOfAStoredSecret)
{
    // Stored with blanks around it, as typed; a server reads it trimmed and may echo it so, raw, in a page, with
    // numeric entities, with JSON's escapes, percent-encoded or in base64 (a last error written before these were
    // taken out).
    const QString bare = QStringLiteral("canvas&tok-SECRET-9");
    QString entities = bare;
    // The ampersand has to be replaced first: the entity for the hyphen brings in an ampersand of
    // its own, which would otherwise be replaced again. The result is
    // canvas&#x26;tok&#45;SECRET&#45;9.
    entities.replace(u'&', QStringLiteral("&#x26;")).replace(u'-', QStringLiteral("&#45;"));
    QString json = bare;
    json.replace(u'&', QStringLiteral("\\u0026"));
    // Only the ampersand changes here, to %26, because hyphens, letters and digits are left alone
    // by percent-encoding.
    const QString percent = QString::fromLatin1(QUrl::toPercentEncoding(bare));
    const QString base64 = QString::fromLatin1(bare.toUtf8().toBase64());
    dir.write(QStringLiteral("canvas.json"),
              QJsonDocument(
                  QJsonObject{{"lastStatus", "failed"},
                              {"lastSyncAt", "2025-03-14T18:00:00Z"},
                              {"lastError", "Canvas error 500: bad token " + bare + " or " + bare.toHtmlEscaped() +
                                                " or " + entities + " or " + json + " or " + percent + " or " + base64},
                              {"courseCount", 0},
                              {"deadlineCount", 0},
                              {"remindedKeys", QJsonArray()}})
                  .toJson());
    create();
    // The stored value has blanks around it while the forms in the file were made from the bare
    // one, so redaction must work from the trimmed token.
    coordinator->settings().setCanvasAPIToken(QStringLiteral("  ") + bare + QStringLiteral(" "));
    const DiagnosticsInfo info = coordinator->buildDiagnostics(clock.now());
    // Six forms went in and six marks come out, in the order raw, named entity, numeric entities,
    // JSON escape, percent-encoding and base64. The text around them must survive, since it is
    // what makes the error useful.
    EXPECT_TRUE(info.canvasSummary.endsWith(
        QStringLiteral("error: Canvas error 500: bad token [redacted] or [redacted] or [redacted] or [redacted] or "
                       "[redacted] or [redacted]")))
        << info.canvasSummary.toStdString();
}

TEST_F(StateTest, ALaneKeptFromTheMainKeyNamesItsOwnVariable)
{
    // The main lane on the user's own provider; the other lanes would take the main key to the default one.
    environment.insert(QStringLiteral("MAIN_MODEL_BASE_URL"), QStringLiteral("https://llm.example/v1"));
    // Without a model id the vision lane would just be reported as not set, and the reason about
    // the key would never appear.
    environment.insert(QStringLiteral("VISION_MODEL_ID"), QStringLiteral("env-vision"));
    create();
    const QString defaultEndpoint = server.baseUrl().toString();
    // The reason names the origin the key belongs to, without the /v1 path, while the main lane's
    // own summary shows the full address.
    const QString reason = "MAIN_MODEL_API_KEY is sent only to https://llm.example, not to " + defaultEndpoint;
    DiagnosticsInfo info = coordinator->buildDiagnostics(clock.now());
    EXPECT_EQ(info.mainModelSummary,
              QStringLiteral("dev env override: deepinfra @ https://llm.example/v1, model: test-model"));
    EXPECT_EQ(info.visionModelSummary, "not configured — " + reason + " (dev: VISION_MODEL_API_KEY env)");
    // The librarian and meme lanes share one row, so with the same reason for both, the row lists
    // both variables that would help.
    EXPECT_EQ(info.librarianModelSummary,
              "not configured — " + reason + " (dev: LIBRARIAN_MODEL_API_KEY, MEME_MODEL_API_KEY env)");

    // The librarian's own key configures it; the meme classifier, which shares its row, still waits for its own.
    coordinator.reset();
    // The variable is set between two coordinators: the old one is destroyed before the new one
    // opens the same directory.
    environment.insert(QStringLiteral("LIBRARIAN_MODEL_API_KEY"), QStringLiteral("librarian-key"));
    create();
    info = coordinator->buildDiagnostics(clock.now());
    EXPECT_TRUE(info.librarianModelSummary.startsWith(QStringLiteral("dev env: ")));
    EXPECT_TRUE(
        info.librarianModelSummary.endsWith(", model: deepseek-ai/DeepSeek-V4-Flash · meme lane not configured — " +
                                            reason + " (dev: MEME_MODEL_API_KEY env)"))
        << info.librarianModelSummary.toStdString();
}

TEST_F(StateTest, RuleLinesReportTheEnginesReasonForEveryRule)
{
    create();
    coordinator->settings().update([](AppSettings& settings) { settings.pausedIndefinitely = true; });
    const DiagnosticsInfo info = coordinator->buildDiagnostics(clock.now());
    EXPECT_TRUE(info.observationPaused);
    // The test adds no rule itself; the one line is for a rule that is there from the start. The
    // assertion guards the index used below.
    ASSERT_EQ(info.matchingRules.size(), 1);
    EXPECT_TRUE(info.matchingRules[0].endsWith(QStringLiteral(": observationPaused")));
}

TEST_F(StateTest, RefreshPublishesBoundedListsAndThePauseRule)
{
    create();
    const QDateTime now = clock.now();
    // The third value but one is the length in minutes. Zero minutes end at this very moment, and
    // an end equal to now already counts as over, so only the second context stays.
    coordinator->situational().add(QStringLiteral("ends now"), 0, std::nullopt, false, now);
    coordinator->situational().add(QStringLiteral("ends later"), 1, std::nullopt, false, now);
    // The same boundary for the pause: a pause lasts up to its end time but doesn't include it.
    coordinator->settings().update([now](AppSettings& settings) { settings.pausedUntil = now; });
    run(coordinator->refresh(now));
    const CoordinatorState& state = coordinator->state();
    ASSERT_EQ(state.activeContexts.size(), 1);
    EXPECT_EQ(state.activeContexts[0].text, QStringLiteral("ends later"));
    EXPECT_FALSE(state.isPaused) << "paused until exactly now is not paused";
    EXPECT_EQ(state.memoryTokenEstimate, 0);
    EXPECT_FALSE(state.notesBackendAvailable);
    EXPECT_FALSE(state.memeLibrarySummary.isEmpty());
    // One minute after 18:05 gives the 18:06 in the line; the context that ended now is absent
    // here as well.
    EXPECT_EQ(state.diagnostics.temporaryContexts, QStringList{QStringLiteral("ends later (expires 18:06)")});
}

TEST_F(StateTest, SituationCarriesFormRolesAndTheMemoryOffNotice)
{
    create();
    // No roles and no memory are the sparse case: the role list must still be printed, as empty
    // brackets, and the memory notice must appear.
    coordinator->settings().update([](AppSettings& settings) {
        settings.roles.clear();
        settings.mascot = QStringLiteral("tobbin");
        settings.memoryEnabled = false;
    });
    // Without an active session the summary would carry the "No active app session" line that is
    // ruled out below.
    coordinator->sessions().ensureActiveSession(clock.now());
    const SituationSnapshot situation = coordinator->buildSituation();
    const QStringList lines = situation.summary.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Your current desktop form: mouse (original color scheme) — ")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("mode openEnded; roles [] — ")));
    EXPECT_FALSE(situation.summary.contains(QStringLiteral("No active app session")));
    // The checks rely on line order: the form comes first, the session mode second and the memory
    // notice last.
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("The user has turned your memory off")));
    // With memory off, these two parts of the snapshot come back empty, alongside the notice in
    // the summary.
    EXPECT_TRUE(situation.sessionInfo.isEmpty());
    EXPECT_TRUE(situation.referenceTOC.isEmpty());
}

TEST_F(StateTest, ActivitySummaryTotalsTheSixLargestApplications)
{
    create();
    // Two minutes of Editor, then 59 seconds of Mail; the open session (Mail) is not counted until it closes.
    frontmost->app = FrontmostApp{QStringLiteral("Editor"), QStringLiteral("editor")};
    // Each poll that sees another application closes the running session and opens a new one.
    // Editor gets 0 to 120 seconds and Mail 120 to 179; the second Editor session, opened by the
    // last poll, stays open and adds nothing.
    const QDateTime start = clock.now();
    coordinator->activity().poll(start);
    frontmost->app = FrontmostApp{QStringLiteral("Mail"), QStringLiteral("mail")};
    coordinator->activity().poll(start.addSecs(120));
    frontmost->app = FrontmostApp{QStringLiteral("Editor"), QStringLiteral("editor")};
    coordinator->activity().poll(start.addSecs(179));
    // Minutes are rounded down, so the 59 seconds of Mail show as 0 min, yet the application is
    // still listed.
    EXPECT_EQ(coordinator->activitySummary(start, start.addSecs(3600)), QStringLiteral("Editor 2 min; Mail 0 min"));
    // A session counts by its start: Editor began one second before this window and is left out
    // whole, not cut down to 119 seconds.
    EXPECT_EQ(coordinator->activitySummary(start.addSecs(1), start.addSecs(3600)), QStringLiteral("Mail 0 min"));
}

TEST_F(StateTest, SituationListsDeadlinesEventsAndRemindersInTheirWindows)
{
    create();
    const QDateTime now = clock.now();
    // Stores one reference item whose date lies the given number of seconds from now. The date's
    // key depends on the kind: deadlines and reminders use dueAt, events use startAt.
    const auto add = [&](const QString& path, const QString& title, const QString& dateKey, qint64 secondsFromNow,
                         std::optional<QString> submission = std::nullopt) {
        ReferenceItem item;
        item.id = QUuid::createUuid();
        item.path = path;
        item.title = title;
        // The date is kept as text in the store's own format, as the code that builds the
        // situation reads it from there.
        item.details[dateKey] = JSONValue::string(Dates::toStore(now.addSecs(secondsFromNow)));
        if (submission)
            item.details[QStringLiteral("submissionState")] = JSONValue::string(*submission);
        item.source = QStringLiteral("test");
        item.createdAt = item.updatedAt = now;
        coordinator->reference().upsertItem(item);
    };
    const QString deadlines = QStringLiteral("academics.deadlines");
    const QString events = QStringLiteral("calendar.events");
    const QString reminders = QStringLiteral("calendar.reminders");
    const qint64 hour = 3600;
    const qint64 day = 24 * hour;
    // Added out of order, so the output proves sorting. Lab, Essay and Quiz are the soonest three;
    // Exam at six days is the fourth and is cut, Thesis at 20 days is beyond the 14, Handed in is
    // submitted and Missed is already past.
    add(deadlines, QStringLiteral("Essay"), QStringLiteral("dueAt"), 2 * day);
    add(deadlines, QStringLiteral("Lab"), QStringLiteral("dueAt"), 3 * hour);
    add(deadlines, QStringLiteral("Handed in"), QStringLiteral("dueAt"), hour, QStringLiteral("submitted"));
    add(deadlines, QStringLiteral("Thesis"), QStringLiteral("dueAt"), 20 * day);
    add(deadlines, QStringLiteral("Quiz"), QStringLiteral("dueAt"), 5 * day);
    add(deadlines, QStringLiteral("Exam"), QStringLiteral("dueAt"), 6 * day);
    add(deadlines, QStringLiteral("Missed"), QStringLiteral("dueAt"), -hour);
    // Two minutes from now is still today, so Standup belongs to both event lines. Dentist in
    // three days is only upcoming, and Trip in 30 days is in neither.
    add(events, QStringLiteral("Standup"), QStringLiteral("startAt"), 120);
    add(events, QStringLiteral("Dentist"), QStringLiteral("startAt"), 3 * day);
    add(events, QStringLiteral("Trip"), QStringLiteral("startAt"), 30 * day);
    // The reminders sit on both sides of 48 hours: 47 is listed and 49 is not. Unlike a missed
    // deadline, an overdue reminder stays in the list.
    add(reminders, QStringLiteral("Call mom"), QStringLiteral("dueAt"), 47 * hour);
    add(reminders, QStringLiteral("Pay rent"), QStringLiteral("dueAt"), -hour);
    add(reminders, QStringLiteral("Later"), QStringLiteral("dueAt"), 49 * hour);

    // Builds the situation anew on every call, so a settings change made between two calls is
    // visible in the next one.
    const auto linesStartingWith = [&](const QString& prefix) {
        QStringList found;
        for (const QString& line : coordinator->buildSituation().summary.split(QLatin1Char('\n')))
            if (line.startsWith(prefix))
                found << line;
        return found;
    };
    // The deadlines line needs no setting: the three soonest open ones within 14 days, with their due times.
    EXPECT_EQ(linesStartingWith(QStringLiteral("Upcoming deadlines")),
              QStringList{QStringLiteral("Upcoming deadlines (Canvas): Lab (due 2025-03-14 21:05) | Essay (due "
                                         "2025-03-16 18:05) | Quiz (due 2025-03-19 18:05)")});
    EXPECT_TRUE(linesStartingWith(QStringLiteral("Today's events")).isEmpty()) << "calendar sync is off";
    EXPECT_TRUE(linesStartingWith(QStringLiteral("Upcoming events")).isEmpty());
    EXPECT_TRUE(linesStartingWith(QStringLiteral("Due reminders")).isEmpty()) << "reminders sync is off";

    coordinator->settings().update([](AppSettings& settings) {
        settings.calendarSyncEnabled = true;
        settings.remindersSyncEnabled = true;
    });
    EXPECT_EQ(linesStartingWith(QStringLiteral("Today's events")),
              QStringList{QStringLiteral("Today's events: Standup")});
    EXPECT_EQ(linesStartingWith(QStringLiteral("Upcoming events")),
              QStringList{QStringLiteral("Upcoming events (Calendar): Standup | Dentist")});
    // The soonest comes first, which puts the overdue reminder ahead of the one due in 47 hours.
    EXPECT_EQ(linesStartingWith(QStringLiteral("Due reminders")),
              QStringList{QStringLiteral("Due reminders: Pay rent | Call mom")});

    // Without any item in the windows the lines are left out.
    coordinator->settings().update([](AppSettings& settings) { settings.remindersSyncEnabled = false; });
    // The two reminders are still stored; switching the setting off is enough to drop their line.
    EXPECT_TRUE(linesStartingWith(QStringLiteral("Due reminders")).isEmpty());
}

TEST_F(StateTest, ScreenPermissionRequestIsRememberedAndPublished)
{
    create();
    // Sets the answer the fake permission service will give; its counter shows how often it was
    // really asked.
    permissions->granted = true;
    run(coordinator->requestScreenPermission());
    EXPECT_EQ(permissions->requests, 1);
    EXPECT_TRUE(coordinator->settings().settings().screenCaptureRequestedBefore);
    EXPECT_TRUE(coordinator->state().settingsSnapshot.screenCaptureRequestedBefore) << "the request refreshes";
    EXPECT_TRUE(coordinator->state().screenCaptureGranted);
    // Granted shows up in the diagnostics without a separate refresh by the test, because the
    // request itself ends with one.
    EXPECT_EQ(coordinator->state().diagnostics.screenCapturePermission, QStringLiteral("granted"));

    // A refused request is remembered too; the chat's permission hook goes the same way.
    permissions->granted = false;
    run(coordinator->chat().requestScreenPermission());
    EXPECT_EQ(permissions->requests, 2);
    EXPECT_FALSE(coordinator->state().screenCaptureGranted);
    // Because the request was remembered, a permission that is not granted now reads "denied" and
    // no longer "notRequested".
    EXPECT_EQ(coordinator->state().diagnostics.screenCapturePermission, QStringLiteral("denied"));
}

} // namespace
