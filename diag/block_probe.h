#pragma once
// The blocking-call probe ([debug] block_probe, log tag [block]): inline hooks on the Windows
// waits and sleeps (EnterCriticalSection with [debug] block_probe_ecs) that time every call of
// the host's main thread and keep those of 400 us or more per call site, and hooks on
// VirtualAlloc and VirtualFree that count committed, decommitted and released memory per call
// site and per frame on every thread. Its hooking routine, which follows import thunks and knows
// a few function prologues, also serves the mapped-file prefetch and the commit watch.
#include <cstddef>
#include <cstdint>

// The feature installer's step (BlockProbe); nothing without the key.
void InstallBlockProbe();
// From the frame-phase census every 600 physics steps: the [block] table, then its rows zeroed.
void ReportBlockProbeTables();
// Once per frame, by the frame trace: KB committed, decommitted and released since the last call.
void BlockProbeTakeVaTotals(uint32_t* committedKb, uint32_t* decommittedKb, uint32_t* releasedKb);

// Hooks the function at `address` (following up to 4 import-thunk hops) when its prologue is one
// the probe knows; *trampoline gets the way on to the original. One line either way, except a
// silent false for an address outside committed, accessible memory.
bool HookApiPrologue(const char* name, void* address, void* detour, void** trampoline);
// The export `exportName` of `module` (loaded when it is not) through HookApiPrologue.
bool HookModuleExport(const char* module, const char* exportName, void* detour, void** trampoline);

// The bytes of the whole allocation holding `address` (every run of pages with its allocation
// base, committed or reserved), as a release with size 0 gives back; 0 when it cannot be asked.
size_t RegionAllocationSize(const void* address);

// "<module file>+<offset>" of the module holding `address` (its reference count left alone), else
// the address in hex.
void FormatCallSite(char* out, size_t size, const void* address);
