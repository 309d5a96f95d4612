#pragma once
// Thread census and main-thread affinity. The census ([debug] thread_census) keeps a table of
// the process's threads, samples their cycle counters every 2 ms from a low-priority sampler
// thread, times the main thread's frames and counts its processor migrations, notes which
// threads call Direct3D, and every 10 s and at exit logs a [thr] report with a verdict. The
// affinity control ([debug] main_thread_affinity 1..3) picks a physical core for the host's
// main thread and hints, pins, or pins and keeps the other threads off it. The first tick
// latches the main thread's id for everyone, in every configuration.
#include <cstdint>

// Once, by the feature installer, in every configuration; does nothing unless the census is on
// or the affinity mode is above 0.
void InstallThreadCensus();
// The first tick of the per-frame dispatcher, every host frame.
void TickThreadCensus();
// From the Direct3D detours, when their calling thread differs from the one they saw last.
void ThreadCensusNoteD3DCall(const char* name, uint32_t threadId);
// The exit sequence, in this order.
void StopThreadCensus();
void ReportThreadCensus();
// The detours' side of it: the calling thread is noted under `name` when it differs from the
// one the detour saw last (`last`, the detour's own).
void ThreadCensusNoteD3DThread(const char* name, uint32_t* last);
