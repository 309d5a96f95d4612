// The music event rules: the host's event key of a name, and what the mission music keeps make
// of each music event.
#include "gameplay/music_core.h"

#include <gtest/gtest.h>

namespace {

// The first switch governs the level 1 rule and the second the roof rule, as Pass and Roof fill
// them.
constexpr RaceMusicSwitches kBothOn{true, true};
const RaceMusicPlace kLevel1{1, false, {0, 0, 0}};

TEST(MusicKeyHash, GivesTheHostsKeysOfTheNamesItsTableCarries)
{
    const struct {
        const char* name;
        uint32_t key;
    } cases[] = {
        {"OF_Observatory", 0xCFCAFC92u},
        {"OF_found_card_dovan", 0x60011F2Eu},
        {"OF_Cryptic_Stash", 0xB15C8BD6u},
        {"ZIzid_FE_Crossfade", 0xFE1AF555u},
        {"", 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(MusicKeyHash(c.name), c.key) << c.name;
    // Capitals fold to small letters; '_' and digits are shifted too, so they are not letters.
    EXPECT_EQ(MusicKeyHash("OF_OBSERVATORY"), MusicKeyHash("of_observatory"));
    // The key starts at 0 and becomes 31 times itself plus the next folded character. Only a
    // character below 'a' gains 0x20, so 'a' stays 0x61, 'A' (0x41) becomes 0x61 and '_' (0x5F)
    // becomes 0x7F.
    EXPECT_EQ(MusicKeyHash("a"), 0x61u);
    EXPECT_EQ(MusicKeyHash("A"), 0x61u);
    EXPECT_EQ(MusicKeyHash("_"), 0x7Fu);
    // As a signed char 0xE0 is -32, and adding 0x20 gives 0; read as unsigned it would lie above
    // 'a' and stay 0xE0.
    EXPECT_EQ(MusicKeyHash("\xE0"), 0u) << "a byte from 0x80 is a negative character, below 'a': its shift wraps";
    EXPECT_EQ(MusicKeyHash("ab"), 0x61u * 31u + 0x62u);
}

// Through both halves of the hook, as the host's function passes an event: the entry's filter,
// then (when it let the event through) the look-up's rule with the value the music gives it.
int32_t Pass(RaceMusicState& s, int32_t event, int32_t value, int level = 1, bool l1m7 = true)
{
    const RaceMusicPlace place{level, false, {0, 0, 0}};
    const RaceMusicVerdict in = RaceMusicFilterEvent(s, event, false, {l1m7, true}, place);
    if (in.event < 0) return -1;
    // The filter may have replaced the event, so its verdict goes on rather than the argument. The
    // result is the event to play, or -1 when either half dropped it.
    return RaceMusicL1M7(s, in.event, value, l1m7, level).event;
}

TEST(RaceMusicL1M7, GettingInOrOutDuringTheDramaIsKeptOutWithFiveLinesARun)
{
    RaceMusicState s;
    int lines = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t event = i % 2 ? kMusicGetOut : kMusicGetIn;
        // The verdict is not needed here, but the call is: it records this event and moves the one
        // before into previousEvent, which the look-up's rule uses to tell a return from a chase.
        RaceMusicFilterEvent(s, event, false, kBothOn, kLevel1);
        const RaceMusicVerdict v = RaceMusicL1M7(s, event, kMusicDramaValue, true, 1);
        EXPECT_EQ(v.event, -1) << "event " << event;
        EXPECT_EQ(v.line, RaceMusicLine::KeptOut);
        lines += v.logLine;
        EXPECT_EQ(v.logLine, i < 5) << "the " << i + 1 << "th change";
    }
    EXPECT_EQ(lines, 5);
    EXPECT_EQ(s.keptOut, 8u) << "the counter goes on past the lines";
    EXPECT_EQ(s.returns, 0u);
}

TEST(RaceMusicL1M7, AfterAChaseGettingInOrOutGoesBackToTheDramaOnce)
{
    for (const int32_t chase : {kMusicChaseA, kMusicChaseB}) {
        for (const int32_t event : {kMusicGetIn, kMusicGetOut}) {
            RaceMusicState s;
            EXPECT_EQ(Pass(s, chase, chase), chase);
            // The filter has just moved the chase into previousEvent, so this change becomes the
            // drama instead of being dropped, and the rule then writes the drama over lastEvent.
            EXPECT_EQ(Pass(s, event, kMusicDramaValue), kMusicDrama) << "after " << chase << ", " << event;
            EXPECT_EQ(s.lastEvent, kMusicDrama) << "the drama is what plays now";
            EXPECT_EQ(s.returns, 1u);
            // The drama is back: the next change is kept out again.
            EXPECT_EQ(Pass(s, kMusicGetOut, kMusicDramaValue), -1);
            EXPECT_EQ(s.keptOut, 1u);
        }
    }
}

TEST(RaceMusicL1M7, ReturnsLogThreeLinesARun)
{
    RaceMusicState s;
    for (int i = 0; i < 5; ++i) {
        // A new chase is needed each round: after a return the drama is the last event, and the
        // next change would be kept out, not returned.
        Pass(s, kMusicChaseA, kMusicChaseA);
        RaceMusicFilterEvent(s, kMusicGetIn, false, kBothOn, kLevel1);
        const RaceMusicVerdict v = RaceMusicL1M7(s, kMusicGetIn, kMusicDramaValue, true, 1);
        EXPECT_EQ(v.line, RaceMusicLine::Returned);
        EXPECT_EQ(v.logLine, i < 3);
    }
    EXPECT_EQ(s.returns, 5u);
}

TEST(RaceMusicL1M7, OtherLevelsValuesEventsAndTheSwitchOffAreLeftAlone)
{
    // Each case breaks one condition of the level 1 rule, or uses an event it does not cover, so a
    // failure points to a single condition. The event must come through unchanged with both
    // counters at 0.
    const struct {
        const char* what;
        int32_t event, value;
        int level;
        bool on;
    } cases[] = {
        {"level 2", kMusicGetIn, kMusicDramaValue, 2, true},
        {"level unknown", kMusicGetOut, kMusicDramaValue, 0, true},
        {"no drama (value 41)", kMusicGetIn, 41, 1, true},
        {"no drama (value 43)", kMusicGetOut, 43, 1, true},
        {"another event", kMusicDrama, kMusicDramaValue, 1, true},
        {"another event (38)", 38, kMusicDramaValue, 1, true},
        {"the switch off", kMusicGetIn, kMusicDramaValue, 1, false},
        {"a countdown with its cue", kMusicCountdown, 7, 1, true},
    };
    for (const auto& c : cases) {
        RaceMusicState s;
        EXPECT_EQ(Pass(s, c.event, c.value, c.level, c.on), c.event) << c.what;
        EXPECT_EQ(s.keptOut + s.returns, 0u) << c.what;
        EXPECT_EQ(s.lastEvent, c.event) << c.what;
    }
}

TEST(RaceMusicL1M7, ACountdownTheMusicLacksIsDroppedWhateverTheSwitches)
{
    for (const int level : {1, 4, 7}) {
        for (const bool on : {true, false}) {
            for (const int32_t value : {-1, -2, static_cast<int32_t>(0x80000000)}) {
                RaceMusicState s;
                // Called without the filter, to show that this half alone drops the countdown. A
                // negative value means the music has no cue; the drop reports line None and so
                // differs from KeptOut.
                const RaceMusicVerdict v = RaceMusicL1M7(s, kMusicCountdown, value, on, level);
                EXPECT_EQ(v.event, -1) << "level " << level << " value " << value;
                EXPECT_EQ(v.line, RaceMusicLine::None);
            }
        }
    }
    RaceMusicState s;
    EXPECT_EQ(RaceMusicL1M7(s, kMusicCountdown, 0, true, 1).event, kMusicCountdown) << "value 0 is a cue";
    EXPECT_EQ(RaceMusicL1M7(s, 43, -1, true, 1).event, 43) << "only the countdown is dropped for a missing cue";
}

// The defaults meet the roof rule's conditions, so a caller names just the one it means to break.
// The look-up's half is not run, since the replacement is made in the filter.
RaceMusicVerdict Roof(RaceMusicState& s, float x, float y, float z, int level = 7, bool known = true, bool on = true)
{
    const RaceMusicPlace place{level, known, {x, y, z}};
    return RaceMusicFilterEvent(s, kMusicRoofScript, false, {true, on}, place);
}

TEST(RaceMusicFilterEvent, TheRoofsScriptEventBecomesTheScaryMusicWithinSixtyMetres)
{
    // The distance is taken over x and z alone: 42 off both ways is 59.4, inside, and 43 is 60.8,
    // outside, though each offset is under 60 by itself. At 60 the event is left as it is.
    const struct {
        const char* what;
        float x, y, z;
        int level;
        bool known, on;
        int32_t event;
    } cases[] = {
        {"59.9 m east", kRoofX + 59.9f, 0, kRoofZ, 7, true, true, kMusicScary},
        {"60 m east", kRoofX + 60.0f, 0, kRoofZ, 7, true, true, kMusicRoofScript},
        {"59.9 m north, high on the roof", kRoofX, 35, kRoofZ + 59.9f, 7, true, true, kMusicScary},
        {"60 m south", kRoofX, 0, kRoofZ - 60.0f, 7, true, true, kMusicRoofScript},
        {"on the point, height ignored", kRoofX, 500, kRoofZ, 7, true, true, kMusicScary},
        {"42,42 off both ways (59.4 m)", kRoofX + 42, 0, kRoofZ - 42, 7, true, true, kMusicScary},
        {"43,43 off both ways (60.8 m)", kRoofX - 43, 0, kRoofZ + 43, 7, true, true, kMusicRoofScript},
        {"level 6", kRoofX, 0, kRoofZ, 6, true, true, kMusicRoofScript},
        {"position unknown", kRoofX, 0, kRoofZ, 7, false, true, kMusicRoofScript},
        {"the switch off", kRoofX, 0, kRoofZ, 7, true, false, kMusicRoofScript},
    };
    for (const auto& c : cases) {
        RaceMusicState s;
        const RaceMusicVerdict v = Roof(s, c.x, c.y, c.z, c.level, c.known, c.on);
        EXPECT_EQ(v.event, c.event) << c.what;
        EXPECT_EQ(v.line, c.event == kMusicScary ? RaceMusicLine::Roof : RaceMusicLine::None) << c.what;
        EXPECT_EQ(s.roofPlayed, c.event == kMusicScary ? 1u : 0u) << c.what;
        EXPECT_EQ(s.lastEvent, c.event) << c.what << ": the event as it now is is the last";
    }
}

TEST(RaceMusicFilterEvent, RoofRequestsLogThreeLinesARun)
{
    RaceMusicState s;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Roof(s, kRoofX, 0, kRoofZ).logLine, i < 3);
    EXPECT_EQ(s.roofPlayed, 5u);
}

TEST(RaceMusicFilterEvent, AHeldEventIsDroppedAndLeavesTheLastTwoAsTheyWere)
{
    RaceMusicState s;
    // Two known events fill both slots first, so the held one can be shown to shift neither.
    RaceMusicFilterEvent(s, 3, false, kBothOn, kLevel1);
    RaceMusicFilterEvent(s, 9, false, kBothOn, kLevel1);
    EXPECT_EQ(s.previousEvent, 3);
    EXPECT_EQ(s.lastEvent, 9);
    const RaceMusicPlace roof{7, true, {kRoofX, 0, kRoofZ}};
    // Place, level and switch would together turn this event into the scary music; the held flag
    // wins over that rule, hence no count and no replacement.
    const RaceMusicVerdict v = RaceMusicFilterEvent(s, kMusicRoofScript, true, kBothOn, roof);
    EXPECT_EQ(v.event, -1);
    EXPECT_EQ(s.previousEvent, 3);
    EXPECT_EQ(s.lastEvent, 9);
    EXPECT_EQ(s.roofPlayed, 0u) << "a held event is not the roof's";
}

TEST(RaceMusicFilterEvent, AKeptOutChangeStillCountsAsTheEventBeforeTheNext)
{
    // Into the drama after a chase, out again (kept out), then a second chase: getting in then
    // returns to the drama, as the chase, not the kept-out change, came before it.
    RaceMusicState s;
    EXPECT_EQ(Pass(s, kMusicChaseB, kMusicChaseB), kMusicChaseB);
    EXPECT_EQ(Pass(s, kMusicGetIn, kMusicDramaValue), kMusicDrama);
    EXPECT_EQ(Pass(s, kMusicGetOut, kMusicDramaValue), -1);
    EXPECT_EQ(s.lastEvent, kMusicGetOut) << "the entry saw it go through before the look-up kept it out";
    // previousEvent is now the kept-out change and lastEvent the chase; the next get-in shifts the
    // chase into previousEvent, which is what brings the drama back a second time.
    EXPECT_EQ(Pass(s, kMusicChaseA, kMusicChaseA), kMusicChaseA);
    EXPECT_EQ(Pass(s, kMusicGetIn, kMusicDramaValue), kMusicDrama);
    EXPECT_EQ(s.keptOut, 1u);
    EXPECT_EQ(s.returns, 2u);
}

}  // namespace
