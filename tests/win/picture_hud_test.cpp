// The widescreen HUD as the stand-in host's Direct3D 8 renderer draws it, on the picture display:
// its back buffer read back after each frame, every group, the coin, the radar's two views and
// the card sparkle's view found by their colours. At 4:3 the HUD is the host's own; wider, the
// edge groups stand as far from the window's edges as they stood from the 4:3 picture's, the map
// and the radar with them, the radar narrowed by the window's aspect; and a wide window whose HUD
// code differs looks exactly as with the layout off. The sparkle's view is corrected wherever the
// viewport hook is in.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hud_expected.h"
#include "record.h"
#include "win_harness.h"

namespace {

using namespace hudrules;

// The stand-in's picture model (standin/host/hud_picture.cpp): square HUD units of H / 480
// pixels, HUD x 320 at the window's middle; each group 16 x 8 units from its place, the coin
// 12 x 8 from its HUD x and y (20); an engine view's viewport in fractions of the 640 x 480
// units across (its left and width) and down (its vertical offset), its rows the stand-in's:
// the radar's 3D view from 360, 80 high, its hole view from 380, 40 high, the sparkle's view from
// 10, 460 high, each cut off at the window's edges.
struct Box {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1, count = 0;
    int Area() const { return (x1 - x0) * (y1 - y0); }
};
bool operator==(const Box& a, const Box& b)
{
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
std::ostream& operator<<(std::ostream& o, const Box& b)
{
    return o << "(" << b.x0 << "," << b.y0 << ")-(" << b.x1 << "," << b.y1 << ") count " << b.count;
}

struct Model {
    int w, h;
    int X(double x) const { return static_cast<int>(std::floor(w / 2.0 + (x - 320) * h / 480.0 + 0.5)); }
    int Y(double y) const { return static_cast<int>(std::floor(y * h / 480.0 + 0.5)); }
    Box At(int x, int y, int bw, int bh) const { return {X(x), Y(y), X(x + bw), Y(y + bh), 0}; }
    Box View(const ViewRule& v, int top, int rows) const
    {
        const double left = 640 * v.left, y = top + 480 * v.vertical;
        const auto cut = [](int p, int most) { return std::max(0, std::min(p, most)); };
        return {cut(X(left), w), cut(Y(y), h), cut(X(left + 640 * v.width), w), cut(Y(y + rows), h), 0};
    }
};
constexpr int kCoinY = 20;

// What a picture should show: the HUD's places by the layout's rules and the three viewports.
struct Seen {
    Wide wide;
    ViewRule map3d, hole, sparkle;
};

Wide RetailWide()
{
    Wide retail{};
    retail.coinX = kRetailCoinX;
    return retail;
}
// The layout and the viewport hook in, at their defaults.
Seen Laid(int w, int h)
{
    const ViewCase c{w, h};
    return {Expected(w, h), RadarView(c, kMap3dPlace), RadarView(c, kHolePlace), Sparkle(c).view};
}
// The viewport hook in with the widescreen switch off, or ([hud] gameplay_widescreen=0).
Seen SwitchedOff(int w, int h)
{
    return {RetailWide(), kMap3dRetail, kHoleRetail, Sparkle(ViewCase{w, h, 1, 0.75, false}).view};
}
const std::string kSparkleServed = SparkleWait(3);

struct Picture {
    int w = 0, h = 0, update = 0, others = -1;
    std::string hash;
    std::map<std::string, Box> boxes;
    std::vector<std::string> log;
    const Box& Of(const std::string& name) const
    {
        static const Box none;
        const auto it = boxes.find(name);
        return it == boxes.end() ? none : it->second;
    }
};

// The host at a client area and back buffer of w x h, its frames held until `signal` is in the
// log; the last frame's picture, which shows the Update of the frame before.
Picture Shoot(int w, int h, const std::string& ini, const std::string& args, const std::string& signal)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", "[debug]\nlog=1\n" + ini + harness::kNoDirect3DHooks);
    const std::string size = std::to_string(w) + "," + std::to_string(h);
    auto run = dir.RunHost("--hud --render d3d8 --size " + size + " --window-client --window-size " + size +
                               " --frames 4 --wait \"" + signal + "\" " + args,
                           60000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const auto events = rec::Parse(dir.HostRecord());
    for (const char* tag : {"wait", "hud_wait"})
        for (const auto& e : rec::WithTag(events, tag)) EXPECT_EQ(e.Get("timeout"), "0") << e.line;
    Picture p;
    p.log = rec::LogTexts(dir.Read("veltra.log"));
    for (const auto& e : rec::WithTag(events, "hud_picture")) {
        if (e.Get("n") != "4") continue;
        EXPECT_FALSE(e.Has("lock")) << e.line;
        p.w = atoi(e.Get("w").c_str());
        p.h = atoi(e.Get("h").c_str());
        p.update = atoi(e.Get("update").c_str());
        p.others = atoi(e.Get("others").c_str());
        p.hash = e.Get("hash");
    }
    for (const auto& e : rec::WithTag(events, "hud_pixels"))
        if (e.Get("n") == "4")
            p.boxes[e.Get("name")] = {atoi(e.Get("x0").c_str()), atoi(e.Get("y0").c_str()), atoi(e.Get("x1").c_str()),
                                      atoi(e.Get("y1").c_str()), atoi(e.Get("count").c_str())};
    return p;
}

std::string ClientSignal(int w, int h)
{
    return "log:[hud] client " + std::to_string(w) + "x" + std::to_string(h) + " ";
}

// Every group, the coin and the three views where the rules and the model put them, each whole
// and alone in its colour (the sparkle's view beneath the rest), and nothing else drawn. A view's
// edges within a pixel: its viewport is the host's floats, a HUD unit 1.5 pixels at 720 high.
void ExpectPicture(const Picture& p, const Seen& e, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(p.update, 3);
    EXPECT_EQ(p.others, 0);
    const Model m{p.w, p.h};
    for (const GroupRow& g : kGroups) {
        const Box& b = p.Of(g.name);
        EXPECT_EQ(b, m.At(g.x + OffsetOf(g.move, e.wide), g.y, 16, 8)) << g.name;
        EXPECT_EQ(b.count, b.Area()) << g.name;
    }
    const Box& coin = p.Of("coin");
    EXPECT_EQ(coin, m.At(e.wide.coinX, kCoinY, 12, 8));
    EXPECT_EQ(coin.count, coin.Area());
    const auto near = [](const Box& b, const Box& want, const char* name) {
        EXPECT_NEAR(b.x0, want.x0, 1) << name << " " << b;
        EXPECT_NEAR(b.x1, want.x1, 1) << name << " " << b;
        EXPECT_NEAR(b.y0, want.y0, 1) << name << " " << b;
        EXPECT_NEAR(b.y1, want.y1, 1) << name << " " << b;
    };
    const Box& map = p.Of("map-3d");
    const Box& hole = p.Of("map-hole");
    const Box& sparkle = p.Of("sparkle");
    near(map, m.View(e.map3d, 360, 80), "map-3d");
    near(hole, m.View(e.hole, 380, 40), "map-hole");
    near(sparkle, m.View(e.sparkle, 10, 460), "sparkle");
    EXPECT_EQ(hole.count, hole.Area());
    EXPECT_EQ(map.count, map.Area() - hole.Area());  // the hole over the 3D view
    EXPECT_GT(sparkle.count, sparkle.Area() / 2);
}

// Everything but the card sparkle's view as in `want`, pixel for pixel.
void ExpectHudAsIn(const Picture& p, const Picture& want)
{
    ASSERT_FALSE(want.boxes.empty());
    for (const auto& [name, box] : want.boxes) {
        if (name == "sparkle") continue;
        EXPECT_EQ(p.Of(name), box) << name;
        EXPECT_EQ(p.Of(name).count, box.count) << name;
    }
}

struct SizeCase {
    int w, h;
};

class HudPicture : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HudPicture, EdgeGroupsTouchTheWindowsEdgesWithTheMapAndRadar)
{
    const SizeCase c = GetParam();
    const Picture on = Shoot(c.w, c.h, "", kSparkleServed, ClientSignal(c.w, c.h));
    const Picture off = Shoot(c.w, c.h, "[hud]\ngameplay_widescreen=0\n", kSparkleServed, ClientSignal(c.w, c.h));
    ASSERT_EQ(on.w, c.w);
    ASSERT_EQ(on.h, c.h);
    const Wide e = Expected(c.w, c.h);
    ExpectPicture(on, Laid(c.w, c.h), "on");
    ExpectPicture(off, SwitchedOff(c.w, c.h), "off");
    if (c.w * 3 == c.h * 4) {
        // 4:3: the host's own HUD, pixel for pixel; only the sparkle's view is nudged
        EXPECT_EQ(e.edge, 0);
        ExpectHudAsIn(on, off);
        EXPECT_NE(on.hash, off.hash);
        return;
    }
    ASSERT_GT(e.edge, 0);
    EXPECT_NE(on.hash, off.hash);
    // The 4:3 part of the window is where the host drew; its left and right edges in pixels.
    const Model m{c.w, c.h};
    const int left43 = m.X(0), right43 = m.X(640);
    ASSERT_GT(left43, 0);
    const double unit = c.h / 480.0;
    for (const GroupRow& g : kGroups) {
        const Box& wide = on.Of(g.name);
        const Box& host = off.Of(g.name);
        if (g.move == Move::Left) {
            // as far from the window's left edge as from the 4:3 part's, within the edge's rounding
            EXPECT_NEAR(wide.x0, host.x0 - left43, 1) << g.name;
        } else if (g.move == Move::Map) {
            // the map's frame 40 units nearer the window's right edge than it was to the 4:3 part's
            EXPECT_NEAR(c.w - wide.x1, right43 - host.x1 - 40 * unit, 1) << g.name;
        }
        EXPECT_EQ(wide.y0, host.y0) << g.name;
    }
    // The radar's views went with the map's frame, by the radar's own shift of a few units.
    const Box& mapGroup = on.Of("overlay12");
    const Box& hostMapGroup = off.Of("overlay12");
    const int shift = e.radarX - e.mapRight;
    for (const char* view : {"map-3d", "map-hole"}) {
        const int moved = on.Of(view).x0 - off.Of(view).x0;
        EXPECT_NEAR(moved, mapGroup.x0 - hostMapGroup.x0 + shift * unit, 1) << view;
    }
    EXPECT_EQ(on.Of("map-3d").y0, off.Of("map-3d").y0);
    // and narrowed by the window's aspect, never below the least scale
    const double scale = std::max(0.75, c.h * 4.0 / 3 / c.w);
    for (const char* view : {"map-3d", "map-hole"})
        EXPECT_NEAR(on.Of(view).x1 - on.Of(view).x0, (off.Of(view).x1 - off.Of(view).x0) * scale, 1.5) << view;
}

INSTANTIATE_TEST_SUITE_P(Windows, HudPicture,
                         ::testing::Values(SizeCase{960, 720}, SizeCase{1280, 720}, SizeCase{1680, 720}),
                         [](const auto& p) { return std::to_string(p.param.w) + "x" + std::to_string(p.param.h); });

// A wide window whose HUD code is not the retail code: the HUD exactly as with the layout off;
// the sparkle's view as the host has it, or corrected while the viewport hook stays in.
struct MismatchCase {
    const char* name;
    const char* bytes;  // --host-bytes ADDR:HEX
    const char* line;   // what the DLL logs when it leaves the HUD alone
    bool sparkleServed;
};

class HudPictureMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(HudPictureMismatch, LooksExactlyAsWithTheLayoutOff)
{
    const MismatchCase c = GetParam();
    const Picture off = Shoot(1680, 720, "[hud]\ngameplay_widescreen=0\n", kSparkleServed, ClientSignal(1680, 720));
    // served, the sparkle's correction from the window's measure on
    const std::string served = " --wait \"" + ClientSignal(1680, 720) + "\"" + kSparkleServed;
    const Picture bad = Shoot(1680, 720, "", std::string("--host-bytes ") + c.bytes + (c.sparkleServed ? served : ""),
                              std::string("log:") + c.line);
    Seen retail = SwitchedOff(1680, 720);
    retail.sparkle = c.sparkleServed ? Sparkle(ViewCase{1680, 720}).view : kSparkleRetail;
    ExpectPicture(bad, retail, c.name);
    ExpectHudAsIn(bad, off);
    size_t lines = 0;
    for (const auto& l : bad.log) lines += l == c.line;
    EXPECT_EQ(lines, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HudPictureMismatch,
    ::testing::Values(
        // the viewport's left loaded the other way round (fld [esi+0C0h]; fadd [esi+7Ch]: the
        // same sum): the verification fails, and the host's views are its own
        MismatchCase{"Viewport", "53D3AD:D986C0000000D8467C",
                     "[hud] gameplay widescreen NOT installed: retail HUD layout verification failed.", false},
        // the Update keeps its spare stack slot with push eax: not ours to hook
        MismatchCase{"Update", "4804F0:50", "[hud] gameplay widescreen hook NOT installed (signature/build mismatch).",
                     true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
