// The shader fixes in the stand-in host with the real DLL. The host loads its shaders through
// tShaderLoader::LoadObject (0x5719E0); each material is authored alpha-blended with the alpha
// test off and a threshold of 0.5 unless the scenario says otherwise, and the record has what
// every pddiShader was told and holds. With Direct3D 8 the host draws a cut-out material as a
// fence (a bar and a gap) by its pddiShader's states and then the backdrop behind it: the
// backdrop's green shows through the gap only where the gap wrote no depth.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixes_session.h"
#include "standin/host/shader_objects.h"

namespace {

// The strings that start with log: are what a session waits for, handed to fixes::Play or to
// Scenario::wait. The tests look lines up again through Logged or Starting without that prefix.
constexpr char kCutoutOn[] = "log:[seamfix] alpha-cutout conformance ON";
constexpr char kBackdropOn[] = "log:[seamfix] backdrop seam fix ON";
constexpr char kBothOff[] = "log:[seamfix] alpha-cutout conformance off";
constexpr char kGreen[] = "00FF00";
constexpr char kBlack[] = "000000";
constexpr char kWhite[] = "FFFFFF";
// Upper-case hex of 21 bytes, two digits each with no separators, compared as text with what Site
// returns. Byte n of the function therefore starts at character 2n.
constexpr char kLoadObjectShipped[] = "6AFF68C0EA5D0064A1000000005064892500000000";

// The result is spliced into expected log lines, so the form has to match the log's own:
// upper-case digits and no zero padding. The longest result, 0x and eight digits with the
// terminator, takes 11 of the 12 characters.
std::string Hex(int v)
{
    char text[12];
    snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// The shader's states at the end of the session.
rec::Event End(const fixes::Session& s, const std::string& name, int file = 1)
{
    // The pair of name and file picks one shader, because a session may load the same material
    // from two files. None or several matches is a failure, so a test never reads the states of
    // the wrong shader.
    const auto found = s.Matching("shader_end", {{"name", name}, {"file", std::to_string(file)}});
    if (found.size() != 1) {
        // ADD_FAILURE and an empty event rather than ASSERT, which cannot be used in a function
        // that returns a value. The calling test goes on and may report further mismatches that
        // follow from this one.
        ADD_FAILURE() << found.size() << " shader_end lines for " << name << "@" << file;
        return {};
    }
    return found[0];
}

// What each pddiShader was told, in order, as "CODE=VALUE".
std::vector<std::string> SetsOf(const fixes::Session& s, const rec::Event& shader)
{
    // Events are matched by the pddi field and not by material name, so two objects of one
    // material keep separate lists. Repeated sets stay in the list, which lets a test tell one
    // load from two.
    std::vector<std::string> out;
    for (const auto& e : s.Tagged("shader_set"))
        if (e.Get("pddi") == shader.Get("pddi")) out.push_back(e.Get("code") + "=" + e.Get("value"));
    return out;
}

// The recorded bytes of one patch site, at the start or the end of the session, as hex text.
// Comparing the two stages shows whether the site was altered in between.
std::string Site(const fixes::Session& s, const std::string& stage, const std::string& name)
{
    const auto sites = s.Matching("fix_sites", {{"stage", stage}});
    if (sites.size() != 1) {
        ADD_FAILURE() << "no fix_sites at " << stage;
        return "";
    }
    return sites[0].Get(name);
}

// One combination of switches and the picture it must give. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
struct PictureCase {
    const char* name;
    std::string gfx, debug, wait;
    bool fixed;  // the fence's gaps discard
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SeamFixPicture : public testing::TestWithParam<PictureCase> {};

TEST_P(SeamFixPicture, TheBackdropShowsThroughTheFenceGapsOnlyWhenItsShaderIsConformed)
{
    const PictureCase& c = GetParam();
    const fixes::Session s = fixes::Play(c.gfx, c.debug, c.wait,
                                         "--shader-load 1:OakL_m,fence_white_m --shader-draw OakL_m", 3, true);
    const auto frames = s.Tagged("fix_frame");
    // Without this an empty list would let the loop below pass having checked no picture at all.
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.Get("bar"), kWhite) << f.line;
        // The bar is white either way, which shows that the fence itself was drawn. Only the gap
        // tells the cases apart: green when its pixels were discarded, black when they stayed and
        // hid the backdrop.
        EXPECT_EQ(f.Get("gap"), c.fixed ? kGreen : kBlack) << f.line;
    }
    // The states behind the picture: blend off and alpha test on, or as authored.
    const rec::Event oak = End(s, "OakL_m"), fence = End(s, "fence_white_m");
    EXPECT_EQ(oak.Get("blend"), c.fixed ? "0" : "1");
    EXPECT_EQ(oak.Get("atst"), c.fixed ? "1" : "0");
    EXPECT_EQ(fence.Get("blend"), "1") << "its row writes only the alpha test";
    EXPECT_EQ(fence.Get("atst"), c.fixed ? "1" : "0");
}

// Each case waits for a line that its own settings produce. The last has the fix switched on but
// its hook skipped, so the picture must be the unfixed one.
INSTANTIATE_TEST_SUITE_P(
    Switches, SeamFixPicture,
    testing::Values(PictureCase{"conformance_on", "cutout_conform_fix=1\n", "", kCutoutOn, true},
                    PictureCase{"only_the_backdrop_fix", "backdrop_seam_fix=1\n", "", kBackdropOn, false},
                    PictureCase{"both_off", "", "", kBothOff, false},
                    PictureCase{"hooks_off", "cutout_conform_fix=1\n", "hooks_off=SeamFix\n",
                                "log:[hooks] SKIPPED SeamFix (hooks_off)", false}),
    [](const testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

TEST(SeamFix, ConformsAtLoadMeasuresEachParameterOnceAndReportsTheCounts)
{
    fixes::Scenario sc;
    sc.gfx = "cutout_conform_fix=1\n";
    sc.wait = kCutoutOn;
    sc.frames = 3;
    // a blended cut-out twice from one file and once from another, a fence, one already as
    // most files have it, a material of neither table
    sc.args = "--shader-load 1:OakL_m,fence_white_m,OakS_m/0,road_m --shader-load 2:OakL_m,OakL_m@2";
    // A name without @ is from file 1. The second group's OakL_m is therefore the object of the
    // first group loaded again, while OakL_m@2 is a separate object.
    const fixes::Session s = fixes::Play(sc);
    const rec::Event oak = End(s, "OakL_m"), oak2 = End(s, "OakL_m", 2), fence = End(s, "fence_white_m"),
                     already = End(s, "OakS_m"), road = End(s, "road_m");
    EXPECT_EQ(SetsOf(s, oak), (std::vector<std::string>{"BLMD=0", "ATST=1", "BLMD=0"}))
        << "loaded again, the same object: its blend byte no longer changes, so no second alpha test";
    EXPECT_EQ(SetsOf(s, oak2), (std::vector<std::string>{"BLMD=0", "ATST=1"}));
    EXPECT_EQ(SetsOf(s, fence), (std::vector<std::string>{"ATST=1"}));
    EXPECT_EQ(SetsOf(s, already), (std::vector<std::string>{"BLMD=0"})) << "no byte changed: not remembered, no alpha test";
    EXPECT_TRUE(SetsOf(s, road).empty());
    for (const rec::Event& e : {oak, oak2, already}) {
        EXPECT_EQ(e.Get("blend"), "0") << e.line;
        EXPECT_EQ(e.Get("atst"), "1") << e.line;
    }
    EXPECT_EQ(road.Get("blend"), "1");
    EXPECT_EQ(road.Get("atst"), "0");
    for (const rec::Event& e : {oak, oak2, fence, already, road}) EXPECT_EQ(e.Get("acth"), "0.500") << "no backdrop fix";
    // One line for the alpha test and one for the other codes, at the stand-in's own offsets.
    EXPECT_EQ(s.Starting("[seamfix] live switch"),
              (std::vector<std::string>{"[seamfix] live switch: OakL_m BLMD lives at pddiShader+" +
                                            Hex(shaders::kBlendModeOffset) + " (authored 1, 1 candidate byte(s))",
                                        "[seamfix] live switch: OakL_m ATST lives at pddiShader+" +
                                            Hex(shaders::kAlphaTestOffset) + " (authored 0, 1 candidate byte(s))"}));
    // six loads of shaders with a key; five of conform materials
    EXPECT_TRUE(s.Logged("[seamfix] 6 shader(s) loaded, 0 seam-adjusted, 5 conformed."));
    // Names are padded so that the count starts 19 characters after the start of the name: 13
    // characters and 6 spaces here, 6 and 13 for OakL_m.
    EXPECT_TRUE(s.Logged("[seamfix]   conform fence_white_m      x1"));
    EXPECT_TRUE(s.Logged("[seamfix]   conform OakL_m             x3"));
    EXPECT_TRUE(s.Logged("[seamfix]   conform OakS_m             x1"));
    EXPECT_EQ(s.Starting("[seamfix]   conform").size(), 3u);
    EXPECT_EQ(s.Starting("[seamfix]   seam").size(), 0u);
    EXPECT_EQ(s.Starting("[seamfix]   OakL_m           BLMD = 0   (cutout in 22 of 38 files)").size(), 1u);
    // The prefix with three spaces matches the install rows and the report rows alike. A row added
    // to the conform table changes the 34.
    EXPECT_EQ(s.Starting("[seamfix]   ").size(), 34u + 3u) << "a line per conform row at install, then the report's";
}

// The threshold is compared as text, so acth needs the three decimals the record prints: 0.700,
// not 0.7.
struct ThresholdCase {
    const char* name;
    std::string setting;  // [gfx] backdrop_seam_threshold
    const char* acth;     // on the backdrop materials
};

void PrintTo(const ThresholdCase& c, std::ostream* os)
{
    *os << c.name;
}

class SeamThreshold : public testing::TestWithParam<ThresholdCase> {};

// The cases pin the range 0.5 to 0.95: a setting of 0.3 comes out as 0.500 and 0.99 as 0.950,
// while 0.8 passes unchanged. With no setting the threshold is 0.700.
TEST_P(SeamThreshold, BackdropMaterialsTakeTheClampedThresholdAndNoOtherDoes)
{
    const ThresholdCase& c = GetParam();
    const fixes::Session s = fixes::Play("backdrop_seam_fix=1\n" + c.setting, "", kBackdropOn,
                                         "--shader-load 1:*seam,OakL_m,road_m");
    // This list has to name the same materials as *seam in the arguments. The report checks the
    // number: these 16 with OakL_m and road_m make the 18 loaded.
    const char* const seam[] = {"treeline_oak_m", "treeline_pine_m", "l1_BACKMOUNTAINS_m", "l4_BACKMOUNTAINS_m",
                                "l1_valleybackground_m", "l4_valleybackground_m", "l2_cityline_NEW_m", "l7_Cliff_m",
                                "Suburbs_tree", "fence_white_m", "fence_wood_m", "fence_wood_b_m", "int_shfence_m",
                                "int_dmv_velvetrope_m", "wood_pallet_m", "int_handi_frezstuff_m"};
    for (const char* name : seam) EXPECT_EQ(End(s, name).Get("acth"), c.acth) << name;
    EXPECT_EQ(End(s, "OakL_m").Get("acth"), "0.500");
    EXPECT_EQ(End(s, "road_m").Get("acth"), "0.500");
    // The cut-out switch is off: the three conform materials among them are as authored.
    for (const char* name : {"OakL_m", "treeline_oak_m", "fence_wood_m"}) {
        EXPECT_EQ(End(s, name).Get("blend"), "1") << name;
        EXPECT_EQ(End(s, name).Get("atst"), "0") << name;
    }
    EXPECT_TRUE(s.Logged("[seamfix] 18 shader(s) loaded, 16 seam-adjusted, 0 conformed."));
    EXPECT_TRUE(s.Logged("[seamfix]   seam    l7_Cliff_m         x1"));
    EXPECT_EQ(s.Starting("[seamfix]   seam").size(), 16u);
}

INSTANTIATE_TEST_SUITE_P(Settings, SeamThreshold,
                         testing::Values(ThresholdCase{"default", "", "0.700"},
                                         ThresholdCase{"below_the_clamp", "backdrop_seam_threshold=0.3\n", "0.500"},
                                         ThresholdCase{"above_the_clamp", "backdrop_seam_threshold=0.99\n", "0.950"},
                                         ThresholdCase{"within", "backdrop_seam_threshold=0.8\n", "0.800"}),
                         [](const testing::TestParamInfo<ThresholdCase>& i) { return std::string(i.param.name); });

TEST(SeamFix, ShadersThatCannotBeReadOrHaveNoPddiShaderAreSkippedAndTheHostPlaysOn)
{
    const fixes::Session s = fixes::Play("cutout_conform_fix=1\nbackdrop_seam_fix=1\n", "", kCutoutOn,
                                         "--shader-load 1:OakL_m/unreadable,Grate_m/nopddi,fence_white_m/nopddi,treeline_oak_m");
    // The record of the load shows that the host's call came back, although the shader could not
    // be examined.
    EXPECT_EQ(s.Matching("shader_load", {{"name", "OakL_m"}}).size(), 1u) << "the unreadable shader was answered";
    EXPECT_EQ(End(s, "Grate_m").Get("pddi"), "0");
    const rec::Event tree = End(s, "treeline_oak_m");
    // This material is in both tables, so it shows the order of the fixes: the threshold first,
    // then blend off, then the alpha test.
    EXPECT_EQ(SetsOf(s, tree), (std::vector<std::string>{"ACTH=0.700", "BLMD=0", "ATST=1"}));
    // The tree's own three sets are the session's total, so the other three shaders received none.
    EXPECT_EQ(s.Tagged("shader_set").size(), 3u) << "no call reached anything else";
    // the unreadable one is not counted; the two without a pddiShader are loaded but not fixed
    EXPECT_TRUE(s.Logged("[seamfix] 3 shader(s) loaded, 1 seam-adjusted, 1 conformed."));
}

TEST(SeamFix, TheShaderAfterAFullListIsFixedAtLoadAndTheFullLineComesOnce)
{
    // Two more than the list holds: with 2049 a single full line would prove nothing about
    // repeats, while here shader 2050 meets the full list a second time.
    const fixes::Session s = fixes::Play("cutout_conform_fix=1\n", "", kCutoutOn, "--shader-many 1:2050:fence_white_m");
    const auto ends = s.Tagged("shader_end");
    ASSERT_EQ(ends.size(), 2050u);
    // ASSERT stops at the first wrong shader instead of printing up to 2050 failures.
    for (const auto& e : ends) ASSERT_EQ(e.Get("atst"), "1") << e.line;
    EXPECT_EQ(s.Count("[seamfix] live switch list FULL at 2048 shaders - later ones are fixed at load but will not follow "
                      "the menu until a level reload."),
              1u);
    EXPECT_TRUE(s.Logged("[seamfix] 2050 shader(s) loaded, 0 seam-adjusted, 2050 conformed."));
}

TEST(SeamFix, AByteChangedAtTheLoaderLeavesItAsShippedWithItsLine)
{
    fixes::Scenario sc;
    sc.gfx = "cutout_conform_fix=1\nbackdrop_seam_fix=1\n";
    // Neither ON line can be waited for here, as the mismatch leaves both fixes off.
    sc.wait = "log:[seamfix] tShaderLoader::LoadObject signature mismatch";
    sc.args = "--host-bytes 5719EE:65 --shader-load 1:OakL_m,treeline_pine_m";  // mov fs:[0] becomes a gs: store
    const fixes::Session s = fixes::Play(sc);
    EXPECT_TRUE(s.Logged("[seamfix] tShaderLoader::LoadObject signature mismatch at 005719E0 - seam fix AND conformance "
                         "OFF, nothing patched."));
    // 0x5719EE lies 14 bytes into the function at 0x5719E0, so the changed byte is the two
    // characters from 28.
    const std::string changed = std::string(kLoadObjectShipped).replace(28, 2, "65");
    EXPECT_EQ(Site(s, "start", "LoadObject"), changed);
    EXPECT_EQ(Site(s, "end", "LoadObject"), changed);
    EXPECT_TRUE(s.Tagged("shader_set").empty());
    // A report would open with the number of shaders loaded, which could be 0 if none were counted
    // or 2 if both were.
    EXPECT_TRUE(s.Starting("[seamfix] 0").empty() && s.Starting("[seamfix] 2").empty()) << "no report without the hook";
}

TEST(SeamFix, HooksOffLeavesTheLoaderAsShipped)
{
    // Both switches are on, so hooks_off alone keeps the loader untouched.
    const fixes::Session s = fixes::Play("cutout_conform_fix=1\nbackdrop_seam_fix=1\n", "hooks_off=SeamFix\n",
                                         "log:[hooks] SKIPPED SeamFix (hooks_off)", "--shader-load 1:OakL_m,treeline_pine_m");
    EXPECT_EQ(Site(s, "end", "LoadObject"), kLoadObjectShipped);
    EXPECT_TRUE(s.Tagged("shader_set").empty());
    EXPECT_TRUE(s.Starting("[seamfix]").empty());
}

}  // namespace

namespace {

TEST(SeamFix, AReportWithNothingMatchedSaysSoForEachSwitchThatIsOn)
{
    // Both materials can be read and have a key, so they count as loaded although neither table
    // lists them.
    const fixes::Session s = fixes::Play("cutout_conform_fix=1\nbackdrop_seam_fix=1\n", "", kCutoutOn,
                                         "--shader-load 1:road_m,brick_wall_m");
    EXPECT_TRUE(s.Logged("[seamfix] 2 shader(s) loaded, 0 seam-adjusted, 0 conformed."));
    EXPECT_TRUE(s.Logged("[seamfix] NO seam material matched - check the UID offset before concluding the threshold is wrong."));
    EXPECT_TRUE(s.Logged("[seamfix] NO conformance material matched - fence_white_m needs L1/L2/L4/L5/L7; the broken copies "
                         "are in the r7 region file."));
    EXPECT_TRUE(s.Tagged("shader_set").empty());
    // with only the cut-out switch on, no word of the backdrop
    const fixes::Session cut = fixes::Play("cutout_conform_fix=1\n", "", kCutoutOn, "--shader-load 1:road_m");
    EXPECT_TRUE(cut.Logged("[seamfix] 1 shader(s) loaded, 0 seam-adjusted, 0 conformed."));
    EXPECT_TRUE(cut.Starting("[seamfix] NO seam").empty());
    // The conformance line must be there, which shows that the missing backdrop line is not just a
    // missing report.
    EXPECT_EQ(cut.Starting("[seamfix] NO conformance").size(), 1u);
}

}  // namespace
