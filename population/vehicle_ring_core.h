#pragma once
// The rules of the construction ring's extension without Windows. The host's VehicleCentral
// keeps vehicles under construction in a ring of 30 slots (+4 + 4 x i), its head at +124 and
// its tail at +128, and nothing stops a burst of more than 30 from wrapping it. The extension
// lets the ring fill to a cap and holds the rest, in order, in an overflow queue of 64 that
// refills the ring as the scripts take vehicles out of it. The ring is reached through
// RingAccess, so that the DLL reads the host's object with its guarded reads and the tests use
// a plain one.
#include <cstdint>

constexpr int32_t kRingSlotCount = 30;
constexpr int32_t kRingCapMax = 28;
constexpr int32_t kRingQueueSize = 64;
constexpr uint32_t kRingSlotsAt = 4, kRingHeadAt = 124, kRingTailAt = 128;

// The host's ring object and the log, as the rules see them.
class RingAccess {
public:
    virtual int32_t Head() = 0;
    virtual int32_t Tail() = 0;
    virtual uint32_t Slot(int32_t i) = 0;
    virtual void SetSlot(int32_t i, uint32_t vehicle) = 0;
    virtual void SetTail(int32_t tail) = 0;
    virtual void Line(const char* text) = 0;

protected:
    ~RingAccess() = default;
};

// The overflow queue and its statistics. One ring object at a time: another one empties it.
struct RingQueue {
    uint32_t ring = 0;  // the ring object the queue belongs to
    uint32_t vehicles[kRingQueueSize] = {};
    int32_t head = 0, count = 0;
    int32_t burstDeferred = 0, totalDeferred = 0;
    int32_t burstPeak = 0, peak = 0;
    bool overflowReported = false;
};

// The cap InstallVehicleRing uses: 0 or less leaves the extension out (0), above 28 is 28.
int32_t RingCapFor(int32_t asked);
// (tail - head + 30) mod 30, with the indices as the host holds them.
int32_t RingOccupancy(int32_t head, int32_t tail);

// A vehicle pushed onto `ring`: into the ring (answers the new tail) or into the queue (answers
// the tail unchanged). A full queue lets the ring take it, as the host would.
int32_t RingPushRule(RingQueue& q, RingAccess& ring, uint32_t ringObject, uint32_t vehicle, int32_t cap);
// After the host took a vehicle out of `ring`: the queue's vehicles move into the ring, in
// order, while it is below the cap.
void RingRefillRule(RingQueue& q, RingAccess& ring, uint32_t ringObject, int32_t cap);
