#pragma once
// The Direct3D 9 command queue's rules without Windows: the record layout, the ring's space
// and wrap arithmetic, the table of objects that queued records still use, the render thread's
// wait steps and frame throttle, what each device method's slot does while the queue runs,
// the names of drain causes and operations, the report lines, and the buffer-shadow states.
//
// Positions count bytes since the ring started and are never reduced; they pass 2^32 in a long
// session, so every comparison here is a difference of two positions, never an order of them.
#include <cstddef>
#include <cstdint>

// ---- records

constexpr uint32_t kRingBytes = 0x2000000;           // 32 MB
constexpr uint32_t kRingFullMark = kRingBytes - 64;  // more in use than this waits for space
constexpr uint32_t kRecordHeaderBytes = 12;
constexpr uint32_t kMaxRecordArgs = 16;    // what a replay passes on at most
constexpr uint32_t kMaxInlineArgs = 8;     // arguments whose inline flag can be set
// A block the caller sizes (Clear's rectangles, shader constants) is recorded only up to this;
// a larger one is drained and called directly, so no record outgrows the ring and no size wraps.
constexpr uint32_t kMaxInlineBlockBytes = 0x10000;

// Operations beyond the device slots 0-118.
constexpr uint16_t kOpBufferUpdate = 1001;
constexpr uint16_t kOpRelease = 1002;
constexpr uint16_t kOpQueryIssue = 1003;

// One recorded call as it lies in the ring; the arguments follow it, then the inline blocks.
struct QueueRecordHeader {
    uint32_t replay;        // what the worker calls; 0 is the wrap marker, never a record
    uint32_t size;          // 12 + 4 x arguments + inline bytes, each block rounded up to 4
    uint8_t argumentCount;
    uint8_t inlineFlags;    // bit k: argument k is the offset of inline data (0 replays as null)
    uint16_t operation;
};
static_assert(sizeof(QueueRecordHeader) == kRecordHeaderBytes, "the ring's layout");

constexpr uint32_t RoundUp4(uint32_t n)
{
    return (n + 3u) & ~3u;
}
// The size of a record, or 0 when it could not be recorded at all (more arguments than a replay
// passes, or inline data past the bound). Worked in 64 bits: no product of a caller's count wraps.
uint32_t QueueRecordSize(uint32_t argumentCount, uint64_t inlineBytes);
// count x bytes per element, in 64 bits; whether it stays within kMaxInlineBlockBytes.
bool FitsInlineBlock(uint64_t count, uint32_t bytesPerElement);

// ---- the ring

inline uint32_t RingOffset(uint32_t position)
{
    return position & (kRingBytes - 1);
}
// Bytes skipped to the ring's end before a record of `size` written at `write`: 0 when it fits,
// also when it ends exactly at the end.
uint32_t RingSkipFor(uint32_t write, uint32_t size);
// Whether a record of `size` with its skip can go in now (32 MB less 64 bytes at most in use).
bool RingHasRoom(uint32_t write, uint32_t read, uint32_t skip, uint32_t size);
// Where the worker goes on at a wrap marker: the start of the ring's next round.
uint32_t PositionAfterWrapMarker(uint32_t read);

// ---- objects in flight

constexpr uint32_t kInFlightEntries = 1u << 18;
constexpr uint32_t kInFlightProbes = 64;
struct InFlightEntry {
    uint32_t object;    // 0: empty
    uint32_t position;  // records written before this position use the object
};
uint32_t InFlightHome(uint32_t object);
// A mark is live only while its position lies after the worker's read position and no later than
// the write position: one the worker has passed stays passed, however much traffic follows.
bool IsPositionInFlight(uint32_t position, uint32_t read, uint32_t write);
// Writes {object, position} into the first entry of the probe that holds the object, is empty or
// is no longer in flight; returns its index, or -1 when the 64 probes found none (the caller
// drains and then writes the home entry).
int32_t MarkInFlightIn(InFlightEntry* table, uint32_t object, uint32_t position, uint32_t read, uint32_t write);
bool FindInFlightIn(const InFlightEntry* table, uint32_t object, uint32_t read, uint32_t write);

// ---- waits and time

enum class WaitStep : uint8_t { kPause, kYield, kSleep };
// What the n-th step of a render-thread wait does (n counts from 1).
WaitStep WaitStepFor(uint32_t step);
// Whether the n-th step delivers sent messages: every 1024th sleeping step, unless held off.
bool WaitStepPumps(uint32_t step, int32_t noPumpCount);
// Whether the n-th step warns: every 1024th sleeping step, past 2 s of waiting and of silence.
bool WaitStepWarns(uint32_t step, uint32_t waitedUs, uint32_t sinceWarningUs);
// Microseconds of a performance counter, 32 bits kept. Divided first, keeping the remainder:
// the product of counter and a million would overflow in days.
uint32_t MicrosFromCounts(uint64_t counts, uint64_t frequency);
// Whether the render thread waits after recording frame n, with `replayed` frames presented.
bool FrameThrottleWaits(uint32_t recorded, uint32_t replayed, uint32_t framesAhead);
// The render thread's x87 control word (as fnstcw stores it) with its precision (bits 8-9) and
// rounding (bits 10-11) put back to `saved`. The 0x30300 mask of _controlfp's encoding would keep
// only the precision of the raw word.
constexpr uint32_t kX87KeptBits = 0x0F00;
uint32_t X87Restored(uint32_t current, uint32_t saved);

// ---- device methods

constexpr int kDeviceSlotCount = 119;
struct DeviceSlotName {
    const char* name;
    char category;  // D set/draw/copy, S Get, C creation/references/queries, Y the rest, P Present
};
extern const DeviceSlotName DeviceSlotNames[kDeviceSlotCount];

enum class SlotTreatment : uint8_t { kDirect, kDrain, kRecorder };
// What a slot's replacement does while the queue runs. For a plain recorder the record's
// arguments (the device first), the argument that points at a block copied inline with its
// fixed size (0: sized by the call), and the argument marked in flight after the commit.
struct SlotPlan {
    SlotTreatment treatment;
    uint8_t recordArguments;  // 0: not a plain record (a Get, or handled specially)
    int8_t inlineArgument;    // -1: none
    uint8_t inlineBytes;
    int8_t inFlightArgument;  // -1: none
};
extern const SlotPlan kSlotPlans[kDeviceSlotCount];

// ---- names

constexpr int kDrainCauseCount = 135;
constexpr int kCauseBufferUpdate = 119;
constexpr int kCauseMapFull = 120;
constexpr int kCauseBufferReadback = 121;
constexpr int kCauseBufferLockFallback = 122;
constexpr int kCauseTextureLockRect = 123;
constexpr int kCauseSurfaceLock = 124;
constexpr int kCauseQueryFlushRead = 125;
constexpr int kCauseStateBlock = 126;
constexpr int kCauseFurtherVtable = 128;
const char* DrainCauseName(int cause);
const char* QueueOperationName(uint32_t operation);

// ---- the report

struct QueueCounters {
    uint32_t records, bytes, presents, drains, drainUs, throttleUs, ringFullUs;
    uint32_t drainCause[kDrainCauseCount];
    uint32_t getsShadowed, getsReadThrough;
    uint32_t releasesDeferred, releasesDirect, otherThreadWaits;
    uint32_t otherThreadWaitSteps;  // the steps those waits took (not reported: their progress)
    uint32_t bufferUpdates, bufferUpdateBytes, noDirtyUnlocks, wholeBufferUpdates;
    uint32_t readbacks, lockFallbacks, evictions;
    uint32_t notReadyAnswers, flushReads, x87Restores, mapFullDrains;
    uint32_t workerIdleUs, replayFailures, bufferLockFailures;
};
// Every field of `now` less the one of `before`.
QueueCounters CountersWindow(const QueueCounters& now, const QueueCounters& before);
using ReportEmit = void (*)(void* context, const char* line);
// The report of one window: nothing without a Present; else the two summary lines and the
// drain causes (lines cut before they pass 800 characters). `now` gives the totals since the start.
void EmitQueueReport(const QueueCounters& window, const QueueCounters& now, uint32_t windowMs, ReportEmit emit,
                     void* context);

// ---- buffer shadows

constexpr uint32_t kShadowMaxBytes = 0x80000;
constexpr uint32_t kLockReadOnly = 0x10;
constexpr uint32_t kLockDiscard = 0x2000;
constexpr uint32_t kLockNoOverwrite = 0x1000;
constexpr uint32_t kLockNoDirtyUpdate = 0x8000;
constexpr uint32_t kPoolDefault = 0;
constexpr uint32_t kPoolManaged = 1;
constexpr uint32_t kPoolSystemMem = 2;

// One shadow's lock state. Nested locks share the one shadow: a count, the range that covers
// all of them, and the first lock's flags; the update goes at the last Unlock.
struct ShadowLockState {
    uint32_t size;
    uint32_t pool;
    uint8_t trusted;     // holds the buffer's bytes: read back, or held since creation or a DISCARD
    uint8_t lockCount;
    uint32_t lockStart, lockEnd;
    uint32_t lockFlags;
};
// Whether a shadow's first bytes hold the buffer: MANAGED and SYSTEMMEM are read back; a DEFAULT
// shadow starts as zeros, true only for a buffer seen since its creation.
bool ShadowStartsTrusted(uint32_t pool, bool heldSinceCreation);

enum class ShadowLock : uint8_t { kServe, kFallback, kFallbackAndFree };
struct ShadowLockPlan {
    ShadowLock action;
    uint32_t offset;  // where the pointer handed out points, from the shadow's start
    uint32_t size;    // the lock's size, the whole buffer for a lock of size 0
};
ShadowLockPlan PlanShadowLock(const ShadowLockState& s, uint32_t offset, uint32_t size, uint32_t flags);
// Takes a served lock into the state (after PlanShadowLock said kServe).
void TakeShadowLock(ShadowLockState& s, const ShadowLockPlan& plan, uint32_t flags);

enum class ShadowUnlock : uint8_t { kNotShadowed, kStillLocked, kNoDirty, kUpdate };
struct ShadowUnlockPlan {
    ShadowUnlock action;
    uint32_t offset, size, flags;
    bool whole;
};
ShadowUnlockPlan PlanShadowUnlock(ShadowLockState& s);

// The entry a new buffer takes: the first free one among `used`, a new one while fewer than the
// table holds, else the first one not locked (an eviction); -1 for none.
struct ShadowSlotChoice {
    int32_t index;
    bool evicts;
    bool grows;  // a new entry past `used`
};
ShadowSlotChoice ChooseShadowSlot(const uint32_t* buffers, const uint8_t* lockCounts, int32_t used, int32_t capacity);
