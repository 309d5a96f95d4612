/*
 * Holds the table of host code sites and the decisions of the lift, as plain functions that write
 * to no host memory. A poll first asks NextLiftStep whether the attempt is due; PlanTrafficCap
 * then settles the pool and cap, and CapSiteValue and CapSiteOperandBytes turn them into the
 * operand bytes of each table row, taken in the order of kTrafficCapWriteOrder. The only state
 * carried between calls is the LiftState the caller owns.
 */
#include "population/traffic_core.h"

#include <cstring>

#include "core/format.h"

// The 13 TrafficManager code sites that bound the pool walks, the pool size, its allocation
// and the active cap, as the host ships them.
const TrafficCapSite kTrafficCapSites[kTrafficCapSiteCount] = {
    {0x4FFB68, 2, 4, 200, 0x81, 0},  // cmp reg, 200: end of a pool walk
    {0x4FFBDA, 1, 4, 200, 0x3D, 0},  // cmp eax, 200
    {0x4FFC42, 2, 4, 200, 0x81, 0},
    {0x50063C, 1, 4, 200, 0x3D, 0},
    {0x500759, 2, 4, 200, 0x81, 0},
    {0x500856, 2, 4, 200, 0x81, 0},
    {0x5009FF, 2, 4, 200, 0x81, 0},
    {0x500F82, 2, 4, 200, 0x81, 0},
    {0x5012AE, 2, 1, 5, 0x83, 1},    // GetFreeTrafficVehicle: cmp reg, 5 slots
    {0x500BF0, 1, 4, 204, 0x68, 2},  // the constructor: push 204, the pool's bytes
    {0x500C16, 1, 1, 5, 0x6A, 1},    // push 5 vehicles to build
    {0x500C1E, 2, 4, 5, 0xC7, 1},    // mov [pool - 4], 5: the element count
    {0x500C40, 3, 4, 5, 0xC7, 3},    // mov [esi + 0Ch], 5: maxTraffic
};

// These are row indices into kTrafficCapSites, so moving a row there means renumbering here.
const int kTrafficCapWriteOrder[kTrafficCapSiteCount] = {9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 12};

uint32_t CapSiteValue(uint8_t kind, int32_t pool, int32_t cap)
{
    // For a pool of 29, kind 0 gives 1160 and kind 2 gives 1164: the 4 extra bytes hold the
    // element count just before the first slot.
    switch (kind) {
    case 0: return static_cast<uint32_t>(pool) * kTrafficSlotSize;
    case 1: return static_cast<uint32_t>(pool);
    case 2: return static_cast<uint32_t>(pool) * kTrafficSlotSize + 4;
    default: return static_cast<uint32_t>(cap);
    }
}

void CapSiteOperandBytes(const TrafficCapSite& site, uint32_t value, uint8_t out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    // The processor sign-extends these one-byte operands, so the pool has to stay below 128;
    // kMaxPool keeps it at 65.
    if (site.width == 1) out[1] = out[2] = out[3] = 0;
}

CapPlan PlanTrafficCap(int32_t pool, int32_t cap, bool ringInstalled)
{
    CapPlan p;
    if (pool <= kRetailPool) return p;
    p.applies = true;
    p.askedPool = pool > kMaxPool ? kMaxPool : pool;
    p.pool = p.askedPool;
    // Asked for 80 without the ring, the plan reports askedPool 65, pool 29 and cutToRing.
    if (!ringInstalled && p.pool > kPoolWithoutRing) {
        p.cutToRing = true;
        p.pool = kPoolWithoutRing;
    }
    p.cap = cap < 5 ? 5 : cap > 15 ? 15 : cap;
    return p;
}

bool TrafficMaxArms(int32_t trafficMax)
{
    return trafficMax > kRetailCap;
}

int32_t TrafficMaxCap(int32_t trafficMax)
{
    return trafficMax < 6 ? 6 : trafficMax > 15 ? 15 : trafficMax;
}

bool IsFrontEndFlowState(int32_t gameFlowState)
{
    return gameFlowState >= 0 && gameFlowState <= 2;
}

bool LeftFrontEndDuringLift(int32_t stateBefore, int32_t stateAfter)
{
    return IsFrontEndFlowState(stateBefore) && !IsFrontEndFlowState(stateAfter);
}

LiftStep NextLiftStep(LiftState& s, uint32_t nowMs, int32_t gameFlowState, bool trafficManager)
{
    if (s.done || (!s.armed && !s.mapMod)) return LiftStep::Idle;
    if (!s.clockStarted) {
        s.clockStarted = true;
        s.firstPollMs = nowMs;
        return LiftStep::StartClock;
    }
    // Unsigned subtraction keeps the elapsed time right when the millisecond tick wraps past zero.
    if (nowMs - s.firstPollMs < kLiftDelayMs) return LiftStep::Wait;
    if (trafficManager || !IsFrontEndFlowState(gameFlowState)) {
        if (s.waitingReported) return LiftStep::KeepWaiting;
        s.waitingReported = true;
        return LiftStep::LogWaiting;
    }
    // Marked done before the attempt is made, so a lift that fails is not tried again.
    s.done = true;
    return LiftStep::Install;
}

int32_t MissionTrafficCount(int32_t word, bool inFreeRoam, int32_t cap, bool freeRoamScale, bool missionScale)
{
    if (word >= 5) return cap;
    if (inFreeRoam ? freeRoamScale : missionScale) {
        // Adding 2 rounds to the nearest car: word 2 with cap 12 gives 26 / 5 = 5. Word 0 gives 0,
        // which is raised to 1.
        const int32_t share = (word * cap + 2) / 5;
        return share < 1 ? 1 : share;
    }
    return cap;
}

void FormatGroupModels(char* out, size_t size, const TrafficModelEntry* models, int count)
{
    constexpr size_t kMaxText = 200;
    const size_t room = size < kMaxText + 1 ? size : kMaxText + 1;
    if (room == 0) return;
    out[0] = '\0';
    size_t length = 0;
    for (int i = 0; i < count; ++i) {
        char entry[96];
        FormatString(entry, sizeof entry, "%s%s:%d/%d", i ? "  " : "", models[i].name, static_cast<int>(models[i].live),
                     static_cast<int>(models[i].max));
        const size_t n = strlen(entry);
        // The last byte of the room is kept for the terminator; an entry that does not fit is cut
        // and ends the list.
        const size_t take = length + n < room ? n : room - 1 - length;
        memcpy(out + length, entry, take);
        length += take;
        out[length] = '\0';
        if (take < n) break;
    }
}
