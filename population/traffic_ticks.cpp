// The traffic ticks in their order, and the two exit reports in theirs. The features of the
// traffic parts not built yet (the flow recorder, the active list census, the contact check) join
// the lists at their places.
#include "population/traffic_ticks.h"

#include <windows.h>

#include "core/log.h"
#include "population/script_watch.h"
#include "population/sndslots.h"
#include "population/sound_watchdog.h"
#include "population/traffic.h"
#include "population/traffic_drivers.h"
#include "population/traffic_junctions.h"
#include "population/traffic_presets.h"
#include "population/traffic_spawn.h"
#include "population/traffic_variety.h"
#include "population/vehicle_ring.h"

namespace {
constexpr DWORD kSndSlotsCheckMs = 500;
}  // namespace

void TickTraffic()
{
    TickTrafficCap();
    TickSpawnSampler();
}

void TickTrafficPostFrame()
{
    TickSoundWatchdog();
    TickDriverSweep();
    TickSpawnCensus();
    static DWORD lastCheck;
    static bool checked;
    const DWORD now = GetTickCount();
    if (!checked || now - lastCheck >= kSndSlotsCheckMs) {
        checked = true;
        lastCheck = now;
        CheckSndSlots();
    }
}

void ReportTraffic()
{
    ReportSoundWatchdog();
    if (const unsigned long refused = static_cast<unsigned long>(g_trafficPool.poolCarFailures))
        Log("[traffic] session: %lu pool car(s) skipped as not a Vehicle (PoolCarOk).", refused);
    ReportVehicleRing();
    ReportTrafficDriversKept();
    ReportSpawnCensus();
    if (HasSeatedTrafficDrivers()) {
        ReportWeightedSpawns("this session's last level");
        ReportTrafficDriverCensus();
    }
}

void ReportTrafficDriving()
{
    const char* const rows[4] = {GetTrafficPresetRowName(0), GetTrafficPresetRowName(1), GetTrafficPresetRowName(2),
                                 GetTrafficPresetRowName(3)};
    ReportSpawnGate(rows);
    ReportScriptWatch();
    ReportJunctions();
    ReportMissionShare();
    ReportFollowLength();
}
