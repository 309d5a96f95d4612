#pragma once
// What every panel drawn over the game shares, without Windows: the distance to a rounded
// rectangle's edge, from which corners, soft edges and borders are shaded. The notices use it
// now; the menu's panel will too.

// Signed distance of the point (x, y) from the edge of the rectangle [0, w] x [0, h] with round
// corners of radius r: positive inside, negative outside. Pixels are shaded at their centres
// (x + 0.5, y + 0.5), so a pixel whose centre lies on the edge is half covered. A radius larger
// than half the shorter side is taken as that half.
float RoundedRectDistance(float x, float y, float w, float h, float r);
