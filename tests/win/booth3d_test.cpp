// The phone-booth 3D cars in the stand-in host with the real DLL: a booth page without a
// PreviewWindow (the game's own), the companion mod's page with cars that carry it, one that does
// not and another kind of object, the booth's close, the booth code of another patch (the
// launcher's hook library first, or another byte) and the feature left out. What each object's
// path was, what the window got and what stayed shown come from the stand-in's record; the
// scale the test expects is its own reading of the rules.
#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "booth_view.h"

#include "game_session.h"
#include "hud_expected.h"

namespace {

game::Play Session(const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    if (args.find("--hacks-") != std::string::npos) {
        EXPECT_TRUE(dir.CopyIn("Hacks.dll"));
    }
    return game::Run(dir, ini, "--in-progress " + args);
}

std::vector<std::string> Paths(const game::Play& p, const char* tag)
{
    std::vector<std::string> out;
    for (const auto& e : p.Tagged(tag)) out.push_back(e.Get("i") + ":" + e.Get("path"));
    return out;
}

using boothview::Fits;

using boothview::Base;

double Real(const rec::Event& e, const char* field)
{
    return std::stod(e.Get(field));
}

std::string SessionLine(size_t listed, size_t shown, size_t closing)
{
    return "[booth3d] session: " + std::to_string(listed) + " car(s) listed as 3D models, " + std::to_string(shown) +
           " shown on the pedestal; " + std::to_string(closing) +
           " message(s) handled with the 3D hidden while the booth was not running (closing).";
}

// Two cars and another object, each with its model: a car that fits at its base scale, a car too
// long for the view, a small object of kind 7.
constexpr char kPage[] =
    "--frames 9 --booth-page 1:3 --booth-kind 2:7 --booth-box 0:2.95,-1,0.2,-2,1.4,1.5,2.4 "
    "--booth-box 1:10,-4,0,-9,4,3,9 --booth-box 2:2,-0.5,-0.25,-0.5,0.5,0.75,0.5 --booth-close 6";

TEST(Booth3D, APageWithoutAWindowShowsEveryCarAsAPictureAndCountsNothing)
{
    const game::Play p = Session("", std::string(kPage) + " --booth-no-window");
    ASSERT_TRUE(p.Ended());
    const std::vector<std::string> pictures = {"0:1", "1:1", "2:2"};
    EXPECT_EQ(Paths(p, "booth_list"), pictures);
    EXPECT_EQ(Paths(p, "booth_load"), pictures);
    const auto shows = p.Tagged("booth_show");
    ASSERT_EQ(shows.size(), 4u) << "one a frame until the close";
    for (const auto& s : shows) EXPECT_EQ(s.Get("handler"), "picture");
    EXPECT_TRUE(p.Tagged("booth_offsets").empty());
    // nothing shown or hidden: the drawables as the page made them, all along
    const auto shown = p.Tagged("booth_shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Get("window"), "0");
    EXPECT_EQ(p.Count(SessionLine(0, 0, 0)), 1);
}

TEST(Booth3D, TheModsPageShowsTheCarsIn3DCentredAndScaledAndTheCloseHidesThemAtOnce)
{
    const game::Play p = Session("", kPage);
    ASSERT_TRUE(p.Ended());
    // the cars with the window and the other kind take the model paths
    const std::vector<std::string> models = {"0:2", "1:2", "2:2"};
    EXPECT_EQ(Paths(p, "booth_list"), models);
    EXPECT_EQ(Paths(p, "booth_load"), models);
    for (const auto& e : p.Tagged("booth_load")) EXPECT_EQ(e.Num("screen"), 1u) << "EBX the screen";
    const auto shows = p.Tagged("booth_show");
    ASSERT_EQ(shows.size(), 4u);
    for (const auto& s : shows) EXPECT_EQ(s.Get("handler"), "3d");
    // frames 2..5 show objects 0, 1, 2, 0: offsets and a scale for each
    const auto offsets = p.Tagged("booth_offsets");
    const auto scales = p.Tagged("booth_scale");
    ASSERT_EQ(offsets.size(), 4u);
    ASSERT_EQ(scales.size(), 4u);
    // the car centred on its box, standing on it
    EXPECT_NEAR(Real(offsets[0], "x"), -0.2, 1e-5);
    EXPECT_NEAR(Real(offsets[0], "y"), -0.2, 1e-5);
    EXPECT_NEAR(Real(offsets[0], "z"), -0.2, 1e-5);
    ASSERT_TRUE(Fits(Base(2.95), 2.4, 1.3, 4.4));
    EXPECT_NEAR(Real(scales[0], "s"), Base(2.95), 1e-5);
    // the long car: centred, and shrunk to the largest scale that fits
    EXPECT_NEAR(Real(offsets[1], "x"), 0.0, 1e-5);
    EXPECT_NEAR(Real(offsets[1], "z"), 0.0, 1e-5);
    const double s = Real(scales[1], "s");
    ASSERT_FALSE(Fits(Base(10), 8, 3, 18));
    EXPECT_LT(s, Base(10) * 0.999);
    EXPECT_TRUE(Fits(s * 0.9999, 8, 3, 18)) << s;
    EXPECT_FALSE(Fits(s * 1.001, 8, 3, 18)) << s;
    // the other object as the host has it: (0, -min y, 0), the host's 3.0 over the radius
    EXPECT_NEAR(Real(offsets[2], "x"), 0.0, 1e-6);
    EXPECT_NEAR(Real(offsets[2], "y"), 0.25, 1e-6);
    EXPECT_NEAR(Real(scales[2], "s"), 1.5, 1e-6);
    EXPECT_NEAR(Real(scales[3], "s"), Base(2.95), 1e-5) << "the first car again, placed again";
    EXPECT_EQ(p.CountStarting("[booth3d] car box 8.00 x 3.00 x 18.00 (radius 10.00): scale "), 1);
    EXPECT_EQ(p.Count("[booth3d] car box 2.40 x 1.30 x 4.40 (radius 2.95): scale 1.220."), 2);
    // the 3D shown with the page; the close (frame 6) hides it in its message, before any update
    const auto shown = p.Tagged("booth_shown");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Get("after"), "update");
    EXPECT_EQ(shown[0].Num("n"), 2u);
    EXPECT_EQ(shown[0].Get("window") + shown[0].Get("b0") + shown[0].Get("b4"), "111");
    EXPECT_EQ(shown[1].Get("after"), "message");
    EXPECT_EQ(shown[1].Num("n"), 6u);
    EXPECT_EQ(shown[1].Get("window") + shown[1].Get("b0") + shown[1].Get("b4"), "000");
    const auto sides = p.Tagged("booth_side_scale");
    ASSERT_FALSE(sides.empty());
    for (const auto& e : sides) EXPECT_NEAR(Real(e, "s"), 1.1, 1e-6);
    EXPECT_EQ(sides.size(), 7u) << "every update, frames 2 to 8";
    EXPECT_EQ(p.Count(SessionLine(2, shows.size(), 1)), 1);
    EXPECT_EQ(p.Count("[booth3d] installed: a phone booth page with a PreviewWindow shows 3D models on Nub's pedestal "
                      "(off - [gameplay] booth_style = 1, enhanced pictures; the page comes from the Veltra Models "
                      "launcher mod, applied at level load)."),
              1);
}

// A car that carries no window of its own on the mod's page keeps its picture; the style does not
// change what the hooks do, only the install line.
TEST(Booth3D, ACarWithoutItsOwnWindowKeepsItsPictureWhateverTheStyle)
{
    const game::Play p = Session("[gameplay]\nbooth_style=2\n", "--frames 4 --booth-page 1:2 --booth-flat 1");
    ASSERT_TRUE(p.Ended());
    const std::vector<std::string> paths = {"0:2", "1:1"};
    EXPECT_EQ(Paths(p, "booth_list"), paths);
    EXPECT_EQ(Paths(p, "booth_load"), paths);
    EXPECT_TRUE(p.Logged("[booth3d] installed: a phone booth page with a PreviewWindow shows 3D models on Nub's "
                         "pedestal (ON; the page comes from the Veltra Models launcher mod, applied at level load)."));
    EXPECT_EQ(p.Count(SessionLine(1, p.Tagged("booth_show").size(), 0)), 1);
}

// Another patch in the booth code: the line names it, and the booth plays as shipped (the screen
// hooks stand on their own).
TEST(Booth3D, BoothCodeOfAnotherPatchKeepsTheBoothAsShipped)
{
    const struct {
        const char* args;
        const char* reason;
    } kCases[] = {
        // the outside launcher's hook library got there first
        {"--hacks-jump 48CA7E:6", "InsertPreviewObject"},
        {"--host-bytes 48CE38:74", "Load3DModel"},
        {"--host-bytes 48B540:83EC38", "the model handlers"},
        {"--host-bytes 48B628:D87C2414", "Nub's car scale"},
        {"--host-bytes 48B5E7:9090", "Nub's car placement"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        const game::Play p = Session("", std::string(c.args) + " --frames 4 --booth-page 1:1");
        ASSERT_TRUE(p.Ended());
        EXPECT_TRUE(p.Logged(std::string("[booth3d] ") + c.reason +
                             " does not match retail (another patch - Dravik' 3DPhoneBoothPreviewSupport? - may own "
                             "it) - the booth stays as it is."));
        EXPECT_EQ(p.CountStarting("[booth3d] installed"), 0);
        EXPECT_EQ(p.CountStarting("[booth3d] session"), 0);
        EXPECT_TRUE(p.Logged("[booth3d] booth update hook installed (widescreen layout, 3D shown with the page)."));
        const std::vector<std::string> picture = {"0:1"};
        EXPECT_EQ(Paths(p, "booth_list"), picture);
        for (const auto& s : p.Tagged("booth_show")) EXPECT_EQ(s.Get("handler"), "picture");
    }
}

TEST(Booth3D, LeftOutByHooksOffTheBoothIsAsShipped)
{
    const game::Play p = Session("hooks_off=Booth3D\n", "--frames 4 --booth-page 1:1");
    ASSERT_TRUE(p.Ended());
    EXPECT_TRUE(p.Logged("[hooks] SKIPPED Booth3D (hooks_off)"));
    EXPECT_EQ(p.CountStarting("[booth3d]"), 0);
    const std::vector<std::string> picture = {"0:1"};
    EXPECT_EQ(Paths(p, "booth_list"), picture);
    EXPECT_EQ(p.Tagged("booth_side_scale").size(), 0u);
}

// At 1280x720 the booth screen's side groups follow the window's edges after its update, as the
// widescreen HUD lays out the booth: stats, accept and back out by the edge, damage in by it.
TEST(Booth3D, TheBoothScreenIsLaidOutForAWideWindowAfterItsUpdate)
{
    const int edge = hudrules::Expected(1280, 720).edge;
    ASSERT_GT(edge, 0);
    // a window of its own (the other sessions play without one), its client area measured first
    harness::GameDir dir;
    ASSERT_TRUE(dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks));
    game::Play p;
    p.run = dir.RunHost("--window-client --window-size 1280,720 --wait \"log:[hud] client 1280x720 \" --in-progress "
                        "--frames 4 --booth-page 1:1",
                        60000);
    ASSERT_FALSE(p.run.timedOut);
    p.events = rec::Parse(dir.HostRecord());
    p.log = rec::LogTexts(dir.Read("veltra.log"));
    ASSERT_TRUE(p.Ended());
    for (const auto& e : p.Tagged("wait")) EXPECT_EQ(e.Get("timeout"), "0") << e.line;
    const struct {
        const char* name;
        int x;
    } kWant[] = {{"stats", 60 + edge}, {"damage", 580 - edge}, {"accept", 200 + edge}, {"back", 440 + edge}};
    for (const auto& w : kWant) {
        bool seen = false;
        for (const auto& e : p.Tagged("booth_group")) {
            if (e.Get("name") != w.name || e.Num("n") != 2) continue;
            seen = true;
            EXPECT_EQ(std::stoi(e.Get("x")), w.x) << w.name;
        }
        EXPECT_TRUE(seen) << w.name;
    }
    EXPECT_EQ(p.Count("[hud] phone booth: edge " + std::to_string(edge) + ", sides +" + std::to_string(edge) +
                      ", 4 of 5 groups moved."),
              1)
        << "the four side groups; no car view behind 0x6C892C";
}

}  // namespace
