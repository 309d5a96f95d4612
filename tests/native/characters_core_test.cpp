// The character queries' rules: the load slots' hash, the slot-name compare, the pin watch's
// tracking table and its line. (Which pointers they follow: host_helpers_test.cpp.)
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "population/characters_core.h"

namespace {

// Each step multiplies the running hash by 65599, then XORs in the next byte, starting from 0 and
// wrapping at 32 bits.
TEST(CharacterModelHash, MultipliesBy65599AndMixesEachByteSigned)
{
    EXPECT_EQ(CharacterModelHash(""), 0u);
    EXPECT_EQ(CharacterModelHash("a"), 97u);
    EXPECT_EQ(CharacterModelHash("ab"), (97u * 65599u) ^ 98u);
    // Worked through: 97 * 65599 = 0x6117DF, and XOR with 0x62 gives 0x6117BD.
    EXPECT_EQ(CharacterModelHash("ab"), 0x6117BDu);
    // a byte above 127 is mixed in as a negative number: its high bits all set
    EXPECT_EQ(CharacterModelHash("\xE9"), 0xFFFFFFE9u);
    // The literal is split because "a" is a hex digit and would otherwise join the escape. The
    // signed first byte is -23, -23 * 65599 wraps to 0xFFE8FA57, and XOR with 0x61 gives
    // 0xFFE8FA36.
    EXPECT_EQ(CharacterModelHash("\xE9" "a"), 0xFFE8FA36u) << "not 0x00E93A36, the unsigned byte's";
    EXPECT_NE(CharacterModelHash("walker1"), CharacterModelHash("Walker1")) << "the hash keeps case";
}

TEST(CharacterNames, MatchWithoutRegardToCaseOverSixtyThreeCharacters)
{
    EXPECT_TRUE(CharacterNamesEqual("Apu", "apu"));
    EXPECT_TRUE(CharacterNamesEqual("HOMER_V", "homer_v"));
    // A name that is only the beginning of the other does not match, whichever side is the
    // shorter.
    EXPECT_FALSE(CharacterNamesEqual("apu", "apu2"));
    EXPECT_FALSE(CharacterNamesEqual("apu2", "apu"));
    EXPECT_FALSE(CharacterNamesEqual("apu", ""));
    EXPECT_TRUE(CharacterNamesEqual("", ""));
    EXPECT_FALSE(CharacterNamesEqual("a_b", "a-b")) << "only letters fold";
    // With 63 equal characters in front, the difference falls on the 64th and is ignored; with 62
    // in front, it falls on the 63rd and counts.
    const std::string base(63, 'x');
    EXPECT_TRUE(CharacterNamesEqual((base + "A").c_str(), (base + "b").c_str())) << "differing only after the 63rd";
    EXPECT_FALSE(CharacterNamesEqual((std::string(62, 'x') + "A").c_str(), (std::string(62, 'x') + "b").c_str()));
}

TEST(CharacterNames, TheTownsfolkAreTheGenericDriverModels)
{
    for (const char* name : {"male1", "FEM4", "busw1", "mobstr", "bum", "teen", "sail4"}) EXPECT_TRUE(IsTownsfolkModel(name)) << name;
    // "bu" begins "bum" and "male7" resembles "male1", yet neither passes: a shared beginning is
    // not enough.
    for (const char* name : {"male7", "apu", "", "bu"}) EXPECT_FALSE(IsTownsfolkModel(name)) << name;
}

TEST(PinWatch, EightCharactersAreTrackedAndANinthIsNever)
{
    PinWatchState state;
    for (uint32_t c = 1; c <= 8; ++c) {
        PinTrack* t = TakePinTrack(state, 0x1000 * c);
        ASSERT_NE(t, nullptr) << c;
        // The marker left in x is what makes the first movement check on a new entry report a
        // move.
        EXPECT_EQ(t->x, kPinNewX);
    }
    EXPECT_EQ(TakePinTrack(state, 0x9000), nullptr);
    EXPECT_EQ(TakePinTrack(state, 0x9000), nullptr) << "still none: entries are never freed";
    // The lookup for an existing entry still works when the table is full; 0x3000 was the third
    // one taken, hence index 2.
    EXPECT_EQ(TakePinTrack(state, 0x3000), &state.tracks[2]) << "a tracked one keeps its entry";
}

TEST(PinWatch, MovementIsTheGroundPlaneSumOfBothAxesAboveFiveCentimetres)
{
    PinWatchState state;
    PinTrack* t = TakePinTrack(state, 0x1234);
    const float at[3] = {10, 5, 20};
    EXPECT_TRUE(PinTrackMoved(*t, at)) << "a new entry has always moved";
    const struct {
        float x, y, z;
        // The fourth step moves 0.03 on each axis: the sum of 0.06 passes the limit, though the
        // straight-line distance, about 0.042, would not.
        bool moved;
    } steps[] = {
        {10, 5, 20, false},      {10.03f, 5, 20.01f, false},  // 0.04
        {10.03f, 9, 20.01f, false},                           // height does not count
        {10.06f, 9, 20.04f, true},                            // 0.06 together
        {10.06f, 9, 20.04f, false},
    };
    for (const auto& s : steps) {
        const float p[3] = {s.x, s.y, s.z};
        EXPECT_EQ(PinTrackMoved(*t, p), s.moved) << s.x << " " << s.z;
        // The position is stored on every call, moved or not, so each check measures from the
        // previous call. A drift of 0.04 per call is therefore never reported as movement, however
        // far it adds up.
        EXPECT_EQ(t->x, s.x);
        EXPECT_EQ(t->z, s.z);
    }
}

PinReport Report(float nearestDistance)
{
    // Value initialisation zeroes whatever is not set below, so the formatted line does not depend
    // on stack contents.
    PinReport r{};
    r.name = "Marge";
    r.slot = 3;
    r.role = 0;
    r.position[0] = 1, r.position[1] = 2, r.position[2] = 3;
    r.playerDistance = 4.5f;
    r.waypointIndex = 1, r.waypointCount = 4;
    r.waypointX = 4, r.waypointZ = 7;  // 5 m away on the ground (3, 4)
    r.offPath = 1;
    r.controller = 0x7FF01000;
    for (uint32_t i = 0; i < 8; ++i) r.words[i] = 0xA0 + i;
    r.nearestSlot = 0;
    r.nearestName = "player";
    r.nearestRole = 0;
    // The distance is passed in separately from the position below, which lies 1 m away; the two
    // agree only for Report(1.0f).
    r.nearestDistance = nearestDistance;
    r.nearestPosition[0] = 1, r.nearestPosition[1] = 2, r.nearestPosition[2] = 4;
    return r;
}

TEST(PinWatch, TheLineSaysInsideTheStopDistanceBelowTheSquareRootOfTwo)
{
    char line[1024];
    FormatPinWatchLine(line, sizeof line, Report(1.0f));
    // The comparison covers the full text, so any change of wording, precision or field order
    // fails here. The 5.00 m to the waypoint is worked out by the formatter, since the report
    // carries only the two positions.
    EXPECT_EQ(std::string(line),
              "[pinwatch] \"Marge\" (slot 3, role 0) has not moved in 2 s: at (1.00, 2.00, 3.00), 4.5 m from the player; "
              "waypoint 1 of 4 at (4.00, 7.00), 5.00 m away; off-path flag 1; controller 7FF01000 words +0Ch.. 000000A0 "
              "000000A1 000000A2 000000A3 000000A4 000000A5 000000A6 000000A7; nearest other character: slot 0 \"player\" role "
              "0, 1.00 m away at (1.00, 2.00, 4.00) - INSIDE the game's 1.41 m stop distance.");
    // The square root of two is about 1.41421, so 1.4143 is already outside although it rounds to
    // 1.41: the decision uses the unrounded distance.
    const struct {
        float distance;
        bool inside;
    } cases[] = {{1.41f, true}, {1.4143f, false}, {1.5f, false}, {0.0f, true}};
    for (const auto& c : cases) {
        FormatPinWatchLine(line, sizeof line, Report(c.distance));
        EXPECT_EQ(std::string(line).find("INSIDE") != std::string::npos, c.inside) << c.distance;
    }
}

}  // namespace
