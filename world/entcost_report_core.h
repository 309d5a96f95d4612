#pragma once
// The entity cost reports' rules without Windows: the rankings (top-N kept in fixed arrays, the
// earlier entry ahead on a tie), the zone and class totals of a window, the systems lines wrapped
// near 118 characters, which frames are slow and which fast, the slow-frame object table and its
// totals, the 20 worst frames, and the two CSV formats. Nothing here allocates: the reports run
// at detach too, where a thread the system already ended may hold the heap's lock.
#include <cstddef>
#include <cstdint>

#include "world/entcost_core.h"

constexpr int kWindowTopRows = 15;
constexpr int kWindowTopZones = 12;
constexpr int kSessionTopEntries = 30;
constexpr int kSlowTopObjects = 25;
constexpr int kWorstFrames = 20;
constexpr int kWorstFrameObjects = 3;
constexpr int kTopListMax = 32;
constexpr size_t kClassesLineChars = 200;
constexpr size_t kSystemsLineChars = 118;
constexpr uint32_t kSlowEntries = 8192;
constexpr uint32_t kSlowProbes = 64;
// A frame this long or longer is a load screen: neither slow nor fast.
constexpr double kLoadScreenFrameMs = 250.0;
// Span 0 is the world render; 1 the cull list, 2 opaque, 3 translucent.
constexpr int kSpanWorldRender = 0;
constexpr int kSpanCull = 1;
constexpr int kSpanOpaque = 2;
constexpr int kSpanTranslucent = 3;

// ---- rankings
// The `limit` largest values offered, largest first; of equal values the one offered first
// stays ahead. `limit` is at most kTopListMax.
struct TopList {
    int limit;
    int count;
    uint32_t index[kTopListMax];
    double value[kTopListMax];
};
void StartTopList(TopList& t, int limit);
void OfferTop(TopList& t, uint32_t index, double value);

// ---- a window's zone and class totals
struct WindowAggregate {
    double zoneUs[kZoneNames];
    uint32_t zoneRows[kZoneNames];
    double classUs[kClassEntries + 1];  // the last one: classes the table had no room for
    uint32_t classDraws[kClassEntries + 1];
    uint32_t rowsDrawn;
    TopList top;                        // the rows with the most time, by slot
};
void StartWindowAggregate(WindowAggregate& a);
// One drawn row of the window (`slot` its place in the object table, `us` its time).
void AddRowToAggregate(WindowAggregate& a, uint32_t slot, int16_t zone, int16_t cls, uint32_t draws, double us);
// The zones line's list: the 12 costliest zones as "%s%s %.0f(%u)" joined by two blanks (us
// per frame over `frames`), or "(none)". `zoneName` gives an index's name.
void ZonesText(const WindowAggregate& a, uint64_t frames, const char* (*zoneName)(void* ctx, int index), void* ctx, char* out,
               size_t size);
// The classes line's list: every class drawn, costliest first, as "%s%s %.0f" joined by two
// blanks while the text is shorter than 200 characters, or "(none)".
void ClassesText(const WindowAggregate& a, uint64_t frames, const char* (*className)(void* ctx, int index), void* ctx,
                 char* out, size_t size);

// ---- the systems lines
// Items joined by three blanks into lines of `prefix` and the items, each at most 118
// characters long unless one item alone is longer; `emit` gets each line.
struct LineWrap {
    const char* prefix;
    void (*emit)(void* ctx, const char* line);
    void* ctx;
    char line[512];
    size_t length;
    bool any;  // the line holds an item
};
void StartLineWrap(LineWrap& w, const char* prefix, void (*emit)(void* ctx, const char* line), void* ctx);
void AddLineItem(LineWrap& w, const char* item);
void EndLineWrap(LineWrap& w);

// ---- slow and fast frames
enum class FrameKind : uint8_t { Neither, Fast, Slow };
// More than 0 and less than 250 ms: slow when longer than the threshold, else fast.
FrameKind ClassifyFrame(double frameMs, double thresholdMs);

// One object of the slow-frame table, by (uid, zone): free while it holds no draw.
struct SlowObject {
    uint64_t uid;
    char model[24];
    float x, z;
    int16_t zone;
    int16_t cls;
    float slowUs, fastUs;
    uint32_t slowDraws, fastDraws;
};
static_assert(sizeof(SlowObject) == 64, "the slow-frame table is 8192 entries of 64 bytes");
struct SlowTable {
    SlowObject entries[kSlowEntries];
    uint32_t used;
    bool full;  // the full line was logged
};
// (uid low XOR uid high XOR zone x 0x9E3779B1) >> 19: one of the 8192 entries.
uint32_t SlowSlot(uint64_t uid, int16_t zone);
// A draw of the object into its entry (made from the row on its first draw): its index, or -1
// when 64 probes find neither its entry nor a free one (`fullNow` set the first time).
int32_t AddSlowDraw(SlowTable& t, const ObjectCostRow& row, double us, bool slow, bool* fullNow);

struct SlowTotals {
    uint64_t frames;
    double ms;
    double dispatchUs;
    uint64_t draws;
    double outsideUs;  // frame time outside the world render
    double spanUs[kSpanCount];
};
// A measured frame into its totals; a span not hooked (-1) adds nothing.
void AddToSlowTotals(SlowTotals& t, double frameMs, double dispatchUs, uint32_t draws, const double spanUs[kSpanCount]);

struct WorstObject {
    uint64_t uid;
    char model[24];
    int16_t zone, cls;
    double us;
};
struct WorstFrame {
    double ms;
    float position[3];
    int level;
    uint32_t draws;
    double spanUs[kSpanCount];
    WorstObject objects[kWorstFrameObjects];
    int objectCount;
};
struct WorstFrames {
    WorstFrame frame[kWorstFrames];
    int count;
};
// Whether a frame of `ms` gets a place: a free one, or that of the least bad frame when it is
// worse. Null when it does not; otherwise the place to fill.
WorstFrame* PlaceWorstFrame(WorstFrames& w, double ms);
// The places in order, worst first (indices into w.frame).
int WorstFrameOrder(const WorstFrames& w, int order[kWorstFrames]);

// ---- the CSV files
extern const char kEntCostCsvHeader[];
struct EntCostCsvRow {
    uint32_t window;
    uint32_t seconds;
    int level;
    const char* zone;
    uint8_t chunk;
    uint64_t uid;
    const char* cls;
    const char* model;
    uint8_t passes;
    float x, y, z, extent;
    uint32_t frames;
    uint32_t draws;
    double us;
    uint32_t meshDraws;
    uint64_t vertices;
};
// One veltra_entcost.csv row and its line end; the characters written, -1 when cut.
int FormatEntCostCsvRow(char* out, size_t size, const EntCostCsvRow& r);
// The veltra_costframes.csv header (the spans' columns in table order) and its line end.
int FormatCostFramesHeader(char* out, size_t size);
struct CostFrameRow {
    uint32_t frame;
    uint32_t seconds;
    double ms;
    float position[3];
    int level;
    int cars;
    int peds;
    double dispatchUs;
    uint32_t dispatches;
    uint32_t meshDraws;
    uint32_t meshDrawsInObjects;
    uint64_t vertices;
    double unattributedUs;
    double spanUs[kSpanCount];
    double sceneUs, wpmUs;
    long preUs, postUs, presentUs, pageFaults;
};
int FormatCostFramesCsvRow(char* out, size_t size, const CostFrameRow& r);

// The name shown for an object: the model when it has one (at most 24 characters), else the
// uid as "%08X%08X".
void ObjectLabel(const char* model, uint64_t uid, char out[25]);
