#pragma once

#include <QtGlobal>

#include "memes/MemePackArchiving.h"

// Meme packs as zip files through libzip. Unpacking refuses the whole archive, before writing anything,
// when an entry is named absolutely, climbs out with "..", holds a NUL, is a symbolic link or a device
// or other special file, or when the entry count or the declared unpacked size exceeds the caps; the
// bytes actually unpacked are counted against the same caps. A call leaves nothing of OpenSSL's (which libzip uses)
// behind on its thread.
class LibzipPackArchiver : public MemePackArchiving
{
public:
    static constexpr qint64 defaultMaxEntries = 10000;
    static constexpr qint64 defaultMaxTotalBytes = qint64(1) << 30;

    explicit LibzipPackArchiver(qint64 maxEntries = defaultMaxEntries, qint64 maxTotalBytes = defaultMaxTotalBytes);

    void compress(const QString& folder, const QString& zipPath) const override;
    void extract(const QString& zipPath, const QString& folder) const override;

private:
    qint64 m_maxEntries;
    qint64 m_maxTotalBytes;
};
