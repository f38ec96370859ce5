/*
 * Flattens an image onto black, shrinks it if needed and writes it as JPEG into memory.
 */
#include "util/JpegEncoding.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace JpegEncoding {

std::optional<QByteArray> encode(const QImage& image, int maxDimension, double quality)
{
    if (image.isNull() || maxDimension <= 0)
        return std::nullopt;
    const double w = image.width();
    const double h = image.height();
    // A 4000x3000 image with a limit of 1000 gets 0.25 and becomes 1000x750; the cap of 1.0
    // prevents enlarging.
    const double scale = std::min(double(maxDimension) / std::max(w, h), 1.0);
    const int targetWidth = int(w * scale);
    const int targetHeight = int(h * scale);
    // Truncation can bring a thin image to nothing: 5000x2 with a limit of 1000 gives a height of
    // 0.4, hence 0.
    if (targetWidth < 1 || targetHeight < 1)
        return std::nullopt;

    // No alpha: premultiplied pixels read as opaque ones are the image drawn over black.
    QImage opaque = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    opaque.reinterpretAsFormat(QImage::Format_RGB32);
    if (targetWidth != image.width() || targetHeight != image.height())
        opaque = opaque.scaled(targetWidth, targetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (opaque.isNull())
        return std::nullopt;

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "jpeg");
    // Quality 0.8 becomes 80; values outside 0..1 are clamped to the ends.
    writer.setQuality(std::clamp(int(std::lround(quality * 100.0)), 0, 100));
    if (!writer.write(opaque) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace JpegEncoding
