#pragma once
// Options that act only when their feature installs at start-up (the HD fonts, the HD menu
// pictures, the HUD light-bar and gold styles, the HD world icons, the Direct3D hooks
// themselves): their features read the settings record once. The menu shows and changes these
// live copies, which its writer saves for the next start; changing one has no effect on the
// running game.
#include <cstdint>

// From InstallGfx: the live copies from the settings record, then ClearMasterSwitchForNextStart.
void TakeNextStartOptions();
// The master switch holds for one run only: `[art] master_off`, read from the file as it is
// now, is written back to 0 when it reads otherwise.
void ClearMasterSwitchForNextStart();

int32_t GetHdFonts();
int32_t GetHdMenuArt();
int32_t GetHudLightBar();
int32_t GetHudGold();
uint8_t GetHdWorldIcons();
bool GetD3dHooksNext();
void SetHdFonts(int32_t value);
void SetHdMenuArt(int32_t value);
void SetHudLightBar(int32_t value);
void SetHudGold(int32_t value);
void SetHdWorldIcons(uint8_t value);
// Writes [gfx] d3d_hooks at once when it changes; false (the old value kept, and a line) when
// veltra.ini could not be written.
bool SetD3dHooksNext(bool on);
