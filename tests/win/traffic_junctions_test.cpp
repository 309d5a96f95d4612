// The traffic junction fixes in the stand-in host with the real DLL: the braking distances the
// host's braking test gives each pair of cars and each car's front, the let-go test at a stop
// junction on short and long roads, two cars nose to nose set moving, the stop junctions' release
// time per preset, and another build's bytes at each site, which leave the host as it came. The
// oracle is the record and the rules' worked numbers (each car's reach from the table: front and
// back, the pair's e + g - 0.5 under 12 m and not below 5.0, the front at most 8 m and not below
// 2.5, the stand-in's addend 1.5 at a pedestrian).
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::Play;
using popsession::Session;

constexpr char kFollowOn[] =
    "[traffic] follow_length ON: a traffic car brakes for the real length of itself and the car ahead, and for its own "
    "real front at a pedestrian or the end of the road (88 cars measured; ordinary cars keep the original allowances) "
    "(0x40FFCA, 0x40FFE9, 0x40FFF5).";
constexpr char kFollowOff[] = "[traffic] follow_length off: traffic brakes for a fixed 5.0 m pair of cars (vanilla).";
constexpr char kFollowMismatch[] =
    "[traffic] follow_length: 0x40FFCA / 0x40FFE9 / 0x40FFF5 / 0x410084 / 0x606784 not as expected - NOT installed "
    "(vanilla following).";
constexpr char kShortRoadOn[] =
    "[junction] junction_short_road ON: a traffic car let go at a stop does not stop again at the end of a road shorter "
    "than 25 m (the second node of a double junction); longer roads keep the game's 3.5 s rule (0x410650).";
constexpr char kShortRoadMismatch[] =
    "[junction] junction_short_road: 0x41064A is not retail's - NOT installed (vanilla stops).";

struct Brake {
    std::string follower, ahead;
    double pair, front;
};

// Every "brake" line of the session: each must say the registers and the x87 stack came through.
std::vector<Brake> Brakes(const Session& s)
{
    std::vector<Brake> out;
    for (const auto& e : s.Tagged("brake")) {
        EXPECT_EQ(e.Get("ok"), "1") << "registers or x87 stack not as the host's code left them: " << e.line;
        out.push_back({e.Get("follower"), e.Get("ahead"), std::stod(e.Get("pair")), std::stod(e.Get("front"))});
    }
    return out;
}

// The pairs, with the distances the rules give: cFire_v 4.78 / 5.68, compactA 2.21 / 2.15,
// taxiA 2.11 / 3.29, rocke_v 3.75 / 3.76, an unlisted car 2.5 / 2.5.
TEST(TrafficJunctions, EachPairBrakesForTheRealLengthOfBothCarsAndEachCarForItsOwnFront)
{
    const struct {
        const char* follower;
        const char* ahead;
        double pair, front;  // with follow_length
    } pairs[] = {
        {"cFire_v", "cFire_v", 4.78 + 5.68 - 0.5, 4.78 + 1.5},   // 9.96 m
        {"compactA", "compactA", 5.0, 2.5 + 1.5},                // 2.21 + 2.15 - 0.5 = 3.86: the game's 5.0
        {"CFIRE_V", "taxiA", 4.78 + 3.29 - 0.5, 4.78 + 1.5},     // the name's case aside
        {"rocke_v", "cFire_v", 3.75 + 5.68 - 0.5, 3.75 + 1.5},   // 8.93
        {"nosuchcar", "nosuchcar", 5.0, 2.5 + 1.5},              // unlisted: 2.5 + 2.5 - 0.5
        {"cFire_v", "nosuchcar", 4.78 + 2.5 - 0.5, 4.78 + 1.5},  // 6.78
    };
    std::string args = "--frames 8";
    for (const auto& p : pairs) args += std::string(" --follow ") + p.follower + ":" + p.ahead;
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "follow_length 1" : "follow_length 0");
        const Session s = Play({on ? "" : "follow_length=0\n", args});
        ASSERT_EQ(s.Faults(), 0u);
        ASSERT_TRUE(s.Logged(on ? kFollowOn : kFollowOff));
        const auto brakes = Brakes(s);
        ASSERT_EQ(brakes.size(), std::size(pairs)) << "one line a pair: the distance holds from the first frame on";
        for (size_t i = 0; i < brakes.size(); ++i) {
            SCOPED_TRACE(brakes[i].follower + " behind " + brakes[i].ahead);
            EXPECT_EQ(brakes[i].follower, pairs[i].follower);
            EXPECT_NEAR(brakes[i].pair, on ? pairs[i].pair : 5.0, 1e-4);
            EXPECT_NEAR(brakes[i].front, on ? pairs[i].front : 2.5 + 1.5, 1e-4);
        }
        EXPECT_NE(s.Site("end", "follow") == s.Site("start", "follow"), on);
        EXPECT_EQ(s.Site("end", "cases"), s.Site("start", "cases")) << "the jump table is only read";
        if (!on) {
            EXPECT_TRUE(s.Starting("[traffic] follow_length session").empty());
            continue;
        }
        // The report: 6 pairs x 8 frames, 4 of the pairs longer than 5.0 m (the largest 9.96 m); per
        // listed car ahead its calls and the smallest bumper gap, 20 m less both reaches.
        EXPECT_TRUE(s.Logged("[traffic] follow_length session: 48 braking calls for a vehicle ahead, 32 with a pair longer "
                             "than the original 5.0 m allowance (largest 10.0 m)."));
        EXPECT_TRUE(s.Logged("[traffic] follow_length closest approach per car ahead (bumper gap = origin distance - both "
                             "reaches; 0 calls had no usable distance):"));
        const struct {
            const char* ahead;
            int calls;
            double gap;
            const char* follower;
        } closest[] = {
            {"cFire_v", 16, 20 - 4.78 - 5.68, "cFire_v"},  // rocke_v behind it keeps 10.57 m
            {"compactA", 8, 20 - 2.21 - 2.15, "compactA"},
            {"taxiA", 8, 20 - 4.78 - 3.29, "cFire_v"},
        };
        for (const auto& c : closest) {
            char line[200];
            snprintf(line, sizeof line, "[traffic]   ahead %-9s  %6d calls  smallest gap %+6.2f m  (follower %s)", c.ahead,
                     c.calls, c.gap, c.follower);
            EXPECT_TRUE(s.Logged(line)) << line;
        }
        EXPECT_EQ(s.Starting("[traffic]   ahead ").size(), std::size(closest)) << "an unlisted car ahead has no line";
    }
}

// Another build's bytes at each of the five places the fix checks: the line, the span as it came,
// and the game's own braking distances.
TEST(TrafficJunctions, AnyOfTheFiveFollowChecksFailingLeavesTheBrakingTestAsItCame)
{
    const struct {
        const char* name;
        const char* poke;
    } cases[] = {
        {"the front load", "40FFCC:88"},     // fld [606788h]
        {"the pair case", "40FFED:88"},      // its fld reads another constant
        {"the pedestrian case", "40FFF9:88"},
        {"the jump table", "410084:E8"},     // the pair case entered one nop early
        {"the 2.5 constant", "606786:21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({"", std::string("--frames 4 --follow cFire_v:cFire_v --poke ") + c.poke});
        ASSERT_EQ(s.Faults(), 0u);
        EXPECT_TRUE(s.Logged(kFollowMismatch));
        EXPECT_FALSE(s.Logged(kFollowOn));
        EXPECT_EQ(s.Site("end", "follow"), s.Site("start", "follow"));
        EXPECT_EQ(s.Site("end", "cases"), s.Site("start", "cases"));
        for (const Brake& b : Brakes(s)) EXPECT_LT(b.pair, 9.0) << "not the fire engines' 9.96 m";
    }
}

struct LetGo {
    double length;
    int stop;
};
std::vector<LetGo> LetGos(const Session& s)
{
    std::vector<LetGo> out;
    for (const auto& e : s.Tagged("letgo")) {
        EXPECT_EQ(e.Get("ok"), "1") << "registers or x87 stack not as the host's code left them: " << e.line;
        out.push_back({std::stod(e.Get("len")), std::stoi(e.Get("stop"))});
    }
    return out;
}

// A car let go 4 s ago onto a 20 m and a 30 m road, with the distance 25 m: no second stop on the
// 20 m road (one line), one on the 30 m road; switched off in the file, both stop as in the game;
// let go 3 s ago neither stops, by the game's own 3.5 s rule.
TEST(TrafficJunctions, ACarLetGoOntoARoadShorterThanTheDistanceDoesNotStopAgain)
{
    const struct {
        const char* name;
        std::string gameplay;
        std::string args;
        int stop20, stop30;
        size_t lines;
    } cases[] = {
        {"25 m", "", "", 0, 1, 1},
        {"off in the file", "junction_short_road=0\n", "", 1, 1, 0},
        {"let go 3 s ago", "", " --let-go-s 3", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({"", "--frames 6 --let-go 20 --let-go 30" + c.args, c.gameplay.empty() ? "" : "[gameplay]\n" + c.gameplay});
        ASSERT_EQ(s.Faults(), 0u);
        const auto seen = LetGos(s);
        ASSERT_EQ(seen.size(), 2u) << "one line a road: the answer holds from the first frame on";
        EXPECT_EQ(seen[0].length, 20);
        EXPECT_EQ(seen[0].stop, c.stop20);
        EXPECT_EQ(seen[1].length, 30);
        EXPECT_EQ(seen[1].stop, c.stop30);
        const auto spared = s.Starting("[junction] short road: ");
        EXPECT_EQ(spared.size(), c.lines);
        if (c.lines) {
            EXPECT_EQ(spared[0], "[junction] short road: a traffic car at (0, 0) is on a road of 4 segment(s), about 20 m, "
                                 "straight after a stop (4.0 s since it was let go) - no second stop at its end.");
        }
        EXPECT_NE(s.Site("end", "letgo"), s.Site("start", "letgo"));
    }
}

// The let-go test's fcomp reads its constant through the address in its last four bytes: another
// build whose address differs in the two bytes past the ones the game's own check covered
// (0x410657, 0x410658) is not retail's either. Nothing is written and the game's rule stands.
TEST(TrafficJunctions, ALetGoTestWhoseConstantsAddressDiffersAnywhereIsLeftAsItCame)
{
    for (const char* poke : {"410657:62", "410658:01", "41064D:03", "617D36:61"}) {
        SCOPED_TRACE(poke);
        // The address's top byte changed points the host's own fcomp outside the image, where the
        // process's heap may or may not lie: the other build has its constant there, mapped.
        const Session s = Play({"", std::string("--frames 4 --let-go 20 --map-at 1617D34 --poke ") + poke});
        ASSERT_EQ(s.Faults(), 0u);
        EXPECT_TRUE(s.Logged(kShortRoadMismatch));
        EXPECT_FALSE(s.Logged(kShortRoadOn));
        EXPECT_EQ(s.Site("end", "letgo"), s.Site("start", "letgo"));
        EXPECT_TRUE(s.Starting("[junction] short road: ").empty());
    }
}

// Two cars stopped nose to nose 10 m apart, each ahead of the other (the sedan lies 9.2 m ahead
// of the taxi, the taxi 10.0 m ahead of the sedan): with the tie-break on, once they have waited
// 2.5 s the taxi, the less ahead, is nudged and drives on; the sedan waits. Off, neither moves.
TEST(TrafficJunctions, TwoCarsWaitingNoseToNoseAreSetMovingTheLessAheadFirst)
{
    const Session s = Play({"", "--realtime --frames 2 --nose-to-nose --until \"log:[junction] tie-break #1:\"",
                            "[gameplay]\njunction_tiebreak=1\n"});
    ASSERT_EQ(s.Faults(), 0u);
    const auto lines = s.Starting("[junction] tie-break #1: ");
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_EQ(line.rfind("[junction] tie-break #1: taxiA and sedanA stood 10.0 m apart at (1, 10) for ", 0), 0u) << line;
    EXPECT_NE(line.find(" s, each ahead of the other (9.2 / 10.0 m). The taxiA goes first (AI state 3)."), std::string::npos)
        << line;
    // the seconds waited: at least the 2.5 s
    const size_t at = line.find(" for ") + 5;
    EXPECT_GE(std::stod(line.substr(at)), 2.5) << line;
    const auto ties = s.Tagged("tie");
    ASSERT_FALSE(ties.empty());
    const auto& last = ties.back();
    EXPECT_GT(std::stod(last.Get("b_cmd")), 0.0) << last.line;
    EXPECT_LE(std::stod(last.Get("b_cmd")), 4.0) << "the nudges stop at 4.0";
    EXPECT_GT(std::stod(last.Get("b_driven")), 0.0) << last.line;
    EXPECT_EQ(std::stod(last.Get("a_cmd")), 0.0);
    EXPECT_EQ(std::stod(last.Get("a_driven")), 0.0);
    for (const auto& e : s.Tagged("brake")) EXPECT_EQ(e.Get("ok"), "1");
    const auto end = s.Tagged("junctions_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].Num("bad"), 0u) << "every braking test kept the registers and the x87 stack";

    const Session off = Play({"", "--realtime --frames 200 --nose-to-nose"});
    ASSERT_EQ(off.Faults(), 0u);
    EXPECT_TRUE(off.Starting("[junction] tie-break #").empty());
    EXPECT_TRUE(off.Logged("[junction] tie-break (junction_tiebreak = 0): 0 pair(s) of traffic cars found waiting for each other "
                           "and set moving (0 speed nudges); 0 long waits behind a car not facing the waiter were logged and "
                           "left alone."));
    for (const auto& e : off.Tagged("tie")) {
        EXPECT_EQ(std::stod(e.Get("a_driven")), 0.0);
        EXPECT_EQ(std::stod(e.Get("b_driven")), 0.0);
    }
}

// The release times of a stop junction, from the record: the first release one step after its
// first update plus the wait, each after it the wait apart.
std::vector<unsigned long long> Releases(const Session& s)
{
    std::vector<unsigned long long> out;
    for (const auto& e : s.Tagged("nway_release")) out.push_back(e.Num("sim_ms"));
    return out;
}

constexpr char kTo2000[] =
    "[junction] stop junctions now release one waiting road every 2000 ms (was 3500; the original's is 3500).";

// junction_wait_s = 2: Enhanced (10 cars) releases every 2000 ms; Vanilla (5 cars) keeps 3500 ms,
// changing nothing; with junction_wait_s = 0 Enhanced keeps 3500 too.
TEST(TrafficJunctions, StopJunctionsReleaseAtThePresetsWait)
{
    const struct {
        const char* name;
        std::string debug, preset;
        long long wait;
        std::vector<std::string> lines;
    } cases[] = {
        {"Enhanced", "", "log:[traffic] preset -> Enhanced (active=10, radius x1.54).", 2000, {kTo2000}},
        // the lift's own Enhanced first, then the stored Vanilla puts the game's wait back
        {"Vanilla", "traffic_preset=0\n", "log:[traffic] preset -> Vanilla (active=5, radius x1.00).", 3500,
         {kTo2000, "[junction] stop junctions now release one waiting road every 3500 ms (was 2000; the original's is 3500)."}},
        {"Enhanced, junction_wait_s 0", "junction_wait_s=0\n", "log:[traffic] preset -> Enhanced (active=10, radius x1.54).",
         3500, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({c.debug, "--frames 800 --frame-ms 10 --nway --wait \"" + c.preset + "\""});
        ASSERT_EQ(s.Faults(), 0u);
        const auto r = Releases(s);
        ASSERT_GE(r.size(), 2u);
        EXPECT_GE(static_cast<long long>(r[0]), c.wait);
        for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(static_cast<long long>(r[i] - r[i - 1]), c.wait) << "release " << i;
        EXPECT_EQ(s.Starting("[junction] stop junctions now release"), c.lines);
        EXPECT_EQ(s.Site("end", "nway") == s.Site("start", "nway"), c.wait == 3500);
    }
}

// Another build's store at either place: the line names it, neither store is changed, and the
// junction keeps that build's own wait.
TEST(TrafficJunctions, AStopTimerStoreNotAsExpectedLeavesBothStoresAsTheyCame)
{
    const struct {
        const char* poke;
        const char* line;
    } cases[] = {
        {"4C0655:AD", "[junction] junction_wait_s: 0x004C0652 is not the stop timer's store (expected C7 41 10 + 3500) - NOT "
                      "changed, the wait stays 3500 ms."},
        {"4C0670:AD", "[junction] junction_wait_s: 0x004C066D is not the stop timer's store (expected C7 41 10 + 3500) - NOT "
                      "changed, the wait stays 3500 ms."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.poke);
        const Session s = Play({"", std::string("--frames 500 --frame-ms 10 --nway --poke ") + c.poke +
                                        " --wait \"log:[traffic] preset -> Enhanced (active=10, radius x1.54).\""});
        ASSERT_EQ(s.Faults(), 0u);
        EXPECT_TRUE(s.Logged(c.line));
        EXPECT_TRUE(s.Starting("[junction] stop junctions now release").empty());
        EXPECT_EQ(s.Site("end", "nway"), s.Site("start", "nway"));
        EXPECT_GE(Releases(s).size(), 1u);
        for (const auto r : Releases(s)) EXPECT_NE(r % 2000, 0u) << "not the preset's 2000 ms";
    }
}

}  // namespace
