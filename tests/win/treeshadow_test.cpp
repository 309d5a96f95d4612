// Terrain-conforming tree shadows in the stand-in host with the real DLL. Every frame the host
// places the shadows of its three trees through ComputeShadowMatrix (0x4A14A0), whose ground
// query answers the scenario's ground (standin/host/ground.h); the record has each matrix as
// the host's caller got it and whether its registers came back. What each case expects is
// worked from the ground: a plane's own unit normal and height, the tilt limit, the fall-backs.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixes_session.h"
#include "standin/host/ground.h"

namespace {

// The third argument of Play, in the place where the off cases pass their wait text: "log:" and
// then the beginning of the log line.
constexpr char kOn[] = "log:[treeshadow] terrain conformance ON";
// Absolute, and the same for unit-vector elements and for the positions in row 3; only the tilt
// angle of a clamped shadow has its own bound.
constexpr double kTolerance = 2e-4;

// Splits the semicolon-separated field "m" into numbers. The result has 16 elements whatever the
// record held, so callers may index up to 15 without a check.
std::vector<double> Matrix(const rec::Event& e)
{
    std::vector<double> m;
    const std::string text = e.Get("m");
    // With <=, an empty last field still counts as an element: "1;2;" gives 1, 2 and 0, which the
    // size check then reports. The loop ends because the last piece sets the position to size + 1.
    for (size_t at = 0; at <= text.size();) {
        size_t semi = text.find(';', at);
        if (semi == std::string::npos) semi = text.size();
        m.push_back(atof(text.substr(at, semi - at).c_str()));
        at = semi + 1;
    }
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value; the resize below then keeps the caller's indexing in bounds.
    EXPECT_EQ(m.size(), 16u) << e.line;
    m.resize(16);
    return m;
}

// The matrix the host's own query leaves: unit rows, the trunk's position and ground height.
std::vector<double> HostsMatrix(int tree, double height)
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, ground::kTrees[tree][0], height, ground::kTrees[tree][1], 1};
}

// The ASSERT leaves only this helper, not the test that called it, and keeps the loop from reading
// past the shorter vector. A NaN element fails, since no comparison with it is true.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], kTolerance) << what << " element " << i;
}

// Conformed, Clamped and Flattened differ only in the normal expected in row 1, and all three take
// the lift. HostsMatrix still means success after nine queries, but with the host's upright matrix
// and no lift. NoGround means a failed call after one query.
enum class Expect { Conformed, Clamped, Flattened, HostsMatrix, NoGround };

struct ShadowCase {
    const char* name;
    std::string ground;  // --tree-ground
    // Appended after the line that switches the feature on, so each further setting needs its own
    // line end.
    std::string debug;   // more [debug] lines
    Expect expect;
    // Added to the trunk's ground height in row 3 and may be negative. As the report follows it in
    // the initializer order, every case has to spell it out, even as 0.
    double lift = 0;
    const char* report;  // the exit report's first line, up to its time
    // Null means that no such line may appear, which the test checks by counting the [treeshadow]
    // lines.
    const char* flatLine = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShadowCase; a failure then shows the case's name.
void PrintTo(const ShadowCase& c, std::ostream* os)
{
    *os << c.name;
}

class TreeShadow : public testing::TestWithParam<ShadowCase> {};

TEST_P(TreeShadow, EachShadowLiesOnTheGroundsPlaneOrKeepsTheHostsMatrix)
{
    const ShadowCase& c = GetParam();
    const fixes::Session s = fixes::Play("", "tree_shadow_conform=1\n" + c.debug, kOn, "--tree-ground " + c.ground);
    // Parsed from the same text the host is given, so the expected heights and normal belong to
    // the ground the shadows were placed on.
    const ground::Ground g = ground::Parse(c.ground);
    const double grad = ground::Gradient(g);
    const auto shadows = s.Tagged("shadow");
    // Two records for each of the three trees, the 6 shadows of the report. Without this check an
    // empty record would pass the loop below unnoticed.
    ASSERT_EQ(shadows.size(), 2u * ground::kTreeCount);
    for (const auto& e : shadows) {
        SCOPED_TRACE(e.line);
        const int tree = atoi(e.Get("tree").c_str());
        const float tx = ground::kTrees[tree][0], tz = ground::kTrees[tree][1];
        EXPECT_EQ(e.Get("regs"), "1") << "EBX, ESI, EDI or the stack changed";
        EXPECT_EQ(e.Get("other_argument"), "0");
        const std::vector<double> m = Matrix(e);
        // Handled before HeightAt is asked, because that call is asserted to find ground at the
        // trunk. All sixteen elements must still be -7: a failed call writes nothing to the
        // matrix.
        if (c.expect == Expect::NoGround) {
            EXPECT_EQ(e.Get("ok"), "0");
            EXPECT_EQ(e.Get("queries"), "1") << "no samples without ground at the trunk";
            ExpectNear(m, std::vector<double>(16, -7.0), "untouched");
            continue;
        }
        EXPECT_EQ(e.Get("ok"), "1");
        // One query at the trunk and eight samples around it. They are made even when the result
        // is the host's matrix, as with the NaN ground, where 6 shadows times 8 samples give the
        // 48 that found nothing.
        EXPECT_EQ(e.Get("queries"), "9");
        float h0 = 0;
        ASSERT_TRUE(ground::HeightAt(g, tx, tz, tx, tz, &h0));
        if (c.expect == Expect::HostsMatrix) {
            ExpectNear(m, HostsMatrix(tree, h0), "the host's");
            continue;
        }
        // Row 1 is the normal: the plane's own, or tilted to the limit along the same
        // direction, or straight up.
        double nx = -ground::kDirX * grad, ny = 1, nz = -ground::kDirZ * grad;
        // The normal (-dir * t, 1) leans by the angle whose tangent is t. For 30 degrees t is
        // 0.577, the length 1.155 and the unit normal's height 0.866, the cosine of 30 degrees.
        if (c.expect == Expect::Clamped) {
            const double t = std::tan(30 * 3.14159265358979 / 180);
            nx = -ground::kDirX * t, nz = -ground::kDirZ * t;
        }
        if (c.expect == Expect::Flattened) nx = nz = 0;
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        EXPECT_NEAR(m[4], nx / len, kTolerance);
        EXPECT_NEAR(m[5], ny / len, kTolerance);
        EXPECT_NEAR(m[6], nz / len, kTolerance);
        if (c.expect == Expect::Clamped) {
            // Tighter than the element check above: near 30 degrees an error of 2e-4 in the cosine
            // is about 0.023 degrees, more than the 0.01 allowed here.
            EXPECT_NEAR(std::acos(m[5]) * 180 / 3.14159265358979, 30.0, 0.01);
        }
        // rows 0 to 2 orthonormal, their fourth elements 0
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(m[4 * r + 3], 0, kTolerance);
            // Only row 1 is fixed by the ground. Rows 0 and 2 have to be unit length and at right
            // angles to it and to each other, so their turn about the normal is left open.
            for (int q = 0; q < 3; ++q) {
                const double dot = m[4 * r] * m[4 * q] + m[4 * r + 1] * m[4 * q + 1] + m[4 * r + 2] * m[4 * q + 2];
                EXPECT_NEAR(dot, r == q ? 1 : 0, kTolerance) << "rows " << r << " and " << q;
            }
        }
        // placed at the trunk, at the plane's height there plus the lift
        ExpectNear({m[12], m[13], m[14], m[15]}, {tx, h0 + c.lift, tz, 1}, "row 3");
    }
    const auto report = s.Starting("[treeshadow] 6 shadows placed");
    ASSERT_EQ(report.size(), 1u) << testing::PrintToString(s.Starting("[treeshadow]"));
    // Compares only as much of the line as the case gives, so the time after it may vary. A
    // shorter line fails here instead of throwing.
    EXPECT_EQ(report[0].substr(0, strlen(c.report)), c.report);
    if (c.flatLine) {
        EXPECT_TRUE(s.Logged(c.flatLine));
    } else {
        // The two are the ON line and the report.
        EXPECT_EQ(s.Starting("[treeshadow] ").size(), 2u) << "no flat line";
    }
}

// The report counts over 6 shadows, so 12, 18 and 36 rejected samples are 2, 3 and 6 of each
// shadow's 8. The corner thus keeps 2 samples, or 3 with the trunk, and falls back. At 25 degrees
// a corner 3.5 m along the slope is 1.63 m off and is kept, while at 35 degrees 2.45 m is
// rejected, so the step lies between. The mean tilt is taken after the limit: 30.0 for the 35
// degree slope, 0.0 with a limit of 0.
INSTANTIATE_TEST_SUITE_P(
    Grounds, TreeShadow,
    testing::Values(
        ShadowCase{"slope_10", "slope:10", "", Expect::Conformed, 0,
                   "[treeshadow] 6 shadows placed - 6 conformed (mean tilt 10.0 deg, 0 hit the clamp), 0 fell back to vanilla, "
                   "0 found no ground. Samples: 0 rejected as outliers, 0 found nothing."},
        ShadowCase{"slope_25_lifted", "slope:25", "tree_shadow_lift=0.25\n", Expect::Conformed, 0.25,
                   "[treeshadow] 6 shadows placed - 6 conformed (mean tilt 25.0 deg, 0 hit the clamp), 0 fell back to vanilla, "
                   "0 found no ground. Samples: 0 rejected as outliers, 0 found nothing."},
        // the two corners uphill and downhill lie 3.5 m along the slope: 2.45 m off, beyond the step
        ShadowCase{"slope_35_clamped", "slope:35", "", Expect::Clamped, 0,
                   "[treeshadow] 6 shadows placed - 6 conformed (mean tilt 30.0 deg, 6 hit the clamp), 0 fell back to vanilla, "
                   "0 found no ground. Samples: 12 rejected as outliers, 0 found nothing."},
        ShadowCase{"tilt_limit_0", "slope:25", "tree_shadow_max_tilt_deg=0\ntree_shadow_lift=-0.1\n", Expect::Flattened, -0.1,
                   "[treeshadow] 6 shadows placed - 6 conformed (mean tilt 0.0 deg, 6 hit the clamp), 0 fell back to vanilla, "
                   "0 found no ground. Samples: 0 rejected as outliers, 0 found nothing."},
        // 2.5 m samples on 10 degrees rise 0.44 m; beyond the cliff they are 5 m down
        ShadowCase{"cliff_keeps_its_own_level", "cliff:10", "", Expect::Conformed, 0,
                   "[treeshadow] 6 shadows placed - 6 conformed (mean tilt 10.0 deg, 0 hit the clamp), 0 fell back to vanilla, "
                   "0 found no ground. Samples: 18 rejected as outliers, 0 found nothing."},
        ShadowCase{"corner_under_4_samples", "corner", "", Expect::HostsMatrix, 0,
                   "[treeshadow] 6 shadows placed - 0 conformed (mean tilt 0.0 deg, 0 hit the clamp), 6 fell back to vanilla, "
                   "0 found no ground. Samples: 36 rejected as outliers, 0 found nothing."},
        ShadowCase{"flat", "flat", "", Expect::HostsMatrix, 0,
                   "[treeshadow] 6 shadows placed - 0 conformed (mean tilt 0.0 deg, 0 hit the clamp), 6 fell back to vanilla, "
                   "0 found no ground. Samples: 0 rejected as outliers, 0 found nothing.",
                   "[treeshadow] 6 of those had all 9 samples at an identical height. Genuinely flat ground does that, but so "
                   "would a raycast that ignores the position we pass it - if this number is close to 6 the sampling is not "
                   "working and the feature is a no-op."},
        ShadowCase{"no_ground", "none", "", Expect::NoGround, 0,
                   "[treeshadow] 6 shadows placed - 0 conformed (mean tilt 0.0 deg, 0 hit the clamp), 0 fell back to vanilla, "
                   "6 found no ground. Samples: 0 rejected as outliers, 0 found nothing."},
        ShadowCase{"nan_samples", "nan", "", Expect::HostsMatrix, 0,
                   "[treeshadow] 6 shadows placed - 0 conformed (mean tilt 0.0 deg, 0 hit the clamp), 6 fell back to vanilla, "
                   "0 found no ground. Samples: 0 rejected as outliers, 48 found nothing."},
        ShadowCase{"huge_samples", "huge", "", Expect::HostsMatrix, 0,
                   "[treeshadow] 6 shadows placed - 0 conformed (mean tilt 0.0 deg, 0 hit the clamp), 6 fell back to vanilla, "
                   "0 found no ground. Samples: 0 rejected as outliers, 48 found nothing."}),
    [](const testing::TestParamInfo<ShadowCase>& i) { return std::string(i.param.name); });

struct OffCase {
    const char* name;
    // The wait text is the beginning of the full line behind "log:". Note the order: args come
    // before wait here, but after it in the call of Play.
    std::string debug, args, wait, line;
};

void PrintTo(const OffCase& c, std::ostream* os)
{
    *os << c.name;
}

class TreeShadowOff : public testing::TestWithParam<OffCase> {};

TEST_P(TreeShadowOff, LeavesTheHostsSingleQueryAndItsFunctionAsShipped)
{
    const OffCase& c = GetParam();
    // A slope of 25 degrees would be conformed if the feature were active, so a patch that got in
    // would show as nine queries and a tilted matrix.
    const fixes::Session s = fixes::Play("", c.debug, c.wait, "--tree-ground slope:25 " + c.args);
    EXPECT_TRUE(s.Logged(c.line));
    const auto start = s.Matching("fix_sites", {{"stage", "start"}}), end = s.Matching("fix_sites", {{"stage", "end"}});
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    // Start is compared with end, not with fixed bytes, because one case runs with a byte of this
    // function already changed.
    EXPECT_EQ(end[0].Get("ComputeShadowMatrix"), start[0].Get("ComputeShadowMatrix"));
    const ground::Ground g = ground::Parse("slope:25");
    for (const auto& e : s.Tagged("shadow")) {
        const int tree = atoi(e.Get("tree").c_str());
        EXPECT_EQ(e.Get("queries"), "1") << e.line;
        ExpectNear(Matrix(e), HostsMatrix(tree, ground::PlaneAt(g, ground::kTrees[tree][0], ground::kTrees[tree][1])), e.line);
    }
    EXPECT_TRUE(s.Starting("[treeshadow] 6 shadows").empty());
}

// Three ways to stay out: the setting left at its default, a function that doesn't match, and the
// setting on but the hook named in hooks_off.
INSTANTIATE_TEST_SUITE_P(
    Refused, TreeShadowOff,
    testing::Values(OffCase{"off_by_default", "", "", "log:[treeshadow] terrain conformance off",
                            "[treeshadow] terrain conformance off (tree_shadow_conform = 0); blob shadows keep vanilla's "
                            "single trunk raycast."},
                    OffCase{"a_byte_changed", "tree_shadow_conform=1\n", "--host-bytes 4A14B0:14",
                            "log:[treeshadow] ComputeShadowMatrix signature mismatch",
                            "[treeshadow] ComputeShadowMatrix signature mismatch at 004A14A0 - terrain conformance OFF, "
                            "nothing patched."},
                    OffCase{"hooks_off", "tree_shadow_conform=1\nhooks_off=TreeShadow\n", "",
                            "log:[hooks] SKIPPED TreeShadow (hooks_off)", "[hooks] SKIPPED TreeShadow (hooks_off)"}),
    [](const testing::TestParamInfo<OffCase>& i) { return std::string(i.param.name); });

// Can share the fixture's name because the parameterized tests are registered under the prefix
// Grounds/.
TEST(TreeShadow, AByteChangedIsTheHostsOwn)
{
    const fixes::Session s = fixes::Play("", "tree_shadow_conform=1\n",
                                         "log:[treeshadow] ComputeShadowMatrix signature mismatch", "--tree-ground flat --host-bytes 4A14B0:14");
    const auto start = s.Matching("fix_sites", {{"stage", "start"}});
    ASSERT_EQ(start.size(), 1u);
    // Seventeen bytes from 0x4A14A0. The last, at offset 0x10, is the 14 that --host-bytes put at
    // 0x4A14B0, so the change is already there at the start stage.
    EXPECT_EQ(start[0].Get("ComputeShadowMatrix"), "83EC408B088B50048B4008535789542414");
}

}  // namespace
