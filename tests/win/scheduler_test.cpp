// The fixed-step scheduler in the stand-in host: what the host's world-physics update is
// called with, frame by frame, and what the log says.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "record_checks.h"
#include "step_cases.h"
#include "win_harness.h"

namespace {

// The host holds its first frame until the install is over: the detour's jump at the site and
// the install's last line, or only that line when the site is not ours to take.
const std::string kHooked = " --wait jump:4DD410 --wait \"log:Mode B WPM::Update detour installed\"";
const std::string kRefused = " --wait \"log:Mode B detour NOT installed\"";

constexpr char kShippedSite[] = "5153558B6C241056578BF0E870D7FFFF";

// The elapsed times WPM::Update was called with, grouped by host frame.
std::vector<std::vector<unsigned>> StepsByFrame(const std::vector<rec::Event>& events)
{
    std::vector<std::vector<unsigned>> frames;
    for (const auto& e : events) {
        if (e.tag == "frame") frames.emplace_back();
        else if (e.tag == "wpm" && !frames.empty()) frames.back().push_back(static_cast<unsigned>(e.Num("ms")));
    }
    return frames;
}

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::vector<unsigned>> steps;
    std::vector<std::string> log;
    rec::Event end, siteBefore, siteAfter;
};

Session Play(const std::string& ini, const std::string& args, const std::string& signals = kHooked)
{
    harness::GameDir dir;
    // The log on, inside the scenario's own [debug] section when it has one: the profile
    // functions read only the first section of a name.
    std::string text = ini;
    const auto debug = text.find("[debug]\n");
    if (debug == std::string::npos) text = "[debug]\nlog=1\n" + text;
    else text.insert(debug + 8, "log=1\n");
    text += harness::kNoDirect3DHooks;
    dir.Write("veltra.ini", text);
    auto run = dir.RunHost(args + signals + " --no-window", 60000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    EXPECT_TRUE(rec::WaitedForTheDll(s.events));
    s.steps = StepsByFrame(s.events);
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    if (auto e = rec::First(s.events, "end")) s.end = *e;
    if (auto e = rec::First(s.events, "wpm_before")) s.siteBefore = *e;
    if (auto e = rec::First(s.events, "wpm_site")) s.siteAfter = *e;
    EXPECT_TRUE(rec::HasFields(s.end, {"frames", "sim_ms", "real_ms", "updates", "prepares"}));
    EXPECT_TRUE(rec::HasFields(s.siteBefore, {"site"}));
    EXPECT_TRUE(rec::HasFields(s.siteAfter, {"site"}));
    return s;
}

bool HasLine(const std::vector<std::string>& log, const std::string& line)
{
    for (const auto& l : log)
        if (l == line) return true;
    return false;
}

// The detour's jump stands at the site in place of the shipped bytes.
bool Hooked(const Session& s)
{
    const std::string site = s.siteAfter.Get("site");
    return site.size() == 32 && site.rfind("E9", 0) == 0 && s.siteBefore.Get("site") != site;
}

std::vector<unsigned> Unsigned(const std::vector<int32_t>& steps)
{
    return std::vector<unsigned>(steps.begin(), steps.end());
}

std::vector<stepcases::Case> HostCases()
{
    std::vector<stepcases::Case> out;
    for (const auto& c : stepcases::kCases)
        if (stepcases::PlayableInHost(c)) out.push_back(c);
    return out;
}

class SchedulerSteps : public testing::TestWithParam<stepcases::Case> {};

TEST_P(SchedulerSteps, AreTheWorkedOutOnesFrameByFrame)
{
    const auto& c = GetParam();
    const bool use240 = c.frames.front().use240;
    auto s = Play(use240 ? "[modeB]\nrate=240\n" : "",
                  "--frames " + std::to_string(c.frames.size()) + " --frame-ms " + stepcases::FrameMsList(c));
    ASSERT_TRUE(Hooked(s)) << s.siteAfter.line;
    EXPECT_TRUE(HasLine(s.log, "Mode B WPM::Update detour installed; runtime mode=2."));
    ASSERT_EQ(s.steps.size(), c.frames.size());
    unsigned steps = 0;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        EXPECT_EQ(s.steps[i], Unsigned(c.frames[i].steps)) << "frame " << i + 1;
        steps += static_cast<unsigned>(c.frames[i].steps.size());
    }
    EXPECT_EQ(s.end.Num("updates"), steps);
    EXPECT_EQ(s.end.Num("prepares"), steps) << "the host's own code ran whole inside every step";
    EXPECT_DOUBLE_EQ(static_cast<double>(s.end.Num("real_ms") - s.end.Num("sim_ms")), c.accumulatorAfterMs)
        << "what is not yet simulated is kept, not dropped";
}

INSTANTIATE_TEST_SUITE_P(Cases, SchedulerSteps, testing::ValuesIn(HostCases()),
                         [](const auto& p) { return std::string(p.param.name); });

struct ModeCase {
    const char* name;
    const char* ini;
    int runtimeMode;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class SchedulerOutsideModeB : public testing::TestWithParam<ModeCase> {};

TEST_P(SchedulerOutsideModeB, CallsTheHostOnceAFrameWithTheRealTimeThroughTheDetour)
{
    const auto& c = GetParam();
    auto s = Play(c.ini, "--frames 3 --frame-ms 16,33,0");
    EXPECT_TRUE(Hooked(s)) << "the detour is in, whatever the mode: " << s.siteAfter.line;
    EXPECT_TRUE(HasLine(s.log, "Mode B WPM::Update detour installed; runtime mode=" + std::to_string(c.runtimeMode) + "."));
    ASSERT_EQ(s.steps.size(), 3u);
    EXPECT_EQ(s.steps[0], (std::vector<unsigned>{16}));
    EXPECT_EQ(s.steps[1], (std::vector<unsigned>{33}));
    EXPECT_EQ(s.steps[2], (std::vector<unsigned>{0}));
    EXPECT_EQ(s.end.Num("prepares"), 3u);
    EXPECT_TRUE(HasLine(s.log, "camera interp disabled; body interp disabled; rotation interp disabled."));
}

INSTANTIATE_TEST_SUITE_P(Cases, SchedulerOutsideModeB,
                         testing::Values(ModeCase{"ModeOff", "[mode]\nactive=off\n", 0},
                                         ModeCase{"ModeA", "[mode]\nactive=A\n", 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// A host whose update is not the one the detour was made for, as a stranger's copy of the game
// might have it: the host runs exactly as it came, the fixed steps stay off and the log says why.
struct MismatchCase {
    const char* name;
    const char* option;
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class SchedulerOnAnotherUpdate : public testing::TestWithParam<MismatchCase> {};

TEST_P(SchedulerOnAnotherUpdate, LeavesTheHostAsItCame)
{
    const auto& c = GetParam();
    auto s = Play("", std::string("--frames 3 --frame-ms 50,16,16 ") + c.option, kRefused);
    ASSERT_NE(s.siteBefore.Get("site"), kShippedSite) << "the stand-in's update is another one";
    EXPECT_EQ(s.siteAfter.Get("site"), s.siteBefore.Get("site")) << "not a byte changed";
    ASSERT_EQ(s.steps.size(), 3u);
    EXPECT_EQ(s.steps[0], (std::vector<unsigned>{50}));
    EXPECT_EQ(s.steps[1], (std::vector<unsigned>{16}));
    EXPECT_EQ(s.steps[2], (std::vector<unsigned>{16}));
    EXPECT_EQ(s.end.Num("updates"), 3u);
    EXPECT_EQ(s.end.Num("prepares"), 3u) << "the host's own code still runs whole";
    EXPECT_TRUE(HasLine(s.log, "InstallInlineHook 0x004DD410: SIGNATURE MISMATCH - patch skipped."));
    EXPECT_TRUE(HasLine(s.log, "Mode B detour NOT installed (signature/build mismatch) - passthrough."));
    for (const auto& l : s.log) EXPECT_EQ(l.find("WPM::Update detour installed"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(Cases, SchedulerOnAnotherUpdate,
                         testing::Values(MismatchCase{"AnotherEncodingPastTheStolenBytes", "--alt-wpm"},
                                         MismatchCase{"AnotherFirstByte", "--alt-wpm-entry"},
                                         MismatchCase{"AnotherModsJumpAlreadyThere", "--foreign-wpm-jump"}),
                         [](const auto& p) { return std::string(p.param.name); });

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
    // Only the named features are skipped (the names without regard to case); the word
    // WPMUpdate names no feature.
    std::vector<std::string> skipped;
    for (const auto& l : s.log)
        if (l.rfind("[hooks] SKIPPED", 0) == 0) skipped.push_back(l);
    EXPECT_EQ(skipped, (std::vector<std::string>{"[hooks] SKIPPED RateFix (hooks_off)", "[hooks] SKIPPED PedVar (hooks_off)"}));
}

TEST(Scheduler, TheStatusLineComesEvery120thFrame)
{
    auto s = Play("", "--frames 250 --frame-ms 16,17,17 --quiet-steps");
    int status = 0;
    for (const auto& l : s.log) status += l.rfind("modeB: frame=", 0) == 0;
    EXPECT_EQ(status, 2);
    // 120 frames of 16, 17 and 17 ms are 2,000 ms: 40 cycles, 120 steps, the last frame's two.
    EXPECT_TRUE(HasLine(s.log, "modeB: frame=120 inMs=17 steps_this_frame=2 accum=0.00 totalSteps=120 cars=-1 peds=-1"));
    EXPECT_TRUE(HasLine(s.log, "modeB: frame=240 inMs=17 steps_this_frame=2 accum=0.00 totalSteps=240 cars=-1 peds=-1"));
}

// Where the detector's clock read of frame n can lie: after the host stamped the frame and
// before the frame's first step (its draw, when it runs none).
struct FrameTimes {
    double start, before;
};

std::vector<FrameTimes> TimesOf(const std::vector<rec::Event>& events)
{
    std::vector<FrameTimes> out;
    bool stepped = false;
    for (const auto& e : events) {
        if (e.tag != "frame" && out.empty()) continue;
        if (e.tag == "frame") {
            EXPECT_TRUE(rec::HasFields(e, {"t_ms"}));
            out.push_back({strtod(e.Get("t_ms").c_str(), nullptr), 0});
            stepped = false;
        } else if ((e.tag == "wpm" && !stepped) || (e.tag == "draw" && !stepped)) {
            EXPECT_TRUE(rec::HasFields(e, {"t_ms"}));
            out.back().before = strtod(e.Get("t_ms").c_str(), nullptr);
            stepped = true;
        }
    }
    return out;
}

TEST(HitchDetector, ASlowFrameIsLoggedWithItsTime)
{
    auto s = Play("[debug]\nhitch_ms=100\n", "--frames 16 --frame-ms 16 --stall-at 8 --stall-ms 400 --realtime");
    EXPECT_TRUE(HasLine(s.log, "[hitch] frame-time detector ARMED at 100 ms. Every frame is timed; slow ones log with the "
                               "streaming/texture work around them."));
    const auto times = TimesOf(s.events);
    ASSERT_EQ(times.size(), 16u);
    // What the DLL can have measured for frame n (from 1): from one clock read to the next.
    auto shortest = [&](int n) { return times[n - 1].start - times[n - 2].before; };
    auto longest = [&](int n) { return times[n - 1].before - times[n - 2].start; };
    ASSERT_GE(shortest(9), 400.0) << "the stall of frame 8 is measured at frame 9";

    std::string table;
    for (size_t i = 0; i < times.size(); ++i)
        table += "frame " + std::to_string(i + 1) + " " + std::to_string(times[i].start) + ".." + std::to_string(times[i].before) + "\n";
    SCOPED_TRACE(table);
    bool stallLogged = false;
    for (const auto& l : s.log) {
        if (l.rfind("[hitch] ", 0) != 0) continue;
        SCOPED_TRACE(l);
        if (l.find(" ms  frame=") != std::string::npos) {
            const double ms = atof(l.c_str() + 8);
            const int frame = atoi(l.c_str() + l.find("frame=") + 6);
            ASSERT_GE(frame, 2);
            ASSERT_LE(frame, 16);
            // On a loaded machine another frame may be slow as well; none is logged that was not.
            // (The line has the time to a tenth.)
            EXPECT_GE(ms, shortest(frame) - 0.051);
            EXPECT_LE(ms, longest(frame) + 0.051);
            EXPECT_GE(ms, 100.0);
            stallLogged = stallLogged || frame == 9;
        } else if (l.find("^ sustained:") != std::string::npos) {
            // frame 9 went into a run that a slow frame before it began
            const double worst = atof(l.c_str() + l.find("worst ") + 6);
            stallLogged = stallLogged || (worst >= shortest(9) - 0.051 && longest(8) >= 100.0);
        }
    }
    EXPECT_TRUE(stallLogged);
    if (longest(8) < 100.0) {
        int first = 0;
        for (const auto& l : s.log) first += l.rfind("[hitch] ", 0) == 0 && l.find("  frame=9  ") != std::string::npos;
        EXPECT_EQ(first, 1) << "frame 8 was fast: the stall begins a run of its own";
    }
}

TEST(HitchDetector, TheFrameTraceHasItsHeaderAndARowPerTimedFrame)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\nhitch_ms=500\nload_profile=1\n") + harness::kNoDirect3DHooks);
    auto run = dir.RunHost("--frames 12 --frame-ms 16 --quiet-steps --no-window" + kHooked);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(rec::WaitedForTheDll(rec::Parse(dir.HostRecord())));
    auto lines = rec::Lines(dir.Read("veltra_frames.csv"));
    ASSERT_EQ(lines.size(), 12u) << "a header and a row for each frame after the first";
    EXPECT_EQ(lines[0], "frame,ms,chunks,guts,ws,req,tex,abm,yieldpct,steps,stepus,cars,peds,present,munch,scene,rest,"
                        "pre,wpm,post,precyc,pfaults,commitkb,decommitkb,releasekb,buckets");
    EXPECT_EQ(lines[1].rfind("2,", 0), 0u) << lines[1];
    // 16 ms frames at 60 Hz: the first runs no step, the next eleven one each (the accumulator
    // goes 16, 15, 14, 14, 13, ...); each row's steps are the frame's before it
    const int stepsBefore[] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f(1);
        for (char ch : lines[i]) {
            if (ch == ',') f.emplace_back();
            else f.back() += ch;
        }
        ASSERT_EQ(f.size(), 26u) << lines[i];
        EXPECT_EQ(f[0], std::to_string(i + 1));
        EXPECT_EQ(f[9], std::to_string(stepsBefore[i - 1])) << lines[i];
    }
    auto log = rec::LogTexts(dir.Read("veltra.log"));
    EXPECT_TRUE(HasLine(log, "[hitch] per-frame trace -> veltra_frames.csv (open)"));
}

}  // namespace
