// What the rate fix's beat gates and grids cost per 240 Hz step and car, with the real DLL in the
// stand-in host under Wine: 30 cars in VehicleCentral (and a traffic car, props, cameras) through
// the host code that holds every sub-fix's site.
//
// The stand-in times its update (the scheduler's begin and end calls around each step, the host
// step with every detour inside it), summed from its 11th frame on. The baseline is the same
// frames with every sub-fix's key at 0 (the base part stays in): the same host work with none of
// the sub-fixes' detours, tables or walks. Both are played in turn, best of N runs each.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "record.h"
#include "win_harness.h"

namespace {

constexpr int kCars = 30;

// Every sub-fix's key at 0.
constexpr char kEveryKeyOff[] =
    "susp_grid=0\nmisc_rate=0\nrest_all=0\naccel_win=0\nreverse_time=0\nbounce_time=0\nskarrow_window=0\n"
    "reverse_nudge=0\nroof_fade=0\njoint_inertia=0\nhusk_sparks=0\nrest_typical=0\nrail_step=0\nskid_beat=0\n"
    "ai_beat=0\nquat_small=0\nrest_time=0\nrpm_grid=0\ntraffic_smooth=0\ntraffic_speed=0\nicon_time=0\nhorn_beat=0\n"
    "slip_grid=0\nslip_hits=0\ncoll_grid=0\nwheel_hold=0\nwheel_smooth=0\nbounce_fix=0\n";

struct Timing {
    bool ok = false;
    double updateUs = 0;
    double steps = 0;  // in the timed frames
};

Timing Time(bool everySubFix, int frames)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks + "[modeB]\nrate=240\n" +
                                (everySubFix ? "bounce_fix=1\n" : kEveryKeyOff));
    // One prop makes the stand-in's body world, whose timer this reads.
    const std::string args = "--no-window --wait jump:4DD410 --wait \"log:Mode B WPM::Update detour installed\" "
                             "--frame-ms 17,17,16 --frames " +
                             std::to_string(frames) + " --rf-world --rf-cars " + std::to_string(kCars) +
                             " --rf-quiet --quiet-steps --quiet-bodies --time-draws --objects 1 --kinds prop";
    const auto run = dir.RunHost(args, 600000);
    Timing t;
    if (run.timedOut || run.exitCode != 0) return t;
    double timedFrames = 0, allSteps = 0;
    for (const auto& e : rec::Parse(dir.HostRecord())) {
        if (e.tag == "btime") {
            t.ok = true;
            t.updateUs = strtod(e.Get("update_us").c_str(), nullptr);
            timedFrames = strtod(e.Get("frames").c_str(), nullptr);
        } else if (e.tag == "rftally") {
            allSteps = strtod(e.Get("steps").c_str(), nullptr);
        }
    }
    t.ok = t.ok && allSteps > 0 && timedFrames > 0;
    t.steps = allSteps * timedFrames / frames;  // the frames are alike: 17, 17, 16 ms
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 600;
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    Timing off, on;
    for (int i = 0; i < rounds; ++i) {
        for (bool every : {false, true}) {
            const Timing t = Time(every, frames);
            Timing& best = every ? on : off;
            if (t.ok && (!best.ok || t.updateUs / t.steps < best.updateUs / best.steps)) best = t;
        }
    }
    if (!off.ok || !on.ok) {
        printf("the stand-in did not play its frames\n");
        return 1;
    }
    const double offUs = off.updateUs / off.steps / kCars, onUs = on.updateUs / on.steps / kCars;
    printf("Rate fix with %d cars at 240 Hz, %d frames (%.0f timed steps), best of %d runs each\n", kCars, frames,
           on.steps, rounds);
    printf("  update per step and car, every sub-fix's key 0:   %8.3f us\n", offUs);
    printf("  the same with every sub-fix on:                    %8.3f us  (%.2f x, +%.3f us)\n", onUs, onUs / offUs,
           onUs - offUs);
    printf("  per step (begin and end calls, the walks over the cars, every detour): +%.1f us\n",
           (onUs - offUs) * kCars);
    return 0;
}
