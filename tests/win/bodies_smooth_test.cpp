// What body interpolation is for: the stand-in host paces its frames at 144 or 240 a second
// with 60 or 240 Hz steps, its objects move along their paths in simulated time, and each kind's
// drawn position is held against an evenly moving one, beside what stepping alone would have
// drawn in the same frames (the latest step's pose, from the same record).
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

// Every kind's figures from one session; false, with the reason, when one is not met.
testing::AssertionResult Smooth(const bodysession::Session& s, const PaceCase& c)
{
    if (s.cam.frames.size() != static_cast<size_t>(c.frames)) return testing::AssertionFailure() << "frames missing";
    for (const auto& kind : bodysmooth::Kinds()) {
        const auto r = bodysmooth::Measure(s, kind, c.fps, 120);
        printf("%-22s %-13s stepping %.3f / %.3f, interpolated %.3f / %.3f (%d frames)\n", c.name, kind.name, r.stepped.rms,
               r.stepped.worst, r.interpolated.rms, r.interpolated.worst, r.frames);
        // A sample of 30 paced frames is ample for errors that differ a hundredfold; an idle Wine
        // process at a 4 ms frame keeps only 40 to 50 of its frames within a millisecond of the pace.
        if (r.frames < 30) return testing::AssertionFailure() << kind.name << ": " << r.frames << " frames kept to the pace";
        if (!(r.interpolated.rms < 0.25 * r.stepped.rms) || !(r.interpolated.worst < 0.25 * r.stepped.worst))
            return testing::AssertionFailure() << kind.name << " interpolated " << r.interpolated.rms << " / "
                                               << r.interpolated.worst << ", stepping " << r.stepped.rms << " / "
                                               << r.stepped.worst;
    }
    return testing::AssertionSuccess();
}

TEST_P(BodiesPaced, DrawEveryKindWithinAQuarterOfSteppingsErrorFromItsPath)
{
    const auto& c = GetParam();
    // A machine busy enough to hold the host's frames back measures itself: such a session is
    // played again, at most three times in all.
    testing::AssertionResult result = testing::AssertionFailure();
    for (int session = 0; session < 3 && !result; ++session) {
        const bodysession::Session s = bodysession::Play(
            "", c.use240 ? "[modeB]\nrate=240\n" : "",
            camsession::Fmt("--frames %d --fps %g --paced --quiet-steps --bodies --trailers 0", c.frames, c.fps));
        result = Smooth(s, c);
    }
    EXPECT_TRUE(result);
}

INSTANTIATE_TEST_SUITE_P(Cases, BodiesPaced,
                         testing::Values(PaceCase{"At144With60HzSteps", 144, false, 430},
                                         PaceCase{"At144With240HzSteps", 144, true, 430},
                                         PaceCase{"At240With60HzSteps", 240, false, 600},
                                         PaceCase{"At240With240HzSteps", 240, true, 600}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
