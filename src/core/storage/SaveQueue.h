#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

template <typename T> class QPromise;

// Runs one file's writes on a worker thread, one at a time and in the order given, so a later write never lands
// before an earlier one. At most one write waits behind the running one: a newer write replaces it, since each
// write carries the whole content. The future of a replaced write gives the outcome of the write that replaced it,
// which holds its change too.
class SaveQueue
{
public:
    // `path` names the file, so that a reader of it can wait for its writes wherever they were queued.
    explicit SaveQueue(QString path);
    // Waits for the writes still queued: none is dropped.
    ~SaveQueue();
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    // `write` runs on the worker and says whether the content reached the disk.
    QFuture<bool> enqueue(std::function<bool()> write);
    // Until every write queued so far has run.
    void wait();

    // Until no queue of the process has a write for `path` queued or running.
    static void waitForPath(const QString& path);
    // Until no queue of the process has a write queued or running; what quitting does before the process ends.
    static void waitForAll();

private:
    struct Pending
    {
        std::function<bool()> write;
        std::vector<std::shared_ptr<QPromise<bool>>> promises;
    };
    void drain();

    const QString m_path;
    // Guarded by the one lock all queues share.
    std::optional<Pending> m_pending;
    bool m_running = false;
};
