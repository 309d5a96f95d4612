// The prop rules inside the entity cost map's dispatch. Prop include: an object named in
// veltra_prop_include.txt (by its own name hash and level) is drawn only within the Prop
// Distance reach of the camera, its bounding sphere's radius added; the sphere is read once per
// row, through the object's own method, and an object whose sphere cannot be read keeps
// following Draw Distance. The rule stands down in another mod's world, under Prop Distance
// Vanilla and while the reach is short.
//
// Far batch: a cell of veltra_far.txt (a box, the members' zone file, one far copy object) is
// drawn beyond far_batch_m of its box as its far copy alone, its members skipped, and near as
// its members, the copy held back; only once the copy has been admitted in this level and while
// its zone file stays, so that a cell whose copy is missing always draws its members.
//
// Interiors: the rooms of an interior zone file (l<digit>i...), which the game as shipped hid
// behind its short far plane, draw only while the host's InteriorManager says the player is
// inside or entering one. Its two bytes are read (never a call) once a frame, at the frame's
// first interior draw; anything unreadable or unexpected draws everything for that frame.
#include "world/prop_rules.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/data_files.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/name_compare.h"
#include "core/paths.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "sim/interp_camera.h"
#include "world/drawdist.h"
#include "world/foreign_world.h"

namespace {

// ---- host data
constexpr uintptr_t kInteriorManager = 0x6C8FF8;  // pointer to the InteriorManager
constexpr uint32_t kInteriorIn = 0x28;            // mIn
constexpr uint32_t kInteriorEntryRequested = 0x08;  // mEntryRequested

struct PropRulesState {
    PropRulesHost host;
    bool includeRead;
    PropIncludeList include;
    // this frame's, from the tick
    bool cameraKnown;
    float camera[3];
    bool foreign;
    // counts
    uint32_t found, unreadable;
    uint64_t skipped;
    // far batch
    bool farOn;
    float farMetres;
    uint64_t replaced, copyDraws, heldBack;
    uint32_t swaps;
    // interiors
    volatile LONG interiorSwitch;  // 0 until its first use, then 1 off or 2 on
    uint32_t frame;                // ticks so far
    uint32_t interiorFrame;        // the frame the state below is of, 0 for none
    int interiorState;
    long interiorSkipped, insideFrames, unknownFrames;
    bool seenOutside;
};

PropRulesState g;

bool InteriorsActive()
{
    return IsInteriorHideOn() && !g.foreign;
}

// The frame's state, read at its first interior draw.
int FrameInteriorState()
{
    if (g.interiorFrame == g.frame) return g.interiorState;
    g.interiorFrame = g.frame;
    uint32_t manager = 0;
    uint8_t in = 0, entry = 0;
    const bool readable = SafeRead(kInteriorManager, &manager, sizeof manager) && IsPlausibleAboveImageBase(manager) &&
                          SafeRead(manager + kInteriorIn, &in, 1) && SafeRead(manager + kInteriorEntryRequested, &entry, 1);
    g.interiorState = InteriorState(readable, in, entry);
    if (g.interiorState == 1) g.insideFrames += 1;
    else if (g.interiorState == 0) g.seenOutside = true;
    else g.unknownFrames += 1;
    return g.interiorState;
}
FarList g_far;

void ReadIncludeFile()
{
    FILE* f = OpenDataText("veltra_prop_include.txt");
    if (!f) return;
    char line[kPropLineBytes];
    while (fgets(line, sizeof line, f)) {
        // the rest of a line longer than the buffer is discarded
        const size_t n = strlen(line);
        if (n == sizeof line - 1 && line[n - 1] != '\n') {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        if (AddPropIncludeLine(g.include, line) == IncludeLine::Capped) {
            Log("[propinc] veltra_prop_include.txt holds more than %d entries - the rest are IGNORED. Capped, not wrapped.",
                kPropIncludeEntries);
            break;
        }
    }
    fclose(f);
    char text[256];
    FormatPropIncludeSummary(g.include, text, sizeof text);
    Log("[propinc] %s", text);
}

}  // namespace

void SetUpPropRules(const PropRulesHost& host)
{
    g.host = host;
    g.frame = 1;
    if (GetSettings()->drawdist_far_batch) LoadFarList();
    if (GetSettings()->drawdist_prop_include) {
        LoadPropIncludeList();
    } else {
        Log("[propinc] off ([drawdist] prop_include = 0): veltra_prop_include.txt is not read.");
    }
    if (GetSettings()->debug_interior_hide)
        Log("[interiors] ARMED: an interior's geometry draws only while the engine says you are inside one "
            "(InteriorManager 006C8FF8, mIn +0x28 / mEntryRequested +0x08 - read, never called). Vanilla hid these rooms "
            "behind its ~100 m far plane; at our draw distance they hang in the sky. If the state ever reads as anything "
            "but 0/1 the rule stands down for that frame and everything draws.");
}

void LoadPropIncludeList()
{
    if (g.includeRead) return;
    g.includeRead = true;
    EmptyPropIncludeList(g.include);
    ReadIncludeFile();
}

void LoadFarList()
{
    EmptyFarList(g_far);
    g.farMetres = GetSettings()->drawdist_far_batch_m;
    char path[MAX_PATH];
    FILE* f = BuildDllPath(path, sizeof path, "veltra_far.txt") >= 0 ? fopen(path, "r") : nullptr;
    if (!f) {
        Log("[farbatch] far_batch = 1 but veltra_far.txt is missing - nothing to swap.");
        return;
    }
    char line[kFarLineBytes];
    while (fgets(line, sizeof line, f)) {
        const size_t n = strlen(line);
        if (n == sizeof line - 1 && line[n - 1] != '\n') {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        if (AddFarLine(g_far, line) == FarLine::Capped) {
            Log("[farbatch] more than %d cells in veltra_far.txt - the rest are IGNORED.", kFarCells);
            break;
        }
    }
    fclose(f);
    g.farOn = g_far.count > 0;
    char text[320];
    FormatFarSummary(g_far, g.farMetres, text, sizeof text);
    Log("[farbatch] %s", text);
}

bool PropRulesNeedRow()
{
    return g.include.count > 0 || (g.farOn && !g.foreign) || InteriorsActive();
}

void PropRulesOnNewRow(ObjectCostRow& row)
{
    row.farCell = -1;
    row.farState = kFarNone;
    row.interior = 0;
    if (row.zone > kZoneOtherLoad && g.host.zoneName) {
        char zone[kZoneNameChars];
        g.host.zoneName(row.zone, zone, sizeof zone);
        row.interior = IsInteriorZoneName(zone) ? 1 : 0;
    }
    if (g.farOn) {
        const int cell = FarCellOf(g_far, row.uid);
        if (cell >= 0 && g_far.cells[cell].level == row.level) {
            char zone[kZoneNameChars];
            g.host.zoneName(row.zone, zone, sizeof zone);
            if (row.uid == g_far.cells[cell].farCopyHash) {
                row.farState = kFarCopy;
                row.farCell = static_cast<int16_t>(cell);
            } else if (SameNameNoCase(zone, g_far.cells[cell].zone)) {
                row.farState = kFarMember;
                row.farCell = static_cast<int16_t>(cell);
            }
        }
    }
    row.propInclude = FindPropInclude(g.include, row.ownHash, row.level) >= 0 ? kIncludeListed : kIncludeNotListed;
}

void UpdateFarCells()
{
    if (!g.farOn || !g.cameraKnown) return;
    for (int i = 0; i < g_far.count; ++i) {
        FarCell& c = g_far.cells[i];
        const uint8_t isFar = FarCellIsFar(c, g.camera, g.farMetres) ? 1 : 0;
        if (isFar != c.farNow) g.swaps += 1;
        c.farNow = isFar;
    }
}

void NoteFarCopyAdmitted(uint64_t hash, int zone)
{
    if (!g.farOn || !hash) return;
    const int cell = FarCellOf(g_far, hash);
    if (cell < 0) return;
    FarCell& c = g_far.cells[cell];
    if (c.farCopyHash != hash) return;
    c.copyZone = static_cast<int16_t>(zone);
    if (__atomic_exchange_n(&c.copyLoaded, 1, __ATOMIC_ACQ_REL) != 0) return;
    c.everLoaded = 1;
    Log("[farbatch] far copy %016llX loaded - cell %d (%s) can now swap.", static_cast<unsigned long long>(hash), cell, c.zone);
}

void ResetFarCells()
{
    for (int i = 0; i < g_far.count; ++i) {
        __atomic_store_n(&g_far.cells[i].copyLoaded, 0, __ATOMIC_RELEASE);
        g_far.cells[i].farNow = 0;
    }
}

void NoteFarZoneDumped(int zone)
{
    if (!g.farOn) return;
    for (int i = 0; i < g_far.count; ++i) {
        FarCell& c = g_far.cells[i];
        if (c.copyZone != zone || !__atomic_load_n(&c.copyLoaded, __ATOMIC_ACQUIRE)) continue;
        // its copy is gone: its members draw again near and far
        __atomic_store_n(&c.copyLoaded, 0, __ATOMIC_RELEASE);
        c.farNow = 0;
    }
}

bool FarBatchSkips(const ObjectCostRow& row)
{
    if (!g.farOn || g.foreign || row.farState == kFarNone || row.farCell < 0) return false;
    const FarCell& c = g_far.cells[row.farCell];
    if (!__atomic_load_n(&c.copyLoaded, __ATOMIC_ACQUIRE)) return false;
    if (row.farState == kFarMember) {
        if (!c.farNow) return false;
        g.replaced += 1;
        return true;
    }
    if (!c.farNow) {
        g.heldBack += 1;
        return true;
    }
    g.copyDraws += 1;
    return false;
}

void PropRulesFrame()
{
    g.frame += 1;
    g.cameraKnown = GetCameraPosition(g.camera);
    g.foreign = IsForeignWorld();
}

bool PropIncludeOutOfReach(ObjectCostRow& row, uint32_t object, const char* className)
{
    if (row.propInclude == kIncludeNotListed || g.foreign) return false;
    const int32_t level = GetPropDistLevel();
    const float reach = GetPropReach();
    if (!PropIncludeMayApply(row.propInclude, g.cameraKnown, level, reach)) return false;
    if (row.propInclude == kIncludeListed) {
        const int index = FindPropInclude(g.include, row.ownHash, row.level);
        PropIncludeEntry* e = index >= 0 ? &g.include.entries[index] : nullptr;
        float* s = row.propIncludeSphere;
        if (!g.host.sphere(object, &s[0], &s[1], &s[2], &s[3])) {
            row.propInclude = kIncludeUnreadable;
            g.unreadable += 1;
            Log("[propinc] \"%s\" (level %d): its bounding sphere could not be read - it keeps following Draw Distance.",
                e ? e->name : "?", row.level);
            return false;
        }
        row.propInclude = kIncludeSphereKnown;
        g.found += 1;
        if (e && !e->found) {
            e->found = 1;
            Log("[propinc] \"%s\" (level %d, %s) found at (%.0f, %.0f, %.0f), radius %.0f m: drawn only within %.0f m of it "
                "(Prop Distance).",
                e->name, row.level, className, s[0], s[1], s[2], s[3], reach);
        }
    }
    if (!PropIncludeBeyond(g.camera, row.propIncludeSphere, reach)) return false;
    g.skipped += 1;
    return true;
}

bool InteriorSkips(const ObjectCostRow& row)
{
    if (!row.interior || !InteriorsActive() || FrameInteriorState() != 0) return false;
    g.interiorSkipped += 1;
    return true;
}

uint8_t IsInteriorHideOn()
{
    LONG v = __atomic_load_n(&g.interiorSwitch, __ATOMIC_ACQUIRE);
    if (v == 0) {
        LONG expected = 0;
        const LONG start = GetSettings()->debug_interior_hide ? 2 : 1;
        __atomic_compare_exchange_n(&g.interiorSwitch, &expected, start, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        v = __atomic_load_n(&g.interiorSwitch, __ATOMIC_ACQUIRE);
    }
    return v == 2 ? 1 : 0;
}

void SetInteriorHide(uint8_t on)
{
    __atomic_store_n(&g.interiorSwitch, on ? 2 : 1, __ATOMIC_RELEASE);
}

void ReportInteriors()
{
    if (!GetSettings()->debug_interior_hide) return;
    char text[400];
    FormatInteriorSession(g.interiorSkipped, g.insideFrames, g.unknownFrames > 0, g.seenOutside, text, sizeof text);
    Log("[interiors] %s", text);
}

void ReportPropRules()
{
    if (g.include.count > 0) {
        char text[1200];
        FormatPropIncludeSession(g.include, g.found, g.skipped, g.unreadable, text, sizeof text);
        Log("[propinc] %s", text);
    }
    if (g.farOn) {
        int loaded = 0;
        for (int i = 0; i < g_far.count; ++i) loaded += g_far.cells[i].everLoaded;
        Log("[farbatch] session: %d of %d cell(s) had their far copy loaded; %llu member draw(s) replaced, %llu far-copy "
            "draw(s), %llu far-copy draw(s) held back while near; %u near/far swap(s).",
            loaded, g_far.count, static_cast<unsigned long long>(g.replaced), static_cast<unsigned long long>(g.copyDraws),
            static_cast<unsigned long long>(g.heldBack), g.swaps);
    }
}

void ReadPropRules(PropRulesReadings* out)
{
    PropRulesReadings r{};
    r.includeEntries = g.include.count;
    r.found = g.found;
    r.unreadable = g.unreadable;
    r.skipped = g.skipped;
    r.farOn = g.farOn;
    r.farCells = g_far.count;
    r.replaced = g.replaced;
    r.copyDraws = g.copyDraws;
    r.heldBack = g.heldBack;
    r.swaps = g.swaps;
    r.interiorSkipped = g.interiorSkipped;
    r.insideFrames = g.insideFrames;
    r.unknownFrames = g.unknownFrames;
    *out = r;
}
