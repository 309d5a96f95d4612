#pragma once
// Which host pointers may be followed, before anything reads through them. A host pointer is
// often stale or not yet set; these tests keep the reads away from where no host object can be,
// and the guarded reads catch the rest. No Windows header.
//
// Three ranges, each with its own readers:
//  - a plausible host pointer: outside the null page region (the first 64 KB) and the top
//    128 KB of the address space; the bounds SafeReadChecked and SafeWriteChecked keep, and the
//    test most features take;
//  - a plausible host pointer above the image base: the narrower test some features take for
//    the host's singletons and objects, which never lie below the executable's image;
//  - inside the host's image: the executable's own range, where its method tables and its
//    type information live.
#include <cstdint>

constexpr uintptr_t kPlausibleLowest = 0x00010000;
constexpr uintptr_t kPlausibleHighest = 0xFFFDFFFF;
constexpr uintptr_t kPlausibleImageFirst = 0x00400000;  // the host's image base
constexpr uintptr_t kPlausibleImageLast = 0x007FFFFF;

inline bool IsPlausibleHostPointer(uintptr_t p)
{
    return p >= kPlausibleLowest && p <= kPlausibleHighest;
}

inline bool IsPlausibleAboveImageBase(uintptr_t p)
{
    return p >= kPlausibleImageFirst && p <= kPlausibleHighest;
}

inline bool IsInHostImage(uintptr_t p)
{
    return p >= kPlausibleImageFirst && p <= kPlausibleImageLast;
}
