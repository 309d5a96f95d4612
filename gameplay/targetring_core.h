#pragma once
// The mission target ring's rules, Windows-free: which traffic sound player a mission vehicle
// with an overlay sound takes, and the list of the vehicles routed through the traffic path
// that the traffic sound watchdog must leave alone. targetring.cpp reads the host and logs.
#include <cstdint>

// The routed list holds 8 vehicles; routing stops at 4 routed vehicles.
constexpr int kRingListSize = 8;
constexpr int kRingRouteCap = 4;
// Lines each kind of event logs per run; the counters go on past them.
constexpr unsigned long kRingLines = 8;

// Vehicle pointers, 0 for an empty entry. Entries leave only by the host's removal.
struct RingRoutedList {
    uint32_t vehicles[kRingListSize] = {};
};

// Whether a non-null vehicle is in the list.
bool RingListHas(const RingRoutedList& list, uint32_t vehicle);
int RingListCount(const RingRoutedList& list);
// Whether routing this vehicle would pass the cap: 4 or more routed, and it not among them.
bool RingAtCap(const RingRoutedList& list, uint32_t vehicle);

enum class RingAdd { Added, AlreadyIn, Full };
// Into the first empty entry, unless it is in the list already.
RingAdd RingListAdd(RingRoutedList* list, uint32_t vehicle);
// Every entry equal to the vehicle becomes empty.
void RingListRemove(RingRoutedList* list, uint32_t vehicle);

// One traffic sound player as the route sees it: the vehicle it plays (0 free), whether that
// vehicle is routed, and its position on the ground plane (read only for a busy player).
struct RingPlayerView {
    uint32_t vehicle = 0;
    bool routed = false;
    float x = 0.0f, z = 0.0f;
};

struct RingPick {
    int freePlayer = -1;  // the first free player, which ends the walk
    int candidate = -1;   // else the farthest player of a vehicle not routed
    float distanceSq = -1.0f;
};

// Walks the players in order: the first free one ends the walk; until then the player whose
// vehicle is farthest from (x, z) is remembered among those whose vehicle is not routed
// (squared ground-plane distance strictly larger than the best so far, which starts at -1).
RingPick RingPickPlayer(const RingPlayerView* players, int count, float x, float z);

// The distance a log line shows for a squared distance: its square root, 0 when not positive.
float RingShownDistance(float distanceSq);
