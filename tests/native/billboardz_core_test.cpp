// The lamp-beam diagnostic's ten-second lines on a given tick count.
#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "render/fixes/billboardz_core.h"

namespace {

TEST(LampBeamLines, AreDueTenSecondsAfterTheLastAcrossTheTickCountsWrap)
{
    // The rows come in pairs on either side of 10000 ms elapsed. Past the wrap, 1808 ms plus the
    // 8192 before it make exactly 10000, so the lines are due; 1807 makes 9999, so they are not.
    struct Row {
        uint32_t now, last;
        bool due;
    } rows[] = {
        {10000, 0, true},
        {9999, 0, false},
        {25000, 15000, true},
        {24999, 15000, false},
        // 0xFFFFE000 is 8192 ms before the wrap
        {1807, 0xFFFFE000u, false},
        {1808, 0xFFFFE000u, true},
    };
    for (const Row& r : rows) EXPECT_EQ(LampBeamLinesDue(r.now, r.last), r.due) << r.now << " after " << r.last;
    EXPECT_FALSE(LampBeamLinesDue(0x100, 0xFFFFFF00u)) << "512 ms across the wrap";
}

TEST(LampBeamLines, CountTheSevenLampGroups)
{
    // Pins the table's order as well as its size: a name inserted before index 4 fails here.
    EXPECT_EQ(kLampBeamGroupCount, 7u);
    EXPECT_STREQ(kLampBeamGroups[4], "l5_streetlamp_lightbeam1Shape");
    EXPECT_STREQ(kBillboardCutoutMaterial, "l1_treebig_billboard_m");
}

}  // namespace
