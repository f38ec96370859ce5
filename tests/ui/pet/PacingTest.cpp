/*
 * Checks the tick interval that DarorFramePacing::interval() works out from the flags and sleep
 * amount of a single Input, without any clock or view.
 */
#include <gtest/gtest.h>

#include "pet/DarorFramePacing.h"

namespace {

using DarorFramePacing::Input;

TEST(DarorFramePacing, StillBuddiesTickAtFifteenAndHiddenOnesOnceASecond)
{
    EXPECT_DOUBLE_EQ(DarorFramePacing::interval(Input{}), 1.0 / 15);

    Input asleep;
    asleep.sleepAmount = 1;
    EXPECT_DOUBLE_EQ(DarorFramePacing::interval(asleep), 1.0 / 15);
    EXPECT_DOUBLE_EQ(DarorFramePacing::asleep, DarorFramePacing::idle);
    EXPECT_FALSE(asleep == Input{});

    // Being occluded wins over dragging and a meme, which alone would give 1/60 s.
    Input hidden;
    hidden.isOccluded = true;
    hidden.isDragging = true;
    hidden.hasMeme = true;
    EXPECT_DOUBLE_EQ(DarorFramePacing::interval(hidden), 1.0);
}

TEST(DarorFramePacing, AnySingleActivityGivesTheFullRate)
{
    bool Input::*flags[] = {&Input::isDragging, &Input::isMoving,        &Input::isPetting,    &Input::hasMeme,
                            &Input::hasHearts,  &Input::isTransitioning, &Input::isActiveState};
    // Each round sets one flag on a fresh input through its member pointer.
    for (bool Input::*flag : flags) {
        Input in;
        in.*flag = true;
        EXPECT_DOUBLE_EQ(DarorFramePacing::interval(in), 1.0 / 60);
    }
}

} // namespace
