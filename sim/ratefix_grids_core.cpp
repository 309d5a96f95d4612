/*
 * Holds suspension forces, grip states, car collisions, wheel contacts and rebounds to a 60 Hz
 * beat while the host runs shorter steps: a beat step lets the host compute and samples the
 * result, the steps between reuse that sample or hold changes back. StepBeat's counters show
 * whether a sample belongs to the current window and whether a car was seen on the previous step.
 * Within a step the grip walk has to come before the wheel call, and the suspension call before
 * the integration call. The suspension and wheel holds share one SuspGrid slot per car.
 */
#include "sim/ratefix_grids_core.h"

#include <cmath>

namespace {

// The Vehicle of a physics car object with its four wheels, each pointing back at it.
bool ReadWheels(HostMemory& host, uint32_t vehicle, uint32_t (&wheels)[4])
{
    if (!host.Get(vehicle + kVehicleWheels, &wheels)) return false;
    for (uint32_t w : wheels) {
        uint32_t back = 0;
        // A wheel that does not point back at this vehicle means the offsets do not fit the
        // object, so the callers give up before using any of the four addresses.
        if (w < kLowestObject || !host.Get(w + kWheelVehicle, &back) || back != vehicle) return false;
    }
    return true;
}

// The force offsets fit only a body with this method table; a null body or another kind is turned
// away before its fields are touched.
bool BodyIsRigid(HostMemory& host, uint32_t body)
{
    uint32_t vtable = 0;
    return body && host.Get(body, &vtable) && vtable == kBodyVtable;
}

// With create set, the slot returned may be empty or still belong to a vehicle not walked for a
// while. The caller must compare its vehicle and restart it, as RateFixGripWalk does.
GripGridSlot* FindGripSlot(GripGrid& grid, const StepBeat& beat, uint32_t vehicle, bool create)
{
    for (GripGridSlot& s : grid.slots)
        if (s.vehicle == vehicle) return &s;
    if (!create) return nullptr;
    for (GripGridSlot& s : grid.slots)
        if (s.vehicle == 0 || beat.walkCount - s.lastWalk > GripGrid::kReclaimWalks) return &s;
    return nullptr;
}

}  // namespace

// Unlike FindGripSlot, this clears a claimed slot itself, so no sample of the former car survives.
// A car not stamped for more than kReclaimBeats beats can lose its slot. firstFull is set once per
// grid, whichever caller meets the full table first, so the log line does not repeat.
SuspGridSlot* FindSuspGridSlot(SuspGrid& grid, const StepBeat& beat, uint32_t key, bool create, bool* firstFull)
{
    for (SuspGridSlot& s : grid.slots)
        if (s.key == key) return &s;
    if (!create) return nullptr;
    for (SuspGridSlot& s : grid.slots) {
        if (s.key != 0 && beat.beatCount - s.lastBeat <= SuspGrid::kReclaimBeats) continue;
        s = SuspGridSlot{};
        s.key = key;
        s.lastBeat = beat.beatCount;
        return &s;
    }
    if (!grid.fullSeen) {
        grid.fullSeen = 1;
        if (firstFull) *firstFull = true;
    }
    return nullptr;
}

void SuspGridIntegration(SuspGrid& grid, const StepBeat& beat, bool installed, uint32_t key, uint32_t body,
                         bool* firstFull)
{
    if (!installed || !beat.stepActive) return;
    SuspGridSlot* slot = FindSuspGridSlot(grid, beat, key, true, firstFull);
    if (!slot) {
        grid.noSlot += 1;
        return;
    }
    // Forces and contacts sampled with another body must not be applied to this one; zeroing the
    // marks stops them matching the current beat.
    if (slot->body != body) {
        slot->sampleBeat = 0;
        slot->snapshotBeat = 0;
    }
    slot->lastBeat = beat.beatCount;
    slot->body = body;
    // SuspGridBefore runs earlier in the step and expects this to be the previous step's count,
    // which proves the car was integrated without a gap.
    slot->lastBegin = beat.beginCount;
}

// Held makes the stub skip the host's suspension call; Run lets it go ahead. On a beat the six
// force values are saved first, so that SuspGridAfter can find the suspension's share by
// subtraction.
SuspStep SuspGridBefore(SuspGrid& grid, const StepBeat& beat, bool live, HostMemory& host, uint32_t key)
{
    grid.sampling = 0;
    if (!beat.stepActive || !live) return SuspStep::Run;
    SuspGridSlot* slot = FindSuspGridSlot(grid, beat, key, false, nullptr);
    if (!slot || !BodyIsRigid(host, slot->body)) return SuspStep::Run;
    float forces[6];
    if (beat.beat) {
        if (!host.Get(slot->body + kBodyForces, &forces)) return SuspStep::Run;
        for (int i = 0; i < 6; ++i) grid.before[i] = forces[i];
        grid.sampling = 1;
        grid.samplingSlot = static_cast<int>(slot - grid.slots);
        return SuspStep::Run;
    }
    // The deltas are added to whatever the body has gathered so far, not written over it. If the
    // beat's call raised a value from 100 to 130, the delta is 30, and a held step that starts at
    // 80 gets 110.
    if (slot->lastBegin == beat.beginCount - 1 && slot->sampleBeat == beat.beatCount &&
        host.Get(slot->body + kBodyForces, &forces)) {
        for (int i = 0; i < 6; ++i) forces[i] += slot->deltas[i];
        const uint8_t one = 1;
        if (host.Put(slot->body + kBodyForces, forces) && host.Put(slot->body + kBodyHeld, one)) {
            grid.heldSteps += 1;
            return SuspStep::Held;
        }
    }
    grid.noSample += 1;
    return SuspStep::Run;
}

void SuspGridAfter(SuspGrid& grid, const StepBeat& beat, HostMemory& host, uint32_t key)
{
    if (!grid.sampling) return;
    SuspGridSlot& slot = grid.slots[grid.samplingSlot];
    // The before values are one buffer shared by all cars, so the sample counts only for the car
    // that filled it.
    if (slot.key != key) return;
    grid.sampling = 0;
    float after[6];
    if (!host.Get(slot.body + kBodyForces, &after)) return;
    for (int i = 0; i < 6; ++i) slot.deltas[i] = after[i] - grid.before[i];
    grid.samples += 1;
    slot.sampleBeat = beat.beatCount;
}

LiftoffNote ApplyLiftoffHold(LiftoffHold& hold, const StepBeat& beat, float holdMs, HostMemory& host, BodyForce& force,
                             uint32_t key, uint32_t body)
{
    // A layout mismatch is reported once; later ones return None and still apply no force.
    const auto layoutWrong = [&] {
        if (hold.layoutSeen) return LiftoffNote::None;
        hold.layoutSeen = 1;
        return LiftoffNote::Layout;
    };
    uint32_t vehicle = 0, wheels[4];
    if (!host.Get(key + kKeyVehicle, &vehicle) || vehicle == 0 || !BodyIsRigid(host, body) ||
        !ReadWheels(host, vehicle, wheels))
        return layoutWrong();
    uint8_t contact[4];
    for (int i = 0; i < 4; ++i) {
        int32_t index = -1;
        if (!host.Get(wheels[i] + kWheelIndex, &index) || index != i || !host.Get(wheels[i] + kWheelContactA, &contact[i]))
            return layoutWrong();
    }
    float s[4], d[4][3], p[4][3];
    if (!host.Get(key + kKeySuspension, &s) || !host.Get(key + kKeyWheelDirections, &d) ||
        !host.Get(key + kKeyWheelPositions, &p))
        return layoutWrong();

    LiftoffHoldSlot* entry = nullptr;
    for (LiftoffHoldSlot& e : hold.slots)
        if (e.key == key) entry = &e;
    const float stepMs = Single(beat.stepSeconds * 1000.0f);
    for (int i = 0; i < 4; ++i) {
        if (contact[i] == 0) {
            if (!entry || !(entry->hold[i] > 0)) continue;
            // The last step pulls only for the part of it that is left. With a 10 ms hold and
            // steps of 4.167 ms the factors are 1, 1 and 0.4, which add up to 10 ms; the hold then
            // goes negative and the pull ends.
            const float f = stepMs > 0 && entry->hold[i] < stepMs ? entry->hold[i] / stepMs : 1.0f;
            const float pull[3] = {f * entry->held[i][0], f * entry->held[i][1], f * entry->held[i][2]};
            force.AddForce(body, pull, p[i]);
            entry->hold[i] -= stepMs;
            hold.pulls += 1;
            continue;
        }
        // A touching wheel whose suspension value is negative is being pulled. That force is
        // stored and its hold time restarted on each such step, so the hold runs from the last
        // pulling contact.
        const bool pulling = s[i] > -10000000.0f && s[i] < 0;
        if (!entry && !pulling) continue;
        if (!entry) {
            for (LiftoffHoldSlot& e : hold.slots) {
                // A slot is free once none of its wheels has hold time left, whatever key it still
                // carries.
                if (e.hold[0] > 0 || e.hold[1] > 0 || e.hold[2] > 0 || e.hold[3] > 0) continue;
                e = LiftoffHoldSlot{};
                e.key = key;
                entry = &e;
                break;
            }
            if (!entry) {
                if (hold.fullSeen) return LiftoffNote::None;
                hold.fullSeen = 1;
                return LiftoffNote::Full;
            }
        }
        if (pulling) {
            entry->hold[i] = holdMs;
            for (int k = 0; k < 3; ++k) entry->held[i][k] = s[i] * d[i][k];
        } else {
            entry->hold[i] = 0;
        }
    }
    return LiftoffNote::None;
}

// Between beats a changed grip state is written back to the held one. The state seen on the first
// step after a beat becomes pending and is applied at the next beat: with 0 held, a 1 on that step
// is put back to 0, and the beat then sets 1 even if the host has returned to 0 by then.
void RateFixGripWalk(GripGrid& grid, StepBeat& beat, HostMemory& host, bool isBeat)
{
    beat.walkCount += 1;
    grid.stepsSinceBeat = isBeat ? 0 : grid.stepsSinceBeat + 1;
    uint32_t cars[kCentralCarCount];
    const int n = CentralVehicles(host, cars);
    for (int c = 0; c < n; ++c) {
        const uint32_t car = cars[c];
        int32_t g = -1;
        if (!host.Get(car + kVehicleGrip, &g) || g < 0 || g > 2) continue;
        GripGridSlot* e = FindGripSlot(grid, beat, car, true);
        if (!e) {
            grid.noSlot += 1;
            continue;
        }
        if (e->vehicle != car) *e = GripGridSlot{car, g, g, g, 0, 0};
        e->lastRaw = g;
        // A car that is new or missed a walk has no usable history, so its present state is taken
        // as it is, even between beats.
        if (e->valid && e->lastWalk == beat.walkCount - 1) {
            e->lastWalk = beat.walkCount;
            if (!isBeat) {
                if (grid.stepsSinceBeat == 1) e->pending = g;
                if (g == e->held) continue;
                if (g == 2 || e->held == 2) {
                    e->held = e->pending = g;  // a change to or from state 2 passes at once
                    continue;
                }
                if (host.Put(car + kVehicleGrip, e->held)) {  // held back for the window
                    grid.heldChanges += 1;
                    // lastRaw has to match what the walk left in the car, because WheelHoldStep
                    // takes any difference from it as a state forced since the walk.
                    e->lastRaw = e->held;
                }
                continue;
            }
            if (e->pending != g && e->pending >= 0 && g != 2 && host.Put(car + kVehicleGrip, e->pending)) g = e->pending;
        } else {
            e->lastWalk = beat.walkCount;
        }
        e->held = g;
        e->pending = -1;
        e->valid = 1;
        e->lastRaw = g;
    }
}

void RebuildCarPresent(CollisionGrid& grid, HostMemory& host)
{
    for (uint8_t& p : grid.present) p = 0;
    uint32_t cars[kCentralCarCount];
    const int n = CentralVehicles(host, cars);
    for (int c = 0; c < n; ++c) {
        int32_t index = -1;
        if (host.Get(cars[c] + kVehicleIndex, &index) && index >= 0 && index < 64) grid.present[index] = 1;
    }
}

// Only cars listed by RebuildCarPresent are skipped; a pass for any other index runs on every
// step.
bool CollisionSkip(CollisionGrid& grid, const StepBeat& beat, bool live, int32_t index)
{
    if (beat.stepActive && live && !beat.beat && index >= 0 && index < 64 && grid.present[index]) {
        grid.skipped += 1;
        return true;
    }
    grid.run += 1;
    return false;
}

// Corrects a snapshot depth for the body's movement since the beat, measured along the wheel
// direction. With depth 0.10, a movement of -0.04 and c of 0.8 the result is 0.05; a movement of
// -0.10 would give -0.025 and is cut to 0. The upper limit is twice the travel. The caller must
// keep c well above zero.
float HeldWheelDepth(float depth, const float snapshotPoint[3], const float point[3], const float dir[3], float c,
                     float travel)
{
    float along = 0;
    for (int k = 0; k < 3; ++k) along += (snapshotPoint[k] - point[k]) * dir[k];
    float value = depth + along / c;
    if (value < 0) value = 0;
    if (value > 2 * travel) value = 2 * travel;
    return value;
}

void WheelHoldStep(WheelHold& hold, GripGrid& grip, SuspGrid& grid, const CollisionGrid& cars, const StepBeat& beat,
                   const WheelHoldInputs& in, HostMemory& host, uint32_t key, bool* firstFull)
{
    uint32_t vehicle = 0;
    const bool haveVehicle = host.Get(key + kKeyVehicle, &vehicle);
    if (beat.stepActive && haveVehicle && vehicle > kLowestObject && in.slipGridLive && in.slipHits) {
        GripGridSlot* e = FindGripSlot(grip, beat, vehicle, false);
        int32_t g = -1;
        // The walk has already run this step, so a state that differs from lastRaw was set after
        // it. It becomes the held state, otherwise the next walk would undo it.
        if (e && e->valid && e->lastWalk == beat.walkCount && host.Get(vehicle + kVehicleGrip, &g) && g >= 0 && g <= 2 &&
            g != e->lastRaw) {
            e->held = e->lastRaw = g;
            if (grip.stepsSinceBeat >= 1) e->pending = g;
            grip.forcedKept += 1;
        }
    }

    // Contacts need putting back only where coll_grid skips the passes between beats.
    if (!in.wheelHold || !beat.stepActive || !in.collGridLive) return;
    uint32_t wheels[4];
    int32_t index = -1;
    if (!haveVehicle || vehicle < kLowestObject || !ReadWheels(host, vehicle, wheels) ||
        !host.Get(vehicle + kVehicleIndex, &index))
        return;
    SuspGridSlot* slot = FindSuspGridSlot(grid, beat, key, true, firstFull);
    if (!slot) return;
    slot->lastBeat = beat.beatCount;
    // The old stamp is kept for the continuity test below, since the slot is stamped before any
    // early return.
    const uint32_t previousWheelBegin = slot->lastWheelBegin;
    slot->lastWheelBegin = beat.beginCount;

    if (beat.beat) {
        for (int i = 0; i < 4; ++i) {
            if (!host.Get(wheels[i] + kWheelContactA, &slot->contactA[i]) ||
                !host.Get(wheels[i] + kWheelContactB, &slot->contactB[i]) ||
                !host.Get(wheels[i] + kWheelDepth, &slot->depth[i]) ||
                !host.Get(key + kKeyWheelDirections + 12 * i, &slot->dir[i]))
                return;
        }
        if (!host.Get(vehicle + kVehicleCarContact, &slot->carContact) ||
            !host.Get(vehicle + kVehicleContactPoints, &slot->points) ||
            !host.Get(vehicle + kVehicleCarContact2, &slot->carContact2))
            return;
        hold.snapshots += 1;
        // Set last, so that a snapshot broken off by a failed read is not taken for this beat's.
        slot->snapshotBeat = beat.beatCount;
        return;
    }
    if (slot->snapshotBeat != beat.beatCount || previousWheelBegin != beat.beginCount - 1 || index < 0 || index > 63 ||
        !cars.present[index])
        return;

    float points[4][3], axis[3];
    const bool smooth = in.wheelSmooth && host.Get(vehicle + kVehicleContactPoints, &points) &&
                        host.Get(vehicle + kVehicleAxis, &axis);
    bool any = false;
    const uint8_t one = 1;
    for (int i = 0; i < 4; ++i) {
        if (!slot->contactA[i]) continue;
        float value = slot->depth[i];
        if (smooth) {
            const float* dir = slot->dir[i];
            const float c = std::fabs(axis[0] * dir[0] + axis[1] * dir[1] + axis[2] * dir[2]);
            float travel = 0;
            // When the direction is too far from the body's axis the division would blow the
            // correction up, so the snapshot depth is used unchanged.
            if (c > 0.3f && host.Get(wheels[i] + kWheelTravel, &travel) && travel > 0 && travel < 2) {
                value = HeldWheelDepth(slot->depth[i], slot->points[i], points[i], dir, c, travel);
                hold.moved += 1;
            }
        }
        host.Put(wheels[i] + kWheelContactA, one);
        if (slot->contactB[i]) host.Put(wheels[i] + kWheelContactB, one);
        float now = 0;
        // The depth is only ever raised; a deeper contact found by the host in this step stays.
        if (host.Get(wheels[i] + kWheelDepth, &now) && value > now) host.Put(wheels[i] + kWheelDepth, value);
        host.Put(key + kKeyWheelDirections + 12 * i, slot->dir[i]);
        hold.wheels += 1;
        any = true;
    }
    if (slot->carContact2) host.Put(vehicle + kVehicleCarContact2, one);
    for (int i = 0; i < 4; ++i)
        if (slot->carContact[i]) host.Put(vehicle + kVehicleCarContact + i, one);
    if (any) hold.heldSteps += 1;
}

// Adds the depth the object would still gain by the end of the window. The share grows from 0 at
// speed 0.5 to 1 at 1.5, so slow contacts are left alone and there is no jump. At speed 0.9 with
// 0.0125 s in the sum, 0.4 * 0.9 * 0.0125 adds 0.0045.
float ReboundDepth(Rebound& rebound, const StepBeat& beat, bool live, float depth, float velocity)
{
    if (!beat.stepActive || !live || !(beat.stepSeconds > 0 && beat.stepSeconds < kSixtiethSecond)) return depth;
    const float a = std::fabs(velocity);
    const float e = a - 0.5f;
    // Written as negated comparisons so that a NaN speed or depth also returns the depth
    // unchanged.
    if (!(e > 0) || !(depth > 0 && depth < 5.0f) || beat.beat) return depth;
    const float share = e < 1 ? e : 1.0f;
    rebound.rescaled += 1;
    return depth + share * a * (beat.remainingSeconds + beat.stepSeconds);
}
