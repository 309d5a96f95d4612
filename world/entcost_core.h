#pragma once
// The entity cost map's rules without Windows: the tables of drawn objects, classes, zone names,
// entity tags and the session, each with its slot rule and its probes; the stack of the timed
// host systems (spans); the time-stamp counter's arithmetic; which bounding boxes, spheres and
// model names count; the class name cut from run-time type information; the order of the draw
// rules; the per-frame and per-window accounting. Host values arrive as arguments, and the
// tables get their memory from the caller (the DLL commits it once, at install).
#include <cstddef>
#include <cstdint>

// The span functions run on the host's return path with the host's x87 stack as the host
// function left it (a result in ST0, perhaps more): code that may run there uses no floating
// point register at all, which the compiler then holds it to.
#if defined(__i386__) && defined(__GNUC__)
#define VELTRA_GENERAL_REGS_ONLY __attribute__((target("general-regs-only")))
#else
#define VELTRA_GENERAL_REGS_ONLY
#endif

constexpr uint32_t kObjectRows = 16384;
constexpr uint32_t kObjectProbes = 64;
constexpr int kClassEntries = 128;
constexpr int kClassNameChars = 40;
constexpr int kZoneNames = 512;
constexpr int kZoneNameChars = 24;
constexpr uint32_t kTagEntries = 65536;
constexpr uint32_t kTagProbes = 256;
constexpr uint32_t kSessionEntries = 32768;
constexpr uint32_t kSessionProbes = 256;
constexpr int kSpanCount = 22;
constexpr int kSpanStackDepth = 32;
// A span entry this far below the returning one belongs to a function that left without
// returning (by longjmp, or an exception caught further up).
constexpr uint32_t kSpanStaleBytes = 0x44;
// A span longer than this is a load screen, not a cost of the frame.
constexpr double kSpanDropMicros = 250000.0;
// A row idle for this many report windows in a row is left out of the next table.
constexpr uint8_t kIdleWindowsDropped = 4;
constexpr uint32_t kDrawListEntries = 8192;
constexpr uint32_t kMeshVerticesLimit = 1000000;

// Zone-name indexes made at install.
constexpr int16_t kZoneDynamic = 0;
constexpr int16_t kZoneLevelBase = 1;
constexpr int16_t kZoneOtherLoad = 2;
// A row's chunk byte: no tag, or a chunk id outside the 0x3F000xx family.
constexpr uint8_t kChunkUnknown = 0xFF;
constexpr uint8_t kChunkOtherFamily = 0xFE;
// The passes a row was drawn in.
constexpr uint8_t kPassOpaque = 1;
constexpr uint8_t kPassTranslucent = 2;

// One host object seen by the dispatch.
struct ObjectCostRow {
    uint32_t object;         // host object pointer; 0: a free row
    uint32_t vtable;         // when the row was made
    uint64_t ownHash;        // the 64-bit name hash at object + 8 when the row was made
    uint64_t uid;            // the hash matched and reported: a wrapper's drawable's, else the own one
    char model[24];          // a Vehicle's model name, else empty
    int16_t level;           // the current level when the row was made
    int16_t zone;            // zone-name index, kZoneDynamic by default
    int16_t cls;             // class index, -1 when the class table is full
    uint8_t chunk;           // low byte of the entity chunk id, kChunkUnknown, kChunkOtherFamily
    uint8_t passes;          // kPassOpaque | kPassTranslucent
    uint8_t idleWindows;     // report windows in a row without a draw, at most 255
    uint8_t gateExempt;      // the draw gate's verdict: 1 never skipped
    uint8_t interior;        // its zone file is an interior
    uint8_t censusSphereKnown;
    float centre[3];         // the middle of its bounding box
    float extent;            // the larger of the box's x and z sizes; -1 unknown
    uint32_t lastFrame;      // frame count of its last draw
    uint64_t ticks;          // time in its draws this window
    float censusSphere[4];   // centre and radius cached by the draw census
    int16_t farCell;         // -1 none
    uint8_t farState;        // 0 none, 1 a cell's member, 2 the cell's far copy
    uint8_t billboardState;
    uint8_t propInclude;
    uint8_t gatedOnForeign;
    uint8_t unused[2];
    float propIncludeReach;  // -1 until known
    float propIncludeSphere[4];
    float billboardReach;    // the prop-billboard rule's last evaluation
    float billboardCamera[3];
    uint32_t draws;          // this window
    uint32_t framesSeen;     // frames this window with at least one draw
    uint32_t meshDraws;      // mesh draws inside its dispatches this window
    uint64_t vertices;       // vertices of those meshes this window
};
static_assert(sizeof(ObjectCostRow) == 168, "the object tables are 16384 rows of 168 bytes");

// ---- slot rules
// (((object >> 3) x 0x9E3779B1) mod 2^32) >> 18: one of the 16384 rows.
uint32_t ObjectSlot(uint32_t object);
// The same >> 16: one of the 65536 tags.
uint32_t TagSlot(uint32_t entity);
// ((uid low XOR uid high XOR both halves of zone x 0x9E3779B97F4A7C15) x 0x9E3779B1 mod 2^32)
// >> 17: one of the 32768 session entries.
uint32_t SessionSlot(uint64_t uid, int16_t zone);

// ---- the object table
struct ObjectTable {
    ObjectCostRow* rows;  // kObjectRows of them
    uint32_t live;
    bool full;            // the table-full line is due only when this is clear; compaction clears it
};
enum class RowFound { Found, Made, Reused, Full };
struct RowLookup {
    ObjectCostRow* row;   // null when full
    RowFound how;
    bool fullNow;         // full for the first time since the flag was cleared: the line is due
    uint32_t probes;
};
// The object's row by linear probing from its slot, at most 64 probes: its own row (Found); a
// free row, started for it (Made); a row of this object with another vtable or name hash, a
// pointer the host reused (Reused: left as it was, for the caller to write out and start
// anew); or none (Full).
RowLookup FindObjectRow(ObjectTable& t, uint32_t object, uint32_t vtable, uint64_t ownHash);
// A row started for an object: its keys, every other field zero or unknown.
void StartObjectRow(ObjectCostRow& row, uint32_t object, uint32_t vtable, uint64_t ownHash);
// The row already held for the object, without making one; null when there is none.
const ObjectCostRow* PeekObjectRow(const ObjectTable& t, uint32_t object);
void EmptyObjectTable(ObjectTable& t);

// One timed draw of a row: its ticks, the draw, the pass, the meshes and vertices counted
// inside it, and one frame seen when its last frame was another.
void AddDrawToRow(ObjectCostRow& row, uint64_t ticks, int32_t pass, uint32_t meshes, uint64_t vertices, uint32_t frame);

// ---- the session table: every object over the whole run, by (uid, zone)
struct SessionEntry {
    uint64_t uid;
    uint64_t ticks;
    uint64_t vertices;
    uint32_t draws;
    uint32_t frames;
    uint32_t meshDraws;
    int16_t zone;
    int16_t level;  // of its first row
    int16_t cls;
    uint8_t chunk;
    uint8_t passes;
    uint8_t used;
    uint8_t unused0[3];
    char model[24];
    float position[3];
    float extent;
    uint8_t unused1[8];
};
static_assert(sizeof(SessionEntry) == 96, "the session table is 32768 entries of 96 bytes");
struct SessionTable {
    SessionEntry* entries;  // kSessionEntries of them
    uint32_t used;
    bool full;              // the full line was logged
};
// The row's window added to its entry (made from the row on its first window); null when no
// entry is free within 256 probes, `fullNow` set the first time.
SessionEntry* MergeIntoSession(SessionTable& s, const ObjectCostRow& row, bool* fullNow);

// ---- the window's steps
// Report step 1: every live row drawn in the window merged into the session, its idle windows
// back to 0; a live row without a draw one idle window more (at most 255). Answers the rows
// drawn.
uint32_t CloseRowWindows(ObjectTable& t, SessionTable& s, bool* sessionFullNow);
// Report step 3, the rows' part: every row's window figures zeroed (ticks, draws, frames seen,
// mesh draws, vertices).
void ZeroRowWindows(ObjectTable& t);
// Report step 3, the table's part: `to` emptied, then every row of `from` idle for fewer than
// 4 windows put into it by the same slot rule and 64 probes; `to` starts with its full flag
// clear. The caller swaps the tables.
void CompactObjectTable(const ObjectTable& from, ObjectTable& to);

// ---- the class table
struct ClassTable {
    uint32_t vtable[kClassEntries];
    char name[kClassEntries][kClassNameChars];
    int count;
    bool full;  // the full line was logged
};
// The class of a vtable, by linear search: found, or the next entry made for it and named "?"
// (`made` set: the caller names it from the run-time type information); -1 once all 128 are
// taken, `fullNow` set the first time.
int ClassIndexOf(ClassTable& t, uint32_t vtable, bool* made, bool* fullNow);
// The class name in a decorated type name as Microsoft's compiler writes it (the caller reads
// at most 63 characters): when the text starts ".?A", the characters after the fourth up to
// the first '@', at most 39. False, and `out` untouched, for any other text or an empty name.
bool ClassNameFromRtti(const char* decorated, char out[kClassNameChars]);

// ---- the zone-name table (the DLL guards it with a reader-writer lock)
struct ZoneTable {
    char name[kZoneNames][kZoneNameChars];
    uint64_t hash[kZoneNames];  // NameHash64 of each name as it was given
    int count;
    bool full;  // the full line was logged
};
// Empty but for 0 "dynamic", 1 "level-base", 2 "other-load".
void StartZoneTable(ZoneTable& t);
// The index of a name, compared without case over its first 23 characters, appended when new;
// kZoneOtherLoad when 512 are held (`fullNow` set the first time).
int ZoneIndexOf(ZoneTable& t, const char* name, bool* fullNow);
// The entry's name, or "?" for an index outside the table.
const char* ZoneName(const ZoneTable& t, int index);

// ---- the entity tag table (the DLL guards it with a reader-writer lock)
struct TagEntry {
    uint32_t entity;
    uint32_t hashLow, hashHigh;  // the entity's name hash when it was admitted
    uint16_t zone;
    uint8_t chunk;
    uint8_t used;
};
static_assert(sizeof(TagEntry) == 16, "the tag table is 65536 entries of 16 bytes");
struct TagTable {
    TagEntry* entries;  // kTagEntries of them
    uint32_t used;
    bool full;          // the full line was logged
};
enum class TagPut { Added, Updated, Full };
// The entity's tag, probing from its slot at most 256 entries (wrapping at the end): the first
// unused entry takes it, an entry of this entity is updated; Full when neither is found
// (`fullNow` set the first time).
TagPut PutTag(TagTable& t, uint32_t entity, uint64_t hash, uint16_t zone, uint8_t chunk, bool* fullNow);
// The entity's tag, or null.
const TagEntry* FindTag(const TagTable& t, uint32_t entity);
// A chunk id's byte for the rows: its low byte within 0x3F00000..0x3F000FF, else kChunkOtherFamily.
uint8_t ChunkByte(uint32_t chunkId);

// ---- the span stack: the timed host systems in progress on the main thread
struct SpanEntry {
    int32_t index;      // span 0..21
    uint32_t slot;      // where the caller's return address was (now the return trampoline)
    uint32_t original;  // that return address
    uint32_t unused;
    uint64_t start;     // ticks at entry
};
struct SpanStack {
    SpanEntry entry[kSpanStackDepth];
    volatile int32_t depth;  // read by the sampling thread without a lock
    uint32_t stale;          // entries dropped: their functions never returned through the trampoline
    uint32_t deep;           // entries refused: the stack was full
};
// A span entered: its entry pushed; false, counted as deep, when the stack is full.
VELTRA_GENERAL_REGS_ONLY bool PushSpan(SpanStack& s, int32_t index, uint32_t slot, uint32_t original, uint64_t now);
struct SpanReturn {
    bool found;
    int32_t index;
    uint32_t original;
    uint64_t start;
};
// A span returned through the trampoline whose own slot address is `slot` (the caller's return
// slot, or up to 0x44 bytes above it for a function that pops its arguments): the entry with
// the highest slot at or below it and within 0x44 bytes is taken, every entry pushed after it
// dropped as stale, and so is every entry pushed before it whose slot lies no higher than its
// own (no caller of a function has its return slot below the function's). Without one, the
// top entry (nothing better is known).
VELTRA_GENERAL_REGS_ONLY SpanReturn PopSpan(SpanStack& s, uint32_t slot);
// The innermost span in progress, -1 for none.
int32_t InnermostSpan(const SpanStack& s);

// One span's figures.
struct SpanRecord {
    uint8_t hooked;
    uint64_t frameTicks;
    uint64_t windowTicks, windowWorstTicks;
    uint64_t sessionTicks, sessionWorstTicks;
    uint32_t frameCalls;
    uint64_t totalCalls;
};
// Per-frame step 4 for one span: the frame's microseconds (-1 when not hooked), the frame's
// ticks into the window and session totals and their worst frames, its calls into the total,
// the frame's fields zeroed.
double CloseSpanFrame(SpanRecord& s, double tscMicros);
// Report step 3 for one span: its window figures zeroed.
void ZeroSpanWindow(SpanRecord& s);

// ---- the time-stamp counter
// Microseconds per tick from a calibration: the performance counter's advance (of `frequency`
// counts a second) against the tick counter's. 0 when the ticks did not advance or the time
// is not positive: no usable counter.
double TscMicrosPerTick(int64_t counterDelta, int64_t frequency, uint64_t tickDelta);
uint64_t MicrosToTicks(double micros, double tscMicros);
double TicksToMicros(uint64_t ticks, double tscMicros);
// The invariant-TSC flag: bit 8 of EDX of leaf 0x80000007, when the highest extended leaf
// reaches it.
bool InvariantTsc(uint32_t highestExtendedLeaf, uint32_t leaf80000007Edx);

// ---- what a host object's values give
// The bounding box node's six floats (min x, y, z, max x, y, z): taken only when all are
// finite, within +-100000, and min <= max in x and z; then the box's middle and the larger of
// its x and z sizes. Otherwise false, the centre 0 and the extent -1.
bool BoxFromNode(const float box[6], float centre[3], float* extent);
// A bounding sphere that counts: 0 <= radius < 20000 and every coordinate of the centre
// strictly between -100000 and 100000.
bool SphereCounts(const float centre[3], float radius);
// A Vehicle's model name from the bytes read at its string (`readable` of them, at most 24):
// up to 23 characters before the end of the text, each 0x20..0x7E; any other character empties
// it.
void ModelFromText(const uint8_t* bytes, size_t readable, char out[24]);
// `[debug] ent_cost_skip_uid` read as a hexadecimal 64-bit number (blanks around it, an "0x"
// before it allowed): false for an empty text or one that is not such a number.
bool ParseUid(const char* text, uint64_t* out);

// ---- the draw rules, in their order
// What the rules need this frame. The far batch (rule 1) joins before the skip uid, interiors
// and prop include (rules 3, 4) after it, then the draw gate (rule 5) and the prop billboards
// (rule 6), each with the switches it needs.
struct DrawRules {
    bool skipUidSet = false;
    uint64_t skipUid = 0;
};
enum class SkipRule : uint8_t { None, SkipUid };
// Whether any rule needs the object's row (otherwise the dispatch looks it up only to time it).
bool RulesNeedRow(const DrawRules& r);
// The first rule, in order, that skips the row's draw; None draws it.
SkipRule FirstSkippingRule(const DrawRules& r, const ObjectCostRow& row);

// ---- per-frame and per-window accounting
struct FrameCounts {
    uint64_t dispatchTicks;
    uint32_t dispatches;
    uint64_t unattributedTicks;
    uint32_t unattributedDraws;
    uint32_t meshDraws;
    uint32_t meshDrawsInObjects;
    uint64_t vertices;
};
struct CostTotals {
    uint64_t frames;
    double frameMs;
    double worstFrameMs;
    uint64_t dispatchTicks;
    uint64_t dispatches;
    uint64_t unattributedTicks;
    uint64_t unattributedDraws;
    uint64_t meshDraws;
    uint64_t meshDrawsInObjects;
    uint64_t vertices;
    double sceneUs;
};
// Per-frame step 8: the frame into a total (frames, its milliseconds and the worst, the
// dispatches, the meshes and vertices, the scene time).
void AddFrameToTotals(CostTotals& t, const FrameCounts& f, double frameMs, double sceneUs);

// The spans' table: name, host site, stolen length, expected bytes, and for a call-site row the
// function its call must reach (0 for a function entry).
struct SpanSite {
    const char* name;
    uintptr_t site;
    int steal;
    uint8_t expected[16];
    int expectedLen;
    uintptr_t callTarget;
};
extern const SpanSite kSpanSites[kSpanCount];
// The span's name, "outside spans" for any index above 21.
const char* SpanName(uint32_t index);
