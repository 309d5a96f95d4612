// The blended primitive-group fixes in-process: this binary carries the host's layout, so the
// primitive-group slot (0x5FAFFC), the Vehicle slot (0x608338), the render context pointer
// (0x65EF5C) and the host's two Display functions stand at their fixed addresses and the
// fix takes the real slots. The test plays the engine's side: a render context of its own
// with the ten methods at their offsets (this-call, callee-popped) and a real matrix stack,
// shader objects as the loader makes them, cars whose host draw (0x4EC5A0) draws their groups
// through the slot, and a record of every group the host's Display drew with the context's
// state at that moment. Expected orders and states come from that record and the rules.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "standin/host/shader_objects.h"
#include "core/name_hash.h"
#include "host_memory.h"
#include "render/fixes/zwrite.h"
#include "ui/options.h"

extern "C" uint32_t host_RenderContext;
extern "C" void* standin_group_display;
extern "C" void* standin_body_calls[6];
extern "C" uint32_t host_draw_arg_bytes;
extern "C" uint32_t host_vt_Vehicle[];
extern "C" uint32_t host_vt_PrimGroup[];

namespace {

constexpr uintptr_t kPrimGroupSlot = 0x5FAFFC, kVehicleSlot = 0x608338;
constexpr uint32_t kRetailDisplay = 0x5967D0, kRetailVehicle = 0x4EC5A0;

uint32_t Word(uintptr_t at)
{
    uint32_t v;
    memcpy(&v, reinterpret_cast<const void*>(at), 4);
    return v;
}

void PutWord(uintptr_t at, uint32_t value)
{
    DWORD old;
    VirtualProtect(reinterpret_cast<void*>(at), 4, PAGE_READWRITE, &old);
    memcpy(reinterpret_cast<void*>(at), &value, 4);
    VirtualProtect(reinterpret_cast<void*>(at), 4, old, &old);
}

// ---- the engine's render context
struct Matrix {
    float m[16];
};
Matrix Translation(float x, float y, float z)
{
    return Matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}};
}

struct Context {
    void* const* vtable;
    int32_t zw = 1, zOn = 1, cull = 1;
    Matrix stack[16];
    int top = 0;
    int getZwCalls = 0;
    int faultGetZwAt = 0;         // the GetZW call that raises an access violation
    bool resetZwInDraw = false;   // the engine puts its own depth write back inside the draw
    bool nonAffine = false;       // GetMatrix answers a projection
    std::vector<std::string> sets;  // "SetZW 0", ...
};
Context g_ctx;

#define THISCALL __attribute__((thiscall))
void THISCALL LoadMatrix(Context* c, int, const float* m)
{
    memcpy(c->stack[c->top].m, m, sizeof(Matrix));
}
void THISCALL PushMatrix(Context* c, int)
{
    c->stack[c->top + 1] = c->stack[c->top];
    c->top += 1;
}
void THISCALL PopMatrix(Context* c, int)
{
    c->top -= 1;
}
Matrix g_projection;
float* THISCALL GetMatrix(Context* c, int)
{
    if (!c->nonAffine) return c->stack[c->top].m;
    g_projection = c->stack[c->top];
    g_projection.m[11] = -1.0f;
    g_projection.m[15] = 0.0f;
    return g_projection.m;
}
void THISCALL SetCull(Context* c, int v)
{
    c->cull = v;
}
int THISCALL GetCull(Context* c)
{
    return c->cull;
}
void THISCALL EnableZ(Context* c, int v)
{
    c->zOn = v;
}
int THISCALL IsZOn(Context* c)
{
    return c->zOn;
}
void THISCALL SetZW(Context* c, int v)
{
    c->zw = v;
    c->sets.push_back("SetZW " + std::to_string(v));
}
int THISCALL GetZW(Context* c)
{
    c->getZwCalls += 1;
    if (c->getZwCalls == c->faultGetZwAt) *static_cast<volatile int*>(nullptr) = 0;
    return c->zw;
}
void THISCALL NoMethod(Context*) {}

void* g_vtable[64];
// Data, never executable: a method table entry that points here is refused.
uint8_t g_notCode[16] = {0xC3};

void MakeContext()
{
    for (void*& slot : g_vtable) slot = reinterpret_cast<void*>(&NoMethod);
    g_vtable[0x38 / 4] = reinterpret_cast<void*>(&LoadMatrix);
    g_vtable[0x3C / 4] = reinterpret_cast<void*>(&PushMatrix);
    g_vtable[0x40 / 4] = reinterpret_cast<void*>(&PopMatrix);
    g_vtable[0x48 / 4] = reinterpret_cast<void*>(&GetMatrix);
    g_vtable[0xD8 / 4] = reinterpret_cast<void*>(&SetCull);
    g_vtable[0xDC / 4] = reinterpret_cast<void*>(&GetCull);
    g_vtable[0xE8 / 4] = reinterpret_cast<void*>(&EnableZ);
    g_vtable[0xEC / 4] = reinterpret_cast<void*>(&IsZOn);
    g_vtable[0xF8 / 4] = reinterpret_cast<void*>(&SetZW);
    g_vtable[0xFC / 4] = reinterpret_cast<void*>(&GetZW);
    g_ctx = Context{};
    g_ctx.vtable = g_vtable;
    g_ctx.stack[0] = Translation(0, 0, 0);
    host_RenderContext = reinterpret_cast<uint32_t>(&g_ctx);
}

// ---- shaders, groups, cars
struct Material {
    shaders::ShaderObject shader;
    shaders::PddiShader pddi;
    Material(const char* name, bool blended)
    {
        shaders::Authored a;
        a.blendMode = blended ? 1 : 0;
        shaders::MakeShader(&shader, &pddi, name, a);
    }
};

struct Group {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_PrimGroup);
    uint32_t unused0 = 0;
    shaders::ShaderObject* shader = nullptr;
    uint32_t unused1[2] = {};
    uint32_t vertices = 4;      // +0x14
    Matrix modelView;           // what the car's draw loads before drawing it
    std::string id;
};

void DrawGroup(Group* g)
{
    reinterpret_cast<void(THISCALL*)(Group*)>(Word(kPrimGroupSlot))(g);
}

struct Car {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
    uint8_t unused0[0xF8 - 4] = {};
    const char* name = nullptr;  // +0xF8
    uint8_t unused1[0x200] = {};
    std::vector<Group*> groups;  // in the order the car draws them
    Car* trailer = nullptr;      // drawn in this car's draw, after its first group
};

void DrawCar(Car* car)
{
    using DisplayFn = void(THISCALL*)(Car*, uint32_t, uint32_t);
    host_draw_arg_bytes = 8;
    reinterpret_cast<DisplayFn>(Word(kVehicleSlot))(car, 0x11, 0x22);
}

// The host's Vehicle::Display hands the car to the stand-in's draw (BODY_CALL 3).
extern "C" void __cdecl CarBodyDrawn(Car* car)
{
    for (size_t i = 0; i < car->groups.size(); ++i) {
        Group* g = car->groups[i];
        LoadMatrix(&g_ctx, 0, g->modelView.m);
        DrawGroup(g);
        if (i == 0 && car->trailer) DrawCar(car->trailer);
    }
}

// ---- the record: each group the host's Display drew, with the context's state then
struct Drawn {
    std::string id;
    int32_t zw, atst;
    float x;  // the model-view's translation x when drawn
};
std::vector<Drawn> g_drawn;
extern "C" void __cdecl GroupDrawn(Group* g)
{
    g_drawn.push_back({g->id, g_ctx.zw, g->shader->pddi ? g->shader->pddi->alphaTest : -1,
                       g_ctx.stack[g_ctx.top].m[12]});
    if (g_ctx.resetZwInDraw) g_ctx.zw = 1;
}

std::vector<std::string> Ids()
{
    std::vector<std::string> out;
    for (const Drawn& d : g_drawn) out.push_back(d.id);
    return out;
}

struct ZWriteLive : ::testing::Test {
    void SetUp() override
    {
        MakeContext();
        g_drawn.clear();
        standin_group_display = reinterpret_cast<void*>(&GroupDrawn);
        standin_body_calls[3] = reinterpret_cast<void*>(&CarBodyDrawn);
    }
    void TearDown() override
    {
        standin_group_display = nullptr;
        standin_body_calls[3] = nullptr;
        host_RenderContext = 0;
    }
    std::vector<std::string> Install(const std::string& ini)
    {
        hostmem::LoadIni(ini);
        hostmem::LogCapture log;
        InstallZWriteFix();
        return log.Lines();
    }
};

Group* NewGroup(std::vector<Group>& store, Material& m, const char* id, float x)
{
    Group g;
    g.shader = &m.shader;
    g.modelView = Translation(x, 0, 0);
    g.id = id;
    store.push_back(g);
    return &store.back();
}

TEST_F(ZWriteLive, ACarsBlendedGroupsDrawAfterItsSolidOnesEachWithItsOwnModelView)
{
    Install("[gfx]\ncar_glass_order_fix=1\n");
    ASSERT_TRUE(IsCarGlassOrderEnabled());
    Material body("famil_body_m", false), glass("famil_glass_m", true), paint("famil_m", true), seat("seat_m", false),
        light("famil_light_m", true), tBody("trail_body_m", false), tGlass("trail_glass_m", true);
    std::vector<Group> store;
    store.reserve(16);
    Car trailer, car;
    trailer.name = "trail";
    trailer.groups = {NewGroup(store, tBody, "tbody", 20), NewGroup(store, tGlass, "tglass", 21)};
    car.name = "famil";
    car.groups = {NewGroup(store, body, "body", 1), NewGroup(store, glass, "glass", 2), NewGroup(store, paint, "paint", 3),
                  NewGroup(store, seat, "seat", 4), NewGroup(store, light, "light", 5)};
    car.trailer = &trailer;
    DrawCar(&car);
    // Solid groups and the car's own paint where they stand (the trailer in the car's draw,
    // its glass held too), then every held group in the order held, each with its matrix.
    EXPECT_EQ(Ids(), (std::vector<std::string>{"body", "tbody", "paint", "seat", "tglass", "glass", "light"}));
    for (const Drawn& d : g_drawn) {
        float want = 0;
        for (const Group& g : store)
            if (g.id == d.id) want = g.modelView.m[12];
        EXPECT_EQ(d.x, want) << d.id << " drawn with another model-view";
    }
    EXPECT_EQ(g_ctx.top, 0) << "every push of the replay popped";
    const ZWriteReadings r = GetZWriteReadings();
    EXPECT_EQ(r.held, 3);
    EXPECT_EQ(r.paint, 1);
    EXPECT_EQ(r.vehicleDraws, 1) << "one outermost car draw";
    EXPECT_EQ(r.depth, 0);
    EXPECT_EQ(r.draws, static_cast<long>(g_drawn.size()));

    // Off: the buffer's order.
    std::thread([] { SetCarGlassOrderEnabled(false); }).join();
    g_drawn.clear();
    DrawCar(&car);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"body", "tbody", "tglass", "glass", "paint", "seat", "light"}));
}

TEST_F(ZWriteLive, TheFortyNinthBlendedGroupOfOneCarDrawsInPlace)
{
    Install("[gfx]\ncar_glass_order_fix=1\n");
    Material body("big_body_m", false), glass("big_glass_m", true);
    std::vector<Group> store;
    store.reserve(64);
    Car car;
    car.name = "big";
    for (int i = 0; i < 49; ++i) car.groups.push_back(NewGroup(store, glass, ("g" + std::to_string(i)).c_str(), float(i)));
    car.groups.push_back(NewGroup(store, body, "body", 100));
    DrawCar(&car);
    ASSERT_EQ(g_drawn.size(), 50u);
    EXPECT_EQ(g_drawn[0].id, "g48");
    EXPECT_EQ(g_drawn[1].id, "body");
    for (int i = 0; i < 48; ++i) EXPECT_EQ(g_drawn[2 + i].id, "g" + std::to_string(i));
    const ZWriteReadings r = GetZWriteReadings();
    EXPECT_EQ(r.held, 48);
    EXPECT_EQ(r.full, 1);
}

TEST_F(ZWriteLive, TheTruckSignDrawsTwiceAndTheCarWindowWithoutDepthWritesBothPutBack)
{
    Install("[gfx]\nblended_zwrite_fix=1\ncar_window_depth_fix=1\ncar_glass_order_fix=0\n");
    Material sign("glasstrucSign_m", true), window("WindsheildT_m", true), other("Windsheild_m", false);
    std::vector<Group> store;
    store.reserve(8);
    Group* s = NewGroup(store, sign, "sign", 0);
    Group* w = NewGroup(store, window, "window", 0);
    Group* o = NewGroup(store, other, "unblended", 0);
    DrawGroup(s);
    EXPECT_EQ(g_ctx.zw, 1) << "put back";
    DrawGroup(w);
    EXPECT_EQ(g_ctx.zw, 1) << "put back";
    DrawGroup(o);
    ASSERT_EQ(g_drawn.size(), 4u);
    EXPECT_EQ(g_drawn[0].id, "sign");
    EXPECT_EQ(g_drawn[0].atst, 1);
    EXPECT_EQ(g_drawn[0].zw, 1);
    EXPECT_EQ(g_drawn[1].id, "sign");
    EXPECT_EQ(g_drawn[1].atst, 0);
    EXPECT_EQ(g_drawn[1].zw, 0);
    EXPECT_EQ(g_drawn[2].id, "window");
    EXPECT_EQ(g_drawn[2].zw, 0);
    EXPECT_EQ(g_drawn[3].zw, 1) << "a window material that is not blended draws as authored";
    // The engine putting its own depth write back inside the draw counts as overwritten.
    g_ctx.resetZwInDraw = true;
    DrawGroup(w);
    const ZWriteReadings r = GetZWriteReadings();
    EXPECT_EQ(r.survived, 2) << "the sign's two passes and the first window draw";
    EXPECT_EQ(r.overwritten, 1);
    EXPECT_EQ(r.matched, 3);
    EXPECT_EQ(r.rowDraws[0], 1);
    EXPECT_EQ(r.rowDraws[1], 2);
    EXPECT_EQ(r.draws, 4);
}

TEST_F(ZWriteLive, AFaultRestoringTheWindowsDepthWriteTurnsTheWindowsOffNotTheSign)
{
    Install("[gfx]\nblended_zwrite_fix=1\ncar_window_depth_fix=1\ncar_glass_order_fix=0\n");
    Material sign("glasstrucSign_m", true), window("Windsheild_m", true);
    std::vector<Group> store;
    store.reserve(8);
    Group* s = NewGroup(store, sign, "sign", 0);
    Group* w = NewGroup(store, window, "window", 0);
    g_ctx.faultGetZwAt = 2;  // the read after the window's draw
    std::vector<std::string> lines;
    {
        hostmem::LogCapture log;
        DrawGroup(w);
        DrawGroup(w);
        DrawGroup(s);
        lines = log.Lines();
    }
    EXPECT_EQ(hostmem::CountStarting(lines, "[zwrite] FAILED to restore state F8 after 'Windsheild_m'. Disabling so the rest "
                                            "of the frame is not left modified."),
              1u);
    EXPECT_FALSE(IsZWriteCarWindowEnabled());
    EXPECT_TRUE(IsZWriteTruckSignEnabled());
    EXPECT_EQ(g_ctx.zw, 1) << "the depth write put back though the read before it faulted";
    ASSERT_EQ(g_drawn.size(), 4u);
    EXPECT_EQ(g_drawn[1].zw, 1) << "the second window draw is plain";
    EXPECT_EQ(g_drawn[2].atst, 1) << "the sign still drawn in two passes";
    EXPECT_EQ(g_drawn[3].zw, 0);
}

// A windshield freed and another blended material loaded at the same address in the same
// level: it draws as authored.
TEST_F(ZWriteLive, AnotherShaderLoadedWhereAWindshieldWasDrawsAsAuthored)
{
    Install("[gfx]\ncar_window_depth_fix=1\ncar_glass_order_fix=0\n");
    Material m("WindsheildT_m", true);
    std::vector<Group> store;
    Group* g = NewGroup(store, m, "window", 0);
    DrawGroup(g);
    shaders::Authored a;
    shaders::MakeShader(&m.shader, &m.pddi, "lamp_glow_m", a);  // the loader reuses the block
    g->id = "glow";
    DrawGroup(g);
    ASSERT_EQ(g_drawn.size(), 2u);
    EXPECT_EQ(g_drawn[0].zw, 0);
    EXPECT_EQ(g_drawn[1].zw, 1);
}

// A context whose GetMatrix is not a model-view: car glass stands down for the run, the menu
// row shows it, and the option snapshot keeps what the player chose.
TEST_F(ZWriteLive, ANonAffineMatrixTurnsCarGlassOffForTheRunButNotInTheSnapshot)
{
    Install("[gfx]\ncar_glass_order_fix=1\n");
    g_ctx.nonAffine = true;
    Material body("famil_body_m", false), glass("famil_glass_m", true);
    std::vector<Group> store;
    store.reserve(4);
    Car car;
    car.name = "famil";
    car.groups = {NewGroup(store, glass, "glass", 1), NewGroup(store, body, "body", 2)};
    std::vector<std::string> lines;
    {
        hostmem::LogCapture log;
        DrawCar(&car);
        lines = log.Lines();
    }
    EXPECT_EQ(Ids(), (std::vector<std::string>{"glass", "body"})) << "nothing held back";
    EXPECT_EQ(hostmem::CountStarting(lines, "[carglass] GetMatrix(+48) did not return an affine matrix (0 0 -1 0 in column "
                                            "3). Car glass order fix turned OFF; nothing was held back."),
              1u);
    EXPECT_FALSE(IsCarGlassOrderEnabled());
    OptionSnapshot snap{};
    TakeOptionSnapshot(snap);
    EXPECT_EQ(snap.carGlassOrder, 1) << "the write-back would turn the fix off for good";
    // The player's own change is kept.
    std::thread([] { SetCarGlassOrderEnabled(false); }).join();
    TakeOptionSnapshot(snap);
    EXPECT_EQ(snap.carGlassOrder, 0);
}

TEST_F(ZWriteLive, AMethodOutsideCodeIsRefusedAndTheDrawIsPlain)
{
    Install("[gfx]\ncar_window_depth_fix=1\ncar_glass_order_fix=0\n");
    g_vtable[0xF8 / 4] = g_notCode;
    Material m("WindsheildT_m", true);
    std::vector<Group> store;
    Group* g = NewGroup(store, m, "window", 0);
    std::vector<std::string> lines;
    {
        hostmem::LogCapture log;
        DrawGroup(g);
        lines = log.Lines();
    }
    ASSERT_EQ(g_drawn.size(), 1u);
    EXPECT_EQ(g_drawn[0].zw, 1);
    char want[64];
    snprintf(want, sizeof want, "SetZW@F8=%08X(REJECTED)", reinterpret_cast<unsigned>(g_notCode));
    ASSERT_EQ(hostmem::CountStarting(lines, "[zwrite] resolve: pddi@0065EF5C="), 1u);
    for (const std::string& l : lines) {
        if (l.rfind("[zwrite] resolve:", 0) == 0) {
            EXPECT_NE(l.find(want), std::string::npos) << l;
        }
    }
    const ZWriteReadings r = GetZWriteReadings();
    EXPECT_EQ(r.survived + r.overwritten, 0);
}

// Who owns the two slots: with every user off the primitive-group slot stays retail (the car
// slot taken all the same), the first user in writes the detour, the last one out writes the
// retail function back whatever stands there then.
TEST_F(ZWriteLive, TheSlotsFollowTheirUsers)
{
    const auto lines = Install("[gfx]\ncar_glass_order_fix=0\n");
    EXPECT_EQ(hostmem::CountStarting(lines, "[zwrite] available but off (blended_zwrite_fix = 0)."), 1u);
    EXPECT_EQ(Word(kPrimGroupSlot), kRetailDisplay);
    EXPECT_EQ(Word(kVehicleSlot), reinterpret_cast<uint32_t>(&VehicleDisplayDetour));
    EXPECT_TRUE(IsZWriteFixInstalled());
    std::thread([] { SetZWriteTruckSignEnabled(true); }).join();
    EXPECT_EQ(Word(kPrimGroupSlot), reinterpret_cast<uint32_t>(&PrimGroupDisplayDetour));
    std::thread([] { SetCarGlassOrderEnabled(true); }).join();
    std::thread([] { SetZWriteTruckSignEnabled(false); }).join();
    EXPECT_EQ(Word(kPrimGroupSlot), reinterpret_cast<uint32_t>(&PrimGroupDisplayDetour)) << "car glass still needs it";
    PutWord(kPrimGroupSlot, reinterpret_cast<uint32_t>(&NoMethod));  // another feature's function
    std::thread([] { SetCarGlassOrderEnabled(false); }).join();
    EXPECT_EQ(Word(kPrimGroupSlot), kRetailDisplay);
}

TEST_F(ZWriteLive, WithCarCostOnTheVehicleSlotIsLeftToIt)
{
    const auto lines = Install("[gfx]\ncar_glass_order_fix=1\n[debug]\ncar_cost=1\n");
    EXPECT_EQ(Word(kVehicleSlot), kRetailVehicle);
    EXPECT_FALSE(IsCarGlassOrderInstalled());
    EXPECT_EQ(hostmem::CountStarting(lines, "[carglass] car_cost is on and owns the Vehicle::Display slot"), 1u);
}

TEST_F(ZWriteLive, AnotherValueInThePrimGroupSlotLeavesBothSlotsAsTheyCame)
{
    const uint32_t other = reinterpret_cast<uint32_t>(&NoMethod);
    PutWord(kPrimGroupSlot, other);
    const auto lines =
        Install("[gfx]\nblended_zwrite_fix=1\ncar_window_depth_fix=1\ncar_glass_order_fix=1\n[debug]\nzwrite_trace=1\n");
    EXPECT_EQ(Word(kPrimGroupSlot), other);
    EXPECT_EQ(Word(kVehicleSlot), kRetailVehicle);
    EXPECT_FALSE(IsZWriteFixInstalled());
    char want[160];
    snprintf(want, sizeof want,
             "[zwrite] tPrimGroupOptimised vtable slot 3 at 005FAFFC holds %08X, expected 005967D0. NOT installed, "
             "staying vanilla.",
             other);
    EXPECT_EQ(hostmem::CountStarting(lines, want), 1u);
    PutWord(kPrimGroupSlot, kRetailDisplay);
}

}  // namespace
