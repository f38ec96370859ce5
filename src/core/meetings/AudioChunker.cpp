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

AudioChunker::AudioChunker(ChunkPlanner planner, std::function<void(AudioChunk)> onChunk,
                           std::shared_ptr<const AudioEncoding> encoding)
    : m_planner(std::move(planner)), m_onChunk(std::move(onChunk)),
      m_encoding(encoding ? std::move(encoding) : UnavailablePlatform::audioEncoding())
{
}

std::optional<std::vector<float>> AudioChunker::workingSamples(const AudioEncoding& encoding,
                                                               const AudioSampleBuffer& buffer)
{
    if (buffer.format == AudioSampleBuffer::Format::float32 && buffer.sampleRate == workingSampleRate &&
        buffer.channels == 1) {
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

QList<AudioChunker::Cut> AudioChunker::cutLocked(const QList<ChunkWindow>& windows) const
{
    QList<Cut> cuts;
    const qint64 count = qint64(m_samples.size());
    for (const ChunkWindow& w : windows) {
        const qint64 first = std::max<qint64>(0, qint64(w.startSeconds * workingSampleRate) - m_baseSampleOffset);
        const qint64 last =
            std::min<qint64>(first + qint64((w.endSeconds - w.startSeconds) * workingSampleRate), count);
        Cut cut{w, {}};
        if (last > first)
            cut.samples.assign(m_samples.begin() + first, m_samples.begin() + last);
        cuts.append(std::move(cut));
    }
    return cuts;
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
        // The buffer grows to one window plus one stride (about 152 MB with the defaults); reserving that once
        // spares the doubling copies, and untouched pages cost no memory.
        if (m_samples.capacity() == 0)
            m_samples.reserve(size_t((m_planner.chunkSeconds() + m_planner.stride()) * workingSampleRate) +
                              workingSampleRate);
        m_samples.insert(m_samples.end(), converted->begin(), converted->end());
        const double received = double(m_baseSampleOffset + qint64(m_samples.size())) / workingSampleRate;
        cuts = cutLocked(m_planner.advance(received));
        const qint64 prunable = qint64(m_planner.prunableBeforeSeconds() * workingSampleRate);
        const qint64 drop =
            std::min<qint64>(qint64(m_samples.size()), std::max<qint64>(0, prunable - m_baseSampleOffset));
        if (drop > 0) {
            m_samples.erase(m_samples.begin(), m_samples.begin() + drop);
            m_baseSampleOffset += drop;
        }
    }
    handOut(std::move(cuts));
}

void AudioChunker::finish()
{
    QList<Cut> cuts;
    {
        std::lock_guard lock(m_lock);
        const double total = double(m_baseSampleOffset + qint64(m_samples.size())) / workingSampleRate;
        cuts = cutLocked(m_planner.finish(total));
    }
    handOut(std::move(cuts));
}

double AudioChunker::bufferedSeconds() const
{
    std::lock_guard lock(m_lock);
    return double(m_baseSampleOffset + qint64(m_samples.size())) / workingSampleRate;
}

qsizetype AudioChunker::bufferedSampleCount() const
{
    std::lock_guard lock(m_lock);
    return qsizetype(m_samples.size());
}

void AudioChunker::handOut(QList<Cut> cuts)
{
    for (Cut& cut : cuts) {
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
            std::vector<float>().swap(cut.samples);
        }
        if (m_onChunk)
            m_onChunk(std::move(chunk));
    }
}
