// InstallTrafficFixes: the fixes around the traffic pool that do not wait for the lift, each
// step's body in a file of its own, called here in their order.
#include "population/traffic_fixes.h"

#include "population/script_watch.h"
#include "population/wheel_offset.h"

void InstallTrafficFixes()
{
    InstallScriptWatch();
    InstallWheelOffset();
}
