// The raised capacities' rules without Windows: what the clip gate installs, when refusals are
// warned about, and when and where the loading queue moves.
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

// The coin operands: 44 bytes a coin, one bound 132 bytes further. At 200 they give back the
// host's own operands (200, 2260h, 22E4h).
TEST(CoinPool, OperandsScaleWithTheCoins)
{
    const struct {
        uint32_t coins, count, bytes, fixed;
    } cases[] = {{200, 200, 0x2260, 0x22E4}, {500, 500, 22000, 22132}, {1000, 1000, 44000, 44132}, {210, 210, 9240, 9372}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coins);
        EXPECT_EQ(CoinOperandValue(c.coins, CoinOperandKind::Coins), c.count);
        EXPECT_EQ(CoinOperandValue(c.coins, CoinOperandKind::Bytes), c.bytes);
        EXPECT_EQ(CoinOperandValue(c.coins, CoinOperandKind::BytesAndFixed), c.fixed);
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

// The entry sites' expected bytes: imul reg, reg, 148 as the host encodes it.
TEST(LoadingQueue, TheEntrySitesModRmFollowsTheirRegister)
{
    const struct {
        unsigned reg;
        uint8_t modrm;
    } cases[] = {{0, 0xC0}, {1, 0xC9}, {2, 0xD2}, {6, 0xF6}, {7, 0xFF}};
    for (const auto& c : cases) EXPECT_EQ(ImulModRm(c.reg), c.modrm) << c.reg;
}

// The host adds the manager + 4 to slot x 148; the delta makes that the program's array.
TEST(LoadingQueue, TheRebaseDeltaLandsTheHostsAdditionInTheArray)
{
    const struct {
        uint32_t array, manager, delta;
    } cases[] = {
        {0x10080000, 0x00A00000, 0x0F67FFFC},  // the array above the manager
        {0x00500000, 0x01000000, 0xFF4FFFFC},  // below it: wraps
        {0x00A00004, 0x00A00000, 0},           // where the host's own entries are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.array << " " << c.manager);
        const uint32_t delta = QueueRebaseDelta(c.array, c.manager);
        EXPECT_EQ(delta, c.delta);
        for (uint32_t slot : {0u, 199u, 255u, 511u})
            EXPECT_EQ(slot * kQueueEntryBytes + delta + c.manager + 4, c.array + slot * kQueueEntryBytes) << slot;
    }
}

TEST(LoadingQueue, TheQueueMovesOnceWhileItsManagerIsIdleAndEmpty)
{
    const QueueReading idle{0x00A00000, true, 0, 17, 17};
    const struct {
        const char* name;
        int32_t key;
        bool attempted;
        QueueReading r;
        bool due;
    } cases[] = {
        {"idle and empty", 256, false, idle, true},
        {"at 512", 512, false, idle, true},
        {"the key at 200", 200, false, idle, false},
        {"attempted before", 256, true, idle, false},
        {"no manager yet", 256, false, {0, true, 0, 0, 0}, false},
        {"a manager below the image", 256, false, {0x003FFFFC, true, 0, 0, 0}, false},
        {"the lowest manager", 256, false, {0x00400000, true, 0, 0, 0}, true},
        {"unreadable", 256, false, {0x00A00000, false, 0, 0, 0}, false},
        {"loading", 256, false, {0x00A00000, true, 1, 17, 17}, false},
        {"requests queued", 256, false, {0x00A00000, true, 0, 17, 18}, false},
        {"queued round the end", 256, false, {0x00A00000, true, 0, 199, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueueRelocationDue(c.key, c.attempted, c.r), c.due);
    }
}

}  // namespace
