// The prop census's Windows side: the file, the seen set's memory, the observer's guarded reads
// of the tested object. The seen set's probing and the rows are prop_census_core's.
#include "diag/prop_census.h"

#include <windows.h>

#include "core/guard.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/plausible.h"
#include "core/text_file.h"
#include "diag/prop_census_core.h"

namespace {

constexpr size_t kFileBuffer = 64 * 1024;
constexpr uint32_t kObjectUid = 0x08;

// The zone file names are at most this long (the entity cost map's zone-name table).
constexpr int kZoneNameBytes = 24;

// One census run's state. An open file together with a non-null seen set is what lets the observer
// record.
struct State {
    PropCensusSources sources;
    TextFile file;
    PropSeenEntry* seen;
    bool fullLogged;
    uint32_t calls;
    uint32_t rows;
};
State g;

void FreeSeenSet()
{
    if (g.seen) VirtualFree(g.seen, 0, MEM_RELEASE);
    g.seen = nullptr;
}

}  // namespace

// Belongs before InstallPropCensus, which tests some of these sources and calls coneHookInstalled;
// the observer calls the rest without checking them.
void SetPropCensusSources(const PropCensusSources& sources)
{
    g.sources = sources;
}

void InstallPropCensus()
{
    // An open file means a census is already running, so a second install leaves it and its counts
    // alone.
    if (IsTextFileOpen(g.file)) return;
    // A run's own seen set and counts.
    FreeSeenSet();
    g.fullLogged = false;
    g.calls = g.rows = 0;
    char path[MAX_PATH];
    bool empty = false;
    // VirtualAlloc hands out zeroed pages, so the seen set starts out blank.
    g.seen = static_cast<PropSeenEntry*>(
        VirtualAlloc(nullptr, sizeof(PropSeenEntry) * kPropSeenEntries, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    // The file is opened only once the memory and the path are there; a failure in any of the
    // three frees the set and leaves the census off.
    if (!g.seen || BuildDllPath(path, sizeof path, "veltra_props.csv") < 0 ||
        !OpenTextFileToAppend(g.file, path, kFileBuffer, &empty)) {
        FreeSeenSet();
        Log("[census] could not open veltra_props.csv; census off.");
        return;
    }
    // The file is appended to across runs, so the header is written only when it is still empty.
    if (empty) WriteTextFile(g.file, kPropCensusHeader);
    // The pointers are tested before coneHookInstalled is called, so sources that were not set end
    // in the failure line instead of a null call.
    const bool hooked = g.sources.coneHookInstalled && g.sources.setObserver && g.sources.readTest &&
                        g.sources.coneHookInstalled();
    Log("[census] WorldScene::IsSphereInCone census %s. Every object the five MarkCameraVisible loops test is written ONCE "
        "to veltra_props.csv with the radius the engine compares. For a complete level, hold the whole map "
        "(Enhanced/Enhanced+) and set [debug] pin_no_vis_cone = 1 so every node is walked, not just the ones in view.",
        hooked ? "ON" : "HOOK FAILED (signature)");
    if (hooked) {
        g.sources.setObserver(PropCensusObserve);
        return;
    }
    CloseTextFile(g.file);
    FreeSeenSet();
}

void PropCensusObserve(const ConeTestBlock* block)
{
    if (!g.seen || !IsTextFileOpen(g.file)) return;
    PropConeTest test{};
    g.sources.readTest(block, &test);
    if (!test.list) return;
    // Counts tests, not objects: the same object tested again raises this but not the rows.
    g.calls += 1;
    if (!IsPlausibleHostPointer(test.object)) return;
    const uint32_t object = test.object;
    uint64_t uid = 0;
    uint32_t vtable = 0;
    // Both reads come before the probe, so an object that cannot be read is not marked as seen and
    // can still be recorded by a later test.
    if (!SafeReadChecked(object + kObjectUid, &uid, sizeof uid) || !TryReadDword(object, &vtable)) return;
    // The set is probed with the object's address and the low 32 bits of its uid; the row carries
    // the full uid.
    switch (ProbePropSeen(g.seen, object, static_cast<uint32_t>(uid))) {
    case PropSeen::Seen: return;
    case PropSeen::Full:
        // Logged once per run, since each further unseen object would come through here again.
        if (!g.fullLogged) Log("[census] set FULL - later objects are not recorded. Capped, not wrapped.");
        g.fullLogged = true;
        return;
    case PropSeen::Added: break;
    }
    float centre[3] = {0.0f, 0.0f, 0.0f};
    // An unreadable centre does not cost the row: it is written with 0, 0, 0, which also clears
    // anything a failed read left behind.
    if (!IsPlausibleHostPointer(test.centre) || !SafeReadChecked(test.centre, centre, sizeof centre))
        centre[0] = centre[1] = centre[2] = 0.0f;
    char zone[kZoneNameBytes];
    g.sources.zoneName(g.sources.taggedZone(object, uid), zone, sizeof zone);
    char row[256];
    const int n = FormatPropCensusRow(row, sizeof row, g.sources.level(), zone, test.list,
                                      g.sources.className(g.sources.classIndex(vtable)), uid, test.radius, centre);
    if (n > 0) WriteTextFile(g.file, row, static_cast<size_t>(n));
    g.rows += 1;
    // Flushed every kPropCensusFlushRows rows, which limits how much buffered output a crash can
    // lose.
    if (g.rows % kPropCensusFlushRows == 0) FlushTextFile(g.file);
}

void ClosePropCensus()
{
    if (!IsTextFileOpen(g.file)) return;
    // The observer is taken off before the file is closed, so no cone test is sent to a closed
    // file. The seen set stays allocated until the next install frees it.
    g.sources.setObserver(nullptr);
    Log("[census] %u object(s) recorded from %u cone test(s).", g.rows, g.calls);
    CloseTextFile(g.file);
}

void ReadPropCensus(PropCensusReadings* out)
{
    // The counts keep their values after the census closes and are reset by the next install.
    out->open = IsTextFileOpen(g.file);
    out->calls = g.calls;
    out->rows = g.rows;
}
