#pragma once

#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "meetings/AudioSampleBuffer.h"
#include "meetings/CapturableWindowInfo.h"
#include "models/LiveExcludedApps.h"

// The platform side of meeting capture: the recordable windows and one stream of a window's frames and audio.
// Implementations: X11 + PulseAudio (platform/), and a scripted fake for the pipeline tests.
class MeetingCaptureBackend
{
public:
    struct StreamConfiguration
    {
        int width = 2;
        int height = 2;
        // At most one frame per this many seconds.
        double minimumFrameInterval = 0.5;
        bool showsCursor = false;
        // The window's own audio only; never this program's sounds.
        bool capturesAudio = true;
        int sampleRate = 16000;
        int channelCount = 1;
        // Applications whose windows every frame blacks out, wherever they lie over the recorded window; the
        // password managers always. Read for every frame: a change while recording applies from the next one on.
        std::shared_ptr<const LiveExcludedApps> excludedApps = std::make_shared<LiveExcludedApps>();
    };

    // What a delivered video frame shows; only complete frames are used.
    enum class FrameStatus
    {
        complete,
        idle,
        blank,
        suspended,
        started,
        stopped
    };

    // All may be called on the backend's capture thread (or any thread); each must be safe there.
    struct StreamCallbacks
    {
        // presentationSeconds: any monotonic time base of the backend's own.
        std::function<void(const QImage& image, double presentationSeconds, FrameStatus status)> onVideo;
        std::function<void(const AudioSampleBuffer& buffer)> onAudio;
        // The stream stopped with an error; the text describes it.
        std::function<void(const QString& message)> onError;
    };

    virtual ~MeetingCaptureBackend() = default;

    // Whether windows can be seen and read at all; never prompts.
    virtual bool canCaptureScreen() const = 0;
    // The recordable windows now, in the platform's order. Throws a std::exception when they cannot be listed.
    virtual QList<CapturableWindowInfo> shareableWindows() = 0;
    // Starts one stream of the window; throws a std::exception when it cannot start (nothing is kept then).
    virtual QCoro::Task<void> startStream(std::uint32_t windowID, StreamConfiguration configuration,
                                          StreamCallbacks callbacks) = 0;
    // No callback runs once this has returned. Never throws.
    virtual QCoro::Task<void> stopStream() = 0;
};
