// The watchdog's choice of player and its count of horn answers, by table.
#include <gtest/gtest.h>

#include <vector>

#include "population/sound_watchdog_core.h"

namespace {

// Checks two rules against tables of worked cases: which player a sound may take, and how a run of
// horn values adds up. Small builders make the player views, where a value-initialised view stands
// for a free player. Each choice is a single call, while the horn count carries its last value
// from call to call.
SoundPlayerView Free()
{
    return {};
}
SoundPlayerView At(uint32_t car, float metres)
{
    SoundPlayerView v;
    v.car = car;
    v.seen = true;
    // Kept squared to match the squared nearest distance the test passes, so 30.5 m is held as
    // 930.25.
    v.distanceSq = metres * metres;
    return v;
}
SoundPlayerView Gone(uint32_t car, bool routed = false)
{
    SoundPlayerView v;
    v.car = car;
    v.routed = routed;
    return v;
}

TEST(SoundWatchdogChoice, FreeThenUnseenThenFarthestBeyondTheNearestByTwentyMetres)
{
    const struct {
        const char* name;
        std::vector<SoundPlayerView> players;
        float nearest;  // metres
        int32_t player;
        bool steal;
    } cases[] = {
        {"a free player is bound without a steal, the first of them", {At(1, 150), Free(), Free()}, 3, 1, false},
        {"free goes before a player whose car is gone", {Gone(1), At(2, 10), Free()}, 3, 2, false},
        {"the first player whose car was not seen is taken", {At(1, 10), Gone(2), Gone(3)}, 3, 1, true},
        {"a routed car not seen counts as covered at 0", {At(1, 150), Gone(2, true), At(3, 160)}, 3, 2, true},
        {"all five far, one car by the camera: the farthest", {At(1, 150), At(2, 160), At(3, 190), At(4, 170), At(5, 180)}, 3,
         2, true},
        {"the first of equal farthest", {At(1, 100), At(2, 100)}, 3, 0, true},
        {"farthest only 20 m beyond: nothing", {At(1, 30), At(2, 10)}, 10, -1, false},
        {"farthest just past nearest + 20 m", {At(1, 30.5f), At(2, 10)}, 10, 0, true},
        {"all routed and unseen: nothing", {Gone(1, true), Gone(2, true)}, 3, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The margin is in metres, not squares: with nearest 10 the limit is 30 m, so a car at
        // exactly 30 is left alone and one at 30.5 is taken.
        const SoundChoice got = ChooseSoundPlayer(c.players.data(), static_cast<int32_t>(c.players.size()), c.nearest * c.nearest);
        EXPECT_EQ(got.player, c.player);
        // With no player chosen the steal flag has no meaning, so it is not compared.
        if (c.player >= 0) {
            EXPECT_EQ(got.steal, c.steal);
        }
    }
}

TEST(SoundWatchdogHorn, OneToThreeAfterAZeroAddsItselfAndFourOrMoreCountsAsZero)
{
    const struct {
        const char* name;
        std::vector<int32_t> values;
        int32_t answers;
    } cases[] = {
        {"each answer after a zero", {0, 2, 0, 3, 0, 1}, 6},
        {"a held value counts once", {0, 2, 2, 2}, 2},
        {"a change without a zero between counts nothing", {0, 1, 2, 3}, 1},
        {"four or more is a zero", {0, 5, 3, 7, 1}, 4},
        {"from the start the last value is 0", {3}, 3},
        {"above 3 never adds", {4, 9}, 0},
        {"a 4 is a zero for the next answer", {0, 4, 2}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both start at 0 for each case, which lets a leading 3 count at once.
        int32_t last = 0, answers = 0;
        // For 0, 5, 3, 7, 1 the 5 and 7 act as zeros, so 3 and 1 both add and give 4.
        for (int32_t v : c.values) answers += CountHornAnswers(v, &last);
        EXPECT_EQ(answers, c.answers);
    }
}

}  // namespace
