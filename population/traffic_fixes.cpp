// InstallTrafficFixes: the traffic host fixes in their order. Each step is one call into the
// feature that owns it; the steps of features not built yet join at their places.
#include "population/traffic_fixes.h"

#include "population/traffic_junctions.h"

void InstallTrafficFixes()
{
    // 1. the sound watchdog (joins with the vehicle ring and sound guard fixes)
    // 2. the following distance by the cars' real length
    InstallFollowLength();
    // 3. no second stop at the far node of a double junction
    InstallJunctionShortRoad();
    // 4. the script watch, 5. the wheel offset (join with the vehicle ring and sound guard fixes)
}
