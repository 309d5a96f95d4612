// The construction ring's extension on a ring in memory: a burst past the cap queues in order
// and refills the ring as the scripts take vehicles out, with the lines a player's log shows.
#include "population/vehicle_ring_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The host's ring object as VehicleCentral keeps it, and the host's own pop: the vehicle at the
// head taken, its slot cleared, the head moved on.
struct MemoryRing final : RingAccess {
    uint32_t slots[kRingSlotCount] = {};
    int32_t head = 0, tail = 0;
    std::vector<std::string> lines;

    int32_t Head() override { return head; }
    int32_t Tail() override { return tail; }
    uint32_t Slot(int32_t i) override { return slots[i]; }
    void SetSlot(int32_t i, uint32_t v) override { slots[i] = v; }
    void SetTail(int32_t t) override { tail = t; }
    void Line(const char* text) override { lines.push_back(text); }

    uint32_t Pop()
    {
        const uint32_t v = slots[head];
        slots[head] = 0;
        head = (head + 1) % kRingSlotCount;
        return v;
    }
    size_t Count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

constexpr uint32_t kRing = 0x01200000, kOtherRing = 0x01300000;

uint32_t Vehicle(int n)
{
    return 0x02000000u + 0x400u * static_cast<uint32_t>(n);
}

// The host's push with the extension in: RingPush answers the tail the host then stores.
void Push(RingQueue& q, MemoryRing& r, uint32_t ring, uint32_t vehicle, int32_t cap)
{
    r.tail = RingPushRule(q, r, ring, vehicle, cap);
}

uint32_t PopAndRefill(RingQueue& q, MemoryRing& r, int32_t cap)
{
    const uint32_t v = r.Pop();
    RingRefillRule(q, r, kRing, cap);
    return v;
}

TEST(VehicleRing, TheCapIsTheSettingUpToTwentyEightAndNothingBelowOne)
{
    const struct {
        int32_t asked, cap;
    } cases[] = {{-3, 0}, {0, 0}, {1, 1}, {24, 24}, {28, 28}, {29, 28}, {40, 28}};
    for (const auto& c : cases) EXPECT_EQ(RingCapFor(c.asked), c.cap) << c.asked;
}

TEST(VehicleRing, ABurstOfFortyWithCapTwentyFourQueuesSixteenAndEveryOneComesOutInOrder)
{
    RingQueue q;
    MemoryRing r;
    for (int n = 1; n <= 40; ++n) Push(q, r, kRing, Vehicle(n), 24);
    EXPECT_EQ(RingOccupancy(r.head, r.tail), 24);
    EXPECT_EQ(q.count, 16);
    EXPECT_EQ(r.Count("[vcring] DEFERRED "), 8u) << "the first 8 of the burst; the 24th would be the next";
    char first[160];
    snprintf(first, sizeof first, "[vcring] DEFERRED %08X (ring=24/24 queued=1) - the .con request for this vehicle is already in flight",
             Vehicle(25));
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], first);
    for (int n = 1; n <= 40; ++n) {
        ASSERT_EQ(PopAndRefill(q, r, 24), Vehicle(n)) << "the scripts take vehicle " << n;
        EXPECT_LE(RingOccupancy(r.head, r.tail), 24);
    }
    EXPECT_EQ(RingOccupancy(r.head, r.tail), 0);
    EXPECT_EQ(r.Count("[vcring] burst drained: "), 1u);
    EXPECT_EQ(r.lines.back(), "[vcring] burst drained: 16 deferred total, peak queue 16");
    EXPECT_EQ(q.totalDeferred, 16);
    EXPECT_EQ(q.burstDeferred, 0) << "the burst's counters start again";
}

TEST(VehicleRing, TheDeferredLinesAreTheFirstEightThenEverySixteenthAfterThem)
{
    RingQueue q;
    MemoryRing r;
    for (int n = 1; n <= 24 + 41; ++n) Push(q, r, kRing, Vehicle(n), 24);
    // 41 deferred: 1..8, 24, 40
    EXPECT_EQ(r.Count("[vcring] DEFERRED "), 10u);
    EXPECT_NE(r.lines.back().find("queued=40)"), std::string::npos) << r.lines.back();
}

TEST(VehicleRing, AFullQueueLetsTheRingTakeThePushAndSaysSoOnce)
{
    RingQueue q;
    MemoryRing r;
    for (int n = 1; n <= 24 + 64; ++n) Push(q, r, kRing, Vehicle(n), 24);
    EXPECT_EQ(q.count, 64);
    EXPECT_EQ(RingOccupancy(r.head, r.tail), 24);
    Push(q, r, kRing, Vehicle(89), 24);
    Push(q, r, kRing, Vehicle(90), 24);
    EXPECT_EQ(RingOccupancy(r.head, r.tail), 26) << "the host's ring took both";
    EXPECT_EQ(r.slots[24], Vehicle(89));
    EXPECT_EQ(r.slots[25], Vehicle(90));
    EXPECT_EQ(q.count, 64) << "the queue never drops a vehicle";
    ASSERT_EQ(r.Count("[vcring] OVERFLOW QUEUE FULL: "), 1u);
    const std::string expected =
        "[vcring] OVERFLOW QUEUE FULL: 64 deferred and the retail ring holds 24 of 30. The next push wraps the ring, which is "
        "the crash at 0x4D9E23. Peak queue this session 64, 64 deferred in total. If you are running a total-conversion map "
        "mod, set hooks_off = Traffic,CarCost - the pool lift is sized for retail's seven separate levels.";
    EXPECT_EQ(r.Count(expected), 1u);
}

TEST(VehicleRing, AnotherRingObjectEmptiesTheQueue)
{
    RingQueue q;
    MemoryRing r, other;
    for (int n = 1; n <= 30; ++n) Push(q, r, kRing, Vehicle(n), 24);
    ASSERT_EQ(q.count, 6);
    // A new VehicleCentral: its ring starts empty and the old queue's vehicles went with the old one.
    other.tail = RingPushRule(q, other, kOtherRing, Vehicle(100), 24);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(other.slots[0], Vehicle(100));
    EXPECT_EQ(other.tail, 1);
    other.Pop();
    RingRefillRule(q, other, kOtherRing, 24);
    EXPECT_EQ(other.tail, 1) << "nothing of the old queue enters the new ring";
    EXPECT_EQ(other.Count("[vcring] burst drained"), 0u);
}

TEST(VehicleRing, ARefillThatMeetsAFilledTailSlotStopsWithItsLine)
{
    RingQueue q;
    MemoryRing r;
    for (int n = 1; n <= 26; ++n) Push(q, r, kRing, Vehicle(n), 24);
    r.Pop();
    r.slots[24] = 0xDEAD0000;  // someone else's store at the tail
    RingRefillRule(q, r, kRing, 24);
    EXPECT_EQ(r.lines.back(), "[vcring] refill ABORT: tail slot 24 not free (DEAD0000)");
    EXPECT_EQ(q.count, 2) << "the queue keeps its vehicles";
    EXPECT_EQ(r.tail, 24);
}

TEST(VehicleRing, TheRingWrapsRoundItsThirtySlotsUnderTheCap)
{
    // Pushes and pops across the end of the slots: the indices stay within 0..29 and in order.
    RingQueue q;
    MemoryRing r;
    r.head = r.tail = 27;
    for (int n = 1; n <= 28; ++n) Push(q, r, kRing, Vehicle(n), 24);
    EXPECT_EQ(q.count, 4);
    for (int n = 1; n <= 28; ++n) ASSERT_EQ(PopAndRefill(q, r, 24), Vehicle(n));
    EXPECT_EQ(r.head, r.tail);
    EXPECT_EQ(r.tail, (27 + 28) % 30);
}

}  // namespace
