// The placed-character pause and the NPC load distance in the stand-in host with the real DLL:
// characters walking routes through the host's waypoint walker, one on a raised route with a
// fence line beside him and a car driving at him, a standing one the host turns, named characters
// coming and going through the host's load code; and another build's bytes (or another mod's
// jump) at each site group. The oracle is the record (where the characters stood, when, their
// heights, dodges, facings, models and areas) and the rules' worked numbers (a 5 s pause, 16
// waits at most, an area inside 150 m kept to 160 m).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::Play;
using popsession::Session;

constexpr char kInstalled[] =
    "[pinpause] installed at 004F9A89 + 004F9BA8: a placed character waits at the marked ends of his route ([gameplay] "
    "pin_pause; the routes are the Veltra Models mod's).";
constexpr char kRaisedOn[] = "[pinpause] raised routes on at 004F8373.";
constexpr char kFencesOn[] = "[pinpause] raised characters take no fences (004F841A).";
constexpr char kDodgeOn[] = "[pinpause] raised characters do not dodge cars (004F9953).";
constexpr char kWaypointMismatch[] =
    "[pinpause] the waypoint code at 004F9A89 / 004F9BA8 is not as expected - placed characters do not pause";
constexpr char kRaisedMismatch[] =
    "[pinpause] the code at 004F8373 is not as expected - a character on a raised route will not walk";
constexpr char kFenceMismatch[] =
    "[pinpause] the fence code at 004F841A is not as expected - a raised character behind a fence line will be pushed off "
    "his platform";
constexpr char kDodgeMismatch[] =
    "[pinpause] the dodge code at 004F9953 is not as expected - a raised character can still leap off his platform when a "
    "car comes at him";
constexpr char kLoadOn[] =
    "[npcdist] named characters get their real model within 400 m of the player (the game: 150 m); they still become solid "
    "at 150 m (004FC7EB / 004FC837 / 004FC87A).";
constexpr char kLoadMismatch[] =
    "[npcdist] the character load code at 004FC7EB / 004FC833 / 004FC877 is not as expected - npc_load_distance not "
    "applied";

std::string Ini(bool pinPause, const std::string& more = "")
{
    return std::string("[gameplay]\npin_pause=") + (pinPause ? "1" : "0") + "\n" + more;
}

void ExpectHostCodeCameThrough(const Session& s)
{
    EXPECT_EQ(s.Faults(), 0u);
    const auto end = rec::First(s.events, "placed_end");
    ASSERT_TRUE(end.has_value());
    EXPECT_GT(end->Num("runs"), 0u);
    EXPECT_EQ(end->Num("bad"), 0u) << "registers, flags or the x87 stack not as the host's code left them";
}

struct Arrive {
    unsigned long long frame, ms, index;
};
std::map<unsigned long long, std::vector<Arrive>> Arrivals(const Session& s)
{
    std::map<unsigned long long, std::vector<Arrive>> out;
    for (const auto& e : s.Tagged("arrive")) out[e.Num("n")].push_back({e.Num("frame"), e.Num("ms"), e.Num("index")});
    return out;
}

// The route is two waypoints 3 m apart walked 1 m a frame from the first, the second marked 5 s:
// he reaches it (the index wraps to 0), stands 5 s, walks back in 3 frames and on again.
TEST(PinPause, AMarkedEndHoldsHimFiveSecondsThenHeWalksOn)
{
    const Session s = Play({"", "--realtime --frames 12" + popsession::LevelAt(2) + " --pausers 1:5 --until placed:left:1",
                            Ini(true)});
    ASSERT_TRUE(s.Logged(kInstalled));
    ExpectHostCodeCameThrough(s);
    const auto arrivals = Arrivals(s)[0];
    ASSERT_GE(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].index, 0u) << "the marked second waypoint, the index wrapped";
    const auto leave = rec::First(s.events, "leave");
    ASSERT_TRUE(leave.has_value()) << "he walks on";
    // The wait starts when the note is made, just before the host's step records the arrival.
    EXPECT_GE(leave->Num("ms") - arrivals[0].ms, 4900u) << "5 s at the marked end";
    EXPECT_GT(leave->Num("frame"), arrivals[0].frame + 1);
    EXPECT_TRUE(s.Logged("[pinpause] a placed character reached waypoint 2 of 2 and waits 5 s."));

    // Off: he turns at the marked end as at any other, 3 frames on.
    const Session off = Play({"", "--frames 14" + popsession::LevelAt(2) + " --pausers 1:5", Ini(false)});
    ExpectHostCodeCameThrough(off);
    EXPECT_FALSE(off.Logged(kInstalled));
    EXPECT_TRUE(off.Tagged("leave").empty()) << "nobody stood";
    const auto plain = Arrivals(off)[0];
    ASSERT_GE(plain.size(), 3u);
    EXPECT_EQ(plain[0].index, 0u);
    EXPECT_EQ(plain[1].frame - plain[0].frame, 3u);
    EXPECT_EQ(plain[2].frame - plain[1].frame, 3u);
}

// Seventeen reach their marked ends on the same frame: the first sixteen stand 2 s, the last is
// refused and walks on at once.
TEST(PinPause, ASeventeenthPauseIsRefusedAndCounted)
{
    const Session s = Play({"", "--realtime --frames 12" + popsession::LevelAt(2) + " --pausers 17:2 --until placed:left:16",
                            Ini(true)});
    ExpectHostCodeCameThrough(s);
    auto arrivals = Arrivals(s);
    ASSERT_EQ(arrivals.size(), 17u);
    const unsigned long long first = arrivals[0][0].frame;
    std::map<unsigned long long, unsigned long long> leftAt;
    for (const auto& e : s.Tagged("leave"))
        if (!leftAt.count(e.Num("n"))) leftAt[e.Num("n")] = e.Num("ms");
    for (unsigned long long n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(arrivals[n][0].frame, first) << "all on the same frame";
        ASSERT_TRUE(leftAt.count(n)) << "he stood and walked on";
        EXPECT_GE(leftAt[n] - arrivals[n][0].ms, 1900u);
    }
    ASSERT_GE(arrivals[16].size(), 2u);
    EXPECT_EQ(arrivals[16][0].frame, first);
    EXPECT_EQ(arrivals[16][1].frame - first, 3u) << "the seventeenth turned at once";
    const auto session = s.Starting("[pinpause] session: ");
    ASSERT_EQ(session.size(), 1u);
    unsigned long taken = 0, skipped = 0;
    ASSERT_EQ(sscanf(session[0].c_str(), "[pinpause] session: %lu pause(s) taken, %lu skipped", &taken, &skipped), 2);
    EXPECT_GE(taken, 16u);
    EXPECT_GE(skipped, 1u);
}

struct Raised {
    double y;
    unsigned long long dodges, pushes, grounded, solving;
};
Raised LastRaised(const Session& s)
{
    const auto lines = s.Tagged("raised");
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return {};
    const auto& e = lines.back();
    return {std::stod(e.Get("y")), e.Num("dodges"), e.Num("pushes"), e.Num("grounded"), e.Num("solving")};
}
unsigned long long Dodges(const Session& s)
{
    const auto lines = s.Tagged("dodger");
    return lines.empty() ? 0 : lines.back().Num("dodges");
}

// A raised character 5 m up with a fence line beside him and a car driving at him, and an
// ordinary one with a car driving at him (with the cost meter on). The host left alone drops the raised one to the ground
// (his route state), pushes him off (the fences) and makes him leap (the car).
TEST(PinPause, ARaisedCharacterStaysOnHisPlatformWhileAnOrdinaryOneDodges)
{
    const std::string args = "--frames 10" + popsession::LevelAt(2) + " --raised 5 --plain-dodger";
    const Session on = Play({"pin_cost=1\n", args, Ini(true)});
    ASSERT_TRUE(on.Logged(kRaisedOn));
    ASSERT_TRUE(on.Logged(kFencesOn));
    ASSERT_TRUE(on.Logged(kDodgeOn));
    ExpectHostCodeCameThrough(on);
    for (const auto& e : on.Tagged("raised")) EXPECT_EQ(e.Get("y"), "5.00") << e.line;
    const Raised r = LastRaised(on);
    EXPECT_EQ(r.dodges, 0u) << "no dodge for a raised character";
    EXPECT_EQ(r.pushes, 0u) << "no fence push";
    EXPECT_EQ(r.grounded, 0u);
    EXPECT_EQ(r.solving, 0u) << "his collision solving switched off";
    EXPECT_GE(Dodges(on), 8u) << "the ordinary one dodges the car every frame";
    // The cost meter: both walk frames 2 to 10, each through the walker (the pause check) and the
    // route-state test (the raised-route answer) once a frame.
    const auto cost = on.Starting("[pinpause] COST over ");
    ASSERT_EQ(cost.size(), 1u);
    unsigned long raisedCalls = 0, pauseCalls = 0;
    const size_t at = cost[0].find("the raised-route check ran ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(sscanf(cost[0].c_str() + at, "the raised-route check ran %lu times", &raisedCalls), 1);
    const size_t pauseAt = cost[0].find("the pause check ran ");
    ASSERT_NE(pauseAt, std::string::npos);
    ASSERT_EQ(sscanf(cost[0].c_str() + pauseAt, "the pause check ran %lu times", &pauseCalls), 1);
    EXPECT_EQ(raisedCalls, 2u * 9u);
    EXPECT_EQ(pauseCalls, 2u * 9u);

    const Session off = Play({"", args, Ini(false)});
    ExpectHostCodeCameThrough(off);
    const Raised h = LastRaised(off);
    EXPECT_EQ(h.y, 0.0);
    EXPECT_GT(h.grounded + h.pushes + h.dodges, 0u);
    EXPECT_GE(h.dodges, 8u);
    EXPECT_EQ(Dodges(off), Dodges(on));
}

// A standing character (facing 1.25) the host turns by 0.5 every 20th frame.
TEST(PinPause, AStandingCharacterTurnsBackToHisFacing)
{
    const std::string args = "--frames 45" + popsession::LevelAt(2) + " --standing 4";
    const Session on = Play({"", args, Ini(true)});
    ExpectHostCodeCameThrough(on);
    const auto lines = on.Tagged("standing");
    ASSERT_FALSE(lines.empty());
    for (const auto& e : lines) {
        EXPECT_EQ(e.Get("facing"), "1.250") << e.line;
        EXPECT_EQ(e.Get("y"), "4.00") << e.line;
    }
    EXPECT_TRUE(on.Logged("[pinpause] a standing placed character's home facing is 1.250."));
    EXPECT_TRUE(on.Logged("[pinpause] a standing placed character is turning back to his home facing."));

    const Session off = Play({"", args, Ini(false)});
    const auto host = off.Tagged("standing");
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(host.back().Get("facing"), "2.250") << "turned twice";
    EXPECT_EQ(host.back().Get("y"), "0.00");
}

struct Drawn {
    std::string name;
    unsigned long long role, drawn;
};
// Each slot's last "drawn" line.
std::map<unsigned long long, Drawn> LastDrawn(const Session& s)
{
    std::map<unsigned long long, Drawn> out;
    for (const auto& e : s.Tagged("drawn")) out[e.Num("slot")] = {e.Get("name"), e.Num("role"), e.Num("drawn")};
    return out;
}

// tibo drives a car beside the player while his double stands on foot 7 m off; zapek stands
// on foot with no driver of his name. Every character goes through the view test every frame.
TEST(PinPause, ADriversDoubleOnFootIsNotDrawn)
{
    const std::string world = popsession::LevelAt(2) + " --placed-as 3-100000:tibo:1 --on-foot tibo:5:5 --on-foot zapek:6:6"
                              " --view-characters";
    const Session s = Play({"", "--realtime --frames 6" + world + " --until placed:hidden:1", Ini(true)});
    ASSERT_TRUE(s.Logged("[pinpause] 1 placed character(s) hidden: \"tibo\" is driving a car on the level."));
    int doubles = 0, others = 0;
    for (const auto& [slot, d] : LastDrawn(s)) {
        SCOPED_TRACE(d.name);
        if (d.name == "tibo" && d.role != 1) {
            ++doubles;
            EXPECT_EQ(d.drawn, 0u) << "the double is not drawn";
        } else if (d.name == "tibo" || d.name == "zapek") {
            ++others;
            EXPECT_EQ(d.drawn, 1u) << "the driver and the unrelated one are";
        }
    }
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(others, 2);

    // pin_driver_hide off: for 40 frames of 16 ms (the poll's quarter second twice over) every
    // one is drawn.
    const Session off = Play({"", "--realtime --frames 40" + world, Ini(true, "pin_driver_hide=0\npin_mission_hide=0\n")});
    for (const auto& e : off.Tagged("drawn")) EXPECT_EQ(e.Num("drawn"), 1u) << e.line;
    EXPECT_FALSE(off.Tagged("drawn").empty());
    EXPECT_TRUE(off.Starting("[pinpause] 1 placed").empty());
}

// The sites as the host holds them at the end of a session.
std::map<std::string, std::string> Sites(const Session& s)
{
    std::map<std::string, std::string> out;
    const auto e = rec::First(s.events, "placed_sites");
    EXPECT_TRUE(e.has_value());
    if (e) out = e->fields;
    return out;
}
// As shipped.
const std::map<std::string, std::string> kRetail = {
    {"count_read", "8B87D8010000"},       {"arrival", "8B178BCFFF5248"},
    {"route_state", "8A461884C0"},        {"fence", "E8A142FEFF"},
    {"dodge", "85C074448A480484C9743D"},  {"load", "D9442414D81D487F6100"},
    {"second", "D9442414D81D487F6100"},   {"solid", "8A8128010000"},
};
const char* const kPinSites[] = {"count_read", "arrival", "route_state", "fence", "dodge"};
const char* const kLoadSites[] = {"load", "second", "solid"};

struct Load {
    unsigned long long frame;
    std::string d;
    unsigned long long model, area;
};
std::vector<Load> Loads(const Session& s, unsigned long long n = 0)
{
    std::vector<Load> out;
    for (const auto& e : s.Tagged("npc_load"))
        if (e.Num("n") == n) out.push_back({e.Num("frame"), e.Get("d"), e.Num("model"), e.Num("area")});
    return out;
}

// One distance a frame from the level's first frame (2): 300 twice, 200, 155, 149 twice, 155,
// 160, 161, 300, 149.
constexpr char kWalk[] = " --load 300,300,300,200,155,149,149,155,160,161,300,149";

TEST(NpcLoadDist, FarCharactersGetTheirModelAndBecomeSolidInsideOneHundredFiftyUntilOneHundredSixty)
{
    const Session s = Play({"", std::string("--frames 16") + popsession::LevelAt(2) + kWalk,
                            "[gameplay]\nnpc_load_distance=400\n"});
    ASSERT_TRUE(s.Logged(kLoadOn));
    ExpectHostCodeCameThrough(s);
    // Each line is a change: the real model at 300 m without an area, the area at 149 m, kept at
    // 155 and 160, given back at 161, given again at 149.
    const auto loads = Loads(s);
    ASSERT_EQ(loads.size(), 4u);
    EXPECT_EQ(loads[0].d, "300.0");
    EXPECT_EQ(loads[0].model, 2u);
    EXPECT_EQ(loads[0].area, 0u);
    EXPECT_EQ(loads[1].d, "149.0");
    EXPECT_EQ(loads[1].area, 1u);
    EXPECT_EQ(loads[2].d, "161.0");
    EXPECT_EQ(loads[2].area, 0u);
    EXPECT_EQ(loads[2].model, 2u) << "still his real model";
    EXPECT_EQ(loads[3].d, "149.0");
    EXPECT_EQ(loads[3].area, 1u);
    EXPECT_TRUE(s.Logged("[npcdist] session: 1 character(s) loaded beyond 150 m without a collision area, 0 loaded inside "
                         "150 m but waited for one (band nearly out), 2 given one on coming within 150 m, 1 had theirs "
                         "taken back past 160 m, 0 fault(s)."));
}

TEST(NpcLoadDist, AtOneHundredFiftyNothingIsInstalledAndTheGameStreamsInsideOneHundredFifty)
{
    const Session s = Play({"", std::string("--frames 16") + popsession::LevelAt(2) + kWalk,
                            "[gameplay]\nnpc_load_distance=150\n"});
    ExpectHostCodeCameThrough(s);
    EXPECT_TRUE(s.Starting("[npcdist]").empty());
    const auto sites = Sites(s);
    for (const char* name : kLoadSites) EXPECT_EQ(sites.at(name), kRetail.at(name)) << name;
    const auto loads = Loads(s);
    ASSERT_GE(loads.size(), 3u);
    EXPECT_EQ(loads[0].d, "300.0");
    EXPECT_EQ(loads[0].model, 0u) << "nothing beyond 150 m";
    EXPECT_EQ(loads[1].d, "149.0");
    EXPECT_EQ(loads[1].model, 2u);
    EXPECT_EQ(loads[1].area, 1u);
    EXPECT_EQ(loads[2].d, "155.0");
    EXPECT_EQ(loads[2].model, 0u) << "gone past 150 m";
    EXPECT_EQ(loads[2].area, 0u);
}

// Fifteen characters of the game's own stand near the player: two character areas are left, fewer
// than three. A named one streamed in at 120 m waits for his.
TEST(NpcLoadDist, InsideOneHundredFiftyACharacterWaitsWhileTheAreasAreScarce)
{
    const Session s = Play({"", std::string("--frames 8 --placed 15") + popsession::LevelAt(2) + " --load 120",
                            "[gameplay]\nnpc_load_distance=400\n"});
    ExpectHostCodeCameThrough(s);
    const auto loads = Loads(s);
    ASSERT_EQ(loads.size(), 1u) << "no change after the first frame";
    EXPECT_EQ(loads[0].model, 2u);
    EXPECT_EQ(loads[0].area, 0u);
    EXPECT_TRUE(s.Logged("[npcdist] session: 0 character(s) loaded beyond 150 m without a collision area, 1 loaded inside "
                         "150 m but waited for one (band nearly out), 0 given one on coming within 150 m, 0 had theirs "
                         "taken back past 160 m, 0 fault(s)."));
}

// Another build's bytes (an equivalent encoding of one instruction) in one group: that group's
// line, its sites as they were, the other groups in.
TEST(PinPause, AMismatchInOneGroupLeavesItUnwrittenAndTheOthersIn)
{
    const struct {
        const char* name;
        const char* pokes;
        const char* line;
        std::vector<std::string> unwritten;  // the sites left as shipped
        std::vector<const char*> in;         // the others' lines
    } cases[] = {
        {"waypoint walker", "--poke 4F9A9A:F9", kWaypointMismatch, {"count_read", "arrival", "route_state", "fence", "dodge"},
         {}},
        {"route state", "--poke 4F837A:09", kRaisedMismatch, {"route_state", "fence", "dodge"}, {kInstalled}},
        {"fence call", "--poke 4F841F:89 --poke 4F8420:C6", kFenceMismatch, {"fence"}, {kRaisedOn, kDodgeOn, kInstalled}},
        {"dodge head", "--poke 4F9945:89 --poke 4F9946:CF", kDodgeMismatch, {"dodge"}, {kRaisedOn, kFencesOn, kInstalled}},
        {"dodge test", "--poke 4F9953:09", kDodgeMismatch, {"dodge"}, {kRaisedOn, kFencesOn, kInstalled}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({"", std::string("--frames 8 ") + c.pokes + popsession::LevelAt(2) + " --pausers 1:5 --raised 5",
                                Ini(true)});
        ExpectHostCodeCameThrough(s);
        EXPECT_TRUE(s.Logged(c.line));
        for (const char* line : c.in) EXPECT_TRUE(s.Logged(line)) << line;
        const auto sites = Sites(s);
        for (const char* name : kPinSites) {
            const bool unwritten = std::find(c.unwritten.begin(), c.unwritten.end(), name) != c.unwritten.end();
            // The dodge test's own poke stands in its bytes.
            const std::string asCame =
                std::string(c.name) == "dodge test" && std::string(name) == "dodge" ? "09C074448A480484C9743D" : kRetail.at(name);
            if (unwritten) EXPECT_EQ(sites.at(name), asCame) << name;
            else EXPECT_NE(sites.at(name), kRetail.at(name)) << name << " written";
        }
        // Without the raised routes the host drops him; without the fences or the dodge filter
        // he is pushed or leaps: in every case he ends on the ground.
        EXPECT_EQ(LastRaised(s).y, 0.0);
    }
}

TEST(NpcLoadDist, AMismatchLeavesTheLoadCodeAsItIs)
{
    for (const char* poke : {"4FC7F1:4C", "4FC839:4C", "4FC880:08"}) {
        SCOPED_TRACE(poke);
        const Session s = Play({"", std::string("--frames 8 --poke ") + poke + popsession::LevelAt(2) + " --load 300,149",
                                "[gameplay]\nnpc_load_distance=400\n"});
        ExpectHostCodeCameThrough(s);
        EXPECT_TRUE(s.Logged(kLoadMismatch));
        EXPECT_FALSE(s.Logged(kLoadOn));
        const auto loads = Loads(s);
        ASSERT_EQ(loads.size(), 2u);
        EXPECT_EQ(loads[0].d, "300.0");
        EXPECT_EQ(loads[0].model, 0u) << "nothing streamed beyond 150 m";
        EXPECT_EQ(loads[1].d, "149.0");
        EXPECT_EQ(loads[1].area, 1u);
        const auto sites = Sites(s);
        EXPECT_EQ(sites.at("solid"), kRetail.at("solid"));
        EXPECT_EQ(sites.at("load").substr(0, 12), "D9442414D81D") << "not a call";
    }
}

}  // namespace
