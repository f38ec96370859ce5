#pragma once

#include <QString>

#include <memory>
#include <mutex>

#include "meetings/MeetingCaptureBackend.h"

class X11Display;

// Meeting capture from the "meeting" module, loaded when the first stream starts. The window list comes from X11
// here, so choosing a window loads nothing. Where the module cannot be loaded a stream fails to start.
class LazyMeetingCaptureBackend : public MeetingCaptureBackend
{
public:
    LazyMeetingCaptureBackend();
    ~LazyMeetingCaptureBackend() override;

    bool canCaptureScreen() const override;
    // Throws std::runtime_error when no display answers.
    QList<CapturableWindowInfo> shareableWindows() override;
    QCoro::Task<void> startStream(std::uint32_t windowID, StreamConfiguration configuration,
                                  StreamCallbacks callbacks) override;
    QCoro::Task<void> stopStream() override;

private:
    X11Display* display() const;
    std::shared_ptr<MeetingCaptureBackend> loaded();

    mutable std::mutex m_displayLock;
    mutable std::unique_ptr<X11Display> m_display;
    std::shared_ptr<MeetingCaptureBackend> m_loaded;
};
