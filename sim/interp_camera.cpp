#include "sim/interp_camera.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/text_file.h"
#include "sim/interp_body.h"
#include "sim/interp_camera_core.h"
#include "sim/interp_shadow.h"
#include "sim/interp_state.h"

namespace {

// SuperCamManager, through the host's pointer to it.
constexpr uintptr_t kSuperCamManagerSlot = 0x6C906C;
constexpr uint32_t kManagerSuperCamera = 140;  // the active super-camera; only its method table is read
constexpr uint32_t kManagerCamera = 172;       // the active camera
constexpr uint32_t kManagerTarget = 176;       // the object the camera follows

// tPointCamera, the only camera whose layout is known.
constexpr uint32_t kPointCameraVtable = 0x5F8994;
constexpr uint32_t kCamFov = 16;         // float, rad; the aspect follows it
constexpr uint32_t kCamAspect = 20;
constexpr uint32_t kCamProjection = 32;  // ten floats, the view factor first
constexpr uint32_t kCamPoseMark = 200;   // a byte of the camera's, cleared with every pose we write
constexpr uint32_t kCamPose = 204;       // position, target, up

constexpr uint32_t kTraceSteps = 95;
constexpr int kTargetLinesMax = 8;

static_assert(sizeof(CameraPose) == 36, "the pose is the camera's nine floats at +204 as they stand");
static_assert(sizeof(Vec3) == 12);

struct StepEntry {
    uint32_t step;
    Vec3 position, target;
};

struct WriteEntry {
    uint32_t step;
    float phase;
    Vec3 position;
};

struct InterpCameraState {
    bool on = false;
    PoseHistory pose;
    FovHistory fov;
    // noted when the step began, to tell whether the step changed the camera
    uint32_t stepCamera = 0;
    float stepFov = 0;
    // the pair the last GetActiveCamera saw
    uint32_t lastCamera = 0, lastTarget = 0;
    // what the render pass wrote, for the restore, and the host's view values it replaced
    uint32_t writtenCamera = 0;
    CameraPose written{};
    bool viewWritten = false;
    CameraProjection writtenView{}, hostView{};
    uint32_t captures = 0, renderPasses = 0;
    volatile uint32_t cameraWrites = 0;  // zeroed by the dump on the service thread
    uint32_t writingPasses = 0;
    uint32_t traceCountdown = 0;
    FlightRing<StepEntry, 1024> stepRecorder;
    FlightRing<WriteEntry, 512> writeRecorder;
    uint32_t loggedTargetVtable = 0;
    int targetLines = 0;
};

InterpCameraState g;

struct CameraCsv {
    TextFile file;
    bool tried = false;
    LARGE_INTEGER start{}, frequency{};
};

CameraCsv g_csv;

const Settings& S()
{
    return *GetSettings();
}

unsigned long Ul(uint32_t v)
{
    return v;
}

// The manager's active camera and target, when the camera is a point camera. No side effects:
// any thread may ask.
bool ReadActiveCamera(uint32_t* camera, uint32_t* target)
{
    const uint32_t manager = SafeReadPtr(kSuperCamManagerSlot);
    if (!manager) return false;
    const uint32_t cam = SafeReadPtr(manager + kManagerCamera);
    if (!cam || SafeReadPtr(cam) != kPointCameraVtable) return false;
    uint32_t tgt = 0;
    if (!TryReadDword(manager + kManagerTarget, &tgt)) return false;
    *camera = cam;
    *target = tgt;
    return true;
}

bool ReadPose(uint32_t camera, CameraPose* pose)
{
    return SafeReadChecked(camera + kCamPose, pose, sizeof *pose);
}

bool ReadFloat(uint32_t host, float* out)
{
    return SafeReadChecked(host, out, sizeof *out);
}

void MarkPoseWritten(uint32_t camera)
{
    const uint8_t zero = 0;
    SafeWriteChecked(camera + kCamPoseMark, &zero, 1);
}

bool OpenCameraCsv()
{
    if (g_csv.tried) return IsTextFileOpen(g_csv.file);
    g_csv.tried = true;
    char path[MAX_PATH];
    // A row per step and per frame must not wait on the disk: they gather in 1 MB of memory.
    constexpr size_t kBuffer = 1 << 20;
    if (BuildDllPath(path, sizeof path, "veltra_cam.csv") < 0 || !OpenTextFile(g_csv.file, path, kBuffer, true))
        return false;
    WriteTextFile(g_csv.file, kCamCsvHeader);
    WriteTextFile(g_csv.file, "\n");
    QueryPerformanceFrequency(&g_csv.frequency);
    QueryPerformanceCounter(&g_csv.start);
    Log("[camcsv] recording every camera step and frame to veltra_cam.csv; t_us = 0 is now.");
    return true;
}

void CsvRow(char kind, uint32_t step, bool hasPhase, float phase, uint32_t camera, const Vec3& position, const Vec3& target)
{
    if (!S().debug_cam_csv || !OpenCameraCsv()) return;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    CamCsvRow row{};
    row.kind = kind;
    row.micros = g_csv.frequency.QuadPart ? (now.QuadPart - g_csv.start.QuadPart) * 1000000 / g_csv.frequency.QuadPart : 0;
    row.step = step;
    row.hasPhase = hasPhase;
    row.phase = phase;
    row.camera = camera;
    row.position = position;
    row.target = target;
    const uint32_t superCamera = SafeReadPtr(SafeReadPtr(kSuperCamManagerSlot) + kManagerSuperCamera);
    row.superCameraVtable = superCamera ? SafeReadPtr(superCamera) : 0;
    if (!ReadFloat(camera + kCamFov, &row.fov)) row.fov = 0;
    char line[256];
    if (FormatCamCsvRow(line, sizeof line, row) >= 0) WriteTextFile(g_csv.file, line);
}

void StartTrace()
{
    g.traceCountdown = kTraceSteps;
}

// The target's class, through the host compiler's type information: the locator sits in the
// slot before the method table, and names the class and where this sub-object lies in it.
uint32_t ResolveVehicle(uint32_t target, uint32_t* vtableOut)
{
    const uint32_t vtable = SafeReadPtr(target);
    *vtableOut = vtable;
    if (!vtable) return 0;
    const uint32_t locator = SafeReadPtr(vtable - 4);
    if (!locator) return 0;
    uint32_t offset = 0;
    if (!TryReadDword(locator + 4, &offset)) return 0;
    const uint32_t descriptor = SafeReadPtr(locator + 12);
    if (!descriptor) return 0;
    char name[kTypeNameBytes];
    if (!SafeReadChecked(descriptor + 8, name, sizeof name)) return 0;
    return VehicleFromTypeInfo(target, offset, name);
}

}  // namespace

uint32_t VehicleOfCameraTarget(uint32_t target)
{
    uint32_t vtable = 0;
    return target ? ResolveVehicle(target, &vtable) : 0;
}

namespace {

void ResolveCameraVehicle(uint32_t target)
{
    if (!target) {
        InterpStateSetCameraVehicle(0, 0);
        return;
    }
    uint32_t vtable = 0;
    const uint32_t vehicle = ResolveVehicle(target, &vtable);
    InterpStateSetCameraVehicle(target, vehicle);
    if (vtable != g.loggedTargetVtable && g.targetLines < kTargetLinesMax) {
        g.loggedTargetVtable = vtable;
        g.targetLines += 1;
        Log("[interp] supercam target %08X vtable=%08X -> %s", target, vtable,
            vehicle ? "Vehicle subobject" : "not a Vehicle - no smoothing");
    }
}

void DropCaptured()
{
    g.pose = PoseHistory{};
    g.fov = FovHistory{};
}

// The field of view and the projection values that go with it, for the frame. The host's own
// values are kept first, for the restore; a camera whose values cannot be read is left alone.
void DrawFieldOfView(uint32_t camera, float phase)
{
    static_assert(kCamAspect == kCamFov + sizeof(float), "the aspect is the second float of the view");
    float fov = 0;
    CameraProjection host, draw;
    if (!FovToDraw(g.fov, phase, &fov) || !SafeReadChecked(camera + kCamFov, host.fovAspect, sizeof host.fovAspect) ||
        !SafeReadChecked(camera + kCamProjection, host.planes, sizeof host.planes) ||
        !ComputeCameraProjection(fov, host.fovAspect[1], &draw))
        return;
    const bool view = SafeWriteChecked(camera + kCamFov, draw.fovAspect, sizeof draw.fovAspect);
    const bool planes = SafeWriteChecked(camera + kCamProjection, draw.planes, sizeof draw.planes);
    if (!view && !planes) return;
    g.hostView = host;
    g.writtenView = draw;
    g.viewWritten = true;
}

// Writes the pose between the last two steps into the active camera; false when nothing was
// written. `target` gets the object the camera follows.
bool DrawCamera(float phase, bool traceThisPass, uint32_t* target)
{
    uint32_t camera = 0;
    if (!GetActiveCamera(&camera, target)) return false;
    // A switch seen here has just dropped the history: the other camera's pose is not drawn
    // into this one.
    CameraPose draw;
    if (!PoseToDraw(g.pose, phase, &draw) || !PoseDrawable(draw)) return false;
    if (!SafeWriteChecked(camera + kCamPose, &draw, sizeof draw)) return false;
    MarkPoseWritten(camera);
    g.cameraWrites = g.cameraWrites + 1;
    g.writtenCamera = camera;
    g.written = draw;
    DrawFieldOfView(camera, phase);

    CsvRow('F', GetInterpStepNumber(), g.pose.havePrevious, phase, camera, draw.position, draw.target);
    if (traceThisPass)
        Log("camtrace frame WE pos=(%.1f,%.1f,%.1f) tgt=(%.1f,%.1f,%.1f) phase=%.2f", draw.position.x, draw.position.y,
            draw.position.z, draw.target.x, draw.target.y, draw.target.z, phase);
    g.writingPasses += 1;
    if (g.writingPasses % 4 == 0) g.writeRecorder.Add(WriteEntry{GetInterpStepNumber(), phase, draw.position});
    return true;
}

}  // namespace

bool GetActiveCamera(uint32_t* camera, uint32_t* target)
{
    uint32_t cam = 0, tgt = 0;
    if (!ReadActiveCamera(&cam, &tgt)) return false;
    if (cam != g.lastCamera || tgt != g.lastTarget) {
        if (S().debug_cam_trace) {
            Log("cam: SWITCH cam %08X->%08X tgt %08X->%08X step=%lu", g.lastCamera, cam, g.lastTarget, tgt,
                Ul(GetInterpStepNumber()));
            StartTrace();
        }
        DropCaptured();
        CsvRow('C', GetInterpStepNumber(), false, 0, cam, Vec3{}, Vec3{});
        g.lastCamera = cam;
        g.lastTarget = tgt;
    }
    *camera = cam;
    *target = tgt;
    return true;
}

void InterpBeginStep(uint32_t totalSteps)
{
    InterpStateBeginStep(totalSteps + 1);
    const uint32_t manager = SafeReadPtr(kSuperCamManagerSlot);
    const uint32_t camera = manager ? SafeReadPtr(manager + kManagerCamera) : 0;
    float fov = 0;
    if (camera && ReadFloat(camera + kCamFov, &fov)) {
        g.stepCamera = camera;
        g.stepFov = fov;
    } else {
        g.stepCamera = 0;
        g.stepFov = 0;
    }
}

void InterpEndStep()
{
    InterpStateEndStep();
}

void InterpCaptureStep()
{
    if (!g.on) return;
    uint32_t camera = 0, target = 0;
    CameraPose pose;
    if (!GetActiveCamera(&camera, &target) || !ReadPose(camera, &pose)) {
        g.pose.haveLatest = g.pose.havePrevious = false;
        return;
    }
    PoseCaptured(g.pose, pose);

    float fov = 0;
    if (ReadFloat(camera + kCamFov, &fov) && FovUsable(fov))
        FovCaptured(g.fov, camera != g.stepCamera || fov != g.stepFov, fov);

    g.captures += 1;
    const CameraPose& latest = g.pose.latest;
    CsvRow('S', g.captures, false, 0, camera, latest.position, latest.target);

    if (g.pose.havePrevious && IsCameraJump(g.pose.previous.position, latest.position)) {
        g.pose.havePrevious = false;
        CsvRow('C', GetInterpStepNumber(), false, 0, camera, latest.position, latest.target);
        if (S().debug_cam_trace) {
            Log("cam: SNAP dist=%.1f step=%lu", std::sqrt(SquaredDistance(g.pose.previous.position, latest.position)),
                Ul(GetInterpStepNumber()));
            StartTrace();
        }
    }

    if (g.traceCountdown) {
        g.traceCountdown -= 1;
        if (g.traceCountdown % 10 == 0)
            Log("camtrace step=%lu GAME pos=(%.1f,%.1f,%.1f) tgt=(%.1f,%.1f,%.1f) havePrev=%d", Ul(GetInterpStepNumber()),
                latest.position.x, latest.position.y, latest.position.z, latest.target.x, latest.target.y, latest.target.z,
                g.pose.havePrevious ? 1 : 0);
    }

    g.stepRecorder.Add(StepEntry{GetInterpStepNumber(), latest.position, latest.target});
}

void InterpRenderFrame(double phaseMs, double nominalMs, uint32_t totalSteps)
{
    const float phase = RenderPhaseFromMs(phaseMs, nominalMs);
    g.renderPasses += 1;
    InterpStateRenderFrame(totalSteps, phase);
    const bool traceThisPass = g.traceCountdown && g.renderPasses % 64 == 0;

    if (!g.on || !g.pose.haveLatest) {
        if (traceThisPass)
            Log("camtrace WE skip-write (haveCur=%d) step=%lu", g.pose.haveLatest ? 1 : 0,
                Ul(GetInterpStepNumber()));
        InterpStateSetCameraVehicle(0, 0);
        return;
    }
    // The vehicle is only as current as the pass that wrote the camera: a frame that did not
    // may follow another object, or one the host has freed.
    uint32_t target = 0;
    if (!DrawCamera(phase, traceThisPass, &target)) {
        InterpStateSetCameraVehicle(0, 0);
        return;
    }
    ResolveCameraVehicle(target);
}

void InterpRestoreCamera()
{
    const uint32_t camera = g.writtenCamera;
    if (!camera) return;
    g.writtenCamera = 0;
    const bool viewWritten = g.viewWritten;
    g.viewWritten = false;
    if (SafeReadPtr(camera) != kPointCameraVtable) return;
    // Only what still holds exactly what was written gets the host's value back: any other
    // value is the host's own, newer than ours.
    if (viewWritten) {
        PutBackIfUnchanged(camera + kCamFov, g.writtenView.fovAspect, g.hostView.fovAspect, sizeof g.hostView.fovAspect);
        PutBackIfUnchanged(camera + kCamProjection, g.writtenView.planes, g.hostView.planes, sizeof g.hostView.planes);
    }
    if (!g.pose.haveLatest) return;
    CameraPose held;
    if (!ReadPose(camera, &held)) return;
    if (memcmp(&held.position, &g.written.position, sizeof held.position) != 0 ||
        memcmp(&held.target, &g.written.target, sizeof held.target) != 0)
        return;
    if (!SafeWriteChecked(camera + kCamPose, &g.pose.latest, sizeof g.pose.latest)) return;
    MarkPoseWritten(camera);
}

void SetCameraInterp(bool on)
{
    g.on = on;
    if (on) return;
    // The real pose goes back before the captured one is forgotten: the host must not step
    // from, or draw, the pose of a render phase.
    InterpRestoreCamera();
    DropCaptured();
    g.lastCamera = g.lastTarget = 0;
    // No render pass resolves it any more.
    InterpStateSetCameraVehicle(0, 0);
}

bool IsCameraInterpOn()
{
    return g.on;
}

bool GetCameraPosition(float out[3])
{
    if (g.on && g.pose.haveLatest) {
        const Vec3 p = g.pose.latest.position;
        out[0] = p.x, out[1] = p.y, out[2] = p.z;
        return true;
    }
    uint32_t camera = 0, target = 0;
    Vec3 p;
    if (!ReadActiveCamera(&camera, &target) || !SafeReadChecked(camera + kCamPose, &p, sizeof p) || !VectorUsable(p))
        return false;
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
    return true;
}

bool GetInterpolatedCamera(float position[3], float target[3], float* fov)
{
    if (!g.pose.haveLatest) return false;
    const CameraPose& l = g.pose.latest;
    position[0] = l.position.x, position[1] = l.position.y, position[2] = l.position.z;
    target[0] = l.target.x, target[1] = l.target.y, target[2] = l.target.z;
    *fov = g.fov.have ? g.fov.latest : 0.0f;
    return true;
}

bool GetGameCamera(float position[3], float target[3])
{
    uint32_t camera = 0, tgt = 0;
    float v[6];
    if (!ReadActiveCamera(&camera, &tgt) || !SafeReadChecked(camera + kCamPose, v, sizeof v)) return false;
    memcpy(position, v, 12);
    memcpy(target, v + 3, 12);
    return true;
}

bool GetGameCameraViewFactor(float* out)
{
    uint32_t camera = 0, target = 0;
    float v = 0;
    if (!ReadActiveCamera(&camera, &target) || !ReadFloat(camera + kCamProjection, &v)) return false;
    if (!(v > 0.05f && v < 50.0f)) return false;
    *out = v;
    return true;
}

void DumpInterpStats()
{
    uint32_t poses = 0, props = 0;
    InterpTakeWriteCounts(&poses, &props);
    uint32_t shadows = 0, cameraCarShadows = 0;
    InterpShadowTakeCounts(&shadows, &cameraCarShadows);
    Log("interp writes since last dump: camera=%lu poses=%lu props=%lu shadows=%lu (%lu the camera car's, taken as "
        "already smooth); props re-seeded after an object change: %lu",
        Ul(g.cameraWrites), Ul(poses), Ul(props), Ul(shadows), Ul(cameraCarShadows), Ul(InterpPropReseeds()));
    g.cameraWrites = 0;
    const uint32_t steps = g.stepRecorder.fill;
    Log("--- cam flight recorder: %u stepped poses ---", steps);
    for (uint32_t i = 0; i < steps; ++i) {
        const StepEntry& e = g.stepRecorder.Oldest(i);
        Log("crec %lu (%.1f,%.1f,%.1f)->(%.1f,%.1f,%.1f)", Ul(e.step), e.position.x, e.position.y, e.position.z, e.target.x,
            e.target.y, e.target.z);
    }
    const uint32_t writes = g.writeRecorder.fill;
    Log("--- cam writes (every 4th frame): %u ---", writes);
    for (uint32_t i = 0; i < writes; ++i) {
        const WriteEntry& e = g.writeRecorder.Oldest(i);
        Log("cwr s=%lu ph=%.2f (%.1f,%.1f,%.1f)", Ul(e.step), e.phase, e.position.x, e.position.y, e.position.z);
    }
    Log("--- end flight recorder ---");
    InterpDumpPropSlots();
}

void CloseCameraCsv()
{
    CloseTextFile(g_csv.file);
}
