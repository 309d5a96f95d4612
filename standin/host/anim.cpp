// The host's animated set pieces and particle systems (AnimEntityDSG::Update at 0x4A6D50 and
// tParticleSystem::Advance at 0x58B460, image.S), called once a frame with the frame's step as
// the host calls them: the entity update in seconds, the particle advance in ms. Options:
//   --anim             four set pieces and two particle systems (below), updated every frame
//   --anim-foreign W   another build's bytes at one of the sites, each doing what the shipped
//                      bytes do: W is throttle (30 C9 for the xor at 0x4A6DC4), update (89 CB for
//                      the mov at 0x4A6D54) or advance (31 C0 for the xor at 0x58B463)
// The set pieces: 0 inside the far plane with a particle box, 1 beyond it with a particle box,
// 2 beyond it without one, 3 inside it without one. The particle systems: 0 active with its
// factory, 1 idle without one.
// Record lines: "anim" per set piece per frame (its uid, the step in ms, whether +0x100 held an
// advance when the update was called, whether this update advanced it), "ps" per particle system
// per frame (its uid, the step, whether +0x28 carried a fraction when it was called), "animend"
// at the end (each object's advances and emissions, and the checks of what the calls left),
// "animsites" the bytes at the three sites then.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"

extern "C" {
void __cdecl standin_CallAnimEntityUpdate(void* entity, float stepSeconds);
void __cdecl standin_CallParticleAdvance(void* system, float stepMs);
}

namespace {

struct AnimEntity {
    uint32_t vtable;
    uint32_t unused04;
    uint32_t uid;  // +8
    uint8_t unused0c[0x30 - 0x0C];
    float position[3];  // +0x30
    uint8_t unused3c[0x44 - 0x3C];
    uint8_t beyondFarPlane;  // +0x44
    uint8_t unused45[3];
    uint32_t framesSinceAdvance;  // +0x48
    float animTime;               // +0x4C
    uint32_t advances;            // +0x50
    uint8_t unused54[0xE0 - 0x54];
    uint32_t flags;  // +0xE0: bit 0 visible, bit 1 playing
    uint8_t unusedE4[0xF8 - 0xE4];
    float* particleBox;  // +0xF8: six floats
    uint32_t unusedFC;
    float advance;  // +0x100: the step of the latest update that advanced, 0 when it did not
    uint32_t idx;   // +0x104
    uint8_t unused108[0x120 - 0x108];
};
static_assert(offsetof(AnimEntity, flags) == 0xE0 && offsetof(AnimEntity, particleBox) == 0xF8 &&
              offsetof(AnimEntity, advance) == 0x100 && offsetof(AnimEntity, idx) == 0x104);

struct ParticleFactory {
    uint32_t unused0[2];
    uint32_t uid;  // +8
    uint32_t unused0c[3];
    float perMs;  // +0x18
};
static_assert(offsetof(ParticleFactory, perMs) == 0x18);

struct ParticleSystem {
    uint32_t vtable;
    uint32_t unused04;
    uint32_t uid;  // +8
    uint32_t unused0c;
    ParticleFactory* factory;  // +0x10
    uint8_t active;            // +0x14
    uint8_t unused15[0x28 - 0x15];
    float carried;      // +0x28
    uint32_t emitted;   // +0x2C
    uint8_t unused30[0x40 - 0x30];
};
static_assert(offsetof(ParticleSystem, carried) == 0x28 && offsetof(ParticleSystem, emitted) == 0x2C);

constexpr int kEntities = 4, kSystems = 2;
bool g_on;
std::string g_foreign;
AnimEntity* g_entities[kEntities];
ParticleSystem* g_systems[kSystems];
float g_boxes[2][6] = {{1, -7, 3, 2, -40, 5}, {123, 0, -9, 4, 4, 4}};
void (*g_previousCompare)(uint32_t);
uint32_t g_checks, g_bad;
std::string g_firstBad;

template <class T>
T* Make()
{
    return static_cast<T*>(VirtualAlloc(nullptr, sizeof(T), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

int FpuTop(uint32_t status)
{
    return static_cast<int>((status >> 11) & 7);
}

// Sites 70 and 71: what the host's callers rely on after a this-call with one argument.
void __cdecl CompareSite(uint32_t site)
{
    if (site != 70 && site != 71) {
        if (g_previousCompare) g_previousCompare(site);
        return;
    }
    const uint32_t* before = standin_site_state;
    const uint32_t* after = standin_site_state + 10;
    static const char* const kNames[7] = {"eax", "ecx", "edx", "ebx", "esi", "edi", "ebp"};
    std::string bad;
    for (int i = 3; i < 7; ++i)
        if (before[i] != after[i]) bad += std::string(" ") + kNames[i];
    if (static_cast<int32_t>(after[8] - before[8]) != 4) bad += " esp";
    if (FpuTop(before[9]) != FpuTop(after[9])) bad += " x87";
    if ((after[7] & 0x400) != (before[7] & 0x400)) bad += " df";
    g_checks += 1;
    if (bad.empty()) return;
    g_bad += 1;
    if (g_firstBad.empty()) g_firstBad = std::to_string(site) + ":" + bad.substr(1);
}

uintptr_t Host(uintptr_t address)
{
    return reinterpret_cast<uintptr_t>(&host_code_begin) + (address - 0x401000);
}

void WriteHost(uintptr_t address, const uint8_t* bytes, size_t n)
{
    void* at = reinterpret_cast<void*>(Host(address));
    DWORD old = 0;
    VirtualProtect(at, n, PAGE_EXECUTE_READWRITE, &old);
    memcpy(at, bytes, n);
    VirtualProtect(at, n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, n);
}

}  // namespace

void AnimOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--anim")) g_on = true;
        if (!strcmp(argv[i], "--anim-foreign") && i + 1 < argc) g_foreign = argv[i + 1];
    }
    if (!g_on) return;
    for (int i = 0; i < kEntities; ++i) {
        AnimEntity* e = g_entities[i] = Make<AnimEntity>();
        e->uid = 0xA0000001u + static_cast<uint32_t>(i);
        e->idx = 10u + static_cast<uint32_t>(i);
        e->position[0] = 100.0f * static_cast<float>(i);
        e->beyondFarPlane = (i == 1 || i == 2) ? 1 : 0;
        e->flags = static_cast<uint32_t>(0x100 | (3 - i));  // the dword's other bytes are not flags
        if (i < 2) e->particleBox = g_boxes[i];
    }
    auto* factory = Make<ParticleFactory>();
    factory->uid = 0xFAC00001u;
    factory->perMs = 0.05f;
    for (int i = 0; i < kSystems; ++i) {
        ParticleSystem* s = g_systems[i] = Make<ParticleSystem>();
        s->uid = 0x5E000001u + static_cast<uint32_t>(i);
        s->factory = i == 0 ? factory : nullptr;
        s->active = i == 0 ? 1 : 0;
    }
    g_previousCompare = standin_site_compare;
    standin_site_compare = CompareSite;
}

void AnimPrepareHost()
{
    if (g_foreign == "throttle") {
        static const uint8_t b[] = {0x30, 0xC9};
        WriteHost(0x4A6DC4, b, sizeof b);
    } else if (g_foreign == "update") {
        static const uint8_t b[] = {0x89, 0xCB};
        WriteHost(0x4A6D54, b, sizeof b);
    } else if (g_foreign == "advance") {
        static const uint8_t b[] = {0x31, 0xC0};
        WriteHost(0x58B463, b, sizeof b);
    }
}

void AnimFrame(unsigned ms)
{
    if (!g_on) return;
    for (int i = 0; i < kEntities; ++i) {
        AnimEntity* e = g_entities[i];
        const bool seen = e->advance != 0;
        const uint32_t before = e->advances;
        standin_CallAnimEntityUpdate(e, static_cast<float>(ms) / 1000.0f);
        Record("anim e=%d uid=%08X step_ms=%u seen=%d advanced=%d", i, e->uid, ms, seen ? 1 : 0,
               e->advances != before ? 1 : 0);
    }
    for (int i = 0; i < kSystems; ++i) {
        ParticleSystem* s = g_systems[i];
        const bool carried = s->carried != 0;
        standin_CallParticleAdvance(s, static_cast<float>(ms));
        Record("ps s=%d uid=%08X step_ms=%u carried=%d", i, s->uid, ms, carried ? 1 : 0);
    }
}

void AnimEnd()
{
    if (!g_on) return;
    const auto bytes = [](uintptr_t address, size_t n) {
        std::string text;
        char two[3];
        for (size_t i = 0; i < n; ++i) {
            snprintf(two, sizeof two, "%02X", reinterpret_cast<const uint8_t*>(Host(address))[i]);
            text += two;
        }
        return text;
    };
    Record("animsites throttle=%s update=%s advance=%s", bytes(0x4A6DC4, 6).c_str(), bytes(0x4A6D50, 16).c_str(),
           bytes(0x58B460, 16).c_str());
    Record("animend advances=%u,%u,%u,%u emitted=%u checks=%u bad=%u first=%s", g_entities[0]->advances,
           g_entities[1]->advances, g_entities[2]->advances, g_entities[3]->advances, g_systems[0]->emitted, g_checks,
           g_bad, g_firstBad.empty() ? "-" : g_firstBad.c_str());
}
