// InstallTrafficFixes: the fixes around the traffic pool that do not wait for the lift, each
// step's body in a file of its own, called here in their order. The steps of features not built
// yet join at their places.
#include "population/traffic_fixes.h"

#include "population/script_watch.h"
#include "population/sound_watchdog.h"
#include "population/traffic_junctions.h"
#include "population/wheel_offset.h"

void InstallTrafficFixes()
{
    // 1. the sound watchdog, taken here so that InstallTraffic leaves it
    InstallSoundWatchdogStep(true);
    // 2. the following distance by the cars' real length
    InstallFollowLength();
    // 3. no second stop at the far node of a double junction
    InstallJunctionShortRoad();
    // 4. the script watch
    InstallScriptWatch();
    // 5. the wheel offset
    InstallWheelOffset();
}
