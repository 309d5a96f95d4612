// What the cone detour costs per sphere test: the host's visible-list build over placed
// objects, each sphere through WorldScene::IsSphereInCone, timed per test with the entry hook
// in place against the same build before it, in one run. Three kinds of test: decided from the
// radius alone (0.5 m objects), the first identification of an object (2 m, between the two
// thresholds: the tree walk, the class verdict and the name table, stored in the decision
// cache) and a cached one (the same objects again). The program carries the host's layout, so
// the host's code is in its own image, and the built-in exclusion list, so the decision cache
// is made.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "standin/host/host.h"
#include "standin/host/view_layout.h"
#include "world/drawdist.h"

extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

extern "C" uint32_t host_vt_DynaPhysDSG[];

namespace {

constexpr int kObjects = 4096;
constexpr int kFreshSets = 4;  // 16384 first identifications, the cache half full at the end
constexpr int kPasses = 20;

using view::Addr;
using view::Placed;

// The objects in use in the first visible-list loop's list.
struct Scene {
    uint8_t scene[0x100] = {};
    view::Tree tree;
    Scene() { view::ConstructWorldScene(scene); }
    void Use(const std::vector<Placed*>& list) { tree.Set(0, list); }
    // ns per sphere test of one build over the list in use
    double Pass(size_t count)
    {
        const double t0 = Now();
        tree.Build(scene);
        return (Now() - t0) * 1e9 / static_cast<double>(count);
    }
    double Best(size_t count, int passes)
    {
        double best = 1e30;
        for (int i = 0; i < passes; ++i) best = std::min(best, Pass(count));
        return best;
    }
};

std::vector<Placed*> MakeSet(std::vector<Placed>& store, float radius, uint32_t seed)
{
    std::vector<Placed*> list;
    for (Placed& p : store) {
        p = Placed{};
        p.vtable = Addr(host_vt_DynaPhysDSG);
        // names of the host's own kind: 64-bit hashes, most of them different
        seed = seed * 1664525u + 1013904223u;
        p.nameLow = seed;
        p.nameHigh = seed ^ 0x5A5A5A5A;
        p.position[2] = 50.0f;
        p.radius = radius;
        list.push_back(&p);
    }
    return list;
}

}  // namespace

int main()
{
    LoadSettings();  // the defaults: Prop Distance Enhanced, a prop radius of 6 m
    Scene s;
    std::vector<Placed> smallStore(kObjects), baseStore(kObjects);
    std::vector<std::vector<Placed>> fresh(kFreshSets, std::vector<Placed>(kObjects));
    std::vector<Placed*> small = MakeSet(smallStore, 0.5f, 1), base = MakeSet(baseStore, 2.0f, 2);
    std::vector<std::vector<Placed*>> sets;
    for (int i = 0; i < kFreshSets; ++i) sets.push_back(MakeSet(fresh[i], 2.0f, 100 + static_cast<uint32_t>(i)));

    s.Use(base);
    const double unhooked = s.Best(kObjects, kPasses);
    s.Use(small);
    const double unhookedSmall = s.Best(kObjects, kPasses);

    InstallDrawDist();
    if (!IsPropConeHookInstalled()) {
        printf("the cone hook did not go in\n");
        return 1;
    }
    const double radiusOnly = s.Best(kObjects, kPasses);
    double first = 1e30;
    for (auto& set : sets) {
        s.Use(set);
        first = std::min(first, s.Pass(kObjects));
    }
    s.Use(sets[0]);
    const double cached = s.Best(kObjects, kPasses);

    printf("IsSphereInCone through the visible-list build, ns per sphere test (best of %d passes of %d objects):\n", kPasses,
           kObjects);
    printf("  unhooked (2 m objects)          %7.1f ns\n", unhooked);
    printf("  unhooked (0.5 m objects)        %7.1f ns\n", unhookedSmall);
    printf("  decided from the radius alone   %7.1f ns  %5.2f x the unhooked 0.5 m test\n", radiusOnly, radiusOnly / unhookedSmall);
    printf("  first identification            %7.1f ns  %5.2f x the unhooked 2 m test (best of %d fresh sets)\n", first,
           first / unhooked, kFreshSets);
    printf("  cached identification           %7.1f ns  %5.2f x the unhooked 2 m test\n", cached, cached / unhooked);
    return 0;
}
