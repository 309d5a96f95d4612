// Zone-gate widening over the host: the tracker's zone gates collected, the locators read and
// written through the guarded primitives, the resident files taken from the current render
// layer; the rules and the tick's course are zone_wide_core's.
#include "world/zone_wide.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/name_hash.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "sim/interp_camera.h"
#include "sim/interp_state.h"
#include "world/foreign_world.h"
#include "world/levelload.h"
#include "world/pools.h"
#include "world/zone_request.h"
#include "world/zone_window.h"

namespace {

// Ties the widening rules to the running game. HostSide answers the core's questions with guarded
// reads and writes, CollectZoneGates walks the trigger tracker for the locators, and
// IsZoneFileResident looks a file up in the current render layer. The free functions are mostly
// thin entries that pass the one shared state g and g_host to the core, so the tick and the
// functions that run its parts singly work on the same graph. The radius setting has to be taken
// before the core reads g.radius, which is why TakeRadius comes first in the entries that need it.
constexpr uint32_t kVehiclePosition = 0xE8;  // a Vehicle's mTransform position row
constexpr uint32_t kLayerResidentCount = 0x114, kLayerResidentLists = 0x118;
constexpr uint32_t kResidentMost = 64;

ZoneWideState g;
// Counts last reported, so that a scan repeated on the same level does not log the same finding
// again.
uint32_t g_loggedHigh, g_loggedRaised;
int g_loggedTooMany = -1;

void TakeRadius()
{
    if (g.radiusTaken) return;
    int r = GetSettings()->debug_zone_gate_widen;
    g.radius = r < 0 ? 0 : r > 3 ? 3 : r;
    // Set after the radius is stored, so that a thread seeing the mark also sees the value.
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&g.radiusTaken), 1);
}

void LogLine(void*, const char* text)
{
    Log("%s", text);
}

ZoneWideLines LogLines()
{
    return ZoneWideLines{nullptr, LogLine};
}

uint32_t OwnAddress(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// One UseArray of the locator: its pointer, count and capacity, and its offsets when the
// pointer is plausible and the count 1..64.
void ReadList(uint32_t locator, uint32_t at, bool hasCapacity, GateList& out)
{
    // Cleared first because the snapshot is reused: a list that fails the tests below must not
    // keep the offsets' `read` mark of an earlier gate.
    out = GateList{};
    TryReadDword(locator + at, &out.pointer);
    TryReadDword(locator + at + 4, &out.count);
    if (hasCapacity) TryReadDword(locator + at + 8, &out.capacity);
    if (!IsPlausibleHostPointer(out.pointer) || out.count < 1 || out.count > kGateUseArrayMost) return;
    out.read = SafeReadChecked(out.pointer, out.offsets, out.count * 4);
}

class HostSide final : public ZoneWideHost {
public:
    uint32_t NowMs() override { return GetTickCount(); }
    bool LoaderBusy() override { return IsLoaderBusy(); }
    bool PoolEnlarged() override { return IsLoadListPoolEnlarged(); }
    bool ForeignWorld() override { return IsForeignWorld(); }
    bool Diag() override { return GetSettings()->debug_level_load_diag != 0; }
    int CollectGates(uint32_t* out, int max) override { return CollectZoneGates(out, max); }
    void Snapshot(uint32_t locator, GateSnapshot& s) override
    {
        s.locator = locator;
        // Down until the reads below succeed. An early return leaves the lists of the previous
        // snapshot in place, so the core tests `readable` before it uses anything else.
        s.readable = false;
        s.blobRead = 0;
        uint32_t vtable = 0;
        // Memory that does not start with the locator's vtable is given up before its fields are
        // read.
        if (!IsPlausibleAboveImageBase(locator) || !TryReadDword(locator, &vtable) || vtable != kZoneLocatorVtable) return;
        ReadList(locator, kLocatorLoadOffsets, true, s.lists[0]);
        ReadList(locator, kLocatorDumpOffsets, true, s.lists[1]);
        ReadList(locator, kLocatorListA0, true, s.lists[2]);
        ReadList(locator, kLocatorListAC, false, s.lists[3]);
        s.single = 0;
        s.text = 0;
        if (!TryReadDword(locator + kLocatorSingleOffset, &s.single) || !TryReadDword(locator + kLocatorText, &s.text))
            return;
        s.readable = true;
        s.textPlausible = IsPlausibleHostPointer(s.text);
        if (!s.textPlausible) return;
        // The text as far as it can be read, up to our copy's size.
        if (SafeReadChecked(s.text, s.blob, kGateBlobBytes)) {
            s.blobRead = kGateBlobBytes;
            return;
        }
        // Byte by byte up to the first unreadable one: a text that ends close to an unreadable
        // page still gives its names, and blobRead bounds the later look-ups in it.
        uint32_t n = 0;
        while (n < kGateBlobBytes && SafeReadChecked(s.text + n, s.blob + n, 1)) ++n;
        s.blobRead = n;
    }
    bool ReadDword(uint32_t at, uint32_t* value) override { return TryReadDword(at, value); }
    bool WriteDword(uint32_t at, uint32_t value) override { return SafeWriteChecked(at, &value, 4); }
    uint32_t Own(const void* p) override { return OwnAddress(p); }
    bool IsResident(const char* name) override { return IsZoneFileResident(name); }
    bool ReferencePosition(float* x, float* z) override
    {
        float p[3];
        const uint32_t vehicle = GetCameraVehicle();
        // The camera stands in when there is no vehicle or its position cannot be read.
        if (!(IsPlausibleAboveImageBase(vehicle) && SafeReadChecked(vehicle + kVehiclePosition, p, 12)) &&
            !GetCameraPosition(p))
            return false;
        *x = p[0];
        *z = p[2];
        return true;
    }
    // The leading :: picks the free function; without it the member would call itself without end.
    bool IsStreamException(const char* key) override { return ::IsStreamException(key); }
    void Line(const char* text) override { Log("%s", text); }
};

HostSide g_host;

}  // namespace

int GetZoneWideRadius()
{
    TakeRadius();
    return g.radius;
}

void SetZoneWideRadius(int radius)
{
    TakeRadius();
    ZoneWideLines lines = LogLines();
    SetZoneWideRadiusCore(g, radius, lines);
}

bool ZoneWideWorldIsForeign()
{
    return IsForeignWorld();
}

int GetZoneWideWidenedCount()
{
    return g.widenedCount;
}

void ResetZoneWideForLevel()
{
    ResetZoneWideForLevelCore(g, g_host);
}

int CollectZoneGates(uint32_t* out, int max)
{
    const uint32_t tracker = SafeReadDword(kTriggerTrackerPointer);
    uint32_t count = 0;
    if (!IsPlausibleAboveImageBase(tracker) || !TryReadDword(tracker + kTrackerCountOffset, &count)) return 0;
    ZoneWideLines lines = LogLines();
    // A count that is not believed ends the scan with -1, which the tick treats like a level
    // without gates: it goes no further.
    if (TrackerCountVerdict(count, &g_loggedHigh, &g_loggedRaised, lines) < 0) return -1;
    int n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t volume = 0, vtable = 0, locator = 0, b8 = 0;
        // Each pointer is tested before it is followed: the volume, its vtable, its locator, the
        // locator's vtable, then the dword at kLocatorB8, which must be 0. A failure skips only
        // this volume.
        if (!TryReadDword(tracker + kTrackerRetailArray + 4 * i, &volume) || !IsPlausibleAboveImageBase(volume) ||
            !TryReadDword(volume, &vtable) || vtable != kZoneTriggerVtable ||
            !TryReadDword(volume + kVolumeLocator, &locator) || !IsPlausibleAboveImageBase(locator) ||
            !TryReadDword(locator, &vtable) || vtable != kZoneLocatorVtable ||
            !TryReadDword(locator + kLocatorB8, &b8) || b8 != 0)
            continue;
        bool seen = false;
        // Volumes can share a locator, and duplicates are dropped before the limit is tested: with
        // max 32 and a full table, a further volume on a known locator passes, while a 33rd
        // locator refuses the level.
        for (int k = 0; k < n && k < max && !seen; ++k) seen = out[k] == locator;
        if (seen) continue;
        if (n == max) {
            // Counted on, to tell a truncated table apart: refused whole.
            if (g_loggedTooMany != static_cast<int>(count)) {
                g_loggedTooMany = static_cast<int>(count);
                Log("[zonewide] more than %d zone gates on this level - REFUSING to widen anything rather than work from "
                    "a truncated table. The worst shipped level is L4 at 17; report this.",
                    max);
            }
            return -1;
        }
        out[n++] = locator;
    }
    return n;
}

// The core clears the old records first, and with them the original list pointers, so gates that
// are still widened need RestoreGates before this.
bool BuildGateGraph(const uint32_t* locators, int n)
{
    if (n > kGateMaxGates) n = kGateMaxGates;
    for (int i = 0; i < n; ++i) g_host.Snapshot(locators[i], g.snapshots[i]);
    ZoneWideLines lines = LogLines();
    return BuildGateGraphCore(
        g.graph, g.snapshots, n, GetZoneWideRadius(),
        [](void*, const char* key) { return IsStreamException(key); }, nullptr, lines);
}

bool WidenGate(int index)
{
    ZoneWideLines lines = LogLines();
    // Both a refused plan (0) and a failed write (-1) come out as false.
    return WidenGateCore(g, index, g_host, lines) > 0;
}

int RestoreGates(const char* reason)
{
    return RestoreGatesCore(g, g_host, reason);
}

void LogGateSummary()
{
    const int radius = GetZoneWideRadius();
    const bool pool = IsLoadListPoolEnlarged(), foreign = IsForeignWorld();
    const bool active = ZoneWideActive(radius, pool, foreign);
    // Radius, owner, pool: the same order as the core's ObservingReason, so that both report the
    // same cause.
    const char* reason = radius <= 0 ? "radius 0"
                         : foreign   ? "another mod owns this world"
                                     : "dyna-load pool not enlarged; needs a restart";
    ZoneWideLines lines = LogLines();
    LogGateSummaryCore(g.graph, active, active ? nullptr : reason, GetSettings()->debug_level_load_diag != 0, lines);
}

// Hashes the name and compares it with the first eight bytes behind each pointer of the layer's
// resident array. False also covers no layer, a count outside 1..64 and an array that cannot be
// read.
bool IsZoneFileResident(const char* name)
{
    const uint32_t layer = CurrentRenderLayer();
    uint32_t count = 0, array = 0;
    if (!layer || !TryReadDword(layer + kLayerResidentCount, &count) || count < 1 || count > kResidentMost ||
        !TryReadDword(layer + kLayerResidentLists, &array) || !IsPlausibleHostPointer(array))
        return false;
    // The file part without ".p3d", at most 27 characters, hashed with and without the ending.
    const char* part = name ? name : "";
    for (const char* p = part; *p; ++p)
        if (*p == '\\' || *p == '/') part = p + 1;
    char bare[32] = {}, ended[40] = {};
    size_t n = std::strlen(part);
    if (n >= 4 && !lstrcmpiA(part + n - 4, ".p3d")) n -= 4;
    // With 27 characters kept, the ending and its terminator bring `ended` to 32 bytes at most,
    // within its 40.
    if (n > 27) n = 27;
    std::memcpy(bare, part, n);
    std::memcpy(ended, part, n);
    std::memcpy(ended + n, ".p3d", 5);
    // Both spellings are tried: l1z2.p3d gives l1z2 and l1z2.p3d, and either hash is a match.
    const uint64_t a = NameHash64(bare), b = NameHash64(ended);
    uint32_t lists[kResidentMost];
    if (!SafeReadChecked(array, lists, count * 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uid[2] = {0, 0};
        if (!IsPlausibleHostPointer(lists[i]) || !SafeReadChecked(lists[i], uid, sizeof uid)) continue;
        // Low dword first: 1 and 2 make 0x0000000200000001.
        const uint64_t u = uid[0] | static_cast<uint64_t>(uid[1]) << 32;
        if (u == a || u == b) return true;
    }
    return false;
}

void TickZoneWide()
{
    TakeRadius();
    TickZoneWideCore(g, g_host);
}
