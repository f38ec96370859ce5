/*
 * Turns captured buffers into encoded chunks. append() converts a buffer, stores it in the spool
 * or in m_samples, asks the planner which windows are complete, cuts them and prunes, all under
 * m_lock; handOut() then encodes and calls m_onChunk with the lock free. finish() sends the
 * remaining windows down the same path, and release() lets kept audio go. Sample positions are
 * absolute, so pruning never shifts them.
 */
#include "meetings/AudioChunker.h"

#include <algorithm>

#include "coordinator/UnavailablePlatform.h"
#include "util/Log.h"

AudioChunker::EncodeError::EncodeError(Kind kind, int status, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_status(status)
{
}

AudioChunker::EncodeError AudioChunker::EncodeError::audioFile(int status)
{
    return EncodeError(Kind::audioFile, status, QStringLiteral("audio file error %1").arg(status));
}

AudioChunker::EncodeError AudioChunker::EncodeError::noFrames()
{
    return EncodeError(Kind::noFrames, 0, QStringLiteral("no audio frames to encode"));
}

// Window times become spool positions by multiplying with workingSampleRate, so with unequal rates
// a window would read the wrong samples.
static_assert(AudioSpool::sampleRate == AudioChunker::workingSampleRate);

AudioChunker::AudioChunker(ChunkPlanner planner, std::function<void(AudioChunk)> onChunk,
                           std::shared_ptr<const AudioEncoding> encoding, QString spoolFolder)
    : m_planner(std::move(planner)), m_onChunk(std::move(onChunk)),
      m_encoding(encoding ? std::move(encoding) : UnavailablePlatform::audioEncoding())
{
    if (!spoolFolder.isEmpty())
        m_spool = std::make_unique<AudioSpool>(std::move(spoolFolder));
    // Tested instead of m_spool from here on, because append() may give up the spool while windows
    // still wait to be read or released.
    m_keepsUntilReleased = m_spool != nullptr;
}

std::optional<std::vector<float>> AudioChunker::workingSamples(const AudioEncoding& encoding,
                                                               const AudioSampleBuffer& buffer)
{
    if (buffer.format == AudioSampleBuffer::Format::float32 && buffer.sampleRate == workingSampleRate &&
        buffer.channels == 1) {
        // A trailing part of a frame is not counted: 10 bytes of mono float give 2 samples.
        const qsizetype n = buffer.frameCount();
        if (n <= 0)
            return std::nullopt;
        const auto* first = reinterpret_cast<const float*>(buffer.data.constData());
        return std::vector<float>(first, first + n);
    }
    return encoding.resampleToMono(buffer, workingSampleRate);
}

QByteArray AudioChunker::encodeM4A(const AudioEncoding& encoding, const std::vector<float>& samples, int sampleRate)
{
    if (samples.empty())
        throw EncodeError::noFrames();
    QByteArray out;
    if (const int status = encoding.encodeM4A(samples.data(), qsizetype(samples.size()), sampleRate, &out); status != 0)
        throw EncodeError::audioFile(status);
    return out;
}

qint64 AudioChunker::receivedLocked() const
{
    // m_baseSampleOffset counts the samples already pruned from memory. With 160000 pruned and
    // 48000 held, 208000 were received, which is 13 seconds.
    return m_spool ? m_spool->endSample() : m_baseSampleOffset + qint64(m_samples.size());
}

std::vector<float> AudioChunker::heldLocked(const ChunkWindow& w) const
{
    // A window from 30 to 60 seconds covers samples 480000 up to, but not including, 960000.
    const qint64 from = qint64(w.startSeconds * workingSampleRate);
    const qint64 to = from + qint64((w.endSeconds - w.startSeconds) * workingSampleRate);
    if (m_spool)
        return m_spool->read(from, to);
    // Positions become indexes into m_samples, clipped to what it holds. With a base of 320000,
    // sample 480000 is at index 160000.
    const qint64 first = std::max<qint64>(0, from - m_baseSampleOffset);
    const qint64 last = std::min<qint64>(to - m_baseSampleOffset, qint64(m_samples.size()));
    if (last <= first)
        return {};
    return std::vector<float>(m_samples.begin() + first, m_samples.begin() + last);
}

QList<AudioChunker::Cut> AudioChunker::cutLocked(const QList<ChunkWindow>& windows) const
{
    QList<Cut> cuts;
    for (const ChunkWindow& w : windows) {
        Cut cut{w, {}};
        // Audio kept until its chunk is released is still there when the window is handed out; the rest is copied
        // before it is pruned.
        if (!m_keepsUntilReleased)
            cut.samples = heldLocked(w);
        cuts.append(std::move(cut));
    }
    return cuts;
}

void AudioChunker::pruneLocked()
{
    qint64 keepFrom = qint64(m_planner.prunableBeforeSeconds() * workingSampleRate);
    // Both the planner and release() must be done with the audio, so the earlier limit wins. Until
    // the first release m_releasedBefore is 0 and nothing is dropped.
    if (m_keepsUntilReleased)
        keepFrom = std::min(keepFrom, m_releasedBefore);
    if (m_spool) {
        m_spool->dropBefore(keepFrom);
        return;
    }
    // keepFrom may lie before the buffer's start or past its end, so the count is clamped to what
    // is held. A base of 160000 and a keepFrom of 240000 drop 80000 samples.
    const qint64 drop = std::min<qint64>(qint64(m_samples.size()), std::max<qint64>(0, keepFrom - m_baseSampleOffset));
    if (drop > 0) {
        m_samples.erase(m_samples.begin(), m_samples.begin() + drop);
        m_baseSampleOffset += drop;
    }
}

void AudioChunker::append(const AudioSampleBuffer& buffer)
{
    std::optional<std::vector<float>> converted = workingSamples(*m_encoding, buffer);
    if (!converted || converted->empty()) {
        Log::daror(QStringLiteral("note-taker: dropped an audio buffer (unsupported format)"));
        return;
    }
    QList<Cut> cuts;
    {
        std::lock_guard lock(m_lock);
        if (m_spool && !m_spool->append(converted->data(), qsizetype(converted->size()))) {
            // A full disk must not cost the recording: what the spool holds goes on in memory.
            Log::daror(QStringLiteral("note-taker: the meeting audio is held in memory from now on"));
            // The failed append left the spool's range unchanged, so this takes over the audio
            // from before the current buffer, which is added below. The base must be the spool's
            // begin for positions to carry on, and both must be read before the reset.
            m_samples = m_spool->read(m_spool->beginSample(), m_spool->endSample());
            m_baseSampleOffset = m_spool->beginSample();
            m_spool.reset();
        }
        if (!m_spool) {
            // The buffer grows to one window plus one stride (about 152 MB with the defaults); reserving that once
            // spares the doubling copies, and untouched pages cost no memory.
            if (m_samples.capacity() == 0)
                m_samples.reserve(size_t((m_planner.chunkSeconds() + m_planner.stride()) * workingSampleRate) +
                                  workingSampleRate);
            m_samples.insert(m_samples.end(), converted->begin(), converted->end());
        }
        cuts = cutLocked(m_planner.advance(double(receivedLocked()) / workingSampleRate));
        pruneLocked();
    }
    // Runs after the lock's scope has ended: handOut() takes the same non-recursive mutex, and a
    // callback that calls release() would deadlock under it.
    handOut(std::move(cuts));
}

void AudioChunker::finish(const std::function<bool(qint64 index)>& skip)
{
    QList<Cut> cuts;
    {
        std::lock_guard lock(m_lock);
        QList<ChunkWindow> windows = m_planner.finish(double(receivedLocked()) / workingSampleRate);
        // Filtering comes before the cut, so no samples are copied for a skipped window.
        if (skip)
            windows.removeIf([&](const ChunkWindow& w) { return skip(w.index); });
        cuts = cutLocked(windows);
    }
    handOut(std::move(cuts));
}

void AudioChunker::release(qint64 index)
{
    std::lock_guard lock(m_lock);
    // The limit is one stride past this window's own, so audio shared with the next window stays.
    // With a stride of 30 seconds, releasing index 1 gives sample 960000. The maximum keeps a late
    // release of a lower index from moving the limit back.
    m_releasedBefore = std::max(m_releasedBefore, qint64(double(index + 1) * m_planner.stride() * workingSampleRate));
    pruneLocked();
}

void AudioChunker::sync()
{
    std::lock_guard lock(m_lock);
    if (m_spool)
        m_spool->sync();
}

double AudioChunker::bufferedSeconds() const
{
    std::lock_guard lock(m_lock);
    // Counts everything received, including samples since pruned and those the spool took up from
    // an earlier run.
    return double(receivedLocked()) / workingSampleRate;
}

qsizetype AudioChunker::bufferedSampleCount() const
{
    std::lock_guard lock(m_lock);
    // Stays 0 while a spool holds the audio.
    return qsizetype(m_samples.size());
}

void AudioChunker::handOut(QList<Cut> cuts)
{
    for (Cut& cut : cuts) {
        // Kept audio is read one window at a time, so several finished windows do not fill memory
        // together. The lock covers only this read, not the encoding.
        if (m_keepsUntilReleased) {
            std::lock_guard lock(m_lock);
            cut.samples = heldLocked(cut.window);
        }
        // Starts with empty data and is handed out even without audio or after an EncodeError, so
        // the receiver still learns of that index.
        AudioChunk chunk{cut.window.index, cut.window.startSeconds, cut.window.endSeconds, {}};
        if (cut.samples.empty()) {
            Log::daror(QStringLiteral("note-taker: chunk %1 had no audio").arg(cut.window.index));
        } else {
            try {
                chunk.m4aData = encodeM4A(*m_encoding, cut.samples, workingSampleRate);
            } catch (const EncodeError& e) {
                Log::daror(QStringLiteral("note-taker: chunk %1 encode failed: %2")
                               .arg(cut.window.index)
                               .arg(QString::fromStdString(e.what())));
            }
            // Swapping with an empty vector frees the samples before the callback runs; clear()
            // would keep the capacity.
            std::vector<float>().swap(cut.samples);
        }
        if (m_onChunk)
            m_onChunk(std::move(chunk));
    }
}
