#pragma once
// The prim-stream lock census's rules, without Windows: the host driver's streaming object
// cycles through eight vertex buffers of 16512 bytes and locks each whole for every batch. Here:
// what a flush used and which class it falls in, the window and session figures (a zero
// denominator prints 0), the other vertex-buffer locks by call site, the description cache's
// slot, what the fix does with a stream lock and after its unlock, the wait for the driver, and
// the texts.
#include <cstdint>

constexpr uint32_t kPrimBufferBytes = 16512;  // one stream buffer
constexpr int kPrimRingBuffers = 8;
constexpr int kPrimSiteCount = 64;
constexpr int kPrimDescSlots = 1024;
constexpr uint32_t kPrimDriverWaitMs = 120000;
constexpr uint32_t kPrimWindowMs = 5000;
constexpr uint32_t kPrimLockNoDirtyUpdate = 0x8000;  // D3DLOCK_NO_DIRTY_UPDATE
constexpr int kPrimPoolManaged = 1;

// The driver module's two d3dPrimStream methods, from its base, and their first 9 bytes.
constexpr uint32_t kPrimResetOffset = 0xA650;
constexpr uint32_t kPrimFlushOffset = 0xA7C0;
constexpr int kPrimStolenBytes = 9;
extern const uint8_t kPrimResetBytes[kPrimStolenBytes];
extern const uint8_t kPrimFlushBytes[kPrimStolenBytes];

// The stream object's fields.
constexpr uint32_t kPrimStreamVertices = 0x04;
constexpr uint32_t kPrimStreamVertexSize = 0x1C;
constexpr uint32_t kPrimStreamRing = 0x12C;
constexpr uint32_t kPrimStreamCurrent = 0x14C;
constexpr uint32_t kPrimStreamLocked = 0x150;

// What one flush used: vertices x vertex size, with the overflow rule.
struct PrimFlushUse {
    bool drawing = false;  // the vertex size is above 0
    uint64_t product = 0;  // vertices x vertex size, exact; 0 when not drawing
    bool over = false;     // above one buffer (a product past 32 bits always is)
    uint32_t used = 0;     // what the buffer holds: the product, at most one buffer
};
PrimFlushUse PrimFlushBytes(uint32_t vertices, int32_t vertexSize);

// The five size classes of drawing flushes: up to 256, 1024, 4096, 12384 bytes, above.
constexpr int kPrimSizeClasses = 5;
int PrimSizeClass(uint64_t bytes);

// The counters of one report window.
struct PrimWindow {
    uint32_t frames = 0;
    uint64_t locks = 0, flushes = 0, drawingFlushes = 0, bytesUsed = 0, overBuffer = 0, empty = 0, unlocked = 0;
    uint64_t bySize[kPrimSizeClasses] = {};
};
// The run's totals: completed windows only; frames every frame.
struct PrimRun {
    uint64_t frames = 0;
    uint64_t locks = 0, drawingFlushes = 0, bytesUsed = 0, overBuffer = 0;
};

// One flush into the window: `unlocked` when the stream's lock byte was 0.
PrimFlushUse PrimNoteFlush(PrimWindow& w, uint32_t vertices, int32_t vertexSize, bool unlocked);
// A finished window into the run, the window zeroed.
void PrimCloseWindow(PrimWindow& w, PrimRun& run);

// Other vertex buffers' locks by call site.
struct PrimSite {
    uint32_t site = 0;  // the lock's return address
    uint64_t locks = 0, whole = 0, bytes = 0, largest = 0, managed = 0;
};
struct PrimSites {
    PrimSite sites[kPrimSiteCount];
    int count = 0;
    uint64_t dropped = 0;  // locks of a 65th site
    uint64_t locks = 0, bytes = 0;
};
// The bytes a lock dirties: its size, or the rest of the buffer from the offset, or 0.
uint64_t PrimLockBytes(uint32_t offset, uint32_t size, uint32_t bufferSize);
void PrimNoteOtherLock(PrimSites& t, uint32_t site, uint32_t offset, uint32_t size, uint32_t bufferSize, int32_t pool);
// The report's order: up to `max` sites, most bytes first among those with locks (the first
// among equals), each taken once. Answers how many went into `out` (indices into t.sites).
int PrimTopSites(const PrimSites& t, int* out, int max);
void PrimClearSites(PrimSites& t);

// The description cache: a buffer's slot of the 1024.
struct PrimDesc {
    uint32_t buffer = 0;
    uint32_t size = 0;
    int32_t pool = -1;
};
unsigned PrimDescSlot(uint32_t buffer);

// The fix's state of the eight stream buffers.
struct PrimRingState {
    bool pending[kPrimRingBuffers] = {};  // a no-dirty lock waits for its unlock
    bool known[kPrimRingBuffers] = {};    // the flush told how much was drawn
    uint32_t used[kPrimRingBuffers] = {};
};
// A flush of ring buffer `index` tells what it used.
void PrimNoteUsed(PrimRingState& r, int index, const PrimFlushUse& use);

// What becomes of a lock of ring buffer `index` (-1: not a stream buffer).
enum class PrimLockRoute {
    Plain,    // the saved Lock, unchanged
    NoDirty,  // tried with the no-dirty flag
};
PrimLockRoute PrimPlanLock(bool fixEnabled, int index, uint32_t offset, uint32_t size, uint32_t flags);
// A no-dirty lock of ring buffer `index` held: its unlock is waited for, what it will hold not
// yet told. (One that did not hold turns the fix off for the run; the caller then takes a
// plain whole lock.)
void PrimNoDirtyTaken(PrimRingState& r, int index);

// After the unlock of ring buffer `index`: nothing, a lock of exactly `bytes` from 0, or the
// whole buffer when what was drawn is unknown. Clears the marks it used.
struct PrimRelock {
    enum Kind { None, Exact, Whole } kind = None;
    uint32_t bytes = 0;
};
PrimRelock PrimPlanUnlock(PrimRingState& r, int index);

// The fix's counters.
struct PrimFixCounts {
    uint64_t noDirty = 0, marked = 0, fallbacks = 0, rejections = 0;
};

// The driver's wait: true once more than 120 s have passed since the first look (a tick count
// of 0 noted as 1), the time taken modulo 2^32.
struct PrimDriverWait {
    uint32_t firstMs = 0;
};
bool PrimDriverGaveUp(PrimDriverWait& w, uint32_t nowMs);

// The texts. Each writes at most `size` bytes, always terminated.
void FormatPrimWindow(char* out, unsigned size, const char* label, const PrimWindow& w);
void FormatPrimOtherHeader(char* out, unsigned size, const PrimSites& t, uint32_t frames);
void FormatPrimSiteLine(char* out, unsigned size, const char* module, uint32_t offset, const PrimSite& s,
                        uint32_t frames);
void FormatPrimFix(char* out, unsigned size, const PrimFixCounts& c);
void FormatPrimSession(char* out, unsigned size, const PrimRun& run);
// The file name after the last backslash (or slash) of a module path.
const char* PrimFileName(const char* path);
