#pragma once
// The bench probes' rules without Windows: the columns a step's snapshots give (velocity changes
// across the stages, the force and torque split projected on the car's axes), the table of
// props the bench car hit, what the impulse log keeps of a contact, the rows of veltra_imp.csv
// and veltra_coll.csv, what the controller getters answer, and what a force-split site holds.
#include <cstddef>
#include <cstdint>

#include "diag/bench_core.h"

// One snapshot of the body: its velocity and the vector after it (the angular velocity).
struct ProbePoint {
    bool valid;
    BenchVec vel, spin;
};
// The locomotion's force accumulator (24 bytes at +300).
struct ProbeAccumulator {
    BenchVec force, torque;
};
static_assert(sizeof(ProbeAccumulator) == 24, "the host's accumulator is six floats");

constexpr int kProbePoints = 4;  // before collision, before VehicleCentral::Update, around the integration
constexpr int kProbeSplits = 5;
constexpr uint32_t kProbeOwner = 128;        // locomotion +128: its Vehicle
constexpr uint32_t kProbeAccumulatorAt = 300;
constexpr uint32_t kProbeNormalsAt = 356;  // four 3-vectors

// What the probes saw during one step. Cleared before each step.
struct ProbeSnapshots {
    ProbePoint point[kProbePoints];
    ProbePoint end;       // the body after the step
    uint32_t locomotion;  // seen by the integration probe with the bench car as its owner, 0 none
    uint32_t vehicle;
    bool finalValid;
    ProbeAccumulator final;  // at point 2
    bool splitValid[kProbeSplits];
    ProbeAccumulator split[kProbeSplits];
    bool argsValid;
    uint32_t splitArgs[2];  // split 0's two stacked arguments
    BenchVec normals[4];    // locomotion +356 at point 2
    bool normalsValid;
};
void ClearProbeStep(ProbeSnapshots& s);

struct BenchAxes {
    BenchVec facing, up, lateral;
};

// Fills the probe columns of a row (48-63, 78, 83-113): each from the snapshots it needs, 0 (rest
// 255) where one is missing or the integration probe did not see `vehicle` on this step.
void BenchProbeColumns(const ProbeSnapshots& s, const BenchAxes& axes, uint32_t vehicle, BenchRow* row);

// The props the bench car hit hard in a prop mode: a table of entries with the object (0 =
// free), its virtual table, the sim time and the prop rate at the hit, and the counts of objects
// ever tracked and of those a full table turned away. An object already in it is not taken again.
enum class TrackResult { Tracked, Already, Refused };
template <typename Entry, size_t N>
TrackResult TrackProp(Entry (&slots)[N], long* tracked, long* refused, uint32_t object, uint32_t vtable, double hitMs,
                      int32_t propRate)
{
    Entry* free = nullptr;
    for (Entry& e : slots) {
        if (e.object == object) return TrackResult::Already;
        if (!e.object && !free) free = &e;
    }
    if (!free) {
        *refused += 1;
        return TrackResult::Refused;
    }
    free->object = object;
    free->vtable = vtable;
    free->hitMs = hitMs;
    free->propRate = propRate;
    *tracked += 1;
    return TrackResult::Tracked;
}

// What the contact logs stamp their rows with.
struct ContactStamp {
    bool logging;   // a scripted run driving, or a prop mode
    bool propMode;  // the prop thresholds, and the prop rate in place of the run
    int32_t runOrRate;
    double simMs;
    uint32_t stepMs;
};

// The impulse log's contact record r: its bodies at +8 and +12, each with its owner at +24; the
// row's floats from r + 0x38 - 12 to r + 0xF0 - 12.
constexpr uint32_t kImpulseBodyA = 8, kImpulseBodyB = 12, kImpulseOwner = 24, kImpulseOwnerCar = 8;
constexpr uint32_t kImpulseFirstColumn = 0x38, kImpulseLastColumn = 0xF0, kImpulseColumnBias = 12;
constexpr int kImpulseColumns = (kImpulseLastColumn - kImpulseFirstColumn) / 4 + 1;  // 47
constexpr float kImpulseTrackJ2 = 2500.0f;  // |J|^2 for a tracked hit, and for a row in prop modes
constexpr float kImpulseRowJ2 = 25.0f;
extern const char kImpulseHeader[];  // "t_ms,step_ms,run,jx,jy,jz,s38,...,sF0\n"

// What one impulse gives before the host's TestImpulse runs: in a prop mode, for a large impulse
// with the bench car's owner on one side, the other owner to track (*track, with its virtual
// table in *vtable; 0 for none); and the row, written into `row` when the stamp logs and the
// impulse passes its threshold (unreadable floats 0). Answers the row's length, 0 for none.
int BenchImpulseSeen(BenchMemory& m, const float j[3], uint32_t r, const ContactStamp& stamp, uint32_t benchCar,
                     uint32_t* track, uint32_t* vtable, char* row, size_t size);

// The collision log's contact record: the two objects at +20 and +24, the normal at +36, the
// distance at +48, the relative normal speed at +128.
constexpr uint32_t kCollObjA = 20, kCollObjB = 24, kCollNormal = 36, kCollDist = 48, kCollSpeed = 128;
extern const char kCollisionHeader[];  // "t_ms,step_ms,run,objA,objB,nx,ny,nz,dist,dvn,rest\n"
// The row for a contact and the coefficient RestCoeff gave, 0 for none (the stamp does not log,
// the speed is within the threshold, or the record cannot be read).
int BenchCollisionSeen(BenchMemory& m, uint32_t contact, float rest, const ContactStamp& stamp, char* row, size_t size);

// The controller getters' answers.
enum class BenchGetter { Gas, SecondAxis, Brake, Steer, SteerLeft, SteerRight, Handbrake };
constexpr int kBenchGetters = 7;
struct GetterRules {
    bool scriptDrives;
    float gas, brake, steer, handbrake;  // the script's
    bool governor;
    float gasCap, minBrake;
    float realGas;  // the host's last gas, for the brake's governor
};
float BenchGetterAnswer(BenchGetter g, float real, const GetterRules& rules);

// A force-split site: the retail call, our own rewrite of it (a call whose bytes this system
// wrote, from the suspension grid), or something else.
enum class SplitSite { Retail, Ours, Other };
struct OwnSpan {
    uint32_t start, end;  // end exclusive
};
// `bytes` the five bytes at `site`; `*target` the call's target when it is one of ours or retail.
SplitSite ClassifySplitSite(uint32_t site, const uint8_t (&bytes)[5], uint32_t retailTarget, const OwnSpan* spans,
                            size_t spanCount, uint32_t* target);
