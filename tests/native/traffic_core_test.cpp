// The traffic pool lift's rules: what each site becomes, the pool and cap it settles on, the
// wait for the front end, the free-slot rotation, the scripts' share of the cap and the
// diagnostic's model list.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population/traffic_core.h"

namespace {

TEST(TrafficCapSites, EachKindBecomesItsBoundForThePoolAndCap)
{
    // pool 29, cap 12: the walk ends at 29 x 40, the pool is 29, its allocation 29 x 40 + 4
    const struct {
        uint8_t kind;
        uint32_t value;
    } cases[] = {{0, 1160}, {1, 29}, {2, 1164}, {3, 12}};
    // Pool and cap differ (29 and 12) so that swapping the two arguments fails: kind 1 has to give
    // the pool and kind 3 the cap.
    for (const auto& c : cases) EXPECT_EQ(CapSiteValue(c.kind, 29, 12), c.value) << int(c.kind);
    // the table's retail operands are what its kinds give for the shipped 5 and 5
    for (const TrafficCapSite& s : kTrafficCapSites) EXPECT_EQ(CapSiteValue(s.kind, 5, 5), s.retail) << std::hex << s.address;
    // Kinds run from 0 to 3 and index this array directly, so a table row with a kind of 4 or more
    // would count outside it. The four expected counts add up to 13 sites.
    int kinds[4] = {};
    for (const TrafficCapSite& s : kTrafficCapSites) ++kinds[s.kind];
    EXPECT_EQ(kinds[0], 8);
    EXPECT_EQ(kinds[1], 3);
    EXPECT_EQ(kinds[2], 1);
    EXPECT_EQ(kinds[3], 1);
}

TEST(TrafficCapSites, AnOperandIsItsWidthInLittleEndianBytes)
{
    uint8_t b[4];
    // 1160 is 0x488, so the low byte 0x88 comes first, then 0x04, and the upper two bytes are
    // zero.
    CapSiteOperandBytes(kTrafficCapSites[0], 1160, b);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x88, 0x04, 0x00, 0x00}));
    // This site's operand is one byte wide, so only b[0] is looked at. The other three still hold
    // whatever the earlier call left there.
    CapSiteOperandBytes(kTrafficCapSites[8], 29, b);
    EXPECT_EQ(b[0], 29);
    EXPECT_EQ(kTrafficCapSites[8].width, 1);
}

TEST(TrafficCapPlan, APoolAboveFiveIsCutToSixtyFiveAndWithoutTheRingToTwentyNine)
{
    // The request is first limited to 65, which gives asked. Without the ring anything above 29
    // then becomes 29, which gives planned and sets cut. Pool 90 without the ring goes 90, 65, 29,
    // while with the ring it stays at 65. The cap is kept within 5 to 15 on its own: 3 becomes 5
    // and 40 becomes 15, and a pool of 6 still leaves a cap of 12.
    const struct {
        int32_t pool, cap;
        bool ring;
        bool applies, cut;
        int32_t asked, planned, cappedAt;
    } cases[] = {
        {5, 12, false, false, false, 0, 0, 0},   {-1, 12, false, false, false, 0, 0, 0},
        {6, 12, false, true, false, 6, 6, 12},   {29, 12, false, true, false, 29, 29, 12},
        {30, 12, false, true, true, 30, 29, 12}, {65, 12, false, true, true, 65, 29, 12},
        {90, 12, false, true, true, 65, 29, 12}, {65, 12, true, true, false, 65, 65, 12},
        {90, 12, true, true, false, 65, 65, 12}, {65, 3, false, true, true, 65, 29, 5},
        {65, 40, false, true, true, 65, 29, 15},
    };
    for (const auto& c : cases) {
        const CapPlan p = PlanTrafficCap(c.pool, c.cap, c.ring);
        EXPECT_EQ(p.applies, c.applies) << c.pool;
        // A plan that does not apply has no meaningful pool or cap, so its other fields are not
        // compared.
        if (!c.applies) continue;
        EXPECT_EQ(p.cutToRing, c.cut) << c.pool;
        EXPECT_EQ(p.askedPool, c.asked) << c.pool;
        EXPECT_EQ(p.pool, c.planned) << c.pool;
        EXPECT_EQ(p.cap, c.cappedAt) << c.cap;
    }
}

TEST(TrafficCapPlan, TrafficMaxArmsAboveFiveAndIsUsedWithinSixToFifteen)
{
    // Arming and clamping are separate answers: a key of 5 or less does not arm, yet TrafficMaxCap
    // still gives its lower bound of 6.
    const struct {
        int32_t key;
        bool arms;
        int32_t cap;
    } cases[] = {{-3, false, 6}, {5, false, 6}, {6, true, 6}, {12, true, 12}, {15, true, 15}, {20, true, 15}, {99999, true, 15}};
    for (const auto& c : cases) {
        EXPECT_EQ(TrafficMaxArms(c.key), c.arms) << c.key;
        EXPECT_EQ(TrafficMaxCap(c.key), c.cap) << c.key;
    }
}

TEST(TrafficLift, WaitsSixSecondsThenForTheFrontEndAndTriesOnce)
{
    LiftState s;
    s.armed = true;
    EXPECT_EQ(NextLiftStep(s, 1000, 2, false), LiftStep::StartClock);
    // The clock started at 1000, so 6999 is 5999 ms on and 7000 is the first tick with the full
    // 6000.
    EXPECT_EQ(NextLiftStep(s, 6999, 2, false), LiftStep::Wait);
    EXPECT_EQ(NextLiftStep(s, 7000, 6, false), LiftStep::LogWaiting) << "6 s on, in a level";
    EXPECT_EQ(NextLiftStep(s, 8000, 2, true), LiftStep::KeepWaiting) << "a TrafficManager counts as a level";
    EXPECT_EQ(NextLiftStep(s, 8030, -1, false), LiftStep::KeepWaiting) << "no GameFlow is not the front end";
    EXPECT_EQ(NextLiftStep(s, 9000, 1, false), LiftStep::Install);
    EXPECT_TRUE(s.waitingReported) << "the installer says it is back at the menu";
    // State 0 installs in the case below, so Idle here comes from the attempt already made and not
    // from the state.
    EXPECT_EQ(NextLiftStep(s, 9030, 0, false), LiftStep::Idle) << "one attempt only";

    LiftState quiet;
    quiet.armed = true;
    // The start lies 4096 ms before the 32-bit tick count wraps, so 6000 ms later the tick reads
    // 1904. Comparing raw ticks would go wrong here; the elapsed time has to be an unsigned
    // difference.
    NextLiftStep(quiet, 0xFFFFF000u, 0, false);
    EXPECT_EQ(NextLiftStep(quiet, 0xFFFFF000u + 5999, 0, false), LiftStep::Wait);
    EXPECT_EQ(NextLiftStep(quiet, 0xFFFFF000u + 6000, 0, false), LiftStep::Install) << "across the tick count's wrap";
    // The front end was already up when the six seconds ended, so nothing was reported as waiting
    // and there is no return to the menu to announce.
    EXPECT_FALSE(quiet.waitingReported);

    LiftState none;
    EXPECT_EQ(NextLiftStep(none, 0, 2, false), LiftStep::Idle) << "nothing armed";
    LiftState mapMod;
    mapMod.mapMod = true;
    EXPECT_EQ(NextLiftStep(mapMod, 0, 2, false), LiftStep::StartClock) << "map-mod mode waits the same way";
}

TEST(TrafficOffer, SlotsAreOfferedRoundFromTheSlotAfterTheLastOneTaken)
{
    OfferState s;
    std::vector<bool> active(8, false);
    // The vector is captured by reference, so each change to active below is what the next
    // OfferSlot call sees.
    auto isActive = [&](int32_t i) { return bool(active[static_cast<size_t>(i)]); };
    EXPECT_EQ(OfferSlot(s, 0x5000, 8, isActive), 0);
    // An offer alone does not move the rotation on. It moves once the slot offered last is found
    // active, which is how the pool learns that a car took it.
    EXPECT_EQ(OfferSlot(s, 0x5000, 8, isActive), 0) << "not taken: offered again";
    active[0] = true;
    EXPECT_EQ(OfferSlot(s, 0x5000, 8, isActive), 1);
    active[1] = true;
    active[0] = false;  // the first car left
    EXPECT_EQ(OfferSlot(s, 0x5000, 8, isActive), 2) << "the rotation goes on past the last one taken";
    for (int i = 2; i < 8; ++i) active[static_cast<size_t>(i)] = true;
    // The last offer was slot 2, now taken. Slots 3 to 7 are taken as well, so the search comes
    // round to slot 0, freed earlier.
    EXPECT_EQ(OfferSlot(s, 0x5000, 8, isActive), 0) << "wrapping round to the free one";
    active[0] = true;
    EXPECT_EQ(OfferSlot(s, 0x5000, 8, isActive), -1) << "all on the road";
    active.assign(8, false);
    active[0] = true;
    EXPECT_EQ(OfferSlot(s, 0x6000, 8, isActive), 1) << "a new pool starts from its first free slot";
    EXPECT_EQ(OfferSlot(s, 0x6000, 0, isActive), -1);
}

TEST(TrafficOffer, ALastOfferOutsideAShrunkPoolIsForgotten)
{
    OfferState s;
    std::vector<bool> active(29, false);
    auto isActive = [&](int32_t i) { return bool(active[static_cast<size_t>(i)]); };
    for (int i = 0; i < 20; ++i) active[static_cast<size_t>(i)] = true;
    EXPECT_EQ(OfferSlot(s, 0x5000, 29, isActive), 20);
    // The pool address is the same but its size fell from 29 to 5. The remembered slot 20 must
    // neither be offered nor used as an index into the smaller pool.
    EXPECT_EQ(OfferSlot(s, 0x5000, 5, isActive), -1) << "slot 20 is no longer inside, and 0..4 drive";
    active[3] = false;
    EXPECT_EQ(OfferSlot(s, 0x5000, 5, isActive), 3);
}

TEST(MissionTraffic, TheScriptsWordIsTheSameShareOfTheCap)
{
    // The count is (word x cap + 2) / 5 in whole numbers, kept between 1 and the cap: word 4 gives
    // 50 / 5 = 10, word 9 gives 22 and is held at 12, word 0 gives 0 and is raised to 1. With the
    // scale switch for its own mode off, a word of 2 gives the whole cap of 12.
    const struct {
        int32_t word;
        bool freeRoam, freeRoamScale, missionScale;
        int32_t cars;
    } cases[] = {
        {5, false, true, true, 12}, {9, true, true, true, 12},  {1, false, true, true, 2},   // (12 + 2) / 5
        {2, false, true, true, 5},  {4, false, true, true, 10}, {2, true, true, true, 5},
        {2, true, false, true, 12}, {2, false, true, false, 12}, {1, false, true, true, 2},
        {0, false, true, true, 1},  // never below one car
    };
    for (const auto& c : cases)
        EXPECT_EQ(MissionTrafficCount(c.word, c.freeRoam, 12, c.freeRoamScale, c.missionScale), c.cars)
            << c.word << (c.freeRoam ? " free roam" : " mission");
    EXPECT_EQ(MissionTrafficCount(1, false, 5, true, true), 1) << "(5 + 2) / 5";
}

TEST(TrafficDiag, TheGroupListIsCutAtTwoHundredCharacters)
{
    TrafficModelEntry models[5] = {};
    const char* names[] = {"car_a", "car_b", "car_c", "car_d", "car_e"};
    for (int i = 0; i < 5; ++i) {
        strcpy(models[i].name, names[i]);
        models[i].live = i;
        models[i].max = 2;
    }
    char out[256];
    FormatGroupModels(out, sizeof out, models, 3);
    EXPECT_EQ(std::string(out), "car_a:0/2  car_b:1/2  car_c:2/2");
    // 64 characters and the terminator are written, so the name field must hold at least 65 bytes.
    memset(models[1].name, 'n', 64);
    models[1].name[64] = '\0';
    memset(models[2].name, 'm', 64);
    models[2].name[64] = '\0';
    memset(models[3].name, 'k', 64);
    models[3].name[64] = '\0';
    FormatGroupModels(out, sizeof out, models, 5);
    // The first three entries with their two-space separators take 11 + 70 + 70 = 151 characters,
    // so the cut falls inside the fourth name, after 49 of its letters. The buffer has 256 bytes,
    // so it is the 200 limit that cuts.
    EXPECT_EQ(strlen(out), 200u);
    EXPECT_EQ(std::string(out).substr(0, 11), "car_a:0/2  ");
    char tiny[8];
    FormatGroupModels(tiny, sizeof tiny, models, 5);
    // Eight bytes leave room for seven characters and the terminator, so a small buffer cuts
    // earlier than the 200 limit.
    EXPECT_EQ(std::string(tiny), "car_a:0");
}

}  // namespace
