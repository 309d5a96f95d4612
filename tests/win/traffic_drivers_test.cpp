// The traffic drivers in the stand-in host with the real DLL: the host's SetupDriver (its stack
// cookie, the stand-in's characters) seats whom the sweep writes into a car's driver name field;
// the record has every SetupDriver call (the car, the name, the driver it made) and the drivers
// of the cars on the road each frame. The oracle is the driver table, the level's protagonist,
// the bound characters, the stand-in's suppress list and the sweep's rules (one change a run of
// 300 ms, none while the loader is busy, ten failed adds and no more).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::FrontAt;
using popsession::LevelAt;
using popsession::Play;
using popsession::Session;
using popsession::VanillaPlus;

// The rows of the driver table the level 2 Vanilla+ roster drives (cCube, cBone, cLimo), and the
// townsfolk after them, as the rules list a car's candidates.
struct Row {
    const char* car;
    std::vector<std::string> candidates;  // own, second own, substitutes A and B
};
const Row kRows[] = {
    {"cCube", {"sail3", "sail4", "const1"}},
    {"cBone", {"bum", "rednk2", "male6"}},
    {"cLimo", {"busm2", "busm1", "male2"}},
};
const char* const kTownsfolk[] = {"male1", "male2", "male3", "male4", "male5", "male6", "fem1", "fem2", "fem3", "fem4",
                                  "busm1", "busm2", "busw1", "const1", "const2", "farmr1", "rednk1", "rednk2", "joger1",
                                  "joger2", "sail1", "sail2", "sail3", "sail4", "olady1", "olady2", "olady3", "bum", "teen",
                                  "mobstr"};

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> Candidates(const std::string& car)
{
    for (const Row& r : kRows)
        if (Lower(r.car) == Lower(car)) {
            std::vector<std::string> out = r.candidates;
            for (const char* t : kTownsfolk)
                if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
            return out;
        }
    return {};
}

std::vector<std::string> Split(const std::string& text, char by)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t next = text.find(by, at);
        if (next == std::string::npos) next = text.size();
        if (next > at) out.push_back(text.substr(at, next - at));
        at = next + 1;
    }
    return out;
}

// One SetupDriver call as the stand-in saw it.
struct Call {
    int frame;
    unsigned long tick;
    std::string model, name;
    unsigned long long vehicle, driver;
    int kind;
};
std::vector<Call> Calls(const Session& s)
{
    std::vector<Call> out;
    for (const auto& e : s.Tagged("setup_driver"))
        out.push_back({static_cast<int>(e.Num("frame")), static_cast<unsigned long>(std::stoul(e.Get("tick"))), e.Get("model"),
                       e.Get("name"), e.Num("vehicle"), e.Num("driver"), std::stoi(e.Get("kind"))});
    return out;
}

// The seats the sweep made: the calls that named a driver (the host's own calls at the pool's
// build name none).
std::vector<Call> Seats(const Session& s)
{
    std::vector<Call> out;
    for (const Call& c : Calls(s))
        if (c.name != "-") out.push_back(c);
    return out;
}

// The level 2 roster in Vanilla+ (12 models dealt over the pool, cCube, cBone and cLimo among
// them), played in real time until `until` is logged.
std::string LevelTwo(const std::string& until, const std::string& more = "")
{
    return " --realtime --frames 10 --traffic-group 2 --drivers" + more + LevelAt(5, VanillaPlus(12)) + " --until \"" + until +
           "\"";
}
constexpr char kIni[] = "traffic_max=12\ntraffic_preset=1\nvc_ring_cap=0\ntraffic_variety=1\ntraffic_diag=1\n";

// The "drivers" lines: at each frame, the named driver of each car on the road.
struct OnRoad {
    int frame;
    std::vector<std::pair<std::string, std::string>> cars;  // model, driver ("-" none)
};
std::vector<OnRoad> Drivers(const Session& s)
{
    std::vector<OnRoad> out;
    for (const auto& e : s.Tagged("drivers")) {
        OnRoad r{static_cast<int>(e.Num("frame")), {}};
        if (e.Get("cars") != "-")
            for (const std::string& car : Split(e.Get("cars"), ',')) {
                const std::vector<std::string> f = Split(car, ':');
                if (f.size() >= 3) r.cars.push_back({f[1], f[2]});
            }
        out.push_back(r);
    }
    return out;
}

TEST(TrafficDrivers, CharacterCarsGetTheirOwnCharacterOrAStandInOneChangeARun)
{
    // Four seats: the character cars on the road and the ones that come after.
    const Session s = Play({kIni, LevelTwo("logs:4:(L2")});
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[driver] NPC traffic drivers armed (38 picks, protagonist masked per level)."));
    EXPECT_TRUE(s.Logged("[driver] L2 suppresses 0 characters; of our 38 picks 0 are blocked and 38 remain as stand-ins: bum "
                         "sail3 drummet mobstr farmr1 dugray tibo dunvik wendham brannt lkp digsby waspino male2 krell dovan "
                         "lushby kesh oldwin dovan busm2 pell rumb eld tovia grelik bozwel tully zeb zapek dovan kesh mobstr "
                         "vaxel const1 dalquin dovan lanwicke"));
    const auto pool = rec::First(s.events, "pool_drivers");
    ASSERT_TRUE(pool.has_value());
    EXPECT_EQ(pool->Num("seated"), 29u) << "outside another mod's world the host's own calls give every pool car its driver";
    EXPECT_EQ(pool->Num("kept"), 1u);

    const std::vector<Call> seats = Seats(s);
    ASSERT_GE(seats.size(), 4u);
    std::set<std::string> firstOfModel;
    unsigned own = 0, standIns = 0;
    for (size_t i = 0; i < seats.size(); ++i) {
        const Call& c = seats[i];
        SCOPED_TRACE(c.model + " -> " + c.name);
        const std::vector<std::string> cands = Candidates(c.model);
        ASSERT_FALSE(cands.empty()) << "only a car with a row of the table gets a named driver";
        EXPECT_NE(std::find(cands.begin(), cands.end(), c.name), cands.end());
        EXPECT_NE(c.driver, 0u) << "every name of these rows can load";
        EXPECT_EQ(c.kind, 0) << "nothing is suppressed on this level";
        // The first car of a model gets its own character: nobody else drives him yet.
        if (firstOfModel.insert(c.model).second) {
            EXPECT_EQ(c.name, cands[0]);
        }
        ++(c.name == cands[0] ? own : standIns);
        if (i > 0) {
            EXPECT_GE(c.tick - seats[i - 1].tick, 300u) << "one change every 300 ms at most";
        }
    }
    // Never one character in two cars at once, and every named driver is his car's.
    for (const OnRoad& r : Drivers(s)) {
        std::set<std::string> names;
        for (const auto& car : r.cars) {
            if (car.second == "npd" || car.second == "-") continue;
            const std::vector<std::string> cands = Candidates(car.first);
            EXPECT_NE(std::find(cands.begin(), cands.end(), car.second), cands.end()) << car.first << " " << car.second;
            EXPECT_TRUE(names.insert(car.second).second) << car.second << " drives two cars at frame " << r.frame;
        }
    }
    char census[256];
    snprintf(census, sizeof census, "[driver] census: %u cars got their OWN character, %u took a stand-in.", own, standIns);
    const auto lines = s.Starting(census);
    EXPECT_EQ(lines.size(), 1u) << census;
}

TEST(TrafficDrivers, AnOwnCharacterOnTheLevelsSuppressListIsForcedPastIt)
{
    const Session s = Play({kIni, LevelTwo("logs:3:(L2", " --suppress 1:sail3+bum+nobody")});
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[driver] L2 suppresses 3 characters; of our 38 picks 2 are blocked and 36 remain as stand-ins: "
                         "drummet mobstr farmr1 dugray tibo dunvik wendham brannt lkp digsby waspino male2 krell dovan lushby "
                         "kesh oldwin dovan busm2 pell rumb eld tovia grelik bozwel tully zeb zapek dovan kesh mobstr vaxel "
                         "const1 dalquin dovan lanwicke"));
    const std::vector<Call> seats = Seats(s);
    ASSERT_GE(seats.size(), 3u);
    for (const Call& c : seats) {
        SCOPED_TRACE(c.model + " -> " + c.name);
        const bool suppressed = c.name == "sail3" || c.name == "bum";
        EXPECT_EQ(c.kind, suppressed ? 2 : 0) << "a suppressed name is marked forced in the driver kind";
        if (suppressed) {
            EXPECT_TRUE(s.Logged("[driver] " + c.model + " -> " + c.name +
                                 " (L2; own character, forced past this level's suppress list - not on screen)"));
        }
    }
}

TEST(TrafficDrivers, NoSeatWhileTheLoaderIsBusy)
{
    // The loader streams from frame 1 for 80 real-time frames (over a second), so the level's
    // drivers, due from its load at frame 5, all wait for it however fast the machine draws.
    constexpr int kFrom = 1, kFrames = 80;
    const Session s = Play({kIni, LevelTwo("logs:3:(L2", " --ped-loader-busy " + std::to_string(kFrom) + ":" + std::to_string(kFrames))});
    EXPECT_EQ(s.Faults(), 0u);
    const std::vector<Call> seats = Seats(s);
    ASSERT_FALSE(seats.empty());
    for (const Call& c : seats) EXPECT_GE(c.frame, kFrom + kFrames) << c.model << " seated at frame " << c.frame;
    // At most one line every 5 s of the loader's work (and the 400 ms after it that still count
    // as busy), by the stand-in's clock.
    unsigned long first = 0, last = 0;
    for (const auto& e : s.Tagged("drivers")) {
        const int frame = static_cast<int>(e.Num("frame"));
        const unsigned long tick = std::stoul(e.Get("tick"));
        if (frame == kFrom) first = tick;
        if (frame == kFrom + kFrames) last = tick;
    }
    ASSERT_NE(last, 0u);
    const size_t most = 1 + (last - first + 400) / 5000;
    const size_t lines = s.Starting("[driver] add deferred").size();
    EXPECT_TRUE(s.Logged("[driver] add deferred - engine loader busy (zone/road streaming first)."));
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, most) << "at most one line every 5 s";
}

TEST(TrafficDrivers, TheTenthFailedAddGivesUpWithOneLine)
{
    const Session s = Play({kIni, LevelTwo("log:stand-ins tried on L2", " --unloadable all")});
    EXPECT_EQ(s.Faults(), 0u);
    std::map<unsigned long long, std::vector<std::vector<std::string>>> runs;  // per car, its runs of adds
    std::map<unsigned long long, std::string> models;
    for (const Call& c : Seats(s)) {
        EXPECT_EQ(c.driver, 0u);
        auto& r = runs[c.vehicle];
        const std::vector<std::string> cands = Candidates(c.model);
        if (r.empty() || (!cands.empty() && c.name == cands[0])) r.emplace_back();  // a fresh slot starts with the own
        r.back().push_back(c.name);
        models[c.vehicle] = c.model;
    }
    size_t gaveUp = 0;
    for (const auto& car : runs) {
        const std::vector<std::string> cands = Candidates(models[car.first]);
        for (const auto& run : car.second) {
            SCOPED_TRACE(models[car.first]);
            ASSERT_LE(run.size(), 10u) << "no 11th add";
            // each failed add passes over one more of the candidates, in their order
            EXPECT_EQ(run, std::vector<std::string>(cands.begin(), cands.begin() + static_cast<long>(run.size())));
            gaveUp += run.size() == 10;
        }
    }
    EXPECT_GE(gaveUp, 1u);
    size_t lines = 0;
    for (const Row& r : kRows)
        lines += s.Starting(std::string("[driver] ") + r.car + ": 10 stand-ins tried on L2, none usable - car keeps its vanilla "
                                                             "look.").size();
    EXPECT_EQ(lines, gaveUp) << "one line for each car that gave up";
}

TEST(TrafficDrivers, ACharacterOnFootNearThePlayerIsNotPutInACar)
{
    // bum stands on foot beside the player's start; townsfolk are checked too once drivers are
    // not kept. cBone's own driver is bum: its cars get the next candidate, rednk2.
    const Session s = Play({std::string(kIni) + "traffic_driver_keep=0\n",
                            LevelTwo("log:[driver] cBone -> ", " --on-foot bum:3:2")});
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[driver] veto: bum is nearby (1 within 250 units, 0 ours)."));
    bool bone = false;
    for (const Call& c : Seats(s)) {
        EXPECT_NE(c.name, "bum") << c.model;
        if (c.model == "cBone") {
            bone = true;
            EXPECT_EQ(c.name, "rednk2");
        }
    }
    EXPECT_TRUE(bone);
    EXPECT_TRUE(s.Logged("[driver] cBone -> rednk2 (L2; stand-in because bum is already on screen)"));
}

TEST(TrafficDrivers, ACharacterPinnedToHisPavementOnThisLevelStaysOutOfTrafficCars)
{
    // sail3, cCube's own driver and one of the townsfolk, is pinned to path 0 of level 2 (the
    // town's table as the loose copy); level 2's zone file loads at frame 2, before the first
    // seat, so level 2 is the current one when the sweep asks. cCube gets its second own, sail4.
    harness::GameDir dir;
    ASSERT_TRUE(dir.CopyIn("town\\veltra_ped_paths.txt", "veltra_ped_paths.txt"));
    const Session s = Play({std::string(kIni) + "loose_data=1\nlevel_load_diag=1\npin_traffic_priority=1\nped_pin=2:sail3:0\n",
                            LevelTwo("log:[driver] cCube -> ", " --level-at 1 --zone-load 2:art\\l2z1")},
                           &dir);
    EXPECT_EQ(s.Faults(), 0u);
    ASSERT_TRUE(s.Logged("[pedvar] pin 1: \"sail3\" on L2 path 0 (8 points, within 8m of it)."));
    EXPECT_EQ(s.Starting("[driver] sail3 is pinned on foot on L2: kept out of traffic cars here.").size(), 1u)
        << "once for the name, however many cars ask";
    bool cube = false;
    for (const Call& c : Seats(s)) {
        EXPECT_NE(c.name, "sail3") << c.model << " at frame " << c.frame;
        if (c.model == "cCube" && !cube) {
            cube = true;
            EXPECT_EQ(c.name, "sail4");
        }
    }
    EXPECT_TRUE(cube);
    for (const OnRoad& r : Drivers(s))
        for (const auto& car : r.cars) EXPECT_NE(car.second, "sail3") << car.first << " at frame " << r.frame;
}

TEST(TrafficDrivers, AnotherModsJumpAtSetupDriverLeavesTheDriversOut)
{
    // Another mod's jump in front of SetupDriver, in another mod's world where the gate would go.
    const Session s = Play({std::string(kIni) + "foreign_world=0\ntraffic_conflict_seen=1\nforeign_allow=PoolSize\n",
                            LevelTwo("logs:3:[traffic] tm=", " --setupdriver-mod")});
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[driver] SetupDriver sig mismatch; NPC drivers disabled."));
    EXPECT_TRUE(s.Starting("[driver] NPC traffic drivers armed").empty());
    EXPECT_TRUE(s.Starting("[driver] foreign world").empty()) << "no gate over bytes that are not the expected ones";
    EXPECT_TRUE(Seats(s).empty());
    const auto pool = rec::First(s.events, "pool_drivers");
    ASSERT_TRUE(pool.has_value());
    EXPECT_EQ(pool->Num("seated"), 29u) << "the host's own calls reach its own SetupDriver";
    EXPECT_EQ(s.Site("end", "setupdriver"), s.Site("start", "setupdriver")) << "the host as it came";
    EXPECT_EQ(s.Site("start", "setupdriver").substr(0, 2), "E9");
}

TEST(TrafficDrivers, SwitchedOffNoCarGetsANamedDriver)
{
    const Session s = Play({std::string(kIni) + "npc_drivers=0\n", LevelTwo("logs:3:[traffic] tm=")});
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(Seats(s).empty());
}

TEST(TrafficDrivers, InAnotherModsWorldPoolCarsStartDriverlessUntilSeated)
{
    const Session s = Play({std::string(kIni) + "foreign_world=0\ntraffic_conflict_seen=1\nforeign_allow=PoolSize\n",
                            LevelTwo("logs:3:(L2")});
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[driver] foreign world: pool cars start driverless (the map's cast already fills most of the 60 NPC "
                         "slots); drivers are seated only on cars that go on the road."));
    const auto pool = rec::First(s.events, "pool_drivers");
    ASSERT_TRUE(pool.has_value());
    EXPECT_EQ(pool->Num("seated"), 0u) << "the host's own calls for its traffic cars are skipped";
    EXPECT_EQ(pool->Num("kept"), 1u) << "and return to the host with its stack and registers as SetupDriver's own end leaves them";
    EXPECT_EQ(s.Starting("[driver] foreign world: engine driver for traffic car ").size(), 3u) << "the first 3 logged";
    const std::vector<Call> seats = Seats(s);
    ASSERT_GE(seats.size(), 3u);
    for (const Call& c : seats) EXPECT_NE(c.driver, 0u) << c.model << ": our own seat goes through the gate";
    for (const OnRoad& r : Drivers(s))
        for (const auto& car : r.cars)
            if (Candidates(car.first).empty()) {
                EXPECT_EQ(car.second, "-") << car.first << " at frame " << r.frame;
            }
}

}  // namespace
