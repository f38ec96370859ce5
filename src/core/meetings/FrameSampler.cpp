/*
 * Passes a captured image through hashing, the sampling policy and JPEG encoding, and yields a
 * frame when all three succeed.
 */
#include "meetings/FrameSampler.h"

#include <cmath>

#include "meetings/FrameHash.h"
#include "util/JpegEncoding.h"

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
        // The policy compares with its memory and updates it, so both must be one step across
        // threads.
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
    // A failed encoding becomes an empty array, which process() turns into no frame.
    return JpegEncoding::encode(image, maxDimension, quality).value_or(QByteArray());
}
