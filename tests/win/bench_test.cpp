// The physics bench in the stand-in host with the real DLL. The stand-in's bench car
// (bench_car.cpp) drives the road under its own model and records every step: its length, the
// pose and velocity it left, whether the camera followed it, and each change of the body's
// vertical velocity it found (a kick). The tests read veltra_bench.csv against that record and
// against the bench's rules, worked here.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kHeader[] =
    "t_ms,step_ms,mode,veh,px,py,pz,fx,fy,fz,ux,uy,uz,vx,vy,vz,speed,speed_kmh,accel,res_x,res_y,res_z,y0,y1,y2,y3,r0,"
    "r1,r2,r3,c0,c1,c2,c3,b0,b1,b2,b3,n0,n1,n2,n3,sv0,sv1,sv2,sv3,hop,dcoll_f,dcoll_y,dupd_f,dupd_y,dint_f,dint_y,"
    "dpost_f,dpost_y,nf0,nf1,nf2,nf3,ny0,ny1,ny2,ny3,sf0,sf1,sf2,sf3,gas,brake,steer,rev,ebrake,vstate,pct_top,terrain,"
    "air,ctrl,rest,vlat,w_p,w_y,w_r,Fpre_f,Fpre_l,Fpre_u,Fsus_f,Fsus_l,Fsus_u,Fctl_f,Fctl_l,Fctl_u,Fdrg_f,Fdrg_l,Fdrg_u,"
    "Frol_f,Frol_l,Frol_u,Frst_f,Frst_l,Frst_u,Tsus_p,Tsus_y,Tsus_r,Tctl_p,Tctl_y,Tctl_r,Toth_p,Toth_y,Toth_r,dcoll_l,"
    "dcoll_wp,dcoll_wy,dcoll_wr,lift,lift_scale";

struct Csv {
    bool read = false;
    bool lineFeedsOnly = false;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
    std::string Cell(size_t row, const std::string& name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return rows[row][i];
        ADD_FAILURE() << "no column " << name;
        return {};
    }
    double Num(size_t row, const std::string& name) const { return std::stod(Cell(row, name)); }
};

Csv ReadCsv(const harness::GameDir& dir)
{
    Csv c;
    bool ok = false;
    const std::string text = dir.Read("veltra_bench.csv", &ok);
    if (!ok) return c;
    c.read = true;
    c.lineFeedsOnly = text.find('\r') == std::string::npos && !text.empty() && text.back() == '\n';
    const auto lines = rec::Lines(text);
    if (lines.empty()) return c;
    c.names = rec::CsvFields(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i)
        if (!lines[i].empty()) c.rows.push_back(rec::CsvFields(lines[i]));
    return c;
}

struct Step {
    unsigned n, ms;
    double x, y, z, vx, vy, vz, speed;
    bool away;
};

std::vector<Step> Steps(const game::Play& p)
{
    std::vector<Step> out;
    for (const auto& e : p.Tagged("bench_step"))
        out.push_back({static_cast<unsigned>(e.Num("n")), static_cast<unsigned>(e.Num("ms")), std::stod(e.Get("x")),
                       std::stod(e.Get("y")), std::stod(e.Get("z")), std::stod(e.Get("vx")), std::stod(e.Get("vy")),
                       std::stod(e.Get("vz")), std::stod(e.Get("speed")), e.Num("away") != 0});
    return out;
}

std::string Args(int frames, const std::string& more)
{
    return "--frames " + std::to_string(frames) + " --frame-ms 17,17,16 --bench-body-at 300 " + more;
}

void ExpectNear(double got, double want, double tolerance, const std::string& what)
{
    EXPECT_NEAR(got, want, tolerance) << what;
}

// Every step a row, in both kinds of step: the record's values, the summed time, the residual
// the test works from the record's poses, and the wheels as the stand-in built them.
TEST(Bench, ARowPerStepWithTheRecordsValuesInEitherKindOfStep)
{
    for (const char* mode : {"B", "A"}) {
        SCOPED_TRACE(mode);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, std::string("phys_bench=1\n[mode]\nactive=") + mode + "\n",
                                       Args(90, "--bench-speed 12"));
        ASSERT_TRUE(p.Ended());
        const std::vector<Step> steps = Steps(p);
        const Csv csv = ReadCsv(dir);
        ASSERT_TRUE(csv.read);
        EXPECT_TRUE(csv.lineFeedsOnly);
        ASSERT_EQ(csv.names, rec::CsvFields(kHeader));
        ASSERT_EQ(csv.names.size(), 115u);
        ASSERT_GT(steps.size(), 80u);
        ASSERT_EQ(csv.rows.size(), steps.size());
        EXPECT_TRUE(p.Logged("[bench] wheels at Vehicle+0x414: radius 0.350, limit 0.250, k 30000, c 2500"));
        double t = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = steps[i];
            t += s.ms;
            ASSERT_EQ(csv.rows[i].size(), 115u);
            EXPECT_EQ(csv.Cell(i, "mode"), mode[0] == 'B' ? "B" : "O");
            EXPECT_EQ(csv.Num(i, "step_ms"), s.ms);
            ExpectNear(csv.Num(i, "t_ms"), t, 0.05, "t_ms");
            ExpectNear(csv.Num(i, "px"), s.x, 1e-4, "px");
            ExpectNear(csv.Num(i, "py"), s.y, 1e-4, "py");
            ExpectNear(csv.Num(i, "pz"), s.z, 1e-4, "pz");
            ExpectNear(csv.Num(i, "vx"), s.vx, 1e-4, "vx");
            ExpectNear(csv.Num(i, "vz"), s.vz, 1e-4, "vz");
            ExpectNear(csv.Num(i, "speed"), s.speed, 1e-4, "speed");
            ExpectNear(csv.Num(i, "speed_kmh"), 12 * 3.6, 1e-3, "speed_kmh");
            ExpectNear(csv.Num(i, "vlat"), 0.8 * s.vx - 0.6 * s.vz, 2e-4, "vlat: velCM on (0.8, 0, -0.6)");
            for (int w = 0; w < 4; ++w) {
                const std::string k = std::to_string(w);
                ExpectNear(csv.Num(i, "r" + k), 0.1 * (w + 1), 1e-4, "r");
                ExpectNear(csv.Num(i, "y" + k), s.y - 0.35, 1e-4, "y");
                EXPECT_EQ(csv.Cell(i, "c" + k), "1");
                EXPECT_EQ(csv.Cell(i, "b" + k), std::to_string(10 + w));
                EXPECT_EQ(csv.Cell(i, "n" + k), std::to_string(20 + w));
                ExpectNear(csv.Num(i, "sv" + k), 0.5 * (w + 1), 1e-3, "sv");
                ExpectNear(csv.Num(i, "sf" + k), 1000.0 * (w + 1), 0.5, "sf");
            }
            EXPECT_EQ(csv.Cell(i, "ctrl"), "255") << "the bench alone never looks for the body";
            EXPECT_EQ(csv.Cell(i, "rest"), "255");
            EXPECT_EQ(csv.Cell(i, "lift_scale"), "1.000");
            if (i == 0) {
                EXPECT_EQ(csv.Cell(i, "res_x"), "0.00000");
                continue;
            }
            const Step& b = steps[i - 1];
            const double dt = s.ms / 1000.0;
            ExpectNear(csv.Num(i, "res_x"), s.x - b.x - (b.vx + s.vx) / 2 * dt, 2e-5, "res_x");
            ExpectNear(csv.Num(i, "res_z"), s.z - b.z - (b.vz + s.vz) / 2 * dt, 2e-5, "res_z");
        }
        char summary[256];
        snprintf(summary, sizeof summary,
                 "[bench] %zu rows over %.1f s of sim time; 0 steps with > 1 cm of upward displacement the velocity does "
                 "not explain, 0.00 m in total.",
                 steps.size(), t / 1000.0);
        EXPECT_EQ(p.Count(summary), 1) << summary;
        EXPECT_EQ(p.Tagged("bench_write").size(), 0u) << "the bench alone writes nothing into the host";
    }
}

// The offset check over the first 60 moving steps: 54 consistent keep the bench, 53 turn it
// off and close the file (the 61st step, the check's 60th, writes no row). The first step has no
// step before it and is not checked: of K bad speeds from the start, K - 1 count.
TEST(Bench, FiftyFourOfSixtyKeepTheBenchFiftyThreeStopIt)
{
    for (int bad : {7, 8}) {
        SCOPED_TRACE(bad);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "phys_bench=1\n", Args(90, "--bench-bad-speed " + std::to_string(bad)));
        ASSERT_TRUE(p.Ended());
        const auto steps = Steps(p);
        const Csv csv = ReadCsv(dir);
        ASSERT_TRUE(csv.read);
        const int consistent = 60 - (bad - 1);
        const std::string line = "[bench] offset check: " + std::to_string(consistent) +
                                 " of 60 moving steps consistent (|velCM| vs mSpeed, unit facing/up, velocity explains "
                                 "movement) - " + (consistent >= 54 ? "offsets GOOD, logging." : "offsets WRONG, bench off.");
        EXPECT_EQ(p.Count(line), 1) << line;
        EXPECT_EQ(csv.rows.size(), consistent >= 54 ? steps.size() : 60u);
    }
}

// The velocity learned (with the hop test): a decoy that holds the last step's velocity matches
// while the speed holds and is rejected once it changes; the body is then confirmed on 30 steps.
TEST(Bench, TheBodyIsFoundAtItsOffsetAndADecoyRejected)
{
    struct Case {
        const char* args;
        const char* line;
    } cases[] = {
        {"--bench-decoy --bench-accel 12:3", "[bench] physics body velocity at [Vehicle+0x300]+0x40 (confirmed on 30 steps)"},
        {"--bench-decoy", "[bench] physics body velocity at [Vehicle+0x108]+0x40 (confirmed on 30 steps)"},
        {"", "[bench] physics body velocity at [Vehicle+0x300]+0x40 (confirmed on 30 steps)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "phys_bench=1\nbench_hop=1\n", Args(60, c.args));
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.CountStarting("[bench] physics body velocity at "), 1);
        EXPECT_TRUE(p.Logged(c.line));
        const Csv csv = ReadCsv(dir);
        ASSERT_GT(csv.rows.size(), 50u);
        // The body's columns once it is known: ctrl its dword +108, the spin on the axes (the
        // decoy's are zero).
        const size_t last = csv.rows.size() - 1;
        const bool body = strstr(c.line, "0x300") != nullptr;
        EXPECT_EQ(csv.Cell(0, "ctrl"), "255");
        EXPECT_EQ(csv.Cell(last, "ctrl"), body ? "7" : "0");
        ExpectNear(csv.Num(last, "w_y"), body ? 0.2 : 0, 1e-4, "spin on up");
        ExpectNear(csv.Num(last, "w_r"), body ? 0.6 * 0.1 + 0.8 * 0.3 : 0, 1e-4, "spin on facing");
        ExpectNear(csv.Num(last, "w_p"), body ? 0.8 * 0.1 - 0.6 * 0.3 : 0, 1e-4, "spin on lateral");
    }
}

// Without a wheel array: the line once, the columns zero; a target that is not a Vehicle writes
// no row, and the first row after it has no step before it.
TEST(Bench, NoWheelsZeroColumnsAndAnotherTargetNoRows)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "phys_bench=1\n", Args(60, "--bench-no-wheels --bench-away 20:10"));
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[bench] wheel array not found - wheel columns zero"), 1);
    const auto steps = Steps(p);
    const Csv csv = ReadCsv(dir);
    size_t away = 0;
    for (const Step& s : steps) away += s.away;
    ASSERT_EQ(away, 10u);
    ASSERT_EQ(csv.rows.size(), steps.size() - away);
    size_t row = 0;
    bool afterAway = false;
    for (const Step& s : steps) {
        if (s.away) {
            afterAway = true;
            continue;
        }
        SCOPED_TRACE(s.n);
        ExpectNear(csv.Num(row, "px"), s.x, 1e-4, "px");
        for (const char* col : {"r0", "y3", "c0", "c3", "b1", "n2", "sv3"}) EXPECT_EQ(csv.Num(row, col), 0.0) << col;
        if (afterAway) {
            for (const char* col : {"res_x", "res_y", "res_z"}) EXPECT_EQ(csv.Cell(row, col), "0.00000") << col;
            afterAway = false;
        }
        ++row;
    }
}

struct Hop {
    double tMs;
    double kick;
    size_t row;
};

std::vector<Hop> Hops(const Csv& csv)
{
    std::vector<Hop> out;
    for (size_t i = 0; i < csv.rows.size(); ++i)
        if (csv.Num(i, "hop") != 0) out.push_back({csv.Num(i, "t_ms"), csv.Num(i, "hop"), i});
    return out;
}

// The hop test: kicks in turn at steady moments, at least 4 s apart, each one a write the car
// felt on the next step.
TEST(Bench, HopsAtLowAndHighSpeedInTurnFourSecondsApart)
{
    struct Case {
        float speed;
        int frames;
        std::vector<double> kicks;
    } cases[] = {{4, 1140, {6, 9, 12, 15}}, {20, 600, {5, 8}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "phys_bench=1\nbench_hop=1\n",
                                       Args(c.frames, "--bench-speed " + std::to_string(static_cast<int>(c.speed))), 180000);
        ASSERT_TRUE(p.Ended());
        const auto steps = Steps(p);
        const Csv csv = ReadCsv(dir);
        ASSERT_EQ(csv.rows.size(), steps.size());
        const auto hops = Hops(csv);
        const auto writes = p.Tagged("bench_write");
        ASSERT_EQ(hops.size(), c.kicks.size());
        ASSERT_EQ(writes.size(), c.kicks.size());
        for (size_t i = 0; i < hops.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(hops[i].kick, c.kicks[i]);
            // The row is step n's; the car felt the kick at the start of step n + 1.
            EXPECT_EQ(writes[i].Num("n"), steps[hops[i].row].n + 1);
            EXPECT_EQ(std::stod(writes[i].Get("vy")), c.kicks[i]);
            if (i) EXPECT_GE(hops[i].tMs - hops[i - 1].tMs, 4000.0);
            else EXPECT_GE(hops[i].tMs, 4000.0);
            char line[160];
            snprintf(line, sizeof line, "[bench] hop %zu: %.0f m/s up at t=%.3f s (step %u ms, mode B), speed %.1f", i + 1,
                     c.kicks[i], hops[i].tMs / 1000.0, steps[hops[i].row].ms, steps[hops[i].row].speed);
            EXPECT_TRUE(p.Logged(line)) << line;
        }
        // Between hops the car flies and lands: the record's own residual counts.
        unsigned long unexplained = 0;
        double metres = 0;
        for (size_t i = 1; i < steps.size(); ++i) {
            const double dt = steps[i].ms / 1000.0;
            const double ry = static_cast<float>(steps[i].y - steps[i - 1].y - (steps[i - 1].vy + steps[i].vy) / 2 * dt);
            if (ry > 0.01) unexplained += 1, metres += ry;
        }
        EXPECT_GT(unexplained, 0u) << "the landings are not explained by the velocity";
        char summary[96];
        snprintf(summary, sizeof summary, "; %lu steps with > 1 cm of upward displacement", unexplained);
        int summaries = 0;
        for (const std::string& l : p.log) summaries += l.rfind("[bench] ", 0) == 0 && l.find(summary) != std::string::npos;
        EXPECT_EQ(summaries, 1) << summary;
    }
}

// The probes go in once the body's velocity is confirmed: the hop test learns it, the bench alone
// never does. With the suspension grid in (the default), 0x4E4EEA holds the grid's own call, which
// the force split takes as ours; without it, the host's. The stand-in's bench car is not stepped by the host's locomotion code, so
// its probe columns stay 0 and rest 255.
TEST(Bench, TheProbesGoInOnceTheVelocityIsConfirmed)
{
    struct Case {
        const char* ini;
        bool armed, grid;
    } cases[] = {
        {"phys_bench=1\n", false, true},
        {"phys_bench=1\nbench_hop=1\n", true, true},
        {"phys_bench=1\nbench_hop=1\n[modeB]\nsusp_grid=0\ncoll_grid=0\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, c.ini, Args(60, ""));
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.CountStarting("[ratefix] susp_grid ON"), c.grid ? 1 : 0);
        EXPECT_EQ(p.Logged("[bench] in-step probes on: before collision (0x4DD5BA) and before VehicleCentral::Update (0x4DD5E1)"),
                  c.armed);
        EXPECT_EQ(p.Logged("[bench] integration probes on: around ArticulatedPhysicsObject::Update (0x4E5004, via ratefix)"),
                  c.armed);
        EXPECT_EQ(p.Logged("[bench] force split on: suspension / tyres / drag / rolling friction / rest, snapshots of the "
                           "force accumulator at 5 calls in PhysicsLocomotion::Update"),
                  c.armed);
        EXPECT_EQ(p.CountStarting("[bench] force-split site"), 0);
        EXPECT_EQ(p.CountStarting("[bench] in-step probe site"), 0);
        const Csv csv = ReadCsv(dir);
        ASSERT_GT(csv.rows.size(), 50u);
        const size_t last = csv.rows.size() - 1;
        EXPECT_EQ(csv.Cell(last, "rest"), "255");
        for (const char* column : {"dcoll_f", "dupd_y", "dint_f", "dpost_y", "Fpre_f", "Frst_u", "Toth_r", "dcoll_wr"})
            EXPECT_EQ(csv.Num(last, column), 0.0) << column;
    }
}

std::vector<double> Numbers(const std::string& list)
{
    std::vector<double> out;
    for (const std::string& f : rec::CsvFields(list)) out.push_back(std::stod(f));
    return out;
}

// The probe columns on the host's own step: with --bench-stages the stand-in's car runs
// WPM::Update's stages and its locomotion's update inside each step. The test forms each column
// from the record (the body's velocity before the stages, the collision stage's push, the
// velocity the step left, the four contributions, the locomotion's vectors) on the car's axes.
TEST(Bench, ProbeColumnsAreTheRecordsChangesAndContributionsOnTheCarsAxes)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "phys_bench=1\nbench_hop=1\n", Args(90, "--bench-stages --bench-speed 12"));
    ASSERT_TRUE(p.Ended());
    const std::vector<Step> steps = Steps(p);
    const auto stages = p.Tagged("bench_stage");
    const auto split = p.Tagged("bench_split");
    const auto cars = p.Tagged("bench_car");
    ASSERT_EQ(split.size(), 1u);
    ASSERT_EQ(cars.size(), 1u);
    const Csv csv = ReadCsv(dir);
    ASSERT_EQ(csv.rows.size(), steps.size());
    ASSERT_EQ(stages.size(), steps.size());
    const std::vector<double> f = Numbers(split[0].Get("f")), push = Numbers(split[0].Get("push")), nv = Numbers(split[0].Get("nv"));
    ASSERT_EQ(f.size(), 24u);
    const std::string loco = cars[0].Get("locomotion");
    EXPECT_TRUE(p.Logged("[bench] layout check: Vehicle+0x188 (mPhysicsLocomotion) = " + loco + ", the shim saw " + loco +
                         " - MATCH, input/state offsets trusted"));

    size_t checked = 0;
    bool armed = false;
    for (size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // The split needs the integration probe to have seen the car on the step before.
        if (!armed) {
            armed = csv.Num(i, "Fctl_f") != 0;
            if (!armed) {
                EXPECT_EQ(csv.Cell(i, "rest"), "255");
                continue;
            }
        }
        const double fx = csv.Num(i, "fx"), fy = csv.Num(i, "fy"), fz = csv.Num(i, "fz");
        const double lat[3] = {fz, 0, -fx}, up[3] = {csv.Num(i, "ux"), csv.Num(i, "uy"), csv.Num(i, "uz")};
        const double face[3] = {fx, fy, fz};
        const auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        const std::vector<double> v0 = Numbers(stages[i].Get("v0"));
        const double v1[3] = {v0[0] + push[0], v0[1] + push[1], v0[2] + push[2]};
        const double end[3] = {steps[i].vx, steps[i].vy, steps[i].vz};
        const double upd[3] = {end[0] - v1[0], end[1] - v1[1], end[2] - v1[2]};
        ExpectNear(csv.Num(i, "dcoll_f"), push[0] * fx + push[2] * fz, 2e-4, "dcoll_f");
        ExpectNear(csv.Num(i, "dcoll_y"), push[1], 2e-4, "dcoll_y");
        ExpectNear(csv.Num(i, "dcoll_l"), dot(push.data(), lat), 2e-4, "dcoll_l");
        ExpectNear(csv.Num(i, "dupd_f"), upd[0] * fx + upd[2] * fz, 2e-4, "dupd_f");
        ExpectNear(csv.Num(i, "dupd_y"), upd[1], 2e-4, "dupd_y");
        ExpectNear(csv.Num(i, "dpost_f"), upd[0] * fx + upd[2] * fz, 2e-4, "dpost_f");
        ExpectNear(csv.Num(i, "dint_y"), 0, 2e-4, "dint_y");
        // The contributions: suspension nothing here, then tyres, drag, rolling friction, rest.
        const char* parts[6] = {"Fpre", "Fsus", "Fctl", "Fdrg", "Frol", "Frst"};
        for (int k = 0; k < 6; ++k) {
            const double* force = k < 2 ? nullptr : &f[6 * (k - 2)];
            const double zero[3] = {0, 0, 0};
            const double* part = force ? force : zero;
            ExpectNear(csv.Num(i, std::string(parts[k]) + "_f"), dot(part, face), 0.51, parts[k]);
            ExpectNear(csv.Num(i, std::string(parts[k]) + "_l"), dot(part, lat), 0.51, parts[k]);
            ExpectNear(csv.Num(i, std::string(parts[k]) + "_u"), dot(part, up), 0.51, parts[k]);
        }
        const double tyres[3] = {f[3], f[4], f[5]};
        const double other[3] = {f[9] + f[15] + f[21], f[10] + f[16] + f[22], f[11] + f[17] + f[23]};
        ExpectNear(csv.Num(i, "Tsus_p"), 0, 0.51, "Tsus_p");
        ExpectNear(csv.Num(i, "Tctl_p"), dot(tyres, lat), 0.51, "Tctl_p");
        ExpectNear(csv.Num(i, "Tctl_y"), dot(tyres, up), 0.51, "Tctl_y");
        ExpectNear(csv.Num(i, "Tctl_r"), dot(tyres, face), 0.51, "Tctl_r");
        ExpectNear(csv.Num(i, "Toth_p"), dot(other, lat), 0.51, "Toth_p");
        ExpectNear(csv.Num(i, "Toth_y"), dot(other, up), 0.51, "Toth_y");
        ExpectNear(csv.Num(i, "Toth_r"), dot(other, face), 0.51, "Toth_r");
        for (int w = 0; w < 4; ++w) {
            ExpectNear(csv.Num(i, "nf" + std::to_string(w)), dot(&nv[3 * w], face), 2e-4, "nf");
            ExpectNear(csv.Num(i, "ny" + std::to_string(w)), nv[3 * w + 1], 2e-4, "ny");
        }
        // The suspension call's second argument: the step time in seconds, its low byte.
        const float seconds = static_cast<float>(steps[i].ms) / 1000.0f;
        uint32_t bits;
        memcpy(&bits, &seconds, 4);
        EXPECT_EQ(csv.Num(i, "rest"), bits & 0xFF);
        checked += 1;
    }
    EXPECT_GT(checked, 20u);
}

// The car reads its inputs through the controller's getters each step; the bench alone (no
// scripted trial) leaves them the player's: the same record with it as without it.
TEST(Bench, TheCarReadsThePlayersInputsThroughTheControllerWithOrWithoutTheBench)
{
    std::vector<std::vector<std::string>> seen;
    for (const char* ini : {"", "phys_bench=1\nbench_hop=1\n"}) {
        SCOPED_TRACE(ini);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, ini, Args(40, "--drive 0.5:0.25:0.125:0.3:1"));
        ASSERT_TRUE(p.Ended());
        const auto inputs = p.Tagged("bench_inputs");
        ASSERT_EQ(inputs.size(), Steps(p).size());
        ASSERT_GT(inputs.size(), 30u);
        std::vector<std::string> values;
        for (const auto& e : inputs) {
            EXPECT_EQ(e.Get("gas"), "0.5");
            EXPECT_EQ(e.Get("axis"), "0.25");
            EXPECT_EQ(e.Get("brake"), "0.125");
            EXPECT_EQ(static_cast<float>(std::stod(e.Get("steer"))), 0.3f);
            EXPECT_EQ(e.Get("out"), "7");
            EXPECT_EQ(e.Get("hb"), "1");
            values.push_back(e.Get("gas") + e.Get("brake") + e.Get("steer") + e.Get("left") + e.Get("right"));
        }
        seen.push_back(values);
    }
    EXPECT_EQ(seen[0], seen[1]);
}

// The car's contacts reach the host's TestImpulse and RestCoeff through their slots; the bench
// alone arms no contact log (the trials do), so the host's answers come back as they were and no
// file is written.
TEST(Bench, TheCarsContactsReachTheHostsFunctionsAndTheBenchAloneLogsNone)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "phys_bench=1\nbench_hop=1\n", Args(40, "--bench-contacts 5"));
    ASSERT_TRUE(p.Ended());
    const auto impulses = p.Tagged("bench_impulse"), rests = p.Tagged("bench_rest");
    ASSERT_GT(impulses.size(), 25u);
    ASSERT_EQ(rests.size(), impulses.size());
    for (const auto& e : impulses) EXPECT_EQ(e.Get("answer"), "1");
    for (const auto& e : rests) EXPECT_EQ(e.Get("got"), e.Get("rest"));
    EXPECT_FALSE(dir.Exists("veltra_imp.csv"));
    EXPECT_FALSE(dir.Exists("veltra_coll.csv"));
    EXPECT_EQ(p.CountStarting("[script]"), 0);
}

// With every key off the bench leaves no file and no line.
TEST(Bench, OffLeavesNoFileAndNoLine)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "bench_hop=1\n", Args(40, ""));
    ASSERT_TRUE(p.Ended());
    EXPECT_FALSE(dir.Exists("veltra_bench.csv"));
    EXPECT_EQ(p.CountStarting("[bench]"), 0);
    EXPECT_TRUE(p.Tagged("bench_write").empty());
    EXPECT_GT(Steps(p).size(), 30u);
}

}  // namespace
