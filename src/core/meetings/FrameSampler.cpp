#include "meetings/FrameSampler.h"

#include <QBuffer>
#include <QImageWriter>

#include <cmath>

#include "meetings/FrameHash.h"

FrameSampler::FrameSampler(FrameSamplingPolicy policy) : m_policy(std::move(policy)) {}

FrameSamplingPolicy FrameSampler::policy() const
{
    std::lock_guard lock(m_lock);
    return m_policy;
}

std::optional<KeptFrame> FrameSampler::process(const QImage& image, double seconds)
{
    const std::optional<std::uint64_t> hash = FrameHash::dHash(image);
    if (!hash)
        return std::nullopt;
    {
        std::lock_guard lock(m_lock);
        if (!m_policy.shouldKeep(seconds, *hash))
            return std::nullopt;
    }
    QByteArray jpeg = jpegData(image, jpegMaxDimension, jpegQuality);
    if (jpeg.isEmpty())
        return std::nullopt;
    return KeptFrame{seconds, std::move(jpeg)};
}

QByteArray FrameSampler::jpegData(const QImage& image, int maxDimension, double quality)
{
    if (image.isNull())
        return {};
    QImage scaled = image;
    const int longest = std::max(image.width(), image.height());
    if (longest > maxDimension)
        scaled = image.scaled(image.size().scaled(maxDimension, maxDimension, Qt::KeepAspectRatio),
                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(int(std::lround(quality * 100)));
    if (!writer.write(scaled.convertToFormat(QImage::Format_RGB32)))
        return {};
    return bytes;
}
