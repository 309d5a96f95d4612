// The intro camera-cut threshold in the stand-in host with the real DLL: every frame the host's
// intro camera asks DetectCameraCut (0x573A00) about a list of movements; the record has each
// verdict and the compare's bytes before the DLL loaded and at the end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixes_session.h"

namespace {

constexpr char kShipped[] = "D944240CD81D20895F00DFE0F6C441";
constexpr char kMoves[] = "--cam-moves 0.4,0.5,0.6,2.9,3.0,3.1";

std::string Site(const fixes::Session& s, const std::string& stage)
{
    const auto sites = s.Matching("fix_sites", {{"stage", stage}});
    return sites.size() == 1 ? sites[0].Get("DetectCameraCut") : "";
}

// The movements that counted as cuts, in the order asked.
std::vector<std::string> Cuts(const fixes::Session& s)
{
    std::vector<std::string> out;
    for (const auto& e : s.Tagged("camcut"))
        if (e.Get("cut") == "1") out.push_back(e.Get("moved"));
    return out;
}

struct CutCase {
    const char* name;
    std::string gfx, debug, args, wait, line;
    std::vector<std::string> cuts;  // over two frames
    bool operandOurs;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CamCut : public testing::TestWithParam<CutCase> {};

TEST_P(CamCut, OnlyAMoveAboveTheThresholdInForceIsACut)
{
    const CutCase& c = GetParam();
    const fixes::Session s = fixes::Play(c.gfx, c.debug, c.wait, std::string(kMoves) + " " + c.args);
    EXPECT_TRUE(s.Logged(c.line)) << testing::PrintToString(s.Starting("[camcut]"));
    EXPECT_EQ(Cuts(s), c.cuts);
    EXPECT_EQ(s.Tagged("camcut").size(), 12u);
    const std::string start = Site(s, "start"), end = Site(s, "end");
    if (c.operandOurs) {
        // everything but the operand as it was
        ASSERT_EQ(end.size(), start.size());
        EXPECT_EQ(end.substr(0, 12), start.substr(0, 12));
        EXPECT_EQ(end.substr(20), start.substr(20));
        EXPECT_NE(end.substr(12, 8), start.substr(12, 8));
    } else {
        EXPECT_EQ(end, start) << "the image file's bytes";
    }
}

const std::vector<std::string> kAbove3 = {"3.10", "3.10"};
const std::vector<std::string> kAbove05 = {"0.60", "2.90", "3.00", "3.10", "0.60", "2.90", "3.00", "3.10"};

INSTANTIATE_TEST_SUITE_P(
    Switches, CamCut,
    testing::Values(
        CutCase{"on_by_default", "", "", "", "log:[camcut] intro camera pans",
                "[camcut] intro camera pans move every step (camera-cut threshold 3.0 units per frame; retail 0.5).", kAbove3,
                true},
        CutCase{"off", "intro_cam_fix=0\n", "", "", "log:[camcut] intro camera pans",
                "[camcut] intro camera pans step at 30 fps as shipped (camera-cut threshold 0.5 units per frame).", kAbove05,
                false},
        CutCase{"hooks_off", "", "hooks_off=CamCutFix\n", "", "log:[hooks] SKIPPED CamCutFix",
                "[hooks] SKIPPED CamCutFix (hooks_off)", kAbove05, false},
        // a host whose float reads 0.4: refused, and its own threshold stays in force
        CutCase{"retail_float_not_0_5", "", "", "--host-bytes 5F8920:CDCCCC3E", "log:[camcut] DetectCameraCut at",
                "[camcut] DetectCameraCut at 00573A16 does not match retail - intro camera fix unavailable (intro pans keep "
                "their 30 fps steps).",
                {"0.50", "0.60", "2.90", "3.00", "3.10", "0.50", "0.60", "2.90", "3.00", "3.10"}, false},
        // test ah, 45h: C2 tested too, the same for ordered compares; refused all the same
        CutCase{"a_code_byte_changed", "", "", "--host-bytes 573A24:45", "log:[camcut] DetectCameraCut at",
                "[camcut] DetectCameraCut at 00573A16 does not match retail - intro camera fix unavailable (intro pans keep "
                "their 30 fps steps).",
                kAbove05, false},
        // an operand that names another float, 0 in this host: every movement is a cut
        CutCase{"another_operand", "", "", "--host-bytes 573A1C:24895F00", "log:[camcut] DetectCameraCut at",
                "[camcut] DetectCameraCut at 00573A16 does not match retail - intro camera fix unavailable (intro pans keep "
                "their 30 fps steps).",
                {"0.40", "0.50", "0.60", "2.90", "3.00", "3.10", "0.40", "0.50", "0.60", "2.90", "3.00", "3.10"}, false}),
    [](const testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

}  // namespace
