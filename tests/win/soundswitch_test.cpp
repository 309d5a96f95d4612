// The small sound switches in the stand-in host with the real DLL: the player's sound logic
// hears a door, a take-off, Dovan's stomp (the foot world's JumpAction in the air) and a bust
// through the host's own code, whose play-sound function records every name it is asked for
// and whether its sound bank has it. What should play follows from the level index the level
// manager holds, the switches and the rules.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"

namespace {

constexpr uint32_t kPlaySound = 0x4CFDC0;
constexpr char kDoorInstalled[] =
    "[doorjingle] installed at 004CFBDB: Vroomaloo's entry jingle off ([art] vroomaloo_jingle, Beta Features)";
constexpr char kBustedWarning[] =
    "[bustedsnd] busted on Level 7, but the Veltra Models mod (which defines the sound) is not enabled - the game's own "
    "busted sound plays.";

struct Sound {
    int frame;
    std::string name;
    bool played;
};

// Every call of the play-sound function, the host's arguments checked.
std::vector<Sound> Sounds(const game::Play& p)
{
    std::vector<Sound> out;
    for (const auto& e : p.Tagged("sound")) {
        EXPECT_EQ(e.Get("logic"), "1") << "EAX the object the host's caller gave: " << e.line;
        EXPECT_EQ(e.Get("values"), "1") << "0, 0, 1.0f, 1.0f and ECX 0 as the host pushed them: " << e.line;
        out.push_back({static_cast<int>(e.Num("frame")), e.Get("name"), e.Get("played") == "1"});
    }
    return out;
}

std::vector<std::string> Names(const std::vector<Sound>& sounds)
{
    std::vector<std::string> out;
    for (const Sound& s : sounds) out.push_back(s.name);
    return out;
}

TEST(DoorJingle, TheVroomaloosJingleIsSilentWithTheBitOffAndPlaysWithItOn)
{
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "[art] vroomaloo_jingle on" : "off, by default");
        harness::GameDir dir;
        const game::Play p =
            game::Run(dir, on ? "[art]\nvroomaloo_jingle=1\n" : "", "--frames 6 --door 3:vroomaloo --door 4:other ");
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_EQ(p.CountStarting("[doorjingle] installed at 004CFBDB: Vroomaloo's entry jingle "), 1);
        if (!on) {
            EXPECT_TRUE(p.Logged(kDoorInstalled));
        }
        const std::vector<Sound> s = Sounds(p);
        const std::vector<std::string> want =
            on ? std::vector<std::string>{"waspino_enter", "car_door"} : std::vector<std::string>{"car_door"};
        EXPECT_EQ(Names(s), want);
        for (const Sound& x : s) EXPECT_TRUE(x.played) << x.name;
        const auto doors = p.Tagged("door");
        ASSERT_EQ(doors.size(), 2u);
        // A muted call answers 0 and pops its five arguments: the host's ret 8 after it lands.
        EXPECT_EQ(doors[0].Num("result"), on ? 1u : 0u);
        EXPECT_EQ(doors[1].Num("result"), 1u);
    }
}

// A take-off, then the JumpAction in the air from the next step: 700 ms frames, so the whole
// jump (0.6 s of 60 Hz steps) is one frame's steps, back to back.
std::string Stomp(int level)
{
    return "--frames 5 --frame-ms 700 --foot-world --sound-level " + std::to_string(level) + " --stomp 3 ";
}

std::string StompReport(int begun, int played, int byOther, int noLogic)
{
    return "[stompsnd] session: " + std::to_string(begun) + " stomp(s) begun; stomp sound played " +
           std::to_string(played) + " time(s) (" + std::to_string(played) + " name swap(s)), " +
           std::to_string(byOther) + " by a character without one, " + std::to_string(noLogic) +
           " with no sound logic to ask.";
}

TEST(StompSound, OnLevelsOneAndSevenTheStompPlaysOnceAsItBegins)
{
    for (const int level : {1, 7}) {
        SCOPED_TRACE("level " + std::to_string(level));
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "", Stomp(level));
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        const std::vector<Sound> s = Sounds(p);
        EXPECT_EQ(Names(s), (std::vector<std::string>{"jump_takeoff", "dovan_stomp"}));
        for (const Sound& x : s) {
            EXPECT_EQ(x.frame, 3) << x.name;
            EXPECT_TRUE(x.played) << x.name;
        }
        EXPECT_TRUE(p.Logged(StompReport(1, 1, 0, 0)));
        // The jump update's caller saw what the game's own function leaves: its one argument
        // popped, EBX, ESI, EDI and EBP kept, the x87 stack as it was.
        const auto sites = p.Tagged("footsite");
        ASSERT_FALSE(sites.empty());
        for (const auto& e : sites) EXPECT_EQ(e.Get("bad"), "0") << e.line;
    }
}

TEST(StompSound, OtherLevelsAndTheSwitchOffPlayNothingExtra)
{
    struct Case {
        const char* what;
        const char* ini;
        int level;
        const char* report;  // null: the same as level 2's
    } const cases[] = {
        {"level 2", "", 2, nullptr},
        {"[gameplay] dovan_stomp off", "[gameplay]\ndovan_stomp=0\n", 1, nullptr},
    };
    for (const Case& c : cases) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, c.ini, Stomp(c.level));
        ASSERT_TRUE(rec::WaitedForTheDll(p.events)) << c.what;
        EXPECT_EQ(Names(Sounds(p)), std::vector<std::string>{"jump_takeoff"}) << c.what;
        // Switched off, a stomp still begins (counted) but asks nothing.
        EXPECT_TRUE(p.Logged(c.level == 2 ? StompReport(1, 0, 1, 0) : StompReport(1, 0, 0, 0))) << c.what;
    }
}

// The foot fix took the JumpAction slot first: the stomp keeps its function and calls it, so at
// 240 Hz the jump goes as the foot fix makes it go without the stomp sound (and not as the
// game's own function would make it: the foot fix off).
TEST(StompSound, ItChainsOverTheFootFixWhoseJumpStaysAsItWas)
{
    const std::string args = "--frames 8 --frame-ms 200 --foot-world --sound-level 1 --stomp 3 ";
    // The session's ini opens with [debug]: hooks_off before any other section.
    const char* const inis[3] = {"[modeB]\nrate=240\n", "hooks_off=StompSound\n[modeB]\nrate=240\n",
                                 "[modeB]\nrate=240\nfoot_fix=0\n"};
    std::vector<std::string> foot[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(inis[i]);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, inis[i], args);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        if (i == 0) {
            const auto line = rec::Starting(p.log, "[stompsnd] installed: sound calls 004CEECB and 004CEEEF, JumpAction slot "
                                                   "006161A4 (was ");
            ASSERT_EQ(line.size(), 1u);
            EXPECT_NE(line[0].find(", footfix's). Dovan's stomp sound ON ([gameplay] dovan_stomp), played as the stomp "
                                   "begins."),
                      std::string::npos)
                << line[0];
            EXPECT_TRUE(p.Logged(StompReport(1, 1, 0, 0)));
            EXPECT_EQ(Names(Sounds(p)), (std::vector<std::string>{"jump_takeoff", "dovan_stomp"}));
            // The foot fix's own detour ran for every step in the air.
            const auto report = rec::Starting(p.log, "[footfix] this session: ");
            ASSERT_EQ(report.size(), 1u);
            EXPECT_EQ(report[0].find("[footfix] this session: 0 jump steps"), std::string::npos) << report[0];
        }
        if (i == 1) {
            EXPECT_EQ(p.CountStarting("[stompsnd]"), 0);
        }
        if (i == 2) {
            EXPECT_EQ(p.CountStarting("[stompsnd] installed: sound calls 004CEECB and 004CEEEF, JumpAction slot 006161A4 "
                                      "(was 0040CEF0, the game's)."),
                      1);
        }
        for (const auto& e : p.Tagged("foot")) foot[i].push_back(e.line);
    }
    ASSERT_FALSE(foot[0].empty());
    EXPECT_EQ(foot[0], foot[1]) << "the jump's every step as without the stomp sound";
    EXPECT_NE(foot[0], foot[2]) << "the foot fix's own effect, which an unchained call would lose";
}

TEST(StompSound, AForeignJumpActionFunctionStandsItDown)
{
    harness::GameDir dir;
    // 0x40CEF0 becomes 0x4000F0: neither the game's function nor the DLL's.
    const game::Play p = game::Run(dir, "", "--frames 4 --poke 6161A5:00 --sound-level 1 --takeoff 2 ");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged("[stompsnd] JumpAction vtable slot 006161A4 holds 004000F0, neither the game's function nor "
                         "this mod's - Dovan's stomp sound OFF"));
    EXPECT_EQ(p.CountStarting("[stompsnd] installed"), 0);
    EXPECT_EQ(p.CountStarting("[stompsnd] session"), 0);
    const auto sites = rec::First(p.events, "sound_sites");
    ASSERT_TRUE(sites);
    EXPECT_EQ(sites->Num("takeoff"), kPlaySound);
    EXPECT_EQ(sites->Num("landing"), kPlaySound);
    EXPECT_EQ(sites->Num("slot"), 0x4000F0u);
    EXPECT_EQ(Names(Sounds(p)), std::vector<std::string>{"jump_takeoff"});
}

TEST(BustedSound, WithoutTheModLevelSevenKeepsTheGamesSoundWithOneLine)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", "--frames 6 --sound-level 7 --busted 3 --busted 4 ");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged("[bustedsnd] installed at 004CF0BE: being busted on Level 7 plays busted_halloween - ON "
                         "([gameplay] busted_halloween; needs the Veltra Models mod)."));
    EXPECT_EQ(Names(Sounds(p)), (std::vector<std::string>{"busted", "busted"}));
    EXPECT_EQ(p.Count(kBustedWarning), 1);
    EXPECT_TRUE(p.Logged("[bustedsnd] session: busted 2 time(s); Level 7's sound played 0 time(s), 2 left to the game "
                         "(no Models mod)."));
}

TEST(BustedSound, OtherLevelsAndTheSwitchOffAreTheGamesOwn)
{
    struct Case {
        const char* what;
        const char* ini;
        int level;
    } const cases[] = {{"level 6", "", 6}, {"[gameplay] busted_halloween off", "[gameplay]\nbusted_halloween=0\n", 7}};
    for (const Case& c : cases) {
        harness::GameDir dir;
        const game::Play p =
            game::Run(dir, c.ini, "--frames 5 --sound-level " + std::to_string(c.level) + " --busted 3 ");
        ASSERT_TRUE(rec::WaitedForTheDll(p.events)) << c.what;
        EXPECT_EQ(Names(Sounds(p)), std::vector<std::string>{"busted"}) << c.what;
        EXPECT_EQ(p.Count(kBustedWarning), 0) << c.what;
        EXPECT_TRUE(p.Logged("[bustedsnd] session: busted 1 time(s); Level 7's sound played 0 time(s), 0 left to the "
                             "game (no Models mod)."))
            << c.what;
    }
}

// Each site changed alone: its feature's line, nothing of it written, the others in.
TEST(SoundSwitch, EachMismatchLeavesItsSitesAsTheyCame)
{
    const std::string stompLine =
        "[stompsnd] the jump and landing sound code at 004CEEB4 is not as expected - Dovan's stomp sound OFF";
    const std::string bustedLine =
        "[bustedsnd] the busted sound call at 004CF0BE is not as expected - Level 7's busted sound OFF";
    const std::string doorLine = "[doorjingle] playCarDoorSound not recognised - Vroomaloo's jingle cannot be switched off";
    struct Case {
        const char* poke;
        std::string line;
        const char* site;  // the record's field of the call left to the host
    } const cases[] = {
        {"4CF0B6:01", bustedLine, "busted"},   // the busted name's push
        {"4CF0C0:0D", bustedLine, "busted"},   // the call's displacement
        {"4CEEC3:01", stompLine, "takeoff"},   // the take-off name's push
        {"4CEEE3:01", stompLine, "takeoff"},   // the landing's push of 0
        {"4CEB68:BE", stompLine, "takeoff"},   // the handler's first compare
        {"609C88:61", stompLine, "takeoff"},   // the handler's method slot
        {"4CF2C1:00", stompLine, "takeoff"},   // event 204's table byte
        {"4CF278:00", stompLine, "takeoff"},   // the landing's jump entry
        {"4CFBD1:01", doorLine, "door"},       // the door's push of 0
        {"4CFBDC:E1", doorLine, "door"},       // the call's displacement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poke);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "", std::string("--frames 3 --poke ") + c.poke);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_EQ(p.Count(c.line), 1);
        const auto sites = rec::First(p.events, "sound_sites");
        ASSERT_TRUE(sites);
        for (const char* name : {"door", "takeoff", "landing", "busted"}) {
            const bool left = std::string(name) == c.site || (std::string(c.site) == "takeoff" && std::string(name) == "landing");
            const unsigned long long target = sites->Num(name);
            // Left: the host's own call (a poked displacement another build's); else the DLL's detour.
            if (left && std::string(c.poke).find("4CF0C0") == 0) EXPECT_EQ(target, kPlaySound + 0x100) << name;
            else if (left && std::string(c.poke).find("4CFBDC") == 0) EXPECT_EQ(target, kPlaySound + 1) << name;
            else if (left) EXPECT_EQ(target, kPlaySound) << name;
            else EXPECT_TRUE(target >= 0x800000u) << name << ": its own feature went in";
        }
    }
}

}  // namespace
