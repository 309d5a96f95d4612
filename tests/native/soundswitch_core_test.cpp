// The small sound switches' rules: the door jingle's mute, the stomp's 150 ms and its levels,
// the busted sound's choice.
#include <gtest/gtest.h>

#include "gameplay/soundswitch_core.h"

namespace {

TEST(DoorJingle, OnlyTheVroomaloosJingleIsMutedAndOnlyWithTheBitOff)
{
    EXPECT_TRUE(DoorJingleMuted("waspino_enter", false));
    EXPECT_FALSE(DoorJingleMuted("waspino_enter", true));
    for (const char* other : {"door_close", "waspino_enter2", "waspino_ente", "", "WASPINO_ENTER"})
        EXPECT_FALSE(DoorJingleMuted(other, false)) << other;
    EXPECT_FALSE(DoorJingleMuted(nullptr, false));
}

struct Update {
    uint32_t action, now;
    bool begins;
};

// One JumpAction's stomp updates: a new stomp only more than 150 ms after its last update (each
// update counts as its last), or from another JumpAction.
TEST(StompRepeatRule, OneStompPer150MillisecondsOfOneJumpAction)
{
    const Update updates[] = {
        {0x1000, 5000, true},   // the first
        {0x1000, 5016, false},  // the same jump's next update
        {0x1000, 5166, false},  // 150 ms after the last: still the same stomp
        {0x1000, 5317, true},   // 151 ms after it
        {0x2000, 5318, true},   // another character's
        {0x1000, 5319, true},   // and back: the last JumpAction was another
        {0x1000, 5319, false},
    };
    StompRepeat r{};
    for (const Update& u : updates) EXPECT_EQ(StompBegins(r, u.action, u.now), u.begins) << u.now;
    // Across the tick count's wrap.
    r = {0x1000, 0xFFFFFFF0u};
    EXPECT_FALSE(StompBegins(r, 0x1000, 0x10));
    EXPECT_TRUE(StompBegins(r, 0x1000, 0x10 + 151));
}

TEST(StompRepeatRule, AStompIsTheAirStateWithTheFlag)
{
    EXPECT_TRUE(IsStompUpdate(0x20002, 0x40));
    EXPECT_TRUE(IsStompUpdate(0x20002, 0xFF));
    EXPECT_FALSE(IsStompUpdate(0x20002, 0xBF));
    EXPECT_FALSE(IsStompUpdate(0x20001, 0x40));
    EXPECT_FALSE(IsStompUpdate(0x00002, 0x40));
    for (int index = -1; index <= 7; ++index) EXPECT_EQ(StompLevel(index), index == 0 || index == 6) << index;
}

TEST(BustedSoundRule, LevelSevenWithTheModPlaysTheRestoredSound)
{
    for (int32_t index = -1; index <= 7; ++index) {
        const BustedChoice want = index == 6 ? BustedChoice::Played : BustedChoice::Unchanged;
        EXPECT_EQ(ChooseBustedSound(true, index, true), want) << index;
        EXPECT_EQ(ChooseBustedSound(false, index, true), BustedChoice::Unchanged) << index;
    }
    EXPECT_EQ(ChooseBustedSound(true, 6, false), BustedChoice::LeftToGame);
    EXPECT_EQ(ChooseBustedSound(true, 5, false), BustedChoice::Unchanged);
    EXPECT_EQ(ChooseBustedSound(false, 6, false), BustedChoice::Unchanged);
}

}  // namespace
