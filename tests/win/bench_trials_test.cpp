// The scripted trials in the stand-in host with the real DLL: what the trials check of the host
// before they would place the car. The stand-in holds its own Vehicle::SetTransform at 0x4E9AA0
// (image.S); the trials compare its 14 bytes once, on their first step, and a host whose bytes
// differ there gets the one "no teleports" line while the bench goes on writing its rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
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

namespace {

// The index in the record of the first event tagged `tag` at or after `from`, or the size.
size_t NextTagged(const game::Play& p, const std::string& tag, size_t from)
{
    while (from < p.events.size() && p.events[from].tag != tag) ++from;
    return from;
}

// The index in the record of the "frame" event of frame `n`.
size_t FrameEvent(const game::Play& p, int n)
{
    for (size_t i = 0; i < p.events.size(); ++i)
        if (p.events[i].tag == "frame" && static_cast<int>(p.events[i].Num("n")) == n) return i;
    return p.events.size();
}

}  // namespace

// The Physics Fix row turned to Off from the menu (Down to it, Left, Left) in the middle of mode
// 1's first run: the next frame's single real-time step pauses the run ("physics fix turned
// off", at the sim time of the last fixed step), the car is the player's again from that step
// on, and nothing of the script moves while only real-time steps come. The row back on (Right:
// Boosted) and 3 s still start the same run again, at its slot's 60 Hz. Keys: the menu's.
TEST(BenchTrialsMenu, TheFixedStepsTurnedOffMidRunPauseItUntilTheyComeBack)
{
    constexpr int kMenuKey = 0x9A, kOffAt = 480, kOnAt = 620;
    harness::GameDir dir;
    const std::string keys = " --key-down " + std::to_string(kMenuKey) + "@" + std::to_string(kOffAt) +
                             " --press-key 0x28@" + std::to_string(kOffAt) + ":300" +  // Down to Physics Fix
                             " --press-key 0x25@" + std::to_string(kOffAt) + ":300" +  // Boosted
                             " --press-key 0x25@" + std::to_string(kOffAt) + ":300" +  // Off
                             " --press-key 0x27@" + std::to_string(kOnAt) + ":300";    // Boosted again
    const game::Play p = game::Run(dir, "phys_bench=1\nbench_script=1\n[hotkeys]\nmenu=" + std::to_string(kMenuKey) + "\n",
                                   "--frames 1150 --frame-ms 17,17,16 --bench-body-at 300 --bench-speed 10 --bench-accel 1:-5 " +
                                       std::string(kGround) + keys,
                                   480000);
    ASSERT_TRUE(p.Ended());
    // The two asks before frame kOffAt make one change, the last.
    EXPECT_EQ(p.Count("[physics] fixed-step + interpolation -> disabled (other features unaffected)"), 1);
    EXPECT_EQ(p.Count("[physics] fixed-step + interpolation -> ON at 240 Hz (other features unaffected)"), 1);
    const std::string head = "[script] run 1/28 launch @ 60 Hz";
    double start = 0;
    ASSERT_TRUE(LineTime(p, head, "START", &start));
    // The record: the last fixed step before the frame of the change, and the steps after it.
    const size_t offFrame = FrameEvent(p, kOffAt), onFrame = FrameEvent(p, kOnAt);
    ASSERT_LT(onFrame, p.events.size());
    double lastFixedT = -1;
    for (size_t i = 0; i < offFrame; ++i)
        if (p.events[i].tag == "trials_step") lastFixedT = std::stod(p.events[i].Get("t"));
    ASSERT_GT(lastFixedT, start) << "the change falls inside the first run";
    double paused = 0;
    EXPECT_TRUE(LineTime(p, head, "paused: physics fix turned off", &paused));
    EXPECT_NEAR(paused, lastFixedT, 0.05);
    EXPECT_EQ(p.CountStarting(head + " paused: "), 1) << "only the real-time step paused it";
    // Up to the change the script's throttle; after the first real-time step (which read the
    // getters before the pause that followed it), the player's car (he touches nothing): the
    // run's clock never reached its end.
    const size_t firstRealTime = NextTagged(p, "trials_step", offFrame);
    ASSERT_LT(firstRealTime, onFrame);
    int realTimeSteps = 0;
    for (size_t i = firstRealTime + 1; i < onFrame; ++i) {
        if (p.events[i].tag != "trials_step") continue;
        realTimeSteps += 1;
        EXPECT_EQ(std::stod(p.events[i].Get("gas")), 0.0) << p.events[i].line;
    }
    EXPECT_GT(realTimeSteps, 100);
    int gasBefore = 0;
    for (size_t i = 0; i < offFrame; ++i)
        if (p.events[i].tag == "trials_step" && std::stod(p.events[i].Get("t")) > start + 20) gasBefore += std::stod(p.events[i].Get("gas")) == 1.0;
    EXPECT_GT(gasBefore, 30) << "the run drove the car until the change";
    // Back on: the same run again, 3 s still after the first fixed step, and played out.
    double backT = -1;
    const size_t firstBack = NextTagged(p, "trials_step", onFrame);
    ASSERT_LT(firstBack, p.events.size());
    backT = std::stod(p.events[firstBack].Get("t"));
    std::vector<double> starts;
    for (const std::string& l : p.log)
        if (l.rfind(head + " START at t=", 0) == 0) starts.push_back(std::stod(l.substr(head.size() + 12)) * 1000.0);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_GE(starts[1] - backT, 3000.0);
    double end = 0;
    ASSERT_TRUE(LineTime(p, head, "END", &end));
    EXPECT_GE(end - starts[1], 2000.0);
    for (const auto& e : p.Tagged("trials_step")) {
        const double t = std::stod(e.Get("t"));
        if (t > starts[1] + 20 && t <= end + 0.05) {
            EXPECT_EQ(std::stod(e.Get("gas")), 1.0) << t;
            EXPECT_TRUE(e.Num("ms") == 16 || e.Num("ms") == 17) << t;
        }
    }
}

namespace {

struct Pose {
    double x = 0, y = 0, z = 0;
};

// A key for a sim time printed with one decimal (the record's and the CSVs' "t").
long long TimeKey(const std::string& t)
{
    return std::llround(std::stod(t) * 10.0);
}

std::vector<std::vector<std::string>> CsvRows(const harness::GameDir& dir, const char* name, std::string* header)
{
    bool ok = false;
    const std::string text = dir.Read(name, &ok);
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(text.find('\r'), std::string::npos) << name << ": line feeds";
    std::vector<std::vector<std::string>> rows;
    const auto lines = rec::Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) *header = lines[0];
        else if (!lines[i].empty()) rows.push_back(rec::CsvFields(lines[i]));
    }
    return rows;
}

}  // namespace

// Mode 4 from the ini's two spots (the wall spot, and the car spot facing +x) among parked cars
// in the host's VehicleCentral: the target is the nearest car ahead of the car spot within 60 m,
// not the player's car (nearer, ahead: it stopped there), not the object of another class
// (nearer), not the one behind (nearer); four runs from the wall spot, four from the car spot,
// launched at the spot's 6 m/s into the target, which each set-up puts back where it was parked.
// veltra_crash.csv holds the car and the target on every running step as the record has them;
// the contact logs the record's hits; at the end the car is back where the player stopped.
TEST(BenchTrials, CrashModeRunsFromTheIniSpotsIntoTheNearestParkedCarAhead)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir,
                                   "phys_bench=1\nbench_script=4\nbench_ramp_s=1\nbench_ramp_spot=100 0.5 100 0 0\n"
                                   "bench_ramp_spot2=0 0.5 8 90 6\n",
                                   "--frames 3000 --frame-ms 17,17,16 --bench-body-at 300 --bench-speed 10 --bench-accel 1:-5 " +
                                       std::string(kGround) +
                                       " --bench-parked 20,8,0 --bench-parked 12,14,0,other --bench-parked -5,8,0"
                                       " --bench-parked 45,30,0",
                                   480000);
    ASSERT_TRUE(p.Ended());
    const auto parked = p.Tagged("trials_parked");
    ASSERT_EQ(parked.size(), 4u);
    const auto central = rec::First(p.events, "trials_central");
    const auto car = rec::First(p.events, "bench_car");
    ASSERT_TRUE(central && car);
    ASSERT_EQ(central->Get("player"), car->Get("vehicle")) << "the player's car is among the 30";
    const std::string target = parked[0].Get("car"), player = car->Get("vehicle");
    EXPECT_EQ(p.Count("[script] crash mode: saved spots from the ini, target " + target + " at (20.0, 0.5, 8.0)"), 1);
    // Where the player stopped: the road's last pose before the script placed the car.
    Pose stopped;
    for (const auto& e : p.events) {
        if (e.tag == "trials_place") break;
        if (e.tag == "bench_step") stopped = {std::stod(e.Get("x")), std::stod(e.Get("y")), std::stod(e.Get("z"))};
    }
    EXPECT_NEAR(stopped.x, 6.0, 0.05) << "10 m along (0.6, 0.8) at 5 m/s^2 from 10 m/s";
    EXPECT_NEAR(stopped.z, 8.0, 0.05);
    EXPECT_EQ(p.Count("[script] all 8 runs done"), 1);
    const auto places = p.Tagged("trials_place");
    ASSERT_EQ(places.size(), 9u) << "eight starts and the return";
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        const bool atCar = run >= 4;
        EXPECT_EQ(p.Count("[script] run " + std::to_string(run + 1) + ": crash into the " + (atCar ? "parked car" : "wall")), 1);
        EXPECT_NEAR(std::stod(places[run].Get("x")), atCar ? 0.0 : 100.0, 1e-3);
        EXPECT_NEAR(std::stod(places[run].Get("z")), atCar ? 8.0 : 100.0, 1e-3);
        EXPECT_NEAR(std::stod(places[run].Get("fx")), atCar ? 1.0 : 0.0, 1e-3);
        EXPECT_NEAR(std::stod(places[run].Get("fz")), atCar ? 0.0 : 1.0, 1e-3);
    }
    EXPECT_NEAR(std::stod(places[8].Get("x")), stopped.x, 1e-3) << "back where the player stopped";
    EXPECT_NEAR(std::stod(places[8].Get("y")), stopped.y, 1e-3);
    EXPECT_NEAR(std::stod(places[8].Get("z")), stopped.z, 1e-3);
    EXPECT_NEAR(std::stod(places[8].Get("fx")), 0.6, 1e-3);
    EXPECT_NEAR(std::stod(places[8].Get("fz")), 0.8, 1e-3);

    // The record's poses on each step: the car's, and the target's as the last "trials_car"
    // before the step left it (from where it was parked).
    struct StepPose {
        Pose car, target;
        unsigned long long n;
    };
    std::map<long long, StepPose> steps;
    Pose targetNow{20.0, std::stod(parked[0].Get("y")), 8.0};
    for (const auto& e : p.events) {
        if (e.tag == "trials_car" && e.Get("car") == target)
            targetNow = {std::stod(e.Get("x")), std::stod(e.Get("y")), std::stod(e.Get("z"))};
        if (e.tag == "trials_step")
            steps[TimeKey(e.Get("t"))] = {{std::stod(e.Get("x")), std::stod(e.Get("y")), std::stod(e.Get("z"))}, targetNow, e.Num("n")};
    }
    std::string header;
    const auto rows = CsvRows(dir, "veltra_crash.csv", &header);
    EXPECT_EQ(header, "t_ms,step_ms,run,slot,state,run_ms,x,y,z,fx,fz,uy,speed,tx,ty,tz,tfx,tfz,tuy");
    std::map<int, int> running;  // rows in state 2 by run
    int pushedRows = 0;
    for (const auto& f : rows) {
        ASSERT_EQ(f.size(), 19u);
        const int run = std::stoi(f[2]), state = std::stoi(f[4]);
        if (state != 2) continue;
        EXPECT_EQ(std::stoi(f[3]), run % 4);
        running[run] += 1;
        const auto at = steps.find(TimeKey(f[0]));
        ASSERT_NE(at, steps.end()) << f[0];
        const StepPose& s = at->second;
        EXPECT_NEAR(std::stod(f[6]), s.car.x, 2e-4) << f[0];
        EXPECT_NEAR(std::stod(f[8]), s.car.z, 2e-4) << f[0];
        EXPECT_NEAR(std::stod(f[13]), s.target.x, 2e-4) << f[0];
        EXPECT_NEAR(std::stod(f[14]), s.target.y, 2e-4) << f[0];
        EXPECT_NEAR(std::stod(f[15]), s.target.z, 2e-4) << f[0];
        pushedRows += s.target.x > 20.01;
        if (run >= 4 && std::stod(f[5]) < 17.0) {
            // The start of a car run: the target is back where it was parked.
            EXPECT_NEAR(std::stod(f[13]), 20.0, 1e-4) << "run " << run;
        }
    }
    ASSERT_EQ(running.size(), 8u);
    for (const auto& [run, n] : running) EXPECT_GT(n, 230) << "run " << run << ": 4 s at 60 or 240 Hz";
    EXPECT_GT(pushedRows, 0) << "the target was pushed";

    // Each hit in the record (all in the car runs) is a row of each contact log.
    const auto hits = p.Tagged("trials_hit"), impulses = p.Tagged("bench_impulse"), rests = p.Tagged("bench_rest");
    ASSERT_FALSE(hits.empty());
    ASSERT_EQ(impulses.size(), hits.size());
    ASSERT_EQ(rests.size(), hits.size());
    for (const auto& h : hits) EXPECT_EQ(h.Get("car"), target);
    const auto impRows = CsvRows(dir, "veltra_imp.csv", &header);
    const auto collRows = CsvRows(dir, "veltra_coll.csv", &header);
    ASSERT_EQ(impRows.size(), hits.size());
    ASSERT_EQ(collRows.size(), hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE(i);
        const int run = std::stoi(impRows[i][2]);
        EXPECT_GE(run, 4);
        EXPECT_LE(run, 7);
        EXPECT_NEAR(std::stod(impRows[i][3]), std::stod(impulses[i].Get("jx")), 1e-3);
        EXPECT_NEAR(std::stod(impRows[i][5]), std::stod(impulses[i].Get("jz")), 1e-3);
        EXPECT_EQ(collRows[i][3], player);
        EXPECT_EQ(collRows[i][4], target);
        EXPECT_NEAR(std::stod(collRows[i][9]), std::stod(rests[i].Get("dvn")), 1e-4);
        EXPECT_NEAR(std::stod(collRows[i][10]), 0.3, 1e-5);
        EXPECT_NEAR(std::stod(rests[i].Get("got")), 0.3, 1e-6) << "the host gets RestCoeff's value";
    }
}

namespace {

// The road model's steps: number, length, the sum of the lengths (the bench's time base), speed
// and position.
struct RoadStep {
    unsigned long long n;
    unsigned ms;
    double t, speed, x, z;
};

std::vector<RoadStep> RoadSteps(const game::Play& p)
{
    std::vector<RoadStep> out;
    double t = 0;
    for (const auto& e : p.Tagged("bench_step")) {
        t += static_cast<double>(e.Num("ms"));
        out.push_back({e.Num("n"), static_cast<unsigned>(e.Num("ms")), t, std::stod(e.Get("speed")), std::stod(e.Get("x")),
                       std::stod(e.Get("z"))});
    }
    return out;
}

float Clamp01(double v)
{
    return static_cast<float>(v < 0 ? 0 : v > 1 ? 1 : v);
}

bool SixtyHz(unsigned ms)
{
    return ms == 16 || ms == 17;
}

}  // namespace

// Mode 5 on the road, the player holding full gas: the governor answers his gas capped at
// clamp((5 - speed) x 0.6 + 0.25) and a brake of 0.3 above 6.5 m/s, from the speed the last step
// left (the record's); with nothing tracked the rate flips every 3 s of sim time (60, 240, 60
// Hz); a prop hit from step 950 on (J 60 every tenth step) is tracked once, a row per step for
// 5 s with no flip, then dropped, the rate flips at once and the next hit tracks it again.
TEST(BenchTrials, PropModeGovernsTheGasFlipsTheRateAndTracksTheHitProp)
{
    constexpr unsigned long long kContactsAt = 950;
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "phys_bench=1\nbench_script=5\nbench_ramp_s=5\n",
                                   "--frames 780 --frame-ms 17,17,16 --bench-body-at 300 --bench-speed 10 --drive 1:0:0:0:0"
                                   " --bench-contacts " + std::to_string(kContactsAt),
                                   480000);
    ASSERT_TRUE(p.Ended());
    const auto steps = RoadSteps(p);
    ASSERT_GT(steps.size(), 1000u);
    std::map<unsigned long long, RoadStep> byN;
    std::map<long long, RoadStep> byT;
    for (const RoadStep& s : steps) byN[s.n] = s, byT[std::llround(s.t * 10)] = s;
    // The governor, from the second step (the first prop step sets it).
    int governed = 0, braked = 0;
    for (const auto& in : p.Tagged("bench_inputs")) {
        const auto before = byN.find(in.Num("n") - 1);
        if (in.Num("n") < 2 || before == byN.end()) continue;
        const double speed = before->second.speed;
        const float cap = Clamp01((5.0 - speed) * 0.6 + 0.25);
        EXPECT_NEAR(std::stod(in.Get("gas")), std::min(1.0f, cap), 1e-6) << in.line;
        EXPECT_NEAR(std::stod(in.Get("brake")), speed > 6.5 ? 0.3 : 0.0, 1e-6) << in.line;
        governed += 1;
        braked += speed > 6.5;
    }
    EXPECT_GT(governed, 1000);
    EXPECT_GT(braked, 30) << "braked from 10 m/s down to 6.5";
    // The hit that tracks the prop first: its sim time is the end of the step before.
    const auto impulses = p.Tagged("bench_impulse");
    ASSERT_FALSE(impulses.empty());
    ASSERT_EQ(impulses[0].Num("n"), kContactsAt);
    const std::string prop = impulses[0].Get("prop");
    const double hitMs = byN.at(kContactsAt - 1).t;
    for (const RoadStep& s : steps) {
        SCOPED_TRACE(s.t);
        // 60 Hz until the first flip at 3 s, 240 Hz to the second at 6 s, 60 Hz while tracked.
        const bool sixty = (s.t > 50 && s.t < 2950) || (s.t > 6100 && s.t < hitMs + 4950);
        const bool fast = (s.t > 3100 && s.t < 5950) || (s.t > hitMs + 5100 && s.t < hitMs + 5600);
        if (sixty || fast) {
            EXPECT_EQ(SixtyHz(s.ms), sixty);
        }
    }
    ASSERT_GT(steps.back().t, hitMs + 5600);
    // The prop trace: a row per step while tracked, the prop's own fields (its x the step's
    // number), never two rows of one step.
    std::string header;
    const auto rows = CsvRows(dir, "veltra_prop.csv", &header);
    EXPECT_EQ(header, "t_ms,step_ms,rate,run,ss,ai,age_ms,x,y,z,vx,vy,vz,ctrl,car_speed,car_x,car_z");
    std::map<long long, int> rowsAt;
    int firstWindow = 0;
    for (const auto& f : rows) {
        ASSERT_EQ(f.size(), 17u);
        const long long key = TimeKey(f[0]);
        rowsAt[key] += 1;
        const auto at = byT.find(key);
        ASSERT_NE(at, byT.end()) << f[0];
        EXPECT_EQ(f[4], prop);
        EXPECT_EQ(f[5], "5");
        EXPECT_EQ(f[13], "9");
        EXPECT_NEAR(std::stod(f[7]), static_cast<double>(at->second.n), 1e-3) << "the row of its step";
        EXPECT_NEAR(std::stod(f[14]), at->second.speed, 1e-3);
        EXPECT_NEAR(std::stod(f[15]), at->second.x, 1e-3);
        if (at->second.t <= hitMs + 5000) {
            firstWindow += 1;
            EXPECT_EQ(f[2], "60");
            EXPECT_NEAR(std::stod(f[6]), at->second.t - hitMs, 0.5);
        }
    }
    for (const auto& [t, n] : rowsAt) EXPECT_EQ(n, 1) << t;
    EXPECT_GT(firstWindow, 295) << "5 s at 60 Hz";
    EXPECT_EQ(p.Count("[script] prop mode: 2 objects tracked after an impulse from the player's car."), 1);
    // The impulse log in prop modes: the impulses above 50 units.
    int big = 0;
    for (const auto& e : impulses) big += std::stod(e.Get("jz")) == 60.0;
    EXPECT_EQ(CsvRows(dir, "veltra_imp.csv", &header).size(), static_cast<size_t>(big));
}

// Mode 6: the car stops on the road, 3 s still save the spot (the record's stop, its heading
// atan2(0.6, 0.8)); the first run at 60 Hz puts the car there, 2 s later launches it at the
// target speed (12 m/s) along its facing and drives it 6 s on the governed gas, worked on each
// step from the speed the step before left, into a prop standing 30 m ahead, which is tracked;
// then the car is the player's again. Stopped within 80 m of the spot, it plays the second run
// there, at 240 Hz.
TEST(BenchTrials, PropRowSavesTheSpotLaunchesAndDrivesTheRunPastAProp)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "phys_bench=1\nbench_script=6\nbench_ramp_s=12\n",
                                   "--frames 1800 --frame-ms 17,17,16 --bench-body-at 300 --bench-speed 10 --bench-accel 1:-5 " +
                                       std::string(kGround) + " --bench-parked 24,32,0,other",
                                   480000);
    ASSERT_TRUE(p.Ended());
    const auto steps = RoadSteps(p);
    ASSERT_FALSE(steps.empty());
    const RoadStep stop = steps.back();
    const auto stopRecord = p.Tagged("bench_step").back();
    char line[160];
    snprintf(line, sizeof line, "[script] prop row: spot saved at (%.2f, %.2f, %.2f), heading %.2f deg", stop.x,
             std::stod(stopRecord.Get("y")), stop.z, 36.87);
    EXPECT_EQ(p.Count(line), 1) << line;
    const auto places = p.Tagged("trials_place");
    ASSERT_GE(places.size(), 2u) << "a run a placement at the spot";
    for (const auto& at : places) {
        EXPECT_NEAR(std::stod(at.Get("x")), stop.x, 1e-3);
        EXPECT_NEAR(std::stod(at.Get("z")), stop.z, 1e-3);
    }
    double starts[2] = {};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string head = "[script] prop row run " + std::to_string(run + 1) + (run ? " @ 240 Hz" : " @ 60 Hz");
        ASSERT_EQ(p.Count(head + " END"), 1);
        ASSERT_TRUE(LineTime(p, head, "START", &starts[run]));
        EXPECT_EQ(p.CountStarting(head + " START at t="), 1);
        EXPECT_NE(p.log.end(), std::find_if(p.log.begin(), p.log.end(), [&](const std::string& l) {
                      return l.rfind(head + " START", 0) == 0 && l.find("(launched at speed)") != std::string::npos;
                  }));
    }
    const double start = starts[0];
    // The launches: the body's velocity along the facing at 12 m/s, written at each START.
    const auto writes = p.Tagged("trials_write");
    ASSERT_FALSE(writes.empty());
    EXPECT_NEAR(std::stod(writes[0].Get("vx")), 12 * 0.6, 1e-3);
    EXPECT_NEAR(std::stod(writes[0].Get("vz")), 12 * 0.8, 1e-3);
    // Each drive: the governed gas on each step (set after the step before, from its speed),
    // its run's steps, 6 s; between them the player's car.
    const auto trial = p.Tagged("trials_step");
    double prevSpeed = -1, last = 0, firstHit = -1;
    int driven[2] = {}, between = 0;
    const auto hits = p.Tagged("trials_hit");
    ASSERT_FALSE(hits.empty());
    for (const auto& e : trial) {
        const double t = std::stod(e.Get("t")), gas = std::stod(e.Get("gas"));
        if (e.Num("n") == hits[0].Num("n")) firstHit = t;
        for (int run = 0; run < 2; ++run) {
            if (t > starts[run] + 20 && t <= starts[run] + 6000.05) {
                EXPECT_NEAR(gas, Clamp01((12 - prevSpeed) * 0.6 + 0.25), 1.5e-3) << e.line;
                EXPECT_EQ(SixtyHz(static_cast<unsigned>(e.Num("ms"))), run == 0) << e.line;
                driven[run] += 1;
            }
        }
        if (t > start + 6017.05 && t < starts[1]) {
            EXPECT_EQ(gas, 0.0) << e.line;
            between += 1;
        }
        prevSpeed = std::stod(e.Get("speed"));
        last = t;
    }
    EXPECT_GT(driven[0], 355);
    EXPECT_GT(driven[1], 4 * 355);
    EXPECT_GT(between, 10);
    ASSERT_GT(last, starts[1] + 6000);
    // The prop it ran into: tracked at the first hit and traced from there, once.
    const auto parked = p.Tagged("trials_parked");
    ASSERT_EQ(parked.size(), 1u);
    ASSERT_GT(firstHit, start);
    std::string header;
    const auto rows = CsvRows(dir, "veltra_prop.csv", &header);
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(std::stod(rows[0][0]), firstHit, 0.05) << "traced from the step of its first hit";
    int during = 0;
    for (const auto& f : rows) {
        EXPECT_EQ(f[4], parked[0].Get("car"));
        // The prop row's run, counted on at its end, and the rate of the run last started: the
        // prop stays tracked for 9 s.
        const double t = std::stod(f[0]);
        if (t <= start + 6000.05) {
            EXPECT_EQ(f[3], "0") << f[0];
            EXPECT_EQ(f[2], "60") << f[0];
            during += 1;
        } else if (t > start + 6017.05 && t < starts[1] - 2000) {
            EXPECT_EQ(f[3], "1") << f[0];
            EXPECT_EQ(f[2], "60") << f[0];
        } else if (t > starts[1] && t <= starts[1] + 6000.05) {
            EXPECT_EQ(f[2], "240") << f[0];
        }
    }
    EXPECT_GT(during, 100);
    // Tracked again only when a hit came after it was dropped, 9 s after its first.
    bool again = false;
    for (const auto& e : trial)
        if (std::stod(e.Get("t")) > firstHit + 9017)
            for (const auto& h : hits) again = again || h.Num("n") == e.Num("n");
    EXPECT_EQ(p.Count("[script] prop mode: " + std::string(again ? "2" : "1") +
                      " objects tracked after an impulse from the player's car."),
              1);
}

// Mode 2 from the ini's two ramp spots (A facing +z at 5 m/s, B facing +x at 7 m/s), 1 s of run-up:
// the first trial's four runs start at A, the second's at B, each at its slot's rate (60, 240,
// 240, 60 Hz); 1.3 s after its set-up (700 ms, then 600 ms settled) the run starts, the body is
// launched once at the spot's speed along its facing, full throttle for 1 s and 3 s of nothing.
// Only slot 2 asks for the suspension grid, with the trial's beat phase.
TEST(BenchTrials, RampModeRunsFromTheIniSpotsWithTheirLaunchAndRunUp)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir,
                                   "phys_bench=1\nbench_script=2\nbench_ramp_s=1\nbench_ramp_spot=100 0.5 100 0 5\n"
                                   "bench_ramp_spot2=-100 0.5 50 90 7\n",
                                   "--frames 2900 --frame-ms 17,17,16 --bench-body-at 300 --bench-speed 10 --bench-accel 1:-5 " +
                                       std::string(kGround),
                                   480000);
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[script] ramp mode: run-up starts at (100.0, 0.5, 100.0) (from the ini), launch speed 5.0 m/s, "
                      "full throttle for 1.0 s"),
              1);
    const auto places = p.Tagged("trials_place"), writes = p.Tagged("trials_write"), steps = p.Tagged("trials_step");
    ASSERT_GE(places.size(), 8u);
    ASSERT_GE(writes.size(), 8u);
    const char* rates[4] = {"60 Hz", "240 Hz", "240 Hz", "60 Hz"};
    double previousEnd = -1;
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        const bool b = run >= 4;
        const double fx = b ? 1 : 0, fz = b ? 0 : 1, launch = b ? 7 : 5;
        char line[160];
        snprintf(line, sizeof line, "[script] run %d: ramp %c, lift-off hold 0.00 ms, launch speed %.1f", run + 1, b ? 'B' : 'A',
                 launch);
        EXPECT_EQ(p.Count(line), 1) << line;
        const bool grid = run % 4 == 2;
        EXPECT_EQ(p.Count("[script] run " + std::to_string(run + 1) + ": pattern restarted, grid " + (grid ? "ON" : "off") +
                          " phase " + std::to_string(grid ? (run / 4) % 4 : 0)),
                  1);
        EXPECT_EQ(p.Count("[script] run " + std::to_string(run + 1) + ": susp_grid " + (grid ? "ON" : "off")), 1);
        EXPECT_NEAR(std::stod(places[run].Get("x")), b ? -100.0 : 100.0, 1e-3);
        EXPECT_NEAR(std::stod(places[run].Get("z")), b ? 50.0 : 100.0, 1e-3);
        EXPECT_NEAR(std::stod(places[run].Get("fx")), fx, 1e-3);
        EXPECT_NEAR(std::stod(places[run].Get("fz")), fz, 1e-3);
        const std::string head = "[script] run " + std::to_string(run + 1) + "/16 ramp" + std::to_string(b ? 2 : 1) + " @ " +
                                 rates[run % 4];
        double start = 0, end = 0;
        ASSERT_TRUE(LineTime(p, head, "START", &start));
        ASSERT_TRUE(LineTime(p, head, "END", &end));
        EXPECT_GE(end - start, 4000.0);
        EXPECT_LT(end - start, 4018.0);
        if (previousEnd >= 0) {
            EXPECT_GE(start - previousEnd, 1299.95) << "700 ms, then 600 ms settled";
            EXPECT_LT(start - previousEnd, 1340.0);
        }
        previousEnd = end;
        // The launch: the one write of the run, on its first step.
        int launched = 0;
        for (const auto& w : writes) {
            double at = -1;
            for (const auto& s : steps)
                if (s.Num("n") == w.Num("n")) at = std::stod(s.Get("t"));
            if (at <= start || at > end) continue;
            launched += 1;
            // Set on the run's first running step, after START's, and taken up on the next.
            EXPECT_LT(at - start, 34.05);
            EXPECT_NEAR(std::stod(w.Get("vx")), launch * fx, 1e-3);
            EXPECT_NEAR(std::stod(w.Get("vz")), launch * fz, 1e-3);
        }
        EXPECT_EQ(launched, 1);
        int full = 0, none = 0;
        for (const auto& s : steps) {
            const double t = std::stod(s.Get("t")), gas = std::stod(s.Get("gas"));
            const unsigned ms = static_cast<unsigned>(s.Num("ms"));
            if (t <= start + 20 || t > end + 0.05) continue;
            EXPECT_EQ(run % 4 == 1 || run % 4 == 2 ? !SixtyHz(ms) : SixtyHz(ms), true) << t;
            if (t <= start + 1000.05) full += gas == 1.0;
            else if (t > start + 1017.05) none += gas == 0.0;
            else continue;
            EXPECT_EQ(gas, t <= start + 1000.05 ? 1.0 : 0.0) << t;
        }
        EXPECT_GT(full, 55);
        EXPECT_GT(none, 170);
    }
}

// Mode 4 without the ini's spots: the first stop saves the wall spot; the player drives on 2.4 m
// and stops, too near it for the car spot; he drives on again and stops 26 m from it, facing a
// parked car 15 m ahead (and nearer, ahead, an object of another class): that stop is the car
// spot, with that car its target. The runs start from the wall spot, the fifth from the car spot.
TEST(BenchTrials, CrashModeSavesTheSpotsWhereThePlayerStops)
{
    harness::GameDir dir;
    // Along the road (0.6, 0, 0.8) from the origin: the first stop 10 m along, the third 34 m.
    const double target[2] = {49 * 0.6, 49 * 0.8};
    char parked[96];
    snprintf(parked, sizeof parked, " --bench-parked %.1f,%.1f,0 --bench-parked 28,29,0,other", target[0], target[1]);
    const game::Play p = game::Run(dir, "phys_bench=1\nbench_script=4\nbench_ramp_s=1\n",
                                   "--frames 2700 --frame-ms 17,17,16 --bench-body-at 300 --bench-speed 10 --bench-accel 1:-5 "
                                   "--drive 2:0:0:0:0 --drive-steps 340:60,700:180 " +
                                       std::string(kGround) + parked,
                                   480000);
    ASSERT_TRUE(p.Ended());
    // The stops, from the record: the road's poses where the car stood still for 3 s.
    std::vector<Pose> stops;
    int still = 0;
    Pose last;
    for (const auto& e : p.events) {
        if (e.tag == "trials_place") break;
        if (e.tag != "bench_step") continue;
        const Pose now{std::stod(e.Get("x")), std::stod(e.Get("y")), std::stod(e.Get("z"))};
        still = now.x == last.x && now.z == last.z ? still + 1 : 0;
        if (still == 150) stops.push_back(now);  // 2.5 s: the script counts from below 0.5 m/s
        last = now;
    }
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_NEAR(std::hypot(stops[1].x - stops[0].x, stops[1].z - stops[0].z), 2.4, 0.05);
    char line[200];
    snprintf(line, sizeof line, "[script] crash mode: wall spot saved at (%.1f, %.1f, %.1f)", stops[0].x, stops[0].y, stops[0].z);
    EXPECT_EQ(p.Count(line), 1) << line;
    const auto lot = p.Tagged("trials_parked");
    ASSERT_EQ(lot.size(), 2u);
    const double d = std::hypot(std::stod(lot[0].Get("x")) - stops[2].x, std::stod(lot[0].Get("z")) - stops[2].z);
    EXPECT_NEAR(d, 15.0, 0.1);
    snprintf(line, sizeof line, "[script] crash mode: car spot saved at (%.1f, %.1f, %.1f), target %s %.1f m ahead", stops[2].x,
             stops[2].y, stops[2].z, lot[0].Get("car").c_str(), d);
    EXPECT_EQ(p.Count(line), 1) << line;
    EXPECT_EQ(p.CountStarting("[script] crash mode: car spot saved at "), 1) << "not at the stop too near the wall spot";
    const auto places = p.Tagged("trials_place");
    ASSERT_GE(places.size(), 5u);
    for (int run : {0, 4}) {
        const Pose& spot = run ? stops[2] : stops[0];
        EXPECT_NEAR(std::stod(places[run].Get("x")), spot.x, 1e-3) << run;
        EXPECT_NEAR(std::stod(places[run].Get("z")), spot.z, 1e-3) << run;
        EXPECT_NEAR(std::stod(places[run].Get("fx")), 0.6, 1e-3) << run;
    }
    EXPECT_EQ(p.Count("[script] run 5: crash into the parked car"), 1);
}

// Mode 8: on level ground the car never starts the trial, however long it stands; on a hill
// (up.y 0.99) 3 s below 3 m/s save the spot where it stands and the runs let it go there. The
// player's gas in the second run resets the trial: the spot is forgotten, and the next 3 s
// still save a new one where the car then stands and play all four runs from run 1; after them
// the car is back where the player stopped last.
TEST(BenchTrials, SlopeModeStartsOnlyOnAHillAndAPauseResetsIt)
{
    {
        SCOPED_TRACE("level ground");
        harness::GameDir dir;
        const game::Play p = PlayTrials(dir, 8, 700, kGround);
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.CountStarting("[script] ready - car \""), 1);
        EXPECT_EQ(p.CountStarting("[script] slope mode: spot "), 0);
        EXPECT_TRUE(p.Tagged("trials_place").empty());
    }
    constexpr int kPressAt = 1500, kPressFor = 20;  // model steps inside run 2 (240 Hz)
    harness::GameDir dir;
    const game::Play p = PlayTrials(dir, 8, 2950,
                                    std::string(kGround) + " --bench-hill --drive 1:0:0:0:0 --drive-steps " +
                                        std::to_string(kPressAt) + ":" + std::to_string(kPressFor));
    ASSERT_TRUE(p.Ended());
    // The stops in the record: the road's, and the trials' world's after the press.
    Pose firstStop;
    for (const auto& e : p.events) {
        if (e.tag == "trials_place") break;
        if (e.tag == "bench_step") firstStop = {std::stod(e.Get("x")), std::stod(e.Get("y")), std::stod(e.Get("z"))};
    }
    char line[160];
    snprintf(line, sizeof line, "[script] slope mode: spot (%.2f, %.2f, %.2f), up.y 0.9900", firstStop.x, firstStop.y, firstStop.z);
    EXPECT_EQ(p.Count(line), 1) << line;
    EXPECT_EQ(p.CountStarting("[script] slope mode: spot "), 2);
    double paused = 0;
    ASSERT_TRUE(LineTime(p, "[script] run 2/4 slope @ 240 Hz", "paused: input", &paused));
    // Where the car stood after the press: the world's last pose before the second spot's
    // placement.
    const auto places = p.Tagged("trials_place");
    ASSERT_EQ(places.size(), 2u + 4u + 1u) << "runs 1 and 2, then all four again, then the return";
    Pose secondStop;
    for (const auto& e : p.Tagged("trials_step")) {
        if (e.Num("n") >= places[2].Num("n")) break;
        secondStop = {std::stod(e.Get("x")), std::stod(e.Get("y")), std::stod(e.Get("z"))};
    }
    EXPECT_GT(std::hypot(secondStop.x - firstStop.x, secondStop.z - firstStop.z), 0.01) << "the press moved the car";
    snprintf(line, sizeof line, "[script] slope mode: spot (%.2f, %.2f, %.2f), up.y 0.9900", secondStop.x, secondStop.y,
             secondStop.z);
    EXPECT_EQ(p.Count(line), 1) << line;
    const char* rates[4] = {"60 Hz", "240 Hz", "240 Hz", "60 Hz"};
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        const std::string head = "[script] run " + std::to_string(run + 1) + "/4 slope @ " + rates[run];
        EXPECT_EQ(p.CountStarting(head + " START at t="), run < 2 ? 2 : 1);
        EXPECT_EQ(p.CountStarting(head + " END at t="), run == 1 ? 1 : run == 0 ? 2 : 1);
        const auto& at = places[2 + run];
        EXPECT_NEAR(std::stod(at.Get("x")), secondStop.x, 1e-3);
        EXPECT_NEAR(std::stod(at.Get("z")), secondStop.z, 1e-3);
    }
    EXPECT_NEAR(std::stod(places[0].Get("x")), firstStop.x, 1e-3);
    EXPECT_NEAR(std::stod(places[1].Get("x")), firstStop.x, 1e-3);
    EXPECT_EQ(p.Count("[script] all 4 runs done"), 1);
    EXPECT_NEAR(std::stod(places[6].Get("x")), secondStop.x, 1e-3) << "back where the player stopped last";
    EXPECT_NEAR(std::stod(places[6].Get("z")), secondStop.z, 1e-3);
    EXPECT_GT(paused, 0);
}
