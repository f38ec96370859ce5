/*
 * Runs rollovers against JSON stores in a temporary folder and checks what closing one day and
 * opening the next leaves in memory and on disk. The clock starts at 9:00 UTC on 14 March 2025; a
 * typical test opens a session the evening before, appends chat, runs a rollover, then rereads the
 * folder through new stores. Model replies come from a fake server, either queued ahead or made by
 * a handler. A handler runs while the rollover waits for its reply, so that is where a second
 * rollover, a late message or an erase is staged. Without configure() the day is closed with no
 * model.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "librarian/SessionRolloverService.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/SessionBoundary.h"
#include "LibrarianFixture.h"
#include "storage/JSONFileStore.h"

using namespace LibrarianTest;

namespace {

// Passed to the session and rollover calls, so that day keys follow the UTC dates used in the
// tests and not the time zone of the machine.
const QTimeZone zone = QTimeZone::utc();

// Builds a daily of February 2025, well before the 13 March session, so the one a rollover writes
// is the newest. Each call makes new ids and exactly one source observation id, which is what lets
// the weekly test count the ids it merged. For day 3 the span is 8:00 to 22:00 on 3 February and
// the summary is "day 3".
PeriodSummary storedDaily(int day, const QStringList& intent = {})
{
    PeriodSummary p;
    p.id = QUuid::createUuid();
    p.periodType = PeriodType::day;
    p.startDate = utc(2025, 2, day, 8);
    p.endDate = utc(2025, 2, day, 22);
    p.summary = QStringLiteral("day %1").arg(day);
    p.unresolvedIntent = intent;
    p.sourceObservationIDs = {QUuid::createUuid()};
    // Start, end and creation time all grow with the day number, so the dailies have the same
    // order by any of the three.
    p.createdAt = p.endDate;
    return p;
}

// Backdates a file so that the sweep sees its age in days. The ASSERT macros need a function that
// returns void, and a failure in them leaves only this function: the calling test goes on.
void setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    // QFile can set a file time only while the file is open. ReadWrite keeps the contents, where
    // WriteOnly alone would truncate them.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

// gtest builds a new fixture for each test, so stores and service start afresh every time. The
// member stores and the throwaway ones made by the OnDisk helpers use the same folder.
class SessionRollover : public LibrarianFixture
{
protected:
    // Nine o'clock is 13 hours after the 20:00 start in startYesterday() and on a new date, so a
    // rollover at clock.now() is due unless a test passes another time.
    SessionRollover() { clock.set(utc(2025, 3, 14, 9)); }

    // An active session started (and last active) the evening before.
    DailySession startYesterday() { return sessions.startNewSession(utc(2025, 3, 13, 20), std::nullopt, zone); }

    // Appends messages one minute apart from 20:00, the user first and the assistant second:
    // chat(3) gives 20:00, 20:01 and 20:02. The index doubles as the minute, so count must not go
    // above 60.
    void chat(int count)
    {
        for (int i = 0; i < count; ++i)
            history.append(ChatMessage(QUuid::createUuid(),
                                       i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                                       QStringLiteral("message %1").arg(i), utc(2025, 3, 13, 20, i), false));
    }

    // These three helpers build a new store on each call, so they return what the files hold. The
    // member stores would show a change even if it had never been written.
    QList<DailySession> sessionsOnDisk() const { return DailySessionStore(dir.path()).sessions(); }
    QList<PeriodSummary> summariesOnDisk() const { return PeriodSummaryStore(dir.path()).summaries(); }
    QList<ChatMessage> chatOnDisk() const { return ChatHistoryStore(dir.path()).messages(); }

    DailySessionStore sessions{dir.path()};
    ChatHistoryStore history{dir.path()};
    PeriodSummaryStore summaries{dir.path()};
    // The service works on the stores it is given, and members are built in declaration order, so
    // the three stores must stay above it. The other arguments taken from the fixture belong to
    // the base class, which is built earlier still.
    SessionRolloverService rollover{sessions,  history,    observations, summaries, situational,
                                    librarian, dir.path(), {},           clock};
};

// Moves the time forward over both conditions. Last activity is at 20:00: 23:59 fails on the date
// and on the idle time, 0:59 fails only on the idle time, and 1:00 is exactly five hours later and
// due, so the limit itself counts.
TEST_F(SessionRollover, IsDueOnlyOnANewDayAfterFiveIdleHours)
{
    // With no session to close, the due check and the forced call both return the default outcome,
    // and the absent sessions.json shows that no session was opened either.
    EXPECT_EQ(run(rollover.rolloverIfNeeded(utc(2025, 3, 14, 0, 59), zone)), RolloverOutcome{}); // no session
    EXPECT_EQ(run(rollover.forceRollover(utc(2025, 3, 14, 0, 59), zone)), RolloverOutcome{});
    EXPECT_FALSE(QFile::exists(dir.file("sessions.json")));

    startYesterday();
    EXPECT_EQ(run(rollover.rolloverIfNeeded(utc(2025, 3, 13, 23, 59), zone)), RolloverOutcome{}); // same day
    EXPECT_EQ(run(rollover.rolloverIfNeeded(utc(2025, 3, 14, 0, 59), zone)), RolloverOutcome{});  // 4 h 59 min
    EXPECT_EQ(summaries.summaries().size(), 0);
    // The outer parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(run(rollover.rolloverIfNeeded(utc(2025, 3, 14, 1, 0), zone)), (RolloverOutcome{true, true}));
    // The recorded time is the one passed in, 1:00, and not the fixture clock's 9:00.
    EXPECT_EQ(rollover.lastRolloverAt(), utc(2025, 3, 14, 1, 0));
    EXPECT_EQ(summaries.summaries().size(), 1);
}

// Follows one complete rollover with a model: what the prompt is given, then the stored daily, the
// marks on the observations, the chain of sessions and the archived chat. The checks reread the
// files, so each part must have been written and not just changed in memory.
TEST_F(SessionRollover, ClosesTheDayArchivesTheChatAndOpensTheNextSession)
{
    configure();
    const DailySession closing = startYesterday();
    // One daily more than the prompt takes, each with an intent of its own, so the text shows
    // which ones were read.
    for (int day = 1; day <= 4; ++day)
        summaries.add(storedDaily(day, {QStringLiteral("intent %1").arg(day)}));
    // The three observations lie around the 20:00 start: one at 19:00, one at 21:00 and one at
    // 2:00 the next morning. The last has another date but still belongs to the closing session,
    // because the span runs from its start to the rollover and not to midnight.
    const DatedObservation before = observations.add("before the session", {}, {}, {}, ObservationSource::explicitUser,
                                                     {}, {}, {}, utc(2025, 3, 13, 19), utc(2025, 3, 13, 19));
    const DatedObservation first = observations.add("first", {}, {}, {}, ObservationSource::explicitUser, {}, {}, {},
                                                    utc(2025, 3, 13, 21), utc(2025, 3, 13, 21));
    const DatedObservation second = observations.add("second", {}, {}, {}, ObservationSource::explicitUser, {}, {}, {},
                                                     utc(2025, 3, 14, 2), utc(2025, 3, 14, 2));
    chat(3);
    QList<std::pair<QDateTime, QDateTime>> activityAsked;
    // Records the span the service asks about. The list must end with the single entry 20:00 to
    // 9:00, so the provider is asked once and for the session's own span. It is captured by
    // reference and has to outlive the rollover.
    rollover.setActivitySummaryProvider([&](QDateTime from, QDateTime to) -> QCoro::Task<QString> {
        activityAsked.append({from, to});
        co_return QStringLiteral("Editor 2h");
    });
    // The intent arrives as an object with a text and a kind; the stored daily keeps only the
    // text, "Finish essay".
    server.enqueue(modelReply(
        QJsonObject{{"dailySummary", "Busy day"},
                    {"chronologicalHighlights", QJsonArray{"essay"}},
                    {"unfinishedIntent", QJsonArray{QJsonObject{{"text", "Finish essay"}, {"kind", "task"}}}}}));

    const QDateTime now = utc(2025, 3, 14, 9);
    EXPECT_EQ(run(rollover.rolloverIfNeeded(now, zone)), (RolloverOutcome{true, true}));

    EXPECT_EQ(activityAsked, (QList<std::pair<QDateTime, QDateTime>>{{closing.startedAt, now}}));
    const QString prompt = promptOf(server.lastRequest());
    EXPECT_TRUE(prompt.contains("2025-03-13"));
    EXPECT_TRUE(prompt.contains("Editor 2h"));
    EXPECT_TRUE(prompt.contains("intent 2") && prompt.contains("intent 4"));
    EXPECT_FALSE(prompt.contains("intent 1")); // only the three latest dailies
    // The bracket ties the match to an entry in the observation list, since the bare word "first"
    // could also occur elsewhere in the prompt.
    EXPECT_TRUE(prompt.contains("] first") && !prompt.contains("before the session"));

    const QList<PeriodSummary> stored = summariesOnDisk();
    // Four February dailies and the new one, which is stored last. The check has to stop the test
    // on failure, because last() would otherwise pick the wrong daily or fail on an empty list.
    ASSERT_EQ(stored.size(), 5);
    const PeriodSummary& daily = stored.last();
    EXPECT_EQ(daily.periodType, PeriodType::day);
    EXPECT_EQ(daily.startDate, closing.startedAt);
    EXPECT_EQ(daily.endDate, now);
    EXPECT_EQ(daily.createdAt, now);
    EXPECT_EQ(daily.summary, "Busy day");
    EXPECT_EQ(daily.chronologicalHighlights, QStringList{"essay"});
    EXPECT_EQ(daily.unresolvedIntent, QStringList{"Finish essay"});
    EXPECT_EQ(daily.sourceObservationIDs, (QList<QUuid>{first.id, second.id}));

    // The indexes follow the order of the add() calls above. The 19:00 observation gets no period
    // id, so it is not counted as part of a day it came before.
    const QList<DatedObservation> obs = ObservationStore(dir.path()).observations();
    EXPECT_FALSE(obs[0].archivedIntoPeriodID);
    EXPECT_EQ(obs[1].archivedIntoPeriodID, daily.id);
    EXPECT_EQ(obs[2].archivedIntoPeriodID, daily.id);

    const QList<DailySession> onDisk = sessionsOnDisk();
    // Sessions are stored newest first: index 0 is the one just opened, index 1 the one just
    // closed.
    ASSERT_EQ(onDisk.size(), 2);
    EXPECT_EQ(onDisk[1].id, closing.id);
    EXPECT_EQ(onDisk[1].endedAt, now);
    EXPECT_EQ(onDisk[1].summary, "Busy day");
    EXPECT_EQ(onDisk[1].activitySummary, "Editor 2h");
    EXPECT_EQ(onDisk[1].dailySummaryID, daily.id);
    EXPECT_TRUE(onDisk[0].isActive());
    EXPECT_EQ(onDisk[0].dayKey, "2025-03-14");
    EXPECT_EQ(onDisk[0].previousSessionID, closing.id);

    // The name holds the date of the closed day, not of the rollover, and the first eight hex
    // digits of the session id in upper case. The id part keeps apart two sessions with the same
    // day key, which a forced rollover can produce.
    const QString archive = "chat-2025-03-13-" + closing.id.toString(QUuid::WithoutBraces).left(8).toUpper() + ".json";
    EXPECT_EQ(SessionRolloverService::archiveFileName(closing), archive);
    const QJsonArray archived = QJsonDocument::fromJson(dir.read(archive)).array();
    ASSERT_EQ(archived.size(), 3);
    EXPECT_EQ(archived[0].toObject().value("text").toString(), "message 0");
    EXPECT_TRUE(chatOnDisk().isEmpty());
    EXPECT_EQ(rollover.lastRolloverAt(), now);
}

// A forced rollover skips both conditions of the due check: here the date is the same and only
// half an hour has passed. Two sessions then share a day key, so their order has to be read from
// previousSessionID and not from the key.
TEST_F(SessionRollover, AForcedRolloverOfTodayKeepsTheDayKey)
{
    const DailySession today = sessions.startNewSession(utc(2025, 3, 14, 8), std::nullopt, zone);
    EXPECT_EQ(run(rollover.forceRollover(utc(2025, 3, 14, 8, 30), zone)), (RolloverOutcome{true, true}));
    const DailySession next = *sessions.activeSession();
    EXPECT_EQ(next.dayKey, today.dayKey);
    EXPECT_EQ(next.previousSessionID, today.id);
    // No chat: no archive, and the close-out was the model-free one.
    EXPECT_EQ(summaries.summaries().last().summary, "0 chat turns, 0 observations recorded.");
    EXPECT_FALSE(dir.entries().join(' ').contains("chat-"));
}

// The rollover stores its own daily before it counts. Five waiting become six, too few; six become
// seven, which go into one weekly and leave none; eight become nine, of which the seven oldest are
// taken and two stay.
TEST_F(SessionRollover, SevenWaitingDailiesMakeOneWeeklySummary)
{
    const struct
    {
        int waitingBefore;
        bool weekly;
        int waitingAfter;
    } cases[] = {{5, false, 6}, {6, true, 0}, {8, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waitingBefore);
        // The rows share the fixture's stores, so dailies or an open session left by one row would
        // change the count of the next.
        summaries.deleteAll();
        sessions.deleteAll();
        QList<PeriodSummary> waiting;
        for (int day = 1; day <= c.waitingBefore; ++day)
            waiting.append(summaries.add(storedDaily(day)));
        startYesterday();
        run(rollover.rolloverIfNeeded(utc(2025, 3, 14, 9), zone));
        EXPECT_EQ(summaries.unsummarizedDailies().size(), c.waitingAfter);
        const auto weekly = summaries.latestWeekly();
        // Stops the test on a mismatch, since the checks further down dereference the optional.
        ASSERT_EQ(weekly.has_value(), c.weekly);
        if (!weekly)
            continue;
        EXPECT_EQ(weekly->startDate, waiting.first().startDate);
        EXPECT_EQ(weekly->sourceDailySummaryIDs.size(), 7);
        EXPECT_EQ(weekly->sourceDailySummaryIDs.first(), waiting.first().id);
        EXPECT_EQ(weekly->sourceObservationIDs.first(), waiting.first().sourceObservationIDs.first());
        // Each stored daily brings one observation id. With six waiting the seventh daily is the
        // rollover's own, so there are 6 ids; with eight waiting, seven stored dailies are taken
        // and there are 7.
        EXPECT_EQ(weekly->sourceObservationIDs.size(), std::min(c.waitingBefore, 7)); // the new daily saw none
        EXPECT_EQ(weekly->createdAt, utc(2025, 3, 14, 9));
        // Only with six waiting does the rollover's own daily get into the weekly. With eight, the
        // seven oldest are all February dailies.
        if (c.waitingBefore == 6) {
            EXPECT_EQ(weekly->endDate, utc(2025, 3, 14, 9)); // the rollover's own daily is the seventh
        }
    }
    // With no dailies at all, a direct roll-up returns false and must not store an empty weekly.
    summaries.deleteAll();
    EXPECT_FALSE(run(rollover.runWeeklyRollup(clock.now())));
    EXPECT_TRUE(summaries.summaries().isEmpty());
}

// The age comes from the modification time and not from the date in the name: the file named
// 2025-01-02 is 71 days old by its name but was changed 29 days ago, and stays. The three
// 40-day-old files each miss the pattern on one point: the extension, the "chat-" prefix, or the
// upper case of the extension.
TEST_F(SessionRollover, ArchivesOlderThanThirtyDaysAreSweptAfterAnArchiveWrite)
{
    const QDateTime now = clock.now();
    const struct
    {
        const char* name;
        int ageDays;
        bool kept;
    } files[] = {{"chat-2025-01-01-AAAAAAAA.json", 31, false},
                 {"chat-2025-01-02-BBBBBBBB.json", 29, true},
                 {"chat-x.txt", 40, true},
                 {"notes-2025.json", 40, true},
                 {"chat-old.JSON", 40, true}};
    for (const auto& f : files) {
        dir.write(f.name, "[]");
        // The time is set after the write, because writing sets it to the present.
        setModified(dir.file(f.name), now.addDays(-f.ageDays));
    }
    // An empty chat writes no archive and sweeps nothing.
    startYesterday();
    run(rollover.forceRollover(now, zone));
    EXPECT_TRUE(dir.exists("chat-2025-01-01-AAAAAAAA.json"));

    // The rollover above left a new session open, so this one has a session to close. What differs
    // is the chat: now there is an archive to write, and the sweep follows it.
    chat(2);
    run(rollover.forceRollover(now, zone));
    for (const auto& f : files)
        EXPECT_EQ(dir.exists(f.name), f.kept) << f.name;
}

// Having no archive folder is not treated like an archive write that fails. Here the chat is
// cleared although no copy exists, while a failed write keeps it.
TEST_F(SessionRollover, WithoutAnArchiveFolderTheChatIsClearedAndNoFileWritten)
{
    SessionRolloverService noArchive(sessions, history, observations, summaries, situational, librarian, QString(), {},
                                     clock);
    startYesterday();
    chat(2);
    EXPECT_EQ(run(noArchive.forceRollover(clock.now(), zone)), (RolloverOutcome{true, true}));
    EXPECT_TRUE(chatOnDisk().isEmpty());
    EXPECT_FALSE(dir.entries().join(' ').contains("chat-"));
}

// What is on disk when one write in the middle of a rollover fails. Mended: a failed archive write used to
// be followed by clearing chat.json, losing the day's transcript.
TEST_F(SessionRollover, AFailedWriteLeavesTheOtherStepsDoneAndNeverLosesTheTranscript)
{
    // Each row blocks one file and lists what must still reach the disk. Only a failed archive
    // keeps the chat; in the other two rows the transcript is already in its archive, so clearing
    // the chat loses nothing. The log text is the fixed start of the message and is searched for,
    // not compared whole.
    const struct
    {
        const char* failing;
        bool summaryOnDisk;
        bool sessionsOnDisk;
        bool archiveOnDisk;
        bool chatKept;
        const char* logLine;
    } cases[] = {
        {"archive", true, true, false, true, "daror: failed to archive chat: "},
        {"summaries.json", false, true, true, false, "daror: failed to persist "},
        {"sessions.json", true, false, true, false, "daror: failed to persist "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // Each row has a folder of its own, so a blocked file cannot affect the next row. It is
        // declared before the stores and so outlives them.
        TempDir folder;
        DailySessionStore s(folder.path());
        ChatHistoryStore h(folder.path());
        PeriodSummaryStore p(folder.path());
        ObservationStore o(folder.path());
        SituationalContextStore t(folder.path(), clock.now());
        SessionRolloverService service(s, h, o, p, t, librarian, folder.path(), {}, clock);
        const DailySession closing = s.startNewSession(utc(2025, 3, 13, 20), std::nullopt, zone);
        h.append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, "keep me", utc(2025, 3, 13, 20), false));
        const QString archive = SessionRolloverService::archiveFileName(closing);
        // The archive's name contains the session id and is known only once the session has
        // started, so the table uses the word "archive" in its place.
        const QString blocked = QString(c.failing) == "archive" ? archive : QString(c.failing);
        // An existing file of that name would make mkdir() fail. When there is none, remove()
        // returns false, which does not matter here.
        QFile::remove(folder.file(blocked));
        ASSERT_TRUE(QDir(folder.path()).mkdir(blocked)); // a folder where the file should be: its write fails
        // Drops what was logged during the set-up, so a match below comes from the rollover.
        log.clear();

        EXPECT_EQ(run(service.rolloverIfNeeded(clock.now(), zone)), (RolloverOutcome{true, true}));

        // Saves may still be pending when the rollover returns. Reading the log or the folder
        // before they end could miss a failure or a file.
        JSONFileStore::waitForAllSaves();
        EXPECT_TRUE(log.lines().join('\n').contains(c.logLine)) << log.lines().join('\n').toStdString();
        EXPECT_EQ(PeriodSummaryStore(folder.path()).summaries().size(), c.summaryOnDisk ? 1 : 0);
        const QList<DailySession> onDisk = DailySessionStore(folder.path()).sessions();
        // With sessions.json blocked there is no list to check on disk; the check on
        // activeSession() at the end covers memory for that row too.
        if (c.sessionsOnDisk) {
            ASSERT_EQ(onDisk.size(), 2);
            EXPECT_EQ(onDisk[1].endedAt, clock.now());
        }
        // isFile() and not exists(), because in the archive row a folder bears this very name.
        EXPECT_EQ(QFileInfo(folder.file(archive)).isFile(), c.archiveOnDisk);
        const QList<ChatMessage> kept = ChatHistoryStore(folder.path()).messages();
        EXPECT_EQ(kept.size(), c.chatKept ? 1 : 0);
        EXPECT_EQ(h.messages().size(), c.chatKept ? 1 : 0);
        EXPECT_EQ(s.activeSession()->previousSessionID, closing.id); // the next session is open either way
    }
}

// Mended: a second due check arriving while a rollover waited for the model closed the same day twice.
TEST_F(SessionRollover, ASecondRolloverWhileOneRunsReturnsAtOnce)
{
    configure();
    startYesterday();
    chat(2);
    // Both stay empty if a call has to wait, and an empty optional is unequal to any outcome, so
    // the checks below fail unless both calls return at once.
    std::optional<RolloverOutcome> second;
    std::optional<RolloverOutcome> forced;
    // Runs while the first rollover waits for its reply. A task is waited for only if it is ready:
    // blocking here on one that is suspended would hold back the reply the first rollover needs.
    server.setHandler([&](const FakeRequest&) -> std::optional<FakeResponse> {
        QCoro::Task<RolloverOutcome> a = rollover.rolloverIfNeeded(clock.now(), zone);
        QCoro::Task<RolloverOutcome> b = rollover.forceRollover(clock.now(), zone);
        if (a.isReady())
            second = QCoro::waitFor(std::move(a));
        if (b.isReady())
            forced = QCoro::waitFor(std::move(b));
        return modelReply(QStringLiteral(R"({"dailySummary": "Once"})"));
    });
    EXPECT_EQ(run(rollover.rolloverIfNeeded(clock.now(), zone)), (RolloverOutcome{true, true}));
    EXPECT_EQ(second, RolloverOutcome{});
    EXPECT_EQ(forced, RolloverOutcome{});
    // One request, one daily and two sessions, the closed one and the next, show that the day was
    // closed once.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(summariesOnDisk().size(), 1);
    EXPECT_EQ(sessionsOnDisk().size(), 2);
}

// Mended: messages written while the close-out waited for the model were cleared without being archived.
TEST_F(SessionRollover, MessagesWrittenDuringTheRolloverStayInTheChat)
{
    configure();
    const DailySession closing = startYesterday();
    chat(2);
    const ChatMessage late(QUuid::createUuid(), ChatMessage::Role::user, "sent meanwhile", clock.now(), false);
    // The message arrives after the rollover has started and before it has its summary. The
    // archive must hold the two earlier messages and the chat only this one, so clearing has to
    // remove the archived messages and not everything.
    server.setHandler([&](const FakeRequest&) -> std::optional<FakeResponse> {
        history.append(late);
        return modelReply(QStringLiteral(R"({"dailySummary": "Day"})"));
    });
    EXPECT_EQ(run(rollover.rolloverIfNeeded(clock.now(), zone)), (RolloverOutcome{true, true}));
    EXPECT_EQ(QJsonDocument::fromJson(dir.read(SessionRolloverService::archiveFileName(closing))).array().size(), 2);
    EXPECT_EQ(chatOnDisk(), QList<ChatMessage>{late});
}

// Mended: a rollover waiting for the model when memory was erased wrote the erased day back to disk.
TEST_F(SessionRollover, ARolloverWaitingWhenMemoryIsErasedWritesNothing)
{
    configure();
    const DailySession closing = startYesterday();
    chat(2);
    // The erase is complete before the reply is returned, so the rollover resumes with a summary
    // of a day that is gone. It has to drop the reply: the default outcome, no daily, no session,
    // no archive and no rollover time.
    server.setHandler([&](const FakeRequest&) -> std::optional<FakeResponse> {
        history.clear();
        sessions.deleteAll();
        summaries.deleteAll();
        observations.deleteAll();
        librarian.noteMemoryErased();
        return modelReply(QStringLiteral(R"({"dailySummary": "Erased day"})"));
    });
    EXPECT_EQ(run(rollover.rolloverIfNeeded(clock.now(), zone)), RolloverOutcome{});
    EXPECT_TRUE(summariesOnDisk().isEmpty());
    EXPECT_TRUE(sessionsOnDisk().isEmpty());
    EXPECT_FALSE(dir.exists(SessionRolloverService::archiveFileName(closing)));
    EXPECT_FALSE(rollover.lastRolloverAt());
}

// Killed after writing the day's summary and before ending the session: the next rollover writes the summary again
// in the first one's place, and does not read the first one's intent as an earlier day's. A summary that an ended
// session names is never taken, though it starts at the same time.
TEST_F(SessionRollover, ARolloverCutShortAfterItsSummaryRewritesThatSummary)
{
    configure();
    const DailySession closing = startYesterday();
    summaries.add(storedDaily(1, {QStringLiteral("intent of the day before")}));
    PeriodSummary cutShort = storedDaily(2, {QStringLiteral("intent of the cut-short run")});
    // The start time ties this daily to the closing session. The daily of day 1 keeps its February
    // start, so its intent still counts as an earlier day's.
    cutShort.startDate = closing.startedAt;
    summaries.add(cutShort);
    server.enqueue(modelReply(QJsonObject{{"dailySummary", "Busy day"}}));

    EXPECT_EQ(run(rollover.rolloverIfNeeded(utc(2025, 3, 14, 9), zone)), (RolloverOutcome{true, true}));
    const QString prompt = promptOf(server.lastRequest());
    EXPECT_TRUE(prompt.contains("intent of the day before"));
    EXPECT_FALSE(prompt.contains("intent of the cut-short run"));
    QList<PeriodSummary> stored = summariesOnDisk();
    // Two and not three: the summary is replaced under its old id, and the ended session names
    // that same id.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(1).id, cutShort.id);
    EXPECT_EQ(stored.at(1).summary, "Busy day");
    EXPECT_EQ(sessionsOnDisk().at(1).dailySummaryID, cutShort.id);

    // Two rollovers forced at the very time the session they close started: each day keeps its own summary.
    run(rollover.forceRollover(utc(2025, 3, 14, 9), zone));
    run(rollover.forceRollover(utc(2025, 3, 14, 9), zone));
    // The session opened at 9:00 is closed at 9:00, and so is the one after it, so both dailies
    // start at the same moment. The first is already named by an ended session and is not reused:
    // 2 + 2 = 4.
    EXPECT_EQ(summariesOnDisk().size(), 4);
}

// Killed after ending the session and before opening the next: the next start archives the day's transcript unless
// it is archived already, takes the archived messages out of the chat (a later one stays), and opens the next
// session after the ended one.
TEST_F(SessionRollover, AnEndedDayWithNoSessionAfterItIsFinishedAtTheNextStart)
{
    // Covers both places where the run can have stopped, before and after the archive was written.
    // The end state must be the same for both.
    for (const bool archivedAlready : {false, true}) {
        SCOPED_TRACE(archivedAlready ? "archived already" : "not archived");
        TempDir folder;
        DailySessionStore days(folder.path());
        ChatHistoryStore chat(folder.path());
        SessionRolloverService service(days, chat, observations, summaries, situational, librarian, folder.path(), {},
                                       clock);
        days.startNewSession(utc(2025, 3, 13, 20), std::nullopt, zone);
        const ChatMessage ofTheDay(QUuid::createUuid(), ChatMessage::Role::user, QStringLiteral("of the day"),
                                   utc(2025, 3, 13, 21), false);
        // Five minutes after the session ends at 9:00, so this message is not part of the closed
        // day and must stay in the chat.
        const ChatMessage later(QUuid::createUuid(), ChatMessage::Role::user, QStringLiteral("after the rollover"),
                                utc(2025, 3, 14, 9, 5), false);
        chat.append(ofTheDay);
        chat.append(later);
        // Ending the session without starting another leaves the state to be repaired: an ended
        // session and no active one. The summary id is a new one that no stored daily has.
        const DailySession ended =
            *days.finalizeActiveSession(QStringLiteral("day"), QString(), QUuid::createUuid(), utc(2025, 3, 14, 9));
        JSONFileStore archive(folder.file(SessionRolloverService::archiveFileName(ended)));
        // The archive is there but the chat still holds the same message, as if the run had
        // stopped between the archive write and the clearing.
        if (archivedAlready)
            archive.save(QList<ChatMessage>{ofTheDay});

        EXPECT_TRUE(run(service.finishInterruptedRollover(utc(2025, 3, 14, 10), zone)));

        EXPECT_EQ(archive.load<QList<ChatMessage>>(), QList<ChatMessage>{ofTheDay});
        EXPECT_EQ(ChatHistoryStore(folder.path()).messages(), QList<ChatMessage>{later});
        const QList<DailySession> stored = DailySessionStore(folder.path()).sessions();
        ASSERT_EQ(stored.size(), 2);
        EXPECT_TRUE(stored.first().isActive());
        EXPECT_EQ(stored.first().previousSessionID, ended.id);
        // The first call opened a session, so a second one finds nothing to finish and returns
        // false.
        EXPECT_FALSE(run(service.finishInterruptedRollover(utc(2025, 3, 14, 11), zone)));
    }
}
