// The Lodge tunnel song in the stand-in host with the real DLL: the Mortarfolk lodge's seven
// trigger volumes stand in the host's trigger tracker, the car drives the road through them,
// and the MusicPlayer's trigger-zone music runs as the car enters the Lodge's tunnel, its event
// stored and asked of the music player, which records what played. The level comes from the
// zone file the host loads. What should play follows from the level and the switches; where
// the car was comes from the stand-in's record.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"

namespace {

constexpr char kSongLine[] = "[mortarmusic] level 1: the Lodge tunnel plays the Mortarfolk' song.";
constexpr char kMismatchLine[] =
    "[mortarmusic] MusicPlayer tunnel-music site at 004CC707 does not match retail - the Mortarfolk' song stays off "
    "(tunnel music as shipped).";
constexpr char kAllSeven[] =
    "[mortarmusic] trigger tracker now holds 7 Mortarfolk trigger(s): mortarfolk_music_01; mortarfolk_music_02; "
    "suburbs_97; suburbs_96; L1 mortarfolk_hall_out; L4 mortarfolk_hall_out; L7 mortarfolk_hall_out.";
// The tracker without L7 mortarfolk_hall_out.
constexpr char kAllButL7[] =
    "[mortarmusic] trigger tracker now holds 6 Mortarfolk trigger(s): mortarfolk_music_01; mortarfolk_music_02; "
    "suburbs_97; suburbs_96; L1 mortarfolk_hall_out; L4 mortarfolk_hall_out.";
constexpr char kMaskStart[] = "[mortarmusic] trigger tracker now holds ";
constexpr char kCrossed[] = "[mortarmusic] car crossed ";
constexpr char kEntered[] = "[mortarmusic] car entered ";

std::string RetailLine(int level)
{
    return "[mortarmusic] level " + std::to_string(level) + ": the Lodge tunnel plays its retail tunnel music.";
}

// The zone files of the levels, and the first level's loaded at frame 1.
std::string Levels(const harness::GameDir& dir, std::initializer_list<int> levels)
{
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    for (int level : levels) EXPECT_TRUE(dir.Write("art\\l" + std::to_string(level) + "z1.p3d", "# a zone\n"));
    return "--level-at 1 --zone-load 1:art\\l" + std::to_string(*levels.begin()) + "z1 ";
}

struct Tunnel {
    int frame;
    unsigned event;  // what the MusicPlayer stored
    int played;      // the music player's event in that frame, -1 for none
};

std::vector<Tunnel> Tunnels(const game::Play& p)
{
    std::vector<Tunnel> out;
    for (const auto& t : p.Tagged("lodge_tunnel")) {
        Tunnel x{static_cast<int>(t.Num("frame")), static_cast<unsigned>(t.Num("event")), -1};
        for (const auto& m : p.Tagged("music_play"))
            if (m.Num("frame") == static_cast<unsigned long long>(x.frame) && m.Get("host") == "0")
                x.played = static_cast<int>(m.Num("event"));
        out.push_back(x);
    }
    return out;
}

// Levels 1, 2, 1 (their zone files at frames 1, 10 and 20), the car entering the tunnel in each.
std::string ThreeLevels(const harness::GameDir& dir)
{
    return Levels(dir, {1, 2}) +
           "--frames 30 --zone-load 10:art\\l2z1 --zone-load 20:art\\l1z1 --lodge-tunnel 6 --lodge-tunnel 16 "
           "--lodge-tunnel 26 ";
}

TEST(MortarMusic, TheTunnelPlaysTheSongOnLevelOneAndItsOwnMusicElsewhere)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", ThreeLevels(dir));
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    const std::vector<Tunnel> t = Tunnels(p);
    ASSERT_EQ(t.size(), 3u);
    const unsigned want[3] = {29, 13, 29};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t[i].event, want[i]) << "frame " << t[i].frame;
        EXPECT_EQ(t[i].played, static_cast<int>(want[i])) << "frame " << t[i].frame;
    }
    // Written only when the wanted state changes: song, retail, song.
    EXPECT_EQ(p.Count(kSongLine), 2);
    EXPECT_EQ(p.Count(RetailLine(2)), 1);
    EXPECT_EQ(p.CountStarting("[mortarmusic] level "), 3);
    const auto end = rec::First(p.events, "lodge_end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Num("byte"), 29u) << "the session ended on Level 1";
}

TEST(MortarMusic, TheArtBitOffOrAChangedSiteLeavesTheTunnelMusic)
{
    struct Case {
        const char* what;
        const char* ini;
        const char* args;
        bool mismatch;
    } const cases[] = {
        {"[art] mortarfolk_music off", "[art]\nmortarfolk_music=0\n", "", false},
        {"another compare at 4CC6AF", "", "--poke 4CC6AF:3F ", true},
        {"another store at 4CC731", "", "--poke 4CC731:BD ", true},
        {"neither 13 nor 29 at 4CC707", "", "--poke 4CC707:0E ", true},
    };
    for (const Case& c : cases) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, c.ini, std::string(c.args) + ThreeLevels(dir));
        ASSERT_TRUE(rec::WaitedForTheDll(p.events)) << c.what;
        EXPECT_EQ(p.Count(kMismatchLine), c.mismatch ? 1 : 0) << c.what;
        EXPECT_EQ(p.CountStarting("[mortarmusic] level "), 0) << c.what;
        const unsigned retail = c.args[0] && std::string(c.args).find("4CC707") != std::string::npos ? 14 : 13;
        for (const Tunnel& x : Tunnels(p)) {
            // A changed store or compare leaves the host's own code running as it came.
            if (std::string(c.args).find("4CC731") != std::string::npos) continue;
            EXPECT_EQ(x.event, retail) << c.what << ", frame " << x.frame;
        }
        const auto end = rec::First(p.events, "lodge_end");
        ASSERT_TRUE(end) << c.what;
        EXPECT_EQ(end->Num("byte"), retail) << c.what;
    }
}

// "All Features" off from the menu (held keys: its Left on the master row) puts the retail
// music back on Level 1, and on again the song. (Off also clears the [art] bits, so this shows
// what the player sees, not which of the two answers the tick asked.)
TEST(MortarMusic, TheMasterSwitchOffPlaysTheTunnelsRetailMusic)
{
    constexpr int kMenuKey = 0x9A;
    harness::GameDir dir;
    const std::string ini = "[hotkeys]\nmenu=" + std::to_string(kMenuKey) + "\n";
    const std::string args = Levels(dir, {1}) + "--frames 26 --lodge-tunnel 5 --key-down " + std::to_string(kMenuKey) +
                             "@8 --hold-key \"0x25@8=[master] whole mod -> OFF (full vanilla)\" --lodge-tunnel 12 "
                             "--hold-key \"0x27@16=[master] whole mod -> ON (settings restored)\" --lodge-tunnel 22 ";
    const game::Play p = game::Run(dir, ini, args);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    ASSERT_TRUE(p.Logged("[master] whole mod -> ON (settings restored)"));
    const std::vector<Tunnel> t = Tunnels(p);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].event, 29u);
    EXPECT_EQ(t[1].event, 13u) << "all features off";
    EXPECT_EQ(t[2].event, 29u) << "on again";
    EXPECT_EQ(p.Count(kSongLine), 2);
    EXPECT_EQ(p.Count(RetailLine(1)), 1);
}

// The wildcard bytes of the check are the build's own: another call target there still leaves
// the site usable (the tunnel's code is not run here: its call would go elsewhere).
TEST(MortarMusic, AnotherCallTargetInTheTunnelCodeIsStillRetail)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Levels(dir, {1}) + "--frames 6 --poke 4CC6F3:00 --poke 4CC704:00 ");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_EQ(p.Count(kMismatchLine), 0);
    EXPECT_EQ(p.Count(kSongLine), 1);
    const auto end = rec::First(p.events, "lodge_end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Num("byte"), 29u);
}

// The road from 10 m before mortarfolk_music_01 (heading 0.6, 0.8). The volumes come at frame 3,
// once the DLL follows the car (before its first step it takes the camera's place, 6 m
// behind); the car stands until a scan has seen them (the watch's first line), then drives 100 m/s for 13 steps
// (about 21 m): through mortarfolk_music_01 at 10 m and suburbs_97 at 14.3 m. The frames go on
// until both crossings are in, whenever the scans come.
constexpr char kThroughTheGates[] =
    "--lodge 3 --car-origin -320.8,-101.6 --car-wait \"lines:1:trigger tracker now holds\" --car-path 0:100,13:0 "
    "--frames 30 ";

// The places the record shows, as the log prints them.
std::vector<std::string> Places(const game::Play& p, bool camera)
{
    std::vector<std::string> out;
    for (const auto& e : p.Tagged("lodge_car")) {
        const char* k[3] = {"x", "y", "z"};
        const char* c[3] = {"cam_x", "cam_y", "cam_z"};
        out.push_back("(" + e.Get(camera ? c[0] : k[0]) + ", " + e.Get(camera ? c[1] : k[1]) + ", " +
                      e.Get(camera ? c[2] : k[2]) + ")");
    }
    return out;
}

// A line's place, "(x, y, z)", and whether the record shows the car (or the camera) there.
bool PlaceInRecord(const std::string& line, const std::vector<std::string>& places)
{
    const size_t at = line.rfind(" at (");
    if (at == std::string::npos) return false;
    const std::string place = line.substr(at + 4, line.size() - at - 5);
    for (const std::string& p : places)
        if (p == place) return true;
    return false;
}

TEST(MortarMusic, DrivingThroughTwoGatesLogsEachCrossingOnceAtTheCarsPlace)
{
    for (const bool camera : {false, true}) {
        SCOPED_TRACE(camera ? "no car followed: the camera's place" : "the followed car's place");
        harness::GameDir dir;
        const std::string args = Levels(dir, {1}) + kThroughTheGates + (camera ? "--cam-target none " : "") +
                                 "--until \"lines:2:[mortarmusic] car crossed\" ";
        const game::Play p = game::Run(dir, "", args);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_EQ(p.Count(kAllSeven), 1);
        const std::vector<std::string> crossed = rec::Starting(p.log, kCrossed);
        ASSERT_EQ(crossed.size(), 2u);
        EXPECT_EQ(crossed[0].rfind("[mortarmusic] car crossed mortarfolk_music_01 at (", 0), 0u) << crossed[0];
        EXPECT_EQ(crossed[1].rfind("[mortarmusic] car crossed suburbs_97 at (", 0), 0u) << crossed[1];
        const std::vector<std::string> places = Places(p, camera);
        for (const std::string& line : crossed) EXPECT_TRUE(PlaceInRecord(line, places)) << line;
        EXPECT_EQ(p.CountStarting(kEntered), 0) << "no box on the way";
    }
}

// Standing inside a gate from the start: the scans after the first, down to the one that logs
// the tracker's six volumes once L7 mortarfolk_hall_out has left, see it on the same side.
TEST(MortarMusic, StandingInAGateLogsNothing)
{
    harness::GameDir dir;
    const std::string args = Levels(dir, {1}) +
                             "--lodge 3 --car-origin -312.18,-151.74 --car-path 0:0 --frames 8 "
                             "--lodge-drop \"6@lines:1:trigger tracker now holds 7\" "
                             "--until \"lines:1:trigger tracker now holds 6\" ";
    const game::Play p = game::Run(dir, "", args);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_EQ(p.Count(kAllSeven), 1);
    EXPECT_EQ(p.Count(kAllButL7), 1);
    EXPECT_EQ(p.CountStarting(kCrossed), 0);
    EXPECT_EQ(p.CountStarting(kEntered), 0);
}

// Into the hall: from 12 m before L1 mortarfolk_hall_out to about 2 m past its centre, inside
// its box and L4's (1.8 m beside it); a volume 0.3 m off the table is no lodge trigger.
TEST(MortarMusic, EnteringTheHallBoxesLogsEachOnceAndAVolumeOffTheTableIsNotOne)
{
    harness::GameDir dir;
    const std::string args = Levels(dir, {1}) +
                             "--lodge 3 --lodge-off 6 --car-origin -388.5,-94.8 --car-wait \"lines:1:trigger tracker "
                             "now holds\" --car-path 0:100,8:0 --frames 20 --until \"lines:2:[mortarmusic] car entered\" ";
    const game::Play p = game::Run(dir, "", args);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_EQ(p.CountStarting(kMaskStart), 1);
    EXPECT_EQ(p.Count(kAllButL7), 1);
    const std::vector<std::string> entered = rec::Starting(p.log, kEntered);
    ASSERT_EQ(entered.size(), 2u);
    EXPECT_EQ(entered[0].rfind("[mortarmusic] car entered L1 mortarfolk_hall_out at (", 0), 0u) << entered[0];
    EXPECT_EQ(entered[1].rfind("[mortarmusic] car entered L4 mortarfolk_hall_out at (", 0), 0u) << entered[1];
    EXPECT_EQ(p.CountStarting(kCrossed), 0);
}

// Through both gates on Level 1; the next level's zone file once both crossings are logged;
// there, once the watch has logged its volumes again (its state cleared with the level), the car
// is put back before them: each crossing logged again.
TEST(MortarMusic, TheWatchStartsAfreshOnTheNextLevel)
{
    harness::GameDir dir;
    const std::string args = Levels(dir, {1, 2}) +
                             kThroughTheGates + "--lodge-zone \"art\\l2z1@lines:2:[mortarmusic] car crossed\" "
                             "--car-place \"-320.8,-101.6@lines:2:trigger tracker now holds\" "
                             "--until \"lines:4:[mortarmusic] car crossed\" ";
    const game::Play p = game::Run(dir, "", args);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_EQ(p.Count(kAllSeven), 2);
    std::vector<std::string> order;
    for (const std::string& l : p.log) {
        if (l.rfind(kCrossed, 0) == 0) order.push_back(l.substr(sizeof kCrossed - 1, l.find(" at (") - (sizeof kCrossed - 1)));
        if (l == RetailLine(2)) order.push_back("level 2");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"mortarfolk_music_01", "suburbs_97", "level 2", "mortarfolk_music_01",
                                               "suburbs_97"}));
}

}  // namespace
