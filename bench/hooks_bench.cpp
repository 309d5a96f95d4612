// What the hook engine costs, as ratios against baselines measured in the same run: a call
// through an inline hook against a direct call of the same host function, once for one hook and
// once for a frame's worth of hooked host functions called in turn from their own call sites;
// a guarded 4-byte read against the non-inlined read through a pointer that a caller would
// otherwise make (and against a bare load, the figure the targets are stated in); the checked
// read against the unchecked one; and a guarded read that faults against one that does not.
//
// Each figure is the minimum of several rounds, which measure every case once, one after the
// other; the brackets give the spread of the rounds, for a ratio the spread of the ratios taken
// round by round. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "bench/bench_clock.h"
#include "core/guard.h"
#include "core/hooks.h"

namespace {

using HostFn = int(__cdecl*)(int);
using CallerFn = void(__cdecl*)();

// The host's code, in this program's own code section as the host's is in its image (not in
// an allocated block beside the trampolines): cdecl int f(int x) { return x + 1; }, with a
// 7-byte prologue to steal, one copy called directly, one through a hook; and for a frame's
// worth of hooks two sets of 32 copies, one to a cache line as compiled code lays functions
// out, each set with host code that calls its 32 one after the other from a call site each.
#define BENCH_HOST_FUNCTION "mov eax, [esp+4]\n add eax, 1\n ret\n"
asm(R"(
.intel_syntax noprefix
.text
.balign 64
_BenchHostDirect:
)" BENCH_HOST_FUNCTION R"(
.balign 64
_BenchHostHooked:
)" BENCH_HOST_FUNCTION R"(
.balign 64
_BenchFrameDirect:
.rept 32
.balign 64
)" BENCH_HOST_FUNCTION R"(
.endr
.balign 64
_BenchFrameHooked:
.rept 32
.balign 64
)" BENCH_HOST_FUNCTION R"(
.endr
.balign 16
_BenchFrameDirectCaller:
    push 1
    .set i, 0
    .rept 32
    call _BenchFrameDirect + i * 64
    .set i, i + 1
    .endr
    add esp, 4
    ret
.balign 16
_BenchFrameHookedCaller:
    push 1
    .set i, 0
    .rept 32
    call _BenchFrameHooked + i * 64
    .set i, i + 1
    .endr
    add esp, 4
    ret
.att_syntax
)");
extern "C" int BenchHostDirect(int);
extern "C" int BenchHostHooked(int);
extern "C" uint8_t BenchFrameDirect[], BenchFrameHooked[];
extern "C" void BenchFrameDirectCaller();
extern "C" void BenchFrameHookedCaller();

// The bytes each host function starts with, as a hook site expects them.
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

// A frame's worth of hooked host functions, each with a detour of its own as features have.
constexpr int kFrameHooks = 32;
void* g_frameTrampolines[kFrameHooks];

template <int N>
int __cdecl FrameDetour(int x)
{
    return reinterpret_cast<HostFn>(g_frameTrampolines[N])(x);
}

template <int... N>
void FrameDetours(void** out, std::integer_sequence<int, N...>)
{
    ((out[N] = reinterpret_cast<void*>(&FrameDetour<N>)), ...);
}

// What a caller that did not guard its read would pay for it: a read through a pointer, in a
// function of its own.
__attribute__((noipa)) uint32_t ReadThrough(const volatile uint32_t* at)
{
    return *at;
}

volatile uint32_t g_sink;

// Nanoseconds per iteration of `body`, over `count` iterations.
template <class Body>
double NsPer(int count, Body body)
{
    uint32_t sum = 0;
    const double start = Now();
    for (int i = 0; i < count; ++i) sum += body(i);
    const double ns = (Now() - start) * 1e9 / count;
    g_sink = sum;
    return ns;
}

constexpr int kRounds = 15;

struct Case {
    const char* name;
    Runs ns;
    double round = 0;  // this round's figure
};

struct Ratio {
    const Case* subject;
    const Case* baseline;
    const char* against;
    Runs ratios;
};

void PrintCase(const Case& c)
{
    printf("  %-48s %9.2f ns  [%.2f-%.2f]\n", c.name, c.ns.least, c.ns.least, c.ns.most);
}

void PrintRatio(const Ratio& r)
{
    printf("  %-48s %9.2f x %s  [%.2f-%.2f]\n", r.subject->name, r.subject->ns.least / r.baseline->ns.least, r.against,
           r.ratios.least, r.ratios.most);
}

}  // namespace

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const auto hooked = reinterpret_cast<uintptr_t>(&BenchHostHooked);
    uintptr_t frameHooked[kFrameHooks];
    for (int i = 0; i < kFrameHooks; ++i) frameHooked[i] = reinterpret_cast<uintptr_t>(BenchFrameHooked + i * 64);
    CallerFn volatile frameDirectCaller = &BenchFrameDirectCaller;
    CallerFn volatile frameHookedCaller = &BenchFrameHookedCaller;

    if (!InstallInlineHook(hooked, reinterpret_cast<void*>(&ForwardingDetour), 7, kHostFunction, sizeof kHostFunction,
                           &g_trampoline)) {
        fprintf(stderr, "the hook did not install\n");
        return 1;
    }
    void* detours[kFrameHooks];
    FrameDetours(detours, std::make_integer_sequence<int, kFrameHooks>{});
    for (int i = 0; i < kFrameHooks; ++i) {
        if (!InstallInlineHook(frameHooked[i], detours[i], 7, kHostFunction, sizeof kHostFunction, &g_frameTrampolines[i])) {
            fprintf(stderr, "a frame hook did not install\n");
            return 1;
        }
    }
    HostFn volatile direct = &BenchHostDirect;
    HostFn volatile throughHook = reinterpret_cast<HostFn>(hooked);
    bool right = direct(41) == 42 && throughHook(41) == 42;
    for (int i = 0; i < kFrameHooks; ++i) right = right && reinterpret_cast<HostFn>(frameHooked[i])(41) == 42;
    if (!right) {
        fprintf(stderr, "the host function answers wrong\n");
        return 1;
    }

    volatile uint32_t value = 0x12345678;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&value);
    void* unreadable = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);

    Case directCall{"direct call"};
    Case hookedCall{"call through an inline hook"};
    Case frameDirectCall{"32 host functions in turn, a call each, direct"};
    Case frameHookedCall{"the same 32, each through its inline hook"};
    Case plainRead{"bare 4-byte load in the loop"};
    Case pointerRead{"non-inlined read through a pointer"};
    Case guardedRead{"guarded 4-byte read (SafeReadDword)"};
    Case safeRead{"SafeRead, 4 bytes"};
    Case checkedRead{"SafeReadChecked, 4 bytes"};
    Case faultingRead{"guarded read that faults"};
    Ratio ratios[] = {
        {&hookedCall, &directCall, "the direct call"},
        {&frameHookedCall, &frameDirectCall, "the direct calls"},
        {&guardedRead, &pointerRead, "the read through a pointer"},
        {&guardedRead, &plainRead, "the bare load"},
        {&checkedRead, &safeRead, "SafeRead"},
        {&faultingRead, &guardedRead, "the guarded read"},
    };

    const int kCalls = 2000000;
    const int kFrames = kCalls / kFrameHooks;
    const int kFaults = 200;
    uint32_t out;
    for (int round = 0; round < kRounds; ++round) {
        directCall.round = NsPer(kCalls, [&](int i) { return static_cast<uint32_t>(direct(i)); });
        hookedCall.round = NsPer(kCalls, [&](int i) { return static_cast<uint32_t>(throughHook(i)); });
        frameDirectCall.round = NsPer(kFrames, [&](int) { return frameDirectCaller(), 0u; }) / kFrameHooks;
        frameHookedCall.round = NsPer(kFrames, [&](int) { return frameHookedCaller(), 0u; }) / kFrameHooks;
        plainRead.round = NsPer(kCalls, [&](int) { return value; });
        pointerRead.round = NsPer(kCalls, [&](int) { return ReadThrough(&value); });
        guardedRead.round = NsPer(kCalls, [&](int) { return SafeReadDword(at); });
        safeRead.round = NsPer(kCalls, [&](int) { return SafeRead(at, &out, 4) ? out : 0u; });
        checkedRead.round = NsPer(kCalls, [&](int) { return SafeReadChecked(at, &out, 4) ? out : 0u; });
        faultingRead.round = NsPer(kFaults, [&](int) { return SafeReadDword(reinterpret_cast<uintptr_t>(unreadable)); });
        for (Case* c : {&directCall, &hookedCall, &frameDirectCall, &frameHookedCall, &plainRead, &pointerRead,
                        &guardedRead, &safeRead, &checkedRead, &faultingRead})
            c->ns.Add(c->round);
        for (auto& r : ratios) r.ratios.Add(r.subject->round / r.baseline->round);
    }

    printf("hook engine, the minimum of %d rounds [the rounds' spread]\n", kRounds);
    for (const Case* c : {&directCall, &hookedCall, &frameDirectCall, &frameHookedCall, &plainRead, &pointerRead,
                          &guardedRead, &safeRead, &checkedRead, &faultingRead})
        PrintCase(*c);
    printf("ratios of the minimums [the ratios' spread, round by round]\n");
    for (const auto& r : ratios) PrintRatio(r);
    return 0;
}
