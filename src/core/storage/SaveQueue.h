#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

template <typename T> class QPromise;

// Runs one file's writes on a writer thread, one at a time and in the order given, so a later write never lands
// before an earlier one. Each write carries the whole content, so a newer write may stand in for older ones still
// waiting, but only once it has been encoded: the first write waiting keeps its place until a newer one is ready to
// go in its stead, so a newer one that cannot be encoded never costs it. The future of a write that was stood in
// for gives the outcome of the write that carried its change.
//
// The writers serve the files in turns, one write each: a file with a write waiting goes behind the files already
// waiting, never behind another file's later writes, so a busy store cannot hold back another's save. A large file
// (its last content at least heavyBytes) is written by one writer at a time, so the others stay free for the small
// files and a small save (a chat reply) waits at most for the small writes ahead of it, however much else is
// being written.
class SaveQueue
{
public:
    // Puts `size` bytes on disk and says whether they got there.
    struct Write
    {
        qsizetype size = 0;
        std::function<bool()> run;
    };
    static constexpr qsizetype heavyBytes = 512 * 1024;
    // Runs on a writer thread: the write of a saved value, or nothing when the value has no stored form (the
    // encoder reports why).
    using Encode = std::function<std::optional<Write>()>;

    // `path` names the file, so that a reader of it can wait for its writes wherever they were queued.
    explicit SaveQueue(QString path);
    // Waits for the writes still queued: none is dropped.
    ~SaveQueue();
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    QFuture<bool> enqueue(Encode encode);
    // Finishes once every write queued so far has run, with the outcome of the last of them (which carries all
    // the earlier changes); at once with true when none was queued. What a caller awaits before a write that must
    // come after this file's.
    QFuture<bool> settled() const;
    // Until every write queued so far has run.
    void wait();

    // Until no queue of the process has a write for `path` queued or running.
    static void waitForPath(const QString& path);
    // Until no queue of the process has a write queued or running; what quitting does before the process ends.
    static void waitForAll();

private:
    struct Slot
    {
        Encode encode;
        std::vector<std::shared_ptr<QPromise<bool>>> promises;
    };
    struct Pending
    {
        // The oldest write waiting, kept until a newer one is encoded, and the newest, which replaces the ones
        // between them.
        std::optional<Slot> first;
        Slot latest;
    };
    // A writer: runs the waiting writes of the queues in line, one each in turn, while there are some it may take.
    static void runWrites();

    const QString m_path;
    // Guarded by the one lock all queues share.
    std::optional<Pending> m_pending;
    bool m_running = false;
    // In the line of queues waiting for a writer.
    bool m_inLine = false;
    // The last content written (or, before the first write, the file found) was at least heavyBytes.
    bool m_heavy = false;
    QFuture<bool> m_last;
};
