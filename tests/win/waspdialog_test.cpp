// The wasp-camera destroy line in the stand-in game with the real DLL: before a frame the host
// destroys a wasp camera, whose FlyingActor destroyed case tells the event manager (event 250,
// the actor); the record shows what TriggerEvent was asked meanwhile and whether the caller's
// registers came back, and every call the coordinator's HandleEvent saw. The coordinator is
// captured once the host raised an event of its own through it (--dialog F:98).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"
#include "record_checks.h"

namespace {

constexpr char kInstalled[] = "[waspdialog] installed at 0041A65B: destroying a wasp camera plays the player's line, ON.";
constexpr char kInstalledOff[] =
    "[waspdialog] installed at 0041A65B: destroying a wasp camera plays the player's line, off ([gameplay] "
    "wasp_dialog = 0).";
constexpr char kAsked[] = "[waspdialog] wasp camera destroyed - asked for the player's BreakCa line.";
constexpr char kNoDialog[] = "[waspdialog] wasp destroyed but the dialog system is not captured yet - no line.";
constexpr char kHackLine[] =
    "[waspdialog] Dravik' RestoreWaspDestroyDialog hack is loaded - it plays the line; ours stands down.";
constexpr char kMismatch[] =
    "[waspdialog] FlyingActor destroyed case at 0041A65B does not match retail (another patch - Dravik' hack? - may "
    "own it) - standing down.";
constexpr char kNoHook[] = "[waspdialog] the dialog hook (tutorialvoice) did not install - standing down.";

constexpr uint32_t kPlayerBreaksCamera = 212;

// Two wasp cameras destroyed, at frames 3 and 4; the host's own dialogue event at frame 1
// unless `captured` is false.
std::string Destructions(bool captured)
{
    return std::string("--frames 5 ") + (captured ? "--dialog 1:98 " : "") + "--wasp-destroy 3 --wasp-destroy 4";
}

// Each destruction ran the host's own code whole: event 250 for the actor, and the caller's
// registers and stack as they were.
void ExpectHostCodeRan(const game::Play& p, const char* what)
{
    const auto wasps = p.Tagged("wasp");
    ASSERT_EQ(wasps.size(), 2u) << what;
    for (const auto& w : wasps) {
        EXPECT_EQ(w.Get("triggered"), "250:" + w.Get("actor")) << what << ": " << w.line;
        EXPECT_EQ(w.Get("regs"), "ok") << what << ": " << w.line;
    }
}

// The frames at which the coordinator's handler got event 212, with what it came with.
std::vector<int> LinesAsked(const game::Play& p)
{
    std::vector<int> frames;
    for (const auto& d : p.Tagged("dialog")) {
        if (d.Num("event") != kPlayerBreaksCamera) continue;
        EXPECT_EQ(d.Num("param"), 0u) << d.line;
        EXPECT_EQ(d.Num("edx"), 0u) << "asked by the DLL, not raised by the host: " << d.line;
        frames.push_back(static_cast<int>(d.Num("n")));
    }
    return frames;
}

TEST(WaspDialog, EachDestructionAsksTheCoordinatorForThePlayersLine)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Destructions(true));
    ASSERT_TRUE(p.Ended());
    EXPECT_TRUE(p.Logged(kInstalled));
    ExpectHostCodeRan(p, "the line asked");
    EXPECT_EQ(LinesAsked(p), (std::vector<int>{3, 4}));
    EXPECT_EQ(p.Count(kAsked), 1) << "the first request only";
    EXPECT_EQ(p.Count(kNoDialog), 0);
    EXPECT_EQ(p.Count(kHackLine), 0);
    EXPECT_TRUE(p.Logged("[waspdialog] session: 2 wasp line request(s), 0 with no dialog system yet."));
}

// Before the host has called its coordinator once there is none to ask: each destruction is
// counted, the first logged, and the host's own code runs as ever.
TEST(WaspDialog, BeforeAnyCapturedCoordinatorTheRequestIsCountedAsNoDialogSystem)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Destructions(false));
    ASSERT_TRUE(p.Ended());
    EXPECT_TRUE(p.Logged(kInstalled));
    ExpectHostCodeRan(p, "no coordinator");
    EXPECT_TRUE(LinesAsked(p).empty());
    EXPECT_EQ(p.Count(kNoDialog), 1);
    EXPECT_EQ(p.Count(kAsked), 0);
    EXPECT_TRUE(p.Logged("[waspdialog] session: 0 wasp line request(s), 2 with no dialog system yet."));
}

// The launcher's own hack loaded: the switch on looks for it at the first destruction, says so
// once and never asks; the switch off asks nothing and does not look (no line about it).
TEST(WaspDialog, TheLaunchersHackPlaysTheLineAndTheSwitchOffNeitherAsksNorLooks)
{
    struct Case {
        const char* what;
        const char* ini;
        const char* installed;
        int hackLines;
    };
    const Case cases[] = {
        {"on, the hack loaded", "", kInstalled, 1},
        {"off, the hack loaded", "[gameplay]\nwasp_dialog=0\n", kInstalledOff, 0},
    };
    for (const Case& c : cases) {
        harness::GameDir dir;
        ASSERT_TRUE(dir.CopyIn("Hacks.dll", outside::kHacksModule));
        ASSERT_TRUE(dir.CopyIn(std::string(outside::kRestoreWaspDestroyDialog) + ".dll"));
        const game::Play p = game::Run(dir, c.ini, Destructions(true) + " --hacks-wasp-dialog");
        ASSERT_TRUE(p.Ended()) << c.what;
        EXPECT_TRUE(p.Logged(c.installed)) << c.what;
        ExpectHostCodeRan(p, c.what);
        EXPECT_TRUE(LinesAsked(p).empty()) << c.what;
        EXPECT_EQ(p.Count(kHackLine), c.hackLines) << c.what;
        EXPECT_EQ(p.Count(kAsked) + p.Count(kNoDialog), 0) << c.what;
        EXPECT_EQ(p.CountStarting("[waspdialog] session:"), 0) << c.what << ": nothing counted";
    }
    // Switched off without the hack: nothing either.
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "[gameplay]\nwasp_dialog=0\n", Destructions(true));
    ASSERT_TRUE(p.Ended());
    ExpectHostCodeRan(p, "off");
    EXPECT_TRUE(LinesAsked(p).empty());
    EXPECT_EQ(p.CountStarting("[waspdialog] session:"), 0);
}

// A destroyed case other than retail's, or no dialogue capture: the case as it came, never a
// line, the installer's own reason.
TEST(WaspDialog, StandsDownOnAnotherDestroyedCaseOrWithoutTheDialogHook)
{
    struct Case {
        const char* what;
        const char* ini;
        const char* args;
        const char* line;
    };
    const Case cases[] = {
        // push 251 where the case pushes 250
        {"the event pushed differs", "", " --poke 41A65D:FB", kMismatch},
        {"the voiced tutorials left out", "hooks_off=TutorialVoice\n", "", kNoHook},
    };
    for (const Case& c : cases) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, c.ini, Destructions(true) + c.args);
        ASSERT_TRUE(p.Ended()) << c.what;
        EXPECT_TRUE(p.Logged(c.line)) << c.what;
        EXPECT_EQ(p.CountStarting("[waspdialog] installed"), 0) << c.what;
        EXPECT_TRUE(LinesAsked(p).empty()) << c.what;
        const auto wasps = p.Tagged("wasp");
        ASSERT_EQ(wasps.size(), 2u) << c.what;
        for (const auto& w : wasps) EXPECT_EQ(w.Get("regs"), "ok") << c.what;
    }
}

}  // namespace
