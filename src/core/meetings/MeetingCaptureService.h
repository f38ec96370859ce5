#pragma once

#include <QObject>
#include <QSize>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "meetings/CapturableWindowInfo.h"
#include "meetings/CaptureTarget.h"
#include "meetings/MeetingCaptureBackend.h"
#include "meetings/MeetingCaptureState.h"
#include "meetings/MeetingFrame.h"
#include "meetings/MeetingScheduler.h"

// Records one meeting window through a capture backend: picks the window, runs the stream, and watches it (a stall
// watchdog, and for YouTube a tab watch that notices when the window stops showing YouTube). Lives on the main
// thread; the backend delivers on its own capture thread.
class MeetingCaptureService : public QObject
{
    Q_OBJECT

public:
    using FrameCallback = std::function<void(const MeetingFrame&)>;
    using AudioCallback = std::function<void(const AudioSampleBuffer&)>;
    using StateCallback = std::function<void(const MeetingCaptureState&)>;
    using TabCallback = std::function<void(bool)>;

    static constexpr double stallThreshold = 10;
    static constexpr double watchdogInterval = 2;
    static constexpr double tabWatchInterval = 30;
    static constexpr double maxStreamDimension = 1568;

    explicit MeetingCaptureService(std::shared_ptr<MeetingCaptureBackend> backend,
                                   MeetingScheduler& scheduler = MeetingScheduler::system());
    ~MeetingCaptureService() override;

    // Throws MeetingCaptureError, or the backend's own error. The frame and audio callbacks run on the capture thread
    // (frames in delivery order); the state and tab callbacks on the main thread.
    QCoro::Task<CapturableWindowInfo> start(CaptureTarget target, FrameCallback onFrame, AudioCallback onAudio,
                                            StateCallback onStateChange = {}, TabCallback onTabMismatch = {});
    // Never throws; nothing is reported. The service may be started again afterwards.
    QCoro::Task<void> stop();
    // The applications (identities) the next start never records, and whose windows its frames black out.
    void setExcludedIdentities(QSet<QString> identities);
    // The same, followed as it changes: frames black out the windows of the list of their moment, and once the
    // recorded window's own application is on it, nothing more of the window, sound included, is passed on and the
    // capture fails with a message saying so.
    void setExcludedApps(std::shared_ptr<const LiveExcludedApps> excludedApps);

    MeetingCaptureState state() const { return m_state; }
    bool isTabMismatched() const { return m_isTabMismatched; }

    // The stream size for a window frame: twice the frame, scaled down to a longest side of 1568, at least 2 x 2.
    static QSize streamSize(double frameWidth, double frameHeight);
    // For each target whether a window could be recorded now; empty when windows cannot be read.
    static std::map<CaptureTarget, bool> targetAvailability(MeetingCaptureBackend& backend);
    // The targets whose every window belongs to an excluded application, each with the name that application is
    // shown by; empty when windows cannot be read.
    static std::map<CaptureTarget, QString> excludedTargets(MeetingCaptureBackend& backend,
                                                            const QSet<QString>& excludedIdentities);

    // The name an excluded application's window is known by to the user.
    static QString excludedAppName(CaptureTarget target, const CapturableWindowInfo& window);

    struct TargetWindow
    {
        std::optional<CapturableWindowInfo> window;
        // Set when no window was chosen because every one found is an excluded application's.
        std::optional<QString> excludedApp;
    };
    // The window a target records: the picker's choice among the windows of applications not excluded.
    static TargetWindow targetWindow(const QList<CapturableWindowInfo>& windows, CaptureTarget target,
                                     const QSet<QString>& excludedIdentities);

private:
    class Sink;

    void setState(const MeetingCaptureState& state);
    void frameArrived();
    void streamFailed(const QString& message);
    void watchdogTick();
    void tabWatchTick();

    std::shared_ptr<MeetingCaptureBackend> m_backend;
    MeetingScheduler& m_scheduler;
    MeetingCaptureState m_state;
    bool m_isTabMismatched = false;
    bool m_starting = false;
    bool m_streamRunning = false;
    std::shared_ptr<Sink> m_sink;
    std::unique_ptr<MeetingTimer> m_watchdog;
    std::unique_ptr<MeetingTimer> m_tabWatch;
    StateCallback m_onStateChange;
    TabCallback m_onTabMismatch;
    CaptureTarget m_target = CaptureTarget::zoomMeeting;
    std::optional<std::uint32_t> m_capturedWindowID;
    std::shared_ptr<const LiveExcludedApps> m_excludedApps = std::make_shared<LiveExcludedApps>();
};
