#pragma once
// The arithmetic of camera interpolation: the pose between two steps, what may be drawn, the
// field of view's history and the projection values that go with it, the type-information
// check that finds the followed vehicle, the fixed flight-recorder rings and the camera CSV's
// rows. No Windows header: host values arrive as arguments, so the same code runs in the DLL
// and in the native tests.
#include <cstddef>
#include <cstdint>

struct Vec3 {
    float x, y, z;
};

struct CameraPose {
    Vec3 position, target, up;
};

// The phase of the frame being drawn: 0 the step before the latest, 1 the latest, a little
// beyond either end extrapolated; 0 without a nominal step.
float RenderPhaseFromMs(double phaseMs, double nominalMs);

// Each of the nine floats at `phase` between the two poses.
CameraPose BlendPose(const CameraPose& previous, const CameraPose& latest, float phase);

// Finite and within +-1e9 in every component: anything else is no place a camera can be.
bool VectorUsable(const Vec3& v);
// A pose the host can draw: every vector usable and the camera not looking from its target.
bool PoseDrawable(const CameraPose& pose);
float SquaredDistance(const Vec3& a, const Vec3& b);
// A move between two steps too long to be motion: a cut, drawn without blending.
bool IsCameraJump(const Vec3& previous, const Vec3& latest);

// The captured poses after each step.
struct PoseHistory {
    CameraPose latest{}, previous{};
    bool haveLatest = false, havePrevious = false;
};
void PoseCaptured(PoseHistory& history, const CameraPose& pose);
// The pose for the frame: blended while two are captured, else the latest. False with none.
bool PoseToDraw(const PoseHistory& history, float phase, CameraPose* out);

// The field of view captured after each step.
bool FovUsable(float fov);
struct FovHistory {
    float latest = 0, previous = 0;
    bool have = false, havePrevious = false;
};
// After a step: `changed` when the step changed the camera or its field of view. The first
// capture is taken as it stands; a change of more than 0.1 rad is a cut and is not blended
// across.
void FovCaptured(FovHistory& history, bool changed, float fov);
// The field of view for the frame; false when none is captured.
bool FovToDraw(const FovHistory& history, float phase, float* out);

// What the camera holds for its field of view: the view at +16 (field of view, aspect) and
// the ten projection floats at +32, the first of them the view factor.
struct CameraProjection {
    float fovAspect[2];
    float planes[10];
};
// False, and nothing to write, for a field of view or aspect outside what the host draws or
// a result that is not finite.
bool ComputeCameraProjection(float fov, float aspect, CameraProjection* out);

// The host compiler's run-time type information: the decorated class name read from the type
// descriptor (at most this many bytes), and the offset of the sub-object within its complete
// object from the complete-object locator.
constexpr size_t kTypeNameBytes = 23;
// The vehicle that `target` is part of, or 0 when the name is not the host's Vehicle class or
// the offset is larger than any sub-object of it.
uint32_t VehicleFromTypeInfo(uint32_t target, uint32_t subObjectOffset, const char (&name)[kTypeNameBytes]);

// A fixed ring of the latest entries, read oldest first.
template <class T, uint32_t N>
struct FlightRing {
    T entries[N];
    uint32_t next = 0;  // where the next entry goes
    uint32_t fill = 0;  // up to N
    void Add(const T& entry)
    {
        entries[next] = entry;
        next = (next + 1) % N;
        if (fill < N) fill += 1;
    }
    // The i-th entry from the oldest, for i below fill.
    const T& Oldest(uint32_t i) const { return entries[(fill == N ? next + i : i) % N]; }
};

// One row of veltra_cam.csv.
struct CamCsvRow {
    char kind;         // 'S' step capture, 'F' render frame, 'C' camera switch or jump
    long long micros;  // since the file was opened
    uint32_t step;     // the capture count for 'S', else the step number
    bool hasPhase;
    float phase;
    uint32_t camera;
    Vec3 position, target;
    uint32_t superCameraVtable;
    float fov;
};
extern const char kCamCsvHeader[];
// The row and its line end; the FormatString result.
int FormatCamCsvRow(char* out, size_t size, const CamCsvRow& row);
