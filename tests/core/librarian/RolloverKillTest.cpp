// A rollover in a child process that is killed (SIGKILL) right after its n-th file lands: what is on disk must be
// exactly the rollover's first n steps, whatever n is.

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
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <QCoroTask>

#include "librarian/LibrarianService.h"
#include "librarian/SessionRolloverService.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/SituationalContextStore.h"
#include "storage/JSONFileStore.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Clock.h"

namespace {

constexpr const char* childDirVariable = "QUILLMERE_TEST_ROLLOVER_DIR";
constexpr const char* killAfterVariable = "QUILLMERE_TEST_KILL_AFTER_WRITES";

// Set by the child once its stores are loaded: from then on every file renamed into the data folder counts.
std::atomic<bool> counting{false};
std::atomic<int> landed{0};

void countLanded(const char* target)
{
    static const char* dir = std::getenv(childDirVariable);
    static const char* after = std::getenv(killAfterVariable);
    if (!dir || !after || !counting.load())
        return;
    const std::string prefix = std::string(dir) + '/';
    if (std::strncmp(target, prefix.c_str(), prefix.size()) != 0)
        return;
    if (++landed == std::atoi(after))
        ::kill(::getpid(), SIGKILL);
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

// A day that is due to roll over. The summaries file is large, so its write takes longer than the others'.
void seed(const QString& dir)
{
    DailySessionStore(dir).startNewSession(utc(2025, 3, 13, 20), std::nullopt, zone);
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

void copyFolder(const QString& from, const QString& to)
{
    for (const QString& name : QDir(from).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)));
}

} // namespace

// Counts the files the code under test puts in place in the child; every rename passes on to the C library's.
extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    const int result = real(from, to);
    if (result == 0)
        countLanded(to);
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

TEST(RolloverKill, AProcessKilledAfterAnyWriteKeepsExactlyTheStepsBeforeIt)
{
    TempDir seeded;
    seed(seeded.path());
    ASSERT_TRUE(stepsOnDisk(seeded.path()).isEmpty());

    for (int n = 1; n <= steps.size() + 1; ++n) {
        TempDir dir;
        copyFolder(seeded.path(), dir.path());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childDirVariable), dir.path());
        environment.insert(QString::fromLatin1(killAfterVariable), QString::number(n));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=RolloverKillChild.RunsTheRolloverInTheFolderItIsGiven")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
        if (n <= steps.size()) {
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "write " << n << "\n" << output.toStdString();
            EXPECT_EQ(stepsOnDisk(dir.path()), steps.mid(0, n)) << "killed after write " << n;
        } else {
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
            EXPECT_EQ(stepsOnDisk(dir.path()), steps);
        }
    }
}
