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
#include "render/hud.h"

extern "C" void __cdecl host_Hud_Frame(void* hud, uint32_t argument);
extern "C" uint32_t host_CoinX;

namespace {

using hudobj::Block;
using hudobj::MakeGroup;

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

TEST(HudLive, OffPutsEveryTrackedGroupAndTheCoinBackAndOnMovesThemAgain)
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
        ASSERT_TRUE(Has(log.Lines(), "[hud] gameplay widescreen Update hook installed (ESI ABI, initial=On); the radar "
                                     "viewport hook is not built."));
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

    // 1280x720: edge floor((853.33 - 640) / 2 + 0.5) = 107, the map's frame 147, the item 112;
    // the coin (its reach extended) at floor(((426.67 - 76) / 320 x 9/16 + 0.5) x 640 + 0.5).
    const int coin = static_cast<int>(std::floor(((1280 * 480.0 / 720 * 0.5 - 76) / 320 * 0.5625 + 0.5) * 640 + 0.5));
    const auto expectMoved = [&](const char* what) {
        EXPECT_EQ(left.I(0x20), 24 - 107) << what;
        EXPECT_EQ(map.I(0x40), 500 + 147) << what;
        EXPECT_EQ(card.I(0x40), 470 + 112) << what;
        EXPECT_EQ(static_cast<int>(host_CoinX), coin) << what;
    };
    const auto expectRetail = [&](const char* what) {
        EXPECT_EQ(left.I(0x20), 24) << what;
        EXPECT_EQ(map.I(0x40), 500) << what;
        EXPECT_EQ(card.I(0x40), 470) << what;
        EXPECT_EQ(static_cast<int>(host_CoinX), 555) << what;
    };
    host_Hud_Frame(&hud, 1);
    host_Hud_Frame(&hud, 2);
    expectMoved("on");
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
    host_Hud_Frame(&hud, 4);
    expectRetail("off, a second frame");
    SetHudWidescreenEnabled(true);
    host_Hud_Frame(&hud, 5);
    expectMoved("on again");
    host_Hud_Frame(&hud, 6);
    expectMoved("on again, a second frame");
    DestroyWindow(window);
}

}  // namespace
