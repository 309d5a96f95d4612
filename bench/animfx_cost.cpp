// What the animation census adds to the host's AnimEntityDSG::Update and tParticleSystem::Advance:
// the host's own functions (the program carries the host's layout) called through their callers,
// before the install and then with the census armed, on 8 set pieces and 8 particle systems. Each
// figure is the minimum of several runs [their spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "sim/animfx.h"
#include "standin/host/host.h"

extern "C" {
void __cdecl standin_CallAnimEntityUpdate(void* entity, float stepSeconds);
void __cdecl standin_CallParticleAdvance(void* system, float stepMs);
}

namespace {

constexpr int kObjects = 8;
constexpr int kRuns = 7;
constexpr int kRounds = 20000;

alignas(16) uint8_t g_entities[kObjects][0x120];
alignas(16) uint8_t g_systems[kObjects][0x40];
alignas(16) uint8_t g_factory[0x20];
float g_box[6] = {1, 2, 3, 4, 5, 6};

void Build()
{
    const float perMs = 0.05f;
    memcpy(g_factory + 0x18, &perMs, 4);
    for (int i = 0; i < kObjects; ++i) {
        uint8_t* e = g_entities[i];
        const uint32_t uid = 0xA0000000u + static_cast<uint32_t>(i);
        memcpy(e + 8, &uid, 4);
        e[0x44] = static_cast<uint8_t>(i & 1);  // half of them beyond the far plane
        float* box = g_box;
        memcpy(e + 0xF8, &box, 4);
        uint8_t* s = g_systems[i];
        memcpy(s + 8, &uid, 4);
        uint8_t* factory = g_factory;
        memcpy(s + 0x10, &factory, 4);
        s[0x14] = 1;
    }
}

// Nanoseconds per call of one run.
double Entities()
{
    const double start = Now();
    for (int r = 0; r < kRounds; ++r)
        for (auto& e : g_entities) standin_CallAnimEntityUpdate(e, 0.016f);
    return (Now() - start) * 1e9 / (kRounds * kObjects);
}

double Systems()
{
    const double start = Now();
    for (int r = 0; r < kRounds; ++r)
        for (auto& s : g_systems) standin_CallParticleAdvance(s, 16.0f);
    return (Now() - start) * 1e9 / (kRounds * kObjects);
}

void Best(Runs* entities, Runs* systems)
{
    for (int run = 0; run < kRuns; ++run) {
        entities->Add(Entities());
        systems->Add(Systems());
    }
}

}  // namespace

// The host layout's world update calls into the stand-in; nothing of it runs here.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

int main()
{
    Build();
    Runs plainEntities, plainSystems;
    Best(&plainEntities, &plainSystems);

    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    FILE* f = fopen((std::string(path, n) + "veltra.ini").c_str(), "wb");
    if (!f) return 1;
    fputs("[debug]\nanim_diag=1\n", f);
    fclose(f);
    LoadSettings();
    InstallAnimFx();
    Runs armedEntities, armedSystems;
    Best(&armedEntities, &armedSystems);

    printf("%d objects, %d rounds, the minimum of %d runs [the runs' spread], ns per call\n", kObjects, kRounds, kRuns);
    printf("  AnimEntityDSG::Update   plain %7.1f [%.1f-%.1f]  census armed %7.1f [%.1f-%.1f]  %.2f x\n",
           plainEntities.least, plainEntities.least, plainEntities.most, armedEntities.least, armedEntities.least,
           armedEntities.most, armedEntities.least / plainEntities.least);
    printf("  tParticleSystem::Advance plain %7.1f [%.1f-%.1f]  census armed %7.1f [%.1f-%.1f]  %.2f x\n",
           plainSystems.least, plainSystems.least, plainSystems.most, armedSystems.least, armedSystems.least,
           armedSystems.most, armedSystems.least / plainSystems.least);
    return 0;
}
