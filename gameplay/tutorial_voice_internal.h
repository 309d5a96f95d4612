#pragma once
// What the in-process tests reach of the voiced tutorials beside the feature's own header.
#include <cstddef>
#include <cstdint>

// The one-time switch of the host's tutorials in its quorbell.ini (when `tutorials_default_on`
// is 1), with its line. The file is replaced through a temporary file beside it, so a failed
// write leaves the player's file as it was.
void SwitchHostTutorialsOnce();
// From now on the write of the replacement file fails once `bytes` of it were written (the
// disk filled); a negative value lets every write go ahead.
void FailQuorbellWriteAfterForTests(long bytes);

// The tutorial queue's entry (main thread): 1 when the tip was handed to the coordinator.
extern "C" int __cdecl TutorialQueueEntry(void* manager);
// The naked stub that stands at the host's ProcessQueue site.
extern "C" void TutorialQueueStub();
