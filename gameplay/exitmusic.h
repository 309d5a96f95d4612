#pragma once
// Level exit music: after a quit to the menu the host stays silent until the menu music starts.
// Once the menu music has loaded after such an exit this plays the front-end transition sting
// (music event 4) and, while it plays (3.7 s), holds back the front-end events that would cut
// it, firing the last one held when it ends; a held event 3 ends it after 1.6 s, crossfading,
// when the loaded music carries the crossfade marker. A level change stays silent.
#include <cstdint>

// Install step `ExitMusic`; init thread. `isMusicHookInstalled` (may be null: no hook) answers
// whether the music event hook owns the jump at TriggerMusicEvent's entry, which then is no
// stranger's code.
bool InstallExitMusic(bool (*isMusicHookInstalled)());
// The exit report.
void ReportExitMusic();
// Service poll: the crossfade marker's key into the music event table, once the host has
// filled it.
void ExitMusicSetCrossfadeKey();
// The music event hook asks this for every music event: true drops it (held for the sting's
// end). Main thread.
bool ExitMusicHoldEvent(int event);
// At the end of each music update: ends the sting when its time has come. Main thread; the
// update detour calls it by its plain name.
extern "C" void ExitMusicTick();
bool IsExitMusicInstalled();

