// Camera interpolation in the stand-in host: the pose the host draws each frame against the
// poses its steps left, with the real DLL. The render phase follows the render clock, which the
// tests work out from the host's own frame times (camsession::ClockPhases): frames that follow at
// once fix it. Only a frame the machine held up so long that the clock's state is open falls back
// on the phase the DLL wrote to veltra_cam.csv.
#include <cmath>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "camera_session.h"
#include "record_checks.h"

namespace {

using camsession::Draw;
using camsession::Fmt;
using camsession::Near;
using camsession::OneStepFrames;
using camsession::Play;
using camsession::Pose;
using camsession::Session;
using camsession::Step;

constexpr char kCsv[] = "cam_csv=1\n";
constexpr char kCsvAndTrace[] = "cam_csv=1\ncam_trace=1\n";

bool HasLine(const Session& s, const std::string& line)
{
    for (const auto& l : s.log)
        if (l == line) return true;
    return false;
}

::testing::AssertionResult SamePose(const Pose& drawn, const Pose& expected, float tolerance)
{
    for (int k = 0; k < 9; ++k)
        if (!Near(drawn.v[k], expected.v[k], tolerance))
            return ::testing::AssertionFailure() << "float " << k << " drawn " << drawn.v[k] << ", expected " << expected.v[k];
    return ::testing::AssertionSuccess();
}

Pose Blend(const Pose& a, const Pose& b, float phase)
{
    Pose p;
    for (int k = 0; k < 9; ++k) p.v[k] = a.v[k] + (b.v[k] - a.v[k]) * phase;
    return p;
}

// The CSV's phase has four decimals: a step of the stand-in's camera moves it 0.17 m at most.
constexpr float kPhaseTolerance = 3e-5f;
// With the phase worked out: float rounding of the blend alone.
constexpr float kBlendTolerance = 2e-5f;

// The phase frame `frame` was drawn at and how closely the pose must follow it: the clock's
// phase when the host's times fix it (and then the CSV must say the same), else the CSV's.
struct DrawnPhase {
    float phase;
    float tolerance;
    bool worked;  // from the clock's rules, not from the DLL's own record
};

DrawnPhase PhaseDrawn(const Session& s, int frame, const camsession::CsvRow* row)
{
    if (auto phase = s.PhaseOf(frame)) {
        if (row && row->hasPhase) {
            EXPECT_NEAR(row->phase, *phase, 6e-5) << "frame " << frame << ": the CSV's phase";
        }
        return {*phase, kBlendTolerance, true};
    }
    EXPECT_TRUE(row && row->hasPhase) << "frame " << frame;
    return {row && row->hasPhase ? row->phase : -1.0f, kPhaseTolerance, false};
}

bool HasTheDetour(const Session& s, int runtimeMode)
{
    return s.wpmSite && s.wpmSite->Has("site") && s.wpmSite->Get("site").rfind("E9", 0) == 0 &&
           HasLine(s, "Mode B WPM::Update detour installed; runtime mode=" + std::to_string(runtimeMode) + ".");
}

// Frames of which the first runs no step and each later one two steps of the 60 Hz cycle (34, 33,
// 33 ms: 17 and 17, 16 and 17, 17 and 16), always keeping 8 ms. Coming at once, each moves the
// counter far less than its 33 ms of simulated time, so the render clock snaps every frame even
// when the machine holds a frame up for 20 ms.
std::string TwoStepFrames(int frames)
{
    std::string list = "8";
    static const char* const kCycle[] = {"34", "33", "33"};
    for (int i = 1; i < frames; ++i) list += std::string(",") + kCycle[(i - 1) % 3];
    return "--frames " + std::to_string(frames) + " --frame-ms " + list;
}

struct ModeCase {
    const char* name;
    std::string sections;
    bool interpolated;
    int runtimeMode;
    bool bodies;  // body and rotation interpolation: mode B, whatever the camera does
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class CameraEachMode : public testing::TestWithParam<ModeCase> {};

TEST_P(CameraEachMode, DrawsBetweenTheLastTwoStepsAndHasTheRealPoseBackBeforeTheNextStep)
{
    const auto& c = GetParam();
    // On the stand-in's still clock the frames follow at once however long a loaded machine
    // holds them up, so that the render clock snaps at every frame and each one's phase is fixed
    // by the host's own times (on the real clock, 17 of 60 were at a load of five a core).
    auto s = Play(kCsv, c.sections, TwoStepFrames(60) + " --still-clock");
    ASSERT_TRUE(s.built);
    ASSERT_GE(s.steps.size(), 59u);
    const char* bodies = c.bodies ? "ENABLED" : "disabled";
    EXPECT_TRUE(HasLine(s, Fmt("camera interp %s; body interp %s; rotation interp %s.", c.interpolated ? "ENABLED" : "disabled",
                               bodies, bodies)));
    EXPECT_TRUE(HasTheDetour(s, c.runtimeMode)) << "the detour is in whatever draws the camera";

    // Every step starts from the pose the step before left: the drawn one is gone by then.
    for (size_t i = 1; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        for (int k = 0; k < 6; ++k) EXPECT_EQ(st.in[k], s.steps[i - 1].out.v[k]) << "step " << st.step << " float " << k;
    }

    int blended = 0, worked = 0, blendable = 0;
    for (const Draw& d : s.draws) {
        if (d.lastStep < 1) continue;
        ++blendable;
        SCOPED_TRACE("frame " + std::to_string(d.frame));
        const Step& latest = s.steps[static_cast<size_t>(d.lastStep)];
        const Step& previous = s.steps[static_cast<size_t>(d.lastStep) - 1];
        if (!c.interpolated) {
            EXPECT_TRUE(SamePose(d.pose, latest.out, 0.0f)) << "the host's own pose";
            EXPECT_EQ(d.flag, 1u);
            continue;
        }
        const auto* row = s.FrameRow(latest.step);
        ASSERT_TRUE(row) << "no F row after step " << latest.step;
        ASSERT_TRUE(row->hasPhase);
        const DrawnPhase phase = PhaseDrawn(s, d.frame, row);
        worked += phase.worked;
        // Each of these frames keeps 8 ms: the phase is 1 + (8 - 50/3) / 17 after a 17 ms step
        // and 1 + (8 - 50/3) / 16 after a 16 ms one.
        const auto& frame = s.frames[static_cast<size_t>(d.frame) - 1];
        ASSERT_EQ(frame.steps.size(), 2u);
        if (phase.worked) {
            EXPECT_NEAR(phase.phase, frame.steps.back() == 17 ? 0.4901961f : 0.4583333f, 1e-6);
        }
        EXPECT_TRUE(SamePose(d.pose, Blend(previous.out, latest.out, phase.phase), phase.tolerance));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(row->position[k], d.pose.v[k], 6e-5) << "the CSV has what was drawn";
            EXPECT_NEAR(row->target[k], d.pose.v[3 + k], 6e-5);
        }
        EXPECT_EQ(d.flag, 0u) << "marked as written";
        EXPECT_NEAR(d.viewFactor, 1.0 / std::tan(d.fov / 2.0), 1e-5);
        blended += std::fabs(d.pose.X() - latest.out.X()) > 1e-3f;
    }
    if (c.interpolated) {
        EXPECT_GE(blended, 20) << "frames drawn away from the latest step";
        EXPECT_EQ(worked, blendable) << "frames whose phase the host's own times fix: all of them";
        EXPECT_EQ(s.csvHeader, "kind,t_us,step,phase,cam,px,py,pz,tx,ty,tz,sc_vt,fov");
        EXPECT_TRUE(HasLine(s, "[camcsv] recording every camera step and frame to veltra_cam.csv; t_us = 0 is now."));
    } else {
        EXPECT_FALSE(s.haveCsv) << "nothing to record";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraEachMode,
                         testing::Values(ModeCase{"ModeB", "", true, 2, true},
                                         ModeCase{"InterpolationOff", "[modeB]\ninterpolate_render=0\n", false, 2, true},
                                         ModeCase{"ModeOff", "[mode]\nactive=off\n", false, 0, false},
                                         ModeCase{"ModeA", "[mode]\nactive=A\n", false, 1, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Frame n (from 2) runs step n - 1 in these sessions.
const Draw& DrawAfterStep(const Session& s, uint32_t step)
{
    const Draw* d = s.DrawOf(static_cast<int>(step) + 1);
    if (!d) throw std::runtime_error("no frame after step " + std::to_string(step));
    return *d;
}

TEST(CameraInterp, AJumpOf10MIsDrawnWithoutBlending)
{
    auto s = Play(kCsvAndTrace, "", OneStepFrames(16) + " --cam-jump-at 10");
    const Step* jump = s.StepNumbered(10);
    const Step* after = s.StepNumbered(11);
    ASSERT_TRUE(jump && after);
    EXPECT_TRUE(SamePose(DrawAfterStep(s, 10).pose, jump->out, 0.0f)) << "the new pose as it is";
    const auto* row = s.FrameRow(10);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->hasPhase);
    const Step* before = s.StepNumbered(9);
    ASSERT_TRUE(before);
    const double dx = jump->out.v[0] - before->out.v[0], dz = jump->out.v[2] - before->out.v[2];
    ASSERT_GT(dx, 10.0) << "10 m and the step's own motion";
    EXPECT_TRUE(HasLine(s, Fmt("cam: SNAP dist=%.1f step=10", std::sqrt(dx * dx + dz * dz))));

    // and blending resumes from there
    const Draw& next = DrawAfterStep(s, 11);
    const DrawnPhase phase = PhaseDrawn(s, next.frame, s.FrameRow(11));
    EXPECT_TRUE(SamePose(next.pose, Blend(jump->out, after->out, phase.phase), phase.tolerance));
    EXPECT_GT(std::fabs(next.pose.X() - after->out.X()), 1e-3f);
}

struct FovCase {
    const char* name;
    float change;
    bool snaps;
};

void PrintTo(const FovCase& c, std::ostream* os) { *os << c.name; }

class CameraFovChange : public testing::TestWithParam<FovCase> {};

TEST_P(CameraFovChange, IsDrawnAtOnceWhenLargeAndBlendedWhenSmall)
{
    const auto& c = GetParam();
    // On the stand-in's clock: the blend's phase is where the frame's time falls between its steps,
    // about half way with these frames' lengths, and on the real clock a frame the machine held up
    // drew nearly the whole change.
    auto s = Play(kCsv, "", OneStepFrames(16) + Fmt(" --virtual-clock --fov-change 10:%g", c.change));
    const Step* changed = s.StepNumbered(10);
    ASSERT_TRUE(changed);
    ASSERT_FLOAT_EQ(changed->fov, 1.0f + c.change);
    const Draw& d = DrawAfterStep(s, 10);
    const auto* row = s.FrameRow(10);
    ASSERT_TRUE(row && row->hasPhase);
    if (c.snaps) {
        EXPECT_EQ(d.fov, changed->fov);
    } else {
        EXPECT_NEAR(d.fov, 1.0f + c.change * PhaseDrawn(s, d.frame, row).phase, 1e-5);
        EXPECT_GT(std::fabs(d.fov - changed->fov), 0.01f) << "not the new value yet";
    }
    // the view values go with the field of view drawn
    EXPECT_NEAR(d.viewFactor, 1.0 / std::tan(d.fov / 2.0), 1e-5);
    EXPECT_EQ(d.aspect, 4.0f / 3.0f);
    // once no step changes it, the new value is drawn as it is
    EXPECT_EQ(DrawAfterStep(s, 11).fov, changed->fov);
    EXPECT_EQ(DrawAfterStep(s, 9).fov, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraFovChange,
                         testing::Values(FovCase{"Wider03", 0.3f, true}, FovCase{"Narrower03", -0.3f, true},
                                         FovCase{"Wider005", 0.05f, false}, FovCase{"Narrower005", -0.05f, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CameraInterp, ACameraTheHostMovedAfterTheWriteKeepsTheHostsPose)
{
    auto s = Play("", "", OneStepFrames(16) + " --host-cam-write 12");
    const Draw* drawn = s.DrawOf(12);
    const Step* next = s.StepNumbered(12);
    auto write = rec::First(s.events, "hostwrite");
    ASSERT_TRUE(drawn && next && write);
    ASSERT_GT(std::fabs(drawn->pose.X() - s.StepNumbered(11)->out.X()), 1e-3f) << "frame 12 drew a blended pose";
    // the host lifted the drawn camera by 1 m; the next step finds exactly that
    EXPECT_EQ(next->in[0], drawn->pose.v[0]);
    EXPECT_EQ(next->in[1], drawn->pose.v[1] + 1.0f);
    EXPECT_EQ(next->in[2], drawn->pose.v[2]);
    EXPECT_EQ(next->in[1], strtof(write->Get("y").c_str(), nullptr));
    // every other step found the pose its predecessor left
    for (uint32_t step = 2; step <= 15; ++step) {
        if (step == 12) continue;
        EXPECT_EQ(s.StepNumbered(step)->in[0], s.StepNumbered(step - 1)->out.X()) << "step " << step;
    }
}

TEST(CameraInterp, ACameraSwitchStartsAfreshOnTheNewCamera)
{
    auto s = Play(kCsvAndTrace, "", OneStepFrames(16) + " --cam-switch-at 10");
    ASSERT_TRUE(s.built);
    const uint32_t chase = static_cast<uint32_t>(s.built->Num("camera"));
    const uint32_t side = static_cast<uint32_t>(s.built->Num("second"));
    const uint32_t target = static_cast<uint32_t>(s.built->Num("target"));
    const Step* first = s.StepNumbered(10);
    const Step* second = s.StepNumbered(11);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->camera, side);

    EXPECT_TRUE(HasLine(s, Fmt("cam: SWITCH cam %08X->%08X tgt %08X->%08X step=10", chase, side, target, target)));
    const Draw& d = DrawAfterStep(s, 10);
    EXPECT_EQ(d.camera, side);
    EXPECT_TRUE(SamePose(d.pose, first->out, 0.0f)) << "nothing of the old camera is blended in";
    const auto* row = s.FrameRow(10);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->hasPhase);
    int switches = 0;
    for (const auto& r : s.csv) {
        if (r.kind != 'C' || r.camera != side) continue;
        ++switches;
        EXPECT_EQ(r.step, 10u);
        EXPECT_EQ(r.position[0], 0.0f);
        EXPECT_EQ(r.target[2], 0.0f);
    }
    EXPECT_EQ(switches, 1);

    const Draw& next = DrawAfterStep(s, 11);
    const DrawnPhase phase = PhaseDrawn(s, next.frame, s.FrameRow(11));
    EXPECT_TRUE(SamePose(next.pose, Blend(first->out, second->out, phase.phase), phase.tolerance));
    // the old camera was last drawn in the frame before the switch and got its pose back
    EXPECT_EQ(first->enteredCamera, chase);
    EXPECT_EQ(first->in[0], s.StepNumbered(9)->out.X());
}

// A camera whose method table is not where this build of the game keeps tPointCamera's, as
// another build might have it: the camera is the host's alone, drawn as its steps left it, and
// nothing asking for the camera's position gets one.
TEST(CameraInterp, ACameraOfAnotherBuildIsLeftToTheHost)
{
    const int vk = 0x89;
    auto s = Play(Fmt("cam_csv=1\nhotkey_dump=%d\n", vk), "",
                  OneStepFrames(12) + " --cam-vtable-elsewhere" + Fmt(" --hold-key \"0x%X@10=HOTKEY dump:\"", vk));
    ASSERT_TRUE(s.built);
    EXPECT_TRUE(HasTheDetour(s, 2)) << "the fixed steps go on";
    EXPECT_TRUE(HasLine(s, "camera interp ENABLED; body interp ENABLED; rotation interp ENABLED."));
    ASSERT_GE(s.steps.size(), 10u);
    int drawn = 0;
    for (const Draw& d : s.draws) {
        if (d.lastStep < 0) continue;
        SCOPED_TRACE("frame " + std::to_string(d.frame));
        EXPECT_TRUE(SamePose(d.pose, s.steps[static_cast<size_t>(d.lastStep)].out, 0.0f)) << "the host's own pose";
        EXPECT_EQ(d.flag, 1u) << "never written";
        ++drawn;
    }
    EXPECT_GE(drawn, 10);
    EXPECT_FALSE(s.haveCsv) << "no step captured, no frame written";
    for (const auto& l : s.log) EXPECT_EQ(l.rfind("[interp] supercam target", 0), std::string::npos) << l;
    auto key = rec::First(s.events, "key");
    ASSERT_TRUE(rec::HasFields(key, {"timeout"}));
    EXPECT_EQ(key->Get("timeout"), "0") << "the dump key was seen";
    EXPECT_TRUE(HasLine(s, "HOTKEY MARK: camera position not available yet."));
    EXPECT_TRUE(HasLine(s, "HOTKEY dump: mode=B frame=9 accum=8.00 totalSteps=8"));
}

}  // namespace
