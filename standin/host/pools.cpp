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
//                         allocation count is 171), pool (mov ecx, 7 written as push 7; pop ecx),
//                         abm (Update's mov ecx, 128 written as push 127; pop ecx; inc ecx)
//   --abm-first           the ActionButtonManager is made before the video library loads
//                         (otherwise before the first frame, after the waits for the install)
//   --parked-cars N       before frame 2, N parked cars register their action buttons through
//                         host code (a full table hands out a null entry, which the host writes
//                         through, as at 0x4DB124: the game ends there); each is then read back
//   --unpark-one          after that the last parked car's button is destroyed
// Record lines: "soundpool" (the bytes, in hex, and allocations the sound system was made with, and
// when), "dynaload_pool" (the slots made, those its table holds, the bytes cleared and whether
// the guard bytes after the slots are intact), "abm_made" (the size the host's code allocated),
// "abm_car" for each parked car's entry, "abm_cars" (what the host's functions answer for the
// cars: registered, read back, in use, told, found, trigger in and out, and the guard bytes after
// the table), "abm_end" (released by the destructor), "dynaload_slot" for each slot a dyna-load took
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
extern "C" uint8_t host_ActionButtonManager_Create[], host_ActionButtonManager_dtor[], host_ActionButtonManager_Update[],
    host_ActionButtonManager_GetActionByIndex[], host_ActionButtonManager_HandleEvent[], host_ActionButtonManager_Find[],
    host_ActionButtonManager_EnterActionTrigger[], host_ActionButtonManager_ExitActionTrigger[],
    host_ActionButtonManager_NewActionButton[], host_ActionButtonManager_Destroy[], host_ParkedCar_Register[];
extern "C" uint32_t host_SoundSystem;
extern "C" uint32_t host_ActionButtonManager;
extern "C" void* standin_pool_calls[8];

namespace {

constexpr uint32_t kSlotBytes = 184;
constexpr size_t kGuardBytes = 256;
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kMostSlots = 256;

struct Options {
    bool soundFirst = false;
    bool abmFirst = false;
    bool unparkOne = false;
    int parkedCars = 0;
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

// A host code address where this image has it (the rebased build keeps the layout).
uintptr_t Host(uintptr_t address)
{
    return reinterpret_cast<uintptr_t>(&host_code_begin) + (address - 0x401000);
}

void WriteOwnCode(uintptr_t address, const void* bytes, size_t n)
{
    const uintptr_t at = Host(address);
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old);
    memcpy(reinterpret_cast<void*>(at), bytes, n);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
}

// The action-button table: its memory, with guard bytes after what the host asked for.
struct ActionTable {
    uint8_t* memory = nullptr;
    uint32_t size = 0;
    int cars = 0, nullEntries = 0;
    std::vector<uint32_t> carObjects;
} g_abm;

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

void* __cdecl OnActionTableAllocated(uint32_t size)
{
    g_abm.size = size;
    g_abm.memory = static_cast<uint8_t*>(malloc(size + kGuardBytes));
    memset(g_abm.memory, 0x5A, size);
    memset(g_abm.memory + size, kGuard, kGuardBytes);
    Record("abm_made size=%08X", size);
    return g_abm.memory;
}

void __cdecl OnParkedCarEntry(uint8_t* entry)
{
    g_abm.cars += 1;
    if (!entry) g_abm.nullEntries += 1;
    Record("abm_car n=%d null=%d index=%d", g_abm.cars, entry ? 0 : 1,
           entry ? static_cast<int>((entry - (g_abm.memory + 8)) / 16) : -1);
}

bool ActionGuardIntact()
{
    for (size_t i = 0; i < kGuardBytes; ++i)
        if (g_abm.memory[g_abm.size + i] != kGuard) return false;
    return true;
}

using ThisCall0 = uint32_t(__thiscall*)(void*);
using ThisCall1 = uint32_t(__thiscall*)(void*, uint32_t);

uint32_t Call0(uint8_t* fn)
{
    return reinterpret_cast<ThisCall0>(fn)(reinterpret_cast<void*>(host_ActionButtonManager));
}

uint32_t Call1(uint8_t* fn, uint32_t arg)
{
    return reinterpret_cast<ThisCall1>(fn)(reinterpret_cast<void*>(host_ActionButtonManager), arg);
}

void MakeActionTable()
{
    if (host_ActionButtonManager) return;
    reinterpret_cast<void(__cdecl*)()>(host_ActionButtonManager_Create)();
}

// The parked cars register, then every host function of the table is asked about them.
void ParkCars(int n)
{
    g_abm.carObjects.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        g_abm.carObjects[static_cast<size_t>(i)] = 0xCA000000u + static_cast<uint32_t>(i);
        reinterpret_cast<void(__cdecl*)(uint32_t)>(host_ParkedCar_Register)(g_abm.carObjects[static_cast<size_t>(i)]);
    }
    int readBack = 0;
    for (int i = 0; i < n; ++i) {
        const auto* entry = reinterpret_cast<const uint32_t*>(Call1(host_ActionButtonManager_GetActionByIndex, static_cast<uint32_t>(i)));
        if (entry && entry[0] == g_abm.carObjects[static_cast<size_t>(i)] && entry[1] == 1) readBack += 1;
    }
    const uint32_t used = Call0(host_ActionButtonManager_Update);
    const uint32_t told = Call1(host_ActionButtonManager_HandleEvent, 1);
    const uint32_t last = n > 0 ? g_abm.carObjects.back() : 0;
    const int found = static_cast<int>(Call1(host_ActionButtonManager_Find, last));
    const uint32_t lastIndex = n > 0 ? static_cast<uint32_t>(n - 1) : 0;
    const uint32_t in = Call1(host_ActionButtonManager_EnterActionTrigger, lastIndex);
    // The bitfield, where the allocation's size puts it: after the entries and a flag a slot.
    const uint32_t slots = (g_abm.size - 16) / 17;
    const uint8_t bitIn = g_abm.memory[12 + 17 * slots] & 1;
    const uint32_t out = Call1(host_ActionButtonManager_ExitActionTrigger, lastIndex);
    const uint8_t bitOut = g_abm.memory[12 + 17 * slots] & 1;
    const uint32_t known = Call1(host_ActionButtonManager_NewActionButton, lastIndex);
    const uint32_t destroyed = g_options.unparkOne ? Call1(host_ActionButtonManager_Destroy, last) : 0;
    const uint32_t usedAfter = Call0(host_ActionButtonManager_Update);
    Record("abm_cars registered=%d read_back=%d used=%u told=%u found=%d enter=%u bit_in=%u exit=%u bit_out=%u known=%u "
           "destroyed=%u used_after=%u guard_intact=%d",
           g_abm.cars, readBack, used, told, found, in, bitIn, out, bitOut, known, destroyed, usedAfter,
           ActionGuardIntact() ? 1 : 0);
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
        else if (!strcmp(a, "--abm-first")) g_options.abmFirst = true;
        else if (!strcmp(a, "--unpark-one")) g_options.unparkOne = true;
        else if (!strcmp(a, "--parked-cars") && next) g_options.parkedCars = atoi(next), ++i;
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
    standin_pool_calls[5] = reinterpret_cast<void*>(OnActionTableAllocated);
    standin_pool_calls[6] = reinterpret_cast<void*>(OnParkedCarEntry);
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
    if (Alt("abm")) {
        const uint8_t bytes[] = {0x6A, 0x7F, 0x59, 0x41, 0x90};  // push 127; pop ecx; inc ecx; nop
        WriteOwnCode(0x40617C, bytes, sizeof bytes);
        Record("alt_caps_site name=abm");
    }
    if (g_options.soundFirst) MakeSoundSystem("first");
    if (g_options.abmFirst) MakeActionTable();
}

void PoolsBeforeFrame(int frame)
{
    if (frame == 1) {
        MakeSoundSystem("frame");
        MakeActionTable();
    }
    if (frame == 2 && g_options.parkedCars) ParkCars(g_options.parkedCars);
}

void PoolsEnd()
{
    if (!host_ActionButtonManager) return;
    const uint32_t released = Call0(host_ActionButtonManager_dtor);
    Record("abm_end released=%u guard_intact=%d", released, ActionGuardIntact() ? 1 : 0);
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
