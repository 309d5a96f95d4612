// The host's coins and sparkles (image.S): the CoinManager's update (0x505810, cdecl: manager,
// ms) and its coin render (0x5062F0, the manager in EBX, stepping the counter at 0x6C845C), the
// HUD's coin element (0x506580, cdecl: element, stepping its +0x26 and scaling its glint by the
// float at 0x617C88), the sparkle update (0x507C30, the sparkle manager in ESI, ms in EAX),
// AddSmoke (0x5078A0, stdcall: manager, car, velocity, intensity), a gag's sparkle round
// (0x506DD0, stdcall: two parameters and the gag) and Sparkle::Init (0x506AF0, at a level load),
// each called every frame with the frame's elapsed ms as the host calls them. Options:
//   --particles          the coins, the render, the HUD element and the sparkles, every frame;
//                        Sparkle::Init at frame 1
//   --particle-gags      two gags' sparkle rounds every frame (the gags 0x1000 and 0x1010)
//   --particle-smoke     a damaged car moving at 0.03 units a ms along x, its smoke every frame
//   --sparkle-fill N     at each Sparkle::Init, N entries (at most the pool) kept in use for good
//   --sparkle-init-at K  Sparkle::Init again at frame K (a level load)
//   --particles-foreign W  another build's bytes at one site, each doing what the shipped bytes
//                        do: W is coins, render, hud, sparkle, smoke, gag, pool or glint
// The host's model where its own is not known:
// - a coin (44 bytes) keeps its position at +0x0C, its speed at +0x18 and its state at +0x28
//   (9 resting, 1 collected and flying to the player at the origin, 0 arrived); a collected coin
//   gains 0.0005 units a ms of speed on every update, whatever the update's ms, and moves by its
//   speed times the ms: a game that updates more often than 60 times a second speeds them up;
// - coin 0 is collected at 30 units along x once the game has run 1/6 s, coin 1 at 20 along z
//   once it has run 1/2 s (times every frame rate of the tests meets at a frame's end);
// - the render's counter and the element's start at 1000 at frame 1;
// - a sparkle lives 300 ms of the updates' ms (a filled one for good); a gag's round spawns two,
//   a puff one; a spawn into a full pool is dropped.
// Record lines: "coin_update" per call (the ms, the updates so far), "coin_arrived" (the coin,
// the frame, the game's time at that frame's end, the coin updates and their ms so far),
// "coin_draw" per render (the frame, coin 0's and coin 1's positions as drawn), "pframe" after
// each frame (the frame, its ms, the game time, the counter at 0x6C845C, the element's counter and
// glint, the sparkles in use), "sparkle_init" (the count, the bytes), "sparkle_update" per call,
// "gag" and "smoke" per spawn call that reached the host (the smoke's velocity), "particleend"
// at the end (the calls' checks, the site bytes).
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"

extern "C" {
extern void* standin_particle_calls[6];
extern uint32_t host_CoinManager, host_SparkleManager, host_CoinCounter;
void __cdecl standin_CallCoinUpdate(void* manager, uint32_t ms);
void __cdecl standin_CallCoinRender(void* manager);
void __cdecl standin_CallHudCoinElement(void* element);
void __cdecl standin_CallSparkleUpdate(void* manager, uint32_t ms);
void __cdecl standin_CallAddSmoke(void* manager, void* car, float* velocity, float intensity);
void __cdecl standin_CallGagRound(uint32_t eax, uint32_t ecx, uint32_t a, uint32_t b, uint32_t gag);
}

namespace {

constexpr int kCoins = 1000;  // the array as large as any pool the DLL may walk
constexpr uint32_t kCoinStride = 44, kSparkleStride = 44;
constexpr float kCoinAccel = 0.0005f;  // units a ms, gained per update
constexpr float kCarSpeed = 0.03f;     // units a ms

struct Block {
    uint8_t b[0x40] = {};
    template <class T>
    T& At(uint32_t at)
    {
        return *reinterpret_cast<T*>(b + at);
    }
};

struct State {
    bool on = false, gags = false, smoke = false;
    int fill = 0, initAgainAt = -1;
    std::string foreign;
    Block coinManager, element, sparkleManager, car;
    uint8_t* coins = nullptr;
    float carVelocity[3] = {};
    int frame = 0;
    uint64_t gameMs = 0;
    uint32_t coinUpdates = 0;
    uint64_t coinUpdateMs = 0;
    uint32_t sparkleUpdates = 0;
    uint32_t dropped = 0;
    uint32_t checks = 0, bad = 0;
    std::string firstBad;
    void (*previousCompare)(uint32_t) = nullptr;
};

State* g;

float* CoinPosition(int i)
{
    return reinterpret_cast<float*>(g->coins + i * kCoinStride + 0x0C);
}

float& CoinSpeed(int i)
{
    return *reinterpret_cast<float*>(g->coins + i * kCoinStride + 0x18);
}

int32_t& CoinState(int i)
{
    return *reinterpret_cast<int32_t*>(g->coins + i * kCoinStride + 0x28);
}

uint8_t* SparkleArray()
{
    return reinterpret_cast<uint8_t*>(g->sparkleManager.At<uint32_t>(0));
}

uint32_t SparkleCount()
{
    return g->sparkleManager.At<uint16_t>(8);
}

uint32_t SparklesInUse()
{
    uint8_t* array = SparkleArray();
    uint32_t n = 0;
    for (uint32_t i = 0; array && i < SparkleCount(); ++i) n += array[i * kSparkleStride + 0x28] & 1;
    return n;
}

void Spawn(int n, float life)
{
    uint8_t* array = SparkleArray();
    for (uint32_t i = 0; array && i < SparkleCount() && n > 0; ++i) {
        uint8_t* e = array + i * kSparkleStride;
        if (e[0x28] & 1) continue;
        e[0x28] |= 1;
        memcpy(e, &life, sizeof life);
        --n;
    }
    g->dropped += static_cast<uint32_t>(n);
}

void __cdecl CoinUpdate(Block* manager, uint32_t ms, float)
{
    g->coinUpdates += 1;
    g->coinUpdateMs += ms;
    Record("coin_update n=%d ms=%u updates=%u", g->frame, ms, g->coinUpdates);
    if (manager != &g->coinManager) return;
    for (int i = 0; i < 2; ++i) {
        if (CoinState(i) != 1) continue;
        float* p = CoinPosition(i);
        CoinSpeed(i) += kCoinAccel;
        const float step = CoinSpeed(i) * static_cast<float>(ms);
        const float d = sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (d <= step) {
            p[0] = p[1] = p[2] = 0;
            CoinState(i) = 0;
            Record("coin_arrived coin=%d n=%d t=%llu updates=%u update_ms=%llu", i, g->frame,
                   static_cast<unsigned long long>(g->gameMs), g->coinUpdates,
                   static_cast<unsigned long long>(g->coinUpdateMs));
            continue;
        }
        for (int k = 0; k < 3; ++k) p[k] -= p[k] / d * step;
    }
}

void __cdecl CoinsDrawn(Block* manager)
{
    if (manager != &g->coinManager) return;
    const float* a = CoinPosition(0);
    const float* b = CoinPosition(1);
    Record("coin_draw n=%d x0=%.5f z1=%.5f", g->frame, static_cast<double>(a[0]), static_cast<double>(b[2]));
}

uint32_t __cdecl SparklePoolMade(uint32_t bytes, uint32_t count)
{
    void* array = VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    Record("sparkle_init n=%d count=%u word=%u bytes=%u", g->frame, count, static_cast<unsigned>(SparkleCount()), bytes);
    return reinterpret_cast<uint32_t>(array);
}

void __cdecl GagRound(uint32_t eax, uint32_t ecx, uint32_t gag)
{
    Record("gag n=%d gag=%X eax=%X ecx=%X", g->frame, gag, eax, ecx);
    Spawn(2, 300.0f);
}

void __cdecl SmokePuff(Block* car, const float* velocity)
{
    Record("smoke n=%d car=%d vx=%.5f vy=%.5f vz=%.5f", g->frame, car == &g->car ? 1 : 0, static_cast<double>(velocity[0]),
           static_cast<double>(velocity[1]), static_cast<double>(velocity[2]));
    Spawn(1, 300.0f);
}

void __cdecl SparkleUpdate(Block* manager, uint32_t ms)
{
    g->sparkleUpdates += 1;
    uint8_t* array = SparkleArray();
    if (manager == &g->sparkleManager && array) {
        for (uint32_t i = 0; i < SparkleCount(); ++i) {
            uint8_t* e = array + i * kSparkleStride;
            if (!(e[0x28] & 1)) continue;
            float life;
            memcpy(&life, e, sizeof life);
            life -= static_cast<float>(ms);
            memcpy(e, &life, sizeof life);
            if (life <= 0) e[0x28] &= ~1;
        }
    }
    Record("sparkle_update n=%d ms=%u in_use=%u", g->frame, ms, SparklesInUse());
}

void SparkleInit()
{
    reinterpret_cast<void (*)()>(reinterpret_cast<uintptr_t>(&host_code_begin) + (0x506AF0 - 0x401000))();
    const uint32_t fill = static_cast<uint32_t>(g->fill) < SparkleCount() ? static_cast<uint32_t>(g->fill) : SparkleCount();
    if (fill) Spawn(static_cast<int>(fill), 1e30f);
}

int FpuTop(uint32_t status)
{
    return static_cast<int>((status >> 11) & 7);
}

// Sites 80..85: what the host's callers rely on after each call; the stack as each form leaves it.
void __cdecl CompareSite(uint32_t site)
{
    static const int32_t kPopped[6] = {0, 0, 0, 0, 16, 12};
    if (site < 80 || site > 85) {
        if (g->previousCompare) g->previousCompare(site);
        return;
    }
    const uint32_t* before = standin_site_state;
    const uint32_t* after = standin_site_state + 10;
    static const char* const kNames[7] = {"eax", "ecx", "edx", "ebx", "esi", "edi", "ebp"};
    std::string bad;
    for (int i = 3; i < 7; ++i)
        if (before[i] != after[i]) bad += std::string(" ") + kNames[i];
    if (static_cast<int32_t>(after[8] - before[8]) != kPopped[site - 80]) bad += " esp";
    if (FpuTop(before[9]) != FpuTop(after[9])) bad += " x87";
    if ((after[7] & 0x400) != (before[7] & 0x400)) bad += " df";
    g->checks += 1;
    if (bad.empty()) return;
    g->bad += 1;
    if (g->firstBad.empty()) g->firstBad = std::to_string(site) + ":" + bad.substr(1);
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

std::string Bytes(uintptr_t address, size_t n)
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02X", reinterpret_cast<const uint8_t*>(Host(address))[i]);
        text += two;
    }
    return text;
}

}  // namespace

void ParticleOptions(int argc, char** argv)
{
    State s;
    for (int i = 1; i < argc; ++i) {
        const bool next = i + 1 < argc;
        if (!strcmp(argv[i], "--particles")) s.on = true;
        else if (!strcmp(argv[i], "--particle-gags")) s.gags = true;
        else if (!strcmp(argv[i], "--particle-smoke")) s.smoke = true;
        else if (!strcmp(argv[i], "--sparkle-fill") && next) s.fill = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--sparkle-init-at") && next) s.initAgainAt = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--particles-foreign") && next) s.foreign = argv[++i];
    }
    if (!s.on) return;
    g = new State(s);
    g->coins = static_cast<uint8_t*>(VirtualAlloc(nullptr, kCoins * kCoinStride, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    g->coinManager.At<uint32_t>(0x1C) = reinterpret_cast<uint32_t>(g->coins);
    g->coinManager.At<int16_t>(0x20) = 4;
    g->coinManager.At<int16_t>(0x24) = 0;
    for (int i = 0; i < 4; ++i) {
        CoinState(i) = 9;
        CoinPosition(i)[0] = 50.0f + static_cast<float>(i);
    }
    g->element.At<uint32_t>(8) = 1;
    g->element.At<float>(0x2C) = 2.0f;
    if (!host_CoinManager) host_CoinManager = reinterpret_cast<uint32_t>(&g->coinManager);
    host_SparkleManager = reinterpret_cast<uint32_t>(&g->sparkleManager);
    standin_particle_calls[0] = reinterpret_cast<void*>(CoinUpdate);
    standin_particle_calls[1] = reinterpret_cast<void*>(CoinsDrawn);
    standin_particle_calls[2] = reinterpret_cast<void*>(SparklePoolMade);
    standin_particle_calls[3] = reinterpret_cast<void*>(GagRound);
    standin_particle_calls[4] = reinterpret_cast<void*>(SmokePuff);
    standin_particle_calls[5] = reinterpret_cast<void*>(SparkleUpdate);
    g->previousCompare = standin_site_compare;
    standin_site_compare = CompareSite;
}

void ParticlesPrepareHost()
{
    if (!g) return;
    struct Foreign {
        const char* name;
        uintptr_t address;
        uint8_t bytes[6];
        size_t n;
    };
    // Each the same instruction in another encoding, or the same constant read from its copy.
    static const Foreign kForeign[] = {
        {"coins", 0x50581B, {0xD8, 0x0D, 0x90, 0x7C, 0x61, 0x00}, 6},  // fmul [617C90h]: 0.001
        {"render", 0x5062F8, {0x29, 0xC8}, 2},                          // sub eax, ecx
        {"hud", 0x50658A, {0x09, 0xC0}, 2},                             // or eax, eax
        {"sparkle", 0x507C33, {0x09, 0xC0}, 2},                         // or eax, eax
        {"smoke", 0x5078A4, {0x83, 0xC4, 0xE0}, 3},                     // add esp, -20h
        {"gag", 0x506DD2, {0x89, 0xC3}, 2},                             // mov ebx, eax
        {"pool", 0x506B05, {0x89, 0xF8}, 2},                            // mov eax, edi
        {"glint", 0x506799, {0xD8, 0x0D, 0x8C, 0x7C, 0x61, 0x00}, 6},  // fmul [617C8Ch]: 0.25
    };
    for (const Foreign& f : kForeign)
        if (g->foreign == f.name) WriteHost(f.address, f.bytes, f.n);
}

void ParticlesBeforeFrame(int frame)
{
    if (!g) return;
    g->frame = frame;
    if (frame == 1) {
        host_CoinCounter = 1000;
        g->element.At<int16_t>(0x26) = 1000;
    }
    if (frame == 1 || frame == g->initAgainAt) SparkleInit();
}

void ParticlesFrame(unsigned ms)
{
    if (!g) return;
    // The coins are collected at the start of the frame after the game's time reached theirs.
    if (g->gameMs >= 166 && CoinState(0) == 9) {
        CoinState(0) = 1;
        CoinPosition(0)[0] = 30.0f;
    }
    if (g->gameMs >= 500 && CoinState(1) == 9) {
        CoinState(1) = 1;
        CoinPosition(1)[0] = 0;
        CoinPosition(1)[2] = 20.0f;
    }
    g->gameMs += ms;
    standin_CallCoinUpdate(&g->coinManager, ms);
    standin_CallSparkleUpdate(&g->sparkleManager, ms);
    if (g->gags)
        for (uint32_t gag : {0x1000u, 0x1010u}) standin_CallGagRound(0xA0A0A0A0u, 0xC0C0C0C0u, 1, 2, gag);
    if (g->smoke) {
        float* p = &g->car.At<float>(0x30);
        p[0] += kCarSpeed * static_cast<float>(ms);
        g->carVelocity[0] = kCarSpeed * static_cast<float>(ms);
        standin_CallAddSmoke(&g->sparkleManager, &g->car, g->carVelocity, 1.0f);
    }
    standin_CallCoinRender(&g->coinManager);
    standin_CallHudCoinElement(&g->element);
    Record("pframe n=%d ms=%u t=%llu counter=%d hud=%d glint=%.5f in_use=%u", g->frame, ms,
           static_cast<unsigned long long>(g->gameMs), static_cast<int>(host_CoinCounter),
           static_cast<int>(g->element.At<int16_t>(0x26)), static_cast<double>(g->element.At<float>(0x30)),
           SparklesInUse());
}

void ParticlesEnd()
{
    if (!g) return;
    Record("particleend coin_updates=%u sparkle_updates=%u dropped=%u checks=%u bad=%u first=%s", g->coinUpdates,
           g->sparkleUpdates, g->dropped, g->checks, g->bad, g->firstBad.empty() ? "-" : g->firstBad.c_str());
    Record("particlesites coins=%s render=%s hud=%s sparkle=%s smoke=%s gag=%s pool=%s glint=%s",
           Bytes(0x505810, 16).c_str(), Bytes(0x5062F0, 16).c_str(), Bytes(0x506580, 16).c_str(),
           Bytes(0x507C30, 16).c_str(), Bytes(0x5078A0, 15).c_str(), Bytes(0x506DD0, 7).c_str(),
           Bytes(0x506B01, 9).c_str(), Bytes(0x506799, 6).c_str());
}
