/*
 * Arithmetic and yes/no decisions over values the caller passes in: no host memory is read or
 * written here, and the only state that lasts between calls is the caller's QuietCount.
 */
#include "world/caps_core.h"

#include "core/plausible.h"

ClipGatePlan PlanClipGate(int32_t clipSoundLimit, bool limitsCensus)
{
    const bool raise = clipSoundLimit > kClipSoundsShipped;
    return {raise || limitsCensus, raise, static_cast<uint8_t>(raise ? clipSoundLimit : kClipSoundsShipped)};
}

bool StepQuietCount(QuietCount& q, unsigned long now)
{
    if (now != q.seen) {
        q.seen = now;
        q.quietFrames = 0;
        return false;
    }
    // `warned` starts at 0, so a count that has not yet left zero ends here.
    if (now == q.warned) return false;
    if (++q.quietFrames < kQuietFrames) return false;
    q.warned = now;
    return true;
}

bool RefusalWarningDue(unsigned long previous, unsigned long now)
{
    return now != previous && (previous == 0 || now >= 2 * previous);
}

uint32_t CoinOperandValue(uint32_t coins, CoinOperandKind kind)
{
    switch (kind) {
    case CoinOperandKind::Coins: return coins;
    case CoinOperandKind::Bytes: return coins * kCoinBytes;
    case CoinOperandKind::BytesAndFixed: return coins * kCoinBytes + 132;
    }
    return coins;
}

uint8_t ImulModRm(unsigned reg)
{
    // 0xC0 selects register operands and the number fills both fields: EDX (2) gives 0xC0 | 0x10 |
    // 2 = 0xD2.
    return static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (reg & 7));
}

uint32_t QueueRebaseDelta(uint32_t array, uint32_t manager)
{
    return array - (manager + 4);
}

bool QueueRelocationDue(int32_t loadingQueue, bool attempted, const QueueReading& r)
{
    // The cast keeps the compare signed, so a negative setting cannot pass as a huge one.
    return loadingQueue > static_cast<int32_t>(kQueueShipped) && !attempted && IsPlausibleAboveImageBase(r.manager) &&
           r.readable && r.loading == 0 && r.head == r.tail;
}
