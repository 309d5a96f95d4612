#pragma once
// The widescreen HUD's rules worked out for the tests of its record and of its picture.
#include <algorithm>
#include <cmath>
#include <string>

namespace hudrules {

// The stand-in's groups and their retail places (standin/host/hud.cpp), and where the layout
// moves each: to the left edge (-edge), with the map (+mapRight), with the collected item
// (+itemRight), back from it (-itemRight), with the coin, or not at all.
enum class Move { None, Left, Map, Item, ItemBack, Coin };
struct GroupRow {
    const char* name;
    int x, y;
    Move move;
};
inline const GroupRow kGroups[] = {
    {"overlay0", 24, 24, Move::Left},     {"overlay1", 24, 60, Move::Left},     {"overlay2", 24, 96, Move::Left},
    {"overlay3", 280, 24, Move::Left},    {"overlay4", 24, 132, Move::Left},    {"overlay5", 24, 168, Move::Left},
    {"overlay6", 300, 200, Move::None},   {"overlay7", 24, 204, Move::Left},    {"overlay8", 320, 240, Move::None},
    {"overlay9", 320, 260, Move::None},   {"overlay10", 320, 280, Move::None},  {"overlay11", 200, 400, Move::Left},
    {"overlay12", 500, 340, Move::Map},   {"handler3", 40, 440, Move::Left},    {"handler7", 40, 420, Move::Left},
    {"card", 470, 60, Move::Item},        {"card18", 470, 90, Move::ItemBack},  {"card2C", 470, 110, Move::ItemBack},
    {"coin1C", 560, 30, Move::Coin},
};
constexpr int kRetailCoinX = 555;

// The layout's rules worked out here: the extra HUD units on each side of a W x H client area.
struct Wide {
    int edge, mapRight, itemRight;
    int coinX;        // where the coin's x goes (its base when it stays)
    int countOffset;  // the group that follows the coin
    int radarX;       // the radar views' translation
};

inline Wide Expected(int w, int h)
{
    Wide r{};
    const double hudWidth = w * 480.0 / h;
    r.edge = std::max(0, static_cast<int>(std::floor((hudWidth - 640) * 0.5 + 0.5)));
    r.mapRight = r.edge >= 1 ? r.edge + 40 : 0;
    r.itemRight = r.edge >= 1 ? r.edge + 5 : 0;
    r.coinX = kRetailCoinX;
    if (r.edge >= 1) {
        // the coin's reach is extended in the stand-in: no cap at 0.99
        const double u = (hudWidth * 0.5 - 76) / 320;
        const int t = static_cast<int>(std::floor((u * 9 * 0.0625 + 0.5) * 640 + 0.5));
        if (t > kRetailCoinX) r.coinX = t;
        r.countOffset = r.coinX == kRetailCoinX
                            ? 0
                            : static_cast<int>(std::floor((r.coinX - kRetailCoinX) * 320.0 * 16 / 9 / 640 -
                                                          r.itemRight + 0.5)) - 6;
        const double scale = std::max(0.75, std::min(1.0, std::max(0.25, (4.0 / 3) / (static_cast<double>(w) / h))));
        const double shift = (1 - scale) * 60 - (1 - 0.892) * r.mapRight;
        r.radarX = r.mapRight + static_cast<int>(shift < 0 ? -std::floor(-shift + 0.5) : std::floor(shift + 0.5));
    }
    return r;
}

// The stand-in's engine views (standin/host/hud.cpp): the radar's 3D view at 500 HUD units, 100
// wide, its hole view at 530, 40 wide, neither with a vertical offset; the card sparkle's (620 x
// 460) at 10 with a vertical offset of 0.025. The viewport takes fractions of the screen's width:
// left + translation, both / 640, and width / 640.
struct ViewRule {
    double left, width, vertical;
};
struct ViewPlace {
    int left, width;  // HUD units
};
constexpr ViewPlace kMap3dPlace{500, 100}, kHolePlace{530, 40};
inline const ViewRule kMap3dRetail{500.0 / 640, 100.0 / 640, 0.0};
inline const ViewRule kHoleRetail{530.0 / 640, 40.0 / 640, 0.0};
inline const ViewRule kSparkleRetail{10.0 / 640, 620.0 / 640, 0.025};

struct ViewCase {
    int w, h;
    int mode = 1;            // [hud] card_sparkle_fix
    double minScale = 0.75;  // [hud] radar_min_scale
    bool on = true;          // [hud] gameplay_widescreen
};

// The radar by the rules: e = (4/3) / (W/H) in 0.25..1, the scale never below the least; the
// shift (1 - scale) x 60 - (1 - 0.892) x mapRight, halves away from zero, with the map's frame.
struct RadarRule {
    double scale;
    int viewX;
};

inline RadarRule Radar(const ViewCase& c)
{
    if (!c.on) return {1.0, 0};
    const Wide e = Expected(c.w, c.h);
    const double aspect = std::min(1.0, std::max(0.25, (4.0 / 3) / (static_cast<double>(c.w) / c.h)));
    const double scale = std::max(c.minScale, aspect);
    if (e.mapRight < 1) return {scale, 0};
    const double shift = (1 - scale) * 60 - (1 - 0.892) * e.mapRight;
    return {scale, e.mapRight + static_cast<int>(shift < 0 ? -std::floor(-shift + 0.5) : std::floor(shift + 0.5))};
}

// A radar view's viewport: moved by the radar's translation, narrowed by its scale.
inline ViewRule RadarView(const ViewCase& c, ViewPlace place)
{
    const RadarRule r = Radar(c);
    return {(place.left + r.viewX) / 640.0, place.width / 640.0 * r.scale, 0.0};
}

// The card sparkle by the rules: s = min(1, max(least, H x (4/3) / W)); mode 1 both scaled, 2 the
// width, 3 the left; the left about the screen's middle; nudges H x -16 / (W x 480) and -10 / 480
// for a mode above 0 (the vertical offset written either way).
struct SparkleRule {
    double scale;
    ViewRule view;
    double nudgeX;
};

inline SparkleRule Sparkle(const ViewCase& c)
{
    const double s = c.on ? std::min(1.0, std::max(c.minScale, c.h * (4.0 / 3) / c.w)) : 1.0;
    const double leftScale = c.mode == 1 || c.mode == 3 ? s : 1.0, widthScale = c.mode == 1 || c.mode == 2 ? s : 1.0;
    const bool nudged = c.mode > 0 && c.on;
    const double nx = nudged ? c.h * -16.0 / (c.w * 480.0) : 0.0, ny = nudged ? -10.0 / 480 : 0.0;
    return {s, {(kSparkleRetail.left - 0.5) * leftScale + 0.5 + nx, kSparkleRetail.width * widthScale, ny}, nx};
}

// The stand-in host held before frame K until the card sparkle's line is out: from then on the
// viewport hook has the poll's correction.
inline std::string SparkleWait(int frame)
{
    return " --hud-wait \"" + std::to_string(frame) + ":log:[hud] card sparkle view: \"";
}

inline int OffsetOf(Move m, const Wide& e)
{
    switch (m) {
    case Move::None: return 0;
    case Move::Left: return -e.edge;
    case Move::Map: return e.mapRight;
    case Move::Item: return e.itemRight;
    case Move::ItemBack: return -e.itemRight;
    case Move::Coin: return e.countOffset;
    }
    return 0;
}

}  // namespace hudrules
