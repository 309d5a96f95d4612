#pragma once
// The gameplay HUD as the Direct3D 8 renderer draws it (hud_picture.cpp): where each of its
// groups, the coin, the radar's two views and the card sparkle's view stand in pixels, in their own colours, and what the
// back buffer showed afterwards.
#include <cstdint>

// What the last HUD Update left (hud.cpp), in HUD units (640x480).
struct HudNow {
    static constexpr int kMaxGroups = 32;
    int update = 0;  // the frame whose Update left it
    int groups = 0;
    struct Group {
        const char* name;
        int32_t x, y;
    } group[kMaxGroups];
    int32_t coinX = 0, coinY = 0;
    bool coinDrawn = false;
    // A viewport as the engine's view set-up last left it: fractions of the screen's width (the
    // left and the width) and of its height (the vertical offset).
    struct View {
        float left = 0, width = 0, vertical = 0;
    } map3d, hole, sparkle;
    bool hasHole = false;  // whether the CHudMap has its hole view
};
// False until an Update has run.
bool HudNowState(HudNow* out);

// A filled rectangle of the picture, in pixels of a w x h back buffer: x0..x1-1, y0..y1-1.
struct HudBox {
    const char* name;
    uint32_t rgb;  // 0xRRGGBB
    int x0, y0, x1, y1;
};
// The most boxes a picture has: the groups, the coin and the three views.
constexpr int kHudMaxBoxes = HudNow::kMaxGroups + 4;
// Whether the HUD is drawn (--hud with the Direct3D 8 renderer).
bool HudDraws();
// The boxes to fill, in drawing order (the later over the earlier); 0 before the first Update.
// *update is the frame whose Update the boxes show.
int HudPictureBoxes(unsigned w, unsigned h, HudBox* out, int max, int* update);
// The frame's back buffer read back (0xRRGGBB, w x h, rows top down): each box's colour found
// where, and the whole picture's hash, recorded.
void HudPictureRead(int n, int update, unsigned w, unsigned h, const uint32_t* rgb);
