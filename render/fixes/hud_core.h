#pragma once
// The widescreen HUD layout's arithmetic without Windows: the extra HUD units on each side of a
// window, the edge groups' offsets, the coin counter's target, the radar's scale and shift, the
// card sparkle's correction, the phone-booth coin and the bonus-game prompts, and the
// this-adjusting thunks that lead to a Drawable's methods. All in the host's 640x480 HUD units.
#include <cstddef>
#include <cstdint>

// The window measure: edge = max(0, floor((W x 480 / H - 640) x 0.5 + 0.5)); mapRight = edge + 40
// and itemRight = edge + 5 when edge is at least 1, else 0. W or H of 0 is unknown: all 0.
struct HudMeasure {
    int32_t width, height;
    int32_t edge, mapRight, itemRight;
};
HudMeasure MeasureHud(int32_t width, int32_t height);

// The coin counter's X for a base X: the target t, or 0 to leave the base (the layout off, edge 0,
// the window unknown, or t not right of the base). Without the extended reach the counter's
// fraction of the screen stops at 0.99.
int32_t HudCoinTargetX(const HudMeasure& m, bool on, bool reachExtended, int32_t base);
// The offset of the group whose count follows the coin: 0 for edge 0, -5 while no base coin X is
// known, 0 when the coin stays, else floor((target - base) x 320 x 16/9 / 640 - itemRight + 0.5) - 6.
int32_t HudCountFollowsCoinOffset(const HudMeasure& m, bool on, bool reachExtended, bool baseKnown, int32_t base);
// Whether the coin X read now becomes the base: nothing applied yet, or the host has rewritten it
// (it differs from the value last written) with one of its own layout's values, 500 or 555.
bool HudCoinXIsNewBase(bool applied, int32_t current, int32_t lastWritten);

// The radar at `mapRight` (0 while the layout is off): its width scale e = (4/3) / (W/H) held in
// 0.25..1 and never below the minimum; the shift (1 - scale) x 60 - (1 - ringFollow) x mapRight to
// the nearest whole unit, halves away from zero, when mapRight is at least 1. Off or the window
// unknown: scale 1, shift 0.
struct HudRadar {
    float scale;
    int32_t shift;
    int32_t viewX;  // mapRight + shift
};
HudRadar HudRadarAlignment(const HudMeasure& m, bool on, int32_t mapRight, float minScale, float ringFollow);
// Nearest whole number, halves away from zero.
int32_t RoundHalfAwayFromZero(double v);

// The card sparkle view's correction by `card_sparkle_fix` (0..3), from the scale
// s = min(1, max(minScale, H x (4/3) / W)) (1 when off or the window unknown).
struct HudSparkle {
    float scale;
    float leftScale, widthScale;
    float nudgeX, nudgeY;
};
HudSparkle HudSparkleCorrection(const HudMeasure& m, bool on, int32_t mode, float minScale, float nudgeX, float nudgeY);
// What the viewport gets for the sparkle view: its left (left - 0.5) x leftScale + 0.5 + nudgeX
// and its width times the width scale.
float HudSparkleLeft(const HudSparkle& s, float left);
float HudSparkleWidth(const HudSparkle& s, float width);

// The phone booth's coin: (x / 640 - 0.5) x 16 / 9, plus s / 320 when s is not 0, held at 0.99
// unless the reach is extended.
float HudBoothCoinPosition(int32_t x, int32_t s, bool reachExtended);
// The bonus game's prompts: min(max(144, e), e + 90) for an edge e above 0, else 0.
int32_t HudBonusPromptOffset(int32_t edge);

// The target of a this-adjusting thunk: code `2B 49 FC` (sub ecx, [ecx-4]), then `83 E9 ib` or
// `81 E9 id`, then `E9 rel32`; `code` holds the bytes at host address `at`. 0 when the bytes are
// not such a thunk (or too few).
uint32_t ResolveVtordispThunk(uint32_t at, const uint8_t* code, size_t size);
