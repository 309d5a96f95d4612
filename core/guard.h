#pragma once
// Guarded access to host memory. Host objects are freed by the host's main thread whenever it
// likes and host pointers are often stale, so every read or write of host data goes through
// these: each runs its access inside a structured-exception frame that turns any exception
// into a false (or 0, or null) answer. They keep no state, take no lock and allocate nothing;
// any thread may call them. A fault costs microseconds under Wine: an event to count, never a
// way to test whether memory exists.
//
// Host addresses are plain numbers: the host is not relocated and most of them are constants.
#include <cstddef>
#include <cstdint>

#include "core/plausible.h"

// Runs fn(context) under the guard; false when it raised any exception. For detour bodies that
// walk host objects: the body runs plain code (no lock held, nothing to clean up), because on
// a fault it is abandoned where it stood.
extern "C" bool GuardedCall(void (*fn)(void* context), void* context);

// Compares `length` host bytes with `expected`; false on any difference or fault. A length of
// 0 is equal.
bool BytesEqual(uintptr_t host, const void* expected, size_t length);

// Copies out of host memory. On a fault the destination may hold part of the bytes.
bool SafeRead(uintptr_t host, void* out, size_t count);
// As SafeRead, but refuses without touching memory a source outside 0x10000..0xFFFDFFFF (the
// null page region and the top of the address space, where no host object lives). Only the
// start is checked.
bool SafeReadChecked(uintptr_t host, void* out, size_t count);
// The 4-byte pointer stored at `host` (SafeReadChecked), 0 when it cannot be read. Chains
// safely: a null link makes the next read refuse a small address.
uintptr_t SafeReadPtr(uintptr_t host);
// The 32-bit value at `host`; 0 on a fault, as if 0 were stored there.
uint32_t SafeReadDword(uintptr_t host);
// The 32-bit value at `host` into *out; on a fault *out is left as it was and the answer is
// false.
bool TryReadDword(uintptr_t host, uint32_t* out);

// Copies into host memory as it is protected: for writable host data, not for code.
bool SafeWrite(uintptr_t host, const void* data, size_t count);
// As SafeWrite, with the start-address check of SafeReadChecked.
bool SafeWriteChecked(uintptr_t host, const void* data, size_t count);
