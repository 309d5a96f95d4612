// The host engine's primitive groups drawn in a car. Options:
//   --groups           every frame one car ("famil", through the Vehicle method slot 0x608338)
//                      draws its five groups through tPrimGroupOptimised's Display slot
//                      (0x5FAFFC), each after loading its own model-view into the render
//                      context: its body (solid), a windshield (WindsheildT_m, blended), its
//                      paint (famil_m, blended), its seats (solid), its rear window
//                      (Windsheild_m, blended)
// The render context behind the host's pointer 0x65EF5C carries the methods its callers use, at
// their offsets in its method table (this-call, each popping its own arguments): load, push and
// pop of matrix stack 0 (+0x38, +0x3C, +0x40), GetMatrix (+0x48), SetCull and GetCull (+0xD8,
// +0xDC), EnableZ and IsZOn (+0xE8, +0xEC), SetZW and GetZW (+0xF8, +0xFC), over a real matrix
// stack and the depth-write, depth-test and cull states.
// Record lines: "grp" for each group the host's Display drew (frame, id, the context's depth
// write, depth test and cull then, the model-view's translation x, the shader's ATST byte);
// "grp_end" at the end (the car draws, and the matrix stack's depth, 0 when every push was
// popped).
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "shader_objects.h"

extern "C" uint32_t host_RenderContext;
extern "C" void* standin_group_display;
extern "C" void* standin_body_calls[6];
extern "C" uint32_t host_draw_arg_bytes;
extern "C" uint32_t host_vt_Vehicle[];
extern "C" uint32_t host_vt_PrimGroup[];

namespace {

#define THISCALL __attribute__((thiscall))

struct Context {
    void* const* vtable;
    int32_t zw = 1, zOn = 1, cull = 1;
    float stack[16][16];
    int top = 0;
};
Context g_ctx;

void THISCALL LoadMatrix(Context* c, int, const float* m)
{
    memcpy(c->stack[c->top], m, 64);
}
void THISCALL PushMatrix(Context* c, int)
{
    if (c->top + 1 >= 16) return;
    memcpy(c->stack[c->top + 1], c->stack[c->top], 64);
    c->top += 1;
}
void THISCALL PopMatrix(Context* c, int)
{
    if (c->top > 0) c->top -= 1;
}
float* THISCALL GetMatrix(Context* c, int)
{
    return c->stack[c->top];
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
}
int THISCALL GetZW(Context* c)
{
    return c->zw;
}
void THISCALL NoMethod(Context*) {}
void* g_vtable[64];

struct Material {
    shaders::ShaderObject shader;
    shaders::PddiShader pddi;
};

struct Group {
    uint32_t vtable;
    uint32_t unused0;
    shaders::ShaderObject* shader;  // +8
    uint32_t unused1[2];
    uint32_t vertices;              // +0x14
    std::string id;
    float x;
};

struct Car {
    uint32_t vtable;
    uint8_t unused0[0xF8 - 4];
    const char* name;  // +0xF8
    uint8_t unused1[0x200];
};

struct Authored {
    const char* id;
    const char* material;
    bool blended;
    float x;
};
const Authored kGroups[] = {
    {"body", "famil_body_m", false, 1},     {"windshield", "WindsheildT_m", true, 2}, {"paint", "famil_m", true, 3},
    {"seats", "famil_seats_m", false, 4}, {"rear", "Windsheild_m", true, 5},
};
constexpr int kGroupCount = 5;

bool g_on;
int g_frame;
int g_carDraws;
Material g_materials[kGroupCount];
Group g_groups[kGroupCount];
Car* g_car;

extern "C" void __cdecl GroupDrawn(Group* g)
{
    Record("grp f=%d id=%s zw=%d ztest=%d cull=%d x=%.0f atst=%u", g_frame, g->id.c_str(), g_ctx.zw, g_ctx.zOn, g_ctx.cull,
           static_cast<double>(g_ctx.stack[g_ctx.top][12]), g->shader->pddi->alphaTest);
}

// Vehicle::Display's draw of the car (BODY_CALL 3): each group's model-view, then the group.
extern "C" void __cdecl GroupsCarDrawn(Car* car)
{
    if (car != g_car) return;
    g_carDraws += 1;
    for (Group& g : g_groups) {
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, g.x, 0, 0, 1};
        LoadMatrix(&g_ctx, 0, m);
        uint32_t display;
        memcpy(&display, reinterpret_cast<const void*>(0x5FAFFC), 4);
        reinterpret_cast<void(THISCALL*)(Group*)>(display)(&g);
    }
}

}  // namespace

void GroupsOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--groups")) g_on = true;
    if (!g_on) return;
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
    g_ctx.vtable = g_vtable;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(g_ctx.stack[0], identity, 64);
    host_RenderContext = reinterpret_cast<uint32_t>(&g_ctx);
    for (int i = 0; i < kGroupCount; ++i) {
        shaders::Authored a;
        a.blendMode = kGroups[i].blended ? 1 : 0;
        shaders::MakeShader(&g_materials[i].shader, &g_materials[i].pddi, kGroups[i].material, a);
        Group& g = g_groups[i];
        g.vtable = reinterpret_cast<uint32_t>(host_vt_PrimGroup);
        g.shader = &g_materials[i].shader;
        g.vertices = 4;
        g.id = kGroups[i].id;
        g.x = kGroups[i].x;
    }
    g_car = static_cast<Car*>(calloc(1, sizeof(Car)));
    g_car->vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
    g_car->name = "famil";
    standin_group_display = reinterpret_cast<void*>(&GroupDrawn);
    standin_body_calls[3] = reinterpret_cast<void*>(&GroupsCarDrawn);
}

void GroupsBeforeFrame(int frame)
{
    if (!g_on) return;
    g_frame = frame;
    uint32_t display;
    memcpy(&display, reinterpret_cast<const void*>(0x608338), 4);
    host_draw_arg_bytes = 0;
    reinterpret_cast<void(THISCALL*)(Car*)>(display)(g_car);
}

void GroupsEnd()
{
    if (g_on) Record("grp_end cars=%d stack=%d", g_carDraws, g_ctx.top);
}
