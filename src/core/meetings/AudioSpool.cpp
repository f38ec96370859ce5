/*
 * Stores one recording as a row of fixed-size files and maps absolute sample positions onto them:
 * position / segmentSamples picks the file, the remainder the place in it. The constructor
 * rebuilds m_begin and m_end from file names and sizes, append() writes at m_end, read() gathers
 * across files, and dropBefore() removes files from the front. A file is opened when its first
 * samples arrive and closed as soon as it is full.
 */
#include "meetings/AudioSpool.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>

#include <fcntl.h>
#include <unistd.h>

#include "storage/PrivateFiles.h"
#include "util/Log.h"

namespace {

constexpr qint64 bytesPerSample = qint64(sizeof(float));

// Makes the rename-free creation of a file in `folder` last through a power loss.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

AudioSpool::AudioSpool(QString folder) : m_folder(std::move(folder))
{
    // The file filter also lets through names without a number, which this rejects. Nine digits at
    // most keep segment * segmentSamples well inside 64 bits.
    static const QRegularExpression name(QStringLiteral("^audio-(\\d{1,9})\\.pcm$"));
    // Ordered by number; by name, audio-10.pcm would come before audio-2.pcm.
    std::map<qint64, qint64> samplesIn;
    const QFileInfoList files = QDir(m_folder).entryInfoList({QStringLiteral("audio-*.pcm")}, QDir::Files);
    for (const QFileInfo& file : files)
        if (const QRegularExpressionMatch match = name.match(file.fileName()); match.hasMatch())
            samplesIn[match.captured(1).toLongLong()] = file.size() / bytesPerSample;
    if (samplesIn.empty())
        return;
    m_folderMade = true;
    qint64 segment = samplesIn.begin()->first;
    m_begin = m_end = segment * segmentSamples;
    for (auto it = samplesIn.begin(); it != samplesIn.end() && it->first == segment; ++it, ++segment) {
        // With files 3 and 4 full and 40000 samples in file 5, m_begin is 480000 and m_end 840000.
        // A short file ends the run, because the samples of a later one would not follow on
        // directly.
        m_end = segment * segmentSamples + std::min(it->second, segmentSamples);
        if (it->second < segmentSamples)
            break;
    }
}

AudioSpool::~AudioSpool() = default;

QString AudioSpool::segmentPath(qint64 segment) const
{
    return QDir(m_folder).filePath(QStringLiteral("audio-%1.pcm").arg(segment));
}

bool AudioSpool::openSegment(qint64 segment)
{
    auto file = std::make_unique<QFile>(segmentPath(segment));
    // Unbuffered writes go straight to the system, not into a buffer that dies with the process.
    // The mode given to open() applies only to a new file, so the permissions are set again for an
    // existing one.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, PrivateFiles::fileMode) ||
        !file->setPermissions(PrivateFiles::fileMode))
        return false;
    // A file taken up from an earlier run may end in part of a sample.
    const qint64 held = (m_end - segment * segmentSamples) * bytesPerSample;
    // This also trims what a failed append() left behind, since that puts m_end back but not the
    // bytes. With m_end at 840000, file 5 is cut to 160000 bytes.
    if (file->size() != held && !file->resize(held))
        return false;
    m_file = std::move(file);
    return true;
}

void AudioSpool::closeSegment()
{
    if (!m_file)
        return;
    ::fsync(m_file->handle());
    m_file.reset();
    syncFolder(m_folder);
}

bool AudioSpool::append(const float* samples, qsizetype count)
{
    if (!m_folderMade) {
        if (!PrivateFiles::makeFolder(m_folder)) {
            Log::daror(QStringLiteral("note-taker: the meeting audio folder %1 cannot be made").arg(m_folder));
            return false;
        }
        m_folderMade = true;
    }
    const qint64 before = m_end;
    qint64 written = 0;
    while (written < count) {
        const qint64 segment = m_end / segmentSamples;
        // A buffer may cross a file border: with m_end at 159000 and 2400 samples to write, 1000
        // go into file 0 and 1400 into file 1.
        const qint64 n = std::min<qint64>((segment + 1) * segmentSamples - m_end, count - written);
        const qint64 bytes = n * bytesPerSample;
        if ((!m_file && !openSegment(segment)) ||
            m_file->write(reinterpret_cast<const char*>(samples + written), bytes) != bytes) {
            Log::daror(QStringLiteral("note-taker: meeting audio cannot be written to %1: %2")
                           .arg(segmentPath(segment), m_file ? m_file->errorString() : QStringLiteral("not opened")));
            // Undoes the whole buffer, even parts already written. Closing the file makes the next
            // append() go through openSegment(), which cuts it back to m_end.
            m_file.reset();
            m_end = before;
            return false;
        }
        m_end += n;
        written += n;
        // Closing at the border makes the next pass open the following file.
        if (m_end % segmentSamples == 0)
            closeSegment();
    }
    return true;
}

std::vector<float> AudioSpool::read(qint64 from, qint64 to) const
{
    from = std::max(from, m_begin);
    to = std::min(to, m_end);
    std::vector<float> samples;
    if (to <= from)
        return samples;
    samples.resize(size_t(to - from));
    qint64 at = from;
    while (at < to) {
        const qint64 segment = at / segmentSamples;
        // Reading 150000 to 330000 takes 10000 samples from file 0, 160000 from file 1 and 10000
        // from file 2.
        const qint64 n = std::min((segment + 1) * segmentSamples, to) - at;
        QFile file(segmentPath(segment));
        const qint64 bytes = n * bytesPerSample;
        if (!file.open(QIODevice::ReadOnly) || !file.seek((at - segment * segmentSamples) * bytesPerSample) ||
            file.read(reinterpret_cast<char*>(samples.data() + (at - from)), bytes) != bytes) {
            Log::daror(QStringLiteral("note-taker: meeting audio cannot be read from %1").arg(file.fileName()));
            // Keeps the samples read before the failure, so the result may be shorter than asked
            // for but has no gap.
            samples.resize(size_t(at - from));
            break;
        }
        at += n;
    }
    return samples;
}

void AudioSpool::dropBefore(qint64 sample)
{
    // Only whole files go; the one being written is never full.
    while ((m_begin / segmentSamples + 1) * segmentSamples <= std::min(sample, m_end)) {
        // With m_begin at 0 and a limit of 400000, files 0 and 1 go and m_begin becomes 320000;
        // file 2 still holds needed samples.
        const qint64 segment = m_begin / segmentSamples;
        QFile::remove(segmentPath(segment));
        m_begin = (segment + 1) * segmentSamples;
    }
}

void AudioSpool::sync()
{
    // Without an open file there is nothing to do, as full files were synced on closing.
    if (m_file) {
        ::fsync(m_file->handle());
        syncFolder(m_folder);
    }
}
