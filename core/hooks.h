#pragma once
// The hook engine: inline detours on host functions, raw writes over host code and import
// slots, and the host main thread's id. The host is never relocated and its code is known byte
// for byte, so nothing here decodes instructions: every caller names how many bytes to take
// and exactly which bytes it expects there, and compares before it writes.
//
// Hooks are never removed and trampolines never freed: a detour may be running on another
// thread at any time after install.
#include <cstddef>
#include <cstdint>

#include "core/guard.h"
#include "core/name_hash.h"

// Redirects the host function at `target` to `detour` with a 5-byte relative jump, filling the
// rest of the `stealLen` stolen bytes with NOPs, after checking that the `expectedLen` bytes
// there equal `expected` (often more bytes than are stolen). *trampolineOut, when given, gets a
// callable copy of the stolen bytes followed by a jump back to target + stealLen, and holds it
// before the jump is written, so a detour entered at once can already reach the host's code;
// it holds null whenever the answer is false. The stolen bytes are run where they were copied,
// not relocated: they must end on an instruction boundary and hold no relative branch or
// call. Logs one line either way.
bool InstallInlineHook(uintptr_t target, void* detour, int stealLen, const void* expected, int expectedLen,
                       void** trampolineOut);

// The same for a function built for hot patching (core/hot_patch.h): the long jump to `detour`
// goes into the padding before `target` and the mov edi,edi becomes a short jump to it in one
// locked store, so a thread already inside the function's first instructions runs on through
// bytes that never changed, which a jump written over the prologue cannot promise (it meets the
// middle of the new jump). *trampolineOut gets target + 2 (mov edi,edi does nothing) before the
// short jump goes in. False, with nothing written and no line, when the shape is not there or
// the 2 bytes cannot go in with one store; one line when it went in.
bool InstallHotPatchHook(uintptr_t target, void* detour, void** trampolineOut);

// For tests: called on the installing thread right after a hook's jump has been written, before
// the install goes on (the protection back, the cache flush, its line). A test holds the install
// there to widen the moment in which a thread already running into the target meets the new
// jump. Null (the default) for none.
void SetInlineHookJumpObserver(void (*observer)(uintptr_t target));

// One inline hook as a row of a feature's table of host sites: where, how many bytes the jump
// takes, the bytes expected there, the detour (usually a naked stub) and where its trampoline
// goes.
struct InlineHookSite {
    uintptr_t address;
    int stealLen;
    const uint8_t* expected;
    int expectedLen;
    void (*detour)();
    void** trampoline;
};
// InstallInlineHook with the row's values.
bool InstallInlineHook(const InlineHookSite& site);

// A group of hooks that goes in whole or not at all: each is prepared first (its bytes checked,
// its trampoline built, nothing written to the target), then all are committed together. The
// commit makes every target writable before it writes any: when one cannot be, the ones already
// changed get their protection back, every trampoline is given back and nothing is written.
struct PreparedInlineHook {
    uintptr_t target = 0;
    uintptr_t detour = 0;
    int stealLen = 0;
    void** trampolineOut = nullptr;
    uint8_t* trampoline = nullptr;  // null: not prepared, or given back
};
// False, with nothing taken, when the bytes differ, the steal is under 5 bytes or no
// trampoline could be had. No line: the feature says which of its group failed.
bool PrepareInlineHook(const InlineHookSite& site, PreparedInlineHook* out);
// Gives back the trampoline of a prepared hook that is not going in.
void DropPreparedInlineHook(PreparedInlineHook& hook);
// Commits `count` prepared hooks: each trampoline pointer is published, then each target gets
// its jump, the protections go back and the cache is flushed; one OK line per hook. False when
// a target could not be made writable: then every hook is dropped and nothing was written.
bool CommitInlineHookGroup(PreparedInlineHook* hooks, int count);

// Held across every change of a host page's protection, the write under it and the restore.
// Two threads unprotecting the same page would otherwise restore it under each other's write
// (a fault in the host's page) or leave it writable for good. Not recursive.
class HostProtectLock {
public:
    HostProtectLock();
    ~HostProtectLock();
    HostProtectLock(const HostProtectLock&) = delete;
    HostProtectLock& operator=(const HostProtectLock&) = delete;
};

// Overwrites host code: the range is made writable, copied over, given its old protection back
// and flushed from the instruction cache. False only when the range cannot be made writable,
// and then nothing was written. No check and no guard: callers compare first (BytesEqual).
bool WriteHostCode(uintptr_t host, const void* data, size_t count);

// The same for at most 8 bytes that lie within one aligned quadword, put in with one locked
// 8-byte store: a thread that runs into them meanwhile executes either the old bytes or the
// new ones, never a mix. For host code the game thread may be running while it changes. False,
// with nothing written, when the span crosses a quadword or cannot be made writable.
bool WriteHostCodeAtomic(uintptr_t host, const void* data, size_t count);

// Host code the game thread may be running into while it changes: WriteHostCodeAtomic where the
// span fits one aligned quadword, else WriteHostCode.
bool WriteHostCodeLive(uintptr_t host, const void* data, size_t count);

// Replaces the 4-byte import-table slot at `slot` with `value` in one store. False when the
// slot cannot be made writable.
bool PatchImportSlot(uintptr_t slot, const void* value);

// A span of host addresses, end exclusive.
struct HostRange {
    uintptr_t start, end;
};

// Every span of host code this system has written, by InstallInlineHook and WriteHostCode,
// since start, in the order written (overlapping spans may repeat): features that compare host
// code with the executable on disk leave these bytes out, so that our own changes never read
// as another mod's. Copies at most `max` spans into `out` and answers how many there are.
// Any thread.
size_t GetOwnCodeWrites(HostRange* out, size_t max);

// The host main thread's id, 0 until the first frame through the per-frame dispatcher latches
// it there: installers run on the init thread and cannot take it themselves.
uint32_t GetMainThreadId();
// Latches the calling thread as the host main thread; only the first call counts.
void LatchMainThreadId();
