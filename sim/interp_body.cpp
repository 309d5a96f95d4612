// Body, prop and vehicle interpolation's Windows side: the host sites, the detours and their
// stubs, the switches, the queries and the reports. The arithmetic is in interp_body_core; this
// file reads host memory, calls it and writes what it says.
//
// Post-call hooks. PoseEngine::End, Vehicle::Display and AnimIconDSG::Display take stack
// arguments that their callers push and they pop, in numbers nothing here relies on. Work after
// such a function runs without knowing the count: on entry the object (ECX), the return address
// and where it stood go onto a side stack of our own and the return address becomes
// InterpAfterCallStub's; the host function runs as called, pops its arguments and returns
// there; the work runs; the stub goes on to the real caller with every register, the flags and
// the FPU as the host function left them. Draws nest (a car draws its trailer, a character in
// it), each with its own frame and its own pending restore. Only the host's main thread uses
// the side stack and only while it has room: any other call runs the host function
// unobserved, and then nothing is written that would need putting back. A frame whose return
// never came (the host unwound past it, an exception through the draw) is told by where its
// return address stood: a new call whose return address stands at or above it has reused that
// stack, so the push drops it first; a return above it drops it too.
#include "sim/interp_body.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/sites.h"
#include "core/stub.h"
#include "sim/interp_body_core.h"
#include "sim/interp_shadow.h"
#include "sim/interp_state.h"
#include "sim/ride_attach.h"

namespace {

// ---- the host's sites

// PoseEngine::End, thiscall on the pose engine: mov eax, [ecx+8]; mov ecx, [ecx+0xC]; push 0.
constexpr uintptr_t kPoseEngineEnd = 0x5B3C40;
constexpr uint8_t kPoseEngineEndBytes[] = {0x8B, 0x41, 0x08, 0x8B, 0x49, 0x0C, 0x6A, 0x00};
constexpr int kPoseEngineEndSteal = 6;
constexpr uint32_t kCharacterDrawCaller = 0x5BB6E7;  // where the character draw's call returns
constexpr uint32_t kPlatformUpdateCaller = 0x4A67E6;  // a moving platform's pose, inside the step
// The pose engine's pose; the pose's joint count and joint array.
constexpr uint32_t kEnginePose = 8;
constexpr uint32_t kPoseJointCount = 8;
constexpr uint32_t kPoseJoints = 20;

// The Display methods of InstDynaPhysDSG and InstAnimDynaPhysDSG, thiscall on the prop:
// push esi; mov esi, ecx; mov eax, [esi]; call [eax+0x2C].
constexpr uintptr_t kDynaPropDisplay = 0x4A0900;
constexpr uintptr_t kAnimPropDisplay = 0x4A0310;
constexpr uint8_t kPropDisplayBytes[] = {0x56, 0x8B, 0xF1, 0x8B, 0x06, 0xFF, 0x50, 0x2C};
constexpr int kPropDisplaySteal = 5;
constexpr uint32_t kPropTransform = 156;

// Vehicle::Display, thiscall on the car: push esi; push edi; mov edi, ecx;
// mov eax, [edi+0x98]; lea esi, [edi+0x98].
constexpr uintptr_t kVehicleDisplay = 0x4EC5A0;
constexpr uint8_t kVehicleDisplayBytes[] = {0x56, 0x57, 0x8B, 0xF9, 0x8B, 0x87, 0x98, 0x00,
                                            0x00, 0x00, 0x8D, 0xB7, 0x98, 0x00, 0x00, 0x00};
constexpr int kVehicleDisplaySteal = 10;
constexpr uint32_t kVehicleVtable = 0x60832C;
constexpr uint32_t kVehicleTransform = 184;  // mTransform

// AnimIconDSG::Display, reached through its slot in the class's read-only method table:
// sub esp, 0x84; push ebp; mov ebp, ecx; mov al, [ebp+0x4C]; test al, al.
constexpr uintptr_t kArrowDisplay = 0x447200;
constexpr uint8_t kArrowDisplayBytes[] = {0x81, 0xEC, 0x84, 0x00, 0x00, 0x00, 0x55,
                                          0x8B, 0xE9, 0x8A, 0x45, 0x4C, 0x84, 0xC0};
constexpr uintptr_t kArrowDisplaySlot = 0x612DD8;
constexpr uint32_t kArrowObject = 60;             // the object the arrow stands on
constexpr uint32_t kArrowObjectTranslation = 48;  // of that object

constexpr size_t kMatrixBytes = sizeof(float) * kMatrixFloats;
static_assert(kMatrixBytes <= kPutBackMaxBytes, "a drawn matrix goes back in one piece");
constexpr size_t kTranslationBytes = 12;
constexpr int kDiagLinesPerStep = 6;
constexpr uint32_t kLivePropSteps = 240;
constexpr long kTrailRestoreLineEvery = 18000;
constexpr long kTrailSkipLines = 5;

// ---- the side stack

enum class CallKind : uint8_t { Pose, Vehicle, Arrow };

// A value written for a draw, put back after it where the object still holds it.
struct PendingRestore {
    uint32_t at;  // 0: none
    uint32_t bytes;
    float real[kMatrixFloats], written[kMatrixFloats];
};

struct CallFrame {
    CallKind kind;
    uint32_t object;    // ECX on entry
    uint32_t returnTo;  // the caller's return address
    uint32_t at;        // where it stood: the stack pointer on entry
    PendingRestore restore;
};

constexpr int kSideStackDepth = 16;

struct SideStack {
    CallFrame frames[kSideStackDepth];
    int depth = 0;
};

// ---- the feature's state

struct VehicleCounts {
    uint32_t draws, interpolated, moving, cameraTargetDraws;
};

struct BodyInterpState {
    bool body = false, rotation = false, props = true, trail = true, diag = false;
    bool fineSteps = false;
    TransformEntry propTable[kTransformSlots];
    TransformEntry vehicleTable[kTransformSlots];
    TransformEntry trailEntry;
    PoseEntry poseTable[kPoseSlots];
    alignas(16) uint8_t joints[kMaxJoints * kJointBytes];
    CallerStats callers;
    FarStats farCharacters[2];  // 60 Hz, 240 Hz
    RotationStats rotationStats;
    VehicleCounts vehicle;
    uint32_t arrowDraws = 0, arrowsMoved = 0;
    // the step the frame before this one was drawn at, and this one's
    uint32_t previousFrameStep = 0, frameStep = 0;
    bool framed = false;
    // written by the main thread, taken by the service thread's dump
    uint32_t posesWritten = 0, propsWritten = 0, propReseeds = 0;
    // the trail smoothing: the camera vehicle's matrix, as it was and as we left it
    uint32_t trailAt = 0;
    float trailReal[kMatrixFloats], trailWritten[kMatrixFloats];
    bool trailLiveLogged = false, trailRigidLogged = false;
    long trailRestores = 0, trailSkips = 0;
    uint32_t diagStep = 0;
    int diagLines = 0;
    PoseProbe probe = nullptr;
    SideStack side;
    bool poseHooked = false, dynaHooked = false, animHooked = false, vehicleHooked = false, arrowHooked = false;
};

BodyInterpState g;

unsigned long Ul(uint32_t v)
{
    return v;
}

void Count(uint32_t& counter)
{
    __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED);
}

bool OnMainThread()
{
    const uint32_t main = GetMainThreadId();
    return main != 0 && main == GetCurrentThreadId();
}

bool Differ(const Vec3& a, const Vec3& b)
{
    return a.x != b.x || a.y != b.y || a.z != b.z;
}

// The common transform interpolation on the matrix at `at` (read as `matrix`), with its
// diagnostic line and its write; true when something was written.
bool InterpTransformAt(uint32_t at, const float matrix[kMatrixFloats], TransformEntry& e, uint32_t object)
{
    const uint32_t step = GetInterpStepNumber();
    const TransformResult r = TransformInterp(matrix, e, object, step, GetRenderPhase(), g.rotation, g.rotationStats);
    if (r.write == TransformWrite::None) return false;
    if (g.diag && r.unusual) {
        if (g.diagStep != step) g.diagStep = step, g.diagLines = 0;
        if (g.diagLines < kDiagLinesPerStep) {
            g.diagLines += 1;
            Log("[interpdiag] prop obj=%08X vt=%08X slot=%d cur=(%.1f,%.1f,%.1f) write=(%.1f,%.1f,%.1f) disp=%.2f a=%.2f "
                "step=%lu%s",
                object, SafeReadPtr(object), static_cast<int>((object >> 4) & 1023), e.latest.x, e.latest.y, e.latest.z,
                r.drawn.x, r.drawn.y, r.drawn.z, r.distance, r.w, Ul(step), r.nearOrigin ? " NEAR-ORIGIN" : "");
        }
    }
    const bool wrote = r.write == TransformWrite::Whole
                           ? SafeWriteChecked(at, r.matrix, kMatrixBytes)
                           : SafeWriteChecked(at + kTranslationRow * sizeof(float), r.matrix + kTranslationRow, kTranslationBytes);
    if (wrote) Count(g.propsWritten);
    return wrote;
}

// No step ran since the car's last sample, yet its translation is not the one recorded: the
// host moved it (it holds its real transform, ours having gone back after its last draw), and
// its history would draw it where it was.
void ForgetIfMoved(TransformEntry& e, uint32_t car, const float matrix[kMatrixFloats])
{
    if (SampledThisStep(e, car, GetInterpStepNumber()) && Differ(MatrixTranslation(matrix), e.latest)) e.key = 0;
}

// ---- dynamic props

void InterpPropDraw(uint32_t prop)
{
    const uint32_t step = GetInterpStepNumber();
    const int slot = TransformHistoryLookup(g.propTable, prop, step);
    if (slot < 0) return;
    TransformEntry& e = g.propTable[slot];
    float m[kMatrixFloats];
    if (!SafeReadChecked(prop + kPropTransform, m, sizeof m)) return;
    // Props keep what we wrote: any other translation in the same step is the host's doing.
    if (SampledThisStep(e, prop, step) && Differ(MatrixTranslation(m), e.written)) {
        e.key = 0;
        Count(g.propReseeds);
    }
    InterpTransformAt(prop + kPropTransform, m, e, prop);
}

}  // namespace

// The prop hooks' trampolines, and the other hooks' ways on into the host, for the stubs.
extern "C" {
void* g_interpPoseTrampoline;
void* g_interpDynaPropTrampoline;
void* g_interpAnimPropTrampoline;
void* g_interpVehicleTrampoline;
void* g_interpArrowHost;
}

extern "C" __attribute__((used)) void InterpPropBody(const StubRegs* regs)
{
    if (g.body && g.props && OnMainThread()) InterpPropDraw(regs->ecx);
}

// Entered by the jumps at the two props' Display methods (thiscall, the prop in ECX): every
// register and the flags kept around the body, then on into the host's method.
VELTRA_PASS_THROUGH_STUB(InterpDynaPropStub, InterpPropBody, g_interpDynaPropTrampoline)
VELTRA_PASS_THROUGH_STUB(InterpAnimPropStub, InterpPropBody, g_interpAnimPropTrampoline)

extern "C" void InterpAfterCallStub();

namespace {

// ---- the side stack's two ends

// Where the return address of the call entered with `regs` stands: above the flags the stub
// pushed.
uint32_t ReturnSlot(const StubRegs* regs)
{
    return regs->esp + 4;
}

// A frame whose call never returned: what it wrote for its draw goes back where the object
// still holds it, as its return would have done.
void Abandon(const CallFrame& f)
{
    const PendingRestore& r = f.restore;
    if (r.at) PutBackIfUnchanged(r.at, r.written, r.real, r.bytes);
}

// Drops the frames of calls that can no longer return: any whose return address stood at or
// below `slot`, which a call being entered now has taken over. Their host functions were left
// by an exception (the host unwound past them); returning into one of them later would run the
// host's code after a call that had long ended, on a stack that is no longer its own.
void DropFramesAtOrBelow(uint32_t slot)
{
    SideStack& s = g.side;
    while (s.depth > 0 && s.frames[s.depth - 1].at <= slot) Abandon(s.frames[--s.depth]);
}

// Room for the call entered with `regs`, once the frames it supersedes are gone.
bool SideStackHasRoom(const StubRegs* regs)
{
    DropFramesAtOrBelow(ReturnSlot(regs));
    return g.side.depth < kSideStackDepth;
}

// A frame for the call entered with `regs`, its return address redirected to the after-call
// stub; null when the stack is full.
CallFrame* PushFrame(StubRegs* regs, CallKind kind)
{
    SideStack& s = g.side;
    if (!SideStackHasRoom(regs)) return nullptr;
    CallFrame& f = s.frames[s.depth++];
    f.kind = kind;
    f.object = regs->ecx;
    f.at = ReturnSlot(regs);
    memcpy(&f.returnTo, reinterpret_cast<const void*>(f.at), 4);
    f.restore.at = 0;
    const uint32_t landing = reinterpret_cast<uint32_t>(&InterpAfterCallStub);
    memcpy(reinterpret_cast<void*>(f.at), &landing, 4);
    return &f;
}

// The frame of the call that returned with the stack at `arrived`: the innermost one whose
// return address stood below it. Frames deeper still were never returned through.
bool PopFrame(uint32_t arrived, CallFrame* out)
{
    SideStack& s = g.side;
    bool found = false;
    while (s.depth > 0 && s.frames[s.depth - 1].at < arrived) {
        if (found) Abandon(*out);
        *out = s.frames[--s.depth];
        found = true;
    }
    return found;
}

// ---- character poses

// The recorded history of a pose engine, for the ride attachment; null when it holds none.
const PoseEntry* RecordedPose(uint32_t engine)
{
    const int slot = PoseHistoryLookup(g.poseTable, engine, GetInterpStepNumber(), false);
    return slot < 0 ? nullptr : &g.poseTable[slot];
}

void InterpPoseEngineEnd(uint32_t engine, uint32_t caller)
{
    const bool inStep = IsInterpInStep();
    CallerRow* row = NoteCaller(g.callers, caller, inStep);
    const uint32_t pose = SafeReadPtr(engine + kEnginePose);
    int32_t count = 0;
    if (!pose || !SafeReadChecked(pose + kPoseJointCount, &count, sizeof count) || count < 1 || count > kMaxJoints) return;
    const uint32_t joints = SafeReadPtr(pose + kPoseJoints);
    const size_t bytes = static_cast<size_t>(count) * kJointBytes;
    if (!joints || !SafeReadChecked(joints, g.joints, bytes)) return;
    const uint32_t step = GetInterpStepNumber();
    const int slot = PoseHistoryLookup(g.poseTable, engine, step, true);
    if (slot < 0) return;
    const PoseCall call{engine, caller, step, inStep, g.rotation, GetRenderPhase(), caller == kCharacterDrawCaller};
    switch (PoseEngineEnd(g.poseTable[slot], call, g.joints, count, g.farCharacters[g.fineSteps ? 1 : 0], g.rotationStats)) {
    case PoseOutcome::Written:
        // The player riding a platform is drawn on it where the platform is drawn.
        if (caller == kCharacterDrawCaller && IsRideAttachOn())
            RideAttachApply(engine, g.poseTable[slot], g.joints, count, g.rotation, RecordedPose);
        // The host computes the pose again for every frame it draws: nothing to put back.
        if (!SafeWriteChecked(joints, g.joints, bytes)) return;
        Count(g.posesWritten);
        if (row) row->interpolated += 1;
        if (g.probe) g.probe(engine, caller, 0, g.joints);
        break;
    case PoseOutcome::Recorded:
        if (caller == kPlatformUpdateCaller && IsRideAttachOn()) RideAttachTrackPlatform(engine, step);
        if (g.probe) g.probe(engine, caller, 1, nullptr);
        break;
    case PoseOutcome::Seeded:
    case PoseOutcome::Unchanged: break;
    }
}

// ---- other vehicles

// Writes the car's transform between its last two samples; true with a pending restore in
// `pending`.
bool InterpVehicleBeforeDisplay(uint32_t vehicle, PendingRestore* pending)
{
    if (SafeReadPtr(vehicle) != kVehicleVtable) return false;
    const uint32_t at = vehicle + kVehicleTransform;
    if (g.trailAt == at) {
        // The trail smoothing has drawn it already.
        g.vehicle.cameraTargetDraws += 1;
        return false;
    }
    g.vehicle.draws += 1;
    float real[kMatrixFloats];
    if (!SafeReadChecked(at, real, sizeof real) || !MatrixUsable(real)) return false;
    const int slot = TransformHistoryLookup(g.vehicleTable, vehicle, GetInterpStepNumber());
    if (slot < 0) return false;
    TransformEntry& e = g.vehicleTable[slot];
    ForgetIfMoved(e, vehicle, real);
    if (!InterpTransformAt(at, real, e, vehicle)) return false;
    float written[kMatrixFloats];
    if (!SafeReadChecked(at, written, sizeof written) || memcmp(written, real, sizeof real) == 0) return false;
    g.vehicle.interpolated += 1;
    if (Differ(e.previous, e.latest)) g.vehicle.moving += 1;
    pending->at = at;
    pending->bytes = kMatrixBytes;
    memcpy(pending->real, real, sizeof real);
    memcpy(pending->written, written, sizeof written);
    return true;
}

// ---- mission arrows

// Moves the arrow with the car under it, drawn between its steps; true with a pending restore.
bool InterpArrowBeforeDisplay(uint32_t arrow, PendingRestore* pending)
{
    const uint32_t object = SafeReadPtr(arrow + kArrowObject);
    if (!object) return false;
    const uint32_t at = object + kArrowObjectTranslation;
    Vec3 t;
    if (!SafeReadChecked(at, &t, sizeof t) || !IsFiniteVec3(t)) return false;
    g.arrowDraws += 1;
    const uint32_t step = GetInterpStepNumber();
    const float phase = GetRenderPhase();
    const uint32_t cameraVehicle = GetCameraVehicle();
    ArrowSearch search;
    for (const TransformEntry& e : g.vehicleTable) {
        if (!e.key || e.key == cameraVehicle || !ArrowEntryLive(e.lastStep, step, g.previousFrameStep)) continue;
        // Only a car at the arrow, by its sample or where it is now, is looked at further.
        Vec3 now;
        if (!SafeReadChecked(e.key + kVehicleTransform + kTranslationRow * sizeof(float), &now, sizeof now) ||
            (!ArrowCouldBeOver(t, e.latest) && !ArrowCouldBeOver(t, now)))
            continue;
        float m[kMatrixFloats];
        if (SafeReadPtr(e.key) != kVehicleVtable || !SafeReadChecked(e.key + kVehicleTransform, m, sizeof m) ||
            !MatrixUsable(m))
            continue;
        ArrowConsiderCar(search, t, e, step, phase, MatrixTranslation(m));
    }
    if (g.trailAt) {
        float m[kMatrixFloats];
        if (SafeReadChecked(g.trailAt, m, sizeof m) && MatrixUsable(m))
            ArrowConsiderCar(search, t, g.trailEntry, step, phase, MatrixTranslation(m));
    }
    if (!search.found) return false;
    const Vec3 moved{t.x + search.offset.x, t.y + search.offset.y, t.z + search.offset.z};
    if (!SafeWriteChecked(at, &moved, sizeof moved)) return false;
    g.arrowsMoved += 1;
    pending->at = at;
    pending->bytes = sizeof moved;
    memcpy(pending->real, &t, sizeof t);
    memcpy(pending->written, &moved, sizeof moved);
    return true;
}

}  // namespace

extern "C" __attribute__((used)) void InterpPoseEnterBody(StubRegs* regs)
{
    if (g.body && OnMainThread()) PushFrame(regs, CallKind::Pose);
}

namespace {

// The draw entered with `regs`, observed when `before` wrote something for it, which its frame
// puts back after it. With no room to put it back, nothing is written.
void ObserveDraw(StubRegs* regs, CallKind kind, bool (*before)(uint32_t object, PendingRestore* pending))
{
    if (!OnMainThread() || !SideStackHasRoom(regs)) return;
    PendingRestore pending{};
    if (before(regs->ecx, &pending)) PushFrame(regs, kind)->restore = pending;
}

}  // namespace

extern "C" __attribute__((used)) void InterpVehicleEnterBody(StubRegs* regs)
{
    if (g.body && g.trail) ObserveDraw(regs, CallKind::Vehicle, InterpVehicleBeforeDisplay);
}

extern "C" __attribute__((used)) void InterpArrowEnterBody(StubRegs* regs)
{
    if (g.body) ObserveDraw(regs, CallKind::Arrow, InterpArrowBeforeDisplay);
}

// Entered by the jumps at PoseEngine::End and Vehicle::Display, and through AnimIconDSG's
// method slot, as the host called them (thiscall, the object in ECX): every register and the
// flags kept around the body, which may redirect the return to InterpAfterCallStub, then on
// into the host function.
VELTRA_PASS_THROUGH_STUB(InterpPoseStub, InterpPoseEnterBody, g_interpPoseTrampoline)
VELTRA_PASS_THROUGH_STUB(InterpVehicleStub, InterpVehicleEnterBody, g_interpVehicleTrampoline)
VELTRA_PASS_THROUGH_STUB(InterpArrowStub, InterpArrowEnterBody, g_interpArrowHost)

namespace {

// Below the body's registers: the host's FPU state, its flags and the caller's return address.
constexpr uint32_t kFpuSave = 108;
constexpr uint32_t kReturnSlot = kFpuSave + 4;
constexpr uint32_t kArrived = kReturnSlot + 4;

}  // namespace

extern "C" __attribute__((used)) void InterpAfterCallBody(const StubRegs* regs)
{
    CallFrame f;
    // A return here always has its frame: only PushFrame sends one here.
    if (!PopFrame(regs->esp + kArrived, &f)) __builtin_trap();
    memcpy(reinterpret_cast<void*>(regs->esp + kReturnSlot), &f.returnTo, 4);
    if (f.kind == CallKind::Pose) {
        InterpPoseEngineEnd(f.object, f.returnTo);
        return;
    }
    // A car, or an arrow: the real value back where it still holds ours. A car the host freed in
    // its own draw cannot be read, and one made since at its address holds its own.
    const PendingRestore& r = f.restore;
    if (r.at) PutBackIfUnchanged(r.at, r.written, r.real, r.bytes);
}

// The host function returns here, its arguments popped, with the stack as its caller left it
// but for the return address, which the body puts back in the slot made for it. The host's
// FPU state (a value it returns on the FPU, its control word) is saved and restored around the
// body, and every general register and the flags are kept: the caller sees the host function's
// results as the host function left them.
extern "C" __attribute__((naked)) void InterpAfterCallStub()
{
    __asm__(VELTRA_LANDING_STUB("InterpAfterCallBody"));
}

bool InstallPoseInterp()
{
    g.poseHooked = InstallInlineHook(kPoseEngineEnd, reinterpret_cast<void*>(&InterpPoseStub), kPoseEngineEndSteal,
                                     kPoseEngineEndBytes, sizeof kPoseEngineEndBytes, &g_interpPoseTrampoline);
    Log("PoseEngine::End body-pose hook %s.", g.poseHooked ? "installed" : "NOT installed");
    return g.poseHooked;
}

bool InstallPropInterp()
{
    g.dynaHooked = InstallInlineHook(kDynaPropDisplay, reinterpret_cast<void*>(&InterpDynaPropStub), kPropDisplaySteal,
                                     kPropDisplayBytes, sizeof kPropDisplayBytes, &g_interpDynaPropTrampoline);
    g.animHooked = InstallInlineHook(kAnimPropDisplay, reinterpret_cast<void*>(&InterpAnimPropStub), kPropDisplaySteal,
                                     kPropDisplayBytes, sizeof kPropDisplayBytes, &g_interpAnimPropTrampoline);
    Log("prop hooks: InstDynaPhysDSG=%s InstAnimDynaPhysDSG=%s", g.dynaHooked ? "ok" : "FAIL", g.animHooked ? "ok" : "FAIL");
    return g.dynaHooked && g.animHooked;
}

bool InstallVehicleInterp()
{
    g.vehicleHooked = InstallInlineHook(kVehicleDisplay, reinterpret_cast<void*>(&InterpVehicleStub), kVehicleDisplaySteal,
                                        kVehicleDisplayBytes, sizeof kVehicleDisplayBytes, &g_interpVehicleTrampoline);
    Log("Vehicle::Display other-vehicle transform hook %s.", g.vehicleHooked ? "installed" : "NOT installed");
    return g.vehicleHooked;
}

bool InstallArrowInterp()
{
    uint32_t slot = 0;
    const bool asShipped = BytesEqual(kArrowDisplay, kArrowDisplayBytes, sizeof kArrowDisplayBytes) &&
                           TryReadDword(kArrowDisplaySlot, &slot) && slot == kArrowDisplay;
    if (asShipped) {
        __atomic_store_n(&g_interpArrowHost, reinterpret_cast<void*>(kArrowDisplay), __ATOMIC_RELEASE);
        g.arrowHooked = PatchImportSlot(kArrowDisplaySlot, reinterpret_cast<const void*>(&InterpArrowStub));
        FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(kArrowDisplaySlot), 4);
    }
    Log("AnimIconDSG::Display mission-arrow interpolation hook %s.",
        g.arrowHooked ? "installed" : "NOT installed (signature or vtable mismatch)");
    return g.arrowHooked;
}

void SetBodyInterp(bool on)
{
    g.body = on;
    InterpStateSetBodyOn(on);
    if (!on) InterpClearHistory();
}

bool IsBodyInterpOn()
{
    return g.body;
}

void SetRotationInterp(bool on)
{
    g.rotation = on;
    // Histories recorded without rotations, or with them, do not serve the other way.
    InterpClearHistory();
}

bool IsRotationInterpOn()
{
    return g.rotation;
}

void SetPropInterp(bool on)
{
    g.props = on;
}

void SetTrailSmoothing(bool on)
{
    if (!on) InterpRestoreTrailVehicle();
    g.trail = on;
}

bool IsTrailSmoothingOn()
{
    return g.trail;
}

void SetInterpDiag(bool on)
{
    g.diag = on;
}

bool IsInterpDiagOn()
{
    return g.diag;
}

void InterpClearHistory()
{
    memset(g.poseTable, 0, sizeof g.poseTable);
    for (TransformEntry& e : g.propTable) e.key = 0;
    InterpShadowClear();
    RideAttachClearHistory();
}

void InterpSetFineSteps(bool fine)
{
    g.fineSteps = fine;
}

void InterpBodyRenderFrame(double nominalMs)
{
    // The far characters are told apart by the rate of the steps they were drawn between.
    InterpSetFineSteps(nominalMs < 16.0);
    // The cars drawn in the frame before were sampled at its step: the arrows drawn before their
    // car in this one look for them from there.
    const uint32_t step = GetInterpStepNumber();
    g.previousFrameStep = g.framed ? g.frameStep : step;
    g.frameStep = step;
    g.framed = true;
    const uint32_t vehicle = GetCameraVehicle();
    if (vehicle && IsTrailSmoothingOn()) InterpTrailSmooth(GetCameraVehicleTarget(), vehicle);
}

void InterpTrailSmooth(uint32_t target, uint32_t vehicle)
{
    const uint32_t at = vehicle + kVehicleTransform;
    float m[kMatrixFloats];
    if (!SafeReadChecked(at, m, sizeof m) || !MatrixUsable(m)) return;
    float rows[3];
    if (!TrailMatrixRigid(m, rows)) {
        if (!g.trailRigidLogged) {
            g.trailRigidLogged = true;
            Log("[interp] mTransform at %08X is not an orthonormal matrix (rows %.3f/%.3f/%.3f w=%.3f) - offset wrong, trail "
                "smoothing DISABLED.",
                at, rows[0], rows[1], rows[2], m[15]);
        }
        return;
    }
    ForgetIfMoved(g.trailEntry, vehicle, m);
    g.trailAt = at;
    memcpy(g.trailReal, m, sizeof m);
    InterpTransformAt(at, m, g.trailEntry, vehicle);
    if (!SafeReadChecked(at, g.trailWritten, sizeof g.trailWritten)) {
        g.trailAt = 0;
        InterpStateSetTrail(nullptr, nullptr);
        return;
    }
    InterpStateSetTrail(g.trailReal, g.trailWritten);
    if (!g.trailLiveLogged) {
        g.trailLiveLogged = true;
        Log("[interp] trail smoothing LIVE: target %08X sub -0x%X -> vehicle %08X, mTransform %08X. Restored before every "
            "physics step.",
            target, target - vehicle, vehicle, at);
    }
}

void InterpRestoreTrailVehicle()
{
    const uint32_t at = g.trailAt;
    if (!at) return;
    g.trailAt = 0;
    InterpStateSetTrail(nullptr, nullptr);
    if (MatrixUsable(g.trailReal) && PutBackIfUnchanged(at, g.trailWritten, g.trailReal, sizeof g.trailReal)) {
        g.trailRestores += 1;
        if (g.trailRestores % kTrailRestoreLineEvery == 1)
            Log("[interp] vehicle transform restores: %ld done, %ld skipped (vehicle gone or moved by the game).",
                g.trailRestores, g.trailSkips);
        return;
    }
    g.trailSkips += 1;
    if (g.trailSkips <= kTrailSkipLines)
        Log("[interp] vehicle transform restore SKIPPED at %08X (#%ld): the address no longer holds what we left - vehicle "
            "destroyed or moved by the game.",
            at, g.trailSkips);
}

bool GetPoseHistoryJoint(uint32_t engine, int joint, float previous[3], float latest[3], int* count)
{
    const int slot = PoseHistoryLookup(g.poseTable, engine, GetInterpStepNumber(), false);
    if (slot < 0) return false;
    const PoseEntry& e = g.poseTable[slot];
    if (count) *count = e.joints;
    if (joint < 0 || joint >= e.joints) return false;
    memcpy(previous, &e.previousP[joint], 12);
    memcpy(latest, &e.latestP[joint], 12);
    return true;
}

void InterpSetPoseProbe(PoseProbe probe)
{
    g.probe = probe;
}

void InterpTakeWriteCounts(uint32_t* poses, uint32_t* props)
{
    *poses = __atomic_exchange_n(&g.posesWritten, 0, __ATOMIC_RELAXED);
    *props = __atomic_exchange_n(&g.propsWritten, 0, __ATOMIC_RELAXED);
}

uint32_t InterpPropReseeds()
{
    return __atomic_load_n(&g.propReseeds, __ATOMIC_RELAXED);
}

void InterpDumpPropSlots()
{
    if (!g.diag) return;
    Log("--- live prop slots (interp_diag) ---");
    const uint32_t step = GetInterpStepNumber();
    int live = 0;
    for (int i = 0; i < kTransformSlots; ++i) {
        // read while the main thread may write it: a torn entry prints torn figures, nothing worse
        const TransformEntry e = g.propTable[i];
        if (!e.key || step - e.lastStep > kLivePropSteps) continue;
        live += 1;
        Log("prop slot=%d obj=%08X vt=%08X pos=(%.1f,%.1f,%.1f) age=%lu", i, e.key, SafeReadPtr(e.key), e.latest.x, e.latest.y,
            e.latest.z, Ul(step - e.lastStep));
    }
    Log("--- end live prop slots (%d) ---", live);
}

void ReportInterp()
{
    const char* const rates[] = {"60 Hz", "240 Hz"};
    for (int r = 0; r < 2; ++r) {
        const FarStats& f = g.farCharacters[r];
        const uint32_t n = f.Count();
        Log("[interp] far characters at %s: %lu pose jumps of 0.1-5 m straight after standing still (mean %.0f mm, largest "
            "%.0f mm); blended over 1 step: %lu, over 2-5 steps: %lu, over 6 or more: %lu.",
            rates[r], Ul(n), n ? f.sum * 1000.0 / n : 0.0, f.largest * 1000.0, Ul(f.overOne), Ul(f.overTwoToFive),
            Ul(f.overSixOrMore));
    }
    for (int i = 0; i < g.callers.count; ++i) {
        const CallerRow& c = g.callers.rows[i];
        Log("[interp] PoseEngine::End from %08X: %lu in-step (history only), %lu at render, %lu interpolated", c.caller,
            Ul(c.inStep), Ul(c.render), Ul(c.interpolated));
    }
    Log("[interp] rotation blends: %lu, %lu by slerp (step rotation over ~36 deg); largest step rotation %.0f deg.",
        Ul(g.rotationStats.blends), Ul(g.rotationStats.slerps), g.rotationStats.largestDeg);
    Log("[interp] Vehicle::Display: %lu draws of other vehicles, %lu with an interpolated transform (%lu moving), %lu "
        "camera-target draws left to the frame substitution.",
        Ul(g.vehicle.draws), Ul(g.vehicle.interpolated), Ul(g.vehicle.moving), Ul(g.vehicle.cameraTargetDraws));
    Log("[interp] mission arrows: %lu draws, %lu moved with the car under them.", Ul(g.arrowDraws), Ul(g.arrowsMoved));
    ReportRideAttach();
}
