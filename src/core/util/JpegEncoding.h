#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace JpegEncoding {

// Scales the image down (never up) to a longest side of maxDimension and encodes it as JPEG at quality 0..1, drawn
// over black where it has alpha. Nothing when the image is empty or encoding fails. Safe on any thread.
std::optional<QByteArray> encode(const QImage& image, int maxDimension, double quality);

} // namespace JpegEncoding
