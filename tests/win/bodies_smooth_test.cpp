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
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class BodiesPaced : public testing::TestWithParam<PaceCase> {};

// One session's figures at the pace it was played at: whether the machine kept enough of its
// frames to that pace to measure, and if it did, the verdict.
struct Verdict {
    bool kept = false;
    testing::AssertionResult smooth = testing::AssertionSuccess();
    std::string pace;  // what the machine kept, for the failure message
    double drawnFps = 0;
};

Verdict Smooth(const bodysession::Session& s, const PaceCase& c, double fps)
{
    Verdict v;
    if (s.cam.frames.size() != static_cast<size_t>(c.frames)) {
        v.kept = true;
        v.smooth = testing::AssertionFailure() << "frames missing";
        return v;
    }
    // The rate the machine drew at, over the session.
    if (s.drawPhaseMs.size() > 1) {
        const double span = s.drawPhaseMs.rbegin()->second - s.drawPhaseMs.begin()->second;
        v.drawnFps = span > 0 ? 1000.0 * static_cast<double>(s.drawPhaseMs.size() - 1) / span : 0;
    }
    char pace[160];
    int fewest = c.frames;
    v.kept = true;
    for (const auto& kind : bodysmooth::Kinds()) {
        const auto r = bodysmooth::Measure(s, kind, fps, 120);
        printf("%-22s %-13s at %g fps: stepping %.3f / %.3f, interpolated %.3f / %.3f (%d frames)\n", c.name, kind.name, fps,
               r.stepped.rms, r.stepped.worst, r.interpolated.rms, r.interpolated.worst, r.frames);
        fewest = std::min(fewest, r.frames);
        // A sample of 30 paced frames is ample for errors that differ a hundredfold; an idle Wine
        // process at a 4 ms frame keeps only 40 to 50 of its frames within a millisecond of the pace.
        if (r.frames < 30) {
            v.kept = false;
            continue;
        }
        if (v.smooth && (!(r.interpolated.rms < 0.25 * r.stepped.rms) || !(r.interpolated.worst < 0.25 * r.stepped.worst)))
            v.smooth = testing::AssertionFailure() << kind.name << " at " << fps << " fps interpolated " << r.interpolated.rms
                                                   << " / " << r.interpolated.worst << ", stepping " << r.stepped.rms << " / "
                                                   << r.stepped.worst;
    }
    snprintf(pace, sizeof pace, "at %g fps the machine drew %.0f frames/s and kept %d frames to the pace", fps, v.drawnFps,
             fewest);
    v.pace = pace;
    return v;
}

TEST_P(BodiesPaced, DrawEveryKindWithinAQuarterOfSteppingsErrorFromItsPath)
{
    const auto& c = GetParam();
    // What is measured is only the frames the machine kept to the host's pace (within a
    // millisecond of it): a machine busy enough to hold the host's frames back keeps too few of
    // them. Such a session is played again at a slower pace, half the last one or less, down to
    // what the machine drew at, at most three sessions in all. A session that kept enough frames
    // decides, whatever its pace: its verdict is never played again.
    double fps = c.fps;
    std::string paces;
    for (int session = 0; session < 3; ++session) {
        const bodysession::Session s = bodysession::Play(
            "", c.use240 ? "[modeB]\nrate=240\n" : "",
            camsession::Fmt("--frames %d --fps %g --paced --quiet-steps --bodies --trailers 0", c.frames, fps));
        const Verdict v = Smooth(s, c, fps);
        paces += (paces.empty() ? "" : "; ") + v.pace;
        if (v.kept) {
            EXPECT_TRUE(v.smooth) << paces;
            return;
        }
        fps = std::floor(std::min(fps / 2, v.drawnFps > 0 ? 0.8 * v.drawnFps : fps / 2));
        if (fps < 20) break;
    }
    ADD_FAILURE() << "the machine kept too few frames to any pace to measure: " << paces;
}

INSTANTIATE_TEST_SUITE_P(Cases, BodiesPaced,
                         testing::Values(PaceCase{"At144With60HzSteps", 144, false, 430},
                                         PaceCase{"At144With240HzSteps", 144, true, 430},
                                         PaceCase{"At240With60HzSteps", 240, false, 600},
                                         PaceCase{"At240With240HzSteps", 240, true, 600}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
