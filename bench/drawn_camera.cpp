// How smoothly the camera the stand-in host draws follows real time, with the real DLL under
// Wine: the stand-in paces its frames at a steady rate and measures each one in whole ms as
// the game does, its car drives at a constant speed in simulated time, and every frame it
// records the camera pose it draws and when. The drawn position is compared with an evenly
// moving camera, beside the baseline of the same run without camera interpolation (the host's
// camera as the latest step left it).
//
// Error is in units of one frame's motion: 1.0 means the drawn camera is a whole frame's travel
// away from where an evenly moving one would be.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "record.h"
#include "win_harness.h"

namespace {

constexpr double kSpeed = 10.0;        // m/s, the stand-in's default
constexpr double kAlongX = 0.6;        // the road's direction has this x component
constexpr double kChaseX = -3.6;       // the chase camera's x at the start
constexpr int kSettleFrames = 120;     // the render clock's first frames

struct Result {
    bool ok;
    double rms, worst;
};

Result Run(double fps, bool use240, bool interpolate, int frames)
{
    harness::GameDir dir;
    std::string ini = "[modeB]\n";
    ini += use240 ? "rate=240\n" : "rate=60\n";
    ini += interpolate ? "interpolate_render=1\n" : "interpolate_render=0\n";
    dir.Write("veltra.ini", ini + harness::kStartWithVeltra);
    char args[160];
    snprintf(args, sizeof args, "--frames %d --fps %g --paced --quiet-steps --no-window --wait jump:4DD410", frames, fps);
    auto run = dir.RunHost(args, 120000);
    if (run.timedOut || run.exitCode != 0) return {false, 0, 0};

    // each drawn frame as simulated time (from the camera's x) against real time
    std::vector<double> sim, real;
    for (const auto& e : rec::Parse(dir.HostRecord())) {
        if (e.tag != "draw") continue;
        const double x = strtod(e.Get("x").c_str(), nullptr);
        sim.push_back((x - kChaseX) / (kAlongX * kSpeed) * 1000.0);
        real.push_back(strtod(e.Get("t_ms").c_str(), nullptr));
    }
    if (static_cast<int>(sim.size()) <= kSettleFrames + 10) return {false, 0, 0};
    sim.erase(sim.begin(), sim.begin() + kSettleFrames);
    real.erase(real.begin(), real.begin() + kSettleFrames);
    // The ideal camera trails real time by a constant; take the best constant.
    double lag = 0;
    for (size_t i = 0; i < sim.size(); ++i) lag += real[i] - sim[i];
    lag /= static_cast<double>(sim.size());
    const double frameMs = 1000.0 / fps;
    double sum = 0, worst = 0;
    for (size_t i = 0; i < sim.size(); ++i) {
        const double e = (sim[i] - (real[i] - lag)) / frameMs;
        sum += e * e;
        worst = std::fmax(worst, std::fabs(e));
    }
    return {true, std::sqrt(sum / static_cast<double>(sim.size())), worst};
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 1200;
    printf("Camera drawn by the stand-in host against an evenly moving one, in frames of motion (RMS / worst), %d frames\n",
           frames);
    printf("%-10s %-12s %20s %20s\n", "frames/s", "steps", "no interpolation", "interpolated");
    for (double fps : {144.0, 240.0}) {
        for (bool use240 : {false, true}) {
            const Result off = Run(fps, use240, false, frames);
            const Result on = Run(fps, use240, true, frames);
            if (!off.ok || !on.ok) {
                printf("%-10g %-12s the stand-in did not play its frames\n", fps, use240 ? "240 Hz" : "60 Hz");
                continue;
            }
            printf("%-10g %-12s %9.3f / %7.3f %9.3f / %7.3f\n", fps, use240 ? "240 Hz" : "60 Hz", off.rms, off.worst, on.rms,
                   on.worst);
        }
    }
    return 0;
}
