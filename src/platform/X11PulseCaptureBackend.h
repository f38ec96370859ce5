#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

#include "meetings/MeetingCaptureBackend.h"

class X11Display;

// Meeting capture on X11 with PulseAudio (PipeWire serves the same API): the window list and titles through xcb;
// on one capture thread of its own, the window's pixels at most every minimumFrameInterval and the window's audio as
// a monitor stream of the sink input whose process is the window's _NET_WM_PID or a descendant of it, at 16 kHz mono
// float. No other sound (this program's included) is recorded. A sink input that appears or ends while recording is
// picked up or let go.
class X11PulseCaptureBackend : public MeetingCaptureBackend
{
public:
    // Empty names: $DISPLAY and the default PulseAudio server.
    explicit X11PulseCaptureBackend(QString displayName = {}, QString pulseServer = {});
    ~X11PulseCaptureBackend() override;

    bool canCaptureScreen() const override;
    // Throws std::runtime_error when no display answers.
    QList<CapturableWindowInfo> shareableWindows() override;
    // Throws std::runtime_error when the window has gone, carries no process id, PulseAudio cannot be reached (a
    // server that does not answer is given up on after 10 s), or the stream was stopped before it started.
    QCoro::Task<void> startStream(std::uint32_t windowID, StreamConfiguration configuration,
                                  StreamCallbacks callbacks) override;
    // Ends a start still under way too.
    QCoro::Task<void> stopStream() override;

private:
    class CaptureThread;

    X11Display* display() const;

    QString m_displayName;
    QString m_pulseServer;
    mutable std::unique_ptr<X11Display> m_display;
    std::shared_ptr<CaptureThread> m_capture;
};
