// The entity cost map and draw dispatch. The host's WorldScene draws its objects in two loops,
// opaque and translucent, each calling every object's draw through its method slot 3; on the
// first rendered frame this file puts a call to its own dispatch in place of that step in both
// loops, so that every drawn object passes through DrawDispatchEnter (the rules that may skip
// it, the row that attributes it to a zone file and a class, the start of its timing) and
// DrawDispatchExit (its time, its meshes). Beside the loops, 22 host systems are timed by
// spans: a stub at each function's entry (or in place of the call at a call site) replaces the
// caller's return address with a trampoline, which takes the time when the function returns.
// The primitive groups' Display slot counts the meshes each object draws.
//
// Threads: the dispatch, the spans and the ticks belong to the host's main thread (the one the
// first rendered frame runs on). A dispatch on any other thread is counted and drawn, and
// touches nothing of the main thread's; a span entered elsewhere is counted and left alone.
// The zone-name and tag tables have locks of their own, since the host's loader fills them.
#include "world/entcost.h"

#include <windows.h>

#include <cpuid.h>

#include <cstdio>
#include <cstring>

#include "core/format.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/name_hash.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "diag/draw_census.h"
#include "diag/prop_census.h"
#include "diag/timing.h"
#include "sim/interp_camera.h"
#include "world/drawdist.h"
#include "world/drawgate.h"
#include "world/entcost_report.h"
#include "world/levelload.h"
#include "world/prop_rules.h"

// The stubs, their trampolines and where they go on.
extern "C" {
void DrawDispatchOpaqueDetour();
void DrawDispatchTranslucentDetour();
void EntCostSpanReturn();
void EntCostMeshDetour();
void __cdecl EntCostCallSphere(void* call);
extern void* g_entcostSpanStubs[kSpanCount];
void* g_entcostSpanTrampolines[kSpanCount];
uintptr_t g_entcostPrimGroupDisplay = 0x5967D0;
}

namespace {

// ---- host sites
// WorldScene's opaque loop, EDI the offset of a 12-byte entry in the array at [ESI+90h]:
// mov ecx, [esi+90h]; mov ecx, [edi+ecx]; mov edx, [ecx]; call [edx+0Ch]; sub edi, 0Ch
constexpr uint8_t kOpaqueLoopBytes[] = {0x8B, 0x8E, 0x90, 0x00, 0x00, 0x00, 0x8B, 0x0C, 0x0F,
                                        0x8B, 0x11, 0xFF, 0x52, 0x0C, 0x83, 0xEF, 0x0C};
// its translucent loop, ESI the index into the pointers at [EDI+0A0h]:
// mov eax, [edi+0A0h]; mov ecx, [eax+esi*4]; mov edx, [ecx]; call [edx+0Ch]; dec esi
constexpr uint8_t kTranslucentLoopBytes[] = {0x8B, 0x87, 0xA0, 0x00, 0x00, 0x00, 0x8B, 0x0C, 0xB0, 0x8B, 0x11, 0xFF, 0x52, 0x0C, 0x4E};

struct DrawLoop {
    const char* name;
    uintptr_t site;
    const uint8_t* expected;
    size_t length;
    void (*detour)();
};
// In each, the five bytes at offset 9 (mov edx, [ecx]; call [edx+0Ch]: the object's draw)
// become a call of the detour. They lie within one aligned quadword, so the call goes in with
// one store: a thread inside the loop meets either the old bytes or the call.
constexpr size_t kLoopCallAt = 9;
const DrawLoop kDrawLoops[] = {
    {"opaque", 0x49CBB2, kOpaqueLoopBytes, sizeof kOpaqueLoopBytes, DrawDispatchOpaqueDetour},
    {"translucent", 0x49CC20, kTranslucentLoopBytes, sizeof kTranslucentLoopBytes, DrawDispatchTranslucentDetour},
};

// tPrimGroupOptimised's method table slot of Display, and the retail function in it.
constexpr uintptr_t kPrimGroupDisplaySlot = 0x5FAFFC;
constexpr uint32_t kPrimGroupDisplay = 0x5967D0;

// ---- host objects
constexpr uint32_t kObjectNameHash = 0x08;   // 64-bit name hash
constexpr uint32_t kObjectBoxNode = 0x24;    // pointer to the bounding box node
constexpr uint32_t kBoxFloats = 0xAC;        // min x, y, z, max x, y, z in the node
constexpr uint32_t kWrapperDrawable = 0x38;  // a StaticEntityDSG's drawable
constexpr uint32_t kVehicleModel = 0xF8;     // a Vehicle's model name (a pointer to text)
constexpr uint32_t kGroupVertices = 0x14;    // a primitive group's vertex count
constexpr uint32_t kSphereSlot = 6 * 4;      // GetBoundingSphere in the method table
constexpr uint32_t kStaticEntityDsgVtable = 0x60C91C;
constexpr uint32_t kWrappedDrawableVtable = 0x5FA664;
constexpr uint32_t kVehicleVtable = 0x60832C;
constexpr uintptr_t kImageBase = 0x400000;

// The zone files being loaded, by the return address of RedirectChunks's caller.
constexpr uintptr_t kZoneFileLoad = 0x4A9D14;
constexpr uintptr_t kCascadeLoad = 0x4A9400;
constexpr uintptr_t kLevelBaseLoad = 0x4A8AE8;
constexpr uintptr_t kZoneFileName = 0x6CFC78;
constexpr uintptr_t kCascadeFileName = 0x6CFCF8;

constexpr int kCalibrationRounds = 20000;
constexpr int kWrapperLines = 96;
constexpr int kGoodImageCache = 64;
constexpr int kBadImageCache = 16;

// ---- the calibration object: a host-shaped object of a class of our own, with run-time type
// information in the compiler's layout so that the class table names it.
struct TypeDescriptor {
    uint32_t typeInfoVtable;
    uint32_t spare;
    char name[28];
};
struct ObjectLocator {
    uint32_t signature, offset, constructorOffset;
    const TypeDescriptor* descriptor;
    uint32_t hierarchy;
};
struct CalibrationVtable {
    const ObjectLocator* locator;  // at vtable - 4
    uint32_t slots[8];
};
struct CalibrationObject {
    const uint32_t* vtable;
    uint32_t unused0;
    uint32_t hashLow, hashHigh;
    uint8_t unused1[0x100];
};
constexpr uint64_t kCalibrationHash = 0xECA8642013572468ull;
const TypeDescriptor kCalibrationType = {0, 0, ".?AVEntCostCalibration@@"};
const ObjectLocator kCalibrationLocator = {0, 0, 0, &kCalibrationType, 0};
const CalibrationVtable kCalibrationVtable = {&kCalibrationLocator, {}};
CalibrationObject g_calibration = {kCalibrationVtable.slots, 0, static_cast<uint32_t>(kCalibrationHash),
                                   static_cast<uint32_t>(kCalibrationHash >> 32), {}};

// The dispatch in progress on the main thread.
struct Dispatch {
    int32_t depth;
    volatile uint32_t current;  // read by the sampling thread
    ObjectCostRow* row;         // the row found at entry, carried to the exit
    int32_t pass;
    uint64_t start;
    uint32_t meshes;
    uint64_t vertices;
};

struct DrawListEntry {
    ObjectCostRow* row;
    uint64_t ticks;
};

struct EntCostState {
    // set up at install
    volatile LONG installed;
    bool entCost, propCensus, framePhase;
    double tscMicros;
    bool invariantTsc;
    uint64_t dropTicks;  // a span longer than this is dropped
    uint64_t plantHash, plantTicks;
    int32_t reportSecs;
    DrawRules rules;
    DrawGateLive* gate;  // the draw gate's rule 5: its switch, its set and its counts
    uintptr_t imageStart, imageEnd;
    ObjectCostRow* rowMemory[2];
    ObjectTable tables[2];
    ObjectTable* live;
    ObjectTable* other;
    SessionTable session;
    TagTable tags;
    SRWLOCK tagLock;
    ZoneTable zones;
    SRWLOCK zoneLock;
    ClassTable classes;
    volatile LONG zoneLoading;

    // from the first rendered frame
    bool firstFrameDone;
    volatile uint32_t mainTid;
    volatile bool timing;
    volatile bool spansActive;
    bool loopsPatched;
    uint32_t spansHooked;
    const char* meshText;
    double dispatchCostUs, spanCostUs;
    Dispatch d;
    SpanStack spanStack;
    SpanRecord spans[kSpanCount];
    double frameSpanUs[kSpanCount];
    FrameCounts frame;
    DrawListEntry drawList[kDrawListEntries];
    uint32_t drawListCount;
    CostTotals window, session_;
    uint32_t frames;
    LARGE_INTEGER lastTick;
    bool haveLastTick;
    bool haveLevel;
    int lastLevel;
    bool reportClockStarted;
    DWORD lastReportMs;
    uint32_t windows;
    double slowMs;
    uint64_t plantAtWindowStart;  // the plant's dispatches before this window

    // counters
    uint64_t reused, nested, skippedSkipUid, plantDispatches;
    volatile LONG foreignThread, offThreadSpans, offThreadMeshes, offThreadMeshesFrame;
    uint64_t spanDropped;
    uint32_t drawListOverflow;
    uint32_t overflowAtTick;  // the overflow count when the frame began
    int wrapperLines;
    uint32_t goodImage[kGoodImageCache], badImage[kBadImageCache];
    int goodNext, badNext;
};

// Zero at load (the locks' initial state is zero too).
EntCostState g;

inline VELTRA_GENERAL_REGS_ONLY uint64_t ReadTsc()
{
    uint32_t lo, hi;
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return static_cast<uint64_t>(hi) << 32 | lo;
}

// The calling thread's id, from its thread block.
inline VELTRA_GENERAL_REGS_ONLY uint32_t ThreadId()
{
    uint32_t id;
    __asm__("movl %%fs:0x24, %0" : "=r"(id));
    return id;
}

// A count another thread may add to at once.
inline VELTRA_GENERAL_REGS_ONLY void CountShared(volatile LONG* count)
{
    __atomic_fetch_add(count, 1, __ATOMIC_RELAXED);
}

bool Installed()
{
    return __atomic_load_n(&g.installed, __ATOMIC_ACQUIRE) != 0;
}

double Elapsed(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1e6 / static_cast<double>(f.QuadPart);
}

// ---- the tables' own lines, each once

void LogSessionFull()
{
    Log("[entcost] SESSION TABLE FULL (%u of %u) - later objects are missing from the session summary (the per-window "
        "CSV still has them).",
        g.session.used, kSessionEntries);
}

// ---- class, model, zone and box of a new row

void NameClassFromRtti(int index, uint32_t vtable)
{
    uint32_t locator = 0, descriptor = 0;
    if (!SafeReadChecked(vtable - 4, &locator, 4) || !SafeReadChecked(locator + 12, &descriptor, 4)) return;
    char text[64];
    size_t n = 0;
    for (; n < sizeof text - 1; ++n) {
        uint8_t c = 0;
        if (!SafeReadChecked(descriptor + 8 + n, &c, 1) || c == 0) break;
        text[n] = static_cast<char>(c);
    }
    text[n] = '\0';
    ClassNameFromRtti(text, g.classes.name[index]);
}

void ReadModel(uint32_t object, char out[24])
{
    out[0] = '\0';
    uint32_t text = 0;
    if (!SafeReadChecked(object + kVehicleModel, &text, 4) || !text) return;
    uint8_t bytes[24] = {};
    size_t readable = sizeof bytes;
    if (!SafeReadChecked(text, bytes, sizeof bytes)) {
        // the text may end just before unreadable memory
        for (readable = 0; readable < sizeof bytes; ++readable)
            if (!SafeReadChecked(text + readable, &bytes[readable], 1)) break;
    }
    ModelFromText(bytes, readable, out);
}

bool ReadHash(uint32_t at, uint64_t* out)
{
    uint32_t v[2];
    if (!SafeReadChecked(at, v, sizeof v)) return false;
    *out = v[0] | static_cast<uint64_t>(v[1]) << 32;
    return true;
}

// The wrapper's first 24 dwords, each followed by the name hash of the host object it points
// to, when it points to one (an object whose method table lies in the host's image).
void LogWrapper(const ObjectCostRow& r)
{
    uint32_t words[24] = {};
    SafeReadChecked(r.object, words, sizeof words);
    char dump[24 * 28 + 1];
    int at = 0;
    for (uint32_t w : words) {
        at += snprintf(dump + at, sizeof dump - static_cast<size_t>(at), " %08X", w);
        uint32_t vtable = 0;
        uint64_t hash = 0;
        if (IsPlausibleAboveImageBase(w) && SafeReadChecked(w, &vtable, 4) && IsInHostImage(vtable) &&
            ReadHash(w + kObjectNameHash, &hash))
            at += snprintf(dump + at, sizeof dump - static_cast<size_t>(at), "=%016llX", static_cast<unsigned long long>(hash));
    }
    char zone[kZoneNameChars];
    EntCostZoneName(r.zone, zone, sizeof zone);
    Log("[bbdiag] wrapper %08X group %016llX zone %s at (%.1f, %.1f, %.1f) node ext %.0f |%s", r.object,
        static_cast<unsigned long long>(r.uid), zone, r.centre[0], r.centre[1], r.centre[2], r.extent, dump);
}

void InitObjectRow(ObjectCostRow& r)
{
    r.cls = static_cast<int16_t>(EntCostClassIndex(r.vtable));
    r.level = static_cast<int16_t>(GetCurrentLevel());
    if (r.vtable == kVehicleVtable) ReadModel(r.object, r.model);
    AcquireSRWLockShared(&g.tagLock);
    if (const TagEntry* t = FindTag(g.tags, r.object)) {
        if ((t->hashLow | static_cast<uint64_t>(t->hashHigh) << 32) == r.ownHash) {
            r.zone = static_cast<int16_t>(t->zone);
            r.chunk = t->chunk;
        }
    }
    ReleaseSRWLockShared(&g.tagLock);
    // A StaticEntityDSG that wraps a named drawable is reported by the drawable's name.
    if (r.vtable == kStaticEntityDsgVtable) {
        uint32_t drawable = 0, vtable = 0;
        uint64_t hash = 0;
        if (SafeReadChecked(r.object + kWrapperDrawable, &drawable, 4) && SafeReadChecked(drawable, &vtable, 4) &&
            vtable == kWrappedDrawableVtable && ReadHash(drawable + kObjectNameHash, &hash))
            r.uid = hash;
    }
    // The draw gate's verdict (and its first-draw lines); the far batch's state, the interior
    // flag and the prop include state.
    DrawGateOnNewRow(r, EntCostClassName(r.cls));
    PropRulesOnNewRow(r);
    uint32_t node = 0;
    float box[6];
    if (SafeReadChecked(r.object + kObjectBoxNode, &node, 4) && node && SafeReadChecked(node + kBoxFloats, box, sizeof box))
        BoxFromNode(box, r.centre, &r.extent);
    if (r.uid != r.ownHash && g.wrapperLines < kWrapperLines) {
        g.wrapperLines += 1;
        LogWrapper(r);
    }
}

// What the reports read, as it stands now.
EntCostReportView View()
{
    EntCostReportView v{};
    v.live = g.live;
    v.session = &g.session;
    v.spans = g.spans;
    v.window = &g.window;
    v.sessionTotals = &g.session_;
    v.tscMicros = g.tscMicros;
    v.dispatchCostUs = g.dispatchCostUs;
    v.windowNumber = g.windows + 1;
    v.level = g.haveLevel ? g.lastLevel : GetCurrentLevel();
    v.framePhase = g.framePhase;
    v.className = EntCostClassName;
    v.zoneName = EntCostZoneName;
    v.reusedPointers = g.reused;
    v.nested = g.nested;
    v.foreignThread = static_cast<uint64_t>(g.foreignThread);
    v.offThreadSpans = static_cast<uint64_t>(g.offThreadSpans);
    v.spanStale = g.spanStack.stale;
    v.spanDeep = g.spanStack.deep;
    v.spanDropped = g.spanDropped;
    v.zones = EntCostZoneCount();
    AcquireSRWLockShared(&g.tagLock);
    v.tagsUsed = g.tags.used;
    v.tagsFull = g.tags.full;
    ReleaseSRWLockShared(&g.tagLock);
    v.plant = g.plantTicks != 0;
    v.plantHash = g.plantHash;
    v.plantUs = TicksToMicros(g.plantTicks, g.tscMicros);
    v.plantWindowDispatches = static_cast<uint32_t>(g.plantDispatches - g.plantAtWindowStart);
    return v;
}

// The object's row: one probe sequence, at the dispatch's entry; null when the object cannot
// be read or the table has no room. `ownHash` gets the hash read, row or not.
ObjectCostRow* LookUpRow(uint32_t object, uint64_t* ownHash)
{
    uint32_t keys[4];
    if (!SafeReadChecked(object, keys, sizeof keys)) return nullptr;
    *ownHash = keys[2] | static_cast<uint64_t>(keys[3]) << 32;
    RowLookup l = FindObjectRow(*g.live, object, keys[0], *ownHash);
    switch (l.how) {
    case RowFound::Found: return l.row;
    case RowFound::Made: InitObjectRow(*l.row); return l.row;
    case RowFound::Reused: {
        // Another object now lives where this one did: the old one's window goes to the
        // session (and the window's CSV, with the reports) before its row starts again.
        if (l.row->draws) {
            WriteEntCostCsvRow(*l.row, GetTickCount() / 1000u, View());
            bool now = false;
            MergeIntoSession(g.session, *l.row, &now);
            if (now) LogSessionFull();
        }
        g.reused += 1;
        StartObjectRow(*l.row, object, keys[0], *ownHash);
        InitObjectRow(*l.row);
        return l.row;
    }
    case RowFound::Full:
        if (l.fullNow)
            Log("[entcost] OBJECT TABLE FULL (%u of %u, probe %u) - further objects are counted as UNATTRIBUTED, not "
                "dropped. Compaction runs each report.",
                g.live->live, kObjectRows, kObjectProbes);
        return nullptr;
    }
    return nullptr;
}

// ---- whether a function lies in a mapped image, remembered

bool FunctionInImage(uint32_t fn)
{
    for (uint32_t good : g.goodImage)
        if (good == fn) return true;
    for (uint32_t bad : g.badImage)
        if (bad == fn) return false;
    MEMORY_BASIC_INFORMATION m{};
    if (VirtualQuery(reinterpret_cast<const void*>(fn), &m, sizeof m) == sizeof m && m.Type == MEM_IMAGE) {
        g.goodImage[g.goodNext++ % kGoodImageCache] = fn;
        return true;
    }
    g.badImage[g.badNext++ % kBadImageCache] = fn;
    return false;
}

struct SphereCall {
    uint32_t object;
    uint32_t fn;
    float sphere[4];
};

void SphereBody(void* call)
{
    EntCostCallSphere(call);
}

// ---- the first rendered frame

void CalibrateDispatch()
{
    const uint64_t plant = g.plantTicks;
    g.plantTicks = 0;
    g.timing = true;
    const uint32_t object = reinterpret_cast<uint32_t>(&g_calibration);
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    for (int i = 0; i < kCalibrationRounds; ++i) {
        DrawDispatchEnter(object, kPassOpaque);
        DrawDispatchExit();
    }
    QueryPerformanceCounter(&b);
    g.dispatchCostUs = Elapsed(a, b) / kCalibrationRounds;
    g.plantTicks = plant;
    g.timing = false;
    // What it left is not the host's: the table and the frame's counts start empty (the class
    // table keeps the calibration's class).
    EmptyObjectTable(*g.live);
    g.frame = FrameCounts{};
    g.drawListCount = 0;
    // nor are the draws the gate passed meanwhile
    if (g.gate) g.gate->skipped = g.gate->passed = g.gate->sessionSkipped = g.gate->sessionPassed = 0;
}

void CalibrateSpans()
{
    volatile uint64_t sink = 0;
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    for (int i = 0; i < kCalibrationRounds; ++i) {
        const uint64_t t0 = ReadTsc();
        const uint64_t t1 = ReadTsc();
        sink = sink + (t1 - t0);
    }
    QueryPerformanceCounter(&b);
    g.spanCostUs = Elapsed(a, b) / kCalibrationRounds;
}

void HexBytes(uintptr_t at, size_t length, char* out, size_t size)
{
    out[0] = '\0';
    size_t n = 0;
    for (size_t i = 0; i < length && n + 2 < size && n < 60; ++i) {
        uint8_t b = 0;
        if (!SafeRead(at + i, &b, 1)) break;
        snprintf(out + n, size - n, "%02X", b);
        n += 2;
    }
}

// Both loops compared before either is written: a loop that another hook or another build
// owns leaves the dispatch out altogether. A failed write of the second leaves the first.
bool PatchDrawLoops()
{
    for (const DrawLoop& loop : kDrawLoops) {
        if (BytesEqual(loop.site, loop.expected, loop.length)) continue;
        char have[64];
        HexBytes(loop.site, loop.length, have, sizeof have);
        Log("[entcost] %s draw loop at %08X does not match (have %s) - NOTHING patched. Another hook or a different build "
            "owns this site.",
            loop.name, static_cast<unsigned>(loop.site), have);
        return false;
    }
    for (size_t i = 0; i < sizeof kDrawLoops / sizeof kDrawLoops[0]; ++i) {
        const DrawLoop& loop = kDrawLoops[i];
        uint8_t call[kRel32Bytes];
        PutRel32(call, kCallRel32, loop.site + kLoopCallAt, loop.detour);
        if (WriteHostCodeLive(loop.site + kLoopCallAt, call, sizeof call)) continue;
        Log("[entcost] VirtualProtect failed at %08X - %s", static_cast<unsigned>(loop.site),
            i == 0 ? "nothing patched" : "opaque is patched and translucent is not; per-object figures cover opaque only");
        return i > 0;
    }
    return true;
}

uint32_t CallTarget(uintptr_t site, const uint8_t call[5])
{
    int32_t rel;
    memcpy(&rel, call + 1, 4);
    return static_cast<uint32_t>(site + 5 + static_cast<uint32_t>(rel));
}

uint32_t InstallSpans()
{
    uint32_t hooked = 0;
    for (int i = 0; i < kSpanCount; ++i) {
        const SpanSite& s = kSpanSites[i];
        if (s.callTarget) {
            uint8_t at[kRel32Bytes] = {};
            if (!SafeRead(s.site, at, sizeof at) || at[0] != kCallRel32 || CallTarget(s.site, at) != s.callTarget) {
                Log("[entcost] span %-11s call site %08X is not `call %08X` - another hook or a different build. NOT hooked; "
                    "this system reports -1.",
                    s.name, static_cast<unsigned>(s.site), static_cast<unsigned>(s.callTarget));
                continue;
            }
            // The call goes to the stub, which goes on to the function the call reached.
            g_entcostSpanTrampolines[i] = reinterpret_cast<void*>(s.callTarget);
            uint8_t call[kRel32Bytes];
            PutRel32(call, kCallRel32, s.site, reinterpret_cast<uintptr_t>(g_entcostSpanStubs[i]));
            const HostSite site{s.site, sizeof call, at, call};
            if (ApplySites(SiteGroup{&site, 1, false}).result != SitesResult::Applied) {
                Log("[entcost] span %-11s call site %08X could not be made writable. NOT hooked; this system reports -1.",
                    s.name, static_cast<unsigned>(s.site));
                continue;
            }
        } else {
            uint8_t first = 0;
            if (SafeRead(s.site, &first, 1) && (first == kJumpRel32 || first == kCallRel32)) {
                Log("[entcost] span %-11s %08X already starts with a %s - another hook owns it. NOT hooked; this system "
                    "reports -1.",
                    s.name, static_cast<unsigned>(s.site), first == kJumpRel32 ? "JMP" : "CALL");
                continue;
            }
            if (!InstallInlineHook(s.site, g_entcostSpanStubs[i], s.steal, s.expected, s.expectedLen,
                                   &g_entcostSpanTrampolines[i])) {
                Log("[entcost] span %-11s %08X prologue mismatch - NOT hooked; this system reports -1.", s.name,
                    static_cast<unsigned>(s.site));
                continue;
            }
        }
        g.spans[i].hooked = 1;
        hooked += 1;
    }
    return hooked;
}

const char* InstallMeshAttribution()
{
    uint32_t held = 0;
    if (SafeRead(kPrimGroupDisplaySlot, &held, 4) && held != kPrimGroupDisplay)
        return "ON via zwritefix, which owns that vtable slot";
    const uint32_t detour = reinterpret_cast<uint32_t>(EntCostMeshDetour);
    if (held != kPrimGroupDisplay || !WriteHostCodeLive(kPrimGroupDisplaySlot, &detour, sizeof detour))
        return "UNAVAILABLE - the primgroup vtable slot is not what we expect, so mesh and vertex columns stay 0";
    return "ON (this module owns tPrimGroupOptimised::Display)";
}

// The prop census's view of one cone test: the loop's list, the object as the draw distance
// identifies it (under a guard), the centre's address and the radius.
struct IdentifyJob {
    const ConeTestBlock* block;
    uint32_t object;
};

void IdentifyForCensus(void* context)
{
    auto* job = static_cast<IdentifyJob*>(context);
    job->object = IdentifyConeTestObject(job->block);
}

void ReadConeTestForCensus(const ConeTestBlock* block, PropConeTest* out)
{
    out->list = VisibleListName(block->returnAddress);
    out->centre = block->ecx;
    out->radius = block->radius;
    IdentifyJob job{block, 0};
    out->object = out->list && GuardedCall(IdentifyForCensus, &job) ? job.object : 0;
}

void FirstRenderedFrame()
{
    g.firstFrameDone = true;
    const uint32_t own = GetCurrentThreadId();
    g.mainTid = own;
    const uint32_t latched = GetMainThreadId();
    if (latched && latched != own)
        Log("[entcost] NOTE: frame tail tid %lu differs from Threads_MainTid %lu; using the frame tail's.",
            static_cast<unsigned long>(own), static_cast<unsigned long>(latched));
    CalibrateDispatch();
    CalibrateSpans();
    g.loopsPatched = PatchDrawLoops();
    g.spansHooked = InstallSpans();
    g.spansActive = g.spansHooked > 0;
    g.meshText = InstallMeshAttribution();
    // 7. the two CSV files and the prop census
    if (g.entCost) OpenEntCostCsvFiles();
    if (g.propCensus) InstallPropCensus();
    g.timing = true;
    Log("[entcost] LIVE: per-object dispatch hooks %s (both WorldScene draw loops, 0x0049CBBB / 0x0049CC29), %d of %d "
        "system spans hooked, mesh attribution %s. One object dispatch costs %.1f ns to measure; one span %.1f ns.",
        g.loopsPatched ? "ON" : "REFUSED", static_cast<int>(g.spansHooked), kSpanCount, g.meshText,
        g.dispatchCostUs * 1000.0, g.spanCostUs * 1000.0);
}

// ---- install

bool CommitTables()
{
    auto commit = [](size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); };
    void* rows0 = commit(sizeof(ObjectCostRow) * kObjectRows);
    void* rows1 = commit(sizeof(ObjectCostRow) * kObjectRows);
    void* tags = commit(sizeof(TagEntry) * kTagEntries);
    void* session = commit(sizeof(SessionEntry) * kSessionEntries);
    if (!rows0 || !rows1 || !tags || !session) {
        for (void* p : {rows0, rows1, tags, session})
            if (p) VirtualFree(p, 0, MEM_RELEASE);
        return false;
    }
    g.rowMemory[0] = static_cast<ObjectCostRow*>(rows0);
    g.rowMemory[1] = static_cast<ObjectCostRow*>(rows1);
    g.tables[0] = ObjectTable{g.rowMemory[0], 0, false};
    g.tables[1] = ObjectTable{g.rowMemory[1], 0, false};
    g.live = &g.tables[0];
    g.other = &g.tables[1];
    g.tags = TagTable{static_cast<TagEntry*>(tags), 0, false};
    g.session = SessionTable{static_cast<SessionEntry*>(session), 0, false};
    return true;
}

bool ReadOwnImageRange()
{
    const auto base = reinterpret_cast<uintptr_t>(GetOwnModule());
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!base || !SafeRead(base, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !SafeRead(base + static_cast<uint32_t>(dos.e_lfanew), &nt, sizeof nt) || nt.Signature != IMAGE_NT_SIGNATURE)
        return false;
    g.imageStart = base;
    g.imageEnd = base + nt.OptionalHeader.SizeOfImage;
    return true;
}

// What the host's level loads hand on: the zone being loaded and the admitted entities.
void OnZoneLoadNoticed(uintptr_t returnAddress)
{
    NoteZoneFileLoaded(returnAddress);
}

void OnEntityAdmitted(uint32_t entity, uint32_t chunk)
{
    TagEntity(entity, chunk);
}

}  // namespace

void InstallEntCost()
{
    const Settings* s = GetSettings();
    if (!s->debug_ent_cost && !s->debug_draw_gate && !s->debug_prop_census) return;
    if (reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)) != kImageBase) {
        Log("[entcost] image base != 0x400000; cost map disabled.");
        return;
    }
    g.entCost = s->debug_ent_cost;
    g.propCensus = s->debug_prop_census;
    g.framePhase = s->debug_frame_phase;
    g.reportSecs = s->debug_ent_cost_report_secs;
    g.slowMs = s->debug_ent_cost_slow_ms;

    unsigned highest = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000000u, &highest, &b, &c, &d)) {
        unsigned a = 0;
        d = 0;
        if (highest >= 0x80000007u) __get_cpuid(0x80000007u, &a, &b, &c, &d);
        g.invariantTsc = InvariantTsc(highest, d);
    }

    LARGE_INTEGER frequency, q0, q1;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&q0);
    const uint64_t t0 = ReadTsc();
    Sleep(100);
    QueryPerformanceCounter(&q1);
    const uint64_t t1 = ReadTsc();
    g.tscMicros = TscMicrosPerTick(q1.QuadPart - q0.QuadPart, frequency.QuadPart, t1 > t0 ? t1 - t0 : 0);
    if (g.tscMicros <= 0.0) {
        Log("[entcost] rdtsc did not advance across a 100 ms sleep; cost map disabled.");
        return;
    }
    g.dropTicks = MicrosToTicks(kSpanDropMicros, g.tscMicros);

    if (!CommitTables()) {
        Log("[entcost] could not allocate the tables; cost map disabled.");
        return;
    }
    StartZoneTable(g.zones);
    if (!ReadOwnImageRange())
        Log("[drawgate] could not read this DLL's image range - the mod's own zone loads will be counted as vanilla's.");

    if (s->debug_ent_cost_plant[0]) {
        g.plantHash = NameHash64(s->debug_ent_cost_plant);
        g.plantTicks = MicrosToTicks(s->debug_ent_cost_plant_us, g.tscMicros);
    }
    if (s->debug_ent_cost_skip_uid[0]) {
        uint64_t uid = 0;
        if (ParseUid(s->debug_ent_cost_skip_uid, &uid)) {
            g.rules.skipUidSet = true;
            g.rules.skipUid = uid;
            Log("[entcost] TEST: object uid %016llX is NOT DRAWN this session ([debug] ent_cost_skip_uid) - set it back to "
                "empty afterwards.",
                static_cast<unsigned long long>(uid));
        } else {
            Log("[entcost] ent_cost_skip_uid '%s' is not a hexadecimal uid - no object is skipped.",
                s->debug_ent_cost_skip_uid);
        }
    }

    // The draw gate's set-up (its files, the hide list, its arming and lines); the far list and
    // the prop include list join here, with the interiors line.
    g.gate = GetDrawGateLive();
    SetUpDrawGate(DrawGateZones{EntCostZoneIndexOf, EntCostZoneName, EntCostZoneCount, EntCostZoneByHash}, g.imageStart,
                  g.imageEnd);
    SetUpPropRules(PropRulesHost{ReadBoundingSphere, EntCostZoneName});
    // The draw census rides on [debug] ent_cost alone, not on the draw gate's arming.
    if (g.entCost)
        SetDrawCensusSources(DrawCensusSources{EntCostClassName, ReadBoundingSphere, EntCostMicrosPerTick, GetCameraPosition,
                                               GetGameCameraViewFactor});
    SetPropCensusSources(PropCensusSources{IsPropConeHookInstalled, SetConeTestObserver, ReadConeTestForCensus,
                                           EntCostClassIndex, EntCostClassName, EntCostTaggedZone, EntCostZoneName,
                                           GetCurrentLevel});
    SetZoneLoadObserver(OnZoneLoadNoticed);
    SetEntityAdmissionObserver(OnEntityAdmitted);
    __atomic_store_n(&g.installed, 1, __ATOMIC_RELEASE);

    const bool plant = s->debug_ent_cost_plant[0] != '\0';
    Log("[entcost] ARMED. %.3f ns per TSC tick (invariant TSC: %s). Object hooks and %d system spans install on the first "
        "rendered frame, after every other hook. Report every %d s.%s%s",
        g.tscMicros * 1000.0, g.invariantTsc ? "yes" : "NO - times may drift across core migrations", kSpanCount,
        g.reportSecs, plant ? " PLANT ACTIVE for '" : "", plant ? s->debug_ent_cost_plant : "");
    if (!g.framePhase)
        Log("[entcost] frame_phase = 0: the closure check (how much of the render the per-object times explain) will be "
            "unavailable.");
}

void TickEntCost()
{
    if (!Installed()) return;
    // The draw gate's pending scope and re-decisions, and its foreign-world change.
    TickDrawGate(*g.live);
    if (!g.firstFrameDone) FirstRenderedFrame();
    // The prop billboards' switch, the grass reach, the camera and the world's owner for the
    // next frame's draws.
    PropRulesFrame();
    if (!g.timing) return;

    // 1. the frame's milliseconds
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const double frameMs = g.haveLastTick ? Elapsed(g.lastTick, now) / 1000.0 : 0.0;
    g.lastTick = now;
    g.haveLastTick = true;
    // 2. a level change ends the window and empties the table
    const int level = GetCurrentLevel();
    if (!g.haveLevel || level != g.lastLevel) {
        if (g.window.frames) RunEntCostWindow("level end");
        EmptyObjectTable(*g.live);
        g.lastLevel = level;
        g.haveLevel = true;
    }
    // 3.
    g.frames += 1;
    // 4. the spans
    for (int i = 0; i < kSpanCount; ++i) g.frameSpanUs[i] = CloseSpanFrame(g.spans[i], g.tscMicros);
    // 5. the frame's CSV row
    const EntCostFrameSources& sources = GetEntCostFrameSources();
    float position[3] = {0.0f, 0.0f, 0.0f};
    if (!sources.playerPosition || !sources.playerPosition(position)) position[0] = position[1] = position[2] = 0.0f;
    CostFrameInputs row{};
    row.frame = g.frames;
    row.ms = frameMs;
    row.position = position;
    row.level = level;
    row.cars = sources.trafficCount ? sources.trafficCount() : 0;
    row.peds = sources.pedCount ? sources.pedCount() : 0;
    row.counts = &g.frame;
    row.spanUs = g.frameSpanUs;
    row.tscMicros = g.tscMicros;
    WriteCostFramesCsvRow(row);
    // 6. the slow-frame collection
    static_assert(sizeof(SlowFrameDraw) == sizeof(DrawListEntry), "the draw list is handed on as it is");
    CollectSlowFrame(frameMs, g.frameSpanUs, position, level, reinterpret_cast<const SlowFrameDraw*>(g.drawList),
                     g.drawListCount, g.frame.dispatchTicks, g.tscMicros, g.slowMs, g.drawListOverflow != g.overflowAtTick);
    g.overflowAtTick = g.drawListOverflow;
    // 7. the far batch's cells near or far
    UpdateFarCells();
    // 8. the frame into the window and the session
    g.frame.meshDraws += static_cast<uint32_t>(InterlockedExchange(&g.offThreadMeshesFrame, 0));
    const double sceneUs = FramePhaseSceneUs();
    AddFrameToTotals(g.window, g.frame, frameMs, sceneUs);
    AddFrameToTotals(g.session_, g.frame, frameMs, sceneUs);
    g.frame = FrameCounts{};
    g.drawListCount = 0;
    // 9. the window, by the tick count
    const DWORD ms = GetTickCount();
    if (!g.reportClockStarted) {
        g.reportClockStarted = true;
        g.lastReportMs = ms;
    } else if (ms - g.lastReportMs >= static_cast<DWORD>(g.reportSecs) * 1000u) {
        RunEntCostWindow("window");
    }
}

void RunEntCostWindow(const char* title)
{
    if (!Installed()) return;
    // 1.-2. the drawn rows into the zone and class totals and the CSV, the report's lines
    ReportEntCostWindow(title, View());
    // 1. the drawn rows into the session, the idle windows
    bool full = false;
    CloseRowWindows(*g.live, g.session, &full);
    if (full) LogSessionFull();
    // 3. the window's figures zeroed, the table compacted into the other one and swapped
    ZeroRowWindows(*g.live);
    for (SpanRecord& s : g.spans) ZeroSpanWindow(s);
    g.window = CostTotals{};
    CompactObjectTable(*g.live, *g.other);
    ObjectTable* was = g.live;
    g.live = g.other;
    g.other = was;
    g.windows += 1;
    g.plantAtWindowStart = g.plantDispatches;
    g.lastReportMs = GetTickCount();
    g.reportClockStarted = true;
}

void ReportEntCost()
{
    ClosePropCensus();
    if (!Installed()) return;
    ReportPropRules();
    // The last frame's draws came after the last tick: they are the final window's too, even
    // when a window report ran at that tick.
    if (g.timing && (g.window.frames || g.frame.dispatches)) RunEntCostWindow("final window");
    ReportSlowFrames(g.slowMs, View());
    ReportFarBatch();
    g.timing = false;
    g.spansActive = false;
    ReportEntCostSession(View());
    ReportDrawGate();
    ReportInteriors();
    CloseEntCostCsvFiles();
}

// ---- the dispatch

extern "C" bool __cdecl DrawDispatchEnter(uint32_t object, int32_t pass)
{
    // Another thread's dispatch is drawn and counted, and nothing of the main thread's changes.
    if (ThreadId() != g.mainTid) {
        CountShared(&g.foreignThread);
        return false;
    }
    Dispatch& d = g.d;
    if (++d.depth > 1) {
        g.nested += 1;
        return false;
    }
    DrawGateLive* gate = g.gate;
    const bool gateOn = gate && gate->active;
    const bool needRow = RulesNeedRow(g.rules) || gateOn || PropRulesNeedRow();
    ObjectCostRow* row = nullptr;
    uint64_t ownHash = 0;
    if (needRow || g.timing) row = LookUpRow(object, &ownHash);
    if (row && needRow) {
        // 1. far batch: a member of a far cell, the far copy of a near one
        if (FarBatchSkips(*row)) {
            d.current = 0;
            d.row = nullptr;
            return true;
        }
        switch (FirstSkippingRule(g.rules, *row)) {
        case SkipRule::SkipUid:
            g.skippedSkipUid += 1;
            d.current = 0;
            d.row = nullptr;
            return true;
        case SkipRule::None: break;
        }
        // 3. interiors: a room of an interior while the player is outside
        if (InteriorSkips(*row)) {
            d.current = 0;
            d.row = nullptr;
            return true;
        }
        // 4. prop include: a listed object beyond the prop reach
        if (PropIncludeOutOfReach(*row, object, EntCostClassName(row->cls))) {
            d.current = 0;
            d.row = nullptr;
            return true;
        }
        // 5. the draw gate: a gated row outside vanilla's resident set
        if (gateOn) {
            if (GateSkips(*row, gate->foreign, gate->set)) {
                gate->skipped += 1;
                gate->sessionSkipped += 1;
                d.current = 0;
                d.row = nullptr;
                return true;
            }
            gate->passed += 1;
            gate->sessionPassed += 1;
        }
        // 6. prop billboards: a scatter group's far quads hidden, near ones shown; never skips
        if (row->billboardState != kBillboardNothing) PropBillboardsOnDraw(*row, object);
    }
    if (!g.timing) {
        d.current = 0;
        d.row = nullptr;
        return false;
    }
    d.current = object;
    d.row = row;
    d.pass = pass;
    d.meshes = 0;
    d.vertices = 0;
    d.start = ReadTsc();
    if (g.plantTicks && ownHash == g.plantHash) {
        g.plantDispatches += 1;
        while (ReadTsc() - d.start < g.plantTicks) {
        }
    }
    return false;
}

extern "C" void __cdecl DrawDispatchExit()
{
    if (ThreadId() != g.mainTid) return;
    Dispatch& d = g.d;
    const int32_t was = d.depth--;
    if (was != 1 || !d.current) return;
    const uint64_t delta = ReadTsc() - d.start;
    g.frame.dispatchTicks += delta;
    g.frame.dispatches += 1;
    const uint32_t object = d.current;
    d.current = 0;
    ObjectCostRow* row = d.row;
    d.row = nullptr;
    if (!row) {
        g.frame.unattributedTicks += delta;
        g.frame.unattributedDraws += 1;
        return;
    }
    AddDrawToRow(*row, delta, d.pass, d.meshes, d.vertices, g.frames);
    if (g.drawListCount < kDrawListEntries) g.drawList[g.drawListCount++] = DrawListEntry{row, delta};
    else g.drawListOverflow += 1;
    DrawCensusSample(DrawCensusRow{row->vtable, row->cls, &row->censusSphereKnown, row->censusSphere}, object, delta);
}

extern "C" VELTRA_GENERAL_REGS_ONLY void __cdecl EntCostCountMesh(uint32_t group)
{
    if (!g.timing) return;
    if (ThreadId() != g.mainTid) {
        CountShared(&g.offThreadMeshes);
        CountShared(&g.offThreadMeshesFrame);
        return;
    }
    g.frame.meshDraws += 1;
    if (!g.d.current) return;
    g.frame.meshDrawsInObjects += 1;
    g.d.meshes += 1;
    uint32_t vertices = 0;
    if (TryReadDword(group + kGroupVertices, &vertices) && vertices < kMeshVerticesLimit) {
        g.d.vertices += vertices;
        g.frame.vertices += vertices;
    }
}

// ---- the spans

// A span entered: its caller's return address (at `slot`) is kept, and the return trampoline
// put there. Main thread only; nothing past 32 deep.
extern "C" VELTRA_GENERAL_REGS_ONLY void __cdecl EntCostSpanEnter(uint32_t* slot, int32_t index)
{
    if (!g.spansActive) return;
    if (ThreadId() != g.mainTid) {
        CountShared(&g.offThreadSpans);
        return;
    }
    if (!PushSpan(g.spanStack, index, reinterpret_cast<uint32_t>(slot), *slot, ReadTsc())) return;
    *slot = reinterpret_cast<uint32_t>(EntCostSpanReturn);
}

// A span returned: its time into the frame (unless it ran longer than a load screen), and the
// address its caller waits at, whatever the switches say.
extern "C" VELTRA_GENERAL_REGS_ONLY uint32_t __cdecl EntCostSpanExit(uint32_t slot)
{
    const uint64_t now = ReadTsc();
    const SpanReturn r = PopSpan(g.spanStack, slot);
    if (g.spansActive && r.index >= 0 && r.index < kSpanCount) {
        const uint64_t ticks = now - r.start;
        if (ticks > g.dropTicks) {
            g.spanDropped += 1;
        } else {
            g.spans[r.index].frameTicks += ticks;
            g.spans[r.index].frameCalls += 1;
        }
    }
    return r.original;
}

// ---- the stubs

// The patched loops call these in place of the object's draw, ECX the object. Each runs the
// dispatch around the draw, which it calls through the object's slot 3 with ECX the object and
// no stack arguments, as the loop would. EBX, ESI, EDI and EBP are the loop's and are kept (the
// C functions keep them, and so does the host's draw); EAX, ECX, EDX and the flags are not
// the loop's after a call.
#define VELTRA_DRAW_DETOUR(name, pass)            \
    extern "C" __attribute__((naked)) void name() \
    {                                             \
        __asm__(".intel_syntax noprefix\n"        \
                "cld\n"                           \
                "push ecx\n"                      \
                "push " #pass "\n"                \
                "push ecx\n"                      \
                "call _DrawDispatchEnter\n"       \
                "add esp, 8\n"                    \
                "pop ecx\n"                       \
                "test al, al\n"                   \
                "jnz 1f\n"                        \
                "mov edx, dword ptr [ecx]\n"      \
                "call dword ptr [edx+0x0C]\n"     \
                "1:\n"                            \
                "call _DrawDispatchExit\n"        \
                "ret\n"                           \
                ".att_syntax prefix\n");          \
    }
VELTRA_DRAW_DETOUR(DrawDispatchOpaqueDetour, 1)
VELTRA_DRAW_DETOUR(DrawDispatchTranslucentDetour, 2)

// One stub per span, entered at the host function's start (through the hook's jump) or in
// place of the call at a call site, with the caller's return address on top of the stack:
// every register and flag kept around EntCostSpanEnter(that slot, the span's index), then on
// through the trampoline (for a call site, the function the call reached). The table of their
// addresses follows them.
__asm__(".intel_syntax noprefix\n"
        ".text\n"
        ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21\n"
        "_EntCostSpanStub\\n\\():\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "lea eax, [esp+36]\n"
        "push \\n\n"
        "push eax\n"
        "call _EntCostSpanEnter\n"
        "add esp, 8\n"
        "popad\n"
        "popfd\n"
        "jmp dword ptr [_g_entcostSpanTrampolines + 4 * \\n]\n"
        ".endr\n"
        ".section .rdata,\"dr\"\n"
        ".balign 4\n"
        ".globl _g_entcostSpanStubs\n"
        "_g_entcostSpanStubs:\n"
        ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21\n"
        ".long _EntCostSpanStub\\n\n"
        ".endr\n"
        ".text\n"
        ".att_syntax prefix\n");

// Where a spanned function returns to in place of its caller: every register, the flags and
// the x87 stack as the function left them (EntCostSpanExit uses no floating-point register),
// and on to the address the caller waits at. The function's return popped the slot (and any
// arguments it takes): the slot it came from lies just below the stack pointer here.
extern "C" __attribute__((naked)) void EntCostSpanReturn()
{
    __asm__(".intel_syntax noprefix\n"
            "sub esp, 4\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "lea eax, [esp+36]\n"
            "push eax\n"
            "call _EntCostSpanExit\n"
            "add esp, 4\n"
            "mov dword ptr [esp+36], eax\n"
            "popad\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// In tPrimGroupOptimised's Display slot, thiscall on the group: the mesh counted with every
// register, the flags and the x87 stack kept, then on to the retail Display with the caller's
// stack as it was.
extern "C" __attribute__((naked)) void EntCostMeshDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "push eax\n"
            "push ecx\n"
            "push edx\n"
            "cld\n"
            "push ecx\n"
            "call _EntCostCountMesh\n"
            "add esp, 4\n"
            "pop edx\n"
            "pop ecx\n"
            "pop eax\n"
            "popfd\n"
            "jmp dword ptr [_g_entcostPrimGroupDisplay]\n"
            ".att_syntax prefix\n");
}

// GetBoundingSphere, thiscall on the object with the sphere's address on the stack, called so
// that its convention does not matter (the stack is put back from the frame); whatever it left
// on the x87 stack is taken off.
__asm__(".intel_syntax noprefix\n"
        ".text\n"
        ".globl _EntCostCallSphere\n"
        "_EntCostCallSphere:\n"
        "push ebp\n"
        "mov ebp, esp\n"
        "push ebx\n"
        "push esi\n"
        "push edi\n"
        "mov eax, dword ptr [ebp+8]\n"
        "lea edx, [eax+8]\n"
        "push edx\n"
        "mov ecx, dword ptr [eax]\n"
        "call dword ptr [eax+4]\n"
        "cld\n"
        "1:\n"
        "fnstsw ax\n"
        "test ax, 0x3800\n"
        "jz 2f\n"
        "fstp st(0)\n"
        "jmp 1b\n"
        "2:\n"
        "lea esp, [ebp-12]\n"
        "pop edi\n"
        "pop esi\n"
        "pop ebx\n"
        "pop ebp\n"
        "ret\n"
        ".att_syntax prefix\n");

// ---- queries

uint32_t GetCurrentDrawObject()
{
    return g.d.current;
}

int32_t GetCurrentSpan()
{
    return g.spansActive ? InnermostSpan(g.spanStack) : -1;
}

const char* GetSpanName(uint32_t index)
{
    return SpanName(index);
}

int32_t EntCostClassIndex(uint32_t vtable)
{
    bool made = false, fullNow = false;
    const int index = ClassIndexOf(g.classes, vtable, &made, &fullNow);
    if (fullNow) Log("[entcost] CLASS TABLE FULL at %d - further classes report as '?'.", kClassEntries);
    if (made) NameClassFromRtti(index, vtable);
    return index;
}

const char* EntCostClassName(int32_t index)
{
    return index >= 0 && index < g.classes.count ? g.classes.name[index] : "?";
}

bool ReadBoundingSphere(uint32_t object, float* x, float* y, float* z, float* radius)
{
    uint32_t vtable = 0, fn = 0;
    if (!SafeReadChecked(object, &vtable, 4) || !IsPlausibleHostPointer(vtable) ||
        !SafeReadChecked(vtable + kSphereSlot, &fn, 4) || !FunctionInImage(fn))
        return false;
    SphereCall call{object, fn, {0.0f, 0.0f, 0.0f, -1.0f}};
    if (!GuardedCall(SphereBody, &call) || !SphereCounts(call.sphere, call.sphere[3])) return false;
    *x = call.sphere[0];
    *y = call.sphere[1];
    *z = call.sphere[2];
    *radius = call.sphere[3];
    return true;
}

bool IsEntCostActive()
{
    return Installed() && g.live != nullptr;
}

double EntCostMicrosPerTick()
{
    return g.tscMicros;
}

bool IsDrawGateArmed()
{
    return Installed();
}

int EntCostZoneIndexOf(const char* name)
{
    if (!Installed()) return kZoneDynamic;
    bool fullNow = false;
    AcquireSRWLockExclusive(&g.zoneLock);
    const int index = ZoneIndexOf(g.zones, name, &fullNow);
    ReleaseSRWLockExclusive(&g.zoneLock);
    if (fullNow)
        Log("[entcost] ZONE TABLE FULL at %d names - '%s' and later files are counted as other-load. Capped, not wrapped.",
            kZoneNames, name);
    return index;
}

void EntCostZoneName(int index, char* out, int size)
{
    if (size <= 0) return;
    AcquireSRWLockShared(&g.zoneLock);
    FormatString(out, static_cast<size_t>(size), "%s", ZoneName(g.zones, index));
    ReleaseSRWLockShared(&g.zoneLock);
}

int EntCostZoneByHash(uint64_t hash)
{
    int found = -1;
    AcquireSRWLockShared(&g.zoneLock);
    for (int i = kZoneOtherLoad + 1; i < g.zones.count && found < 0; ++i)
        if (g.zones.hash[i] == hash) found = i;
    ReleaseSRWLockShared(&g.zoneLock);
    return found;
}

int EntCostZoneCount()
{
    AcquireSRWLockShared(&g.zoneLock);
    const int n = g.zones.count;
    ReleaseSRWLockShared(&g.zoneLock);
    return n;
}

int EntCostTaggedZone(uint32_t entity, uint64_t hash)
{
    if (!Installed()) return kZoneDynamic;
    AcquireSRWLockShared(&g.tagLock);
    const TagEntry* t = FindTag(g.tags, entity);
    const int zone = t && t->hashLow == static_cast<uint32_t>(hash) && t->hashHigh == static_cast<uint32_t>(hash >> 32)
                         ? t->zone
                         : kZoneDynamic;
    ReleaseSRWLockShared(&g.tagLock);
    return zone;
}

int EntCostZoneBeingLoaded()
{
    return static_cast<int>(g.zoneLoading);
}

bool GetOwnImageRange(uintptr_t* start, uintptr_t* end)
{
    if (!g.imageStart) return false;
    *start = g.imageStart;
    *end = g.imageEnd;
    return true;
}

void NoteZoneFileLoaded(uintptr_t returnAddress)
{
    if (!Installed()) return;
    uintptr_t at;
    if (returnAddress == kZoneFileLoad) {
        at = kZoneFileName;
    } else if (returnAddress == kCascadeLoad) {
        at = kCascadeFileName;
    } else {
        g.zoneLoading = returnAddress == kLevelBaseLoad ? kZoneLevelBase : kZoneOtherLoad;
        return;
    }
    char name[64];
    size_t n = 0;
    for (; n < sizeof name - 1; ++n) {
        uint8_t c = 0;
        if (!SafeRead(at + n, &c, 1) || c == 0) break;
        name[n] = static_cast<char>(c);
    }
    name[n] = '\0';
    const char* file = strrchr(name, '\\');
    file = file ? file + 1 : name;
    if (!*file) {
        g.zoneLoading = kZoneOtherLoad;
        return;
    }
    const int zone = EntCostZoneIndexOf(file);
    g.zoneLoading = zone;
    // Whether the load is the extension's own, and vanilla's resident set.
    NoteGateZoneLoaded(zone, returnAddress);
}

void TagEntity(uint32_t entity, uint32_t chunkId)
{
    if (!Installed() || !entity) return;
    uint64_t hash = 0;
    if (!ReadHash(entity + kObjectNameHash, &hash)) return;
    // The hide list's fallbacks and the far batch's copies.
    NoteGateEntityAdmitted(hash);
    NoteFarCopyAdmitted(hash, static_cast<int>(g.zoneLoading));
    const uint8_t chunk = ChunkByte(chunkId);
    bool fullNow = false;
    AcquireSRWLockExclusive(&g.tagLock);
    PutTag(g.tags, entity, hash, static_cast<uint16_t>(g.zoneLoading), chunk, &fullNow);
    const uint32_t used = g.tags.used;
    ReleaseSRWLockExclusive(&g.tagLock);
    if (fullNow)
        Log("[entcost] TAG TABLE FULL (%ld of %u) - newly loaded objects will show zone 'dynamic'. Capped, not wrapped.",
            static_cast<long>(used), kTagEntries);
}

// ---- readings

void ReadEntCost(EntCostReadings* out)
{
    EntCostReadings r{};
    r.installed = Installed();
    r.live = g.firstFrameDone;
    r.timing = g.timing;
    r.loopsPatched = g.loopsPatched;
    r.spansActive = g.spansActive;
    r.spansHooked = g.spansHooked;
    r.meshAttribution = g.meshText ? g.meshText : "";
    r.tscMicros = g.tscMicros;
    r.dispatchCostUs = g.dispatchCostUs;
    r.spanCostUs = g.spanCostUs;
    r.frames = g.frames;
    r.liveRows = g.live ? g.live->live : 0;
    r.reusedPointers = g.reused;
    r.nested = g.nested;
    r.foreignThread = static_cast<uint64_t>(g.foreignThread);
    r.offThreadSpans = static_cast<uint64_t>(g.offThreadSpans);
    r.spanStale = g.spanStack.stale;
    r.spanDeep = g.spanStack.deep;
    r.spanDropped = g.spanDropped;
    r.skippedSkipUid = g.skippedSkipUid;
    r.plantDispatches = g.plantDispatches;
    r.offThreadMeshes = static_cast<uint64_t>(g.offThreadMeshes);
    AcquireSRWLockShared(&g.tagLock);
    r.tagsUsed = g.tags.used;
    ReleaseSRWLockShared(&g.tagLock);
    r.zones = EntCostZoneCount();
    r.classes = g.classes.count;
    r.drawListOverflow = g.drawListOverflow;
    r.sessionEntries = g.session.used;
    r.windows = g.windows;
    r.window = g.window;
    r.session = g.session_;
    *out = r;
}

bool ReadEntCostRow(uint32_t object, ObjectCostRow* out)
{
    if (!IsEntCostActive()) return false;
    const ObjectCostRow* r = PeekObjectRow(*g.live, object);
    if (!r) return false;
    *out = *r;
    return true;
}

bool ReadEntCostSession(uint64_t uid, int16_t zone, SessionEntry* out)
{
    if (!IsEntCostActive()) return false;
    const uint32_t start = SessionSlot(uid, zone);
    for (uint32_t i = 0; i < kSessionProbes; ++i) {
        const SessionEntry& e = g.session.entries[(start + i) & (kSessionEntries - 1)];
        if (!e.used) return false;
        if (e.uid == uid && e.zone == zone) {
            *out = e;
            return true;
        }
    }
    return false;
}

bool ReadSpanRecord(int index, SpanRecord* out)
{
    if (index < 0 || index >= kSpanCount) return false;
    *out = g.spans[index];
    return true;
}
