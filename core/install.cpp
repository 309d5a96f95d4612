#include "core/install.h"

#include <windows.h>

#include "core/log.h"
#include "core/service.h"
#include "core/settings.h"
#include "render/capture.h"
#include "sim/scheduler.h"

namespace {

struct InstallStep {
    const char* feature;  // the name [debug] hooks_off knows it by; null: runs always
    void (*install)();
};

bool g_wpmHooked;

void LogSummary()
{
    // The interpolation switches join with the interpolation features; until then nothing is
    // interpolated.
    Log("camera interp %s; body interp %s; rotation interp %s.", "disabled", "disabled", "disabled");
    if (g_wpmHooked) Log("Mode B WPM::Update detour installed; runtime mode=%d.", GetRuntimeMode());
    else Log("Mode B detour NOT installed (signature/build mismatch) - passthrough.");
}

// The install order. Later installers rely on earlier ones (detours chained on one host site,
// features that need another's hook), so a feature joins at its own place in this list.
const InstallStep kInstallOrder[] = {
    {nullptr, CacheSchedulerSettings},
    {nullptr, ArmHitchDetector},
    {nullptr, [] { g_wpmHooked = InstallWpmUpdateHook(); }},
    {nullptr, InstallGfxEarlyHooks},
    {nullptr, InstallGfx},
    {nullptr, LogSummary},
};

}  // namespace

bool IsFeatureOff(const char* name)
{
    return TokenListHas(GetSettings()->debug_hooks_off, name);
}

bool InstallFeatures()
{
    for (const auto& step : kInstallOrder) {
        if (step.feature && IsFeatureOff(step.feature)) {
            Log("[hooks] SKIPPED %s (hooks_off)", step.feature);
            continue;
        }
        step.install();
    }
    return g_wpmHooked;
}

void StartServiceThread()
{
    CreateThread(nullptr, 0, ServiceThreadMain, nullptr, 0, nullptr);
}
