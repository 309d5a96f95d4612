// CollGuard: the CollisionVolume destructor's entry, checked with own-process reads (a page
// freed under the check is a failed read, never an exception), the broken sub-volumes dropped
// and the list compacted before the host's own walk releases what is left.
#include "world/collguard.h"

#include <windows.h>

#include <cstring>

#include "core/log.h"
#include "core/own_process.h"
#include "core/settings.h"
#include "core/sites.h"
#include "world/guards_core.h"
#include "world/levelload.h"
#include "world/residency.h"

namespace {

// ---- the host site
// CollisionVolume::~CollisionVolume 0x51A360, thiscall (the volume in ECX): it opens with its
// structured-exception frame, push -1; push 0x5DBE18 (the frame's handler). The jump to our stub
// and two no-ops take those 7 bytes; the stub performs both pushes and goes on at 0x51A367.
constexpr uintptr_t kVolumeDtor = 0x51A360;
constexpr uintptr_t kVolumeDtorRest = 0x51A367;
constexpr size_t kVolumeDtorLength = 7;
const uint8_t kVolumeDtorBytes[kVolumeDtorLength] = {0x6A, 0xFF, 0x68, 0x18, 0xBE, 0x5D, 0x00};

struct State {
    bool installed = false;
    CarModeSource mode = nullptr;
    CarModeNameSource modeName = nullptr;
    // The destructor runs on the main and the loader threads: the counters are atomic.
    long garbageChildren = 0, unreadableOwn = 0, dead = 0, absurd = 0, healthy = 0, lists = 0;
    long highestMode = -1;  // -1: no teardown seen
    LineBudget lines{kCollLinesLogged, 0};
    char parentType[kTypeNameChars] = {};
    char siblingType[kTypeNameChars] = {};
    long parentTaken = 0, siblingTaken = 0;
} g;

void Add(long* counter)
{
    __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
}

bool ReadOwn(void*, uint32_t at, void* out, size_t count)
{
    return ReadOwnProcess(at, out, count);
}
const HostReader kOwnReader{ReadOwn, nullptr};

int32_t CarMode()
{
    return g.mode ? g.mode() : 0;
}

const char* CarModeName(int32_t mode)
{
    const char* name = g.modeName ? g.modeName(mode) : nullptr;
    return name && *name ? name : "?";
}

// The class of the object at `object` by its type information, or "unnamed".
void ObjectClass(uint32_t object, char out[kTypeNameChars])
{
    uint32_t vtable = 0;
    if (!ReadOwnProcessDword(object, &vtable) || !ReadTypeName(kOwnReader, vtable, out))
        memcpy(out, "unnamed", sizeof "unnamed");
}

// The first class of its kind is kept once: later ones leave it as it is.
void RememberClass(long* taken, char* slot, uint32_t object)
{
    char name[kTypeNameChars];
    ObjectClass(object, name);
    if (strcmp(name, "unnamed") == 0 || __atomic_exchange_n(taken, 1, __ATOMIC_ACQ_REL)) return;
    memcpy(slot, name, sizeof name);
}

uint32_t Refcount(uint32_t object)
{
    uint32_t rc = 0;
    ReadOwnProcessDword(object + kVolumeRefcount, &rc);
    return rc;
}

void NoteTeardownMode()
{
    const long mode = CarMode();
    long seen = __atomic_load_n(&g.highestMode, __ATOMIC_RELAXED);
    while (mode > seen && !__atomic_compare_exchange_n(&g.highestMode, &seen, mode, false, __ATOMIC_RELAXED,
                                                       __ATOMIC_RELAXED)) {
    }
}

void WalkList(uint32_t volume, uint32_t list, int32_t size, uint32_t array)
{
    // A short list on the stack; a longer one (up to 4096) on the heap, since the main and the
    // loader thread may both be tearing volumes down.
    constexpr int32_t kOnStack = 64;
    uint32_t local[kOnStack];
    SubVolume localVerdicts[kOnStack];
    uint32_t* e = local;
    SubVolume* verdicts = localVerdicts;
    void* heap = nullptr;
    if (size > kOnStack) {
        heap = HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(size) * (4 + sizeof(SubVolume)));
        if (!heap) return;
        e = static_cast<uint32_t*>(heap);
        verdicts = reinterpret_cast<SubVolume*>(e + size);
    }
    if (!ReadOwnProcess(array, e, static_cast<size_t>(size) * 4))
        for (int32_t i = 0; i < size; ++i)
            if (!ReadOwnProcessDword(array + 4 * static_cast<uint32_t>(i), &e[i])) e[i] = 0;
    char volumeClass[kTypeNameChars] = {};
    for (int32_t i = 0; i < size; ++i) {
        verdicts[i] = ClassifySubVolume(kOwnReader, e[i]);
        if (verdicts[i] == SubVolume::Healthy) {
            Add(&g.healthy);
            if (!__atomic_load_n(&g.siblingTaken, __ATOMIC_ACQUIRE)) RememberClass(&g.siblingTaken, g.siblingType, e[i]);
            continue;
        }
        if (!volumeClass[0]) ObjectClass(volume, volumeClass);
        if (verdicts[i] == SubVolume::GarbageList) {
            Add(&g.garbageChildren);
            if (!__atomic_load_n(&g.parentTaken, __ATOMIC_ACQUIRE)) RememberClass(&g.parentTaken, g.parentType, volume);
            if (!TakeLine(g.lines)) continue;
            char childClass[kTypeNameChars];
            ObjectClass(e[i], childClass);
            uint32_t childList = 0;
            ReadOwnProcessDword(e[i] + kVolumeSubList, &childList);
            const uint32_t rc = Refcount(e[i]);
            Log("[collguard] volume %08X (%s): sub-volume %d of %d is %08X (%s, refcount %08X) with a live-looking "
                "vptr but sub-volume list %08X, which is not a list. Dropped before Release() - never destroyed, "
                "never freed. %s. L%d, cars %s, landmark hold %s.",
                volume, volumeClass, i, size, e[i], childClass, rc, childList, RefcountJudgement(rc),
                GetCurrentLevel(), CarModeName(CarMode()), IsLandmarkHoldOn() ? "ON" : "off");
        } else {
            Add(&g.dead);
            if (!TakeLine(g.lines)) continue;
            uint32_t vptr = 0;
            ReadOwnProcessDword(e[i], &vptr);
            const bool named = __atomic_load_n(&g.siblingTaken, __ATOMIC_ACQUIRE) != 0;
            Log("[collguard] volume %08X (%s): sub-volume %d of %d is %08X with vptr %08X - not a live object, "
                "dropped before Release(). Healthy siblings are %s.",
                volume, volumeClass, i, size, e[i], vptr, named ? g.siblingType : "not yet named");
        }
    }
    const int kept = CompactSubVolumes(e, verdicts, size);
    if (kept < size) {
        // the kept entries first, then the count the host walks
        if (kept) WriteOwnProcess(array, e, static_cast<size_t>(kept) * 4);
        const int32_t keptSize = kept;
        WriteOwnProcess(list + kListSize, &keptSize, 4);
    }
    if (heap) HeapFree(GetProcessHeap(), 0, heap);
}

}  // namespace

// Where the volume stub goes on: the destructor past the two pushes.
extern "C" const uint32_t g_collVolumeRestJump = kVolumeDtorRest;

// The check on the volume being destroyed (the host's ECX).
extern "C" void __cdecl CollGuardCheckVolume(uint32_t volume)
{
    uint32_t list = 0, array = 0;
    int32_t size = 0;
    switch (ClassifyVolumeList(kOwnReader, volume, &list, &size, &array)) {
    case VolumeList::None:
    case VolumeList::Empty:
        return;
    case VolumeList::NotAList: {
        Add(&g.unreadableOwn);
        if (TakeLine(g.lines)) {
            char name[kTypeNameChars];
            ObjectClass(volume, name);
            Log("[collguard] volume %08X (%s, refcount %08X) entered its destructor with sub-volume list %08X, which "
                "is not a list. Nulled so the destructor skips it - the delete that follows still runs. L%d, cars %s. "
                "CONTAINMENT: the parent check below should have dropped this first.",
                volume, name, Refcount(volume), list, GetCurrentLevel(), CarModeName(CarMode()));
        }
        const uint32_t none = 0;
        WriteOwnProcess(volume + kVolumeSubList, &none, 4);
        return;
    }
    case VolumeList::Absurd: {
        Add(&g.lists);
        NoteTeardownMode();
        Add(&g.absurd);
        if (TakeLine(g.lines))
            Log("[collguard] volume %08X has a sub-volume list at %08X reporting size=%d array=%08X - not credible. "
                "Emptied so the destructor cannot walk it. THIS IS CONTAINMENT, the list was already corrupt on "
                "arrival.",
                volume, list, size, array);
        const int32_t empty = 0;
        WriteOwnProcess(list + kListSize, &empty, 4);
        return;
    }
    case VolumeList::Walk:
        Add(&g.lists);
        NoteTeardownMode();
        WalkList(volume, list, size, array);
        return;
    }
}

// Entered by a jump from the destructor's first instruction, thiscall: the volume in ECX, the
// caller's return address on top. Every register and the flags are kept around the check; then
// the two pushes the jump took, and on into the destructor.
extern "C" __attribute__((naked)) void CollGuardVolumeStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push ecx\n"
            "call _CollGuardCheckVolume\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "push -1\n"
            "push 0x5DBE18\n"
            "jmp dword ptr [_g_collVolumeRestJump]\n"
            ".att_syntax prefix\n");
}

void SetCollGuardCarModeSource(CarModeSource mode, CarModeNameSource name)
{
    g.mode = mode;
    g.modeName = name;
}

void InstallCollGuard()
{
    if (!GetSettings()->debug_coll_guard) {
        Log("[collguard] disabled by coll_guard=0.");
        return;
    }
    for (size_t i = 0; i < kVolumeDtorLength; ++i) {
        uint8_t b = 0;
        if (!ReadOwnProcess(kVolumeDtor + i, &b, 1) || b != kVolumeDtorBytes[i]) {
            Log("[collguard] signature mismatch at %08X (+%d): expected %02X. Guard NOT installed, staying vanilla.",
                static_cast<unsigned>(kVolumeDtor), static_cast<int>(i), kVolumeDtorBytes[i]);
            return;
        }
    }
    uint8_t jump[kVolumeDtorLength] = {0, 0, 0, 0, 0, 0x90, 0x90};
    PutRel32(jump, kJumpRel32, kVolumeDtor, CollGuardVolumeStub);
    const HostSite site{kVolumeDtor, kVolumeDtorLength, kVolumeDtorBytes, jump};
    const SitesOutcome o = ApplySites(SiteGroup{&site, 1, true});
    if (o.result == SitesResult::Mismatch) {
        Log("[collguard] signature mismatch at %08X (+0): expected %02X. Guard NOT installed, staying vanilla.",
            static_cast<unsigned>(kVolumeDtor), kVolumeDtorBytes[0]);
        return;
    }
    if (o.result == SitesResult::WriteFailed) {
        Log("[collguard] CollisionVolume destructor at %08X could not be written - guard NOT installed, staying "
            "vanilla.",
            static_cast<unsigned>(kVolumeDtor));
        return;
    }
    g.installed = true;
    Log("[collguard] CollisionVolume sub-volume guard installed at %08X. A sub-volume with no vtable is dropped "
        "instead of dispatching Release() through a float. Containment for the 2026-08-08 zone-dump crash; the root "
        "cause is still open.",
        static_cast<unsigned>(kVolumeDtor));
}

void ReportCollGuard()
{
    if (!g.installed) return;
    const CollGuardTally t{__atomic_load_n(&g.garbageChildren, __ATOMIC_RELAXED),
                           __atomic_load_n(&g.unreadableOwn, __ATOMIC_RELAXED),
                           __atomic_load_n(&g.dead, __ATOMIC_RELAXED),
                           __atomic_load_n(&g.absurd, __ATOMIC_RELAXED),
                           __atomic_load_n(&g.healthy, __ATOMIC_RELAXED),
                           __atomic_load_n(&g.lists, __ATOMIC_RELAXED)};
    const long highest = __atomic_load_n(&g.highestMode, __ATOMIC_RELAXED);
    char first[512], second[768];
    FormatCollGuardSummary(t, IsLandmarkHoldOn() ? "ON" : "off", CarModeName(CarMode()),
                           highest < 0 ? "none" : CarModeName(static_cast<int32_t>(highest)),
                           g.parentType[0] ? g.parentType : "unnamed", g.siblingType[0] ? g.siblingType : "unnamed",
                           first, sizeof first, second, sizeof second);
    Log("%s", first);
    Log("%s", second);
}
