// The stand-in's car and on-foot cameras: the manager's active camera (+0x8C) made a FollowCam,
// a WalkerCam, one of the three other cameras of play or a camera of a class the system does not
// list, with the world's point camera at its +0x4C. Host code's SetTarget (0x422AD0, 0x42B580)
// gives a camera the class's base values; each step the host places the point camera by the
// camera's distance and angle and asks the camera's intersect radius through its method table.
//
// The stand-in's model where the host's own is not known: the point camera stands at the distance
// from a point 1 m above the car, raised by the angle, behind the car along its heading; a
// WalkerCam stands at its +0x134, which each step takes its current distance (+0x108) held
// between its minimum and maximum. Without --cam-class the manager's camera is the plain object
// it always was.
//
// Options:
//   --cam-class KIND       follow, walker, a (0x61553C), b (0x61504C), c (0x6151F4) or unlisted
//   --cam-base A,D         a FollowCam's base angle (rad) and distance (default 0.4, 6)
//   --walker-base A,N,X,C  a WalkerCam's base angle, minimum, maximum and current distance
//                          (default 0.3, 2, 8, 5)
//   --cam-live N           N more live cameras of the class are given a target after the active
//                          one when the camera is built (at most 15)
//   --cam-set-target-at K  at world step K the host sets the active camera's target again
//   --cam-rebuild-at K     at world step K the host frees the active camera (its method table
//                          word overwritten) and builds it anew in other memory, with a target
// Record lines: "cam_class", "set_target" for every SetTarget call with what came back (the
// registers the caller keeps, EAX the camera, EDX the target and ECX 0C0C0C0Ch as the host leaves
// them; the flags; how far the stack moved; the x87 depth), "cam_place" with the values each step
// placed the camera by, "probe" with each intersect radius asked and what came back around it,
// "cam_rebuild", and at the end "camobj" for every camera object made.
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host.h"

extern "C" void* standin_camera_calls[2];
extern "C" uint32_t host_vt_FollowCam[], host_vt_WalkerCam[], host_vt_CameraA[], host_vt_CameraB[], host_vt_CameraC[];
extern "C" uint8_t host_FollowCam_SetTarget[], host_WalkerCam_SetTarget[];

namespace {

enum class Kind { None, Follow, Walker, A, B, C, Unlisted };

constexpr uint32_t kPointCamera = 0x4C, kTarget = 0x1A0;
constexpr uint32_t kFollowAngle = 0x150, kFollowDistance = 0x154, kFollowFlags = 0x19C;
constexpr uint32_t kWalkerMin = 0xF8, kWalkerMax = 0xFC, kWalkerAngle = 0x100, kWalkerCurrent = 0x108,
                   kWalkerDrawn = 0x134, kWalkerSpeed = 0x138;
constexpr uint32_t kProbeSlot = 0x34;
constexpr uint32_t kFreed = 0xFEEEFEEE;
constexpr size_t kPool = 16;

struct alignas(4) ClassCamera {
    uint8_t b[0x1A8];
    float F(uint32_t at) const
    {
        float v;
        memcpy(&v, b + at, 4);
        return v;
    }
    void SetF(uint32_t at, float v) { memcpy(b + at, &v, 4); }
    uint32_t D(uint32_t at) const
    {
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    }
    void SetD(uint32_t at, uint32_t v) { memcpy(b + at, &v, 4); }
};

const uint32_t g_unlistedMethods[16] = {};

struct Script {
    Kind kind = Kind::None;
    float followBase[2] = {0.4f, 6.0f};
    float walkerBase[4] = {0.3f, 2.0f, 8.0f, 5.0f};
    int live = 0;
    std::vector<uint32_t> setTargetAt, rebuildAt;
};

Script g_script;
ClassCamera g_pool[kPool];
size_t g_made;
ClassCamera* g_active;
uint32_t g_target;

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

uint32_t VtableOf(Kind k)
{
    switch (k) {
    case Kind::Follow: return Addr(host_vt_FollowCam);
    case Kind::Walker: return Addr(host_vt_WalkerCam);
    case Kind::A: return Addr(host_vt_CameraA);
    case Kind::B: return Addr(host_vt_CameraB);
    case Kind::C: return Addr(host_vt_CameraC);
    default: return Addr(g_unlistedMethods);
    }
}

const char* NameOf(Kind k)
{
    static const char* const kNames[] = {"none", "follow", "walker", "a", "b", "c", "unlisted"};
    return kNames[static_cast<int>(k)];
}

Kind ParseKind(const char* text)
{
    for (int i = 1; i <= 6; ++i)
        if (!strcmp(text, NameOf(static_cast<Kind>(i)))) return static_cast<Kind>(i);
    return Kind::None;
}

bool Has(const std::vector<uint32_t>& list, uint32_t step)
{
    for (uint32_t s : list)
        if (s == step) return true;
    return false;
}

void ParseFloats(const char* text, float* out, int n)
{
    char* end = const_cast<char*>(text);
    for (int i = 0; i < n && *end; ++i) {
        out[i] = strtof(end, &end);
        if (*end == ',') ++end;
    }
}

// A call with the registers and flags the caller knows, and what came back.
struct CallCheck {
    uint32_t fn, self, arg, hasArg;              // +0
    uint32_t eax, ecx, edx, ebx, esi, edi, ebp;  // +16: after the call
    uint32_t flags;                              // +44
    int32_t moved;                               // +48: the stack after the call less before it
    uint16_t fpuBefore, fpuAfter;                // +52: status words
    float st0;                                   // +56: popped when popResult
    uint32_t savedEsp, espAtCall, popResult;     // +60
};
static_assert(offsetof(CallCheck, flags) == 44 && offsetof(CallCheck, st0) == 56 && offsetof(CallCheck, popResult) == 68);

constexpr uint32_t kFlagsIn = 0x897;      // CF PF AF SF OF
constexpr uint32_t kArithmetic = 0x8D5;   // CF PF AF ZF SF OF
constexpr uint32_t kSetTargetFlags = 0x8D5;  // what both SetTargets leave

}  // namespace

extern "C" {
CallCheck g_cameraCall;
void __cdecl CallCameraChecked();
}

__asm__(".intel_syntax noprefix\n"
        ".text\n"
        ".globl _CallCameraChecked\n"
        "_CallCameraChecked:\n"
        "push ebp\n push ebx\n push esi\n push edi\n"
        "mov dword ptr [_g_cameraCall+60], esp\n"
        "fnstsw ax\n"
        "mov word ptr [_g_cameraCall+52], ax\n"
        "mov ecx, dword ptr [_g_cameraCall+4]\n"
        "cmp dword ptr [_g_cameraCall+12], 0\n"
        "je 1f\n"
        "push dword ptr [_g_cameraCall+8]\n"
        "1:\n"
        "mov dword ptr [_g_cameraCall+64], esp\n"
        "push 0x897\n"
        "popfd\n"
        "mov eax, 0xA1A1A1A1\n mov edx, 0xD1D1D1D1\n mov ebx, 0xB1B1B1B1\n"
        "mov esi, 0x51515151\n mov edi, 0xD0D0D0D0\n mov ebp, 0xBEBEBEBE\n"
        "call dword ptr [_g_cameraCall+0]\n"
        "mov dword ptr [_g_cameraCall+16], eax\n mov dword ptr [_g_cameraCall+20], ecx\n"
        "mov dword ptr [_g_cameraCall+24], edx\n mov dword ptr [_g_cameraCall+28], ebx\n"
        "mov dword ptr [_g_cameraCall+32], esi\n mov dword ptr [_g_cameraCall+36], edi\n"
        "mov dword ptr [_g_cameraCall+40], ebp\n"
        "pushfd\n"
        "pop dword ptr [_g_cameraCall+44]\n"
        "mov eax, esp\n"
        "sub eax, dword ptr [_g_cameraCall+64]\n"
        "mov dword ptr [_g_cameraCall+48], eax\n"
        "fnstsw ax\n"
        "mov word ptr [_g_cameraCall+54], ax\n"
        "cmp dword ptr [_g_cameraCall+68], 0\n"
        "je 2f\n"
        "fstp dword ptr [_g_cameraCall+56]\n"
        "2:\n"
        "mov esp, dword ptr [_g_cameraCall+60]\n"
        "pop edi\n pop esi\n pop ebx\n pop ebp\n"
        "ret\n"
        ".att_syntax prefix\n");

namespace {

// How many values the call left on the x87 stack (its top moves down as values are pushed).
int X87Pushed(const CallCheck& c)
{
    const int before = (c.fpuBefore >> 11) & 7, after = (c.fpuAfter >> 11) & 7;
    return ((before - after) & 7) == 7 ? -1 : (before - after) & 7;
}

bool KeptCallerRegisters(const CallCheck& c)
{
    return c.ebx == 0xB1B1B1B1 && c.esi == 0x51515151 && c.edi == 0xD0D0D0D0 && c.ebp == 0xBEBEBEBE;
}

void SetTarget(ClassCamera& cam, uint32_t step)
{
    const uint32_t vt = cam.D(0);
    uint8_t* fn = vt == Addr(host_vt_FollowCam) ? host_FollowCam_SetTarget
                  : vt == Addr(host_vt_WalkerCam) ? host_WalkerCam_SetTarget
                                                  : nullptr;
    if (!fn) {
        cam.SetD(kTarget, g_target);
        return;
    }
    g_cameraCall = CallCheck{};
    g_cameraCall.fn = Addr(fn);
    g_cameraCall.self = Addr(&cam);
    g_cameraCall.arg = g_target;
    g_cameraCall.hasArg = 1;
    CallCameraChecked();
    const CallCheck& c = g_cameraCall;
    const bool regs = KeptCallerRegisters(c) && c.eax == Addr(&cam) && c.edx == g_target && c.ecx == 0x0C0C0C0C;
    Record("set_target step=%u cam=%08X target=%08X regs=%d flags=%d moved=%d x87=%d", step, Addr(&cam), g_target,
           regs ? 1 : 0, (c.flags & kArithmetic) == kSetTargetFlags ? 1 : 0, c.moved, X87Pushed(c));
}

ClassCamera& Make()
{
    ClassCamera& cam = g_pool[g_made < kPool ? g_made++ : kPool - 1];
    memset(&cam, 0, sizeof cam);
    cam.SetD(0, VtableOf(g_script.kind));
    return cam;
}

// The host's own SetTarget side: the class's base values.
void __cdecl OnFollowSetTarget(ClassCamera* cam, uint32_t target)
{
    cam->SetF(kFollowAngle, g_script.followBase[0]);
    cam->SetF(kFollowDistance, g_script.followBase[1]);
    cam->SetD(kTarget, target);
}

void __cdecl OnWalkerSetTarget(ClassCamera* cam, uint32_t target)
{
    const float* b = g_script.walkerBase;
    cam->SetF(kWalkerAngle, b[0]);
    cam->SetF(kWalkerMin, b[1]);
    cam->SetF(kWalkerMax, b[2]);
    cam->SetF(kWalkerCurrent, b[3]);
    cam->SetF(kWalkerDrawn, b[3]);
    cam->SetD(kTarget, target);
}

void Probe(ClassCamera& cam, uint32_t step)
{
    uint32_t slot = 0;
    memcpy(&slot, reinterpret_cast<const void*>(cam.D(0) + kProbeSlot), 4);
    g_cameraCall = CallCheck{};
    g_cameraCall.fn = slot;
    g_cameraCall.self = Addr(&cam);
    g_cameraCall.popResult = 1;
    CallCameraChecked();
    const CallCheck& c = g_cameraCall;
    const bool regs = KeptCallerRegisters(c) && c.eax == 0xA1A1A1A1 && c.ecx == Addr(&cam) && c.edx == 0xD1D1D1D1;
    Record("probe step=%u cam=%08X r=%.9g regs=%d flags=%d moved=%d x87=%d", step, Addr(&cam), c.st0, regs ? 1 : 0,
           (c.flags & kArithmetic) == (kFlagsIn & kArithmetic) ? 1 : 0, c.moved, X87Pushed(c));
}

}  // namespace

void CamerasOptions(int argc, char** argv)
{
    Script& s = g_script;
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* next = argv[i + 1];
        if (!strcmp(a, "--cam-class")) s.kind = ParseKind(next), ++i;
        else if (!strcmp(a, "--cam-base")) ParseFloats(next, s.followBase, 2), ++i;
        else if (!strcmp(a, "--walker-base")) ParseFloats(next, s.walkerBase, 4), ++i;
        else if (!strcmp(a, "--cam-live")) s.live = atoi(next), ++i;
        else if (!strcmp(a, "--cam-set-target-at")) s.setTargetAt.push_back(static_cast<uint32_t>(atoi(next))), ++i;
        else if (!strcmp(a, "--cam-rebuild-at")) s.rebuildAt.push_back(static_cast<uint32_t>(atoi(next))), ++i;
    }
    if (s.live < 0) s.live = 0;
    if (s.live > static_cast<int>(kPool) - 1) s.live = static_cast<int>(kPool) - 1;
    standin_camera_calls[0] = reinterpret_cast<void*>(&OnFollowSetTarget);
    standin_camera_calls[1] = reinterpret_cast<void*>(&OnWalkerSetTarget);
}

uint32_t CamerasBuild(uint32_t pointCamera, uint32_t target)
{
    if (g_script.kind == Kind::None) return 0;
    g_target = target;
    g_active = &Make();
    g_active->SetD(kPointCamera, pointCamera);
    Record("cam_class class=%s camera=%08X vtable=%08X", NameOf(g_script.kind), Addr(g_active), g_active->D(0));
    SetTarget(*g_active, 0);
    for (int i = 0; i < g_script.live; ++i) {
        ClassCamera& other = Make();
        other.SetD(kPointCamera, pointCamera);
        SetTarget(other, 0);
    }
    return Addr(g_active);
}

bool CamerasStep(uint32_t step, uint32_t pointCamera, uint32_t* managerCamera, const float car[3], float position[3],
                 float target[3])
{
    if (!g_active) return false;
    if (Has(g_script.rebuildAt, step)) {
        ClassCamera* old = g_active;
        old->SetD(0, kFreed);
        g_active = &Make();
        Record("cam_rebuild step=%u old=%08X camera=%08X", step, Addr(old), Addr(g_active));
        *managerCamera = Addr(g_active);
        SetTarget(*g_active, step);
    } else if (Has(g_script.setTargetAt, step)) {
        SetTarget(*g_active, step);
    }
    ClassCamera& cam = *g_active;
    cam.SetD(kPointCamera, pointCamera);
    float angle, distance;
    if (g_script.kind == Kind::Follow) {
        angle = cam.F(kFollowAngle);
        distance = cam.F(kFollowDistance);
    } else if (g_script.kind == Kind::Walker) {
        const float lo = cam.F(kWalkerMin), hi = cam.F(kWalkerMax);
        float d = cam.F(kWalkerCurrent);
        d = d < lo ? lo : d > hi ? hi : d;
        cam.SetF(kWalkerDrawn, d);
        angle = cam.F(kWalkerAngle);
        distance = d;
    } else {
        return false;
    }
    Record("cam_place step=%u cam=%08X angle=%.9g dist=%.9g flags=%u", step, Addr(&cam), angle, distance,
           cam.b[kFollowFlags]);
    const float h = distance * std::cos(angle);
    target[0] = car[0], target[1] = car[1] + 1.0f, target[2] = car[2];
    position[0] = target[0] - 0.6f * h;
    position[1] = target[1] + distance * std::sin(angle);
    position[2] = target[2] - 0.8f * h;
    Probe(cam, step);
    return true;
}

void CamerasEnd()
{
    for (size_t i = 0; i < g_made; ++i) {
        const ClassCamera& c = g_pool[i];
        Record("camobj i=%u cam=%08X vtable=%08X live=%d active=%d fa=%.9g fd=%.9g flags=%u wmin=%.9g wmax=%.9g "
               "wa=%.9g wcur=%.9g wdrawn=%.9g wspeed=%.9g",
               static_cast<unsigned>(i), Addr(&c), c.D(0), c.D(0) != kFreed ? 1 : 0, &c == g_active ? 1 : 0,
               c.F(kFollowAngle), c.F(kFollowDistance), c.b[kFollowFlags], c.F(kWalkerMin), c.F(kWalkerMax),
               c.F(kWalkerAngle), c.F(kWalkerCurrent), c.F(kWalkerDrawn), c.F(kWalkerSpeed));
    }
}
