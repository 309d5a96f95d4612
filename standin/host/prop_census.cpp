// What the host's visibility loops test, for the prop census: a tree node of its own whose
// element's five entity lists hold placed objects (view_layout.h: the method table, the 64-bit
// uid at +8, the sphere's centre at +0x54 and radius at +0x60), walked every frame by the host's
// visible-list build (0x49C0F0) with the level's WorldScene, so that each object goes through
// WorldScene::IsSphereInCone from its loop's call; and one object tested from another caller of
// IsSphereInCone (host_ConeTestElsewhere). The objects are of the classes the loops hold, each
// with its type information; some are admitted through the host's entity-chunk loader while a
// zone file loads, so that the file is their zone, the rest are no zone's.
//
// The catalogue (list: name, class, radius, centre): static-entity: tower (StaticEntityDSG,
// 10, 0,0,150, zoned) and, from the third frame of tests, lamp (StaticEntityDSG, 1.5,
// 4,0,40, zoned); anim-collision: gate (AnimCollisionEntityDSG, 3, -12.5,1.5,90, zoned) and bin
// (also in dyna-phys); anim: flag (AnimEntityDSG, 1.5, 2,0,60, moving half a metre along x each
// frame); dyna-phys: bin (DynaPhysDSG, 0.5, 0,0,40, zoned) and hydrant (DynaPhysDSG, 0.5,
// -3,0,25) and crate (DynaPhysDSG, 1, 6,0,35, zoned, but once admitted its memory is a barrel's,
// another uid at the same address, which no zone admitted); static-phys: wall (StaticPhysDSG, 6,
// 8,0,300) and tower (also in static-entity). Tested from elsewhere: stranger (DynaPhysDSG,
// 1, 0,0,20, zoned).
//
// Options:
//   --prop-objects F     from frame F on, before each frame's world update, the catalogue's
//                        node is walked by the visible-list build and the stranger is tested
//                        from the other caller (needs the level: --level-at)
//   --prop-wait SIGNAL   before frame F, wait for SIGNAL (any signal --wait reads, e.g.
//                        log:TEXT) with the usual deadline
//   --prop-zone NAME     the zoned objects are admitted by the load of the zone file whose file
//                        part is NAME (default l1z4.p3d)
//   --prop-many N        N more DynaPhysDSG objects in the dyna-phys list (radius 1, along z)
//   --prop-cluster N     N more StaticPhysDSG objects in the static-phys list, each with the low
//                        dword of its uid its own address XOR one constant: all of them start
//                        at the same slot of a set keyed by (uid low XOR address)
//   --prop-file-check F  before frame F, the lines veltra_props.csv (the game folder) holds and
//                        whether another program holds it open (repeatable)
// Record lines: "prop_object" for each object placed (index, address, uid high dword first,
// class, zoned); "prop_admit" for each object admitted (the zone file); "prop_reused" for an
// object whose memory another takes (its new uid); "prop_wait"; for every
// cone test "prop_cone" (frame, the list, or "other" for the other caller, the return address of
// the call and whether the code there calls IsSphereInCone, the object, uid, class, the zone it
// was admitted with or "-", the radius and centre tested, the answer); per frame of tests
// "prop_frame" (the tests recorded and how many IsSphereInCone counted itself); "prop_file".
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "view_layout.h"

extern "C" {
extern uint8_t host_IsSphereInCone[];
extern uint8_t host_ConeTestElsewhere[];
extern uint8_t host_ConeTestElsewhere_ret[];
extern uint32_t host_cone_tests;
extern uint32_t host_vt_StaticEntityDSG_drawn[];
extern uint32_t host_vt_AnimCollisionEntityDSG[];
extern uint32_t host_vt_AnimEntityDSG[];
extern uint32_t host_vt_DynaPhysDSG[];
extern uint32_t host_vt_StaticPhysDSG[];
}

namespace {

using view::Addr;
using view::Placed;

// The five loops in the order the build runs them, with the return address of each one's call.
struct Loop {
    const char* name;
    uint32_t returnAddress;
};
constexpr Loop kLoops[5] = {{"static-entity", 0x49C2BD},
                            {"anim-collision", 0x49C440},
                            {"anim", 0x49C5C3},
                            {"dyna-phys", 0x49C74D},
                            {"static-phys", 0x49C914}};

struct Class {
    const char* name;
    const uint32_t* vtable;
};
const Class kStaticEntity{"StaticEntityDSG", host_vt_StaticEntityDSG_drawn};
const Class kAnimCollision{"AnimCollisionEntityDSG", host_vt_AnimCollisionEntityDSG};
const Class kAnim{"AnimEntityDSG", host_vt_AnimEntityDSG};
const Class kDynaPhys{"DynaPhysDSG", host_vt_DynaPhysDSG};
const Class kStaticPhys{"StaticPhysDSG", host_vt_StaticPhysDSG};

struct Entry {
    const char* name;
    const Class* cls;
    float radius;
    float centre[3];
    bool zoned;
    int lists[2];    // the loops that test it (-1: none)
    int fromTests;   // joins its lists at this frame of tests (0: the first)
    float stepX;     // its centre moves so far along x each frame of tests
    const char* reusedAs;  // once admitted, another object of this name takes its memory
};
const Entry kCatalogue[] = {
    {"tower", &kStaticEntity, 10.0f, {0, 0, 150}, true, {0, 4}, 0, 0, nullptr},
    {"gate", &kAnimCollision, 3.0f, {-12.5f, 1.5f, 90}, true, {1, -1}, 0, 0, nullptr},
    {"flag", &kAnim, 1.5f, {2, 0, 60}, false, {2, -1}, 0, 0.5f, nullptr},
    {"bin", &kDynaPhys, 0.5f, {0, 0, 40}, true, {3, 1}, 0, 0, nullptr},
    {"wall", &kStaticPhys, 6.0f, {8, 0, 300}, false, {4, -1}, 0, 0, nullptr},
    {"hydrant", &kDynaPhys, 0.5f, {-3, 0, 25}, false, {3, -1}, 0, 0, nullptr},
    {"crate", &kDynaPhys, 1.0f, {6, 0, 35}, true, {3, -1}, 0, 0, "barrel"},
    {"lamp", &kStaticEntity, 1.5f, {4, 0, 40}, true, {0, -1}, 2, 0, nullptr},
    {"stranger", &kDynaPhys, 1.0f, {0, 0, 20}, true, {-1, -1}, 0, 0, nullptr},
};
constexpr int kCatalogueSize = sizeof kCatalogue / sizeof kCatalogue[0];
constexpr int kStranger = kCatalogueSize - 1;
// The chunk id the zoned objects are loaded with (a static entity's).
constexpr uint32_t kChunk = 0x3F00003;
// The cluster's uids: the low dword is the address XOR this.
constexpr uint32_t kClusterKey = 0x5A5A0000;

struct Object {
    std::string name;
    const Class* cls;
    bool zoned;
    std::string zone;  // the file it was admitted with; empty for none
};

struct State {
    int from = 0;  // --prop-objects
    std::string wait;
    std::string zone = "l1z4.p3d";
    int many = 0, cluster = 0;
    std::vector<int> fileChecks;

    bool placed = false;
    std::unique_ptr<Placed[]> placedObjects;  // never moves: the host holds their addresses
    std::vector<Object> objects;
    view::Tree tree;
    std::vector<int> lateObjects;  // catalogue indices waiting for their frame of tests
    int testFrames = 0;
};
State g;

// The call at a loop's return address: E8 and a displacement that lands on IsSphereInCone.
bool CallsConeTest(uint32_t returnAddress)
{
    const auto* at = reinterpret_cast<const uint8_t*>(returnAddress - 5);
    if (at[0] != 0xE8) return false;
    int32_t rel;
    memcpy(&rel, at + 1, 4);
    return returnAddress + static_cast<uint32_t>(rel) == Addr(host_IsSphereInCone);
}

void Place()
{
    g.placed = true;
    const int total = kCatalogueSize + g.many + g.cluster;
    g.placedObjects.reset(new Placed[total]());
    g.objects.resize(total);
    for (int i = 0; i < total; ++i) {
        Placed& p = g.placedObjects[i];
        Object& o = g.objects[i];
        char name[32];
        if (i < kCatalogueSize) {
            const Entry& e = kCatalogue[i];
            p = view::MakePlaced(e.cls->vtable, e.name, e.radius, 0);
            memcpy(p.position, e.centre, sizeof p.position);
            o = Object{e.name, e.cls, e.zoned, ""};
            if (e.fromTests) g.lateObjects.push_back(i);
            else
                for (int list : e.lists)
                    if (list >= 0) g.tree.Add(list, &p);
        } else if (i < kCatalogueSize + g.many) {
            snprintf(name, sizeof name, "crate%d", i - kCatalogueSize);
            p = view::MakePlaced(kDynaPhys.vtable, name, 1.0f, static_cast<float>(10 + i));
            o = Object{name, &kDynaPhys, false, ""};
            g.tree.Add(3, &p);
        } else {
            const int k = i - kCatalogueSize - g.many;
            snprintf(name, sizeof name, "post%d", k);
            p = view::MakePlaced(kStaticPhys.vtable, name, 2.0f, static_cast<float>(20 + k));
            p.nameLow = Addr(&p) ^ kClusterKey;
            p.nameHigh = 0xC0DE0000u + static_cast<uint32_t>(k);
            o = Object{name, &kStaticPhys, false, ""};
            g.tree.Add(4, &p);
        }
        Record("prop_object i=%d name=%s object=%08X uid=%08X%08X class=%s zoned=%d", i, o.name.c_str(), Addr(&p),
               p.nameHigh, p.nameLow, o.cls->name, o.zoned ? 1 : 0);
    }
}

int IndexOf(const Placed* p)
{
    return static_cast<int>(p - g.placedObjects.get());
}

void RecordTest(int frame, const char* site, uint32_t returnAddress, const Placed& p, uint32_t answer)
{
    const Object& o = g.objects[IndexOf(&p)];
    Record("prop_cone n=%d site=%s ret=%08X calls=%d object=%08X uid=%08X%08X class=%s zone=%s radius=%.6f x=%.6f y=%.6f "
           "z=%.6f answer=%u",
           frame, site, returnAddress, CallsConeTest(returnAddress) ? 1 : 0, Addr(&p), p.nameHigh, p.nameLow, o.cls->name,
           o.zone.empty() ? "-" : o.zone.c_str(), static_cast<double>(p.radius), static_cast<double>(p.position[0]),
           static_cast<double>(p.position[1]), static_cast<double>(p.position[2]), answer);
}

// The game folder, where the DLL beside the host keeps its file.
std::string GameFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    return std::string(path, n);
}

void CheckFile(int frame)
{
    const std::string path = GameFolder() + "veltra_props.csv";
    FILE* f = fopen(path.c_str(), "rb");
    const bool exists = f != nullptr;
    int lines = 0;
    if (f) {
        int c;
        while ((c = fgetc(f)) != EOF)
            if (c == '\n') ++lines;
        fclose(f);
    }
    // Held: another has it open (an open that shares nothing fails).
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool held = exists && h == INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    Record("prop_file n=%d exists=%d lines=%d held=%d", frame, exists ? 1 : 0, lines, held ? 1 : 0);
}

void Wait(int frame)
{
    if (g.wait.empty()) return;
    const bool seen = AwaitSignal(g.wait);
    Record("prop_wait n=%d timeout=%d signal=%s", frame, seen ? 0 : 1, g.wait.c_str());
}

void Test(int frame, uint8_t* scene)
{
    for (size_t k = 0; k < g.lateObjects.size();) {
        const int i = g.lateObjects[k];
        if (kCatalogue[i].fromTests > g.testFrames) {
            ++k;
            continue;
        }
        for (int list : kCatalogue[i].lists)
            if (list >= 0) g.tree.Add(list, &g.placedObjects[i]);
        g.lateObjects.erase(g.lateObjects.begin() + static_cast<long>(k));
    }
    for (int i = 0; i < kCatalogueSize; ++i) g.placedObjects[i].position[0] += g.testFrames ? kCatalogue[i].stepX : 0.0f;
    const uint32_t before = host_cone_tests;
    g.tree.Build(scene);
    int tests = 0;
    for (int l = 0; l < 5; ++l)
        for (Placed* p : g.tree.lists[l]) {
            RecordTest(frame, kLoops[l].name, kLoops[l].returnAddress, *p, p->visible);
            ++tests;
        }
    Placed& stranger = g.placedObjects[kStranger];
    const uint32_t answer =
        reinterpret_cast<uint32_t(__cdecl*)(void*, Placed*)>(host_ConeTestElsewhere)(scene, &stranger) & 0xFF;
    RecordTest(frame, "other", Addr(host_ConeTestElsewhere_ret), stranger, answer);
    Record("prop_frame n=%d tests=%d other=1 host_tests=%u", frame, tests, host_cone_tests - before);
    g.testFrames += 1;
}

}  // namespace

void PropCensusOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!next) continue;
        if (!strcmp(a, "--prop-objects")) g.from = atoi(next), ++i;
        else if (!strcmp(a, "--prop-wait")) g.wait = next, ++i;
        else if (!strcmp(a, "--prop-zone")) g.zone = next, ++i;
        else if (!strcmp(a, "--prop-many")) g.many = atoi(next), ++i;
        else if (!strcmp(a, "--prop-cluster")) g.cluster = atoi(next), ++i;
        else if (!strcmp(a, "--prop-file-check")) g.fileChecks.push_back(atoi(next)), ++i;
    }
}

// From the zone file's load (level.cpp), while the host is loading it: the zoned objects of
// that file go through the host's entity-chunk loader.
void PropCensusZoneFile(const char* zone)
{
    if (g.from <= 0 || lstrcmpiA(zone, g.zone.c_str()) != 0) return;
    if (!g.placed) Place();
    for (size_t i = 0; i < g.objects.size(); ++i) {
        Object& o = g.objects[i];
        if (!o.zoned || !o.zone.empty()) continue;
        LevelLoadEntity(&g.placedObjects[i], kChunk);
        o.zone = zone;
        Placed& p = g.placedObjects[i];
        Record("prop_admit object=%08X uid=%08X%08X zone=%s", Addr(&p), p.nameHigh, p.nameLow, zone);
        const char* reusedAs = i < static_cast<size_t>(kCatalogueSize) ? kCatalogue[i].reusedAs : nullptr;
        if (!reusedAs) continue;
        // Freed and made again as another object: the same address, another uid, no zone's.
        const uint64_t h = view::NameHash(reusedAs);
        p.nameLow = static_cast<uint32_t>(h), p.nameHigh = static_cast<uint32_t>(h >> 32);
        o.name = reusedAs;
        o.zone.clear();
        Record("prop_reused object=%08X uid=%08X%08X name=%s", Addr(&p), p.nameHigh, p.nameLow, reusedAs);
    }
}

void PropCensusBeforeFrame(int frame)
{
    for (int f : g.fileChecks)
        if (f == frame) CheckFile(frame);
    if (g.from <= 0 || frame < g.from) return;
    if (!g.placed) Place();
    if (frame == g.from) Wait(frame);
    uint8_t* scene = LevelWorldScene();
    if (!LevelHasStarted() || !scene) return;
    Test(frame, scene);
}
