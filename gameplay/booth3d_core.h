#pragma once
// The phone-booth 3D cars' maths, Windows-free: where a car's model is placed on the pedestal
// (centred on its box, standing on it), the scale that keeps it inside the booth's view at every
// turn of the pedestal, and the style the menu stores. The Windows side (booth3d.cpp, not built
// yet) reads the box and the radius from the host's frame and hands the answers back.

namespace booth3d {

constexpr int kCarKind = 46;  // a preview object of this kind is a car

struct Box {
    float minX, minY, minZ, maxX, maxY, maxZ;
};
struct Offsets {
    float x, y, z;
};
// The three offsets passed to the PreviewWindow: (0, -min y, 0) for another kind, as the host has
// them; a car is centred on x and z as well.
Offsets PlaceOffsets(const Box& box, bool car);

// The base scale of a car of bounding radius `radius` (above 0).
float BaseScale(float radius);
// Whether a box of sizes dx, dy, dz at scale s stays within the view at all 48 turns.
bool CarFitsView(float s, float dx, float dy, float dz);

struct Scale {
    float value;
    bool shrunk;  // below base x 0.999: the log line says so
};
// The scale for the object: `car` when it is a car, `justPlaced` when it is the car the
// placement remembered (with its box sizes); `hostConstant` the host's own constant / radius
// is for anything else.
Scale CarScale(float radius, bool car, bool justPlaced, float dx, float dy, float dz, float hostConstant);

// The menu's style: below 0 gives 0, 3 or more gives 2.
int ClampStyle(int style);

}  // namespace booth3d
