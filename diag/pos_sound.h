#pragma once
// The positional sound log (feature PosSoundLog, [possound], [debug] positional_sound_log):
// every spot-sound trigger the player enters or leaves, and whether the sound it asked for
// started; at most 400 lines. It changes nothing in the host.

// Feature installer: only with the key on. True when the log is on.
bool InstallPosSoundLog();
