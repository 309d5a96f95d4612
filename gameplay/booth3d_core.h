#pragma once
// The phone-booth 3D cars' maths, Windows-free: where a car's model is placed on the pedestal
// (centred on its box, standing on it), the scale that keeps it inside the booth's view at every
// turn of the pedestal, which way a preview object goes, what the booth's update shows, and the
// style the menu stores. The Windows side (booth3d.cpp) reads the box, the radius and the
// screen's fields from the host and hands the answers back.

#include <cstdint>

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

// Whether a preview object takes the host's model path (listed and loaded as a 3D model) rather
// than its picture path: every kind but a car does, as in the host; a car only when it carries
// a PreviewWindow (its field at +0xAC set).
bool TakesModelPath(int kind, bool hasWindow);

// A drawable's virtual-base offset the hooks follow: -256..256; anything else is refused.
bool VirtualBaseOffsetOk(int32_t offset);

// What the booth's update does with its 3D objects once the host's update ran, for a screen
// with a PreviewWindow: the two drawables beside it shown while the screen runs (state 2) and
// hidden otherwise; the window hidden when the screen does not run, shown when it runs with the
// value at +0xA0 at 0 or 1, and left as it is otherwise.
enum class WindowStep { Hide, Show, Leave };
struct UpdateStep {
    bool showSides;
    WindowStep window;
};
constexpr int kRunning = 2;
UpdateStep DecideUpdate(int32_t state, int32_t a0);

// The install line's words for the style.
const char* StyleWords(int style);

// At most this many scale lines are logged a run.
constexpr long kScaleLines = 64;

}  // namespace booth3d
