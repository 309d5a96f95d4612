#pragma once
// Two diagnostics on the game's Direct3D 9 device, installed together: the redundant-state
// filter ([debug] d3d_filter: 0 off, 1 counts what it would drop, 2 drops it), which keeps the
// last value the main thread set for eight state-setting methods and counts (or skips) the calls
// that set a value already in force; and the buffer census ([debug] buffer_census), which counts
// and times the vertex and index buffers the device creates. Both report every 2 s under [d3df].
#include <cstdint>

#include "render/device/d3d_abi.h"

// Device capture calls this on the device's thread, after the command queue and the call census.
// A later device of another class takes over (the earlier device's calls then pass through).
void InstallStateFilter(d3d::Object* device);
// The service thread's poll.
void PollStateFilterReport();
// Vertex plus index buffers created on the active device since installation (0 without the
// buffer census), and the microseconds spent inside those creations. Any thread.
uint32_t GetBufferCreateCount();
uint64_t GetBufferCreateMicros();
void ResetFilterShadow();
// Mode 2 and not stood down by a state block.
bool IsFilterDropping();
// The host's main thread is known and is the caller.
bool IsMainThreadCaller();
