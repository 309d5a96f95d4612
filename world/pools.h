#pragma once
// Host pools the level load enlarges before the host first uses them, because keeping more of
// the world loaded overruns them: the dyna-load list pool (one slot per zone file loaded at
// once) and the sound memory pool that SoundNucleusInitialize sizes.

// The sound pool to `megabytes` (6..128); true when both of its sites were written. Init
// thread, before the host builds its sound system; logs what it did.
bool EnlargeSoundPool(int megabytes);

// The start-up choice's side of the sound pool when the player chose the game as shipped: the
// pool is still enlarged, when [launch] original_sound_pool is on, [debug] sound_pool_mb is not
// 0 and the host is at its fixed base. Runs on the host's main thread inside its GetVersionExA
// call, before the host builds its sound system and possibly before the settings and the log
// are ready: it reads its two keys from the file, and what it did is logged by
// ReportSoundPoolOnOriginalGame.
void ApplySoundPoolOnOriginalGame();
// The lines of what ApplySoundPoolOnOriginalGame did; once the log is open (init thread).
void ReportSoundPoolOnOriginalGame();

// The load-list pool to `slots` (8..64), or another mod's pool to 72 when a map mod's whole map
// is loaded; true when every site was written. Init thread, before the first dyna-load.
bool EnlargeLoadListPool(int slots);
// Whether the pool was enlarged (false when another mod's pool was left as it was: the
// features that need the room stand down). Any thread.
bool IsLoadListPoolEnlarged();
// The pool's slots in force: 7 until it was enlarged. Any thread.
int GetLoadListPoolSlots();

// The ActionButtonManager's table to `slots` (128..2048, a multiple of 8): its 19 sites, all or
// nothing; true when every one was written, and the live capacity is then `slots`. Init thread,
// before the host builds the manager (the caller refuses once it exists).
bool EnlargeActionButtonManager(int slots);
// The entries in use among the live capacity, -1 when there is no manager; raises the peak.
// Main thread.
int CountActionSlotsUsed();
// The table's live capacity (128 until enlarged) and the most entries seen in use. Any thread.
int GetActionSlotCapacity();
long GetActionSlotPeak();
// The watch of the table, at most once a second: its SATURATED, recovered and count lines.
// Main thread, from the level load's tick.
void WatchActionSlots();
