// What the placed characters' checks cost, per walking character per frame and per character
// loaded: the pause check (PinPauseStub: the count read through the guard, the table of 16 with
// no wait in force) and the raised-route answer (PinRaisedStub: the FPU state saved, the
// route of 32 waypoints read and classified) against the host's own count read (mov eax,
// [edi+1D8h]) and state read (mov al, [esi+18h]; test al, al), and the solid check
// (NpcSolidStub) against the host's byte read. The figures come with the share of a 60 Hz frame
// that 30 walking characters would take.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench_clock.h"
#include "population/pinpause_core.h"

extern "C" void PinPauseStub();
extern "C" void PinRaisedStub();
extern "C" void NpcSolidStub();

namespace {

constexpr int kCalls = 200000;

uint8_t* Block(size_t bytes)
{
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
}

// A controller of 32 ordinary waypoints (the answer is no: every waypoint read) and its character.
uint8_t* MakeController(uint8_t* character)
{
    uint8_t* c = Block(0x1000);
    auto* w = reinterpret_cast<Waypoint*>(c + 0x58);
    for (int i = 0; i < 32; ++i) w[i] = {static_cast<float>(i), 0, static_cast<float>(i)};
    const int32_t count = 32;
    memcpy(c + 0x1D8, &count, 4);
    memcpy(c + 8, &character, 4);
    return c;
}

uint32_t CallPause(uint8_t* controller)
{
    uint32_t eax;
    __asm__ volatile("call *%[stub]" : "=a"(eax) : [stub] "r"(&PinPauseStub), "D"(controller) : "memory", "cc");
    return eax;
}
uint32_t HostPause(uint8_t* controller)
{
    uint32_t eax;
    __asm__ volatile("movl 0x1D8(%%edi), %%eax" : "=a"(eax) : "D"(controller) : "memory");
    return eax;
}
uint32_t CallRaised(uint8_t* controller)
{
    uint32_t eax = 0, edi = 3;
    __asm__ volatile("call *%[stub]" : "+a"(eax), "+D"(edi) : [stub] "r"(&PinRaisedStub), "S"(controller) : "memory", "cc");
    return eax;
}
uint32_t HostRaised(uint8_t* controller)
{
    uint32_t eax = 0;
    __asm__ volatile("movb 0x18(%%esi), %%al\n\ttestb %%al, %%al" : "+a"(eax) : "S"(controller) : "memory", "cc");
    return eax;
}
// The solid check as the host's load code calls it: ECX the character, EBX its slot, the distance
// at the host's [ESP+14h].
uint32_t CallSolid(uint8_t* character, float distance)
{
    uint32_t eax = 0;
    __asm__ volatile(
        "sub $0x18, %%esp\n\t"
        "movl %[d], 0x14(%%esp)\n\t"
        "call *%[stub]\n\t"
        "add $0x18, %%esp"
        : "+a"(eax)
        : [stub] "r"(&NpcSolidStub), "c"(character), "b"(7), [d] "r"(distance)
        : "memory", "cc");
    return eax;
}
uint32_t HostSolid(uint8_t* character)
{
    uint32_t eax = 0;
    __asm__ volatile("movb 0x128(%%ecx), %%al" : "+a"(eax) : "c"(character) : "memory");
    return eax;
}

template <class F>
double NsPerCall(F call)
{
    Runs runs;
    for (int run = 0; run < 5; ++run) {
        const double t0 = Now();
        for (int i = 0; i < kCalls; ++i) call(i);
        runs.Add((Now() - t0) * 1e9 / kCalls);
    }
    return runs.least;
}

}  // namespace

int main()
{
    uint8_t* character = Block(0x1000);
    uint8_t* controller = MakeController(character);
    volatile uint32_t sink = 0;
    const double hostPause = NsPerCall([&](int) { sink = sink + HostPause(controller); });
    const double pause = NsPerCall([&](int) { sink = sink + CallPause(controller); });
    const double hostRaised = NsPerCall([&](int) { sink = sink + HostRaised(controller); });
    const double raised = NsPerCall([&](int) { sink = sink + CallRaised(controller); });
    const double hostSolid = NsPerCall([&](int) { sink = sink + HostSolid(character); });
    const double solid = NsPerCall([&](int) { sink = sink + CallSolid(character, 300.0f); });
    const double frameNs = 1e9 / 60.0;
    printf("host count read          %8.1f ns a call\n", hostPause);
    printf("pause check              %8.1f ns a call  (x%.1f the host's; 30 characters at 60 Hz: %.4f%% of a frame)\n",
           pause, pause / hostPause, 100.0 * 30 * pause / frameNs);
    printf("host route-state read    %8.1f ns a call\n", hostRaised);
    printf("raised-route answer      %8.1f ns a call  (x%.1f the host's; 30 characters at 60 Hz: %.4f%% of a frame)\n",
           raised, raised / hostRaised, 100.0 * 30 * raised / frameNs);
    printf("host solid byte read     %8.1f ns a call\n", hostSolid);
    printf("solid check              %8.1f ns a call  (x%.1f the host's)\n", solid, solid / hostSolid);
    return sink == 12345u ? 1 : 0;
}
