#pragma once
// The heap stack watch's rules, Windows-free: which pushes are deep, the callers they came
// from (the first 32 seen) and which of them get a line (the first 200).
#include <cstddef>
#include <cstdint>

constexpr int32_t kHeapWatchDepth = 40;       // a push at this depth or deeper is logged
constexpr size_t kHeapWatchCallers = 32;
constexpr unsigned long kHeapWatchLines = 200;

struct HeapWatchCallers {
    uint32_t returnAddress[kHeapWatchCallers] = {};
    unsigned long count[kHeapWatchCallers] = {};
    size_t used = 0;
    unsigned long lines = 0;
};

// The largest depth seen so far, given the depth of this push.
inline int32_t HeapWatchDeepest(int32_t deepest, int32_t depth)
{
    return depth > deepest ? depth : deepest;
}

// A push at `depth` or deeper from `returnAddress` (the caller holds the lock): the caller's
// entry counts it (a new caller is added while fewer than 32 are known; a 33rd is not counted);
// true when the push is among the first 200 deep ones and gets its line. Below the depth:
// nothing, false.
bool HeapWatchNotePush(HeapWatchCallers& c, int32_t depth, uint32_t returnAddress);
