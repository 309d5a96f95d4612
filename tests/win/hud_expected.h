#pragma once
// The widescreen HUD's rules worked out for the tests of its record and of its picture.
#include <algorithm>
#include <cmath>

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
