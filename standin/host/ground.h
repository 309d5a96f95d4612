#pragma once
// The ground under the stand-in's trees, as its ground query answers (fixes.cpp) and as tests
// work out what a shadow on it should be. Slopes rise along the unit direction (0.6, 0.8) of
// x and z from a height of 3 m at the origin.
#include <cmath>
#include <cstring>
#include <string>

namespace ground {

enum class Kind {
    Flat,    // 3 m everywhere
    Slope,   // a plane of `degrees`
    Cliff,   // the plane, but 5 m lower beyond 1 m past the trunk along x
    Corner,  // 3 m at the trunk and in the corner below it, 8 m lower elsewhere: 3 samples agree
    None,    // no ground anywhere
    NaN,     // ground at the trunk; every other query answers a height that is not a number
    Huge,    // ... a height of 1e20
};

struct Ground {
    Kind kind = Kind::Flat;
    float degrees = 0;
};

// "flat", "slope:DEG", "cliff:DEG", "corner", "none", "nan", "huge".
inline Ground Parse(const std::string& text)
{
    Ground g;
    const std::string name = text.substr(0, text.find(':'));
    if (text.find(':') != std::string::npos) g.degrees = static_cast<float>(atof(text.c_str() + text.find(':') + 1));
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"flat", Kind::Flat},     {"slope", Kind::Slope}, {"cliff", Kind::Cliff}, {"corner", Kind::Corner},
                 {"none", Kind::None},     {"nan", Kind::NaN},     {"huge", Kind::Huge}};
    for (const auto& k : kinds)
        if (name == k.name) g.kind = k.kind;
    return g;
}

constexpr float kBase = 3.0f;
constexpr float kDirX = 0.6f, kDirZ = 0.8f;

// The slope's gradient: the height rises by this much per metre along (0.6, 0.8).
inline double Gradient(const Ground& g)
{
    return g.kind == Kind::Slope || g.kind == Kind::Cliff ? std::tan(g.degrees * 3.14159265358979 / 180.0) : 0.0;
}

inline float PlaneAt(const Ground& g, float x, float z)
{
    return kBase + static_cast<float>(Gradient(g) * (kDirX * x + kDirZ * z));
}

// What the ground query answers at (x, z) while the tree at (tx, tz) asks; false: no ground.
inline bool HeightAt(const Ground& g, float x, float z, float tx, float tz, float* h)
{
    const bool trunk = std::fabs(x - tx) < 0.01f && std::fabs(z - tz) < 0.01f;
    switch (g.kind) {
    case Kind::None: return false;
    case Kind::NaN: *h = trunk ? kBase : std::nanf(""); return true;
    case Kind::Huge: *h = trunk ? kBase : 1e20f; return true;
    case Kind::Corner: *h = trunk || (x - tx <= 0.5f && z - tz <= -1.0f) ? kBase : kBase - 8.0f; return true;
    case Kind::Cliff: *h = PlaneAt(g, x, z) - (x - tx > 1.0f ? 5.0f : 0.0f); return true;
    default: *h = PlaneAt(g, x, z); return true;
    }
}

// The stand-in's trees, each at (x, z).
constexpr float kTrees[][2] = {{10.0f, 20.0f}, {-30.0f, 5.0f}, {0.0f, -12.0f}};
constexpr int kTreeCount = 3;

}  // namespace ground
