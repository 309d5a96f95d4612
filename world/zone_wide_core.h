#pragma once
// Zone-gate widening without Windows: the zone file key of a name, the gate graph of a level
// (files, load-sets, gate records, neighbours, the widened sets), the widening of one gate
// (the copy of its schedule blob, the new load and dump lists, every bound refused whole), the
// restore, the tracker's count verdicts, the summary lines and the tick's course. The host is
// reached only through `ZoneWideHost`: the Windows side reads and writes host memory through
// the guarded primitives, the native tests through a memory of their own.
#include <cstddef>
#include <cstdint>

#include "world/zone_layout.h"

constexpr int kGateMaxFiles = 32;
constexpr int kGateMaxSets = 32;
constexpr int kGateMaxGates = 32;
constexpr int kGateListMax = 24;            // entries of a load or dump list we take or write
constexpr uint32_t kGateBlobBytes = 640;    // our copy of a schedule blob
constexpr uint32_t kGateBlobVanilla = 576;  // the most an unwidened blob may hold
constexpr int kGateUseArrayMost = 64;       // a UseArray's count we believe
constexpr uint32_t kGateCapacityKnown = 95; // a capacity 1..95 is checked
constexpr uint32_t kZoneWideTickMs = 250;
constexpr int kZoneKeySize = 24;            // 23 characters and the NUL

// The zone file key of a name: its file part (after the last '\' or '/'), without a ".p3d"
// ending (any case), lower-cased, at most 23 characters. `raw` (optional) gets the file part as
// written, at most 23 characters.
void ZoneFileKey(const char* name, char key[kZoneKeySize], char raw[kZoneKeySize] = nullptr);
// The key is an outdoor zone file: 'l', a level digit '1'..'7', then 'z' or 'r'.
bool IsOutdoorZoneKey(const char* key);

// ---- what the host holds: one locator as read
struct GateList {
    uint32_t pointer = 0, count = 0, capacity = 0;
    bool read = false;  // a plausible pointer, count 1..64, every offset read
    uint32_t offsets[kGateUseArrayMost] = {};
};
struct GateSnapshot {
    uint32_t locator = 0;
    bool readable = false;      // the locator's fields were read
    GateList lists[4];          // load (+0x88), dump (+0x94), +0xA0, +0xAC
    uint32_t single = 0;        // + 0xB4
    uint32_t text = 0;          // + 0xBC
    bool textPlausible = false;
    uint32_t blobRead = 0;      // bytes of the text that could be read (at most 640)
    char blob[kGateBlobBytes] = {};
};
// The name at `offset` of a snapshot's text: its length within what was read (false when the
// offset lies at or beyond what was read); `terminated` whether its NUL was read.
bool GateNameAt(const GateSnapshot& s, uint32_t offset, const char** name, uint32_t* length, bool* terminated);

// ---- the graph
struct GateRecord {
    uint32_t locator = 0;
    int set = 0;
    // the locator's unwidened lists, as the graph was built
    uint32_t load = 0, dump = 0, text = 0, loadCount = 0, dumpCount = 0;
    // what widening writes: our lists and our copy of the blob
    uint32_t newLoad[kGateListMax] = {};
    uint32_t newLoadCount = 0;
    uint32_t newDump[kGateListMax] = {};
    uint32_t newDumpCount = 0;
    char blob[kGateBlobBytes] = {};
    uint8_t widened = 0;
    uint8_t refused = 0;  // refused once for this graph: not tried again until it is rebuilt
};
struct GateGraph {
    char files[kGateMaxFiles][kZoneKeySize] = {};
    char raw[kGateMaxFiles][kZoneKeySize] = {};
    int fileCount = 0;
    uint32_t sets[kGateMaxSets] = {};
    int setCount = 0;
    GateRecord gates[kGateMaxGates];
    int gateCount = 0;
    uint32_t neighbours[kGateMaxSets] = {};
    uint32_t widened[kGateMaxSets] = {};
    int radius = 1;
};

// Lines handed to the caller one at a time.
struct ZoneWideLines {
    void* context = nullptr;
    void (*line)(void* context, const char* text) = nullptr;
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Builds `g` from the snapshots of the level's zone gates, for `radius` (clamped to 1..3),
// leaving out of a gate's widened set every file it does not load itself that `isException`
// names. False on a refusal (its line added) or when no gate has an outdoor load-set.
bool BuildGateGraphCore(GateGraph& g, const GateSnapshot* gates, int n, int radius,
                        bool (*isException)(void* context, const char* key), void* context, ZoneWideLines& lines);
// The bits set.
int GateBitCount(uint32_t mask);

// The widening of record `r` of `g` from a fresh snapshot of its locator: the blob copied into
// the record, its new load and dump lists made. False with its one line on any bound.
bool PlanWidenGate(const GateGraph& g, GateRecord& r, const GateSnapshot& s, ZoneWideLines& lines);

// The summary: `active` true gives the radius line, else the observing line with `reason`;
// with `diag` one line per load-set.
void LogGateSummaryCore(const GateGraph& g, bool active, const char* reason, bool diag, ZoneWideLines& lines);

// The tracker's count: -1 beyond 4096 (its line once per distinct count, `loggedHigh`), else 0;
// above 500 its line once per distinct count (`loggedRaised`).
int TrackerCountVerdict(uint32_t count, uint32_t* loggedHigh, uint32_t* loggedRaised, ZoneWideLines& lines);

// The radius line of the setter.
void ZoneWideRadiusLine(int radius, ZoneWideLines& lines);

// ---- the tick's course over the host
class ZoneWideHost {
public:
    virtual uint32_t NowMs() = 0;
    virtual bool LoaderBusy() = 0;
    virtual bool PoolEnlarged() = 0;
    virtual bool ForeignWorld() = 0;
    virtual bool Diag() = 0;
    // The level's zone gate locators (each once, at most `max`): their number, 0 for none, -1 on a
    // refusal (its line logged by the host side, once per count).
    virtual int CollectGates(uint32_t* out, int max) = 0;
    virtual void Snapshot(uint32_t locator, GateSnapshot& out) = 0;
    virtual bool ReadDword(uint32_t at, uint32_t* value) = 0;
    virtual bool WriteDword(uint32_t at, uint32_t value) = 0;
    // The host's address of our own storage (a record's lists and blob).
    virtual uint32_t Own(const void* p) = 0;
    // The file a gate list names (its raw file part) is resident.
    virtual bool IsResident(const char* name) = 0;
    virtual bool ReferencePosition(float* x, float* z) = 0;
    virtual bool IsStreamException(const char* key) = 0;
    virtual void Line(const char* text) = 0;

protected:
    ~ZoneWideHost() = default;
};

struct ZoneWideState {
    volatile int32_t radius = 0;
    volatile int32_t radiusTaken = 0;
    volatile int32_t radiusChanged = 0;  // the menu's mark, cleared by the tick
    bool scanned = false;
    int32_t scannedGates = 0;
    int32_t lastGateCount = -1;
    int32_t widenedCount = 0;
    long refused = 0;
    long busySkips = 0;
    uint32_t lastTick = 0;
    bool ticked = false;
    int64_t lastResident = -1;
    bool probeLogged = false;
    bool busyLogged = false;
    int32_t refusedGates = -1;  // the gate count a graph was refused at
    GateGraph graph;
    GateSnapshot snapshots[kGateMaxGates];
    GateSnapshot fresh;
};

// The menu's setter: clamp 0..3, nothing when equal; the radius and the mark stored, its line.
void SetZoneWideRadiusCore(ZoneWideState& s, int radius, ZoneWideLines& lines);
// One tick, given the live radius.
void TickZoneWideCore(ZoneWideState& s, ZoneWideHost& host);
// The widened gates put back where they still hold our lists (their count, the line with
// `reason` when any); every widened flag cleared.
int RestoreGatesCore(ZoneWideState& s, ZoneWideHost& host, const char* reason);
// Record `index` widened from a fresh snapshot of its locator and committed: 1; refused (its
// line, the record marked): 0; a write the host refused (those done put back): -1.
int WidenGateCore(ZoneWideState& s, int index, ZoneWideHost& host, ZoneWideLines& lines);
// Another level: the widened gates restored ("level changed"), the previous level's line, the
// graph and the counts cleared.
void ResetZoneWideForLevelCore(ZoneWideState& s, ZoneWideHost& host);
// Whether the tick would do anything for these conditions.
bool ZoneWideActive(int radius, bool poolEnlarged, bool foreignWorld);
