// What the crash guards add to the host's teardowns and pose walks they pass through, each timed
// on the host's own code as it ships and again after InstallCollGuard, InstallEmitGuard and
// InstallPoseGuard in the same run: a collision volume with three healthy sub-volumes torn down
// (the check on the volume and on each sub-volume's own teardown, all through own-process
// reads), an emitter with three live parts destroyed (own-process reads and a page query per
// part), and a joint with two children walked (guarded reads). The program carries the host's
// layout, so these functions stand at their fixed addresses with their shipped bytes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_clock.h"
#include "standin/host/host.h"
#include "world/collguard.h"
#include "world/emitguard.h"
#include "world/pose.h"

extern "C" uint8_t host_CollisionVolume_dtor[], host_tBaseEmitter_dtor[], host_Joint_NotifyWorldModified[];
extern "C" uint32_t host_vt_CollisionVolume[], host_vt_SubVolumeList[], host_vt_tEmitterPart[];
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

using ThisCall = void(__thiscall*)(void*);

struct Volume {
    uint32_t vtable, refcount;
    uint8_t pad[0x34 - 8];
    uint32_t list;
    uint8_t rest[8];
};
struct SubList {
    uint32_t vtable, pad;
    int32_t size;
    uint32_t pad2, array;
};
Volume g_children[3], g_volume;
SubList g_list;
uint32_t g_array[3];

struct Part {
    uint32_t vtable, releases;
};
Part g_parts[3];
uint8_t g_emitter[0x120];

struct Joint {
    uint32_t head[3];
    int32_t count;
    uint32_t array;
    uint8_t pad[0xBC - 0x14];
    uint32_t flags;
};
Joint g_root, g_leaves[2];
uint32_t g_leafArray[2];

void Build()
{
    for (int i = 0; i < 3; ++i) {
        g_children[i].vtable = reinterpret_cast<uint32_t>(host_vt_CollisionVolume);
        g_array[i] = reinterpret_cast<uint32_t>(&g_children[i]);
        g_parts[i].vtable = reinterpret_cast<uint32_t>(host_vt_tEmitterPart);
    }
    g_list = {reinterpret_cast<uint32_t>(host_vt_SubVolumeList), 0, 3, 0, reinterpret_cast<uint32_t>(g_array)};
    g_volume.vtable = reinterpret_cast<uint32_t>(host_vt_CollisionVolume);
    g_volume.list = reinterpret_cast<uint32_t>(&g_list);
    const uint32_t offsets[3] = {0x10, 0x14, 0x118};
    for (int i = 0; i < 3; ++i) {
        Part* p = &g_parts[i];
        memcpy(g_emitter + offsets[i], &p, 4);
    }
    g_leafArray[0] = reinterpret_cast<uint32_t>(&g_leaves[0]);
    g_leafArray[1] = reinterpret_cast<uint32_t>(&g_leaves[1]);
    g_root.count = 2;
    g_root.array = reinterpret_cast<uint32_t>(g_leafArray);
}

// Microseconds a call of `fn` on `self`, the least of five runs of `n`.
Runs Time(const void* fn, void* self, int n)
{
    Runs r;
    for (int run = 0; run < 5; ++run) {
        const double t0 = Now();
        for (int i = 0; i < n; ++i) reinterpret_cast<ThisCall>(const_cast<void*>(fn))(self);
        r.Add((Now() - t0) * 1e6 / n);
    }
    return r;
}

struct Figures {
    Runs volume, emitter, joint;
};
Figures Measure(int n)
{
    return {Time(host_CollisionVolume_dtor, &g_volume, n), Time(host_tBaseEmitter_dtor, g_emitter, n),
            Time(host_Joint_NotifyWorldModified, &g_root, n * 100)};
}

void Print(const char* what, const Runs& shipped, const Runs& guarded)
{
    printf("%s: shipped %.2f us [%.2f-%.2f], guarded %.2f us [%.2f-%.2f], %.1fx\n", what, shipped.least, shipped.least,
           shipped.most, guarded.least, guarded.least, guarded.most, guarded.least / shipped.least);
}

}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? atoi(argv[1]) : 200;
    Build();
    const Figures shipped = Measure(n);
    InstallCollGuard();
    InstallEmitGuard();
    InstallPoseGuard();
    if (host_CollisionVolume_dtor[0] != 0xE9 || host_tBaseEmitter_dtor[0] != 0xE9 ||
        host_Joint_NotifyWorldModified[0] != 0xE9) {
        printf("a guard did not go in\n");
        return 1;
    }
    const Figures guarded = Measure(n);
    Print("a collision volume of three torn down", shipped.volume, guarded.volume);
    Print("an emitter of three parts destroyed", shipped.emitter, guarded.emitter);
    Print("a joint of two children walked", shipped.joint, guarded.joint);
    return 0;
}
