// The blended primitive-group fixes in the stand-in host with the real DLL. Every frame one car
// draws through the host's Vehicle slot, and its five groups through the primitive-group slot,
// each with its own model-view loaded into the render context: body, windshield (blended), its
// own paint (blended), seats, rear window (blended). The record says what the host's Display
// drew, in which order, with which depth write and model-view.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixes_session.h"

namespace {

constexpr int kFrames = 3;

struct Draw {
    std::string id, zw, x;
    bool operator==(const Draw& o) const { return id == o.id && zw == o.zw && x == o.x; }
};

int Cars(const fixes::Session& s)
{
    const auto end = s.Tagged("grp_end");
    return end.size() == 1 ? std::stoi(end[0].Get("cars")) : -1;
}

std::vector<Draw> FrameDraws(const fixes::Session& s, int frame)
{
    std::vector<Draw> out;
    for (const auto& e : s.Matching("grp", {{"f", std::to_string(frame)}})) out.push_back({e.Get("id"), e.Get("zw"), e.Get("x")});
    return out;
}

std::vector<std::string> Ids(const std::vector<Draw>& draws)
{
    std::vector<std::string> out;
    for (const Draw& d : draws) out.push_back(d.id);
    return out;
}

// The model-view each group is authored with: its x.
const char* AuthoredX(const std::string& id)
{
    if (id == "body") return "1";
    if (id == "windshield") return "2";
    if (id == "paint") return "3";
    if (id == "seats") return "4";
    return "5";
}

void ExpectEveryFrame(const fixes::Session& s, const std::vector<std::string>& order, const char* windowZw)
{
    for (int f = 1; f <= kFrames; ++f) {
        const auto draws = FrameDraws(s, f);
        EXPECT_EQ(Ids(draws), order) << "frame " << f;
        for (const Draw& d : draws) {
            EXPECT_EQ(d.x, AuthoredX(d.id)) << d.id << " drawn with another model-view, frame " << f;
            const bool window = d.id == "windshield" || d.id == "rear";
            EXPECT_EQ(d.zw, window ? windowZw : "1") << d.id << ", frame " << f;
        }
    }
    const auto end = s.Tagged("grp_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].Get("stack"), "0") << "every push popped";
}

const std::vector<std::string> kShipped = {"body", "windshield", "paint", "seats", "rear"};

TEST(ZWriteScenario, CarGlassOnByDefaultDrawsTheWindowsAfterTheSeatsAndTheReportAddsUp)
{
    const auto s = fixes::Play("", "", "log:[carglass] car glass order fix ON", "--groups", kFrames);
    ExpectEveryFrame(s, {"body", "paint", "seats", "windshield", "rear"}, "1");
    const auto end = s.Tagged("grp_end");
    ASSERT_EQ(end.size(), 1u);
    const int cars = std::stoi(end[0].Get("cars"));
    EXPECT_GE(cars, kFrames);
    // Two windows held a car draw, the paint left in place once a draw; figures from the record.
    char want[320];
    snprintf(want, sizeof want,
             "[carglass] summary: %d vehicle draw(s), %d blended primgroup(s) held and drawn last, 0 drawn in place because "
             "the list was full (cap 48), %d of a car's own paint material left where they were.",
             cars, 2 * cars, cars);
    EXPECT_TRUE(s.Logged(want)) << want;
}

// A trailer drawn inside its car's draw: its glass is held with the car's and drawn at the end
// of the outer draw, after all of the car's solid groups; one vehicle draw a frame is counted.
TEST(ZWriteScenario, ATrailersGlassWaitsForTheEndOfTheOuterCar)
{
    const auto s = fixes::Play("", "", "log:[carglass] car glass order fix ON", "--groups --groups-trailer", kFrames);
    for (int f = 1; f <= kFrames; ++f) {
        std::vector<std::string> ids;
        for (const auto& e : s.Matching("grp", {{"f", std::to_string(f)}})) {
            ids.push_back(e.Get("id"));
            EXPECT_EQ(e.Get("x"), e.Get("id") == "trailer_body" ? "9" : e.Get("id") == "trailer_glass" ? "10" : AuthoredX(e.Get("id")))
                << e.line;
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"body", "trailer_body", "paint", "seats", "trailer_glass", "windshield", "rear"}))
            << "frame " << f;
    }
    const auto end = s.Tagged("grp_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].Get("stack"), "0");
    const int draws = Cars(s);  // the car's and the trailer's
    ASSERT_EQ(draws % 2, 0);
    char want[320];
    snprintf(want, sizeof want,
             "[carglass] summary: %d vehicle draw(s), %d blended primgroup(s) held and drawn last, 0 drawn in place because "
             "the list was full (cap 48), %d of a car's own paint material left where they were.",
             draws / 2, 3 * draws / 2, draws / 2);
    EXPECT_TRUE(s.Logged(want)) << want;
}

// All four users off: the primitive-group slot keeps the host's Display, and the host draws as
// it does with the feature left out.
TEST(ZWriteScenario, AllUsersOffDrawAsTheFeatureLeftOut)
{
    const auto off = fixes::Play("car_glass_order_fix=0\n", "", "log:[zwrite] available but off", "--groups", kFrames);
    const auto left = fixes::Play("", "hooks_off=ZWriteFix\n", "log:[hooks] SKIPPED ZWriteFix (hooks_off)", "--groups", kFrames);
    ExpectEveryFrame(off, kShipped, "1");
    for (int f = 1; f <= kFrames; ++f) EXPECT_EQ(FrameDraws(off, f), FrameDraws(left, f)) << "frame " << f;
    EXPECT_TRUE(off.Starting("[carglass] summary:").size() == 1u);
    EXPECT_TRUE(left.Starting("[zwrite]").empty());
}

TEST(ZWriteScenario, CarWindowsDrawWithoutDepthWritesAndTheDepthWriteComesBack)
{
    const auto s = fixes::Play("car_window_depth_fix=1\ncar_glass_order_fix=0\n", "",
                               "log:[zwrite] car window depth (z-write off) ON.", "--groups", kFrames);
    ExpectEveryFrame(s, kShipped, "0");
    EXPECT_EQ(s.Starting("[zwrite] resolve: pddi@0065EF5C=").size(), 1u);
    // One matched draw of each window a car draw, counted from the record.
    const auto end = s.Tagged("grp_end");
    ASSERT_EQ(end.size(), 1u);
    const int cars = std::stoi(end[0].Get("cars"));
    for (const char* name : {"WindsheildT_m", "Windsheild_m"}) {
        char want[64];
        snprintf(want, sizeof want, "[zwrite]   %-20s x%d", name, cars);
        EXPECT_EQ(s.Count(want), 1u) << want;
    }
}


// A table's case by its name, in the test's own name.
struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& i) const
    {
        return i.param.name;
    }
};

// ---- the picture: the car drawn through Direct3D 8 by the states its groups were drawn with.
// Its shell (grey) behind, the seats (red) inside, the two windows (half-transparent blue) in
// front of the seats; the probes read where each window lies over the seats.
struct Rgb {
    int r, g, b;
};
constexpr Rgb kBlack{0, 0, 0}, kGrey{128, 128, 128}, kRed{255, 0, 0}, kBlue{0, 0, 255};
// Half-transparent blue (alpha 0x80) over what was there.
Rgb GlassOver(Rgb under)
{
    const double a = 128.0 / 255.0;
    auto mix = [&](int src, int dst) { return static_cast<int>(src * a + dst * (1 - a) + 0.5); };
    return {mix(kBlue.r, under.r), mix(kBlue.g, under.g), mix(kBlue.b, under.b)};
}

Rgb Parse(const std::string& hex)
{
    const unsigned long v = strtoul(hex.c_str(), nullptr, 16);
    return {static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)};
}

// Within what a 16-bit back buffer or the rasteriser's rounding moves a channel.
bool Near(Rgb a, Rgb b)
{
    return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
}

std::string Text(Rgb c)
{
    char t[16];
    snprintf(t, sizeof t, "%02X%02X%02X", c.r, c.g, c.b);
    return t;
}

struct PictureCase {
    const char* name;
    std::string gfx, debug, wait;
    Rgb front, rear;
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZWritePicture : public testing::TestWithParam<PictureCase> {};

TEST_P(ZWritePicture, TheSeatsShowThroughTheWindowsOnlyWithAFix)
{
    const PictureCase& c = GetParam();
    const fixes::Session s = fixes::Play(c.gfx, c.debug, c.wait, "--groups", kFrames, true);
    const auto frames = s.Tagged("grp_frame");
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (const auto& f : frames) {
        EXPECT_EQ(f.Get("quads"), "5") << f.line;
        EXPECT_TRUE(Near(Parse(f.Get("front")), c.front)) << f.line << " front, want " << Text(c.front);
        EXPECT_TRUE(Near(Parse(f.Get("rear")), c.rear)) << f.line << " rear, want " << Text(c.rear);
        EXPECT_TRUE(Near(Parse(f.Get("seats")), kRed)) << f.line;
        EXPECT_TRUE(Near(Parse(f.Get("body")), kGrey)) << f.line;
    }
}

// Shipped, the windshield comes before the seats and writes its depth: the seats behind it
// fail the depth test and the window shows the shell; the rear window comes after the seats.
const Rgb kShellThroughGlass = GlassOver(kGrey), kSeatsThroughGlass = GlassOver(kRed);

INSTANTIATE_TEST_SUITE_P(
    Switches, ZWritePicture,
    testing::Values(
        PictureCase{"shipped", "car_glass_order_fix=0\n", "", "log:[zwrite] available but off", kShellThroughGlass,
                    kSeatsThroughGlass},
        PictureCase{"left_out", "", "hooks_off=ZWriteFix\n", "log:[hooks] SKIPPED ZWriteFix (hooks_off)", kShellThroughGlass,
                    kSeatsThroughGlass},
        // The glass after the seats, over them.
        PictureCase{"glass_order", "", "", "log:[carglass] car glass order fix ON", kSeatsThroughGlass, kSeatsThroughGlass},
        // The windshield writes no depth: the seats drawn after it cover it.
        PictureCase{"window_depth", "car_window_depth_fix=1\ncar_glass_order_fix=0\n", "",
                    "log:[zwrite] car window depth (z-write off) ON.", kRed, kSeatsThroughGlass},
        PictureCase{"both", "car_window_depth_fix=1\n", "", "log:[carglass] car glass order fix ON", kSeatsThroughGlass,
                    kSeatsThroughGlass}),
    CaseName());

// ---- the engine's own behaviour inside and around the draws

constexpr char kWindowsOnly[] = "car_window_depth_fix=1\ncar_glass_order_fix=0\n";
constexpr char kWindowsOn[] = "log:[zwrite] car window depth (z-write off) ON.";

// The windows' draws (both of the car's), from the record.
int WindowDraws(const fixes::Session& s)
{
    return static_cast<int>(s.Matching("grp", {{"id", "windshield"}}).size() + s.Matching("grp", {{"id", "rear"}}).size());
}

struct BracketCase {
    const char* name;
    std::string args;
    bool reset;  // the engine puts its own depth write back inside the draw
};

void PrintTo(const BracketCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZWriteBracket : public testing::TestWithParam<BracketCase> {};

// Whether the engine puts its own depth write back inside the draw or not, the window draws
// without it and the group after it with it; the report counts the engine's put-back as
// overwritten and the bracket's own as survived.
TEST_P(ZWriteBracket, TheWindowsDepthWriteIsPutBackAndTheReportTellsWhoDidIt)
{
    const BracketCase& c = GetParam();
    const auto s = fixes::Play(kWindowsOnly, "", kWindowsOn, "--groups " + c.args, kFrames);
    ExpectEveryFrame(s, kShipped, "0");
    const int windows = WindowDraws(s);
    ASSERT_EQ(windows, 2 * Cars(s));
    char want[400];
    snprintf(want, sizeof want, "[zwrite] bracket survived the draw %d time(s), was OVERWRITTEN %d time(s). %s",
             c.reset ? 0 : windows, c.reset ? windows : 0,
             c.reset ? "The engine is reapplying shader state inside the draw call, so bracketing from outside it CANNOT "
                       "work - every probe result so far is void and the state has to be changed on the shader, not the "
                       "context."
                     : "The bracket is holding, so the probe results stand.");
    EXPECT_TRUE(s.Logged(want)) << want;
    snprintf(want, sizeof want, "[zwrite] summary: %d of %d primgroup draw(s) bracketed with z-write off.", windows,
             static_cast<int>(s.Tagged("grp").size()));
    EXPECT_TRUE(s.Logged(want)) << want;
}

INSTANTIATE_TEST_SUITE_P(Engine, ZWriteBracket,
                         testing::Values(BracketCase{"kept", "", false}, BracketCase{"reset_in_draw", "--groups-zw-reset", true}),
                         CaseName());

struct RefusedMethodCase {
    const char* name;
    std::string offset, label;
};

void PrintTo(const RefusedMethodCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZWriteRefusedMethod : public testing::TestWithParam<RefusedMethodCase> {};

// A depth-write method of the context outside executable memory: the resolve line names it
// refused, every draw is plain, and the report says the bracket never applied.
TEST_P(ZWriteRefusedMethod, EveryWindowDrawsPlainAndTheResolveLineSaysWhich)
{
    const RefusedMethodCase& c = GetParam();
    const auto s = fixes::Play(kWindowsOnly, "", kWindowsOn, "--groups --groups-not-code " + c.offset, kFrames);
    ExpectEveryFrame(s, kShipped, "1");
    const auto resolve = s.Starting("[zwrite] resolve: pddi@0065EF5C=");
    ASSERT_EQ(resolve.size(), 1u);
    // Each of the six entries: label@offset=address, "(REJECTED)" on the refused one only.
    const std::string& line = resolve[0];
    for (const char* entry : {"SetCull@D8=", "GetCull@DC=", "EnableZ@E8=", "IsZOn@EC=", "SetZW@F8=", "GetZW@FC="}) {
        const size_t at = line.find(entry);
        ASSERT_NE(at, std::string::npos) << entry << " in " << line;
        const size_t end = at + strlen(entry) + 8;
        const bool rejected = line.compare(end, 10, "(REJECTED)") == 0;
        EXPECT_EQ(rejected, c.label == entry) << entry << " in " << line;
    }
    EXPECT_TRUE(s.Logged("[zwrite] the bracket was NEVER APPLIED on any of those draws - PddiGet failed, or the state was "
                         "already at the value we wanted. The probe did nothing, so its visual result means nothing. See "
                         "the [zwrite] resolve line above for which hop failed."));
    char want[160];
    snprintf(want, sizeof want, "[zwrite] summary: %d of %d primgroup draw(s) bracketed with z-write off.", WindowDraws(s),
             static_cast<int>(s.Tagged("grp").size()));
    EXPECT_TRUE(s.Logged(want)) << want;
}

INSTANTIATE_TEST_SUITE_P(Methods, ZWriteRefusedMethod,
                         testing::Values(RefusedMethodCase{"setter", "F8", "SetZW@F8="},
                                         RefusedMethodCase{"getter", "FC", "GetZW@FC="}),
                         CaseName());

// GetZW faults on its second call: the read after the first windshield draw. The depth write
// is put back all the same, the car windows turn off for the run with one line, and the truck's
// sign keeps its two passes.
TEST(ZWriteScenario, AFaultAfterAWindowDrawTurnsTheWindowsOffAndLeavesTheTruckSign)
{
    const auto s = fixes::Play("blended_zwrite_fix=1\ncar_window_depth_fix=1\ncar_glass_order_fix=0\n", "", kWindowsOn,
                               "--groups --groups-truck --groups-fault-getzw 2", kFrames);
    EXPECT_EQ(s.Count("[zwrite] FAILED to restore state F8 after 'WindsheildT_m'. Disabling so the rest of the frame is "
                      "not left modified."),
              1u);
    EXPECT_EQ(s.Count("[zwrite] car window depth (z-write off) off."), 1u);
    EXPECT_TRUE(s.Starting("[zwrite] two-pass FAULTED").empty());
    for (int f = 1; f <= kFrames; ++f) {
        std::vector<std::string> got;
        for (const auto& e : s.Matching("grp", {{"f", std::to_string(f)}}))
            got.push_back(e.Get("id") + " zw=" + e.Get("zw") + " atst=" + e.Get("atst"));
        const std::string windshield = f == 1 ? "windshield zw=0 atst=0" : "windshield zw=1 atst=0";
        EXPECT_EQ(got, (std::vector<std::string>{"body zw=1 atst=0", windshield, "paint zw=1 atst=0", "seats zw=1 atst=0",
                                                 "rear zw=1 atst=0", "cab zw=1 atst=0", "sign zw=1 atst=1", "sign zw=0 atst=0",
                                                 "truck_windshield zw=1 atst=0"}))
            << "frame " << f;
    }
}

// A GetMatrix that answers a projection: car glass stands down at the first blended group,
// nothing is held, and the report says it turned itself off.
TEST(ZWriteScenario, ANonAffineMatrixTurnsCarGlassOffAndNothingIsHeld)
{
    const auto s = fixes::Play("", "", "log:[carglass] car glass order fix ON", "--groups --groups-non-affine", kFrames);
    ExpectEveryFrame(s, kShipped, "1");
    EXPECT_EQ(s.Count("[carglass] GetMatrix(+48) did not return an affine matrix (0 0 -1 0 in column 3). Car glass order "
                      "fix turned OFF; nothing was held back."),
              1u);
    char want[320];
    snprintf(want, sizeof want,
             "[carglass] summary: %d vehicle draw(s), 0 blended primgroup(s) held and drawn last, 0 drawn in place because "
             "the list was full (cap 48), 0 of a car's own paint material left where they were - TURNED ITSELF OFF, see "
             "above.",
             Cars(s));
    EXPECT_TRUE(s.Logged(want)) << want;
}

// A new level empties the verdict cache: the paint's block, a material of no row on the first
// level (its verdict -1, a hit of one comparison), holds a windshield on the second, which then
// draws without depth writes.
TEST(ZWriteScenario, ANewLevelLooksEveryShaderUpAgain)
{
    fixes::Scenario sc;
    sc.gfx = kWindowsOnly;
    // The level-load hooks hear the zone files (the level's digit) with a streaming key on.
    sc.debug = "level_load_diag=1\n";
    sc.wait = kWindowsOn;
    sc.frames = 6;
    sc.args = "--groups --level-at 1 --zone-load 1:art\\l1z1 --zone-load 4:art\\l2z1 --groups-reload 4:paint=WindsheildT_m";
    sc.files = {{"art\\l1z1.p3d", ""}, {"art\\l2z1.p3d", ""}};
    const auto s = fixes::Play(sc);
    size_t second = 0, reload = 0;
    for (size_t i = 0; i < s.events.size(); ++i) {
        if (s.events[i].tag == "zoneload" && s.events[i].Get("name").find("l2z1") != std::string::npos) second = i;
        if (s.events[i].tag == "grp_reload") reload = i;
    }
    ASSERT_NE(second, 0u) << "the second level's zone file loaded";
    ASSERT_NE(reload, 0u);
    ASSERT_LT(second, reload) << "the shader loaded with the second level";
    const int reloadFrame = std::stoi(s.events[reload].Get("f"));
    int matchedPaint = 0;
    for (int f = 1; f <= sc.frames; ++f) {
        const auto paint = s.Matching("grp", {{"f", std::to_string(f)}, {"id", "paint"}});
        ASSERT_EQ(paint.size(), 1u) << "frame " << f;
        EXPECT_EQ(paint[0].Get("zw"), f >= reloadFrame ? "0" : "1") << "frame " << f;
        matchedPaint += f >= reloadFrame;
    }
    char want[64];
    snprintf(want, sizeof want, "[zwrite]   %-20s x%d", "WindsheildT_m", Cars(s) + matchedPaint);
    EXPECT_EQ(s.Count(want), 1u) << want;
}

// ---- the draw-order trace: it only counts. Each line covers the draws since the one before
// (the first one its own draw), so the lines' running totals are the counts of a run of the
// recorded draws from the first.
struct TraceCounts {
    long windshieldT = 0, windshield = 0, sign = 0;
    bool operator==(const TraceCounts& o) const
    {
        return windshieldT == o.windshieldT && windshield == o.windshield && sign == o.sign;
    }
    bool Within(const TraceCounts& o) const
    {
        return windshieldT <= o.windshieldT && windshield <= o.windshield && sign <= o.sign;
    }
};

bool ParseTrace(const std::string& line, TraceCounts* c)
{
    const size_t at = line.find(")  WindsheildT=");
    return at != std::string::npos &&
           sscanf(line.c_str() + at, ")  WindsheildT=%ld  Windsheild=%ld  sign=%ld", &c->windshieldT, &c->windshield,
                  &c->sign) == 3;
}

TEST(ZWriteScenario, TheTraceCountsEachMaterialsDrawsSinceItsLastLineAndChangesNothing)
{
    // Sixty frames of 33 ms at least: two seconds of draws, four lines at the fewest.
    const auto s = fixes::Play("car_glass_order_fix=0\n", "zwrite_trace=1\n", "log:[zwtrace] draw-order trace ON",
                               "--groups --groups-truck --realtime --fps 30", 60);
    EXPECT_TRUE(s.Logged("[zwtrace] draw-order trace ON (zwrite_trace = 1) - OBSERVING ONLY, 3 material(s) watched, nothing "
                         "suppressed. Logs the primgroup draw sequence with the camera position twice a second. A stable "
                         "sequence means fixed buffer order; a permutation means the translucent sort is reshuffling them."));
    const auto lines = s.Starting("[zwtrace] cam(");
    ASSERT_GE(lines.size(), 2u);
    const auto draws = s.Tagged("grp");
    for (const auto& d : draws) EXPECT_TRUE(d.Get("zw") == "1" && d.Get("atst") == "0") << d.line;
    // Walk the recorded draws to each line's running total.
    TraceCounts total, seen;
    size_t next = 0;
    for (const std::string& line : lines) {
        TraceCounts c;
        ASSERT_TRUE(ParseTrace(line, &c)) << line;
        EXPECT_NE(line.find("(draws in the last 500 ms; 0 means NOT DRAWN)"), std::string::npos) << line;
        total.windshieldT += c.windshieldT;
        total.windshield += c.windshield;
        total.sign += c.sign;
        while (!(seen == total) && seen.Within(total) && next < draws.size()) {
            const std::string id = draws[next++].Get("id");
            if (id == "windshield") seen.windshieldT += 1;
            if (id == "rear" || id == "truck_windshield") seen.windshield += 1;
            if (id == "sign") seen.sign += 1;
        }
        ASSERT_TRUE(seen == total) << line << ": no run of the recorded draws from the first gives " << total.windshieldT
                                   << "/" << total.windshield << "/" << total.sign;
    }
    EXPECT_GT(total.windshieldT, 0);
}

}  // namespace
