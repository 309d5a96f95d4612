#pragma once
// The lens-flare read fix without Windows: 32 flare slots by read order within a frame, each
// holding up to 4 unanswered queries with the frame they were held in and the last visibility
// known; what one handled read does (stand-down, beyond the slots, late answers collected,
// expiry at 61 frames, eviction of the oldest, the answer given at once); the release of every
// held query; the frame tick; the exit report's text. The queries are reached through a small
// interface, so the rules run on the device's queries and on a test's alike.
#include <cstddef>
#include <cstdint>

constexpr int kFlareSlots = 32;
constexpr int kFlareHeldPerSlot = 4;
constexpr uint32_t kFlareHoldFrames = 60;  // held longer than this unanswered: expired

// What a query interface answers: S_OK (0) with the 4-byte result, S_FALSE (1) not ready, else
// a failure.
struct FlareQueryOps {
    // A non-flushing read of the query's 4-byte result.
    int32_t (*ask)(void* query, uint32_t* out, void* context);
    void (*addRef)(void* query, void* context);
    void (*release)(void* query, void* context);
    void* context;
};

struct FlareHeld {
    void* query;
    uint32_t frame;  // when it was held
};
struct FlareSlot {
    FlareHeld held[kFlareHeldPerSlot];
    int count;
    uint32_t last;  // the last known visibility
    bool known;
};

struct FlareCounters {
    uint64_t reads, alreadyAnswered, fromEarlierFrame, beforeAnyResult, lateCollected, expired, evicted, errors, beyond;
};

struct FlareState {
    FlareSlot slots[kFlareSlots];
    uint32_t frame;
    int readIndex;  // 0..32 within the frame
    FlareCounters counters;
};

enum class FlareVerdict {
    kAnswered,    // *result is the read's answer; the caller's data was written when it is S_OK
    kPassThrough, // beyond the 32 slots: the caller's own read runs (it blocks as the launcher wants)
    kStandDown,   // the query is one this fix holds: everything was released; stand down and pass through
};

// Whether `query` is held by any slot.
bool FlareIsHeld(const FlareState& s, const void* query);
// One handled read of `query` into `data` (4 bytes).
FlareVerdict FlareRead(FlareState& s, const FlareQueryOps& ops, void* query, uint32_t* data, int32_t* result);
// Releases every held query and forgets every slot's last known visibility.
void FlareReleaseHeld(FlareState& s, const FlareQueryOps& ops);
// The next frame: frame number + 1, read index 0.
void FlareFrameTick(FlareState& s);
// How many queries the slots hold.
int FlareHeldCount(const FlareState& s);

// The session line: `stoodDown` adds its remark. Null-terminated; length or -1 when cut.
int FormatFlareFixReport(char* out, size_t size, const FlareCounters& c, bool stoodDown);
