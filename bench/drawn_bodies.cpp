// What body, prop and vehicle interpolation costs and what it gives, with the real DLL in the
// stand-in host under Wine.
//
// Cost: N characters (128 joints), props, cars or mission arrows (each over a car of its own)
// are drawn every frame; the stand-in times its update (the DLL's steps and render pass inside
// it) and its draw phase (the host's draw functions, through our hooks), summed from its 11th
// frame on. The baseline is the same frames with every one of the interpolation's host sites
// changed so that the DLL refuses them: the same host work, nothing hooked.
//
// Effect: the stand-in paces its frames at 144 and 240 a second with 60 and 240 Hz steps, and
// each kind's drawn position is held against an evenly moving one, in frames of motion (RMS /
// worst), beside what stepping alone draws in the same frames (bodies_smoothness.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bodies_session.h"
#include "bodies_smoothness.h"
#include "record.h"
#include "win_harness.h"

namespace {

// The interpolation's five sites, each changed as another build of the host would have it.
constexpr char kRefused[] = " --host-bytes 5B3C46:6A01 --host-bytes 4A0901:89CE --host-bytes 4A0311:89CE"
                            " --host-bytes 4EC5A2:89CF --host-bytes 447207:89CD";

struct Timing {
    bool ok = false;
    double updateUs = 0, drawUs = 0;
    int frames = 0;
};

Timing Time(const char* kind, int n, bool refused, int frames)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks);
    std::string args = "--no-window --quiet-steps --quiet-bodies --time-draws --wait \"log:Mode B WPM::Update detour "
                       "installed\" --frame-ms 17,17,16 --frames " +
                       std::to_string(frames) + " --objects " + std::to_string(n) + " --kinds " + kind;
    if (refused) args += kRefused;
    const auto run = dir.RunHost(args, 600000);
    Timing t;
    if (run.timedOut || run.exitCode != 0) return t;
    for (const auto& e : rec::Parse(dir.HostRecord())) {
        if (e.tag != "btime") continue;
        t.ok = true;
        t.updateUs = strtod(e.Get("update_us").c_str(), nullptr);
        t.drawUs = strtod(e.Get("draw_us").c_str(), nullptr);
        t.frames = atoi(e.Get("frames").c_str());
    }
    return t;
}

// The least disturbed of `rounds` runs.
Timing Best(const char* kind, int n, bool refused, int frames, int rounds)
{
    Timing best;
    for (int i = 0; i < rounds; ++i) {
        const Timing t = Time(kind, n, refused, frames);
        if (t.ok && (!best.ok || t.updateUs + t.drawUs < best.updateUs + best.drawUs)) best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    printf("Update and draw phase of %d frames, hooked against refused, best of %d runs; per object a frame\n", frames, rounds);
    printf("%-10s %6s %16s %16s %8s %14s\n", "kind", "N", "refused (ms)", "hooked (ms)", "ratio", "us per object");
    const struct {
        const char* name;
        const char* kind;
    } kinds[] = {{"character", "char"}, {"prop", "prop"}, {"car", "car"}, {"arrow", "arrow"}};
    for (const auto& k : kinds) {
        for (int n : {50, 200, 1000}) {
            const Timing off = Best(k.kind, n, true, frames, rounds);
            const Timing on = Best(k.kind, n, false, frames, rounds);
            if (!off.ok || !on.ok) {
                printf("%-10s %6d the stand-in did not play its frames\n", k.name, n);
                continue;
            }
            const double offMs = (off.updateUs + off.drawUs) / 1000.0, onMs = (on.updateUs + on.drawUs) / 1000.0;
            printf("%-10s %6d %16.1f %16.1f %7.2fx %14.3f\n", k.name, n, offMs, onMs, onMs / offMs,
                   (onMs - offMs) * 1000.0 / (static_cast<double>(on.frames) * n));
        }
    }

    printf("\nDrawn against an evenly moving object, frames of motion (RMS / worst), paced frames, same run\n");
    printf("%-10s %-8s %-14s %18s %18s\n", "frames/s", "steps", "kind", "stepping", "interpolated");
    for (double fps : {144.0, 240.0}) {
        for (bool use240 : {false, true}) {
            const int paced = static_cast<int>(fps * 4);
            char args[160];
            snprintf(args, sizeof args, "--frames %d --fps %g --paced --quiet-steps --bodies --trailers 0", paced, fps);
            const auto s = bodysession::Play("", use240 ? "[modeB]\nrate=240\n" : "", args);
            for (const auto& kind : bodysmooth::Kinds()) {
                const auto r = bodysmooth::Measure(s, kind, fps, 120);
                // The quarter of stepping's error is the quiet machine's figure for 240 Hz steps
                // (the paced test holds those to half, which a loaded machine still keeps).
                const bool quarter = r.interpolated.rms < 0.25 * r.stepped.rms && r.interpolated.worst < 0.25 * r.stepped.worst;
                printf("%-10g %-8s %-14s %8.3f / %7.3f %8.3f / %7.3f  (%d frames)  %s\n", fps, use240 ? "240 Hz" : "60 Hz", kind.name,
                       r.stepped.rms, r.stepped.worst, r.interpolated.rms, r.interpolated.worst, r.frames,
                       quarter ? "within a quarter" : "OVER A QUARTER");
            }
        }
    }
    return 0;
}
