// The level-load hooks. The host streams each level as zone files: trigger volumes ask its
// RenderManager to load some files and dump others, its LoadingManager queues the requests and
// a zone heap (allocator LEVEL_ZONE) holds what is loaded. This file hooks the heap's creation
// (its size, and the reset of every per-level state), the start of each zone-file load (the
// level digit and the streaming counters), the entity-chunk loader (the entity trace) and the
// call that names a file about to be dumped (the dump filter), and fixes two host faults: a
// null owner in the dump's unlink, and billboards that cannot be told apart in the log.
#include "world/levelload.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/format.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/name_hash.h"
#include "core/paths.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "core/text_file.h"
#include "sim/interp_camera.h"
#include "world/caps.h"
#include "world/levelload_core.h"
#include "world/loader_pacing.h"
#include "world/node_hold.h"
#include "world/pools.h"
#include "world/pools_core.h"
#include "world/pose.h"
#include "world/residency.h"
#include "world/zone_window.h"

// The stubs, their trampolines and the host addresses they continue at.
extern "C" {
void LevelCreateHeapStub();
void LevelRedirectChunksStub();
void LevelEntityChunkStub();
void LevelNullOwnerGuard();
void LevelBillboardStub();
void LevelDumpNameStub();
void LevelDumpAllStub();
void LevelDumpDynaStub();
void LevelPreDynaLoadStub();
void* g_levelPreDynaLoadTrampoline;
void* g_levelCreateHeapTrampoline;
void* g_levelDumpAllTrampoline;
void* g_levelDumpDynaTrampoline;
void* g_levelRedirectChunksTrampoline;
void* g_levelEntityChunkTrampoline;
volatile LONG g_levelNullOwnerFired;
uintptr_t g_levelDumpReturn;
uintptr_t g_levelUnlinkInA = 0x4AC800;
uintptr_t g_levelUnlinkNotInA = 0x4AC821;
uintptr_t g_levelLoadObjectResume = 0x4B0D98;
uintptr_t g_levelDumpName = 0x512270;
}

namespace {

// ---- host sites
// CreateHeap: allocator id in EDI, size in EBX. push ecx; mov eax, edi; imul eax, eax, 0x108
constexpr uint8_t kCreateHeapBytes[] = {0x51, 0x8B, 0xC7, 0x69, 0xC0, 0x08, 0x01, 0x00, 0x00};
// DoPreDynaLoad, for each file a request names before the request is deduplicated, the first
// stack argument the address of the file's 8-byte UID. push ebp; mov ebp, esp; and esp, -8
constexpr uint8_t kPreDynaLoadBytes[] = {0x55, 0x8B, 0xEC, 0x83, 0xE4, 0xF8};
// RedirectChunks, at the start of every zone-file load. push ecx; push ebx; push ebp; push edi; mov edi, eax
constexpr uint8_t kRedirectChunksBytes[] = {0x51, 0x53, 0x55, 0x57, 0x8B, 0xF8};
// The entity-chunk loader, stdcall (entity, ?, chunk id). push ebx; push esi; push edi; mov edi, [esp+0x14]
constexpr uint8_t kEntityChunkBytes[] = {0x53, 0x56, 0x57, 0x8B, 0x7C, 0x24, 0x14};

// DumpAllDynaLoads, thiscall: ECX the container, the first stack argument the index from which
// its resident lists are dumped. push esi; push 0; push 0x7E
constexpr uint8_t kDumpAllBytes[] = {0x56, 0x6A, 0x00, 0x6A, 0x7E};
// DumpDynaLoad, the first stack argument the load list; its frame's opening: push -1; push 0x5E2FE8
constexpr uint8_t kDumpDynaBytes[] = {0x6A, 0xFF, 0x68, 0xE8, 0x2F, 0x5E, 0x00};

const InlineHookSite kCreateHeap = {0x444DA0, 9, kCreateHeapBytes, sizeof kCreateHeapBytes, LevelCreateHeapStub,
                               &g_levelCreateHeapTrampoline};
const InlineHookSite kPreDynaLoad = {0x4AC310, 6, kPreDynaLoadBytes, sizeof kPreDynaLoadBytes, LevelPreDynaLoadStub,
                                    &g_levelPreDynaLoadTrampoline};
const InlineHookSite kRedirectChunks = {0x4A8770, 6, kRedirectChunksBytes, sizeof kRedirectChunksBytes,
                                   LevelRedirectChunksStub, &g_levelRedirectChunksTrampoline};
const InlineHookSite kEntityChunk = {0x4A8EB0, 7, kEntityChunkBytes, sizeof kEntityChunkBytes, LevelEntityChunkStub,
                                &g_levelEntityChunkTrampoline};
const InlineHookSite kDumpAll = {0x4AB780, 5, kDumpAllBytes, sizeof kDumpAllBytes, LevelDumpAllStub,
                                 &g_levelDumpAllTrampoline};
const InlineHookSite kDumpDyna = {0x4AB800, 7, kDumpDynaBytes, sizeof kDumpDynaBytes, LevelDumpDynaStub,
                                  &g_levelDumpDynaTrampoline};

// Patched host code: a jump (E9) or a call's displacement (E8) to our code over these bytes.
// DumpDynaLoad's unlink: mov esi, [edx+0x24] (container A); mov eax, [esi+0x0C]
constexpr uintptr_t kUnlink = 0x4AC7FA;
constexpr uint8_t kUnlinkBytes[] = {0x8B, 0x72, 0x24, 0x8B, 0x46, 0x0C};
constexpr uintptr_t kUnlinkNotInA = 0x4AC821;
// LoadObject: mov al, [0x6C87AC], with the object in EDI
constexpr uintptr_t kLoadObject = 0x4B0D93;
constexpr uint8_t kLoadObjectBytes[] = {0xA0, 0xAC, 0x87, 0x6C, 0x00};
// The call that yields the name of the zone file about to be dumped: call 0x512270
constexpr uintptr_t kDumpNameCall = 0x4A9BE5;
constexpr uint8_t kDumpNameCallBytes[] = {0xE8, 0x86, 0x86, 0x06, 0x00};

// The callers of RedirectChunks, by their return addresses.
constexpr uintptr_t kZoneFileLoad = 0x4A9D14;
constexpr uintptr_t kCascadeLoad = 0x4A9400;
constexpr uintptr_t kOtherLoad = 0x4A8AE8;

// ---- host data
constexpr uintptr_t kZoneFileName = 0x6CFC78;  // the file RedirectChunks is loading
constexpr uintptr_t kLoadingManager = 0x6C8FF4;
constexpr uintptr_t kActionButtonManager = 0x6C90E0;
// 148-byte entries from + 4 (or where the raised capacities moved them), each starting with its
// file name
constexpr uint32_t kQueueEntrySize = 148;
constexpr uint32_t kQueueHead = 0x73A4;
constexpr uint32_t kQueueTail = 0x73A8;
constexpr uint32_t kQueueLoading = 0x73AC;
constexpr uint32_t kZoneHeapAllocator = 7;  // LEVEL_ZONE, created once per level
constexpr uint32_t kEntityUid = 0x08;
constexpr uint32_t kEntityPosition = 0x54;

constexpr uint32_t kTracedChunks[] = {0x3F00000, 0x3F00001, 0x3F00003, 0x3F0000A};
constexpr int kBillboardsRemembered = 768;
constexpr int kBillboardLinesPerLevel = 400;

struct Billboard {
    uint64_t uid;
    char zone[16];
};

// LevelLoadState: main thread unless said.
struct LevelLoadState {
    bool diag = false;
    bool loadProfile = false;
    bool launchKeepAll = false;
    bool installed = false;
    bool filterInstalled = false;
    uint32_t heapTarget = 0;
    volatile LONG zoneLoads = 0;       // interlocked: read by other threads
    volatile LONG streaming[4] = {};   // entity chunks, AddGuts calls, world-sphere activations, zone files
    volatile LONG zoneOrdinal = 0;
    int32_t zoneFilesThisLevel = 0;
    char lastZoneFile[64] = "(none)";
    LevelTracker level;
    TextFile entitiesCsv;
    bool entitiesCsvTried = false;
    Billboard billboards[kBillboardsRemembered] = {};
    int billboardCount = 0;
    int billboardLines = 0;
};

LevelLoadState g;
ZoneLoadObserver g_zoneLoadObserver;
const DrawGateListener* g_drawGateListener;
bool g_preDynaLoadHooked;

const DrawGateListener* GateListener()
{
    return __atomic_load_n(&g_drawGateListener, __ATOMIC_ACQUIRE);
}
EntityAdmissionObserver g_entityObserver;

// The action-button table, before the host builds its manager: the widened gates need 512.
void InstallActionSlots(int32_t slots, int32_t gateWiden)
{
    if (gateWiden != 0 && slots < 256) {
        Log("[zonewide] forcing action_slots=512: widened gates measured a peak of 130 ActionButtonManager entries "
            "against vanilla's 128, and overflowing that table hands out a NULL (crash @0x4DB124).");
        slots = 512;
    }
    if (slots == 0) return;
    const uint32_t manager = SafeReadDword(kActionButtonManager);
    if (manager != 0) {
        Log("[abm] REFUSING to enlarge: ActionButtonManager already constructed at %08X. Patching its layout now would "
            "corrupt the heap. Staying vanilla (128 slots).",
            manager);
        return;
    }
    EnlargeActionButtonManager(slots);
}

void ResetLevelState()
{
    NoteLevelHeap(g.level);
    g.level.pinLevel = 0;
    g.zoneFilesThisLevel = 0;
    g.billboardCount = 0;
    g.billboardLines = 0;
    ResetNodeHoldForLevel();
}

void OnCreateHeap(uint32_t allocator, uint32_t size, uint32_t* sizeOut)
{
    bool raised = false;
    if (allocator == kZoneHeapAllocator) {
        if (g.heapTarget > size) {
            *sizeOut = g.heapTarget;
            raised = true;
        }
        // The per-level switches of whole-map residency and the landmark pins, the draw gate's
        // scope again and its resident set emptied, then every per-level state back to its start.
        ResidencyOnLevelHeap();
        const DrawGateListener* gate = GateListener();
        if (gate) gate->levelHeap();
        PoseGuardNoteLevelLoad();
        if (gate) gate->resetSet();
        ResetLevelState();
        ZoneWindowOnLevelHeap();
    }
    if (!g.diag) return;
    if (raised)
        Log("[levelheap] CreateHeap alloc=%u (%s) size=%u (%.2f MB) -> ENLARGED to %u (%.2f MB)", allocator,
            AllocatorName(allocator), size, size / 1048576.0, g.heapTarget, g.heapTarget / 1048576.0);
    else
        Log("[levelheap] CreateHeap alloc=%u (%s) size=%u (%.2f MB)", allocator, AllocatorName(allocator), size,
            size / 1048576.0);
}

// Host text of at most `max` characters.
void ReadHostText(uintptr_t at, char* out, size_t max)
{
    if (!SafeRead(at, out, max)) out[0] = '\0';
    out[max] = '\0';
}

void OnZoneFileLoad(uintptr_t returnAddress)
{
    InterlockedIncrement(&g.zoneLoads);
    InterlockedIncrement(&g.streaming[3]);
    if (auto observer = __atomic_load_n(&g_zoneLoadObserver, __ATOMIC_ACQUIRE)) observer(returnAddress);
    if (returnAddress == kZoneFileLoad) {
        char name[160];
        ReadHostText(kZoneFileName, name, sizeof name - 1);
        const long n = InterlockedIncrement(&g.zoneOrdinal);
        g.zoneFilesThisLevel += 1;
        TrackResidentZone(name);
        FormatString(g.lastZoneFile, sizeof g.lastZoneFile, "%s", name);
        if (g.diag) {
            float c[3];
            if (GetCameraPosition(c)) Log("[leveldiag] dynaload #%ld ZONE file='%s' at (%.1f, %.1f, %.1f)", n, name, c[0], c[1], c[2]);
            else Log("[leveldiag] dynaload #%ld ZONE file='%s' (no camera yet)", n, name);
        }
        if (g.loadProfile && g_levelNullOwnerFired)
            Log("[teardown] NULL-owner guard has fired %ld time(s) so far (each one would have been a crash).",
                static_cast<long>(g_levelNullOwnerFired));
        if (g.loadProfile) {
            const int used = CountActionSlotsUsed(), capacity = GetActionSlotCapacity();
            Log("[abm] before zone #%ld '%s': %d/%d action slots used (peak %ld)%s", n, name, used, capacity,
                GetActionSlotPeak(), ActionSlotsNearWall(used, capacity) ? "  <== NEAR THE WALL" : "");
        }
        // A new level's digit: the per-level work of the streaming features is armed from here.
        if (NoteZoneFile(g.level, name)) DispatchLevelChange();
        if (const char digit = ZoneFileLevelDigit(name)) {
            ResidencyOnZoneFile(digit);
            g.level.pinLevel = GetZonePinLevel();
            ZoneWindowOnZoneFile(digit);
        }
        return;
    }
    if (!g.diag) return;
    const unsigned ret = static_cast<unsigned>(returnAddress);
    if (returnAddress == kCascadeLoad) {
        char buffer[64];
        ReadHostText(kZoneFileName, buffer, sizeof buffer - 1);
        Log("[leveldiag] dynaload cascade (ret=%08X) buf='%s'", ret, buffer);
    } else if (returnAddress == kOtherLoad) {
        Log("[leveldiag] dynaload other (ret=%08X)", ret);
    } else {
        Log("[leveldiag] dynaload UNKNOWN caller (ret=%08X)", ret);
    }
}

void TraceEntity(uint32_t entity, uint32_t chunk)
{
    float position[3];
    if (!SafeReadChecked(entity + kEntityPosition, position, sizeof position)) return;
    if (!g.entitiesCsvTried) {
        g.entitiesCsvTried = true;
        char path[MAX_PATH];
        // A row per entity of every zone: gathered in memory of its own and written in blocks.
        constexpr size_t kBuffer = 256 * 1024;
        if (BuildDllPath(path, sizeof path, "veltra_entities.csv") >= 0 &&
            OpenTextFile(g.entitiesCsv, path, kBuffer, false))
            WriteTextFile(g.entitiesCsv, "zone,chunk,uid,x,y,z\n");
    }
    if (!IsTextFileOpen(g.entitiesCsv)) return;
    const uint32_t low = SafeReadDword(entity + kEntityUid), high = SafeReadDword(entity + kEntityUid + 4);
    char row[MAX_PATH + 96];
    const int n = FormatString(row, sizeof row, "%s,%07X,%08X%08X,%.1f,%.1f,%.1f\n", FilePart(g.lastZoneFile), chunk,
                               high, low, position[0], position[1], position[2]);
    if (n > 0) WriteTextFile(g.entitiesCsv, row);
}

// True: the host must not load this entity.
bool AdmitEntityChunk(uint32_t entity, uint32_t chunk)
{
    InterlockedIncrement(&g.streaming[0]);
    if (auto observer = __atomic_load_n(&g_entityObserver, __ATOMIC_ACQUIRE)) observer(entity, chunk);
    // An injected zone of another level brings only the entities its keep list names.
    if (RefuseByKeepList(entity, chunk, g.lastZoneFile)) return true;
    if (g.loadProfile)
        for (uint32_t traced : kTracedChunks)
            if (chunk == traced) TraceEntity(entity, chunk);
    CaptureWatchedEntity(entity, chunk);
    return false;
}

}  // namespace

// ---- CreateHeap: every register kept, the size the host goes on with in the saved EBX.
extern "C" void __cdecl LevelCreateHeapBody(StubRegs* r)
{
    OnCreateHeap(r->edi, r->ebx, &r->ebx);
}

VELTRA_PASS_THROUGH_STUB(LevelCreateHeapStub, LevelCreateHeapBody, g_levelCreateHeapTrampoline)

// ---- RedirectChunks: every register kept; the body gets the caller's return address.
extern "C" void __cdecl LevelRedirectChunksBody(StubRegs* r)
{
    OnZoneFileLoad(*reinterpret_cast<const uint32_t*>(r->esp + 4));
}

VELTRA_PASS_THROUGH_STUB(LevelRedirectChunksStub, LevelRedirectChunksBody, g_levelRedirectChunksTrampoline)

// ---- The entity-chunk loader, stdcall with three stack arguments: every register kept; when
// the body refuses the entity the stub returns to the caller at once, popping the arguments.
extern "C" bool __cdecl LevelEntityChunkBody(StubRegs* r)
{
    const auto* args = reinterpret_cast<const uint32_t*>(r->esp + 8);
    return AdmitEntityChunk(args[0], args[2]);
}

extern "C" __attribute__((naked)) void LevelEntityChunkStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _LevelEntityChunkBody\n"
        "add esp, 4\n"
        "test al, al\n"
        "popad\n"
        "jnz 1f\n"
        "popfd\n"
        "jmp dword ptr [_g_levelEntityChunkTrampoline]\n"
        "1:\n"
        "popfd\n"
        "ret 12\n"
        ".att_syntax prefix\n");
}

// ---- The unlink's null-owner guard, jumped to from 0x4AC7FA in place of its two reads. The
// first read as the host does it; a null container A takes the host's own "not in A" branch
// instead of the second read, which would fault. Flags as the host left them.
extern "C" __attribute__((naked)) void LevelNullOwnerGuard()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "mov esi, dword ptr [edx+0x24]\n"
        "test esi, esi\n"
        "jz 1f\n"
        "mov eax, dword ptr [esi+0x0C]\n"
        "popfd\n"
        "jmp dword ptr [_g_levelUnlinkInA]\n"
        "1:\n"
        "lock inc dword ptr [_g_levelNullOwnerFired]\n"
        "popfd\n"
        "jmp dword ptr [_g_levelUnlinkNotInA]\n"
        ".att_syntax prefix\n");
}

// ---- LoadObject: every register and the flags kept around the log, then the displaced byte
// load into AL.
extern "C" void __cdecl LogBillboardUid(uint32_t object)
{
    if (!IsPlausibleAboveImageBase(object)) return;
    uint32_t uid[2];
    if (!SafeRead(object + kEntityUid, uid, sizeof uid)) return;
    const uint64_t value = uid[0] | static_cast<uint64_t>(uid[1]) << 32;
    bool known = false;
    for (int i = 0; i < g.billboardCount && !known; ++i) known = g.billboards[i].uid == value;
    if (!known && g.billboardCount < kBillboardsRemembered) {
        Billboard& b = g.billboards[g.billboardCount++];
        b.uid = value;
        const char* zone = FilePart(g.lastZoneFile);
        size_t n = 0;
        while (n < sizeof b.zone - 1 && zone[n] && zone[n] != '.') b.zone[n] = zone[n], ++n;
        b.zone[n] = '\0';
    }
    if (g.billboardLines < kBillboardLinesPerLevel) {
        g.billboardLines += 1;
        Log("[bb] billboard uid=%08X%08X while loading '%s'", uid[1], uid[0], g.lastZoneFile);
    }
}

// The zone a billboard's UID arrived with, this level (the [bbpos] lines).
static bool BillboardHome(uint64_t uid, char* zone, int size)
{
    for (int i = 0; i < g.billboardCount; ++i) {
        if (g.billboards[i].uid != uid) continue;
        FormatString(zone, static_cast<size_t>(size), "%s", g.billboards[i].zone);
        return true;
    }
    return false;
}

// The streaming counters the node hold's hooks feed: AddGuts calls and world-sphere activations.
static void CountAddGuts()
{
    InterlockedIncrement(&g.streaming[1]);
}

static void CountSphereActivation()
{
    InterlockedIncrement(&g.streaming[2]);
}

extern "C" __attribute__((naked)) void LevelBillboardStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push edi\n"
        "call _LogBillboardUid\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        "mov al, byte ptr ds:[0x6C87AC]\n"
        "jmp dword ptr [_g_levelLoadObjectResume]\n"
        ".att_syntax prefix\n");
}

// ---- The dump filter, called in place of the host function that names the zone file to
// dump. That function runs first, on the stack exactly as the host built it for the call;
// its answer then goes through FilterZoneDump, with ECX and EDX as it left them. Main thread
// only: the caller's return address waits in one global meanwhile.
extern "C" const char* __cdecl FilterZoneDump(const char* name)
{
    // The draw gate hears every dump vanilla performs, whether or not it is refused here.
    if (const DrawGateListener* gate = GateListener()) gate->dumped(name);
    // The window, whole-map residency by name and the pins, in that order, may refuse the dump.
    const DumpRefusal refusal = ShouldRefuseDump(name);
    if (refusal == DumpRefusal::None) {
        if (const DrawGateListener* gate = GateListener()) gate->dumpGoesAhead(name);
        return name;
    }
    // Refused by name, the whole map holds it anyway; the others stay out of a dump of all lists.
    if (refusal != DumpRefusal::ByName) AddPinnedUid(NameHash64(name));
    if (g.diag) Log("[pin] dump of '%s' suppressed (pinned resident).", name);
    // A name that no resident file has: the host's dump finds nothing to drop.
    return "kelfrim_pinned_zone";
}

// ---- DumpAllDynaLoads and DumpDynaLoad: every register kept; the host's code always goes on.
// The first body may raise the start index in its stack slot, so that the host dumps only
// the lists after the pinned ones.
extern "C" void __cdecl LevelDumpAllBody(StubRegs* r)
{
    auto* args = reinterpret_cast<uint32_t*>(r->esp + 8);
    const uint32_t ret = *reinterpret_cast<const uint32_t*>(r->esp + 4);
    ZoneWindowOnDumpAll();
    if (const DrawGateListener* gate = GateListener()) gate->resetSet();
    ResidencyOnDumpAll(r->ecx, &args[0], ret);
}

VELTRA_PASS_THROUGH_STUB(LevelDumpAllStub, LevelDumpAllBody, g_levelDumpAllTrampoline)

extern "C" void __cdecl LevelDumpDynaBody(StubRegs* r)
{
    const auto* args = reinterpret_cast<const uint32_t*>(r->esp + 8);
    ResidencyOnDumpDyna(args[0], *reinterpret_cast<const uint32_t*>(r->esp + 4));
}

VELTRA_PASS_THROUGH_STUB(LevelDumpDynaStub, LevelDumpDynaBody, g_levelDumpDynaTrampoline)

// ---- DoPreDynaLoad: every register kept; the body reads the file's UID through the first stack
// argument and hands it on with the caller's return address.
extern "C" void __cdecl LevelPreDynaLoadBody(StubRegs* r)
{
    const DrawGateListener* gate = GateListener();
    if (!gate) return;
    const auto* stack = reinterpret_cast<const uint32_t*>(r->esp + 4);
    uint32_t uid[2];
    if (!SafeReadChecked(stack[1], uid, sizeof uid)) return;
    gate->requested(uid[0], uid[1], stack[0]);
}

VELTRA_PASS_THROUGH_STUB(LevelPreDynaLoadStub, LevelPreDynaLoadBody, g_levelPreDynaLoadTrampoline)

extern "C" __attribute__((naked)) void LevelDumpNameStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pop dword ptr [_g_levelDumpReturn]\n"
        "call dword ptr [_g_levelDumpName]\n"
        "push ecx\n"
        "push edx\n"
        "pushfd\n"
        "cld\n"
        "push eax\n"
        "call _FilterZoneDump\n"
        "add esp, 4\n"
        "popfd\n"
        "pop edx\n"
        "pop ecx\n"
        "push dword ptr [_g_levelDumpReturn]\n"
        "ret\n"
        ".att_syntax prefix\n");
}

namespace {

bool Hook(const InlineHookSite& h)
{
    return InstallInlineHook(h);
}

SitesResult Patch(uintptr_t at, const uint8_t* expected, const uint8_t* replacement, size_t length)
{
    const HostSite site{at, length, expected, replacement};
    return ApplySites(SiteGroup{&site, 1, false}).result;
}

void InstallNullOwnerGuard()
{
    uint8_t jump[sizeof kUnlinkBytes];
    PutRel32(jump, kJumpRel32, kUnlink, LevelNullOwnerGuard);
    jump[5] = 0x90;
    switch (Patch(kUnlink, kUnlinkBytes, jump, sizeof jump)) {
    case SitesResult::Applied:
        Log("[teardown] DumpDynaLoad NULL-owner guard installed at %08X. A NULL container A now takes the engine's existing "
            "'not in A' branch (%08X) instead of faulting.",
            static_cast<unsigned>(kUnlink), static_cast<unsigned>(kUnlinkNotInA));
        break;
    case SitesResult::Mismatch:
        Log("[teardown] DumpDynaLoad unlink signature mismatch at %08X - NOT patching.", static_cast<unsigned>(kUnlink));
        break;
    case SitesResult::WriteFailed:
        Log("[teardown] DumpDynaLoad unlink at %08X could not be made writable - NOT patching.",
            static_cast<unsigned>(kUnlink));
        break;
    }
}

void InstallBillboardLog()
{
    uint8_t jump[sizeof kLoadObjectBytes];
    PutRel32(jump, kJumpRel32, kLoadObject, LevelBillboardStub);
    switch (Patch(kLoadObject, kLoadObjectBytes, jump, sizeof jump)) {
    case SitesResult::Applied:
        Log("[bb] billboard identification ON - logging every billboard's name UID and the zone it arrives with. Decode "
            "with tools/uidmap.py.");
        break;
    case SitesResult::Mismatch:
        Log("[bb] LoadObject signature mismatch at %08X - not logging.", static_cast<unsigned>(kLoadObject));
        break;
    case SitesResult::WriteFailed:
        Log("[bb] LoadObject at %08X could not be made writable - not logging.", static_cast<unsigned>(kLoadObject));
        break;
    }
}

const char* InstallDumpFilter()
{
    uint8_t call[sizeof kDumpNameCallBytes];
    PutRel32(call, kCallRel32, kDumpNameCall, LevelDumpNameStub);
    switch (Patch(kDumpNameCall, kDumpNameCallBytes, call, sizeof call)) {
    case SitesResult::Applied: return "ON";
    case SitesResult::Mismatch: return "site mismatch (skipped)";
    case SitesResult::WriteFailed: return "patch FAILED";
    }
    return "patch FAILED";
}

struct DescribeJob {
    char* out;
    int size;
};

const uint8_t* QueueEntry(const void* base, uint32_t slot)
{
    return static_cast<const uint8_t*>(base) + slot * kQueueEntrySize;
}

// Plain reads of the host's manager: it runs under the guard.
void DescribeBody(void* context)
{
    auto* job = static_cast<DescribeJob*>(context);
    const uintptr_t m = *reinterpret_cast<const volatile uint32_t*>(kLoadingManager);
    if (!IsPlausibleAboveImageBase(m)) {
        FormatString(job->out, static_cast<size_t>(job->size), "no LoadingManager");
        return;
    }
    const auto* at = reinterpret_cast<const volatile uint8_t*>(m);
    QueueView q{};
    q.head = *reinterpret_cast<const volatile int32_t*>(at + kQueueHead);
    q.tail = *reinterpret_cast<const volatile int32_t*>(at + kQueueTail);
    q.loading = at[kQueueLoading];
    // The queue may have moved into the raised capacities' own array, and its ring grown.
    q.capacity = GetLoadingQueueCapacity();
    q.entry = QueueEntry;
    q.context = reinterpret_cast<const void*>(GetLoadingQueueEntries(m));
    FormatLoadingQueue(job->out, job->size, q);
}

}  // namespace

void InstallLevelLoad()
{
    const Settings* s = GetSettings();
    g.installed = true;
    // The sound pool first: the host builds its sound system before its first level.
    if (s->debug_sound_pool_mb != 0) EnlargeSoundPool(s->debug_sound_pool_mb);
    InstallActionSlots(s->debug_action_slots, s->debug_zone_gate_widen);
    ArmLoaderPacing();
    LevelLoadKeys keys;
    keys.levelLoadDiag = s->debug_level_load_diag;
    keys.loadProfile = s->debug_load_profile;
    keys.forceLoadAll = s->debug_force_load_all;
    keys.keepAllZones = s->debug_keep_all_zones;
    keys.zonePreload = s->debug_zone_preload;
    keys.pinDiag = s->debug_pin_diag;
    keys.schoolRoof = s->gfx_school_roof_structure_occlusion;
    keys.entCost = s->debug_ent_cost;
    keys.drawGate = s->debug_draw_gate;
    keys.farBatch = s->drawdist_far_batch;
    keys.pinEntitiesWritten = s->debug_pin_entities[0] != '\0';
    keys.zoneHeapMb = s->debug_zone_heap_mb;
    keys.zoneGateWiden = s->debug_zone_gate_widen;
    keys.zoneTriggerLead = s->debug_zone_trigger_lead;
    keys.hitchMs = static_cast<uint32_t>(s->debug_hitch_ms);
    // The pins, the entity and point pins, the keep list and the stream exceptions, and the
    // window's depth as set: what they list decides which hooks go in.
    const ResidencyListed listed = InstallResidencyKeys();
    keys.zonePinsListed = listed.zonePins;
    keys.pinEntitiesListed = listed.entityPins;
    keys.pinPointsListed = listed.pointPins;
    keys.keepListListed = listed.keepList;
    keys.streamExceptionsListed = listed.streamExceptions;
    keys.zoneWindowDepth = InstallZoneWindowSetting();
    LoadListKeys slotKeys;
    slotKeys.loadListSlots = s->debug_loadlist_slots;
    slotKeys.zonePinsListed = keys.zonePinsListed;
    slotKeys.zonePreload = keys.zonePreload;
    slotKeys.zoneTriggerLead = keys.zoneTriggerLead;
    slotKeys.zoneGateWiden = keys.zoneGateWiden;
    slotKeys.forceLoadAll = keys.forceLoadAll;
    const LoadListPlan slots = PlanLoadListSlots(slotKeys);
    keys.loadListSlots = slots.slots;
    const LevelLoadPlan plan = PlanLevelLoad(keys);
    g.diag = keys.levelLoadDiag;
    g.loadProfile = keys.loadProfile;

    if (plan.nullOwnerGuard) InstallNullOwnerGuard();
    if (plan.billboards) InstallBillboardLog();
    if (plan.heapRefused)
        Log("[levelload] zone_heap_mb=%d is more than a heap size can hold (at most 4095 MB) - ignored; the zone heap "
            "keeps the game's own size.",
            keys.zoneHeapMb);
    g.heapTarget = plan.heapTarget;
    g.launchKeepAll = keys.keepAllZones;
    if (slots.forced & kForcedByPreload)
        Log("[preload] forcing loadlist_slots=24 (the vanilla 7-slot dyna-load list would overflow with neighbors "
            "preloaded).");
    if (slots.forced & kForcedByTriggerLead)
        Log("[zonelead] forcing loadlist_slots=24: a preloaded boundary is co-resident with the outgoing one until the "
            "real trigger dumps it, and the vanilla 7-slot dyna-load list has no room for that.");
    if (slots.forced & kForcedByGateWidening)
        Log("[zonewide] forcing loadlist_slots=24: a widened gate declares 5-7 resident files and the vanilla 7-slot "
            "dyna-load list would overflow, which hands out a NULL entry (crash @0x56F338).");
    if (slots.forced & kForcedByForceLoadAll)
        Log("[levelload] forcing loadlist_slots=40: force_load_all requests every zone file at once, and the vanilla "
            "7-slot (or 24-slot) dyna-load list would overflow into a NULL entry (crash @0x56F338).");
    if (plan.heapFloorMb)
        Log("[levelload] residency feature enabled with too-small zone_heap_mb; forcing a %u MB heap floor to avoid OOM.",
            plan.heapFloorMb);
    if (plan.warnForceWithoutKeep)
        Log("[levelload] WARNING: force_load_all without keep_all_zones - the next zone trigger will dump what we loaded "
            "(works, but pointless).");
    if (plan.earlyReturn) return;

    LevelLoadStatus status;
    status.createHeapHooked = Hook(kCreateHeap);
    if (s->debug_draw_gate) {
        g_preDynaLoadHooked = Hook(kPreDynaLoad);
        if (g_preDynaLoadHooked)
            Log("[drawgate] DoPreDynaLoad %08X hooked - every file a gate asks for enters vanilla's draw set, whether or "
                "not it still needs loading.",
                static_cast<unsigned>(kPreDynaLoad.address));
        else
            Log("[drawgate] DoPreDynaLoad %08X signature mismatch - the gate would only ever see dumps and would hide the "
                "world. It stays IDLE (its empty-set failsafe draws everything).",
                static_cast<unsigned>(kPreDynaLoad.address));
    }
    if (plan.hookRedirect) {
        status.redirectAttempted = true;
        status.redirectHooked = Hook(kRedirectChunks);
    }
    // The node hold's and the diagnostics' hooks.
    InstallNodeHold(NodeHoldQueries{IsLandmarkHoldOn, GetCurrentLevel, IsPinnedZoneUid, CountAddGuts, CountSphereActivation,
                                    BillboardHome, TakeDumpCallCounts},
                    IsLandmarkHoldOn());
    if (plan.dumpFilter) {
        status.dumpFilter = InstallDumpFilter();
        g.filterInstalled = status.dumpFilter[0] == 'O' && status.dumpFilter[1] == 'N';
        const bool dumpAll = Hook(kDumpAll), dumpDyna = Hook(kDumpDyna);
        InstallZonePinSetUp(g.filterInstalled, status.dumpFilter, dumpAll, dumpDyna);
    }
    if (!g.filterInstalled) ZoneWindowFilterMissing();
    InstallZonePreload(!status.redirectAttempted || status.redirectHooked);
    if (slots.enlarge) {
        const bool enlarged = EnlargeLoadListPool(slots.enlarge);
        status.pool = enlarged ? "ENLARGED" : "ABORTED (see above)";
        status.poolSlots = enlarged ? GetLoadListPoolSlots() : slots.enlarge;
    }
    InstallZoneWindowChecks();
    status.residency = InstallResidencyMode(g.filterInstalled);
    if (plan.hookChunks) status.chunkHook = Hook(kEntityChunk) ? "on" : "HOOK FAIL (sig mismatch)";
    status.heapTarget = g.heapTarget;
    status.forceLoadAll = keys.forceLoadAll;
    status.diag = s->debug_level_load_diag;
    char line[512];
    FormatLevelLoadSummary(line, sizeof line, status);
    Log("%s", line);
}

void TickLevelLoad()
{
    if (!g.installed) return;
    TickLoaderPacing(GetZoneLoadCount());
    if (g.loadProfile || GetSettings()->debug_log) WatchActionSlots();
    if (g.loadProfile) {
        WatchVehicleList();
        WatchWorldSpheres();
    }
    TickZoneCapStep(g.zoneFilesThisLevel);
    TickL1Preload(g.level.digit, IsLoaderBusy);
    ApplyRenderAll(IsRenderAllOn());
    if (GetSettings()->debug_pin_diag) LogPinDiag();
    TickZonePinsStep();
    TickRingStep();
    TickWholeMapWatchStep();
    TickForceLoadStep();
}

void SetZoneLoadObserver(ZoneLoadObserver observer)
{
    __atomic_store_n(&g_zoneLoadObserver, observer, __ATOMIC_RELEASE);
}

void SetDrawGateListener(const DrawGateListener* listener)
{
    __atomic_store_n(&g_drawGateListener, listener, __ATOMIC_RELEASE);
}

bool IsPreDynaLoadHooked()
{
    return g_preDynaLoadHooked;
}

void SetEntityAdmissionObserver(EntityAdmissionObserver observer)
{
    __atomic_store_n(&g_entityObserver, observer, __ATOMIC_RELEASE);
}

int GetCurrentLevel()
{
    return CurrentLevel(g.level);
}

bool IsLoaderBusy()
{
    const uintptr_t m = SafeReadDword(kLoadingManager);
    if (!IsPlausibleAboveImageBase(m)) return false;
    uint8_t loading = 0;
    int32_t head = 0, tail = 0;
    if (!SafeRead(m + kQueueLoading, &loading, 1) || !SafeRead(m + kQueueHead, &head, 4) || !SafeRead(m + kQueueTail, &tail, 4))
        return false;
    return LoaderBusy(loading, head, tail);
}

long GetZoneLoadCount()
{
    return g.zoneLoads;
}

void TakeStreamingCounters(long* chunks, long* guts, long* sphereActivations, long* zoneFiles)
{
    *chunks = InterlockedExchange(&g.streaming[0], 0);
    *guts = InterlockedExchange(&g.streaming[1], 0);
    *sphereActivations = InterlockedExchange(&g.streaming[2], 0);
    *zoneFiles = InterlockedExchange(&g.streaming[3], 0);
}

void DescribeLoadingQueue(char* out, int size)
{
    if (!out || size <= 0) return;
    out[0] = '\0';
    DescribeJob job{out, size};
    if (!GuardedCall(DescribeBody, &job)) FormatString(out, static_cast<size_t>(size), "queue unreadable");
}

void ReportLevelLoad()
{
    if (g.installed) ReportZoneWindowLines();
    if (!g.launchKeepAll) return;
    const long fired = g_levelNullOwnerFired;
    Log("[teardown] NULL-owner guard fired %ld time(s) this session%s", fired,
        fired ? " - each one would have been a crash."
              : " - the crash condition never arose, so the guard is UNPROVEN, not proven.");
}

// Through the file handle: at a process-exit detach the C runtime's and the heap's locks may
// belong to a thread the system has already ended.
void CloseEntitiesCsv()
{
    CloseTextFile(g.entitiesCsv);
}
