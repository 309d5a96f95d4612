// The reach fitting. Without the level's pedestrian paths (which join with the zone casts) it
// takes the path-free form: the level's cap, and the distance multiplier that cap needs.
#include "population/pedvar.h"

#include <windows.h>

#include "population/peds.h"
#include "population/peds_core.h"

namespace {

constexpr DWORD kFitEveryMs = 250;
DWORD g_lastFitMs;
bool g_fitted;

}  // namespace

void FitPedReach()
{
    const DWORD now = GetTickCount();
    if (g_fitted && now - g_lastFitMs < kFitEveryMs) return;
    g_fitted = true;
    g_lastFitMs = now;
    float distanceMult = 1, crowding = 1;
    int32_t cap = 0;
    if (!IsPedsInstalled() || GetPedsLevel() == 0) return;
    GetPedsLevelTargets(&distanceMult, &cap, &crowding);
    SetPedsLive(PathFreeReach(distanceMult, cap), cap);
}
