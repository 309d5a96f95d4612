// The prop-skip draw test in the stand-in host with the real DLL: objects of the eight classes
// drawn every frame through slot 3 of their class's method table (standin/host/propskip.cpp); the
// record has each class's draws per frame, whether the stack and the registers came back, and
// the slot words at the first frame and at the end. The stand-in's StaticEntityDSG slot holds
// its own draw, not the shipped one: a slot another feature changed first.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixes_session.h"

namespace {

constexpr int kClasses = 8;
constexpr int kPerClass = 2;
constexpr int kStaticEntity = 3;  // its draws are not counted
const char* const kNames[kClasses] = {"InstStatPhysDSG",   "InstDynaPhysDSG", "StatePropDSG",           "StaticEntityDSG",
                                      "InstStatEntityDSG", "AnimEntityDSG",   "AnimCollisionEntityDSG", "StaticPhysDSG"};
const char* const kRetail[kClasses] = {"004A1600", "004A0900", "004A30F0", "004A5630",
                                       "004A1020", "004A6C60", "004A6660", "004CA810"};

std::string Slot(const fixes::Session& s, const std::string& stage, int row)
{
    const auto e = s.Matching("propskip_slots", {{"stage", stage}});
    return e.size() == 1 ? e[0].Get("s" + std::to_string(row)) : "";
}

fixes::Session PlayTest(int test, int frames, const std::string& args = "")
{
    return fixes::Play("", "prop_skip_test=" + std::to_string(test) + "\n", "log:Mode B WPM::Update detour installed",
                       "--prop-classes " + std::to_string(kPerClass) + " --draw-args 0 " + args, frames);
}

struct SkipCase {
    const char* name;
    int test;
    uint8_t skipped;  // the classes not drawn from the first frame on
};

void PrintTo(const SkipCase& c, std::ostream* os)
{
    *os << c.name;
}

class PropSkip : public testing::TestWithParam<SkipCase> {};

TEST_P(PropSkip, TheSessionsClassesAreNotDrawnFromTheFirstTickAndTheRestAre)
{
    const SkipCase& c = GetParam();
    constexpr int kFrames = 6;
    const fixes::Session s = PlayTest(c.test, kFrames);
    const auto frames = s.Tagged("propskip_frame");
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (const auto& f : frames) {
        EXPECT_EQ(f.Get("regs"), "1") << "frame " << f.Get("f") << ": the stack and the registers across the draws";
        for (int row = 0; row < kClasses; ++row) {
            if (row == kStaticEntity) continue;
            const bool skipped = (c.skipped >> row) & 1;
            EXPECT_EQ(f.Get("d" + std::to_string(row)), skipped ? "0" : std::to_string(kPerClass))
                << "frame " << f.Get("f") << ", " << kNames[row];
        }
    }
    for (int row = 0; row < kClasses; ++row) {
        const std::string start = Slot(s, "start", row), end = Slot(s, "end", row);
        ASSERT_EQ(start.size(), 8u) << kNames[row];
        if (row != kStaticEntity) {
            EXPECT_EQ(start, kRetail[row]) << kNames[row] << " as the stand-in ships it";
        }
        if ((c.skipped >> row) & 1) {
            EXPECT_NE(end, start) << kNames[row];
            EXPECT_EQ(s.Count(std::string("[propskip] TEST: ") + kNames[row] +
                              " is NOT DRAWN this session (upper-bound test for prop batching)."),
                      1u);
        } else {
            EXPECT_EQ(end, start) << kNames[row] << ": left alone";
        }
    }
    // another feature's slot: never touched, said once; nothing said at all with the test off
    const std::string changed = std::string("[propskip] StaticEntityDSG Display slot holds ") + Slot(s, "start", 3) +
                                ", expected 004A5630 - never skipped.";
    EXPECT_EQ(s.Count(changed), c.test ? 1u : 0u);
    const size_t lines = (c.test ? 1u : 0u) + static_cast<size_t>(__builtin_popcount(c.skipped));
    EXPECT_EQ(s.Starting("[propskip]").size(), lines) << testing::PrintToString(s.Starting("[propskip]"));
}

INSTANTIATE_TEST_SUITE_P(Tests, PropSkip,
                         testing::Values(SkipCase{"off", 0, 0x00}, SkipCase{"static_props", 1, 0x01},
                                         SkipCase{"static_and_physics_props", 2, 0x03}),
                         [](const testing::TestParamInfo<SkipCase>& i) { return std::string(i.param.name); });

// Test 3: a camera standing still for 10 s starts phase 0 where it stands; moved during it, the
// cycle starts again from the wait, everything drawn.
TEST(PropSkipCycle, AStillCameraStartsTheCycleAndAMoveRestartsIt)
{
    const fixes::Session s = PlayTest(
        3, 2,
        "--realtime --wait-deadline-ms 40000 --camera-place 5,2,7 --camera-place \"40,2,7@log:[propskip] PHASE 0\" "
        "--until \"log:[propskip] camera moved during phase 0\"");
    const auto lines = s.Starting("[propskip]");
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("[propskip] StaticEntityDSG Display slot holds ", 0), 0u);
    EXPECT_EQ(lines[1], "[propskip] PHASE 0 at camera (5.0, 2.0, 7.0): baseline - everything drawn");
    EXPECT_EQ(lines[2],
              "[propskip] camera moved during phase 0 - everything drawn again; the cycle restarts once the camera is "
              "still for 10 s.");
    for (const auto& f : s.Tagged("propskip_frame"))
        for (int row = 0; row < kClasses; ++row)
            if (row != kStaticEntity) {
                EXPECT_EQ(f.Get("d" + std::to_string(row)), std::to_string(kPerClass));
            }
    for (int row = 0; row < kClasses; ++row) EXPECT_EQ(Slot(s, "end", row), Slot(s, "start", row)) << kNames[row];
}

}  // namespace
