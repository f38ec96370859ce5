#pragma once

#include <QFile>
#include <QString>

#include <memory>
#include <vector>

// The working samples of one recording, kept on disk as they arrive so that a crash does not take them along: raw
// 32-bit float samples in native byte order, in files of ten seconds each, "audio-<n>.pcm" holding the samples from
// n * segmentSamples on. Every append reaches the file at once (a killed process loses nothing written), and each
// file is synced to disk when it is full (a power loss loses at most the last ten seconds). The folder is the
// owner's only (0700), and so are its files (0600). Not thread-safe: its owner locks.
class AudioSpool
{
public:
    static constexpr int sampleRate = 16000;
    static constexpr qint64 segmentSamples = 10 * sampleRate;

    // Takes up what an earlier recording left in `folder`: the files from the first one on, as far as they run
    // without a gap. The folder itself is made with the first append.
    explicit AudioSpool(QString folder);
    ~AudioSpool();
    AudioSpool(const AudioSpool&) = delete;
    AudioSpool& operator=(const AudioSpool&) = delete;

    const QString& folder() const { return m_folder; }
    // The first sample still held, and the end of what was received.
    qint64 beginSample() const { return m_begin; }
    qint64 endSample() const { return m_end; }

    // False when not all of them could be written (the log says why); what was held before stays as it was.
    bool append(const float* samples, qsizetype count);
    // Samples [from, to), clipped to what is held.
    std::vector<float> read(qint64 from, qint64 to) const;
    // Deletes the files that end at or before `sample`.
    void dropBefore(qint64 sample);
    // Syncs the file being written to disk.
    void sync();

private:
    QString segmentPath(qint64 segment) const;
    bool openSegment(qint64 segment);
    void closeSegment();

    QString m_folder;
    qint64 m_begin = 0;
    qint64 m_end = 0;
    // The file being written, never a full one.
    std::unique_ptr<QFile> m_file;
    bool m_folderMade = false;
};
