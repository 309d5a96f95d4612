// What the car cost profiler costs: a Vehicle::Display through its slot detour with the render
// split on against the bare call of the host's function, and a frame's car draws with the EIP
// sampler at 1000 Hz against the same without it, in stand-in host sessions with the DLL (the
// stand-in times each draw around the slot's call, its record); and, in this process with the
// profiler off, TickCarCost and IsCarCostArmed against empty calls. (In a process that links
// the DLL's code the profiler declines: that code holds 0x4EC5A0 too, so the image's count is
// not 1.) Each figure is the minimum of several runs [their spread]. Run on demand; it fails
// nothing.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_settings.h"
#include "diag/carcost.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr int kRuns = 9;
constexpr int kCalls = 100000;
constexpr int kSessions = 5;
constexpr int kFrames = 300;
constexpr int kCars = 20;

volatile int g_sink;

void Empty() {}
void Armed()
{
    g_sink = IsCarCostArmed();
}

void Row(const char* what, const Runs& r, const Runs& base, double scale, const char* unit)
{
    printf("  %-52s %9.2f %s [%.2f-%.2f], %.2f x\n", what, r.least * scale, unit, r.least * scale, r.most * scale,
           r.least / base.least);
}

// One session of 20 cars whose model draws cost nothing: the mean us of a draw around the
// slot's call and of a frame's 20 draws, over the frames after the first ten.
bool Session(const std::string& ini, double* drawUs, double* frameUs)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", "[debug]\nlog=1\n" + ini + harness::kNoDirect3DHooks);
    std::string args = "--no-window --quiet-steps --frames " + std::to_string(kFrames) + " ";
    for (int i = 0; i < kCars; ++i) args += "--car-cost m" + std::to_string(i % 5) + ":0:0 ";
    const harness::RunResult run = dir.RunHost(args, 300000);
    if (!run.started || run.timedOut) return false;
    // The sampler's sessions count only when it ran.
    if (ini.find("sample_hz") != std::string::npos &&
        dir.Read("veltra.log").find("[carcost] EIP SAMPLER ON") == std::string::npos)
        return false;
    const auto draws = rec::WithTag(rec::Parse(dir.HostRecord()), "ccdraw");
    double sum = 0;
    unsigned n = 0;
    for (const auto& d : draws) {
        if (d.Num("f") <= 10) continue;
        sum += strtod(d.Get("rend_us").c_str(), nullptr);
        n += 1;
    }
    if (!n) return false;
    *drawUs = sum / n;
    *frameUs = sum / (n / kCars);
    return true;
}

void Sessions(const std::string& ini, Runs& draw, Runs& frame)
{
    for (int i = 0; i < kSessions; ++i) {
        double d = 0, f = 0;
        if (!Session(ini, &d, &f)) continue;
        draw.Add(d * 1e-6);
        frame.Add(f * 1e-6);
    }
}

}  // namespace

int main()
{
    // Off: nothing installed.
    WriteIni("[debug]\ncar_cost=0\n");
    const Runs empty = MeasureRuns(kRuns, [] { return PerTick(Empty, kCalls); });
    const Runs tickOff = MeasureRuns(kRuns, [] { return PerTick(TickCarCost, kCalls); });
    const Runs armedOff = MeasureRuns(kRuns, [] { return PerTick(Armed, kCalls); });
    printf("Off, the minimum of %d runs of %d calls [the runs' spread]\n", kRuns, kCalls);
    Row("an empty call", empty, empty, 1e9, "ns");
    Row("TickCarCost", tickOff, empty, 1e9, "ns");
    Row("IsCarCostArmed", armedOff, empty, 1e9, "ns");

    Runs bareDraw, bareFrame, detourDraw, detourFrame, sampledDraw, sampledFrame;
    Sessions("car_cost=0\n", bareDraw, bareFrame);
    Sessions("car_cost=1\ncar_cost_csv=0\n", detourDraw, detourFrame);
    Sessions("car_cost=1\ncar_cost_csv=0\ncar_cost_sample_hz=1000\n", sampledDraw, sampledFrame);
    if (!bareDraw.most || !detourDraw.most || !sampledDraw.most) {
        printf("a session did not play\n");
        return 1;
    }
    printf("Stand-in sessions of %d cars, %d frames, the minimum of %d sessions' means [their spread]\n", kCars, kFrames,
           kSessions);
    Row("a Vehicle::Display, the host's", bareDraw, bareDraw, 1e6, "us");
    Row("a Vehicle::Display through the detour (split on)", detourDraw, bareDraw, 1e6, "us");
    Row("a frame's car draws, profiler on", detourFrame, detourFrame, 1e6, "us");
    Row("a frame's car draws, sampler at 1000 Hz", sampledFrame, detourFrame, 1e6, "us");
    return 0;
}
