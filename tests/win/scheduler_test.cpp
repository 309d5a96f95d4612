// The fixed-step scheduler in the stand-in host: what the host's world-physics update is
// called with, frame by frame, and what the log says.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

// The host loads for a while before its first frame, as the game does, so the detour is in
// place when frames start.
const std::string kStart = " --startup-ms 700 --no-window";

// The elapsed times WPM::Update was called with, grouped by host frame.
std::vector<std::vector<unsigned>> StepsByFrame(const std::string& record)
{
    std::vector<std::vector<unsigned>> frames;
    for (const auto& e : rec::Parse(record)) {
        if (e.tag == "frame") frames.emplace_back();
        else if (e.tag == "wpm" && !frames.empty()) frames.back().push_back(static_cast<unsigned>(e.Num("ms")));
    }
    return frames;
}

struct Session {
    std::vector<std::vector<unsigned>> steps;
    std::vector<std::string> log;
    rec::Event end;
};

Session Play(const char* ini, const std::string& args, const char* host = "Quorbell.exe")
{
    harness::GameDir dir(harness::GameDir::Files{.host = host});
    // The log on, inside the scenario's own [debug] section when it has one: the profile
    // functions read only the first section of a name.
    std::string text = ini;
    const auto debug = text.find("[debug]\n");
    if (debug == std::string::npos) text = "[debug]\nlog=1\n" + text;
    else text.insert(debug + 8, "log=1\n");
    // These sessions draw nothing, and without the Direct3D hooks the install is done within
    // the host's start-up.
    text += harness::kNoDirect3DHooks;
    dir.Write("veltra.ini", text);
    auto run = dir.RunHost(args + kStart, 60000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    std::string record = dir.HostRecord();
    s.steps = StepsByFrame(record);
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    if (auto end = rec::First(rec::Parse(record), "end")) s.end = *end;
    return s;
}

bool HasLine(const std::vector<std::string>& log, const std::string& line)
{
    for (const auto& l : log)
        if (l == line) return true;
    return false;
}

TEST(Scheduler, At60HzAFrameOf50MsRunsStepsOf17_17And16)
{
    auto s = Play("", "--frames 2 --frame-ms 50");
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0], (std::vector<unsigned>{17, 17, 16}));
    EXPECT_EQ(s.steps[1], (std::vector<unsigned>{17, 17, 16}));
    EXPECT_TRUE(HasLine(s.log, "Mode B WPM::Update detour installed; runtime mode=2."));
    EXPECT_TRUE(HasLine(s.log, "camera interp ENABLED; body interp disabled; rotation interp disabled."));
}

TEST(Scheduler, At240HzAFrameOf16MsRunsThree4MsStepsAndKeeps4)
{
    auto s = Play("[modeB]\nrate=240\n", "--frames 2 --frame-ms 16,1");
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0], (std::vector<unsigned>{4, 4, 4}));
    EXPECT_EQ(s.steps[1], (std::vector<unsigned>{5})) << "the kept 4 ms and the next 1 ms make the 5 ms entry";
}

TEST(Scheduler, ABacklogOf2000MsRuns50StepsAFrameAndCarriesTheRest)
{
    auto s = Play("", "--frames 4 --frame-ms 2000,0,0,0");
    ASSERT_EQ(s.steps.size(), 4u);
    EXPECT_EQ(s.steps[0].size(), 50u);
    EXPECT_EQ(s.steps[1].size(), 50u);
    EXPECT_EQ(s.steps[2].size(), 20u);
    EXPECT_TRUE(s.steps[3].empty());
    EXPECT_EQ(s.end.Num("updates"), 120u);
    EXPECT_EQ(s.end.Num("sim_ms"), 2000u);  // 40 whole patterns
}

TEST(Scheduler, ZeroAndShortFramesRunNoStep)
{
    auto s = Play("", "--frames 4 --frame-ms 0,10,0,7");
    ASSERT_EQ(s.steps.size(), 4u);
    EXPECT_TRUE(s.steps[0].empty());
    EXPECT_TRUE(s.steps[1].empty());
    EXPECT_TRUE(s.steps[2].empty());
    EXPECT_EQ(s.steps[3], (std::vector<unsigned>{17}));
}

TEST(Scheduler, ModeOffCallsTheHostOnceAFrameWithTheRealTime)
{
    for (const char* ini : {"[mode]\nactive=off\n", "[mode]\nactive=A\n"}) {
        SCOPED_TRACE(ini);
        auto s = Play(ini, "--frames 3 --frame-ms 16,33,0");
        ASSERT_EQ(s.steps.size(), 3u);
        EXPECT_EQ(s.steps[0], (std::vector<unsigned>{16}));
        EXPECT_EQ(s.steps[1], (std::vector<unsigned>{33}));
        EXPECT_EQ(s.steps[2], (std::vector<unsigned>{0}));
    }
}

TEST(Scheduler, AnotherBuildOfTheUpdateIsLeftExactlyAsShipped)
{
    auto s = Play("", "--frames 3 --frame-ms 50,16,16 --alt-wpm");
    ASSERT_EQ(s.steps.size(), 3u);
    EXPECT_EQ(s.steps[0], (std::vector<unsigned>{50}));
    EXPECT_EQ(s.steps[1], (std::vector<unsigned>{16}));
    EXPECT_EQ(s.end.Num("prepares"), 3u) << "the host's own code still runs whole";
    EXPECT_TRUE(HasLine(s.log, "InstallInlineHook 0x004DD410: SIGNATURE MISMATCH - patch skipped."));
    EXPECT_TRUE(HasLine(s.log, "Mode B detour NOT installed (signature/build mismatch) - passthrough."));
}

TEST(Scheduler, TheHostsOwnCodeRunsInsideEveryStep)
{
    auto s = Play("[modeB]\nrate=240\n", "--frames 60 --fps 144 --quiet-steps");
    // every step went through the stolen bytes and on into the host's body and its helper
    EXPECT_EQ(s.end.Num("updates"), s.end.Num("prepares"));
    EXPECT_GT(s.end.Num("updates"), 60u);
    EXPECT_LE(s.end.Num("real_ms") - s.end.Num("sim_ms"), 5u) << "at most one step is still in the accumulator";
}

TEST(Scheduler, HooksOffCannotSwitchOffTheAlwaysSteps)
{
    auto s = Play("[debug]\nhooks_off=RateFix, pedvar WPMUpdate\n", "--frames 1 --frame-ms 50");
    ASSERT_EQ(s.steps.size(), 1u);
    EXPECT_EQ(s.steps[0], (std::vector<unsigned>{17, 17, 16}));
    // Only the named feature that is built is skipped; the word WPMUpdate names no feature.
    std::vector<std::string> skipped;
    for (const auto& l : s.log)
        if (l.rfind("[hooks] SKIPPED", 0) == 0) skipped.push_back(l);
    EXPECT_EQ(skipped, std::vector<std::string>{"[hooks] SKIPPED RateFix (hooks_off)"});
}

TEST(Scheduler, TheStatusLineComesEvery120thFrame)
{
    auto s = Play("", "--frames 250 --frame-ms 16,17,17 --quiet-steps");
    int status = 0;
    for (const auto& l : s.log) status += l.rfind("modeB: frame=", 0) == 0;
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(HasLine(s.log, "modeB: frame=120 inMs=17 steps_this_frame=2 accum=0.00 totalSteps=120 cars=-1 peds=-1"));
}

TEST(HitchDetector, ASlowFrameIsLoggedWithItsTime)
{
    auto s = Play("[debug]\nhitch_ms=100\n", "--frames 16 --frame-ms 16 --stall-at 8 --stall-ms 400 --realtime --quiet-steps");
    EXPECT_TRUE(HasLine(s.log, "[hitch] frame-time detector ARMED at 100 ms. Every frame is timed; slow ones log with the "
                               "streaming/texture work around them."));
    int hitches = 0;
    for (const auto& l : s.log) {
        if (l.rfind("[hitch] ", 0) != 0 || l.find(" ms  frame=") == std::string::npos) continue;
        ++hitches;
        EXPECT_GE(atof(l.c_str() + 8), 390.0) << l;
        EXPECT_NE(l.find("frame=9 "), std::string::npos) << "the stall is measured at the next frame: " << l;
    }
    EXPECT_EQ(hitches, 1);
}

TEST(HitchDetector, TheFrameTraceHasItsHeaderAndARowPerTimedFrame)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\nhitch_ms=500\nload_profile=1\n") + harness::kNoDirect3DHooks);
    auto run = dir.RunHost("--frames 12 --frame-ms 16 --quiet-steps" + kStart);
    ASSERT_FALSE(run.timedOut);
    auto lines = rec::Lines(dir.Read("veltra_frames.csv"));
    ASSERT_EQ(lines.size(), 12u) << "a header and a row for each frame after the first";
    EXPECT_EQ(lines[0], "frame,ms,chunks,guts,ws,req,tex,abm,yieldpct,steps,stepus,cars,peds,present,munch,scene,rest,"
                        "pre,wpm,post,precyc,pfaults,commitkb,decommitkb,releasekb,buckets");
    EXPECT_EQ(lines[1].rfind("2,", 0), 0u) << lines[1];
    auto log = rec::LogTexts(dir.Read("veltra.log"));
    EXPECT_TRUE(HasLine(log, "[hitch] per-frame trace -> veltra_frames.csv (open)"));
}

}  // namespace
