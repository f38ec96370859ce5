#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include "meetings/FrameHash.h"
#include "meetings/FrameSampler.h"
#include "meetings/FrameSamplingPolicy.h"

namespace {

// Vertical stripes: `phase` flips which neighbour is brighter, so two phases differ in every hash bit.
QImage stripes(int width, int height, bool phase)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x) {
        const int column = x * 9 / width;
        const bool bright = (column % 2 == 0) != phase;
        for (int y = 0; y < height; ++y)
            image.setPixel(x, y, bright ? 0xffffffff : 0xff000000);
    }
    return image;
}

TEST(FrameHash, BitOrderAndDistance)
{
    unsigned char luma[9 * 8] = {};
    luma[0] = 200;         // first pair of the first row: left brighter
    luma[9 * 8 - 2] = 200; // last pair of the last row
    EXPECT_EQ(FrameHash::dHash(luma, 9, 8), (std::uint64_t(1) << 63) | 1u);
    EXPECT_EQ(FrameHash::dHash(luma, 9, 0), 0u);
    EXPECT_EQ(FrameHash::hamming(0, ~std::uint64_t(0)), 64);
    EXPECT_EQ(FrameHash::hamming(0b1011, 0b0001), 2);

    const auto a = FrameHash::dHash(stripes(900, 400, false));
    const auto b = FrameHash::dHash(stripes(900, 400, true));
    ASSERT_TRUE(a && b);
    EXPECT_GE(FrameHash::hamming(*a, *b), 60);
    EXPECT_EQ(FrameHash::dHash(stripes(450, 200, false)), a);
    EXPECT_FALSE(FrameHash::dHash(QImage()));
}

TEST(FrameSamplingPolicy, CandidatesSpacingAndChangeTest)
{
    FrameSamplingPolicy policy;
    QList<double> kept;
    // Every frame differs strongly from every other; 2 frames a second.
    for (int i = 0; i <= 26; ++i) {
        const double t = i * 0.5;
        if (policy.shouldKeep(t, 0x9E3779B97F4A7C15ull * std::uint64_t(i + 1)))
            kept.append(t);
    }
    // Candidates are 0, 3, 6, 9 and 12; 3, 6 and 9 fail on spacing.
    EXPECT_EQ(kept, (QList<double>{0, 12}));

    FrameSamplingPolicy exact(3, 10, 10, 40, 3600, 1.5, 8);
    EXPECT_TRUE(exact.shouldKeep(0, 0));
    EXPECT_FALSE(exact.shouldKeep(2.999, 0xffff)); // not a candidate
    EXPECT_FALSE(exact.shouldKeep(10, 0x1ff));     // a candidate 7 s later, distance 9 < 10
    EXPECT_TRUE(exact.shouldKeep(13, 0x3ff));      // distance 10 passes; 13 s after the last kept
    EXPECT_FALSE(exact.shouldKeep(30, 0x3ff));     // unchanged picture, however late
    EXPECT_FALSE(exact.shouldKeep(10000, 0x3ff));
}

TEST(FrameSamplingPolicy, CapRaisesThresholdAndExpiryLowersIt)
{
    FrameSamplingPolicy policy(1, 1, 10, 3, 100, 1.5, 8);
    std::uint64_t hash = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(policy.shouldKeep(i * 10, hash));
        hash = ~hash;
    }
    QList<int> thresholds;
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(policy.shouldKeep(30 + i, hash));
        thresholds.append(policy.currentThreshold());
    }
    EXPECT_EQ(thresholds, (QList<int>{15, 23, 34, 51, 64, 64, 64, 64, 64}));
    EXPECT_EQ(policy.raises(), 8);
    // The frame kept at 0 leaves the window at 100: one raise less, and room for one frame at threshold 64.
    EXPECT_TRUE(policy.shouldKeep(100, ~std::uint64_t(0)));
    EXPECT_EQ(policy.raises(), 7);

    FrameSamplingPolicy none(3, 10, 10, 0, 3600, 1.5, 8);
    EXPECT_FALSE(none.shouldKeep(0, 0));
    EXPECT_FALSE(none.shouldKeep(1, 0xff)); // the first call was still a candidate
    EXPECT_EQ(none.keptCountInWindow(), 0);
}

TEST(FrameSampler, KeepsChangedFramesAsSmallJpegs)
{
    FrameSampler sampler(FrameSamplingPolicy(1, 1, 10, 40, 3600, 1.5, 8));
    const QImage first = stripes(1600, 900, false);
    const auto kept = sampler.process(first, 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->seconds, 0);
    QBuffer buffer;
    buffer.setData(kept->jpegData);
    QImageReader reader(&buffer, "jpeg");
    const QImage decoded = reader.read();
    ASSERT_FALSE(decoded.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(decoded.size(), QSize(768, 432));

    EXPECT_FALSE(sampler.process(first, 5)); // still picture
    EXPECT_TRUE(sampler.process(stripes(1600, 900, true), 6));
    // An image without pixels uses up no candidate.
    EXPECT_FALSE(sampler.process(QImage(), 7));
    EXPECT_TRUE(sampler.process(first, 7));
    // Small pictures are never scaled up.
    EXPECT_EQ(QImage::fromData(FrameSampler::jpegData(stripes(300, 200, false), 768, 0.7)).size(), QSize(300, 200));
}

} // namespace
