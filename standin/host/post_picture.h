#pragma once
// The pictures the stand-in's Direct3D 9 frame draws for effects that rework the whole frame
// (render_post9.cpp), shared with the tests that compute what each pixel must become: every
// colour is a Clear of a rectangle, so the frame holds exactly these values before any effect.
#include <cstdint>

struct PostRect {
    unsigned x0, y0, x1, y1;
};

constexpr unsigned kPostAlpha = 0x5A;  // the alpha of every colour drawn
constexpr int kPostLevelCount = 16;
constexpr int kPostLevels[kPostLevelCount] = {0, 17, 34, 51, 68, 85, 102, 119, 128, 153, 170, 187, 204, 221, 238, 255};
constexpr uint32_t kPostBarColour = 0xFFFFFFFFu;

// Row 0 grey, 1 red alone, 2 green alone, 3 blue alone; level i of kPostLevels.
inline uint32_t PostBandColour(int row, int i)
{
    const uint32_t v = static_cast<uint32_t>(kPostLevels[i]);
    const uint32_t r = row == 0 || row == 1 ? v : 0, g = row == 0 || row == 2 ? v : 0, b = row == 0 || row == 3 ? v : 0;
    return kPostAlpha << 24 | r << 16 | g << 8 | b;
}
inline PostRect PostBand(unsigned width, unsigned height, int row, int i)
{
    const unsigned w = width / kPostLevelCount, h = height / 4;
    return {static_cast<unsigned>(i) * w, static_cast<unsigned>(row) * h, static_cast<unsigned>(i + 1) * w,
            static_cast<unsigned>(row + 1) * h};
}
// The solid picture's colour in frame n.
inline uint32_t PostSolidColour(int n)
{
    const uint32_t r = static_cast<uint32_t>(n * 37 + 20) & 0xFF, g = static_cast<uint32_t>(n * 71 + 90) & 0xFF,
                   b = static_cast<uint32_t>(n * 113 + 160) & 0xFF;
    return kPostAlpha << 24 | r << 16 | g << 8 | b;
}
// The bar one frame draws over the solid picture: right of the centre, the frame's full height.
inline PostRect PostBar(unsigned width, unsigned height)
{
    return {width * 3 / 4, 0, width * 3 / 4 + width / 16, height};
}
