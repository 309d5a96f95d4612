#pragma once
// The load boost: while the host streams, its loader is pumped up to [debug] loader_boost_iters
// extra times at each engine service call (SwitchTask replaced).
#include <cstdint>

void InstallLoadBoost();
// The host's LoadingManager is loading, or its queue holds requests.
bool IsHostLoaderBusy();
// The loader's slot 14 with (loader, 0), as SwitchTask does.
void PumpLoader();
// The tick of the latest service call that found the loader busy (0 before any).
uint32_t GetLoaderBusyTick();
