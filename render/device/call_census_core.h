#pragma once
// The device call census's rules without Windows: the counters it keeps (per device slot and
// calling thread, per resource class), the lock flags' categories, class names made of probe
// labels, and the window report. The counting stubs increment these blocks in place; the
// report takes the difference of two copies.
#include <cstddef>
#include <cstdint>

#include "render/device/queue_core.h"

constexpr int kCensusMaxVtables = 4;
constexpr int kCensusBufferClasses = 6;
constexpr int kCensusTextureClasses = 4;
constexpr int kCensusQueryClasses = 3;
// A class name with its terminator: several probe labels joined by "|".
constexpr size_t kCensusNameBytes = 95;
// The ON line lists the slots it left alone while the list is shorter than this.
constexpr size_t kCensusSkippedListChars = 248;
constexpr uint32_t kCensusWindowMs = 5000;
// A report text is logged before an entry would bring it to this length.
constexpr size_t kCensusLineChars = 900;

enum CensusLockCategory : uint8_t { kCensusPlain, kCensusDiscard, kCensusNoOverwrite, kCensusReadOnly, kCensusCategories };
// DISCARD over NOOVERWRITE over READONLY; NO_DIRTY_UPDATE is counted on its own beside these.
CensusLockCategory CensusLockCategoryOf(uint32_t flags);

// Index 0 counts the census render thread's calls, 1 every other thread's.
struct CensusLockCounters {
    uint32_t category[kCensusCategories];
    uint32_t noDirty;
    uint32_t whole;  // buffer locks of size 0
    uint32_t bytes;  // buffer bytes locked, render thread only
};
struct CensusQueryCounters {
    uint32_t issue, getData, flush, notReady;
};
struct CensusCounters {
    uint32_t render[kDeviceSlotCount];
    uint32_t other[kDeviceSlotCount];
    CensusLockCounters bufferLocks[kCensusBufferClasses][2];
    CensusLockCounters textureLocks[kCensusTextureClasses][2];
    CensusQueryCounters queries[kCensusQueryClasses][2];
};
// Byte offsets the counting stubs address.
constexpr size_t kCensusRenderOffset = 0;
constexpr size_t kCensusOtherOffset = 4 * kDeviceSlotCount;

// Every counter of `now` less the one of `before`.
CensusCounters CensusWindow(const CensusCounters& now, const CensusCounters& before);

// Counts one buffer Lock or texture LockRect into `c` (buffers pass their size; textures 0 and
// `buffer` false).
void CensusNoteLock(CensusLockCounters& c, uint32_t flags, bool buffer, uint32_t size, bool renderThread);

// Sets `name` to `label` when empty, else appends "|label" when the joined name fits
// kCensusNameBytes with its terminator; false, the name unchanged, when it does not.
bool JoinCensusLabel(char name[kCensusNameBytes], const char* label);

// The category-D slots with render-thread calls, most called first, a tie giving the lower slot
// first; at most `max` of them. Returns how many.
int TopDrawMethods(const uint32_t render[kDeviceSlotCount], int out[], int max);

struct CensusClassNames {
    const char* buffers[kCensusBufferClasses];
    int bufferCount;
    const char* textures[kCensusTextureClasses];
    int textureCount;
    const char* queries[kCensusQueryClasses];
    int queryCount;
};
// The frames of a window: the render thread's Presents, else its EndScenes.
uint32_t CensusFrames(const CensusCounters& window);
using CensusEmit = void (*)(void* context, const char* line);
// The window report: nothing without frames.
void EmitCensusReport(const CensusCounters& window, const CensusClassNames& names, uint32_t windowMs, CensusEmit emit,
                      void* context);
