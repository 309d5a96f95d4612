#pragma once
// BbGuard: the host's billboard quad batching made safe. The batch slots are allocated with a
// larger quad capacity; a quad beyond its slot's capacity is dropped instead of written past
// the list; a render-list entry whose owner is freed yields a zero key; a dead element is not
// drawn at the flush; freed groups are purged from a batch before it is walked; and an append
// into a NULL slot un-commits the count instead of writing through address 0x14.
#include <cstdint>

// Install step `BbGuard`; init thread, before the host builds its billboard batch manager.
void InstallBbGuard();
// At DLL detach, after the level-load report.
void ReportBbGuard();
// The quads per batch slot the capacity patch put in force: retail's 100 when it did not go in.
// Any thread.
long GetBbQuadCapacity();
