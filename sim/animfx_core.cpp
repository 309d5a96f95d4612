// The animation census's tables, counts and window lines (see animfx_core.h).
#include "sim/animfx_core.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// Linear probing that wraps at the end of the table: from home 127 the next slot tried is 0.
// Entries are not removed, so the first free slot proves the object is absent. That slot is handed
// out without being claimed; until the caller publishes the key, a second search for the same
// object gets it again as new.
template <class Entry>
Entry* Find(Entry (&table)[kAnimCensusSlots], std::atomic<uint32_t> Entry::*key, uint32_t object, bool* isNew)
{
    *isNew = false;
    // A free slot holds 0, so a null object would otherwise match one and pass for a known entry.
    if (object == 0) return nullptr;
    const int home = AnimCensusHome(object);
    for (int probe = 0; probe < kAnimCensusSlots; ++probe) {
        Entry& e = table[(home + probe) % kAnimCensusSlots];
        const uint32_t held = (e.*key).load(std::memory_order_acquire);
        if (held == object) return &e;
        if (held == 0) {
            *isNew = true;
            return &e;
        }
    }
    return nullptr;
}

// Adds `value` to an atomic double: the poll may exchange it meanwhile.
void AddTo(std::atomic<double>& sum, double value)
{
    double old = sum.load(std::memory_order_relaxed);
    // A failed exchange reloads `old` with the current value, so the addition is redone on what
    // the poll left there.
    while (!sum.compare_exchange_weak(old, old + value)) {
    }
}

// Stops as soon as the held value is no greater than `value`, whether this call or an earlier one
// put it there. A NaN fails the comparison and is not stored.
void Lower(std::atomic<float>& held, float value)
{
    float old = held.load(std::memory_order_relaxed);
    while (value < old && !held.compare_exchange_weak(old, value)) {
    }
}

void Raise(std::atomic<float>& held, float value)
{
    float old = held.load(std::memory_order_relaxed);
    while (value > old && !held.compare_exchange_weak(old, value)) {
    }
}

std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...)
{
    // A longer line is cut at 255 characters, still terminated.
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace

int AnimCensusHome(uint32_t address)
{
    // Dropping the low four bits keeps aligned addresses from crowding a few homes: 0x12345670
    // gives 0x1234567, whose low seven bits are 0x67, slot 103.
    return static_cast<int>((address >> 4) & 127);
}

AnimEntityEntry* AnimFindEntity(AnimCensus& c, uint32_t entity, bool* isNew)
{
    return Find(c.entities, &AnimEntityEntry::entity, entity, isNew);
}

void AnimPublishEntity(AnimEntityEntry& e, uint32_t entity)
{
    // Pairs with the acquire loads in Find and the poll; the plain fields must be written before
    // this, as nothing else orders them for the other thread.
    e.entity.store(entity, std::memory_order_release);
}

ParticleSystemEntry* AnimFindSystem(AnimCensus& c, uint32_t system, bool* isNew)
{
    ParticleSystemEntry* e = Find(c.systems, &ParticleSystemEntry::system, system, isNew);
    if (e && *isNew) {
        // These starts lie beyond ordinary steps, so the first step counted becomes both the
        // minimum and the maximum.
        e->minStep.store(kParticleStepMinStart);
        e->maxStep.store(kParticleStepMaxStart);
    }
    return e;
}

void AnimPublishSystem(ParticleSystemEntry& e, uint32_t system)
{
    e.system.store(system, std::memory_order_release);
}

float AnimParticleBoxMagnitude(const float box[6])
{
    float largest = 0;
    // fmax returns the other operand when one is NaN, so a NaN component is passed over.
    for (int i = 0; i < 6; ++i) largest = std::fmax(largest, std::fabs(box[i]));
    return largest;
}

// The counts are added in the order calls, sum, advanced; the poll takes them in the opposite
// order, so a window never holds an advance or a step of a call it did not count.
void AnimCountEntityCall(AnimEntityEntry& e, float stepSeconds, const AnimEntityReading& r)
{
    e.calls.fetch_add(1);
    AddTo(e.sumMs, static_cast<double>(stepSeconds) * 1000.0);
    if (r.advanceRead && r.advance != 0) e.advanced.fetch_add(1);
    e.flags.store(r.flags, std::memory_order_relaxed);
    e.hasParticleBox.store(r.hasParticleBox ? 1 : 0, std::memory_order_relaxed);
    // When the box cannot be read, the magnitude of the last good read stays.
    if (r.hasParticleBox && r.boxRead) e.particleBox.store(AnimParticleBoxMagnitude(r.box), std::memory_order_relaxed);
}

void AnimCountSystemCall(ParticleSystemEntry& e, float stepMs, bool carried)
{
    e.calls.fetch_add(1);
    AddTo(e.sumMs, static_cast<double>(stepMs));
    Lower(e.minStep, stepMs);
    Raise(e.maxStep, stepMs);
    if (carried) e.carried.fetch_add(1);
}

bool AnimCensusPoll(AnimCensus& c, uint32_t nowMs, std::vector<std::string>* lines)
{
    if (!c.windowStarted) {
        c.windowStarted = true;
        // Calls counted before this first pass are kept and go into the first window's lines.
        c.windowStartMs = nowMs;
        return false;
    }
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFF00 to 0x00000700 gives
    // 0x800, 2048 ms.
    const uint32_t elapsed = nowMs - c.windowStartMs;
    if (elapsed < kAnimCensusWindowMs) return false;

    int counted = 0, throttled = 0;
    for (AnimEntityEntry& e : c.entities) {
        if (e.entity.load(std::memory_order_acquire) == 0) continue;
        // Besides skipping idle entities, this keeps `calls` above zero for the divisions below,
        // since only the poll resets it.
        if (e.calls.load() == 0) continue;
        const uint32_t advanced = e.advanced.exchange(0);
        const double sum = e.sumMs.exchange(0);
        const uint32_t calls = e.calls.exchange(0);
        counted += 1;
        const double pct = static_cast<double>(advanced) * 100.0 / calls;
        // 17 advances in 120 calls are 14% and count as throttled; 60 in 120 are exactly 50% and
        // do not.
        if (pct < 50) throttled += 1;
        // Entities without a particle box get no line of their own but are already in the
        // summary's totals.
        if (!e.hasParticleBox.load(std::memory_order_relaxed)) continue;
        const uint8_t flags = e.flags.load(std::memory_order_relaxed);
        lines->push_back(Line("[anim] uid=%08X idx=%u  calls=%u advanced=%u (%.0f%%)  mean dt=%.2f ms  vis=%d play=%d  "
                              "pbox|max|=%.0f",
                              e.uid, e.idx, calls, advanced, pct, sum / calls, flags & 1, (flags >> 1) & 1,
                              static_cast<double>(e.particleBox.load(std::memory_order_relaxed))));
    }
    if (counted > 0)
        lines->push_back(Line("[anim] %d anim entities this window, %d of them advancing on fewer than half their calls "
                              "(i.e. throttled).",
                              counted, throttled));

    // Rates use the time really elapsed, not the nominal window: 150 calls in 2500 ms are 60/s.
    const double seconds = elapsed / 1000.0;
    for (ParticleSystemEntry& e : c.systems) {
        if (e.system.load(std::memory_order_acquire) == 0) continue;
        const uint32_t carried = e.carried.exchange(0);
        const double sum = e.sumMs.exchange(0);
        const uint32_t calls = e.calls.exchange(0);
        // The counts are already taken here, so a quiet system's few calls are dropped, not added
        // to its next window. It also keeps zero out of the divisions below.
        if (calls < kParticleLineMinCalls) continue;
        const float lo = e.minStep.exchange(kParticleStepMinStart);
        const float hi = e.maxStep.exchange(kParticleStepMaxStart);
        lines->push_back(Line("[ps] uid=%08X fac=%08X  %.0f/s  dt mean=%.2f min=%.2f max=%.2f ms  carried=%u (%.0f%%)",
                              e.uid, e.fac, calls / seconds, sum / calls, static_cast<double>(lo),
                              static_cast<double>(hi), carried, static_cast<double>(carried) * 100.0 / calls));
    }
    // Restarting from now, not from the old start plus 2000 ms, means a late pass is not followed
    // by a shortened window.
    c.windowStartMs = nowMs;
    return true;
}
