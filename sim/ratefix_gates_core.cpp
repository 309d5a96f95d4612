/*
 * Turns the step and beat counters of a StepBeat into per-object decisions: hold a rest test, drop
 * a repeated hit, skip an AI update, or scale a speed, fade or icon time to the real step. The
 * caller owns each table and passes it in, and the beat is only read. Most functions fall back to
 * the host's own value or behaviour when their gate is off or no slot can be had. Slot ages are
 * differences of begin counts, and the acceleration walk treats a car as continuous only if it was
 * also seen at the previous begin.
 */
#include "sim/ratefix_gates_core.h"

#include <cmath>

namespace {

// The entry whose key matches, else the first free one in table order, else null.
template <class Slot, class Free>
Slot* FindOrFree(Slot* slots, int count, uint32_t Slot::*key, uint32_t wanted, Free isFree)
{
    // The whole table is searched for the key before a free entry is considered. Reclaimed entries
    // leave gaps, so a single pass could stop at a gap ahead of the match and give one object two
    // entries.
    for (int i = 0; i < count; ++i)
        if (slots[i].*key == wanted) return &slots[i];
    for (int i = 0; i < count; ++i)
        if (isFree(slots[i])) return &slots[i];
    return nullptr;
}

}  // namespace

bool RestSample(RestSampler& sampler, const StepBeat& beat, bool installed, uint32_t key)
{
    if (!installed || !InCorrectedStep(beat)) return false;
    RestSampleSlot* slot = FindOrFree(sampler.slots, RestSampler::kSlots, &RestSampleSlot::key, key,
                                      [&](const RestSampleSlot& s) {
                                          return s.key == 0 || beat.beginCount - s.lastBegin > RestSampler::kReclaimBegins;
                                      });
    // With the table full the test is not held, so it samples on this step as it would without the
    // table.
    if (!slot) {
        sampler.noSlot += 1;
        return false;
    }
    if (slot->key != key) *slot = RestSampleSlot{key, beat.beginCount, 0};
    bool held = false;
    // The first call in a beat stores the beat count and returns false; later calls with the same
    // count return true until the count moves on.
    if (slot->beat == beat.beatCount) {
        sampler.held += 1;
        held = true;
    } else {
        sampler.samples += 1;
        slot->beat = beat.beatCount;
    }
    // Held calls refresh the age too, so a key still in use is not reclaimed.
    slot->lastBegin = beat.beginCount;
    return held;
}

void AccelWindowReset(AccelWindow& window)
{
    window.windowMs = 0;
    window.runningMs = 0;
}

void RateFixAccelWalk(AccelWindow& window, const StepBeat& beat, HostMemory& host, uint32_t stepMs, bool isBeat)
{
    // The window closes before this step's time is added, so the beat step belongs to the new
    // window. With 4 ms steps and a beat on every fourth, windowMs becomes 16.
    if (isBeat) {
        window.windowMs = window.runningMs;
        window.runningMs = 0;
    }
    window.runningMs += static_cast<double>(stepMs);

    uint32_t cars[kCentralCarCount];
    const int n = CentralVehicles(host, cars);
    for (int c = 0; c < n; ++c) {
        const uint32_t car = cars[c];
        float speed, heading[3], velocity[3];
        // A car that cannot be read keeps its old lastBegin, so its next readable step counts as a
        // break.
        if (!host.Get(car + kVehicleSpeed, &speed) || !host.Get(car + kVehicleHeading, &heading) ||
            !host.Get(car + kVehicleVelocity, &velocity))
            continue;
        // The stored speed has its sign replaced: positive only when the car moves along its
        // heading.
        const float dot = heading[0] * velocity[0] + heading[1] * velocity[1] + heading[2] * velocity[2];
        const float s = dot > 0 ? speed : -speed;

        AccelWindowSlot* slot = FindOrFree(window.slots, AccelWindow::kSlots, &AccelWindowSlot::car, car,
                                           [&](const AccelWindowSlot& e) {
                                               return e.car == 0 || beat.beginCount - e.lastBegin > AccelWindow::kReclaimBegins;
                                           });
        if (!slot) continue;
        // A lastBegin two begins back makes the continuity test below fail, so a new car first
        // records a start speed and writes nothing.
        if (slot->car != car) *slot = AccelWindowSlot{car, beat.beginCount - 2, 0, 0, 0};
        const bool continuous = slot->lastBegin == beat.beginCount - 1;
        if (isBeat || !continuous) {
            // A change is usable only if the car was also seen at the previous begin. The length
            // test also keeps the division below away from a zero window.
            slot->valid = continuous && window.windowMs > 1.0;
            slot->change = s - slot->startSpeed;
            slot->startSpeed = s;
        }
        slot->lastBegin = beat.beginCount;
        if (!slot->valid) continue;
        // The window's change is shared out by step length. With a 4 ms step, a 16 ms window and a
        // change of 0.8, the speed before is s - 0.2.
        const float before = static_cast<float>(s - (static_cast<double>(stepMs) / window.windowMs) * slot->change);
        if (host.Put(car + kVehicleSpeedBefore, before)) window.readings += 1;
    }
}

bool PedHitCounts(PedHitWindow& window, const StepBeat& beat, const RateFixGates& gates, uint32_t key)
{
    if (!gates.pedHitGate) {
        window.added += 1;
        return true;
    }
    for (PedHitSlot& s : window.slots) {
        if (s.key != key) continue;
        const double since = beat.fastMs - s.time;
        // A dropped hit leaves the stored time alone, so the 16 ms run from the last counted hit:
        // hits at 0, 10 and 17 ms are counted, dropped, counted. A clock that has gone back counts
        // the hit.
        if (since < 16.0 && beat.fastMs >= s.time) {
            window.dropped += 1;
            return false;
        }
        s.time = beat.fastMs;
        window.added += 1;
        return true;
    }
    // A new key overwrites the oldest insertion, whatever its age.
    window.slots[window.next] = PedHitSlot{key, beat.fastMs};
    window.next = (window.next + 1) % PedHitWindow::kSlots;
    window.added += 1;
    return true;
}

float RateFixIconElapsed(IconClock& clock, const StepBeat& beat, bool installed, uint32_t key, uint32_t ms)
{
    if (!installed || !InCorrectedStep(beat)) return static_cast<float>(ms);
    double result = kIconFrameMs;
    IconClockSlot* slot = nullptr;
    for (IconClockSlot& s : clock.slots)
        if (s.key == key) slot = &s;
    if (slot) {
        const double d = beat.simMs - slot->simMs;
        // A gap of 8 ms is returned as 8; one of 250 ms, or a clock that ran backwards, gives one
        // 60 Hz frame instead of a jump.
        if (d > 0 && d <= 100) result = d;
    } else {
        slot = &clock.slots[clock.next];
        clock.next = (clock.next + 1) % IconClock::kSlots;
        slot->key = key;
    }
    slot->simMs = beat.simMs;
    clock.advances += 1;
    return static_cast<float>(result);
}

int32_t RoofFadeStep(RoofFade& fade, bool solidRoof, uint32_t object, int32_t current, int32_t target,
                     double nowSeconds)
{
    if (solidRoof) target = 255;
    if (current == target) return current;
    // The mask works only while kSlots is a power of two. Objects that share a slot evict each
    // other, losing the carry and starting again with a 1/60 s step.
    RoofFadeSlot& slot = fade.slots[(object >> 4) & (RoofFade::kSlots - 1)];
    double dt;
    if (slot.object != object) {
        slot.object = object;
        slot.carry = 0;
        dt = 1.0 / 60.0;
    } else {
        dt = nowSeconds - slot.lastSeconds;
        // No time is stored while the alpha rests at its target, so a fade starting after a long
        // rest would otherwise jump by the whole idle time.
        if (!(dt > 0 && dt < 0.25)) dt = 1.0 / 60.0;
    }
    // At 144 frames a second each frame adds about 0.417 units, so the alpha first moves on the
    // third frame: 1.25 gives one unit and carries 0.25.
    const double units = dt * 60.0 + slot.carry;
    const double whole = std::floor(units);
    slot.carry = units - whole;
    slot.lastSeconds = nowSeconds;
    fade.updates += 1;
    const int32_t n = static_cast<int32_t>(whole);
    if (current > target) return current - n > target ? current - n : target;
    return current + n < target ? current + n : target;
}

bool TrafficSmoothPosition(TrafficSmoothing& counts, const StepBeat& beat, bool installed, bool inLoop,
                           HostMemory& host, uint32_t car, const float stackPoint[3], float out[3])
{
    if (!installed || !inLoop || !beat.inStep) return false;
    uint32_t n = 0;
    if (!host.Get(car + kTrafficHistoryCount, &n)) return false;
    // The count is used as an index below, so it must stay within 0 to 65.
    if (n > kTrafficHistoryEntries - 1) {
        counts.leftToGame += 1;
        return false;
    }
    // The history is a ring: the entry before 0 is 65.
    const uint32_t prevIndex = n == 0 ? kTrafficHistoryEntries - 1 : n - 1;
    float cur[3], prev[3], base[3], entryTime;
    if (!host.Get(car + kTrafficHistory + 12 * n, &cur) || !host.Get(car + kTrafficHistory + 12 * prevIndex, &prev) ||
        !host.Get(car + kTrafficPosition, &base) || !host.Get(car + kTrafficEntryTime, &entryTime))
        return false;
    float f = entryTime / kTrafficEntrySeconds;
    if (!(f > 0)) f = 0;  // a time that is not a number takes none of the entry
    if (f > 1) f = 1;
    float d[3];
    float d2 = 0;
    for (int i = 0; i < 3; ++i) {
        // As f goes from 0 to 1 the offset moves from (stackPoint - prev) / 66 to (stackPoint -
        // cur) / 66. On one axis, cur 0, prev 6.6, stackPoint 13.2 and f 0.5 give 9.9 / 66 = 0.15.
        d[i] = ((prev[i] - cur[i]) * f + (stackPoint[i] - prev[i])) / kTrafficHistoryEntries;
        d2 += d[i] * d[i];
    }
    // Offsets of 0.25 or longer are refused, and the negated test refuses one that is not a number
    // as well.
    if (!(d2 < 0.0625f)) {
        counts.leftToGame += 1;
        return false;
    }
    for (int i = 0; i < 3; ++i) out[i] = base[i] + d[i];
    counts.smoothed += 1;
    return true;
}

bool TrafficSpeedApplies(const StepBeat& beat, bool installed)
{
    return installed && InCorrectedStep(beat);
}

float TrafficSpeed(TrafficSpeeds& speeds, const StepBeat& beat, bool installed, uint32_t car, float distance,
                   float time)
{
    const float plain = time > 0 ? distance / time : 0.0f;
    if (!TrafficSpeedApplies(beat, installed)) return plain;
    TrafficSpeedSlot* slot = FindOrFree(speeds.slots, TrafficSpeeds::kSlots, &TrafficSpeedSlot::car, car,
                                        [&](const TrafficSpeedSlot& s) {
                                            return s.car == 0 || beat.beginCount - s.lastBegin > TrafficSpeeds::kReclaimBegins;
                                        });
    if (!slot) return plain;
    if (slot->car != car) *slot = TrafficSpeedSlot{car, beat.beginCount, {}, {}, 0};
    // After a gap of more than two begins the old steps no longer describe the present motion, so
    // the sum starts afresh.
    if (beat.beginCount - slot->lastBegin > 2) slot->count = 0;
    slot->lastBegin = beat.beginCount;
    slot->count = slot->count + 1 < 4 ? slot->count + 1 : 4;
    // Shifted from the oldest end, so no value is overwritten before it is copied.
    for (int i = 3; i > 0; --i) {
        slot->distance[i] = slot->distance[i - 1];
        slot->time[i] = slot->time[i - 1];
    }
    slot->distance[0] = distance;
    slot->time[0] = time;
    float distanceSum = 0, timeSum = 0;
    for (uint32_t i = 0; i < slot->count; ++i) {
        distanceSum += slot->distance[i];
        timeSum += slot->time[i];
    }
    if (distance == 0 && distanceSum > 0) speeds.notMoved += 1;
    speeds.speeds += 1;
    // Dividing the sums smooths steps in which the car did not move: distances 0, 0.3, 0, 0.3 over
    // 0.005 s each give 0.6 / 0.02 = 30, where this step alone gives 0.
    return timeSum > 0 ? distanceSum / timeSum : plain;
}

AiStep RateFixAiStep(const StepBeat& beat, const RateFixGates& gates)
{
    if (!gates.aiGate) return AiStep::Run;
    const bool endsItsWindow = beat.beat && beat.remainingSeconds == 0;
    // In a window of four steps the beat step skips, the next one runs and the other two skip.
    // That single run stands for the whole window, hence the 1/60 s step time.
    return beat.firstAfterBeat || endsItsWindow ? AiStep::RunSixtieth : AiStep::Skip;
}
