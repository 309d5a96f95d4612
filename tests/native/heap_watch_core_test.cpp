// The heap stack watch's rules: the depth that is deep, the callers counted in the order of first
// sight (32 at most), the lines (200 at most) and the deepest depth.
#include <gtest/gtest.h>

#include "diag/heap_watch_core.h"

namespace {

TEST(HeapWatch, Depth39IsNotDeepAndDepth40Is)
{
    HeapWatchCallers c;
    EXPECT_FALSE(HeapWatchNotePush(c, 39, 0x445B0D));
    EXPECT_EQ(c.used, 0u);
    EXPECT_EQ(c.lines, 0u);
    EXPECT_TRUE(HeapWatchNotePush(c, 40, 0x445B0D));
    EXPECT_TRUE(HeapWatchNotePush(c, 47, 0x445B0D));
    ASSERT_EQ(c.used, 1u);
    EXPECT_EQ(c.count[0], 2u);
    EXPECT_EQ(HeapWatchDeepest(0, 39), 39);
    EXPECT_EQ(HeapWatchDeepest(41, 39), 41);
    EXPECT_EQ(HeapWatchDeepest(-1, -5), -1);
}

TEST(HeapWatch, ThirtyThirdCallerIsNotCountedAndThe201stPushGetsNoLine)
{
    HeapWatchCallers c;
    for (uint32_t i = 0; i < 33; ++i) EXPECT_TRUE(HeapWatchNotePush(c, 40, 0x445B0D + 16 * i)) << i;
    ASSERT_EQ(c.used, kHeapWatchCallers);
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(c.returnAddress[i], 0x445B0D + 16 * i) << "in the order of first sight";
        EXPECT_EQ(c.count[i], 1u);
    }
    // 200 lines so far would be 33; push on from the first caller to the 200th line and past it.
    while (c.lines < kHeapWatchLines) EXPECT_TRUE(HeapWatchNotePush(c, 41, 0x445B0D));
    const unsigned long before = c.count[0];
    EXPECT_FALSE(HeapWatchNotePush(c, 41, 0x445B0D)) << "the 201st deep push writes no line";
    EXPECT_EQ(c.count[0], before + 1) << "but still counts";
    EXPECT_FALSE(HeapWatchNotePush(c, 41, 0x445B0D + 16 * 32));
    EXPECT_EQ(c.used, kHeapWatchCallers);
}

}  // namespace
