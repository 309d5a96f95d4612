// The gameplay HUD drawn by the stand-in's Direct3D 8 renderer: each group, the coin, the
// radar's two views and the card sparkle's view filled in a colour of its own where the last HUD
// Update and the engine's view set-up after it left them, and the back buffer read back.
//
// The stand-in's model of HUD units (640x480) to pixels of a W x H back buffer, the host's own
// being unknown: HUD units are square, H / 480 pixels each, and HUD x 320 is the window's middle,
// so that the 640 units sit in the central 4:3 part of a wider window (HUD x 0 at its left);
// pixel x = floor(W / 2 + (x - 320) x H / 480 + 0.5), pixel y = floor(y x H / 480 + 0.5).
// In HUD units, each group fills 16 x 8 from its position, the coin 12 x 8 from its HUD x and y
// (only when HUDRender drew it).
// The engine's views are drawn where its view set-up last put their viewports: their fractions
// of the screen's width are of the 640 units (a left of f at HUD x 640 f, a width of f 640 f
// units wide), so that a view translated with the map's frame moves with it and one narrowed is
// drawn that much narrower; their fractions of the screen's height are of the 480 units, the
// vertical offset moving the view down. Their tops and heights are the stand-in's: the radar's
// 3D view from y 360, 80 high, its hole view from 380, 40 high, the card sparkle's view from 10,
// 460 high; what falls outside the window is cut off. The sparkle's view first, the radar's 3D
// view over it, the hole over the 3D view, then the groups and the coin.
//
// Record lines, for every frame drawn after the first Update: "hud_picture" (the frame, the frame
// whose Update it shows, the size, a hash of every pixel, the pixels of no box's colour and not
// the clear colour) and "hud_pixels" for each box (where its colour was found: the smallest
// rectangle holding every such pixel, x1 and y1 past it, -1 for none, and their count).
#include "hud_picture.h"

#include <cmath>
#include <vector>

#include "host.h"

namespace {

constexpr int kGroupW = 16, kGroupH = 8;
constexpr int kCoinW = 12, kCoinH = 8;
// A view's top and height in HUD units.
struct ViewRows {
    int y, h;
};
constexpr ViewRows kMapRows = {360, 80}, kHoleRows = {380, 40}, kSparkleRows = {10, 460};

// Colours of channels 0, 55h, AAh and FFh only, so that every back buffer format tells them apart.
uint32_t Level(int q)
{
    return static_cast<uint32_t>(q * 0x55);
}
uint32_t Colour(int k)
{
    return Level(k >> 4 & 3) << 16 | Level(k >> 2 & 3) << 8 | Level(k & 3);
}
int Quantised(uint32_t rgb)
{
    const auto q = [](uint32_t c) { return static_cast<int>((c * 3 + 127) / 255); };
    return q(rgb >> 16 & 0xFF) << 4 | q(rgb >> 8 & 0xFF) << 2 | q(rgb & 0xFF);
}

struct Scale {
    unsigned w, h;
    int X(double x) const { return static_cast<int>(std::floor(w / 2.0 + (x - 320) * h / 480.0 + 0.5)); }
    int Y(double y) const { return static_cast<int>(std::floor(y * h / 480.0 + 0.5)); }
    HudBox Box(const char* name, uint32_t rgb, int x, int y, int bw, int bh) const
    {
        return {name, rgb, X(x), Y(y), X(x + bw), Y(y + bh)};
    }
    HudBox View(const char* name, uint32_t rgb, const HudNow::View& v, ViewRows rows) const
    {
        const double left = 640.0 * v.left, top = rows.y + 480.0 * v.vertical;
        const auto cut = [](int p, unsigned most) {
            return p < 0 ? 0 : p > static_cast<int>(most) ? static_cast<int>(most) : p;
        };
        return {name, rgb, cut(X(left), w), cut(Y(top), h), cut(X(left + 640.0 * v.width), w), cut(Y(top + rows.h), h)};
    }
};

// Colour 0 is the clear colour (black); the views and the coin take the first after the groups'.
constexpr int kMapColour = HudNow::kMaxGroups + 1, kHoleColour = kMapColour + 1, kCoinColour = kHoleColour + 1,
              kSparkleColour = kCoinColour + 1;

}  // namespace

int HudPictureBoxes(unsigned w, unsigned h, HudBox* out, int max, int* update)
{
    HudNow now;
    if (!HudNowState(&now)) return 0;
    *update = now.update;
    const Scale s{w, h};
    int n = 0;
    const auto add = [&](const HudBox& b) {
        if (n < max) out[n++] = b;
    };
    add(s.View("sparkle", Colour(kSparkleColour), now.sparkle, kSparkleRows));
    add(s.View("map-3d", Colour(kMapColour), now.map3d, kMapRows));
    if (now.hasHole) add(s.View("map-hole", Colour(kHoleColour), now.hole, kHoleRows));
    for (int i = 0; i < now.groups; ++i)
        add(s.Box(now.group[i].name, Colour(i + 1), now.group[i].x, now.group[i].y, kGroupW, kGroupH));
    if (now.coinDrawn) add(s.Box("coin", Colour(kCoinColour), now.coinX, now.coinY, kCoinW, kCoinH));
    return n;
}

void HudPictureRead(int n, int update, unsigned w, unsigned h, const uint32_t* rgb)
{
    HudBox boxes[kHudMaxBoxes];
    int ignored = 0;
    const int count = HudPictureBoxes(w, h, boxes, kHudMaxBoxes, &ignored);
    struct Found {
        int x0 = -1, y0 = -1, x1 = -1, y1 = -1, count = 0;
    };
    int boxOf[64];
    for (int& b : boxOf) b = -1;
    for (int i = 0; i < count; ++i) boxOf[Quantised(boxes[i].rgb)] = i;
    std::vector<Found> found(static_cast<size_t>(count));
    uint32_t hash = 2166136261u;
    int others = 0;
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            const uint32_t p = rgb[static_cast<size_t>(y) * w + x];
            for (int shift = 0; shift < 24; shift += 8) hash = (hash ^ (p >> shift & 0xFF)) * 16777619u;
            const int q = Quantised(p);
            if (q == 0) continue;
            if (boxOf[q] < 0) {
                ++others;
                continue;
            }
            Found& f = found[static_cast<size_t>(boxOf[q])];
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            if (f.count++ == 0) f.x0 = ix, f.y0 = iy, f.x1 = ix + 1, f.y1 = iy + 1;
            if (ix < f.x0) f.x0 = ix;
            if (ix + 1 > f.x1) f.x1 = ix + 1;
            if (iy + 1 > f.y1) f.y1 = iy + 1;
        }
    }
    Record("hud_picture n=%d update=%d w=%u h=%u hash=%08X others=%d", n, update, w, h, hash, others);
    for (int i = 0; i < count; ++i) {
        const Found& f = found[static_cast<size_t>(i)];
        Record("hud_pixels n=%d name=%s rgb=%06X x0=%d y0=%d x1=%d y1=%d count=%d", n, boxes[i].name, boxes[i].rgb, f.x0,
               f.y0, f.x1, f.y1, f.count);
    }
}
