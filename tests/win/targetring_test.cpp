// The mission target ring in the stand-in host with the real DLL, the stand-in launcher loaded
// and the companion mod ticked in its registry: mission cars come to the host's moving-sound
// manager (HandleEvent), whose mission path gives a car its engine only and whose traffic path a
// traffic sound player; a "cCell" car has an overlay sound, the ring. The record says which path
// each car took with which sound set, and which car each player sounds. Every test of this
// binary holds the ctest lock on the launcher's registry keys.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "population_session.h"
#include "record_checks.h"

namespace {

using popsession::LevelAt;
using popsession::Session;
using popsession::VanillaPlus;

constexpr char kInstalled[] =
    "[targetring] installed at 004D5A7E / 004D5AA1: a mission vehicle with an overlay sound (the cell phone cars' ring ...) "
    "is heard (engine + overlay through the traffic sound path), ON. The ring sounds themselves come from the Models mod.";
// The game's own five players, without the sound slots.
constexpr char kHostFive[] = "[gameplay]\ntraffic_sound_slots=5\n";

struct Mod {
    bool launcher = true;
    bool ticked = true;
};

Session Play(const std::string& debug, const std::string& args, const std::string& more = "", Mod mod = {})
{
    harness::LauncherRegistry registry;
    if (mod.ticked) {
        EXPECT_TRUE(registry.EnableModelsMod());
    }
    harness::GameDir dir;
    if (mod.launcher) {
        EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
        EXPECT_TRUE(dir.CopyModelsModIn());
    }
    // Never empty: with a folder of its own the session writes veltra.ini only from these.
    return popsession::Play({"log=1\n" + debug, args, more}, &dir);
}

// Each mission car's ring_event lines: path and sound set, "remove" for a removal.
std::vector<std::string> Events(const Session& s, const std::string& car)
{
    std::vector<std::string> out;
    for (const auto& e : s.Tagged("ring_event")) {
        if (e.Get("car") != car) continue;
        out.push_back(e.Get("kind") == "remove" ? "remove" : e.Get("path") + ":" + e.Get("set"));
    }
    return out;
}

const std::vector<std::string> kTraffic = {"traffic:cell_target"};
const std::vector<std::string> kEngineOnly = {"mission:mission"};

std::string Report(int events, int routed, int engineOnly, int taken)
{
    return "[targetring] session: " + std::to_string(events) + " mission vehicle(s) given a sound, " + std::to_string(routed) +
           " through the traffic path with their overlay, " + std::to_string(engineOnly) +
           " left engine-only for want of a slot; " + std::to_string(taken) + " slot(s) taken from traffic.";
}

TEST(TargetRing, APhoneCarIsHeardThroughATrafficPlayerWithItsRing)
{
    const Session s = Play("", "--frames 6 --sound-manager 2 --mission-car 3:cCellA:40:0 --mission-car 4:cVan:50:0");
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged(kInstalled));
    EXPECT_EQ(Events(s, "m0"), kTraffic) << "the phone car's overlay comes with the traffic path";
    EXPECT_EQ(Events(s, "m1"), kEngineOnly) << "a car without an overlay keeps the host's own path";
    const auto added = s.Tagged("ring_event");
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added[0].Get("player"), "0") << "the first free player";
    EXPECT_TRUE(s.Logged("[targetring] mission vehicle id 100 takes the traffic sound path: engine + its overlay."));
    EXPECT_TRUE(s.Logged(Report(2, 1, 0, 0)));
    const auto query = rec::First(s.events, "ring_query");
    ASSERT_TRUE(rec::HasFields(query, {"count", "bad_argument"}));
    EXPECT_EQ(query->Num("count"), 2u) << "one settings query a car";
    EXPECT_EQ(query->Num("bad_argument"), 0u) << "its stack argument 0";
    const auto frames = s.Tagged("ring_frame");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().Get("cars"), "m0:traffic,m1:engine");
}

TEST(TargetRing, AFifthPhoneCarWhileFourAreRoutedStaysEngineOnly)
{
    std::string cars;
    for (int i = 0; i < 5; ++i) cars += " --mission-car 3:cCellA:" + std::to_string(40 + i) + ":0";
    const Session s = Play("", "--frames 5 --sound-manager 2" + cars);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Events(s, "m" + std::to_string(i)), kTraffic) << i;
    EXPECT_EQ(Events(s, "m4"), kEngineOnly);
    EXPECT_EQ(s.Starting("[targetring] mission vehicle id 104 has an overlay sound, but 4 mission cars already hold a traffic "
                         "sound player - engine only.")
                  .size(),
              1u);
    EXPECT_TRUE(s.Logged(Report(5, 4, 1, 0)));
}

TEST(TargetRing, WithoutTheModOrWithItsBitOffNothingIsRouted)
{
    const struct {
        const char* name;
        const char* more;
        Mod mod;
        const char* installed;  // the install's switch, as the line ends
    } cases[] = {
        {"the mod not ticked", "", {true, false}, "ON."},
        {"no launcher", "", {false, true}, "ON."},
        {"[art] cell_car_ring off", "[art]\ncell_car_ring=0\n", {}, "off ([art] cell_car_ring = 0)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play("", "--frames 5 --sound-manager 2 --mission-car 3:cCellA:40:0", c.more, c.mod);
        EXPECT_EQ(Events(s, "m0"), kEngineOnly);
        EXPECT_TRUE(s.Starting("[targetring] mission vehicle id").empty());
        EXPECT_TRUE(s.Logged(Report(1, 0, 0, 0)));
        const auto installed = s.Starting("[targetring] installed at 004D5A7E / 004D5AA1:");
        ASSERT_EQ(installed.size(), 1u);
        EXPECT_NE(installed[0].find(std::string("traffic sound path), ") + c.installed), std::string::npos) << installed[0];
    }
}

TEST(TargetRing, ARemovalFreesTheListsEntryAndThePlayer)
{
    // m0 routed, then removed; four more phone cars: all four are routed only if m0's entry was
    // freed, and m1 takes m0's player only if the traffic path let go of it
    std::string cars = " --mission-car 3:cCellA:40:0 --remove-car 5:0";
    for (int i = 0; i < 4; ++i) cars += " --mission-car 7:cCellA:" + std::to_string(50 + i) + ":0";
    const Session s = Play("", "--frames 8 --sound-manager 2" + cars);
    EXPECT_EQ(Events(s, "m0"), (std::vector<std::string>{"traffic:cell_target", "remove"}));
    const auto released = s.Tagged("ring_release");
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].Get("car"), "m0");
    EXPECT_EQ(released[0].Get("free"), "1");
    EXPECT_EQ(released[0].Get("during"), "remove") << "the removal itself lets go of the traffic path";
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(Events(s, "m" + std::to_string(i)), kTraffic) << i;
    std::string m1Player;
    for (const auto& e : s.Tagged("ring_event"))
        if (e.Get("car") == "m1") m1Player = e.Get("player");
    EXPECT_EQ(m1Player, "0") << "the player m0 had";
    EXPECT_TRUE(s.Logged(Report(5, 5, 0, 0)));
    const auto frames = s.Tagged("ring_frame");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().Get("cars"), "m0:gone,m1:traffic,m2:traffic,m3:traffic,m4:traffic");
}


TEST(TargetRing, AnySiteNotAsShippedLeavesTheManagerAsItCame)
{
    const struct {
        const char* name;
        const char* poke;
    } cases[] = {
        {"the mission path", "4D5A7E:90"},  {"the traffic path", "4D5AB3:01"}, {"the removal's path", "4D5A9B:90"},
        {"the removal", "4D5E21:90"},       {"the traffic release", "4D5DA0:90"}, {"the settings query", "4D5FFB:4A"},
        {"the traffic add's call", "4D5ABE:5F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // the game's own five players: the sound slots leave the release's walk as shipped
        const Session s = Play("", std::string("--frames 2 --poke ") + c.poke, kHostFive);
        EXPECT_EQ(s.Faults(), 0u);
        EXPECT_TRUE(s.Logged("[targetring] MovingSoundManager::HandleEvent at 004D5A7E does not match retail - mission "
                             "targets keep their engine-only sound."));
        EXPECT_TRUE(s.Starting("[targetring] installed").empty());
        const auto sites = s.Tagged("ring_sites");
        ASSERT_EQ(sites.size(), 2u);
        for (const char* site : {"event", "remove", "release", "settings"})
            EXPECT_EQ(sites[1].Get(site), sites[0].Get(site)) << site;
    }
}

// The lifted level from frame 5, no spawns of the game's own, the manager built at frame 6.
std::string Level(const std::string& more)
{
    return "--frames 12 --spawn-from 100000 --sound-manager 6 " + more + LevelAt(5, VanillaPlus(12));
}
constexpr char kTrafficIni[] = "traffic_max=12\ntraffic_preset=1\ntraffic_diag=1\n";

TEST(TargetRing, WithEveryPlayerBusyTheFarthestCarsPlayerIsTaken)
{
    // five traffic cars 150..190 m along x hold the five players; the phone car 100 m along x is
    // 50, 60, 70, 90 and 80 m from them: the 190 m car's player (3) is the farthest
    const Session s = Play(kTrafficIni, Level("--sound-cars 8:150,160,170,190,180 --mission-car 10:cCellA:100:0"), kHostFive);
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_EQ(Events(s, "m0"), kTraffic);
    EXPECT_EQ(s.Starting("[targetring] traffic sound slot 3 taken from a traffic car 90 m away.").size(), 1u);
    const auto added = s.Tagged("ring_event");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].Get("player"), "3");
    EXPECT_TRUE(s.Logged(Report(1, 1, 0, 1)));
    const auto frames = s.Tagged("ring_frame");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().Get("players"), "t0,t1,t2,m0,t4");
}

TEST(TargetRing, TheSoundWatchdogNeverTakesARoutedCarsPlayer)
{
    // the phone car takes the first player before the traffic comes; the cars take the other
    // four in slot order; the 190 m and the 3 m car go unheard. The watchdog's check gives the
    // 3 m car a player: not the phone car's, which it never saw among the traffic, but the
    // farthest traffic car's (180 m, player 4)
    const Session s = Play(kTrafficIni,
                           Level("--mission-car 7:cCellA:100:0 --sound-cars 8:150,160,170,180,190,3") +
                               " --until \"log:[sndwd] rebound player \"",
                           kHostFive);
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_EQ(Events(s, "m0"), kTraffic);
    EXPECT_EQ(s.Starting("[sndwd] rebound player 4 to car @").size(), 1u)
        << testing::PrintToString(s.Starting("[sndwd] rebound player"));
    const auto frames = s.Tagged("ring_frame");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().Get("players"), "m0,t0,t1,t2,t5");
    EXPECT_EQ(frames.back().Get("cars"), "m0:traffic");
}

}  // namespace
