// The raised capacities' rules without Windows: what the clip gate installs, and when refusals
// are warned about.
#include <gtest/gtest.h>

#include "world/caps_core.h"

namespace {

TEST(ClipGate, ARaisedLimitIsWrittenAndTheCensusCountsAtTwentyFive)
{
    const struct {
        int32_t limit;
        bool census, install, write;
        unsigned in;
    } cases[] = {
        {40, false, true, true, 40}, {56, false, true, true, 56}, {26, false, true, true, 26},
        {25, false, false, false, 25}, {25, true, true, false, 25}, {40, true, true, true, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit << (c.census ? " with the census" : ""));
        const ClipGatePlan p = PlanClipGate(c.limit, c.census);
        EXPECT_EQ(p.install, c.install);
        EXPECT_EQ(p.writeLimit, c.write);
        EXPECT_EQ(p.limit, c.in);
    }
}

TEST(RefusalWarning, TheFirstRefusalAndEachDoublingAreWarned)
{
    const struct {
        unsigned long previous, now;
        bool due;
    } cases[] = {
        {0, 0, false},  {0, 1, true},   {1, 1, false},  {1, 2, true},   {2, 3, false},
        {3, 6, true},   {6, 11, false}, {6, 12, true},  {0, 100, true}, {100, 199, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " -> " << c.now);
        EXPECT_EQ(RefusalWarningDue(c.previous, c.now), c.due);
    }
}

}  // namespace
