#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <optional>

#include "meetings/MeetingCaptureBackend.h"

// The scripted capture backend of the pipeline tests: windows as given, audio from a WAV file (or buffers as
// given), synthetic frames, and stalls, title changes and errors on cue. Everything is delivered on the calling
// thread, when the test says so.
class FakeMeetingCaptureBackend : public MeetingCaptureBackend
{
public:
    bool canCaptureScreen() const override { return permission; }
    QList<CapturableWindowInfo> shareableWindows() override;
    QCoro::Task<void> startStream(std::uint32_t windowID, StreamConfiguration configuration,
                                  StreamCallbacks callbacks) override;
    QCoro::Task<void> stopStream() override;

    // The script.
    bool permission = true;
    QList<CapturableWindowInfo> windows;
    std::optional<QString> listError;
    std::optional<QString> startError;

    // Reads a PCM WAV file (16-bit integer or 32-bit float); false when it is not one.
    bool loadWav(const QString& path);
    // Delivers the next `seconds` of the WAV in buffers of `bufferSeconds`; returns the seconds delivered.
    double playAudio(double seconds, double bufferSeconds = 0.5);
    void deliverAudio(const AudioSampleBuffer& buffer);
    void deliverFrame(const QImage& image, double presentationSeconds, FrameStatus status = FrameStatus::complete);
    void fail(const QString& message);
    void setTitle(std::uint32_t windowID, const std::optional<QString>& title);

    // What the capture asked for.
    bool running() const { return m_running; }
    std::optional<std::uint32_t> streamedWindow;
    StreamConfiguration lastConfiguration;
    int startCount = 0;
    int stopCount = 0;

private:
    bool m_running = false;
    StreamCallbacks m_callbacks;
    AudioSampleBuffer m_wav;
    qsizetype m_wavFrame = 0;
};
