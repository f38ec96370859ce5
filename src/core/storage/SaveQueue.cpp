#include "storage/SaveQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QThreadPool>

namespace {

constexpr int writerCount = 2;

// One lock for every queue: writes are rare, and waiting for a path or for all of them needs one view.
struct Shared
{
    std::mutex lock;
    std::condition_variable changed;
    // Paths with a write queued or running, with how many queues have one.
    QHash<QString, int> busyPaths;
    // Queues with a write waiting and none running, in the order they will be served.
    std::deque<SaveQueue*> line;
    int writersStarted = 0;
    bool heavyRunning = false;
    // Its own threads, so saves never wait behind image decoding or other work on the global pool. Declared last:
    // at exit it is destroyed first and waits for a running write while the lock and the condition still stand.
    QThreadPool writers;

    Shared() { writers.setMaxThreadCount(writerCount); }
};

Shared& shared()
{
    static Shared s;
    return s;
}

QString keyOf(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// Encodes and writes; a throw counts as a failure, so the queue goes on. `encoded` tells whether the value had a
// stored form, `size` how large it was.
bool encodeAndWrite(SaveQueue::Encode& encode, bool* encoded, qsizetype* size)
{
    *encoded = false;
    try {
        std::optional<SaveQueue::Write> write = encode();
        // The value goes before the write, so the owner's next change need not copy its data.
        encode = {};
        if (!write)
            return false;
        *encoded = true;
        *size = write->size;
        return write->run();
    } catch (...) {
        encode = {};
        return false;
    }
}

void settle(std::vector<std::shared_ptr<QPromise<bool>>>& promises, bool ok)
{
    for (const auto& promise : promises) {
        promise->addResult(ok);
        promise->finish();
    }
    promises.clear();
}

} // namespace

SaveQueue::SaveQueue(QString path)
    : m_path(keyOf(path)), m_heavy(QFileInfo(m_path).size() >= heavyBytes), m_last(QtFuture::makeReadyFuture(true))
{
}

SaveQueue::~SaveQueue()
{
    wait();
}

QFuture<bool> SaveQueue::enqueue(Encode encode)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    Encode replaced;
    Shared& s = shared();
    {
        std::lock_guard guard(s.lock);
        if (!m_pending) {
            m_pending = Pending{std::nullopt, Slot{std::move(encode), {std::move(promise)}}};
        } else if (!m_pending->first) {
            m_pending->first = std::exchange(m_pending->latest, Slot{std::move(encode), {std::move(promise)}});
        } else {
            replaced = std::exchange(m_pending->latest.encode, std::move(encode));
            m_pending->latest.promises.push_back(std::move(promise));
        }
        m_last = future;
        if (!m_running && !m_inLine) {
            ++s.busyPaths[m_path];
            m_inLine = true;
            s.line.push_back(this);
            if (s.writersStarted < writerCount) {
                ++s.writersStarted;
                s.writers.start(&SaveQueue::runWrites);
            }
        }
    }
    // The replaced content is freed outside the lock.
    replaced = {};
    return future;
}

void SaveQueue::runWrites()
{
    Shared& s = shared();
    std::unique_lock guard(s.lock);
    for (;;) {
        // The first in line this writer may take: a large file only while no other writer has one.
        const auto it = std::find_if(s.line.begin(), s.line.end(),
                                     [&](const SaveQueue* q) { return !q->m_heavy || !s.heavyRunning; });
        if (it == s.line.end())
            break;
        SaveQueue* queue = *it;
        s.line.erase(it);
        queue->m_inLine = false;
        queue->m_running = true;
        const bool heavy = queue->m_heavy;
        s.heavyRunning = s.heavyRunning || heavy;
        Pending next = std::move(*queue->m_pending);
        queue->m_pending.reset();
        guard.unlock();

        bool encoded = false;
        qsizetype size = 0;
        const bool ok = encodeAndWrite(next.latest.encode, &encoded, &size);
        if (next.first && !encoded) {
            // The newest has no stored form: the first waiting goes on its own, as it would have without the newest.
            settle(next.first->promises, encodeAndWrite(next.first->encode, &encoded, &size));
        } else if (next.first) {
            // The newest carried the first's change.
            next.first->encode = {};
            settle(next.first->promises, ok);
        }
        settle(next.latest.promises, ok);

        guard.lock();
        if (heavy)
            s.heavyRunning = false;
        if (encoded)
            queue->m_heavy = size >= heavyBytes;
        queue->m_running = false;
        if (queue->m_pending) {
            // What came meanwhile waits behind the files already in line.
            queue->m_inLine = true;
            s.line.push_back(queue);
        } else {
            auto busy = s.busyPaths.find(queue->m_path);
            if (--busy.value() == 0)
                s.busyPaths.erase(busy);
        }
        // The queue may be destroyed as soon as the lock is released.
        s.changed.notify_all();
        // A large file that waited for this one may now go to a writer of its own.
        if (heavy && s.writersStarted < writerCount && !s.line.empty()) {
            ++s.writersStarted;
            s.writers.start(&SaveQueue::runWrites);
        }
    }
    --s.writersStarted;
}

QFuture<bool> SaveQueue::settled() const
{
    std::lock_guard guard(shared().lock);
    return m_last;
}

void SaveQueue::wait()
{
    Shared& s = shared();
    std::unique_lock guard(s.lock);
    s.changed.wait(guard, [this] { return !m_running && !m_pending; });
}

void SaveQueue::waitForPath(const QString& path)
{
    const QString key = keyOf(path);
    Shared& s = shared();
    std::unique_lock guard(s.lock);
    s.changed.wait(guard, [&] { return !s.busyPaths.contains(key); });
}

void SaveQueue::waitForAll()
{
    Shared& s = shared();
    std::unique_lock guard(s.lock);
    s.changed.wait(guard, [&] { return s.busyPaths.isEmpty(); });
}
