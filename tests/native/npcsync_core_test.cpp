// The NPC frame-count sync's arithmetic: the first live frame against the scheduler's tick, a
// pause or the fix switched off and on (re-based once, and only forward), short gaps that are
// none, the tick index of simulated time, and a count that wraps.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sim/npcsync_core.h"

namespace {

// One live frame: the real count, then one step per tick given; the counts the steps saw.
std::vector<uint32_t> Frame(NpcSyncCounts& c, uint32_t real, std::vector<uint32_t> ticks)
{
    NpcSyncNoteRealCount(c, real);
    std::vector<uint32_t> seen;
    for (uint32_t t : ticks) seen.push_back(NpcSyncSubstitute(c, t));
    return seen;
}

TEST(NpcSyncFirstFrame, ARealCountAboveTheTickIsWrittenExactly)
{
    struct Case {
        const char* name;
        uint32_t real, tick;
        uint32_t written;
        int32_t offset;
        uint32_t rebases;
    } const kCases[] = {
        {"above", 5000, 120, 5000, 4880, 1},
        {"equal", 120, 120, 120, 0, 0},
        {"below", 40, 120, 120, 0, 0},
        {"at zero", 0, 0, 0, 0, 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        NpcSyncCounts c;
        EXPECT_EQ(Frame(c, k.real, {k.tick}), std::vector<uint32_t>{k.written});
        EXPECT_EQ(c.offset, k.offset);
        EXPECT_EQ(c.rebases, k.rebases);
        // The next step of the frame goes on from the same offset.
        EXPECT_EQ(NpcSyncSubstitute(c, k.tick + 1), k.written + 1);
        EXPECT_EQ(c.rebases, k.rebases);
    }
}

// A session at 240 frames/s with 60 Hz steps: four frames a tick, so the real count runs ahead of
// the ticks. The fix is off for `offFrames` frames (nothing noted), then on again.
struct Gap {
    const char* name;
    uint32_t offFrames;
    bool rebased;
};

TEST(NpcSyncGap, OffForMoreThanEightFramesReBasesOnceAndForward)
{
    const Gap kGaps[] = {{"off 10", 10, true}, {"off 7", 7, false}, {"off 8 (a step of 9)", 8, true}, {"off 0", 0, false}};
    for (const Gap& g : kGaps) {
        SCOPED_TRACE(g.name);
        NpcSyncCounts c;
        uint32_t real = 1000, tick = 10;
        EXPECT_EQ(Frame(c, real, {tick}), std::vector<uint32_t>{1000});
        const int32_t first = c.offset;
        // 40 more frames, one step each fourth frame.
        for (int f = 1; f <= 40; ++f) {
            ++real;
            if (f % 4 == 0) Frame(c, real, {++tick});
            else Frame(c, real, {});
        }
        EXPECT_EQ(c.offset, first) << "an unbroken run never re-bases";
        const uint32_t before = NpcSyncSubstitute(c, tick);
        real += g.offFrames + 1;
        ++tick;
        const uint32_t after = Frame(c, real, {tick})[0];
        if (g.rebased) {
            EXPECT_EQ(after, real) << "re-based on the real count";
            EXPECT_EQ(c.rebases, 2u);
        } else {
            EXPECT_EQ(after, before + 1) << "the substitute only followed its tick";
            EXPECT_EQ(c.rebases, 1u);
        }
    }
}

TEST(NpcSyncGap, AReBaseThatWouldGoBackwardsLeavesTheOffset)
{
    // 30 frames/s: the ticks run ahead of the real count. A pause of 20 frames in 3 s of play is
    // a jump of more than 8, but the candidate is below the offset.
    NpcSyncCounts c;
    Frame(c, 1000, {0, 1});
    ASSERT_EQ(c.offset, 1000);
    uint32_t real = 1000, tick = 1;
    for (int f = 0; f < 90; ++f) Frame(c, ++real, {++tick, ++tick});
    ASSERT_EQ(c.rebases, 1u);
    real += 20;
    const auto seen = Frame(c, real, {tick + 1});
    EXPECT_EQ(seen[0], tick + 1 + 1000) << "never backwards";
    EXPECT_EQ(c.offset, 1000);
    EXPECT_EQ(c.rebases, 1u);
    EXPECT_FALSE(c.rebasePending) << "the pending re-base was spent";
}

TEST(NpcSyncWrap, CountsPastTheSignedTopCompareAsDifferences)
{
    // The offset sits just below 2^31; a pause takes the real count past it, where the candidate
    // read as a plain signed number would be far below: still ahead as a difference.
    NpcSyncCounts c;
    Frame(c, 0x7FFFFF00u, {100});
    ASSERT_EQ(c.offset, static_cast<int32_t>(0x7FFFFF00u - 100));
    ASSERT_EQ(c.rebases, 1u);
    EXPECT_EQ(Frame(c, 0x80000100u, {101})[0], 0x80000100u);
    EXPECT_EQ(c.rebases, 2u);
    // The host's count went back a little (in unsigned terms a jump of almost 2^32): a re-base is
    // pending, and it cannot take the substitute backwards.
    EXPECT_EQ(Frame(c, 0x80000100u - 50, {102})[0], 0x80000101u);
    EXPECT_EQ(c.rebases, 2u);
}

TEST(NpcSyncTick, SimulatedTimeToSixtyHertzTicks)
{
    struct Case {
        double ms;
        uint32_t tick;
    } const kCases[] = {{0, 0}, {16, 0}, {17, 1}, {33, 1}, {34, 2}, {50, 3}, {100, 6}, {49.999, 2}, {1000, 60},
                        {3600000, 216000}};
    for (const Case& k : kCases) EXPECT_EQ(NpcSyncTickOf(k.ms), k.tick) << k.ms;
}

}  // namespace
