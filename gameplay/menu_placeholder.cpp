// Stands in for the pause-menu rows until they are merged: no screen patched, no build seen.
#include "gameplay/menu.h"

bool InstallPauseMenu()
{
    return true;
}

void ReportPauseMenu() {}

bool IsOptionsMenuReady()
{
    return false;
}

long GetOptionsBuildCount()
{
    return 0;
}

bool OptionsLastBuildSkippedNone()
{
    return true;
}
