// The rate fix in the stand-in host with the real DLL: the toy car that host code steps through
// the host's own sites, over one simulated second at 60 Hz and at 240 Hz, with the fix, without
// it, and on hosts whose bytes differ.
#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

// The host waits until the world-physics detour is in, which the install order places after
// the rate fix, so every frame runs with whatever the rate fix did.
const std::string kStart = " --no-window --wait jump:4DD410";
// One simulated second in frames of 17 and 33 ms: at 240 Hz they end on a 5 ms and on a 4 ms step.
const std::string kOneSecond = "--frames 40 --frame-ms 17,33";
// The same second in frames of the 60 Hz pattern, for the vanilla path.
const std::string kOneSecondVanilla = "--frames 60 --frame-ms 17,17,16";

// The toy car's stand-in constants and rules (image.S, body.cpp): lift 0.02 per bottom-out
// call, spin-up 5 rad/s^2 about x, y and z in turn (200 ms each, x and y braked back to rest in
// between), slow rotation 0.015 rad/s, a knock of 100 ms toward 2.0, the dead zone at 0.0025.
constexpr float kLiftPerCall = 0.02f;
constexpr float kSpinUp = 5.0f;
constexpr float kSpinUpSeconds = 0.2f;
constexpr float kSlowRotation = 0.015f;
constexpr float kDeadZone = 0.0025f;

struct BodyStep {
    unsigned ms;
    double startMs;  // the car's time before the step
    float dt;        // the host's step time
    float lift;
    float w[3];      // the angular velocity after the step
    float spun[3];   // after the spin-up, before the dead zone
    float spinAngle, angle, joint, rate, cap, smallest;
    std::string line;
    float wz() const { return w[2]; }
};

struct Session {
    std::vector<BodyStep> steps;
    std::vector<rec::Event> frames;      // body_frame
    std::vector<size_t> lastStepOfFrame;  // index into steps of each frame's last step, or -1
    std::vector<std::string> log;
    std::vector<rec::Event> events;
    const BodyStep& Last() const { return steps.back(); }
    // The step that ends at `ms` of the car's time.
    const BodyStep* EndingAt(double ms) const
    {
        for (const auto& s : steps)
            if (s.startMs + s.ms == ms) return &s;
        return nullptr;
    }
};

float F(const rec::Event& e, const char* key)
{
    return strtof(e.Get(key).c_str(), nullptr);
}

Session Play(const std::string& debug, const std::string& sections, const std::string& args)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", "[debug]\nlog=1\n" + debug + sections + harness::kNoDirect3DHooks);
    auto run = dir.RunHost(args + kStart, 60000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    double clock = 0;
    for (const auto& e : s.events) {
        if (e.tag == "body") {
            BodyStep b{static_cast<unsigned>(e.Num("ms")),
                       clock,
                       F(e, "dt"),
                       F(e, "lift"),
                       {F(e, "wx"), F(e, "wy"), F(e, "wz")},
                       {F(e, "sx"), F(e, "sy"), F(e, "sz")},
                       F(e, "spin_angle"),
                       F(e, "angle"),
                       F(e, "joint"),
                       F(e, "rate"),
                       F(e, "cap"),
                       F(e, "smallest"),
                       e.line};
            clock += b.ms;
            s.steps.push_back(b);
        } else if (e.tag == "body_frame") {
            s.frames.push_back(e);
            s.lastStepOfFrame.push_back(s.steps.empty() ? static_cast<size_t>(-1) : s.steps.size() - 1);
        } else if (e.tag == "wait") {
            EXPECT_EQ(e.Get("timeout"), "0") << "the detour was in before the first frame";
        }
    }
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    return s;
}

Session Play(const std::string& sections, const std::string& args)
{
    return Play("", sections, args);
}

bool HasLine(const std::vector<std::string>& log, const std::string& line)
{
    for (const auto& l : log)
        if (l == line) return true;
    return false;
}

std::vector<std::string> RateFixLines(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    for (const auto& l : log)
        if (l.rfind("[ratefix]", 0) == 0) out.push_back(l);
    return out;
}

// The lines of the base part and of the two data-only sub-fixes, whose sites the toy car holds
// (the other sub-fixes' lines are the rate-fix world's: ratefix_world_test.cpp).
std::vector<std::string> BaseLines(const std::vector<std::string>& log)
{
    static const char* const kPrefixes[] = {"[ratefix] off", "[ratefix] bottom-out", "[ratefix] spin site",
                                            "[ratefix] could not", "[ratefix] misc_rate", "[ratefix] quat_small",
                                            "[ratefix] installed", "[ratefix] this session"};
    std::vector<std::string> out;
    for (const auto& l : RateFixLines(log))
        for (const char* prefix : kPrefixes)
            if (l.rfind(prefix, 0) == 0) {
                out.push_back(l);
                break;
            }
    return out;
}

std::vector<std::string> BodyLines(const Session& s)
{
    std::vector<std::string> out;
    for (const auto& b : s.steps) out.push_back(b.line);
    return out;
}

testing::AssertionResult Within(double actual, double expected, double relative)
{
    if (std::fabs(actual - expected) <= relative * std::fabs(expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << actual << " is not within " << relative * 100 << " % of " << expected;
}

const char* const kInstalled =
    "[ratefix] installed: bottom-out lift scaled to step length (0x4E57D8), spin dead zone judged over a 60 Hz step "
    "(0x521494, threshold 0.0025). Inert at 60 Hz and in vanilla.";
const char* const kMiscOn =
    "[ratefix] misc_rate ON: at 240 Hz the joint recovery rate and joint speed cap are scaled to the step (0x642900, "
    "0x642910). Data only. Inert at 60 Hz and in vanilla.";
const char* const kQuatOn =
    "[ratefix] quat_small ON: at 240 Hz the smallest rotation the integrator applies is scaled to the step (0x6429E4). "
    "Data only.";
// With the fix off the report still gives the grip grid's row, which follows [modeB] slip_grid alone.
const std::vector<std::string> kOffLines = {
    "[ratefix] off ([modeB] rate_fix = 0)",
    "[ratefix] slip_grid: 0 grip-state changes held for the 60 Hz beat, 0 forced by a hit or an AI kept (slip_hits), 0 cars "
    "with no slot (should be 0).",
};
const char* const kMiscOff = "[ratefix] misc_rate: joint constants at 0x642900 / 0x642910 not as expected - that part OFF";
const char* const kQuatOff = "[ratefix] quat_small: sim::WDtToQuat 0x5285BB / 0x6429E4 not as expected - OFF";

// With the fix the car's second at 240 Hz ends where its second at 60 Hz does, within 1 %; as
// shipped the 240 Hz second shows the host's errors.
TEST(RateFix, At240HzTheCarMovesAsAt60HzAndAsShippedItDoesNot)
{
    const Session sixty = Play("[modeB]\nrate=60\n", kOneSecond);
    const Session fixed = Play("[modeB]\nrate=240\n", kOneSecond);
    const Session shipped = Play("[modeB]\nrate=240\nrate_fix=0\n", kOneSecond);
    ASSERT_EQ(sixty.steps.size(), 60u);
    ASSERT_EQ(fixed.steps.size(), 240u);
    ASSERT_EQ(shipped.steps.size(), 240u);

    // What one second of 60 Hz steps gives by the car's own rules.
    const BodyStep& s = sixty.Last();
    EXPECT_TRUE(Within(s.lift, 60 * kLiftPerCall, 1e-4));
    EXPECT_EQ(s.w[0], 0.0f) << "braked to rest about x";
    EXPECT_EQ(s.w[1], 0.0f) << "and about y";
    EXPECT_TRUE(Within(s.wz(), kSpinUp * kSpinUpSeconds, 1e-4)) << "then spun up about z";
    EXPECT_TRUE(Within(s.angle, kSlowRotation * 1.0, 1e-4));
    ASSERT_NE(sixty.EndingAt(50), nullptr);
    EXPECT_TRUE(Within(sixty.EndingAt(50)->joint, 3 * (0.5 - 0.01), 1e-4)) << "three steps at the speed cap";

    const BodyStep& f = fixed.Last();
    EXPECT_TRUE(Within(f.lift, s.lift, 0.01));
    EXPECT_EQ(f.w[0], 0.0f) << "at rest about x, as at 60 Hz";
    EXPECT_EQ(f.w[1], 0.0f) << "and about y";
    EXPECT_TRUE(Within(f.wz(), s.wz(), 0.01));
    EXPECT_TRUE(Within(f.angle, s.angle, 0.01));
    EXPECT_TRUE(Within(f.joint, s.joint, 0.01));
    ASSERT_NE(fixed.EndingAt(50), nullptr);
    EXPECT_TRUE(Within(fixed.EndingAt(50)->joint, sixty.EndingAt(50)->joint, 0.01)) << "the speed cap per 1/60 s";

    const BodyStep& o = shipped.Last();
    EXPECT_TRUE(Within(o.lift, 4 * s.lift, 0.01)) << "four lifts per 1/60 s";
    EXPECT_EQ(o.w[0], 0.0f) << "every 240 Hz step falls inside the dead zone";
    EXPECT_EQ(o.w[1], 0.0f);
    EXPECT_EQ(o.wz(), 0.0f);
    EXPECT_EQ(o.angle, 0.0f) << "every 240 Hz step's rotation is below the smallest one";
    EXPECT_EQ(o.joint, 0.0f) << "four recoveries per 1/60 s";

    // The spin angle is turned by the host with the step time it kept on the FPU below the
    // compared value: the detour left that value where it was.
    double turned = 0;
    for (const auto& b : fixed.steps) turned += static_cast<double>(b.wz()) * (b.ms * 0.001);
    EXPECT_TRUE(Within(f.spinAngle, turned, 1e-4));

    // Every 240 Hz step's dead zone was judged over 1/60 s: from the angular velocity before the
    // step (the step before's) and after its spin-up, the velocity the same change gives over
    // 1/60 s is u = before + (spun - before) x (1/60) / dt; the step kept its spin exactly when
    // |u|^2 reached the dead zone. The spins kept are those the per-step dead zone would have
    // wiped; the braked spins stopped are those it would have kept.
    unsigned kept = 0, stopped = 0;
    float before[3] = {0, 0, 0};
    for (const auto& b : fixed.steps) {
        SCOPED_TRACE(b.line);
        const double scale = (1.0 / 60.0) / b.dt;
        double h = 0, own = 0;
        for (int i = 0; i < 3; ++i) {
            const double u = before[i] + (static_cast<double>(b.spun[i]) - before[i]) * scale;
            h += u * u;
            own += static_cast<double>(b.spun[i]) * b.spun[i];
        }
        const bool keeps = h >= kDeadZone;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(b.w[i], keeps ? b.spun[i] : 0.0f) << (keeps ? "kept" : "wiped");
        kept += own < kDeadZone && keeps;
        stopped += own >= kDeadZone && !keeps;
        memcpy(before, b.w, sizeof before);
    }
    EXPECT_GE(kept, 3u) << "each spin-up from rest";
    EXPECT_GE(stopped, 2u) << "each braked spin, stopped by the 1/60 s judgement";
    EXPECT_TRUE(HasLine(fixed.log, "[ratefix] this session: 240 bottom-out lifts scaled, " + std::to_string(kept) +
                                       " spins kept that the per-step dead zone would have wiped, 0 held lift-off pulls "
                                       "(hold 0.00 ms)."));
    const auto lines = BaseLines(fixed.log);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), (std::vector<std::string>{kMiscOn, kQuatOn, kInstalled}));
    EXPECT_EQ(RateFixLines(shipped.log), kOffLines);
}

TEST(RateFix, At240HzTheHostReadsItsConstantsScaledToEachStepAndTheyStayBetweenFrames)
{
    const Session s = Play("[modeB]\nrate=240\n", kOneSecond);
    ASSERT_EQ(s.steps.size(), 240u);
    for (const auto& b : s.steps) {
        SCOPED_TRACE(b.line);
        ASSERT_TRUE(b.ms == 4 || b.ms == 5);
        // k = 0.24 on a 4 ms step, 0.3 on a 5 ms one
        const double k = b.ms == 4 ? 0.24 : 0.3;
        EXPECT_TRUE(Within(b.rate, 0.01 * k, 1e-6));
        EXPECT_TRUE(Within(b.cap, 0.5 * k, 1e-6));
        EXPECT_TRUE(Within(b.smallest, 0.0001 * k, 1e-6));
    }
    // Between frames the constants hold the value of the frame's last step.
    ASSERT_EQ(s.frames.size(), 40u);
    int endsOnFive = 0;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        SCOPED_TRACE(s.frames[i].line);
        const BodyStep& last = s.steps[s.lastStepOfFrame[i]];
        endsOnFive += last.ms == 5;
        EXPECT_EQ(F(s.frames[i], "rate"), last.rate);
        EXPECT_EQ(F(s.frames[i], "cap"), last.cap);
        EXPECT_EQ(F(s.frames[i], "smallest"), last.smallest);
    }
    EXPECT_EQ(endsOnFive, 20) << "frames of 17 ms end on the pattern's 5 ms step";
}

// At 60 Hz every step takes the reset path, and the vanilla path never corrects: the car runs
// step for step as without the fix, reading the retail constants.
TEST(RateFix, At60HzAndInModeOffTheHostRunsExactlyAsShipped)
{
    struct Case {
        const char* name;
        std::string sections;  // ending in [modeB]
        const std::string& frames;
    };
    const Case cases[] = {
        {"60 Hz", "[modeB]\nrate=60\n", kOneSecond},
        {"mode off", "[mode]\nactive=off\n[modeB]\nrate=240\n", kOneSecondVanilla},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session with = Play(c.sections, c.frames);
        const Session without = Play(c.sections + "rate_fix=0\n", c.frames);
        ASSERT_EQ(RateFixLines(without.log), kOffLines);
        ASSERT_EQ(with.steps.size(), 60u);
        EXPECT_EQ(BodyLines(with), BodyLines(without));
        for (const auto& b : with.steps) {
            EXPECT_EQ(b.rate, 0.01f) << b.line;
            EXPECT_EQ(b.cap, 0.5f) << b.line;
            EXPECT_EQ(b.smallest, 0.0001f) << b.line;
        }
        EXPECT_TRUE(HasLine(with.log, kInstalled));
        EXPECT_TRUE(HasLine(with.log, "[ratefix] this session: 0 bottom-out lifts scaled, 0 spins kept that the per-step "
                                      "dead zone would have wiped, 0 held lift-off pulls (hold 0.00 ms)."));
    }
}

// A host whose bytes differ: each case's line, and the host as that build ships, judged against
// the same host without the fix. The base part's mismatches leave everything off; a sub-fix's
// leaves its constants to the host and the rest running.
struct Mismatch {
    const char* name;
    std::string args;
    std::string debug;
    std::vector<std::string> lines;  // every [ratefix] line but the report
    bool base;                       // the base part still runs
    bool misc, quat;                 // the sub-fix still scales its constants
};

void PrintTo(const Mismatch& m, std::ostream* os)
{
    *os << m.name;
}

const std::string kSpinLine = "[ratefix] spin site 0x521494 or MinAngularVelocity^2 (";
const std::string kSpinLineEnd = ") not as expected - rate fixes OFF";

const Mismatch kMismatches[] = {
    // mov ecx, [ecx+0x4AC]: a build that keeps the lift object one field further on
    {"LiftSite", "--host-bytes 4E57D4:AC", "", {"[ratefix] bottom-out lift site 0x4E57D2 not as expected - rate fixes OFF"},
     false, false, false},
    // test ah, 0x45: a build that also wipes a spin exactly at the dead zone
    {"SpinSite", "--host-bytes 52149E:45", "", {kSpinLine + "0" + kSpinLineEnd}, false, false, false},
    {"MinimumOf0_01", "--host-bytes 65C568:0AD7233C", "", {kSpinLine + "0.01" + kSpinLineEnd}, false, false, false},
    {"NegativeMinimum", "--host-bytes 65C568:CDCCCCBD", "", {kSpinLine + "-0.1" + kSpinLineEnd}, false, false, false},
    {"HooksOff", "", "hooks_off=RateFix\n", {}, false, false, false},
    // a joint recovery rate of 0.02
    {"JointRate", "--host-bytes 642900:0AD7A33C", "", {kMiscOff, kQuatOn, kInstalled}, true, false, true},
    // a smallest rotation of 0.0002
    {"SmallestRotation", "--host-bytes 6429E4:17B75139", "", {kMiscOn, kQuatOff, kInstalled}, true, true, false},
    // the constants' page read-only: neither can be written in place
    {"ReadOnlyConstants", "--host-readonly 642900", "", {kMiscOff, kQuatOff, kInstalled}, true, false, false},
};

class RateFixMismatch : public testing::TestWithParam<Mismatch> {};

TEST_P(RateFixMismatch, LogsItsLineAndLeavesTheHostAsShipped)
{
    const Mismatch& m = GetParam();
    const std::string args = m.args + " " + kOneSecond;
    const Session with = Play(m.debug, "[modeB]\nrate=240\n", args);
    const Session without = Play(m.debug, "[modeB]\nrate=240\nrate_fix=0\n", args);
    ASSERT_EQ(with.steps.size(), 240u);
    ASSERT_EQ(without.steps.size(), 240u);
    int changes = 0;
    for (const auto& e : with.events) {
        if (e.tag != "hostbytes" && e.tag != "hostreadonly") continue;
        ++changes;
        EXPECT_EQ(e.Get("ok"), "1") << e.line;
    }
    EXPECT_EQ(changes, m.args.empty() ? 0 : 1);

    std::vector<std::string> lines = BaseLines(with.log);
    if (m.base) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("[ratefix] this session: 240 bottom-out lifts scaled", 0), 0u) << lines.back();
        lines.pop_back();
    }
    EXPECT_EQ(lines, m.lines);
    if (m.name == std::string("HooksOff")) {
        EXPECT_TRUE(HasLine(with.log, "[hooks] SKIPPED RateFix (hooks_off)"));
    }

    if (!m.base) {
        EXPECT_EQ(BodyLines(with), BodyLines(without)) << "the host runs as shipped";
        return;
    }
    EXPECT_TRUE(Within(with.Last().lift, without.Last().lift / 4, 0.01)) << "the base part still scales the lift";
    for (size_t i = 0; i < with.steps.size(); ++i) {
        const BodyStep& a = with.steps[i];
        const BodyStep& shippedStep = without.steps[i];
        SCOPED_TRACE(a.line);
        const double k = a.ms * 0.06;
        if (m.misc) {
            EXPECT_TRUE(Within(a.rate, shippedStep.rate * k, 1e-6));
            EXPECT_TRUE(Within(a.cap, shippedStep.cap * k, 1e-6));
        } else {
            EXPECT_EQ(a.rate, shippedStep.rate);
            EXPECT_EQ(a.cap, shippedStep.cap);
        }
        if (m.quat) {
            EXPECT_TRUE(Within(a.smallest, shippedStep.smallest * k, 1e-6));
        } else {
            EXPECT_EQ(a.smallest, shippedStep.smallest);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RateFix, RateFixMismatch, testing::ValuesIn(kMismatches),
                         [](const testing::TestParamInfo<Mismatch>& param) { return std::string(param.param.name); });

}  // namespace
