// The next-start graphics options' live copies (next_start.h).
#include "render/device/next_start.h"

#include "core/log.h"
#include "core/settings.h"

namespace {

// Until TakeNextStartOptions runs, the getters answer with these starting values, unless a setter
// has changed one.
int32_t g_hdFonts = 1;
int32_t g_hdMenuArt = 1;
int32_t g_hudLightBar = 1;
int32_t g_hudGold = 2;
uint8_t g_hdWorldIcons = 1;
int32_t g_d3dHooksNext = -1;  // -1 until the menu sets it

const Settings& S()
{
    return *GetSettings();
}

}  // namespace

void ClearMasterSwitchForNextStart()
{
    // The next start is with the extension again.
    if (ReadSettingInt("art", "master_off", 0) != 0) WriteSetting("art", "master_off", "0");
}

void TakeNextStartOptions()
{
    const Settings& s = S();
    g_hdFonts = s.gfx_hd_fonts;
    g_hdMenuArt = s.gfx_hd_menu_art;
    g_hudLightBar = s.gfx_hud_light_bar;
    g_hudGold = s.gfx_hud_gold;
    // Any nonzero setting becomes 1 here, while the four values above are copied as they stand,
    // with no range check.
    g_hdWorldIcons = s.art_hd_world_icons != 0;

    ClearMasterSwitchForNextStart();
}

int32_t GetHdFonts()
{
    return g_hdFonts;
}
int32_t GetHdMenuArt()
{
    return g_hdMenuArt;
}
int32_t GetHudLightBar()
{
    return g_hudLightBar;
}
int32_t GetHudGold()
{
    return g_hudGold;
}
uint8_t GetHdWorldIcons()
{
    return g_hdWorldIcons;
}
void SetHdFonts(int32_t value)
{
    // Zero and negative values store 0; any positive value, 5 for example, stores 1.
    g_hdFonts = value > 0 ? 1 : 0;
}
void SetHdMenuArt(int32_t value)
{
    g_hdMenuArt = value > 0 ? 1 : 0;
}
void SetHudLightBar(int32_t value)
{
    // Only 2 is kept as it is; 0, 3 or a negative value stores 1.
    g_hudLightBar = value == 2 ? 2 : 1;
}
void SetHudGold(int32_t value)
{
    g_hudGold = value == 2 ? 2 : 1;
}
void SetHdWorldIcons(uint8_t value)
{
    g_hdWorldIcons = value;
}

bool GetD3dHooksNext()
{
    // The settings record answers until SetD3dHooksNext has saved a change. The record keeps the
    // running value, so it cannot show that change itself.
    return g_d3dHooksNext >= 0 ? g_d3dHooksNext != 0 : S().gfx_d3d_hooks != 0;
}

bool SetD3dHooksNext(bool on)
{
    if (on == GetD3dHooksNext()) return true;
    // The value is the next start's only once veltra.ini says so.
    if (!WriteSetting("gfx", "d3d_hooks", on ? "1" : "0")) {
        Log("[gfx] d3d_hooks -> %d FAILED: veltra.ini could not be written; the next game start keeps %d.", on ? 1 : 0,
            on ? 0 : 1);
        return false;
    }
    // Set only after the write succeeded, so that a failed one leaves GetD3dHooksNext with its old
    // answer.
    g_d3dHooksNext = on ? 1 : 0;
    Log("[gfx] d3d_hooks -> %d (applies at the next game start; running %d).", on ? 1 : 0, S().gfx_d3d_hooks ? 1 : 0);
    return true;
}
