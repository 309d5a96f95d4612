/*
 * Plain arithmetic for two full-screen passes; the only state is the BlurShock that the caller
 * keeps between frames. BlurShockFrame caps the strength, BlurBlend turns that and the frame time
 * into a weight, and BlurAlphaByte makes it the alpha for BlurQuad's vertices. The grade functions
 * keep nothing.
 */
#include "render/effects/post_core.h"

#include <cmath>

BlurShockResult BlurShockFrame(BlurShock& s, float strength)
{
    if (!std::isfinite(strength) || strength <= 0.001f) {
        if (!s.active) return {BlurShockStep::Idle, 0.0f, 0, 0.0f};
        // Copied out before the reset below clears the count and peak.
        const BlurShockResult ended{BlurShockStep::Ended, 0.0f, s.frames, s.peak};
        s = {};
        return ended;
    }
    const float a = strength < 1.0f ? strength : 1.0f;
    BlurShockStep step = BlurShockStep::Running;
    if (!s.active) {
        s.active = 1;
        s.frames = 0;
        s.peak = a;
        step = BlurShockStep::Started;
    }
    ++s.frames;
    if (a > s.peak) s.peak = a;
    return {step, a, s.frames, s.peak};
}

double BlurFrameSeconds(int64_t now, int64_t last, int64_t frequency)
{
    if (now <= 0 || last <= 0 || frequency <= 0) return 1.0 / 60.0;
    const double dt = static_cast<double>(now - last) / static_cast<double>(frequency);
    // A counter that ran backwards gives a negative time, which also lands on 0.001.
    return dt < 0.001 ? 0.001 : dt > 0.1 ? 0.1 : dt;
}

double BlurBlend(float strength, double dt)
{
    // The exponent keeps the fade per second equal at any frame rate: strength 1 gives 0.55 at
    // 1/60 s, 0.3025 at 1/30 s.
    const double b = std::pow(static_cast<double>(strength) * 0.55, dt * 60.0);
    return b < 0.95 ? b : 0.95;
}

uint32_t BlurAlphaByte(double blend)
{
    return static_cast<uint32_t>(blend * 255.0);
}

float BlurZoom(uint32_t height)
{
    return static_cast<float>(height) / 480.0f * 0.9f;
}

void BlurQuad(uint32_t width, uint32_t height, uint32_t colour, BlurVertex out[4])
{
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float zoom = BlurZoom(height);
    const float du = zoom / w, dv = zoom / h;
    // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift lines texels up
    // with pixels.
    out[0] = {-0.5f, -0.5f, 0.0f, 1.0f, colour, du, dv};
    out[1] = {w - 0.5f, -0.5f, 0.0f, 1.0f, colour, 1.0f - du, dv};
    out[2] = {-0.5f, h - 0.5f, 0.0f, 1.0f, colour, du, 1.0f - dv};
    out[3] = {w - 0.5f, h - 0.5f, 0.0f, 1.0f, colour, 1.0f - du, 1.0f - dv};
}

void GradeQuad(uint32_t width, uint32_t height, GradeVertex out[4])
{
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    out[0] = {-0.5f, -0.5f, 0.0f, 1.0f, 0.0f, 0.0f};
    out[1] = {w - 0.5f, -0.5f, 0.0f, 1.0f, 1.0f, 0.0f};
    out[2] = {-0.5f, h - 0.5f, 0.0f, 1.0f, 0.0f, 1.0f};
    out[3] = {w - 0.5f, h - 0.5f, 0.0f, 1.0f, 1.0f, 1.0f};
}

double GradeCurve(double t, double k)
{
    // Black and white stay put; t = 0.5 with k = 57/255 gives about 0.444.
    return t - k * t * (1.0 - t);
}

double GradeStrength(int channel)
{
    return static_cast<double>((kGradeTextureFactor >> (16 - 8 * channel)) & 0xFFu) / 255.0;
}
