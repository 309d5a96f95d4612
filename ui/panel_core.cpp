#include "ui/panel_core.h"

#include <algorithm>
#include <cmath>

float RoundedRectDistance(float x, float y, float w, float h, float r)
{
    r = std::max(0.0f, std::min(r, std::min(w, h) * 0.5f));
    // How far the point lies past the straight part of each side; inside the corner squares
    // both are set and the distance is to the corner's arc.
    float tx = 0, ty = 0;
    if (x < r) tx = r - x;
    else if (x > w - r) tx = x - (w - r);
    if (y < r) ty = r - y;
    else if (y > h - r) ty = y - (h - r);
    if (tx > 0 && ty > 0) return r - std::sqrt(tx * tx + ty * ty);
    // Along a side (or outside past one): the nearest straight edge.
    return std::min(std::min(x, w - x), std::min(y, h - y));
}
