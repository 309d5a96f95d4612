// The traffic pool's state and the host helpers the lift, the presets and the spawn gate share.
#include "population/traffic_shared.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/plausible.h"

// Keeps the one shared pool record and reads the running game's memory through guarded reads, so a
// bad pointer gives a fallback answer instead of a crash. The getters only report fields of the
// record. InstallModelCapBypass patches one byte of host code and notes it in the record, while
// PoolCarOk counts rejected cars there and looks up the manager through ReadTrafficManager for its
// log line.
TrafficPoolState g_trafficPool;

namespace {

// InitRandomVehicle's per-model cap test: jl over the "model full" exit.
constexpr uintptr_t kModelCapTest = 0x500EA0;
// jl +0Dh, two bytes long: when taken it lands at 0x500EA0 + 2 + 0x0D = 0x500EAF. Swapping only
// the opcode for EB keeps that displacement, so the same jump is taken whatever the count.
constexpr uint8_t kModelCapBytes[2] = {0x7C, 0x0D};
constexpr uint8_t kJmpShort = 0xEB;

constexpr uintptr_t kLevelManager = 0x6C8998;
constexpr uint32_t kVehicleVtable = 0x60832C;
constexpr unsigned long kPoolCarLinesMax = 5;
constexpr uint32_t kIsFreeRoamSlot = 16;  // virtual slot 4

// IsFreeRoam: the level manager's virtual slot 4, thiscall, returning a bool in AL.
struct FreeRoamCall {
    uint32_t manager, fn;
    bool answer;
};
void CallIsFreeRoam(void* context)
{
    auto* c = static_cast<FreeRoamCall*>(context);
    c->answer = reinterpret_cast<bool(__attribute__((thiscall)) *)(uint32_t)>(c->fn)(c->manager);
}

}  // namespace

uint32_t ReadTrafficManager()
{
    const uint32_t m = SafeReadDword(kTrafficManagerAt);
    return IsPlausibleAboveImageBase(m) ? m : 0;
}

uint8_t ReadHostByte(uintptr_t address)
{
    uint8_t b = 0;
    SafeRead(address, &b, 1);
    return b;
}

bool IsFreeRoam()
{
    const uint32_t manager = SafeReadPtr(kLevelManager);
    if (!manager) return true;
    const uint32_t vtable = SafeReadDword(manager);
    // The vtable may lie in the image's data, up to 0x6FFFFF, but the function below must lie
    // under 0x600000. A value outside its range is never called through and answers true.
    if (vtable < 0x401000u || vtable > 0x6FFFFFu) return true;
    const uint32_t fn = SafeReadDword(vtable + kIsFreeRoamSlot);
    if (fn < 0x401000u || fn > 0x5FFFFFu) return true;
    FreeRoamCall call{manager, fn, true};
    if (!GuardedCall(CallIsFreeRoam, &call)) return true;
    return call.answer;
}

bool InstallModelCapBypass()
{
    TrafficPoolState& g = g_trafficPool;
    // Needed for repeat calls: once the byte is EB, the signature test below would fail and report
    // a mismatch.
    if (g.installed || g.bypassAlone) return true;
    if (!BytesEqual(kModelCapTest, kModelCapBytes, sizeof kModelCapBytes)) {
        Log("[traffic] model-cap bypass NOT installed: cap-test sig mismatch @%08X (%02X %02X) - somebody else owns this "
            "site, so it is left exactly as found.",
            static_cast<unsigned>(kModelCapTest), ReadHostByte(kModelCapTest), ReadHostByte(kModelCapTest + 1));
        return false;
    }
    // Saved before the write, while the site is known to hold 7C.
    g.savedCapTest = kModelCapBytes[0];
    if (!WriteHostCode(kModelCapTest, &kJmpShort, 1)) {
        Log("[traffic] model-cap bypass NOT installed: the cap test @%08X could not be made writable.",
            static_cast<unsigned>(kModelCapTest));
        return false;
    }
    g.bypassAlone = true;
    Log("[traffic] model-cap bypass installed ALONE (foreign_allow=ModelCap): one byte at %08X, no pool resize and no loop "
        "bounds touched. Extras carry maxCount 1, so without this only the level's own four models can respawn and the "
        "injected roster never reaches the road.",
        static_cast<unsigned>(kModelCapTest));
    return true;
}

int32_t GetTrafficPoolSize()
{
    return g_trafficPool.pool;
}

int32_t GetTrafficActiveCap()
{
    return g_trafficPool.cap;
}

bool IsTrafficInstalled()
{
    // The bypass alone does not count here: it sets bypassAlone and leaves installed as it was.
    return g_trafficPool.installed || g_trafficPool.mapModArmed;
}

// ---- the pool's cars
bool PoolCarOk(int32_t slot, uint32_t vehicle, const char* caller)
{
    // An implausible pointer is refused silently and does not count as a failure.
    if (!IsPlausibleAboveImageBase(vehicle)) return false;
    const uint32_t vtable = SafeReadDword(vehicle);
    if (vtable == kVehicleVtable) return true;
    // The count goes on past the fifth failure; only the logging stops.
    const unsigned long failures = static_cast<unsigned long>(InterlockedIncrement(&g_trafficPool.poolCarFailures));
    if (failures <= kPoolCarLinesMax) {
        uint8_t active = 0;
        const uint32_t tm = ReadTrafficManager();
        const uint32_t pool = tm ? SafeReadDword(tm + kTmVehicles) : 0;
        // Only for the log line: active stays 0 if the pool pointer is implausible.
        if (IsPlausibleAboveImageBase(pool)) SafeRead(pool + kTrafficSlotSize * static_cast<uint32_t>(slot) + kSlotActive, &active, 1);
        Log("[traffic] %s: pool slot %d (active %d) holds car %08X with vtable %08X, not a Vehicle - skipped (%lu so far; pool "
            "%d).",
            caller, static_cast<int>(slot), active, static_cast<unsigned>(vehicle), static_cast<unsigned>(vtable), failures,
            static_cast<int>(g_trafficPool.pool));
    }
    return false;
}
