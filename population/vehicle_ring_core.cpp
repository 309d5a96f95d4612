/*
 * Keeps the ring of 30 from being filled past a cap by sending further vehicles to a first-in,
 * first-out queue of 64. RingPushRule picks ring or queue for each push and answers the tail the
 * ring is to have next. RingRefillRule, run after a pop, moves queued vehicles into the ring and
 * writes the tail itself. Both call Adopt first, so the shared RingQueue belongs to the ring at
 * hand.
 */
#include "population/vehicle_ring_core.h"

#include <cstdio>

namespace {

constexpr int32_t kDeferredLinesFirst = 8, kDeferredLineEvery = 16;

// Another ring object (a new VehicleCentral): the vehicles queued for the old one went with it.
void Adopt(RingQueue& q, uint32_t ringObject)
{
    if (q.ring == ringObject) return;
    q.ring = ringObject;
    q.head = q.count = 0;
    // The totals, the session peak and the overflow flag carry over to the new ring.
    q.burstDeferred = q.burstPeak = 0;
}

// C++'s % keeps the sign, hence the added 30: -3 stays -3, then gives 27.
int32_t Wrap(int32_t i)
{
    return ((i % kRingSlotCount) + kRingSlotCount) % kRingSlotCount;
}

}  // namespace

int32_t RingCapFor(int32_t asked)
{
    if (asked <= 0) return 0;
    return asked < kRingCapMax ? asked : kRingCapMax;
}

// Head 28 and tail 3 give -25, wrapped to 5. Equal indices give 0 for an empty ring and for 30
// vehicles alike, so the cap has to stay below 30.
int32_t RingOccupancy(int32_t head, int32_t tail)
{
    return Wrap(tail - head);
}

int32_t RingPushRule(RingQueue& q, RingAccess& ring, uint32_t ringObject, uint32_t vehicle, int32_t cap)
{
    Adopt(q, ringObject);
    const int32_t tail = Wrap(ring.Tail());
    const int32_t occupancy = RingOccupancy(ring.Head(), tail);
    char line[512];
    // With vehicles waiting, even a ring with room is passed over, or the new vehicle would
    // overtake them.
    if (q.count == 0 && occupancy < cap) {
        ring.SetSlot(tail, vehicle);
        return Wrap(tail + 1);
    }
    if (q.count >= kRingQueueSize) {
        if (!q.overflowReported) {
            q.overflowReported = true;
            snprintf(line, sizeof line,
                     "[vcring] OVERFLOW QUEUE FULL: %d deferred and the retail ring holds %d of %d. The next push wraps the "
                     "ring, which is the crash at 0x4D9E23. Peak queue this session %d, %d deferred in total. If you are "
                     "running a total-conversion map mod, set hooks_off = Traffic,CarCost - the pool lift is sized for "
                     "retail's seven separate levels.",
                     static_cast<int>(q.count), static_cast<int>(occupancy), static_cast<int>(kRingSlotCount),
                     static_cast<int>(q.peak), static_cast<int>(q.burstDeferred));
            ring.Line(line);
        }
        ring.SetSlot(tail, vehicle);
        return Wrap(tail + 1);
    }
    // Head 60 and count 10 put the vehicle at 70 mod 64, which is 6.
    q.vehicles[(q.head + q.count) % kRingQueueSize] = vehicle;
    ++q.count;
    ++q.burstDeferred;
    ++q.totalDeferred;
    if (q.count > q.burstPeak) q.burstPeak = q.count;
    if (q.count > q.peak) q.peak = q.count;
    // The first 8 of a burst, then every 16th after them.
    if (q.burstDeferred <= kDeferredLinesFirst || (q.burstDeferred - kDeferredLinesFirst) % kDeferredLineEvery == 0) {
        // In one burst the lines come at 1 to 8, then at 24, 40 and 56.
        snprintf(line, sizeof line,
                 "[vcring] DEFERRED %08X (ring=%d/%d queued=%d) - the .con request for this vehicle is already in flight",
                 static_cast<unsigned>(vehicle), static_cast<int>(occupancy), static_cast<int>(cap),
                 static_cast<int>(q.count));
        ring.Line(line);
    }
    return tail;
}

void RingRefillRule(RingQueue& q, RingAccess& ring, uint32_t ringObject, int32_t cap)
{
    Adopt(q, ringObject);
    if (q.count == 0) return;
    char line[160];
    int32_t tail = Wrap(ring.Tail());
    const int32_t head = ring.Head();
    while (q.count > 0 && RingOccupancy(head, tail) < cap) {
        const uint32_t there = ring.Slot(tail);
        // Only a zero slot counts as free; otherwise the rest stay queued and the next pop tries
        // again.
        if (there != 0) {
            snprintf(line, sizeof line, "[vcring] refill ABORT: tail slot %u not free (%08X)", static_cast<unsigned>(tail),
                     static_cast<unsigned>(there));
            ring.Line(line);
            return;
        }
        ring.SetSlot(tail, q.vehicles[q.head]);
        q.vehicles[q.head] = 0;
        q.head = (q.head + 1) % kRingQueueSize;
        --q.count;
        tail = Wrap(tail + 1);
        // Stored after each move, so an abort on a later slot still leaves the tail matching what
        // went in.
        ring.SetTail(tail);
    }
    if (q.count == 0 && q.burstDeferred > 0) {
        snprintf(line, sizeof line, "[vcring] burst drained: %d deferred total, peak queue %d",
                 static_cast<int>(q.burstDeferred), static_cast<int>(q.burstPeak));
        ring.Line(line);
        q.burstDeferred = q.burstPeak = 0;
    }
}
