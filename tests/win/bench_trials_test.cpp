// The scripted trials in the stand-in host with the real DLL: what the trials check of the host
// before they would place the car. The stand-in holds its own Vehicle::SetTransform at 0x4E9AA0
// (image.S); the trials compare its 14 bytes once, on their first step, and a host whose bytes
// differ there gets the one "no teleports" line while the bench goes on writing its rows.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kNoTeleports[] = "[script] Vehicle::SetTransform at 0x4E9AA0 not as expected - no teleports";

TEST(BenchTrials, SetTransformsBytesAreCheckedOnceAndADifferenceStopsTheTeleports)
{
    struct Case {
        const char* why;
        const char* ini;
        const char* bytes;  // --host-bytes, or empty
        int lines;
    } cases[] = {
        {"the stand-in's own bytes", "bench_script=1\n", "", 0},
        {"its first byte changed", "bench_script=1\n", "4E9AA0:90", 1},
        {"its fourteenth byte changed", "bench_script=3\n", "4E9AAD:11", 1},
        {"the byte after the fourteen", "bench_script=1\n", "4E9AAE:90", 0},
        {"no script: never looked at", "", "4E9AA0:90", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        harness::GameDir dir;
        const std::string args = std::string("--frames 40 --frame-ms 17,17,16 --bench-body-at 300") +
                                 (*c.bytes ? std::string(" --host-bytes ") + c.bytes : std::string());
        const game::Play p = game::Run(dir, std::string("phys_bench=1\n") + c.ini, args);
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.Count(kNoTeleports), c.lines);
        // The bench itself is not concerned: a row for every step the stand-in's car took.
        bool ok = false;
        const std::string csv = dir.Read("veltra_bench.csv", &ok);
        ASSERT_TRUE(ok);
        const size_t rows = rec::Lines(csv).size();
        const size_t steps = p.Tagged("bench_step").size();
        ASSERT_GT(steps, 30u);
        EXPECT_GE(rows, steps) << "the header and a row per step";
    }
}

}  // namespace

namespace {

struct TrialStep {
    unsigned ms;
    double t, x, z, gas, brake;
};

std::vector<TrialStep> TrialSteps(const game::Play& p)
{
    std::vector<TrialStep> out;
    for (const auto& e : p.Tagged("trials_step"))
        out.push_back({static_cast<unsigned>(e.Num("ms")), std::stod(e.Get("t")), std::stod(e.Get("x")), std::stod(e.Get("z")),
                       std::stod(e.Get("gas")), std::stod(e.Get("brake"))});
    return out;
}

// The sim time a "[script] run N/M ... START at t=S s" or "END at t=S s" line gives, in ms.
bool LineTime(const game::Play& p, const std::string& head, const char* kind, double* ms)
{
    for (const std::string& l : p.log) {
        if (l.rfind(head, 0) != 0) continue;
        const size_t at = l.find(std::string(kind) + " at t=");
        if (at == std::string::npos) continue;
        *ms = std::stod(l.substr(at + strlen(kind) + 6)) * 1000.0;
        return true;
    }
    return false;
}

// A session of the trials in `mode`: the bench car brakes to a stop on the road (after learning
// its body's velocity on the way), then stands for the script; `world` is the trials' floors.
game::Play PlayTrials(const harness::GameDir& dir, int mode, int frames, const std::string& world)
{
    return game::Run(dir, "phys_bench=1\nbench_script=" + std::to_string(mode) + "\n",
                     "--frames " + std::to_string(frames) +
                         " --frame-ms 17,17,16 --bench-body-at 300 --bench-speed 10 --bench-accel 1:-5 " + world,
                     480000);
}

constexpr char kGround[] = "--bench-box -2000,2000,-2000,2000,0";

}  // namespace

// Mode 1 where the player stopped (no level, so no floor outside the map to look for): each run
// steps at its slot's rate (60 Hz, 240 Hz, a forced 2 ms, 60 Hz), from its START to its END, on
// the stand-in's record of the steps its world moved the car, the car driven by the script's
// throttle as the controller getters answer it.
TEST(BenchTrials, ModeOneStepsEachRunAtItsSlotsRate)
{
    harness::GameDir dir;
    const game::Play p = PlayTrials(dir, 1, 1500, kGround);
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.CountStarting("[script] ready - car \""), 1);
    EXPECT_EQ(p.Count("[script] no candidate held the car - running where the player stopped"), 1);
    ASSERT_FALSE(p.Tagged("trials_place").empty()) << "the car was placed";
    const auto steps = TrialSteps(p);
    const char* names[] = {"launch @ 60 Hz", "launch @ 240 Hz", "launch @ 500 Hz", "launch @ 60 Hz"};
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        const std::string head = "[script] run " + std::to_string(run + 1) + "/28 " + names[run];
        double start = 0, end = 0;
        ASSERT_TRUE(LineTime(p, head, "START", &start));
        ASSERT_TRUE(LineTime(p, head, "END", &end));
        // launch: one phase of 2000 ms, ended on the step that reaches it
        EXPECT_GE(end - start, 2000.0);
        EXPECT_LT(end - start, 2018.0);
        int inside = 0;
        const TrialStep* first = nullptr;
        const TrialStep* last = nullptr;
        for (const TrialStep& s : steps) {
            if (!(s.t > start + 0.05 && s.t <= end + 0.05)) continue;
            inside += 1;
            if (!first) first = &s;
            last = &s;
            // The script's full throttle reaches the car through the controller's getters, from
            // the run's second step (its first step reads what the script left before START).
            if (&s == first) continue;
            EXPECT_EQ(s.gas, 1.0) << s.t;
            EXPECT_EQ(s.brake, 0.0) << s.t;
            if (run == 2) EXPECT_EQ(s.ms, 2u) << s.t;
            else if (run == 1) EXPECT_TRUE(s.ms == 4 || s.ms == 5) << s.t;
            else EXPECT_TRUE(s.ms == 16 || s.ms == 17) << s.t;
        }
        EXPECT_GT(inside, 100) << "the record holds the run's steps";
        // From a standstill at 4 m/s^2 (the stand-in's full gas) for the run's 2 s: 8 m, less the
        // first step's share the car had not yet moved, give or take a step.
        ASSERT_TRUE(first && last);
        const double run_m = std::hypot(last->x - first->x, last->z - first->z);
        EXPECT_GT(run_m, 7.5) << "the car drove on the script's throttle";
        EXPECT_LT(run_m, 8.5);
    }
}

// The search for a test spot in level 1: the twelve probes lie past the level's box (x -419..441,
// z -665..583, high y 9: worked here from the trials' table), each dropped from 15 m over its
// high y; the first three have no floor (they fall), the fourth is tilted, the fifth bumpy, the
// sixth flat: it holds the car, and the first run starts there. Needs the controller getters.
TEST(BenchTrials, TheSpotSearchDropsTheCarAtTheProbesAndRejectsEachByItsFloor)
{
    struct Probe {
        float x, z;
    };
    // side k % 4: past x max, past x min, past z max, past z min; 200, 150, 300 m by k / 4
    const float cx = (-419.0f + 441.0f) / 2, cz = (-665.0f + 583.0f) / 2, y = 9.0f + 15.0f;
    const Probe probes[6] = {{441 + 200, cz}, {-419 - 200, cz}, {cx, 583 + 200},
                             {cx, -665 - 200}, {441 + 150, cz}, {-419 - 150, cz}};
    char floors[256];
    snprintf(floors, sizeof floors, "--bench-floor %.0f,%.0f,20,tilted --bench-floor %.0f,%.0f,20,bumpy --bench-floor %.0f,%.0f,20,flat",
             probes[3].x, probes[3].z, probes[4].x, probes[4].z, probes[5].x, probes[5].z);
    harness::GameDir dir;
    const game::Play p = PlayTrials(dir, 1, 2700, std::string("--level-at 1 --zone-load 2:art\\l1z1 ") + floors);
    ASSERT_TRUE(p.Ended());
    const auto placed = p.Tagged("trials_place");
    ASSERT_GE(placed.size(), 7u);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(std::stod(placed[k].Get("x")), probes[k].x, 1e-3);
        EXPECT_NEAR(std::stod(placed[k].Get("y")), y, 1e-3);
        EXPECT_NEAR(std::stod(placed[k].Get("z")), probes[k].z, 1e-3);
    }
    EXPECT_EQ(p.CountStarting("[script]   rejected: fell through"), 3);
    EXPECT_EQ(p.CountStarting("[script]   rejected: not level (y 20.5, up.y 0.990)"), 1);
    EXPECT_EQ(p.CountStarting("[script]   rejected: never settled"), 1);
    char holds[160];
    snprintf(holds, sizeof holds, "[script] floor outside the map holds the car: test spot (%.1f, 20.5, %.1f), up.y 1.0000",
             probes[5].x, probes[5].z);
    EXPECT_EQ(p.Count(holds), 1) << holds;
    EXPECT_NEAR(std::stod(placed[6].Get("x")), probes[5].x, 0.05) << "the first run starts on the floor that held";
    EXPECT_EQ(p.CountStarting("[script] run 1/28 launch @ 60 Hz START"), 1);
}

// Mode 1's hop trials (runs 13 to 16): the kick reaches the body once a run, on the first step
// whose run clock lies within 0.6 ms of a 60 Hz boundary, so that 60, 240 and 500 Hz kick at the
// same simulated instant; the 500 Hz run's 2 ms steps meet the third boundary, 50 ms. The run
// clock is worked from the record: the end of the stand-in's step before the body's change, less
// the run's START. Needs the controller getters.
TEST(BenchTrials, HopKicksFallOnASixtyHzBoundaryOfTheRunClock)
{
    harness::GameDir dir;
    const game::Play p = PlayTrials(dir, 1, 5400, kGround);
    ASSERT_TRUE(p.Ended());
    const auto steps = p.Tagged("trials_step");
    std::vector<double> kickAt;
    for (const auto& w : p.Tagged("trials_write")) {
        if (std::stod(w.Get("vy")) != 12.0) continue;
        double t = -1;
        for (const auto& s : steps) {
            if (s.Num("n") < w.Num("n")) t = std::stod(s.Get("t"));
        }
        kickAt.push_back(t);
    }
    const char* rates[] = {"60 Hz", "240 Hz", "500 Hz", "60 Hz"};
    ASSERT_EQ(kickAt.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        double start = 0;
        ASSERT_TRUE(LineTime(p, "[script] run " + std::to_string(13 + i) + "/28 hop @ " + rates[i], "START", &start));
        const double clock = kickAt[i] - start, boundary = std::round(clock / (50.0 / 3.0)) * (50.0 / 3.0);
        EXPECT_LE(std::fabs(clock - boundary), 0.6) << clock;
        EXPECT_LT(clock, 51.0) << "the first boundary the steps meet";
        if (i == 2) {
            EXPECT_NEAR(clock, 50.0, 1e-6);
        }
    }
}

// Mode 3's camera trace in the working directory: the header, a row per fixed-loop step the
// script saw, the step lengths of each run's slot while it runs, and the camera correction as
// each run's set-up line says it switched it (off in slot 1). Needs the controller getters.
TEST(BenchTrials, TheCameraTraceFollowsTheRunsSlots)
{
    harness::GameDir dir;
    const game::Play p = PlayTrials(dir, 3, 1500, kGround);
    ASSERT_TRUE(p.Ended());
    bool ok = false;
    const std::string text = dir.Read("veltra_benchcam.csv", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(text.find('\r'), std::string::npos) << "line feeds";
    const auto lines = rec::Lines(text);
    ASSERT_GT(lines.size(), 100u);
    EXPECT_EQ(lines[0], "t_ms,step_ms,run,slot,state,phase,run_ms,x,y,z,fx,fz,speed,cx,cy,cz,tx,ty,tz,fov,fix");
    EXPECT_EQ(p.Count("[script] run 1: camera fix ON") + p.Count("[script] run 1: camera fix off"), 1);
    const bool fixOn0 = p.Count("[script] run 1: camera fix ON") == 1;
    ASSERT_EQ(p.Count("[script] run 2: camera fix off"), 1);
    int running[2] = {0, 0};
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const auto f = rec::CsvFields(lines[i]);
        ASSERT_EQ(f.size(), 21u) << lines[i];
        const int run = std::stoi(f[2]), state = std::stoi(f[4]);
        if (state != 2 || run > 1) continue;
        running[run] += 1;
        const unsigned ms = static_cast<unsigned>(std::stoul(f[1]));
        if (run == 0) {
            EXPECT_TRUE(ms == 16 || ms == 17) << lines[i];
        } else {
            EXPECT_TRUE(ms == 4 || ms == 5) << lines[i];
        }
        EXPECT_EQ(std::stoi(f[20]), run == 0 ? (fixOn0 ? 1 : 0) : 0) << lines[i];
    }
    EXPECT_GT(running[0], 300) << "go-stop: 5.5 s at 60 Hz";
    EXPECT_GT(running[1], 1200) << "5.5 s at 240 Hz";
}

// The player's gas in the middle of mode 1's first run hands the car back to him: the run pauses
// on the step whose getter read carried it (the record's), and once he lets go and the car has
// stood 3 s with no input the same run starts again from its spot, on the script's throttle.
TEST(BenchTrials, ThePlayersInputPausesTheRunAndThreeStillSecondsRestartIt)
{
    constexpr int kPressAt = 480, kPressFor = 30;  // model steps: inside run 1 (START near step 419)
    harness::GameDir dir;
    const game::Play p = PlayTrials(dir, 1, 1500,
                                    std::string(kGround) + " --drive 1:0:0:0:0 --drive-steps " + std::to_string(kPressAt) +
                                        ":" + std::to_string(kPressFor));
    ASSERT_TRUE(p.Ended());
    const std::string head = "[script] run 1/28 launch @ 60 Hz";
    double pressT = -1, releaseT = -1;
    for (const auto& e : p.Tagged("trials_step")) {
        if (e.Num("n") == kPressAt) pressT = std::stod(e.Get("t"));
        if (e.Num("n") == kPressAt + kPressFor) releaseT = std::stod(e.Get("t"));
    }
    ASSERT_GT(pressT, 0);
    ASSERT_GT(releaseT, 0);
    double start = 0;
    ASSERT_TRUE(LineTime(p, head, "START", &start));
    ASSERT_LT(start, pressT) << "the press falls inside the first run";
    double paused = 0;
    ASSERT_TRUE(LineTime(p, head, "paused: input", &paused));
    EXPECT_NEAR(paused, pressT, 0.5) << "paused on the step that read the player's gas";
    EXPECT_EQ(p.CountStarting(head + " paused: input at t="), 1);
    // The same run again: a second START, no earlier than 3 s after the player let go.
    std::vector<double> starts;
    for (const std::string& l : p.log) {
        if (l.rfind(head + " START at t=", 0) != 0) continue;
        starts.push_back(std::stod(l.substr(head.size() + 12)) * 1000.0);
    }
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_GE(starts[1] - releaseT, 3000.0);
    double end = 0;
    EXPECT_EQ(p.CountStarting(head + " END at t="), 1);
    ASSERT_TRUE(LineTime(p, head, "END", &end));
    EXPECT_GT(end, starts[1]) << "the run played out after its restart";
    // While paused the car is the player's: his gas moved it, then nothing until the restart.
    for (const auto& e : p.Tagged("trials_step")) {
        const double t = std::stod(e.Get("t"));
        if (t > paused + 0.05 && t < starts[1] - 0.05) {
            const bool pressed = e.Num("n") >= kPressAt && e.Num("n") < kPressAt + kPressFor;
            EXPECT_EQ(std::stod(e.Get("gas")), pressed ? 1.0 : 0.0) << t;
        }
    }
}
