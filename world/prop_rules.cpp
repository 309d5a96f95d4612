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
// Prop billboards: a grass or flower scatter group (a StaticEntityDSG wrapping a drawable of
// small billboard quads) hides its quads beyond the grass reach, a share of the Prop Distance
// reach, and shows them again within it: the quads' visibility bytes are written, the group
// itself is always drawn. A group is walked again only when the reach changes or the camera has
// moved 4 m. The groups whose quads it hid are remembered, so that a row made anew for one (a
// reused pointer, the table's compaction) qualifies again with its hidden quads and can show
// them; a group that cannot be remembered is not hidden.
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
// the scatter groups
constexpr uint32_t kStaticEntityDsgVtable = 0x60C91C;  // StaticEntityDSG
constexpr uint32_t kScatterDrawableVtable = 0x5FA664;  // the drawable it wraps
constexpr uint32_t kWrapperDrawable = 0x38;
constexpr uint32_t kDrawableQuadCount = 0x14;
constexpr uint32_t kDrawableQuads = 0x20;
constexpr uint32_t kDrawableFlag = 0xB8;  // 0 for a scatter group
constexpr uint32_t kQuadVisible = 0x94;
constexpr uint32_t kQuadPosition = 0xCC;  // x, y, z
constexpr uint32_t kQuadSizeA = 0xDC;
constexpr uint32_t kQuadSizeB = 0xE0;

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
    // prop billboards
    bool billboardsOn;
    float grassReach;
    uint32_t groups, evaluations, refused;
    uint64_t quadsHidden, quadsShown;
};

PropRulesState g;
BillboardMemory g_billboardGroups;

bool InteriorsActive()
{
    return IsInteriorHideOn() && !g.foreign;
}

// ---- the scatter groups' quads, under the exception guard

struct QualifyWalk {
    uint32_t quads;
    uint32_t count;
    bool remembered;
    bool qualifies;
};

// Every quad a plausible pointer whose bytes BillboardQuadQualifies takes.
void QualifyBody(void* context)
{
    auto* w = static_cast<QualifyWalk*>(context);
    w->qualifies = false;
    const auto* quads = reinterpret_cast<const uint32_t*>(w->quads);
    for (uint32_t i = 0; i < w->count; ++i) {
        const uint32_t q = quads[i];
        if (!IsPlausibleHostPointer(q)) return;
        const auto* b = reinterpret_cast<const uint8_t*>(q);
        float position[3], a, c;
        memcpy(position, b + kQuadPosition, sizeof position);
        memcpy(&a, b + kQuadSizeA, 4);
        memcpy(&c, b + kQuadSizeB, 4);
        if (!BillboardQuadQualifies(b[kQuadVisible], a, c, position, w->remembered)) return;
    }
    w->qualifies = true;
}

struct QuadWalk {
    uint32_t quads;
    uint32_t count;
    float camera[3];
    float reach;
    bool mayHide;  // the group is remembered
    uint64_t hidden, shown;
};

// Within the reach shown, beyond it hidden (while the group may be hidden).
void WalkBody(void* context)
{
    auto* w = static_cast<QuadWalk*>(context);
    const auto* quads = reinterpret_cast<const uint32_t*>(w->quads);
    for (uint32_t i = 0; i < w->count; ++i) {
        auto* b = reinterpret_cast<uint8_t*>(quads[i]);
        float position[3];
        memcpy(position, b + kQuadPosition, sizeof position);
        volatile uint8_t* visible = b + kQuadVisible;
        if (BillboardQuadWithin(position, w->camera, w->reach)) {
            if (*visible == 0) {
                *visible = 1;
                w->shown += 1;
            }
        } else if (*visible == 1 && w->mayHide) {
            *visible = 0;
            w->hidden += 1;
        }
    }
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
    return g.include.count > 0 || (g.farOn && !g.foreign) || InteriorsActive() || g.billboardsOn || g.groups > 0;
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
    g.billboardsOn = GetSettings()->drawdist_prop_billboards != 0;
    g.grassReach = GrassReach(GetPropReach(), GetSettings()->drawdist_grass_distance);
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

void PropBillboardsOnDraw(ObjectCostRow& row, uint32_t object)
{
    if (row.billboardState == kBillboardNothing) return;
    // 1.-2. a StaticEntityDSG wrapping a named drawable of the scatter kind
    uint32_t drawable = 0, vtable = 0, count = 0, quads = 0;
    uint8_t flag = 1;
    if (row.vtable != kStaticEntityDsgVtable || row.uid == row.ownHash ||
        !SafeRead(object + kWrapperDrawable, &drawable, 4) || !IsPlausibleHostPointer(drawable) ||
        !SafeRead(drawable, &vtable, 4) || vtable != kScatterDrawableVtable ||
        !SafeRead(drawable + kDrawableQuadCount, &count, 4) || !SafeRead(drawable + kDrawableQuads, &quads, 4)) {
        row.billboardState = kBillboardNothing;
        return;
    }
    if (row.billboardState == kBillboardUndecided) {
        // 3. qualification; a group whose quads this rule hid qualifies with them hidden
        QualifyWalk q{quads, count, IsRememberedGroup(g_billboardGroups, drawable, row.uid), false};
        if (!BillboardCountQualifies(count) || !IsPlausibleHostPointer(quads) || !SafeRead(drawable + kDrawableFlag, &flag, 1) ||
            flag != 0 || !GuardedCall(QualifyBody, &q) || !q.qualifies) {
            row.billboardState = kBillboardNothing;
            return;
        }
        row.billboardState = kBillboardFollows;
        g.groups += 1;
        if (g.groups <= static_cast<uint32_t>(kBillboardGroupLines)) {
            char zone[kZoneNameChars] = "";
            if (g.host.zoneName) g.host.zoneName(row.zone, zone, sizeof zone);
            Log("[propbb] scatter group %08X%08X (%d quads) at (%.0f, %.0f, %.0f) %s follows Prop Distance",
                static_cast<unsigned>(row.uid >> 32), static_cast<unsigned>(row.uid), static_cast<int>(count), row.centre[0],
                row.centre[1], row.centre[2], zone);
        }
    }
    // 4. the walk
    if (count < 1 || count > kBillboardMaxQuads || !IsPlausibleHostPointer(quads) || !g.cameraKnown) return;
    const float reach = g.billboardsOn ? g.grassReach : kGrassAllReach;
    if (!BillboardNeedsWalk(reach, row.billboardReach, g.camera, row.billboardCamera)) return;
    QuadWalk w{quads, count, {g.camera[0], g.camera[1], g.camera[2]}, reach, false, 0, 0};
    // only a group that can be remembered has its quads hidden
    w.mayHide = RememberGroup(g_billboardGroups, drawable, row.uid);
    const bool ok = GuardedCall(WalkBody, &w);
    g.quadsHidden += w.hidden;
    g.quadsShown += w.shown;
    if (!ok) {
        g.refused += 1;
        row.billboardState = kBillboardNothing;
        return;
    }
    g.evaluations += 1;
    row.billboardReach = reach;
    memcpy(row.billboardCamera, g.camera, sizeof row.billboardCamera);
}

void ForgetBillboardGroups()
{
    g_billboardGroups.count = 0;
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
    {
        char text[400];
        FormatBillboardSession(g.billboardsOn, g.groups, g.grassReach, g.evaluations, g.quadsHidden, g.quadsShown, g.refused,
                               text, sizeof text);
        Log("[propbb] %s", text);
    }
    if (g.include.count > 0) {
        char text[1200];
        FormatPropIncludeSession(g.include, g.found, g.skipped, g.unreadable, text, sizeof text);
        Log("[propinc] %s", text);
    }
}

void ReportFarBatch()
{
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
    r.groups = g.groups;
    r.evaluations = g.evaluations;
    r.refused = g.refused;
    r.quadsHidden = g.quadsHidden;
    r.quadsShown = g.quadsShown;
    r.grassReach = g.grassReach;
    *out = r;
}
