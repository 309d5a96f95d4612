// The mission music keeps and the countdown music in the stand-in host with the real DLL: the
// host's own music requests go through its TriggerMusicEvent, whose player records what played;
// the music the level loads is the stand-in's (Level 1 mission 7's drama, a mission with the
// countdown cue, or neither); the level comes from a zone file the host loads, the player's
// place from its CharacterManager, and a mission timer runs through Mission::Update's
// ten-second test. What should play follows from the stand-in's music and the rules.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"

namespace {

constexpr char kInstalledLine[] =
    "[racemusic] installed at 004CC090 + 004CC0E0: L1 M7 keeps its drama music in the car, ON; L7 scary music ON.";
constexpr char kMismatchLine[] = "[racemusic] TriggerMusicEvent at 004CC0E0 does not match retail - standing down.";
constexpr char kTenSecInstalled[] =
    "[tensec] installed at 0044C928: a mission timer passing ten seconds asks for the mission's 10sec_to_go music (Level "
    "1 The Sightless Sibling, Level 4 bonus mission), ON.";
constexpr char kTenSecMismatch[] =
    "[tensec] Mission::Update's ten-second test at 0044C921 does not match retail - no countdown music.";
constexpr char kTenSecNoHook[] = "[tensec] the music event hook (racemusic) did not install - no countdown music.";
constexpr char kAsked[] = "[tensec] ten seconds left: asked for the mission's 10sec_to_go music.";

// A level the host loads at frame 1, from the zone file of level `level`.
std::string Level(const harness::GameDir& dir, int level)
{
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    const std::string zone = "art\\l" + std::to_string(level) + "z1";
    EXPECT_TRUE(dir.Write(zone + ".p3d", "# a zone\n"));
    return "--level-at 1 --zone-load 1:" + zone + " ";
}

struct Request {
    int event;
    int played;  // events that reached the player during the request
    int as;      // the last of them, -1 for none
};

// Each host request in order: what reached the player, and the host's kept registers checked.
std::vector<Request> Requests(const game::Play& p)
{
    std::vector<Request> out;
    for (const auto& e : p.Tagged("music_asked")) {
        EXPECT_EQ(e.Get("regs"), "ok") << "ESP, EBX, EBP, ESI and EDI as the host's caller left them: " << e.line;
        out.push_back({std::stoi(e.Get("event")), std::stoi(e.Get("played")), std::stoi(e.Get("as"))});
    }
    return out;
}

void ExpectRequests(const game::Play& p, const std::vector<Request>& expected, const char* what)
{
    const std::vector<Request> got = Requests(p);
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].event, expected[i].event) << what << ", request " << i;
        EXPECT_EQ(got[i].played, expected[i].played) << what << ", request " << i << " (event " << got[i].event << ")";
        EXPECT_EQ(got[i].as, expected[i].as) << what << ", request " << i << " (event " << got[i].event << ")";
    }
}

// The events the music player played that the host did not ask for itself.
std::vector<int> PlayedForTheDll(const game::Play& p)
{
    std::vector<int> out;
    for (const auto& e : p.Tagged("music_play"))
        if (e.Get("host") == "0") out.push_back(std::stoi(e.Get("event")));
    return out;
}

// Level 1 mission 7 with its drama playing: in, out, a chase, in, out.
constexpr char kMission7[] =
    "--frames 9 --music-set l1m7 --music-event 3:39 --music-event 4:43 --music-event 5:32 --music-event 6:39 "
    "--music-event 7:43 ";

TEST(RaceMusic, LevelOneMissionSevenKeepsItsDramaAndReturnsToItAfterAChase)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Level(dir, 1) + kMission7);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged(kInstalledLine));
    // While the drama plays M7_start and M7_get_out_of_car answer 42: kept out; after the chase
    // getting in goes back to the drama, which is playing again when the player gets out.
    ExpectRequests(p, {{39, 0, -1}, {43, 0, -1}, {32, 1, 32}, {39, 1, 40}, {43, 0, -1}}, "the mission's keeps on");
    EXPECT_TRUE(p.Logged("[racemusic] L1 M7: kept the mission's drama music instead of M7_start (getting in)."));
    EXPECT_EQ(p.Count("[racemusic] L1 M7: kept the mission's drama music instead of M7_get_out_of_car."), 2);
    EXPECT_TRUE(p.Logged("[racemusic] L1 M7: Skarrow over - back to M7_drama instead of M7_start."));
    EXPECT_TRUE(p.Logged("[racemusic] session: 3 music change(s) kept out, 1 return(s) to the drama after Skarrow, 0 L7 "
                         "scary music request(s) played."));
}

TEST(RaceMusic, TheMissionSwitchOffOrTheHookLeftOutPlaysTheHostsEvents)
{
    for (const char* ini : {"[gameplay]\nl1m7_music=0\n", "hooks_off=RaceMusic\n"}) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, ini, Level(dir, 1) + kMission7);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events)) << ini;
        // As the host plays them: getting in ends the drama, so every later change is its own.
        ExpectRequests(p, {{39, 1, 39}, {43, 1, 43}, {32, 1, 32}, {39, 1, 39}, {43, 1, 43}}, ini);
        EXPECT_EQ(p.CountStarting("[racemusic] L1 M7:"), 0) << ini;
        EXPECT_EQ(p.CountStarting("[racemusic] session:"), 0) << ini;
    }
}

TEST(RaceMusic, OtherLevelsKeepTheirEvents)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Level(dir, 2) + kMission7);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged(kInstalledLine));
    ExpectRequests(p, {{39, 1, 39}, {43, 1, 43}, {32, 1, 32}, {39, 1, 39}, {43, 1, 43}}, "level 2");
}

// On Level 7: the roof's script event near the roof point (20 m off), then from 61 m.
std::string Roof(const harness::GameDir& dir)
{
    return Level(dir, 7) + "--frames 7 --player-at 2:230,12,-300 --music-event 3:36 --player-at 5:274,0,-311 "
                           "--music-event 6:36 ";
}

TEST(RaceMusic, TheRoofsScriptEventPlaysTheScaryMusicNearTheRoofOnly)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Roof(dir));
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    ExpectRequests(p, {{36, 1, 18}, {36, 1, 36}}, "near, then 61 m away");
    EXPECT_TRUE(p.Logged("[racemusic] L7 Handi-Hut roof (player at 230, 12, -300): playing ScaryMusic01 (script event "
                         "OF_Zeb_Oasis)."));
    EXPECT_TRUE(p.Logged("[racemusic] session: 0 music change(s) kept out, 0 return(s) to the drama after Skarrow, 1 L7 "
                         "scary music request(s) played."));
}

TEST(RaceMusic, TheRoofSwitchOffKeepsTheScriptsEvent)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "[gameplay]\nl7_scary_music=0\n", Roof(dir));
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged("[racemusic] installed at 004CC090 + 004CC0E0: L1 M7 keeps its drama music in the car, ON; L7 "
                         "scary music off ([gameplay] l7_scary_music = 0)."));
    ExpectRequests(p, {{36, 1, 36}, {36, 1, 36}}, "the roof switch off");
    EXPECT_EQ(p.CountStarting("[racemusic] L7 Handi-Hut roof"), 0);
}

// A mission timer of 12 s down from frame 3, 500 ms a frame: it passes ten seconds at frame 7.
constexpr char kTimer[] = "--frames 9 --mission-timer 3:12 ";
constexpr int kPassFrame = 7;

std::string TenSecReport(int passed, int asked, int up, int before)
{
    return "[tensec] session: " + std::to_string(passed) + " timer(s) passed ten seconds - " + std::to_string(asked) +
           " asked for the music, " + std::to_string(up) + " counted up, " + std::to_string(before) +
           " before any music event had run.";
}

int PassFrame(const game::Play& p)
{
    const auto passes = p.Tagged("mission_pass");
    return passes.size() == 1 ? std::stoi(passes[0].Get("frame")) : -1;
}

TEST(TenSec, PassingTenSecondsPlaysTheCountdownWhereTheMusicHasIt)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Level(dir, 1) + kTimer + "--music-set countdown --music-event 2:1");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged(kTenSecInstalled));
    ASSERT_EQ(PassFrame(p), kPassFrame);
    const auto played = p.Tagged("music_play");
    ASSERT_FALSE(played.empty());
    ASSERT_EQ(played[0].Get("host"), "1") << "the host's own request came first";
    std::vector<int> countdownFrames;
    for (const auto& e : played)
        if (e.Get("event") == "44") {
            countdownFrames.push_back(std::stoi(e.Get("frame")));
            EXPECT_EQ(e.Get("host"), "0");
            EXPECT_EQ(e.Get("value"), "44") << "the cue the music has";
            EXPECT_EQ(e.Get("player"), played[0].Get("player")) << "asked of the music player the host's request named";
        }
    EXPECT_EQ(countdownFrames, std::vector<int>{kPassFrame});
    EXPECT_EQ(p.Count(kAsked), 1);
    EXPECT_TRUE(p.Logged(TenSecReport(1, 1, 0, 0)));
    // The host's own test after the call saw its own flags: the mission's bit 4 is set.
    const auto warnings = p.Tagged("mission_warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(std::stoi(warnings[0].Get("frame")), kPassFrame);
}

TEST(TenSec, TheHostsOwnTestSeesItsFlagsWithTheBitClear)
{
    harness::GameDir dir;
    const game::Play p =
        game::Run(dir, "", Level(dir, 1) + "--frames 9 --mission-timer 3:12:quiet --music-set countdown --music-event 2:1");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_EQ(PassFrame(p), kPassFrame);
    EXPECT_TRUE(p.Tagged("mission_warning").empty()) << "bit 4 clear: the host's jz goes past its warning";
    EXPECT_EQ(PlayedForTheDll(p), std::vector<int>{44}) << "the countdown is the mission's bit or not";
}

TEST(TenSec, ElsewhereTheCountdownIsAskedForAndNothingPlays)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Level(dir, 3) + kTimer + "--music-set plain --music-event 2:1");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_EQ(PassFrame(p), kPassFrame);
    EXPECT_TRUE(PlayedForTheDll(p).empty()) << "the music has no 10sec_to_go cue: the hook drops it";
    EXPECT_EQ(p.Count(kAsked), 1) << "a dropped countdown counts as asked";
    EXPECT_TRUE(p.Logged(TenSecReport(1, 1, 0, 0)));
    EXPECT_EQ(p.Tagged("mission_warning").size(), 1u);
}

TEST(TenSec, CountUpTimersTheBitOffAndNoMusicYetAskForNothing)
{
    const struct {
        const char* what;
        const char* ini;
        std::string args;
        std::string report;
    } cases[] = {
        {"a timer counting up", "", "--frames 10 --mission-timer 3:20:up --mission-step 2500 --music-event 2:1",
         TenSecReport(1, 0, 1, 0)},
        {"[art] countdown_music off", "[art]\ncountdown_music=0\n", std::string(kTimer) + "--music-event 2:1",
         TenSecReport(1, 0, 0, 0)},
        {"no music event before the pass", "", kTimer, TenSecReport(1, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, c.ini, Level(dir, 1) + c.args + " --music-set countdown");
        ASSERT_TRUE(rec::WaitedForTheDll(p.events)) << c.what;
        EXPECT_EQ(p.Tagged("mission_pass").size(), 1u) << c.what;
        EXPECT_TRUE(PlayedForTheDll(p).empty()) << c.what;
        EXPECT_EQ(p.Count(kAsked), 0) << c.what;
        EXPECT_TRUE(p.Logged(c.report)) << c.what;
        EXPECT_EQ(p.Tagged("mission_warning").size(), 1u) << c.what << ": the host's own test as ever";
    }
}

TEST(TenSec, WithoutTheMusicHookItStaysOut)
{
    harness::GameDir dir;
    const game::Play p =
        game::Run(dir, "hooks_off=RaceMusic\n", Level(dir, 1) + kTimer + "--music-set countdown --music-event 2:1");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged("[hooks] SKIPPED RaceMusic (hooks_off)"));
    EXPECT_TRUE(p.Logged(kTenSecNoHook));
    EXPECT_FALSE(p.Logged(kTenSecInstalled));
    EXPECT_EQ(PassFrame(p), kPassFrame);
    EXPECT_TRUE(PlayedForTheDll(p).empty());
    EXPECT_EQ(p.Tagged("mission_warning").size(), 1u);
    EXPECT_EQ(p.CountStarting("[tensec] session:"), 0);
}

TEST(TenSec, AFaultInTheHostsMusicStandsItDownForGood)
{
    harness::GameDir dir;
    // Two missions' timers, the second passing ten seconds four frames after the first.
    const game::Play p = game::Run(dir, "",
                                   Level(dir, 1) + "--frames 14 --mission-timer 3:12 --mission-timer 7:12 "
                                                   "--music-set countdown --music-event 2:1 --music-fault 44");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Ended()) << "the fault stayed inside the DLL's guard";
    EXPECT_EQ(p.Tagged("mission_pass").size(), 2u);
    EXPECT_EQ(p.Tagged("music_fault").size(), 1u) << "asked once: the second pass asks nothing";
    EXPECT_EQ(p.Count("[tensec] TriggerMusicEvent faulted - standing down"), 1);
    EXPECT_EQ(p.Count(kAsked), 0);
    EXPECT_TRUE(p.Logged(TenSecReport(2, 0, 0, 0)));
    EXPECT_EQ(p.Tagged("mission_warning").size(), 2u) << "both host tests ran on with their own flags";
}

// Another build's equivalent bytes at each site: its feature's line, the host as it came.
TEST(RaceMusic, EachSiteOfAnotherBuildLeavesItsFeatureOffAndTheHostAsItCame)
{
    const struct {
        const char* what;
        const char* pokes;
        bool raceMusic;  // the music hook still installs
    } cases[] = {
        {"TriggerMusicEvent's xor ecx, ecx in its other encoding", "--poke 4CC091:31", false},
        {"its look-up's lea with base and index swapped", "--poke 4CC0E7:06", false},
        {"the ten-second test as cmp eax, 10001; jb", "--poke 44C922:11 --poke 44C926:72", true},
        {"the count-up accessor as movzx eax, byte ptr [eax+334h]; ret",
         "--poke 4573F0:0F --poke 4573F1:B6 --poke 4573F2:80 --poke 4573F3:34 --poke 4573F4:03 --poke 4573F5:00 "
         "--poke 4573F6:00 --poke 4573F7:C3",
         true},
    };
    for (const auto& c : cases) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "",
                                       Level(dir, 1) + "--frames 9 --music-set l1m7 --music-event 3:39 --music-event 4:1 "
                                                       "--mission-timer 3:12 " +
                                           c.pokes);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events)) << c.what;
        ASSERT_FALSE(p.Tagged("poke").empty()) << c.what;
        EXPECT_EQ(p.Logged(kInstalledLine), c.raceMusic) << c.what;
        EXPECT_EQ(p.Logged(kMismatchLine), !c.raceMusic) << c.what;
        EXPECT_EQ(p.Logged(kTenSecMismatch), c.raceMusic) << c.what;
        EXPECT_EQ(p.Logged(kTenSecNoHook), !c.raceMusic) << c.what;
        EXPECT_FALSE(p.Logged(kTenSecInstalled)) << c.what;
        // The drama's M7_start is kept out only where the hook went in; the host's timer test
        // runs on its own bytes either way, and nothing asks for the countdown.
        ExpectRequests(p, {{39, c.raceMusic ? 0 : 1, c.raceMusic ? -1 : 39}, {1, 1, 1}}, c.what);
        EXPECT_EQ(PassFrame(p), kPassFrame) << c.what;
        EXPECT_EQ(p.Tagged("mission_warning").size(), 1u) << c.what;
        EXPECT_TRUE(PlayedForTheDll(p).empty()) << c.what;
    }
}

}  // namespace
