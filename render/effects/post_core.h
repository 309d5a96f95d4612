#pragma once
// The end-of-scene post-effects' rules without Windows: the shock blur's timing, blend and
// quad, its shock state, and the colour grade's quad and the curve it draws. The device side
// (post.cpp) reads the host and the device and hands the values here.
#include <cstdint>

// ---- shock blur

// What the host's shock strength does to the blur's state, frame by frame.
struct BlurShock {
    uint8_t active;
    int32_t frames;  // frames rendered in this shock
    float peak;
};
enum class BlurShockStep {
    Idle,     // no shock, none running
    Ended,    // the shock that ran is over: its frame count and peak are in the result
    Started,  // a shock's first frame: it only seeds
    Running,  // a later frame of the shock: it blends
};
struct BlurShockResult {
    BlurShockStep step;
    float strength;  // capped at 1
    int32_t frames;  // Ended: the shock's frames
    float peak;      // Ended: its peak
};
// A strength that is not finite, or 0.001 or less, is no shock.
BlurShockResult BlurShockFrame(BlurShock& s, float strength);

// Seconds since the last pass from two counter readings, limited to 0.001..0.1; 1/60 when
// either reading (or the frequency) is missing.
double BlurFrameSeconds(int64_t now, int64_t last, int64_t frequency);
// min(0.95, (strength x 0.55) ^ (dt x 60)).
double BlurBlend(float strength, double dt);
uint32_t BlurAlphaByte(double blend);  // blend x 255, truncated
inline uint32_t BlurVertexColour(uint32_t alphaByte)
{
    return alphaByte << 24 | 0xFFFFFFu;
}
// The magnification in pixels for a target `height` high.
float BlurZoom(uint32_t height);

// XYZRHW | DIFFUSE | TEX1.
constexpr uint32_t kBlurFvf = 0x144;
struct BlurVertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(BlurVertex) == 28, "the device reads 28-byte vertices");
// The strip over a W x H target, sampling the feedback texture inset by the zoom.
void BlurQuad(uint32_t width, uint32_t height, uint32_t colour, BlurVertex out[4]);

// ---- colour grade

// The per-channel strengths as the stages' texture factor: k = 0x12, 0x24, 0x39 over 255.
constexpr uint32_t kGradeTextureFactor = 0xFF122439u;
// XYZRHW | TEX1.
constexpr uint32_t kGradeFvf = 0x104;
struct GradeVertex {
    float x, y, z, rhw, u, v;
};
static_assert(sizeof(GradeVertex) == 24, "the device reads 24-byte vertices");
void GradeQuad(uint32_t width, uint32_t height, GradeVertex out[4]);
// What the stages make of a channel value t (0..1) with strength k: t - k t (1 - t).
double GradeCurve(double t, double k);
// The strength of channel 0 red, 1 green, 2 blue, from the texture factor.
double GradeStrength(int channel);
