// The placed characters' rules without Windows: the markers read from worked bit patterns, the
// routes they make, the pause table's 16 waits, the standing characters' facings, the raised
// line's rate, the hide list, the load and solid checks' answers through a character's approach
// and retreat, and the cost line's figures.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "population/pinpause_core.h"

namespace {

float Bits(uint32_t v)
{
    float f;
    memcpy(&f, &v, 4);
    return f;
}

// 10.0f is 0x41200000: the markers are its low bits written by hand.
TEST(PinPauseMarkers, ThePauseMarkerIsReadFromTheLowBitsOfXAndY)
{
    const struct {
        uint32_t x, y;
        int seconds;
    } cases[] = {
        {0x412002D5, 0x41201A75, 5},   // x 0x2D5, y bits 4..13 0x1A7, s 5
        {0x412002D5, 0x41201A7F, 15},  // the largest
        {0x412002D5, 0x41201A70, 0},   // no seconds: no pause
        {0x412002D4, 0x41201A75, 0},   // x one off
        {0x412006D5, 0x41201A75, 5},   // bit 10 of x is not the marker's
        {0x412002D5, 0x41205A75, 5},   // bit 14 of y is not the marker's
        {0x412002D5, 0x41201B75, 0},   // y's marker one off (bit 8)
        {0x412002D5, 0x41203A75, 0},   // bit 13 of y is the marker's top bit
        {0x41200000, 0x41200000, 0},   // the host's own coordinates
    };
    for (const auto& c : cases)
        EXPECT_EQ(PauseMarkerSeconds(Bits(c.x), Bits(c.y)), c.seconds) << std::hex << c.x << " " << c.y;
    EXPECT_EQ(PauseMarkerSeconds(WithPauseX(10.0f), WithPauseY(3.0f, 7)), 7) << "the writers put what the reader finds";
}

TEST(PinPauseMarkers, RoutesAreRaisedWithTwoDistinctMarkedWaypointsAndStandingWithOneMarkedTwice)
{
    const float rz = Bits(0x4120035B), rz2 = Bits(0x4130035B), plain = 10.0f, sx = Bits(0x412001C6);
    const struct {
        const char* name;
        std::vector<Waypoint> w;
        RouteKind kind;
    } cases[] = {
        {"two marked, apart in x", {{1, 5, rz}, {4, 5, rz}}, RouteKind::Raised},
        {"two marked, apart in z", {{1, 5, rz}, {1, 5, rz2}}, RouteKind::Raised},
        {"two marked, the same point", {{1, 5, rz}, {1, 5, rz}}, RouteKind::Ordinary},
        {"one of two marked", {{1, 5, rz}, {4, 5, plain}}, RouteKind::Ordinary},
        {"two of three marked and distinct", {{1, 5, plain}, {2, 5, rz}, {3, 5, rz}}, RouteKind::Raised},
        {"nothing marked", {{1, 5, plain}, {4, 5, plain}}, RouteKind::Ordinary},
        {"one marked, x standing", {{sx, 5, rz}}, RouteKind::Standing},
        {"one marked, x plain", {{1, 5, rz}}, RouteKind::Ordinary},
        {"one, x standing, z plain", {{sx, 5, plain}}, RouteKind::Ordinary},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyRoute(c.w.data(), static_cast<int32_t>(c.w.size())), c.kind) << c.name;
    std::vector<Waypoint> many(33, Waypoint{1, 5, rz});
    many[1].x = 4;
    EXPECT_EQ(ClassifyRoute(many.data(), 32), RouteKind::Raised);
    EXPECT_EQ(ClassifyRoute(many.data(), 33), RouteKind::Ordinary) << "more than 32 is no route of the host's";
    EXPECT_EQ(ClassifyRoute(many.data(), 0), RouteKind::Ordinary);
    EXPECT_EQ(ClassifyRoute(nullptr, 2), RouteKind::Ordinary);
}

// A route of three waypoints whose last (index 2) asks for 5 s.
std::vector<Waypoint> PauseRoute()
{
    std::vector<Waypoint> w = {{0, 0, 0}, {3, 0, 0}, {6, 0, 0}};
    w[2].x = WithPauseX(w[2].x);
    w[2].y = WithPauseY(w[2].y, 5);
    return w;
}

TEST(PinPauseTable, AMarkedWaypointHoldsItsControllerForItsSecondsThenFreesTheEntry)
{
    PauseTable t{};
    const auto w = PauseRoute();
    // Index 0 after the advance: the host wrapped past the last, the waypoint reached is the 3rd.
    const Arrival a = NoteArrival(t, 0x1000, w.data(), 3, 0, 100000);
    EXPECT_EQ(a.result, ArrivalResult::Taken);
    EXPECT_EQ(a.waypoint, 3);
    EXPECT_EQ(a.seconds, 5);
    EXPECT_TRUE(a.log);
    EXPECT_EQ(t.used, 1);
    EXPECT_EQ(PauseAnswer(t, 0x1000, 3, 100000), 0);
    EXPECT_EQ(PauseAnswer(t, 0x1000, 3, 104999), 0) << "1 ms before the end";
    EXPECT_EQ(PauseAnswer(t, 0x2000, 3, 104999), 3) << "another controller walks";
    EXPECT_EQ(PauseAnswer(t, 0x1000, 3, 105000), 3) << "the end: he walks on";
    EXPECT_EQ(t.used, 0) << "the entry past its end is freed";
    // Reaching an unmarked waypoint notes nothing.
    EXPECT_EQ(NoteArrival(t, 0x1000, w.data(), 3, 2, 106000).result, ArrivalResult::None);
    EXPECT_EQ(NoteArrival(t, 0x1000, w.data(), 3, 3, 106000).result, ArrivalResult::None) << "index out of range";
    EXPECT_EQ(NoteArrival(t, 0x1000, w.data(), 1, 0, 106000).result, ArrivalResult::None) << "one waypoint: no route";
}

TEST(PinPauseTable, TheSeventeenthPauseIsRefusedAndCountedAndTheClockWraps)
{
    PauseTable t{};
    const auto w = PauseRoute();
    const uint32_t now = 0xFFFFF000u;  // 4 s before the clock wraps
    for (uint32_t c = 1; c <= 16; ++c) {
        const Arrival a = NoteArrival(t, c * 16, w.data(), 3, 0, now);
        ASSERT_EQ(a.result, ArrivalResult::Taken) << c;
        EXPECT_EQ(a.log, c <= 3) << "the first three are logged";
    }
    EXPECT_EQ(NoteArrival(t, 17 * 16, w.data(), 3, 0, now).result, ArrivalResult::Refused);
    EXPECT_EQ(t.refused, 1u);
    EXPECT_EQ(t.taken, 16u);
    EXPECT_EQ(PauseAnswer(t, 17 * 16, 3, now), 3) << "the refused one walks on";
    // The same controller arriving again keeps its own entry.
    EXPECT_EQ(NoteArrival(t, 16, w.data(), 3, 0, now).result, ArrivalResult::Taken);
    EXPECT_EQ(t.used, 16);
    EXPECT_EQ(PauseAnswer(t, 32, 3, now + 4999), 0) << "across the wrap, still before the end";
    EXPECT_EQ(PauseAnswer(t, 32, 3, now + 5000), 3);
}

TEST(PinPauseStanding, AStandingCharacterTakesHisHomeFacingAndIsTurnedBackWhenItDrifts)
{
    StandingTable t{};
    const Waypoint w{1, 2, 3};
    EXPECT_EQ(StandingFacing(t, 0x100, w, 1.25f).action, StandingAction::Took);
    EXPECT_EQ(StandingFacing(t, 0x100, w, 1.255f).action, StandingAction::Kept) << "within 0.01";
    const StandingOutcome back = StandingFacing(t, 0x100, w, 1.75f);
    EXPECT_EQ(back.action, StandingAction::TurnBack);
    EXPECT_FLOAT_EQ(back.facing, 1.25f);
    EXPECT_EQ(t.turned, 1u);
    // His waypoint moved: a new home, in his own entry.
    const Waypoint moved{5, 2, 3};
    EXPECT_EQ(StandingFacing(t, 0x100, moved, 2.0f).action, StandingAction::Took);
    EXPECT_EQ(StandingFacing(t, 0x100, moved, 2.0f).action, StandingAction::Kept);
    // Four more controllers: the fifth new one takes entry 0.
    for (uint32_t c = 0x200; c <= 0x400; c += 0x100) EXPECT_EQ(StandingFacing(t, c, w, 0.5f).action, StandingAction::Took);
    EXPECT_EQ(StandingFacing(t, 0x500, w, 0.7f).action, StandingAction::Took);
    EXPECT_EQ(t.entries[0].controller, 0x500u);
    // Turn-back lines: the first four.
    StandingTable u{};
    StandingFacing(u, 1, w, 0.0f);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(StandingFacing(u, 1, w, 1.0f).log, i < 4) << i;
}

TEST(PinPauseRaisedLine, TheLineComesWhenTheHeightMovesMoreThanThreeTenthsAtMostFortyTimes)
{
    RaisedLineState s{};
    EXPECT_TRUE(RaisedLineDue(s, 5.0f));
    EXPECT_FALSE(RaisedLineDue(s, 5.25f)) << "0.25 is not more than 0.3";
    EXPECT_TRUE(RaisedLineDue(s, 5.375f)) << "0.375 is";
    EXPECT_FALSE(RaisedLineDue(s, 5.125f)) << "from the last line's height, not the last asked";
    EXPECT_TRUE(RaisedLineDue(s, 5.0f));
    int more = 0;
    for (int i = 0; i < 100; ++i) more += RaisedLineDue(s, static_cast<float>(i));
    EXPECT_EQ(more, 40 - 3);
}

TEST(PinPauseHideList, SixAtMostEachOnceAndTheLinesFollowTheCount)
{
    PinHideList list{};
    const uint32_t a[] = {10, 20, 10, 0, 30};
    EXPECT_EQ(AddToPinHideList(list, a, 5), 3);
    const uint32_t b[] = {30, 40, 50, 60, 70};
    EXPECT_EQ(AddToPinHideList(list, b, 5), 3) << "room for three more";
    EXPECT_EQ(list.count, 6);
    const uint32_t want[] = {10, 20, 30, 40, 50, 60};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(list.characters[i], want[i]);

    uint32_t lines = 0;
    EXPECT_EQ(PinHideLineFor(0, 2, true, &lines), PinHideLine::Hidden);
    EXPECT_EQ(PinHideLineFor(2, 2, true, &lines), PinHideLine::None) << "unchanged";
    EXPECT_EQ(PinHideLineFor(2, 1, false, &lines), PinHideLine::None) << "only pins' copies: no driver to name";
    EXPECT_EQ(PinHideLineFor(1, 0, false, &lines), PinHideLine::Nobody);
    lines = 29;
    EXPECT_EQ(PinHideLineFor(0, 1, true, &lines), PinHideLine::Hidden);
    EXPECT_EQ(PinHideLineFor(1, 0, false, &lines), PinHideLine::None) << "30 lines at most";
}

// A character walking in from 300 m and back out, load distance 400: the area is given inside
// 150 m and taken back past 160 m, not between.
TEST(NpcLoadDistance, AnAreaComesInsideOneHundredFiftyAndGoesPastOneHundredSixty)
{
    LoadTable t{};
    const uint32_t c = 0x5000, slot = 7;
    struct Step {
        float d;
        bool scarce;
        AreaAction action;  // the bookkeeping before the test
        uint8_t solid;      // the solid check's answer
        bool holds;         // the area held after the step (the host gives it on 0)
    };
    const Step steps[] = {
        {300, false, AreaAction::None, 1, false},  // streamed without an area
        {155, false, AreaAction::None, 1, false},  // between: still without
        {149, true, AreaAction::None, 1, false},   // inside, but the areas are scarce: waits
        {149, false, AreaAction::Give, 0, true},   // inside: given
        {155, false, AreaAction::None, 0, true},   // keeps it up to 160
        {160, false, AreaAction::None, 0, true},   // 160 is not past 160
        {161, false, AreaAction::TakeBack, 1, false},
        {300, false, AreaAction::None, 1, false},
    };
    bool holds = false;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.d);
        EXPECT_EQ(LoadBookkeeping(t, slot, c, s.d, 0, holds ? 1 : 0, s.scarce), s.action);
        if (s.action == AreaAction::Give) holds = true;
        if (s.action == AreaAction::TakeBack) holds = false;
        // The host asks the solid check only for a character it has no area for yet.
        if (!holds) {
            const uint8_t answer = SolidAnswer(t, slot, c, s.d, 0, s.scarce);
            EXPECT_EQ(answer, s.solid);
            if (answer == 0) holds = true;
        }
        EXPECT_EQ(holds, s.holds);
    }
    EXPECT_EQ(t.counters.loadedBeyond, 4u);
    EXPECT_EQ(t.counters.waited, 1u);
    EXPECT_EQ(t.counters.given, 1u);
    EXPECT_EQ(t.counters.takenBack, 1u);
}

TEST(NpcLoadDistance, TheNoAreaByteAndSlotsBeyondTheTableAreLeftAlone)
{
    LoadTable t{};
    EXPECT_EQ(SolidAnswer(t, 3, 0x10, 300, 2, false), 2) << "the byte as it is";
    EXPECT_EQ(t.kept[3], 0u);
    EXPECT_EQ(LoadBookkeeping(t, 3, 0x10, 200, 1, 1, false), AreaAction::None) << "a character that never takes one";
    EXPECT_EQ(LoadBookkeeping(t, 3, 0x10, 200, 0, 0, false), AreaAction::None) << "holds none to give back";
    EXPECT_EQ(SolidAnswer(t, 64, 0x10, 300, 0, false), 1) << "no room in the table: still no area beyond 150";
    EXPECT_EQ(LoadBookkeeping(t, 64, 0x10, 100, 0, 0, false), AreaAction::None);
    // Another character in a kept slot is not the kept one.
    EXPECT_EQ(SolidAnswer(t, 5, 0x20, 300, 0, false), 1);
    EXPECT_EQ(LoadBookkeeping(t, 5, 0x30, 100, 0, 0, false), AreaAction::None);
    EXPECT_EQ(LoadBookkeeping(t, 5, 0x20, 100, 0, 0, false), AreaAction::Give);
}

TEST(PinPauseCost, TheFiguresAddFortyCyclesACallAndGiveThePartOfOneCore)
{
    // 1,000,000 calls over 10 s of 960 cycles each (+40 = 1000) at 2 GHz: 500 ns a call, 100,000
    // a second, 5% of a core.
    const CheckCost c = CostOf(1000000, 960000000ull, 10.0, 2e9);
    EXPECT_DOUBLE_EQ(c.perSecond, 100000.0);
    EXPECT_DOUBLE_EQ(c.ns, 500.0);
    EXPECT_NEAR(c.corePercent, 5.0, 1e-9);
    const CheckCost none = CostOf(0, 0, 10.0, 2e9);
    EXPECT_EQ(none.ns, 0.0);
}

}  // namespace
