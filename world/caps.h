#pragma once
// Raised engine capacities: QueueSound's clip gate raised from 25 sounds at once (or counted
// at 25 for the limits census), and AddTrigger's list of 500 trigger volumes guarded, so that a
// 501st is refused and reported instead of written past the list.

// Install step `Caps`; init thread, before the host's first clip sound and trigger volume.
void InstallCaps();
// Per frame, main thread: the warning of refused trigger volumes.
void TickCaps();
// At DLL detach.
void ReportCaps();

// What is in force, for the limits census and the reports. Any thread.
bool IsClipGateRaised();
unsigned GetClipSoundLimit();
unsigned GetClipSoundsRefused();
unsigned GetTriggerVolumesRefused();
