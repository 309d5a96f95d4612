// The stand-in's drawn world for the entity cost map: the objects its WorldScene holds, drawn
// each frame by the host's world render (0x4AAC00: the cull list, the opaque and translucent
// passes, the six draws at their call sites), then the host's other timed systems
// (host_RunSystems). Each object's draw (its method slot 3) counts itself and draws its groups
// through tPrimGroupOptimised's Display slot; the record says, per frame, the draws, meshes and
// vertices and what a caller found changed, and at the end each object's figures and each
// system's calls.
//
// Options: --draw-objects N (the world render runs each frame over N objects: every fourth a
// StaticEntityDSG wrapping a named drawable, one without type information, one with a NaN box,
// the rest of a class of the stand-in's own; every third also in the translucent pass);
// --nested-draw (the first object's draw runs the translucent pass over two children);
// --alt-draw-loop opaque (that loop's object load encoded as another build has it);
// --alt-span anim_mgr (a byte of that system's prologue as another build has it);
// --primgroup-slot V (the Display slot holds V from the start); --span-depth N (the actors'
// update recurses N deep); --span-unwind-near (collision solving, called from the cull list,
// leaves by a jump back into it); --span-slow K (the pedestrians' update of frame K takes
// 300 ms); --zone-patches (under --render d3d8, each zone object drawn shows as a patch of the
// frame's picture, read back from the back buffer); --interior-state F:MIN,REQ (from frame F
// the InteriorManager's mIn and mEntryRequested bytes hold MIN and REQ; F:none, no manager; none
// before the first); --wrapper-reuse F (at frame F each scatter group's wrapper is made anew at
// its address around the same drawable, with another own hash); --draw-work UID:US (the draw of
// the object whose own hash is UID, hexadecimal, works US microseconds, busy on the processor;
// repeatable); --slow-every N (that work only in every Nth frame: a slow frame each N frames).
// For the draw census: --sphere I:X,Y,Z,R (object I's GetBoundingSphere answers centre X,Y,Z and
// radius R, and its mPosn at +0x28 is that centre; every object's is 0,0,0 radius 2 otherwise);
// --bad-spheres N (the first N StaticEntityDSG objects stand 1 m along x from their sphere's
// centre); --census-record (each frame records the view it was drawn from, "census_view": the
// camera's position, its view factor and the window's client width, then each object drawn,
// "census_draw": its index, class, draws in the frame and sphere, and its draws' time: "in_us"
// from the start to the end of its draws' own code, "span_us" from the end of the draw before each
// of them, or the world render's start, to the start of the draw after it, or the render's end,
// so that whatever the DLL's dispatch around a draw measures lies between the two);
// --draw-us PX:US (an object drawn at an on-screen size of the census's row whose lower edge is
// PX pixels, 0 for the first, the camera inside its sphere counting as 128, draws for US
// microseconds, busy on the processor; by the frame's view before the world render; repeatable);
// --mover I:KIND:DX,DY,DZ (object I is a vehicle, KIND "vehicle", or a walking character,
// "character", whose sphere's centre moves DX,DY,DZ each frame from where --sphere put it for
// the first; its mPosn stays 2 m along x from that start, as a vehicle's position is not its
// sphere's centre; repeatable); --only-frame I:F (object I is in the scene in frame F only). With
// --census-record each frame ends with "census_clock": when this frame's call began and ended.
// Each frame records each --draw-objects object's draws in it ("entcost_draws", in object order)
// and whether the opaque loop calls the DLL's dispatch then. At the end each zone object's
// "clock_us" is the wall time from the end of the draw before each of its draws to the end of
// its own (what the loop spent on it, the DLL's dispatch included; for an object that is not the
// first of its pass).
//
// A zone file's "drawn WRAPPER scatter DRAWABLE N X Z STEP [size=S] [hidden=K] [freed=K@F]" line
// is a scatter group: a StaticEntityDSG (own hash WRAPPER) wrapping a drawable (hash DRAWABLE) of
// N billboard quads at (X + i x STEP, 0, Z), each S m (0.5) wide and high and visible, but quad
// K hidden as authored, or quad K's memory freed at frame F. Each frame records each group's
// visible quads ("zone_group"; their bytes too, up to 64 quads).
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" {
extern uint8_t host_WorldRender[];
extern uint8_t host_RunSystems[];
extern uint8_t host_WorldScene_DrawTranslucent[];
extern uint8_t host_PrimGroup_Display[];
extern uint32_t host_vt_PrimGroup[];
extern uint32_t host_vt_WrappedDrawable[];
extern uint32_t host_vt_StaticEntityDSG_drawn[];
extern uint32_t host_PrimGroup_DisplaySlot;
extern uint32_t host_entcost_span_calls[22];
extern uint32_t host_entcost_caller_faults;
extern uint32_t host_SuperCamManager;
extern int32_t host_entcost_fault_span;
extern uint32_t host_entcost_meshes;
extern uint32_t host_entcost_vertices;
extern uint32_t standin_entcost_calls[3];
extern uint32_t host_entcost_actor_depth;
extern uint32_t host_entcost_unwind_near;
extern uint8_t host_entcost_actors[];
extern uint32_t host_InteriorManager;
}

void Record(const char* format, ...);

namespace {

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

struct PrimGroup {
    uint32_t vtable;
    uint8_t unused[0x10];
    uint32_t vertices;  // +0x14
};
struct BoxNode {
    uint8_t unused[0xAC];
    float box[6];
};
struct Drawable {
    uint32_t vtable;
    uint32_t unused;
    uint64_t hash;
};
struct Scene;
struct Object {
    uint32_t vtable;
    uint32_t unused0;
    uint64_t hash;                  // +0x08
    uint8_t unused1[0x24 - 0x10];
    BoxNode* node;                  // +0x24
    float posn[3];                  // +0x28: mPosn, where the object stands
    uint8_t unused2[0x38 - 0x34];
    Drawable* drawable;             // +0x38
    uint8_t unused3[0x40 - 0x3C];
    // the stand-in's own
    uint32_t draws, meshes, vertices;
    uint32_t frameDraws;
    PrimGroup groups[3];
    uint32_t groupCount;
    Scene* children;
    float sphere[4];  // what its GetBoundingSphere answers
    uint32_t sphereCalls;
    LONGLONG clock;  // performance-counter time from the end of the draw before it to the end of its own
    unsigned busyUs;  // --draw-us: how long each of its draws takes this frame
    double frameInUs, frameSpanUs;  // the census record's times of its draws this frame
    int onlyFrame;  // --only-frame: the one frame it is in the scene
};
static_assert(offsetof(Object, posn) == 0x28 && offsetof(Object, drawable) == 0x38, "the host's layout");
struct Entry {
    Object* object;
    uint32_t unused[2];
};
struct Scene {
    uint8_t unused[0x90];
    Entry* opaque;                  // +0x90
    uint32_t opaqueCount;
    uint8_t unused1[0xA0 - 0x98];
    Object** translucent;           // +0xA0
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

// Type information in the compiler's layout for the stand-in's own class.
struct TypeDescriptor {
    uint32_t typeInfoVtable, spare;
    char name[24];
};
struct Locator {
    uint32_t signature, offset, cdOffset;
    const TypeDescriptor* descriptor;
    uint32_t hierarchy;
};

struct Options {
    int objects = 0;
    bool nested = false;
    const char* altLoop = nullptr;
    const char* altSpan = nullptr;
    bool slotSet = false;
    uint32_t slot = 0;
    int spanDepth = 0;
    bool unwindNear = false;
    int slowFrame = 0;
} g_opt;
int g_frame = 0;

// The draws that cost more, and in which frames.
struct DrawWork {
    uint64_t hash;
    unsigned us;
};
std::vector<DrawWork> g_drawWork;

// The draw census's scene: spheres set on the command line, statics whose sphere is off their
// mPosn, and the record of each frame's drawn objects and view.
struct SphereSet {
    unsigned index;
    float x, y, z, r;
};
std::vector<SphereSet> g_spheres;
int g_badSpheres = 0;
bool g_censusRecord = false;
// --draw-us: each census size row's draw time (0: as long as the draw's own code takes).
constexpr int kCensusSizeRows = 9;
const double kCensusSizeEdges[kCensusSizeRows] = {0, 1, 2, 4, 8, 16, 32, 64, 128};
unsigned g_drawUs[kCensusSizeRows] = {};
bool g_drawUsSet = false;
// --mover: the vehicles and characters, where they start and how far each frame takes them.
struct Mover {
    unsigned index;
    bool character;
    float step[3];
    float start[3];
};
std::vector<Mover> g_movers;
// The census record's draws of a frame in the order drawn, for their times.
struct DrawTime {
    Object* object;
    LONGLONG start, end;
};
std::vector<DrawTime> g_drawTimes;
std::vector<std::pair<unsigned, int>> g_onlyFrames;
int g_slowEvery = 0;
LONGLONG g_lastDrawEnd = 0;  // when the last draw ended

void BusyMicros(unsigned us)
{
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    const LONGLONG until = a.QuadPart + f.QuadPart * static_cast<LONGLONG>(us) / 1000000;
    do QueryPerformanceCounter(&b);
    while (b.QuadPart < until);
}

void __cdecl SlowPeds()
{
    if (g_frame == g_opt.slowFrame) Sleep(300);
}

std::vector<Object*> g_objects;
std::vector<Object*> g_zoneObjects;  // every one made, shown or not
std::vector<bool> g_zoneShown;
std::vector<std::string> g_zoneFile;  // of each zone object
bool g_patches = false;
int g_wrapperReuse = 0;

// A scatter group's drawable and its quads, in the host's layout.
struct Quad {
    uint8_t unused0[0x94];
    uint8_t visible;  // +0x94
    uint8_t unused1[0xCC - 0x95];
    float position[3];  // +0xCC
    float unused2;
    float sizeA, sizeB;  // +0xDC, +0xE0
};
static_assert(sizeof(Quad) == 0xE4, "a quad as the host lays it out");
struct ScatterDrawable {
    uint32_t vtable;  // 0x5FA664
    uint32_t unused0;
    uint64_t hash;    // +0x08
    uint32_t unused1;
    uint32_t count;   // +0x14
    uint32_t unused2[2];
    Quad** quads;     // +0x20
    uint8_t unused3[0xB8 - 0x24];
    uint8_t flag;     // +0xB8
    uint8_t unused4[7];
};
struct Scatter {
    Object* wrapper;
    ScatterDrawable* drawable;
    std::vector<Quad*> quads;
    int freedQuad = -1, freedAt = 0;
};
std::vector<Scatter> g_scatters;

// The InteriorManager's states from their frames on.
struct InteriorState {
    int frame;
    bool none;
    uint8_t in, entryRequested;
};
std::vector<InteriorState> g_interiorStates;
uint8_t g_interiorManager[0x40];

void ApplyInteriorState(int frame)
{
    const InteriorState* now = nullptr;
    for (const InteriorState& s : g_interiorStates)
        if (s.frame <= frame) now = &s;
    if (!now || now->none) {
        host_InteriorManager = 0;
        return;
    }
    g_interiorManager[0x28] = now->in;
    g_interiorManager[0x08] = now->entryRequested;
    host_InteriorManager = Addr(g_interiorManager);
}
std::vector<Entry> g_opaque;
std::vector<Object*> g_translucent;
Scene g_scene, g_children;
Object* g_childObjects[2];
CullList g_cull;
Render g_render;
TypeDescriptor g_propType = {0, 0, ".?AVPropDSG@@"};
Locator g_propLocator = {0, 0, 0, &g_propType, 0};
TypeDescriptor g_vehicleType = {0, 0, ".?AVVehicle@@"};
Locator g_vehicleLocator = {0, 0, 0, &g_vehicleType, 0};
TypeDescriptor g_characterType = {0, 0, ".?AVCrowdCharacter@@"};
Locator g_characterLocator = {0, 0, 0, &g_characterType, 0};
uint32_t g_propTable[9], g_bareTable[9], g_outsideTable[9], g_vehicleTable[9], g_characterTable[9];
BoxNode g_nodes[2];

void DrawTranslucentPass(Scene* scene)
{
    void* fn = host_WorldScene_DrawTranslucent;
    __asm__ volatile("push %%ebp\n\tcall *%[fn]\n\tpop %%ebp"
                     : "+D"(scene), [fn] "+a"(fn)
                     :
                     : "ebx", "ecx", "edx", "esi", "memory", "cc");
}

__attribute__((thiscall)) void DrawObject(Object* self)
{
    LARGE_INTEGER begin{};
    if (g_censusRecord) QueryPerformanceCounter(&begin);
    self->draws += 1;
    self->frameDraws += 1;
    if (self->busyUs) BusyMicros(self->busyUs);
    if (!g_slowEvery || g_frame % g_slowEvery == 0)
        for (const DrawWork& w : g_drawWork)
            if (w.hash == self->hash) BusyMicros(w.us);
    const uint32_t m = host_entcost_meshes, v = host_entcost_vertices;
    for (uint32_t i = 0; i < self->groupCount; ++i) {
        using Display = void(__attribute__((thiscall)) *)(PrimGroup*);
        const uint32_t* vt = reinterpret_cast<const uint32_t*>(self->groups[i].vtable);
        reinterpret_cast<Display>(vt[3])(&self->groups[i]);
    }
    if (self->children) DrawTranslucentPass(self->children);
    self->meshes += host_entcost_meshes - m;
    self->vertices += host_entcost_vertices - v;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    if (g_lastDrawEnd) self->clock += now.QuadPart - g_lastDrawEnd;
    g_lastDrawEnd = now.QuadPart;
    if (g_censusRecord) g_drawTimes.push_back(DrawTime{self, begin.QuadPart, now.QuadPart});
}

__attribute__((thiscall)) void ObjectSphere(Object* self, float* out)
{
    self->sphereCalls += 1;
    memcpy(out, self->sphere, sizeof self->sphere);
}

void MakeTable(uint32_t table[9], const Locator* locator)
{
    table[0] = locator ? Addr(locator) : 0;
    for (int i = 1; i < 9; ++i) table[i] = Addr(host_PrimGroup_Display);
    table[1 + 3] = reinterpret_cast<uint32_t>(&DrawObject);
    table[1 + 6] = reinterpret_cast<uint32_t>(&ObjectSphere);
}

Object* MakeObject(uint32_t vtable, uint64_t hash, int groups)
{
    auto* o = static_cast<Object*>(calloc(1, sizeof(Object)));
    o->vtable = vtable;
    o->hash = hash;
    o->node = &g_nodes[0];
    o->sphere[3] = 2.0f;
    o->groupCount = static_cast<uint32_t>(groups);
    for (int g = 0; g < groups; ++g) {
        o->groups[g].vtable = Addr(host_vt_PrimGroup);
        o->groups[g].vertices = static_cast<uint32_t>(12 * (g + 1));
    }
    return o;
}

void ChangeHostByte(uintptr_t at, uint8_t value)
{
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(at), 1, PAGE_EXECUTE_READWRITE, &old);
    *reinterpret_cast<uint8_t*>(at) = value;
    VirtualProtect(reinterpret_cast<void*>(at), 1, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), 1);
}

// The scene's passes: the objects of the command line in this frame (every third also in the
// translucent pass), then the zone objects shown.
void RebuildScene()
{
    g_opaque.clear();
    g_translucent.clear();
    for (size_t i = 0; i < g_objects.size(); ++i) {
        Object* o = g_objects[i];
        if (o->onlyFrame && o->onlyFrame != g_frame) continue;
        g_opaque.push_back(Entry{o, {}});
        if (i % 3 == 0) g_translucent.push_back(o);
    }
    for (size_t i = 0; i < g_zoneObjects.size(); ++i)
        if (g_zoneShown[i]) g_opaque.push_back(Entry{g_zoneObjects[i], {}});
    g_scene.opaque = g_opaque.data();
    g_scene.opaqueCount = static_cast<uint32_t>(g_opaque.size());
    g_scene.translucent = g_translucent.data();
    g_scene.translucentCount = static_cast<uint32_t>(g_translucent.size());
    g_cull.count = static_cast<uint32_t>(g_opaque.size());
}

// The view a frame is drawn from: the camera manager's camera (its position at +204, its view
// factor at +32) and the window's client width.
struct CensusView {
    float camera[3];
    float factor;
    int width;
};
CensusView ReadCensusView()
{
    CensusView v{{0, 0, 0}, 0, GameWindowClientWidth()};
    const uint32_t manager = host_SuperCamManager;
    const uint32_t cam = manager ? *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(manager) + 172) : 0;
    if (cam) {
        memcpy(v.camera, reinterpret_cast<const void*>(static_cast<uintptr_t>(cam) + 204), sizeof v.camera);
        memcpy(&v.factor, reinterpret_cast<const void*>(static_cast<uintptr_t>(cam) + 32), sizeof v.factor);
    }
    return v;
}

// --draw-us: each object's draw time this frame by its on-screen size from the view.
void SetDrawTimes(const CensusView& v)
{
    for (Object* o : g_objects) {
        const double dx = o->sphere[0] - v.camera[0], dy = o->sphere[1] - v.camera[1], dz = o->sphere[2] - v.camera[2];
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double px = o->sphere[3] + 0.01 >= d ? 1e9 : o->sphere[3] / d * v.factor * v.width;
        int row = 0;
        while (row + 1 < kCensusSizeRows && px >= kCensusSizeEdges[row + 1]) ++row;
        o->busyUs = g_drawUs[row];
    }
}

// The census record's times of each object's draws this frame, from the frame's draws in order.
void SumDrawTimes(LONGLONG renderStart, LONGLONG renderEnd)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    const double us = 1e6 / static_cast<double>(f.QuadPart);
    for (Object* o : g_objects) o->frameInUs = o->frameSpanUs = 0;
    for (size_t k = 0; k < g_drawTimes.size(); ++k) {
        const DrawTime& t = g_drawTimes[k];
        const LONGLONG from = k ? g_drawTimes[k - 1].end : renderStart;
        const LONGLONG to = k + 1 < g_drawTimes.size() ? g_drawTimes[k + 1].start : renderEnd;
        t.object->frameInUs += static_cast<double>(t.end - t.start) * us;
        t.object->frameSpanUs += static_cast<double>(to - from) * us;
    }
    g_drawTimes.clear();
}

}  // namespace

void* EntCostZoneObject(uint64_t hash, uint32_t chunk, const char* zone, const char* shape)
{
    if (g_opt.objects <= 0) return nullptr;
    Object* o = MakeObject(Addr(&g_propTable[1]), hash, 1);
    float* s = o->sphere;
    if (sscanf(shape, " sphere %f %f %f %f", &s[0], &s[1], &s[2], &s[3]) != 4) s[0] = s[1] = s[2] = 0.0f, s[3] = 2.0f;
    unsigned long long drawableHash = 0;
    unsigned count = 0;
    float x0 = 0, z0 = 0, step = 0;
    if (sscanf(shape, " scatter %llx %u %f %f %f", &drawableHash, &count, &x0, &z0, &step) == 5 && count <= 8192) {
        Scatter sc;
        o->vtable = Addr(host_vt_StaticEntityDSG_drawn);
        auto* d = static_cast<ScatterDrawable*>(calloc(1, sizeof(ScatterDrawable)));
        d->vtable = Addr(host_vt_WrappedDrawable);
        d->hash = drawableHash;
        d->count = count;
        float size = 0.5f;
        int hidden = -1;
        if (const char* at = strstr(shape, "size=")) size = static_cast<float>(atof(at + 5));
        if (const char* at = strstr(shape, "hidden=")) hidden = atoi(at + 7);
        if (const char* at = strstr(shape, "freed=")) sscanf(at + 6, "%d@%d", &sc.freedQuad, &sc.freedAt);
        for (unsigned i = 0; i < count; ++i) {
            Quad* q = static_cast<int>(i) == sc.freedQuad
                          ? static_cast<Quad*>(VirtualAlloc(nullptr, sizeof(Quad), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
                          : static_cast<Quad*>(calloc(1, sizeof(Quad)));
            q->visible = static_cast<int>(i) == hidden ? 0 : 1;
            q->position[0] = x0 + step * static_cast<float>(i);
            q->position[2] = z0;
            q->sizeA = q->sizeB = size;
            sc.quads.push_back(q);
        }
        d->quads = static_cast<Quad**>(calloc(count ? count : 1, sizeof(Quad*)));
        for (unsigned i = 0; i < count; ++i) d->quads[i] = sc.quads[i];
        o->drawable = reinterpret_cast<Drawable*>(d);
        sc.wrapper = o;
        sc.drawable = d;
        g_scatters.push_back(sc);
    }
    if (!strncmp(shape, " sphere-outside", 15)) {
        // GetBoundingSphere in memory of no image: a `ret 4` in a block of its own
        if (!g_outsideTable[0] && !g_outsideTable[1]) {
            memcpy(g_outsideTable, g_propTable, sizeof g_outsideTable);
            auto* code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
            if (code) {
                code[0] = 0xC2, code[1] = 0x04, code[2] = 0x00;
                g_outsideTable[1 + 6] = Addr(code);
            }
        }
        o->vtable = Addr(&g_outsideTable[1]);
    }
    // The entity loader's own fields (position at +0x54, chunk at +0x60) lie in the first
    // group's spare bytes.
    memcpy(reinterpret_cast<uint8_t*>(o) + 0x60, &chunk, 4);
    g_zoneObjects.push_back(o);
    g_zoneShown.push_back(false);
    g_zoneFile.push_back(zone);
    return o;
}

void EntCostShowZoneObject(void* object, bool shown)
{
    for (size_t i = 0; i < g_zoneObjects.size(); ++i)
        if (g_zoneObjects[i] == object) g_zoneShown[i] = shown;
    RebuildScene();
}

void EntCostOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = (i + 1 < argc) ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--nested-draw")) {
            g_opt.nested = true;
        } else if (!strcmp(a, "--zone-patches")) {
            g_patches = true;
        } else if (!strcmp(a, "--span-unwind-near")) {
            g_opt.unwindNear = true;
        } else if (!strcmp(a, "--census-record")) {
            g_censusRecord = true;
        } else if (!next) {
            continue;
        } else if (!strcmp(a, "--draw-work")) {
            unsigned long long hash = 0;
            unsigned us = 0;
            if (sscanf(next, "%llx:%u", &hash, &us) == 2) g_drawWork.push_back(DrawWork{hash, us});
            ++i;
        } else if (!strcmp(a, "--sphere")) {
            SphereSet set{};
            if (sscanf(next, "%u:%f,%f,%f,%f", &set.index, &set.x, &set.y, &set.z, &set.r) == 5) g_spheres.push_back(set);
            ++i;
        } else if (!strcmp(a, "--draw-us")) {
            double px = -1;
            unsigned us = 0;
            if (sscanf(next, "%lf:%u", &px, &us) == 2)
                for (int row = 0; row < kCensusSizeRows; ++row)
                    if (kCensusSizeEdges[row] == px) g_drawUs[row] = us, g_drawUsSet = true;
            ++i;
        } else if (!strcmp(a, "--mover")) {
            Mover m{};
            char kind[12] = {};
            if (sscanf(next, "%u:%11[a-z]:%f,%f,%f", &m.index, kind, &m.step[0], &m.step[1], &m.step[2]) == 5 &&
                (!strcmp(kind, "vehicle") || !strcmp(kind, "character"))) {
                m.character = !strcmp(kind, "character");
                g_movers.push_back(m);
            }
            ++i;
        } else if (!strcmp(a, "--only-frame")) {
            unsigned index = 0;
            int frame = 0;
            if (sscanf(next, "%u:%d", &index, &frame) == 2) g_onlyFrames.push_back({index, frame});
            ++i;
        } else if (!strcmp(a, "--bad-spheres")) {
            g_badSpheres = atoi(next), ++i;
        } else if (!strcmp(a, "--slow-every")) {
            g_slowEvery = atoi(next), ++i;
        } else if (!strcmp(a, "--wrapper-reuse")) {
            g_wrapperReuse = atoi(next), ++i;
        } else if (!strcmp(a, "--interior-state")) {
            InteriorState s{};
            unsigned in = 0, req = 0;
            char rest[8] = {};
            if (sscanf(next, "%d:%u,%u", &s.frame, &in, &req) == 3) {
                s.in = static_cast<uint8_t>(in), s.entryRequested = static_cast<uint8_t>(req);
                g_interiorStates.push_back(s);
            } else if (sscanf(next, "%d:%7s", &s.frame, rest) == 2 && !strcmp(rest, "none")) {
                s.none = true;
                g_interiorStates.push_back(s);
            }
            ++i;
        } else if (!strcmp(a, "--draw-objects")) {
            g_opt.objects = atoi(next), ++i;
        } else if (!strcmp(a, "--span-depth")) {
            g_opt.spanDepth = atoi(next), ++i;
        } else if (!strcmp(a, "--span-slow")) {
            g_opt.slowFrame = atoi(next), ++i;
        } else if (!strcmp(a, "--alt-draw-loop")) {
            g_opt.altLoop = next, ++i;
        } else if (!strcmp(a, "--alt-span")) {
            g_opt.altSpan = next, ++i;
        } else if (!strcmp(a, "--primgroup-slot")) {
            g_opt.slotSet = true;
            g_opt.slot = static_cast<uint32_t>(strtoul(next, nullptr, 16)), ++i;
        }
    }
}

// Before the video library loads: the host's bytes as another build has them, the scene built.
void EntCostPrepareHost()
{
    // mov ecx, [ecx+edi] in place of mov ecx, [edi+ecx]: the same load, other bytes
    if (g_opt.altLoop && !strcmp(g_opt.altLoop, "opaque")) ChangeHostByte(0x49CBBA, 0x39);
    if (g_opt.altSpan) {
        struct Alt {
            const char* name;
            uintptr_t at;
            uint8_t value;
        };
        static const Alt alts[] = {
            {"anim_mgr", 0x4B94B4, 0xC9},  // test ecx, ecx: nothing after it reads the flags
        };
        for (const Alt& alt : alts)
            if (!strcmp(g_opt.altSpan, alt.name)) ChangeHostByte(alt.at, alt.value);
    }
    if (g_opt.slotSet) {
        DWORD old = 0;
        VirtualProtect(&host_PrimGroup_DisplaySlot, 4, PAGE_READWRITE, &old);
        host_PrimGroup_DisplaySlot = g_opt.slot;
        VirtualProtect(&host_PrimGroup_DisplaySlot, 4, old, &old);
    }
    if (g_opt.spanDepth > 1 && g_opt.spanDepth <= 48) {
        for (int i = 0; i + 1 < g_opt.spanDepth; ++i) {
            const uint32_t child = Addr(host_entcost_actors + 0x40 * (i + 1));
            memcpy(host_entcost_actors + 0x40 * i + 0x38, &child, 4);
        }
        host_entcost_actor_depth = static_cast<uint32_t>(g_opt.spanDepth);
    }
    host_entcost_unwind_near = g_opt.unwindNear ? 1 : 0;
    if (g_opt.slowFrame > 0) standin_entcost_calls[2] = reinterpret_cast<uint32_t>(&SlowPeds);
    if (g_opt.objects <= 0) return;
    standin_entcost_calls[0] = reinterpret_cast<uint32_t>(&DrawObject);
    standin_entcost_calls[1] = reinterpret_cast<uint32_t>(&ObjectSphere);
    MakeTable(g_propTable, &g_propLocator);
    MakeTable(g_bareTable, nullptr);
    MakeTable(g_vehicleTable, &g_vehicleLocator);
    MakeTable(g_characterTable, &g_characterLocator);
    const float box[6] = {-2.0f, 0.0f, -3.0f, 2.0f, 4.0f, 3.0f};
    memcpy(g_nodes[0].box, box, sizeof box);
    memcpy(g_nodes[1].box, box, sizeof box);
    g_nodes[1].box[3] = __builtin_nanf("");
    static Drawable drawables[64];
    for (int i = 0; i < g_opt.objects; ++i) {
        const uint64_t hash = 0xE0C0000000000000ull + static_cast<uint64_t>(i + 1);
        Object* o;
        if (i % 4 == 0 && i / 4 < 64) {
            o = MakeObject(Addr(host_vt_StaticEntityDSG_drawn), hash, 2);
            Drawable* d = &drawables[i / 4];
            d->vtable = Addr(host_vt_WrappedDrawable);
            d->hash = 0xD0C0000000000000ull + static_cast<uint64_t>(i + 1);
            o->drawable = d;
        } else if (i == 1) {
            o = MakeObject(Addr(&g_bareTable[1]), hash, 1);
        } else {
            o = MakeObject(Addr(&g_propTable[1]), hash, i % 3 + 1);
            if (i == 2) o->node = &g_nodes[1];
        }
        g_objects.push_back(o);
        g_opaque.push_back(Entry{o, {}});
        if (i % 3 == 0) g_translucent.push_back(o);
    }
    for (const SphereSet& set : g_spheres) {
        if (set.index >= g_objects.size()) continue;
        Object* o = g_objects[set.index];
        const float sphere[4] = {set.x, set.y, set.z, set.r};
        memcpy(o->sphere, sphere, sizeof sphere);
        memcpy(o->posn, sphere, sizeof o->posn);
    }
    for (Mover& m : g_movers) {
        if (m.index >= g_objects.size()) continue;
        Object* o = g_objects[m.index];
        o->vtable = Addr(m.character ? &g_characterTable[1] : &g_vehicleTable[1]);
        memcpy(m.start, o->sphere, sizeof m.start);
        o->posn[0] += 2.0f;
    }
    for (const auto& only : g_onlyFrames)
        if (only.first < g_objects.size()) g_objects[only.first]->onlyFrame = only.second;
    // The first N statics stand a metre from their sphere's centre.
    int bad = 0;
    for (Object* o : g_objects)
        if (bad < g_badSpheres && o->vtable == Addr(host_vt_StaticEntityDSG_drawn)) o->posn[0] += 1.0f, ++bad;
    if (g_opt.nested) {
        for (int c = 0; c < 2; ++c)
            g_childObjects[c] = MakeObject(Addr(&g_propTable[1]), 0xE0C1000000000000ull + static_cast<uint64_t>(c + 1), 1);
        g_children.translucent = g_childObjects;
        g_children.translucentCount = 2;
        g_objects.front()->children = &g_children;
    }
    g_scene.opaque = g_opaque.data();
    g_scene.opaqueCount = static_cast<uint32_t>(g_opaque.size());
    g_scene.translucent = g_translucent.data();
    g_scene.translucentCount = static_cast<uint32_t>(g_translucent.size());
    g_cull.count = static_cast<uint32_t>(g_objects.size());
    g_render = Render{0, &g_cull, &g_scene};
}

// The view the frame was drawn from (the camera manager's camera: its position at +204, its
// view factor at +32; the window's client width), then each object it drew: its class, its
// sphere and how many times.
void RecordCensusFrame(int frame)
{
    const CensusView v = ReadCensusView();
    Record("census_view frame=%d x=%.9g y=%.9g z=%.9g factor=%.9g width=%d visible=%d", frame, v.camera[0], v.camera[1],
           v.camera[2], v.factor, v.width, GameWindowVisible() ? 1 : 0);
    for (size_t i = 0; i < g_objects.size(); ++i) {
        const Object* o = g_objects[i];
        if (!o->frameDraws) continue;
        const char* cls = o->vtable == Addr(host_vt_StaticEntityDSG_drawn) ? "static"
                          : o->vtable == Addr(&g_bareTable[1])            ? "bare"
                          : o->vtable == Addr(&g_vehicleTable[1])         ? "vehicle"
                          : o->vtable == Addr(&g_characterTable[1])       ? "character"
                                                                          : "prop";
        Record("census_draw frame=%d i=%u cls=%s draws=%u x=%.9g y=%.9g z=%.9g r=%.9g in_us=%.3f span_us=%.3f", frame,
               static_cast<unsigned>(i), cls, o->frameDraws, o->sphere[0], o->sphere[1], o->sphere[2], o->sphere[3],
               o->frameInUs, o->frameSpanUs);
    }
}

// After the frame's update (and so after the DLL's frame ticks): the world drawn and the other
// systems run.
void EntCostFrame(int frame)
{
    if (g_opt.objects <= 0) return;
    LARGE_INTEGER frameStart;
    QueryPerformanceCounter(&frameStart);
    g_frame = frame;
    ApplyInteriorState(frame);
    for (Scatter& sc : g_scatters) {
        if (frame == g_wrapperReuse) sc.wrapper->hash ^= 0x5A5A000000000000ull;
        if (sc.freedQuad >= 0 && frame == sc.freedAt) {
            VirtualFree(sc.quads[static_cast<size_t>(sc.freedQuad)], 0, MEM_RELEASE);
            sc.quads[static_cast<size_t>(sc.freedQuad)] = nullptr;
        }
    }
    for (Object* o : g_objects) o->frameDraws = 0;
    for (Object* o : g_zoneObjects) o->frameDraws = 0;
    for (const Mover& mv : g_movers) {
        if (mv.index >= g_objects.size()) continue;
        Object* o = g_objects[mv.index];
        for (int k = 0; k < 3; ++k) o->sphere[k] = mv.start[k] + static_cast<float>(frame - 1) * mv.step[k];
    }
    if (!g_onlyFrames.empty()) RebuildScene();
    if (g_drawUsSet) SetDrawTimes(ReadCensusView());
    const uint32_t m = host_entcost_meshes, v = host_entcost_vertices, f = host_entcost_caller_faults;
    Render* r = &g_render;
    void* fn = host_WorldRender;
    LARGE_INTEGER renderStart, renderEnd;
    QueryPerformanceCounter(&renderStart);
    __asm__ volatile("push %%ebp\n\tcall *%[fn]\n\tpop %%ebp"
                     : "+c"(r), [fn] "+a"(fn)
                     :
                     : "ebx", "edx", "esi", "edi", "memory", "cc");
    QueryPerformanceCounter(&renderEnd);
    if (g_censusRecord) SumDrawTimes(renderStart.QuadPart, renderEnd.QuadPart);
    reinterpret_cast<void(__cdecl*)()>(host_RunSystems)();
    uint32_t draws = 0;
    std::string counts;
    for (Object* o : g_objects) {
        draws += o->frameDraws;
        counts += (counts.empty() ? "" : ",") + std::to_string(o->frameDraws);
    }
    // the draw loop as the frame ran it: the dispatch's call in place of the draw, or the host's bytes
    const bool patched = *reinterpret_cast<const uint8_t*>(0x49CBBB) == 0xE8;
    Record("entcost_draws frame=%d patched=%d counts=%s", frame, patched ? 1 : 0, counts.empty() ? "-" : counts.c_str());
    if (g_censusRecord) RecordCensusFrame(frame);
    for (size_t i = 0; i < g_zoneObjects.size(); ++i) {
        const Object* o = g_zoneObjects[i];
        draws += o->frameDraws;
        Record("zone_object frame=%d uid=%08X%08X zone=%s shown=%d draws=%u", frame, static_cast<unsigned>(o->hash >> 32),
               static_cast<unsigned>(o->hash), g_zoneFile[i].c_str(), g_zoneShown[i] ? 1 : 0, o->frameDraws);
    }
    for (const Scatter& sc : g_scatters) {
        unsigned visible = 0;
        std::string bits;
        for (const Quad* q : sc.quads) {
            const int bit = q ? q->visible : -1;
            visible += bit == 1;
            if (sc.quads.size() <= 64) bits += bit < 0 ? 'x' : static_cast<char>('0' + bit);
        }
        Record("zone_group frame=%d uid=%08X%08X quads=%u visible=%u bits=%s", frame,
               static_cast<unsigned>(sc.drawable->hash >> 32), static_cast<unsigned>(sc.drawable->hash),
               static_cast<unsigned>(sc.quads.size()), visible, bits.empty() ? "-" : bits.c_str());
    }
    Record("entcost_frame n=%d draws=%u meshes=%u vertices=%u faults=%u", frame, draws, host_entcost_meshes - m,
           host_entcost_vertices - v, host_entcost_caller_faults - f);
    if (g_censusRecord) {
        // When this call began and ended: the DLL's frame tick of this frame came before the
        // start and after the previous frame's end.
        LARGE_INTEGER end, frequency;
        QueryPerformanceCounter(&end);
        QueryPerformanceFrequency(&frequency);
        const double us = 1e6 / static_cast<double>(frequency.QuadPart);
        Record("census_clock frame=%d start_us=%.1f end_us=%.1f", frame, static_cast<double>(frameStart.QuadPart) * us,
               static_cast<double>(end.QuadPart) * us);
    }
}

void EntCostEnd()
{
    if (g_opt.objects <= 0) return;
    for (size_t i = 0; i < g_objects.size(); ++i) {
        const Object* o = g_objects[i];
        Record("entcost_object i=%u hash=%08X%08X draws=%u meshes=%u vertices=%u", static_cast<unsigned>(i),
               static_cast<unsigned>(o->hash >> 32), static_cast<unsigned>(o->hash), o->draws, o->meshes, o->vertices);
    }
    for (size_t i = 0; i < g_zoneObjects.size(); ++i) {
        const Object* o = g_zoneObjects[i];
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        Record("zone_object_end uid=%08X%08X zone=%s draws=%u sphere_calls=%u clock_us=%.1f", static_cast<unsigned>(o->hash >> 32),
               static_cast<unsigned>(o->hash), g_zoneFile[i].c_str(), o->draws, o->sphereCalls,
               static_cast<double>(o->clock) * 1e6 / static_cast<double>(f.QuadPart));
    }
    for (int c = 0; c < 2 && g_opt.nested; ++c)
        Record("entcost_child i=%d draws=%u", c, g_childObjects[c]->draws);
    char calls[22 * 12] = {};
    int at = 0;
    for (int i = 0; i < 22; ++i) at += wsprintfA(calls + at, i ? ",%u" : "%u", host_entcost_span_calls[i]);
    Record("entcost_systems calls=%s faults=%u fault_span=%d", calls, host_entcost_caller_faults, host_entcost_fault_span);
}

bool EntCostPatchesWanted()
{
    return g_patches && g_opt.objects > 0;
}

int EntCostPatchCount()
{
    return static_cast<int>(g_zoneObjects.size());
}

bool EntCostPatchDrawn(int i)
{
    return i >= 0 && i < EntCostPatchCount() && g_zoneObjects[static_cast<size_t>(i)]->frameDraws > 0;
}

void EntCostPatchLit(int frame, int i, bool lit)
{
    const Object* o = g_zoneObjects[static_cast<size_t>(i)];
    Record("zone_patch frame=%d uid=%08X%08X zone=%s lit=%d", frame, static_cast<unsigned>(o->hash >> 32),
           static_cast<unsigned>(o->hash), g_zoneFile[static_cast<size_t>(i)].c_str(), lit ? 1 : 0);
}
