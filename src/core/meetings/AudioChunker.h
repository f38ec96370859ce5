#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "meetings/AudioChunk.h"
#include "meetings/AudioEncoding.h"
#include "meetings/AudioSampleBuffer.h"
#include "meetings/ChunkPlanner.h"

// Converts captured audio to 16 kHz mono float, keeps it until its windows are complete, then cuts, encodes (AAC in
// M4A) and hands out one AudioChunk per window. Shared by the capture thread (append) and the note taker (finish),
// so its buffer and planner are guarded by one lock; encoding and onChunk run outside it, on the calling thread.
class AudioChunker
{
public:
    static constexpr int workingSampleRate = 16000;

    class EncodeError : public std::runtime_error
    {
    public:
        enum class Kind
        {
            audioFile,
            noFrames
        };
        static EncodeError audioFile(int status);
        static EncodeError noFrames();
        Kind kind() const { return m_kind; }
        int status() const { return m_status; }

    private:
        EncodeError(Kind kind, int status, const QString& description);
        Kind m_kind;
        int m_status;
    };

    // Without an encoding no buffer converts and no window encodes.
    AudioChunker(ChunkPlanner planner, std::function<void(AudioChunk)> onChunk,
                 std::shared_ptr<const AudioEncoding> encoding);

    // May call onChunk zero or more times before it returns. A buffer that cannot be converted is dropped and logged.
    void append(const AudioSampleBuffer& buffer);
    // Hands out the remaining windows.
    void finish();
    // Seconds of converted audio received so far.
    double bufferedSeconds() const;
    // Samples held now (for memory figures).
    qsizetype bufferedSampleCount() const;

    // Throws EncodeError.
    static QByteArray encodeM4A(const AudioEncoding& encoding, const std::vector<float>& samples, int sampleRate);
    // The buffer as working samples, or nothing; a buffer already in the working format is copied as it is.
    static std::optional<std::vector<float>> workingSamples(const AudioEncoding& encoding,
                                                            const AudioSampleBuffer& buffer);

private:
    struct Cut
    {
        ChunkWindow window;
        std::vector<float> samples;
    };
    QList<Cut> cutLocked(const QList<ChunkWindow>& windows) const;
    void handOut(QList<Cut> cuts);

    mutable std::mutex m_lock;
    ChunkPlanner m_planner;
    std::vector<float> m_samples;
    qint64 m_baseSampleOffset = 0;
    std::function<void(AudioChunk)> m_onChunk;
    std::shared_ptr<const AudioEncoding> m_encoding;
};
