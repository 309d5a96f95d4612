// The host's translucent draw and the ranks it goes by. Options:
//   --glass            the glass objects below, ranked and drawn after every frame's update
//   --glass-frames N   only in the first N frames (default: every frame)
// Every drawable the translucent draw takes is given its render rank through the host's SetRank
// (0x4A00D0, thiscall with its depth and a bias), then all are drawn in rank order, the lowest
// first. The objects carry the host's 64-bit name hash at +8 and their position at +40: the
// shop-window panes and church stained glass (inside the church and outside it) that the glass
// sort fix knows, and objects of the same kinds it does not; some have the host's type
// information behind their method table, one has none.
// Record lines: "globj" for each object (id, name, address, the class its type information
// names or "?", x, z, the depth and the bias its SetRank call passes); "glassdraw" after each
// frame's ranking (the ids in draw order and each one's rank bits, in the same order, and
// regs=1 when every SetRank call came back with the stack and the registers its caller keeps).
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_vt_StaticEntityDSG[];
extern "C" uint32_t host_vt_DynaPhysDSG[];
extern "C" uint32_t host_vt_JointEffector[];
// SetRank through a call that checks what the caller keeps: cdecl (object, depth bits, bias
// bits); true when ESP, EBX, ESI, EDI and EBP came back as they were.
extern "C" int standin_CallSetRank(void* object, uint32_t depth, uint32_t bias);

namespace {

struct GlassObject {
    uint32_t vtable;
    uint32_t unused0;
    uint32_t nameLow, nameHigh;  // +8
    uint32_t unused1;
    float rank;                  // +20
    uint8_t unused2[16];
    float position[3];           // +40
    uint8_t unused3[20];
};
static_assert(offsetof(GlassObject, nameLow) == 8 && offsetof(GlassObject, rank) == 20 &&
              offsetof(GlassObject, position) == 40);

struct Made {
    const char* name;
    uint32_t* vtable;
    const char* cls;  // the class its type information names, "?" for none
    float x, y, z;
    float depth;
};

// The panes and the church's glass the fix lists, the church's glass outside the church, and
// glass it does not list.
const Made kMade[] = {
    {"l1_bozwelglass_1", host_vt_StaticEntityDSG, "StaticEntityDSG", 30, 2, 40, 12.0f},
    {"l4_bozwelglass_Shape", host_vt_StaticEntityDSG, "StaticEntityDSG", -500, 2, 900, 40.0f},
    {"common_gens24Shape_013", host_vt_StaticEntityDSG, "StaticEntityDSG", 200, 8, -600, 25.0f},
    {"common_gens24Shape_013", host_vt_StaticEntityDSG, "StaticEntityDSG", 200, 8, -500, 26.0f},
    {"common_gens20Shape_005", host_vt_DynaPhysDSG, "DynaPhysDSG", 170, 8, -600, 27.0f},
    {"common_gens35Shape_012", host_vt_DynaPhysDSG, "DynaPhysDSG", 224.5f, 8, -634.5f, 28.0f},
    {"l1_shopfront_glass", host_vt_DynaPhysDSG, "DynaPhysDSG", 31, 2, 41, 3.0f},
    {"l1_bozwelglass_6", host_vt_JointEffector, "?", 32, 2, 42, 5.0f},
    {"common_gens24Shape_014", host_vt_StaticEntityDSG, "StaticEntityDSG", 201, 8, -601, 4.0f},
};
constexpr int kObjects = sizeof kMade / sizeof kMade[0];
constexpr float kBias = 0.5f;

bool g_on = false;
int g_frames = 0;
GlassObject g_objects[kObjects];

// The host's name hash: h = h * 65599, then XOR the byte, over the text.
uint64_t HostNameHash(const char* text)
{
    uint64_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = h * 65599u ^ *p;
    return h;
}

uint32_t Bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

}  // namespace

void GlassOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--glass")) g_on = true;
        else if (!strcmp(argv[i], "--glass-frames") && i + 1 < argc) g_frames = atoi(argv[i + 1]);
    }
    if (!g_on) return;
    for (int i = 0; i < kObjects; ++i) {
        GlassObject& o = g_objects[i];
        memset(&o, 0, sizeof o);
        o.vtable = reinterpret_cast<uint32_t>(kMade[i].vtable);
        const uint64_t h = HostNameHash(kMade[i].name);
        o.nameLow = static_cast<uint32_t>(h);
        o.nameHigh = static_cast<uint32_t>(h >> 32);
        o.position[0] = kMade[i].x, o.position[1] = kMade[i].y, o.position[2] = kMade[i].z;
        Record("globj id=%d name=%s address=%08X class=%s x=%.2f z=%.2f depth=%.2f bias=%.2f", i, kMade[i].name,
               reinterpret_cast<uint32_t>(&o), kMade[i].cls, kMade[i].x, kMade[i].z, kMade[i].depth, kBias);
    }
}

void GlassDraw(int frame)
{
    if (!g_on || (g_frames > 0 && frame > g_frames)) return;
    bool regs = true;
    for (int i = 0; i < kObjects; ++i)
        regs = standin_CallSetRank(&g_objects[i], Bits(kMade[i].depth), Bits(kBias)) != 0 && regs;
    int order[kObjects];
    for (int i = 0; i < kObjects; ++i) order[i] = i;
    std::stable_sort(order, order + kObjects, [](int a, int b) { return g_objects[a].rank < g_objects[b].rank; });
    std::string ids, ranks;
    for (int i = 0; i < kObjects; ++i) {
        ids += (i ? "," : "") + std::to_string(order[i]);
        char hex[16];
        snprintf(hex, sizeof hex, "%s%08X", i ? "," : "", Bits(g_objects[order[i]].rank));
        ranks += hex;
    }
    Record("glassdraw frame=%d order=%s ranks=%s regs=%d", frame, ids.c_str(), ranks.c_str(), regs ? 1 : 0);
}
