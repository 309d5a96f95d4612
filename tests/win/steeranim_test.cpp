// The driver steering animation in the stand-in host with the real DLL: each frame the host's
// in-car steering read (its read at 0x40729F) stores the player's controller's steer, and
// SteerAction::ShouldRelease (0x40BA00) says whether the wheel lets go of the turn; the record
// holds what the host stored, the x87 depth after the store and the answer. The controller's
// keys and stick come from the options.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"

namespace {

constexpr char kOn[] = "[gameplay]\nsteering_anim=1\n";
constexpr char kOff[] = "[gameplay]\nsteering_anim=0\n";
constexpr char kInstalledOn[] = "[steeranim] installed at 0040729F: driver steering / passenger sway animations ON.";
constexpr char kHoldInstalled[] = "[steeranim] wheel hold installed at 0040BA2A: the turn holds while you steer.";
// The host's code as shipped: the read's ten bytes, the stick read's seven.
constexpr char kReadRetail[] = "518BC8FF5224D95C2418";
constexpr char kHoldRetail[] = "6A018BC8FF5214";

struct Frame {
    std::string stored;
    unsigned long long depth, release;
};

std::vector<Frame> Frames(const game::Play& p)
{
    std::vector<Frame> out;
    for (const auto& e : p.Tagged("steer")) {
        EXPECT_TRUE(rec::HasFields(e, {"stored", "depth", "release"}));
        out.push_back({e.Get("stored"), e.Num("depth"), e.Num("release")});
    }
    return out;
}

std::string Site(const game::Play& p, const std::string& stage, const std::string& name)
{
    for (const auto& e : p.Tagged("steer_sites"))
        if (e.Get("stage") == stage) return e.Get(name);
    return "";
}

game::Play Steer(const std::string& ini, const std::string& steer, const std::string& more = "")
{
    harness::GameDir dir;
    return game::Run(dir, ini, "--frames 4 --steer " + steer + " " + more);
}

TEST(SteerAnim, TheHostStoresWhatTheRulesGiveAndTheWheelHoldsTheTurn)
{
    const struct {
        const char* name;
        const char* ini;
        const char* steer;  // frame 2 on: SteerLeft, SteerRight, the stick
        const char* stored;
        unsigned long long release;
    } cases[] = {
        // keyboard: the host reads 0, the keys' difference goes in and the turn holds
        {"the left key", kOn, "2:1,0,0", "-1.00", 0},
        {"the right key", kOn, "2:0,1,0", "1.00", 0},
        {"both keys: the driver sits still", kOn, "2:1,1,0", "0.00", 1},
        // a stick the host reads is its own; it holds by itself
        {"an analogue stick", kOn, "2:1,0,0.35", "0.35", 0},
        // switched off: what the host's own code makes of a keyboard player
        {"off", kOff, "2:1,0,0", "0.00", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const game::Play p = Steer(c.ini, c.steer);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        const std::vector<Frame> frames = Frames(p);
        ASSERT_EQ(frames.size(), 3u) << "frames 2 to 4";
        for (const Frame& f : frames) {
            EXPECT_EQ(f.stored, c.stored);
            EXPECT_EQ(f.depth, 0u) << "the read leaves the x87 stack as the host's own call does";
            EXPECT_EQ(f.release, c.release);
        }
    }
}

TEST(SteerAnim, ItsLinesAndTheHoldsInstallFollowWhatTheGameReports)
{
    {
        SCOPED_TRACE("keyboard");
        const game::Play p = Steer(kOn, "2:1,0,0");
        EXPECT_TRUE(p.Logged(kInstalledOn));
        EXPECT_EQ(p.Count(kHoldInstalled), 1) << "once, at the first read that found the controller";
        EXPECT_EQ(p.Count("[steeranim] driver steering animation LIVE: steer -1.00 from SteerLeft 1.00 / SteerRight 0.00."), 1);
        EXPECT_EQ(p.Count("[steeranim] wheel hold LIVE: stick read 0.00, holding on car steer -1.00."), 1);
        EXPECT_EQ(p.CountStarting("[steeranim] the game already reports steering"), 0);
        EXPECT_EQ(Site(p, "start", "hold"), kHoldRetail);
        EXPECT_NE(Site(p, "end", "hold"), kHoldRetail);
    }
    {
        SCOPED_TRACE("an analogue stick: left as it is, with one line");
        const game::Play p = Steer(kOn, "2:0,0,0.35");
        EXPECT_EQ(p.Count("[steeranim] the game already reports steering (0.35) - left as is (Dravik' Bug Fixes, or an "
                          "analogue Steer binding)."),
                  1);
        EXPECT_EQ(p.CountStarting("[steeranim] driver steering animation LIVE"), 0);
        EXPECT_EQ(p.CountStarting("[steeranim] wheel hold LIVE"), 0) << "a moved stick holds by itself";
    }
    {
        SCOPED_TRACE("off");
        const game::Play p = Steer(kOff, "2:1,0,0");
        EXPECT_TRUE(p.Logged("[steeranim] installed at 0040729F: driver steering / passenger sway animations off "
                             "([gameplay] steering_anim = 0)."));
        EXPECT_EQ(p.Count(kHoldInstalled), 0) << "the hold waits for a read the switch lets through";
        EXPECT_EQ(Site(p, "end", "hold"), kHoldRetail);
    }
}

TEST(SteerAnim, AnotherPatchsCodeLeavesItsSiteAsItCame)
{
    {
        SCOPED_TRACE("another patch's steering read");
        const game::Play p = Steer(kOn, "2:1,0,0", "--steer-read-foreign");
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_TRUE(p.Logged("[steeranim] in-car steering read at 0040729F does not match retail (another patch - Dravik' Bug "
                             "Fixes? - may own it) - standing down."));
        EXPECT_EQ(p.CountStarting("[steeranim] installed"), 0);
        EXPECT_EQ(Site(p, "end", "read"), Site(p, "start", "read"));
        EXPECT_NE(Site(p, "start", "read"), kReadRetail);
        EXPECT_EQ(Site(p, "end", "hold"), kHoldRetail);
        const auto steer = p.Tagged("steer");
        ASSERT_FALSE(steer.empty());
        EXPECT_EQ(steer.back().Get("stored"), "0.00") << "the other patch's read runs";
        EXPECT_EQ(steer.back().Num("foreign"), steer.size());
    }
    {
        // the rest test reads another constant: the hold is the other patch's; the read is ours
        SCOPED_TRACE("ShouldRelease changed");
        const game::Play p = Steer(kOn, "2:1,0,0", "--steer-hold-foreign");
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_TRUE(p.Logged(kInstalledOn));
        EXPECT_EQ(p.Count("[steeranim] SteerAction::ShouldRelease at 0040BA00 is not retail (Dravik' Bug Fixes owns it) - "
                          "the wheel hold is left to it."),
                  1);
        EXPECT_EQ(p.Count(kHoldInstalled), 0);
        EXPECT_EQ(Site(p, "end", "hold"), kHoldRetail);
        const std::vector<Frame> frames = Frames(p);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().stored, "-1.00");
        EXPECT_EQ(frames.back().release, 1u) << "the host's own hold: the stick rests";
    }
}

}  // namespace
