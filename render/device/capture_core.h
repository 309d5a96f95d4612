#pragma once
// What device capture decides from bytes and flags alone, Windows-free: how much of an
// implementation's prologue a code hook takes, whether a new device's presentation interval
// is changed, and the words that name its behaviour flags.
#include <cstddef>
#include <cstdint>

constexpr size_t kPrologueBytesShown = 8;
// The bytes a code hook steals from an implementation that starts with `first` (at least
// kPrologueBytesShown bytes): 5, 6, 7 or 9 for the four prologues drivers are built with, 0
// for any other, which gets no hook.
int PrologueStealLength(const uint8_t* first);

constexpr uint32_t kPresentIntervalImmediate = 0x80000000u;
// Whether a device about to be made gets its presentation interval set to IMMEDIATE under
// [gfx] windowed_no_vsync. Only a windowed Direct3D 9 device: a windowed Direct3D 8 swap chain
// must keep the default interval, or its CreateDevice is refused.
bool ForcesImmediateInterval(int api, bool windowed, uint32_t interval);

// " MULTITHREADED", " FPU_PRESERVE", " HWVP", " SWVP" for the flags present, in that order;
// each entry is "" for a flag not present.
struct BehaviourWords {
    const char* word[4];
};
BehaviourWords DescribeBehaviour(uint32_t flags);
