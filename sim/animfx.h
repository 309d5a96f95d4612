#pragma once
// The animation feature (AnimFx, log tags [anim] and [ps]): removes, when asked, the host's
// throttle that advances animated set pieces beyond its 250 m far plane one frame in seven, and
// counts, for diagnosis, how often each animated entity and each particle system is advanced
// and with which step. Both are off unless their keys ask for them.

// Called once by the feature installer.
void InstallAnimFx();
// Every pass of the service thread: the census's window lines, at most every 2 s.
void PollAnimFxCensus();
