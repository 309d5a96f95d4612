/*
 * Decides whether a switch out of the loading context waits, and works out the prompt's size,
 * place and opacity. Each attempt goes through LoadContBeforeInputs first; only the answer
 * ReadInputs leads on to LoadContAfterInputs. Both work on the caller's LoadContHold, so the state
 * of a hold lives outside these functions.
 */
#include "gameplay/loadcont_core.h"

#include <cmath>

const LoadContPromptPicture LoadContPromptStyles[kLoadContStyleCount] = {
    {"loadcont_keys.png", 153, 24},      // keyboard and mouse: [ENTER] CONTINUE
    {"loadcont_xbox.png", 112, 28},      // a green A button, CONTINUE
    {"loadcont_ps2.png", 115, 28},       // a dark button with a blue cross, CONTINUE
    {"loadcont_gamecube.png", 115, 28},  // that pad's green A button, CONTINUE
};

bool LoadContLoadBegins(int32_t current, int32_t next)
{
    return next == kLoadContLoadingContext && current != kLoadContLoadingContext;
}

bool LoadContAttemptHoldable(int32_t current, int32_t next)
{
    if (current != kLoadContLoadingContext) return false;
    for (int32_t level : kLoadContLevelContexts)
        if (next == level) return true;
    return false;
}

LoadContAnswer LoadContBeforeInputs(LoadContHold& hold, const LoadContAttempt& a)
{
    if (!a.enabled || a.bonusWarp || !LoadContAttemptHoldable(a.current, a.next)) {
        hold.holding = false;
        return LoadContAnswer::Go;
    }
    if (!hold.holding) {
        // Ending a hold clears only `holding`, so the other fields are stale here and must all be
        // set again.
        hold.holding = true;
        hold.armed = false;
        hold.holdStartMs = a.nowMs;
        hold.drawsAtStart = a.drawCount;
        return LoadContAnswer::Started;
    }
    // Unsigned: the tick count's wrap still gives the time since the start.
    if (a.drawCount == hold.drawsAtStart && a.nowMs - hold.holdStartMs > kLoadContNoDrawMs) {
        hold.holding = false;
        return LoadContAnswer::GaveUp;
    }
    return LoadContAnswer::ReadInputs;
}

bool LoadContAfterInputs(LoadContHold& hold, uint32_t nowMs, bool pressed, bool* pressedGo, uint32_t* heldMs)
{
    *pressedGo = false;
    *heldMs = nowMs - hold.holdStartMs;
    if (!hold.armed) {
        // A key still down from before the hold (Enter from the menu) must be let go first.
        if (!pressed && *heldMs > kLoadContArmMs) hold.armed = true;
        // The attempt that arms the hold still waits, so a press counts from the next attempt on.
        return true;
    }
    if (!pressed) return true;
    hold.holding = false;
    *pressedGo = true;
    return false;
}

int LoadContPromptStyle(int32_t style)
{
    return style < 0 || style >= kLoadContStyleCount ? 1 : static_cast<int>(style);
}

uint32_t LoadContPowerOfTwo(uint32_t n)
{
    // The bound in the loop keeps the shift from wrapping p to 0 and never ending; an n above
    // 0x80000000 gives 0x80000000.
    uint32_t p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

LoadContGeometry LoadContPlace(uint32_t screenW, uint32_t screenH, uint32_t width, uint32_t height, uint32_t texW,
                               uint32_t texH)
{
    LoadContGeometry g{};
    // On 1920 x 1080, s is 2.25: a 153 x 24 picture becomes 344.25 x 54, with y = 994.5 and y0 =
    // 993.5.
    const float s = static_cast<float>(screenH) / 480.0f;
    g.w = static_cast<float>(width) * s;
    g.h = static_cast<float>(height) * s;
    g.x = (static_cast<float>(screenW) - g.w) * 0.5f;
    g.y = static_cast<float>(screenH) - g.h - 14.0f * s;
    g.x0 = std::floor(g.x) - 0.5f;
    g.y0 = std::floor(g.y) - 0.5f;
    // A width of 153 fills 612 texels of a 1024 texture, so umax is about 0.598.
    g.umax = texW ? static_cast<float>(width * 4) / static_cast<float>(texW) : 0.0f;
    g.vmax = texH ? static_cast<float>(height * 4) / static_cast<float>(texH) : 0.0f;
    return g;
}

float LoadContPulse(uint32_t tMs)
{
    const double turn = static_cast<double>(tMs) / 1200.0 * 2.0 * 3.14159265358979323846;
    return static_cast<float>(std::sin(turn) * 0.175 + 0.825);
}

uint32_t LoadContPulseColour(uint32_t tMs)
{
    // The fraction is cut off: 210 at 0 ms, 255 at 300 ms, 165 at 900 ms.
    const uint32_t alpha = static_cast<uint32_t>(LoadContPulse(tMs) * 255.0f);
    return (alpha << 24) | 0x00FFFFFFu;
}
