// PoseGuard: inline hooks on Joint::NotifyWorldModified and Joint::ParentWorldModified, whose
// check reads the joint's children through the guarded reads and answers skip or run.
#include "world/pose.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/stub.h"
#include "world/guards_core.h"

namespace {

// ---- the host sites, both thiscall (the joint in ECX), both ending in a plain ret
// poser::Joint::NotifyWorldModified 0x5B2DF0: push esi; mov esi, ecx; mov eax, [esi+0Ch], 6 stolen.
// poser::Joint::ParentWorldModified 0x5B2DA0: push esi; mov esi, ecx; mov eax, [esi+0BCh], 9 stolen.
constexpr uintptr_t kNotifyWorldModified = 0x5B2DF0;
constexpr uintptr_t kParentWorldModified = 0x5B2DA0;
const uint8_t kNotifyBytes[] = {0x56, 0x8B, 0xF1, 0x8B, 0x46, 0x0C};
const uint8_t kParentBytes[] = {0x56, 0x8B, 0xF1, 0x8B, 0x86, 0xBC, 0x00, 0x00, 0x00};

struct State {
    // g_on: both hooks in. The first hook alone stays inert.
    bool on = false;
    PoseGuardSources sources{};
    // Joints are walked on the main and the loader threads: the counters are atomic.
    long examined = 0, skipped = 0;
    bool levelSeen = false;
    uint32_t levelTick = 0;
} g;

template <class T>
T Ask(T (*source)())
{
    return source ? source() : T{};
}

// True: the walk is skipped.
bool CheckJoint(const char* function, uint32_t joint, uint32_t caller)
{
    if (!__atomic_load_n(&g.on, __ATOMIC_ACQUIRE) || !IsPlausibleHostPointer(joint)) return false;
    __atomic_add_fetch(&g.examined, 1, __ATOMIC_RELAXED);
    uint32_t count = 0, array = 0, first = 0;
    if (!TryReadDword(joint + kJointChildCount, &count) || !TryReadDword(joint + kJointChildArray, &array)) return false;
    const bool firstReadable = IsPlausibleHostPointer(array) && TryReadDword(array, &first);
    const PoseShape shape = ClassifyJointWalk(static_cast<int32_t>(count), array, firstReadable);
    if (shape == PoseShape::Pass) return false;
    const long n = __atomic_add_fetch(&g.skipped, 1, __ATOMIC_RELAXED);
    if (n > kPoseLinesLogged) return true;
    uint32_t head[4] = {};
    SafeRead(joint, head, sizeof head);
    const uint32_t thread = GetCurrentThreadId();
    const bool levelSeen = __atomic_load_n(&g.levelSeen, __ATOMIC_ACQUIRE);
    const uint32_t since = GetTickCount() - __atomic_load_n(&g.levelTick, __ATOMIC_ACQUIRE);
    Log("[poseguard]   shape: %s. thread %lu (%s), loader %s.", PoseShapeText(shape), static_cast<unsigned long>(thread),
        PoseThreadWord(GetMainThreadId(), thread), PoseLoaderWord(Ask(g.sources.loaderBusy)));
    Log("[poseguard] %s SKIPPED on joint %08X: child count=%d but array=%08X (%s). Joint head: %08X %08X %08X %08X. "
        "Caller %08X. Level %d, cars=%d peds=%d, %s. The walk only marks CHILDREN dirty and there are none readable, "
        "so nothing was lost - but a live joint should never hold this pair.",
        function, joint, static_cast<int32_t>(count), array, PoseArrayWord(shape), head[0], head[1], head[2], head[3],
        caller, Ask(g.sources.level), Ask(g.sources.traffic), Ask(g.sources.peds), PoseLevelLoadClause(levelSeen, since));
    if (n == kPoseLinesLogged)
        Log("[poseguard] that is %d logged; further skips are counted only.", kPoseLinesLogged);
    return true;
}

// The caller's return address: with the skip stub's shape the block's esp points at the saved
// flags, the return address above them.
uint32_t Caller(const StubRegs* r)
{
    return *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(r->esp) + 4);
}

}  // namespace

extern "C" {
void* g_poseNotifyTrampoline;
void* g_poseParentTrampoline;

bool __cdecl PoseNotifyBody(StubRegs* r)
{
    return CheckJoint("Joint::NotifyWorldModified", r->ecx, Caller(r));
}

bool __cdecl PoseParentBody(StubRegs* r)
{
    return CheckJoint("Joint::ParentWorldModified", r->ecx, Caller(r));
}
}

// Entered by the hooks' jumps from the functions' first instructions, thiscall with no stack
// arguments: every register and the flags kept; a skip returns to the caller with a plain ret,
// otherwise the host's function runs through its trampoline.
VELTRA_SKIP_STUB(PoseNotifyStub, PoseNotifyBody, g_poseNotifyTrampoline, 0)
VELTRA_SKIP_STUB(PoseParentStub, PoseParentBody, g_poseParentTrampoline, 0)

void SetPoseGuardSources(const PoseGuardSources& sources)
{
    g.sources = sources;
}

void PoseGuardNoteLevelLoad()
{
    __atomic_store_n(&g.levelTick, GetTickCount(), __ATOMIC_RELEASE);
    __atomic_store_n(&g.levelSeen, true, __ATOMIC_RELEASE);
}

namespace {

// Prepared and committed alone: the first goes in before the second is tried.
enum class Hooked { In, Refused, Unwritten };
Hooked HookOne(const InlineHookSite& site)
{
    PreparedInlineHook hook;
    if (!PrepareInlineHook(site, &hook)) return Hooked::Refused;
    return CommitInlineHookGroup(&hook, 1) ? Hooked::In : Hooked::Unwritten;
}

}  // namespace

void InstallPoseGuard()
{
    if (!GetSettings()->debug_pose_guard) {
        Log("[poseguard] off (pose_guard = 0). The 2026-09-16 L4->L1 pose crash is NOT contained in this run.");
        return;
    }
    const InlineHookSite notify{kNotifyWorldModified, 6, kNotifyBytes, 6, PoseNotifyStub, &g_poseNotifyTrampoline};
    switch (HookOne(notify)) {
    case Hooked::Refused:
        Log("[poseguard] Joint::NotifyWorldModified %08X prologue mismatch - NOTHING installed.",
            static_cast<unsigned>(kNotifyWorldModified));
        return;
    case Hooked::Unwritten:
        Log("[poseguard] Joint::NotifyWorldModified %08X could not be written - NOTHING installed.",
            static_cast<unsigned>(kNotifyWorldModified));
        return;
    case Hooked::In:
        break;
    }
    const InlineHookSite parent{kParentWorldModified, 9, kParentBytes, 9, PoseParentStub, &g_poseParentTrampoline};
    switch (HookOne(parent)) {
    case Hooked::Refused:
        Log("[poseguard] Joint::ParentWorldModified %08X prologue mismatch - the first hook is installed but stays "
            "INERT (g_on off), so this is vanilla behaviour, not half a guard.",
            static_cast<unsigned>(kParentWorldModified));
        return;
    case Hooked::Unwritten:
        Log("[poseguard] Joint::ParentWorldModified %08X could not be written - the first hook is installed but stays "
            "INERT (g_on off), so this is vanilla behaviour, not half a guard.",
            static_cast<unsigned>(kParentWorldModified));
        return;
    case Hooked::In:
        break;
    }
    __atomic_store_n(&g.on, true, __ATOMIC_RELEASE);
    Log("[poseguard] ARMED on poser::Joint child walks (%08X, %08X). A joint that claims children but has no readable "
        "child array has its walk skipped and logged instead of faulting - the 2026-09-16 crash at 005B2E03 when "
        "switching L4 -> L1.",
        static_cast<unsigned>(kNotifyWorldModified), static_cast<unsigned>(kParentWorldModified));
}

void ReportPoseGuard()
{
    if (!__atomic_load_n(&g.on, __ATOMIC_ACQUIRE)) return;
    const long skipped = __atomic_load_n(&g.skipped, __ATOMIC_RELAXED);
    const long examined = __atomic_load_n(&g.examined, __ATOMIC_RELAXED);
    const char* entCost = GetSettings()->debug_ent_cost ? "ON" : "off";
    if (skipped)
        Log("[poseguard] *** %ld of %ld child walk(s) SKIPPED: a joint claimed children with no readable array. Each "
            "one of those would have been the 005B2E03 crash. ent_cost was %s. Read the lines above for the joints. ***",
            skipped, examined, entCost);
    else
        Log("[poseguard] %ld child walk(s) examined, 0 skipped. The crash shape did NOT reproduce this session - which "
            "is not evidence that it is fixed, only that it did not happen. ent_cost was %s.",
            examined, entCost);
}
