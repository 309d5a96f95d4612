// What the blended primitive-group fixes cost a draw, measured in one run in a program that
// carries the host's layout (the primitive-group and Vehicle slots, the render context pointer
// and the host's Display functions at their addresses in its own image), against the host's
// tPrimGroupOptimised::Display called directly:
//  - a group that matches no material (the verdict cache's one-comparison hit);
//  - a car window drawn inside the depth-write bracket (two getter and two setter calls on the
//    context, each method's memory asked);
//  - a blended group of a car, held and drawn after the car's solid ones (the matrix read, the
//    push, load and pop around its replay), per group of a car of 32.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "render/fixes/zwrite.h"
#include "standin/host/shader_objects.h"

extern "C" uint32_t host_RenderContext;
extern "C" void* standin_body_calls[6];
extern "C" uint32_t host_draw_arg_bytes;
extern "C" uint32_t host_vt_Vehicle[];
extern "C" uint32_t host_vt_PrimGroup[];

// The host's world update calls the stand-in's world; nothing of it runs here.
extern "C" void __cdecl StandinWorldUpdate(void*, uint32_t) {}

namespace {

constexpr int kCalls = 20000;
constexpr int kRounds = 15;
constexpr int kCarGroups = 32;
#define THISCALL __attribute__((thiscall))

struct Context {
    void* const* vtable;
    int32_t zw = 1;
    float stack[8][16];
    int top = 0;
};
Context g_ctx;
void THISCALL LoadMatrix(Context* c, int, const float* m)
{
    memcpy(c->stack[c->top], m, 64);
}
void THISCALL PushMatrix(Context* c, int)
{
    memcpy(c->stack[c->top + 1], c->stack[c->top], 64);
    c->top += 1;
}
void THISCALL PopMatrix(Context* c, int)
{
    c->top -= 1;
}
float* THISCALL GetMatrix(Context* c, int)
{
    return c->stack[c->top];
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

struct Group {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_PrimGroup);
    uint32_t unused0 = 0;
    shaders::ShaderObject* shader = nullptr;
    uint32_t unused1[2] = {};
    uint32_t vertices = 4;
};

struct Car {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
    uint8_t unused0[0xF8 - 4] = {};
    const char* name = "bench";
    uint8_t unused1[0x200] = {};
};
std::vector<Group> g_carGroups;

void DrawThroughSlot(Group* g)
{
    uint32_t fn;
    memcpy(&fn, reinterpret_cast<const void*>(0x5FAFFC), 4);
    reinterpret_cast<void(THISCALL*)(Group*)>(fn)(g);
}

extern "C" void __cdecl BenchCarDrawn(Car*)
{
    for (Group& g : g_carGroups) DrawThroughSlot(&g);
}

void DrawCar(Car* car)
{
    uint32_t fn;
    memcpy(&fn, reinterpret_cast<const void*>(0x608338), 4);
    reinterpret_cast<void(THISCALL*)(Car*)>(fn)(car);
}

template <typename Fn>
Runs Time(Fn fn, int calls)
{
    Runs r;
    for (int round = 0; round < kRounds; ++round) {
        const double t0 = Now();
        for (int i = 0; i < calls; ++i) fn();
        r.Add((Now() - t0) * 1e9 / calls);
    }
    return r;
}

}  // namespace

int main()
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    FILE* f = fopen(path, "w");
    if (f) {
        fputs("[gfx]\ncar_window_depth_fix=1\ncar_glass_order_fix=1\n", f);
        fclose(f);
    }
    LoadSettings();
    remove(path);  // nothing left beside the program
    for (void*& slot : g_vtable) slot = reinterpret_cast<void*>(&NoMethod);
    g_vtable[0x38 / 4] = reinterpret_cast<void*>(&LoadMatrix);
    g_vtable[0x3C / 4] = reinterpret_cast<void*>(&PushMatrix);
    g_vtable[0x40 / 4] = reinterpret_cast<void*>(&PopMatrix);
    g_vtable[0x48 / 4] = reinterpret_cast<void*>(&GetMatrix);
    g_vtable[0xF8 / 4] = reinterpret_cast<void*>(&SetZW);
    g_vtable[0xFC / 4] = reinterpret_cast<void*>(&GetZW);
    g_ctx.vtable = g_vtable;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(g_ctx.stack[0], identity, 64);
    host_RenderContext = reinterpret_cast<uint32_t>(&g_ctx);
    standin_body_calls[3] = reinterpret_cast<void*>(&BenchCarDrawn);
    host_draw_arg_bytes = 0;

    shaders::ShaderObject road{}, window{}, glass{};
    shaders::PddiShader roadPddi{}, windowPddi{}, glassPddi{};
    shaders::Authored solid;
    solid.blendMode = 0;
    shaders::MakeShader(&road, &roadPddi, "asphalt_m", solid);
    shaders::MakeShader(&window, &windowPddi, "WindsheildT_m", shaders::Authored{});
    shaders::MakeShader(&glass, &glassPddi, "bench_glass_m", shaders::Authored{});
    Group roadGroup, windowGroup;
    roadGroup.shader = &road;
    windowGroup.shader = &window;
    g_carGroups.assign(kCarGroups, Group{});
    for (Group& g : g_carGroups) g.shader = &glass;
    Car car;

    auto direct = [](Group* g) { reinterpret_cast<void(THISCALL*)(Group*)>(0x5967D0)(g); };
    const Runs host = Time([&] { direct(&roadGroup); }, kCalls);

    InstallZWriteFix();
    if (!IsZWriteCarWindowEnabled() || !IsCarGlassOrderEnabled()) {
        printf("the fix did not go in\n");
        return 1;
    }
    const Runs unmatched = Time([&] { DrawThroughSlot(&roadGroup); }, kCalls);
    const Runs bracket = Time([&] { DrawThroughSlot(&windowGroup); }, kCalls);
    Runs held;
    for (int round = 0; round < kRounds; ++round) {
        const int cars = kCalls / kCarGroups;
        const double t0 = Now();
        for (int i = 0; i < cars; ++i) DrawCar(&car);
        held.Add((Now() - t0) * 1e9 / (cars * kCarGroups));
    }
    const ZWriteReadings r = GetZWriteReadings();
    printf("PrimGroupDisplayDetour, ns a draw (least of %d rounds of %d draws, [spread]):\n", kRounds, kCalls);
    printf("  unmatched (cache hit)        %7.1f ns [%.1f-%.1f]  %5.2f x the direct call (%.1f ns)\n", unmatched.least,
           unmatched.least, unmatched.most, unmatched.least / host.least, host.least);
    printf("  car window, depth bracket    %7.1f ns [%.1f-%.1f]  %5.2f x the direct call\n", bracket.least, bracket.least,
           bracket.most, bracket.least / host.least);
    printf("  car glass held and replayed  %7.1f ns [%.1f-%.1f]  %5.2f x the direct call (a car of %d groups)\n",
           held.least, held.least, held.most, held.least / host.least, kCarGroups);
    printf("  (%ld held, %ld bracketed, %ld survived, %ld cache hits, %ld misses)\n", r.held, r.matched, r.survived, r.hits,
           r.misses);
    return 0;
}
