// The raised capacities' rules without Windows: what the clip gate installs, and when refusals
// are warned about.
#include <vector>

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

TEST(QuietCount, RefusedSoundsAreWarnedAfter120FramesWithoutAChange)
{
    QuietCount q;
    int frame = 0;
    // Frames of one count each; answers the frames at which a warning came.
    auto play = [&](unsigned long count, int frames) {
        std::vector<int> warned;
        for (int i = 0; i < frames; ++i, ++frame)
            if (StepQuietCount(q, count)) warned.push_back(frame);
        return warned;
    };
    EXPECT_TRUE(play(0, 300).empty()) << "nothing refused";
    EXPECT_EQ(play(3, 121), std::vector<int>{420}) << "the change, then 120 quiet frames";
    EXPECT_TRUE(play(3, 500).empty()) << "warned about once";
    EXPECT_TRUE(play(4, 60).empty());
    EXPECT_TRUE(play(5, 120).empty()) << "a change restarts the quiet frames";
    EXPECT_EQ(play(5, 1), std::vector<int>{1101});
}

}  // namespace
