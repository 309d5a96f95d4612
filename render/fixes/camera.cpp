// Camera scale. Distance and height are written into the host's FollowCam and WalkerCam objects
// when the host sets their target (inline detours on both SetTargets) and when the menu changes
// them (the service pass); the collision probe of both classes is capped at the host's own
// distance (their intersect-radius methods replaced in the method tables), so a camera moved out
// never probes farther than the host meant. The field of view is written into the active
// camera's projection every frame the host has written its own.
#include "render/fixes/camera.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/fixes/camera_core.h"
#include "sim/interp_camera_core.h"

namespace {

// FollowCam::SetTarget, this-call (target): push esi; push edi; mov edi, ecx;
// mov ecx, [esp+0Ch].
constexpr uintptr_t kFollowSetTarget = 0x422AD0;
constexpr uint8_t kFollowSetTargetBytes[] = {0x56, 0x57, 0x8B, 0xF9, 0x8B, 0x4C, 0x24, 0x0C};
// WalkerCam::SetTarget, this-call (target), with an exception frame: push -1;
// push 5E3410h (its handler); mov eax, fs:[0].
constexpr uintptr_t kWalkerSetTarget = 0x42B580;
constexpr uint8_t kWalkerSetTargetBytes[] = {0x6A, 0xFF, 0x68, 0x10, 0x34, 0x5E, 0x00, 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00};

// The classes' method tables and the slot of their intersect radius, with the host's method.
constexpr uint32_t kFollowCamVtable = 0x6152F4;
constexpr uint32_t kWalkerCamVtable = 0x614C8C;
constexpr uintptr_t kFollowProbeSlot = 0x615328;
constexpr uint32_t kFollowProbeMethod = 0x422000;
constexpr uintptr_t kWalkerProbeSlot = 0x614CC0;
constexpr uint32_t kWalkerProbeMethod = 0x42ABB0;

// FollowCam: elevation angle, distance; the flags byte whose bit 0 makes it take them.
constexpr uint32_t kFollowAngle = 0x150, kFollowDistance = 0x154, kFollowFlags = 0x19C;
// WalkerCam: minimum, maximum, angle, current distance; the distance it draws at and a speed
// beside it.
constexpr uint32_t kWalkerMin = 0xF8, kWalkerMax = 0xFC, kWalkerAngle = 0x100, kWalkerCurrent = 0x108,
                   kWalkerDrawn = 0x134, kWalkerDrawnSpeed = 0x138;
constexpr float kFollowProbeFallback = 7.856f, kWalkerProbeFallback = 6.63f;

// SuperCamManager and its active camera; that camera's projection, a tPointCamera.
constexpr uintptr_t kSuperCamManagerSlot = 0x6C906C;
constexpr uint32_t kManagerActiveCamera = 0x8C, kManagerVehicle = 0xB0;
constexpr uint32_t kCameraProjection = 0x4C;
constexpr uint32_t kPointCameraVtable = 0x5F8994;
constexpr uint32_t kProjectionFov = 0x10, kProjectionPlanes = 0x20;

struct CameraScale {
    volatile float fov = 1.0f, distance = 1.0f, height = 1.0f;
    float lastApplied = -1.0f;
    bool installed = false, targetHooks = false, diag = false;
    volatile LONG changes = 0;
    LONG applied = 0;
    uint32_t lastProjection = 0, lastLoggedClass = 0;
    CRITICAL_SECTION lock;
    CameraRecord table[kCameraRecords] = {};
};

CameraScale g;

// The class's values, and the kind they make (0: another object, or values out of range).
int32_t ReadCameraValues(uint32_t camera, CameraValues* out)
{
    *out = CameraValues{};
    uint32_t vtable = 0;
    if (!TryReadDword(camera, &vtable)) return kCameraNone;
    if (vtable == kFollowCamVtable) {
        if (!SafeReadChecked(camera + kFollowAngle, out->v, 2 * sizeof(float))) return kCameraNone;
        return ValidCameraKind(kCameraFollow, *out);
    }
    if (vtable == kWalkerCamVtable) {
        float minMaxAngle[3], current = 0;
        if (!SafeReadChecked(camera + kWalkerMin, minMaxAngle, sizeof minMaxAngle) ||
            !SafeReadChecked(camera + kWalkerCurrent, &current, sizeof current))
            return kCameraNone;
        *out = CameraValues{{minMaxAngle[2], minMaxAngle[0], minMaxAngle[1], current}};
        return ValidCameraKind(kCameraWalker, *out);
    }
    return kCameraNone;
}

int32_t KindNow(uint32_t camera, void*)
{
    CameraValues ignored;
    return ReadCameraValues(camera, &ignored);
}

void WriteFloat(uint32_t at, float v)
{
    SafeWriteChecked(at, &v, sizeof v);
}

// Under the camera lock.
void CameraApplyScale(CameraRecord& r, bool extraWrite)
{
    const CameraValues w = ScaleCameraValues(r.kind, r.base, g.distance, g.height);
    const uint32_t cam = r.camera;
    if (r.kind == kCameraFollow) {
        uint8_t flags = 0;
        if (SafeReadChecked(cam + kFollowFlags, &flags, 1)) {
            flags |= 1;
            SafeWriteChecked(cam + kFollowFlags, &flags, 1);
        }
        WriteFloat(cam + kFollowAngle, w.v[0]);
        WriteFloat(cam + kFollowDistance, w.v[1]);
    } else {
        WriteFloat(cam + kWalkerAngle, w.v[0]);
        WriteFloat(cam + kWalkerMin, w.v[1]);
        WriteFloat(cam + kWalkerMax, w.v[2]);
        WriteFloat(cam + kWalkerCurrent, w.v[3]);
        if (extraWrite) {
            WriteFloat(cam + kWalkerDrawn, w.v[3]);
            WriteFloat(cam + kWalkerDrawnSpeed, 0.0f);
        }
    }
    r.written = w;
}

// The values read become the base when the host has set them since they were written.
bool NoteBase(CameraRecord& r, const CameraValues& read)
{
    const bool fresh = CameraValuesFresh(r.kind, read, r.written);
    if (fresh) r.base = read;
    return fresh;
}

double D(float v)
{
    return v;
}

float ProbeRadius(uint32_t camera, int32_t kind, uint32_t field, float fallback)
{
    float r = fallback;
    if (!SafeReadChecked(camera + field, &r, sizeof r)) r = fallback;
    EnterCriticalSection(&g.lock);
    for (const CameraRecord& rec : g.table) {
        if (rec.camera != camera || rec.kind != kind) continue;
        r = CapProbeRadius(r, true, CameraBaseProbeDistance(kind, rec.base));
        break;
    }
    LeaveCriticalSection(&g.lock);
    return r;
}

// Places one probe-radius replacement in its class's method table, when the slot still holds
// the host's method.
void PlaceProbe(uintptr_t slot, uint32_t expected, void (*detour)(), const char* line)
{
    uint32_t held = 0;
    if (!TryReadDword(slot, &held) || held != expected || !PatchImportSlot(slot, reinterpret_cast<const void*>(detour)))
        Log("%s", line);
}

struct ProjectionWrite {
    uint32_t projection;
    CameraProjection values;
};

void WriteProjection(void* context)
{
    const ProjectionWrite* w = static_cast<const ProjectionWrite*>(context);
    float* fovAspect = reinterpret_cast<float*>(w->projection + kProjectionFov);
    float* planes = reinterpret_cast<float*>(w->projection + kProjectionPlanes);
    for (int i = 0; i < 2; ++i) fovAspect[i] = w->values.fovAspect[i];
    for (int i = 0; i < 10; ++i) planes[i] = w->values.planes[i];
}

}  // namespace

extern "C" {
void* g_followSetTargetTrampoline;
void* g_walkerSetTargetTrampoline;
void __cdecl CameraNoteSetTarget(uint32_t camera, uint32_t target);
float __cdecl FollowCamProbeRadius(uint32_t camera);
float __cdecl WalkerCamProbeRadius(uint32_t camera);
}

// The SetTarget detours: this-call, the target on the stack, popped by the callee (ret 4). The
// host's SetTarget runs first through the trampoline; every register and the flags it leaves are
// kept around the note.
#define CAMERA_SET_TARGET_STUB(stub, trampoline)                                                    \
    extern "C" __attribute__((naked)) void stub()                                                   \
    {                                                                                               \
        __asm__(".intel_syntax noprefix\n"                                                          \
                "push ecx\n"                     /* the camera, for the note */                     \
                "push dword ptr [esp+8]\n"       /* the target, for the host */                     \
                "call dword ptr [_" #trampoline "]\n"                                                \
                "pushfd\n"                                                                          \
                "pushad\n"                                                                          \
                "cld\n"                                                                             \
                "push dword ptr [esp+44]\n"      /* the target */                                   \
                "push dword ptr [esp+40]\n"      /* the camera */                                   \
                "call _CameraNoteSetTarget\n"                                                       \
                "add esp, 8\n"                                                                      \
                "popad\n"                                                                           \
                "popfd\n"                                                                           \
                "lea esp, [esp+4]\n"             /* the camera dropped, the flags kept */           \
                "ret 4\n"                                                                           \
                ".att_syntax prefix\n");                                                            \
    }

CAMERA_SET_TARGET_STUB(FollowCamSetTargetDetour, g_followSetTargetTrampoline)
CAMERA_SET_TARGET_STUB(WalkerCamSetTargetDetour, g_walkerSetTargetTrampoline)

// The intersect-radius replacements: this-call, no arguments, the radius on the x87 stack;
// every general register and the flags as the caller had them.
#define CAMERA_PROBE_STUB(stub, body)                     \
    extern "C" __attribute__((naked)) void stub()         \
    {                                                     \
        __asm__(".intel_syntax noprefix\n"                \
                "pushfd\n"                                \
                "pushad\n"                                \
                "cld\n"                                   \
                "push ecx\n"                              \
                "call _" #body "\n" /* ST(0): the radius */ \
                "add esp, 4\n"                            \
                "popad\n"                                 \
                "popfd\n"                                 \
                "ret\n"                                   \
                ".att_syntax prefix\n");                  \
    }

CAMERA_PROBE_STUB(FollowCamProbeRadiusDetour, FollowCamProbeRadius)
CAMERA_PROBE_STUB(WalkerCamProbeRadiusDetour, WalkerCamProbeRadius)

extern "C" float __cdecl FollowCamProbeRadius(uint32_t camera)
{
    return ProbeRadius(camera, kCameraFollow, kFollowDistance, kFollowProbeFallback);
}

extern "C" float __cdecl WalkerCamProbeRadius(uint32_t camera)
{
    return ProbeRadius(camera, kCameraWalker, kWalkerDrawn, kWalkerProbeFallback);
}

extern "C" void __cdecl CameraNoteSetTarget(uint32_t camera, uint32_t target)
{
    if (!g.installed || !camera) return;
    CameraValues read;
    const int32_t kind = ReadCameraValues(camera, &read);
    if (kind == kCameraNone) return;
    EnterCriticalSection(&g.lock);
    CameraRecord* r = TakeCameraRecord(g.table, camera, KindNow, nullptr);
    if (!r) {
        LeaveCriticalSection(&g.lock);
        return;
    }
    r->kind = kind;
    const bool fresh = NoteBase(*r, read);
    if (g.distance != 1.0f || g.height != 1.0f) CameraApplyScale(*r, false);
    LeaveCriticalSection(&g.lock);
    if (g.diag) {
        const uint32_t manager = SafeReadPtr(kSuperCamManagerSlot);
        const uint32_t vehicle = manager ? SafeReadPtr(manager + kManagerVehicle) : 0;
        Log("[camdiag] SetTarget cam=%p kind=%d target=%p sccVeh=%p vals=(%.3f %.3f %.3f %.3f) fresh=%d",
            reinterpret_cast<void*>(camera), kind, reinterpret_cast<void*>(target), reinterpret_cast<void*>(vehicle),
            D(read.v[0]), D(read.v[1]), D(read.v[2]), D(read.v[3]), fresh ? 1 : 0);
    }
}

void InstallCamera()
{
    InitializeCriticalSection(&g.lock);
    g.installed = true;
    const Settings* s = GetSettings();
    g.diag = s->debug_camera_diag != 0;
    g.fov = ClampCameraFov(s->camera_fov);
    g.distance = ClampCameraDistance(s->camera_distance);
    g.height = ClampCameraHeight(s->camera_height);

    const InlineHookSite follow{kFollowSetTarget, 8, kFollowSetTargetBytes, sizeof kFollowSetTargetBytes,
                                FollowCamSetTargetDetour, &g_followSetTargetTrampoline};
    const bool fcHook = InstallInlineHook(follow);
    if (!fcHook) Log("[camera] FollowCam::SetTarget sig mismatch - car distance/height disabled");
    const InlineHookSite walker{kWalkerSetTarget, 13, kWalkerSetTargetBytes, sizeof kWalkerSetTargetBytes,
                                WalkerCamSetTargetDetour, &g_walkerSetTargetTrampoline};
    const bool wcHook = InstallInlineHook(walker);
    if (!wcHook) Log("[camera] WalkerCam::SetTarget sig mismatch - on-foot distance/height disabled");

    if (fcHook || wcHook) {
        g.targetHooks = true;
        if (fcHook)
            PlaceProbe(kFollowProbeSlot, kFollowProbeMethod, FollowCamProbeRadiusDetour,
                       "[camera] FollowCam intersect-radius slot unexpected - probe cap skipped");
        if (wcHook)
            PlaceProbe(kWalkerProbeSlot, kWalkerProbeMethod, WalkerCamProbeRadiusDetour,
                       "[camera] WalkerCam intersect-radius slot unexpected - probe cap skipped");
    } else {
        g.distance = 1.0f;
        g.height = 1.0f;
    }
    Log("[camera] installed v2 (output-side FOV) fov=%.7f dist=%.2f height=%.2f fcHook=%d wcHook=%d", D(g.fov),
        D(g.distance), D(g.height), fcHook ? 1 : 0, wcHook ? 1 : 0);
}

namespace {

// A menu change of distance or height, given again to every tracked camera. Between frames on
// the main thread: the host's SetTarget stores the values one by one before its detour notes
// them, and the camera's step reads them one by one, so values read or written from another
// thread could land between those stores, take half the host's new values and half ours for a
// fresh base, and scale the scaled half again for as long as that camera keeps its target.
void ApplyCameraChanges()
{
    const LONG changes = g.changes;
    if (changes == g.applied) return;
    EnterCriticalSection(&g.lock);
    for (CameraRecord& r : g.table) {
        if (!r.camera) continue;
        CameraValues read;
        if (ReadCameraValues(r.camera, &read) != r.kind) {
            r = CameraRecord{};
            continue;
        }
        const bool fresh = NoteBase(r, read);
        CameraApplyScale(r, true);
        if (g.diag)
            Log("[camdiag] tick apply cam=%p kind=%d fresh=%d -> (%.3f %.3f %.3f %.3f)", reinterpret_cast<void*>(r.camera),
                r.kind, fresh ? 1 : 0, D(r.written.v[0]), D(r.written.v[1]), D(r.written.v[2]), D(r.written.v[3]));
    }
    LeaveCriticalSection(&g.lock);
    g.applied = changes;
}

}  // namespace

void TickCameraFov()
{
    if (!g.installed) return;
    ApplyCameraChanges();
    const float m = g.fov;
    if (m == 1.0f) {
        g.lastProjection = 0;
        return;
    }
    const uint32_t manager = SafeReadPtr(kSuperCamManagerSlot);
    const uint32_t camera = manager ? SafeReadPtr(manager + kManagerActiveCamera) : 0;
    uint32_t vtable = 0;
    if (!camera || !TryReadDword(camera, &vtable) || !IsFovCameraClass(vtable)) {
        g.lastProjection = 0;
        return;
    }
    const uint32_t projection = SafeReadPtr(camera + kCameraProjection);
    float fovAspect[2];
    if (!projection || SafeReadDword(projection) != kPointCameraVtable ||
        !SafeReadChecked(projection + kProjectionFov, fovAspect, sizeof fovAspect)) {
        g.lastProjection = 0;
        return;
    }
    const float f = fovAspect[0];
    float wider = 0;
    if (!CameraFovToApply(f, m, projection == g.lastProjection, g.lastApplied, &wider)) return;
    ProjectionWrite w{projection, {}};
    if (!ComputeCameraProjection(wider, fovAspect[1], &w.values) || !GuardedCall(WriteProjection, &w)) return;
    g.lastProjection = projection;
    g.lastApplied = wider;
    if (g.diag && vtable != g.lastLoggedClass) {
        g.lastLoggedClass = vtable;
        Log("[camdiag] fov apply vt=%08X tpc=%p %.4f -> %.4f", vtable, reinterpret_cast<void*>(projection), D(f), D(wider));
    }
}

float GetCameraFov()
{
    return g.fov;
}

void SetCameraFov(float value)
{
    g.fov = ClampCameraFov(value);
}

float GetCameraDistance()
{
    return g.distance;
}

void SetCameraDistance(float value)
{
    if (!g.targetHooks) return;
    g.distance = ClampCameraDistance(value);
    InterlockedIncrement(&g.changes);
}

float GetCameraHeight()
{
    return g.height;
}

void SetCameraHeight(float value)
{
    if (!g.targetHooks) return;
    g.height = ClampCameraHeight(value);
    InterlockedIncrement(&g.changes);
}

bool IsCameraFovConsole()
{
    return IsConsoleCameraFov(g.fov);
}

float GetConsoleCameraFov()
{
    return kConsoleCameraFov;
}
