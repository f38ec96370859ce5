#include "meetings/FrameHash.h"

#include <bit>

namespace FrameHash {

std::uint64_t dHash(const unsigned char* luma, int width, int height)
{
    std::uint64_t hash = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = luma + qsizetype(y) * width;
        for (int x = 0; x + 1 < width; ++x)
            hash = (hash << 1) | (row[x] > row[x + 1] ? 1u : 0u);
    }
    return hash;
}

std::optional<std::uint64_t> dHash(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    // A cheap sampled reduction to 16 x 16 points per thumbnail pixel, then area averaging: a change anywhere in the
    // picture moves the thumbnail (not just at 72 sampled points), without averaging every pixel of a large frame.
    QImage reduced = image;
    if (image.width() > width * 16 || image.height() > height * 16)
        reduced = image.scaled(width * 16, height * 16, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage thumbnail = reduced.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_Grayscale8);
    if (thumbnail.isNull() || thumbnail.width() != width || thumbnail.height() != height)
        return std::nullopt;
    unsigned char luma[width * height];
    for (int y = 0; y < height; ++y) {
        const uchar* line = thumbnail.constScanLine(y);
        for (int x = 0; x < width; ++x)
            luma[y * width + x] = line[x];
    }
    return dHash(luma, width, height);
}

int hamming(std::uint64_t a, std::uint64_t b)
{
    return std::popcount(a ^ b);
}

} // namespace FrameHash
