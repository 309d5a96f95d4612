#pragma once
// The phone booth's view as the rules give it, in double precision, for the tests of the booth
// cars' scale: whether a box of sizes dx, dy, dz at scale s stays in view at every one of the 48
// turns of the pedestal (every corner), and a car's base scale at its radius. Windows-free.
#include <algorithm>
#include <cmath>

namespace boothview {

inline bool Fits(double s, double dx, double dy, double dz)
{
    const double pi = 3.14159265358979323846;
    const double p = 20.0 * pi / 180.0;
    for (int k = 0; k < 48; ++k) {
        const double h = k * pi / 24.0, c = std::cos(h), sn = std::sin(h);
        for (double x : {-dx / 2, dx / 2})
            for (double z : {-dz / 2, dz / 2})
                for (double y : {0.0, dy}) {
                    const double Y = y * s - 3.73, Z = (z * c - x * sn) * s + 8.19;
                    const double depth = Z * std::cos(p) - Y * std::sin(p);
                    if (depth <= 0.1) return false;
                    const double v = 0.5 - ((Z * std::sin(p) + Y * std::cos(p)) / depth) / 0.849;
                    if (v < 0.014705882) return false;
                    const double u = ((z * sn + x * c) * s) / depth / 1.1330404 + 0.5;
                    if (u < 0.011019284 || u > 0.9889807) return false;
                }
    }
    return true;
}

inline double Base(double radius)
{
    return std::min(4.6, std::max(2.6, 3.6 * std::pow(radius / 2.95, 0.4))) / radius;
}

}  // namespace boothview
