#pragma once
// The Lodge tunnel song: on Level 1 the tunnel under the Mortarfolk lodge plays the society's
// own song (music event 29) instead of the ordinary tunnel music (13), through one immediate
// byte of the host's MusicPlayer code, while [art] mortarfolk_music and the mod are on. A second
// tick logs the player's car crossing the lodge's gates and entering its boxes. No installer:
// both ticks run in the pre-step list of every frame, in every mode (main thread).

// The trigger tracker's watch: every 20 ms, the lodge's volumes and the car's crossings.
void TickMortarMusicTriggers();
// The tunnel's event: the site tested once, then the byte written whenever the wanted state
// changes (the level, the [art] bit, the master switch).
void TickMortarMusic();
// A level change: the tracker's per-level state (sides, inside flags, the last mask, the line
// count) cleared. The zone trigger lead's level reset calls it.
void ClearMortarMusicTriggers();
// One trigger scan from `p`, at once (the tick's body; the benchmark times it). Main thread.
void ScanMortarMusicTriggers(const float p[3]);
