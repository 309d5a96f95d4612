/*
 * Arithmetic and decisions on plain values, with no state kept between calls. CarScale ties the
 * maths together: it takes BaseScale's answer and, where the car's box is known, searches below it
 * with CarFitsView. That test relies on the box sitting as PlaceOffsets leaves a car, centred on x
 * and z with its bottom at y = 0.
 */
#include "gameplay/booth3d_core.h"

#include <cmath>

namespace booth3d {

namespace {

constexpr float kPitch = 0.34906587f;  // the booth camera's 20 degrees
constexpr int kTurns = 48;
constexpr float kPi = 3.14159265358979f;

}  // namespace

Offsets PlaceOffsets(const Box& box, bool car)
{
    Offsets o{0.0f, -box.minY, 0.0f};
    if (car) {
        o.x = -(box.minX + box.maxX) / 2.0f;
        o.z = -(box.minZ + box.maxZ) / 2.0f;
    }
    return o;
}

float BaseScale(float radius)
{
    // The radius after scaling: it grows more slowly than the real one and is held to 2.6..4.6, so
    // a radius of 2.95 gives 3.6 / 2.95, about 1.22.
    const float grown = 3.6f * std::pow(radius / 2.95f, 0.4f);
    return std::fmin(4.6f, std::fmax(2.6f, grown)) / radius;
}

bool CarFitsView(float s, float dx, float dy, float dz)
{
    const float cp = std::cos(kPitch), sp = std::sin(kPitch);
    for (int k = 0; k < kTurns; ++k) {
        // Steps of 7.5 degrees, so 48 make a full turn.
        const float h = static_cast<float>(k) * kPi / 24.0f;
        const float c = std::cos(h), sn = std::sin(h);
        for (int corner = 0; corner < 8; ++corner) {
            const float x = (corner & 1) ? dx / 2 : -dx / 2;
            const float z = (corner & 2) ? dz / 2 : -dz / 2;
            const float y = (corner & 4) ? dy : 0.0f;
            const float Y = y * s - 3.73f;
            const float Z = (z * c - x * sn) * s + 8.19f;
            const float depth = Z * cp - Y * sp;
            // The negated comparisons make a NaN fail as well, and this one keeps the divisions
            // below off a zero or negative depth.
            if (!(depth > 0.1f)) return false;
            // v shrinks as a corner rises, so this bounds the top edge only.
            const float v = 0.5f - ((Z * sp + Y * cp) / depth) / 0.849f;
            if (!(v >= 0.014705882f)) return false;
            const float u = ((z * sn + x * c) * s) / depth / 1.1330404f + 0.5f;
            if (!(u >= 0.011019284f && u <= 0.9889807f)) return false;
        }
    }
    return true;
}

Scale CarScale(float radius, bool car, bool justPlaced, float dx, float dy, float dz, float hostConstant)
{
    if (!(radius > 0.0f)) return {1.0f, false};
    if (!car) return {hostConstant / radius, false};
    const float base = BaseScale(radius);
    if (!justPlaced || dx <= 0.0f || dy <= 0.0f || dz <= 0.0f || CarFitsView(base, dx, dy, dz)) return {base, false};
    // Bisection: `high` starts at a scale known not to fit, and `best` holds the largest that did.
    float low = 0.0f, high = base, best = 0.0f;
    for (int step = 0; step < 24; ++step) {
        const float mid = (low + high) / 2.0f;
        if (CarFitsView(mid, dx, dy, dz)) {
            best = mid;
            low = mid;
        } else {
            high = mid;
        }
    }
    // If no step fitted, the base scale is used and not reported as shrunk.
    const float value = best > 0.0f ? best : base;
    return {value, value < base * 0.999f};
}

int ClampStyle(int style)
{
    return style < 0 ? 0 : style >= 3 ? 2 : style;
}

bool TakesModelPath(int kind, bool hasWindow)
{
    return kind != kCarKind || hasWindow;
}

bool VirtualBaseOffsetOk(int32_t offset)
{
    return offset >= -256 && offset <= 256;
}

UpdateStep DecideUpdate(int32_t state, int32_t a0)
{
    const bool running = state == kRunning;
    if (!running) return {false, WindowStep::Hide};
    return {true, a0 == 0 || a0 == 1 ? WindowStep::Show : WindowStep::Leave};
}

const char* StyleWords(int style)
{
    switch (style) {
    case 2:
        return "ON";
    case 1:
        return "off - [gameplay] booth_style = 1, enhanced pictures";
    default:
        return "off - [gameplay] booth_style = 0";
    }
}

}  // namespace booth3d
