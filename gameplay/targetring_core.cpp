/*
 * Bookkeeping on a small array of vehicle pointers, and one linear search over player views.
 * Removal leaves holes that a later add refills, so lookups and counts go past a 0 instead of
 * stopping there.
 */
#include "gameplay/targetring_core.h"

#include <cmath>

bool RingListHas(const RingRoutedList& list, uint32_t vehicle)
{
    if (!vehicle) return false;
    for (uint32_t v : list.vehicles)
        if (v == vehicle) return true;
    return false;
}

int RingListCount(const RingRoutedList& list)
{
    int n = 0;
    for (uint32_t v : list.vehicles) n += v != 0;
    return n;
}

bool RingAtCap(const RingRoutedList& list, uint32_t vehicle)
{
    return RingListCount(list) >= kRingRouteCap && !RingListHas(list, vehicle);
}

RingAdd RingListAdd(RingRoutedList* list, uint32_t vehicle)
{
    // One entry per vehicle keeps RingListCount a count of vehicles, not of events.
    if (RingListHas(*list, vehicle)) return RingAdd::AlreadyIn;
    for (uint32_t& v : list->vehicles)
        if (!v) {
            v = vehicle;
            return RingAdd::Added;
        }
    return RingAdd::Full;
}

void RingListRemove(RingRoutedList* list, uint32_t vehicle)
{
    if (!vehicle) return;
    for (uint32_t& v : list->vehicles)
        if (v == vehicle) v = 0;
}

RingPick RingPickPlayer(const RingPlayerView* players, int count, float x, float z)
{
    RingPick pick;
    for (int i = 0; i < count; ++i) {
        const RingPlayerView& p = players[i];
        if (!p.vehicle) {
            pick.freePlayer = i;
            return pick;
        }
        if (p.routed) continue;
        const float dx = p.x - x, dz = p.z - z;
        const float d = dx * dx + dz * dz;
        // Squared distances of 25, 100 and 100 pick the second player, as a tie keeps the earlier
        // one; a NaN never wins.
        if (d > pick.distanceSq) {
            pick.distanceSq = d;
            pick.candidate = i;
        }
    }
    return pick;
}

float RingShownDistance(float distanceSq)
{
    // A NaN fails the test too and shows as 0.
    return distanceSq > 0.0f ? std::sqrt(distanceSq) : 0.0f;
}
