// The zone window and the preloads over the level-load hooks. The rules are in
// zone_window_core; this file holds the state, asks the camera, the player and the loader,
// sends the requests and logs what the rules say.
#include "world/zone_window.h"

#include <windows.h>

#include "core/format.h"
#include "core/log.h"
#include "core/settings.h"
#include "sim/interp_camera.h"
#include "world/foreign_world.h"
#include "world/residency.h"
#include "world/zone_request.h"

namespace {

// Everything the wrappers below share. Both preloads build their names in `request`, which is
// emptied at the start of each build, so a finished list has to be sent before the other preload
// runs.
struct State {
    bool installed = false;
    bool diag = false;
    bool keepAllZones = false;
    bool ringPreload = false;
    ZoneWindowState w;
    RingPreloadState ring;
    L1PreloadState l1;
    WholeMapList request;
};

PlayerPositionSource g_playerPosition;

State g;

void LogLines(const CoreLines& lines)
{
    for (int i = 0; i < lines.count; ++i) Log("%s", lines.text[i]);
}

}  // namespace

int GetZoneWindowDepth() { return g.w.depth; }

void SetZoneWindowDepth(int depth)
{
    CoreLines lines;
    SetZoneWindowDepthCore(g.w, depth, g.keepAllZones, lines);
    LogLines(lines);
}

bool IsStreamException(const char* file) { return file && IsStreamExceptionCore(GetStreamExceptions(), file); }

int32_t InstallZoneWindowSetting()
{
    const Settings* s = GetSettings();
    g.installed = true;
    g.diag = s->debug_level_load_diag || s->debug_load_profile;
    g.keepAllZones = s->debug_keep_all_zones;
    g.ringPreload = s->debug_ring_preload;
    // Clamped to 0..3 without a line. InstallZoneWindowChecks applies the keep-all rule to this
    // stored depth later, so this step has to come first.
    g.w.depth = s->debug_zone_window < 0 ? 0 : s->debug_zone_window > 3 ? 3 : s->debug_zone_window;
    return g.w.depth;
}

void ZoneWindowFilterMissing()
{
    if (g.w.depth == 0) return;
    Log("[zonewin] the rolling window shares that filter, so it is disabled as well - the Draw Distance rung will read "
        "Ultra/Ultra+ but behave as Enhanced.");
    g.w.depth = 0;
}

void InstallZonePreload(bool redirectOk)
{
    if (!GetSettings()->debug_zone_preload) return;
    g.l1.armed = redirectOk;
    // The reset leaves `armed` as just set; it forgets only the settled zone, the candidate, the
    // last request and the sampling clock's start.
    ResetL1Preload(g.l1);
    Log("[preload] zone preload %s: L1 table (%d zones, ring + z1<->z3 shortcut), position-tracked at 1 Hz, fires 3s after "
        "settling when the loader is idle. Dumping stays vanilla.",
        redirectOk ? "ARMED" : "DISABLED (zone-load hook failed)", kL1Zones);
}

void InstallZoneWindowChecks()
{
    CoreLines lines;
    // Passes the depth in force rather than the setting, so a zero left by ZoneWindowFilterMissing
    // stays zero and no window line is logged.
    InstallZoneWindowDepth(g.w, g.w.depth, g.keepAllZones, lines);
    LogLines(lines);
}

void TrackResidentZone(const char* file)
{
    if (!g.installed) return;
    CoreLines lines;
    TrackResidentZoneCore(g.w, file, lines);
    LogLines(lines);
}

DumpRefusal ShouldRefuseDump(const char* file)
{
    DumpFilterContext c;
    c.now = GetTickCount();
    c.diag = g.diag;
    if (g.diag) {
        float p[3];
        // Only the burst line uses the position, so it is asked for with diagnostics on; elements
        // 0 and 2 are x and z.
        if (g_playerPosition && g_playerPosition(p)) c.playerX = p[0], c.playerZ = p[2];
    }
    c.byName = IsWholeMapByName();
    c.exceptions = &GetStreamExceptions();
    c.pins = GetZonePins(&c.pinCount);
    // The foreign-world question matters only to the pin rule, so it is not asked without pins.
    c.foreignWorld = c.pinCount > 0 && IsForeignWorld();
    CoreLines lines;
    const DumpRefusal r = ShouldRefuseDumpCore(g.w, file, c, lines);
    LogLines(lines);
    return r;
}

void ZoneWindowOnLevelHeap()
{
    ClearZoneWindowTables(g.w);
    // Makes the next dump open a new burst whatever the clock says. The fresh ring state below can
    // be armed again, while the level-1 preload keeps its `armed` flag.
    g.w.sawDump = false;
    g.ring = RingPreloadState{};
    ResetL1Preload(g.l1);
}

void ZoneWindowOnDumpAll()
{
    ClearZoneWindowTables(g.w);
    // The tables no longer match what is loaded. Unlike a new level heap, this leaves the burst
    // clock and the level-1 tracking alone.
    g.ring = RingPreloadState{};
}

void ZoneWindowOnZoneFile(char digit)
{
    if (g.w.depth != 0 && g.ringPreload) ArmRingPreload(g.ring, digit);
}

void ReportZoneWindowLines()
{
    CoreLines lines;
    ReportZoneWindow(g.w, lines);
    LogLines(lines);
}

void SetPlayerPositionSource(PlayerPositionSource source)
{
    g_playerPosition = source;
}

void TickL1Preload(char levelDigit, bool (*loaderBusy)())
{
    if (!g.l1.armed || levelDigit != '1') return;
    const uint32_t now = GetTickCount();
    if (L1SampleDue(g.l1, now)) {
        float c[3];
        if (GetCameraPosition(c)) NoteL1Sample(g.l1, NearestL1Zone(c[0], c[2]), now);
    }
    // Asked on each tick that gets here, sampled or not, since a settled zone can fall due between
    // two samples.
    const int zone = L1RequestDue(g.l1, now, loaderBusy());
    if (zone < 0 || !RenderManagerIdentityOk()) return;
    const char* const* names = nullptr;
    const int n = L1Neighbours(zone, &names);
    ClearWholeMapList(g.request);
    for (int i = 0; i < n; ++i) {
        // Four bytes more than a name with its NUL, for ".p3d".
        char file[kZoneNameSize + 4];
        FormatString(file, sizeof file, "%s.p3d", names[i]);
        AddWholeMapName(g.request, file);
    }
    Log("[preload] settled in %s -> requesting %d neighbor files (already-resident ones dedup to no-ops).",
        L1ZoneName(zone), g.request.count);
    SendZoneRequest(g.request);
}

void TickRingStep()
{
    if (!TickRingPreload(g.ring)) return;
    int pinCount = 0;
    const ZonePin* pins = GetZonePins(&pinCount);
    CoreLines lines;
    const RingOutcome o = RunRingPreload(g.ring, g.w, GetStreamExceptions(), pins, pinCount, g.request, lines);
    // The other outcomes send nothing, so their lines are logged without the identity check.
    if (o == RingOutcome::Request && !RenderManagerIdentityOk()) return;
    LogLines(lines);
    if (o == RingOutcome::Request) SendZoneRequest(g.request);
}
