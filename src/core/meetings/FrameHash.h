#pragma once

#include <QImage>

#include <cstdint>
#include <optional>

// A 64-bit difference hash of a picture: 9 x 8 grey thumbnail, one bit per pair of horizontal neighbours.
namespace FrameHash {

constexpr int width = 9;
constexpr int height = 8;

// `luma` holds `height` rows of `width` bytes. The first pair of the first row ends in the top bit.
std::uint64_t dHash(const unsigned char* luma, int width, int height);
// Nothing when the image cannot be drawn into the thumbnail.
std::optional<std::uint64_t> dHash(const QImage& image);
int hamming(std::uint64_t a, std::uint64_t b);

} // namespace FrameHash
