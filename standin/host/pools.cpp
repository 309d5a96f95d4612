// The stand-in's host pools: the sound system that SoundNucleusInitialize sizes, and the
// dyna-load list pool, one 184-byte slot for each zone file resident at once. Their sizes live
// only in host code (image.S): the stand-in's side here allocates, hands out and records what
// that code asked for.
// Options:
//   --sound-first         the sound system is made before the video library loads (otherwise
//                         before the first frame, after the waits for the install)
//   --pool-sized B        another mod has sized the dyna-load pool to B slots: the four counts
//                         and the loop bound rewritten alike before the video library loads
//   --alt-caps-site NAME  a group's bytes as a different build has them (repeatable): sound (its
//                         allocation count is 171), pool (mov ecx, 7 written as push 7; pop ecx)
// Record lines: "soundpool" (the bytes, in hex, and allocations the sound system was made with, and
// when), "dynaload_pool" (the slots made, those its table holds, the bytes cleared and whether
// the guard bytes after the slots are intact), "dynaload_slot" for each slot a dyna-load took
// (null=1 when the pool handed out none: the host then writes through it, as at 0x56F338, and
// the game ends there), "dynaload_begun" with the slots in use after it, "alt_caps_site".
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_SoundNucleusInitialize[];
extern "C" uint8_t host_DynaLoadPool_Create[];
extern "C" uint8_t host_DynaLoadPool_CountUsed[];
extern "C" uint8_t host_DynaLoadPool_Clear[];
extern "C" uint8_t host_DynaLoad_Begin[];
extern "C" uint32_t host_SoundSystem;
extern "C" void* standin_pool_calls[8];

namespace {

constexpr uint32_t kSlotBytes = 184;
constexpr size_t kGuardBytes = 256;
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kMostSlots = 256;

struct Options {
    bool soundFirst = false;
    int poolSized = 0;
    std::vector<std::string> alt;
} g_options;

const char* g_soundWhen = "frame";
uint8_t g_sound[64];

struct Pool {
    uint8_t* slots = nullptr;
    uint32_t made = 0, table = 0;
    bool used[kMostSlots] = {};
    int begun = 0;
} g_pool;

void WriteOwnCode(uintptr_t at, const void* bytes, size_t n)
{
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old);
    memcpy(reinterpret_cast<void*>(at), bytes, n);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
}

bool Alt(const char* name)
{
    for (const std::string& a : g_options.alt)
        if (a == name) return true;
    return false;
}

void* __cdecl OnSoundSystemMade(uint32_t bytes, uint32_t allocations)
{
    Record("soundpool bytes=%08X allocations=%u when=%s", bytes, allocations, g_soundWhen);
    return g_sound;
}

uint8_t* __cdecl OnPoolMade(uint32_t slots, uint32_t table)
{
    g_pool.made = slots;
    g_pool.table = table;
    const size_t size = static_cast<size_t>(slots) * kSlotBytes;
    g_pool.slots = static_cast<uint8_t*>(malloc(size + kGuardBytes));
    memset(g_pool.slots, 0x5A, size);
    memset(g_pool.slots + size, kGuard, kGuardBytes);
    return g_pool.slots;
}

// The slot at `index` when it is free, taken; 0 when it is in use. The host's own bound
// decides how far it looks: past what was made it reads and writes past the slots.
uint8_t* __cdecl OnTakeSlot(uint32_t index)
{
    // One slot past those made lands in the guard bytes, which the record then shows broken.
    if (index >= kMostSlots || index > g_pool.made || g_pool.used[index]) return nullptr;
    g_pool.used[index] = true;
    return g_pool.slots + index * kSlotBytes;
}

uint32_t __cdecl OnSlotUsed(uint32_t index)
{
    return index < kMostSlots && g_pool.used[index] ? 1 : 0;
}

void __cdecl OnSlotTaken(uint8_t* slot)
{
    g_pool.begun += 1;
    Record("dynaload_slot n=%d null=%d index=%d", g_pool.begun, slot ? 0 : 1,
           slot ? static_cast<int>((slot - g_pool.slots) / kSlotBytes) : -1);
}

bool GuardIntact()
{
    const uint8_t* guard = g_pool.slots + static_cast<size_t>(g_pool.made) * kSlotBytes;
    for (size_t i = 0; i < kGuardBytes; ++i)
        if (guard[i] != kGuard) return false;
    return true;
}

void MakeSoundSystem(const char* when)
{
    if (host_SoundSystem) return;
    g_soundWhen = when;
    reinterpret_cast<void(__cdecl*)()>(host_SoundNucleusInitialize)();
}

}  // namespace

void PoolsOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--sound-first")) g_options.soundFirst = true;
        else if (!strcmp(a, "--pool-sized") && next) g_options.poolSized = atoi(next), ++i;
        else if (!strcmp(a, "--alt-caps-site") && next) g_options.alt.push_back(next), ++i;
    }
}

void PoolsPrepareHost()
{
    standin_pool_calls[0] = reinterpret_cast<void*>(OnSoundSystemMade);
    standin_pool_calls[1] = reinterpret_cast<void*>(OnPoolMade);
    standin_pool_calls[2] = reinterpret_cast<void*>(OnTakeSlot);
    standin_pool_calls[3] = reinterpret_cast<void*>(OnSlotUsed);
    standin_pool_calls[4] = reinterpret_cast<void*>(OnSlotTaken);
    if (g_options.poolSized > 0) {
        const uint8_t b = static_cast<uint8_t>(g_options.poolSized);
        for (uintptr_t at : {0x4AB62Cu, 0x4AB649u, 0x4AB657u, 0x4AB691u}) WriteOwnCode(at, &b, 1);
        const uint32_t bound = b * kSlotBytes;
        WriteOwnCode(0x4AB72A, &bound, 4);
        Record("pool_sized slots=%u", b);
    }
    if (Alt("sound")) {
        const uint8_t count = 0xAB;
        WriteOwnCode(0x4C5C63, &count, 1);
        Record("alt_caps_site name=sound");
    }
    if (Alt("pool")) {
        const uint8_t bytes[] = {0x6A, 0x07, 0x59, 0x90, 0x90};  // push 7; pop ecx
        WriteOwnCode(0x4AB62B, bytes, sizeof bytes);
        Record("alt_caps_site name=pool");
    }
    if (g_options.soundFirst) MakeSoundSystem("first");
}

void PoolsBeforeFrame(int frame)
{
    if (frame == 1) MakeSoundSystem("frame");
}

void PoolsLevelStarted()
{
    if (g_pool.slots) return;
    uint8_t* slots = reinterpret_cast<uint8_t*(__cdecl*)()>(host_DynaLoadPool_Create)();
    const uint32_t cleared = reinterpret_cast<uint32_t(__cdecl*)(uint8_t*)>(host_DynaLoadPool_Clear)(slots);
    Record("dynaload_pool slots=%u table=%u cleared=%u guard_intact=%d", g_pool.made, g_pool.table, cleared,
           GuardIntact() ? 1 : 0);
}

void PoolsZoneResident(void* list)
{
    if (!g_pool.slots) return;
    reinterpret_cast<void(__cdecl*)(void*)>(host_DynaLoad_Begin)(list);
    const uint32_t used = reinterpret_cast<uint32_t(__cdecl*)()>(host_DynaLoadPool_CountUsed)();
    Record("dynaload_begun n=%d used=%u guard_intact=%d", g_pool.begun, used, GuardIntact() ? 1 : 0);
}

void PoolsZoneDumped(void* list)
{
    for (size_t i = 0; i < kMostSlots && g_pool.slots; ++i) {
        if (!g_pool.used[i]) continue;
        void* held;
        memcpy(&held, g_pool.slots + i * kSlotBytes, sizeof held);
        if (held == list) g_pool.used[i] = false;
    }
}
