// Erasing all memory ("Forget everything", "Delete all memory") in a child process that is killed (SIGKILL) right
// before or right after each file it puts in place or deletes in the data folder, and the same for the start that
// finishes such an erase: the next start must leave nothing of what was erased, or, killed before the erase was
// recorded, everything as it was. It must never show or keep a mix.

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
#include <QJsonObject>
#include <QProcess>

#include <QCoroTask>

#include "chat/ChatService.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/CoordinatorState.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryErasure.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "storage/JSONFileStore.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Clock.h"

namespace {

constexpr const char* childDirVariable = "QUILLMERE_TEST_ERASE_DIR";
// "erase" runs the command, "finish" the start's finishing of a recorded erase.
constexpr const char* childStepVariable = "QUILLMERE_TEST_ERASE_STEP";
constexpr const char* killAtVariable = "QUILLMERE_TEST_ERASE_KILL_AT";
// Set: the kill comes before the n-th rename or deletion, not after it.
constexpr const char* killBeforeVariable = "QUILLMERE_TEST_ERASE_KILL_BEFORE";

// Set by the child once its part begins: from then on every file renamed into or deleted from the folder counts.
std::atomic<bool> counting{false};
std::atomic<int> writes{0};

bool killsAt(const char* path)
{
    static const char* dir = std::getenv(childDirVariable);
    static const char* at = std::getenv(killAtVariable);
    if (!dir || !at || !counting.load())
        return false;
    const std::string prefix = std::string(dir) + '/';
    if (std::strncmp(path, prefix.c_str(), prefix.size()) != 0)
        return false;
    return ++writes == std::atoi(at);
}

// Passes every call on to the C library's, killing the child at the write it is told.
template <typename Call> int killingAround(const char* path, Call call)
{
    static const bool before = std::getenv(killBeforeVariable) != nullptr;
    const bool kill = killsAt(path);
    if (kill && before)
        ::kill(::getpid(), SIGKILL);
    const int result = call();
    if (kill && result == 0)
        ::kill(::getpid(), SIGKILL);
    return result;
}

QDateTime utc(int d, int h)
{
    return QDateTime(QDate(2025, 3, d), QTime(h, 0), Qt::UTC);
}

const QDateTime seededAt = utc(14, 9);
const QDateTime eraseAt = utc(14, 9).addSecs(30 * 60);
const QDateTime nextStartAt = utc(14, 10);

// In every erased record the seed writes; the seeded sessions' ids are looked for too.
const QByteArray secret = "FORGOTTEN-4711";
// A temporary file a killed write left, holding a store's copy: every start sweeps it, so it is no part of what a
// start keeps.
const QString leftover = QStringLiteral(".chat.json.tmp-5e0c1f2a");

QByteArray upperId(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

ChatMessage userMessage(const QString& text, const QDateTime& at)
{
    return ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, text, at, false);
}

// What the user has by mid-morning: yesterday's ended session and its archived chat, today's active session and
// chat, a note, a reference item, an observation, a day summary, a temporary context, an intent file, the backup and
// set-aside copies of stores, and a temporary a killed write left. Gives what identifies the data.
QList<QByteArray> seed(const QString& dir)
{
    const QString marked = QString::fromLatin1(secret);
    FakeClock clock(seededAt);
    QList<QByteArray> traces{secret};
    {
        DailySessionStore sessions(dir);
        const DailySession yesterday = sessions.startNewSession(utc(13, 18), std::nullopt, QTimeZone::utc());
        sessions.finalizeActiveSession(marked + " yesterday", std::nullopt, std::nullopt, utc(13, 23));
        const DailySession today = sessions.startNewSession(utc(14, 8), yesterday.id, QTimeZone::utc());
        traces << upperId(yesterday.id) << upperId(today.id);
    }
    ChatHistoryStore(dir).append(userMessage(marked + " said today", utc(14, 8)));
    MemoryStore(dir, clock)
        .addNote(marked + " likes tea", MemoryCategory::preferences, MemoryKind::preference, MemorySource::explicitUser,
                 0.9, false, std::nullopt, seededAt);
    ReferenceItem item;
    item.id = QUuid::createUuid();
    item.path = QStringLiteral("academics.courses");
    item.title = marked + " course";
    item.source = QStringLiteral("user");
    item.createdAt = item.updatedAt = seededAt;
    ReferenceMemoryStore(dir).upsertItem(item);
    DatedObservation observation;
    observation.id = QUuid::createUuid();
    observation.occurredAt = observation.recordedAt = utc(14, 8);
    observation.summary = marked + " observed";
    observation.source = ObservationSource::systemObserved;
    ObservationStore(dir).add(observation);
    PeriodSummary day;
    day.id = QUuid::createUuid();
    day.startDate = utc(13, 18);
    day.endDate = day.createdAt = utc(13, 23);
    day.summary = marked + " day";
    PeriodSummaryStore(dir).add(day);
    SituationalContextStore(dir, seededAt).add(marked + " exam week", 7 * 24 * 60, std::nullopt, true, seededAt);
    JSONFileStore(QDir(dir).filePath(QStringLiteral("chat-2025-03-13-AB12CD34.json")))
        .save(QList<ChatMessage>{userMessage(marked + " said yesterday", utc(13, 20))});
    JSONFileStore::waitForAllSaves();
    for (const char* name :
         {"intent.json", "memory.v1-backup-20250301T000000Z.json", "observations.json.corrupt-20250301T000000Z"}) {
        QFile file(QDir(dir).filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"text\": \"" + secret + " copy\"}");
    }
    QFile temporary(QDir(dir).filePath(leftover));
    EXPECT_TRUE(temporary.open(QIODevice::WriteOnly));
    temporary.write("[{\"text\": \"" + secret + " being written\"}]");
    return traces;
}

// The files of the folder and the folders below it that hold any of the traces, sorted; the seeded temporary is
// looked for by the check of temporaries.
QStringList holding(const QString& dir, const QList<QByteArray>& traces)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName() == leftover)
            continue;
        QFile file(it.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        if (std::any_of(traces.begin(), traces.end(), [&](const QByteArray& t) { return bytes.contains(t); }))
            found.append(QDir(dir).relativeFilePath(it.filePath()));
    }
    found.sort();
    return found;
}

bool recorded(const QString& dir)
{
    return QFile::exists(QDir(dir).filePath(MemoryErasure::recordName));
}

void copyFolder(const QString& from, const QString& to)
{
    for (const QString& name : QDir(from).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)));
}

struct ChildRun
{
    bool killed = false;
    QString output;
};

// Runs the child's step over the folder, told to die at its n-th write.
ChildRun runChild(const QString& dir, const char* step, int n, bool before)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childDirVariable), dir);
    environment.insert(QString::fromLatin1(childStepVariable), QString::fromLatin1(step));
    environment.insert(QString::fromLatin1(killAtVariable), QString::number(n));
    if (before)
        environment.insert(QString::fromLatin1(killBeforeVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=EraseKillChild.RunsItsStepInTheFolderItIsGiven")});
    EXPECT_TRUE(child.waitForFinished(120000));
    ChildRun run;
    run.killed = child.exitStatus() == QProcess::CrashExit;
    run.output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    if (!run.killed) {
        EXPECT_EQ(child.exitCode(), 0) << run.output.toStdString();
    }
    return run;
}

// Starts the program's coordinator over the folder, as the next launch would, and lets its start-up run to the end.
// Whether what it loaded before starting held the erased chat or notes.
bool startOnce(const QString& dir)
{
    FakeHttpServer server;
    server.setHandler([](const FakeRequest&) -> std::optional<FakeResponse> { return std::nullopt; });
    FakeClock clock(nextStartAt);
    AppCoordinator coordinator(loopbackCoordinatorOptions(dir, server.baseUrl().toString(), &clock));
    bool loadedErased = !coordinator.memory().allNotes(true).isEmpty();
    for (const ChatMessage& message : coordinator.chat().messages())
        loadedErased = loadedErased || message.text.contains(QString::fromLatin1(secret));
    bool refreshed = false;
    QObject::connect(&coordinator.state(), &CoordinatorState::changed, [&] { refreshed = true; });
    coordinator.start();
    EXPECT_TRUE(waitUntil([&] { return refreshed; }, 60000));
    return loadedErased;
}

// After a kill: with the erase on record anything may be half done, without it nothing or everything is.
void expectNoMixUnlessRecorded(const QString& dir, const QList<QByteArray>& traces, const QStringList& seeded)
{
    if (recorded(dir))
        return;
    const QStringList left = holding(dir, traces);
    EXPECT_TRUE(left.isEmpty() || left == seeded) << "not recorded, yet half erased: " << left.join(", ").toStdString();
}

// The next start after a kill while erasing: erased in full before anything was loaded, or (killed before the erase
// was recorded) untouched, shown as it was.
void expectTheNextStartFinishes(const QString& dir, const QList<QByteArray>& traces, const QStringList& seeded,
                                bool erased)
{
    const bool loadedErased = startOnce(dir);
    EXPECT_FALSE(recorded(dir));
    EXPECT_EQ(holding(dir, traces), erased ? QStringList() : seeded);
    EXPECT_EQ(loadedErased, !erased);
    const QList<DailySession> sessions = DailySessionStore(dir).sessions();
    EXPECT_EQ(std::count_if(sessions.begin(), sessions.end(), [](const DailySession& s) { return s.isActive(); }), 1);
    if (erased) {
        EXPECT_EQ(sessions.size(), 1);
    }
    const QStringList temporaries = QDir(dir).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(temporaries, QStringList());
}

// Most writes either step makes; a run past them ends without a kill.
constexpr int maxWrites = 60;

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    return killingAround(to, [&] { return real(from, to); });
}

extern "C" int unlink(const char* path)
{
    using Unlink = int (*)(const char*);
    static const auto real = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlink"));
    return killingAround(path, [&] { return real(path); });
}

// The child's part. Only runs when started by the tests below.
TEST(EraseKillChild, RunsItsStepInTheFolderItIsGiven)
{
    const QString dir = qEnvironmentVariable(childDirVariable);
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the child process of EraseKill";
    FakeClock clock(eraseAt);
    if (qEnvironmentVariable(childStepVariable) == QLatin1String("finish")) {
        counting = true;
        EXPECT_TRUE(MemoryErasure::finishInterrupted(dir, clock));
        return;
    }
    FakeHttpServer server;
    server.setHandler([](const FakeRequest&) -> std::optional<FakeResponse> { return std::nullopt; });
    AppCoordinator coordinator(loopbackCoordinatorOptions(dir, server.baseUrl().toString(), &clock));
    JSONFileStore::waitForAllSaves();
    counting = true;
    QCoro::waitFor(coordinator.deleteAllMemory());
    JSONFileStore::waitForAllSaves();
}

TEST(EraseKill, AKillAroundAnyWriteOfTheEraseLeavesTheNextStartEitherAllOfItOrNoneErased)
{
    TempDir seeded;
    const QList<QByteArray> traces = seed(seeded.path());
    const QStringList seededFiles = holding(seeded.path(), traces);
    ASSERT_EQ(seededFiles.size(), 11) << seededFiles.join(", ").toStdString();

    bool ranToTheEnd = false;
    for (int n = 1; n <= maxWrites && !ranToTheEnd; ++n) {
        for (const bool before : {false, true}) {
            SCOPED_TRACE(QStringLiteral("killed %1 write %2").arg(before ? "before" : "after").arg(n).toStdString());
            TempDir dir;
            copyFolder(seeded.path(), dir.path());
            const ChildRun run = runChild(dir.path(), "erase", n, before);
            if (!run.killed) {
                ASSERT_GT(n, 10) << "the erase writes each store and deletes each copy";
                ranToTheEnd = true;
            }
            expectNoMixUnlessRecorded(dir.path(), traces, seededFiles);
            // Only a kill before the first write, the record's, comes before the erase was confirmed on disk.
            expectTheNextStartFinishes(dir.path(), traces, seededFiles, !(n == 1 && before));
            if (ranToTheEnd)
                break;
        }
    }
    EXPECT_TRUE(ranToTheEnd);
}

TEST(EraseKill, AKillAfterAnyWriteOfTheStartFinishingAnEraseLeavesTheNextStartNoneOfIt)
{
    TempDir seeded;
    const QList<QByteArray> traces = seed(seeded.path());
    const QStringList seededFiles = holding(seeded.path(), traces);
    // As the erase leaves the folder when it is killed right after recording itself.
    JSONFileStore(seeded.file(MemoryErasure::recordName))
        .saveJson(QJsonObject{{QStringLiteral("confirmedAt"), QStringLiteral("2025-03-14T09:30:00Z")}});

    // Killed before a write, the finishing leaves what it leaves killed after the one before, or a temporary.
    bool ranToTheEnd = false;
    for (int n = 1; n <= maxWrites && !ranToTheEnd; ++n) {
        SCOPED_TRACE(QStringLiteral("killed after write %1").arg(n).toStdString());
        TempDir dir;
        copyFolder(seeded.path(), dir.path());
        const ChildRun run = runChild(dir.path(), "finish", n, false);
        if (!run.killed) {
            ASSERT_GT(n, 10) << run.output.toStdString();
            ranToTheEnd = true;
        }
        expectNoMixUnlessRecorded(dir.path(), traces, seededFiles);
        expectTheNextStartFinishes(dir.path(), traces, seededFiles, true);
    }
    EXPECT_TRUE(ranToTheEnd);
}
