// The stand-in's landmark world: a spatial tree whose nodes the host's visible-list build lists
// when their entities pass the cone test, and a draw that draws only the entities of listed
// nodes. The level's WorldScene owns the visible list: +8 its visible count, +0xC the visible
// array (room for the node count), +0x28 the tree's node array (nodes of 0xCC bytes, each with
// its box at +172 minimum x, y, z and +184 maximum), +0x34 the node count. Every frame the host
// empties the list and runs the build (0x49C0F0) once per node; each listed node's entities are
// then drawn through InstStatEntityDSG's draw (0x4A1020), which counts them. Entities carry
// their 64-bit UID (the name hash of their name) at +8, mpSpatialNode (the node
// WorldScene::Place registered them in) at +36 and their centre at +84 (+40 for chunk
// 0x3F00000), their cone sphere at +0x54 (radius +0x60); they go through the host's
// entity-chunk loader at the level's first frame.
//
// The world (eye at the origin, mDrawDist as the WorldScene has it): node 0 the root, a box of
// +-60000 round the origin; nodes 1..11 each hold one entity "fillerN" at (10N, 0, 100); node
// 12 holds "landmark" at (120, 0, 100); node 13 is the box round "unplaced" at (130, 0, 100),
// which the host never placed (mpSpatialNode 0); node 14 the box round "offnode" at
// (140, 0, 100), whose mpSpatialNode lies 4 bytes past node 14's start; node 15 holds "far" at
// (0, 0, 50000); node 16 "big" (radius 50) and node 17 "small" (radius 49.9), both at
// (0, 0, 40000); then the nested boxes round the point (0, 0, 150): root and the nodes from 18
// on, each smaller than the one before (--nested K: K boxes contain the point, root included).
// Leaf boxes are +-5 round their entity.
//
// Options:
//   --landmarks             the landmark world, from the level's first frame
//   --nested K              K nested boxes contain the point (default 3)
//   --corridor N:M:NAME     frames N..M the cull drops that entity (it takes no part in its
//                           node's cone test)
//   --spatial-rebuild F     before frame F's cull the tree gets a new node array (the old one
//                           stays allocated; a listed pointer into it is stale)
//   --world-spheres         the world spheres and the guts: a container of four spheres
//                           ("ws0".."ws3", UIDs their name hashes, dwords 0x5100..0x5103 at +8);
//                           before frame 4 every entity joins the guts (AddGuts, 0x4AAED0),
//                           frame 6 activates ws0, ws1, ws2 (0x4AB470), frame 8 deactivates ws1
//                           (0x4AB4D0), frame 10 takes "landmark" out of the guts (RemoveGuts,
//                           0x4AB1C0), frame 11 puts it back, frame 12 activates ws3
//   --alt-hold-site S       the host's bytes at one site of the hold as another build has them,
//                           doing the same, before the video library loads: draw (0x4A1020, mov
//                           esi, ecx as 89 CE), visible (0x49C0F0, mov ebp, esp as 89 E5), cone
//                           (0x49B7B0, sub esp, 0x1C as add esp, -0x1C; the flags it leaves are
//                           set again by the test that follows), tree (0x49B3D0, the store of 0
//                           as and dword [eax+4], 0), wsact and wsdeact (0x4AB470, 0x4AB4D0, mov
//                           ebp, esp as 89 E5), addguts (0x4AAED0, the load with a 32-bit
//                           displacement) or removeguts (0x4AB1C0, push -1 as a long push)
// Every frame of the landmark world the host builds its spatial tree (0x49B3D0, EAX the tree:
// +4 the nodes it counted, +8 the element array, +36 the node array, +48 the node count, +52
// its flags 0x00000003) before the cull.
//   --vehicles N:KINDS[@F]  from frame F (default 1: from the start) VehicleCentral (0x6C84D8, this scenario's
//                           own, made at the first such frame) holds N vehicles in its 30 slots from +180, the
//                           kind at each vehicle's +164 taken in turn from the digits of KINDS
//                           (0 user, 1 AI, 2 traffic, 3 another); repeatable
// Record lines: "vehicles" (frame, count) at each change, "landmark_sites" (the bytes at the eight sites, at the end),
// "landmark_world" (node array, count, the WorldScene, the tree, its element array), "landmark_tree" each frame (the
// tree's count at +4 after the build), "wsphere_op" for each call of the four (frame, op, the sphere or entity, the
// active spheres after it and their dwords, the guts count after it), "landmark_frame" each frame
// (the listed node indices, the stale pointers listed, the visible count, the names drawn, the
// cone tests the host ran, the WorldScene's +0x70), "landmark_rebuild", "landmark_end" (the
// draws per entity).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "view_layout.h"

extern "C" {
extern uint32_t host_cone_tests;
extern uint8_t host_InstStatEntityDSG_Draw[];
extern uint8_t host_BuildVisibleList[];
extern uint8_t host_IsSphereInCone[];
extern uint8_t host_BuildSpatialTree[];
extern uint8_t host_AddGuts[];
extern uint8_t host_RemoveGuts[];
extern uint8_t host_ActivateWorldSphere[];
extern uint8_t host_DeactivateWorldSphere[];
extern uint32_t host_VehicleCentral;
}

namespace {

constexpr uint32_t kNodeSize = 0xCC;
constexpr uint32_t kStaticChunk = 0x3F00000;
constexpr uint32_t kOtherChunk = 0x3F00001;

struct Entity {
    const char* name;
    int node;      // the node it is registered in; -1 never placed
    int boxNode;   // the node whose box is built round it
    float centre[3];
    float radius;
    uint32_t offset;  // added to its mpSpatialNode
};

struct Corridor {
    int from, to;
    std::string name;
};

struct VehicleSet {
    int frame, count;
    std::string kinds;
};

struct State {
    std::vector<VehicleSet> vehicleSets;
    uint8_t* central = nullptr;
    uint8_t* vehicles[30] = {};
    bool on = false;
    int nested = 3;
    std::vector<Corridor> corridors;
    int rebuildAt = 0;
    bool built = false;
    std::vector<Entity> entities;
    std::vector<uint8_t*> objects;  // host layout, view::Placed with +36 and +40
    uint8_t* nodes = nullptr;
    uint32_t nodeCount = 0;
    uint32_t* visible = nullptr;
    uint8_t* tree = nullptr;       // +4 counted, +8 the element array, +36 nodes, +48 count, +52 flags
    bool worldSpheres = false;
    uint8_t* container = nullptr;  // the world spheres and the guts
    uint8_t* spheres[4] = {};
    uint8_t** elements = nullptr;  // one element per node
    std::vector<std::vector<uint32_t>> lists;  // per node: the objects its cull tests
};

State g;

uint32_t A(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void* Alloc(size_t n)
{
    return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
}

void Put(uint8_t* at, uint32_t offset, uint32_t v)
{
    memcpy(at + offset, &v, 4);
}

void PutF(uint8_t* at, uint32_t offset, float v)
{
    memcpy(at + offset, &v, 4);
}

uint32_t Get(const uint8_t* at, uint32_t offset)
{
    uint32_t v;
    memcpy(&v, at + offset, 4);
    return v;
}

void SetBox(uint8_t* node, const float c[3], float half)
{
    for (int a = 0; a < 3; ++a) {
        PutF(node, 172 + 4 * a, c[a] - half);
        PutF(node, 184 + 4 * a, c[a] + half);
    }
}

// A node array: boxes, and the link to the element that holds the node's cull list.
uint8_t* MakeNodes()
{
    auto* nodes = static_cast<uint8_t*>(Alloc(g.nodeCount * kNodeSize));
    const float origin[3] = {0, 0, 0}, point[3] = {0, 0, 150};
    SetBox(nodes, origin, 60000);
    for (const Entity& e : g.entities) SetBox(nodes + e.boxNode * kNodeSize, e.centre, 5);
    for (int k = 1; k < g.nested; ++k) SetBox(nodes + (17 + k) * kNodeSize, point, static_cast<float>(g.nested - k + 1));
    for (uint32_t i = 0; i < g.nodeCount; ++i) {
        Put(nodes + i * kNodeSize, 0x20, A(g.tree));
        Put(nodes + i * kNodeSize, 0x3C, i);
    }
    return nodes;
}

void PlaceEntities()
{
    for (size_t i = 0; i < g.entities.size(); ++i) {
        const Entity& e = g.entities[i];
        Put(g.objects[i], 36, e.node < 0 ? 0 : A(g.nodes + e.node * kNodeSize) + e.offset);
    }
}

void Build()
{
    g.entities = {};
    char names[11][12];
    for (int i = 1; i <= 11; ++i) {
        snprintf(names[i - 1], sizeof names[i - 1], "filler%d", i);
        g.entities.push_back({names[i - 1], i, i, {10.0f * i, 0, 100}, 1, 0});
    }
    static char fillers[11][12];
    memcpy(fillers, names, sizeof fillers);
    for (int i = 0; i < 11; ++i) g.entities[static_cast<size_t>(i)].name = fillers[i];
    g.entities.push_back({"landmark", 12, 12, {120, 0, 100}, 1, 0});
    g.entities.push_back({"unplaced", -1, 13, {130, 0, 100}, 1, 0});
    g.entities.push_back({"offnode", 14, 14, {140, 0, 100}, 1, 4});
    g.entities.push_back({"far", 15, 15, {0, 0, 50000}, 1, 0});
    g.entities.push_back({"big", 16, 16, {0, 0, 40000}, 50, 0});
    g.entities.push_back({"small", 17, 17, {0, 0, 40000}, 49.9f, 0});
    g.nodeCount = 18 + static_cast<uint32_t>(g.nested - 1);
    g.tree = static_cast<uint8_t*>(Alloc(0x40));
    g.elements = static_cast<uint8_t**>(Alloc(g.nodeCount * sizeof(uint8_t*)));
    for (uint32_t i = 0; i < g.nodeCount; ++i) g.elements[i] = static_cast<uint8_t*>(Alloc(0x80));
    Put(g.tree, 8, A(g.elements));
    g.lists.assign(g.nodeCount, {});
    g.nodes = MakeNodes();
    Put(g.tree, 36, A(g.nodes));
    Put(g.tree, 48, g.nodeCount);
    Put(g.tree, 52, 3);
    g.visible = static_cast<uint32_t*>(Alloc(g.nodeCount * 4 + 64));
    for (const Entity& e : g.entities) {
        auto* o = static_cast<uint8_t*>(Alloc(0x80));
        const view::Placed p = view::MakePlaced(nullptr, e.name, e.radius, 0);
        memcpy(o, &p, sizeof p);
        // The cone sphere's centre, and the centre of every chunk but 0x3F00000 (whose +40 stays 0).
        memcpy(o + 0x54, e.centre, 12);
        Put(o, 4, 0);  // its draws
        g.objects.push_back(o);
    }
    PlaceEntities();
    uint8_t* scene = LevelWorldScene();
    Record("landmark_world nodes=%08X count=%u scene=%08X tree=%08X list=%08X", A(g.nodes), g.nodeCount, A(scene),
           A(g.tree), A(g.elements));
    if (g.worldSpheres) {
        g.container = static_cast<uint8_t*>(Alloc(0x200));
        auto* array = static_cast<uint8_t**>(Alloc(4 * sizeof(uint8_t*)));
        for (uint32_t i = 0; i < 4; ++i) {
            char name[8];
            snprintf(name, sizeof name, "ws%u", i);
            const uint64_t h = view::NameHash(name);
            g.spheres[i] = static_cast<uint8_t*>(Alloc(0x40));
            Put(g.spheres[i], 8, 0x5100 + i);
            Put(g.spheres[i], 0x10, static_cast<uint32_t>(h));
            Put(g.spheres[i], 0x14, static_cast<uint32_t>(h >> 32));
            array[i] = g.spheres[i];
        }
        Put(g.container, 0x40, 4);
        Put(g.container, 0x44, A(array));
        Put(g.container, 0x48, 0);
        Put(g.container, 0x4C, A(Alloc(64 * 4)));
    }
    for (size_t i = 0; i < g.entities.size(); ++i) LevelLoadEntity(g.objects[i], kOtherChunk);
    (void)kStaticChunk;
}

bool InCorridor(int frame, const char* name)
{
    for (const Corridor& c : g.corridors)
        if (frame >= c.from && frame <= c.to && c.name == name) return true;
    return false;
}

void Draw(uint8_t* entity)
{
    void* fn = host_InstStatEntityDSG_Draw;
    __asm__ volatile("call *%[fn]" : "+c"(entity) : [fn] "S"(fn) : "eax", "edx", "memory", "cc");
}

// The tree's build with EAX the tree; the answer is what it counted.
uint32_t BuildTree()
{
    void* fn = host_BuildSpatialTree;
    uint8_t* tree = g.tree;
    __asm__ volatile("call *%[fn]" : "+a"(tree) : [fn] "r"(fn) : "ecx", "edx", "memory", "cc");
    return Get(g.tree, 4);
}

// One thiscall on the container with one or two stack arguments, which the callee pops.
void CallContainer(void* fn, uint32_t a)
{
    uint8_t* container = g.container;
    __asm__ volatile("push %[a]\n\tcall *%[fn]" : "+c"(container) : [a] "r"(a), [fn] "r"(fn) : "eax", "edx", "memory", "cc");
}

void CallContainer2(void* fn, uint32_t a, uint32_t b)
{
    uint8_t* container = g.container;
    __asm__ volatile("push %[b]\n\tpush %[a]\n\tcall *%[fn]"
                     : "+c"(container)
                     : [a] "r"(a), [b] "r"(b), [fn] "r"(fn)
                     : "eax", "edx", "memory", "cc");
}

void RecordSphereOp(int frame, const char* op, const char* name)
{
    std::string ids;
    int active = 0;
    for (uint8_t* sphere : g.spheres) {
        if (!sphere[0x28]) continue;
        active += 1;
        char id[12];
        snprintf(id, sizeof id, "%08X", Get(sphere, 8));
        ids += (ids.empty() ? "" : ",") + std::string(id);
    }
    Record("wsphere_op frame=%d op=%s name=%s active=%d ids=%s guts=%u", frame, op, name, active,
           ids.empty() ? "-" : ids.c_str(), Get(g.container, 0x48));
}

void Sphere(int frame, bool activate, int index)
{
    void* fn = activate ? host_ActivateWorldSphere : host_DeactivateWorldSphere;
    CallContainer2(fn, Get(g.spheres[index], 0x10), Get(g.spheres[index], 0x14));
    char name[8];
    snprintf(name, sizeof name, "ws%d", index);
    RecordSphereOp(frame, activate ? "activate" : "deactivate", name);
}

void Guts(int frame, bool add, size_t entity)
{
    CallContainer(add ? host_AddGuts : host_RemoveGuts, A(g.objects[entity]));
    RecordSphereOp(frame, add ? "addguts" : "removeguts", g.entities[entity].name);
}

size_t EntityNamed(const char* name)
{
    for (size_t i = 0; i < g.entities.size(); ++i)
        if (!strcmp(g.entities[i].name, name)) return i;
    return 0;
}

void WorldSpheresFrame(int frame)
{
    if (!g.worldSpheres || !g.container) return;
    if (frame == 4)
        for (size_t i = 0; i < g.entities.size(); ++i) Guts(frame, true, i);
    if (frame == 6)
        for (int i = 0; i < 3; ++i) Sphere(frame, true, i);
    if (frame == 8) Sphere(frame, false, 1);
    if (frame == 10) Guts(frame, false, EntityNamed("landmark"));
    if (frame == 11) Guts(frame, true, EntityNamed("landmark"));
    if (frame == 12) Sphere(frame, true, 3);
}

struct Site {
    const char* name;
    uint8_t* at;
    uint8_t alt[11];
    size_t length;
};

const Site kSites[] = {
    {"draw", host_InstStatEntityDSG_Draw, {0x56, 0x89, 0xCE, 0x8B, 0x06}, 5},
    {"visible", host_BuildVisibleList, {0x55, 0x89, 0xE5, 0x83, 0xE4, 0xF8}, 6},
    {"cone", host_IsSphereInCone, {0x8A, 0x47, 0x70, 0x83, 0xC4, 0xE4}, 6},
    {"tree", host_BuildSpatialTree, {0x8B, 0x48, 0x30, 0x49, 0x83, 0x60, 0x04, 0x00, 0x90, 0x90, 0x90}, 11},
    {"wsact", host_ActivateWorldSphere, {0x55, 0x89, 0xE5, 0x83, 0xE4, 0xF8}, 6},
    {"wsdeact", host_DeactivateWorldSphere, {0x55, 0x89, 0xE5, 0x83, 0xE4, 0xF8}, 6},
    {"addguts", host_AddGuts, {0x53, 0x8B, 0x9C, 0x24, 0x08, 0x00, 0x00, 0x00}, 8},
    {"removeguts", host_RemoveGuts, {0x68, 0xFF, 0xFF, 0xFF, 0xFF, 0x68, 0xE8, 0x2F, 0x5E, 0x00}, 10},
};

void WriteAltSite(const char* name)
{
    for (const Site& site : kSites) {
        if (strcmp(site.name, name)) continue;
        DWORD old = 0;
        VirtualProtect(site.at, site.length, PAGE_EXECUTE_READWRITE, &old);
        memcpy(site.at, site.alt, site.length);
        VirtualProtect(site.at, site.length, old, &old);
        FlushInstructionCache(GetCurrentProcess(), site.at, site.length);
    }
}

}  // namespace

static void SetVehicles(int frame)
{
    for (const VehicleSet& v : g.vehicleSets) {
        if (v.frame != frame) continue;
        if (!g.central) {
            g.central = static_cast<uint8_t*>(Alloc(0x200));
            for (auto& vehicle : g.vehicles) vehicle = static_cast<uint8_t*>(Alloc(0x100));
            host_VehicleCentral = A(g.central);
        }
        for (int i = 0; i < 30; ++i) {
            const uint32_t kind = static_cast<uint32_t>(v.kinds[static_cast<size_t>(i) % v.kinds.size()] - '0');
            Put(g.vehicles[i], 164, kind == 3 ? 7 : kind);
            Put(g.central, 180 + 4 * static_cast<uint32_t>(i), i < v.count ? A(g.vehicles[i]) : 0);
        }
        Record("vehicles frame=%d count=%d", frame, v.count);
    }
}

void LandmarksOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (!strcmp(a, "--landmarks")) {
            g.on = true;
        } else if (!strcmp(a, "--nested")) {
            g.nested = atoi(next), ++i;
            if (g.nested < 1) g.nested = 1;
            if (g.nested > 200) g.nested = 200;
        } else if (!strcmp(a, "--corridor")) {
            int from = 0, to = 0, at = 0;
            if (sscanf(next, "%d:%d:%n", &from, &to, &at) == 2 && at > 0) g.corridors.push_back({from, to, next + at});
            ++i;
        } else if (!strcmp(a, "--world-spheres")) {
            g.worldSpheres = true;
        } else if (!strcmp(a, "--spatial-rebuild")) {
            g.rebuildAt = atoi(next), ++i;
        } else if (!strcmp(a, "--vehicles")) {
            VehicleSet v{1, 0, "1"};
            int at = 0;
            if (sscanf(next, "%d:%n", &v.count, &at) == 1 && at > 0) {
                std::string rest = next + at;
                const size_t sign = rest.find('@');
                if (sign != std::string::npos) v.frame = atoi(rest.c_str() + sign + 1), rest.resize(sign);
                if (!rest.empty()) v.kinds = rest;
                if (v.count > 30) v.count = 30;
                g.vehicleSets.push_back(v);
            }
            ++i;
        } else if (!strcmp(a, "--alt-hold-site")) {
            WriteAltSite(next), ++i;
        }
    }
    // The first frame's vehicles stand before the video library loads: its first look sees them.
    for (VehicleSet& v : g.vehicleSets)
        if (v.frame <= 1) v.frame = 0;
    SetVehicles(0);
}

void LandmarksFrame(int frame)
{
    SetVehicles(frame);
    if (!g.on || !LevelHasStarted()) return;
    uint8_t* scene = LevelWorldScene();
    if (!g.built) {
        g.built = true;
        Build();
    }
    if (frame == g.rebuildAt) {
        g.nodes = MakeNodes();
        Put(g.tree, 36, A(g.nodes));
        PlaceEntities();
        Record("landmark_rebuild frame=%d nodes=%08X", frame, A(g.nodes));
    }
    Record("landmark_tree frame=%d n=%u", frame, BuildTree());
    WorldSpheresFrame(frame);
    // The cull's input: each node's entities, but one a corridor drops.
    for (uint32_t n = 0; n < g.nodeCount; ++n) g.lists[n].clear();
    for (size_t i = 0; i < g.entities.size(); ++i) {
        const Entity& e = g.entities[i];
        if (e.node < 0 || InCorridor(frame, e.name)) continue;
        g.lists[static_cast<size_t>(e.node)].push_back(A(g.objects[i]));
    }
    for (uint32_t n = 0; n < g.nodeCount; ++n) {
        Put(g.elements[n], 0x10, A(g.lists[n].data()));
        Put(g.elements[n], 0x14, static_cast<uint32_t>(g.lists[n].size()));
    }
    Put(scene, 0x08, 0);
    Put(scene, 0x0C, A(g.visible));
    Put(scene, 0x28, A(g.nodes));
    Put(scene, 0x34, g.nodeCount);
    const uint32_t testsBefore = host_cone_tests;
    for (uint32_t n = 0; n < g.nodeCount; ++n)
        reinterpret_cast<void(__cdecl*)(void*, void*)>(host_BuildVisibleList)(scene, g.nodes + n * kNodeSize);
    const uint32_t count = Get(scene, 0x08);
    std::string listed, drawn;
    int stale = 0;
    const uint32_t shown = count <= g.nodeCount + 16 ? count : g.nodeCount + 16;
    for (uint32_t i = 0; i < shown; ++i) {
        const uint32_t node = g.visible[i];
        const uint32_t base = A(g.nodes);
        if (node < base || node >= base + g.nodeCount * kNodeSize || (node - base) % kNodeSize) {
            stale += 1;
            continue;
        }
        const int index = static_cast<int>((node - base) / kNodeSize);
        listed += (listed.empty() ? "" : ",") + std::to_string(index);
        for (size_t e = 0; e < g.entities.size(); ++e) {
            if (g.entities[e].node != index) continue;
            Draw(g.objects[e]);
            drawn += (drawn.empty() ? "" : ",") + std::string(g.entities[e].name);
        }
    }
    Record("landmark_frame n=%d listed=%s stale=%d count=%u drawn=%s cone_tests=%u mark=%u", frame,
           listed.empty() ? "-" : listed.c_str(), stale, count, drawn.empty() ? "-" : drawn.c_str(),
           host_cone_tests - testsBefore, static_cast<unsigned>(scene[0x70]));
}

void LandmarksEnd()
{
    std::string sites;
    for (const Site& site : kSites) {
        char hex[4];
        sites += std::string(sites.empty() ? "" : " ") + site.name + "=";
        for (size_t i = 0; i < site.length; ++i) {
            snprintf(hex, sizeof hex, "%02X", site.at[i]);
            sites += hex;
        }
    }
    Record("landmark_sites %s", sites.c_str());
    if (!g.built) return;
    std::string draws;
    for (size_t i = 0; i < g.entities.size(); ++i)
        draws += (i ? "," : "") + std::string(g.entities[i].name) + ":" + std::to_string(Get(g.objects[i], 4));
    Record("landmark_end draws=%s", draws.c_str());
}
