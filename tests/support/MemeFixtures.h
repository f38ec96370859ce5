#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

// Image and pack fixtures built in the test, small enough to keep the suite fast.
namespace MemeFixtures {

// A GIF89a of `delaysCs.size()` frames (w x h, a different flat colour each), with those delays in
// hundredths of a second. Qt cannot write GIF, so the bytes are assembled here (LZW without compression).
QByteArray gif(int width, int height, const QList<int>& delaysCs);
QByteArray png(int width, int height, const QColor& colour = Qt::red);
// A JPEG carrying an EXIF orientation tag (6 = rotate 90 degrees clockwise).
QByteArray jpegWithOrientation(int width, int height, int orientation);
// An animated PNG whose frames are `colours` over the full canvas with delays num/den seconds.
QByteArray apng(int width, int height, const QList<QColor>& colours, const QList<std::pair<int, int>>& delays);

struct ZipEntry
{
    ZipEntry(QString n, QByteArray d = {}, std::optional<unsigned> m = std::nullopt, bool dir = false)
        : name(std::move(n)), data(std::move(d)), mode(m), directory(dir)
    {
    }
    QString name;
    QByteArray data;
    // Unix file mode including the type bits (S_IFLNK | 0777 ...); nothing writes a plain file.
    std::optional<unsigned> mode;
    bool directory = false;
};
// Writes a zip with libzip; a "\x01" in a name is turned into a NUL byte in the written archive.
void writeZip(const QString& path, const QList<ZipEntry>& entries);

} // namespace MemeFixtures
