#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

#include <optional>

// Animated PNG (APNG) frames, which Qt's PNG reader does not give: each frame is rebuilt as a PNG of its
// own, decoded by Qt, and composed on the canvas the way a player shows it.
namespace AnimatedPngReader {

struct Frames
{
    QList<QImage> frames;
    // Seconds from each frame's fcTL; 0 when the file gives none.
    QList<double> delays;
};

// Whether the bytes are a PNG with an animation control chunk before its image data.
bool isAnimated(const QByteArray& bytes);
// The first `maxFrames` composed frames; nothing when the file is damaged or a frame cannot be decoded.
std::optional<Frames> read(const QByteArray& bytes, int maxFrames);

} // namespace AnimatedPngReader
