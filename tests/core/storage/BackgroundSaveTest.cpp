/*
 * Checks how stores write their JSON in the background: the order in which writes land, which
 * waiting saves are replaced, what callers learn when a save fails, and how several stores share
 * the writers. Semaphores hold a write inside the writer thread, so a test can queue more saves
 * behind it in a known state instead of relying on timing. A test first waits for the held write
 * to start, then queues, then gives enough permits and waits for the saves before it looks at the
 * file. Results are read from the disk directly, and outcomes through the returned futures.
 */
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "meetings/MeetingNotesStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "storage/JSONFileStore.h"
#include "storage/SaveQueue.h"
#include "support/FailingDevice.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Clock.h"
#include "util/Log.h"

namespace {

const QDateTime t0(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC);

// Read straight from the disk: TempDir::read would wait for the saves itself.
QByteArray onDisk(const QString& path)
{
    // A file that is missing or can't be opened reads as empty bytes, which listOnDisk and
    // observationsOnDisk turn into an empty array instead of an error.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList listOnDisk(const QString& path)
{
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(onDisk(path)).array())
        out.append(v.toString());
    return out;
}

// Each write waits at a gate until the test lets it through, and can go through a failing device.
class GatedStore : public JSONFileStore
{
public:
    using JSONFileStore::JSONFileStore;
    // The wait belongs in this destructor and not just in a base class: a write still running uses
    // the semaphores and the lists below, which are destroyed as soon as this body ends. It blocks
    // for good if a held write was never given its permit.
    ~GatedStore() override { waitForSaves(); }

    // Released once per write, before the gate, so acquiring it proves that a write is already on
    // a writer thread and can no longer be replaced.
    QSemaphore started;
    // One permit lets one write through. Permits given early are kept, so release(2) also covers a
    // write that has not started yet.
    QSemaphore gate;
    // Changed only while no save runs.
    bool gated = true;
    // Read on the writer thread without a lock, so it too is changed only between saves. Empty
    // means that the real write is used.
    std::optional<FailingDevice::Mode> failing;
    // Where the writes of several stores note their file as they start, in the order they start.
    struct Order
    {
        // Needed because the stores sharing one Order write on different threads.
        std::mutex mutex;
        QStringList files;
    };
    // Not owned. Null turns the noting off; otherwise the Order must outlive the store's last
    // write.
    Order* order = nullptr;

    QStringList written() const
    {
        std::lock_guard guard(m_mutex);
        return m_written;
    }

protected:
    bool writeFile(const QString& path, const QByteArray& bytes, QString* error) override
    {
        // Noted before started is released, so a test that has acquired started finds the file
        // name already in the list.
        if (order) {
            std::lock_guard orderGuard(order->mutex);
            order->files.append(QFileInfo(path).fileName());
        }
        started.release();
        if (gated)
            gate.acquire();
        bool ok = false;
        if (failing) {
            AtomicFileThroughDevice file(path, *failing, 0);
            ok = file.write(bytes);
            *error = file.errorString();
        } else {
            ok = JSONFileStore::writeFile(path, bytes, error);
        }
        // Locked only after the gate, so written() doesn't block while a write is held.
        std::lock_guard guard(m_mutex);
        // Notes the first element of the array, so ["4"] is noted as "4". A failed write is noted
        // as well: the list tells what was attempted, not what reached the disk.
        m_written.append(QJsonDocument::fromJson(bytes).array().toVariantList().value(0).toString());
        return ok;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_written;
};

// How a caller on the GUI thread learns the outcome without blocking it.
QCoro::Task<bool> outcome(QFuture<bool> future)
{
    // The future is a by-value parameter, so the coroutine keeps its own handle to it while it is
    // suspended here.
    const bool saved = co_await future;
    co_return saved;
}

bool succeeded(const QFuture<bool>& future)
{
    // result() would block on an unfinished future, so the first check turns a save that is still
    // pending into a failed expectation instead of a hang.
    return future.isFinished() && future.result();
}

TEST(BackgroundSaves, LandInOrderAndAWaitingSaveIsReplacedByTheLatest)
{
    TempDir dir;
    GatedStore store(dir.file(QStringLiteral("s.json")));
    const QFuture<bool> first = store.saveInBackground(QStringList{QStringLiteral("1")}, QStringLiteral("sample"));
    // Without this wait "1" could still be in the queue when "2" arrives and be replaced by it.
    store.started.acquire(); // the first write runs and is held
    QList<QFuture<bool>> waiting;
    for (const char* value : {"2", "3", "4"})
        waiting.append(store.saveInBackground(QStringList{QString::fromLatin1(value)}, QStringLiteral("sample")));
    EXPECT_FALSE(first.isFinished());
    // One permit for "1" and one for "4", the only writes expected. If "2" or "3" were written
    // too, a write would be left at the gate and the wait below would never return.
    store.gate.release(2);
    store.waitForSaves();

    EXPECT_EQ(store.written(), (QStringList{QStringLiteral("1"), QStringLiteral("4")}));
    EXPECT_EQ(listOnDisk(store.url()), QStringList{QStringLiteral("4")});
    // The replaced saves learn the outcome of the save that carried their change.
    EXPECT_TRUE(succeeded(first));
    for (const QFuture<bool>& f : waiting)
        EXPECT_TRUE(succeeded(f));

    // A save made the ordinary way lands after the background saves queued before it.
    store.gated = false;
    store.saveInBackground(QStringList{QStringLiteral("5")}, QStringLiteral("sample"));
    store.save(QStringList{QStringLiteral("6")});
    // mid(2) skips "1" and "4" from the first half. Both "5" and "6" must show up, so an ordinary
    // save may not replace a background save that is still waiting.
    EXPECT_EQ(store.written().mid(2), (QStringList{QStringLiteral("5"), QStringLiteral("6")}));
    EXPECT_EQ(listOnDisk(store.url()), QStringList{QStringLiteral("6")});
}

TEST(BackgroundSaves, AFailedSaveIsLoggedReportedToItsCallerAndLeavesTheFile)
{
    for (const FailingDevice::Mode mode : {FailingDevice::Mode::refuse, FailingDevice::Mode::takeNothing}) {
        TempDir dir;
        GatedStore store(dir.file(QStringLiteral("s.json")));
        store.gated = false;
        // Gives the file contents that the failing save could damage, and must come before the
        // failure is switched on.
        store.save(QStringList{QStringLiteral("old")});
        store.failing = mode;
        LogCapture log;
        // waitFor runs an event loop until the task ends, which lets the coroutine resume on this
        // thread once the writer has finished.
        const bool saved = QCoro::waitFor(
            outcome(store.saveInBackground(QStringList{QStringLiteral("new")}, QStringLiteral("sample"))));
        store.waitForSaves();
        EXPECT_FALSE(saved);
        // The match ends at the colon because the rest is the error text handed on by writeFile.
        EXPECT_TRUE(log.contains(QStringLiteral("daror: failed to persist sample: could not write s.json: ")))
            << log.lines().join('\n').toStdString();
        EXPECT_EQ(listOnDisk(store.url()), QStringList{QStringLiteral("old")});
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // show up.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("s.json")});

        // With the disk back, the next save writes all that is held.
        store.failing.reset();
        const QStringList all{QStringLiteral("new"), QStringLiteral("newer")};
        EXPECT_TRUE(QCoro::waitFor(outcome(store.saveInBackground(all, QStringLiteral("sample")))));
        EXPECT_EQ(listOnDisk(store.url()), all);
    }
}

TEST(BackgroundSaves, AValueWithoutAStoredFormNeverCostsTheSaveWaitingBeforeIt)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // One row of the table below. The outcomes match the waiting saves by position; the held save
    // of {1} is in neither list.
    struct Case
    {
        QList<QList<double>> waiting; // queued, in this order, while the first write is held
        QList<double> onDisk;
        QList<bool> outcomes;
    };
    // In the last row {2} waits, {3, nan} is refused and leaves {2} in place, then {4} replaces
    // {2}. The file ends with 4, and the outcomes are true, false, true, since {2} shares the
    // outcome of the save that replaced it.
    const Case cases[] = {
        {{{2}, {3, nan}}, {2}, {true, false}},
        {{{2}, {3}, {4, nan}}, {3}, {true, true, false}},
        {{{2}, {3, nan}, {4}}, {4}, {true, false, true}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        GatedStore store(dir.file(QStringLiteral("s.json")));
        store.saveInBackground(QList<double>{1}, QStringLiteral("sample"));
        store.started.acquire(); // the first write runs and is held
        LogCapture log;
        QList<QFuture<bool>> futures;
        for (const QList<double>& value : c.waiting) {
            futures.append(store.saveInBackground(value, QStringLiteral("sample")));
            // Refused at once, before the held write ends.
            if (value.contains(nan)) {
                EXPECT_TRUE(futures.last().isFinished());
            }
        }
        // One permit for the held write and one for the single waiting save that survives in each
        // row.
        store.gate.release(2);
        store.waitForSaves();
        QList<bool> outcomes;
        for (const QFuture<bool>& f : futures)
            outcomes.append(f.result());
        EXPECT_EQ(outcomes, c.outcomes);
        QJsonArray expected;
        for (double d : c.onDisk)
            expected.append(d);
        EXPECT_EQ(QJsonDocument::fromJson(onDisk(store.url())).array(), expected);
        // The message must name encoding, not writing, as the cause: the value is turned down
        // before it gets to the file.
        EXPECT_EQ(log.contains(QStringLiteral("daror: failed to persist sample: could not encode s.json: the number ")),
                  c.outcomes.contains(false))
            << log.lines().join('\n').toStdString();
    }
}

// Drives SaveQueue without a store, so the encoding step itself can fail after the save was
// accepted. With "2", "3" and a refused save waiting, the queue falls back to the first, "2". "3"
// had already given way to the refused save, so it is not written and reports false as well.
TEST(BackgroundSaves, AWriteThatCannotBeEncodedOnTheWriterLeavesTheFirstWaitingOneToLand)
{
    TempDir dir;
    SaveQueue queue(dir.file(QStringLiteral("q.json")));
    QSemaphore started;
    QSemaphore gate;
    std::mutex mutex;
    QStringList written;
    // Occupies the queue until the gate opens, so the three saves below all have to wait.
    queue.enqueue([&]() -> std::optional<SaveQueue::Write> {
        return SaveQueue::Write{1, [&] {
                                    started.release();
                                    gate.acquire();
                                    return true;
                                }};
    });
    started.acquire();
    const auto writes = [&](QString value) -> SaveQueue::Encode {
        // The value is copied into both lambdas because they run after writes() has returned. The
        // mutex and the list are taken by reference and live as long as the test body.
        return [&, value]() -> std::optional<SaveQueue::Write> {
            return SaveQueue::Write{1, [&, value] {
                                        std::lock_guard guard(mutex);
                                        written.append(value);
                                        return true;
                                    }};
        };
    };
    const QFuture<bool> first = queue.enqueue(writes(QStringLiteral("2")));
    const QFuture<bool> between = queue.enqueue(writes(QStringLiteral("3")));
    const QFuture<bool> refused = queue.enqueue([]() -> std::optional<SaveQueue::Write> { return std::nullopt; });
    gate.release();
    // Must return before the test ends: the queued lambdas refer to locals declared after the
    // queue, which are destroyed before it.
    queue.wait();
    EXPECT_EQ(written, QStringList{QStringLiteral("2")});
    EXPECT_TRUE(first.result());
    EXPECT_FALSE(between.result());
    EXPECT_FALSE(refused.result());
    EXPECT_TRUE(queue.settled().isFinished());
}

TEST(BackgroundSaves, AMeetingThatCannotBeWrittenNeverCostsTheOneSavedBeforeIt)
{
    const QDateTime start(QDate(2025, 3, 9), QTime(14, 0), Qt::UTC);
    const MeetingRecord earlier(QUuid::createUuid(), QStringLiteral("zoom.us"), std::nullopt, start, 0,
                                MeetingRecord::Status::recording, {});
    MeetingRecord broken(QUuid::createUuid(), QStringLiteral("zoom.us"), std::nullopt, start.addSecs(3600), 0,
                         MeetingRecord::Status::recording, {});
    // Infinity has no JSON form, so this one note makes the meeting impossible to encode.
    broken.chunkNotes.append(ChunkNote{0, 0, std::numeric_limits<double>::infinity(), QStringLiteral("n"), false});
    TempDir dir;
    {
        LogCapture log;
        MeetingNotesStore store(dir.path());
        // A burst of saves, so the earlier meeting's write is still waiting when the broken one comes.
        for (int i = 0; i < 20; ++i)
            store.save(MeetingRecord(QUuid::createUuid(), QStringLiteral("zoom.us"), std::nullopt, start.addDays(-i),
                                     60, MeetingRecord::Status::done, {}));
        store.save(earlier);
        store.save(broken);
        // Looked up without waiting for the saves, so the refusal must already be logged when
        // save(broken) returns.
        EXPECT_TRUE(log.contains(QStringLiteral("daror: failed to persist meetings: could not encode meetings.json")));
    }
    // A new store on the same folder has to take the meeting from the file, not from the first
    // store's memory.
    EXPECT_EQ(MeetingNotesStore(dir.path()).get(earlier.id), earlier);
}

TEST(BackgroundSaves, ABusyStoreCannotHoldBackAnotherStoresSave)
{
    TempDir dir;
    // Declared before the stores, so it is destroyed after them and their last writes can still
    // note themselves.
    GatedStore::Order order;
    GatedStore busy(dir.file(QStringLiteral("busy.json")));
    GatedStore other(dir.file(QStringLiteral("other.json")));
    GatedStore chat(dir.file(QStringLiteral("chat.json")));
    for (GatedStore* store : {&busy, &other, &chat})
        store->order = &order;
    chat.gated = false;
    // Both writers are held by the two busy stores, each with a newer write waiting behind its running one.
    busy.saveInBackground(QStringList{QStringLiteral("1")}, QStringLiteral("busy"));
    other.saveInBackground(QStringList{QStringLiteral("1")}, QStringLiteral("other"));
    // Both waits are needed before the next saves: they show that two writes are running, and that
    // the second saves queue behind them instead of replacing them.
    busy.started.acquire();
    other.started.acquire();
    busy.saveInBackground(QStringList{QStringLiteral("2")}, QStringLiteral("busy"));
    other.saveInBackground(QStringList{QStringLiteral("2")}, QStringLiteral("other"));
    const QFuture<bool> reply = chat.saveInBackground(QStringList{QStringLiteral("reply")}, QStringLiteral("chat"));

    // One busy write ends: the writer it frees takes the chat's save before that store's next one.
    busy.gate.release();
    // The timeout of ten seconds turns a chat save that is held back into a failed expectation.
    // The gates are opened before anything is checked, so the stores can still finish.
    const bool chatWritten = chat.started.tryAcquire(1, 10000);
    busy.gate.release();
    // Two permits for the held write and the one behind it. The busy store got its two one at a
    // time, to free a single writer first.
    other.gate.release(2);
    JSONFileStore::waitForAllSaves();
    EXPECT_TRUE(chatWritten);
    EXPECT_TRUE(succeeded(reply));
    // The chat's write started third: before the busy store's second.
    EXPECT_EQ(order.files.size(), 5);
    // The first two places belong to the busy and other stores in whichever order they started, so
    // only the third is compared.
    EXPECT_EQ(order.files.value(2), QStringLiteral("chat.json"));
}

TEST(BackgroundSaves, LargeFilesTakeOneWriterAtATimeSoSmallSavesNeverWaitBehindThem)
{
    TempDir dir;
    // The new contents are a few bytes long, so what makes these saves count as large is the size
    // of the file already on the disk.
    for (const char* name : {"big1.json", "big2.json"})
        dir.write(QString::fromLatin1(name), QByteArray(SaveQueue::heavyBytes, ' '));
    GatedStore big1(dir.file(QStringLiteral("big1.json")));
    GatedStore big2(dir.file(QStringLiteral("big2.json")));
    GatedStore chat(dir.file(QStringLiteral("chat.json")));
    chat.gated = false;
    big1.saveInBackground(QStringList{QStringLiteral("1")}, QStringLiteral("big"));
    big1.started.acquire();
    // The second large file is first in line, yet the free writer takes the chat's save.
    big2.saveInBackground(QStringList{QStringLiteral("1")}, QStringLiteral("big"));
    chat.saveInBackground(QStringList{QStringLiteral("reply")}, QStringLiteral("chat"));
    // Had the second large file taken the free writer, it would sit at its gate and the chat's
    // write could not start, so this would time out.
    const bool chatWritten = chat.started.tryAcquire(1, 10000);
    // Not eligible while the first large file is being written, whatever the chat's writer does meanwhile.
    const bool bigInParallel = big2.started.tryAcquire();
    big1.gate.release();
    // Given before the second large write has started; the semaphore keeps the permit until that
    // write reaches the gate.
    big2.gate.release();
    JSONFileStore::waitForAllSaves();
    EXPECT_TRUE(chatWritten);
    EXPECT_FALSE(bigInParallel);
    EXPECT_EQ(listOnDisk(big2.url()), QStringList{QStringLiteral("1")});
}

DatedObservation observation(int i)
{
    DatedObservation o;
    o.id = QUuid::createUuid();
    // Observations lie one minute apart, so number 200 falls 12000 seconds after t0. The id is new
    // on every call, so the same number twice still gives two distinct observations.
    o.occurredAt = o.recordedAt = t0.addSecs(i * 60);
    o.summary = QStringLiteral("observation %1").arg(i);
    o.source = ObservationSource::systemObserved;
    return o;
}

qsizetype observationsOnDisk(const QString& folder)
{
    return QJsonDocument::fromJson(onDisk(QDir(folder).filePath(QStringLiteral("observations.json")))).array().size();
}

TEST(BackgroundSaves, TeardownAndQuitWaitForQueuedSavesAndReadersOfTheFileSeeThem)
{
    TempDir dir;
    {
        ObservationStore store(dir.path());
        for (int i = 0; i < 200; ++i)
            store.add(observation(i));
        // Another store of the same file reads what the first has handed to its worker.
        EXPECT_EQ(ObservationStore(dir.path()).count(), 200);
        // Queued right before the store goes out of scope, so the count of 201 below holds only if
        // the destructor waits for it.
        store.add(observation(200));
    }
    EXPECT_EQ(observationsOnDisk(dir.path()), 201);

    FakeClock clock(t0);
    // Starts from the 201 observations on the disk; with the 100 added below the file must end at
    // 301. A store that had not loaded them would leave 100.
    ObservationStore observations(dir.path());
    MemoryStore memory(dir.path(), clock);
    for (int i = 0; i < 100; ++i) {
        observations.add(observation(1000 + i));
        memory.addNote(QStringLiteral("note %1").arg(i), MemoryCategory::misc, MemoryKind::fact,
                       MemorySource::systemObserved, std::nullopt, false, std::nullopt, t0);
    }
    // Both stores are still alive here, so it is this one call, not a destructor, that has to
    // bring both files up to date.
    JSONFileStore::waitForAllSaves();
    EXPECT_EQ(observationsOnDisk(dir.path()), 301);
    const QJsonObject saved =
        QJsonDocument::fromJson(onDisk(QDir(dir.path()).filePath(QStringLiteral("memory.json")))).object();
    EXPECT_EQ(saved.value(QStringLiteral("notes")).toArray().size(), 100);
}

} // namespace
