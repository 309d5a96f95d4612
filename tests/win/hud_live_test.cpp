// The widescreen HUD's live switch in-process: this binary carries the host's layout, so the
// HUD's frame, its Update and the Drawables' methods stand at their addresses in its own image,
// the Update hook goes in for real and the test is the host (its HUD object, its groups, the
// window) and the menu (the setter).
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "hud_objects.h"
#include "render/fixes/hud.h"

extern "C" void __cdecl host_Hud_Frame(void* hud, uint32_t argument);
extern "C" void host_View_Viewport();
extern "C" uint32_t host_CoinX;

namespace {

using hudobj::Block;
using hudobj::MakeGroup;
using hudobj::MakeView;

struct Viewport {
    double left, width, vertical;
};

Viewport SetUp(Block& v)
{
    reinterpret_cast<void(__thiscall*)(void*)>(host_View_Viewport)(v.b);
    return {v.F(0x150), v.F(0x154), v.F(0xC4)};
}

void ExpectViewport(Block& v, const Viewport& want, const char* what)
{
    const Viewport got = SetUp(v);
    EXPECT_NEAR(got.left, want.left, 1e-6) << what;
    EXPECT_NEAR(got.width, want.width, 1e-6) << what;
    EXPECT_NEAR(got.vertical, want.vertical, 1e-6) << what;
}

size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    size_t n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

HWND GameWindow(int w, int h)
{
    return hudobj::GameWindow(w, h, "HudLiveGame");
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

TEST(HudLive, OffPutsEveryTrackedGroupTheCoinAndTheViewsBackAndOnMovesThemAgain)
{
    const HWND window = GameWindow(1280, 720);
    ASSERT_TRUE(window);
    RECT client{};
    GetClientRect(window, &client);
    ASSERT_EQ(client.right, 1280);
    ASSERT_EQ(client.bottom, 720);
    hostmem::LoadIni("[hud]\ngameplay_widescreen=1\n");
    {
        hostmem::LogCapture log;
        InstallHudWidescreen();
        ASSERT_TRUE(Has(log.Lines(),
                        "[hud] gameplay widescreen Update + dynamic radar viewport hooks installed (ESI ABI, initial=On)."));
    }
    // A HUD with three of its groups: overlay 0 (to the left edge), the map (overlay 12, with the
    // map's frame) and the collected card's group (event handler 0's +4).
    Block hud, left, map, card, cardHandler;
    MakeGroup(left, false, 24);
    MakeGroup(map, true, 500);
    MakeGroup(card, true, 470);
    hud.Set(8, 2);
    hud.Point(0x248, &left);
    hud.Point(0x248 + 4 * 12, &map);
    cardHandler.Point(4, &card);
    hud.Point(0x3A4, &cardHandler);
    host_CoinX = 555;
    // The radar (a CHudMap with its 3D and hole views) and the card sparkle's view.
    Block hudMap, view3d, hole, sparkle;
    MakeView(view3d, 500, 100, 100, 0.0f);
    MakeView(hole, 500, 100, 100, 0.0f);
    MakeView(sparkle, 10, 620, 460, 0.025f);
    hudMap.Point(8, view3d.b + hudobj::kViewAt);
    hudMap.Point(0xC, hole.b + hudobj::kViewAt);
    hudMap.Set(0x18, 100);
    hud.Point(0x19C, &hudMap);

    // 1280x720: edge floor((853.33 - 640) / 2 + 0.5) = 107, the map's frame 147, the item 112;
    // the coin (its reach extended) at floor(((426.67 - 76) / 320 x 9/16 + 0.5) x 640 + 0.5).
    const int coin = static_cast<int>(std::floor(((1280 * 480.0 / 720 * 0.5 - 76) / 320 * 0.5625 + 0.5) * 640 + 0.5));
    // The radar's views: e = (4/3) / (16/9) = 0.75, the least scale 0.75; moved with the map's frame
    // 147 by the shift (1 - 0.75) x 60 - 0.108 x 147 = -0.876, so -1: 146 HUD units of 640.
    const Viewport radarMoved{(500.0 + 146) / 640, 100.0 / 640 * 0.75, 0.0}, radarRetail{500.0 / 640, 100.0 / 640, 0.0};
    // The card sparkle (card_sparkle_fix 1): s = 720 x (4/3) / 1280 = 0.75, the left about the
    // middle, nudged by 720 x -16 / (1280 x 480) and -10 / 480; served as the host has it (its
    // vertical offset written 0) until the service thread's pass has a correction.
    const Viewport sparkleOn{(10.0 / 640 - 0.5) * 0.75 + 0.5 - 720.0 * 16 / (1280.0 * 480), 620.0 / 640 * 0.75,
                             -10.0 / 480},
        sparkleOff{10.0 / 640, 620.0 / 640, 0.0};
    const auto expectMoved = [&](const char* what) {
        EXPECT_EQ(left.I(0x20), 24 - 107) << what;
        EXPECT_EQ(map.I(0x40), 500 + 147) << what;
        EXPECT_EQ(card.I(0x40), 470 + 112) << what;
        EXPECT_EQ(static_cast<int>(host_CoinX), coin) << what;
        ExpectViewport(view3d, radarMoved, what);
        ExpectViewport(hole, radarMoved, what);
    };
    const auto expectRetail = [&](const char* what) {
        EXPECT_EQ(left.I(0x20), 24) << what;
        EXPECT_EQ(map.I(0x40), 500) << what;
        EXPECT_EQ(card.I(0x40), 470) << what;
        EXPECT_EQ(static_cast<int>(host_CoinX), 555) << what;
        ExpectViewport(view3d, radarRetail, what);
        ExpectViewport(hole, radarRetail, what);
    };
    // The service thread's passes: the sparkle's line once per change of its scale.
    const auto poll = [&](int times, size_t lines, const char* scale, const char* what) {
        hostmem::LogCapture log;
        for (int i = 0; i < times; ++i) PollHudWidescreenScale();
        const auto got = log.Lines();
        EXPECT_EQ(CountStarting(got, "[hud] card sparkle view: "), lines) << what;
        for (const auto& l : got) {
            if (l.rfind("[hud] card sparkle view: ", 0) != 0) continue;
            EXPECT_NE(l.find(std::string("card_sparkle_fix 1, scale ") + scale + " -> "), std::string::npos) << l;
        }
    };
    host_Hud_Frame(&hud, 1);
    host_Hud_Frame(&hud, 2);
    expectMoved("on");
    ExpectViewport(sparkle, sparkleOff, "before the service thread's pass");
    poll(3, 1, "0.7500", "on");
    ExpectViewport(sparkle, sparkleOn, "on");
    ASSERT_TRUE(IsHudWidescreenEnabled());
    {
        hostmem::LogCapture log;
        SetHudWidescreenEnabled(false);
        EXPECT_FALSE(IsHudWidescreenEnabled());
        host_Hud_Frame(&hud, 3);
        const auto lines = log.Lines();
        EXPECT_TRUE(Has(lines, "[hud] gameplay widescreen live setting -> Off.")) << lines.size();
        EXPECT_TRUE(Has(lines, "[hud] widescreen OFF: restored 3 tracked groups; retail HUD layout active."));
    }
    expectRetail("off");
    poll(3, 1, "1.0000", "off");
    ExpectViewport(sparkle, sparkleOff, "off");
    host_Hud_Frame(&hud, 4);
    expectRetail("off, a second frame");
    SetHudWidescreenEnabled(true);
    host_Hud_Frame(&hud, 5);
    expectMoved("on again");
    poll(2, 1, "0.7500", "on again");
    ExpectViewport(sparkle, sparkleOn, "on again");
    host_Hud_Frame(&hud, 6);
    expectMoved("on again, a second frame");
    DestroyWindow(window);
}

}  // namespace
