// The service thread's hotkeys in the stand-in host, with the real DLL: the stand-in presses
// keys through the system's input queue between frames, while its main thread waits, and holds
// each until the log shows what the service thread made of it (with a deadline), so a loaded
// machine delays a key's effect but never loses it.
//
// The key state is shared by every process on the test run's display, and tests run in
// parallel: each test presses a key of its own, from the virtual-key codes that no keyboard
// layout assigns, so that no window of another test acts on it.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_session.h"
#include "record_checks.h"

namespace {

using camsession::Fmt;
using camsession::OneStepFrames;
using camsession::Play;
using camsession::Session;

std::string DumpKey(int vk)
{
    return Fmt("hotkey_dump=%d\n", vk);
}

// Before frame `frame` the dump key goes down and stays down until its dump is in the log, then
// `moreMs` longer.
std::string Press(int vk, int frame, unsigned moreMs = 0)
{
    return Fmt(" --hold-key \"0x%X@%d+%u=HOTKEY dump:\"", vk, frame, moreMs);
}

// Every held key was seen in time.
testing::AssertionResult KeysSeen(const Session& s, size_t holds)
{
    size_t n = 0;
    for (const auto& k : rec::WithTag(s.events, "key")) {
        if (!k.Has("until_ms")) continue;
        ++n;
        if (auto has = rec::HasFields(k, {"timeout", "presses"}); !has) return has;
        if (k.Get("timeout") != "0") return testing::AssertionFailure() << "not seen before the deadline: " << k.line;
    }
    if (n != holds) return testing::AssertionFailure() << n << " held keys, " << holds << " expected";
    return testing::AssertionSuccess();
}

// The log from the n-th line (from 0) that starts with `prefix`, `count` lines long.
std::vector<std::string> LinesFrom(const Session& s, const std::string& prefix, int n, size_t count)
{
    for (size_t i = 0; i < s.log.size(); ++i) {
        if (s.log[i].rfind(prefix, 0) != 0 || n-- > 0) continue;
        const size_t end = i + count < s.log.size() ? i + count : s.log.size();
        return std::vector<std::string>(s.log.begin() + static_cast<long>(i), s.log.begin() + static_cast<long>(end));
    }
    return {};
}

int CountStarting(const Session& s, const std::string& prefix)
{
    int n = 0;
    for (const auto& l : s.log) n += l.rfind(prefix, 0) == 0;
    return n;
}

// The camera's car is made with only its heading and position (--car-heading-only): a transform
// the trail smoothing leaves alone, so that the mark reads the car where the step left it.
constexpr char kUnsmoothedCar[] = " --car-heading-only";

std::string CarLine(const camsession::Step& st)
{
    return Fmt("HOTKEY MARK: car at (%.2f, %.2f, %.2f) nose (0.600, 0.000, 0.800) heading 36.9 deg (atan2 x,z)", st.car[0],
               st.car[1], st.car[2]);
}

TEST(DumpKey, LogsTheCameraTheCarTheSchedulerAndTheRecordersBeforeAndAfterTheCameraExists)
{
    const int vk = 0x97;
    auto s = Play(DumpKey(vk), "", OneStepFrames(22) + kUnsmoothedCar + " --camera-at 6" + Press(vk, 3) + Press(vk, 20));
    ASSERT_TRUE(KeysSeen(s, 2));
    ASSERT_EQ(CountStarting(s, "HOTKEY dump:"), 2);

    // Before frame 3: two frames played, one step run, 8 ms left; no camera, so no car either.
    EXPECT_EQ(LinesFrom(s, "HOTKEY MARK", 0, 6),
              (std::vector<std::string>{
                  "HOTKEY MARK: camera position not available yet.",
                  "HOTKEY dump: mode=B frame=2 accum=8.00 totalSteps=1",
                  "interp writes since last dump: camera=0 poses=0 props=0 shadows=0 (0 the camera car's, taken as already "
                  "smooth); props re-seeded after an object change: 0",
                  "--- cam flight recorder: 0 stepped poses ---",
                  "--- cam writes (every 4th frame): 0 ---",
                  "--- end flight recorder ---",
              }));

    // Before frame 20: the camera came with frame 6, whose step (5) was the first one captured.
    std::vector<std::string> expected;
    const auto* latest = s.StepNumbered(18);
    ASSERT_TRUE(latest);
    expected.push_back(Fmt("HOTKEY MARK: camera at (%.1f, %.1f, %.1f)  frame=19", latest->out.v[0], latest->out.v[1],
                           latest->out.v[2]));
    expected.push_back(CarLine(*latest));
    expected.push_back("HOTKEY dump: mode=B frame=19 accum=8.00 totalSteps=18");
    unsigned writes = 0;
    for (const auto& d : s.draws) writes += d.frame < 20 && d.flag == 0;
    EXPECT_EQ(writes, 14u) << "frames 6 to 19";
    expected.push_back(Fmt("interp writes since last dump: camera=%u poses=0 props=0 shadows=0 (0 the camera car's, taken as "
                           "already smooth); props re-seeded after an object change: 0",
                           writes));
    expected.push_back("--- cam flight recorder: 14 stepped poses ---");
    for (uint32_t step = 5; step <= 18; ++step) {
        const auto* st = s.StepNumbered(step);
        ASSERT_TRUE(st);
        expected.push_back(Fmt("crec %u (%.1f,%.1f,%.1f)->(%.1f,%.1f,%.1f)", step, st->out.v[0], st->out.v[1], st->out.v[2],
                               st->out.v[3], st->out.v[4], st->out.v[5]));
    }
    expected.push_back("--- cam writes (every 4th frame): 3 ---");
    auto block = LinesFrom(s, "HOTKEY MARK", 1, expected.size() + 4);
    ASSERT_EQ(block.size(), expected.size() + 4);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(block[i], expected[i]);
    // the 4th, 8th and 12th writing frames drew after steps 8, 12 and 16
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(block[expected.size() + i].rfind(Fmt("cwr s=%u ph=", static_cast<unsigned>(8 + 4 * i)), 0), 0u)
        << block[expected.size() + i];
    EXPECT_EQ(block.back(), "--- end flight recorder ---");
}

TEST(DumpKey, ActsOnceWhileHeldAndAgainOnTheNextPress)
{
    const int vk = 0x98;
    // held for some 30 passes after its dump, then pressed again at once
    auto s = Play(DumpKey(vk), "", OneStepFrames(12) + Press(vk, 10, 900) + Press(vk, 10));
    ASSERT_TRUE(KeysSeen(s, 2));
    ASSERT_EQ(CountStarting(s, "HOTKEY dump:"), 2);
    auto first = LinesFrom(s, "interp writes since last dump:", 0, 1);
    auto second = LinesFrom(s, "interp writes since last dump:", 1, 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].rfind("interp writes since last dump: camera=8 ", 0), 0u) << first[0];
    EXPECT_EQ(second[0].rfind("interp writes since last dump: camera=0 ", 0), 0u) << "the dump zeroed it: " << second[0];
    EXPECT_EQ(CountStarting(s, "--- cam flight recorder: 8 stepped poses ---"), 2) << "the recorders are kept";
}

TEST(DumpKey, AKeyBoundToNothingAndAKeyOfAnotherFeatureDoNothing)
{
    // The dump key is held until its first dump; then the two keys go down, and only then the
    // dump key up: every pass that saw the dump key up before its second dump saw both of them
    // down, so the one that saw them go down saw no press of the dump key.
    const int dump = 0x8A, diag = 0x99, nothing = 0x9A;
    auto s = Play(DumpKey(dump) + Fmt("hotkey_diag=%d\n", diag), "",
                  OneStepFrames(6) + Fmt(" --down-until \"0x%X@3=HOTKEY dump:\"", dump) +
                      Fmt(" --key-down 0x%X@3 --key-down 0x%X@3 --key-up 0x%X@3", diag, nothing, dump) + Press(dump, 3));
    ASSERT_TRUE(KeysSeen(s, 2));
    EXPECT_EQ(rec::WithTag(s.events, "key").size(), 5u) << "each key's record";
    EXPECT_EQ(CountStarting(s, "HOTKEY dump:"), 2) << "the dump key's two presses, and nothing of the others";
    EXPECT_EQ(CountStarting(s, "interp writes"), 2);
    EXPECT_EQ(CountStarting(s, "HOTKEY MARK: camera"), 2);
}

// What the mark says the camera and its car are, as the features asking for them see them.
struct MarkCase {
    const char* name;
    int vk;
    std::string sections;
    std::string args;
    enum { Captured, Live, None } camera;
    bool car;
    const char* targetLine;  // the render pass's verdict on the target; null for none
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class DumpKeyMark : public testing::TestWithParam<MarkCase> {};

TEST_P(DumpKeyMark, ShowsTheCameraAndTheVehicleItFollows)
{
    const auto& c = GetParam();
    auto s = Play(DumpKey(c.vk), c.sections, OneStepFrames(10) + kUnsmoothedCar + c.args + Press(c.vk, 9));
    ASSERT_TRUE(KeysSeen(s, 1));
    ASSERT_TRUE(s.built);
    const auto* latest = s.StepNumbered(7);
    const auto* drawn = s.DrawOf(8);
    ASSERT_TRUE(latest && drawn);
    auto mark = LinesFrom(s, "HOTKEY MARK", 0, 2);
    ASSERT_EQ(mark.size(), 2u);
    switch (c.camera) {
    case MarkCase::Captured: {
        // The camera after the latest step, not the pose drawn in between. A frame the machine
        // held up can be drawn at a phase near 1, where the two print alike: the line is then
        // held against the step alone.
        EXPECT_EQ(mark[0], Fmt("HOTKEY MARK: camera at (%.1f, %.1f, %.1f)  frame=8", latest->out.v[0], latest->out.v[1],
                               latest->out.v[2]));
        // Whether they print alike is the printed texts' to say: poses 0.05 apart can round
        // alike, and the stand-in's x87 sums may differ by an ulp from one build to the next.
        const std::string atStep = Fmt("HOTKEY MARK: camera at (%.1f, %.1f, %.1f)  frame=8", latest->out.v[0],
                                       latest->out.v[1], latest->out.v[2]);
        const std::string asDrawn = Fmt("HOTKEY MARK: camera at (%.1f, %.1f, %.1f)  frame=8", drawn->pose.v[0],
                                        drawn->pose.v[1], drawn->pose.v[2]);
        if (asDrawn != atStep) {
            EXPECT_NE(mark[0], asDrawn);
        }
        break;
    }
    case MarkCase::Live:
        EXPECT_EQ(mark[0], Fmt("HOTKEY MARK: camera at (%.1f, %.1f, %.1f)  frame=8", drawn->pose.v[0], drawn->pose.v[1],
                               drawn->pose.v[2]));
        break;
    case MarkCase::None: EXPECT_EQ(mark[0], "HOTKEY MARK: camera position not available yet."); break;
    }
    if (c.car) EXPECT_EQ(mark[1], CarLine(*latest));
    else EXPECT_EQ(mark[1].rfind("HOTKEY dump:", 0), 0u) << mark[1];

    const uint32_t target = static_cast<uint32_t>(s.built->Num("target"));
    int verdicts = 0;
    for (const auto& l : s.log) {
        if (l.rfind("[interp] supercam target ", 0) != 0) continue;
        ++verdicts;
        EXPECT_EQ(l.rfind(Fmt("[interp] supercam target %08X vtable=", target), 0), 0u) << l;
        if (c.targetLine) {
            EXPECT_EQ(l.substr(l.size() - strlen(c.targetLine)), c.targetLine);
        }
    }
    EXPECT_EQ(verdicts, c.targetLine ? 1 : 0) << "logged once for the target's class";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpKeyMark,
    testing::Values(
        MarkCase{"FollowingAVehicle", 0x9B, "", "", MarkCase::Captured, true, "-> Vehicle subobject"},
        MarkCase{"FollowingAPartOfAVehicle", 0x9C, "", " --cam-target vehicle-part", MarkCase::Captured, true,
                 "-> Vehicle subobject"},
        MarkCase{"FollowingACharacter", 0x9D, "", " --cam-target character", MarkCase::Captured, false,
                 "-> not a Vehicle - no smoothing"},
        MarkCase{"FollowingNothing", 0x9E, "", " --cam-target none", MarkCase::Captured, false, nullptr},
        MarkCase{"InterpolationOff", 0x9F, "[modeB]\ninterpolate_render=0\n", "", MarkCase::Live, false, nullptr},
        MarkCase{"InterpolationOffAndNoPosition", 0x88, "[modeB]\ninterpolate_render=0\n", " --cam-nan", MarkCase::None,
                 false, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
