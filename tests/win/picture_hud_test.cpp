// The widescreen HUD as the stand-in host's Direct3D 8 renderer draws it, on the picture display:
// its back buffer read back after each frame, every group, the coin and the radar's two views
// found by their colours. At 4:3 the picture is the host's own; wider, the edge groups stand as
// far from the window's edges as they stood from the 4:3 picture's, the map and the radar with
// them; and a wide window whose HUD code differs looks exactly as with the layout off.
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
// 12 x 8 from its HUD x and y (20), the radar's 3D view 100 x 80 from (500, 360) and its hole
// view 40 x 40 from (530, 380), each moved by its translation.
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
};
constexpr int kCoinY = 20;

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
    for (const auto& e : rec::WithTag(events, "wait")) EXPECT_EQ(e.Get("timeout"), "0") << e.line;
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

// Every group, the coin and the two views where the rules and the model put them, each whole
// and alone in its colour, and nothing else drawn.
void ExpectPicture(const Picture& p, const Wide& e, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(p.update, 3);
    EXPECT_EQ(p.others, 0);
    const Model m{p.w, p.h};
    for (const GroupRow& g : kGroups) {
        const Box& b = p.Of(g.name);
        EXPECT_EQ(b, m.At(g.x + OffsetOf(g.move, e), g.y, 16, 8)) << g.name;
        EXPECT_EQ(b.count, b.Area()) << g.name;
    }
    const Box& coin = p.Of("coin");
    EXPECT_EQ(coin, m.At(e.coinX, kCoinY, 12, 8));
    EXPECT_EQ(coin.count, coin.Area());
    const Box& map = p.Of("map-3d");
    const Box& hole = p.Of("map-hole");
    EXPECT_EQ(map, m.At(500 + e.radarX, 360, 100, 80));
    EXPECT_EQ(hole, m.At(530 + e.radarX, 380, 40, 40));
    EXPECT_EQ(hole.count, hole.Area());
    EXPECT_EQ(map.count, map.Area() - hole.Area());  // the hole over the 3D view
}

struct SizeCase {
    int w, h;
};

class HudPicture : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HudPicture, EdgeGroupsTouchTheWindowsEdgesWithTheMapAndRadar)
{
    const SizeCase c = GetParam();
    const Picture on = Shoot(c.w, c.h, "", "", ClientSignal(c.w, c.h));
    const Picture off = Shoot(c.w, c.h, "[hud]\ngameplay_widescreen=0\n", "", ClientSignal(c.w, c.h));
    ASSERT_EQ(on.w, c.w);
    ASSERT_EQ(on.h, c.h);
    const Wide e = Expected(c.w, c.h);
    Wide retail{};
    retail.coinX = kRetailCoinX;
    ExpectPicture(on, e, "on");
    ExpectPicture(off, retail, "off");
    if (c.w * 3 == c.h * 4) {
        // 4:3: the host's own picture, pixel for pixel
        EXPECT_EQ(e.edge, 0);
        EXPECT_EQ(on.hash, off.hash);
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
}

INSTANTIATE_TEST_SUITE_P(Windows, HudPicture,
                         ::testing::Values(SizeCase{960, 720}, SizeCase{1280, 720}, SizeCase{1680, 720}),
                         [](const auto& p) { return std::to_string(p.param.w) + "x" + std::to_string(p.param.h); });

// A wide window whose HUD code is not the retail code: exactly the picture with the layout off.
struct MismatchCase {
    const char* name;
    const char* bytes;  // --host-bytes ADDR:HEX
    const char* line;   // what the DLL logs when it leaves the HUD alone
};

class HudPictureMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(HudPictureMismatch, LooksExactlyAsWithTheLayoutOff)
{
    const MismatchCase c = GetParam();
    const Picture off = Shoot(1680, 720, "[hud]\ngameplay_widescreen=0\n", "", ClientSignal(1680, 720));
    const Picture bad = Shoot(1680, 720, "", std::string("--host-bytes ") + c.bytes, std::string("log:") + c.line);
    Wide retail{};
    retail.coinX = kRetailCoinX;
    ExpectPicture(bad, retail, c.name);
    EXPECT_EQ(bad.hash, off.hash);
    for (const auto& [name, box] : off.boxes) EXPECT_EQ(bad.Of(name), box) << name;
    size_t lines = 0;
    for (const auto& l : bad.log) lines += l == c.line;
    EXPECT_EQ(lines, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HudPictureMismatch,
    ::testing::Values(
        // the viewport's left read from +7Dh: the verification fails
        MismatchCase{"Viewport", "53D3AD:D9467D",
                     "[hud] gameplay widescreen NOT installed: retail HUD layout verification failed."},
        // the Update keeps its spare stack slot with push eax: not ours to hook
        MismatchCase{"Update", "4804F0:50", "[hud] gameplay widescreen hook NOT installed (signature/build mismatch)."}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
