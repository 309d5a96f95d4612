// The vehicle effects clock with the real DLL in the stand-in, whose cars each have a
// GeometryVehicle that the world's steps update with the step's time and whose cosmetic clock
// (the sum of the times given) the record shows at every draw (bodies.cpp, --vehfx): with the
// fixed steps in force each car's steps give 0 and each drawn frame advances the car by the frame's
// own time, once; with the player only the other cars keep their steps' times; with the fixed
// steps turned off from the menu every car goes by the host's time again, and by the frame's after
// they are on again.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

constexpr double kTolerance = 2e-6;  // s: the float times the host is given, summed

struct Call {
    double t;
    bool step;
};
struct Frame {
    int n = 0;
    unsigned ms = 0;
    double startMs = 0;
    std::vector<double> stepLengths;        // ms, from the world's clock
    std::map<int, std::vector<Call>> calls;  // by car
    std::map<int, double> clock;             // by car, at its draw
};
struct Session {
    game::Play play;
    std::map<int, bool> cars;  // id: the camera's car
    std::vector<Frame> frames;
};

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

Session Play(const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    Session s;
    s.play = game::Run(dir, ini, "--bodies --vehfx " + args);
    double lastSimMs = 0;
    for (const auto& e : s.play.events) {
        if (e.tag == "frame") {
            Frame f;
            f.n = static_cast<int>(e.Num("n"));
            f.ms = static_cast<unsigned>(e.Num("ms"));
            f.startMs = std::stod(e.Get("t_ms"));
            s.frames.push_back(f);
        } else if (e.tag == "vfxcar") {
            s.cars[static_cast<int>(e.Num("id"))] = e.Num("camera") != 0;
        } else if (s.frames.empty()) {
            continue;
        } else if (e.tag == "bclock") {
            const double sim = static_cast<double>(e.Num("sim_ms"));
            s.frames.back().stepLengths.push_back(sim - lastSimMs);
            lastSimMs = sim;
        } else if (e.tag == "vfx") {
            s.frames.back().calls[static_cast<int>(e.Num("id"))].push_back({std::stod(e.Get("t")), e.Num("step") != 0});
        } else if (e.tag == "vfxdraw") {
            s.frames.back().clock[static_cast<int>(e.Num("id"))] = std::stod(e.Get("clock"));
        }
    }
    return s;
}

// A frame the host stepped as shipped: one step of the frame's own time, shorter than a fixed
// 60 Hz or 240 Hz step would be at these frame rates.
bool Vanilla(const Frame& f)
{
    return f.stepLengths.size() == 1 && f.stepLengths[0] == f.ms && f.ms < 10;
}

enum class Expect { RenderClock, StepTimes };

struct Tally {
    int renderFrames = 0, stepFrames = 0, noStepFrames = 0;
};

// Car `id` in frame i against the rules. `rendered` says the render stage advances it.
void CheckFrame(const Session& s, size_t i, int id, Expect expect, Tally& t)
{
    const Frame& f = s.frames[i];
    const Frame& before = s.frames[i - 1];
    if (!f.clock.count(id) || !before.clock.count(id)) return;
    const double advanced = f.clock.at(id) - before.clock.at(id);
    const auto found = f.calls.find(id);
    const std::vector<Call> none;
    const std::vector<Call>& calls = found == f.calls.end() ? none : found->second;
    double stepSum = 0, renderSum = 0;
    int stepCalls = 0, renderCalls = 0;
    for (const Call& c : calls) (c.step ? stepSum : renderSum) += c.t, (c.step ? stepCalls : renderCalls) += 1;
    SCOPED_TRACE(Fmt("car %d, frame %d (%u ms, %d steps)", id, f.n, f.ms, static_cast<int>(f.stepLengths.size())));
    EXPECT_NEAR(advanced, stepSum + renderSum, kTolerance) << "the clock is the sum of the times given";
    if (expect == Expect::StepTimes) {
        EXPECT_EQ(renderCalls, 0);
        double stepped = 0;
        for (double ms : f.stepLengths) stepped += ms / 1000.0;
        EXPECT_EQ(stepCalls, static_cast<int>(f.stepLengths.size()));
        EXPECT_NEAR(stepSum, stepped, kTolerance) << "each step's own time";
        t.stepFrames += 1;
        return;
    }
    EXPECT_EQ(stepCalls, static_cast<int>(f.stepLengths.size()));
    EXPECT_EQ(stepSum, 0.0) << "the steps give 0";
    if (!f.stepLengths.empty() || renderCalls) {
        EXPECT_EQ(renderCalls, 1) << "once per drawn frame";
        EXPECT_NEAR(renderSum, f.ms / 1000.0, kTolerance) << "by the frame's own time";
        t.renderFrames += 1;
        if (f.stepLengths.empty()) t.noStepFrames += 1;
        return;
    }
    // A frame without steps reuses the last steps' list while it is at most 100 ms old (the
    // host's tick count, 16 ms coarse): what the stand-in's clock says of its age decides.
    size_t last = i;
    while (last > 0 && s.frames[last].stepLengths.empty()) --last;
    // The last steps ran with the fixed steps off: they left no list (the first frames after
    // the fixed steps come back on, before their first step).
    if (Vanilla(s.frames[last])) return;
    const double atMost = (i + 1 < s.frames.size() ? s.frames[i + 1].startMs : f.startMs + 1000) - s.frames[last].startMs;
    EXPECT_GT(atMost, 100.0 - 16.0) << "a list younger than 100 ms was dropped";
}

struct RateCase {
    const char* name;
    int fps, rate;
    bool allCars;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class VehFxRates : public testing::TestWithParam<RateCase> {};

TEST_P(VehFxRates, EachCarAdvancesByTheFrameTimeOncePerDrawnFrame)
{
    const RateCase& c = GetParam();
    const Session s = Play(Fmt("[modeB]\nrate=%d\nvehicle_fx_all_cars=%d\n", c.rate, c.allCars ? 1 : 0),
                           Fmt("--fps %d --frames 160", c.fps));
    ASSERT_TRUE(s.play.Ended());
    EXPECT_TRUE(s.play.Logged(Fmt("[vehfx] armed: %s vehicle cosmetics (anim controllers + velocity particle emission) move "
                                  "from the 60 Hz step to the render frame.",
                                  c.allCars ? "ALL" : "player")));
    EXPECT_EQ(s.play.CountStarting("[vehfx] LIVE: vehicle "), 1);
    ASSERT_GE(s.cars.size(), 4u) << "the car, its trailers and the camera's car";
    // Every frame with steps goes by the render clock; one without steps does while the last
    // steps' list is at most 100 ms old by the host's tick count (CheckFrame), which a loaded
    // machine's slower frames outlive: the frames counted are those with steps and more.
    int stepped = 0;
    for (size_t i = 12; i < s.frames.size(); ++i) stepped += !s.frames[i].stepLengths.empty();
    EXPECT_GT(stepped, 25);
    int cameraCars = 0;
    for (const auto& [id, camera] : s.cars) {
        cameraCars += camera;
        Tally t;
        const Expect e = c.allCars || camera ? Expect::RenderClock : Expect::StepTimes;
        // the first frames: the camera's car is bound and first listed
        for (size_t i = 12; i < s.frames.size(); ++i) CheckFrame(s, i, id, e, t);
        if (e == Expect::RenderClock) {
            EXPECT_GE(t.renderFrames, stepped) << "car " << id;
            if (c.rate == 60) {
                EXPECT_GT(t.noStepFrames, 20) << "car " << id << ": frames without steps reuse the list";
            }
        } else {
            EXPECT_GT(t.stepFrames, 130) << "car " << id;
        }
    }
    EXPECT_EQ(cameraCars, 1);
    EXPECT_TRUE(s.play.Tagged("vfxregs").empty()) << "each step's update came back with the stack and the registers kept";
}

INSTANTIATE_TEST_SUITE_P(, VehFxRates,
                         testing::Values(RateCase{"At144With60HzSteps", 144, 60, true},
                                         RateCase{"At240With60HzSteps", 240, 60, true},
                                         RateCase{"At144With240HzSteps", 144, 240, true},
                                         RateCase{"At240With240HzSteps", 240, 240, true},
                                         RateCase{"PlayerOnlyAt144", 144, 60, false},
                                         RateCase{"PlayerOnlyAt240With240HzSteps", 240, 240, false}),
                         [](const testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

// The fixed steps off from the menu (the master switch, which turns them off with the rest):
// every car, the camera's and the others, goes by the host's time in its single step of each
// frame; on again, by the render clock.
TEST(VehFx, TheFixedStepsOffFromTheMenuGiveBackTheHostsTime)
{
    constexpr int kMenuKey = 0x9A;
    const std::string ini = "[hotkeys]\nmenu=" + std::to_string(kMenuKey) + "\n";
    const Session s = Play(ini, Fmt("--fps 300 --frames 360 --key-down %d@100 "
                                    "--hold-key \"0x25@100=[master] whole mod -> OFF (full vanilla)\" "
                                    "--hold-key \"0x27@200=[master] whole mod -> ON (settings restored)\"",
                                    kMenuKey));
    ASSERT_TRUE(s.play.Ended());
    ASSERT_TRUE(s.play.Logged("[master] whole mod -> ON (settings restored)"));
    // Every frame with steps goes by the render clock; one without steps does while the last
    // steps' list is at most 100 ms old by the host's tick count (CheckFrame), which a loaded
    // machine's slower frames outlive: the frames counted are those with steps and more.
    int steppedBefore = 0, steppedAfter = 0;
    for (size_t i = 12; i < s.frames.size(); ++i) {
        const Frame& f = s.frames[i];
        if (Vanilla(f) || f.stepLengths.empty()) continue;
        steppedBefore += f.n < 100;
        steppedAfter += f.n > 200;
    }
    EXPECT_GT(steppedBefore, 12);
    EXPECT_GT(steppedAfter, 25);
    for (const auto& [id, camera] : s.cars) {
        Tally before, off, after;
        for (size_t i = 12; i < s.frames.size(); ++i) {
            const Frame& f = s.frames[i];
            if (Vanilla(f)) CheckFrame(s, i, id, Expect::StepTimes, off);
            else if (f.n < 100) CheckFrame(s, i, id, Expect::RenderClock, before);
            else if (f.n > 200) CheckFrame(s, i, id, Expect::RenderClock, after);
        }
        EXPECT_GE(before.renderFrames, steppedBefore) << "car " << id << (camera ? " (camera)" : "");
        EXPECT_GT(off.stepFrames, 80) << "car " << id << (camera ? " (camera)" : "") << ": the host's time while off";
        EXPECT_GE(after.renderFrames, steppedAfter) << "car " << id << (camera ? " (camera)" : "") << ": the render clock again";
    }
}

TEST(VehFx, OffBySettingOrModeLeavesTheHostAlone)
{
    struct Case {
        const char* ini;
        const char* line;
    } const kCases[] = {
        {"[modeB]\ninterpolate_vehicle_fx=0\n", "[vehfx] render-clock vehicle FX off; GeometryVehicle::Update untouched."},
        {"[mode]\nactive=off\n", "[vehfx] render-clock vehicle FX off; GeometryVehicle::Update untouched."},
        {"hooks_off=VehFx\n", "[hooks] SKIPPED VehFx (hooks_off)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ini);
        const Session s = Play(c.ini, "--fps 144 --frames 60");
        ASSERT_TRUE(s.play.Ended());
        EXPECT_TRUE(s.play.Logged(c.line));
        int checked = 0;
        for (size_t i = 12; i < s.frames.size(); ++i)
            for (const auto& [id, camera] : s.cars) {
                Tally t;
                CheckFrame(s, i, id, Expect::StepTimes, t);
                checked += t.stepFrames;
            }
        EXPECT_GT(checked, 100);
    }
}

}  // namespace
