/*
 * Checks which time windows the planner hands out as the recorded length grows, and from which
 * point audio is still needed. advance() holds a complete window back until the following one is
 * complete, because finish() may still have to stretch it over a short tail. The table looks at
 * the last call of a sequence; the final test collects a whole run.
 */
#include <gtest/gtest.h>

#include <limits>

#include "meetings/ChunkPlanner.h"

namespace {

using W = ChunkWindow;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct PlannerCase
{
    const char* name;
    QList<double> advances;
    // Without a value, finish() is not called and the last advance() is what gets checked.
    std::optional<double> finishAt;
    // What the last call returned.
    QList<ChunkWindow> expected;
    // The start of the first window not yet handed out; with the defaults these lie 1200 - 30 =
    // 1170 s apart.
    double prunableAfter;
};

class ChunkPlannerCases : public ::testing::TestWithParam<PlannerCase>
{
};

TEST_P(ChunkPlannerCases, HandsOutWindowsWithOneWindowLag)
{
    const PlannerCase& c = GetParam();
    ChunkPlanner planner; // 1200 / 30 / 60
    // Overwritten by each call, so windows from earlier calls do not appear in the expected list.
    QList<ChunkWindow> last;
    for (double x : c.advances)
        last = planner.advance(x);
    if (c.finishAt)
        last = planner.finish(*c.finishAt);
    EXPECT_EQ(last, c.expected);
    EXPECT_DOUBLE_EQ(planner.prunableBeforeSeconds(), c.prunableAfter);
}

// Window 1 is [1170, 2370], so window 0 goes out at 2370. Finishing at 2399 leaves 59 s from 2340,
// under the 60 s minimum, so window 1 stretches; at 2400 the tail is exactly 60 s and becomes
// window 2. At 5000 window 3 is complete but held, since window 4 would end at 5880.
INSTANTIATE_TEST_SUITE_P(
    Defaults, ChunkPlannerCases,
    ::testing::Values(PlannerCase{"below1200", {1199.99}, {}, {}, 0},
                      PlannerCase{"at1200HoldsFirst", {1200}, {}, {}, 0},
                      PlannerCase{"at2370GivesFirst", {1200, 2370}, {}, {W{0, 0, 1200}}, 1170},
                      PlannerCase{"jumpTo5000", {1200, 2370, 5000}, {}, {W{1, 1170, 2370}, W{2, 2340, 3540}}, 3510},
                      PlannerCase{"finish2399Stretches", {2370}, 2399, {W{1, 1170, 2399}}, 2340},
                      PlannerCase{"finish2400SeparateTail", {2370}, 2400, {W{1, 1170, 2370}, W{2, 2340, 2400}}, 3510},
                      PlannerCase{"finish900", {}, 900, {W{0, 0, 900}}, 1170},
                      PlannerCase{"finishShortFresh", {}, 30, {W{0, 0, 30}}, 1170},
                      PlannerCase{"finishEmpty", {}, 0, {}, 0},
                      // A single complete window ending exactly at the total: the tail is the overlap only.
                      PlannerCase{"finishAt1200", {}, 1200, {W{0, 0, 1200}}, 1170},
                      // Times that are not finite change nothing; at finish only the held window goes out.
                      PlannerCase{"infiniteIgnored", {1200, inf}, {}, {}, 0},
                      PlannerCase{"nanIgnored", {1200, 2370, nan}, {}, {}, 1170},
                      PlannerCase{"finishInfiniteGivesTheHeld", {2370, -inf}, inf, {W{1, 1170, 2370}}, 2340},
                      PlannerCase{"finishNanFresh", {}, nan, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkPlanner, FinishHandsOutEveryWindowOnceInIndexOrder)
{
    ChunkPlanner planner(4, 1, 2);
    QList<ChunkWindow> all;
    // Steps of 0.5 are exact in binary, so the loop does reach 13.
    for (double x = 0.5; x <= 13; x += 0.5)
        all += planner.advance(x);
    all += planner.finish(13);
    ASSERT_EQ(all.size(), 4);
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].index, i);
    EXPECT_EQ(all.last(), (W{3, 9, 13}));
    // A second finish() must not hand out the last window again.
    EXPECT_TRUE(planner.finish(13).isEmpty());
}

} // namespace
