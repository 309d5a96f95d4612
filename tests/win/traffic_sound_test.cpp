// The traffic sound players in the stand-in host with the real DLL: the game's own five, given
// to the first cars that ask, and the watchdog that moves one to the nearest unheard car. The
// cars ask each frame in pool slot order; the record says which car each player sounds.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::LevelAt;
using popsession::Play;
using popsession::Session;
using popsession::VanillaPlus;

constexpr char kInstalled[] =
    "[sndwd] traffic sound watchdog installed (rebinds the traffic sound players to the nearest of 15 active cars).";
constexpr char kCaptured[] = "[sndwd] 5 traffic sound players captured (bank @";
// The game's own five players, without the sound slots.
constexpr char kHostFive[] = "[gameplay]\ntraffic_sound_slots=5\n";

// The lifted level from frame 5, no spawns of the game's own, the manager built at frame 6 and,
// after frame 8's update, six cars on the road: the first five 150..190 m from the camera (the fourth the
// farthest), the sixth 3 m from it.
std::string Scene(const std::string& more, const std::string& until)
{
    return "--frames 12 --spawn-from 100000 --sound-manager 6 --sound-cars 8:150,160,170,190,180,3 " + more +
           LevelAt(5, VanillaPlus(12)) + (until.empty() ? "" : " --until \"log:" + until + "\"");
}

TEST(SoundWatchdog, WithFivePlayersOnFarCarsTheFarthestGoesToTheCarByTheCamera)
{
    const struct {
        const char* name;
        const char* key;
        const char* more;
        const char* line;   // the install's line
        bool rebinds;
    } cases[] = {
        {"retail", "", "", kInstalled, true},
        {"another module's jump at TriggerEvent", "", "--trigger-foreign",
         "[sndwd] TriggerEvent is hooked by another module (a jmp at its head - Dravik' launcher); calling through it.", true},
        {"switched off", "snd_watchdog=0\n", "", "[sndwd] disabled by snd_watchdog=0; vanilla first-come binding.", false},
        // push edi where the constructor pushes esi: another build
        {"constructor not retail", "", "--poke 4D62C0:57", "[sndwd] TrafficSoundPlayer ctor sig mismatch; watchdog disabled.",
         false},
        // push edx where TriggerEvent pushes ebx, and no jump
        {"TriggerEvent not retail", "", "--poke 432AD0:52",
         "[sndwd] TriggerEvent sig mismatch (and not a jmp hook); watchdog disabled.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({std::string("traffic_max=12\ntraffic_preset=1\ntraffic_diag=1\n") + c.key,
                                Scene(c.more, c.rebinds ? "[sndwd] rebound player " : ""), kHostFive});
        EXPECT_EQ(s.Faults(), 0u);
        EXPECT_TRUE(s.Logged(c.line)) << testing::PrintToString(s.Starting("[sndwd]"));
        const auto frames = s.Tagged("sound_frame");
        ASSERT_FALSE(frames.empty());
        // first come: the five far cars, in slot order
        bool firstCome = false;
        for (const auto& f : frames)
            if (f.Num("frame") == 8) {
                EXPECT_EQ(f.Get("cars"), "0:0,1:1,2:2,3:3,4:4") << f.line;
                firstCome = true;
            }
        EXPECT_TRUE(firstCome);
        const auto triggers = s.Tagged("trigger");
        if (c.rebinds) {
            EXPECT_EQ(frames.back().Get("cars"), "0:0,1:1,2:2,3:5,4:4") << "the player on the 190 m car took the 3 m one";
            ASSERT_EQ(triggers.size(), 1u) << "one event 0E4h of the watchdog's";
            EXPECT_EQ(triggers[0].Get("slot"), "5");
            EXPECT_EQ(s.Starting("[sndwd] rebound player 3 to car @").size(), 1u);
            const auto rebound = s.Starting("[sndwd] rebound player 3 to car @");
            if (!rebound.empty()) {
                EXPECT_EQ(rebound[0].substr(rebound[0].size() - 17), " (stole farthest)") << rebound[0];
            }
            if (std::string(c.more) == "--trigger-foreign") {
                EXPECT_GE(triggers[0].Num("foreign"), 1u) << "through the other module's code";
            }
            const auto report = s.Starting("[sndwd] session: ");
            ASSERT_EQ(report.size(), 1u);
            EXPECT_NE(report[0].find(" of 5 sound players bound on average, 1 rebinds to a nearer car (1 of them taken from a "
                                     "farther or dead one), "),
                      std::string::npos)
                << report[0];
            EXPECT_EQ(s.Starting(kCaptured).size(), 1u);
        } else {
            EXPECT_EQ(frames.back().Get("cars"), "0:0,1:1,2:2,3:3,4:4") << "first come stays";
            EXPECT_TRUE(triggers.empty());
            EXPECT_TRUE(s.Starting("[sndwd] session: ").empty());
            EXPECT_TRUE(s.Starting(kCaptured).empty());
            EXPECT_EQ(s.Site("end", "sndctor"), s.Site("start", "sndctor")) << "the constructor as it came";
        }
        if (std::string(c.more) != "--trigger-foreign") {
            EXPECT_EQ(s.Site("end", "trigger"), s.Site("start", "trigger")) << "TriggerEvent is only called";
        }
    }
}

// ---- the sound slots
namespace slots {

const char* const kSites[] = {"snd0", "snd1", "snd2", "snd3", "snd4", "snd5", "snd6", "snd7",
                              "snd8", "snd9", "snd10", "sndbuild", "snddestroy", "sndpops"};
constexpr char kNotRetail[] = "[sndslots] MovingSoundManager is not retail's - traffic keeps the game's five sound players.";

std::string Slots(int n)
{
    return "[gameplay]\ntraffic_sound_slots=" + std::to_string(n) + "\n";
}

// Ten cars 60..69 m from the camera ask first, then two at 3 and 4 m: first come the ten far ones
// get the ten players; the watchdog moves the two farthest to the two near cars.
TEST(SndSlots, TenPlayersBuiltWithTheManagerSoundTenCarsAndTheWatchdogWorksOnThem)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\ntraffic_diag=1\n",
                            "--frames 12 --spawn-from 100000 --sound-manager 6 --clip-voices 50 --sound-cars "
                            "8:60,61,62,63,64,65,66,67,68,69,3,4 --until \"logs:2:[sndwd] rebound player \"" +
                                LevelAt(5, VanillaPlus(12)),
                            Slots(10)});
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[sndslots] installed (11 sites + 2 shims): traffic gets 10 sound players (the game ships 5)."));
    EXPECT_EQ(s.Starting("[sndslots] 10 traffic sound players built at ").size(), 1u);
    EXPECT_EQ(s.Starting("[sndwd] the watchdog now works on 10 traffic sound players (bank @").size(), 1u);
    const auto built = s.Tagged("sound_built");
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].Num("horn_players"), 10u) << "the horn timers for the ten";
    EXPECT_EQ(built[0].Num("constructed"), 15u) << "the ten and the game's own five";
    const auto frames = s.Tagged("sound_frame");
    ASSERT_FALSE(frames.empty());
    bool firstCome = false;
    for (const auto& f : frames) {
        EXPECT_EQ(f.Num("host"), 0u) << "the game's own five stay idle: " << f.line;
        if (f.Num("frame") == 8) {
            firstCome = true;
            EXPECT_EQ(f.Num("heard"), 10u) << f.line;
            EXPECT_EQ(f.Num("traffic"), 10u) << f.line;
            EXPECT_EQ(f.Get("cars"), "x:0,x:1,x:2,x:3,x:4,x:5,x:6,x:7,x:8,x:9") << f.line;
        }
    }
    EXPECT_TRUE(firstCome);
    EXPECT_EQ(frames.back().Get("cars"), "x:0,x:1,x:2,x:3,x:4,x:5,x:6,x:7,x:11,x:10")
        << "the 69 m player took the 3 m car, then the 68 m one the 4 m car";
    EXPECT_EQ(frames.back().Num("zero"), 0u) << "every car's getters answered its position";
    EXPECT_TRUE(s.Starting("[sndslots] WARNING").empty());
    EXPECT_TRUE(s.Logged("[sndslots] voices: 50 of 64 clip players in use (a new peak)."));
    EXPECT_TRUE(s.Logged("[sndslots] session: 10 traffic sound players; voices peaked at 50 of 64 clip players (0 check(s) "
                         "found all 64 taken); the game's own five were found in use 0 time(s)."))
        << testing::PrintToString(s.Starting("[sndslots] session"));
}

// Destroyed with the manager (the ten and the five), built again with it.
TEST(SndSlots, DestroyedWithTheManagerAndBuiltAgainWithIt)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\n",
                            "--frames 16 --spawn-from 100000 --sound-manager 6 --sound-destroy 10 --sound-rebuild 12 "
                            "--sound-cars 8:10,11,12,13,14,15,16,17,18,19,20,21" +
                                LevelAt(5, VanillaPlus(12)),
                            Slots(10)});
    EXPECT_EQ(s.Faults(), 0u);
    const auto destroyed = s.Tagged("sound_destroyed");
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].Num("destroyed"), 15u) << "the ten with the five";
    EXPECT_EQ(destroyed[0].Num("list"), 0u);
    const auto built = s.Tagged("sound_built");
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[1].Num("constructed"), 30u);
    EXPECT_EQ(built[1].Num("horn_players"), 10u);
    EXPECT_EQ(s.Starting("[sndslots] 10 traffic sound players built at ").size(), 2u);
    EXPECT_EQ(s.Starting("[sndwd] the watchdog now works on 10 traffic sound players").size(), 2u);
    const auto frames = s.Tagged("sound_frame");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().Num("frame"), 16u);
    EXPECT_EQ(frames.back().Num("heard"), 10u) << "the rebuilt ten sound ten cars";
    EXPECT_EQ(frames.back().Num("host"), 0u);
}

TEST(SndSlots, TheCountAndTheRefusals)
{
    const char kRefused[] =
        "[sndslots] REFUSING: the game has already built its sound manager (the horn timer list exists). Traffic keeps the "
        "game's five sound players this session.";
    const struct {
        const char* name;
        int slots;
        const char* args;
        std::string line;
        unsigned heard;  // of 18 cars near the camera
        unsigned host;   // of them heard by the game's own five
        bool written;
    } cases[] = {
        {"five", 5, "--sound-manager 6", "[sndslots] traffic sound players: the game's own five ([gameplay] traffic_sound_slots).", 5,
         5, false},
        {"forty", 40, "--sound-manager 6", "[sndslots] installed (11 sites + 2 shims): traffic gets 16 sound players (the game ships 5).",
         16, 0, true},
        {"the manager built before", 10, "--sound-manager 0", kRefused, 5, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({"traffic_max=12\ntraffic_preset=1\n",
                                std::string("--frames 10 --spawn-from 100000 --sound-cars 8:10,11,12,13,14,15,16,17,18,19,20,21,"
                                            "22,23,24,25,26,27 ") +
                                    c.args + LevelAt(5, VanillaPlus(12)),
                                Slots(c.slots)});
        EXPECT_EQ(s.Faults(), 0u);
        EXPECT_TRUE(s.Logged(c.line)) << testing::PrintToString(s.Starting("[sndslots]"));
        EXPECT_FALSE(s.Logged(kNotRetail));
        for (const char* site : kSites) EXPECT_EQ(s.Site("end", site) != s.Site("start", site), c.written && std::string(site) != "sndpops") << site;
        if (c.heard) {
            const auto frames = s.Tagged("sound_frame");
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames.back().Num("heard"), c.heard) << frames.back().line;
            EXPECT_EQ(frames.back().Num("host"), c.host) << frames.back().line;
        }
    }
}

// Another build's byte in a shim's call, in each of the eleven walks, or in the pops site 6's new
// branch lands on (which no site covers): its line and the manager's, nothing written, the game's
// five in use.
TEST(SndSlots, AnyOfItsSitesNotRetailLeavesEveryOneAsItCame)
{
    const struct {
        const char* poke;
        const char* site;
    } cases[] = {
        {"4D5912:06", "004D5911"}, {"4D5A1E:A3", "004D5A1D"}, {"4D5C84:08", "004D5C82"}, {"4D5D29:0C", "004D5D27"},
        {"4D5D3E:06", "004D5D3C"}, {"4D5D4B:52", "004D5D45"}, {"4D5DA7:BE", "004D5DA1"}, {"4D5E56:08", "004D5E52"},
        {"4D5E8E:6F", "004D5E85"}, {"4D5EAC:06", "004D5EAA"}, {"4D5EC4:06", "004D5EC2"}, {"4D5EB9:8C", "004D5EB1"},
        {"4D6058:8E", "004D6058"}, {"4D5EFB:5F", "004D5EFB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.poke);
        const Session s = Play({"", std::string("--frames 4 --poke ") + c.poke, Slots(10)});
        EXPECT_EQ(s.Faults(), 0u);
        EXPECT_EQ(s.Starting("[sndslots] site "), std::vector<std::string>{std::string("[sndslots] site ") + c.site +
                                                                            " does not match retail."});
        EXPECT_TRUE(s.Logged(kNotRetail));
        EXPECT_TRUE(s.Starting("[sndslots] installed").empty());
        for (const char* site : kSites) EXPECT_EQ(s.Site("end", site), s.Site("start", site)) << site;
    }
}

}  // namespace slots

}  // namespace
