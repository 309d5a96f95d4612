#include "core/guard.h"

#include <cstring>

// The guarded 4-byte read of guard.S: the value in the low half, 1 in the high half, or 0 when
// the read faulted; under its second name, the value alone.
extern "C" uint64_t GuardedReadDword(uintptr_t address);
extern "C" uint32_t GuardedReadDwordValue(uintptr_t address);

namespace {

struct Copy {
    void* to;
    const void* from;
    size_t count;
};

// Dword and byte moves by hand rather than memcpy, which could be a library call (volatile
// keeps the loops from becoming one).
void CopyBody(void* context)
{
    auto* c = static_cast<Copy*>(context);
    auto* to = static_cast<volatile uint8_t*>(c->to);
    auto* from = static_cast<const volatile uint8_t*>(c->from);
    size_t n = c->count;
    for (; n >= 4; n -= 4, from += 4, to += 4) *reinterpret_cast<volatile uint32_t*>(to) = *reinterpret_cast<const volatile uint32_t*>(from);
    for (; n; --n) *to++ = *from++;
}

bool GuardedCopy(void* to, const void* from, size_t count)
{
    Copy c{to, from, count};
    return GuardedCall(CopyBody, &c);
}

// A 4-byte host read is the common case: it goes through the dedicated routine.
bool ReadDword(uintptr_t host, uint32_t* out)
{
    const uint64_t answer = GuardedReadDword(host);
    if (!(answer >> 32)) return false;
    *out = static_cast<uint32_t>(answer);
    return true;
}

struct Compare {
    const void* host;
    const void* expected;
    size_t length;
    bool equal;
};

void CompareBody(void* context)
{
    auto* c = static_cast<Compare*>(context);
    auto* a = static_cast<const volatile uint8_t*>(c->host);
    auto* b = static_cast<const uint8_t*>(c->expected);
    size_t n = c->length;
    c->equal = false;
    for (; n >= 4; n -= 4, a += 4, b += 4) {
        uint32_t want;
        memcpy(&want, b, 4);
        if (*reinterpret_cast<const volatile uint32_t*>(a) != want) return;
    }
    for (; n; --n)
        if (*a++ != *b++) return;
    c->equal = true;
}

}  // namespace

bool BytesEqual(uintptr_t host, const void* expected, size_t length)
{
    Compare c{reinterpret_cast<const void*>(host), expected, length, false};
    return GuardedCall(CompareBody, &c) && c.equal;
}

bool SafeRead(uintptr_t host, void* out, size_t count)
{
    if (count == 4) {
        uint32_t value;
        if (!ReadDword(host, &value)) return false;
        memcpy(out, &value, 4);
        return true;
    }
    return GuardedCopy(out, reinterpret_cast<const void*>(host), count);
}

bool SafeReadChecked(uintptr_t host, void* out, size_t count)
{
    return IsPlausibleHostPointer(host) && SafeRead(host, out, count);
}

uintptr_t SafeReadPtr(uintptr_t host)
{
    // A fault answers 0 in the value's place.
    return IsPlausibleHostPointer(host) ? GuardedReadDwordValue(host) : 0;
}

uint32_t SafeReadDword(uintptr_t host)
{
    return GuardedReadDwordValue(host);
}

bool TryReadDword(uintptr_t host, uint32_t* out)
{
    return ReadDword(host, out);
}

bool SafeWrite(uintptr_t host, const void* data, size_t count)
{
    return GuardedCopy(reinterpret_cast<void*>(host), data, count);
}

bool SafeWriteChecked(uintptr_t host, const void* data, size_t count)
{
    return IsPlausibleHostPointer(host) && SafeWrite(host, data, count);
}
