/*
 * Pure arithmetic and decisions for resizing host pools: sizes, slot counts, structure offsets and
 * what to log. Results go back by value and nothing here touches host memory. Only the action
 * watch keeps state between calls, in a struct its caller owns, so successive counts must be
 * passed with the same one.
 */
#include "world/pools_core.h"

#include <algorithm>

SoundPoolSize SoundPoolFor(int32_t mb)
{
    // 64-bit: 128 MB of bytes times 170 passes 32 bits.
    const uint64_t bytes = static_cast<uint64_t>(mb > 0 ? mb : 0) * 1048576u;
    // Multiplying before dividing keeps the fraction until the end: 6 MB gives 183 allocations,
    // 128 MB gives 3920.
    const uint64_t allocations = bytes * kSoundPoolAllocations / kSoundPoolBytes;
    return {static_cast<uint32_t>(bytes),
            static_cast<uint32_t>(std::clamp<uint64_t>(allocations, kSoundPoolAllocations, 4000))};
}

LoadListPlan PlanLoadListSlots(const LoadListKeys& k)
{
    LoadListPlan p{k.loadListSlots, 0, 0};
    if (k.zonePinsListed) p.slots = std::max(p.slots, 12);
    // A bit is set only by the key that actually raises the count, so with preload on, the trigger
    // lead finds 24 and adds none.
    if (k.zonePreload && p.slots < 24) p.slots = 24, p.forced |= kForcedByPreload;
    if (k.zoneTriggerLead > 0 && p.slots < 24) p.slots = 24, p.forced |= kForcedByTriggerLead;
    if (k.zoneGateWiden != 0 && p.slots < 24) p.slots = 24, p.forced |= kForcedByGateWidening;
    if (k.forceLoadAll && p.slots < 40) p.slots = 40, p.forced |= kForcedByForceLoadAll;
    if (p.slots > kLoadListSlots) p.enlarge = std::min(p.slots, kLoadListMostSlots);
    return p;
}

LoadListDecision DecideLoadListPool(const LoadListSites& s, bool mapModWholeMap)
{
    if (s.firstOpcode != 0xB9) return {LoadListVerdict::CountMismatch, 0};
    const uint8_t b = s.counts[0];
    // All four counts and the bound must agree, as with 10 slots and a bound of 1840.
    if (b != kLoadListSlots && b >= 8 && b <= 126 && s.counts[1] == b && s.counts[2] == b && s.counts[3] == b &&
        s.bound == static_cast<uint32_t>(b) * kLoadListSlotBytes)
        return {!mapModWholeMap || b >= kLoadListOtherModSlots ? LoadListVerdict::OtherModLeft : LoadListVerdict::OtherModRaise,
                -1};
    for (int i = 0; i < 4; ++i)
        if (s.counts[i] != kLoadListSlots) return {LoadListVerdict::CountMismatch, i};
    if (s.bound != static_cast<uint32_t>(kLoadListSlots * kLoadListSlotBytes)) return {LoadListVerdict::BoundMismatch, -1};
    return {LoadListVerdict::Retail, -1};
}

ActionLayout ActionLayoutFor(int32_t slots)
{
    const uint32_t n = static_cast<uint32_t>(slots);
    // For 128 slots: 2056, 2184, 2188 and 2192.
    return {8 + 16 * n, 8 + 17 * n, 12 + 17 * n, 16 + 17 * n};
}

bool ActionSlotsNearWall(int used, int capacity)
{
    return used > capacity - 24;
}

ActionWatchLines StepActionWatch(ActionWatch& w, int used, int capacity, uint32_t nowMs)
{
    ActionWatchLines out;
    const bool saturated = used >= capacity;
    if (saturated && !w.saturated) {
        out.saturated = true;
        w.saturatedSinceMs = nowMs;
    } else if (!saturated && w.saturated) {
        out.recovered = true;
        // Unsigned subtraction stays right when the millisecond counter wraps.
        out.saturatedMs = static_cast<long>(nowMs - w.saturatedSinceMs);
        w.totalSaturatedMs += out.saturatedMs;
    }
    w.saturated = saturated;
    // Measured from the last printed count, so slow drift adds up: 40, 44, 48 prints at 48.
    const int moved = w.lastPrinted < 0 ? 0 : (used > w.lastPrinted ? used - w.lastPrinted : w.lastPrinted - used);
    if (w.lastPrinted < 0 || used >= capacity - 8 || moved >= 8) {
        out.count = true;
        out.nearWall = ActionSlotsNearWall(used, capacity);
        w.lastPrinted = used;
    }
    return out;
}
