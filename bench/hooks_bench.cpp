// What the hook engine costs, as ratios against a baseline measured in the same run: a call
// through an inline hook against a direct call of the same host function, a guarded 4-byte
// read against a plain one, the checked read against the unchecked one, and a guarded read
// that faults against one that does not. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "core/guard.h"
#include "core/hooks.h"

namespace {

using HostFn = int(__cdecl*)(int);

// cdecl int f(int x) { return x + 1; } with a 7-byte prologue to steal.
const uint8_t kHostFunction[] = {
    0x8B, 0x44, 0x24, 0x04,  // mov eax, [esp+4]
    0x83, 0xC0, 0x01,        // add eax, 1
    0xC3,                    // ret
};

void* g_trampoline;

// The least a detour does: pass the call on to the host.
int __cdecl ForwardingDetour(int x)
{
    return reinterpret_cast<HostFn>(g_trampoline)(x);
}

volatile uint32_t g_sink;

// Nanoseconds per iteration of `body`, the best of five runs of `count` iterations.
template <class Body>
double NsPer(int count, Body body)
{
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        uint32_t sum = 0;
        double start = Now();
        for (int i = 0; i < count; ++i) sum += body(i);
        double ns = (Now() - start) * 1e9 / count;
        g_sink = sum;
        if (ns < best) best = ns;
    }
    return best;
}

void Row(const char* what, double ns, const char* baseline, double baselineNs)
{
    if (baseline)
        printf("  %-34s %9.2f ns   %7.1f x %s\n", what, ns, ns / baselineNs, baseline);
    else
        printf("  %-34s %9.2f ns\n", what, ns);
}

}  // namespace

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    auto* code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!code) return 1;
    memset(code, 0xCC, 4096);
    memcpy(code, kHostFunction, sizeof kHostFunction);
    memcpy(code + 64, kHostFunction, sizeof kHostFunction);
    FlushInstructionCache(GetCurrentProcess(), code, 4096);
    const uintptr_t hooked = reinterpret_cast<uintptr_t>(code + 64);
    if (!InstallInlineHook(hooked, reinterpret_cast<void*>(&ForwardingDetour), 7, kHostFunction, sizeof kHostFunction,
                           &g_trampoline)) {
        fprintf(stderr, "the hook did not install\n");
        return 1;
    }
    HostFn volatile direct = reinterpret_cast<HostFn>(code);
    HostFn volatile throughHook = reinterpret_cast<HostFn>(hooked);
    if (direct(41) != 42 || throughHook(41) != 42) {
        fprintf(stderr, "the host function answers wrong\n");
        return 1;
    }

    volatile uint32_t value = 0x12345678;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&value);
    void* unreadable = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);

    const int kCalls = 20000000;
    const int kFaults = 2000;
    printf("hook engine, best of 5 runs each\n");
    const double directNs = NsPer(kCalls, [&](int i) { return static_cast<uint32_t>(direct(i)); });
    const double hookedNs = NsPer(kCalls, [&](int i) { return static_cast<uint32_t>(throughHook(i)); });
    Row("direct call", directNs, nullptr, 0);
    Row("call through an inline hook", hookedNs, "the direct call", directNs);

    const double plainNs = NsPer(kCalls, [&](int) { return value; });
    const double guardedNs = NsPer(kCalls, [&](int) { return SafeReadDword(at); });
    Row("plain 4-byte read", plainNs, nullptr, 0);
    Row("guarded 4-byte read (SafeReadDword)", guardedNs, "the plain read", plainNs);

    uint32_t out;
    const double safeReadNs = NsPer(kCalls, [&](int) { return SafeRead(at, &out, 4) ? out : 0u; });
    const double checkedNs = NsPer(kCalls, [&](int) { return SafeReadChecked(at, &out, 4) ? out : 0u; });
    Row("SafeRead, 4 bytes", safeReadNs, nullptr, 0);
    Row("SafeReadChecked, 4 bytes", checkedNs, "SafeRead", safeReadNs);

    const double faultNs = NsPer(kFaults, [&](int) { return SafeReadDword(reinterpret_cast<uintptr_t>(unreadable)); });
    Row("guarded read that faults", faultNs, "the guarded read", guardedNs);
    return 0;
}
