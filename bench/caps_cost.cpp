// What the raised capacities add to the host's code they pass through: SoundCluster::AddResource's
// slot loop (every pass of a full group's loop goes through the full check) and
// UpdateIntersection (its add through the list stub) and the LoadingManager's queue (a request
// queued and taken, through ten of its entry sites), each timed on the host's own code as it
// ships and again after InstallCaps, InstallCapsLate and the queue's move in the same run; then
// TickCaps a frame once the queue has moved. The program carries the host's layout, so these
// functions stand at their fixed addresses with their shipped bytes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_clock.h"
#include "standin/host/host.h"
#include "world/caps.h"

extern "C" uint8_t host_SoundCluster_AddResource[], host_UpdateIntersection[];
extern "C" uint8_t host_LoadingManager_QueueRequest[], host_LoadingManager_TakeNext[];
extern "C" uint32_t host_LoadingManager;
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

struct SoundGroup {
    uint8_t unused[0x14];
    uint32_t slots[80];
};
SoundGroup g_group;
uint8_t g_owner[0x44 + 5 * 4 + 64];

void AddResource(uint32_t key)
{
    void* fn = host_SoundCluster_AddResource;
    void* group = &g_group;
    __asm__ volatile("push %[key]\n call *%[fn]" : "+S"(group) : [fn] "D"(fn), [key] "r"(key) : "eax", "ecx", "edx", "memory", "cc");
}

void UpdateIntersection(uint32_t* count, uint32_t intersection)
{
    void* fn = host_UpdateIntersection;
    uint32_t owner = reinterpret_cast<uint32_t>(g_owner);
    __asm__ volatile("push %%ebx\n mov %%ecx, %%ebx\n call *%[fn]\n pop %%ebx"
                     : "+a"(intersection), "+c"(owner)
                     : [fn] "D"(fn), "S"(count)
                     : "edx", "memory", "cc");
}

// Nanoseconds a pass of a full group's slot loop: each call tries all 80 slots and is refused.
double SlotPassNs(int calls)
{
    for (uint32_t& s : g_group.slots) s = 1;
    const double t0 = Now();
    for (int i = 0; i < calls; ++i) AddResource(0xAB000000u + static_cast<uint32_t>(i));
    return (Now() - t0) * 1e9 / (static_cast<double>(calls) * 80);
}

// Nanoseconds a call, five intersections a frame (below either limit), each listed and updated.
double IntersectionCallNs(int frames)
{
    const double t0 = Now();
    for (int f = 0; f < frames; ++f) {
        uint32_t listed = 0;
        for (uint32_t i = 0; i < 5; ++i) UpdateIntersection(&listed, 0x1000u + i);
    }
    return (Now() - t0) * 1e9 / (static_cast<double>(frames) * 5);
}

// The LoadingManager, above the image as the game's heap puts it.
void* g_manager;

// Nanoseconds a request queued and taken again: QueueRequest passes three entry sites, TakeNext
// seven.
double QueueOperationNs(int operations)
{
    using Queue = uint32_t(__thiscall*)(void*, const char*);
    using Take = uint32_t(__thiscall*)(void*);
    const auto queue = reinterpret_cast<Queue>(host_LoadingManager_QueueRequest);
    const auto take = reinterpret_cast<Take>(host_LoadingManager_TakeNext);
    const double t0 = Now();
    for (int i = 0; i < operations; ++i) {
        queue(g_manager, "art\\l1z1.p3d");
        take(g_manager);
    }
    return (Now() - t0) * 1e9 / operations;
}

struct Figures {
    Runs pass, call, queue;
};

Figures Measure(int calls, int frames)
{
    Figures f;
    for (int run = 0; run < 5; ++run) {
        f.pass.Add(SlotPassNs(calls));
        f.call.Add(IntersectionCallNs(frames));
        f.queue.Add(QueueOperationNs(calls));
    }
    return f;
}

// Nanoseconds a frame of TickCaps with nothing refused, once the queue has moved.
double TickNs(int frames)
{
    Runs r;
    for (int run = 0; run < 5; ++run) {
        const double t0 = Now();
        for (int i = 0; i < frames; ++i) TickCaps();
        r.Add((Now() - t0) * 1e9 / frames);
    }
    return r.least;
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 200000;
    const int frames = calls;
    g_manager = VirtualAlloc(nullptr, 0x73B0, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
    host_LoadingManager = reinterpret_cast<uint32_t>(g_manager);
    const Figures shipped = Measure(calls, frames);
    InstallCaps();
    TickCaps();
    if (!IsSoundGroupWatchOn() || !InstallCapsLate() || GetLoadingQueueCapacity() == 200) {
        printf("the sound-group watch, the intersection list or the queue's move did not go in\n");
        return 1;
    }
    const Figures patched = Measure(calls, frames);
    printf("AddResource slot loop, a pass: shipped %.2f ns [%.2f-%.2f], watched %.2f ns [%.2f-%.2f], %+.2f ns\n",
           shipped.pass.least, shipped.pass.least, shipped.pass.most, patched.pass.least, patched.pass.least,
           patched.pass.most, patched.pass.least - shipped.pass.least);
    printf("UpdateIntersection, a call: shipped %.2f ns [%.2f-%.2f], own list %.2f ns [%.2f-%.2f], %+.2f ns\n",
           shipped.call.least, shipped.call.least, shipped.call.most, patched.call.least, patched.call.least,
           patched.call.most, patched.call.least - shipped.call.least);
    printf("a request queued and taken: shipped %.2f ns [%.2f-%.2f], moved %.2f ns [%.2f-%.2f], %+.2f ns (%+.2f ns an "
           "entry site)\n",
           shipped.queue.least, shipped.queue.least, shipped.queue.most, patched.queue.least, patched.queue.least,
           patched.queue.most, patched.queue.least - shipped.queue.least, (patched.queue.least - shipped.queue.least) / 10);
    printf("TickCaps, a frame after the move: %.2f ns\n", TickNs(frames));
    printf("refused by the groups: %u\n", GetSoundsRefusedByGroups());
    return 0;
}
