#pragma once

#include <QByteArray>
#include <QImage>

#include <mutex>
#include <optional>

#include "meetings/FrameSamplingPolicy.h"
#include "meetings/KeptFrame.h"

// Runs the sampling policy over captured frames and encodes each kept one as JPEG. Callable from any thread: only the
// decision runs under the lock; hashing and encoding do not.
class FrameSampler
{
public:
    static constexpr int jpegMaxDimension = 768;
    static constexpr double jpegQuality = 0.7;

    explicit FrameSampler(FrameSamplingPolicy policy = FrameSamplingPolicy());

    std::optional<KeptFrame> process(const QImage& image, double seconds);
    FrameSamplingPolicy policy() const;

    // Scaled down (never up) to a longest side of maxDimension, JPEG at quality 0..1; empty when encoding fails.
    static QByteArray jpegData(const QImage& image, int maxDimension, double quality);

private:
    mutable std::mutex m_lock;
    FrameSamplingPolicy m_policy;
};
