// The draw gate over the entity cost map's dispatch. Vanilla's resident set follows the host's
// own zone loads, the files its triggers ask for (DoPreDynaLoad, hooked by the level loads) and
// the dumps it performs (which whole-map residency refuses but still reports); the loads and
// requests this extension makes itself (force-load, pins, preloads) stay out of it. A gated row
// draws only while its zone is in the set; an empty set gates nothing.
//
// The scope the menu or the option snapshot sets is stored and applied by the main thread at the
// start of the cost map's tick: the rows it re-decides are made, compacted and swapped by that
// thread, and the hide list it may load is read by the verdicts there.
#include "world/drawgate.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/data_files.h"
#include "core/format.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "world/foreign_world.h"
#include "world/levelload.h"
#include "world/prop_rules.h"
#include "world/residency.h"

namespace {

// ---- host data
constexpr uintptr_t kRenderManager = 0x6C87B4;  // pointer to the RenderManager
constexpr uint32_t kLastRequest = 0x58;         // the request its HandleEvent handles or handled last
constexpr uint32_t kHandling = 0x5C;            // non-zero while its HandleEvent runs

struct DrawGateState {
    bool installed;
    bool diag;
    bool hookIn;        // DoPreDynaLoad is hooked: the gate hears vanilla's requests
    bool everyFile;
    bool held;
    bool hideLoaded;
    volatile LONG scopeSet;
    volatile LONG requestedScope;
    volatile LONG scopePending;
    volatile LONG redecidePending;
    DrawGateZones zones;
    uintptr_t imageStart, imageEnd;
    GateFiles files;
    HideList hide;
    DrawGateLive live;
    volatile LONG ownLoads, ownRequests;
    uint32_t standDowns;
};

DrawGateState g;

// The zone name of a row's index, "" for the base zones and when the table is not known.
void ZoneNameOf(int zone, char* out, int size)
{
    out[0] = '\0';
    if (zone > kZoneOtherLoad && g.zones.name) g.zones.name(zone, out, size);
}

const char* FileOf(const char* name)
{
    const char* file = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/') file = p + 1;
    return file;
}

// Every live row decided again; answers how many verdicts changed.
uint32_t RedecideRows(ObjectTable& t)
{
    uint32_t changed = 0;
    for (uint32_t i = 0; i < kObjectRows; ++i) {
        ObjectCostRow& row = t.rows[i];
        if (!row.object) continue;
        const uint8_t exempt = row.gateExempt, onForeign = row.gatedOnForeign;
        DrawGateDecide(row);
        if (row.gateExempt != exempt || row.gatedOnForeign != onForeign) changed += 1;
    }
    return changed;
}

void ReadHideFile()
{
    FILE* f = OpenDataText("veltra_hide.txt");
    if (!f) return;
    char line[kHideLineBytes];
    while (fgets(line, sizeof line, f)) {
        // the rest of a line longer than the buffer is discarded
        const size_t n = strlen(line);
        if (n == sizeof line - 1 && line[n - 1] != '\n') {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        if (!AddHideLine(g.hide, line)) {
            Log("[drawgate] veltra_hide.txt holds more than %d entries - the rest are IGNORED. Capped, not wrapped.",
                kHideEntries);
            break;
        }
    }
    fclose(f);
    char text[512];
    if (FormatHideSummary(g.hide, text, sizeof text)) Log("[drawgate] %s", text);
    if (FormatHideFallbacks(g.hide, text, sizeof text)) Log("[drawgate] %s", text);
}

int MapModEntries()
{
    int n = 0;
    for (int i = 0; i < g.hide.count; ++i) n += g.hide.entries[i].mapModZone[0] != '\0';
    return n;
}

// The stored scope applied: the whole-map hold tested again, the hide list loaded when the gate
// turns on, every live row re-decided.
void ApplyScope(ObjectTable& live)
{
    const ScopeResolved r = ResolveScope(static_cast<int32_t>(g.requestedScope), IsWholeMapResident());
    if (r.held != g.held) {
        g.held = r.held;
        Log("%s", r.held ? "[drawgate] asked OFF, but this level still holds the whole map - the hide list stays gated "
                           "until the next level load."
                         : "[drawgate] the whole-map hold that kept the gate on has ended.");
    }
    if (r.effective <= 0) {
        if (g.live.active) Log("[drawgate] OFF by request - nothing is skipped from here on.");
        g.live.active = false;
        g.everyFile = false;
        return;
    }
    LoadHideList();
    g.everyFile = r.effective >= 2;
    // Without the request hook the gate would only hear dumps: it stays idle for the run, as the
    // level loads' line said.
    if (!g.hookIn) return;
    const bool was = g.live.active;
    g.live.active = GateHasWork(g.everyFile, g.files, g.hide);
    if (g.live.active != was || g.everyFile)
        Log("[drawgate] scope now %s (%d named object(s)). %s", ScopeText(g.everyFile, g.files), g.hide.count,
            g.live.active ? "Objects outside vanilla's own set are skipped while staying in memory."
                          : "Nothing is named, so the gate is INERT and no draw is skipped.");
    const uint32_t changed = RedecideRows(live);
    if (changed) Log("[drawgate] %u object(s) already in the world re-decided under the new scope.", changed);
}

// What the level loads hand on.
void OnLevelHeap()
{
    ReapplyDrawGateScope();
    // A new level's scatter groups are new: the ones whose quads were hidden are forgotten here,
    // not at a dump of all lists, which the pinned zones survive.
    ForgetBillboardGroups();
}

void OnRequested(uint32_t low, uint32_t high, uintptr_t returnAddress)
{
    NoteZoneFileRequested(low, high, returnAddress);
}

// A dump nothing refused: a far copy that came with the file is gone from the world, and its
// cell's members draw again near and far.
void OnDumpGoesAhead(const char* name)
{
    if (!g.installed || !name || !*name) return;
    const char* file = FileOf(name);
    if (*file) NoteFarZoneDumped(g.zones.indexOf(file));
}

const DrawGateListener kListener = {OnLevelHeap, ResetVanillaDrawSet, NoteZoneFileDumped, OnDumpGoesAhead, OnRequested};

const char* ZoneNameForLine(const void* context, int index)
{
    // the zone table's own names: a small buffer per call would not outlive the join
    static char names[kVanillaSetBits][kZoneNameChars];
    (void)context;
    g.zones.name(index, names[index], kZoneNameChars);
    return names[index];
}

}  // namespace

DrawGateLive* GetDrawGateLive()
{
    return &g.live;
}

void SetUpDrawGate(const DrawGateZones& zones, uintptr_t imageStart, uintptr_t imageEnd)
{
    const Settings* s = GetSettings();
    g.zones = zones;
    g.imageStart = imageStart;
    g.imageEnd = imageEnd;
    g.diag = s->debug_draw_gate_diag;
    g.hookIn = IsPreDynaLoadHooked();
    EmptyHideList(g.hide);
    ParseGateFiles(s->debug_draw_gate_files, &g.files);
    g.everyFile = g.files.everyFile;
    if (s->debug_draw_gate) LoadHideList();
    const bool work = GateHasWork(g.everyFile, g.files, g.hide);
    g.live.active = s->debug_draw_gate && (s->draw_gate_as_written || !s->debug_residency_prepare) && work && g.hookIn;
    if (s->debug_draw_gate && !work)
        Log("[drawgate] draw_gate = 1 but neither draw_gate_files nor veltra_hide.txt names anything, so the gate is INERT "
            "and not one draw will be skipped. Name whole files in draw_gate_files (\"l1r1, l4r1\", or \"all\"), or "
            "individual objects in veltra_hide.txt as \"<level>:<entity name>\".");
    if (g.live.active) {
        char scope[256];
        ArmedScopeText(g.files, g.everyFile, scope, sizeof scope);
        Log("[drawgate] ARMED on %s plus %d named object(s). Their objects draw while vanilla would have the file resident "
            "and are SKIPPED when it would not - so a backdrop landform stops standing over other zones while still "
            "drawing in its own, and everything else in the world is untouched. Vehicles, characters, the base load and "
            "anything in pin_zones are never gated. This CHANGES what you see.",
            scope, g.hide.count);
    }
    // The world's owner is cached by the first tick, so that a world another mod owned from the
    // start gets its stand-down line there like one taken over later.
    SetDrawGateListener(&kListener);
    g.installed = true;
}

void LoadHideList()
{
    if (g.hideLoaded) return;
    g.hideLoaded = true;
    ReadHideFile();
}

void SetDrawGateScope(int32_t scope)
{
    InterlockedExchange(&g.requestedScope, scope);
    InterlockedExchange(&g.scopeSet, 1);
    InterlockedExchange(&g.scopePending, 1);
}

void ReapplyDrawGateScope()
{
    if (g.scopeSet) InterlockedExchange(&g.scopePending, 1);
}

void ResetVanillaDrawSet()
{
    EmptyVanillaSet(g.live.set);
    // The far batch's cells wait for their copies again, with it.
    ResetFarCells();
}

bool IsOwnModLoad(uintptr_t returnAddress)
{
    if (!g.imageStart) return false;
    const uint32_t manager = SafeReadDword(kRenderManager);
    if (!IsPlausibleAboveImageBase(manager)) return false;
    uint32_t last = 0;
    uint8_t handling = 0;
    if (!SafeRead(manager + kLastRequest, &last, sizeof last) || !SafeRead(manager + kHandling, &handling, 1)) return false;
    return OwnModLoad(g.imageStart, g.imageEnd, last, handling, returnAddress);
}

void NoteGateZoneLoaded(int zone, uintptr_t returnAddress)
{
    if (!g.installed) return;
    char name[kZoneNameChars];
    if (IsOwnModLoad(returnAddress)) {
        InterlockedIncrement(&g.ownLoads);
        if (g.live.active && g.diag) {
            ZoneNameOf(zone, name, sizeof name);
            Log("[drawgate]   %s loaded from the MOD's load list - not vanilla's, so not added to the draw set", name);
        }
        return;
    }
    VanillaSetPut(g.live.set, zone, true);
    if (g.live.active && g.diag) {
        ZoneNameOf(zone, name, sizeof name);
        Log("[drawgate] + %s loaded (vanilla would hold it from here)", name);
    }
}

void NoteZoneFileDumped(const char* name)
{
    if (!g.installed || !name || !*name) return;
    const char* file = FileOf(name);
    if (!*file) return;
    const int zone = g.zones.indexOf(file);
    const bool held = g.live.set.count > 0 && VanillaSetHas(g.live.set, zone);
    if (!held) return;
    VanillaSetPut(g.live.set, zone, false);
    if (g.live.active && g.diag) Log("[drawgate] - %s dumped by vanilla (held in memory, no longer drawn)", file);
}

void NoteZoneFileRequested(uint32_t hashLow, uint32_t hashHigh, uintptr_t returnAddress)
{
    const uint64_t hash = hashLow | static_cast<uint64_t>(hashHigh) << 32;
    if (!g.installed || !hash) return;
    const int zone = g.zones.byHash(hash);
    if (zone < 0) return;
    char name[kZoneNameChars];
    if (IsOwnModLoad(returnAddress)) {
        InterlockedIncrement(&g.ownRequests);
        if (g.diag) {
            ZoneNameOf(zone, name, sizeof name);
            Log("[drawgate]   %s asked for by the MOD's load list - not vanilla's, so not added", name);
        }
        return;
    }
    VanillaSetPut(g.live.set, zone, true);
    if (g.diag) {
        ZoneNameOf(zone, name, sizeof name);
        Log("[drawgate] + %s wanted by this gate (vanilla would hold it)", name);
    }
}

void NoteGateEntityAdmitted(uint64_t hash)
{
    if (!g.installed || !g.hideLoaded || !hash) return;
    bool raised = false;
    for (int i = 0; i < g.hide.count; ++i) {
        HideEntry& e = g.hide.entries[i];
        if (e.replacementHash == hash && e.fallbackState == kFallbackArmed) {
            e.fallbackState = kFallbackReplaced;
            raised = true;
        }
    }
    if (raised) InterlockedExchange(&g.redecidePending, 1);
}

uint8_t DrawGateDecide(ObjectCostRow& row)
{
    char zoneName[kZoneNameChars];
    ZoneNameOf(row.zone, zoneName, sizeof zoneName);
    const GateRow r{row.uid, row.level, row.zone, zoneName, row.zone > kZoneOtherLoad && IsPinnedZoneName(zoneName)};
    const GateView v{&g.files, g.hideLoaded ? &g.hide : nullptr, g.everyFile, g.live.foreign};
    const GateVerdict verdict = DecideGate(v, r);
    row.gateExempt = verdict.exempt;
    row.gatedOnForeign = verdict.gatedOnForeign;
    return verdict.exempt;
}

void DrawGateOnNewRow(ObjectCostRow& row, const char* className)
{
    if (!g.installed) return;
    DrawGateDecide(row);
    if (!g.hideLoaded) return;
    for (int i = 0; i < g.hide.count; ++i) {
        HideEntry& e = g.hide.entries[i];
        if (e.nameHash != row.uid || e.firstDrawn) continue;
        e.firstDrawn = 1;
        char zone[kZoneNameChars];
        ZoneNameOf(row.zone, zone, sizeof zone);
        Log("[drawgate] hide-listed \"%s\" (L%d entry) first drawn: level %d, zone %s, class %s -> %s", e.name, e.level,
            row.level, row.zone > kZoneOtherLoad ? zone : "(none - never gated)", className,
            FirstDrawnVerdict(row.gateExempt, e.fallbackState, g.live.foreign, row.gatedOnForeign != 0));
    }
}

void TickDrawGate(ObjectTable& live)
{
    if (!g.installed) return;
    if (InterlockedExchange(&g.scopePending, 0)) ApplyScope(live);
    // 1. fallbacks whose replacement was admitted stand down for good
    if (InterlockedExchange(&g.redecidePending, 0)) {
        for (int i = 0; i < g.hide.count; ++i) {
            HideEntry& e = g.hide.entries[i];
            if (e.fallbackState != kFallbackReplaced) continue;
            e.fallbackState = kFallbackStoodDown;
            g.standDowns += 1;
            Log("[drawgate] models mod detected: fallback hide entry %d stands down (its split-out replacement loaded) - "
                "the kept parts now draw near and far.",
                i + 1);
        }
        const uint32_t changed = RedecideRows(live);
        if (changed) Log("[drawgate] %u object(s) already drawn were re-decided.", changed);
    }
    // 2. the world's owner
    const bool foreign = IsForeignWorld();
    if (foreign != g.live.foreign) {
        g.live.foreign = foreign;
        if (foreign && g.live.active)
            Log("[drawgate] another mod owns this world: the retail names in veltra_hide.txt STAND DOWN. Still gated: the "
                "Veltra Models mod's own zizid_ pieces, and %d \"mapmod\" entr(ies) - retail objects the map mod ships "
                "unchanged, matched only in their own zone file.",
                MapModEntries());
        RedecideRows(live);
    }
}

void DrawGateWindowLine()
{
    if (!g.installed || !g.live.active) return;
    const uint64_t skipped = g.live.skipped, all = g.live.skipped + g.live.passed;
    char names[256];
    const int held = JoinVanillaSet(g.live.set, g.zones.count(), ZoneNameForLine, nullptr, names, sizeof names);
    Log("[drawgate] %u of %u object draws skipped (%.1f%%) - zone files held in memory that vanilla would have dumped. "
        "Vanilla's draw set is %d file(s): %s. %u set change(s) so far.%s",
        static_cast<unsigned>(skipped), static_cast<unsigned>(all), all ? 100.0 * skipped / all : 0.0, held, names,
        g.live.set.changes,
        g.live.set.count == 0 ? "  GATE IDLE: the set is empty, so nothing is being gated at all - vanilla visuals by "
                                "default rather than by decision."
                              : "");
    g.live.skipped = 0;
    g.live.passed = 0;
}

void ReportDrawGate()
{
    if (!g.installed || !g.live.active) return;
    const uint64_t skipped = g.live.sessionSkipped, all = g.live.sessionSkipped + g.live.sessionPassed;
    Log("[drawgate] session: %llu of %llu object draws skipped (%.1f%%) across %u set changes. 0%% would mean the gate "
        "never fired - either residency was off, or the set was never narrowed, and in both cases the visuals are "
        "vanilla for a different reason than this feature.",
        static_cast<unsigned long long>(skipped), static_cast<unsigned long long>(all), all ? 100.0 * skipped / all : 0.0,
        g.live.set.changes);
    Log("[drawgate] the mod's own load lists (force load, pins, preloads) accounted for %u load(s) and %u request(s), all "
        "kept OUT of vanilla's set.",
        static_cast<unsigned>(g.ownLoads), static_cast<unsigned>(g.ownRequests));
}

void ReadDrawGate(DrawGateReadings* out)
{
    DrawGateReadings r{};
    r.installed = g.installed;
    r.active = g.live.active;
    r.everyFile = g.everyFile;
    r.held = g.held;
    r.hideLoaded = g.hideLoaded;
    r.scopeSet = g.scopeSet != 0;
    r.foreign = g.live.foreign;
    r.requestedScope = static_cast<int32_t>(g.requestedScope);
    r.hideEntries = g.hide.count;
    r.gateFiles = g.files.count;
    r.setCount = g.live.set.count;
    r.setChanges = g.live.set.changes;
    r.ownLoads = static_cast<uint32_t>(g.ownLoads);
    r.ownRequests = static_cast<uint32_t>(g.ownRequests);
    r.standDowns = g.standDowns;
    r.sessionSkipped = g.live.sessionSkipped;
    r.sessionPassed = g.live.sessionPassed;
    *out = r;
}

bool ReadHideEntry(int index, HideEntry* out)
{
    if (index < 0 || index >= g.hide.count) return false;
    *out = g.hide.entries[index];
    return true;
}
