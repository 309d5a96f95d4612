// The entity cost map in-process, on the host's own code: this binary carries the host's
// layout, so the world render, its two WorldScene passes, the cull list, the six call sites,
// the other timed systems and tPrimGroupOptimised::Display are at their fixed addresses with
// their bytes, and they check what they keep after every call (_host_entcost_caller_faults).
// The tests put drawn objects behind the scene and count what the host saw. Each test is a
// process of its own, which installs the feature once with its own veltra.ini.
#include <windows.h>

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/name_hash.h"
#include "core/paths.h"
#include "host_memory.h"
#include "record.h"
#include "win_harness.h"
#include "world/drawgate.h"
#include "world/entcost.h"
#include "world/levelload.h"
#include "world/residency.h"

extern "C" {
extern uint8_t host_WorldRender[];
extern uint8_t host_RunSystems[];
extern uint8_t host_WorldScene_DrawTranslucent[];
extern uint8_t host_PrimGroup_Display[];
extern uint32_t host_vt_PrimGroup[];
extern uint32_t host_vt_WrappedDrawable[];
extern uint32_t host_vt_StaticEntityDSG_drawn[];
extern uint32_t host_vt_Vehicle[];
extern uint32_t host_entcost_span_calls[22];
extern uint32_t host_entcost_caller_faults;
extern int32_t host_entcost_fault_span;
extern uint32_t host_entcost_meshes;
extern uint32_t host_entcost_vertices;
extern uint32_t host_entcost_actor_depth;
extern uint32_t host_entcost_unwind_near;
extern uint8_t host_LoadZoneFile[];
extern uint8_t host_LoadEntityChunk[];
extern char host_ZoneName[128];
extern char host_CascadeName[256];
extern uint8_t host_LoadCascade[];
extern uint8_t host_entcost_actors[];
extern uint32_t standin_entcost_calls[3];
}

namespace {

using hostmem::CountStarting;
using hostmem::LogCapture;

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

// ---- drawn objects: the host's layout (vtable, name hash at +8, box node at +0x24, a
// StaticEntityDSG's drawable at +0x38), and what the test keeps of each
struct PrimGroup {
    uint32_t vtable = Addr(host_vt_PrimGroup);
    uint8_t unused[0x10] = {};
    uint32_t vertices = 0;  // +0x14
};
struct BoxNode {
    uint8_t unused[0xAC] = {};
    float box[6] = {};
};
struct Drawable {
    uint32_t vtable = Addr(host_vt_WrappedDrawable);
    uint32_t unused = 0;
    uint64_t hash = 0;
};
struct Scene;
struct Object {
    uint32_t vtable = 0;
    uint32_t unused0 = 0;
    uint64_t hash = 0;                  // +0x08
    uint8_t unused1[0x24 - 0x10] = {};
    BoxNode* node = nullptr;            // +0x24
    uint8_t unused2[0x38 - 0x28] = {};
    Drawable* drawable = nullptr;       // +0x38
    uint8_t unused3[0xF8 - 0x3C] = {};
    const char* model = nullptr;        // +0xF8
    // the test's own
    uint32_t draws = 0;
    uint32_t meshes = 0, vertices = 0;  // what the host drew inside its draws
    std::vector<PrimGroup*> groups;
    Scene* children = nullptr;          // drawn by its translucent pass inside this draw
    float sphere[4] = {0, 0, 0, 1};
};
std::vector<const Object*> g_order;  // the draws in the order the host made them

void CallTranslucentPass(Scene* scene);

// The draw (slot 3), thiscall on the object with no stack argument, as the loops call it.
__attribute__((thiscall)) void DrawObject(Object* self)
{
    self->draws += 1;
    g_order.push_back(self);
    const uint32_t m = host_entcost_meshes, v = host_entcost_vertices;
    for (PrimGroup* g : self->groups) {
        using Display = void(__attribute__((thiscall)) *)(PrimGroup*);
        const uint32_t* vt = reinterpret_cast<const uint32_t*>(g->vtable);
        reinterpret_cast<Display>(vt[3])(g);
    }
    if (self->children) CallTranslucentPass(self->children);
    self->meshes += host_entcost_meshes - m;
    self->vertices += host_entcost_vertices - v;
}

// GetBoundingSphere (slot 6), thiscall with the sphere, popping it.
__attribute__((thiscall)) void ObjectSphere(Object* self, float* out)
{
    memcpy(out, self->sphere, sizeof self->sphere);
}

uintptr_t g_faultAt = 0;
__attribute__((thiscall)) void FaultingSphere(Object*, float* out)
{
    out[3] = static_cast<float>(*reinterpret_cast<volatile uint32_t*>(g_faultAt));
}

// A class of the test's own with run-time type information in the compiler's layout, or none.
struct TypeDescriptor {
    uint32_t typeInfoVtable, spare;
    char name[40];
};
struct Locator {
    uint32_t signature, offset, cdOffset;
    const TypeDescriptor* descriptor;
    uint32_t hierarchy;
};
struct OwnClass {
    TypeDescriptor td{};
    Locator col{};
    uint32_t table[9] = {};  // [0] the locator, then slots 0..7
    explicit OwnClass(const char* decorated)
    {
        strncpy(td.name, decorated ? decorated : "", sizeof td.name - 1);
        col.descriptor = &td;
        table[0] = decorated ? Addr(&col) : 0;
        for (int i = 1; i < 9; ++i) table[i] = Addr(host_PrimGroup_Display);  // never called
        table[1 + 3] = reinterpret_cast<uint32_t>(&DrawObject);
        table[1 + 6] = reinterpret_cast<uint32_t>(&ObjectSphere);
    }
    uint32_t Vtable() const { return Addr(&table[1]); }
};

// The WorldScene's two lists: 12-byte entries at +0x90 (count +0x94), pointers at +0xA0
// (count +0xA4).
struct Entry {
    Object* object;
    uint32_t unused[2];
};
struct Scene {
    uint8_t unused[0x90] = {};
    Entry* opaque = nullptr;            // +0x90
    uint32_t opaqueCount = 0;
    uint8_t unused1[0xA0 - 0x98] = {};
    Object** translucent = nullptr;     // +0xA0
    uint32_t translucentCount = 0;
    std::vector<Entry> o;
    std::vector<Object*> t;
    void Seal()
    {
        opaque = o.data();
        opaqueCount = static_cast<uint32_t>(o.size());
        translucent = t.data();
        translucentCount = static_cast<uint32_t>(t.size());
    }
};
struct CullList {
    uint8_t unused[0x34] = {};
    uint32_t count = 3;
};
struct Render {
    uint32_t unused = 0;
    CullList* cull;
    Scene* scene;
};

void CallTranslucentPass(Scene* scene)
{
    void* fn = host_WorldScene_DrawTranslucent;
    __asm__ volatile("push %%ebp\n\tcall *%[fn]\n\tpop %%ebp"
                     : "+D"(scene), [fn] "+a"(fn)
                     :
                     : "ebx", "ecx", "edx", "esi", "memory", "cc");
}

void CallWorldRender(Render* r)
{
    void* fn = host_WorldRender;
    __asm__ volatile("push %%ebp\n\tcall *%[fn]\n\tpop %%ebp"
                     : "+c"(r), [fn] "+a"(fn)
                     :
                     : "ebx", "edx", "esi", "edi", "memory", "cc");
}

void CallSystems()
{
    reinterpret_cast<void(__cdecl*)()>(host_RunSystems)();
}

void ChangeHost(uintptr_t at, const void* bytes, size_t n)
{
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old));
    memcpy(reinterpret_cast<void*>(at), bytes, n);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
}

std::vector<uint8_t> HostBytes(uintptr_t at, size_t n)
{
    const auto* p = reinterpret_cast<const uint8_t*>(at);
    return std::vector<uint8_t>(p, p + n);
}

const std::vector<uint8_t> kOpaqueDrawBytes = {0x8B, 0x11, 0xFF, 0x52, 0x0C};

// A scene of placed objects of four kinds: a StaticEntityDSG wrapping a named drawable, an
// object of a class of our own, one whose box holds a NaN, one without type information.
struct World {
    OwnClass lamp{".?AVLampDSG@@"};
    OwnClass bare{nullptr};
    std::vector<Object*> objects;
    std::vector<PrimGroup*> groups;
    std::vector<BoxNode*> nodes;
    std::vector<Drawable*> drawables;
    Scene scene;
    CullList cull;
    Render render{0, &cull, &scene};

    World()
    {
        standin_entcost_calls[0] = reinterpret_cast<uint32_t>(&DrawObject);
        standin_entcost_calls[1] = reinterpret_cast<uint32_t>(&ObjectSphere);
    }
    ~World()
    {
        for (auto* p : objects) delete p;
        for (auto* p : groups) delete p;
        for (auto* p : nodes) delete p;
        for (auto* p : drawables) delete p;
        standin_entcost_calls[0] = standin_entcost_calls[1] = 0;
    }
    Object* Make(uint32_t vtable, uint64_t hash, std::initializer_list<uint32_t> meshVertices, float x = 10.0f)
    {
        auto* o = new Object;
        o->vtable = vtable;
        o->hash = hash;
        auto* n = new BoxNode;
        const float box[6] = {x - 2.0f, 0.0f, 5.0f, x + 2.0f, 3.0f, 11.0f};
        memcpy(n->box, box, sizeof box);
        o->node = n;
        nodes.push_back(n);
        for (uint32_t v : meshVertices) {
            auto* g = new PrimGroup;
            g->vertices = v;
            o->groups.push_back(g);
            groups.push_back(g);
        }
        objects.push_back(o);
        return o;
    }
    void Opaque(Object* o) { scene.o.push_back(Entry{o, {}}); }
    void Translucent(Object* o) { scene.t.push_back(o); }
    // The usual scene: four objects, one in both passes.
    Object *wrapper, *own, *nanBox, *noRtti;
    uint64_t drawableHash = 0x1111222233334444ull;
    void Usual()
    {
        wrapper = Make(Addr(host_vt_StaticEntityDSG_drawn), 0xAAAA0000BBBB0001ull, {100, 20});
        auto* d = new Drawable;
        d->hash = drawableHash;
        drawables.push_back(d);
        wrapper->drawable = d;
        own = Make(lamp.Vtable(), 0xAAAA0000BBBB0002ull, {7}, 40.0f);
        nanBox = Make(lamp.Vtable(), 0xAAAA0000BBBB0003ull, {}, 70.0f);
        nanBox->node->box[4] = std::numeric_limits<float>::quiet_NaN();
        noRtti = Make(bare.Vtable(), 0xAAAA0000BBBB0004ull, {1, 2, 3});
        Opaque(wrapper);
        Opaque(own);
        Opaque(noRtti);
        Translucent(nanBox);
        Translucent(own);
        scene.Seal();
    }
    void Frame()
    {
        CallWorldRender(&render);
        CallSystems();
        TickEntCost();
    }
};

void ZeroHostRecord()
{
    memset(host_entcost_span_calls, 0, sizeof host_entcost_span_calls);
    host_entcost_caller_faults = 0;
    host_entcost_fault_span = -1;
}

// `debug`: lines of [debug].
void Install(const std::string& debug)
{
    hostmem::LoadIni("[debug]\nlog=1\n" + debug);
    InstallEntCost();
}

// Installed and through the first frame (the patches go in), the host's record zeroed.
void Live(const std::string& debug)
{
    Install(debug);
    TickEntCost();
    ZeroHostRecord();
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.find(prefix) != std::string::npos) out.push_back(l);
    return out;
}

// ---- the dispatch

TEST(EntCostHost, EveryObjectIsDrawnAsTheLoopsWouldAndCountedWithItsMeshes)
{
    // the same scene without the feature: what the host draws, in its order
    std::vector<const Object*> unpatched;
    std::vector<uint32_t> unpatchedDraws;
    {
        World w;
        w.Usual();
        for (int f = 0; f < 3; ++f) CallWorldRender(&w.render);
        for (auto* o : g_order) unpatched.push_back(reinterpret_cast<const Object*>(o - w.objects.front()));
        g_order.clear();
    }
    EXPECT_EQ(unpatched.size(), 15u);

    LogCapture log;
    Live("ent_cost=1\n");
    ASSERT_EQ(HostBytes(0x49CBBB, 1)[0], 0xE8) << "the opaque loop calls the dispatch";
    ASSERT_EQ(HostBytes(0x49CC29, 1)[0], 0xE8);
    World w;
    w.Usual();
    constexpr int kFrames = 300;
    for (int f = 0; f < kFrames; ++f) w.Frame();
    EXPECT_EQ(host_entcost_caller_faults, 0u) << "span " << host_entcost_fault_span;
    // the same draws in the same order, frame after frame
    ASSERT_EQ(g_order.size(), unpatched.size() / 3 * kFrames);
    for (size_t i = 0; i < g_order.size(); ++i)
        ASSERT_EQ(reinterpret_cast<const Object*>(g_order[i] - w.objects.front()), unpatched[i % unpatched.size()]) << i;

    struct Want {
        const Object* o;
        uint32_t drawsPerFrame;
        uint8_t passes;
        const char* cls;
        uint64_t uid;
        float extent;
    };
    const Want wants[] = {
        {w.wrapper, 1, kPassOpaque, "StaticEntityDSG", w.drawableHash, 6.0f},
        {w.own, 2, kPassOpaque | kPassTranslucent, "LampDSG", w.own->hash, 6.0f},
        {w.nanBox, 1, kPassTranslucent, "LampDSG", w.nanBox->hash, -1.0f},
        {w.noRtti, 1, kPassOpaque, "?", w.noRtti->hash, 6.0f},
    };
    for (const Want& want : wants) {
        SCOPED_TRACE(want.cls);
        ObjectCostRow row{};
        ASSERT_TRUE(ReadEntCostRow(Addr(want.o), &row));
        EXPECT_EQ(want.o->draws, want.drawsPerFrame * kFrames);
        EXPECT_EQ(row.draws, want.o->draws) << "each draw counted once";
        EXPECT_EQ(row.framesSeen, static_cast<uint32_t>(kFrames));
        EXPECT_EQ(row.meshDraws, want.o->meshes);
        EXPECT_EQ(row.vertices, want.o->vertices);
        EXPECT_EQ(row.passes, want.passes);
        EXPECT_STREQ(EntCostClassName(row.cls), want.cls);
        EXPECT_EQ(row.uid, want.uid);
        EXPECT_EQ(row.ownHash, want.o->hash);
        EXPECT_EQ(row.extent, want.extent);
        EXPECT_GT(row.ticks, 0u);
    }
    // worked numbers: 120 + 7 x 2 + 6 vertices a frame, in 2 + 1 x 2 + 3 meshes
    EXPECT_EQ(w.wrapper->vertices + w.own->vertices + w.noRtti->vertices, 140u * kFrames);
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_TRUE(r.loopsPatched);
    EXPECT_EQ(r.nested, 0u);
    EXPECT_EQ(r.foreignThread, 0u);
    EXPECT_EQ(r.window.meshDrawsInObjects, 7u * kFrames);
    EXPECT_EQ(r.window.vertices, 140u * kFrames);
    EXPECT_EQ(r.window.dispatches, 5u * kFrames);
    EXPECT_EQ(r.window.unattributedDraws, 0u);
    EXPECT_STREQ(EntCostClassName(0), "EntCostCalibration") << "the calibration's class is named from its own RTTI";
    const auto lines = log.Lines();
    EXPECT_EQ(Starting(lines, "[bbdiag] wrapper").size(), 1u) << "one wrapper row";
    const auto live = Starting(lines, "[entcost] LIVE: per-object dispatch hooks ON");
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(live[0].find("22 of 22 system spans hooked, mesh attribution ON (this module owns tPrimGroupOptimised::Display)"),
              std::string::npos)
        << live[0];
}

TEST(EntCostHost, TheSkipUidObjectIsNeverDrawnAndEverythingElseIs)
{
    World w;
    w.Usual();
    char line[64];
    snprintf(line, sizeof line, "ent_cost_skip_uid=%016llX\n", static_cast<unsigned long long>(w.own->hash));
    LogCapture log;
    Live(std::string("ent_cost=1\n") + line);
    for (int f = 0; f < 20; ++f) w.Frame();
    EXPECT_EQ(w.own->draws, 0u) << "in neither pass";
    EXPECT_EQ(w.wrapper->draws, 20u);
    EXPECT_EQ(w.nanBox->draws, 20u);
    EXPECT_EQ(w.noRtti->draws, 20u);
    EXPECT_EQ(host_entcost_caller_faults, 0u);
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.skippedSkipUid, 40u);
    EXPECT_EQ(CountStarting(log.Lines(), "[entcost] TEST: object uid AAAA0000BBBB0002 is NOT DRAWN this session"), 1u);
}

// A pointer the host freed and used again for an object of another class: a new row of the new
// class; the old object's window went to the session.
TEST(EntCostHost, AReusedAddressGetsANewRowOfTheNewClass)
{
    Live("ent_cost=1\n");
    World w;
    w.Usual();
    for (int f = 0; f < 5; ++f) w.Frame();
    const uint64_t oldHash = w.noRtti->hash;
    ObjectCostRow before{};
    ASSERT_TRUE(ReadEntCostRow(Addr(w.noRtti), &before));
    w.noRtti->vtable = w.lamp.Vtable();
    w.noRtti->hash = 0x5555666677778888ull;
    for (int f = 0; f < 3; ++f) w.Frame();
    ObjectCostRow row{};
    ASSERT_TRUE(ReadEntCostRow(Addr(w.noRtti), &row));
    EXPECT_STREQ(EntCostClassName(row.cls), "LampDSG");
    EXPECT_EQ(row.uid, 0x5555666677778888ull);
    EXPECT_EQ(row.draws, 3u);
    SessionEntry old{};
    ASSERT_TRUE(ReadEntCostSession(oldHash, before.zone, &old));
    EXPECT_EQ(old.draws, 5u);
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.reusedPointers, 1u);
}

// An object's draw runs the translucent pass over its children: the children are drawn,
// counted as nested, and the outer object keeps its own figures.
TEST(EntCostHost, NestedDispatchesAreDrawnAndCountedAsNested)
{
    Live("ent_cost=1\n");
    World w;
    w.Usual();
    Scene inner;
    Object* a = w.Make(w.lamp.Vtable(), 0xC0C0000000000001ull, {5});
    Object* b = w.Make(w.lamp.Vtable(), 0xC0C0000000000002ull, {6});
    inner.t = {a, b};
    inner.Seal();
    w.own->children = &inner;
    for (int f = 0; f < 10; ++f) w.Frame();
    EXPECT_EQ(a->draws, 20u) << "the outer object is drawn twice a frame";
    EXPECT_EQ(b->draws, 20u);
    EXPECT_EQ(host_entcost_caller_faults, 0u);
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.nested, 40u);
    ObjectCostRow row{};
    ASSERT_TRUE(ReadEntCostRow(Addr(w.own), &row));
    EXPECT_EQ(row.draws, 20u);
    EXPECT_EQ(row.meshDraws, w.own->meshes) << "the children's meshes are drawn inside its dispatch";
    EXPECT_FALSE(ReadEntCostRow(Addr(a), &row)) << "a nested dispatch is not timed";
}

// Another thread's pass, run while the main thread's object is being drawn: drawn and counted
// as foreign, never nested; the main thread's object keeps its draw and the skip-uid object
// stays hidden.
struct ThreadPass {
    Scene* scene;
    HANDLE go, done;
};
DWORD WINAPI OtherThread(void* p)
{
    auto* t = static_cast<ThreadPass*>(p);
    for (;;) {
        WaitForSingleObject(t->go, INFINITE);
        if (!t->scene) return 0;
        CallTranslucentPass(t->scene);
        SetEvent(t->done);
    }
}
ThreadPass* g_cue = nullptr;
__attribute__((thiscall)) void DrawWithCue(Object* self)
{
    // the other thread's pass runs inside this draw
    SetEvent(g_cue->go);
    WaitForSingleObject(g_cue->done, INFINITE);
    DrawObject(self);
}

TEST(EntCostHost, AnotherThreadsDispatchIsDrawnAndCountedAndChangesNothingOfTheMainThreads)
{
    World w;
    w.Usual();
    char line[64];
    snprintf(line, sizeof line, "ent_cost_skip_uid=%016llX\n", static_cast<unsigned long long>(w.noRtti->hash));
    Live(std::string("ent_cost=1\n") + line);
    OwnClass cued{".?AVCuedDSG@@"};
    cued.table[1 + 3] = reinterpret_cast<uint32_t>(&DrawWithCue);
    w.own->vtable = cued.Vtable();
    Scene other;
    Object* x = w.Make(w.lamp.Vtable(), 0xD0D0000000000001ull, {4});
    Object* y = w.Make(w.lamp.Vtable(), w.noRtti->hash, {4});  // the skip uid's hash, on the other thread
    other.t = {x, y};
    other.Seal();
    ThreadPass t{&other, CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    g_cue = &t;
    HANDLE thread = CreateThread(nullptr, 0, OtherThread, &t, 0, nullptr);
    constexpr int kFrames = 10;
    for (int f = 0; f < kFrames; ++f) w.Frame();
    t.scene = nullptr;
    SetEvent(t.go);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(x->draws, 2u * kFrames) << "drawn: a dispatch elsewhere decides nothing";
    EXPECT_EQ(y->draws, 2u * kFrames);
    EXPECT_EQ(w.noRtti->draws, 0u) << "the main thread's skip still holds";
    EXPECT_EQ(host_entcost_caller_faults, 0u);
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.foreignThread, 4u * kFrames);
    EXPECT_EQ(r.nested, 0u) << "the other thread's dispatches never raise the main thread's depth";
    ObjectCostRow row{};
    ASSERT_TRUE(ReadEntCostRow(Addr(w.own), &row));
    EXPECT_EQ(row.draws, 2u * kFrames) << "the main object keeps its draws";
    EXPECT_EQ(row.meshDraws, 2u * kFrames);
    EXPECT_FALSE(ReadEntCostRow(Addr(x), &row));
    CloseHandle(t.go);
    CloseHandle(t.done);
    g_cue = nullptr;
}

TEST(EntCostHost, APlantedObjectCostsAtLeastItsPlantEachDraw)
{
    Live("ent_cost=1\nent_cost_plant=planted_lamp\nent_cost_plant_us=300\n");
    World w;
    w.Usual();
    w.own->hash = NameHash64("planted_lamp");
    for (int f = 0; f < 4; ++f) w.Frame();
    EntCostReadings r{};
    ReadEntCost(&r);
    ObjectCostRow row{};
    ASSERT_TRUE(ReadEntCostRow(Addr(w.own), &row));
    EXPECT_EQ(row.draws, 8u);
    EXPECT_EQ(r.plantDispatches, 8u);
    EXPECT_GE(row.ticks, 8u * MicrosToTicks(300.0, r.tscMicros));
}

// ---- the draw loops, the mesh slot

TEST(EntCostHost, AChangedLoopLeavesBothLoopsAlone)
{
    const uint8_t other = 0x4F;  // dec edi in place of dec esi
    ChangeHost(0x49CC2E, &other, 1);
    LogCapture log;
    Live("ent_cost=1\n");
    EXPECT_EQ(HostBytes(0x49CBBB, 5), kOpaqueDrawBytes) << "the opaque loop is untouched too";
    EXPECT_EQ(CountStarting(log.Lines(),
                            "[entcost] translucent draw loop at 0049CC20 does not match (have 8B87A00000008B0CB08B11FF520C4F) - "
                            "NOTHING patched."),
              1u);
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_FALSE(r.loopsPatched);
    ChangeHost(0x49CC2E, "\x4E", 1);
}

TEST(EntCostHost, AMeshSlotHeldByAnotherValueIsLeftToItsOwner)
{
    const uint32_t other = 0x4A2500;
    ChangeHost(0x5FAFFC, &other, 4);
    LogCapture log;
    Live("ent_cost=1\n");
    uint32_t held = 0;
    memcpy(&held, reinterpret_cast<const void*>(0x5FAFFC), 4);
    EXPECT_EQ(held, other);
    const auto lines = log.Lines();
    EXPECT_EQ(Starting(lines, "mesh attribution ON via zwritefix, which owns that vtable slot.").size(), 1u);
    const uint32_t retail = 0x5967D0;
    ChangeHost(0x5FAFFC, &retail, 4);
}

TEST(EntCostHost, AllThreeKeysOffTouchNothing)
{
    LogCapture log;
    Live("ent_cost=0\ndraw_gate=0\nprop_census=0\nresidency_prepare=0\n");
    EXPECT_EQ(HostBytes(0x49CBBB, 5), kOpaqueDrawBytes);
    EXPECT_EQ(HostBytes(0x4AAC00, 1)[0], 0x81);
    EXPECT_EQ(HostBytes(0x4AACC6, 1)[0], 0xE8);
    int32_t rel = 0;
    memcpy(&rel, reinterpret_cast<const void*>(0x4AACC7), 4);
    EXPECT_EQ(0x4AACCB + rel, 0x572560) << "the call site still reaches its function";
    uint32_t held = 0;
    memcpy(&held, reinterpret_cast<const void*>(0x5FAFFC), 4);
    EXPECT_EQ(held, 0x5967D0u);
    EXPECT_FALSE(IsEntCostActive());
    EXPECT_FALSE(IsDrawGateArmed());
    EXPECT_EQ(Starting(log.Lines(), "[entcost]").size(), 0u);
}

// ---- the spans

TEST(EntCostHost, SpansCountEveryCallTheHostMadeAndKeepWhatItsCallersCheck)
{
    Live("ent_cost=1\n");
    World w;
    w.Usual();
    constexpr int kFrames = 50;
    for (int f = 0; f < kFrames; ++f) w.Frame();
    EXPECT_EQ(host_entcost_caller_faults, 0u) << "span " << host_entcost_fault_span;
    for (int i = 0; i < kSpanCount; ++i) {
        SCOPED_TRACE(GetSpanName(static_cast<uint32_t>(i)));
        SpanRecord s{};
        ASSERT_TRUE(ReadSpanRecord(i, &s));
        EXPECT_EQ(s.hooked, 1);
        EXPECT_EQ(host_entcost_span_calls[i], static_cast<uint32_t>(kFrames));
        EXPECT_EQ(s.totalCalls, host_entcost_span_calls[i]);
        EXPECT_GT(s.sessionTicks, 0u);
    }
    EXPECT_EQ(GetCurrentSpan(), -1);
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.spanStale, 0u);
    EXPECT_EQ(r.spanDeep, 0u);
}

// The actors' update recursing 40 deep: 32 spans on the stack, the rest refused as deep, and
// every level returns where its caller waits.
TEST(EntCostHost, ASpanDeeperThanTheStackIsRefusedAndTheHostRunsOn)
{
    for (int i = 0; i < 39; ++i) {
        const uint32_t child = Addr(host_entcost_actors + 0x40 * (i + 1));
        memcpy(host_entcost_actors + 0x40 * i + 0x38, &child, 4);
    }
    host_entcost_actor_depth = 40;
    Live("ent_cost=1\n");
    World w;
    w.Usual();
    for (int f = 0; f < 5; ++f) w.Frame();
    EXPECT_EQ(host_entcost_caller_faults, 0u) << "span " << host_entcost_fault_span;
    EXPECT_EQ(host_entcost_span_calls[15], 200u);
    SpanRecord s{};
    ASSERT_TRUE(ReadSpanRecord(15, &s));
    EXPECT_EQ(s.totalCalls, 32u * 5);
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.spanDeep, 8u * 5);
    EXPECT_EQ(r.spanStale, 0u);
}

// One span's site another hook or build owns: its line, that span not hooked, the others hooked,
// the host as it was there.
struct SpanMismatch {
    const char* name;
    int span;
    uintptr_t at;
    std::vector<uint8_t> bytes;
    const char* line;
};
class EntCostSpanMismatch : public testing::TestWithParam<SpanMismatch> {};

TEST_P(EntCostSpanMismatch, OnlyThatSpanIsLeftOut)
{
    const SpanMismatch& c = GetParam();
    const std::vector<uint8_t> was = HostBytes(c.at, c.bytes.size());
    ChangeHost(c.at, c.bytes.data(), c.bytes.size());
    LogCapture log;
    Live("ent_cost=1\n");
    const auto changed = HostBytes(c.at, c.bytes.size());
    EXPECT_EQ(changed, c.bytes) << "untouched";
    const auto lines = log.Lines();
    EXPECT_EQ(Starting(lines, c.line).size(), 1u) << c.line;
    EXPECT_EQ(Starting(lines, "NOT hooked").size(), 1u);
    EXPECT_EQ(Starting(lines, "21 of 22 system spans hooked").size(), 1u);
    for (int i = 0; i < kSpanCount; ++i) {
        SpanRecord s{};
        ASSERT_TRUE(ReadSpanRecord(i, &s));
        EXPECT_EQ(s.hooked, i == c.span ? 0 : 1) << i;
    }
    ChangeHost(c.at, was.data(), was.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sites, EntCostSpanMismatch,
    testing::Values(
        SpanMismatch{"prologue", 9, 0x4DB636, {0x90}, "[entcost] span veh_update  004DB630 prologue mismatch - NOT hooked"},
        SpanMismatch{"jmp", 13, 0x5028C0, {0xE9, 0x3B, 0xFC, 0xFF, 0xFF},
                     "[entcost] span peds        005028C0 already starts with a JMP - another hook owns it."},
        SpanMismatch{"call", 6, 0x4B6650, {0xE8, 0xAB, 0xFE, 0xFF, 0xFF},
                     "[entcost] span particles   004B6650 already starts with a CALL - another hook owns it."},
        SpanMismatch{"callsite", 19, 0x4AAD71, {0x00, 0x00, 0x00, 0x00},
                     "[entcost] span sparkles    call site 004AAD70 is not `call 00507DA0` - another hook or a different build."}),
    [](const testing::TestParamInfo<SpanMismatch>& i) { return std::string(i.param.name); });

// A span left by a jump back into its caller, itself a span, whose return slot lies less than
// 0x44 bytes above: the caller's return takes its own entry (not the stale one on top) and the
// host returns where it should.
TEST(EntCostHost, ASpanLeftByAJumpIsDroppedAndItsCallerReturnsWhereItShould)
{
    host_entcost_unwind_near = 1;
    Live("ent_cost=1\n");
    World w;
    w.Usual();
    constexpr int kFrames = 6;
    for (int f = 0; f < kFrames; ++f) w.Frame();
    host_entcost_unwind_near = 0;
    EXPECT_EQ(host_entcost_caller_faults, 0u) << "span " << host_entcost_fault_span;
    EXPECT_EQ(host_entcost_span_calls[1], static_cast<uint32_t>(kFrames));
    EXPECT_EQ(host_entcost_span_calls[11], 2u * kFrames) << "once from the cull list, once from the systems";
    EXPECT_EQ(w.own->draws, 2u * kFrames) << "the world render ran on after the cull list";
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.spanStale, static_cast<uint32_t>(kFrames));
    SpanRecord cull{}, solve{};
    ASSERT_TRUE(ReadSpanRecord(1, &cull));
    ASSERT_TRUE(ReadSpanRecord(11, &solve));
    EXPECT_EQ(cull.totalCalls, static_cast<uint64_t>(kFrames)) << "the cull list's own return counted";
    EXPECT_EQ(solve.totalCalls, static_cast<uint64_t>(kFrames)) << "only the solving that returned";
}

// A span of 300 ms (a load screen's) is dropped, not counted in the frame.
int g_slowCalls = 0;
void __cdecl SlowOnce()
{
    if (g_slowCalls++ == 2) Sleep(300);
}

TEST(EntCostHost, ASpanLongerThanALoadScreenIsDropped)
{
    Live("ent_cost=1\n");
    World w;
    w.Usual();
    standin_entcost_calls[2] = reinterpret_cast<uint32_t>(&SlowOnce);
    for (int f = 0; f < 5; ++f) w.Frame();
    standin_entcost_calls[2] = 0;
    EXPECT_EQ(host_entcost_caller_faults, 0u);
    EXPECT_EQ(host_entcost_span_calls[13], 5u);
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.spanDropped, 1u);
    SpanRecord s{};
    ASSERT_TRUE(ReadSpanRecord(13, &s));
    EXPECT_EQ(s.totalCalls, 4u);
    EXPECT_LT(TicksToMicros(s.sessionWorstTicks, r.tscMicros), 250000.0);
}

// The systems run on another thread: every span counted as off-thread and left alone, and the
// thread's callers find everything as they left it.
DWORD WINAPI SystemsThread(void*)
{
    CallSystems();
    return 0;
}

TEST(EntCostHost, SpansOnAnotherThreadAreCountedAndLeftAlone)
{
    Live("ent_cost=1\n");
    HANDLE thread = CreateThread(nullptr, 0, SystemsThread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(host_entcost_caller_faults, 0u) << "span " << host_entcost_fault_span;
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.offThreadSpans, 12u) << "the twelve systems of host_RunSystems";
    TickEntCost();
    for (int i = 4; i <= 15; ++i) {
        SpanRecord s{};
        ASSERT_TRUE(ReadSpanRecord(i, &s));
        EXPECT_EQ(s.totalCalls, 0u) << i;
    }
}

// The object table: 16385 objects in a window, the last unattributed and the full line once;
// the window's compaction clears the flag, so the line can come again.
TEST(EntCostHost, TheTablesDegradeEachWithItsLineOnce)
{
    LogCapture log;
    Live("ent_cost=1\n");
    OwnClass cls{".?AVCountedDSG@@"};
    // Objects 8 bytes apart in a pool (each one's name hash is the next one's first two
    // dwords): one for every slot of the table, by the slot rule, and one more of slot 0.
    constexpr uint32_t kPool = 1u << 19;
    constexpr uint32_t kCount = kObjectRows + 1;
    auto* memory = static_cast<uint32_t*>(VirtualAlloc(nullptr, 8 * (kPool + 8), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    for (uint32_t i = 0; i < kPool + 8; ++i) memory[2 * i] = cls.Vtable();
    auto slotOf = [](uint32_t object) { return ((object >> 3) * 0x9E3779B1u) >> 18; };
    std::vector<uint32_t> objects(kObjectRows, 0);
    uint32_t extra = 0;
    for (uint32_t i = 0; i < kPool; ++i) {
        const uint32_t a = Addr(memory + 2 * i);
        uint32_t& held = objects[slotOf(a)];
        if (!held) held = a;
        else if (!extra && slotOf(a) == 0) extra = a;
    }
    for (uint32_t o : objects) ASSERT_NE(o, 0u) << "the pool covers every slot";
    ASSERT_NE(extra, 0u);
    objects.push_back(extra);
    auto object = [&](uint32_t i) { return objects[i]; };
    for (uint32_t i = 0; i < kCount; ++i) {
        ASSERT_FALSE(DrawDispatchEnter(object(i), 1));
        DrawDispatchExit();
    }
    ASSERT_FALSE(DrawDispatchEnter(object(kCount - 1), 1));  // still unattributed, no line again
    DrawDispatchExit();
    TickEntCost();
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.liveRows, kObjectRows);
    EXPECT_EQ(r.window.unattributedDraws, 2u);
    ObjectCostRow row{};
    EXPECT_TRUE(ReadEntCostRow(object(kCount - 2), &row));
    EXPECT_FALSE(ReadEntCostRow(object(kCount - 1), &row));
    const char* full = "[entcost] OBJECT TABLE FULL (16384 of 16384, probe 64) - further objects are counted as UNATTRIBUTED, not "
                       "dropped. Compaction runs each report.";
    EXPECT_EQ(CountStarting(log.Peek(), full), 1u);
    RunEntCostWindow("window");
    ASSERT_FALSE(DrawDispatchEnter(object(kCount - 1), 1));
    DrawDispatchExit();
    EXPECT_EQ(CountStarting(log.Peek(), full), 2u) << "the compaction cleared the flag";
    VirtualFree(memory, 0, MEM_RELEASE);

    // 129 classes: the table's 128 hold the calibration's and 127 more
    std::vector<OwnClass*> classes;
    int refused = 0;
    for (int i = 0; i < 129; ++i) {
        char name[32];
        snprintf(name, sizeof name, ".?AVClass%03d@@", i);
        classes.push_back(new OwnClass(name));
        refused += EntCostClassIndex(classes.back()->Vtable()) < 0;
    }
    ReadEntCost(&r);
    EXPECT_EQ(r.classes, kClassEntries);
    EXPECT_EQ(refused, 129 - (kClassEntries - 2)) << "the calibration's and CountedDSG came first";
    EXPECT_STREQ(EntCostClassName(EntCostClassIndex(classes[0]->Vtable())), "Class000");
    EXPECT_STREQ(EntCostClassName(-1), "?");
    for (auto* c : classes) delete c;

    // 513 zone files: 509 after the three of the install, the rest other-load
    int others = 0;
    int first = -1;
    for (int i = 0; i < 513; ++i) {
        char name[32];
        snprintf(name, sizeof name, "l1z%03d.p3d", i);
        const int index = EntCostZoneIndexOf(name);
        if (i == 0) first = index;
        others += index == kZoneOtherLoad;
    }
    EXPECT_EQ(first, 3);
    EXPECT_EQ(others, 513 - (kZoneNames - 3));
    EXPECT_EQ(EntCostZoneIndexOf("L1Z000.P3D"), first) << "names compare without case";
    EXPECT_EQ(EntCostZoneCount(), kZoneNames);
    const auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[entcost] CLASS TABLE FULL at 128 - further classes report as '?'."), 1u);
    EXPECT_EQ(CountStarting(lines, "[entcost] ZONE TABLE FULL at 512 names - 'l1z509.p3d' and later files are counted as "
                                   "other-load. Capped, not wrapped."),
              1u);
}

// The tag table: 256 entities whose slots fill the probe window of one slot, then one more of
// that slot: refused, with its line once.
TEST(EntCostHost, AFullTagProbeIsRefusedWithItsLineOnce)
{
    LogCapture log;
    Live("ent_cost=1\n");
    constexpr uint32_t kBytes = 16u << 20;
    auto* memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, kBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    auto slot = [](uint32_t entity) { return ((entity >> 3) * 0x9E3779B1u) >> 16; };
    // one entity for each slot of the window from the first one's slot on, and two more of it
    const uint32_t base = Addr(memory);
    const uint32_t s = slot(base);
    std::vector<uint32_t> bySlot(256, 0);
    std::vector<uint32_t> extra;
    for (uint32_t a = base; a + 16 < base + kBytes; a += 8) {
        const uint32_t d = (slot(a) - s) & 0xFFFF;
        if (d >= 256) continue;
        if (!bySlot[d]) bySlot[d] = a;
        else if (d == 0 && extra.size() < 2 && a != bySlot[0]) extra.push_back(a);
    }
    for (uint32_t e : bySlot) ASSERT_NE(e, 0u) << "the buffer holds every slot of the window";
    ASSERT_EQ(extra.size(), 2u);
    for (uint32_t e : bySlot) TagEntity(e, 0x3F00012);
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.tagsUsed, 256u);
    TagEntity(extra[0], 0x3F00012);
    TagEntity(extra[1], 0x3F00012);
    ReadEntCost(&r);
    EXPECT_EQ(r.tagsUsed, 256u) << "refused, not overwritten";
    TagEntity(bySlot[7], 0x3F00013);
    ReadEntCost(&r);
    EXPECT_EQ(r.tagsUsed, 256u) << "an entity held is updated in place";
    VirtualFree(memory, 0, MEM_RELEASE);
    EXPECT_EQ(Starting(log.Lines(), "[entcost] TAG TABLE FULL (256 of 65536)").size(), 1u);
}

// The host's own loads: a zone file loaded names the zone of the entities admitted while it
// loads (their chunk byte from the chunk id); an object never admitted is "dynamic". A file of
// another level ends the window and empties the table.
void LoadZone(const char* path)
{
    strcpy(host_ZoneName, path);
    reinterpret_cast<void (*)()>(host_LoadZoneFile)();
}
// A cascade: the file a zone file asked for, named at its own place while the zone load's name
// is still the asking file's.
void LoadCascade(const char* asking, const char* path)
{
    strcpy(host_ZoneName, asking);
    strcpy(host_CascadeName, path);
    reinterpret_cast<void (*)()>(host_LoadCascade)();
}
void AdmitEntity(const Object* entity, uint32_t chunkId)
{
    reinterpret_cast<void(__stdcall*)(uint32_t, uint32_t, uint32_t)>(host_LoadEntityChunk)(Addr(entity), 0, chunkId);
}

TEST(EntCostHost, ZonesComeFromTheLoadsAndALevelChangeEmptiesTheTable)
{
    hostmem::LoadIni("[debug]\nlog=1\nent_cost=1\n");
    InstallLevelLoad();
    InstallEntCost();
    LoadZone("art\\l1z4.p3d");
    TickEntCost();
    World w;
    w.Usual();
    AdmitEntity(w.own, 0x3F00005);
    AdmitEntity(w.wrapper, 0x2200017);
    ASSERT_EQ(GetCurrentLevel(), 1);
    for (int f = 0; f < 3; ++f) w.Frame();
    struct Want {
        const Object* o;
        const char* zone;
        uint8_t chunk;
    };
    for (const Want& want : {Want{w.own, "l1z4.p3d", 0x05}, Want{w.wrapper, "l1z4.p3d", kChunkOtherFamily},
                             Want{w.noRtti, "dynamic", kChunkUnknown}}) {
        ObjectCostRow row{};
        ASSERT_TRUE(ReadEntCostRow(Addr(want.o), &row)) << want.zone;
        char zone[kZoneNameChars];
        EntCostZoneName(row.zone, zone, sizeof zone);
        EXPECT_STREQ(zone, want.zone);
        EXPECT_EQ(row.chunk, want.chunk);
        EXPECT_EQ(row.level, 1);
    }
    EntCostReadings r{};
    ReadEntCost(&r);
    EXPECT_EQ(r.windows, 0u);
    LoadZone("art\\l2z1.p3d");
    ASSERT_EQ(GetCurrentLevel(), 2);
    TickEntCost();
    ReadEntCost(&r);
    EXPECT_EQ(r.windows, 1u) << "the window reported as the level's end";
    EXPECT_EQ(r.liveRows, 0u);
    ObjectCostRow row{};
    EXPECT_FALSE(ReadEntCostRow(Addr(w.own), &row));
    SessionEntry kept{};
    EXPECT_TRUE(ReadEntCostSession(w.own->hash, 3, &kept)) << "the level's draws are kept in the session";
    EXPECT_EQ(kept.draws, 6u);
    w.Frame();
    ASSERT_TRUE(ReadEntCostRow(Addr(w.own), &row));
    EXPECT_EQ(row.level, 2);
}

// A cascade's entities belong to the cascade's own file, not to the zone file that asked for it;
// an empty cascade name leaves them to "other-load".
TEST(EntCostHost, ACascadesEntitiesBelongToItsOwnFile)
{
    hostmem::LoadIni("[debug]\nlog=1\nent_cost=1\n");
    InstallLevelLoad();
    InstallEntCost();
    LoadZone("art\\l1z4.p3d");
    TickEntCost();
    World w;
    w.Usual();
    LoadCascade("art\\l1z4.p3d", "art\\l1c7.p3d");
    AdmitEntity(w.own, 0x3F00005);
    LoadCascade("art\\l1z4.p3d", "");
    AdmitEntity(w.wrapper, 0x3F00006);
    for (int f = 0; f < 2; ++f) w.Frame();
    struct Want {
        const Object* o;
        const char* zone;
    };
    for (const Want& want : {Want{w.own, "l1c7.p3d"}, Want{w.wrapper, "other-load"}}) {
        ObjectCostRow row{};
        ASSERT_TRUE(ReadEntCostRow(Addr(want.o), &row)) << want.zone;
        char zone[kZoneNameChars];
        EntCostZoneName(row.zone, zone, sizeof zone);
        EXPECT_STREQ(zone, want.zone);
    }
}

// ---- the tables and the host's objects

TEST(EntCostHost, BoundingSpheresCountOnlyFromAnImageAndInRange)
{
    Live("ent_cost=1\n");
    World w;
    struct Case {
        const char* name;
        float sphere[4];
        bool counts;
    };
    const Case cases[] = {
        {"good", {1.0f, 2.0f, 3.0f, 4.5f}, true},
        {"radius -1", {1.0f, 2.0f, 3.0f, -1.0f}, false},
        {"radius 20000", {1.0f, 2.0f, 3.0f, 20000.0f}, false},
        {"radius just under", {1.0f, 2.0f, 3.0f, 19999.0f}, true},
        {"centre out of range", {100000.0f, 2.0f, 3.0f, 4.0f}, false},
    };
    Object* o = w.Make(w.lamp.Vtable(), 1, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memcpy(o->sphere, c.sphere, sizeof c.sphere);
        float x = 0, y = 0, z = 0, r = 0;
        EXPECT_EQ(ReadBoundingSphere(Addr(o), &x, &y, &z, &r), c.counts);
        if (c.counts) {
            EXPECT_EQ(x, c.sphere[0]);
            EXPECT_EQ(r, c.sphere[3]);
        }
    }
    // slot 6 outside any image: refused without a call
    hostmem::CodeBlock heap;
    heap.Put(0, {0xCC});
    OwnClass outside{".?AVOutside@@"};
    outside.table[1 + 6] = static_cast<uint32_t>(heap.Address());
    o->vtable = outside.Vtable();
    float x, y, z, r;
    EXPECT_FALSE(ReadBoundingSphere(Addr(o), &x, &y, &z, &r));
    // a slot-6 function in this image that faults: the guard holds, nothing counts
    OwnClass faulting{".?AVFaulting@@"};
    faulting.table[1 + 6] = reinterpret_cast<uint32_t>(&FaultingSphere);
    o->vtable = faulting.Vtable();
    hostmem::UnreadableRegion gone(hostmem::Unreadable::Freed);
    g_faultAt = gone.Address();
    EXPECT_FALSE(ReadBoundingSphere(Addr(o), &x, &y, &z, &r));
    EXPECT_FALSE(ReadBoundingSphere(Addr(o), &x, &y, &z, &r)) << "and again";
    // no readable method table
    o->vtable = 0x100;
    EXPECT_FALSE(ReadBoundingSphere(Addr(o), &x, &y, &z, &r));
}

TEST(EntCostHost, ClassModelAndNamesFromTheHostsObjects)
{
    Live("ent_cost=1\n");
    World w;
    struct Case {
        const char* text;
        const char* model;
    };
    const Case cases[] = {{"compact_a", "compact_a"}, {"bad\x01name", ""}, {"averyveryverylongmodelname", "averyveryverylongmodeln"}};
    uint64_t hash = 0x7700;
    for (const Case& c : cases) {
        Object* v = w.Make(Addr(host_vt_Vehicle), ++hash, {});
        v->model = c.text;
        ASSERT_FALSE(DrawDispatchEnter(Addr(v), 1));
        DrawDispatchExit();
        ObjectCostRow row{};
        ASSERT_TRUE(ReadEntCostRow(Addr(v), &row));
        EXPECT_STREQ(row.model, c.model) << c.text;
        EXPECT_STREQ(EntCostClassName(row.cls), "Vehicle");
    }
}

}  // namespace

// ---- the draw gate in the dispatch

extern "C" const char* __cdecl FilterZoneDump(const char* name);
extern "C" uint8_t host_CreateHeap[];

namespace {

// The host's level heap (LEVEL_ZONE, allocator 7), made as a new level starts: EDI the
// allocator, EBX the size.
void CreateLevelHeap()
{
    uint32_t allocator = 7, size = 0x100000;
    void* fn = host_CreateHeap;
    __asm__ volatile("call *%[fn]" : "+D"(allocator), "+b"(size), [fn] "+S"(fn) : : "eax", "ecx", "edx", "memory", "cc");
}

// The gate over a level of two zone files: `own` loaded with l1z4, `wrapper` with l1z5, the
// other two never admitted ("dynamic", never gated).
void GateLevel(World& w, const std::string& files)
{
    hostmem::LoadIni("[debug]\nlog=1\nent_cost=1\ndraw_gate=1\nresidency_prepare=0\ndraw_gate_files=" + files + "\n");
    InstallLevelLoad();
    InstallEntCost();
    TickEntCost();
    w.Usual();
    LoadZone("art\\l1z4.p3d");
    AdmitEntity(w.own, 0x3F00005);
    LoadZone("art\\l1z5.p3d");
    AdmitEntity(w.wrapper, 0x3F00006);
    // the first frame of level 1 ends the window of "level 0" at its tick
    w.Frame();
}

uint8_t Exempt(const Object* o)
{
    ObjectCostRow row{};
    EXPECT_TRUE(ReadEntCostRow(Addr(o), &row));
    return row.gateExempt;
}

TEST(EntCostHost, AScopeChangeMovesNoRowUntilTheNextTickThenEveryRowHoldsItsOwnVerdict)
{
    LogCapture log;
    World w;
    GateLevel(w, "l1z4");
    for (int f = 0; f < 2; ++f) w.Frame();
    EXPECT_EQ(Exempt(w.own), 0) << "its file is named";
    EXPECT_EQ(Exempt(w.wrapper), 1);
    EXPECT_EQ(Exempt(w.noRtti), 1);
    // The menu's thread asks for every file; the main thread's rows stay as they are meanwhile.
    std::thread menu([] { SetDrawGateScope(2); });
    menu.join();
    EXPECT_EQ(Exempt(w.wrapper), 1) << "no row moves before the main thread's tick";
    DrawGateReadings g{};
    ReadDrawGate(&g);
    EXPECT_FALSE(g.everyFile);
    TickEntCost();
    EXPECT_EQ(Exempt(w.wrapper), 0);
    EXPECT_EQ(Exempt(w.own), 0);
    EXPECT_EQ(Exempt(w.noRtti), 1) << "never admitted: dynamic, never gated";
    for (const Object* o : w.objects) {
        ObjectCostRow row{};
        ASSERT_TRUE(ReadEntCostRow(Addr(o), &row));
        ObjectCostRow again = row;
        DrawGateDecide(again);
        EXPECT_EQ(again.gateExempt, row.gateExempt);
        EXPECT_EQ(again.gatedOnForeign, row.gatedOnForeign);
    }
    // both files are in vanilla's set: everything still draws
    const uint32_t before = w.wrapper->draws;
    w.Frame();
    EXPECT_EQ(w.wrapper->draws, before + 1);
    const auto lines = log.Lines();
    EXPECT_EQ(Starting(lines, "[drawgate] scope now EVERY zone file (0 named object(s)). Objects outside vanilla's own "
                              "set are skipped while staying in memory.")
                  .size(),
              1u);
    EXPECT_EQ(Starting(lines, "[drawgate] 1 object(s) already in the world re-decided under the new scope.").size(), 1u);
}

TEST(EntCostHost, AnEmptyVanillaSetPassesEveryGatedRowAndTheLevelEndWindowSaysGateIdle)
{
    LogCapture log;
    World w;
    GateLevel(w, "all");
    auto drawn = [&w] {
        uint32_t n = 0;
        for (const Object* o : w.objects) n += o->draws;
        return n;
    };
    uint32_t skipped = 0;
    const uint32_t start = drawn();
    struct Step {
        const char* dump;  // dumped before the frame, or null
        const char* load;  // loaded before the frame, or null
        uint32_t ownDraws, wrapperDraws;  // the frame's draws: own is in both passes
    } steps[] = {
        {nullptr, nullptr, 2, 1},               // both files in the set
        {"art\\l1z5.p3d", nullptr, 2, 0},       // the wrapper's file dumped by vanilla
        {"art\\l1z4.p3d", nullptr, 2, 1},       // the set empty: every gated row passes
        {nullptr, "art\\l1z5.p3d", 0, 1},       // vanilla holds l1z5 alone
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.dump ? s.dump : s.load ? s.load : "-");
        if (s.dump) {
            EXPECT_STREQ(FilterZoneDump(s.dump), s.dump) << "nothing refuses it here";
        }
        if (s.load) LoadZone(s.load);
        const uint32_t own = w.own->draws, wrapper = w.wrapper->draws;
        w.Frame();
        EXPECT_EQ(w.own->draws - own, s.ownDraws);
        EXPECT_EQ(w.wrapper->draws - wrapper, s.wrapperDraws);
        skipped += (2 - s.ownDraws) + (1 - s.wrapperDraws);
    }
    const uint32_t passed = drawn() - start;
    // the next level's heap empties the set; the tick then ends the level's window
    CreateLevelHeap();
    DrawGateReadings g{};
    ReadDrawGate(&g);
    EXPECT_EQ(g.setCount, 0);
    TickEntCost();
    char line[512];
    snprintf(line, sizeof line,
             "[drawgate] %u of %u object draws skipped (%.1f%%) - zone files held in memory that vanilla would have "
             "dumped. Vanilla's draw set is 2 file(s): l1z4.p3d l1z5.p3d. 5 set change(s) so far.  GATE IDLE: the set is "
             "empty, so nothing is being gated at all - vanilla visuals by default rather than by decision.",
             skipped, skipped + passed, 100.0 * skipped / (skipped + passed));
    EXPECT_EQ(Starting(log.Lines(), line).size(), 1u) << line;
}

// Rung 0 (the gate asked off) while the level holds the whole map: the gate stays on with the
// named files, with its line, until a level that no longer holds it; then it goes off.
TEST(EntCostHost, AskedOffWhileTheWholeMapHoldsTheGateStaysOnUntilTheNextLevel)
{
    LogCapture log;
    World w;
    hostmem::LoadIni("[debug]\nlog=1\nent_cost=1\ndraw_gate=1\nresidency_prepare=0\nforce_load_all=1\nkeep_all_zones=1\n"
                     "draw_gate_files=l1z4\n");
    InstallLevelLoad();
    InstallEntCost();
    TickEntCost();
    CreateLevelHeap();
    ASSERT_TRUE(IsWholeMapResident());
    w.Usual();
    LoadZone("art\\l1z4.p3d");
    AdmitEntity(w.own, 0x3F00005);
    LoadZone("art\\l1z5.p3d");
    AdmitEntity(w.wrapper, 0x3F00006);
    w.Frame();
    // vanilla dumps l1z4; the whole map keeps it resident, the gate no longer draws it
    EXPECT_STRNE(FilterZoneDump("art\\l1z4.p3d"), "art\\l1z4.p3d") << "refused";
    struct Step {
        const char* what;
        void (*before)();
        uint32_t ownDraws;  // in the frame after `before`; own is in both passes
        bool active;        // after that frame's tick
    } steps[] = {
        {"dumped", [] {}, 0, true},
        {"asked off", [] {
             SetWholeMapResidency(false);
             std::thread menu([] { SetDrawGateScope(0); });
             menu.join();
         }, 0, true},
        {"still this level", [] {}, 0, true},
        // the next level's heap: the hold is tested again at the tick that follows, whose frame
        // was still drawn under it (only l1z5 loaded so far)
        {"next level", [] {
             CreateLevelHeap();
             LoadZone("art\\l1z5.p3d");
         }, 0, false},
        {"off", [] {}, 2, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.before();
        const uint32_t own = w.own->draws, wrapper = w.wrapper->draws;
        w.Frame();
        EXPECT_EQ(w.own->draws - own, s.ownDraws);
        EXPECT_EQ(w.wrapper->draws - wrapper, 1u) << "its file is not named";
        DrawGateReadings g{};
        ReadDrawGate(&g);
        EXPECT_EQ(g.active, s.active);
    }
    EXPECT_FALSE(IsWholeMapResident());
    const auto lines = log.Lines();
    EXPECT_EQ(Starting(lines, "[drawgate] asked OFF, but this level still holds the whole map - the hide list stays gated "
                              "until the next level load.")
                  .size(),
              1u);
    EXPECT_EQ(Starting(lines, "[drawgate] the whole-map hold that kept the gate on has ended.").size(), 1u);
    EXPECT_EQ(Starting(lines, "[drawgate] OFF by request - nothing is skipped from here on.").size(), 1u);
}

}  // namespace

// ---- the reports at detach

// At a process exit Windows has ended every other thread, perhaps one inside the heap: its lock
// stays owned by a thread that is gone. The reports (rankings, the session's top, both CSV
// files' last rows) must then neither allocate nor flush through the C runtime's buffers.
HANDLE g_heaps[2];
HANDLE g_heldEvent, g_readyEvent, g_goEvent, g_doneEvent;

DWORD WINAPI HoldTheHeapsForever(LPVOID)
{
    for (HANDLE heap : g_heaps) HeapLock(heap);
    SetEvent(g_heldEvent);
    Sleep(INFINITE);
    return 0;
}

// The thread the process exits on, made (and its per-thread state with it) before the other
// thread took the locks; it has logged before, as the host's main thread has.
DWORD WINAPI ReportAtDetach(LPVOID)
{
    Log("[test] the last line before the exit");
    SetEvent(g_readyEvent);
    WaitForSingleObject(g_goEvent, INFINITE);
    ReportEntCost();
    // (the thread's own end frees its C runtime state: that waits for the heap, as a real exit's
    // thread never ends)
    SetEvent(g_doneEvent);
    return 0;
}

TEST(EntCostHost, TheReportsAtDetachFinishWhileAnEndedThreadHoldsTheHeap)
{
    LogCapture log;
    Live("ent_cost=1\nent_cost_plant=planted_lamp\nent_cost_plant_us=50\n");
    World w;
    w.Usual();
    w.own->hash = NameHash64("planted_lamp");
    constexpr int kFrames = 30;
    for (int f = 0; f < kFrames; ++f) w.Frame();

    g_heaps[0] = GetProcessHeap();
    g_heaps[1] = reinterpret_cast<HANDLE>(_get_heap_handle());
    g_heldEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_readyEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_goEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_doneEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE reporter = CreateThread(nullptr, 0, ReportAtDetach, nullptr, 0, nullptr);
    ASSERT_TRUE(reporter);
    ASSERT_EQ(WaitForSingleObject(g_readyEvent, 5000), WAIT_OBJECT_0);
    HANDLE holder = CreateThread(nullptr, 0, HoldTheHeapsForever, nullptr, 0, nullptr);
    ASSERT_TRUE(holder);
    // From here until the locks are let go nothing on this thread may touch the heap.
    const bool held = WaitForSingleObject(g_heldEvent, 5000) == WAIT_OBJECT_0;
    TerminateThread(holder, 0);
    WaitForSingleObject(holder, 5000);
    SetEvent(g_goEvent);
    const bool finished = WaitForSingleObject(g_doneEvent, 10000) == WAIT_OBJECT_0;
    // The test itself goes on: the locks of the ended thread are let go on its behalf.
    for (HANDLE heap : g_heaps) HeapUnlock(heap);
    WaitForSingleObject(reporter, 10000);
    CloseHandle(reporter);
    CloseHandle(holder);
    for (HANDLE e : {g_heldEvent, g_readyEvent, g_goEvent, g_doneEvent}) CloseHandle(e);
    ASSERT_TRUE(held);
    EXPECT_TRUE(finished) << "the reports waited for a lock of the ended thread";

    // what the reports had to write is all there: the final window, the session, both files whole
    const auto lines = log.Lines();
    EXPECT_EQ(Starting(lines, "[entcost] --- final window #1: ").size(), 1u);
    EXPECT_EQ(Starting(lines, "[entcost] === SESSION: ").size(), 1u);
    const auto top = Starting(lines, "[entcost]   L0  ");
    ASSERT_EQ(top.size(), 4u) << "the session's top: every object of the scene";
    char plant[32];
    snprintf(plant, sizeof plant, "%016llX", static_cast<unsigned long long>(NameHash64("planted_lamp")));
    // The plant (50 us a draw) is normally the dearest, but a loaded machine's preemption can
    // make another object dearer over the session: the top is in the order of its own figures,
    // and the plant is in it.
    double previous = 1e30;
    int plants = 0;
    for (const std::string& row : top) {
        const size_t at = row.find(" us/frame");
        ASSERT_NE(at, std::string::npos) << row;
        const double cost = strtod(row.c_str() + row.rfind(' ', at - 1) + 1, nullptr);
        EXPECT_LE(cost, previous) << "the dearest first: " << row;
        previous = cost;
        plants += row.find(plant) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(plants, 1) << "the plant in the top";
    char path[MAX_PATH];
    ASSERT_GE(BuildDllPath(path, sizeof path, "veltra_entcost.csv"), 0);
    const auto objects = rec::Lines(harness::ReadFile(path));
    ASSERT_EQ(objects.size(), 1u + 4u) << "the header and the final window's four rows";
    for (size_t i = 1; i < objects.size(); ++i) EXPECT_EQ(objects[i].rfind("1,", 0), 0u) << objects[i];
    ASSERT_GE(BuildDllPath(path, sizeof path, "veltra_costframes.csv"), 0);
    EXPECT_EQ(rec::Lines(harness::ReadFile(path)).size(), 1u + 1u + kFrames) << "the header, the first frame's row and one a frame";
}
