// Body, prop and vehicle interpolation in the stand-in host, with the real DLL: every character,
// prop, car and mission arrow the host draws against what its last two steps left, blended at
// the phase the same frame drew the camera at (bodies_session.h).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bodies_session.h"
#include "record_checks.h"

namespace {

using bodysession::Draw;
using bodysession::Expected;
using bodysession::Floats;
using bodysession::Session;
using camsession::Fmt;

constexpr float kPositionTolerance = 1e-4f;
constexpr double kAngleTolerance = 2e-3;  // degrees
constexpr double kOrthoTolerance = 1e-5;

bool HasLine(const Session& s, const std::string& line)
{
    for (const auto& l : s.Log())
        if (l == line) return true;
    return false;
}

bool SameFloats(const Floats& a, const Floats& b, size_t from = 0, size_t to = 16)
{
    if (a.size() < to || b.size() < to) return false;
    for (size_t k = from; k < to; ++k)
        if (!(a[k] == b[k])) return false;
    return true;
}

// Bit for bit, NaN included.
bool SameBits(const Floats& a, const Floats& b)
{
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

::testing::AssertionResult DrawnAsExpected(const Floats& drawn, const Floats& left, const Expected& e)
{
    if (!e.blended) {
        if (SameBits(drawn, left)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "drawn as the host left it expected";
    }
    for (int k = 0; k < 3; ++k)
        if (std::fabs(drawn[12 + k] - e.t[k]) > kPositionTolerance)
            return ::testing::AssertionFailure() << "translation " << k << " drawn " << drawn[12 + k] << ", expected " << e.t[k]
                                                 << " (w " << e.w << " from step " << e.from << ")";
    if (!e.rebuilt) {
        for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            if (!(drawn[k] == left[k])) return ::testing::AssertionFailure() << "row float " << k << " is not the host's";
        return ::testing::AssertionSuccess();
    }
    if (bodysession::OrthoError(drawn) > kOrthoTolerance)
        return ::testing::AssertionFailure() << "rows off unit and orthogonal by " << bodysession::OrthoError(drawn);
    const double angle = bodysession::WrapDeg(bodysession::AngleY(drawn) - e.angleDeg);
    if (std::fabs(angle) > kAngleTolerance)
        return ::testing::AssertionFailure() << "turned " << bodysession::AngleY(drawn) << " deg, expected " << e.angleDeg;
    if (std::fabs(drawn[5] - 1.0f) > kOrthoTolerance) return ::testing::AssertionFailure() << "turned about another axis";
    return ::testing::AssertionSuccess();
}

struct Tally {
    int blended = 0, unwritten = 0;
};

// Every draw of a prop, a car or the camera's car with a known phase as the rules say; cars
// hold what their step left after their draw.
Tally CheckTransforms(const Session& s, int id, bool rotation)
{
    Tally t;
    const auto& o = s.objects.at(id);
    const auto& draws = s.draws.at(id);
    for (size_t i = 0; i < draws.size(); ++i) {
        const Draw& d = draws[i];
        SCOPED_TRACE(Fmt("%s %d frame %d", o.kind.c_str(), id, d.frame));
        EXPECT_TRUE(d.regs) << "the draw's results as the host function left them";
        if (!s.phases.count(d.frame)) continue;
        const auto* left = s.StepOf(id, d.latestStep);
        if (!left) {
            ADD_FAILURE() << "no record of left";
            continue;
        }
        const Expected e = bodysession::ExpectTransform(s, id, i, rotation);
        EXPECT_TRUE(DrawnAsExpected(d.drawn, left->left, e));
        (e.blended ? t.blended : t.unwritten) += 1;
        if (o.kind == "car") {
            EXPECT_TRUE(SameBits(d.after, left->left)) << "the car holds what its step left after its draw";
        } else {
            // props are not put back; the camera's car keeps its frame until the next step
            EXPECT_TRUE(SameBits(d.after, d.drawn));
        }
    }
    return t;
}

// Before every step a car, the camera's car and an arrow hold what the step before left.
void CheckFound(const Session& s, int id)
{
    const auto& steps = s.steps.at(id);
    for (const auto& [n, st] : steps) {
        if (n == 0) continue;
        const auto* before = s.StepOf(id, n - 1);
        if (!before) continue;
        EXPECT_TRUE(SameBits(st.found, before->left)) << s.objects.at(id).kind << " " << id << " at step " << n;
    }
}

Tally CheckCharacter(const Session& s, int id, bool rotation)
{
    Tally t;
    const auto& draws = s.draws.at(id);
    for (size_t i = 0; i < draws.size(); ++i) {
        const Draw& d = draws[i];
        SCOPED_TRACE(Fmt("character %d frame %d", id, d.frame));
        EXPECT_TRUE(d.regs);
        if (!s.phases.count(d.frame)) continue;
        const auto* left = s.StepOf(id, d.latestStep);
        if (!left) {
            ADD_FAILURE() << "no record of left";
            continue;
        }
        if (d.pose.count != left->pose.count) {
            ADD_FAILURE() << "drawn " << d.pose.count << " joints of " << left->pose.count;
            continue;
        }
        bool seeded = false;
        for (int which = 0; which < 3; ++which) {
            const Expected e = bodysession::ExpectJoint(s, id, i, which, rotation, &seeded);
            const Floats& drawn = d.pose.Joint(which);
            const Floats& host = left->pose.Joint(which);
            if (seeded) {
                EXPECT_TRUE(SameBits(drawn, host)) << "joint " << which << ": a new pose is drawn as the host computed it";
                continue;
            }
            if (!rotation) {
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(drawn[12 + k], e.t[k], kPositionTolerance) << "joint " << which;
                EXPECT_TRUE(SameFloats(drawn, host, 0, 12)) << "the host's rotation";
                continue;
            }
            EXPECT_TRUE(DrawnAsExpected(drawn, host, e)) << "joint " << which;
        }
        EXPECT_EQ(d.written, !seeded);
        if (rotation) {
            EXPECT_LT(d.ortho, kOrthoTolerance) << "every joint's rows";
        }
        (seeded ? t.unwritten : t.blended) += 1;
    }
    return t;
}

// Each arrow is drawn moved with its car's draw of the same frame, and holds what its step
// left after its draw; one over nothing is drawn as it is.
int CheckArrow(const Session& s, int id)
{
    int moved = 0;
    const auto& o = s.objects.at(id);
    for (const Draw& d : s.draws.at(id)) {
        SCOPED_TRACE(Fmt("arrow %d frame %d", id, d.frame));
        EXPECT_TRUE(d.regs);
        const auto* left = s.StepOf(id, d.latestStep);
        if (!left) {
            ADD_FAILURE() << "no record of left";
            continue;
        }
        EXPECT_TRUE(SameBits(d.after, left->left)) << "the arrow holds what its step left after its draw";
        if (o.over < 0) {
            EXPECT_TRUE(SameBits(d.drawn, left->left)) << "over nothing: as it is";
            continue;
        }
        const Draw* car = nullptr;
        for (const Draw& c : s.draws.at(o.over))
            if (c.frame == d.frame) car = &c;
        if (!car) {
            ADD_FAILURE() << "no record of car";
            continue;
        }
        const auto* carLeft = s.StepOf(o.over, d.latestStep);
        if (!carLeft) {
            ADD_FAILURE() << "no record of carLeft";
            continue;
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(d.drawn[k], left->left[k] + (car->drawn[12 + k] - carLeft->left[12 + k]), kPositionTolerance) << k;
        moved += !SameBits(d.drawn, left->left);
    }
    return moved;
}

std::vector<int> Ids(const Session& s, const std::string& kind)
{
    std::vector<int> ids;
    for (const auto& [id, o] : s.objects)
        if (o.kind == kind) ids.push_back(id);
    return ids;
}

const char* const kInstalled[] = {
    "PoseEngine::End body-pose hook installed.",
    "prop hooks: InstDynaPhysDSG=ok InstAnimDynaPhysDSG=ok",
    "Vehicle::Display other-vehicle transform hook installed.",
    "AnimIconDSG::Display mission-arrow interpolation hook installed.",
};

// Frames of which the first runs no step and each later one one step of the 60 Hz pattern.
std::string OneStep(int frames)
{
    return camsession::OneStepFrames(frames);
}

struct ModeCase {
    const char* name;
    std::string sections;
    std::string args;
    bool rotation;
    bool report;  // the exit report's figures worked out
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class BodiesEachMode : public testing::TestWithParam<ModeCase> {};

TEST_P(BodiesEachMode, DrawEachKindBetweenItsLastTwoStepsAndPutBackWhatIsDrawnOnlyForTheDraw)
{
    const auto& c = GetParam();
    const Session s = bodysession::Play("", c.sections, c.args + " --bodies");
    for (const char* line : kInstalled) EXPECT_TRUE(HasLine(s, line)) << line;
    EXPECT_TRUE(HasLine(s, std::string("camera interp ENABLED; body interp ENABLED; rotation interp ") +
                               (c.rotation ? "ENABLED." : "disabled.")));
    ASSERT_GE(s.phases.size(), 20u) << "frames whose phase the camera fixes";
    auto end = rec::First(s.events, "bodies_end");
    ASSERT_TRUE(rec::HasFields(end, {"regs_off", "draws"}));
    EXPECT_EQ(end->Get("regs_off"), "0") << "every draw function's results as it left them, its arguments popped";

    for (const char* kind : {"prop", "aprop", "car", "camcar"}) {
        Tally all;
        for (int id : Ids(s, kind)) {
            const Tally t = CheckTransforms(s, id, c.rotation);
            all.blended += t.blended;
            all.unwritten += t.unwritten;
            if (std::string(kind) == "car" || std::string(kind) == "camcar") CheckFound(s, id);
        }
        EXPECT_GE(all.blended, 15) << kind;
    }
    for (const char* kind : {"char", "reflection"}) {
        int blended = 0;
        for (int id : Ids(s, kind)) blended += CheckCharacter(s, id, c.rotation).blended;
        EXPECT_GE(blended, 15) << kind;
    }
    int moved = 0;
    for (int id : Ids(s, "arrow")) {
        moved += CheckArrow(s, id);
        CheckFound(s, id);
    }
    EXPECT_GE(moved, 20) << "arrows drawn with their cars";
    // the first character's skeleton changed at step 15: drawn once as the host computed it
    const auto& first = s.draws.at(0);
    int changes = 0;
    for (size_t i = 1; i < first.size(); ++i) changes += first[i].pose.count != first[i - 1].pose.count;
    EXPECT_EQ(changes, 1);

    if (!c.report) return;
    // The exit report, from the record: each caller's calls, the draws of other cars and arrows.
    auto count = [&](const std::string& kind, auto pred) {
        unsigned n = 0;
        for (int id : Ids(s, kind))
            for (const Draw& d : s.draws.at(id)) n += pred(d);
        return n;
    };
    const unsigned characterDraws = count("char", [](const Draw&) { return true; });
    const unsigned characterWrites = count("char", [](const Draw& d) { return d.written; });
    const unsigned reflectionDraws = count("reflection", [](const Draw&) { return true; });
    const unsigned reflectionWrites = count("reflection", [](const Draw& d) { return d.written; });
    const unsigned platformCalls = static_cast<unsigned>(rec::WithTag(s.events, "bplatform").size());
    EXPECT_TRUE(HasLine(s, Fmt("[interp] PoseEngine::End from 005BB6E7: 0 in-step (history only), %u at render, %u interpolated",
                               characterDraws, characterWrites)));
    EXPECT_TRUE(HasLine(s, Fmt("[interp] PoseEngine::End from 005BB733: 0 in-step (history only), %u at render, %u interpolated",
                               reflectionDraws, reflectionWrites)));
    EXPECT_TRUE(HasLine(s, Fmt("[interp] PoseEngine::End from 004A67E6: %u in-step (history only), 0 at render, 0 interpolated",
                               platformCalls)));
    // The camera's car is the trail smoothing's in frames that wrote the camera, and another car in
    // the others (the first).
    std::map<int, bool> cameraWritten;
    for (const auto& d : s.cam.draws) cameraWritten[d.frame] = d.flag == 0;
    unsigned carDraws = 0, carsInterpolated = 0, cameraTargetDraws = 0;
    for (const char* kind : {"car", "camcar"})
        for (int id : Ids(s, kind))
            for (const Draw& d : s.draws.at(id)) {
                if (std::string(kind) == "camcar" && cameraWritten[d.frame]) {
                    cameraTargetDraws += 1;
                    continue;
                }
                carDraws += 1;
                carsInterpolated += !SameBits(d.drawn, s.StepOf(id, d.latestStep)->left);
            }
    EXPECT_TRUE(HasLine(s, Fmt("[interp] Vehicle::Display: %u draws of other vehicles, %u with an interpolated transform (%u "
                               "moving), %u camera-target draws left to the frame substitution.",
                               carDraws, carsInterpolated, carsInterpolated, cameraTargetDraws)));
    // The arrow over the car is drawn before it and finds it from its second frame; the one over
    // the camera's car is drawn after it and finds it every frame.
    const unsigned arrowDraws = count("arrow", [](const Draw&) { return true; });
    const size_t found = s.draws.at(s.First("arrow", s.First("car")->id)->id).size() - 1 +
                         s.draws.at(s.First("arrow", s.First("camcar")->id)->id).size();
    EXPECT_TRUE(HasLine(s, Fmt("[interp] mission arrows: %u draws, %u moved with the car under them.", arrowDraws,
                               static_cast<unsigned>(found))));
    for (const char* rate : {"60 Hz", "240 Hz"})
        EXPECT_TRUE(HasLine(s, Fmt("[interp] far characters at %s: 0 pose jumps of 0.1-5 m straight after standing still (mean "
                                   "0 mm, largest 0 mm); blended over 1 step: 0, over 2-5 steps: 0, over 6 or more: 0.",
                                   rate)));
    // Slerped are the prop turning 90 degrees a step and the one drawn every fourth frame, 40
    // degrees between its draws, at each draw after their first; every other rotation is small.
    const int quarter = s.First("prop")->id;
    int rare = -1;
    for (int id : Ids(s, "aprop"))
        if (rare < 0 || s.draws.at(id).size() < s.draws.at(rare).size()) rare = id;
    const size_t slerps = s.draws.at(quarter).size() - 1 + s.draws.at(rare).size() - 1;
    bool rotationLine = false;
    for (const auto& l : s.Log())
        rotationLine = rotationLine || (l.rfind("[interp] rotation blends: ", 0) == 0 &&
                                        l.find(Fmt(", %u by slerp (step rotation over ~36 deg); largest step rotation 90 deg.",
                                                   static_cast<unsigned>(slerps))) != std::string::npos);
    EXPECT_TRUE(rotationLine) << slerps << " slerps";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodiesEachMode,
    testing::Values(ModeCase{"OneStepAFrame", "", OneStep(32), true, true},
                    ModeCase{"NoStackArguments", "", OneStep(32) + " --draw-args 0", true, false},
                    // about four steps a frame: every object's samples are four steps apart
                    ModeCase{"ThreeArgumentsAt240Hz", "[modeB]\nrate=240\n", OneStep(32) + " --draw-args 3", true, false},
                    // about three frames a step: drawn again between the same samples
                    ModeCase{"ThreeFramesAStep", "", "--frames 60 --frame-ms 6", true, false},
                    // frames of 2, 10 and 17 steps: a car sampled longer ago than the steps the
                    // history keeps an entry for, but drawn in every frame, and the arrow over it
                    ModeCase{"HitchingFramesAt240Hz", "[modeB]\nrate=240\n", "--frames 45 --frame-ms 8,42,71", true, false},
                    ModeCase{"RotationOff", "[modeB]\ninterpolate_rotation=0\n", OneStep(32), false, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
