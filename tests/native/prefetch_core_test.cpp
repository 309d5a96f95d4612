// The working-set floor's sizes (the key clamped to 64..2048 MB, the maximum twice that, capped
// below 4 GB) and line, and which views the mapped-file prefetch reads in.
#include <gtest/gtest.h>

#include "diag/prefetch_core.h"

namespace {

// Three rules are checked on plain numbers, with no memory call made: how a configured size in
// megabytes becomes a minimum and maximum in bytes, how the log line words the outcome, and from
// what size a mapped view is read ahead.
TEST(WorkingSetFloor, TheKeyIsClampedAndTheMaximumIsTwiceTheMinimumCappedBelow4Gb)
{
    struct Case {
        int key, mb;
        uint32_t minimum, maximum;
    };
    constexpr uint32_t kMb = 1048576;
    // Zero and negative keys give no floor at all, whereas 1 is raised to 64. Twice 2048 MB is
    // 2^32, so the maximum stops 4096 bytes below that.
    const Case cases[] = {
        {0, 0, 0, 0},
        {-5, 0, 0, 0},
        {1, 64, 64 * kMb, 128 * kMb},
        {10, 64, 64 * kMb, 128 * kMb},
        {64, 64, 64 * kMb, 128 * kMb},
        {300, 300, 300 * kMb, 600 * kMb},
        {2047, 2047, 2047 * kMb, 4094 * kMb},   // 4094 MB still fits
        {2048, 2048, 2048 * kMb, 0xFFFFF000u},  // twice 2048 MB in 32 bits would be 0
        {5000, 2048, 2048 * kMb, 0xFFFFF000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const WorkingSetFloor f = WorkingSetFloorFor(c.key);
        EXPECT_EQ(f.mb, c.mb);
        EXPECT_EQ(f.minimum, c.minimum);
        EXPECT_EQ(f.maximum, c.maximum);
    }
    EXPECT_EQ(WorkingSetFloorFor(1023).maximum, 2046u * kMb);
}

// The three flags are worded independently: applied or failed, privilege ok or denied, Ex or
// legacy call.
TEST(WorkingSetFloor, TheLineSaysTheResultThePrivilegeAndTheEntry)
{
    char line[256];
    FormatWorkingSetFloorLine(line, sizeof line, 64, true, false, true);
    EXPECT_STREQ(line, "[mem] working-set floor 64 MB: APPLIED (priv=denied, api=Ex). Target: the 1,118-fault / ~5.5ms "
                       "trim-refault stall measured 2026-07-19.");
    FormatWorkingSetFloorLine(line, sizeof line, 2048, false, true, false);
    EXPECT_STREQ(line, "[mem] working-set floor 2048 MB: FAILED (priv=ok, api=legacy). Target: the 1,118-fault / ~5.5ms "
                       "trim-refault stall measured 2026-07-19.");
}

// The limit is inclusive: 262144 bytes is read in, one byte less is not.
TEST(Prefetch, ViewsFrom256KbUpAreReadIn)
{
    EXPECT_FALSE(ShouldPrefetchView(0));
    EXPECT_FALSE(ShouldPrefetchView(262143));
    EXPECT_TRUE(ShouldPrefetchView(262144));
    EXPECT_TRUE(ShouldPrefetchView(64ull << 20));
}

}  // namespace
