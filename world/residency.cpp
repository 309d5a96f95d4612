// Whole-map residency and the zone pins over the level-load hooks. The rules are in
// residency_core (and the stream exceptions in zone_window_core); this file holds the state,
// reads and writes the host, and logs what the rules say.
#include "world/residency.h"

#include <windows.h>

#include <cstring>

#include "core/format.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/name_hash.h"
#include "core/own_process.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "world/foreign_world.h"
#include "world/map_mod.h"
#include "world/node_hold.h"
#include "world/zone_request.h"

namespace {

// ---- host data
constexpr uintptr_t kRenderManager = 0x6C87B4;
// The container's resident load lists (the current render layer, ECX of DumpAllDynaLoads).
constexpr uint32_t kResidentCount = 0x114;
constexpr uint32_t kResidentLists = 0x118;
constexpr uint32_t kLoadState = 0x128;  // 2 while loading
constexpr uint32_t kLoading = 2;
// Offset of an entity's 64-bit uid, read as two dwords with the low one first.
constexpr uint32_t kEntityUid = 0x08;
// Element count of the two local arrays in ResidencyOnDumpAll. The host's list is copied into them
// as count * 4 bytes, so a larger count must not reach that copy.
constexpr uint32_t kMaxPartitioned = 64;

// Everything the hooks, the ticks and the menu share. InstallResidencyKeys fills it from the
// settings, and the level hooks then change the live parts (pins, pinCount, uids, r, force) from
// level to level. The LONG fields are written with interlocked operations; the others are plain
// and have no lock.
struct State {
    bool installed = false;
    bool diag = false, pinDiag = false, mapModWholeMap = false;
    bool keepAllZones = false;
    int32_t zoneCap = 0;
    bool holdNodesDefault = true, noVisConeDefault = false;
    ResidencyState r;
    ForceLoadState force;
    ZonePin pins[kMaxZonePins] = {};
    int pinCount = 0;             // live
    int configuredPins = -1;      // -1 until set at install
    // The pins as parsed from the settings, kept so that ResidencyOnLevelHeap can restore the live
    // ones after a level that ran with pins off.
    ZonePin parsedPins[kMaxZonePins] = {};
    int parsedPinCount = 0;
    ZonePinTimer pinTimer;
    bool pinStoodDownLogged = false;
    PinnedUids uids;
    uint64_t entityPins[kMaxEntityPins] = {};
    int entityPinCount = 0;
    uint64_t keepList[kMaxEntityPins] = {};
    int keepCount = 0;
    PinPoint points[kMaxPinPoints] = {};
    int pointCount = 0;
    StreamExceptions exceptions;
    // The one request buffer: BuildWholeMapZoneList and TickZonePinsStep both fill it, so a list
    // must be sent before the other path builds its own.
    WholeMapList list;
    // -1 means the menu has stored nothing yet and the default from the settings applies; 0 is
    // off, 1 is on.
    volatile LONG landmarkHold = -1, renderAll = -1;  // the menu's stores
    // Calls since TakeDumpCallCounts last took them.
    volatile LONG dumpAllCalls = 0, dumpDynaCalls = 0;
    WholeMapList namesLogged;  // the map mod's names logged this run
};

State g;

uint32_t Now() { return GetTickCount(); }

// The lines go through "%s" because they are finished text: a percent sign in a file name would
// otherwise be read as a format.
void LogLines(const CoreLines& lines)
{
    for (int i = 0; i < lines.count; ++i) Log("%s", lines.text[i]);
}

// ---- the dump-loop byte at 0x4A9BC4, compared before each write
bool ReadDumpByte(void*, uint8_t* value) { return SafeRead(kDumpLoopByteAddress, value, 1); }
bool WriteDumpByte(void*, uint8_t value) { return WriteHostCode(kDumpLoopByteAddress, &value, 1); }
// Handed to the core rules so that they can read and write the byte without knowing the host; the
// last member is the context pointer, which both functions ignore.
const DumpByteAccess kDumpByte = {ReadDumpByte, WriteDumpByte, nullptr};

// Enters each live pin into the uid table twice, as the bare name and with its extension: a pin
// "l1z4" gives the hashes of "l1z4" and "l1z4.p3d", so a list is recognised under either form.
void AddPinHashes()
{
    for (int i = 0; i < g.pinCount; ++i) {
        // kZoneNameSize already counts the terminator, so four more bytes are enough for ".p3d".
        char withExt[kZoneNameSize + 4];
        FormatString(withExt, sizeof withExt, "%s.p3d", g.pins[i].name);
        AddPinnedUid(NameHash64(g.pins[i].name));
        AddPinnedUid(NameHash64(withExt));
    }
}

// "a, b, c" within `max` characters.
void JoinPinNames(char* out, size_t size, size_t max, const char (*names)[kZoneNameSize], int count, size_t stride)
{
    // The stride is the distance between two names in bytes, so the same loop walks names inside
    // an array of ZonePin (stride sizeof(ZonePin)) and a packed array (stride kZoneNameSize).
    out[0] = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(names) + stride * static_cast<size_t>(i);
        const size_t used = std::strlen(out);
        // Two characters are reserved for ", " even before the first name. With max 128 and 120
        // used, a name of 6 still fits (128) and one of 7 ends the list (129); shorter names after
        // it are not tried.
        if (used + std::strlen(name) + 2 > max) break;
        FormatString(out + used, size - used, i ? ", %s" : "%s", name);
    }
}

// The host executable's folder, with its trailing backslash.
void HostFolder(char* out, size_t size)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A return of MAX_PATH means the path was truncated. It is treated like a failure: the folder
    // becomes empty, and the search pattern built from it is then relative to the current
    // directory.
    if (n == 0 || n >= MAX_PATH) n = 0;
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    // Cuts just after the last separator: "C:\Game\host.exe" becomes "C:\Game\".
    path[n] = 0;
    FormatString(out, size, "%s", path);
}

constexpr int kListedMax = 256;
// One folder search's result. Each pointer refers to the names array of the same object, so a
// Listing must not be copied: the copy's pointers would still lead into the original.
struct Listing {
    char names[kListedMax][64];
    const char* pointers[kListedMax];
    int count;
};
// Static because each holds 16 KB of names, too much to put on a host thread's stack lightly. Both
// are refilled by each BuildWholeMapZoneList, which therefore must not run twice at once.
Listing g_zones, g_regions;

// Collects one level's files of one kind, 'z' or 'r'. For level '1' and kind 'z' the pattern is
// "art\l1z*.p3d" under the host's folder. No match, or no such folder, leaves the list empty.
void ListFiles(const char* folder, char level, char kind, Listing& out)
{
    out.count = 0;
    char pattern[MAX_PATH + 32];
    FormatString(pattern, sizeof pattern, "%sart\\l%c%c*.p3d", folder, level, kind);
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The wildcard is only a first filter, since Windows also matches it against short 8.3
        // names; IsWholeMapFile decides. A name of 64 characters or more is left out whole,
        // because a truncated one would ask for another file.
        if (!IsWholeMapFile(found.cFileName, level, kind) || std::strlen(found.cFileName) >= 64) continue;
        // Leaves the loop rather than the function, so that the search handle is still closed.
        if (out.count >= kListedMax) break;
        FormatString(out.names[out.count], 64, "%s", found.cFileName);
        out.pointers[out.count] = out.names[out.count];
        ++out.count;
    } while (FindNextFileA(h, &found));
    FindClose(h);
}

// The callback for WalkFreeRegions. VirtualQuery returns 0 for an address beyond the process's
// user space, which becomes false here.
bool QueryRegion(void*, uint32_t address, MemoryRegion* region)
{
    MEMORY_BASIC_INFORMATION m;
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &m, sizeof m) != sizeof m) return false;
    region->base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m.BaseAddress));
    region->size = static_cast<uint32_t>(m.RegionSize);
    // Reserved memory counts as taken even when nothing is committed in it, because a new
    // allocation cannot be placed there.
    region->free = m.State == MEM_FREE;
    return true;
}

// Must keep the field order and sizes of Windows' PROCESS_MEMORY_COUNTERS_EX, as the system call
// fills it by layout. It is declared here to go with the function pointer looked up in
// LogMemoryReport.
struct MemoryCounters {
    DWORD cb, PageFaultCount;
    SIZE_T PeakWorkingSetSize, WorkingSetSize, QuotaPeakPagedPoolUsage, QuotaPagedPoolUsage,
        QuotaPeakNonPagedPoolUsage, QuotaNonPagedPoolUsage, PagefileUsage, PeakPagefileUsage, PrivateUsage;
};
using GetMemoryInfo = BOOL(WINAPI*)(HANDLE, MemoryCounters*, DWORD);

bool InMapModWorld() { return g.mapModWholeMap && IsForeignWorld(); }

// ASCII letters only, so the result does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The file is exactly the name, case-insensitively, up to its end or a '.'.
bool SameStem(const char* name, const char* file)
{
    // A file shorter than the name ends the loop safely, because its terminator differs from the
    // name's next character. "l1z4" matches "L1Z4.p3d" but not "l1z44.p3d", nor a path with a
    // folder in front.
    size_t n = 0;
    for (; name[n]; ++n)
        if (Lower(name[n]) != Lower(file[n])) return false;
    return !file[n] || file[n] == '.';
}

}  // namespace

// ---- interfaces
bool CanResideWholeMap() { return ::CanResideWholeMap(g.r); }
bool IsWholeMapResident() { return ::IsWholeMapResident(g.r); }

void SetWholeMapResidency(bool on)
{
    CoreLines lines;
    SetWholeMapResidencyCore(g.r, on, lines);
    LogLines(lines);
}

// True means that a request was due and was tried. RequestWholeMap can still give up, for instance
// without a RenderManager, and the caller sees that only in the log.
bool RequestWholeMapFromLoadScreen()
{
    if (!ForceLoadFromLoadScreen(g.force, g.r.forceThisLevel)) return false;
    RequestWholeMap();
    return true;
}

bool IsLandmarkHoldOn()
{
    // Read once into a local, so that both tests below see the same value even if the menu stores
    // a new one in between.
    const LONG v = g.landmarkHold;
    return v < 0 ? g.holdNodesDefault : v > 0;
}

// Stores the choice only. The node hold sees it through IsLandmarkHoldOn, while the zone pins stay
// as they are until ResidencyOnLevelHeap compares the switch with the live pins.
void SetLandmarkHold(bool on)
{
    InterlockedExchange(&g.landmarkHold, on ? 1 : 0);
    Log("[hold] landmark node hold %s; zone pins follow at the next level load", on ? "ON (Fixes > Landmark Pop-out)" : "off");
}

// Entity names and points count here, zone pins do not: those hold files, not nodes.
bool HasLandmarkHold() { return g.entityPinCount > 0 || g.pointCount > 0; }

// Armed once the node hold has resolved at least one node to hold.
bool IsLandmarkHoldArmed() { return HasLandmarkHold() && GetHeldNodeCount() > 0; }

bool IsRenderAllOn()
{
    const LONG v = g.renderAll;
    return v < 0 ? g.noVisConeDefault : v > 0;
}

void SetRenderAll(bool on)
{
    InterlockedExchange(&g.renderAll, on ? 1 : 0);
    Log("[pin] render-all %s", on ? "ON (Maxed - engine draws EVERYTHING)" : "off");
}

bool IsPinnedZoneName(const char* file) { return ::IsPinnedZoneName(g.pins, g.pinCount, file); }

bool IsPinnedZoneUid(uint64_t uid) { return IsPinnedUid(g.uids, uid); }

int BuildWholeMapZoneList(char level)
{
    char folder[MAX_PATH];
    HostFolder(folder, sizeof folder);
    ListFiles(folder, level, 'z', g_zones);
    ListFiles(folder, level, 'r', g_regions);
    CoreLines lines;
    const int n = BuildWholeMapListCore(g.list, g_zones.pointers, g_zones.count, g_regions.pointers, g_regions.count,
                                        g.exceptions, lines);
    LogLines(lines);
    if (!InMapModWorld()) return n;
    // A map mod's zone files are not in art\: its level file names them, or else the zone
    // triggers the host has made so far.
    int triggers = 0, interiors = 0;
    int length = ReadModLevelFiles(level, g.list);
    // Replaces the length from the level file, and only this path sets the two trigger counts;
    // with a level file they stay 0.
    if (!HasModLevelFile()) length = ScanMapModTriggers(g.list, &triggers, &interiors);
    length = CapMapModWholeMap(g.list, n, triggers, interiors);
    for (int i = n; i < length; ++i) {
        const char* name = g.list.text + g.list.offsets[i];
        if (WholeMapListHas(g.namesLogged, name)) continue;
        AddWholeMapName(g.namesLogged, name);
        Log("[forceload]   + %s", name);
    }
    LogMemoryReport("before the whole-map request");
    return length;
}

// Builds the list for g.force.level and sends it at once. The level digit must have been set
// before, by the arming in ResidencyOnZoneFile or by the load-screen path. Each failed check logs
// its reason and sends nothing.
void RequestWholeMap()
{
    uint32_t vt = 0;
    // Two checks before any event is sent: the pointer must look like an object's address, then
    // the object must identify itself as the RenderManager. The second one's vtable value is kept
    // for the log.
    if (!IsPlausibleAboveImageBase(SafeReadDword(kRenderManager))) {
        Log("[forceload] no RenderManager instance; skipped.");
        return;
    }
    if (!RenderManagerIdentityOk(&vt)) {
        Log("[forceload] RM identity check failed (vt=%08X); skipped.", vt);
        return;
    }
    const int n = BuildWholeMapZoneList(g.force.level);
    if (n == 0) {
        Log("[forceload] no zone files found for level %c.", g.force.level);
        return;
    }
    Log("[forceload] level %c: requesting %d zone/region files via HandleEvent(DYNAMIC_ZONE).", g.force.level, n);
    SendZoneRequest(g.list);
}

void LogMemoryReport(const char* label)
{
    // Looked up once, on the first call, instead of being linked: where kernel32 has no such
    // export the pointer is null and the report goes out without a measured private-bytes figure.
    static GetMemoryInfo getInfo = [] {
        HMODULE k = GetModuleHandleA("kernel32.dll");
        return k ? reinterpret_cast<GetMemoryInfo>(reinterpret_cast<void*>(GetProcAddress(k, "K32GetProcessMemoryInfo")))
                 : nullptr;
    }();
    MemoryFigures m;
    if (getInfo) {
        MemoryCounters c{};
        // The function uses cb to tell which version of the structure it was given, so it has to
        // be set before the call.
        c.cb = sizeof c;
        if (getInfo(GetCurrentProcess(), &c, sizeof c)) m.privateBytes = c.PrivateUsage;
    }
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // The end of the address range the process can use. It is asked for because it differs between
    // 32-bit processes with and without large address awareness.
    m.highestAddress = reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress);
    WalkFreeRegions(QueryRegion, nullptr, m);
    char line[400];
    FormatMemoryReport(line, sizeof line, label, m);
    Log("%s", line);
}

// ---- installer steps
ResidencyListed InstallResidencyKeys()
{
    const Settings* s = GetSettings();
    // Opens the level hooks and the ticks, which return at once until this is set. The two dump
    // hooks do not test it.
    g.installed = true;
    g.diag = s->debug_level_load_diag;
    g.pinDiag = s->debug_pin_diag;
    g.mapModWholeMap = s->debug_map_mod_whole_map;
    g.keepAllZones = s->debug_keep_all_zones;
    g.zoneCap = s->debug_zone_cap;
    g.holdNodesDefault = s->debug_pin_hold_nodes;
    g.noVisConeDefault = s->debug_pin_no_vis_cone;
    g.r.launchForce = s->debug_force_load_all;
    g.r.launchKeep = s->debug_keep_all_zones;
    // Force-load this level starts as launched; the per-level switch takes it over once decided.
    g.r.forceThisLevel = g.r.launchForce;
    if (g.zoneCap >= 1 && g.keepAllZones)
        Log("[zonecap] bounded residency ON: hold the first %d zone files of a level, then let the engine dump normally.",
            g.zoneCap);
    if (s->debug_residency_prepare) {
        // With 0, InstallResidencyMode still chooses and checks its mode but holds nothing, so
        // that a later level load can switch residency on.
        g.r.request = s->residency_as_written ? 1 : 0;
        Log("[residency] pools prepared at launch (residency_prepare); this session starts with whole-map residency %s - "
            "the Draw Distance row can change it at any level load.",
            g.r.request ? "ON" : "off");
    }
    g.parsedPinCount = ParseZonePins(s->debug_pin_zones, g.parsedPins);
    // The live pins start as a copy; from here on parsedPins is only read.
    std::memcpy(g.pins, g.parsedPins, sizeof g.pins);
    g.pinCount = g.parsedPinCount;
    g.entityPinCount = ParseEntityNames(s->debug_pin_entities, g.entityPins);
    g.keepCount = ParseEntityNames(s->debug_inject_keep, g.keepList);
    g.pointCount = ParsePinPoints(s->debug_pin_points, g.points);
    // Has to follow the three parsers, as it passes on their arrays and counts.
    SetNodeHoldPins(g.entityPins, g.entityPinCount, g.points, g.pointCount);
    for (int i = 0; i < g.pointCount; ++i)
        Log("[pin] point %d (%.1f,%.1f,%.1f) will be node-held on %s.", i, g.points[i].x, g.points[i].y, g.points[i].z,
            g.points[i].level ? "one level" : "every level");
    // The exceptions before the dump filter is decided: keep-all lets them stream only by name.
    ParseStreamExceptions(s->debug_zone_stream_except, g.exceptions);
    if (StreamExceptionsUseless(g.exceptions, g.keepAllZones, s->debug_zone_window, s->debug_zone_gate_widen)) {
        Log("[zoneex] zone_stream_except is set but none of keep_all_zones, zone_window or zone_gate_widen is on, so it "
            "does nothing - every zone already streams on the engine's schedule.");
        // Dropping the exceptions here also keeps them out of InstallResidencyMode's choice and
        // out of the flags returned below.
        g.exceptions.count = 0;
    }
    return {g.pinCount > 0, g.entityPinCount > 0, g.keepCount > 0, g.exceptions.count > 0, g.pointCount > 0};
}

// Runs after InstallResidencyKeys, whose parsed pins it hashes. Pinning depends on the dump
// filter: without it the pins are withdrawn for the whole run.
void InstallZonePinSetUp(bool filterInstalled, const char* filterStatus, bool dumpAllHooked, bool dumpDynaHooked)
{
    AddPinHashes();
    // Leaving -1 is what lets ResidencyOnLevelHeap start following the menu's switch.
    g.configuredPins = g.pinCount;
    Log("[pin] mission-restart guard: DumpAllDynaLoads partition=%s, DumpDynaLoad recovery=%s.",
        dumpAllHooked ? "on" : "FAILED", dumpDynaHooked ? "on" : "FAILED");
    if (g.pinCount == 0) return;
    if (filterInstalled) {
        char names[160];
        JoinPinNames(names, sizeof names, 128, &g.pins[0].name, g.pinCount, sizeof(ZonePin));
        Log("[pin] zone pin ARMED: %s (loaded ~10s into the level, then held resident; all other zones dump normally).",
            names);
    } else {
        Log("[pin] dump-filter could NOT be installed (%s) - pinned zones would still be dumped, so pinning is disabled.",
            filterStatus);
        // All three are cleared. With configuredPins at 0 the level hook can never want pins
        // again, so the menu cannot bring them back without the filter.
        g.pinCount = 0;
        g.uids.count = 0;
        g.configuredPins = 0;
    }
}

// Turns the plan into state and returns the status text for the install log. The dump-byte mode
// changes host code; the by-name mode only sets flags that the dump filter reads through
// IsWholeMapByName. A failed check or write returns before r.mode is set.
const char* InstallResidencyMode(bool filterInstalled)
{
    const Settings* s = GetSettings();
    ResidencyModeKeys k;
    k.keepAllZones = g.keepAllZones;
    k.drawGate = s->debug_draw_gate;
    k.filterInstalled = filterInstalled;
    k.exceptionCount = g.exceptions.count;
    const ResidencyModePlan p = ChooseResidencyMode(k);
    if (p.warnGateWithoutFilter)
        Log("[residency] WARNING: the dump name filter is not installed, so residency falls back to the dump byte and "
            "veltra_hide.txt objects will not hide when you drive out of their zone.");
    if (p.mode == ResidencyMode::None) return "off";
    if (p.mode == ResidencyMode::DumpByte) {
        if (p.exceptionsCannotStream)
            Log("[zoneex] the dump name filter is not installed, so the %d stream exception(s) cannot stream: whole-map "
                "residency holds them with the dump byte.",
                g.exceptions.count);
        const uint8_t runs = kDumpLoopRuns, skipped = kDumpLoopSkipped;
        // Compared even when the session starts with residency off, since a later level may write
        // this byte and must know that it was the expected one.
        if (!BytesEqual(kDumpLoopByteAddress, &runs, 1)) return "site mismatch (skipped)";
        // A session that starts with the whole map off holds nothing until a level switches it
        // on: should the level heap's hook be missing, the player's choice still stands.
        if (g.r.request != 0 && !WriteHostCode(kDumpLoopByteAddress, &skipped, 1)) return "patch FAILED";
        g.r.mode = ResidencyMode::DumpByte;
        // Follows what was really written: true only when the byte now skips the dump loop.
        g.r.dumpsHeld = g.r.request != 0;
        g.r.keepThisLevel = g.r.dumpsHeld;
        return "SUPPRESSED";
    }
    g.r.mode = ResidencyMode::ByName;
    // The flag for this level, apart from the mode: ByName with byName false means the mode is
    // ready but dumps pass.
    g.r.byName = g.r.request != 0;
    g.r.dumpsHeld = g.r.byName;
    g.r.keepThisLevel = g.r.byName;
    if (g.exceptions.count > 0) {
        char names[200];
        JoinPinNames(names, sizeof names, 160, g.exceptions.name, g.exceptions.count, kZoneNameSize);
        Log("[zoneex] whole-map residency held BY NAME so %d file(s) can keep streaming vanilla: %s. The dump-loop byte "
            "stays retail; every other outdoor zone is pinned individually.",
            g.exceptions.count, names);
        return "BY NAME (exceptions stream)";
    }
    Log("[residency] whole-map residency held BY NAME: the dump-loop byte stays retail and each outdoor zone's dump is "
        "refused as it comes, so the draw gate hears vanilla drop a file and veltra_hide.txt objects hide when you leave "
        "their zone.");
    return "BY NAME (draw gate sees dumps)";
}

// ---- detour steps
void ResidencyOnLevelHeap()
{
    // Runs as a level's heap is created, before that level's zone files arrive. The residency
    // switch, the pins and the force-load flags are settled here because ResidencyOnZoneFile acts
    // on them for each file.
    if (!g.installed) return;
    CoreLines lines;
    ApplyLevelSwitch(g.r, kDumpByte, lines);
    LogLines(lines);
    if (g.configuredPins != -1) {
        const bool want = IsLandmarkHoldOn() && g.configuredPins > 0;
        // Acts only on a change, so the pin hashes are not entered again at each level. Example: 2
        // configured pins, the hold switched off: want is false, pinCount is 2, so the pins go; at
        // the next level both sides are false and nothing is done.
        if (want != (g.pinCount > 0)) {
            if (want) {
                std::memcpy(g.pins, g.parsedPins, sizeof g.pins);
                g.pinCount = g.configuredPins;
                AddPinHashes();
            } else {
                g.pinCount = 0;
                g.uids.count = 0;
            }
            Log("[pin] this level: landmark zone pins %s (Fixes > Landmark Pop-out).",
                want ? "ON" : "off - zones stream as vanilla");
        }
    }
    // Lets the new level arm and send its own request; a leftover "sent" would block it in
    // ResidencyOnZoneFile.
    g.force.pending = g.force.sent = false;
    ResetZonePins(g.pinTimer);
    // No digit is known until the new level's first zone file, and the old one must not be used
    // for a pin request meanwhile.
    g.pinTimer.level = 0;
}

void ResidencyOnZoneFile(char digit)
{
    if (!g.installed) return;
    ArmZonePins(g.pinTimer, digit, g.pinCount > 0);
    // Several zone files come per level, but one request is enough: the first file arms it, and
    // the next ones find it pending or already sent.
    if (g.r.forceThisLevel && !g.force.sent && !g.force.pending) ArmForceLoad(g.force, digit);
}

char GetZonePinLevel() { return g.pinTimer.level; }
const StreamExceptions& GetStreamExceptions() { return g.exceptions; }

// Gives out the live array, not a copy. Its contents and count can change at the next level heap,
// so callers should ask again rather than keep them.
const ZonePin* GetZonePins(int* count)
{
    *count = g.pinCount;
    return g.pins;
}

bool IsWholeMapByName() { return g.r.byName; }

// The call inside goes to the core's two-argument overload. Of its results only FullFirst is
// logged, so a full table does not fill the log.
void AddPinnedUid(uint64_t uid)
{
    if (AddPinnedUid(g.uids, uid) != UidAdd::FullFirst) return;
    char line[320];
    FormatUidTableFull(line, sizeof line, uid);
    Log("%s", line);
}

// True refuses the entity. Only files of foreign pins are judged: from such a file just the
// entities on the keep list get in, while those from other files pass. An empty keep list switches
// the rule off.
bool RefuseByKeepList(uint32_t entity, uint32_t chunk, const char* lastZoneFile)
{
    if (g.keepCount == 0 || entity == 0) return false;
    for (int i = 0; i < g.pinCount; ++i) {
        const ZonePin& pin = g.pins[i];
        if (!pin.foreign || !SameStem(pin.name, lastZoneFile)) continue;
        uint32_t uid[2];
        // An entity whose uid cannot be read cannot be shown to be on the keep list, so it is
        // refused.
        if (!ReadOwnProcess(entity + kEntityUid, uid, sizeof uid)) return true;
        // Low dword first: 89ABCDEF then 01234567 gives 0123456789ABCDEF. The log prints uid[1]
        // before uid[0] for the same reason.
        const uint64_t value = uid[0] | static_cast<uint64_t>(uid[1]) << 32;
        for (int k = 0; k < g.keepCount; ++k) {
            if (g.keepList[k] != value) continue;
            Log("[inject] admitted entity %08X%08X (chunk %07X) from %s", uid[1], uid[0], chunk, lastZoneFile);
            return false;
        }
        return true;
    }
    return false;
}

// Runs before the host's dump, which frees the resident lists from index *start upwards. Pinned
// lists are moved to the front of that range and *start is raised past them. On any failed check
// or read the array and *start stay as they were.
void ResidencyOnDumpAll(uint32_t container, uint32_t* start, uint32_t returnAddress)
{
    InterlockedIncrement(&g.dumpAllCalls);
    // Comes before the checks below, so the whole-map load is re-armed even when there is nothing
    // to partition.
    if (ForceLoadOnDumpAll(g.force, g.r.forceThisLevel, Now()))
        Log("[forceload] zones dumped by the engine (from %08X) - whole-map load re-armed for the next zone load.",
            returnAddress);
    const bool plausible = IsPlausibleAboveImageBase(container);
    uint32_t count = 0, state = 0, array = 0;
    if (plausible) {
        count = SafeReadDword(container + kResidentCount);
        state = SafeReadDword(container + kLoadState);
        array = SafeReadDword(container + kResidentLists);
    }
    if (g.pinDiag)
        Log("[pindiag] DumpAllDynaLoads(start=%u) from %08X, %d resident", *start, returnAddress, static_cast<int>(count));
    if (!MayPartitionDumpAll(g.uids, plausible, state, count, *start) || !IsPlausibleAboveImageBase(array)) return;
    uint32_t lists[kMaxPartitioned];
    uint64_t uids[kMaxPartitioned];
    if (!SafeRead(array, lists, count * 4)) return;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uid[2] = {0, 0};
        // An unreadable entry gets uid 0 but stays in the array, so its pointer is written back
        // with the others instead of being lost.
        if (lists[i] < 0x10000 || !SafeRead(lists[i], uid, sizeof uid)) uid[0] = uid[1] = 0;
        uids[i] = uid[0] | static_cast<uint64_t>(uid[1]) << 32;
    }
    const uint32_t old = *start;
    // Example: four lists, old start 1, the one at index 2 pinned. It moves to index 1, moved is
    // 1, *start becomes 2, and the host dumps indices 2 and 3.
    const uint32_t moved = PartitionPinnedLists(lists, uids, count, old, g.uids);
    if (moved == 0) return;
    // *start may change only once the reordered array is in place; raised over the old order it
    // would spare the wrong lists.
    if (!SafeWrite(array, lists, count * 4)) return;
    *start = old + moved;
    Log("[pin] DumpAllDynaLoads(start=%u) from %08X would have dumped %d list(s); %u pinned one(s) moved out of range, "
        "dumping from %u instead.",
        old, returnAddress, static_cast<int>(count - old), moved, *start);
}

// The fallback for a pinned list that is dumped one by one, past the partition above. It does not
// stop the dump; it lets go of what was held and has the pins loaded again.
void ResidencyOnDumpDyna(uint32_t list, uint32_t returnAddress)
{
    InterlockedIncrement(&g.dumpDynaCalls);
    if (list < 0x10000) return;
    uint32_t uid[2] = {0, 0};
    if (!SafeRead(list, uid, sizeof uid)) return;
    const uint64_t value = uid[0] | static_cast<uint64_t>(uid[1]) << 32;
    const bool pinned = IsPinnedUid(g.uids, value);
    if (g.pinDiag)
        Log("[pindiag] DumpDynaLoad uid=%08X%08X from %08X%s", uid[1], uid[0], returnAddress, pinned ? "  <== PINNED" : "");
    if (!pinned) return;
    // The held nodes belong to the zone being dumped, so they are released before anything else is
    // arranged.
    DropNodeHold();
    const bool rearmed = RearmZonePins(g.pinTimer);
    Log("[pin] pinned zone uid=%08X%08X was DUMPED - cached entities and held nodes dropped; %s", uid[1], uid[0],
        rearmed ? "pin load re-armed, the landmark will stream back in." : "no level digit known, cannot re-arm.");
}

// Each counter is read and zeroed in one step, so a call arriving meanwhile is counted in this
// report or the next, never lost.
void TakeDumpCallCounts(long* dumpAll, long* dumpDyna)
{
    *dumpAll = InterlockedExchange(&g.dumpAllCalls, 0);
    *dumpDyna = InterlockedExchange(&g.dumpDynaCalls, 0);
}

// ---- ticks
void TickZoneCapStep(int32_t filesThisLevel)
{
    if (!g.installed) return;
    CoreLines lines;
    TickZoneCap(g.r, g.zoneCap, g.keepAllZones, filesThisLevel, kDumpByte, lines);
    LogLines(lines);
}

void TickZonePinsStep()
{
    if (!g.installed || !TickZonePins(g.pinTimer)) return;
    if (IsForeignWorld()) {
        // The flag is set for the whole run, so the notice appears once however many levels are
        // loaded.
        if (!g.pinStoodDownLogged) {
            g.pinStoodDownLogged = true;
            Log("[pin] zone pin STOOD DOWN: another mod owns this world, so l1z4/l1z6-style names are not the landmarks "
                "they were measured against. Nothing is requested or held.");
        }
        return;
    }
    if (!RenderManagerIdentityOk()) {
        Log("[pin] RenderManager identity check failed; pin load skipped.");
        return;
    }
    CoreLines lines;
    WholeMapList& request = g.list;
    const int n = CollectPinRequest(g.pins, g.pinCount, g.pinTimer.level, g.keepCount, request, lines);
    LogLines(lines);
    if (n > 0) SendZoneRequest(request);
}

void TickWholeMapWatchStep()
{
    if (!g.installed) return;
    // Once the watch has stopped only a map mod's world has more to do here.
    const bool watch = g.force.settleRequest || g.force.watching;
    // A map mod's world goes on after the watch has stopped, for the repeated request and the
    // in-play memory report below.
    if (!watch && !(g.force.watchStarted && InMapModWorld())) return;
    const uint32_t now = Now();
    // Without a render layer both figures are 0, the same as an empty one, so "layer != 0" is
    // passed along to tell the two apart.
    const uint32_t layer = CurrentRenderLayer();
    const uint32_t state = layer ? SafeReadDword(layer + kLoadState) : 0;
    const uint32_t resident = layer ? SafeReadDword(layer + kResidentCount) : 0;
    CoreLines lines;
    const bool stopped = TickSettleWatch(g.force, now, layer != 0, state, resident, lines);
    LogLines(lines);
    if (!InMapModWorld()) return;
    if (stopped) LogMemoryReport("once the whole map was in");
    // Without a map mod's level file its names come from the zone triggers, which may still be
    // arriving: ask again.
    CoreLines reask;
    if (TickReask(g.force, now, layer != 0, state, reask, HasModLevelFile())) {
        LogLines(reask);
        // Builds the whole list again, so names from triggers made since the last request are
        // included.
        RequestWholeMap();
    }
    if (g.force.sent && InPlayReportDue(g.force, now)) LogMemoryReport("in play");
}

void TickForceLoadStep()
{
    if (!g.installed) return;
    // Zone files only arm the load; the request itself goes out from this tick, not from inside
    // the host's file hook.
    if (TickForceLoad(g.force, g.r.forceThisLevel)) RequestWholeMap();
}
