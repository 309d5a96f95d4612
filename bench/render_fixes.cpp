// What the render fixes cost and what they change, measured in one run in a program that
// carries the host's layout (the host's code at its addresses in its own image):
//  - a tree shadow placed through the hooked ComputeShadowMatrix (nine ground queries and the
//    fit) against the host's single call before the hook went in;
//  - the height error of the shadow quad's corners on a 20-degree slope, tilted against flat;
//  - a billboard group drawn through the depth fix's stub against the host's Display alone.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_clock.h"
#include "core/name_hash.h"
#include "core/paths.h"
#include "core/settings.h"
#include "render/fixes/billboardz.h"
#include "render/fixes/treeshadow.h"
#include "standin/host/host.h"

extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}
extern "C" void* standin_fixes_calls[8];
extern "C" uint8_t host_ComputeShadowMatrix[];
extern "C" uint8_t host_tBillboardQuadGroup_Display[];

namespace {

constexpr double kSlopeDeg = 20;
constexpr int kCalls = 20000;
constexpr int kRounds = 15;
const double kGradient = std::tan(kSlopeDeg * 3.14159265358979 / 180);

// The ground: a 20-degree plane rising along x.
double GroundAt(double x, double)
{
    return 3 + kGradient * x;
}

extern "C" bool __cdecl BenchGround(const float* p, float* m, uint32_t)
{
    memset(m, 0, 64);
    m[0] = m[5] = m[10] = m[15] = 1;
    m[12] = p[0];
    m[13] = static_cast<float>(GroundAt(p[0], p[2]));
    m[14] = p[2];
    return true;
}

extern "C" void __cdecl BenchBillboardDrawn(void*, uint32_t) {}

// The host's call: the position in EAX, the matrix in ESI, one argument pushed and popped.
bool PlaceShadow(const float* p, float* m)
{
    uint32_t ok;
    void* fn = host_ComputeShadowMatrix;
    __asm__ volatile("push %%esi\n\t"
                     "mov %[m], %%esi\n\t"
                     "push $0\n\t"
                     "call *%[fn]\n\t"
                     "pop %%esi"
                     : "=a"(ok)
                     : "a"(p), [m] "r"(m), [fn] "r"(fn)
                     : "ecx", "edx", "memory", "cc");
    return (ok & 0xFF) != 0;
}

struct Group {
    uint32_t vtable, unused0;
    uint64_t key;
    void* shader;
    uint8_t unused1[0xB5 - 0x14];
    uint8_t zWrite;
    uint8_t unused2[2];
};
struct Shader {
    uint32_t vtable, unused;
    uint64_t key;
};

void Draw(Group* g)
{
    reinterpret_cast<void(__thiscall*)(Group*)>(host_tBillboardQuadGroup_Display)(g);
}

// ns a call of `fn`, the least of `rounds` rounds.
template <typename Fn>
Runs Time(Fn fn)
{
    Runs r;
    for (int round = 0; round < kRounds; ++round) {
        const double t0 = Now();
        for (int i = 0; i < kCalls; ++i) fn(i);
        r.Add((Now() - t0) * 1e9 / kCalls);
    }
    return r;
}

// Mean |height error| of the quad's four corners (3 m out along rows 0 and 2) against the ground.
double CornerError(const float* m)
{
    double sum = 0;
    for (int sx : {-1, 1})
        for (int sz : {-1, 1}) {
            const double x = m[12] + 3 * (sx * m[0] + sz * m[8]), y = m[13] + 3 * (sx * m[1] + sz * m[9]),
                         z = m[14] + 3 * (sx * m[2] + sz * m[10]);
            sum += std::fabs(y - GroundAt(x, z));
        }
    return sum / 4;
}

}  // namespace

int main()
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    FILE* f = fopen(path, "w");
    if (f) {
        fputs("[debug]\ntree_shadow_conform=1\n[gfx]\nbillboard_depth_fix=1\n", f);
        fclose(f);
    }
    LoadSettings();
    remove(path);  // nothing left beside the program
    standin_fixes_calls[1] = reinterpret_cast<void*>(&BenchGround);
    standin_fixes_calls[2] = reinterpret_cast<void*>(&BenchBillboardDrawn);
    const float p[3] = {10, 40, 20};
    float m[16];
    Shader tree{0, 0, NameHash64("l1_treebig_billboard_m")};
    Group group{};
    group.shader = &tree;
    group.zWrite = 1;  // matched, nothing to write: the cost of every draw after the first

    const Runs hostShadow = Time([&](int) { PlaceShadow(p, m); });
    PlaceShadow(p, m);
    const double flatError = CornerError(m);
    const Runs hostDraw = Time([&](int) { Draw(&group); });

    InstallTreeShadow();
    InstallBillboardZ();
    if (!IsBillboardZEnabled()) {
        printf("the hooks did not go in\n");
        return 1;
    }
    const Runs shadow = Time([&](int) { PlaceShadow(p, m); });
    PlaceShadow(p, m);
    const double tiltedError = CornerError(m);
    const Runs draw = Time([&](int) { Draw(&group); });

    printf("Render fixes, ns a call (least of %d rounds of %d calls, [spread]):\n", kRounds, kCalls);
    printf("  tree shadow conformed      %7.1f ns [%.1f-%.1f]  %5.2f x the host's single query (%.1f ns)\n", shadow.least,
           shadow.least, shadow.most, shadow.least / hostShadow.least, hostShadow.least);
    printf("  billboard draw, depth fix  %7.1f ns [%.1f-%.1f]  %5.2f x the host's Display alone (%.1f ns)\n", draw.least,
           draw.least, draw.most, draw.least / hostDraw.least, hostDraw.least);
    printf("Shadow quad on a %.0f-degree slope, mean height error of its corners 3 m out:\n", kSlopeDeg);
    printf("  flat (the host's)  %.4f m\n  tilted             %.4f m  (%.2g x the flat quad's)\n", flatError, tiltedError,
           tiltedError / flatError);
    ReportTreeShadow();
    return 0;
}
