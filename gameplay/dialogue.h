#pragma once
// Dialogue capture: the one path by which the dialogue features see the host's dialogue events
// and ask for lines of their own. The host plays every spoken line through its
// DialogCoordinator, calling DialogCoordinator::HandleEvent (event number, parameter) through
// the coordinator's method table; our detour stands in that slot and runs the steps of one
// fixed order around the host's handler. SendDialogEvent asks the host's handler for a line.
//
// The slot is taken by the voiced-tutorial installer, which owns the site checks and calls the
// entries at the bottom. Everything runs on the host's main thread.
#include <cstdint>

// The detour in the slot: this-call as the host method (the coordinator in ECX, event and
// parameter on the stack, popped on return); EDX reaches the host's handler as it came.
extern "C" void DialogCoordinatorHandleEventDetour();

// Asks the host's handler for a line: the captured coordinator, EDX 0, under a guard. False
// when the detour is not in the slot, no coordinator was captured yet, the one captured no
// longer carries the coordinator's method table (destroyed, its memory reused), or the host's
// handler faulted. The event passes none of the detour's steps.
bool SendDialogEvent(uint32_t event, void* parameter);
// Whether the object's first dword is the coordinator's method table (a guarded read).
bool IsDialogCoordinator(const void* object);
// The coordinator the host last called its handler on, while it still is one; else null.
void* GetCapturedDialogCoordinator();
// The coordinator's queue (+0x0C) and the conversation it plays (+0x88), read under guards: 1 a
// conversation plays, 0 none, -1 no queue (or unreadable).
int ReadDialogQueueState(const void* coordinator);
// Whether the voiced-tutorial feature installed the capture (every dialogue feature needs it).
bool IsTutorialVoiceInstalled();

// The near-miss feature's handlers, which the dispatch runs right before and right after the
// host's handler (each does nothing while its feature is not installed): connected by the install
// order before that feature installs; none until then.
using DialogEventHandler = void (*)(uint32_t event, void* parameter);
void SetNearMissDialogHandlers(DialogEventHandler before, DialogEventHandler after);

// The voiced-tutorial installer's entries. Taking the slot: refused (untouched) unless it holds
// the retail HandleEvent; WriteFailed with the system error when it cannot be written.
enum class DialogSlotTake { Taken, NotRetail, WriteFailed };
DialogSlotTake TakeDialogCoordinatorSlot(unsigned long* systemError);
// Writes the retail HandleEvent back into the slot (the installer's later patch failed).
bool PutBackDialogCoordinatorSlot();
// The installer finished: the capture counts as installed.
void SetTutorialVoiceInstalled();
