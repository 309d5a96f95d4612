/*
 * Plain arithmetic from a window size to HUD offsets and scales, with no state kept and no calls
 * into the host. The measure from MeasureHud feeds the coin, count, radar and sparkle functions;
 * the booth coin and the bonus prompts take an offset worked out from its edge. An unknown window
 * yields a zero measure, which the functions that take it turn into zero offsets or a scale of 1.
 * ResolveVtordispThunk stands apart and decodes code bytes its caller has already copied.
 */
#include "render/fixes/hud_core.h"

#include <cmath>
#include <cstring>

namespace {

float Clamp(float v, float lo, float hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

bool Known(const HudMeasure& m)
{
    return m.width > 0 && m.height > 0;
}

}  // namespace

HudMeasure MeasureHud(int32_t width, int32_t height)
{
    HudMeasure m{width, height, 0, 0, 0};
    if (!Known(m)) return m;
    // At 1920x1080 the window is 853.33 units wide, so edge is floor(106.67 + 0.5) = 107, mapRight
    // 147 and itemRight 112.
    const double units = static_cast<double>(width) * 480.0 / static_cast<double>(height);
    const double edge = std::floor((units - 640.0) * 0.5 + 0.5);
    m.edge = edge > 0 ? static_cast<int32_t>(edge) : 0;
    if (m.edge >= 1) {
        m.mapRight = m.edge + 40;
        m.itemRight = m.edge + 5;
    }
    return m;
}

int32_t HudCoinTargetX(const HudMeasure& m, bool on, bool reachExtended, int32_t base)
{
    if (!on || m.edge == 0 || !Known(m)) return 0;
    // At 1920x1080 u is (426.67 - 76) / 320 = 1.096, held at 0.99 without the extended reach, and
    // t is 676.
    double u = (static_cast<double>(m.width) * 480.0 / static_cast<double>(m.height) * 0.5 - 76.0) / 320.0;
    if (!reachExtended && u > 0.99) u = 0.99;
    const double t = std::floor((u * 9.0 * 0.0625 + 0.5) * 640.0 + 0.5);
    return t > base ? static_cast<int32_t>(t) : 0;
}

int32_t HudCountFollowsCoinOffset(const HudMeasure& m, bool on, bool reachExtended, bool baseKnown, int32_t base)
{
    if (m.edge < 1) return 0;
    if (!baseKnown) return -5;
    const int32_t g = HudCoinTargetX(m, on, reachExtended, base);
    if (g == 0) return 0;
    // With base 555 and target 676 at 1920x1080, moved is 107.56; less itemRight 112 it rounds to
    // -4, and the result is -10.
    const double moved = static_cast<double>(g - base) * 320.0 * 16.0 / 9.0 / 640.0;
    return static_cast<int32_t>(std::floor(moved - m.itemRight + 0.5)) - 6;
}

bool HudCoinXIsNewBase(bool applied, int32_t current, int32_t lastWritten)
{
    if (!applied) return true;
    return current != lastWritten && (current == 500 || current == 555);
}

int32_t RoundHalfAwayFromZero(double v)
{
    return static_cast<int32_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

HudRadar HudRadarAlignment(const HudMeasure& m, bool on, int32_t mapRight, float minScale, float ringFollow)
{
    HudRadar r{1.0f, 0, mapRight};
    if (!on || !Known(m)) return r;
    // At 1920x1080 e is 0.75, so a ringFollow of 1 leaves a shift of 0.25 x 60 = 15.
    const float e = Clamp((4.0f / 3.0f) / (static_cast<float>(m.width) / static_cast<float>(m.height)), 0.25f, 1.0f);
    r.scale = e > minScale ? e : minScale;
    if (mapRight >= 1) r.shift = RoundHalfAwayFromZero((1.0 - r.scale) * 60.0 - (1.0 - ringFollow) * mapRight);
    r.viewX = mapRight + r.shift;
    return r;
}

HudSparkle HudSparkleCorrection(const HudMeasure& m, bool on, int32_t mode, float minScale, float nudgeX, float nudgeY)
{
    HudSparkle s{1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    const bool known = on && Known(m);
    if (known) {
        const float aspect = static_cast<float>(m.height) * (4.0f / 3.0f) / static_cast<float>(m.width);
        s.scale = std::fmin(1.0f, std::fmax(minScale, aspect));
    }
    switch (mode) {
    case 1: s.leftScale = s.widthScale = s.scale; break;
    case 2: s.widthScale = s.scale; break;
    case 3: s.leftScale = s.scale; break;
    default: break;
    }
    if (mode > 0 && known) {
        s.nudgeX = static_cast<float>(m.height) * nudgeX / (static_cast<float>(m.width) * 480.0f);
        s.nudgeY = -nudgeY / 480.0f;
    }
    return s;
}

float HudSparkleLeft(const HudSparkle& s, float left)
{
    // Scaling about 0.5 keeps the middle of the screen fixed: a left of 0.8 at scale 0.75 becomes
    // 0.725 before the nudge.
    return (left - 0.5f) * s.leftScale + 0.5f + s.nudgeX;
}

float HudSparkleWidth(const HudSparkle& s, float width)
{
    return width * s.widthScale;
}

float HudBoothCoinPosition(int32_t x, int32_t s, bool reachExtended)
{
    float v = (static_cast<float>(x) / 640.0f - 0.5f) * 16.0f / 9.0f;
    if (s != 0) v += static_cast<float>(s) / 320.0f;
    if (!reachExtended && v > 0.99f) v = 0.99f;
    return v;
}

int32_t HudBonusPromptOffset(int32_t edge)
{
    if (edge <= 0) return 0;
    // An edge of 20 gives 110, 107 gives 144 and 200 gives 200.
    const int32_t atLeast = edge > 144 ? edge : 144;
    return atLeast < edge + 90 ? atLeast : edge + 90;
}

uint32_t ResolveVtordispThunk(uint32_t at, const uint8_t* code, size_t size)
{
    if (size < 3 || code[0] != 0x2B || code[1] != 0x49 || code[2] != 0xFC) return 0;
    size_t jump;
    // The index of the E9: three bytes of sub, then three for the short form or six for the long
    // one.
    if (size >= 5 && code[3] == 0x83 && code[4] == 0xE9) jump = 6;
    else if (size >= 5 && code[3] == 0x81 && code[4] == 0xE9) jump = 9;
    else return 0;
    if (size < jump + 5 || code[jump] != 0xE9) return 0;
    int32_t rel;
    std::memcpy(&rel, code + jump + 1, 4);
    // rel32 counts from the byte after the jump, and unsigned wraparound carries a backward jump
    // correctly.
    return at + static_cast<uint32_t>(jump) + 5u + static_cast<uint32_t>(rel);
}
