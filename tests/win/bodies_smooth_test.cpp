// What body interpolation is for: the stand-in host paces its frames at 144 or 240 a second
// with 60 or 240 Hz steps, its objects move along their paths in simulated time, and each kind's
// drawn position is held against an evenly moving one, beside what stepping alone would have
// drawn in the same frames (the latest step's pose, from the same record).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bodies_session.h"
#include "bodies_smoothness.h"

namespace {

struct PaceCase {
    const char* name;
    double fps;
    bool use240;
    int frames;
    // What the interpolation's error must stay under, as a share of stepping's in the same
    // frames. With 60 Hz steps stepping's error is most of a frame and a quarter of it stands
    // far above what a loaded machine adds. With 240 Hz steps stepping's error is a third of a
    // frame, and the machine's own part in the interpolated error (the render clock takes up
    // frames the machine drew late over the frames after, by design) reaches a quarter of it
    // on this machine at a load of one per core, whatever the frames kept: there the quarter is
    // a quiet machine's figure and is the benchmark's (`veltra_bench_bodies` prints it);
    // the test holds the interpolation under half of stepping's error, which a draw that steps,
    // or blends at half its phase, never meets.
    double share;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class BodiesPaced : public testing::TestWithParam<PaceCase> {};

// One session's figures at the pace it was played at: whether the machine kept enough of its
// frames to that pace to measure, and steadily enough to tell; if it did, the verdict.
enum class Outcome { Decided, TooFewKept, WithinTheJitter };
struct Verdict {
    Outcome outcome = Outcome::Decided;
    testing::AssertionResult smooth = testing::AssertionSuccess();
    std::string pace;  // what the machine kept, for the failure message
    int fewest = 0;    // frames kept, by the kind with the fewest
    int heldUp = 0;    // frames left out as held up between the update and the draw (bodies_smoothness.h)
    double drawnFps = 0;
};

// A frame counts as kept to the pace when its real interval is within this of the host's own
// measure (bodies_smoothness.cpp): its error, in frames, may be off by this much of a frame.
constexpr double kKeptWithinMs = 1.0;

Verdict Smooth(const bodysession::Session& s, const PaceCase& c, double fps, int frames, double keptMs)
{
    Verdict v;
    if (s.cam.frames.size() != static_cast<size_t>(frames)) {
        v.smooth = testing::AssertionFailure() << "frames missing";
        return v;
    }
    double& drawnFps = v.drawnFps;
    if (s.drawPhaseMs.size() > 1) {
        const double span = s.drawPhaseMs.rbegin()->second - s.drawPhaseMs.begin()->second;
        drawnFps = span > 0 ? 1000.0 * static_cast<double>(s.drawPhaseMs.size() - 1) / span : 0;
    }
    const double jitter = keptMs * fps / 1000.0;  // in frames
    v.fewest = frames;
    bool within = false;
    for (const auto& kind : bodysmooth::Kinds()) {
        const auto r = bodysmooth::Measure(s, kind, fps, 120, keptMs);
        printf("%-22s %-13s at %g fps: stepping %.3f / %.3f, interpolated %.3f / %.3f (%d frames, %d held up)\n", c.name,
               kind.name, fps, r.stepped.rms, r.stepped.worst, r.interpolated.rms, r.interpolated.worst, r.frames, r.heldUp);
        v.fewest = std::min(v.fewest, r.frames);
        v.heldUp = std::max(v.heldUp, r.heldUp);
        // A sample of 30 paced frames is ample for errors that differ a hundredfold; an idle Wine
        // process at a 4 ms frame keeps only 40 to 50 of its frames within a millisecond of the pace.
        if (r.frames < 30) continue;
        if (!(r.interpolated.rms < c.share * r.stepped.rms)) {
            // The same for the root mean square: each kept frame's error may be off by as much,
            // and so may their root mean square.
            if (r.interpolated.rms < c.share * r.stepped.rms + jitter) within = true;
            else if (v.smooth)
                v.smooth = testing::AssertionFailure() << kind.name << " at " << fps << " fps interpolated rms "
                                                       << r.interpolated.rms << ", stepping " << r.stepped.rms << " (bound: "
                                                       << c.share << " of stepping's)";
        } else if (!(r.interpolated.worst < c.share * r.stepped.worst)) {
            // The worst frame over the bound, but by no more than a kept frame may be off:
            // what a frame showed cannot be told from when the machine drew it.
            if (r.interpolated.worst < c.share * r.stepped.worst + jitter) within = true;
            else if (v.smooth)
                v.smooth = testing::AssertionFailure() << kind.name << " at " << fps << " fps interpolated worst "
                                                       << r.interpolated.worst << ", stepping " << r.stepped.worst << " (bound: "
                                                       << c.share << " of stepping's)";
        }
    }
    if (v.smooth && v.fewest < 30) v.outcome = Outcome::TooFewKept;
    else if (v.smooth && within) v.outcome = Outcome::WithinTheJitter;
    char pace[300];
    snprintf(pace, sizeof pace,
             "%d frames at %g fps: the machine drew %.0f frames/s and kept %d frames to the pace within %g ms (%d more held "
             "up between the update and the draw)%s",
             frames, fps, drawnFps, v.fewest, keptMs, v.heldUp,
             v.outcome == Outcome::WithinTheJitter ? ", the error over the bound within what a kept frame may be off" : "");
    v.pace = pace;
    return v;
}

TEST_P(BodiesPaced, DrawEveryKindWellWithinSteppingsErrorFromItsPath)
{
    const auto& c = GetParam();
    // What is measured is only the frames the machine kept to the host's pace, within a
    // millisecond of it. A loaded machine keeps fewer of them: such a session is played again,
    // longer by as much as it fell short (at most eight times the case's frames), and at the
    // pace the machine drew at when that was well below the case's. And a frame kept within a
    // millisecond may still be off by that much: a session whose only miss is an error (the root
    // mean square or the worst) over the bound by less than that cannot tell the
    // interpolation from the machine, and is
    // played again, longer, measuring only the frames kept within half as much of the pace
    // (down to a quarter of a millisecond), so that a kept frame's own error no longer hides
    // the bound. A miss in a session the machine fell behind is played again at the pace it
    // drew. At most five sessions; any other miss is final, and the pass is always the whole
    // rule met.
    //
    // The pace is never taken below half a step a frame (120 frames a second with 240 Hz steps, 30
    // with 60 Hz): stepping's error, in frames, shrinks with the steps a frame holds while the
    // interpolation's stays about 0.02 of a frame, so below that the quarter cannot be told from
    // the machine (a session at 43 frames a second with 240 Hz steps measured stepping 0.051 and
    // interpolation 0.015, over the quarter by the machine's part alone). And a longer session
    // is at most about 40 seconds long at the rate the machine drew.
    const double slowest = std::max(30.0, 0.5 * (c.use240 ? 240.0 : 60.0));
    double fps = c.fps, keptMs = kKeptWithinMs;
    int frames = c.frames;
    std::string paces;
    for (int session = 0; session < 5; ++session) {
        const bodysession::Session s = bodysession::Play(
            "", c.use240 ? "[modeB]\nrate=240\n" : "",
            camsession::Fmt("--frames %d --fps %g --paced --quiet-steps --bodies --trailers 0", frames, fps));
        const Verdict v = Smooth(s, c, fps, frames, keptMs);
        paces += (paces.empty() ? "" : "; ") + v.pace;
        // A session the machine fell behind (it drew under nine tenths of the frames the pace
        // asked for) does not decide a miss: its clock kept changing pace under the frames it
        // kept. It is played again at the pace the machine drew, not below the slowest; a miss at
        // a pace the machine kept, or in the last session, is final.
        const bool fellBehind = v.drawnFps > 0 && v.drawnFps < 0.9 * fps;
        if (v.outcome == Outcome::Decided && !v.smooth && fellBehind) {
            if (session < 4) {
                paces += " - behind its pace, played again at the pace it drew";
                fps = std::max(slowest, std::floor(0.9 * v.drawnFps));
                continue;
            }
            paces += " - behind its pace in the last session too";
        }
        if (v.outcome == Outcome::Decided) {
            printf("%s\n", paces.c_str());
            EXPECT_TRUE(v.smooth) << paces;
            return;
        }
        if (v.outcome == Outcome::TooFewKept) {
            const int measured = frames - 120;
            frames = std::min(8 * c.frames, 120 + measured * 45 / std::max(v.fewest, 5));
            if (v.drawnFps > 0) frames = std::min(frames, std::max(c.frames, static_cast<int>(40 * v.drawnFps)));
            if (v.drawnFps > 0 && v.drawnFps < 0.8 * fps) fps = std::max(slowest, std::floor(0.9 * v.drawnFps));
        }
        if (v.outcome == Outcome::WithinTheJitter) {
            keptMs = std::max(0.25, keptMs / 2);
            frames = std::min(8 * c.frames, 2 * frames);
            if (v.drawnFps > 0) frames = std::min(frames, std::max(c.frames, static_cast<int>(40 * v.drawnFps)));
        }
    }
    ADD_FAILURE() << "the machine never kept enough frames to a pace steadily enough to measure: " << paces;
}

INSTANTIATE_TEST_SUITE_P(Cases, BodiesPaced,
                         testing::Values(PaceCase{"At144With60HzSteps", 144, false, 430, 0.25},
                                         PaceCase{"At144With240HzSteps", 144, true, 430, 0.5},
                                         PaceCase{"At240With60HzSteps", 240, false, 600, 0.25},
                                         PaceCase{"At240With240HzSteps", 240, true, 600, 0.5}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
