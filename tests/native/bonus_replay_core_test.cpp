// Bonus mission replay's rules without Windows: the first-zone surgery per level, the turn at the
// character's spot, the set-up and mission-update decisions, the age of a choice, and the pause
// menu's extra rows and picks.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/bonus_replay_core.h"

namespace {

// A zone list as the host keeps it: names, each ended by a NUL; the length byte counts them all.
struct ZoneList {
    std::vector<char> bytes;
    // Three names of eight characters make 3 * 9 = 27 bytes, the NULs included.
    explicit ZoneList(const std::vector<std::string>& names)
    {
        for (const auto& n : names) {
            bytes.insert(bytes.end(), n.begin(), n.end());
            bytes.push_back(0);
        }
    }
    // Splits the bytes at each NUL. Characters after the last NUL would not be returned, so a swap
    // that overwrote the final NUL shows up as a missing name.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        std::string cur;
        for (char c : bytes) {
            if (c) cur += c;
            else out.push_back(cur), cur.clear();
        }
        return out;
    }
};

// The looked flag is separate from the swap count: a list that was examined and needed nothing has
// looked set and 0 swaps, while a refused list has looked clear.
struct SurgeryCase {
    const char* why;
    int level;
    std::vector<std::string> before, after;
    int swaps;
    bool looked;
};

TEST(BonusZoneSurgery, EachLevelsListTakesTheBonusMissionsNamesInPlace)
{
    // Levels count from 0, so level 1 is 0 here. Bonus names are handed out in order, and only a
    // name that is swapped or already a bonus name uses one up. In the row with l1r1.dat that name
    // takes none, so l1r2 gets l1r6; in the first row, where l1r1 took l1r6, it gets l1r7. In the
    // level 5 row l1's rule holds too: l5r1 is already there, leaving l5z1 and l5r4 for the other
    // two.
    const SurgeryCase cases[] = {
        {"level 1: every name of the start swapped for the one of its place in the row", 0,
         {"l1z1.p3d", "l1r1.p3d", "l1r2.p3d"}, {"l1z7.p3d", "l1r6.p3d", "l1r7.p3d"}, 3, true},
        {"level 2: the table's three swaps", 1, {"l2z1.p3d", "l2r1.p3d", "l2r4.p3d"},
         {"l2z3.p3d", "l2r2.p3d", "l2r3.p3d"}, 3, true},
        {"level 3: the long name takes the one bonus name of its length", 2,
         {"l3z4.p3d", "l3r4_dam.p3d", "l3r3.p3d"}, {"l3z1.p3d", "l3r5_dam.p3d", "l3r1.p3d"}, 3, true},
        {"a list already covering the bonus mission's names swaps nothing", 3, {"l4r7.p3d", "l4z1.p3d", "l4r1.p3d"},
         {"l4r7.p3d", "l4z1.p3d", "l4r1.p3d"}, 0, true},
        {"a name already there uses its bonus name up, the others take the rest", 4,
         {"l5z2.p3d", "l5r1.p3d", "l5r2.p3d"}, {"l5z1.p3d", "l5r1.p3d", "l5r4.p3d"}, 2, true},
        {"an interior is kept", 5, {"l6z5.p3d", "l6i1.p3d", "l6r4.p3d"}, {"l6r1.p3d", "l6i1.p3d", "l6z1.p3d"}, 2, true},
        {"no same-length bonus name left: the name stays", 6, {"l7z1.p3d", "l7r1_x.p3d", "l7r4.p3d"},
         {"l7z2.p3d", "l7r1_x.p3d", "l7r1.p3d"}, 2, true},
        {"a name without .p3d stays", 0, {"l1z1.p3d", "l1r1.dat", "l1r2.p3d"}, {"l1z7.p3d", "l1r1.dat", "l1r6.p3d"}, 2,
         true},
        {"another level's first name: nothing done", 1, {"l3z1.p3d", "l3r1.p3d", "l3r2.p3d"},
         {"l3z1.p3d", "l3r1.p3d", "l3r2.p3d"}, 0, false},
        {"a first name not of a level: nothing done", 0, {"x1z1.p3d", "l1r1.p3d"}, {"x1z1.p3d", "l1r1.p3d"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ZoneList list(c.before);
        const size_t length = list.bytes.size();
        // The list is edited in place and the outcome only reports what was done, so the test
        // compares the bytes themselves as well as the counts.
        const BonusZoneOutcome out = BonusZoneSurgery(list.bytes.data(), length, c.level);
        EXPECT_EQ(list.bytes.size(), length);
        EXPECT_EQ(list.Names(), c.after);
        EXPECT_EQ(out.swapCount, c.swaps);
        EXPECT_EQ(out.looked, c.looked);
        // Equal lengths keep every NUL where it was. A longer name would run into the next one,
        // and a shorter one would leave stray characters or an extra empty name.
        for (int i = 0; i < out.swapCount; ++i) {
            EXPECT_EQ(strlen(out.swaps[i].from), strlen(out.swaps[i].to)) << out.swaps[i].from;
        }
    }
}

TEST(BonusZoneSurgery, TheSwapsSayWhatWentForWhatInListOrder)
{
    ZoneList list({"l2z1.p3d", "l2r1.p3d"});
    const BonusZoneOutcome out = BonusZoneSurgery(list.bytes.data(), list.bytes.size(), 1);
    // An assertion that stops the test, because the entries read below mean something only when
    // two swaps were recorded.
    ASSERT_EQ(out.swapCount, 2);
    EXPECT_STREQ(out.swaps[0].from, "l2z1.p3d");
    EXPECT_STREQ(out.swaps[0].to, "l2z3.p3d");
    EXPECT_STREQ(out.swaps[1].from, "l2r1.p3d");
    EXPECT_STREQ(out.swaps[1].to, "l2r2.p3d");
}

TEST(BonusZoneSurgery, TheMatchIgnoresCaseAndTheListsBoundsHold)
{
    {
        SCOPED_TRACE("upper-case names count as the bonus names");
        // The first name differs from the bonus name only in case. Compared exactly, it would be
        // taken for an ordinary name and swapped.
        ZoneList list({"l4R7.P3D", "l4z1.p3d", "l4r1.p3d"});
        EXPECT_EQ(BonusZoneSurgery(list.bytes.data(), list.bytes.size(), 3).swapCount, 0);
    }
    {
        SCOPED_TRACE("a list under 9 bytes is left alone");
        // Seven characters and the NUL make 8 bytes, one short of the smallest full name such as
        // l1z1.p3d with its NUL.
        char list[] = "l1z1.p3";
        EXPECT_FALSE(BonusZoneSurgery(list, 8, 0).looked);
        EXPECT_STREQ(list, "l1z1.p3");
    }
    {
        SCOPED_TRACE("the last byte of the length is not scanned: a name ending there is cut");
        ZoneList list({"l1z1.p3d", "l1r1.p3d"});
        // The length one short of the list: the second name ends one byte early, "l1r1.p3" holds
        // no ".p3d" and stays.
        const BonusZoneOutcome out = BonusZoneSurgery(list.bytes.data(), list.bytes.size() - 1, 0);
        // The list has 18 bytes and 17 are passed, so the scan covers 16: nine for the first name
        // and seven of the second. The cut name still counts as a name but is not swapped.
        EXPECT_EQ(out.names, 2);
        EXPECT_EQ(list.Names(), (std::vector<std::string>{"l1z7.p3d", "l1r1.p3d"}));
    }
    {
        SCOPED_TRACE("at most 8 names are looked at");
        // Ten names go in. The eight examined are l1z1 and l1q0 to l1q6; the level's three bonus
        // names are used up after three swaps. Index 8, l1q7, lies past the limit.
        std::vector<std::string> names{"l1z1.p3d"};
        for (int i = 0; i < 9; ++i) names.push_back("l1q" + std::to_string(i) + ".p3d");
        ZoneList list(names);
        const BonusZoneOutcome out = BonusZoneSurgery(list.bytes.data(), list.bytes.size(), 0);
        EXPECT_EQ(out.names, 8);
        EXPECT_EQ(out.swapCount, 3);
        EXPECT_EQ(list.Names()[8], "l1q7.p3d");
    }
    {
        SCOPED_TRACE("no list, or a level outside 0..6");
        // The level is valid here, so the null list alone causes the refusal; the next two calls
        // pass a good list with a level just outside each end.
        EXPECT_FALSE(BonusZoneSurgery(nullptr, 20, 0).looked);
        ZoneList list({"l1z1.p3d", "l1r1.p3d"});
        EXPECT_FALSE(BonusZoneSurgery(list.bytes.data(), list.bytes.size(), 7).looked);
        EXPECT_FALSE(BonusZoneSurgery(list.bytes.data(), list.bytes.size(), -1).looked);
    }
}

TEST(BonusSpot, TheTurnIsPiOnLevel2And220DegreesOnLevel6)
{
    for (int level = 0; level < kBonusLevels; ++level) {
        SCOPED_TRACE(level);
        // The turn comes back in radians and is converted for the comparison. The index counts
        // from 0, so 1 is level 2 and 5 is level 6.
        const double degrees = BonusSpotTurn(level) * 180.0 / 3.14159265358979;
        const double expected = level == 1 ? 180.0 : level == 5 ? 220.0 : 0.0;
        EXPECT_NEAR(degrees, expected, 1e-4);
    }
}

TEST(BonusSetInfo, OnlyTheChosenLevelOfAPendingChoiceHearsNotCompleted)
{
    // A replay needs all four at once: the feature on, an answer of exactly 1, a pending choice,
    // and the level being set up equal to the chosen one. Only then does the value turn from 1 to
    // 0; otherwise the host's answer passes through, even a 2. Each later row breaks one
    // condition.
    const struct {
        const char* why;
        bool enabled;
        uint8_t completed;
        bool pending;
        int being, chosen;
        uint8_t value;
        bool replay;
    } cases[] = {
        {"the chosen level, completed", true, 1, true, 3, 3, 0, true},
        {"another level", true, 1, true, 2, 3, 1, false},
        {"not completed: left as the host answered", true, 0, true, 3, 3, 0, false},
        {"no choice pending", true, 1, false, 3, 3, 1, false},
        {"switched off", false, 1, true, 3, 3, 1, false},
        {"an answer other than 1 is handed back as it came", true, 2, true, 3, 3, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const BonusSetInfoDecision d = DecideBonusSetInfo(c.enabled, c.completed, c.pending, c.being, c.chosen);
        EXPECT_EQ(d.value, c.value);
        EXPECT_EQ(d.replay, c.replay);
    }
}

TEST(BonusUpdate, TheBonusMissionComesFirstThenThePlacementThenTheFreeRoamStart)
{
    // Tested in order: bonus wins whether or not the character was placed. Without it, an unplaced
    // character gives Finished whatever freeRoam says, and only a placed one makes freeRoam choose
    // between FreeRoamStart and StoryStarting.
    const struct {
        bool bonus, placed, freeRoam;
        BonusUpdate expected;
    } cases[] = {
        {true, true, false, BonusUpdate::BonusStarting}, {true, false, false, BonusUpdate::BonusStarting},
        {false, false, true, BonusUpdate::Finished},     {false, false, false, BonusUpdate::Finished},
        {false, true, true, BonusUpdate::FreeRoamStart}, {false, true, false, BonusUpdate::StoryStarting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bonus << c.placed << c.freeRoam);
        EXPECT_EQ(DecideBonusUpdate(c.bonus, c.placed, c.freeRoam), c.expected);
    }
}

TEST(BonusChoice, IsDroppedOnlyPast180SecondsThroughTheWrap)
{
    // Exactly 180000 ms is still in time; one more drops the choice. The age is an unsigned 32-bit
    // difference, so 0x00010000 - 0xFFFF0000 is 0x20000, or 131072 ms, rather than a huge or
    // negative age.
    EXPECT_FALSE(BonusChoiceExpired(1000 + 180000, 1000));
    EXPECT_TRUE(BonusChoiceExpired(1000 + 180001, 1000));
    EXPECT_FALSE(BonusChoiceExpired(0x00010000u, 0xFFFF0000u)) << "131 s across the wrap";
    EXPECT_TRUE(BonusChoiceExpired(0x00030000u, 0xFFFF0000u)) << "262 s across the wrap";
}

TEST(MissionSelectRows, Row7IsTheTutorialOnLevel1AndTheBonusElsewhereRow8TheBonusOnLevel1Only)
{
    // Level 1 is index 0 and the only one with both extra rows, which moves its bonus from row 7
    // to row 8. Code that needs the bonus row has to ask by level, not assume a fixed number.
    for (int level = 0; level < kBonusLevels; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(MissionSelectRowKind(level, 7), level == 0 ? MissionSelectRow::Tutorial : MissionSelectRow::Bonus);
        EXPECT_EQ(MissionSelectRowKind(level, 8), level == 0 ? MissionSelectRow::Bonus : MissionSelectRow::None);
        for (int row : {0, 6, 9}) EXPECT_EQ(MissionSelectRowKind(level, row), MissionSelectRow::None);
    }
}

TEST(MissionSelectRows, APickOfAnExtraRowIsDecidedByItsKindAndTheProgress)
{
    using K = MissionSelectRow;
    using P = MissionSelectPick;
    // Visibility follows the matching progress flag, while a pick of the bonus row also needs
    // chosen. So a finished bonus mission whose choice was not taken is visible yet refused, as
    // the second row shows. Progress in one kind does not open the other: the tutorial stays
    // refused with bonusDone set.
    const struct {
        K kind;
        bool bonusDone, chosen, tutorialDone;
        P pick;
        bool visible;
    } cases[] = {
        {K::Bonus, true, true, false, P::BonusReplay, true},
        {K::Bonus, true, false, false, P::BonusRefused, true},
        {K::Bonus, false, false, true, P::BonusRefused, false},
        {K::Tutorial, false, false, true, P::Tutorial, true},
        {K::Tutorial, true, true, false, P::TutorialRefused, false},
        {K::None, true, true, true, P::Empty, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pick));
        EXPECT_EQ(DecideMissionSelectPick(c.kind, c.bonusDone, c.chosen, c.tutorialDone), c.pick);
        EXPECT_EQ(MissionSelectRowVisible(c.kind, true, c.bonusDone, c.tutorialDone), c.visible);
        // The second argument is the switch for the feature. With it off, the rows hide even when
        // their mission is done.
        EXPECT_FALSE(MissionSelectRowVisible(c.kind, false, c.bonusDone, c.tutorialDone)) << "off: every row hidden";
    }
}

}  // namespace
