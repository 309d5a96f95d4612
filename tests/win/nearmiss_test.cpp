// The traffic, near-miss and wreck lines in the stand-in game with the real DLL. The host loads
// its dialogue from a line list the test writes (each line parsed by parseResourceFilename and
// matchEventField, before or after the DLL installs); its coordinator records which lines answer
// each event and the UID its car-in-the-way pick read; its pedestrians dodge and cringe and its
// cars are wrecked through the host's own code, and the record shows what TriggerEvent was asked
// and whether the caller's registers came back. The oracle is the line list and the Parts' rules.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"

namespace {

constexpr uint32_t kCarWay = 231;  // the stand-in's event table: CarWay's value
constexpr uint32_t kNearMissEvent = 19792, kWreckEvent = 19793;

constexpr char kInstalled[] =
    "[nearmiss] installed at 004D24B4 + 004FA247: when a pedestrian dives out of the car's way the driver says a "
    "MissP line 20 time(s) in 100, ON.";
constexpr char kTrafficOn[] =
    "[nearmiss] traffic lines: the five unused 'MissA' lines join the game's own traffic-in-the-way lines, ON.";
constexpr char kNamed[] = "[nearmiss] traffic lines: the female traffic voices Vf1 / Vf2 are named (traffic3 / traffic4).";
constexpr char kWreckInstalled[] =
    "[nearmiss] wreck lines installed at 004EB675: driving in free roam, wrecking a car you hit gets the driver's line "
    "100 time(s) in 100, ON.";

const char* const kMissA[] = {"w_missa_zeb_going.rsd", "w_missa_ksh_oof.rsd", "w_missa_ksh_stop.rsd",
                              "w_missa_ksh_watch.rsd", "d_missa_dvk_stay.rsd"};

// The line list: each generic voice with 4 minor and 4 big crash lines, 2 door and 2
// car-in-the-way lines; the placed driver lkp with 2 minor crash lines, a door line and a
// car-in-the-way line; the five MissA lines; 59 MissP lines of the player's driver (byte 2)
// and one that is not his (byte 1); 42 destroy lines.
std::string LineList()
{
    std::string list;
    const auto add = [&](const std::string& name, int marker = 0) {
        list += "sound\\dialog\\" + name + " " + std::to_string(marker) + "\n";
    };
    for (const char* v : {"vm1", "vm2", "vf1", "vf2"}) {
        for (int i = 0; i < 4; ++i) add(std::string("c_mcrash_") + v + "_" + std::to_string(i) + ".rsd");
        for (int i = 0; i < 4; ++i) add(std::string("c_bcrash_") + v + "_" + std::to_string(i) + ".rsd");
        for (int i = 0; i < 2; ++i) add(std::string("c_door_") + v + "_" + std::to_string(i) + ".rsd");
        for (int i = 0; i < 2; ++i) add(std::string("c_carway_") + v + "_" + std::to_string(i) + ".rsd");
    }
    add("c_mcrash_lkp_0.rsd");
    add("c_mcrash_lkp_1.rsd");
    add("c_door_lkp_0.rsd");
    add("c_carway_lkp_0.rsd");
    for (const char* m : kMissA) add(m);
    for (int i = 0; i < 59; ++i) add("d_missp_kesh_" + std::to_string(i) + ".rsd", 2);
    add("d_missp_other_0.rsd", 1);
    for (int i = 0; i < 42; ++i) add("d_destroy_kesh_" + std::to_string(i) + ".rsd");
    return list;
}

std::string Lines(const harness::GameDir& dir, const char* when)
{
    EXPECT_TRUE(dir.Write("lines.txt", LineList()));
    return "--dialog-lines \"" + dir.File("lines.txt") + "\" --dialog-load " + when + " ";
}

// Each loaded line's event, by its name.
std::map<std::string, uint32_t> LineEvents(const game::Play& p)
{
    std::map<std::string, uint32_t> out;
    for (const auto& l : p.Tagged("dline")) {
        std::string name = l.Get("name");
        name = name.substr(name.rfind('\\') + 1);
        out[name] = static_cast<uint32_t>(l.Num("event"));
    }
    return out;
}

int CountWithEvent(const std::map<std::string, uint32_t>& events, const std::string& prefix, uint32_t event)
{
    int n = 0;
    for (const auto& [name, e] : events) n += name.rfind(prefix, 0) == 0 && e == event;
    return n;
}

// The events the DLL asked of the coordinator (EDX 0), in order.
std::vector<uint32_t> Asked(const game::Play& p)
{
    std::vector<uint32_t> out;
    for (const auto& d : p.Tagged("dialog"))
        if (d.Num("edx") == 0) out.push_back(static_cast<uint32_t>(d.Num("event")));
    return out;
}

TEST(NearMissLines, LinesLoadedAfterTheInstallAreMappedRecordedAndTheFemaleVoicesNamed)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Lines(dir, "late") + "--frames 2");
    ASSERT_TRUE(p.Ended());
    EXPECT_TRUE(p.Logged(kTrafficOn));
    EXPECT_TRUE(p.Logged(kNamed));
    EXPECT_TRUE(p.Logged(kInstalled));
    EXPECT_TRUE(p.Logged(kWreckInstalled));
    const auto events = LineEvents(p);
    ASSERT_EQ(events.size(), 4u * 12u + 4u + 5u + 60u + 42u);
    for (const char* m : kMissA) EXPECT_EQ(events.at(m), kCarWay) << m << " takes what CarWay resolves to";
    EXPECT_EQ(CountWithEvent(events, "d_missp_kesh_", kNearMissEvent), 59);
    EXPECT_EQ(events.at("d_missp_other_0.rsd"), 0u) << "not the player's driver's: left as the host left it";
    EXPECT_EQ(CountWithEvent(events, "d_destroy_", kWreckEvent), 42);
    EXPECT_EQ(CountWithEvent(events, "c_mcrash_", 192), 18) << "the host's own match stands";
    const auto rows = rec::First(p.events, "character_rows");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->Get("row63"), "Vf1");
    EXPECT_EQ(rows->Get("row64"), "Vf2");
    // 4 x 8 generic crash lines and lkp's 2, for the four voices and lkp.
    EXPECT_TRUE(p.Logged(
        "[nearmiss] traffic lines: 5 line(s) given the game's CarWay event at start-up; crash lines recorded: generic "
        "minor 4/4/4/4, big 4/4/4/4 by voice (4 each expected), 34 in all for 5 speaker(s), 0 did not fit; crashes "
        "where the event carried the other car: 0, of them 0 not traffic, 0 parked, 0 nobody with lines, 0 won the roll "
        "(20 in 100), 0 asked of the dialog system (0 a named driver)."));
    EXPECT_TRUE(p.Logged("[nearmiss] traffic lines: named speakers (minor/big): lkp 2/0"));
    EXPECT_TRUE(p.Logged("[nearmiss] wreck lines: 42 line(s) given the event at start-up; 0 car(s) destroyed by the "
                         "player, 0 on foot (the game's own line), 0 in a mission (no line), 0 won the roll, 0 asked of "
                         "the dialog system."));
    EXPECT_TRUE(p.Logged("[nearmiss] session: 59 driver line(s) given the MissP event at start-up; 0 dodge + 0 cringe "
                         "event(s) = 0 scare(s), 0 on foot (no line), 0 won the roll, 0 asked of the dialog system, 0 "
                         "with no dialog system."));
}

TEST(NearMissLines, LinesLoadedBeforeTheInstallAreNeverMapped)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Lines(dir, "early") + "--frames 2");
    ASSERT_TRUE(p.Ended());
    EXPECT_TRUE(p.Logged(kInstalled));
    const auto events = LineEvents(p);
    for (const char* m : kMissA) EXPECT_EQ(events.at(m), 0u) << m;
    EXPECT_EQ(CountWithEvent(events, "d_missp_", kNearMissEvent), 0);
    EXPECT_TRUE(p.Logged(
        "[nearmiss] traffic lines: 0 line(s) given the game's CarWay event at start-up (5 expected); crash lines "
        "recorded: generic minor 0/0/0/0, big 0/0/0/0 by voice (4 each expected), 0 in all for 0 speaker(s), 0 did not "
        "fit; crashes where the event carried the other car: 0, of them 0 not traffic, 0 parked, 0 nobody with lines, 0 "
        "won the roll (20 in 100), 0 asked of the dialog system (0 a named driver)."));
    EXPECT_EQ(p.CountStarting("[nearmiss] session: 0 driver line(s) given the MissP event at start-up - NONE: installed "
                              "after the lines were named, nothing can play; "),
              1);
}

// A car in the way driven by a placed driver with a car-in-the-way line of his own: the host's
// pick reads his UID, whichever of the four it takes, and the four are as before afterwards.
TEST(NearMissLines, ACarInTheWayTakesItsPlacedDriversVoiceForThatOneEvent)
{
    harness::GameDir dir;
    const game::Play p =
        game::Run(dir, "", Lines(dir, "late") + "--frames 4 --lines-pick 2 --dialog 2:231:0 --dialog 3:231");
    ASSERT_TRUE(p.Ended());
    EXPECT_TRUE(p.Logged("[nearmiss] traffic lines: the game's \"car in the way\" voice now follows the car's driver "
                         "(genericTrafficUIDs 006CBD24 checked)."));
    const auto picks = p.Tagged("pick");
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[0].Num("n"), 2u);
    EXPECT_EQ(picks[0].Get("uid"), "000000AB00001002") << "lkp's row (2) of the character table";
    EXPECT_EQ(picks[1].Get("uid"), "000000AB0000103F") << "no car: the game's own pick, generic voice 2 (traffic3)";
    for (const auto& u : p.Tagged("generic_uids")) EXPECT_EQ(u.Get("as_start"), "1") << u.line;
    EXPECT_TRUE(p.Logged("[nearmiss] traffic lines: a traffic car is in the way - if its driver answers, it is lkp (lkp, "
                         "1 line(s))."));
    EXPECT_EQ(p.CountStarting("[nearmiss] traffic lines: \"car in the way\" lines recorded: generic 2/2/2/2 "
                              "(vm1/vm2/vf1/vf2); 1 event(s) for a traffic car, 1 steered to the driver's voice (1 his "
                              "own lines), 0 left to the game (nobody known). Voices chosen: 1 a placed driver's own, "),
              1);
}

// The traffic lines off at start: nothing named or mapped, the car-in-the-way voice the game's
// own, no traffic report; the near-miss part goes on.
TEST(NearMissLines, TrafficLinesOffAtStartChangeNothingOfTheTraffic)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "[gameplay]\ntraffic_lines=0\n",
                                   Lines(dir, "late") + "--frames 4 --lines-pick 1 --dialog 2:231:0");
    ASSERT_TRUE(p.Ended());
    EXPECT_TRUE(p.Logged("[nearmiss] traffic lines: the five unused 'MissA' lines join the game's own "
                         "traffic-in-the-way lines, off ([gameplay] traffic_lines = 0)."));
    EXPECT_EQ(p.Count(kNamed), 0);
    const auto rows = rec::First(p.events, "character_rows");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->Get("row63"), "Vm3");
    const auto events = LineEvents(p);
    for (const char* m : kMissA) EXPECT_EQ(events.at(m), 0u) << m;
    EXPECT_EQ(CountWithEvent(events, "d_missp_kesh_", kNearMissEvent), 59) << "the near-miss lines are their own";
    const auto picks = p.Tagged("pick");
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].Get("uid"), "000000AB00001001") << "the game's own pick: generic voice 1 (traffic2)";
    EXPECT_EQ(p.CountStarting("[nearmiss] traffic lines:"), 1) << "only the install's line";
}

// A crash into a car that is not on the road as traffic: counted, and no line asked.
TEST(NearMissLines, ACrashIntoACarNotDrivingAsTrafficStaysSilent)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "[gameplay]\ntraffic_crash_chance=100\n",
                                   Lines(dir, "late") + "--frames 7 --dialog 1:98 --dialog 5:192:0 --dialog 6:193:1");
    ASSERT_TRUE(p.Ended());
    EXPECT_TRUE(Asked(p).empty());
    EXPECT_EQ(p.CountStarting("[nearmiss] traffic lines: 5 line(s) given the game's CarWay event at start-up; crash "
                              "lines recorded: generic minor 4/4/4/4, big 4/4/4/4 by voice (4 each expected), 34 in "
                              "all for 5 speaker(s), 0 did not fit; crashes where the event carried the other car: 2, "
                              "of them 0 not traffic, 2 parked, 0 nobody with lines, 0 won the roll (100 in 100), 0 "
                              "asked"),
              1);
}

// Near misses: a dodge then a cringe before the same car within 3 s are one scare; another car
// is another. The host's own dodge event goes out and its cringe plays.
TEST(NearMissLines, ADodgeAndACringeBeforeOneCarAreOneRoll)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "[gameplay]\nnear_miss_chance=100\n",
                                   Lines(dir, "late") +
                                       "--frames 9 --dialog 1:98 --ped-dodge 5 --ped-cringe 6 --ped-dodge 7:2");
    ASSERT_TRUE(p.Ended());
    const auto peds = p.Tagged("ped");
    ASSERT_EQ(peds.size(), 3u);
    EXPECT_EQ(peds[0].Get("triggered"), "209:" + peds[0].Get("object")) << "the host's own dodge event";
    EXPECT_EQ(peds[1].Get("triggered"), "none");
    EXPECT_EQ(peds[1].Num("cringed"), 1u) << "the host's own cringe";
    for (const auto& e : peds) EXPECT_EQ(e.Get("regs"), "ok") << e.line;
    EXPECT_EQ(Asked(p), (std::vector<uint32_t>{kNearMissEvent, kNearMissEvent}));
    EXPECT_TRUE(p.Logged("[nearmiss] a pedestrian dodged the car - asked for the driver's MissP line (59 line(s) "
                         "mapped)."));
    EXPECT_TRUE(p.Logged("[nearmiss] session: 59 driver line(s) given the MissP event at start-up; 2 dodge + 1 cringe "
                         "event(s) = 2 scare(s), 0 on foot (no line), 2 won the roll, 2 asked of the dialog system, 0 "
                         "with no dialog system."));
}

TEST(NearMissLines, OnFootOrAtChanceZeroNoLineIsAsked)
{
    struct Case {
        const char* what;
        const char* ini;
        const char* args;
        const char* session;
    };
    const Case cases[] = {
        {"on foot", "[gameplay]\nnear_miss_chance=100\n", "--cam-target character ",
         "2 dodge + 0 cringe event(s) = 2 scare(s), 2 on foot (no line), 0 won the roll, 0 asked"},
        {"chance 0", "[gameplay]\nnear_miss_chance=0\n", "",
         "2 dodge + 0 cringe event(s) = 2 scare(s), 0 on foot (no line), 0 won the roll, 0 asked"},
    };
    for (const Case& c : cases) {
        harness::GameDir dir;
        const game::Play p =
            game::Run(dir, c.ini, Lines(dir, "late") + c.args + "--frames 8 --dialog 1:98 --ped-dodge 5 --ped-dodge 6:2");
        ASSERT_TRUE(p.Ended()) << c.what;
        EXPECT_TRUE(Asked(p).empty()) << c.what;
        EXPECT_EQ(p.CountStarting(std::string("[nearmiss] session: 59 driver line(s) given the MissP event at start-up; ") +
                                  c.session),
                  1)
            << c.what;
    }
}

// Wrecks: a car the player destroys in free roam asks the wreck line; in a mission, on foot or
// destroyed by something else (event 97) nothing is asked. The host's own event goes out.
TEST(NearMissLines, AWreckInFreeRoamAsksTheDriversLine)
{
    struct Case {
        const char* what;
        const char* args;
        std::vector<uint32_t> asked;
        const char* counts;
    };
    const Case cases[] = {
        {"free roam", "--mission-free-roam 1 --wreck 5:1", {kWreckEvent},
         "1 car(s) destroyed by the player, 0 on foot (the game's own line), 0 in a mission (no line), 1 won the roll, 1 "
         "asked"},
        {"a mission", "--mission-free-roam 0 --wreck 5:1", {},
         "1 car(s) destroyed by the player, 0 on foot (the game's own line), 1 in a mission (no line), 0 won"},
        {"on foot", "--mission-free-roam 1 --cam-target character --wreck 5:1", {},
         "1 car(s) destroyed by the player, 1 on foot (the game's own line), 0 in a mission (no line), 0 won"},
        {"not the player", "--mission-free-roam 1 --wreck-other 5:1", {},
         "0 car(s) destroyed by the player, 0 on foot"},
    };
    for (const Case& c : cases) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "", Lines(dir, "late") + "--frames 7 --dialog 1:98 " + c.args);
        ASSERT_TRUE(p.Ended()) << c.what;
        const auto wrecks = p.Tagged("wreck");
        ASSERT_EQ(wrecks.size(), 1u) << c.what;
        const std::string event = std::string(c.what) == "not the player" ? "97:" : "98:";
        EXPECT_EQ(wrecks[0].Get("triggered"), event + wrecks[0].Get("car")) << c.what;
        EXPECT_EQ(wrecks[0].Get("regs"), "ok") << c.what;
        EXPECT_EQ(Asked(p), c.asked) << c.what;
        EXPECT_EQ(p.CountStarting(std::string("[nearmiss] wreck lines: 42 line(s) given the event at start-up; ") +
                                  c.counts),
                  1)
            << c.what;
    }
}

// Each site's check: the feature's line, and no site changed; a mismatch of the traffic, found
// exit or wreck ranges leaves the rest in.
TEST(NearMissLines, EachSiteThatDiffersStandsItsPartDown)
{
    struct Case {
        const char* poke;
        const char* line;
        bool installed;
    };
    const Case cases[] = {
        {"4D24AA:75", "[nearmiss] DialogLine::matchEventField at 004D24B4 does not match retail - standing down.", false},
        {"4D24CF:8B", "[nearmiss] DialogLine::matchEventField at 004D24B4 does not match retail - standing down.", false},
        {"4FA239:0C", "[nearmiss] NPCController::PerformDodge at 004FA237 does not match retail - standing down.", false},
        {"4FA0E5:6B", "[nearmiss] NPCController::PerformCringe at 004FA0E0 does not match retail - standing down.", false},
        {"4D233C:03",
         "[nearmiss] traffic lines: DialogLine::parseResourceFilename at 004D233B / 004D2450 does not match retail - off.",
         true},
        {"4D245F:41",
         "[nearmiss] traffic lines: DialogLine::parseResourceFilename at 004D233B / 004D2450 does not match retail - off.",
         true},
        {"4D24DA:5B --poke 4D24DB:5E",  // pop ebx; pop esi: the two saved registers swapped
        
         "[nearmiss] traffic lines: matchEventField's exit at 004D24D2 does not match retail - no crash lines from "
         "traffic drivers.",
         true},
        {"4EB631:63", "[nearmiss] wreck lines: Vehicle::PostSubstepUpdate at 004EB627 / 004EB66B does not match retail - off.",
         true},
        {"4EB66D:60", "[nearmiss] wreck lines: Vehicle::PostSubstepUpdate at 004EB627 / 004EB66B does not match retail - off.",
         true},
    };
    for (const Case& c : cases) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "[gameplay]\nnear_miss_chance=100\n",
                                       Lines(dir, "late") + "--frames 7 --dialog 1:98 --ped-dodge 5 --poke " + c.poke);
        ASSERT_TRUE(p.Ended()) << c.poke;
        EXPECT_TRUE(p.Logged(c.line)) << c.poke;
        EXPECT_EQ(p.CountStarting("[nearmiss] installed at 004D24B4 + 004FA247: "), c.installed ? 1 : 0) << c.poke;
        const auto events = LineEvents(p);
        // Not installed: the no-match exit and the dodge's call as they came, so no line is
        // mapped and a dodge asks nothing.
        EXPECT_EQ(CountWithEvent(events, "d_missp_kesh_", kNearMissEvent), c.installed ? 59 : 0) << c.poke;
        EXPECT_EQ(Asked(p).size(), c.installed ? 1u : 0u) << c.poke;
    }
}

}  // namespace
