#pragma once
// Raised engine capacities: QueueSound's clip gate raised from 25 sounds at once (or counted
// at 25 for the limits census), the breakable types' zone-name lists and the RenderManager's
// entity deletion list raised before the game builds their objects, the CoinManager's pool of
// 200 coins raised before a level allocates it, AddTrigger's list of 500 trigger volumes guarded, so that a
// 501st is refused and reported instead of written past the list, and the sound groups of
// SoundCluster::AddResource watched, so that a sound a full group refuses is reported, and the
// LoadingManager's queue of 200 requests moved into a larger array once the game has built it.
#include <cstdint>

// Install step `Caps`; init thread, before the host's first clip sound and trigger volume.
void InstallCaps();
// Install step `CapsLate`, after the traffic: the intersections updated per frame, from the
// host's five to a list of this system's own. True when it went in.
bool InstallCapsLate();
// Per frame, main thread: the loading queue's move, once its manager is there and idle, and the
// warnings of refused trigger volumes and sounds.
void TickCaps();
// At DLL detach.
void ReportCaps();

// What is in force, for the limits census and the reports. Any thread.
bool IsClipGateRaised();
unsigned GetClipSoundLimit();
unsigned GetClipSoundsRefused();
unsigned GetTriggerVolumesRefused();
// 200, or the coin pool in force once raised.
unsigned GetCoinPoolSize();
// 5000, or 30000 once raised.
unsigned GetDeletionListSize();
bool IsIntersectionCapOn();
unsigned GetIntersectionLimit();
unsigned GetIntersectionPeak();
unsigned GetIntersectionsRefused();
bool IsSoundGroupWatchOn();
// The fullest sound group's clips (its largest slot + 1), 0 when no sound was stored.
unsigned GetFullestSoundGroup();
unsigned GetSoundsRefusedByGroups();
// 200 until the loading queue moved, then `[gameplay] loading_queue`.
unsigned GetLoadingQueueCapacity();
// Where the queue entries of that LoadingManager begin: the program's array when its queue is
// the one moved, else the manager's own, at + 4.
uintptr_t GetLoadingQueueEntries(uintptr_t manager);
