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
#include "meetings/AudioSpool.h"
#include "meetings/ChunkPlanner.h"

// Converts captured audio to 16 kHz mono float, keeps it until its windows are complete, then cuts, encodes (AAC in
// M4A) and hands out one AudioChunk per window. The audio is kept in memory, or with a spool folder on disk, where it
// outlives a crash: there a window's audio stays until the chunk made of it is released. Shared by the capture thread
// (append) and the note taker (finish, release), so its buffer, spool and planner are guarded by one lock; encoding
// and onChunk run outside it, on the calling thread.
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

    // Without an encoding no buffer converts and no window encodes. With `spoolFolder` the audio is kept there (see
    // AudioSpool), after what an earlier run left in it; where the disk refuses it, in memory from then on.
    AudioChunker(ChunkPlanner planner, std::function<void(AudioChunk)> onChunk,
                 std::shared_ptr<const AudioEncoding> encoding, QString spoolFolder = QString());

    // May call onChunk zero or more times before it returns. A buffer that cannot be converted is dropped and logged.
    void append(const AudioSampleBuffer& buffer);
    // Hands out the remaining windows, but for those `skip` names, which are neither cut nor encoded.
    void finish(const std::function<bool(qint64 index)>& skip = {});
    // The chunk of window `index` and those before it are safe elsewhere: their audio on disk may go.
    void release(qint64 index);
    // Syncs the spooled audio to disk.
    void sync();
    // Seconds of converted audio received so far.
    double bufferedSeconds() const;
    // Samples held in memory now (for memory figures).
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
    qint64 receivedLocked() const;
    // The window's audio as held now.
    std::vector<float> heldLocked(const ChunkWindow& window) const;
    QList<Cut> cutLocked(const QList<ChunkWindow>& windows) const;
    void pruneLocked();
    void handOut(QList<Cut> cuts);

    mutable std::mutex m_lock;
    ChunkPlanner m_planner;
    std::vector<float> m_samples;
    qint64 m_baseSampleOffset = 0;
    std::unique_ptr<AudioSpool> m_spool;
    // Set with a spool, and kept when the spool gives way to memory.
    bool m_keepsUntilReleased = false;
    // The spooled audio before this sample is in released chunks.
    qint64 m_releasedBefore = 0;
    std::function<void(AudioChunk)> m_onChunk;
    std::shared_ptr<const AudioEncoding> m_encoding;
};
