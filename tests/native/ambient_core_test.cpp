// The ambient characters' per-level steps over a host of the test's own: the placement 2.5 s into
// level 2 with the pedestrian manager running, the watch once a second (confirmed, or failed at
// 20 s and never confirmed after), the 36-slot skip, a handler that faulted, and a new visit.
#include "population/ambient_core.h"
#include "population/traffic_drivers_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test drives TickAmbientRules by hand with made-up millisecond times, so no real clock or
// game is involved. The fake host supplies the level, manager, slot and model readings, and
// records placement calls and log lines for the tests to compare. What must last between ticks,
// such as the level's start and the placed names, is kept in AmbientState. A level change
// therefore counts only once a tick has run while the fake reports the new level.
struct FakeHost {
    int32_t level = 0;
    bool running = true;
    int slots = 10;
    bool loaded = false;
    bool placeWorks = true;
    std::vector<std::string> calls, lines;
};

// The lambdas capture nothing and reach the fake through context, so f must outlive the returned
// host. Changes a test makes to f afterwards are seen by the next tick.
AmbientHost HostOf(FakeHost& f)
{
    AmbientHost h;
    h.context = &f;
    h.level = [](void* c) { return static_cast<FakeHost*>(c)->level; };
    h.managerRunning = [](void* c) { return static_cast<FakeHost*>(c)->running; };
    h.loadSlotsUsed = [](void* c) { return static_cast<FakeHost*>(c)->slots; };
    h.modelLoaded = [](void* c, const char* m) { return static_cast<FakeHost*>(c)->loaded && std::string(m) == "bozwel"; };
    h.placeCharacter = [](void* c, const char* who, const char* at, const char* fourth) {
        auto* host = static_cast<FakeHost*>(c);
        // Recorded before the result is returned, so a placement that fails still shows up in
        // calls.
        host->calls.push_back(std::string("AddAmbientCharacter ") + who + " " + at + " " + fourth);
        return host->placeWorks;
    };
    h.addWaypoint = [](void* c, const char* who, const char* at) {
        static_cast<FakeHost*>(c)->calls.push_back(std::string("AddAmbientNPCWaypoint ") + who + " " + at);
        return true;
    };
    h.log = [](void* c, const char* line) { static_cast<FakeHost*>(c)->lines.push_back(line); };
    return h;
}

// This line is logged before the outcome of the call is known, so the failing placement further
// down leaves it as the last line.
const char kPlacing[] = "[ambient] placing bozwel at m5_dunvik_sd - Bozwel outside Bozwel Burger (20m from the marker)";

TEST(Ambient, PlacedMoreThanTwoAndAHalfSecondsIntoLevelTwoWithTheManagerRunningThenConfirmed)
{
    FakeHost f;
    const AmbientHost h = HostOf(f);
    AmbientState s;
    f.level = 2;
    TickAmbientRules(s, h, 1000);  // the level is seen: its start
    f.running = false;
    TickAmbientRules(s, h, 4000);
    EXPECT_TRUE(f.calls.empty()) << "the manager is not running";
    f.running = true;
    // A fresh state makes the next tick the level's start again, so the wait can be measured
    // exactly from 1000.
    s = AmbientState{};
    TickAmbientRules(s, h, 1000);
    TickAmbientRules(s, h, 3500);
    EXPECT_TRUE(f.calls.empty()) << "2500 ms is not more than 2500";
    TickAmbientRules(s, h, 3501);
    ASSERT_EQ(f.calls, std::vector<std::string>{"AddAmbientCharacter bozwel m5_dunvik_sd 0"});
    EXPECT_EQ(f.lines, (std::vector<std::string>{kPlacing, "[ambient] level 2: 1 call(s) made, 10 load slots in use. Watching "
                                                           "for the art to appear."}));
    // Names match whole and without regard to case: a prefix is not enough.
    EXPECT_TRUE(IsAmbientPlacedName(s, "BozWel"));
    EXPECT_FALSE(IsAmbientPlacedName(s, "bozwe"));
    TickAmbientRules(s, h, 9000);
    EXPECT_EQ(f.calls.size(), 1u) << "once a level";
    f.loaded = true;
    TickAmbientRules(s, h, 9500);
    EXPECT_EQ(f.lines.size(), 2u) << "checked at most once a second: the last at 9000";
    TickAmbientRules(s, h, 10000);
    // The time counts from the placement at 3501, not from the level's start: 10000 - 3501 = 6499.
    EXPECT_EQ(f.lines.back(), "[ambient] CONFIRMED bozwel is loaded (6499 ms after the call). The placement took.");
    EXPECT_EQ(s.processCalls, 1);
    EXPECT_EQ(s.failures, 0);
}

TEST(Ambient, NotLoadedInTwentySecondsFailsAndIsNeverConfirmedLater)
{
    FakeHost f;
    const AmbientHost h = HostOf(f);
    AmbientState s;
    f.level = 2;
    TickAmbientRules(s, h, 0);
    TickAmbientRules(s, h, 3000);
    // The placement happens at 3000, so the last tick here, at 22900, is 19900 ms into the watch.
    for (uint32_t t = 3100; t < 23000; t += 100) TickAmbientRules(s, h, t);
    EXPECT_EQ(f.lines.size(), 2u) << "nothing until 20 s";
    TickAmbientRules(s, h, 23000);
    ASSERT_EQ(f.lines.size(), 3u);
    EXPECT_EQ(f.lines.back(),
              "[ambient] FAILED: bozwel never loaded in 20 s. The call returned without error, so the likeliest cause is that "
              "locator \"m5_dunvik_sd\" does not exist right now - check it is in level.p3d, which free roam loads, and not in "
              "a mission-only p3d.");
    f.loaded = true;
    for (uint32_t t = 23100; t < 30000; t += 500) TickAmbientRules(s, h, t);
    EXPECT_EQ(f.lines.size(), 3u) << "never confirmed afterwards";
    EXPECT_EQ(s.failures, 1);
}

TEST(Ambient, ThirtySixLoadSlotsSkipTheLevelAFaultIsNotRetriedAndANewVisitPlacesAgain)
{
    FakeHost f;
    const AmbientHost h = HostOf(f);
    AmbientState s;
    f.level = 2;
    f.slots = 36;
    TickAmbientRules(s, h, 0);
    TickAmbientRules(s, h, 3000);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.lines, std::vector<std::string>{"[ambient] SKIP bozwel: 36/40 character load slots already used."});
    // 35 is few enough, as the later visits place with it, so only the remembered skip holds the
    // placement back here.
    f.slots = 35;
    TickAmbientRules(s, h, 9000);
    EXPECT_TRUE(f.calls.empty()) << "skipped for the whole level";
    // Level 1 places nothing; level 2 again places again, and a faulting handler is not retried.
    f.level = 1;
    // This tick lets the state see level 1. Without it the return to level 2 would look like the
    // same visit.
    TickAmbientRules(s, h, 10000);
    TickAmbientRules(s, h, 13000);
    EXPECT_TRUE(f.calls.empty());
    f.level = 2;
    f.placeWorks = false;
    TickAmbientRules(s, h, 14000);
    // 16501 - 14000 = 2501 ms, just past the wait of the new visit.
    TickAmbientRules(s, h, 16501);
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.lines.back(), kPlacing) << "no watch after a failed call";
    EXPECT_FALSE(IsAmbientPlacedName(s, "bozwel"));
    TickAmbientRules(s, h, 30000);
    EXPECT_EQ(f.calls.size(), 1u) << "not retried";
    f.level = 0;
    // Leaving for level 0 ends the visit just as another level does, and the failed call is
    // forgotten with it.
    TickAmbientRules(s, h, 31000);
    f.level = 2;
    f.placeWorks = true;
    TickAmbientRules(s, h, 32000);
    TickAmbientRules(s, h, 34501);
    EXPECT_EQ(f.calls.size(), 2u) << "a new visit";
    EXPECT_TRUE(IsAmbientPlacedName(s, "bozwel"));
    // The totals run on across levels: the skip and the failed call are the two failures, and only
    // the successful call counts in processCalls.
    EXPECT_EQ(s.failures, 2);
    EXPECT_EQ(s.processCalls, 1);
}

// The traffic driver table asks the placed names: bozwe_v's own driver is bozwel, and it has no
// second own driver to fall back on.
TEST(Ambient, BozwelsCarHasNoOwnDriverWhileHeIsPlacedAndHasOneOnANewLevel)
{
    FakeHost f;
    const AmbientHost h = HostOf(f);
    AmbientState s;
    const TrafficDriverEntry* row = FindTrafficDriverRow("bozwe_v");
    ASSERT_NE(row, nullptr);
    // The state travels as the context pointer, so each lookup below sees the names as they are
    // after the latest tick.
    const auto placed = [](void* c, const char* name) { return IsAmbientPlacedName(*static_cast<AmbientState*>(c), name); };
    f.level = 2;
    TickAmbientRules(s, h, 0);
    EXPECT_STREQ(OwnDriverForRow(row, 2, 10, placed, &s), "bozwel") << "not placed yet";
    TickAmbientRules(s, h, 2501);
    EXPECT_EQ(OwnDriverForRow(row, 2, 10, placed, &s), nullptr);
    EXPECT_STREQ(OwnDriverForRow(FindTrafficDriverRow("wspn_v"), 2, 10, placed, &s), "waspino") << "another car's own";
    f.level = 3;
    // The names are cleared on the first tick of the new level, with no 2.5 s wait.
    TickAmbientRules(s, h, 3000);
    EXPECT_STREQ(OwnDriverForRow(row, 3, 10, placed, &s), "bozwel") << "a new level clears the placed names";
}

}  // namespace
