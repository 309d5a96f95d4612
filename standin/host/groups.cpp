// The host engine's primitive groups drawn in a car. Options:
//   --groups           every frame one car ("famil", through the Vehicle method slot 0x608338)
//                      draws its five groups through tPrimGroupOptimised's Display slot
//                      (0x5FAFFC), each after loading its own model-view into the render
//                      context: its body (solid), a windshield (WindsheildT_m, blended), its
//                      paint (famil_m, blended), its seats (solid), its rear window
//                      (Windsheild_m, blended)
//   --groups-truck     after the car, the glass truck ("glasstruc") draws its cab (solid), its
//                      sign (glasstrucSign_m, blended, both panes in one group) and its
//                      windshield (Windsheild_m, blended), the same way
//   --groups-trailer   the car's draw draws its trailer ("trail", through the Vehicle slot) after
//                      its body: the trailer's body (solid) and glass (trail_glass_m, blended)
//   --groups-zw-reset  the engine puts its own depth write (1) back inside every draw
//   --groups-non-affine  GetMatrix answers a projection (column 3 not 0, 0, 0, 1)
//   --groups-not-code OFF  the context's method at byte offset OFF (hex) lies in memory that is
//                      not code (a data copy of a bare return)
//   --groups-fault-getzw N  the N-th call of GetZW (from 1) raises an access violation
//   --groups-reload F:ID=MATERIAL  before frame F the shader of group ID is freed and a blended
//                      MATERIAL loaded in its memory (the same address)
// With --render d3d8 the frame's picture is the car's groups as Display drew them (fixes.cpp
// hands it to render_d3d8.cpp): each a quad over its place in the car, moved across by its
// model-view's translation (ten units a picture width), blended when its shader is, written
// to and tested against the depth buffer as the context held those states at the draw; the
// probes read back where the windows lie over the seats, the seats between them and the body.
// The render context behind the host's pointer 0x65EF5C carries the methods its callers use, at
// their offsets in its method table (this-call, each popping its own arguments): load, push and
// pop of matrix stack 0 (+0x38, +0x3C, +0x40), GetMatrix (+0x48), SetCull and GetCull (+0xD8,
// +0xDC), EnableZ and IsZOn (+0xE8, +0xEC), SetZW and GetZW (+0xF8, +0xFC), over a real matrix
// stack and the depth-write, depth-test and cull states.
// Record lines: "grp" for each group the host's Display drew (frame, id, the context's depth
// write, depth test and cull then, the model-view's translation x, the shader's ATST byte, the
// shader object); "grp_reload" for each reload (frame, group, material, shader object);
// "grp_frame" for each picture read back (each probe's colour, RRGGBB); "grp_end" at the end
// (the car draws, GetZW's calls, and the matrix stack's depth, 0 when every push was popped).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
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

struct Options {
    bool on = false, truck = false, trailer = false, zwReset = false, nonAffine = false;
    int notCodeOffset = -1;
    int faultGetZwAt = 0;
    struct Reload {
        int frame;
        std::string id, material;
    };
    std::vector<Reload> reloads;
};
Options g_opt;
int g_getZwCalls;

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
float g_projection[16];
float* THISCALL GetMatrix(Context* c, int)
{
    if (!g_opt.nonAffine) return c->stack[c->top];
    memcpy(g_projection, c->stack[c->top], 64);
    g_projection[11] = -1.0f;
    g_projection[15] = 0.0f;
    return g_projection;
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
    g_getZwCalls += 1;
    if (g_getZwCalls == g_opt.faultGetZwAt) *static_cast<volatile int*>(nullptr) = 0;
    return c->zw;
}
void THISCALL NoMethod(Context*) {}
void* g_vtable[64];
// Data, never code: a method table entry that points here is not executable memory.
uint8_t g_notCode[16] = {0xC3};

struct Material {
    shaders::ShaderObject shader;
    shaders::PddiShader pddi;
};

// Where a group lies in the picture with its authored model-view, 0..1 across and down, its
// depth and colour; none for a group off the picture.
struct Place {
    bool shown;
    float x0, y0, x1, y1, depth;
    uint32_t argb;
};

struct Group {
    uint32_t vtable;
    uint32_t unused0;
    shaders::ShaderObject* shader;  // +8
    uint32_t unused1[2];
    uint32_t vertices;              // +0x14
    std::string id;
    float x;
    Place place;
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
    Place place;
};
// The car from the side: its shell behind, the seats inside it, the two windows in front of the
// seats, the paint along the sill. Blended colours are half transparent.
const Authored kCarGroups[] = {
    {"body", "famil_body_m", false, 1, {true, 0.10f, 0.20f, 0.90f, 0.85f, 0.8f, 0xFF808080}},
    {"windshield", "WindsheildT_m", true, 2, {true, 0.20f, 0.30f, 0.45f, 0.60f, 0.3f, 0x800000FF}},
    {"paint", "famil_m", true, 3, {true, 0.10f, 0.70f, 0.90f, 0.85f, 0.5f, 0x80FFFF00}},
    {"seats", "famil_seats_m", false, 4, {true, 0.15f, 0.35f, 0.85f, 0.55f, 0.6f, 0xFFFF0000}},
    {"rear", "Windsheild_m", true, 5, {true, 0.55f, 0.30f, 0.80f, 0.60f, 0.3f, 0x800000FF}},
};
const Authored kTrailerGroups[] = {
    {"trailer_body", "trail_body_m", false, 9, {false, 0, 0, 0, 0, 0, 0}},
    {"trailer_glass", "trail_glass_m", true, 10, {false, 0, 0, 0, 0, 0, 0}},
};
const Authored kTruckGroups[] = {
    {"cab", "truck_cab_m", false, 6, {false, 0, 0, 0, 0, 0, 0}},
    {"sign", "glasstrucSign_m", true, 7, {false, 0, 0, 0, 0, 0, 0}},
    {"truck_windshield", "Windsheild_m", true, 8, {false, 0, 0, 0, 0, 0, 0}},
};
// The picture's probes: the windows' middles (over the seats), the seats between them, the body
// above the seats.
struct Probe {
    const char* name;
    float x, y;
};
const Probe kProbes[] = {{"front", 0.325f, 0.45f}, {"rear", 0.675f, 0.45f}, {"seats", 0.50f, 0.45f}, {"body", 0.50f, 0.25f}};
constexpr int kProbeCount = sizeof kProbes / sizeof kProbes[0];
// How far a quad moves for one unit of its model-view's translation x.
constexpr float kPictureUnit = 0.1f;

struct GroupCar {
    Car* car = nullptr;
    std::vector<Group> groups;
    std::vector<Material> materials;
};

int g_frame;
int g_carDraws;
std::vector<GroupCar> g_vehicles;
GroupCar g_trailer;

void DrawVehicle(Car* car)
{
    uint32_t display;
    memcpy(&display, reinterpret_cast<const void*>(0x608338), 4);
    host_draw_arg_bytes = 0;
    reinterpret_cast<void(THISCALL*)(Car*)>(display)(car);
}
std::vector<FixQuad> g_picture;

void MakeVehicle(GroupCar& v, const char* name, const Authored* authored, int count)
{
    v.materials.resize(static_cast<size_t>(count));
    v.groups.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        shaders::Authored a;
        a.blendMode = authored[i].blended ? 1 : 0;
        shaders::MakeShader(&v.materials[i].shader, &v.materials[i].pddi, authored[i].material, a);
        Group& g = v.groups[static_cast<size_t>(i)];
        g.vtable = reinterpret_cast<uint32_t>(host_vt_PrimGroup);
        g.shader = &v.materials[i].shader;
        g.vertices = 4;
        g.id = authored[i].id;
        g.x = authored[i].x;
        g.place = authored[i].place;
    }
    v.car = static_cast<Car*>(calloc(1, sizeof(Car)));
    v.car->vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
    v.car->name = name;
}

// The quad of a group as Display draws it now: moved by the model-view, by the context's depth
// states and the shader's blend and alpha test.
void AddToPicture(const Group* g)
{
    if (!g->place.shown) return;
    const float dx = (g_ctx.stack[g_ctx.top][12] - g->x) * kPictureUnit;
    const Place& p = g->place;
    FixQuad q{p.x0 + dx, p.y0, p.x1 + dx, p.y1, p.depth, p.argb, g->shader->blended != 0,
              g->shader->pddi && g->shader->pddi->alphaTest != 0, g->shader->pddi ? g->shader->pddi->alphaRef : 0.5f,
              g_ctx.zw != 0};
    q.zTest = g_ctx.zOn != 0;
    g_picture.push_back(q);
}

extern "C" void __cdecl GroupDrawn(Group* g)
{
    Record("grp f=%d id=%s zw=%d ztest=%d cull=%d x=%.0f atst=%u obj=%08X", g_frame, g->id.c_str(), g_ctx.zw, g_ctx.zOn,
           g_ctx.cull, static_cast<double>(g_ctx.stack[g_ctx.top][12]), g->shader->pddi->alphaTest,
           reinterpret_cast<uint32_t>(g->shader));
    AddToPicture(g);
    if (g_opt.zwReset) g_ctx.zw = 1;
}

// Vehicle::Display's draw of the car (BODY_CALL 3): each group's model-view, then the group.
extern "C" void __cdecl GroupsCarDrawn(Car* car)
{
    auto draw = [](GroupCar& v, bool withTrailer) {
        g_carDraws += 1;
        for (Group& g : v.groups) {
            const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, g.x, 0, 0, 1};
            LoadMatrix(&g_ctx, 0, m);
            uint32_t display;
            memcpy(&display, reinterpret_cast<const void*>(0x5FAFFC), 4);
            reinterpret_cast<void(THISCALL*)(Group*)>(display)(&g);
            if (withTrailer && &g == &v.groups.front()) DrawVehicle(g_trailer.car);
        }
    };
    if (g_opt.trailer && car == g_trailer.car) draw(g_trailer, false);
    for (size_t i = 0; i < g_vehicles.size(); ++i)
        if (g_vehicles[i].car == car) draw(g_vehicles[i], i == 0 && g_opt.trailer);
}

void Reload(int frame)
{
    for (const Options::Reload& r : g_opt.reloads) {
        if (r.frame != frame) continue;
        for (GroupCar& v : g_vehicles)
            for (size_t i = 0; i < v.groups.size(); ++i) {
                if (v.groups[i].id != r.id) continue;
                // The loader frees the block and hands it to the next load as it stands.
                shaders::Authored a;
                a.blendMode = 1;
                shaders::MakeShader(&v.materials[i].shader, &v.materials[i].pddi, r.material.c_str(), a);
                Record("grp_reload f=%d id=%s material=%s obj=%08X", frame, r.id.c_str(), r.material.c_str(),
                       reinterpret_cast<uint32_t>(&v.materials[i].shader));
            }
    }
}

void ParseReload(const char* text)
{
    const char* colon = strchr(text, ':');
    const char* equals = colon ? strchr(colon, '=') : nullptr;
    if (!equals) return;
    g_opt.reloads.push_back({atoi(text), std::string(colon + 1, equals), std::string(equals + 1)});
}

}  // namespace

void GroupsOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--groups")) g_opt.on = true;
        else if (!strcmp(a, "--groups-truck")) g_opt.truck = true;
        else if (!strcmp(a, "--groups-trailer")) g_opt.trailer = true;
        else if (!strcmp(a, "--groups-zw-reset")) g_opt.zwReset = true;
        else if (!strcmp(a, "--groups-non-affine")) g_opt.nonAffine = true;
        else if (!strcmp(a, "--groups-not-code") && next) g_opt.notCodeOffset = static_cast<int>(strtol(argv[++i], nullptr, 16));
        else if (!strcmp(a, "--groups-fault-getzw") && next) g_opt.faultGetZwAt = atoi(argv[++i]);
        else if (!strcmp(a, "--groups-reload") && next) ParseReload(argv[++i]);
    }
    if (!g_opt.on) return;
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
    if (g_opt.notCodeOffset >= 0 && g_opt.notCodeOffset < 64 * 4 && g_opt.notCodeOffset % 4 == 0)
        g_vtable[g_opt.notCodeOffset / 4] = g_notCode;
    g_ctx.vtable = g_vtable;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(g_ctx.stack[0], identity, 64);
    host_RenderContext = reinterpret_cast<uint32_t>(&g_ctx);
    // Reserved first: the groups' and shaders' addresses stay where the host put them.
    g_vehicles.reserve(2);
    g_vehicles.emplace_back();
    MakeVehicle(g_vehicles.back(), "famil", kCarGroups, sizeof kCarGroups / sizeof kCarGroups[0]);
    if (g_opt.trailer) MakeVehicle(g_trailer, "trail", kTrailerGroups, sizeof kTrailerGroups / sizeof kTrailerGroups[0]);
    if (g_opt.truck) {
        g_vehicles.emplace_back();
        MakeVehicle(g_vehicles.back(), "glasstruc", kTruckGroups, sizeof kTruckGroups / sizeof kTruckGroups[0]);
    }
    standin_group_display = reinterpret_cast<void*>(&GroupDrawn);
    standin_body_calls[3] = reinterpret_cast<void*>(&GroupsCarDrawn);
}

void GroupsBeforeFrame(int frame)
{
    if (!g_opt.on) return;
    g_frame = frame;
    g_picture.clear();
    Reload(frame);
    for (GroupCar& v : g_vehicles) DrawVehicle(v.car);
}

bool GroupsDraws()
{
    return g_opt.on;
}

int GroupsPicture(FixQuad* quads, int maxQuads)
{
    int n = 0;
    for (const FixQuad& q : g_picture)
        if (n < maxQuads) quads[n++] = q;
    return n;
}

int GroupsProbeCount()
{
    return kProbeCount;
}

void GroupsProbeAt(int i, float* x, float* y)
{
    *x = kProbes[i].x;
    *y = kProbes[i].y;
}

void GroupsPictureRead(int frame, const uint32_t* colours, int count)
{
    std::string fields;
    char one[48];
    for (int i = 0; i < count && i < kProbeCount; ++i) {
        snprintf(one, sizeof one, " %s=%06X", kProbes[i].name, colours[i] & 0xFFFFFF);
        fields += one;
    }
    Record("grp_frame n=%d quads=%u%s", frame, static_cast<unsigned>(g_picture.size()), fields.c_str());
}

void GroupsEnd()
{
    if (g_opt.on) Record("grp_end cars=%d getzw=%d stack=%d", g_carDraws, g_getZwCalls, g_ctx.top);
}
