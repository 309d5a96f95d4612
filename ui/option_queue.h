#pragma once
// The option change queue of the host's Options screen. Its rows run on the game's main thread
// and post their choice into a slot; the menu pump takes every posted choice at the start of its
// next pass (service thread) and applies it through the same setters the in-game menu uses, and
// the write-back saves it as it saves the menu's changes. The rows read their choice back
// through the readers below (any thread, plain reads of live values: a group may read as mixed
// for a frame while the service thread changes it). The slots and what a value means:
// option_queue_core.h.
#include <cstdint>

// Any thread. Ignored for a slot outside 0..20 or a negative value; otherwise the latest value
// posted for the slot is applied at the next pump pass.
void QueueOptionChange(int slot, int value);
// The pump's first step (service thread): slots 0 to 20 in order, each applied as its slot
// says.
void DrainOptionChanges();

// ---- the rows' readers (any thread)
int GetDrawDistChoice();  // the Draw Distance rung 0..4
// The field of view's place in the Options screen's list, 0..13; 14 when it is none of them.
int GetFovChoice();
int GetFovChoiceCount();  // 14
// 1 when every member is at its built-in default, 0 when every member is off, 2 otherwise (no
// choice). Autosave: 1 with it and its notice on, 0 with both off, 2 when they differ.
int GetAutosaveGroupChoice();
int GetFixesGroupChoice();
int GetHdHudGroupChoice();
int GetRestoredAudioGroupChoice();

// ---- the groups (service thread): on sets every member to its built-in default and the
// group's [art] bits as the default mask has them, off sets every member to 0 and clears the
// bits (the HD HUD's two styles are left as they are when it goes off).
void ApplyFixesGroup(bool on);
void ApplyRestoredAudioGroup(bool on);
void ApplyHdHudGroup(bool on);
