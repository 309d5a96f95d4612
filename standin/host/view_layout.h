#pragma once
// The host's layouts of what its view tests (view.cpp): placed objects and the visible-list
// tree whose five loops send them through WorldScene::IsSphereInCone (image.S). Shared with the
// programs that carry the host's layout and build such objects themselves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" uint8_t host_WorldScene_ctor[];
extern "C" uint8_t host_BuildVisibleList[];

namespace view {

// A placed object: its method table, the 64-bit hash of its name at +8, its sphere (position at
// +0x54, radius at +0x60) and the visible-list build's answer at +0x64.
struct Placed {
    uint32_t vtable;
    uint32_t unused0;
    uint32_t nameLow, nameHigh;
    uint8_t unused1[0x54 - 0x10];
    float position[3];
    float radius;
    uint32_t visible;
};
static_assert(offsetof(Placed, nameLow) == 0x08 && offsetof(Placed, position) == 0x54);
static_assert(offsetof(Placed, radius) == 0x60 && offsetof(Placed, visible) == 0x64);

inline uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The host's own 64-bit name hash: h = h * 65599, then h ^= each byte.
inline uint64_t NameHash(const char* text)
{
    uint64_t h = 0;
    for (const char* p = text; *p; ++p) h = h * 65599 ^ static_cast<uint8_t>(*p);
    return h;
}

// An object of the class whose method table is `vtable`, on the view's axis (the eye at the
// origin looking down +z) at `distance`.
inline Placed MakePlaced(const uint32_t* vtable, const char* name, float radius, float distance)
{
    Placed p{};
    p.vtable = vtable ? Addr(vtable) : 0;
    const uint64_t h = NameHash(name);
    p.nameLow = static_cast<uint32_t>(h), p.nameHigh = static_cast<uint32_t>(h >> 32);
    p.position[2] = distance;
    p.radius = radius;
    return p;
}

// The WorldScene constructor, thiscall, on `scene` (0x100 bytes).
inline void ConstructWorldScene(void* scene)
{
    void* fn = host_WorldScene_ctor;
    __asm__ volatile("call *%[fn]" : "+c"(scene) : [fn] "S"(fn) : "eax", "edx", "memory", "cc");
}

// One tree node; its element, the second of its tree's, holds five entity lists (a pointer to
// object pointers, a count) at the offsets the five visible-list loops walk, in their order.
struct Tree {
    static constexpr uint32_t kListOffsets[5] = {0x10, 0x60, 0x70, 0x40, 0x20};
    uint8_t element[0x80] = {};
    uint8_t* elements[2] = {nullptr, element};
    uint32_t tree[3] = {0, 0, 0};  // +8: its elements
    uint8_t node[0x40] = {};       // +0x20: its tree; +0x3C: its element's index
    std::vector<Placed*> lists[5];

    Tree()
    {
        tree[2] = Addr(elements);
        Put(node, 0x20, Addr(tree));
        Put(node, 0x3C, 1);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    static void Put(uint8_t* at, uint32_t offset, uint32_t v) { memcpy(at + offset, &v, 4); }
    void Add(int list, Placed* p)
    {
        lists[list].push_back(p);
        Publish(list);
    }
    void Set(int list, const std::vector<Placed*>& objects)
    {
        lists[list] = objects;
        Publish(list);
    }
    void Publish(int list)
    {
        Put(element, kListOffsets[list], Addr(lists[list].data()));
        Put(element, kListOffsets[list] + 4, static_cast<uint32_t>(lists[list].size()));
    }
    // The host's visible-list build with `scene` as the owner.
    void Build(void* scene) { reinterpret_cast<void(__cdecl*)(void*, void*)>(host_BuildVisibleList)(scene, node); }
};

}  // namespace view
