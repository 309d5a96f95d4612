// What the billboard guard adds to the host's code it passes through: a quad appended to a batch
// slot (through the quad-capacity stub) and a render batch's walk of three groups (through the
// purge, owner and append stubs), each timed on the host's own code as it ships and again after
// InstallBbGuard in the same run. The program carries the host's layout, so these functions
// stand at their fixed addresses with their shipped bytes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_clock.h"
#include "standin/host/host.h"
#include "world/bbguard.h"

extern "C" void __cdecl host_BillboardSlot_AddQuad(void* slot, const void* quad);
extern "C" void __cdecl standin_WalkBillboardBatch(void* batch, uint32_t value);
extern "C" uint32_t host_vt_tBillboardQuadGroup[], host_vt_tBillboardBatch[], host_vt_StaticEntityDSG[];
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

struct Slot {
    uint32_t vtable;
    uint8_t other[0x20];
    uint32_t capacity, count;
    uint8_t* quads;
};
struct Owner {
    uint32_t vtable, other, key[2];
};
struct Group {
    uint32_t vtable, other[3];
    Owner* owner;
    uint32_t setUp, rest[4];
};
struct Batch {
    uint32_t vtable, count;
    uint32_t* groups;
};

Slot g_slot;
Owner g_owners[4];
Group g_groups[4];
uint32_t g_array[4];
Batch g_batch;

// Nanoseconds a quad appended, 1000 into a slot of 2048 before it is emptied again.
double QuadNs(int quads)
{
    uint8_t quad[92] = {};
    const double t0 = Now();
    for (int i = 0; i < quads; ++i) {
        if (i % 1000 == 0) g_slot.count = 0;
        host_BillboardSlot_AddQuad(&g_slot, quad);
    }
    return (Now() - t0) * 1e9 / quads;
}

// Nanoseconds a walk of three live groups and the append of a fourth.
double WalkNs(int walks)
{
    const double t0 = Now();
    for (int i = 0; i < walks; ++i) {
        g_batch.count = 3;
        standin_WalkBillboardBatch(&g_batch, 7);
    }
    return (Now() - t0) * 1e9 / walks;
}

struct Figures {
    Runs quad, walk;
};

Figures Measure(int calls)
{
    Figures f;
    for (int run = 0; run < 5; ++run) {
        f.quad.Add(QuadNs(calls));
        f.walk.Add(WalkNs(calls / 4));
    }
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 200000;
    g_slot.capacity = 2048;
    g_slot.quads = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2048 * 92, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    for (int i = 0; i < 4; ++i) {
        g_owners[i].vtable = reinterpret_cast<uint32_t>(host_vt_StaticEntityDSG);
        g_groups[i].vtable = reinterpret_cast<uint32_t>(host_vt_tBillboardQuadGroup);
        g_groups[i].owner = &g_owners[i];
        g_array[i] = reinterpret_cast<uint32_t>(&g_groups[i]);
    }
    g_batch = {reinterpret_cast<uint32_t>(host_vt_tBillboardBatch), 3, g_array};
    const Figures shipped = Measure(calls);
    InstallBbGuard();
    const Figures guarded = Measure(calls);
    printf("a quad appended: shipped %.2f ns [%.2f-%.2f], guarded %.2f ns [%.2f-%.2f], %+.2f ns\n", shipped.quad.least,
           shipped.quad.least, shipped.quad.most, guarded.quad.least, guarded.quad.least, guarded.quad.most,
           guarded.quad.least - shipped.quad.least);
    printf("a batch walk (3 groups, 1 append): shipped %.2f ns [%.2f-%.2f], guarded %.2f ns [%.2f-%.2f], %+.2f ns\n",
           shipped.walk.least, shipped.walk.least, shipped.walk.most, guarded.walk.least, guarded.walk.least,
           guarded.walk.most, guarded.walk.least - shipped.walk.least);
    return 0;
}
