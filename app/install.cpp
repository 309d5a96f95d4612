// The install order: every feature's installer, in the one order they run. Later installers
// rely on earlier ones (detours chained on one host site, features that need another's hook),
// so a feature joins at its own place in this table and nowhere else.
#include "app/install.h"

#include <windows.h>

#include "app/player_side.h"
#include "app/process_exit.h"
#include "app/service.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/startup_trace.h"
#include "diag/bench.h"
#include "diag/bench_probes.h"
#include "diag/bench_trials.h"
#include "diag/block_probe.h"
#include "diag/carcost.h"
#include "diag/foot_bench.h"
#include "diag/heap_watch.h"
#include "diag/fault_map.h"
#include "diag/limits.h"
#include "diag/patch_watch.h"
#include "diag/pos_sound.h"
#include "diag/prefetch.h"
#include "diag/recorders.h"
#include "diag/thread_census.h"
#include "diag/watchdog.h"
#include "diag/timing.h"
#include "gameplay/autosave.h"
#include "gameplay/bonus_replay.h"
#include "gameplay/booth3d.h"
#include "gameplay/cars.h"
#include "gameplay/freecar.h"
#include "gameplay/cellcars.h"
#include "gameplay/loadcont.h"
#include "gameplay/menu.h"
#include "gameplay/dovancard.h"
#include "gameplay/exitmusic.h"
#include "gameplay/missions.h"
#include "gameplay/mortarmusic.h"
#include "gameplay/phoneanswer.h"
#include "gameplay/racecomplete.h"
#include "gameplay/racemusic.h"
#include "gameplay/respawn.h"
#include "gameplay/restoredlg.h"
#include "gameplay/soundswitch.h"
#include "gameplay/steeranim.h"
#include "gameplay/targetring.h"
#include "gameplay/tutorial_voice.h"
#include "gameplay/dialogue.h"
#include "gameplay/nearmiss.h"
#include "gameplay/waspdialog.h"
#include "population/ambient.h"
#include "population/brakelights.h"
#include "population/characters.h"
#include "population/peds.h"
#include "population/pedvar.h"
#include "population/pinpause.h"
#include "population/sndslots.h"
#include "population/sound_watchdog.h"
#include "population/traffic.h"
#include "population/traffic_shared.h"
#include "population/traffic_fixes.h"
#include "population/traffic_variety.h"
#include "render/device/capture.h"
#include "render/effects/aa.h"
#include "render/effects/alphamips.h"
#include "render/device/state_filter.h"
#include "render/effects/filtering.h"
#include "render/effects/glass_opacity.h"
#include "render/effects/post.h"
#include "render/fixes/billboardz.h"
#include "render/fixes/bmptext.h"
#include "render/fixes/camcut.h"
#include "render/fixes/camera.h"
#include "render/fixes/flarefix.h"
#include "render/fixes/hud.h"
#include "render/fixes/iconfix.h"
#include "render/fixes/launchfix.h"
#include "render/fixes/seamfix.h"
#include "render/fixes/treeshadow.h"
#include "render/fixes/zwrite.h"
#include "sim/animfx.h"
#include "sim/camfix.h"
#include "sim/footfix.h"
#include "sim/framecomp.h"
#include "sim/glass_sort.h"
#include "sim/interp_body.h"
#include "sim/interp_camera.h"
#include "sim/interp_shadow.h"
#include "sim/npcsync.h"
#include "sim/particles.h"
#include "sim/ratefix.h"
#include "sim/scheduler.h"
#include "sim/vehfx.h"
#include "ui/menu_input.h"
#include "ui/startup.h"
#include "world/bbguard.h"
#include "world/caps.h"
#include "world/collguard.h"
#include "world/drawdist.h"
#include "world/emitguard.h"
#include "world/entcost.h"
#include "world/entcost_report.h"
#include "world/foreign_world.h"
#include "world/levelload.h"
#include "world/residency.h"
#include "world/pose.h"
#include "world/querycap.h"
#include "world/zone_lead.h"
#include "world/zone_window.h"

namespace {

bool g_wpmHooked;

void LogSummary()
{
    const auto state = [](bool on) { return on ? "ENABLED" : "disabled"; };
    Log("camera interp %s; body interp %s; rotation interp %s.", state(IsCameraInterpOn()), state(IsBodyInterpOn()),
        state(IsRotationInterpOn()));
    if (g_wpmHooked) Log("Mode B WPM::Update detour installed; runtime mode=%d.", GetRuntimeMode());
    else Log("Mode B detour NOT installed (signature/build mismatch) - passthrough.");
}

// Whatever the hook's fate: the switches are what the summary reports. Those that need fixed
// steps follow the mode cached for the scheduler.
void SetInterpolationSwitches()
{
    const Settings* s = GetSettings();
    const bool modeB = GetRuntimeMode() == 2;
    SetCameraInterp(modeB && s->modeB_interpolate_render);
    SetBodyInterp(modeB && s->modeB_interpolate_body);
    SetRotationInterp(modeB && s->modeB_interpolate_rotation);
    SetPropInterp(s->modeB_interpolate_props);
    SetTrailSmoothing(modeB && s->modeB_interpolate_trails);
    SetInterpDiag(s->debug_interp_diag);
}

const InstallStep kInstallOrder[] = {
    {nullptr, CacheSchedulerSettings, "CacheSchedulerSettings"},
    {nullptr, ApplyWorkingSetFloor, "ApplyWorkingSetFloor"},
    {"Prefetch", InstallPrefetch},
    {"NpcSync", InstallNpcSync},
    {"RateFix", [] { InstallRateFix(); }},
    {"FootFix", [] { InstallFootFix(); }},
    {"CamFix", [] { InstallCamFix(); }},
    {nullptr, [] {
         // The prompt trace counts the steps the on-foot bench counts.
         SetRecorderStepSources({FootBenchSteps, GetLastStepMs});
         SetFootBenchSources({GetInterpolatedCamera, GetGameCamera, GetRenderPhase, GetPoseHistoryJoint, FootFixIsActive,
                              FootFixSetActive, CamFixSetActive, ResetStepPattern, FootFixSetJumpProbe,
                              InterpSetPoseProbe});
         InstallDebugRecorders();
     }, "InstallDebugRecorders"},
    {"LauncherFix", InstallLauncherFix},
    {"PatchWatch", InstallPatchWatch},
    {nullptr, InstallFramePhase, "InstallFramePhase"},
    {nullptr, InstallThreadCensus, "InstallThreadCensus"},
    {"FaultMap", InstallFaultMap},
    {"BbGuard", InstallBbGuard},
    {"QueryCap", InstallQueryCap},
    {"CollGuard", [] {
         SetCollGuardCarModeSource(GetTrafficCarMode, GetTrafficCarModeName);
         InstallCollGuard();
     }},
    {"ZWriteFix", InstallZWriteFix},
    {"GlassOpacity", InstallGlassOpacity},
    {"FlareFix", InstallFlareFix},
    {"FrameComp", InstallFrameComp},
    {"AlphaMips", InstallAlphaMips},
    {"BlockProbe", InstallBlockProbe},
    {nullptr, ArmHitchDetector, "ArmHitchDetector"},
    {nullptr, [] { g_wpmHooked = InstallWpmUpdateHook(); }, "InstallWpmUpdateHook"},
    {nullptr, SetInterpolationSwitches, "SetInterpolationSwitches"},
    {nullptr, [] { InstallPoseInterp(); }, "InstallPoseInterp"},
    // The glass sort fix goes in with the prop hooks, its line after theirs.
    {nullptr, [] {
         InstallPropInterp();
         InstallGlassSort();
     }, "InstallPropInterp"},
    {nullptr, [] { InstallShadowInterp(); }, "InstallShadowInterp"},
    {nullptr, [] { InstallVehicleInterp(); }, "InstallVehicleInterp"},
    {nullptr, [] { InstallArrowInterp(); }, "InstallArrowInterp"},
    {"DrawDist", InstallDrawDist},
    {"EmitGuard", InstallEmitGuard},
    {"LevelLoad", [] {
         SetPlayerPositionSource(GetPlayerPosition);
         // A level change clears the Lodge tunnel song's trigger watch with the trigger lead's.
         SetZoneLeadLevelClear(ClearMortarMusicTriggers);
         InstallLevelLoad();
     }},
    {"Autosave", InstallAutosave},
    {"Camera", InstallCamera},
    {nullptr, InstallBlur, "InstallBlur"},
    {nullptr, InstallGrade, "InstallGrade"},
    {"MenuInput", [] { InstallMenuInput(); }},
    {"TutorialVoice", InstallTutorialVoice},
    {"LoadCont",
     [] {
         // Each level load's start resets the respawning props' per-load picks.
         SetLoadContLevelLoadNote(RespawnPropsNoteLevelLoad);
         InstallLoadCont();
     }},
    {"CamCutFix", InstallCamCutFix},
    {"BmpText", InstallBmpText},
    {"TextOutline", [] { InstallTextOutline(GetSettings()->gfx_hd_fonts != 0); }},
    {"CountdownFont", [] { InstallCountdownFont(GetSettings()->gfx_hd_fonts); }},
    {"SteerAnim", [] { InstallSteerAnim(); }},
    {"CellCars", [] { InstallCellCars(); }},
    {"HardMode", [] { InstallHardMode(); }},
    {"HeapWatch", InstallHeapWatch},
    {"TrafColour", InstallTrafColour},
    {"RaceMusic",
     [] {
         // The level exit sting holds back the front-end events that would cut it.
         SetRaceMusicHoldFilter(ExitMusicHoldEvent);
         InstallRaceMusic();
     }},
    {"TenSec", [] { InstallTenSec(); }},
    {"Caps", InstallCaps},
    {"SndSlots", InstallSndSlots},
    {"TargetRing",
     [] {
         // The traffic sound watchdog leaves the players of the routed mission vehicles alone.
         SetSoundWatchdogRoutedSource(TargetRingIsRoutedVehicle);
         InstallTargetRing();
     }},
    {"BonusReplay", [] { InstallBonusReplay(); }},
    {"NearMiss",
     [] {
         // Its handlers run in the dialogue capture, right before and after the host's.
         SetNearMissDialogHandlers(NearMissBeforeDialogEvent, NearMissAfterDialogEvent);
         InstallNearMiss();
     }},
    {"WaspDialog", [] { InstallWaspDialog(); }},
    {"PhoneAnswer", [] { InstallPhoneAnswer(); }},
    {"RaceComplete", [] { InstallRaceComplete(); }},
    {"RestoreDlg", [] { InstallRestoreDlg(); }},
    {"RocketCar", [] { InstallRocketCar(); }},
    {"PauseMenu", [] { InstallPauseMenu(); }},
    {"BrickCar", [] { InstallBrickCar(); }},
    {"TtCar", [] { InstallTtCar(); }},
    {"FreeCar", [] { InstallFreeCar(); }},
    {"DovanCard", [] { InstallDovanCard(); }},
    {"NpcLoadDist", InstallNpcLoadDist},
    {"PinPause", InstallPinPause},
    {"PosSoundLog", [] { InstallPosSoundLog(); }},
    {"BustedSound", [] { InstallBustedSound(); }},
    {"StompSound", [] { InstallStompSound(); }},
    {"DoorJingle", [] { InstallDoorJingle(); }},
    {"ExitMusic", [] { InstallExitMusic(IsRaceMusicInstalled); }},
    {"Booth3D", [] { InstallBooth3D(); }},
    {"RespawnProps", InstallRespawnProps},
    {"IconFix", InstallIconFix},
    {"Particles", [] {
         SetParticleCoinPoolSource(GetCoinPoolSize);
         InstallParticles();
     }},
    {"VehFx", [] { InstallVehFx(GetRuntimeMode() == 2); }},
    {"AnimFx", InstallAnimFx},
    {"BrakeLights", InstallBrakeLights},
    {"TreeShadow", InstallTreeShadow},
    {"BillboardZ", InstallBillboardZ},
    {"SeamFix", InstallSeamFix},
    // After a remembered choice Direct3D 9's set-up may follow the hold while nothing in the
    // process can draw with it yet (the game draws with Direct3D 8 unless the outside launcher
    // runs): only Direct3D 8's, which the host's first window must not meet, keeps the host
    // waiting. After a prompt every early install goes in before the host goes on.
    {nullptr, [] { SetGfxDirect3D9AfterHold(!StartupPromptShown()); }, "SetGfxDirect3D9AfterHold"},
    {nullptr, InstallGfxEarlyHooks, "InstallGfxEarlyHooks"},
    {nullptr, InstallFiltering, "InstallFiltering"},
    {nullptr, InstallAntiAliasing, "InstallAntiAliasing"},
    {nullptr, InstallGfx, "InstallGfx"},
    {"HudWidescreen", InstallHudWidescreen},
    {"PoseGuard", [] {
         SetPoseGuardSources({GetTrafficCount, GetActivePedCount, GetCurrentLevel, IsLoaderBusy});
         InstallPoseGuard();
     }},
    {"EntCost", [] {
         SetEntCostFrameSources({GetTrafficCount, GetActivePedCount, GetPlayerPosition});
         InstallEntCost();
     }},
    {"PedAreas", InstallPedAreas},
    {nullptr, InstallTrafficFixes, "InstallTrafficFixes"},
    // The first dummy-device pass runs here, while the host is still held: under Wine a host
    // whose first window opens while another thread loads Direct3D hangs (that thread, in a
    // module's start-up under the loader lock, waits for the window's lock, and the window
    // waits for the loader). Its retries stay with the service thread.
    {nullptr, PollGfxDummyPass, "PollGfxDummyPass"},
    // The early installs are in: a host held at its start-up call goes on from here.
    {nullptr, ReleaseStartupHold, "ReleaseStartupHold"},
    // With the log on, where the host's wait went: each row so far and the Direct3D steps in them.
    {nullptr, LogStartupTrace, "LogStartupTrace"},
    {nullptr, ProbeForeignWorld, "ProbeForeignWorld"},
    // The horn sub-fix rewrites VehicleCentral's code: not where another mod owns it.
    {nullptr, [] { InstallRateFixHornBeat(IsForeignWorldAtStartup() || IsTrafficCodeForeign()); },
     "InstallRateFixHornBeat"},
    {"Peds", InstallPeds},
    {"Ambient", InstallAmbient},
    {"PedVar", InstallPedVar},
    {"Traffic", InstallTraffic},
    {"CapsLate", [] { InstallCapsLate(); }},
    {"Limits", [] {
         SetLimitsSources({IsClipGateRaised, GetClipSoundLimit, GetClipSoundsRefused, GetTriggerVolumesRefused,
                           GetCoinPoolSize, GetDeletionListSize, IsIntersectionCapOn, GetIntersectionLimit,
                           GetIntersectionPeak, GetIntersectionsRefused, IsSoundGroupWatchOn, GetFullestSoundGroup,
                           GetSoundsRefusedByGroups, GetLoadingQueueCapacity, GetWorldPhysicsObject,
                           GetSndSlotsHostManager, GetActivePedCount, GetTrafficCount});
         InstallLimits();
     }},
    {"CarCost", [] {
         SetCarCostSources({GetCurrentLevel, IsRenderAllOn, GetTrafficCount, GetActivePedCount, GetTrafficPoolSize,
                            GetZoneLoadCount, GetCreateTextureCount, GetBufferCreateCount, GetCurrentSpan,
                            GetCurrentDrawObject, GetSpanName, GetCameraPosition});
         InstallCarCost();
     }},
    // Direct3D 9's set-up when it waited for the hold's end: after the host-code changes above,
    // which the running host is about to meet, and before the summary.
    {nullptr, FinishGfxSetUp, "FinishGfxSetUp"},
    {nullptr, LogStartupTraceRest, "LogStartupTraceRest"},
    {nullptr, LogSummary, "LogSummary"},
};

}  // namespace

void RunInstallSteps(const InstallStep* steps, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const InstallStep& step = steps[i];
        if (step.feature && IsFeatureOff(step.feature)) {
            Log("[hooks] SKIPPED %s (hooks_off)", step.feature);
            continue;
        }
        const char* name = step.feature ? step.feature : step.name;
        NoteInitStep(name);
        const StartupStep timed(name);
        step.install();
    }
}

bool InstallFeatures()
{
    // The notices and the master switch, which the features reach through the ground, before
    // the first feature that asks for them installs.
    ConnectPlayerSide();
    SetBenchSources({GetActiveCamera, VehicleOfCameraTarget, RateFixSetLiftProbeVehicle, RateFixTakeLiftProbe});
    SetBenchProbeSources({RateFixSetBenchProbe});
    SetBenchTrialSources({ResetStepPattern, RateFixSetBeatPhase, RateFixSetSuspGrid, RateFixIsSuspGridOn,
                          RateFixSetBounceFix, RateFixSetCollGrid, RateFixSetSlipGrid, RateFixSetLiftoffHoldMs,
                          CamFixSetActive, CamFixIsActive, GetInterpolatedCamera, GetCurrentLevel});
    RunInstallSteps(kInstallOrder, sizeof kInstallOrder / sizeof kInstallOrder[0]);
    return g_wpmHooked;
}

void StartServiceThread()
{
    // The stall watchdog asks the loader from the service thread's first pass on.
    SetWatchdogSources({IsLoaderBusy, GetCurrentLevel, DescribeLoadingQueue});
    CreateThread(nullptr, 0, ServiceThreadMain, nullptr, 0, nullptr);
}
