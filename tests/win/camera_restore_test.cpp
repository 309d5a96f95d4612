// What camera interpolation leaves the host between its frames, in the stand-in host with the
// real DLL: the field of view and its view values back before every step for a host that keeps
// its own, and no followed vehicle named once the camera is no longer written.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_session.h"

namespace {

using camsession::Fmt;
using camsession::OneStepFrames;
using camsession::Play;
using camsession::Session;
using camsession::Step;

// Frame n (from 2) runs step n - 1 in these sessions.
const camsession::Draw* DrawAfterStep(const Session& s, uint32_t step)
{
    return s.DrawOf(static_cast<int>(step) + 1);
}

TEST(CameraRestore, AHostThatKeepsItsFieldOfViewFindsItsOwnAtEveryStep)
{
    // The host widens its view by 0.05 rad once, at step 10, and leaves it so.
    //
    // The frame after the change draws a field of view in between, at that frame's phase, which
    // the render clock takes from the real time: a loaded machine may draw it within a fifth of a
    // step of the change's end (a phase of 0.94 was seen), too near 1.05 to tell a blend from
    // the host's own. Such a session is played again, at most five in all; the blend is checked
    // in every one.
    Session s;
    const camsession::Draw* drawn = nullptr;
    std::string phases;
    for (int session = 0; session < 5; ++session) {
        s = Play("cam_csv=1\n", "", OneStepFrames(16) + " --fov-change 10:0.05 --fov-set-once");
        ASSERT_GE(s.steps.size(), 15u);
        const Step* changed = s.StepNumbered(10);
        ASSERT_TRUE(changed);
        ASSERT_EQ(changed->fov, 1.05f);
        drawn = DrawAfterStep(s, 10);
        const auto* row = s.FrameRow(10);
        ASSERT_TRUE(drawn && row && row->hasPhase);
        EXPECT_NEAR(drawn->fov, 1.0f + 0.05f * row->phase, 1e-5);
        phases += (phases.empty() ? "" : ", ") + std::to_string(row->phase);
        if (std::fabs(drawn->fov - 1.05f) > 0.01f) break;
    }
    // The frame after the change drew a field of view in between, with its own view values...
    ASSERT_GT(std::fabs(drawn->fov - 1.05f), 0.01f) << "every session drew the frame after the change at a phase over 0.8: "
                                                   << phases;
    EXPECT_NEAR(drawn->viewFactor, 1.0 / std::tan(drawn->fov / 2.0), 1e-5);

    // ...and yet every step found the field of view and view values the step before left,
    // and the host's own stayed what it set.
    for (size_t i = 1; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        EXPECT_EQ(st.inFov, s.steps[i - 1].fov) << "step " << st.step;
        EXPECT_EQ(st.inViewFactor, s.steps[i - 1].viewFactor) << "step " << st.step;
        EXPECT_EQ(st.fov, st.step < 10 ? 1.0f : 1.05f) << "step " << st.step;
    }
    EXPECT_EQ(DrawAfterStep(s, 12)->fov, 1.05f) << "a field of view no step changed is drawn as it is";
}

// The dump key's mark: the camera line, then the car line when the features are told of a
// vehicle, then the dump line. From the n-th mark (from 0) to its dump line.
std::vector<std::string> Mark(const Session& s, int n)
{
    std::vector<std::string> block;
    for (const auto& l : s.log) {
        if (l.rfind("HOTKEY MARK: camera", 0) == 0 && n-- == 0) block.push_back(l);
        else if (!block.empty()) block.push_back(l);
        if (!block.empty() && l.rfind("HOTKEY dump:", 0) == 0) break;
    }
    return block;
}

struct StopCase {
    const char* name;
    int vk;  // a key of its own: see service_test.cpp
    const char* args;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class CameraVehicleStop : public testing::TestWithParam<StopCase> {};

TEST_P(CameraVehicleStop, NoVehicleIsNamedOnceTheCameraIsNoLongerWritten)
{
    const auto& c = GetParam();
    // Pressed before frame 7 (steps 1 to 5 run, the camera written) and before frame 12 (the
    // camera no longer written from step 9 on), each held until its dump is in the log.
    // The car is made with only its heading and position (--car-heading-only): a transform the
    // trail smoothing leaves alone, so that the mark reads the car where the step left it.
    auto s = Play(Fmt("hotkey_dump=%d\n", c.vk), "",
                  OneStepFrames(14) + " --car-heading-only " + c.args +
                      Fmt(" --hold-key \"0x%X@7=HOTKEY dump:\" --hold-key \"0x%X@12=HOTKEY dump:\"", c.vk, c.vk));
    for (const auto& key : rec::WithTag(s.events, "key")) EXPECT_EQ(key.Get("timeout"), "0") << key.line;
    const Step* latest = s.StepNumbered(5);
    ASSERT_TRUE(latest);
    const auto before = Mark(s, 0);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[1], Fmt("HOTKEY MARK: car at (%.2f, %.2f, %.2f) nose (0.600, 0.000, 0.800) heading 36.9 deg (atan2 x,z)",
                             latest->car[0], latest->car[1], latest->car[2]));
    for (uint32_t frame = 10; frame <= 11; ++frame) {
        const auto* d = s.DrawOf(static_cast<int>(frame));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->flag, 1u) << "frame " << frame << " drew the host's own pose";
    }
    const auto after = Mark(s, 1);
    ASSERT_EQ(after.size(), 2u) << (after.size() > 1 ? after[1] : "");
    EXPECT_EQ(after[1], "HOTKEY dump: mode=B frame=11 accum=8.00 totalSteps=10");
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraVehicleStop,
                         testing::Values(StopCase{"ACameraOfAnotherKind", 0x8C, "--cam-other-at 9"},
                                         StopCase{"APositionThatIsNoNumber", 0x8E, "--cam-nan-at 9"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
