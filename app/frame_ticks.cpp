// The pre-step ticks, before the steps of every frame; the fixed-step frame's own, at its start
// in mode B; and the per-frame ticks: every feature's per-frame work, in the one order it runs
// after the host update of every frame, in every mode; and the readings of other features that
// the frame-time detector and the status line print.
#include <initializer_list>

#include "core/noop.h"
#include "diag/block_probe.h"
#include "diag/carcost.h"
#include "diag/fault_map.h"
#include "diag/foot_bench.h"
#include "diag/limits.h"
#include "diag/patch_watch.h"
#include "diag/thread_census.h"
#include "diag/watchdog.h"
#include "gameplay/autosave.h"
#include "gameplay/bonus_replay.h"
#include "gameplay/cars.h"
#include "gameplay/freecar.h"
#include "gameplay/dovancard.h"
#include "gameplay/mortarmusic.h"
#include "gameplay/racecomplete.h"
#include "gameplay/restoredlg.h"
#include "population/ambient.h"
#include "population/peds.h"
#include "population/pedvar.h"
#include "population/traffic.h"
#include "population/traffic_ticks.h"
#include "render/device/state_filter.h"
#include "render/effects/filtering.h"
#include "render/fixes/camera.h"
#include "render/fixes/launchfix.h"
#include "render/fixes/primlock.h"
#include "render/fixes/seamfix.h"
#include "sim/framecomp.h"
#include "sim/particles.h"
#include "sim/scheduler.h"
#include "world/caps.h"
#include "world/entcost.h"
#include "world/levelload.h"
#include "world/loader_pacing.h"
#include "world/pools.h"
#include "world/zone_lead.h"
#include "world/zone_wide.h"

namespace {

// Each figure joins with the feature that owns it; until then it is the owner's "cannot tell"
// answer.
class FeatureReadings : public HitchReadings {
public:
    long ZoneLoads() override { return GetZoneLoadCount(); }
    void TakeStreaming(long out[4]) override { TakeStreamingCounters(&out[0], &out[1], &out[2], &out[3]); }
    long TextureCreations() override { return static_cast<long>(GetCreateTextureCount()); }
    long BufferCreations() override { return static_cast<long>(GetBufferCreateCount()); }
    double BufferCreateMicros() override { return static_cast<double>(GetBufferCreateMicros()); }
    int TrafficCount() override { return GetTrafficCount(); }
    int PedCount() override { return GetActivePedCount(); }
    int ActionSlotsUsed() override { return CountActionSlotsUsed(); }
    int LoaderYieldPctInForce() override { return GetLoaderYieldPctInForce(); }
    void TakeVaTotals(long out[3]) override
    {
        uint32_t kb[3];
        BlockProbeTakeVaTotals(&kb[0], &kb[1], &kb[2]);
        for (int i = 0; i < 3; ++i) out[i] = static_cast<long>(kb[i]);
    }
};

}  // namespace

void DispatchPreStepTicks()
{
    static const std::initializer_list<void (*)()> kPreStepTicks = {
        // First: the streaming features' per-level work.
        TickLevelLoad,
        // Right after it: the zone trigger lead's preloads.
        TickZoneLead,
        // The Lodge tunnel song: the lodge's triggers watched, then the tunnel's event.
        TickMortarMusicTriggers,
        TickMortarMusic,
        // The reward cars' binding and sync, every 500 ms.
        TickRocketCar,
        TickTtCar,
        TickBrickCar,
        // The free cars' requests, queued by the loading thread, carried out on the main thread.
        TickFreeCar,
        // Last: zone-gate widening, once the preloads of this frame are asked for.
        TickZoneWide,
    };
    for (auto tick : kPreStepTicks) tick();
}

void DispatchSingleStepFrameTicks()
{
    static const std::initializer_list<void (*)()> kSingleStepTicks = {
        // The held scripted line's release: the fixed-step frame's list has it in mode B, and
        // without a call here a line held in the other modes would never be heard.
        TickRestoreDlg,
    };
    for (auto tick : kSingleStepTicks) tick();
}

void DispatchLevelChange()
{
    static const std::initializer_list<void (*)()> kLevelChange = {
        ResetZoneLeadForLevel,
        ResetZoneWideForLevel,
    };
    for (auto reset : kLevelChange) reset();
}

void DispatchFrameTicks()
{
    static const std::initializer_list<void (*)()> kFrameTicks = {
        // First of all: the first frame through here names the host's main thread for everyone.
        TickThreadCensus,
        WatchdogNoteFrame,
        TickFrameTiming,
        TickAutosave,
        TickFaultMap,
        TickCameraFov,
        TickGfx,
        TickDovanCard,
        // The prim-stream lock census, the prop-skip draw test first in its tick.
        TickPrimLock,
        TickSeamFix,
        TickTrafficPostFrame,
        TickParticlePoolCensus,
        TickLimits,
        TickCaps,
        // The kept victory line, 4 frames after Continue.
        TickRaceComplete,
        TickBonusReplay,
        TickPedVar,
        TickAmbient,
        TickCarCost,
        // Always last: the entity cost map patches the draw loops once every other hook is in.
        TickEntCost,
    };
    for (auto tick : kFrameTicks) tick();
}

void DispatchFixedStepFrameTicks()
{
    static const std::initializer_list<void (*)()> kFixedStepTicks = {
        TickTraffic,
        // The empty call of this list's shipped order: nothing of its own to do.
        NoOp,
        // A scripted line held while another played goes out once the coordinator is free.
        TickRestoreDlg,
        // The moving-platform recorder: the frame drawn last, before anything steps.
        TickPlatCsv,
    };
    for (auto tick : kFixedStepTicks) tick();
}

void DispatchFixedStepLateTicks()
{
    static const std::initializer_list<void (*)()> kFixedStepLateTicks = {
        // The launcher's late attach: Hacks.dll may come long after the install.
        TickLauncherFix,
        // The patch watch's look for Hacks.dll, every 250 ms until attached or given up.
        TickPatchWatch,
    };
    for (auto tick : kFixedStepLateTicks) tick();
}

HitchReadings& GetFrameReadings()
{
    static FeatureReadings readings;
    return readings;
}
