#pragma once
// The level-load hooks: the host's zone heap, its zone-file and entity loads and its dumps,
// the common ground of everything that decides which parts of the world are loaded and kept.
#include <cstdint>

// Install step `LevelLoad`; init thread, before the host creates its first level heap.
void InstallLevelLoad();

// Once per host frame, before the steps, in every mode: the per-frame work of the streaming
// features (loader pacing first, then the zone cap, the preloads and the pins). Main thread.
void TickLevelLoad();

// The current level 1..7 from the last zone file the host loaded (or the level the zone pins
// were armed for); 0 when neither names one. Any thread.
int GetCurrentLevel();
// A zone file of another level has loaded: every per-level reset of the streaming features, in
// the one order app/ holds. Main thread, from the level load's hook.
void DispatchLevelChange();
// Whether the host's LoadingManager is loading or holds queued requests; false while there is
// none. Any thread.
bool IsLoaderBusy();
// Zone files loaded through RedirectChunks since start. Any thread.
long GetZoneLoadCount();
// The streaming counters since the last call, each zeroed as it is read: entity chunks,
// AddGuts calls, world-sphere activations, zone-file loads. Main thread.
void TakeStreamingCounters(long* chunks, long* guts, long* sphereActivations, long* zoneFiles);
// The loading queue around its head, as text for a log line. Any thread.
void DescribeLoadingQueue(char* out, int size);

// Who else hears of the host's level loads: the start of each zone-file load (with the return
// address of RedirectChunks's caller) and each entity the host admits (with its chunk id). The
// entity cost map sets them once, from its installer; null for none.
using ZoneLoadObserver = void (*)(uintptr_t returnAddress);
using EntityAdmissionObserver = void (*)(uint32_t entity, uint32_t chunkId);
void SetZoneLoadObserver(ZoneLoadObserver observer);
void SetEntityAdmissionObserver(EntityAdmissionObserver observer);

// Who hears of vanilla's resident set: each level heap's creation (after the residency switch),
// the set's reset (at that heap, and when the host dumps all dynamic loads), each dump the dump
// filter sees (refused or not), and each file a request asks for (DoPreDynaLoad's name hash and
// return address). The draw gate sets it once, from its set-up; null for none.
struct DrawGateListener {
    void (*levelHeap)();
    void (*resetSet)();
    void (*dumped)(const char* name);
    // a dump that goes ahead (nothing refused it): the file leaves the world
    void (*dumpGoesAhead)(const char* name);
    void (*requested)(uint32_t hashLow, uint32_t hashHigh, uintptr_t returnAddress);
};
void SetDrawGateListener(const DrawGateListener* listener);
// DoPreDynaLoad is hooked (install step with [debug] draw_gate): the draw gate hears requests.
bool IsPreDynaLoadHooked();

// At DLL detach.
void ReportLevelLoad();
void CloseEntitiesCsv();
