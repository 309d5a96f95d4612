#pragma once
// The prim-stream lock census and fix (`[debug] prim_lock`, 0..2). The host's Direct3D 8 driver
// module draws immediate-mode geometry through a streaming object that locks one of its eight
// 16512-byte vertex buffers whole for every batch, so the whole buffer is uploaded however little
// was drawn. The census counts the stream's locks, flushes and bytes used, and every other
// vertex-buffer lock by call site; with `prim_lock` 2 the stream's whole-buffer locks are taken
// without dirtying and only the bytes drawn are marked for upload at their unlock.
#include <cstdint>

// Every frame, on the host's main thread: first the prop-skip draw test, then the census's
// deferred install (it waits up to 120 s for the driver module), the fix once the stream is
// known, and a window report every 5 s.
void TickPrimLock();
// The exit report: the fix's line when the fix was tried, the session line; nothing unless the
// census went in.
void ReportPrimLock();

// For in-process tests without the driver module: the census as if its hooks had gone in, and
// what the flush hook does with the stream object at `stream` (its ECX).
void PrimLockStartCensusForTest();
void PrimLockSeeFlushForTest(uintptr_t stream);
