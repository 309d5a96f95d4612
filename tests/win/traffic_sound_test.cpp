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

}  // namespace
