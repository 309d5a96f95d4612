/*
 * Answers each read without waiting, from what the same position in the frame's read order last
 * showed. The frame tick restarts that order, and each read takes the next slot, collects its late
 * answers, then asks its own query and holds it if unanswered. Each held query carries one
 * reference, given back when it is collected, expired, evicted or released with the rest. The
 * state has no lock, so calls must not overlap.
 */
#include "render/fixes/flarefix_core.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kNotReady = 1;

// Drops entry i of the slot, the later ones closing up in their order.
void Remove(FlareSlot& slot, int i)
{
    for (int k = i + 1; k < slot.count; ++k) slot.held[k - 1] = slot.held[k];
    --slot.count;
    slot.held[slot.count] = {};
}

// The slot's held queries asked again without a flush, in order: answers become the slot's
// visibility, failures and the expired are let go, the rest kept.
void Collect(FlareState& s, FlareSlot& slot, const FlareQueryOps& ops)
{
    // No step forward after a removal, since the next entry has moved into place i. Entries run
    // oldest first, so the newest answer is the one that stays in `last`.
    for (int i = 0; i < slot.count;) {
        FlareHeld& h = slot.held[i];
        uint32_t answer = 0;
        const int32_t hr = ops.ask(h.query, &answer, ops.context);
        if (hr == kOk) {
            slot.last = answer;
            slot.known = true;
            ++s.counters.lateCollected;
        } else if (hr != kNotReady) {
            // A failed query is dropped without touching the last known visibility.
            ++s.counters.errors;
        } else if (s.frame - h.frame <= kFlareHoldFrames) {
            // Unsigned subtraction stays right when the frame number wraps. A query held at frame
            // 100 is kept through 160 and dropped at 161.
            ++i;
            continue;
        } else {
            ++s.counters.expired;
        }
        ops.release(h.query, ops.context);
        Remove(slot, i);
    }
}

}  // namespace

bool FlareIsHeld(const FlareState& s, const void* query)
{
    for (const FlareSlot& slot : s.slots)
        for (int i = 0; i < slot.count; ++i)
            if (slot.held[i].query == query) return true;
    return false;
}

FlareVerdict FlareRead(FlareState& s, const FlareQueryOps& ops, void* query, uint32_t* data, int32_t* result)
{
    // Comes before any counting or slot use, so a read that causes the stand-down is not in
    // `reads` and takes no slot.
    if (FlareIsHeld(s, query)) {
        FlareReleaseHeld(s, ops);
        return FlareVerdict::kStandDown;
    }
    ++s.counters.reads;
    if (s.readIndex >= kFlareSlots) {
        ++s.counters.beyond;
        return FlareVerdict::kPassThrough;
    }
    FlareSlot& slot = s.slots[s.readIndex++];
    // Collecting first lets an answer that has just arrived serve this very read.
    Collect(s, slot, ops);

    uint32_t answer = 0;
    const int32_t hr = ops.ask(query, &answer, ops.context);
    if (hr == kOk) {
        ++s.counters.alreadyAnswered;
        slot.last = answer;
        slot.known = true;
        *data = answer;
        *result = kOk;
        return FlareVerdict::kAnswered;
    }
    if (hr != kNotReady) {
        // The failure code itself is the answer, and the caller's data stays unwritten.
        ++s.counters.errors;
        *result = hr;
        return FlareVerdict::kAnswered;
    }
    // With four held, the oldest goes, the others close up and the new query takes index 3.
    if (slot.count == kFlareHeldPerSlot) {
        ops.release(slot.held[0].query, ops.context);
        Remove(slot, 0);
        ++s.counters.evicted;
    }
    // Our own reference keeps the query alive for later asking even if the caller releases it
    // straight after this read.
    ops.addRef(query, ops.context);
    slot.held[slot.count++] = {query, s.frame};
    ++s.counters.fromEarlierFrame;
    if (slot.known) {
        *data = slot.last;
    } else {
        *data = 0;
        ++s.counters.beforeAnyResult;
    }
    *result = kOk;
    return FlareVerdict::kAnswered;
}

void FlareReleaseHeld(FlareState& s, const FlareQueryOps& ops)
{
    for (FlareSlot& slot : s.slots) {
        for (int i = 0; i < slot.count; ++i) ops.release(slot.held[i].query, ops.context);
        // Counters, frame number and read index stay, so a release in mid-frame doesn't restart
        // the read order. A second call finds nothing to release.
        slot = {};
    }
}

void FlareFrameTick(FlareState& s)
{
    ++s.frame;
    s.readIndex = 0;
}

int FlareHeldCount(const FlareState& s)
{
    int n = 0;
    for (const FlareSlot& slot : s.slots) n += slot.count;
    return n;
}

int FormatFlareFixReport(char* out, size_t size, const FlareCounters& c, bool stoodDown)
{
    const int n = snprintf(out, size,
                           "[flarefix] %s%" PRIu64 " lens-flare occlusion read(s): %" PRIu64 " already answered, %" PRIu64
                           " answered from an earlier frame (%" PRIu64 " before any result existed), %" PRIu64
                           " late answers collected, %" PRIu64 " expired, %" PRIu64 " evicted, %" PRIu64
                           " error(s), %" PRIu64 " beyond %d slots left to block.",
                           stoodDown ? "(stood down mid-session, see above) " : "", c.reads, c.alreadyAnswered,
                           c.fromEarlierFrame, c.beforeAnyResult, c.lateCollected, c.expired, c.evicted, c.errors,
                           c.beyond, kFlareSlots);
    // snprintf returns the full length without the terminator, so 511 fits a 512-byte buffer and
    // 512 counts as cut.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}
