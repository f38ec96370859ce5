/*
 * Records one window at a time: start() picks the window for a target, opens a backend stream and
 * sets up the timers, and stop() undoes all of it. Frames and audio arrive on the backend's thread
 * and go straight to the caller's callbacks, while state changes are posted to the service's own
 * thread. There the posted reports and the watchdog move the state between recording, stalled and
 * failed. A failed capture keeps its stream marked as running until stop() is called, and a new
 * start() is refused until then.
 */
#include "meetings/MeetingCaptureService.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "meetings/MeetingCaptureError.h"
#include "meetings/MeetingWindowPicker.h"
#include "models/AppSettings.h"

// Receives the backend's frames on the capture thread: times them from the first complete frame, remembers when the
// last one came (for the watchdog) and hands them on.
class MeetingCaptureService::Sink
{
public:
    Sink(MeetingScheduler& scheduler, FrameCallback onFrame, std::shared_ptr<const LiveExcludedApps> excludedApps,
         QStringList recordedApp)
        : m_scheduler(scheduler), m_onFrame(std::move(onFrame)), m_excludedApps(std::move(excludedApps)),
          m_recordedApp(std::move(recordedApp))
    {
    }

    // Whether what the stream delivers may still be passed on: no longer once the recorded window's application
    // has been excluded, even if it is taken off the list again. `closing` is set by the one call that finds it.
    bool open(bool& closing)
    {
        // The closed flag is a latch: once set, the exclusion list is not asked again.
        closing = false;
        if (m_closed.load())
            return false;
        if (!m_excludedApps->excludes(m_recordedApp))
            return true;
        // Video and audio may get here at the same moment; the exchange lets just one of them see
        // the change, so the failure is posted once.
        closing = !m_closed.exchange(true);
        return false;
    }

    // Returns false when the frame is not used.
    bool video(const QImage& image, double presentationSeconds, MeetingCaptureBackend::FrameStatus status)
    {
        // Frames with another status do not renew the last frame time, so a stream that delivers
        // only idle frames ends up stalled.
        if (status != MeetingCaptureBackend::FrameStatus::complete || image.isNull())
            return false;
        FrameCallback onFrame;
        double seconds = 0;
        {
            std::lock_guard lock(m_lock);
            // The first used frame defines zero: presentation times 105 and 107.5 become 0 and
            // 2.5.
            if (!m_firstPresentation)
                m_firstPresentation = presentationSeconds;
            seconds = presentationSeconds - *m_firstPresentation;
            // Taken from the scheduler's clock, because the watchdog compares it with that clock
            // and the presentation time has a base of the backend's own.
            m_lastFrameAt = m_scheduler.monotonicSeconds();
            // Copied so that the callback runs outside the lock; a slow one then blocks neither
            // the watchdog nor forget(). A call already under way can therefore still finish after
            // forget().
            onFrame = m_onFrame;
        }
        if (onFrame)
            onFrame(MeetingFrame{image, seconds});
        return true;
    }

    double lastFrameAt() const
    {
        std::lock_guard lock(m_lock);
        return m_lastFrameAt;
    }

    // Cuts off frames only. The audio callback is held by the stream's own callbacks and does not
    // pass through the sink.
    void forget()
    {
        std::lock_guard lock(m_lock);
        m_onFrame = nullptr;
    }

private:
    // Held by reference, so the scheduler must outlive every callback that shares this sink.
    MeetingScheduler& m_scheduler;
    // Guards the frame callback, the first presentation time and the last frame time.
    mutable std::mutex m_lock;
    FrameCallback m_onFrame;
    std::optional<double> m_firstPresentation;
    std::shared_ptr<const LiveExcludedApps> m_excludedApps;
    QStringList m_recordedApp;
    std::atomic<bool> m_closed{false};
    // The distant past: a capture that never delivers a frame is stalled at the first check.
    double m_lastFrameAt = -std::numeric_limits<double>::infinity();
};

MeetingCaptureService::MeetingCaptureService(std::shared_ptr<MeetingCaptureBackend> backend,
                                             MeetingScheduler& scheduler)
    : m_backend(std::move(backend)), m_scheduler(scheduler)
{
}

MeetingCaptureService::~MeetingCaptureService()
{
    // The stream's callbacks share the sink and may still run after this, so the frame callback is
    // taken from them.
    if (m_sink)
        m_sink->forget();
}

void MeetingCaptureService::setExcludedIdentities(QSet<QString> identities)
{
    // This puts a new list object in place. A running capture keeps the one it started with, so
    // the new list counts from the next start().
    m_excludedApps = std::make_shared<LiveExcludedApps>(std::move(identities));
}

void MeetingCaptureService::setExcludedApps(std::shared_ptr<const LiveExcludedApps> excludedApps)
{
    // A null pointer leaves the present list in place, since start() uses the list without
    // checking it.
    if (excludedApps)
        m_excludedApps = std::move(excludedApps);
}

// Asks for twice the window's size, scaled down with its proportions kept when the longer side
// exceeds the limit.
QSize MeetingCaptureService::streamSize(double frameWidth, double frameHeight)
{
    double w = 2 * frameWidth;
    double h = 2 * frameHeight;
    const double larger = std::max(w, h);
    if (larger > maxStreamDimension) {
        w *= maxStreamDimension / larger;
        h *= maxStreamDimension / larger;
    }
    // Drops the fraction and keeps each side at 2 or more. A value that is not finite or is too
    // large for an int gives 2, because converting it would be undefined.
    auto whole = [](double v) { return std::isfinite(v) && v < 1e9 ? std::max(2, int(v)) : 2; };
    return QSize(whole(w), whole(h));
}

namespace {

// The windows a recording could take, none when the screen cannot be captured or the list cannot be read.
std::optional<QList<CapturableWindowInfo>> shareableWindowsIfAny(MeetingCaptureBackend& backend)
{
    if (!backend.canCaptureScreen())
        return std::nullopt;
    try {
        return backend.shareableWindows();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::map<CaptureTarget, bool> MeetingCaptureService::targetAvailability(MeetingCaptureBackend& backend)
{
    // An empty map means that nothing could be found out, unlike a map in which each target is
    // false.
    const std::optional<QList<CapturableWindowInfo>> listed = shareableWindowsIfAny(backend);
    if (!listed)
        return {};
    const QList<CapturableWindowInfo>& windows = *listed;
    std::map<CaptureTarget, bool> availability;
    for (CaptureTarget target : CaptureTargets::allCases())
        availability[target] = MeetingWindowPicker::pickWindow(windows, target).has_value();
    return availability;
}

std::map<CaptureTarget, QString> MeetingCaptureService::excludedTargets(MeetingCaptureBackend& backend,
                                                                        const QSet<QString>& excludedIdentities)
{
    const std::optional<QList<CapturableWindowInfo>> listed = shareableWindowsIfAny(backend);
    if (!listed)
        return {};
    const QList<CapturableWindowInfo>& windows = *listed;
    std::map<CaptureTarget, QString> excluded;
    for (CaptureTarget target : CaptureTargets::allCases())
        if (const TargetWindow chosen = targetWindow(windows, target, excludedIdentities); chosen.excludedApp)
            excluded[target] = *chosen.excludedApp;
    return excluded;
}

// Looks among the allowed windows first, so an excluded application does not hide another window
// that fits. Only when none fits is the full list tried, to tell "excluded" from "not there". The
// result holds a window, the excluded application's name, or neither.
MeetingCaptureService::TargetWindow MeetingCaptureService::targetWindow(const QList<CapturableWindowInfo>& windows,
                                                                        CaptureTarget target,
                                                                        const QSet<QString>& excludedIdentities)
{
    QList<CapturableWindowInfo> allowed;
    for (const CapturableWindowInfo& window : windows)
        if (!AppSettings::isExcludedApp(window.applicationNames(), excludedIdentities))
            allowed.append(window);
    if (std::optional<CapturableWindowInfo> picked = MeetingWindowPicker::pickWindow(allowed, target))
        return {std::move(picked), std::nullopt};
    const std::optional<CapturableWindowInfo> passedOver = MeetingWindowPicker::pickWindow(windows, target);
    if (!passedOver)
        return {};
    return {std::nullopt, excludedAppName(target, *passedOver)};
}

QString MeetingCaptureService::excludedAppName(CaptureTarget target, const CapturableWindowInfo& window)
{
    // Zoom is known by its own name; a browser showing YouTube by the application's.
    return target == CaptureTarget::zoomMeeting || window.appName.isEmpty() ? CaptureTargets::pickerTitle(target)
                                                                            : window.appName;
}

QCoro::Task<CapturableWindowInfo> MeetingCaptureService::start(CaptureTarget target, FrameCallback onFrame,
                                                               AudioCallback onAudio, StateCallback onStateChange,
                                                               TabCallback onTabMismatch)
{
    // The state stays idle while the stream is being started, so m_starting is what refuses a
    // second call during that wait.
    if (m_state.kind != MeetingCaptureState::Kind::idle || m_starting)
        throw MeetingCaptureError::streamFailed(QStringLiteral("capture already running"));
    if (!m_backend->canCaptureScreen())
        throw MeetingCaptureError::permissionDenied();
    // An excluded application is never recorded, whatever asked for it.
    const TargetWindow chosen = targetWindow(m_backend->shareableWindows(), target, m_excludedApps->identities());
    if (chosen.excludedApp)
        throw MeetingCaptureError::excludedApp(target, *chosen.excludedApp);
    const std::optional<CapturableWindowInfo>& picked = chosen.window;
    if (!picked)
        throw MeetingCaptureError::windowNotFound(target);

    MeetingCaptureBackend::StreamConfiguration configuration;
    const QSize size = streamSize(picked->width, picked->height);
    configuration.width = size.width();
    configuration.height = size.height();
    // The backend and the sink get the same list object, so a later change inside it reaches both
    // the blacked-out areas and the check on the recorded application.
    configuration.excludedApps = m_excludedApps;

    auto sink = std::make_shared<Sink>(m_scheduler, std::move(onFrame), m_excludedApps, picked->applicationNames());
    QPointer<MeetingCaptureService> self(this);
    // The callbacks run on the capture thread and may outlive this service. They post to a relay object of their
    // own, which lives on this thread (and is deleted there), so the service pointer is only read here.
    std::shared_ptr<QObject> relay(new QObject, [](QObject* o) { o->deleteLater(); });
    // The recorded application excluded while recording: the capture fails, so the meeting waits to be finished
    // with what was recorded before.
    const QString excludedNow = MeetingCaptureError::excludedWhileRecordingMessage(excludedAppName(target, *picked));
    // Shared by video and audio, so whichever arrives first after the exclusion shuts both and
    // posts the failure.
    auto open = [sink, self, relay, excludedNow] {
        bool closing = false;
        const bool isOpen = sink->open(closing);
        if (closing)
            QMetaObject::invokeMethod(
                relay.get(),
                [self, excludedNow] {
                    if (self)
                        self->streamFailed(excludedNow);
                },
                Qt::QueuedConnection);
        return isOpen;
    };
    MeetingCaptureBackend::StreamCallbacks callbacks;
    callbacks.onVideo = [sink, self, relay, open](const QImage& image, double presentation,
                                                  MeetingCaptureBackend::FrameStatus s) {
        // The exclusion check comes first, so no frame is passed on once the application is
        // excluded. Only a used frame is reported to the service.
        if (open() && sink->video(image, presentation, s))
            QMetaObject::invokeMethod(
                relay.get(),
                [self] {
                    if (self)
                        self->frameArrived();
                },
                Qt::QueuedConnection);
    };
    // Audio goes to the caller directly on the backend's thread, without a lock.
    callbacks.onAudio = [open, onAudio = std::move(onAudio)](const AudioSampleBuffer& buffer) {
        if (open() && onAudio)
            onAudio(buffer);
    };
    callbacks.onError = [self, relay](const QString& message) {
        QMetaObject::invokeMethod(
            relay.get(),
            [self, message] {
                if (self)
                    self->streamFailed(message);
            },
            Qt::QueuedConnection);
    };

    // Set after the checks that throw, so a refused start does not leave it behind, and before the
    // first suspension.
    m_starting = true;
    // The service may be destroyed during the wait; this copy keeps the backend alive for the
    // lines after it.
    std::shared_ptr<MeetingCaptureBackend> backend = m_backend;
    try {
        auto starting = backend->startStream(picked->windowID, configuration, std::move(callbacks));
        co_await starting;
    } catch (...) {
        // The backend may still hold copies of the callbacks, so the caller's frame callback is
        // released here.
        sink->forget();
        if (self)
            self->m_starting = false;
        throw;
    }
    // The service is gone but its stream has started. No later stop() can reach it, so it is
    // stopped here, through locals only.
    if (!self) {
        sink->forget();
        auto stopping = backend->stopStream();
        co_await stopping;
        throw MeetingCaptureError::streamFailed(QStringLiteral("capture ended while starting"));
    }
    m_starting = false;
    // Set before the state is reported, because streamFailed() ignores failures while no stream is
    // marked as running.
    m_streamRunning = true;
    m_sink = sink;
    m_onStateChange = std::move(onStateChange);
    m_onTabMismatch = CaptureTargets::watchesTabTitle(target) ? std::move(onTabMismatch) : TabCallback();
    m_target = target;
    m_capturedWindowID = picked->windowID;
    m_isTabMismatched = false;
    if (m_state.kind != MeetingCaptureState::Kind::recording)
        setState(MeetingCaptureState::recording());
    // Excluded while the stream was starting: its report came before there was a stream to fail.
    if (bool closing = false; !sink->open(closing))
        streamFailed(excludedNow);

    // The timers come last, when the sink and the window ID they read are in place.
    m_watchdog = m_scheduler.makeTimer();
    m_watchdog->start(watchdogInterval, true, [this] { watchdogTick(); });
    if (CaptureTargets::watchesTabTitle(target)) {
        m_tabWatch = m_scheduler.makeTimer();
        m_tabWatch->start(tabWatchInterval, true, [this] { tabWatchTick(); });
    }
    const CapturableWindowInfo result = *picked;
    co_return result;
}

QCoro::Task<void> MeetingCaptureService::stop()
{
    // Without the timers, no tick can report a stall or a tab change while the stream is stopping.
    m_watchdog.reset();
    m_tabWatch.reset();
    QPointer<MeetingCaptureService> self(this);
    if (m_streamRunning) {
        // Cleared before the wait, so failures posted meanwhile are ignored and a second stop()
        // does not stop the backend again.
        m_streamRunning = false;
        std::shared_ptr<MeetingCaptureBackend> backend = m_backend;
        auto stopping = backend->stopStream();
        co_await stopping;
        // The service may have been destroyed during the wait; its members must not be touched
        // then.
        if (!self)
            co_return;
    }
    if (m_sink)
        m_sink->forget();
    m_sink.reset();
    // The callbacks are dropped before the state is set directly, so the return to idle is not
    // reported to the caller.
    m_onStateChange = nullptr;
    m_onTabMismatch = nullptr;
    m_capturedWindowID.reset();
    m_isTabMismatched = false;
    m_state = MeetingCaptureState::idle();
}

void MeetingCaptureService::setState(const MeetingCaptureState& state)
{
    m_state = state;
    if (m_onStateChange) {
        // Called through a copy, because the receiver may call stop(), which clears the member
        // while the call is still running.
        auto report = m_onStateChange;
        report(state);
    }
}

void MeetingCaptureService::frameArrived()
{
    // A report posted before stop() can arrive after it, when there is no sink any more.
    if (!m_sink)
        return;
    // Only a stall is lifted by a new frame; a failed capture stays failed.
    if (m_state.kind == MeetingCaptureState::Kind::stalled)
        setState(MeetingCaptureState::recording());
}

void MeetingCaptureService::streamFailed(const QString& message)
{
    // Covers reports that arrive before the stream is up or after stop() has begun.
    if (!m_streamRunning)
        return;
    const MeetingCaptureState failed = MeetingCaptureState::failed(message);
    // The same failure is reported once, while one with a different message replaces it.
    if (m_state == failed)
        return;
    setState(failed);
}

void MeetingCaptureService::watchdogTick()
{
    // Timers are only stopped here, never destroyed: this runs inside the timer's own callback.
    if (!m_sink) {
        m_watchdog->stop();
        return;
    }
    // Only a recording can stall, so a failure is not overwritten and a lasting stall is reported
    // once.
    if (m_state.kind == MeetingCaptureState::Kind::recording &&
        m_scheduler.monotonicSeconds() - m_sink->lastFrameAt() > stallThreshold)
        setState(MeetingCaptureState::stalled());
}

void MeetingCaptureService::tabWatchTick()
{
    if (!m_capturedWindowID) {
        m_tabWatch->stop();
        return;
    }
    std::optional<CapturableWindowInfo> window;
    try {
        // Searched by window ID, since the title is the very thing that may have changed.
        for (const CapturableWindowInfo& w : m_backend->shareableWindows())
            if (w.windowID == *m_capturedWindowID) {
                window = w;
                break;
            }
    } catch (const std::exception&) {
        // A failed listing counts as a missing window.
    }
    // A window that is missing or has no application identifier counts as mismatched, just like
    // one whose title no longer fits the target.
    const bool mismatched = !window || !window->bundleIdentifier ||
                            !CaptureTargets::matches(m_target, window->bundleIdentifier, window->title);
    // Only changes are reported: the checks match, mismatch, mismatch, match give two calls, true
    // and then false.
    if (mismatched == m_isTabMismatched)
        return;
    m_isTabMismatched = mismatched;
    if (m_onTabMismatch) {
        // A copy again, as stop() clears this callback too.
        auto report = m_onTabMismatch;
        report(mismatched);
    }
}
