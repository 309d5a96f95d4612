// The host pools' rules without Windows: the sound pool's allocation count, the load-list slot
// count the streaming keys ask for, and what is done with a pool another mod has sized.
#include <gtest/gtest.h>

#include "world/pools_core.h"

namespace {

// A size in megabytes becomes bytes at 1,048,576 each. The allocations are bytes x 170 / 5820416
// with the fraction dropped, then held between 170 and 4000. The 128 row needs a 64-bit product,
// as 134217728 x 170 is 22,817,013,760. At 1 MB the ratio gives only 30, so the lower bound
// supplies the 170.
TEST(SoundPool, TheAllocationsFollowTheGamesRatioWithinTheirBounds)
{
    const struct {
        int32_t mb;
        uint32_t bytes, allocations;
    } cases[] = {
        {16, 16777216, 490},    // 16 MiB x 170 / 5820416 = 490.03
        {128, 134217728, 3920}, // past 32 bits before the division: 3920.25
        {6, 6291456, 183},      // 183.75, truncated
        {5, 5242880, 170},      // 153 lifted to the game's own 170
        {1, 1048576, 170},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mb);
        const SoundPoolSize s = SoundPoolFor(c.mb);
        EXPECT_EQ(s.bytes, c.bytes);
        EXPECT_EQ(s.allocations, c.allocations);
    }
    // 4000 at most: 131 MB would give 4012.
    EXPECT_EQ(SoundPoolFor(131).allocations, 4000u);
    // 130 is the largest whole megabyte count still under the cap: 136314880 x 170 / 5820416 =
    // 3981.4, truncated.
    EXPECT_EQ(SoundPoolFor(130).allocations, 3981u);
}

TEST(LoadListSlots, TheStreamingKeysRaiseTheCountAndSayWhich)
{
    // slots is the count the keys ask for and enlarge the size to build: 0 while no more than 7
    // are asked for, 64 at most. forced holds a bit for a key that lifted the count itself; listed
    // pins lift it to 12 without one.
    struct Case {
        const char* name;
        LoadListKeys keys;
        int32_t slots, enlarge;
        uint32_t forced;
    };
    // Default-built keys must ask for nothing: each variant below sets only the fields it is about
    // and relies on the defaults for the rest.
    LoadListKeys none;
    LoadListKeys pins;
    pins.zonePinsListed = true;
    LoadListKeys preload;
    preload.zonePreload = true;
    LoadListKeys lead;
    lead.zoneTriggerLead = 0.5f;
    LoadListKeys widen;
    widen.zoneGateWiden = 2;
    LoadListKeys force;
    force.forceLoadAll = true;
    LoadListKeys all = force;
    all.zonePreload = all.zonePinsListed = true;
    all.zoneTriggerLead = 3;
    all.zoneGateWiden = 1;
    LoadListKeys hundred;
    hundred.loadListSlots = 100;
    // An explicit 30 already covers the 24 that preload needs, so the count stays at 30 and
    // preload gets no bit.
    LoadListKeys thirty = preload;
    thirty.loadListSlots = 30;
    LoadListKeys seven;
    seven.loadListSlots = 7;
    LoadListKeys eight;
    eight.loadListSlots = 8;
    const Case cases[] = {
        {"nothing asked", none, 0, 0, 0},
        {"the game's own 7", seven, 7, 0, 0},
        {"8 asked", eight, 8, 8, 0},
        {"pins listed only", pins, 12, 12, 0},
        {"zone preload", preload, 24, 24, kForcedByPreload},
        {"zone trigger lead", lead, 24, 24, kForcedByTriggerLead},
        {"zone gate widening", widen, 24, 24, kForcedByGateWidening},
        {"force_load_all", force, 40, 40, kForcedByForceLoadAll},
        // preload takes it to 24 first; the others then find 24 and are silent
        {"every key", all, 40, 40, kForcedByPreload | kForcedByForceLoadAll},
        {"100 asked: at most 64", hundred, 100, 64, 0},
        {"30 asked with preload: no forcing", thirty, 30, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadListPlan p = PlanLoadListSlots(c.keys);
        EXPECT_EQ(p.slots, c.slots);
        EXPECT_EQ(p.enlarge, c.enlarge);
        EXPECT_EQ(p.forced, c.forced);
    }
}

// Sites that agree on one count b. The bound is passed separately so that a row can make it
// disagree; a matching one is 184 bytes a slot, as in 7 x 184 = 1288.
LoadListSites Sized(uint8_t b, uint32_t bound)
{
    return {0xB9, {b, b, b, b}, bound};
}

// A size counts as another mod's only from 8 to 126, with the four counts equal, the bound at 184
// times the count and the first opcode 0xB9. It is then raised only with the whole map and below
// 72 slots. site is the index of the count that failed, or -1 when no count is to blame.
TEST(LoadListPool, AnotherModsPoolIsLeftOrRaisedOnlyWhenEverySiteAgrees)
{
    struct Case {
        const char* name;
        LoadListSites sites;
        bool wholeMap;
        LoadListVerdict verdict;
        int site;
    };
    // One odd count spoils the mod's size as a whole, so the sites are held against retail's 7 and
    // the first to differ is index 0 with its 32. In the next variant the first three are 7, so
    // index 3 is named.
    LoadListSites secondDiffers = Sized(32, 32 * 184);
    secondDiffers.counts[2] = 7;
    LoadListSites retailButThird = Sized(7, 1288);
    retailButThird.counts[3] = 9;
    // The opcode goes with the first count, so a wrong one is reported as site 0 even though the
    // four counts and the bound agree.
    LoadListSites otherOpcode = Sized(7, 1288);
    otherOpcode.firstOpcode = 0x6A;
    LoadListSites otherOpcodeMod = Sized(32, 32 * 184);
    otherOpcodeMod.firstOpcode = 0x6A;
    const Case cases[] = {
        {"retail", Sized(7, 1288), true, LoadListVerdict::Retail, -1},
        {"32 with the whole map", Sized(32, 32 * 184), true, LoadListVerdict::OtherModRaise, -1},
        {"32 without it", Sized(32, 32 * 184), false, LoadListVerdict::OtherModLeft, -1},
        {"72 already", Sized(72, 72 * 184), true, LoadListVerdict::OtherModLeft, -1},
        {"71 is raised", Sized(71, 71 * 184), true, LoadListVerdict::OtherModRaise, -1},
        {"8, the smallest", Sized(8, 8 * 184), true, LoadListVerdict::OtherModRaise, -1},
        {"126, the largest", Sized(126, 126 * 184), false, LoadListVerdict::OtherModLeft, -1},
        {"127 is no size", Sized(127, 127 * 184), true, LoadListVerdict::CountMismatch, 0},
        {"6 is no size", Sized(6, 6 * 184), true, LoadListVerdict::CountMismatch, 0},
        {"the bound disagrees", Sized(32, 31 * 184), true, LoadListVerdict::CountMismatch, 0},
        {"a count disagrees", secondDiffers, true, LoadListVerdict::CountMismatch, 0},
        {"retail counts, another bound", Sized(7, 1289), true, LoadListVerdict::BoundMismatch, -1},
        {"the fourth count differs", retailButThird, true, LoadListVerdict::CountMismatch, 3},
        {"another instruction holds the first count", otherOpcode, true, LoadListVerdict::CountMismatch, 0},
        {"another instruction under a mod's size", otherOpcodeMod, true, LoadListVerdict::CountMismatch, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadListDecision d = DecideLoadListPool(c.sites, c.wholeMap);
        EXPECT_EQ(d.verdict, c.verdict);
        EXPECT_EQ(d.site, c.site);
    }
}

// The flags start after 8 bytes plus 16 a slot, and take one byte a slot; the dword follows them,
// then the byte, and the size is rounded up to 4. For 128 slots: 8 + 2048 = 0x808, + 128 = 0x888,
// + 4 = 0x88C, and 0x890 in all.
TEST(ActionLayout, TheTablesPartsMoveWithTheSlots)
{
    const ActionLayout retail = ActionLayoutFor(128);
    EXPECT_EQ(retail.flags, 0x808u);
    EXPECT_EQ(retail.dword, 0x888u);
    EXPECT_EQ(retail.byte, 0x88Cu);
    EXPECT_EQ(retail.size, 0x890u);  // 2192 bytes
    const ActionLayout raised = ActionLayoutFor(512);
    EXPECT_EQ(raised.flags, 0x2008u);
    EXPECT_EQ(raised.dword, 0x2208u);
    EXPECT_EQ(raised.byte, 0x220Cu);
    EXPECT_EQ(raised.size, 0x2210u);  // 8720 bytes
}

}  // namespace

namespace {

// A count line is due on the first call, after a move of 8 or more from the last printed count, or
// whenever the table is within 8 of full. Saturation is reported once on entry, and its length
// once on leaving.
TEST(ActionWatch, SaturationRecoveryAndTheCountLinesFollowTheCounts)
{
    struct Step {
        int used;
        uint32_t nowMs;
        bool saturated, recovered;
        long saturatedMs;
        bool count, nearWall;
    };
    // A table of 128, watched once a second.
    const Step steps[] = {
        {0, 1000, false, false, 0, true, false},      // the first count is always printed
        {7, 2000, false, false, 0, false, false},     // moved by 7: quiet
        {8, 3000, false, false, 0, true, false},      // by 8 since the last printed
        {105, 4000, false, false, 0, true, true},     // 105 > 128 - 24
        {110, 5000, false, false, 0, false, true},    // moved by 5, below 120: quiet
        {120, 6000, false, false, 0, true, true},     // 120 >= 128 - 8
        {128, 7000, true, false, 0, true, true},      // full
        {128, 8000, false, false, 0, true, true},     // still full: counted, not again SATURATED
        {127, 9500, false, true, 2500, true, true},   // room again after 2.5 s
        {128, 10000, true, false, 0, true, true},
        {100, 10400, false, true, 400, true, false},  // 100 is not past 104
    };
    // One watch runs through all the steps, since each answer depends on the last printed count
    // and on when the table filled; the rows can't be reordered or run alone.
    ActionWatch w;
    long total = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.nowMs);
        const ActionWatchLines l = StepActionWatch(w, s.used, 128, s.nowMs);
        EXPECT_EQ(l.saturated, s.saturated);
        EXPECT_EQ(l.recovered, s.recovered);
        EXPECT_EQ(l.saturatedMs, s.saturatedMs);
        EXPECT_EQ(l.count, s.count);
        // nearWall only matters on a printed line, so the quiet steps leave it unchecked.
        if (l.count) {
            EXPECT_EQ(l.nearWall, s.nearWall);
        }
        // The total grows only on recovery, by the time since the table filled: 9500 - 7000 =
        // 2500, then 10400 - 10000 makes it 2900. While the table is full it keeps its earlier
        // value.
        total += s.saturatedMs;
        EXPECT_EQ(w.totalSaturatedMs, total);
    }
}

}  // namespace
