/*
 * Plays a window capture source for tests. startStream() keeps the caller's callbacks, and the
 * test then pushes audio, frames or an error through them; without a running stream these are
 * dropped. loadWav() reads a file that playAudio() cuts into buffers, moving a shared frame
 * position forward.
 */
#include "support/FakeMeetingCaptureBackend.h"

#include <QFile>

#include <cstring>
#include <stdexcept>

QList<CapturableWindowInfo> FakeMeetingCaptureBackend::shareableWindows()
{
    if (listError)
        throw std::runtime_error(listError->toStdString());
    return windows;
}

QCoro::Task<void> FakeMeetingCaptureBackend::startStream(std::uint32_t windowID, StreamConfiguration configuration,
                                                         StreamCallbacks callbacks)
{
    // Counted before the error is thrown, so failed attempts show too, while window, callbacks and
    // running state stay as they were.
    ++startCount;
    if (startError)
        throw std::runtime_error(startError->toStdString());
    streamedWindow = windowID;
    lastConfiguration = configuration;
    m_callbacks = std::move(callbacks);
    m_running = true;
    co_return;
}

QCoro::Task<void> FakeMeetingCaptureBackend::stopStream()
{
    ++stopCount;
    m_running = false;
    // Releases what the callbacks captured now, not at the next start.
    m_callbacks = {};
    co_return;
}

bool FakeMeetingCaptureBackend::loadWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return false;
    auto u16 = [&](qsizetype at) {
        quint16 v;
        // Copied because a chunk may put the value at an unaligned address.
        std::memcpy(&v, bytes.constData() + at, 2);
        return v;
    };
    auto u32 = [&](qsizetype at) {
        quint32 v;
        std::memcpy(&v, bytes.constData() + at, 4);
        return v;
    };
    qsizetype at = 12;
    bool haveFormat = false;
    // Each chunk is a 4-byte id, a 4-byte size and its body; unknown ones are stepped over.
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            const int format = u16(body);
            m_wav.channels = u16(body + 2);
            m_wav.sampleRate = int(u32(body + 4));
            const int bits = u16(body + 14);
            // Format 1 is integer PCM and 3 is floating point; only these two pairings are
            // accepted.
            if (format == 1 && bits == 16)
                m_wav.format = AudioSampleBuffer::Format::int16;
            else if (format == 3 && bits == 32)
                m_wav.format = AudioSampleBuffer::Format::float32;
            else
                return false;
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            // mid() stops at the end of the file, so a size larger than what is left yields the
            // bytes there are.
            m_wav.data = bytes.mid(body, size);
            m_wavFrame = 0;
            return true;
        }
        // Chunks are padded to even length without counting the pad byte: a size of 5 moves on by
        // 6.
        at = body + size + (size & 1);
    }
    return false;
}

double FakeMeetingCaptureBackend::playAudio(double seconds, double bufferSeconds)
{
    const qsizetype frameBytes = qsizetype(m_wav.bytesPerSample()) * m_wav.channels;
    const qsizetype total = m_wav.frameCount();
    // Capped at the last frame, so the returned seconds can be fewer than asked for. At 16000 Hz,
    // 1 second in buffers of 0.375 gives 6000, 6000 and 4000 frames.
    const qsizetype end = std::min(total, m_wavFrame + qsizetype(seconds * m_wav.sampleRate));
    // At least one frame, or a tiny bufferSeconds would keep the loop from advancing.
    const qsizetype step = std::max<qsizetype>(1, qsizetype(bufferSeconds * m_wav.sampleRate));
    const qsizetype begin = m_wavFrame;
    while (m_wavFrame < end) {
        const qsizetype n = std::min(step, end - m_wavFrame);
        AudioSampleBuffer buffer = m_wav;
        buffer.data = m_wav.data.mid(m_wavFrame * frameBytes, n * frameBytes);
        // Moves on even when no stream runs, so audio played then is used up unheard.
        m_wavFrame += n;
        deliverAudio(buffer);
    }
    return double(end - begin) / m_wav.sampleRate;
}

void FakeMeetingCaptureBackend::deliverAudio(const AudioSampleBuffer& buffer)
{
    if (m_running && m_callbacks.onAudio)
        m_callbacks.onAudio(buffer);
}

void FakeMeetingCaptureBackend::deliverFrame(const QImage& image, double presentationSeconds, FrameStatus status)
{
    if (m_running && m_callbacks.onVideo)
        m_callbacks.onVideo(image, presentationSeconds, status);
}

void FakeMeetingCaptureBackend::fail(const QString& message)
{
    if (m_running && m_callbacks.onError)
        m_callbacks.onError(message);
}

void FakeMeetingCaptureBackend::setTitle(std::uint32_t windowID, const std::optional<QString>& title)
{
    // An unknown windowID changes nothing, and an empty optional clears the title.
    for (CapturableWindowInfo& w : windows)
        if (w.windowID == windowID)
            w.title = title;
}
