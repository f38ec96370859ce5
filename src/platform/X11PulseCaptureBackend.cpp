#include "platform/X11PulseCaptureBackend.h"

#include <QFile>
#include <QFuture>
#include <QImage>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include "platform/PulseOperation.h"
#include "platform/X11CaptureMask.h"
#include "platform/X11Display.h"
#include "platform/X11MeetingWindows.h"

namespace {

// How far ahead a sink may mix while a meeting is recorded, and so about the most of a sound's start that can be
// missed.
constexpr pa_usec_t latencyHoldUsec = 20 * PA_USEC_PER_MSEC;
// How long a start waits for the sound server to take that hold before it goes on without.
constexpr double holdTimeoutSeconds = 5;
// How long a start waits for the sound server to answer at all: libpulse gives up on a hung one only after 30 s, and
// until then the user sees nothing of the start.
constexpr double connectTimeoutSeconds = 10;

const char* const soundServerLost = "The sound server stopped, so the recording ended.";
const char* const stoppedWhileStarting = "the recording was stopped before it started";
const char* const outOfMemory = "PulseAudio cannot be reached: out of memory";

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The parent of a process, from /proc; nothing once it has gone.
std::optional<qint64> parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses, so read after the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint64 parent = fields.at(1).toLongLong(&ok);
    return ok ? std::optional(parent) : std::nullopt;
}

bool isSelfOrDescendant(qint64 pid, qint64 ancestor)
{
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == ancestor)
            return true;
        const std::optional<qint64> parent = parentOf(pid);
        if (!parent)
            return false;
        pid = *parent;
    }
    return pid == ancestor;
}

} // namespace

// Everything that touches the stream: its own X connection, grabbed from on one thread, and its own PulseAudio main
// loop, run on another.
class X11PulseCaptureBackend::CaptureThread
{
public:
    CaptureThread(QString displayName, QString pulseServer, std::uint32_t window, qint64 pid,
                  StreamConfiguration configuration, StreamCallbacks callbacks)
        : m_displayName(std::move(displayName)), m_pulseServer(std::move(pulseServer)), m_window(window), m_pid(pid),
          m_configuration(configuration), m_callbacks(std::move(callbacks))
    {
    }

    ~CaptureThread()
    {
        join();
        Running& running = runningCaptures();
        std::lock_guard lock(running.lock);
        running.captures.erase(this);
    }

    // Starts the threads and never waits for them: the future gives nothing once the capture is connected, or why it
    // did not start, and the thread ends with such a report. No thread is kept waiting for a sound server that does
    // not answer, so nothing holds the program's end.
    QFuture<std::optional<QString>> start()
    {
        m_ready.start();
        QFuture<std::optional<QString>> ready = m_ready.future();
        Running& running = runningCaptures();
        std::lock_guard lock(running.lock);
        if (running.exiting) {
            report(QStringLiteral("the program is ending"));
            return ready;
        }
        if (!running.endsAtExit)
            running.endsAtExit = std::atexit(&CaptureThread::endAllAtExit) == 0;
        running.captures.insert(this);
        m_thread = std::thread([this] { run(); });
        return ready;
    }

    // Any thread; several may ask at once.
    void join()
    {
        stopThreads();
        std::lock_guard lock(m_joinLock);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // exit() runs the static destructors (this module's among them) and lets the libraries go while other threads
    // still run, and Qt's xcb platform calls it on the main thread the moment its X connection breaks, as at a
    // logout. Every capture still running is ended, its threads joined, before anything they use is destroyed: the
    // hook is set once a capture has started, so it runs ahead of whatever was made before.
    struct Running
    {
        std::mutex lock;
        std::set<CaptureThread*> captures;
        bool endsAtExit = false;
        bool exiting = false;
    };

    // Never destroyed: it is read while the process ends.
    static Running& runningCaptures()
    {
        static Running* running = new Running;
        return *running;
    }

    static void endAllAtExit()
    {
        Running& running = runningCaptures();
        std::lock_guard lock(running.lock);
        running.exiting = true;
        for (CaptureThread* capture : running.captures)
            capture->join();
    }

    void run()
    {
        m_display = X11Display::open(m_displayName);
        if (!m_display) {
            report(QStringLiteral("the X display cannot be opened"));
            return;
        }
        pa_mainloop* mainloop = pa_mainloop_new();
        if (!mainloop) {
            report(QString::fromUtf8(outOfMemory));
            return;
        }
        {
            // From now on a stop wakes the loop, whatever it waits for.
            std::lock_guard lock(m_frameLock);
            m_mainloop = mainloop;
        }
        if (std::optional<QString> failure = connectSound(mainloop)) {
            closeSound(mainloop);
            report(std::move(failure));
            return;
        }
        report(std::nullopt);

        // Frames are grabbed on a thread of their own: a slow grab on a busy machine must never hold up the sound
        // server's events, or the application's new sound is attached to late and its start is lost.
        std::thread frames([this] { grabFrames(); });
        while (!m_soundLost && iterate(mainloop)) {
        }
        // Ended by anything but a stop, the recording has lost its sound, and the notes are made of the sound: the
        // frames end with it, and the error is the last word.
        const bool lost = !m_stop;
        stopThreads();
        frames.join();
        if (lost && m_callbacks.onError)
            m_callbacks.onError(QString::fromUtf8(soundServerLost));
        closeSound(mainloop);
        m_display.reset();
    }

    // The start's outcome: nothing once recording, else why not. A failure is the thread's last act.
    void report(std::optional<QString> error)
    {
        m_ready.addResult(std::move(error));
        m_ready.finish();
    }

    static QString cannotReach(int error)
    {
        return QStringLiteral("PulseAudio cannot be reached: ") + QString::fromUtf8(pa_strerror(error));
    }

    // Connects to the sound server and holds its sinks' latency; nothing once that is done, else why it failed. A stop
    // ends it at whichever step it waits.
    std::optional<QString> connectSound(pa_mainloop* mainloop)
    {
        m_context = pa_context_new(pa_mainloop_get_api(mainloop), "Quillmere meeting capture");
        if (!m_context)
            return QString::fromUtf8(outOfMemory);
        const QByteArray server = m_pulseServer.toLocal8Bit();
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            return cannotReach(pa_context_errno(m_context));
        const double connectBy = steadySeconds() + connectTimeoutSeconds;
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
                return cannotReach(pa_context_errno(m_context));
            if (steadySeconds() >= connectBy)
                return cannotReach(PA_ERR_TIMEOUT);
            if (!iterate(mainloop, connectBy))
                return m_stop ? QString::fromUtf8(stoppedWhileStarting) : cannotReach(pa_context_errno(m_context));
        }
        // The sound server may go away at any moment (a restart of it is an ordinary event): from then on every
        // request is refused, and the recording ends with an error instead.
        pa_context_set_state_callback(m_context, &CaptureThread::onContextState, this);
        pa_context_set_subscribe_callback(m_context, &CaptureThread::onSubscription, this);
        if (!releaseOperation(pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)))
            m_soundLost = true;
        // Held before the application's sound is looked for, and in effect before the capture counts as started:
        // a sound that begins after the start is then mixed only a few milliseconds ahead, and the monitor stream
        // attached to it hears it from about its first block. Reporting the start earlier would let a busy machine
        // begin the sound while the sink still mixes seconds ahead, and those seconds are lost.
        pa_operation* sinks = pa_context_get_sink_info_list(m_context, &CaptureThread::onSinkToHold, this);
        const double holdBy = steadySeconds() + holdTimeoutSeconds;
        while (!m_soundLost && steadySeconds() < holdBy &&
               ((sinks && pa_operation_get_state(sinks) == PA_OPERATION_RUNNING) || holdPending()) &&
               iterate(mainloop, holdBy)) {
        }
        releaseOperation(sinks);
        if (m_stop)
            return QString::fromUtf8(stoppedWhileStarting);
        lookForSinkInput();
        if (m_soundLost || pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return cannotReach(pa_context_errno(m_context));
        return std::nullopt;
    }

    // One round of the sound thread's loop, waiting for events until the deadline (steady seconds) at most, or without
    // one until something happens; false once a stop is asked for, or when the loop fails. The stop is read between
    // the prepare, which clears the loop's wakeups, and the poll: a stop asked for after that read wakes the poll.
    bool iterate(pa_mainloop* mainloop, std::optional<double> until = std::nullopt)
    {
        const int timeoutUsec = until ? std::max(0, int(std::ceil((*until - steadySeconds()) * 1e6))) : -1;
        if (pa_mainloop_prepare(mainloop, timeoutUsec) < 0 || m_stop)
            return false;
        return pa_mainloop_poll(mainloop) >= 0 && pa_mainloop_dispatch(mainloop) >= 0;
    }

    // Lets go of the streams, the connection and the main loop; the sound thread, once its loop has ended.
    void closeSound(pa_mainloop* mainloop)
    {
        detachStream();
        for (pa_stream* holder : std::exchange(m_latencyHolders, {})) {
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(holder)))
                pa_stream_disconnect(holder);
            pa_stream_unref(holder);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        {
            std::lock_guard lock(m_frameLock);
            m_mainloop = nullptr;
        }
        pa_mainloop_free(mainloop);
    }

    // Ends both threads' loops; any thread. The main loop is woken under the lock its end is announced under, so a
    // loop that ends by itself meanwhile is never woken once freed.
    void stopThreads()
    {
        {
            std::lock_guard lock(m_frameLock);
            m_stop = true;
            if (m_mainloop)
                pa_mainloop_wakeup(m_mainloop);
        }
        m_frameWake.notify_all();
    }

    void grabFrames()
    {
        std::unique_lock lock(m_frameLock);
        while (!m_stop) {
            lock.unlock();
            const double now = steadySeconds();
            grabFrame(now);
            const double next = now + std::max(0.05, m_configuration.minimumFrameInterval);
            lock.lock();
            m_frameWake.wait_for(lock, std::chrono::duration<double>(std::max(0.0, next - steadySeconds())),
                                 [this] { return m_stop.load(); });
        }
    }

    void grabFrame(double now)
    {
        using Status = MeetingCaptureBackend::FrameStatus;
        const QRect geometry = m_display->windowGeometry(m_window);
        if (geometry.isEmpty()) {
            if (!m_windowGone && m_callbacks.onError)
                m_callbacks.onError(QStringLiteral("The meeting window was closed."));
            m_windowGone = true;
            return;
        }
        if (!m_display->isViewable(m_window)) {
            if (m_callbacks.onVideo)
                m_callbacks.onVideo(QImage(), now, Status::suspended);
            return;
        }
        // Place, pixels and what lies over the window of one moment: a window resized meanwhile never gives a frame
        // of its old size, nor one moved over it a frame that shows it.
        std::optional<X11Display::WindowPixels> shot =
            m_display->grabWindow(m_window, [this](X11Display::WindowPixels& pixels) {
                // The list of the moment the pixels are read: an application excluded meanwhile is blacked out.
                m_mask.excludedIdentities = m_configuration.excludedApps->identities();
                m_mask.apply(*m_display, pixels.geometry, pixels.image);
            });
        if (!shot)
            return;
        QImage image = std::move(shot->image);
        const QSize limit(m_configuration.width, m_configuration.height);
        if (image.width() > limit.width() || image.height() > limit.height())
            image = image.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (m_callbacks.onVideo)
            m_callbacks.onVideo(image, now, Status::complete);
    }

    // PulseAudio mixes a sink's inputs into its buffer well before they are played (up to two seconds when no
    // stream asks for less), and a monitor stream of a sink input hears only what is mixed after it is attached:
    // the start of a sound that began just before the attach would be lost. A corked record stream on each sink's
    // monitor asks for a short latency, so the sink mixes only a few milliseconds ahead, and receives nothing.
    static void onSinkToHold(pa_context* context, const pa_sink_info* info, int eol, void* self)
    {
        auto* capture = static_cast<CaptureThread*>(self);
        if (eol || !info || capture->m_stop)
            return;
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, uint32_t(capture->m_configuration.sampleRate),
                              uint8_t(capture->m_configuration.channelCount)};
        pa_stream* holder = pa_stream_new(context, "Meeting audio latency", &format, nullptr);
        if (!holder)
            return;
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = uint32_t(pa_usec_to_bytes(latencyHoldUsec, &format));
        if (pa_stream_connect_record(holder, info->monitor_source_name, &attributes,
                                     pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED)) < 0) {
            pa_stream_unref(holder);
            return;
        }
        capture->m_latencyHolders.push_back(holder);
        capture->m_monitorOfSink[info->index] = QByteArray(info->monitor_source_name);
    }

    // A latency holder still on its way to the sound server.
    bool holdPending() const
    {
        return std::any_of(m_latencyHolders.begin(), m_latencyHolders.end(), [](pa_stream* holder) {
            const pa_stream_state_t state = pa_stream_get_state(holder);
            return state == PA_STREAM_UNCONNECTED || state == PA_STREAM_CREATING;
        });
    }

    static void onContextState(pa_context* context, void* self)
    {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            static_cast<CaptureThread*>(self)->m_soundLost = true;
    }

    static void onSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self)
    {
        auto* capture = static_cast<CaptureThread*>(self);
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (!capture->m_stream && (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_CHANGE))
            capture->lookForSinkInput();
    }

    void lookForSinkInput()
    {
        if (m_lookupPending || m_soundLost)
            return;
        // Not asked (the connection failed meanwhile): the next event of a sink input asks again.
        m_lookupPending =
            releaseOperation(pa_context_get_sink_input_info_list(m_context, &CaptureThread::onSinkInput, this));
    }

    static void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* self)
    {
        auto* capture = static_cast<CaptureThread*>(self);
        if (eol) {
            capture->m_lookupPending = false;
            return;
        }
        if (!info || capture->m_stream || capture->m_stop)
            return;
        const char* pidText = pa_proplist_gets(info->proplist, "application.process.id");
        bool ok = false;
        const qint64 pid = pidText ? QByteArray(pidText).toLongLong(&ok) : 0;
        if (!ok || !isSelfOrDescendant(pid, capture->m_pid))
            return;
        capture->attach(info->index, info->sink);
    }

    void attach(uint32_t sinkInput, uint32_t sink)
    {
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, uint32_t(m_configuration.sampleRate),
                              uint8_t(m_configuration.channelCount)};
        m_stream = pa_stream_new(m_context, "Meeting audio", &format, nullptr);
        if (!m_stream)
            return;
        if (pa_stream_set_monitor_stream(m_stream, sinkInput) < 0) {
            detachStream();
            return;
        }
        pa_stream_set_read_callback(m_stream, &CaptureThread::onRead, this);
        pa_stream_set_state_callback(m_stream, &CaptureThread::onStreamState, this);
        m_monitoredSink = sink;
        // Every moment until the stream is connected costs the start of the sound: the sinks' monitors known from
        // the start spare asking for this one.
        if (const auto known = m_monitorOfSink.find(sink); known != m_monitorOfSink.end())
            connectMonitor(known->second.constData());
        else if (!releaseOperation(pa_context_get_sink_info_by_index(m_context, sink, &CaptureThread::onSink, this)))
            detachStream();
    }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* self)
    {
        auto* capture = static_cast<CaptureThread*>(self);
        if (!eol && info)
            capture->connectMonitor(info->monitor_source_name);
    }

    void connectMonitor(const char* monitorSource)
    {
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_UNCONNECTED)
            return;
        // Reads arrive about ten times a second.
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = uint32_t(m_configuration.sampleRate * 4 / 10);
        if (pa_stream_connect_record(m_stream, monitorSource, &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
            detachStream();
    }

    static void onStreamState(pa_stream* stream, void* self)
    {
        auto* capture = static_cast<CaptureThread*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        // The monitored sink input went away: let go and wait for the application's next one.
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            capture->detachStream();
            if (!capture->m_stop && !capture->m_soundLost)
                capture->lookForSinkInput();
        }
    }

    static void onRead(pa_stream* stream, size_t, void* self)
    {
        auto* capture = static_cast<CaptureThread*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        for (;;) {
            // (size_t) -1: the stream failed.
            const size_t readable = pa_stream_readable_size(stream);
            if (readable == 0 || readable == size_t(-1))
                return;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // A hole (no data for a stretch) carries no samples.
            if (data && capture->m_callbacks.onAudio) {
                AudioSampleBuffer buffer;
                buffer.format = AudioSampleBuffer::Format::float32;
                buffer.sampleRate = capture->m_configuration.sampleRate;
                buffer.channels = capture->m_configuration.channelCount;
                buffer.data = QByteArray(static_cast<const char*>(data), qsizetype(bytes));
                capture->m_callbacks.onAudio(buffer);
            }
            if (pa_stream_drop(stream) < 0)
                return;
        }
    }

    void detachStream()
    {
        if (!m_stream)
            return;
        pa_stream* stream = std::exchange(m_stream, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        if (pa_stream_get_state(stream) == PA_STREAM_READY || pa_stream_get_state(stream) == PA_STREAM_CREATING)
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    QString m_displayName;
    QString m_pulseServer;
    std::uint32_t m_window;
    qint64 m_pid;
    StreamConfiguration m_configuration;
    StreamCallbacks m_callbacks;
    X11CaptureMask m_mask;

    std::thread m_thread;
    std::mutex m_joinLock;
    QPromise<std::optional<QString>> m_ready;
    std::atomic<bool> m_stop{false};
    // Set and cleared under m_frameLock.
    pa_mainloop* m_mainloop = nullptr;
    std::mutex m_frameLock;
    std::condition_variable m_frameWake;

    // Opened by the sound thread, then used by the frame thread only.
    std::unique_ptr<X11Display> m_display;
    bool m_windowGone = false;

    // Sound thread only.
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    uint32_t m_monitoredSink = PA_INVALID_INDEX;
    bool m_lookupPending = false;
    // The connection to the sound server failed or ended.
    bool m_soundLost = false;
    std::vector<pa_stream*> m_latencyHolders;
    // The monitor source of each sink known at the start.
    std::map<uint32_t, QByteArray> m_monitorOfSink;
};

X11PulseCaptureBackend::X11PulseCaptureBackend(QString displayName, QString pulseServer)
    : m_displayName(std::move(displayName)), m_pulseServer(std::move(pulseServer))
{
}

X11PulseCaptureBackend::~X11PulseCaptureBackend() = default;

X11Display* X11PulseCaptureBackend::display() const
{
    if (!m_display)
        m_display = X11Display::open(m_displayName);
    return m_display.get();
}

bool X11PulseCaptureBackend::canCaptureScreen() const
{
    return display() != nullptr;
}

QList<CapturableWindowInfo> X11PulseCaptureBackend::shareableWindows()
{
    X11Display* x = display();
    if (!x)
        throw std::runtime_error("No X11 display can be read.");
    return X11MeetingWindows::list(*x);
}

QCoro::Task<void> X11PulseCaptureBackend::startStream(std::uint32_t windowID, StreamConfiguration configuration,
                                                      StreamCallbacks callbacks)
{
    X11Display* x = display();
    if (!x || x->windowGeometry(windowID).isEmpty())
        throw std::runtime_error("The meeting window is no longer there.");
    const std::optional<qint64> pid = x->windowPid(windowID);
    if (!pid)
        throw std::runtime_error("The meeting window does not name its process, so its sound cannot be found.");
    if (m_capture)
        throw std::runtime_error("capture already running");

    auto capture = std::make_shared<CaptureThread>(m_displayName, m_pulseServer, windowID, *pid, configuration,
                                                   std::move(callbacks));
    // Held while it starts too, so that a stop meanwhile ends it; connecting to the sound server may take a moment,
    // and the main thread does not wait for it.
    m_capture = capture;
    QFuture<std::optional<QString>> starting = capture->start();
    std::optional<QString> error = co_await starting;
    // Stopped meanwhile, if only just after it connected: no recording goes on.
    if (!error && m_capture != capture)
        error = QString::fromUtf8(stoppedWhileStarting);
    if (!error)
        co_return;
    if (m_capture == capture)
        m_capture = nullptr;
    // Its thread ends with the report, or is stopped; its end is not waited for here.
    QFuture<void> ending = QtConcurrent::run([capture] { capture->join(); });
    co_await ending;
    throw std::runtime_error(error->toStdString());
}

QCoro::Task<void> X11PulseCaptureBackend::stopStream()
{
    std::shared_ptr<CaptureThread> capture = std::exchange(m_capture, nullptr);
    if (!capture)
        co_return;
    QFuture<void> stopping = QtConcurrent::run([capture] { capture->join(); });
    co_await stopping;
}
