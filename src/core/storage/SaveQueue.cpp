#include "storage/SaveQueue.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QThreadPool>

namespace {

// One lock for every queue: writes are rare, and waiting for a path or for all of them needs one view.
struct Shared
{
    std::mutex lock;
    std::condition_variable changed;
    // Paths with a write queued or running, with how many queues have one.
    QHash<QString, int> busyPaths;
    // Its own threads, so saves never wait behind image decoding or other work on the global pool. Declared last:
    // at exit it is destroyed first and waits for a running write while the lock and the condition still stand.
    QThreadPool writers;

    Shared() { writers.setMaxThreadCount(2); }
};

Shared& shared()
{
    static Shared s;
    return s;
}

std::mutex& lock()
{
    return shared().lock;
}

std::condition_variable& changed()
{
    return shared().changed;
}

QHash<QString, int>& busyPaths()
{
    return shared().busyPaths;
}

QThreadPool& writers()
{
    return shared().writers;
}

QString keyOf(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

SaveQueue::SaveQueue(QString path) : m_path(keyOf(path)) {}

SaveQueue::~SaveQueue()
{
    wait();
}

QFuture<bool> SaveQueue::enqueue(std::function<bool()> write)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    std::function<bool()> replaced;
    {
        std::lock_guard guard(lock());
        if (m_pending) {
            replaced = std::exchange(m_pending->write, std::move(write));
            m_pending->promises.push_back(std::move(promise));
        } else {
            m_pending = Pending{std::move(write), {std::move(promise)}};
        }
        if (!m_running) {
            m_running = true;
            ++busyPaths()[m_path];
            writers().start([this] { drain(); });
        }
    }
    // The replaced snapshot is freed outside the lock.
    replaced = {};
    return future;
}

void SaveQueue::drain()
{
    std::unique_lock guard(lock());
    while (m_pending) {
        Pending next = std::move(*m_pending);
        m_pending.reset();
        guard.unlock();
        bool ok = false;
        try {
            ok = next.write();
        } catch (...) {
            // A write that throws has not reached the disk; its callers learn so and the queue goes on.
        }
        // The snapshot goes before anyone learns the outcome, so the owner's next change need not copy its data.
        next.write = {};
        for (const auto& promise : next.promises) {
            promise->addResult(ok);
            promise->finish();
        }
        next.promises.clear();
        guard.lock();
    }
    m_running = false;
    auto it = busyPaths().find(m_path);
    if (--it.value() == 0)
        busyPaths().erase(it);
    changed().notify_all();
}

void SaveQueue::wait()
{
    std::unique_lock guard(lock());
    changed().wait(guard, [this] { return !m_running && !m_pending; });
}

void SaveQueue::waitForPath(const QString& path)
{
    const QString key = keyOf(path);
    std::unique_lock guard(lock());
    changed().wait(guard, [&] { return !busyPaths().contains(key); });
}

void SaveQueue::waitForAll()
{
    std::unique_lock guard(lock());
    changed().wait(guard, [] { return busyPaths().isEmpty(); });
}
