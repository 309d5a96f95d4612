// The billboard depth fix in the stand-in host with the real DLL. Every frame the host draws its
// billboard groups through tBillboardQuadGroup::Display (0x58E610): six groups of the tree
// cut-out material shipped without their depth write, sixteen with it, a bush of another
// material and the seven streetlamp groups without it. With Direct3D 8 the first tree group is
// drawn by its flag as Display saw it, then the school tower behind it: the tree shows only
// where it wrote depth.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixes_session.h"

namespace {

constexpr char kOn[] = "log:[billboardz] tree-billboard depth-write fix ON";
constexpr char kTree[] = "008000";
constexpr char kTower[] = "0000FF";
constexpr char kDisplayShipped[] = "A05136660081ECCC00000084C053555657";

std::string Site(const fixes::Session& s, const std::string& stage)
{
    const auto sites = s.Matching("fix_sites", {{"stage", stage}});
    return sites.size() == 1 ? sites[0].Get("BillboardDisplay") : "";
}

// Every group's flag at the end is as shipped, but for the six tree groups when `fixed`.
void ExpectFlags(const fixes::Session& s, bool fixed, int frames)
{
    const auto groups = s.Tagged("bb_group");
    ASSERT_EQ(groups.size(), 30u);
    for (const auto& g : groups) {
        const bool treeGroup = g.Get("material") == "l1_treebig_billboard_m";
        EXPECT_EQ(g.Get("zwrite"), treeGroup && fixed ? "1" : g.Get("shipped")) << g.line;
        EXPECT_EQ(g.Get("draws"), std::to_string(frames)) << g.line;
    }
}

struct PictureCase {
    const char* name;
    std::string gfx, debug, args, wait;
    bool fixed;
    std::string line;
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << c.name;
}

class BillboardZPicture : public testing::TestWithParam<PictureCase> {};

TEST_P(BillboardZPicture, TheTreeShowsBeforeTheTowerOnlyWithTheFix)
{
    const PictureCase& c = GetParam();
    const fixes::Session s = fixes::Play(c.gfx, c.debug, c.wait, "--billboards " + c.args, 3, true);
    EXPECT_TRUE(s.Logged(c.line));
    const auto frames = s.Tagged("fix_frame");
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.Get("tree"), c.fixed ? kTree : kTower) << f.line;
        EXPECT_EQ(f.Get("tower"), kTower) << f.line;
    }
    ExpectFlags(s, c.fixed, 3);
    if (!c.fixed) {
        EXPECT_EQ(Site(s, "end"), Site(s, "start"));
        EXPECT_TRUE(s.Starting("[billboardz] 0").empty() && s.Starting("[billboardz] 6").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, BillboardZPicture,
    testing::Values(
        PictureCase{"on", "billboard_depth_fix=1\n", "", "", kOn, true,
                    "[billboardz] tree-billboard depth-write fix ON, 1 cutout material(s). Six groups ship with zWrite=0 "
                    "while 16 groups of the SAME alpha-tested material ship with it on, so the tree writes no depth and the "
                    "school tower behind it paints over the top."},
        PictureCase{"off_by_default", "", "", "", "log:[billboardz] tree-billboard depth-write fix off", false,
                    "[billboardz] tree-billboard depth-write fix off (billboard_depth_fix = 0); the six mis-exported groups "
                    "keep vanilla's missing depth."},
        PictureCase{"hooks_off", "billboard_depth_fix=1\n", "hooks_off=BillboardZ\n", "",
                    "log:[hooks] SKIPPED BillboardZ", false, "[hooks] SKIPPED BillboardZ (hooks_off)"},
        PictureCase{"a_byte_changed", "billboard_depth_fix=1\n", "", "--host-bytes 58E61B:85",  // test eax, eax
                    "log:[billboardz] tBillboardQuadGroup::Display signature mismatch", false,
                    "[billboardz] tBillboardQuadGroup::Display signature mismatch at 0058E610 - depth-write fix OFF, nothing "
                    "patched."}),
    [](const testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

TEST(BillboardZ, CorrectsEachMisExportedGroupOncePerLoadAndCountsEveryMatchingDraw)
{
    const fixes::Session s = fixes::Play("billboard_depth_fix=1\n", "", kOn, "--billboards --billboard-reload 3", 4);
    const auto changes = s.Tagged("bb_zwrite");
    ASSERT_EQ(changes.size(), 12u) << "six at the first draw, six after the reload";
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].Get("n"), i < 6 ? "1" : "3") << changes[i].line;
        EXPECT_EQ(changes[i].Get("name"), "l1_treebig_billboard" + std::to_string(i % 6) + "Shape");
        EXPECT_EQ(changes[i].Get("zwrite"), "1");
    }
    ExpectFlags(s, true, 4);
    // 22 tree groups drawn 4 times; 12 flags written, none of the sixteen already on
    EXPECT_TRUE(s.Logged("[billboardz] 88 group-draw(s) matched a cutout material, 12 had zWrite=0 and were corrected. Expect "
                         "a small number of corrections (one per mis-exported group per level load), not one per frame."));
    EXPECT_TRUE(s.Starting("[lampbeam]").empty()) << "the diagnostic is off";
    EXPECT_EQ(Site(s, "start"), kDisplayShipped);
}

struct LampCase {
    const char* name;
    std::string args;
    int batched;  // of 3 draws
};

void PrintTo(const LampCase& c, std::ostream* os)
{
    *os << c.name;
}

class LampBeam : public testing::TestWithParam<LampCase> {};

TEST_P(LampBeam, CountsEachLampGroupsDrawsAndThoseWithTheBatchManagerOn)
{
    const LampCase& c = GetParam();
    const fixes::Session s = fixes::Play("billboard_depth_fix=1\n", "lamp_beam_diag=1\n", kOn,
                                         "--billboards " + c.args, 3);
    EXPECT_TRUE(s.Logged("[lampbeam] diagnostic ON: counting streetlamp beam/pool billboard draws."));
    const auto session = s.Starting("[lampbeam] session: ");
    ASSERT_EQ(session.size(), 7u);
    const char* const lamps[] = {"l4_streetlamp_lightbeamShape", "l4_streetlamp_lightpoolShape", "l7_streetlamp_lightbeamShape",
                                 "l7_streetlamp_lightpoolShape", "l5_streetlamp_lightbeam1Shape", "l5_streetlamp_lightpoolShape",
                                 "l6_docklamp_lightbeamShape"};
    for (size_t i = 0; i < 7; ++i) {
        std::string name = lamps[i];
        name.resize(30, ' ');
        EXPECT_EQ(session[i], "[lampbeam] session: " + name + " Display calls 3 (" + std::to_string(c.batched) +
                                  " with the batch manager on)");
    }
    // the first draw of the session came with all counts 0: no ten-second line yet
    EXPECT_TRUE(s.Starting("[lampbeam] l").empty());
}

INSTANTIATE_TEST_SUITE_P(Batch, LampBeam,
                         testing::Values(LampCase{"off", "", 0}, LampCase{"on_from_frame_2", "--billboard-batch 2:1", 2},
                                         LampCase{"on_then_off", "--billboard-batch 1:1 --billboard-batch 3:0", 2}),
                         [](const testing::TestParamInfo<LampCase>& i) { return std::string(i.param.name); });

TEST(LampBeam, StaysOffWhenTheDepthFixIsOff)
{
    const fixes::Session s = fixes::Play("", "lamp_beam_diag=1\n",
                                         "log:[billboardz] tree-billboard depth-write fix off", "--billboards");
    EXPECT_TRUE(s.Starting("[lampbeam]").empty());
}

}  // namespace
