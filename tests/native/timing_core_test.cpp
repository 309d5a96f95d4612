// The frame-phase timers' arithmetic: spans and their drop rule, the cycles before the update,
// and the NPC update-bucket census.
#include <string>

#include <gtest/gtest.h>

#include "diag/timing_core.h"

namespace {

TEST(FramePhaseSpan, CountsInMicrosecondsAndDropsWhatIsOverAQuarterSecond)
{
    const int64_t f = 10000000;  // 10 MHz: ten counts a microsecond
    const struct {
        int64_t start, end, frequency;
        uint32_t us;
        uint32_t dropped;
    } cases[] = {
        {1000, 1000 + 2500000, f, 250000, 0},     // exactly 250,000 us counts
        {1000, 1000 + 2500010, f, 0, 1},          // 250,001 us is dropped and counted
        {1000, 1000 + 2500009, f, 250000, 0},     // truncated to 250,000
        {1000, 1000 + 167, f, 16, 0},             // 16.7 us: truncated
        {1, 1 + 10, f, 1, 0},                     // the first stamp of all
        {0, 5000, f, 0, 0},                       // never stamped
        {-5, 5000, f, 0, 0},                      // not positive: never stamped either
        {5000, 5000, f, 0, 0},                    // no later
        {5000, 4000, f, 0, 0},                    // earlier
        {1000, 2000, 0, 0, 0},                    // no frequency
        // gaps of 2^31 us and beyond: a 32-bit signed test reads them negative and keeps them
        {1, 1 + 21474836480LL, f, 0, 1},          // 2^31 us
        {1, 1 + 42949672960LL + 10000, f, 0, 1},  // 2^32 us + 1000 us: 1000 in 32 bits
        {1, 1 + 30000000000LL, f, 0, 1},          // 3000 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        uint32_t dropped = 7;
        EXPECT_EQ(FramePhaseSpanUs(c.start, c.end, c.frequency, &dropped), c.us);
        EXPECT_EQ(dropped, 7 + c.dropped);
    }
}

TEST(FramePhasePreCycles, AreThousandsOfTheIncreaseClampedAt4e9)
{
    EXPECT_EQ(FramePhasePreCyclesK(1000, 1000), 0u);
    EXPECT_EQ(FramePhasePreCyclesK(5000, 1000), 0u) << "no increase";
    EXPECT_EQ(FramePhasePreCyclesK(1000, 2999), 1u) << "truncated";
    EXPECT_EQ(FramePhasePreCyclesK(1, 1 + 3999999999ull), 3999999u);
    EXPECT_EQ(FramePhasePreCyclesK(1, 1 + 4000000000ull), 4000000u);
    EXPECT_EQ(FramePhasePreCyclesK(1, 1 + 4000001000ull), 4000000u) << "clamped";
    EXPECT_EQ(FramePhasePreCyclesK(10, 0xFFFFFFFFFFFFFFFFull), 4000000u);
}

// Runs `frames` frames of `stepsPerFrame` steps each (a frame's steps come before the frame is
// noted) and answers the lines of the windows that closed.
std::vector<std::string> Play(NpcBucketCensus& c, int frames, int stepsPerFrame, int32_t hostFrame0, uint32_t dropped)
{
    std::vector<std::string> lines;
    for (int f = 0; f < frames; ++f) {
        for (int s = 0; s < stepsPerFrame; ++s) {
            char line[256];
            const int32_t host = hostFrame0 < 0 ? -1 : hostFrame0 + f;
            if (NpcBucketCensusStep(c, host, dropped, line, sizeof line)) lines.push_back(line);
        }
        NpcBucketCensusFrame(c);
    }
    return lines;
}

TEST(NpcBucketCensus, FourStepsAFrameReachEveryBucketAtAStrideOfAQuarter)
{
    NpcBucketCensus c;
    // 240 steps a second at 60 frames a second, the host counting its frames from 100
    const auto lines = Play(c, 300, 4, 100, 3);
    ASSERT_EQ(lines.size(), 2u);
    // The first window's 600th step comes before its 150th frame is noted: 149 frames. Frames
    // 100..249 from bucket 4 on: 19 frames of 4 steps for buckets 4..7, 0, 1, 18 for 2 and 3.
    EXPECT_EQ(lines[0], "[phase] npc buckets 8/8 reachable, stride 0.24 frames/step, hits 76,76,72,72,76,76,76,76  "
                        "(dropped 3 load spans)");
    // The second holds 150 frames (149..298 noted): frames 250..399, from bucket 2 on.
    EXPECT_EQ(lines[1], "[phase] npc buckets 8/8 reachable, stride 0.25 frames/step, hits 72,72,76,76,76,76,76,76  "
                        "(dropped 3 load spans)");
    EXPECT_EQ(c.reachable, 8u);
    EXPECT_EQ(c.windowSteps, 0u);
    EXPECT_EQ(c.mask, 0u);
}

TEST(NpcBucketCensus, AHostFrameCountStuckOnFewBucketsIsStarved)
{
    NpcBucketCensus c;
    // the host's frame count moves every second frame: steps of one frame share a bucket, and
    // a count that sticks at one value reaches one bucket alone
    std::vector<std::string> lines;
    for (int f = 0; f < 600; ++f) {
        char line[256];
        if (NpcBucketCensusStep(c, 16, 0, line, sizeof line)) lines.push_back(line);
        NpcBucketCensusFrame(c);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[phase] npc buckets 1/8 reachable, stride 0.99 frames/step, hits 600,0,0,0,0,0,0,0  "
                        "(dropped 0 load spans)  <-- STARVED");
    EXPECT_EQ(c.reachable, 1u) << "kept until the next window ends";
}

TEST(NpcBucketCensus, WithoutTheHostsCountItsOwnFramesSpreadTheSteps)
{
    NpcBucketCensus c;
    EXPECT_EQ(c.reachable, 8u) << "before the first window";
    // one step a frame, the host's count unknown: all 8 buckets within 8 frames
    Play(c, 8, 1, -1, 0);
    EXPECT_EQ(c.mask, 0xFFu);
    for (uint32_t h : c.hits) EXPECT_EQ(h, 1u);
    const auto lines = Play(c, 600, 1, -1, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[phase] npc buckets 8/8 reachable, stride 0.99 frames/step, hits 75,75,75,75,75,75,75,75 ",
                             0),
              0u)
        << lines[0];
}

}  // namespace
