// Loader pacing: the Windows side. The rules (the share, the law, the sweep, what a tick writes
// and logs) are loader_pacing_core's; this file reads the keys, checks the host's quantum once at
// install, and stores the quantum each tick decides.
//
// The host's quantum is writable data, so a store is one aligned 32-bit write through the
// guarded copy: no protection change, no instruction-cache flush, nothing per frame but the
// store itself. The tick (main thread) and the menu's setters (service thread) share the state
// under one lock, and each store into the host is made under it too: a tick that had already
// decided on a quantum can then never land after the menu's switch-off wrote the retail value.
#include "world/loader_pacing.h"

#include <windows.h>

#include <cstdint>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "sim/scheduler.h"
#include "world/loader_pacing_core.h"

namespace {

// ---- host data
// gYieldTime: the microseconds the streaming loader holds the main thread's loading mutex
// before handing it back; 10000 in the retail game.
constexpr uintptr_t kYieldTime = 0x646680;

SRWLOCK g_lock = SRWLOCK_INIT;
LoaderPacingState g_state;
LoaderPacingConfig g_config;
bool g_configRead = false;

// Under the lock. The keys as read at start (the setters may run before the install).
const LoaderPacingConfig& Config()
{
    if (!g_configRead) {
        const Settings* s = GetSettings();
        g_config.pct = s->debug_loader_yield_pct;
        g_config.fixedUs = s->debug_loader_yield_us;
        g_config.minUs = s->debug_loader_yield_min_us;
        g_config.sweep = s->debug_loader_yield_sweep;
        g_config.sqrtLaw = s->debug_loader_yield_sqrt != 0;
        g_configRead = true;
    }
    return g_config;
}

struct Locked {
    Locked() { AcquireSRWLockExclusive(&g_lock); }
    ~Locked() { ReleaseSRWLockExclusive(&g_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Under the lock.
void StoreQuantum(uint32_t quantum)
{
    SafeWrite(kYieldTime, &quantum, sizeof quantum);
}

// Under the lock: the setter's line, and the retail quantum back at once when it switched off.
void Apply(const PacingSetResult& r)
{
    if (!r.changed) return;
    if (r.writeVanilla) StoreQuantum(kVanillaYieldUs);
    char line[96];
    FormatPacingSwitched(r.on, line, sizeof line);
    Log("[yield] %s", line);
}

}  // namespace

void ArmLoaderPacing()
{
    Locked lock;
    const LoaderPacingConfig& c = Config();
    if (!LoaderPacingWanted(c)) return;
    uint32_t value = 0;
    const bool read = TryReadDword(kYieldTime, &value);
    char line[512];
    if (read && value == kVanillaYieldUs) {
        __atomic_store_n(&g_state.armed, true, __ATOMIC_RELEASE);
        FormatPacingArmed(c, line, sizeof line);
    } else {
        // Another mod's value (or none to read): the host's quantum is not ours for this run.
        FormatPacingRefused(static_cast<uint32_t>(kYieldTime), value, line, sizeof line);
    }
    Log("[yield] %s", line);
}

void TickLoaderPacing(long zoneLoads)
{
    // Unarmed it stays so for the run: no lock taken, nothing read.
    if (!__atomic_load_n(&g_state.armed, __ATOMIC_ACQUIRE)) return;
    const double frameMs = GetTypicalFrameMs();
    Locked lock;
    const PacingTickResult r = PacingTick(g_state, Config(), zoneLoads, frameMs);
    if (r.logSweep) {
        char line[64];
        FormatPacingSweep(r.share, line, sizeof line);
        Log("[yield] %s", line);
    }
    if (!r.write) return;
    StoreQuantum(r.quantum);
    if (r.logQuantum) {
        char line[128];
        FormatPacingQuantum(r.quantum, frameMs, r.share, Config().sqrtLaw, line, sizeof line);
        Log("[yield] %s", line);
    }
}

bool IsLoadSmoothingOn()
{
    Locked lock;
    return PacingIsOn(g_state, Config());
}

void SetLoadSmoothingOn(bool on)
{
    Locked lock;
    Apply(PacingSetOn(g_state, Config(), on));
}

void SetLoaderYieldPct(int percent)
{
    Locked lock;
    Apply(PacingSetPct(g_state, Config(), percent));
}

int GetLoaderYieldPct()
{
    Locked lock;
    return PacingLiveShare(g_state, Config());
}

int GetLoaderYieldPctInForce()
{
    Locked lock;
    PacingLiveShare(g_state, Config());
    return g_state.inForce;
}
