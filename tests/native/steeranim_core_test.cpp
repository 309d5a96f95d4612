// The driver steering animation's read and wheel-hold rules.
#include <cmath>

#include <gtest/gtest.h>

#include "gameplay/steeranim_core.h"

namespace {

// Checks the steering animation's rules with tables of inputs and expected results. A nonzero host
// reading wins, and a reading of 0 lets the right key minus the left key stand in. The hold rule
// then picks between a resting stick and the keys' steer, and the last test takes the keys'
// difference on its own. The cases share no state, so their order is free.
TEST(SteerReadRule, FeedsTheKeysOnlyWhenTheHostReadsZero)
{
    struct Case {
        const char* name;
        float x, left, right;
        float value;
        SteerReadKind kind;
    };
    const Case cases[] = {
        {"the left key", 0.0f, 1.0f, 0.0f, -1.0f, SteerReadKind::Digital},
        {"the right key", 0.0f, 0.0f, 1.0f, 1.0f, SteerReadKind::Digital},
        {"both keys: the driver sits still", 0.0f, 1.0f, 1.0f, 0.0f, SteerReadKind::Digital},
        {"no key", 0.0f, 0.0f, 0.0f, 0.0f, SteerReadKind::Digital},
        {"a half-pressed trigger", 0.0f, 0.25f, 0.0f, -0.25f, SteerReadKind::Digital},
        {"an analogue value passes untouched", 0.35f, 1.0f, 0.0f, 0.35f, SteerReadKind::Analogue},
        {"a small analogue value too", -0.05f, 0.0f, 1.0f, -0.05f, SteerReadKind::Analogue},
        {"a difference past 1 keeps the host's 0", 0.0f, 0.0f, 1.5f, 0.0f, SteerReadKind::OutOfRange},
        {"past -1 too", 0.0f, 2.0f, 0.5f, 0.0f, SteerReadKind::OutOfRange},
        {"a NaN key keeps the host's 0", 0.0f, std::nanf(""), 0.0f, 0.0f, SteerReadKind::OutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SteerReadResult r = SteerReadRule(c.x, c.left, c.right);
        EXPECT_FLOAT_EQ(r.value, c.value);
        EXPECT_EQ(r.kind, c.kind);
    }
}

TEST(SteerHoldRule, HoldsTheTurnOnTheKeysWhileTheStickRests)
{
    struct Case {
        const char* name;
        float x, s;
        float held;
    };
    // Both limits are 0.1, but on opposite sides: the stick rests strictly below it in size, while
    // the keys' steer counts from 0.1 up. So x = -0.099 with s = 0.5 gives 0.5, x = 0.1 with s =
    // -1 stays 0.1, and s = 0.09 falls back to the stick's 0.
    const Case cases[] = {
        {"a 0.05 stick with the left key held gives the key's steer", 0.05f, -1.0f, -1.0f},
        {"a stick at 0 with the right key", 0.0f, 1.0f, 1.0f},
        {"just inside the rest band", -0.099f, 0.5f, 0.5f},
        {"a stick at 0.1 is not at rest", 0.1f, -1.0f, 0.1f},
        {"nor at -0.1", -0.1f, 1.0f, -0.1f},
        {"a moved stick is its own", 0.6f, -1.0f, 0.6f},
        {"no key held: the stick's value", 0.05f, 0.0f, 0.05f},
        {"the keys' steer inside the rest band releases as the host would", 0.0f, 0.09f, 0.0f},
        {"the keys' steer at 0.1 holds", 0.0f, 0.1f, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(SteerHoldRule(c.x, c.s), c.held);
    }
}

TEST(SteerControllerSteer, IsTheKeysDifferenceWithinOne)
{
    EXPECT_FLOAT_EQ(SteerControllerSteer(1.0f, 0.0f), -1.0f);
    EXPECT_FLOAT_EQ(SteerControllerSteer(0.0f, 0.75f), 0.75f);
    // A difference past 1 is dropped to 0, not clamped to 1.
    EXPECT_FLOAT_EQ(SteerControllerSteer(0.0f, 1.25f), 0.0f);
    // NaN fails every ordered comparison, so a range test written as "outside, then 0" would let
    // it through.
    EXPECT_FLOAT_EQ(SteerControllerSteer(std::nanf(""), 0.0f), 0.0f);
}

}  // namespace
