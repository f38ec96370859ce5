/*
 * Plays a fixed set of built-in sounds through libcanberra on a thread of its own, so play() only
 * queues a name and returns. The worker takes names in order, makes sure the sound exists as a
 * file in the cache folder, connects when needed and starts playback. One mutex guards the queue,
 * the counters and the stop flag, which callers, the worker and libcanberra's callback thread
 * share. Connection state stays with the worker, and failures are reported once per kind rather
 * than once per sound.
 */
#include "platform/CanberraSoundPlayer.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <canberra.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "storage/AtomicFile.h"
#include "util/Log.h"

namespace {

const QStringList builtInSounds = {QStringLiteral("Glass"), QStringLiteral("Pop"), QStringLiteral("Purr")};

QString defaultCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/quillmere/sounds");
}

// The built-in sound as a file the server can read; empty when it cannot be written.
QString soundFile(const QString& directory, const QString& name)
{
    QFile resource(QStringLiteral(":/sounds/%1.wav").arg(name));
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = resource.readAll();
    const QString path = QDir(directory).filePath(name + QStringLiteral(".wav"));
    // An identical file is reused; a missing, damaged or outdated one is rewritten. Comparing
    // sizes first avoids reading a file that cannot match.
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.size() == bytes.size() && existing.readAll() == bytes)
        return path;
    existing.close();
    if (!QDir().mkpath(directory))
        return {};
    if (!AtomicFile::write(path, bytes))
        return {};
    return path;
}

// A context whose sound server went away cannot play any more: libcanberra's own reconnection finds no server that
// comes back at an address given through PULSE_SERVER. A fresh context finds it.
bool serverLost(int error)
{
    return error == CA_ERROR_STATE || error == CA_ERROR_DISCONNECTED || error == CA_ERROR_DESTROYED;
}

} // namespace

struct CanberraSoundPlayer::Worker
{
    Worker(QString directory, Report reporter) : cacheDirectory(std::move(directory)), report(std::move(reporter))
    {
        // An empty callback would throw when called, so the log takes its place.
        if (!report)
            report = [](const QString& line) { Log::daror(line); };
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            // Stopping wins over a filled queue: names still waiting are dropped.
            if (stopping)
                break;
            const QString name = queue.front();
            queue.pop_front();
            // Released while playing because start() and finished() lock the same mutex, and so
            // that play() need not wait for file or server work.
            lock.unlock();
            playNow(name);
            lock.lock();
            // Lowered only after playNow() returns, so a name that has left the queue still counts
            // as pending while it is being handled.
            --pending;
            idle.notify_all();
        }
        // Destroying the context can cut sounds off, and finished() then needs the mutex.
        lock.unlock();
        if (context)
            ca_context_destroy(context);
    }

    bool open()
    {
        // The connection is kept between sounds; later calls return here until playNow() drops a
        // lost context.
        if (context)
            return true;
        int error = ca_context_create(&context);
        if (error == CA_SUCCESS)
            error = ca_context_set_driver(context, "pulse");
        if (error == CA_SUCCESS)
            error = ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Quillmere", CA_PROP_APPLICATION_ID,
                                            "quillmere", nullptr);
        if (error == CA_SUCCESS)
            error = ca_context_open(context);
        if (error == CA_SUCCESS)
            return true;
        if (context)
            ca_context_destroy(context);
        // Cleared so that the next call builds a new context instead of using the destroyed one.
        context = nullptr;
        // A server that comes up later is found by the next sound; the log says it once.
        if (!reportedNoServer) {
            reportedNoServer = true;
            report(QStringLiteral("no sound server answers (%1): the buddy's sounds are off")
                       .arg(QString::fromUtf8(ca_strerror(error))));
        }
        return false;
    }

    void playNow(const QString& name)
    {
        const QString path = soundFile(cacheDirectory, name);
        if (path.isEmpty()) {
            if (!reportedNoFile) {
                reportedNoFile = true;
                report(QStringLiteral("cannot write the sound files to %1: the buddy's sounds are off")
                           .arg(cacheDirectory));
            }
            return;
        }
        if (!open())
            return;
        const QByteArray file = QFile::encodeName(path);
        const QByteArray media = name.toUtf8();
        ca_proplist* properties = nullptr;
        // Each step runs only if the previous one succeeded, so error ends up holding the first
        // failure.
        int error = ca_proplist_create(&properties);
        if (error == CA_SUCCESS)
            error = ca_proplist_sets(properties, CA_PROP_MEDIA_FILENAME, file.constData());
        if (error == CA_SUCCESS)
            error = ca_proplist_sets(properties, CA_PROP_MEDIA_NAME, media.constData());
        if (error == CA_SUCCESS)
            error = ca_proplist_sets(properties, CA_PROP_EVENT_DESCRIPTION, media.constData());
        if (error == CA_SUCCESS)
            error = ca_proplist_sets(properties, CA_PROP_MEDIA_ROLE, "event");
        if (error == CA_SUCCESS)
            error = start(properties);
        // Without a server now, open() has said so.
        bool openFailed = false;
        // One retry on a fresh context; if that fails as well, the sound is given up and the next
        // one tries again.
        if (serverLost(error)) {
            ca_context_destroy(context);
            context = nullptr;
            openFailed = !open();
            if (!openFailed)
                error = start(properties);
        }
        // Freed only here because the retry uses the same properties.
        if (properties)
            ca_proplist_destroy(properties);
        // openFailed keeps a missing server from being reported a second time as a playback error.
        if (error != CA_SUCCESS && !openFailed && !reportedPlayError) {
            reportedPlayError = true;
            report(QStringLiteral("sound %1 did not play: %2").arg(name, QString::fromUtf8(ca_strerror(error))));
        }
    }

    int start(ca_proplist* properties)
    {
        {
            // Counted before the call, since the sound may end on libcanberra's thread before
            // ca_context_play_full returns.
            std::lock_guard lock(mutex);
            ++playing;
        }
        // The worker itself is the callback's user data, so it must outlive every sound still
        // playing; run() destroys the context before the thread ends.
        const int error = ca_context_play_full(context, ++playID, properties, &Worker::finished, this);
        // Not started: no end will be reported.
        if (error != CA_SUCCESS)
            finished(context, playID, error, this);
        return error;
    }

    // Called by libcanberra's own thread when a sound has ended, failed or been cut off.
    static void finished(ca_context*, std::uint32_t, int, void* userData)
    {
        auto* worker = static_cast<Worker*>(userData);
        std::lock_guard lock(worker->mutex);
        --worker->playing;
        worker->idle.notify_all();
    }

    const QString cacheDirectory;
    Report report;
    std::mutex mutex;
    std::condition_variable wake;
    // Notified whenever pending or playing drops; both wait methods sleep on it with different
    // conditions.
    std::condition_variable idle;
    std::deque<QString> queue;
    // Names accepted by play() and not yet fully handled, including the one the worker is busy
    // with.
    int pending = 0;
    // Sounds the server is still playing.
    int playing = 0;
    bool stopping = false;
    QSet<QString> unknownReported;

    // Used by the worker thread only.
    ca_context* context = nullptr;
    std::uint32_t playID = 0;
    bool reportedNoServer = false;
    bool reportedNoFile = false;
    bool reportedPlayError = false;

    std::thread thread;
};

CanberraSoundPlayer::CanberraSoundPlayer(QString cacheDirectory, Report report)
    : m_worker(std::make_unique<Worker>(cacheDirectory.isEmpty() ? defaultCacheDirectory() : cacheDirectory,
                                        std::move(report)))
{
    // Started only once the Worker is fully built. The raw pointer stays valid because the
    // destructor joins the thread before m_worker is freed.
    m_worker->thread = std::thread([worker = m_worker.get()] { worker->run(); });
}

CanberraSoundPlayer::~CanberraSoundPlayer()
{
    {
        // Set under the mutex so the worker cannot miss the wake-up between testing its condition
        // and going to sleep.
        std::lock_guard lock(m_worker->mutex);
        m_worker->stopping = true;
    }
    m_worker->wake.notify_all();
    // Waits for a sound that is just being started, but not for the rest of the queue.
    m_worker->thread.join();
}

QStringList CanberraSoundPlayer::soundNames()
{
    return builtInSounds;
}

void CanberraSoundPlayer::play(const QString& name)
{
    {
        std::lock_guard lock(m_worker->mutex);
        // Unknown names never reach the queue, and each is reported once. The report runs with the
        // mutex held, so a callback that calls play() or a wait method would deadlock.
        if (!builtInSounds.contains(name)) {
            if (!m_worker->unknownReported.contains(name)) {
                m_worker->unknownReported.insert(name);
                m_worker->report(QStringLiteral("no sound named \"%1\"").arg(name));
            }
            return;
        }
        m_worker->queue.push_back(name);
        ++m_worker->pending;
    }
    m_worker->wake.notify_one();
}

bool CanberraSoundPlayer::waitUntilIdle(int milliseconds)
{
    std::unique_lock lock(m_worker->mutex);
    // True once each queued name has been handled, even if its sound failed or is still audible;
    // false when the time runs out first.
    return m_worker->idle.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [this] { return m_worker->pending == 0; });
}

bool CanberraSoundPlayer::waitUntilFinished(int milliseconds)
{
    std::unique_lock lock(m_worker->mutex);
    // Also waits for the started sounds to end, as counted by finished().
    return m_worker->idle.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [this] { return m_worker->pending == 0 && m_worker->playing <= 0; });
}
