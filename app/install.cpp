// The install order: every feature's installer, in the one order they run. Later installers
// rely on earlier ones (detours chained on one host site, features that need another's hook),
// so a feature joins at its own place in this table and nowhere else.
#include "app/install.h"

#include <windows.h>

#include "app/player_side.h"
#include "app/service.h"
#include "core/log.h"
#include "core/settings.h"
#include "diag/thread_census.h"
#include "diag/timing.h"
#include "gameplay/autosave.h"
#include "gameplay/missions.h"
#include "population/peds.h"
#include "population/traffic.h"
#include "render/device/capture.h"
#include "render/effects/aa.h"
#include "render/effects/alphamips.h"
#include "render/effects/filtering.h"
#include "render/effects/glass_opacity.h"
#include "render/effects/post.h"
#include "render/fixes/billboardz.h"
#include "render/fixes/bmptext.h"
#include "render/fixes/camcut.h"
#include "render/fixes/camera.h"
#include "render/fixes/hud.h"
#include "render/fixes/seamfix.h"
#include "render/fixes/treeshadow.h"
#include "sim/interp_body.h"
#include "sim/interp_camera.h"
#include "sim/ratefix.h"
#include "sim/scheduler.h"
#include "ui/startup.h"
#include "world/caps.h"
#include "world/drawdist.h"
#include "world/entcost.h"
#include "world/foreign_world.h"
#include "world/levelload.h"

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
    {nullptr, CacheSchedulerSettings},
    {"RateFix", [] { InstallRateFix(); }},
    {nullptr, InstallFramePhase},
    {nullptr, InstallThreadCensus},
    {"GlassOpacity", InstallGlassOpacity},
    {"AlphaMips", InstallAlphaMips},
    {nullptr, ArmHitchDetector},
    {nullptr, [] { g_wpmHooked = InstallWpmUpdateHook(); }},
    {nullptr, SetInterpolationSwitches},
    // The glass sort fix joins InstallPropInterp, the blob shadows come between props and vehicles.
    {nullptr, [] { InstallPoseInterp(); }},
    {nullptr, [] { InstallPropInterp(); }},
    {nullptr, [] { InstallVehicleInterp(); }},
    {nullptr, [] { InstallArrowInterp(); }},
    {"DrawDist", InstallDrawDist},
    {"LevelLoad", InstallLevelLoad},
    {"Autosave", InstallAutosave},
    {"Camera", InstallCamera},
    {nullptr, InstallBlur},
    {nullptr, InstallGrade},
    {"CamCutFix", InstallCamCutFix},
    {"BmpText", InstallBmpText},
    {"TextOutline", [] { InstallTextOutline(GetSettings()->gfx_hd_fonts != 0); }},
    {"CountdownFont", [] { InstallCountdownFont(GetSettings()->gfx_hd_fonts); }},
    {"HardMode", [] { InstallHardMode(); }},
    {"Caps", InstallCaps},
    {"TreeShadow", InstallTreeShadow},
    {"BillboardZ", InstallBillboardZ},
    {"SeamFix", InstallSeamFix},
    {nullptr, InstallGfxEarlyHooks},
    {nullptr, InstallFiltering},
    {nullptr, InstallAntiAliasing},
    {nullptr, InstallGfx},
    {"HudWidescreen", InstallHudWidescreen},
    {"EntCost", InstallEntCost},
    {"PedAreas", InstallPedAreas},
    // The first dummy-device pass runs here, while the host is still held: under Wine a host
    // that opens its window or exits while another thread sets Direct3D up hangs. Its retries
    // stay with the service thread.
    {nullptr, PollGfxDummyPass},
    // The early installs are in: a host held at its start-up call goes on from here.
    {nullptr, ReleaseStartupHold},
    {nullptr, ProbeForeignWorld},
    // The horn sub-fix rewrites VehicleCentral's code: not where another mod owns it.
    {nullptr, [] { InstallRateFixHornBeat(IsForeignWorldAtStartup() || IsTrafficCodeForeign()); }},
    {"Peds", InstallPeds},
    {"Traffic", InstallTraffic},
    {"CapsLate", [] { InstallCapsLate(); }},
    {nullptr, LogSummary},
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
        step.install();
    }
}

bool InstallFeatures()
{
    // The notices and the master switch, which the features reach through the ground, before
    // the first feature that asks for them installs.
    ConnectPlayerSide();
    RunInstallSteps(kInstallOrder, sizeof kInstallOrder / sizeof kInstallOrder[0]);
    return g_wpmHooked;
}

void StartServiceThread()
{
    CreateThread(nullptr, 0, ServiceThreadMain, nullptr, 0, nullptr);
}
