// The mission target ring's choice of a traffic sound player and its routed list.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/targetring_core.h"

namespace {

struct PickCase {
    const char* name;
    std::vector<RingPlayerView> players;
    float x, z;  // the mission vehicle
    int freePlayer, candidate;
    float distanceSq;  // worked by hand from the positions
};

TEST(RingPickPlayer, TakesTheFirstFreeElseTheStrictlyFarthestUnroutedCar)
{
    const PickCase cases[] = {
        {"a free player ends the walk", {{0x100, false, 50, 0}, {0, false, 0, 0}, {0x300, false, 900, 0}}, 0, 0, 1, 0, 2500},
        {"the first free one", {{0, false, 0, 0}, {0, false, 0, 0}}, 0, 0, 0, -1, -1},
        // (30-10)^2 + (0-5)^2 = 425; (-20-10)^2 + (10-5)^2 = 925; (10-10)^2 + (45-5)^2 = 1600
        {"every player busy: the farthest on the ground plane",
         {{0x100, false, 30, 0}, {0x200, false, -20, 10}, {0x300, false, 10, 45}}, 10, 5, -1, 2, 1600},
        // both at (3, 4) and (-3, -4) from the origin: 25 each, the first stays
        {"a tie keeps the first", {{0x100, false, 3, 4}, {0x200, false, -3, -4}}, 0, 0, -1, 0, 25},
        {"a routed car is never the candidate", {{0x100, true, 500, 0}, {0x200, false, 20, 0}}, 0, 0, -1, 1, 400},
        {"every car routed: none", {{0x100, true, 500, 0}, {0x200, true, 20, 0}}, 0, 0, -1, -1, -1},
        // a car on the mission vehicle itself is a candidate at 0, which beats the start of -1
        {"a car at distance 0", {{0x100, false, 7, 7}}, 7, 7, -1, 0, 0},
        {"no players", {}, 0, 0, -1, -1, -1},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RingPick p = RingPickPlayer(c.players.data(), static_cast<int>(c.players.size()), c.x, c.z);
        EXPECT_EQ(p.freePlayer, c.freePlayer);
        EXPECT_EQ(p.candidate, c.candidate);
        EXPECT_FLOAT_EQ(p.distanceSq, c.distanceSq);
    }
}

TEST(RingShownDistance, IsTheRootOrZero)
{
    EXPECT_FLOAT_EQ(RingShownDistance(1600.0f), 40.0f);
    EXPECT_FLOAT_EQ(RingShownDistance(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(RingShownDistance(-1.0f), 0.0f);
}

TEST(RingRoutedList, HoldsEightAndRoutingStopsAtFour)
{
    RingRoutedList list;
    EXPECT_FALSE(RingListHas(list, 0)) << "a null vehicle is never routed, though the empty entries are 0";
    for (uint32_t v = 1; v <= 3; ++v) EXPECT_EQ(RingListAdd(&list, v * 0x10), RingAdd::Added);
    EXPECT_FALSE(RingAtCap(list, 0x40)) << "three routed: a fourth may come";
    EXPECT_EQ(RingListAdd(&list, 0x40), RingAdd::Added);
    EXPECT_EQ(RingListAdd(&list, 0x40), RingAdd::AlreadyIn);
    EXPECT_EQ(RingListCount(list), 4);
    EXPECT_TRUE(RingAtCap(list, 0x50)) << "a fifth stays engine-only";
    EXPECT_FALSE(RingAtCap(list, 0x20)) << "one of the four routed again is not past the cap";
    // the list itself holds eight, whatever the cap
    for (uint32_t v = 5; v <= 8; ++v) EXPECT_EQ(RingListAdd(&list, v * 0x10), RingAdd::Added);
    EXPECT_EQ(RingListAdd(&list, 0x90), RingAdd::Full);
    EXPECT_FALSE(RingListHas(list, 0x90));
    EXPECT_EQ(RingListCount(list), 8);
    // a removal frees every entry of that vehicle and nothing else; the freed entry is reused
    RingListRemove(&list, 0x30);
    EXPECT_FALSE(RingListHas(list, 0x30));
    EXPECT_EQ(RingListCount(list), 7);
    EXPECT_EQ(RingListAdd(&list, 0x90), RingAdd::Added);
    EXPECT_EQ(list.vehicles[2], 0x90u) << "the first empty entry";
    RingListRemove(&list, 0);
    EXPECT_EQ(RingListCount(list), 8) << "removing null empties nothing";
}

}  // namespace
