#pragma once
// The world render the entity cost benchmarks time: N placed objects in the host's WorldScene
// layout, each drawing one mesh through tPrimGroupOptimised's Display slot, and one call of the
// host's world render over them. Each program carries the host's layout, so the host's code is in
// its own image; `SetUpObjectTable` is called once before the first frame.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_clock.h"

extern "C" {
extern uint8_t host_WorldRender[];
extern uint8_t host_PrimGroup_Display[];
extern uint32_t host_vt_PrimGroup[];
}

namespace bench_world {

inline uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

struct PrimGroup {
    uint32_t vtable;
    uint8_t unused[0x10];
    uint32_t vertices;
};
struct Object {
    uint32_t vtable;
    uint32_t unused0;
    uint64_t hash;
    uint8_t unused1[0x40 - 0x10];
    PrimGroup group;
};
struct Entry {
    Object* object;
    uint32_t unused[2];
};
struct Scene {
    uint8_t unused[0x90];
    Entry* opaque;
    uint32_t opaqueCount;
    uint8_t unused1[0xA0 - 0x98];
    Object** translucent;
    uint32_t translucentCount;
};
struct CullList {
    uint8_t unused[0x34];
    uint32_t count;
};
struct Render {
    uint32_t unused;
    CullList* cull;
    Scene* scene;
};
struct TypeDescriptor {
    uint32_t typeInfoVtable, spare;
    char name[16];
};
struct Locator {
    uint32_t signature, offset, cdOffset;
    const TypeDescriptor* descriptor;
    uint32_t hierarchy;
};
inline TypeDescriptor g_type = {0, 0, ".?AVBenchDSG@@"};
inline Locator g_locator = {0, 0, 0, &g_type, 0};
inline uint32_t g_table[9];

inline __attribute__((thiscall)) void DrawObject(Object* self)
{
    using Display = void(__attribute__((thiscall)) *)(PrimGroup*);
    reinterpret_cast<Display>(reinterpret_cast<const uint32_t*>(self->group.vtable)[3])(&self->group);
}

struct World {
    std::vector<Object> objects;
    std::vector<Entry> entries;
    Scene scene{};
    CullList cull{};
    Render render{0, &cull, &scene};
    // Object i hashes to base + i.
    World(int n, uint64_t base) : objects(static_cast<size_t>(n))
    {
        for (int i = 0; i < n; ++i) {
            Object& o = objects[static_cast<size_t>(i)];
            memset(&o, 0, sizeof o);
            o.vtable = Addr(&g_table[1]);
            o.hash = base + static_cast<uint64_t>(i);
            o.group.vtable = Addr(host_vt_PrimGroup);
            o.group.vertices = 24;
            entries.push_back(Entry{&o, {}});
        }
        scene.opaque = entries.data();
        scene.opaqueCount = static_cast<uint32_t>(n);
        cull.count = 1;
    }
    // ns per object of one world render
    double Frame()
    {
        Render* r = &render;
        void* fn = host_WorldRender;
        const double t0 = Now();
        __asm__ volatile("push %%ebp\n\tcall *%[fn]\n\tpop %%ebp"
                         : "+c"(r), [fn] "+a"(fn)
                         :
                         : "ebx", "edx", "esi", "edi", "memory", "cc");
        return (Now() - t0) * 1e9 / static_cast<double>(objects.size());
    }
};

// The objects' method table: the type information's locator, the retail Display in every slot,
// the draw of one object in slot 3.
inline void SetUpObjectTable()
{
    g_table[0] = Addr(&g_locator);
    for (int i = 1; i < 9; ++i) g_table[i] = Addr(host_PrimGroup_Display);
    g_table[1 + 3] = reinterpret_cast<uint32_t>(&DrawObject);
}

}  // namespace bench_world
