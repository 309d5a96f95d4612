// What body interpolation is for: the stand-in host paces its frames at 144 or 240 a second
// with 60 or 240 Hz steps, its objects move along their paths in simulated time, and each kind's
// drawn position is held against an evenly moving one, beside what stepping alone would have
// drawn in the same frames (the latest step's pose, from the same record).
//
// The frames are paced on the stand-in's own clock (--virtual-clock), which the DLL's reads of
// the performance counter see: every frame is kept to its pace, as on a machine with nothing
// else to do, whatever the load of this one. What a machine's own jitter adds to the error is
// a real-time figure for a quiet machine, which the benchmark prints (`veltra_bench_bodies`).
#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "bodies_session.h"
#include "bodies_smoothness.h"

namespace {

struct PaceCase {
    const char* name;
    double fps;
    bool use240;
    int frames;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class BodiesPaced : public testing::TestWithParam<PaceCase> {};

// From this frame on each kind is measured: the render clock has settled on the pace.
constexpr int kSettle = 120;
// The interpolation's error, root mean square and worst frame, stays under this share of
// stepping's in the same frames. Stepping's error is most of a frame with 60 Hz steps and a
// third of one with 240 Hz steps; a draw that steps, or blends at half its phase, never meets a
// quarter of it.
constexpr double kShare = 0.25;

TEST_P(BodiesPaced, DrawEveryKindWellWithinSteppingsErrorFromItsPath)
{
    const auto& c = GetParam();
    const bodysession::Session s = bodysession::Play(
        "", c.use240 ? "[modeB]\nrate=240\n" : "",
        camsession::Fmt("--frames %d --fps %g --paced --virtual-clock --quiet-steps --bodies --trailers 0", c.frames, c.fps));
    bool virtualClock = false;
    for (const auto& e : s.events)
        if (e.tag == "virtual_clock") virtualClock = e.Get("on") == "1";
    ASSERT_TRUE(virtualClock) << "the stand-in's clock was not the one the DLL read";
    ASSERT_EQ(s.cam.frames.size(), static_cast<size_t>(c.frames)) << "frames missing";
    for (const auto& kind : bodysmooth::Kinds()) {
        const auto r = bodysmooth::Measure(s, kind, c.fps, kSettle);
        printf("%-22s %-13s at %g fps: stepping %.3f / %.3f, interpolated %.3f / %.3f (%d frames)\n", c.name, kind.name, c.fps,
               r.stepped.rms, r.stepped.worst, r.interpolated.rms, r.interpolated.worst, r.frames);
        // on the stand-in's clock no frame is off its pace: every one after the settling is measured
        EXPECT_GE(r.frames, c.frames - kSettle) << kind.name;
        EXPECT_LT(r.interpolated.rms, kShare * r.stepped.rms) << kind.name << " at " << c.fps << " fps, root mean square";
        EXPECT_LT(r.interpolated.worst, kShare * r.stepped.worst) << kind.name << " at " << c.fps << " fps, worst frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BodiesPaced,
                         testing::Values(PaceCase{"At144With60HzSteps", 144, false, 430},
                                         PaceCase{"At144With240HzSteps", 144, true, 430},
                                         PaceCase{"At240With60HzSteps", 240, false, 600},
                                         PaceCase{"At240With240HzSteps", 240, true, 600}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
