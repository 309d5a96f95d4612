// The junction fixes' rules: the reach table and its cache, the braking distances of a pair and
// of a car's front with their statistics, the tie-break of two cars stopped nose to nose, the
// short road's let-go time with its memory, the road length's bounds and the stop junctions'
// release time.
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "population/traffic_junctions_core.h"

namespace {

int Row(const char* name)
{
    const int r = FindCarReach(name);
    EXPECT_GE(r, 0) << name;
    return r;
}

TEST(CarReachTable, EightyEightDistinctModelsFoundWhateverTheirCase)
{
    std::set<std::string> ids;
    for (const CarReach& c : kCarReach) {
        std::string lower(c.id);
        for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        ids.insert(lower);
        EXPECT_GT(c.front, 0.5f) << c.id;
        EXPECT_GT(c.back, 0.5f) << c.id;
        EXPECT_LT(c.front, 6.0f) << c.id;
        EXPECT_LT(c.back, 6.0f) << c.id;
    }
    EXPECT_EQ(ids.size(), 88u);
    // worked rows from the table's own figures
    struct Case {
        const char* name;
        float front, back;
    } const cases[] = {
        {"cFire_v", 4.78f, 5.68f}, {"CFIRE_V", 4.78f, 5.68f}, {"compacta", 2.21f, 2.15f},
        {"ambul", 2.31f, 3.19f},   {"zombi_v", 2.03f, 2.6f},  {"sedanA", 2.0f, 3.15f},
        {"cCellD", 2.57f, 2.7f},   {"witchcar", 1.02f, 1.36f},
    };
    for (const Case& c : cases) {
        const int r = FindCarReach(c.name);
        ASSERT_GE(r, 0) << c.name;
        EXPECT_FLOAT_EQ(kCarReach[r].front, c.front) << c.name;
        EXPECT_FLOAT_EQ(kCarReach[r].back, c.back) << c.name;
    }
    for (const char* unlisted : {"", "cFire", "cFire_v2", "npd", "zombi"}) EXPECT_EQ(FindCarReach(unlisted), -1) << unlisted;
    EXPECT_EQ(FindCarReach(nullptr), -1);
}

TEST(CarReachCache, NamesSharingTheBitsAndARenamedVehicleAreLookedUpAfresh)
{
    CarReachCache cache;
    // 0x00A01230 and 0x00B05630 share bits 4..9 (0x23), so they share an entry
    ASSERT_EQ(CarReachCacheSlot(0x00A01230u), CarReachCacheSlot(0x00B05630u));
    ASSERT_NE(CarReachCacheSlot(0x00A01230u), CarReachCacheSlot(0x00A01240u));
    const int fire = Row("cFire_v"), compact = Row("compactA");
    struct Step {
        uint32_t pointer;
        const char* name;
        int row;
        bool hit;
    } const steps[] = {
        {0x00A01230u, "cFire_v", fire, false},   {0x00A01230u, "cFire_v", fire, true},
        {0x00B05630u, "compactA", compact, false}, {0x00A01230u, "cFire_v", fire, false},
        {0x00A01230u, "compactA", compact, false},  // the vehicle at that address was renamed
        {0x00A01230u, "compactA", compact, true},  {0x00A01240u, "ship", Row("ship"), false},
        {0x00A01240u, "bus_v", -1, false},         {0x00A01240u, "bus_v", -1, true},
    };
    for (const Step& s : steps) {
        const uint32_t hits = cache.hits, misses = cache.misses;
        EXPECT_EQ(LookUpCarReach(cache, s.pointer, s.name), s.row) << s.name << " at " << std::hex << s.pointer;
        EXPECT_EQ(cache.hits - hits, s.hit ? 1u : 0u) << s.name;
        EXPECT_EQ(cache.misses - misses, s.hit ? 0u : 1u) << s.name;
    }
    // A name that cannot be read is unlisted and leaves the cache alone.
    EXPECT_EQ(LookUpCarReach(cache, 0x00A01230u, nullptr), -1);
    EXPECT_EQ(LookUpCarReach(cache, 0x00A01230u, "compactA"), compact);
}

TEST(FollowPairLength, ThePairsBrakeAtTheirRealLengthAboveTheHostsFiveMetres)
{
    struct Case {
        const char* follower;  // nullptr: unlisted
        const char* ahead;
        float length;
    } const cases[] = {
        {"cFire_v", "cFire_v", 9.96f},          // 4.78 + 5.68 - 0.5
        {"compactA", "compactA", 5.0f},         // 2.21 + 2.15 - 0.5 = 3.86
        {nullptr, nullptr, 5.0f},               // 2.5 + 2.5 - 0.5
        {"cLimo", "cCola", 3.72f + 4.21f - 0.5f},
        {nullptr, "cFire_v", 2.5f + 5.68f - 0.5f},
        {"cFire_v", nullptr, 4.78f + 2.5f - 0.5f},
        {"compactA", "cBone", 2.21f + 3.87f - 0.5f},
        {"compactA", "sedanA", 5.0f},           // 2.21 + 3.15 - 0.5 = 4.86
    };
    for (const Case& c : cases) {
        FollowStats stats;
        const int f = c.follower ? Row(c.follower) : -1, a = c.ahead ? Row(c.ahead) : -1;
        EXPECT_NEAR(FollowPairLength(stats, f, a, 100.0f, false), c.length, 1e-4f)
            << (c.follower ? c.follower : "unlisted") << " behind " << (c.ahead ? c.ahead : "unlisted");
        EXPECT_EQ(stats.calls, 1u);
        EXPECT_EQ(stats.longPairs, c.length > 5.0f ? 1u : 0u);
    }
    // the caps over reaches no listed pair has
    EXPECT_FLOAT_EQ(FollowPairFor(8.0f, 8.0f), 12.0f);
    EXPECT_FLOAT_EQ(FollowPairFor(6.0f, 6.5f), 12.0f);
    EXPECT_FLOAT_EQ(FollowPairFor(6.0f, 6.4f), 11.9f);
    EXPECT_FLOAT_EQ(FollowPairFor(2.75f, 2.75f), 5.0f);
    EXPECT_FLOAT_EQ(FollowPairFor(2.76f, 2.75f), 5.01f);
}

TEST(FollowPairLength, NudgedUnusableAndTheStatistics)
{
    FollowStats st;
    const int fire = Row("cFire_v"), compact = Row("compactA"), ship = Row("ship");
    // nudged: the host does not brake, whatever the pair
    EXPECT_FLOAT_EQ(FollowPairLength(st, fire, fire, 100.0f, true), -100000.0f);
    EXPECT_EQ(st.calls, 1u);
    EXPECT_EQ(st.longPairs, 0u);
    EXPECT_EQ(st.byAhead[fire].calls, 0u);
    // distances that cannot be used still give the rule's length
    for (float d2 : {-1.0f, 250000.5f, NAN, INFINITY}) EXPECT_FLOAT_EQ(FollowPairLength(st, fire, fire, d2, false), 9.96f);
    EXPECT_EQ(st.unusable, 4u);
    EXPECT_EQ(st.byAhead[fire].calls, 0u);
    // the edges of the usable range count
    FollowPairLength(st, compact, fire, 250000.0f, false);  // 500 m: gap 500 - 2.21 - 5.68
    FollowPairLength(st, ship, fire, 144.0f, false);        // 12 m: gap 12 - 1.7 - 5.68 = 4.62
    FollowPairLength(st, compact, fire, 400.0f, false);     // 20 m
    FollowPairLength(st, -1, -1, 1.0f, false);              // unlisted ahead: not kept per model
    EXPECT_EQ(st.unusable, 4u);
    EXPECT_EQ(st.byAhead[fire].calls, 3u);
    EXPECT_NEAR(st.byAhead[fire].smallestGap, 12.0f - 1.7f - 5.68f, 1e-4f);
    EXPECT_EQ(st.byAhead[fire].follower, ship);
    EXPECT_EQ(st.calls, 9u);
    EXPECT_EQ(st.longPairs, 7u);  // every pair behind the fire engine but the nudged call
    EXPECT_NEAR(st.largest, 9.96f, 1e-4f);
}

TEST(FollowFrontLength, TheOwnFrontAboveTheHostsTwoAndAHalfMetres)
{
    EXPECT_FLOAT_EQ(FollowFrontLength(Row("cFire_v")), 4.78f);
    EXPECT_FLOAT_EQ(FollowFrontLength(Row("cLimo")), 3.72f);
    EXPECT_FLOAT_EQ(FollowFrontLength(Row("compactA")), 2.5f);  // 2.21
    EXPECT_FLOAT_EQ(FollowFrontLength(Row("dune_v")), 2.5f);    // 0.8
    EXPECT_FLOAT_EQ(FollowFrontLength(-1), 2.5f);
    EXPECT_FLOAT_EQ(FollowFrontFor(9.0f), 8.0f);
    EXPECT_FLOAT_EQ(FollowFrontFor(2.5f), 2.5f);
    EXPECT_FLOAT_EQ(FollowFrontFor(2.51f), 2.51f);
}

// Two cars stopped 10 m apart, each facing the other but askew: the tie-break looked at by
// each car's locomotion once a 16 ms frame.
struct NoseToNose {
    TieState st;
    TieCar a, b;
    float speedA = 0, speedB = 0;
    uint32_t firstNudgeA = 0, firstNudgeB = 0;
    int nudgesA = 0, nudgesB = 0, firstLines = 0, longLines = 0;
    void Run(uint32_t from, uint32_t to)
    {
        for (uint32_t t = from; t <= to; t += 16) {
            TieOutcome oa = JunctionTieBreakStep(st, 0x1000, a, b, speedA, t);
            TieOutcome ob = JunctionTieBreakStep(st, 0x2000, b, a, speedB, t);
            for (const TieOutcome* o : {&oa, &ob}) {
                firstLines += o->log == TieLog::FirstNudge;
                longLines += o->log == TieLog::LongWait;
            }
            if (oa.nudged && !nudgesA++) firstNudgeA = t;
            if (ob.nudged && !nudgesB++) firstNudgeB = t;
            speedA = oa.speedCommand;
            speedB = ob.speedCommand;
        }
    }
};

// Past the 80 pairs whose first nudge is logged, every pair set moving is still counted for the
// report.
TEST(JunctionTieBreak, PairsPastTheLoggedEightyAreStillCounted)
{
    TieState st;
    const TieCar ahead = {0x00C00000u, 0, 0, 1, 0, 0};
    const TieCar follower = {0x00B00000u, 10, 2, -0.8f, -0.6f, 0};
    uint32_t t = 1000;
    int lines = 0;
    for (uint32_t pair = 0; pair < 81; ++pair, t += 5000) {
        bool nudged = false;
        for (uint32_t dt = 0; dt <= 2800; dt += 400) {
            const TieOutcome o = JunctionTieBreakStep(st, 0x10000u + 0x100u * pair, follower, ahead, 0, t + dt);
            lines += o.log == TieLog::FirstNudge;
            nudged = nudged || o.nudged;
        }
        ASSERT_TRUE(nudged) << "pair " << pair;
    }
    EXPECT_EQ(st.pairs, 81u);
    EXPECT_EQ(st.pairsLogged, kTiePairsLogMax);
    EXPECT_EQ(lines, static_cast<int>(kTiePairsLogMax));
}

TEST(JunctionTieBreak, TheLessAheadCarMovesAfterTwoAndAHalfSeconds)
{
    NoseToNose p;
    p.a = {0x00C00000u, 0, 0, 1, 0, 0};         // at the origin facing +x
    p.b = {0x00B00000u, 10, 2, -0.8f, -0.6f, 0};  // 10.2 m away, facing back askew
    // a's view: the other lies 10 ahead, a lies 9.2 ahead of it; b's: 9.2 and 10: b goes first
    p.Run(0, 2496);
    EXPECT_EQ(p.nudgesA + p.nudgesB, 0);
    p.Run(2512, 3000);
    EXPECT_EQ(p.nudgesA, 0);
    EXPECT_GT(p.nudgesB, 0);
    EXPECT_GE(p.firstNudgeB, 2500u);
    EXPECT_LE(p.firstNudgeB, 2528u);
    EXPECT_EQ(p.firstLines, 1);
    EXPECT_EQ(p.st.pairsLogged, 1u);
    EXPECT_EQ(p.st.pairs, 1u);
    EXPECT_EQ(p.st.nudges, static_cast<uint32_t>(p.nudgesB));
    // the first nudge is 0.016 s at 3.5, the rest 16 ms each (below the 0.05 s bound)
    EXPECT_NEAR(p.speedB, 3.5f * 0.016f * static_cast<float>(p.nudgesB), 1e-3f);
    EXPECT_FLOAT_EQ(p.speedA, 0.0f);
    // held up for long, the nudged car's command stops at 4.0
    p.Run(3016, 40000);
    EXPECT_FLOAT_EQ(p.speedB, 4.0f);
    EXPECT_EQ(p.nudgesA, 0);
    EXPECT_EQ(p.firstLines, 1);
    EXPECT_EQ(p.longLines, 0);
}

TEST(JunctionTieBreak, ANudgeIsBoundedByFiftyMillisecondsOfTheRate)
{
    // looked at every 100 ms: each nudge after the first adds 0.05 s x 3.5
    TieState st;
    const TieCar a{0x00B00000u, 0, 0, 1, 0, 0}, b{0x00C00000u, 10, 0, -1, 0, 0};
    float speed = 0;
    int nudges = 0;
    for (uint32_t t = 0; t <= 3000; t += 100) {
        const TieOutcome o = JunctionTieBreakStep(st, 0x1000, a, b, speed, t);
        nudges += o.nudged;
        speed = o.speedCommand;
    }
    ASSERT_EQ(nudges, 6);  // 2500 .. 3000
    EXPECT_NEAR(speed, 0.016f * 3.5f + 5 * 0.05f * 3.5f, 1e-4f);
}

TEST(JunctionTieBreak, EqualDistancesMoveTheLowerAddress)
{
    for (const bool aLower : {true, false}) {
        NoseToNose p;
        p.a = {aLower ? 0x00B00000u : 0x00C00000u, 0, 0, 1, 0, 0};
        p.b = {aLower ? 0x00C00000u : 0x00B00000u, 10, 0, -1, 0, 0};
        p.Run(0, 3000);
        EXPECT_EQ(p.nudgesA > 0, aLower);
        EXPECT_EQ(p.nudgesB > 0, !aLower);
        EXPECT_EQ(p.firstLines, 1);
    }
}

TEST(JunctionTieBreak, PairsThatAreNotWaitingForEachOtherAreLeftAlone)
{
    struct Case {
        const char* what;
        TieCar b;
        float speed;
        int longLines;  // over 10 s, both cars' looks together
    } const cases[] = {
        // b ahead of a, facing the same way: a waits behind it; the 8 s line once for each car
        {"queue", {0x00B00000u, 10, 0, 1, 0, 0}, 0, 2},
        // facing each other but 16 m apart
        {"far", {0x00B00000u, 16, 0, -1, 0, 0}, 0, 0},
        // facing each other, both rolling at 0.3
        {"rolling", {0x00B00000u, 10, 0, -1, 0, 0.3f}, 0.3f, 0},
        // back to back
        {"back to back", {0x00B00000u, -10, 0, -1, 0, 0}, 0, 2},
    };
    for (const Case& c : cases) {
        NoseToNose p;
        p.a = {0x00C00000u, 0, 0, 1, 0, c.speed};
        p.b = c.b;
        p.Run(0, 10000);
        EXPECT_EQ(p.nudgesA + p.nudgesB, 0) << c.what;
        EXPECT_EQ(p.firstLines, 0) << c.what;
        EXPECT_EQ(p.longLines, c.longLines) << c.what;
        EXPECT_FLOAT_EQ(p.speedA + p.speedB, 0.0f) << c.what;
    }
}

TEST(JunctionTieBreak, TheLongWaitLineOncePerCarAndTheRecordsRoll)
{
    // a behind b, both facing +x: only a sees the other ahead, and b sees a behind it
    TieState st;
    const TieCar a{0x00C00000u, 0, 0, 1, 0, 0}, b{0x00B00000u, 10, 0, 1, 0, 0};
    int lines = 0;
    uint32_t firstLine = 0;
    for (uint32_t t = 0; t <= 12000; t += 16) {
        const TieOutcome o = JunctionTieBreakStep(st, 0x1000, a, b, 0, t);
        EXPECT_FALSE(o.nudged);
        if (o.log == TieLog::LongWait && !lines++) {
            firstLine = t;
            EXPECT_NEAR(o.distance, 10.0f, 1e-4f);
            EXPECT_NEAR(o.a, 10.0f, 1e-4f);
            EXPECT_NEAR(o.b, -10.0f, 1e-4f);
        }
    }
    EXPECT_EQ(lines, 1);
    EXPECT_GT(firstLine, 8000u);
    EXPECT_LE(firstLine, 8016u);
    // moving off drops the record: a new stop waits its 8 s afresh
    const TieCar moving{a.address, 0, 0, 1, 0, 2.0f};
    JunctionTieBreakStep(st, 0x1000, moving, b, 0, 12016);
    lines = 0;
    for (uint32_t t = 12032; t <= 19000; t += 16)
        lines += JunctionTieBreakStep(st, 0x1000, a, b, 0, t).log == TieLog::LongWait;
    EXPECT_EQ(lines, 0);
    for (uint32_t t = 19016; t <= 21000; t += 16)
        lines += JunctionTieBreakStep(st, 0x1000, a, b, 0, t).log == TieLog::LongWait;
    EXPECT_EQ(lines, 1);
    // out of sight for more than 500 ms: the stop starts again
    for (uint32_t t = 22000; t <= 29000; t += 16)
        lines += JunctionTieBreakStep(st, 0x1000, a, b, 0, t).log == TieLog::LongWait;
    EXPECT_EQ(lines, 1);  // already logged for this car
    // 33 locomotions take the 32 records: the one seen least recently gives way
    TieState roll;
    for (uint32_t i = 0; i < 32; ++i) JunctionTieBreakStep(roll, 0x1000 + i * 16, a, b, 0, 100 + i);
    JunctionTieBreakStep(roll, 0x1000, a, b, 0, 200);
    JunctionTieBreakStep(roll, 0x1000 + 32 * 16, a, b, 0, 201);
    std::set<uint32_t> held;
    for (const TieRecord& r : roll.records) held.insert(r.locomotion);
    EXPECT_EQ(held.size(), 32u);
    EXPECT_EQ(held.count(0x1000u), 1u);
    EXPECT_EQ(held.count(0x1010u), 0u);
    EXPECT_EQ(held.count(0x1000u + 32 * 16), 1u);
}

TEST(JunctionTieBreak, APairOutOfSightForHalfASecondWaitsAfresh)
{
    NoseToNose p;
    p.a = {0x00B00000u, 0, 0, 1, 0, 0};
    p.b = {0x00C00000u, 10, 0, -1, 0, 0};
    p.Run(0, 2000);
    // neither looked at until 2600 (the host updated other cars), then the same stop again
    p.Run(2600, 6000);
    ASSERT_GT(p.nudgesA, 0);
    EXPECT_GE(p.firstNudgeA, 2600u + 2500u);
    // a gap below 500 ms keeps the first stop
    NoseToNose q;
    q.a = p.a;
    q.b = p.b;
    q.Run(0, 2000);
    q.Run(2400, 3000);
    ASSERT_GT(q.nudgesA, 0);
    EXPECT_EQ(q.firstNudgeA, 2512u);
}

TEST(ShortRoadLetGo, ACarLetGoOntoAShortRoadIsNotStoppedAgain)
{
    struct Case {
        const char* what;
        bool readable;
        float letGo, length, distance;
        float answer;
        bool log;
    } const cases[] = {
        {"4 s on 20 m at 25 m", true, 4.0f, 20.0f, 25.0f, 0.0f, true},
        {"4 s on 30 m at 25 m", true, 4.0f, 30.0f, 25.0f, 4.0f, false},
        {"4 s on 25 m at 25 m", true, 4.0f, 25.0f, 25.0f, 4.0f, false},
        {"3 s on 20 m", true, 3.0f, 20.0f, 25.0f, 0.0f, false},
        {"3.5 s on 20 m", true, 3.5f, 20.0f, 25.0f, 0.0f, false},
        {"switched off", true, 4.0f, 20.0f, 0.0f, 4.0f, false},
        {"length unknown", true, 4.0f, -1.0f, 25.0f, 4.0f, false},
        {"unreadable", false, 4.0f, 20.0f, 25.0f, 1000.0f, false},
        {"60 m setting, 50 m road", true, 9.0f, 50.0f, 60.0f, 0.0f, true},
    };
    for (const Case& c : cases) {
        ShortRoadState st;
        const ShortRoadAnswer a = ShortRoadLetGo(st, 0x00D00040u, c.readable ? &c.letGo : nullptr, c.length, c.distance, 1000);
        EXPECT_FLOAT_EQ(a.letGo, c.answer) << c.what;
        EXPECT_EQ(a.log, c.log) << c.what;
        EXPECT_EQ(st.spared, c.log ? 1u : 0u) << c.what;
        // the host stops again exactly when its compare finds more than 3.5
        EXPECT_EQ(a.letGo > 3.5f, c.answer > 3.5f) << c.what;
    }
}

TEST(ShortRoadLetGo, TheSixteenEntryMemoryAndTheLineLimit)
{
    ShortRoadState st;
    const float t = 4.0f;
    EXPECT_TRUE(ShortRoadLetGo(st, 0x00D00040u, &t, 20, 25, 1000).log);
    EXPECT_FALSE(ShortRoadLetGo(st, 0x00D00040u, &t, 20, 25, 2000).log);
    EXPECT_FALSE(ShortRoadLetGo(st, 0x00D00040u, &t, 20, 25, 4999).log);  // seen at 2000
    EXPECT_TRUE(ShortRoadLetGo(st, 0x00D00040u, &t, 20, 25, 8000).log);
    // another road in another entry, then one in the same entry (bits 4..7: 4) pushes it out
    EXPECT_TRUE(ShortRoadLetGo(st, 0x00D00050u, &t, 20, 25, 8001).log);
    EXPECT_TRUE(ShortRoadLetGo(st, 0x00E00140u, &t, 20, 25, 8002).log);
    EXPECT_TRUE(ShortRoadLetGo(st, 0x00D00040u, &t, 20, 25, 8003).log);
    EXPECT_FALSE(ShortRoadLetGo(st, 0x00D00050u, &t, 20, 25, 8004).log);
    EXPECT_EQ(st.spared, 5u);
    // 60 lines at most; every spared car still counts
    for (uint32_t i = 0; i < 100; ++i) ShortRoadLetGo(st, 0x01000000u + i * 0x100u, &t, 20, 25, 9000);
    EXPECT_EQ(st.spared, 105u);
    EXPECT_EQ(st.logged, 60u);
    EXPECT_FALSE(ShortRoadLetGo(st, 0x02000000u, &t, 20, 25, 9000).log);
    EXPECT_FLOAT_EQ(ShortRoadLetGo(st, 0x02000010u, &t, 20, 25, 9000).letGo, 0.0f);
}

TEST(RoadLength, BoundsOfTheRoadTheSegmentAndTheCount)
{
    struct Case {
        uint32_t road;
        float segment;
        int32_t count;
        float length;
    } const cases[] = {
        {0x00D00000u, 10.0f, 2, 20.0f},  {0x00010000u, 0.5f, 1, 0.5f},   {0x0000FFFFu, 10.0f, 2, -1.0f},
        {0, 10.0f, 2, -1.0f},            {0x00D00000u, 0.49f, 2, -1.0f}, {0x00D00000u, 80.0f, 2000, 160000.0f},
        {0x00D00000u, 80.1f, 2, -1.0f},  {0x00D00000u, NAN, 2, -1.0f},   {0x00D00000u, 10.0f, 0, -1.0f},
        {0x00D00000u, 10.0f, 2001, -1.0f}, {0x00D00000u, 10.0f, -5, -1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(RoadLengthFrom(c.road, c.segment, c.count), c.length)
            << std::hex << c.road << std::dec << " " << c.segment << " x " << c.count;
    EXPECT_TRUE(IsHostVtable(0x401000u));
    EXPECT_TRUE(IsHostVtable(0x6FFFFFu));
    EXPECT_FALSE(IsHostVtable(0x700000u));
    EXPECT_FALSE(IsHostVtable(0x400FFFu));
    EXPECT_TRUE(IsHostFunction(0x5FFFFFu));
    EXPECT_FALSE(IsHostFunction(0x600000u));
    EXPECT_FALSE(IsHostFunction(0x400FFFu));
}

TEST(JunctionWait, ThePresetsReleaseTimeAndTheMenusShortRoadDistance)
{
    struct Case {
        int32_t cars;
        float seconds;
        int32_t ms;
    } const cases[] = {
        {10, 2.0f, 2000}, {5, 2.0f, 3500},  {6, 2.0f, 2000},   {65, 0.5f, 500},     {10, 0.0f, 3500},
        {10, -1.0f, 3500}, {10, 3.5f, 3500}, {10, 1.2344f, 1234}, {10, 1.2346f, 1235}, {0, 2.0f, 3500},
    };
    for (const Case& c : cases) EXPECT_EQ(JunctionWaitFor(c.cars, c.seconds), c.ms) << c.cars << " cars, " << c.seconds;
    EXPECT_FLOAT_EQ(ShortRoadDistanceFor(true, 25.0f), 25.0f);
    EXPECT_FLOAT_EQ(ShortRoadDistanceFor(true, 40.0f), 40.0f);
    EXPECT_FLOAT_EQ(ShortRoadDistanceFor(true, 0.0f), 25.0f);
    EXPECT_FLOAT_EQ(ShortRoadDistanceFor(false, 40.0f), 0.0f);
}

}  // namespace
