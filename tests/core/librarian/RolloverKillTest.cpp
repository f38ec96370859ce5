// A rollover in a child process that is killed (SIGKILL) right after its n-th file lands, or right before, with the
// n-th file's content whole in its temporary: what is on disk must be exactly the steps whose files landed, whatever
// n is, and the next start must finish the day exactly once and leave no temporary behind.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QUuid>

#include <QCoroTask>

#include "coordinator/AppCoordinator.h"
#include "coordinator/CoordinatorState.h"
#include "librarian/LibrarianService.h"
#include "librarian/SessionRolloverService.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/SituationalContextStore.h"
#include "storage/JSONFileStore.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Clock.h"

namespace {

constexpr const char* childDirVariable = "QUILLMERE_TEST_ROLLOVER_DIR";
constexpr const char* killAtVariable = "QUILLMERE_TEST_KILL_AT_RENAME";
// Set: the kill comes before the rename, when the file's new content is whole in its temporary.
constexpr const char* killBeforeVariable = "QUILLMERE_TEST_KILL_BEFORE_RENAME";

// Set by the child once its stores are loaded: from then on every file renamed into the data folder counts.
std::atomic<bool> counting{false};
std::atomic<int> renamed{0};

// True for the rename into the data folder at which the child is to be killed.
bool killsAt(const char* target)
{
    static const char* dir = std::getenv(childDirVariable);
    static const char* at = std::getenv(killAtVariable);
    if (!dir || !at || !counting.load())
        return false;
    const std::string prefix = std::string(dir) + '/';
    if (std::strncmp(target, prefix.c_str(), prefix.size()) != 0)
        return false;
    return ++renamed == std::atoi(at);
}

const QTimeZone zone = QTimeZone::utc();

QDateTime utc(int y, int mo, int d, int h = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, 0), Qt::UTC);
}

const QDateTime rolloverAt = utc(2025, 3, 14, 9);
// The child loads the contexts before the first of them expires, so the rollover has one to prune.
const QDateTime contextsLoadedAt = utc(2025, 3, 14, 5);

DatedObservation observation(const QString& summary, const QDateTime& at, std::optional<QUuid> archivedInto)
{
    DatedObservation o;
    o.id = QUuid::createUuid();
    o.occurredAt = o.recordedAt = at;
    o.summary = summary;
    o.source = ObservationSource::systemObserved;
    o.archivedIntoPeriodID = archivedInto;
    return o;
}

const QDateTime seededSessionStart = utc(2025, 3, 13, 20);
// The next start, an hour after the killed rollover: the seeded day is still due when its rollover was cut short.
const QDateTime nextStartAt = utc(2025, 3, 14, 10);

// A day that is due to roll over. The summaries file is large, so its write takes longer than the others'.
void seed(const QString& dir)
{
    DailySessionStore(dir).startNewSession(seededSessionStart, std::nullopt, zone);
    {
        ChatHistoryStore chat(dir);
        for (int i = 0; i < 4; ++i)
            chat.append(ChatMessage(QUuid::createUuid(), i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                                    QStringLiteral("message %1").arg(i), utc(2025, 3, 13, 20 + i), false));
    }
    {
        ObservationStore observations(dir);
        observations.add(observation(QStringLiteral("of the day"), utc(2025, 3, 13, 21), std::nullopt));
        observations.add(observation(QStringLiteral("long archived"), utc(2025, 1, 10), QUuid::createUuid()));
    }
    {
        SituationalContextStore contexts(dir, contextsLoadedAt);
        contexts.add(QStringLiteral("expires at six"), 60, std::nullopt, false, contextsLoadedAt);
        contexts.add(QStringLiteral("lasts the week"), 7 * 24 * 60, std::nullopt, false, contextsLoadedAt);
    }
    QList<PeriodSummary> weeks;
    for (int i = 0; i < 500; ++i) {
        PeriodSummary p;
        p.id = QUuid::createUuid();
        p.periodType = PeriodType::week;
        p.startDate = utc(2020, 1, 1).addDays(i);
        p.endDate = p.startDate.addDays(6);
        p.summary = QString(1000, QLatin1Char('w'));
        p.createdAt = p.endDate;
        weeks.append(p);
    }
    JSONFileStore(QDir(dir).filePath(QStringLiteral("summaries.json"))).save(weeks);
    JSONFileStore::waitForAllSaves();
}

const QStringList steps{QStringLiteral("day summary written"),    QStringLiteral("observation archived"),
                        QStringLiteral("old observation pruned"), QStringLiteral("expired context pruned"),
                        QStringLiteral("session ended"),          QStringLiteral("chat archived"),
                        QStringLiteral("chat emptied"),           QStringLiteral("next session opened")};

// The rollover's steps, in order, that the files show done.
QStringList stepsOnDisk(const QString& dir)
{
    const QList<PeriodSummary> summaries = PeriodSummaryStore(dir).summaries();
    const QList<DatedObservation> observations = ObservationStore(dir).observations();
    const QList<TemporaryContext> contexts = SituationalContextStore(dir, contextsLoadedAt).contexts();
    const QList<DailySession> sessions = DailySessionStore(dir).sessions();
    const QList<ChatMessage> chat = ChatHistoryStore(dir).messages();

    const auto day = std::find_if(summaries.begin(), summaries.end(),
                                  [](const PeriodSummary& p) { return p.periodType == PeriodType::day; });
    const auto ofTheDay = std::find_if(observations.begin(), observations.end(), [](const DatedObservation& o) {
        return o.summary == QLatin1String("of the day");
    });
    const auto seeded = std::find_if(sessions.begin(), sessions.end(),
                                     [](const DailySession& s) { return s.dayKey == QLatin1String("2025-03-13"); });
    const QStringList archives = QDir(dir).entryList({QStringLiteral("chat-2025-03-13-*.json")}, QDir::Files);

    const bool done[] = {
        day != summaries.end(),
        day != summaries.end() && ofTheDay != observations.end() && ofTheDay->archivedIntoPeriodID == day->id,
        observations.size() == 1,
        contexts.size() == 1,
        seeded != sessions.end() && seeded->endedAt.has_value(),
        archives.size() == 1,
        chat.isEmpty(),
        sessions.size() == 2 && sessions.first().isActive(),
    };
    QStringList out;
    for (qsizetype i = 0; i < steps.size(); ++i)
        if (done[i])
            out.append(steps.at(i));
    return out;
}

// Files of the folder and the folders below it whose hidden names mark an atomic write's temporary.
QStringList temporaries(const QString& dir)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().startsWith(QLatin1Char('.')) && it.fileName().contains(QLatin1String(".tmp-")))
            found.append(QDir(dir).relativeFilePath(it.filePath()));
    }
    return found;
}

// Starts the program's coordinator over the folder, as the next launch would, and lets its start-up run to the end.
void startOnce(const QString& dir)
{
    FakeHttpServer server;
    server.setHandler([](const FakeRequest&) -> std::optional<FakeResponse> { return std::nullopt; });
    FakeClock clock(nextStartAt);
    AppCoordinator coordinator(loopbackCoordinatorOptions(dir, server.baseUrl().toString(), &clock));
    bool refreshed = false;
    // The start-up task ends with the first poll's refresh.
    QObject::connect(&coordinator.state(), &CoordinatorState::changed, [&] { refreshed = true; });
    coordinator.start();
    ASSERT_TRUE(waitUntil([&] { return refreshed; }, 60000));
}

// What the start after a killed rollover must leave: the seeded day summarised once, its transcript in its archive
// and not in the chat, one session active, no temporary file.
void expectTheDayFinishedOnce(const QString& dir)
{
    EXPECT_EQ(temporaries(dir), QStringList());
    const QList<PeriodSummary> summaries = PeriodSummaryStore(dir).summaries();
    const auto ofTheDay = [](const PeriodSummary& p) {
        return p.periodType == PeriodType::day && p.startDate == seededSessionStart;
    };
    EXPECT_EQ(std::count_if(summaries.begin(), summaries.end(), ofTheDay), 1);

    const QStringList archives = QDir(dir).entryList({QStringLiteral("chat-2025-03-13-*.json")}, QDir::Files);
    ASSERT_EQ(archives.size(), 1);
    const auto archived =
        JSONFileStore(QDir(dir).filePath(archives.first())).load<QList<ChatMessage>>().value_or(QList<ChatMessage>());
    QSet<QUuid> archivedIDs;
    for (const ChatMessage& m : archived)
        archivedIDs.insert(m.id);
    EXPECT_EQ(archivedIDs.size(), 4);
    const QList<ChatMessage> chat = ChatHistoryStore(dir).messages();
    for (const ChatMessage& m : chat)
        EXPECT_FALSE(archivedIDs.contains(m.id)) << "still in the chat: " << m.text.toStdString();

    const QList<DailySession> sessions = DailySessionStore(dir).sessions();
    EXPECT_EQ(std::count_if(sessions.begin(), sessions.end(), [](const DailySession& s) { return s.isActive(); }), 1);
}

void copyFolder(const QString& from, const QString& to)
{
    for (const QString& name : QDir(from).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)));
}

} // namespace

// Counts the files the code under test puts in place in the child and kills it at the one it is told; every rename
// passes on to the C library's.
extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    static const bool before = std::getenv(killBeforeVariable) != nullptr;
    const bool kill = killsAt(to);
    if (kill && before)
        ::kill(::getpid(), SIGKILL);
    const int result = real(from, to);
    if (kill && result == 0)
        ::kill(::getpid(), SIGKILL);
    return result;
}

// The child's part: the rollover over the folder the parent names. Only runs when started by the test below.
TEST(RolloverKillChild, RunsTheRolloverInTheFolderItIsGiven)
{
    const QString dir = qEnvironmentVariable(childDirVariable);
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the child process of RolloverKill";
    FakeClock clock(rolloverAt);
    DailySessionStore sessions(dir);
    ChatHistoryStore history(dir);
    ObservationStore observations(dir);
    PeriodSummaryStore summaries(dir);
    SituationalContextStore situational(dir, contextsLoadedAt);
    MemoryStore memory(QString(), clock);
    LibrarianService librarian(memory, {}, {}, clock);
    SessionRolloverService rollover(sessions, history, observations, summaries, situational, librarian, dir, {}, clock);
    counting = true;
    EXPECT_EQ(QCoro::waitFor(rollover.rolloverIfNeeded(rolloverAt, zone)), (RolloverOutcome{true, true}));
}

TEST(RolloverKill, AProcessKilledAroundAnyWriteKeepsExactlyTheStepsBeforeItAndTheNextStartFinishesTheDayOnce)
{
    TempDir seeded;
    seed(seeded.path());
    ASSERT_TRUE(stepsOnDisk(seeded.path()).isEmpty());

    for (int n = 1; n <= steps.size() + 1; ++n) {
        for (const bool before : {false, true}) {
            if (before && n > steps.size())
                continue;
            SCOPED_TRACE(QStringLiteral("killed %1 write %2").arg(before ? "before" : "after").arg(n).toStdString());
            TempDir dir;
            copyFolder(seeded.path(), dir.path());
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childDirVariable), dir.path());
            environment.insert(QString::fromLatin1(killAtVariable), QString::number(n));
            if (before)
                environment.insert(QString::fromLatin1(killBeforeVariable), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=RolloverKillChild.RunsTheRolloverInTheFolderItIsGiven")});
            ASSERT_TRUE(child.waitForFinished(120000));
            const QString output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
            if (n <= steps.size()) {
                EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << output.toStdString();
                EXPECT_EQ(stepsOnDisk(dir.path()), steps.mid(0, before ? n - 1 : n));
                // Killed before the rename, the write's whole new content is left in its temporary.
                EXPECT_EQ(temporaries(dir.path()).size(), before ? 1 : 0);
            } else {
                EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
                EXPECT_EQ(stepsOnDisk(dir.path()), steps);
            }

            startOnce(dir.path());
            expectTheDayFinishedOnce(dir.path());
        }
    }
}
