// Draw distance and prop distance in the stand-in host with the real DLL. The host's view tests
// its level's objects with its own code every frame (the visible-list build through
// WorldScene::IsSphereInCone, the player-view test, the coins, Character::PosInFrustrumOfPlayer)
// and draws what passed through Direct3D 8 with the live mDrawDist as the projection's far
// plane; the record says, per object, what its test answered and whether its patch of the back
// buffer is lit. What each case expects is worked from the host's rules: the level's own far
// plane (200 m, or the map mod's 400 m) times the multiplier, the Prop Distance reach capped by
// it, the player-view far plane and the coins following the props, characters the world.
#include <windows.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

constexpr char kInstalled[] = "Mode B WPM::Update detour installed";

using Names = std::set<std::string>;

struct Scenario {
    std::string debug;      // lines of [debug] beyond log=1
    std::string drawdist;   // lines of [drawdist]
    std::string args;       // the host's, after the level and the view
    int frames = 3;
    bool render = true;
    bool launcher = false;  // the outside launcher's Hacks.dll in the game folder
    std::string looseList;  // a veltra_prop_exclude.txt beside the game
};

struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    std::string ini;  // veltra.ini after the run

    std::vector<rec::Event> Objects(int frame) const
    {
        std::vector<rec::Event> out;
        for (const auto& e : rec::WithTag(events, "view_object"))
            if (e.Num("n") == static_cast<unsigned>(frame)) out.push_back(e);
        return out;
    }
    std::optional<rec::Event> View(int frame) const
    {
        for (const auto& e : rec::WithTag(events, "view"))
            if (e.Num("n") == static_cast<unsigned>(frame)) return e;
        return std::nullopt;
    }
    static std::string Key(const rec::Event& e) { return e.Get("name") + "@" + e.Get("dist"); }
    // The objects whose patch shows in the frame's picture.
    Names Lit(int frame) const
    {
        Names out;
        for (const auto& e : Objects(frame)) {
            EXPECT_NE(e.Get("lit"), "-1") << "nothing read back: " << e.line;
            if (e.Get("lit") == "1") out.insert(Key(e));
        }
        return out;
    }
    // The objects the host's tests let through.
    Names Passed(int frame) const
    {
        Names out;
        for (const auto& e : Objects(frame))
            if (e.Get("test") == "1") out.insert(Key(e));
        return out;
    }
    rec::Event Object(int frame, const std::string& key) const
    {
        for (const auto& e : Objects(frame))
            if (Key(e) == key) return e;
        ADD_FAILURE() << "no " << key << " in frame " << frame;
        return {};
    }
    std::vector<std::string> Starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    bool Logged(const std::string& line) const
    {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }
    rec::Event Sites(const std::string& stage) const
    {
        for (const auto& e : rec::WithTag(events, "view_sites"))
            if (e.Get("stage") == stage) return e;
        ADD_FAILURE() << "no view_sites at " << stage;
        return {};
    }
};

Session Play(const Scenario& s)
{
    harness::GameDir dir;
    std::string ini = "[debug]\nlog=1\n" + s.debug + harness::kNoDirect3DHooks;
    if (!s.drawdist.empty()) ini += "[drawdist]\n" + s.drawdist;
    EXPECT_TRUE(dir.Write("veltra.ini", ini));
    if (s.launcher) {
        EXPECT_TRUE(dir.CopyIn("Hacks.dll"));
    }
    if (!s.looseList.empty()) {
        EXPECT_TRUE(dir.Write("veltra_prop_exclude.txt", s.looseList));
    }
    Session out;
    out.run = dir.RunHost(std::string(s.render ? "--render d3d8 " : "--no-window ") + "--quiet-steps --level-at 1 --view --frames " +
                              std::to_string(s.frames) + " --wait \"log:" + kInstalled + "\" " + s.args,
                          60000);
    EXPECT_TRUE(out.run.started);
    EXPECT_FALSE(out.run.timedOut);
    EXPECT_EQ(out.run.exitCode, 0u);
    out.events = rec::Parse(dir.HostRecord());
    out.log = rec::LogTexts(dir.Read("veltra.log"));
    out.ini = dir.Read("veltra.ini");
    EXPECT_TRUE(rec::WaitedForTheDll(out.events));
    for (const auto& w : rec::WithTag(out.events, "view_wait")) EXPECT_EQ(w.Get("timeout"), "0") << w.line;
    if (s.render) {
        for (const auto& f : rec::WithTag(out.events, "view_frame")) EXPECT_EQ(f.Num("lock"), 0u) << f.line;
    }
    return out;
}

// ---- the objects of the stand-in's view, by what they are
const Names kTowersTo200 = {"tower@150"};
const Names kTowersTo600 = {"tower@150", "tower@300", "tower@450", "tower@580"};
const Names kTowersTo1500 = {"tower@150", "tower@300", "tower@450", "tower@580", "tower@800", "tower@1200", "tower@1400"};

Names Towers(const Names& lit)
{
    Names out;
    for (const auto& n : lit)
        if (n.rfind("tower@", 0) == 0) out.insert(n);
    return out;
}

Names Join(std::initializer_list<Names> parts)
{
    Names out;
    for (const auto& p : parts) out.insert(p.begin(), p.end());
    return out;
}

// As shipped, at 200 m: a hydrant (0.5 m) stops at 63.25 m, coins at 60, state props at the
// player-view 250 m; the character at 230 m passes its test but lies past the far plane.
const Names kShipped = {"tower@150", "hydrant@50", "kiosk@150", "coin@50", "stateprop@180", "character@100"};
// Prop Distance Enhanced with the far plane at 600 m: props to 600, the player-view far plane
// and coins to 600, characters to the world's 600.
const Names kEnhancedAt600 = Join({kTowersTo600,
                                   {"hydrant@50", "hydrant@100", "hydrant@300", "kiosk@150", "kiosk@300", "coin@50", "coin@300",
                                    "stateprop@180", "stateprop@300", "character@100", "character@230", "character@300"}});
// ... at 1500 m: props to 700; the 7 m sign (above the prop radius) and the pedestrian (a
// Character, which the built-in list excludes) follow the world.
const Names kEnhancedAt1500 = Join({kTowersTo1500,
                                    {"hydrant@50", "hydrant@100", "hydrant@300", "hydrant@650", "bin@650", "kiosk@150",
                                     "kiosk@300", "sign@1000", "pedestrian@1000", "coin@50", "coin@300", "stateprop@180",
                                     "stateprop@300", "character@100", "character@230", "character@300"}});
// Any Prop Distance but Vanilla at 400 m: everything to 400.
const Names kAt400 = {"tower@150", "tower@300", "hydrant@50", "hydrant@100", "hydrant@300", "kiosk@150", "kiosk@300", "coin@50",
                      "coin@300", "stateprop@180", "stateprop@300", "character@100", "character@230", "character@300"};

struct PictureCase {
    const char* name;
    Scenario setup;
    Names lit;       // in the last frame
    double farPlane;  // the last frame's far plane
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrawDistPicture : public testing::TestWithParam<PictureCase> {};

// The far plane the host draws with and what shows in its picture, by the multiplier.
TEST_P(DrawDistPicture, TheWorldShowsToTheFarPlaneTheMultiplierGives)
{
    const PictureCase& c = GetParam();
    const Session s = Play(c.setup);
    const int last = c.setup.frames;
    const auto view = s.View(last);
    ASSERT_TRUE(rec::HasFields(view, {"far"}));
    EXPECT_DOUBLE_EQ(atof(view->Get("far").c_str()), c.farPlane);
    const Names lit = s.Lit(last);
    EXPECT_EQ(Towers(lit), Towers(c.lit));
    EXPECT_EQ(lit, c.lit);
    // what the tests let through and the picture agree, but for an object past the far plane
    Names passed = s.Passed(last);
    for (const auto& n : lit) EXPECT_TRUE(passed.count(n)) << n << " shows without passing its test";
    const auto frames = rec::WithTag(s.events, "view_frame");
    ASSERT_FALSE(frames.empty());
    EXPECT_DOUBLE_EQ(atof(frames.back().Get("far").c_str()), c.farPlane) << "the projection's far plane";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawDistPicture,
    testing::Values(
        // off: the host's own 200 m and every constant as shipped; the tick has seen the level
        PictureCase{"Off", {"", "enabled=0\nmultiplier=3\n", "--view-wait \"2:log:drawdist: level 1 -> 3.0x\""}, kShipped, 200},
        // 1x: the far plane stays; props follow it (Enhanced: up to 200 m), coins too
        PictureCase{"OneX",
                    {"", "enabled=1\nmultiplier=1\n", "--view-wait 2:coin:200"},
                    Join({kShipped, {"hydrant@100"}}),
                    200},
        PictureCase{"ThreeX", {"", "enabled=1\nmultiplier=3\n", "--view-wait 2:coin:600"}, kEnhancedAt600, 600},
        // a new level's scene: scaled again
        PictureCase{"ThreeXAfterALevelChange",
                    {"", "enabled=1\nmultiplier=3\n", "--view-wait 2:coin:600 --level-change 3:1 --view-wait 4:far:600", 4},
                    kEnhancedAt600,
                    600},
        // 7.5x on a level named safe: 3.0x; the next level, not safe, at 7.5x, its scene built
        // (and scaled at the first level's 3.0x) before the level index moves
        PictureCase{"SafeLevelCapped",
                    {"", "enabled=1\nmultiplier=7.5\nsafe_levels=1\n", "--view-wait 2:coin:600"},
                    kEnhancedAt600,
                    600},
        PictureCase{"SafeLevelThenAnother",
                    {"", "enabled=1\nmultiplier=7.5\nsafe_levels=1\n",
                     "--view-wait 2:coin:600 --level-change 3:1:5 --view-wait 4:far:600 --view-wait 6:coin:700",
                     6},
                    kEnhancedAt1500,
                    1500},
        // Extreme at 2x: the reach, the player-view far plane and the coins are 400, capped by
        // the far plane
        PictureCase{"ExtremeAtTwoX",
                    {"", "enabled=1\nmultiplier=2\nprop_distance=4\n", "--view-wait 2:coin:400"},
                    kAt400,
                    400},
        // Enhanced at 7.5x: an excluded 2 m tree follows the world, an unlisted 2 m bin stops at 700
        PictureCase{"AListedTreeFollowsTheWorld",
                    {"loose_data=1\n", "enabled=1\nmultiplier=7.5\nprop_distance=2\n",
                     "--view-wait 2:coin:700", 3, true, false, "class:Character\n1:tree_oak ; the level's oaks\n2:bin\n"},
                    Join({kEnhancedAt1500, {"tree_oak@1000"}}),
                    1500},
        PictureCase{"TheBuiltInListHasNoTrees",
                    {"", "enabled=1\nmultiplier=7.5\nprop_distance=2\n", "--view-wait 2:coin:700"},
                    kEnhancedAt1500,
                    1500},
        // Vanilla at 7.5x: props stay at the level's own 200 m (the 3 m kiosk), the small ones
        // at 63.25 m, coins at 60 and state props at 250; the world and characters at 1500
        PictureCase{"VanillaAtSevenAndAHalfX",
                    {"", "enabled=1\nmultiplier=7.5\nprop_distance=0\n", "--view-wait 2:far:1500 --view-wait 2:redirected"},
                    Join({kTowersTo1500,
                          {"hydrant@50", "kiosk@150", "sign@1000", "pedestrian@1000", "coin@50", "stateprop@180", "character@100",
                           "character@230", "character@300"}}),
                    1500}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DrawDist, EachLevelChangeLogsItsLineOnceAndCapsOnlyTheSafeLevel)
{
    const Session s = Play({"", "enabled=1\nmultiplier=7.5\nsafe_levels=1\n",
                            "--view-wait 2:coin:600 --level-change 3:1:5 --view-wait 4:far:600 --view-wait 6:coin:700 "
                            "--level-change 7:0 --view-wait 8:coin:600",
                            8, false});
    EXPECT_EQ(s.Starting("drawdist: level "),
              (std::vector<std::string>{
                  "drawdist: level 1 -> 3.0x (SAFETY CAP - this level overflows the renderer at higher draw distances)",
                  "drawdist: level 2 -> 7.5x",
                  "drawdist: level 1 -> 3.0x (SAFETY CAP - this level overflows the renderer at higher draw distances)"}));
    const double farPlane[] = {0, 0, 600, 200, 600, 600, 1500, 200, 600};
    for (int n : {2, 4, 6, 8}) {
        const auto view = s.View(n);
        ASSERT_TRUE(rec::HasFields(view, {"far", "scene"}));
        EXPECT_DOUBLE_EQ(atof(view->Get("far").c_str()), farPlane[n]) << "frame " << n;
    }
    EXPECT_NE(s.View(2)->Get("scene"), s.View(4)->Get("scene")) << "each level its own scene";
}

// A map mod's world: the outside launcher's Hacks.dll rewrites the constructor's far plane to
// 400 m as the game starts; after the settle the larger of the map's own and our rung wins.
struct MapCase {
    const char* name;
    const char* multiplier;
    double farPlane;
    Names lit;
};

void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrawDistMapMod : public testing::TestWithParam<MapCase> {};

TEST_P(DrawDistMapMod, TheLargerOfTheMapsFarPlaneAndOursWins)
{
    const MapCase& c = GetParam();
    Scenario setup{"", std::string("enabled=1\nprop_distance=2\nmultiplier=") + c.multiplier + "\n",
                "--hacks-ctor-ms 100 --wait \"log:is not retail\" --view-wait \"2:log:drawdist: map mod - far plane\"", 3, true,
                true};
    const Session s = Play(setup);
    const auto built = rec::First(s.events, "view_level");
    ASSERT_TRUE(rec::HasFields(built, {"draw_dist"}));
    EXPECT_EQ(built->Get("draw_dist"), "400.0") << "the map's world";
    const auto view = s.View(3);
    ASSERT_TRUE(rec::HasFields(view, {"far"}));
    EXPECT_DOUBLE_EQ(atof(view->Get("far").c_str()), c.farPlane);
    EXPECT_EQ(s.Lit(3), c.lit);
    char line[160];
    snprintf(line, sizeof line, "drawdist: map mod - far plane %.0f m (the map's own 400, our rung %.0f m; the larger wins).", c.farPlane,
             atof(c.multiplier) * 200);
    EXPECT_EQ(s.Starting("drawdist: map mod"), std::vector<std::string>{line});
    EXPECT_TRUE(s.Starting("drawdist tick:").empty()) << "not the retail line";
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawDistMapMod,
                         testing::Values(MapCase{"TwoXStaysAtTheMapsOwn", "2", 400, kAt400},
                                         MapCase{"ThreeXGoesFarther", "3", 600, kEnhancedAt600}),
                         [](const auto& p) { return std::string(p.param.name); });

// Switched off on a map mod's world the far plane is the map's, and nothing of ours is written.
TEST(DrawDist, OffOnAMapModsWorldStandsDownOnce)
{
    Scenario setup{"", "enabled=0\nmultiplier=3\n",
                "--hacks-ctor-ms 100 --wait \"log:is not retail\" --view-wait \"2:log:drawdist: STOOD DOWN\"", 4, false, true};
    const Session s = Play(setup);
    EXPECT_EQ(s.Starting("drawdist: STOOD DOWN"),
              std::vector<std::string>{
                  "drawdist: STOOD DOWN for the far plane - another mod owns this world, so the live mDrawDist (400.0) is its "
                  "number, not vanilla's 200, and we never write it. Small-object culls ARE matched to it at 2.00x (hydrants, "
                  "bins, coins, state-props) so they stop popping against geometry the host map draws past them."});
    for (int n : {2, 3, 4}) {
        const auto view = s.View(n);
        ASSERT_TRUE(rec::HasFields(view, {"far", "coin", "dist2_limit", "radius_limit"}));
        EXPECT_EQ(view->Get("far"), "400.0");
        EXPECT_EQ(view->Get("coin"), "60.0");
        EXPECT_EQ(view->Get("dist2_limit"), "4000.0");
        EXPECT_EQ(view->Get("radius_limit"), "0.85");
    }
}

// Extreme at 2x: the host's constants as its code reads them, and what each test was asked with.
TEST(DrawDist, ExtremeAtTwoXPutsThePropReachThePlayerViewAndTheCoinsAt400)
{
    const Session s = Play({"", "enabled=1\nmultiplier=2\nprop_distance=4\n", "--view-wait \"2:log:drawdist tick: inst=\"", 3, false});
    const auto view = s.View(3);
    ASSERT_TRUE(rec::HasFields(view, {"far", "coin", "dist2_limit", "radius_limit"}));
    EXPECT_EQ(view->Get("far"), "400.0");
    EXPECT_EQ(view->Get("dist2_limit"), "160000.0") << "400 m squared";
    EXPECT_EQ(view->Get("radius_limit"), "6.00") << "the prop radius, for the hydrants";
    EXPECT_EQ(view->Get("coin"), "400.0");
    EXPECT_EQ(s.Object(3, "stateprop@300").Get("asked_far"), "400.0");
    EXPECT_EQ(s.Object(3, "character@300").Get("asked_far"), "400.0");
}

// No list beside the game and no built-in copy is tested in-process; a list beside the game
// that holds no line leaves every object under the prop radius a prop.
TEST(DrawDist, AnEmptyListMakesEveryObjectUnderThePropRadiusAProp)
{
    const Session s = Play({"loose_data=1\n", "enabled=1\nmultiplier=7.5\nprop_distance=2\n",
                            "--view-wait \"2:log:drawdist tick: inst=\"", 3, false, false, "; nothing\n"});
    EXPECT_TRUE(s.Logged("drawdist: prop exclusions - 0 class(es), 0 name(s). Excluded objects keep vanilla's 0.85 m "
                         "small-object threshold under Prop Distance On."));
    const Names passed = s.Passed(3);
    EXPECT_FALSE(passed.count("pedestrian@1000")) << "a Character counts as a prop now";
    EXPECT_FALSE(passed.count("tree_oak@1000"));
    EXPECT_TRUE(passed.count("sign@1000")) << "above the prop radius";
}

// ---- each site as another build of the game has it

struct SiteCase {
    const char* name;
    std::string hostBytes;  // --host-bytes
    std::string drawdist;
    std::vector<std::string> lines;  // drawdist install lines that must be there
    const char* site;                // the view_sites field that stays as that build has it
    std::string shipped;             // its bytes in that build
    // what the host then does, in the last frame: an object and the far plane its test got,
    // and the limits the compares read
    const char* object;
    const char* askedFar;
    const char* dist2;
    const char* coin;
    std::vector<const char*> passed, culled;
    const char* farPlane = "600.0";
};

void PrintTo(const SiteCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrawDistSites : public testing::TestWithParam<SiteCase> {};

const char kPerObjectOk[] = "drawdist: per-object prop distance ok (0x0049B7FE redirectable); ";
const char kCharactersOn[] = "characters follow Draw Distance: ON (Character::PosInFrustrumOfPlayer).";
const char kCharactersOff[] = "characters follow Draw Distance: NO - characters use the prop dial's range.";

std::string InstallLine(const char* smallObject, const char* stateprop, const char* coin, const char* radius,
                        const char* enabled = "enabled=1 mult=3.00 prop_distance=2 (radius 6.0)")
{
    return std::string("drawdist: ctor hook ok; mDrawDist@+0x6C; small-object site ") + smallObject + "; stateprop-frustum site " +
           stateprop + "; coin-visibility site " + coin + "; small-radius site " + radius + "; " + enabled +
           "; safety cap 3.0x on none";
}

TEST_P(DrawDistSites, ASiteOfAnotherBuildIsLeftAsItIsAndItsFeatureFallsBack)
{
    const SiteCase& c = GetParam();
    const Session s = Play({"", c.drawdist, "--host-bytes " + c.hostBytes + " --view-wait \"2:log:drawdist tick: inst=\"", 3, false});
    for (const auto& line : c.lines) EXPECT_TRUE(s.Logged(line)) << line;
    EXPECT_EQ(s.Sites("start").Get(c.site), c.shipped) << "the host as that build has it";
    EXPECT_EQ(s.Sites("end").Get(c.site), c.shipped) << "left alone";
    const auto view = s.View(3);
    ASSERT_TRUE(rec::HasFields(view, {"far", "coin", "dist2_limit"}));
    EXPECT_EQ(view->Get("far"), c.farPlane) << "the far plane has a site of its own";
    if (c.askedFar) {
        EXPECT_EQ(s.Object(3, c.object).Get("asked_far"), c.askedFar);
    }
    if (c.dist2) {
        EXPECT_EQ(view->Get("dist2_limit"), c.dist2);
    }
    if (c.coin) {
        EXPECT_EQ(view->Get("coin"), c.coin);
    }
    const Names passed = s.Passed(3);
    for (const char* n : c.passed) EXPECT_TRUE(passed.count(n)) << n;
    for (const char* n : c.culled) EXPECT_FALSE(passed.count(n)) << n;
}

const char kEnhanced3x[] = "enabled=1\nmultiplier=3\nprop_distance=2\n";
const char kVanilla3x[] = "enabled=1\nmultiplier=3\nprop_distance=0\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawDistSites,
    testing::Values(
        // 0x617E08 holds 3600 in this build: never written, never put back; the compare reads
        // our variable all the same
        SiteCase{"SmallObjectConstant", "617E08:00006145", kEnhanced3x,
                 {InstallLine("MISMATCH (skipped)", "ok", "ok", "ok")}, "small_object", "00006145", nullptr, nullptr, "360000.0",
                 "600.0", {"hydrant@300"}, {"hydrant@650"}},
        // the player-view far plane is 320 in this build: the push is left alone, so neither
        // the stub nor the character hook goes in
        SiteCase{"StatePropPush", "4483F5:0000A043", kEnhanced3x,
                 {"drawdist: per-object prop distance ok (0x0049B7FE redirectable); player-view far plane immediate (legacy); " +
                      std::string(kCharactersOff),
                  InstallLine("ok", "MISMATCH (skipped)", "ok", "ok")},
                 "player_view", "8B16680000A0438BCE", "character@300", "320.0", nullptr, nullptr, {"stateprop@300"}, {}},
        // the push as shipped, the instructions around it encoded otherwise: the legacy
        // immediate carries the player-view far plane, and characters get the prop dial's
        SiteCase{"PlayerViewTest", "4483F9:89F1", kVanilla3x,
                 {"drawdist: per-object prop distance ok (0x0049B7FE redirectable); player-view far plane immediate (legacy); " +
                  std::string(kCharactersOff)},
                 "player_view", "8B166800007A4389F1", "character@300", "250.0", nullptr, "60.0", {"character@230"},
                 {"character@300", "stateprop@300"}},
        SiteCase{"CoinDistance", "6049E0:00005C42", kEnhanced3x, {InstallLine("ok", "ok", "MISMATCH (skipped)", "ok")}, "coin",
                 "00005C42", nullptr, nullptr, "360000.0", "55.0", {"coin@50"}, {"coin@300"}},
        // the radius compare reads another copy of 0.85: it keeps reading it, and no object is
        // decided per test
        SiteCase{"SmallRadiusCompare", "49B7E3:5C7C6100", kEnhanced3x,
                 {InstallLine("ok", "ok", "ok", "MISMATCH (radius stays 0.85)"),
                  "drawdist: IsSphereInCone entry hook skipped (radius site mismatch)."},
                 "small_radius", "D81D5C7C6100", nullptr, nullptr, "360000.0", "600.0", {"hydrant@300", "kiosk@300"}, {}},
        // the distance compare reads another copy of 4000: R x R goes into 0x617E08, which it
        // does not read, so small props keep stopping at 63.25 m
        SiteCase{"PerObjectCompare", "49B800:0C7E6100", kEnhanced3x,
                 {"drawdist: per-object prop distance MISMATCH (Vanilla lets props follow the world); player-view far plane "
                  "variable; " +
                  std::string(kCharactersOn)},
                 "per_object", "D81D0C7E6100", nullptr, nullptr, "4000.0", "600.0", {"hydrant@50", "tower@580"},
                 {"hydrant@100", "kiosk@300"}},
        // IsSphereInCone begins otherwise: no per-object decisions, so the pedestrian (a
        // Character the built-in list excludes) is a prop like any other
        SiteCase{"ConeEntry", "49B7B3:83C4E4", "enabled=1\nmultiplier=7.5\nprop_distance=2\n",
                 {"drawdist: IsSphereInCone entry hook FAILED (signature) - exclusions inactive."}, "cone_entry", "8A477083C4E4",
                 nullptr, nullptr, nullptr, nullptr, {"sign@1000"}, {"pedestrian@1000"}, "1500.0"},
        // the character test's first instruction differs: no character hook; characters get
        // the player-view far plane of the prop dial (250 under Vanilla)
        SiteCase{"CharacterTest", "4F79B3:6040", kVanilla3x,
                 {kPerObjectOk + std::string("player-view far plane variable; ") + kCharactersOff}, "character", "6800006040",
                 "character@300", "250.0", nullptr, nullptr, {"character@230"}, {"character@300"}}),
    [](const auto& p) { return std::string(p.param.name); });

// As shipped every site takes our change, and the characters the world's reach under Vanilla.
TEST(DrawDist, AsShippedEverySiteIsChangedAndCharactersGetTheWorldsReach)
{
    const Session s = Play({"", kVanilla3x, "--view-wait \"2:log:drawdist tick: inst=\"", 3, false});
    EXPECT_TRUE(s.Logged(kPerObjectOk + std::string("player-view far plane variable; ") + kCharactersOn));
    EXPECT_TRUE(s.Logged(InstallLine("ok", "ok", "ok", "ok", "enabled=1 mult=3.00 prop_distance=0 (radius 6.0)")));
    EXPECT_TRUE(s.Logged("drawdist: IsSphereInCone entry hook ON (per-object prop decisions)."));
    const rec::Event start = s.Sites("start"), end = s.Sites("end");
    EXPECT_EQ(start.Get("cone_entry"), "8A477083EC1C");
    EXPECT_EQ(end.Get("cone_entry").substr(0, 2), "E9");
    EXPECT_EQ(end.Get("player_view").substr(0, 2), "E9");
    EXPECT_EQ(end.Get("player_view").substr(10), "90909090");
    EXPECT_EQ(end.Get("character").substr(0, 2), "E9");
    EXPECT_NE(end.Get("small_radius"), start.Get("small_radius")) << "its operand redirected";
    EXPECT_NE(end.Get("per_object"), start.Get("per_object"));
    EXPECT_EQ(end.Get("small_object"), start.Get("small_object")) << "Vanilla keeps 4000";
    EXPECT_EQ(end.Get("coin"), start.Get("coin"));
    EXPECT_EQ(s.Object(3, "character@300").Get("asked_far"), "600.0");
    EXPECT_EQ(s.Object(3, "stateprop@300").Get("asked_far"), "250.0");
    const Names passed = s.Passed(3);
    EXPECT_TRUE(passed.count("character@300"));
    EXPECT_TRUE(passed.count("kiosk@150"));
    EXPECT_FALSE(passed.count("kiosk@300")) << "Vanilla: a 3 m object stops at the level's own 200 m";
}

TEST(DrawDist, HooksOffLeavesTheHostAsShipped)
{
    const Session s = Play({"hooks_off=DrawDist\n", "enabled=1\nmultiplier=3\nprop_distance=4\n", "", 30, false});
    EXPECT_TRUE(s.Logged("[hooks] SKIPPED DrawDist (hooks_off)"));
    EXPECT_TRUE(s.Starting("drawdist: per-object").empty());
    EXPECT_TRUE(s.Starting("[drawdist]").empty()) << "no report";
    const rec::Event start = s.Sites("start"), end = s.Sites("end");
    for (const char* site : {"cone_entry", "small_radius", "per_object", "player_view", "character", "small_object", "coin"})
        EXPECT_EQ(end.Get(site), start.Get(site)) << site;
    EXPECT_EQ(s.View(30)->Get("far"), "200.0");
    EXPECT_EQ(s.Passed(30), (Names{"tower@150", "hydrant@50", "kiosk@150", "coin@50", "stateprop@180", "character@100",
                                   "character@230"}));
}

}  // namespace
