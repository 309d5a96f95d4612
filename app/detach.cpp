// The detach order: the features' exit reports, in the order they run when the DLL is
// unloaded. A feature adds its row here in its place when it is built.
#include "app/detach.h"

#include <initializer_list>

#include "core/log.h"
#include "diag/bench.h"
#include "diag/carcost.h"
#include "diag/fault_map.h"
#include "diag/heap_watch.h"
#include "diag/limits.h"
#include "diag/patch_watch.h"
#include "diag/recorders.h"
#include "diag/thread_census.h"
#include "diag/watchdog.h"
#include "gameplay/autosave.h"
#include "gameplay/cars.h"
#include "gameplay/freecar.h"
#include "gameplay/bonus_replay.h"
#include "gameplay/booth3d.h"
#include "gameplay/cellcars.h"
#include "gameplay/dovancard.h"
#include "gameplay/eax.h"
#include "gameplay/exitmusic.h"
#include "gameplay/menu.h"
#include "gameplay/missions.h"
#include "gameplay/phoneanswer.h"
#include "gameplay/racecomplete.h"
#include "gameplay/racemusic.h"
#include "gameplay/soundswitch.h"
#include "gameplay/respawn.h"
#include "gameplay/targetring.h"
#include "gameplay/restoredlg.h"
#include "gameplay/tutorial_voice.h"
#include "gameplay/nearmiss.h"
#include "gameplay/waspdialog.h"
#include "population/ambient.h"
#include "population/brakelights.h"
#include "population/peds.h"
#include "population/pedvar.h"
#include "population/pinpause.h"
#include "population/sndslots.h"
#include "population/traffic_ticks.h"
#include "render/effects/alphamips.h"
#include "render/effects/glass_opacity.h"
#include "render/fixes/billboardz.h"
#include "render/fixes/bmptext.h"
#include "render/fixes/iconfix.h"
#include "render/fixes/flarefix.h"
#include "render/fixes/launchfix.h"
#include "render/fixes/primlock.h"
#include "render/fixes/seamfix.h"
#include "render/fixes/treeshadow.h"
#include "render/fixes/zwrite.h"
#include "sim/camfix.h"
#include "sim/footfix.h"
#include "sim/interp_body.h"
#include "sim/interp_camera.h"
#include "sim/interp_shadow.h"
#include "sim/npcsync.h"
#include "sim/particles.h"
#include "sim/ratefix.h"
#include "sim/scheduler.h"
#include "world/bbguard.h"
#include "world/caps.h"
#include "world/collguard.h"
#include "world/drawdist.h"
#include "world/emitguard.h"
#include "world/entcost.h"
#include "world/levelload.h"
#include "world/pose.h"

namespace {

using ExitReport = void (*)();

// Rows run top to bottom, so a row's place is its order: the thread census is stopped before it is
// reported, and the car cost report runs before its files are closed. Each row takes no arguments
// and returns nothing, so it has to find what it needs in its own feature's state. The list only
// points at its array of function pointers, and at namespace scope that array lives as long as the
// list does, so it is still there at unload.
const std::initializer_list<ExitReport> kExitReports = {
    CloseFrameTraceCsv,
    CloseCameraCsv,
    ReportDebugRecorders,
    // The blob-shadow and the camera fix's aim traces, after the camera trace.
    CloseShadowCsv,
    CloseCamFixAimCsv,
    ReportInterp,
    ReportNpcSync,
    ReportEax,
    ReportCellCars,
    ReportHardMode,
    ReportHeapWatch,
    ReportTrafColour,
    ReportRaceMusic,
    ReportBonusReplay,
    ReportStompSound,
    ReportBustedSound,
    ReportPinPause,
    ReportNearMiss,
    ReportWaspDialog,
    ReportRaceComplete,
    ReportPhoneAnswer,
    ReportRestoreDlg,
    ReportTenSec,
    ReportSndSlots,
    ReportLimits,
    ReportCaps,
    ReportTargetRing,
    ReportRocketCar,
    ReportTtCar,
    ReportBrickCar,
    ReportPauseMenu,
    ReportFreeCar,
    ReportDovanCard,
    ReportExitMusic,
    ReportBooth3D,
    CloseEntitiesCsv,
    ReportLevelLoad,
    ReportFaultMap,
    ReportBbGuard,
    ReportCollGuard,
    ReportPoseGuard,
    ReportZWriteFix,
    ReportLauncherFix,
    ReportPatchWatch,
    ReportDrawDist,
    ReportPrimLock,
    ReportBench,
    ReportRateFix,
    ReportFootFix,
    ReportCamFix,
    ReportIconFix,
    ReportBmpText,
    ReportGlassOpacity,
    ReportFlareFix,
    ReportAlphaMips,
    ReportTutorialVoice,
    ReportRespawnProps,
    ReportEmitGuard,
    ReportPeds,
    ReportPedVar,
    ReportAmbient,
    ReportTraffic,
    ReportTrafficDriving,
    ReportCarCost,
    CarCostCloseFiles,
    ReportEntCost,
    ReportAutosave,
    ReportTreeShadow,
    ReportBillboardZ,
    ReportParticles,
    ReportSeamFix,
    StopThreadCensus,
    ReportThreadCensus,
    ReportWatchdog,
};

}  // namespace

// DllMain calls this on DLL_PROCESS_DETACH, under the loader lock, so a report must not wait for
// another thread to start or finish. The flag comes from DllMain's reserved argument: non-null at
// a process exit gives true, null after FreeLibrary gives false, and then other threads may still
// be running. The log is told of a process exit before the first report, because a report that
// logs could otherwise wait for a lock whose owner is gone.
void RunDetachSequence(bool processExit)
{
    // At a process exit every other thread is already gone, perhaps inside the log's lock.
    if (processExit) LogEnterProcessExit();
    // No row is checked against what was installed. The init thread can end before
    // InstallFeatures, and hooks_off can skip single features, yet every report is still called,
    // so each has to cope with a feature that never started. A null row would be called too.
    for (ExitReport report : kExitReports) report();
    // This stays after the loop, so that the log is still open for the last row, ReportWatchdog.
    CloseLog();
}
