#pragma once
// The rules of the rate fix's beat gates and step-scaled host sites: the per-object tables they
// keep (rest samples, acceleration windows, pedestrian hits, traffic speeds, icon clocks, roof
// fades), each with its reclaim and search rule, and the decisions the detours take from the
// beat. Each table's search takes the entry whose key matches, otherwise the first free entry
// in table order; a table's clock is the beat's begin count, its beat count or its fast time.
// No Windows header: host memory, the time and the installed flags arrive as arguments.
#include <cstdint>

#include "sim/ratefix_beat_core.h"

// ---- the rest sampler (rest_time, and rest_all's upside-down test)

// The held value a rest test's sample keeps between beats, per key: the vehicle for the car's own
// rest test, the vehicle + 1 for its upside-down test. Free after 600 begins unused.
struct RestSampleSlot {
    uint32_t key, lastBegin, beat;
};
struct RestSampler {
    static constexpr int kSlots = 64;
    static constexpr uint32_t kReclaimBegins = 600;
    RestSampleSlot slots[kSlots];
    uint32_t samples, held, noSlot;
};
// One rest test's sample: true when the test is to hold its value (it sampled already in this
// beat's window). Acts only while `installed` (the flag of the sampler's own sub-fix) and inside
// a corrected step.
bool RestSample(RestSampler& sampler, const StepBeat& beat, bool installed, uint32_t key);

// ---- the acceleration window (accel_win)

// Vehicle fields the window reads and writes.
constexpr uint32_t kVehicleHeading = 0x118;   // three floats
constexpr uint32_t kVehicleVelocity = 0x13C;  // three floats
constexpr uint32_t kVehicleSpeed = 0x150;
constexpr uint32_t kVehicleSpeedBefore = 0x154;  // what the host's acceleration reading subtracts

struct AccelWindowSlot {
    uint32_t car, lastBegin;
    float startSpeed;  // the signed speed at the window's start
    float change;      // over the last window
    uint8_t valid;
};
struct AccelWindow {
    static constexpr int kSlots = 40;
    static constexpr uint32_t kReclaimBegins = 8;
    AccelWindowSlot slots[kSlots];
    double windowMs, runningMs;  // the last window's length, and the current one's so far
    uint32_t readings;
};
// Before a fast corrected step: each car of VehicleCentral gets the speed at +0x154 that makes
// the host's own reading over this step read the acceleration over the last 60 Hz window.
void RateFixAccelWalk(AccelWindow& window, const StepBeat& beat, HostMemory& host, uint32_t stepMs, bool isBeat);
// The reset path's part: both accumulators back to 0.
void AccelWindowReset(AccelWindow& window);

// ---- the pedestrian-hit window (skarrow_window)

struct PedHitSlot {
    uint32_t key;
    double time;  // fast time of the last counted hit
};
struct PedHitWindow {
    static constexpr int kSlots = 8;
    PedHitSlot slots[kSlots];
    uint32_t next;  // the ring position
    uint32_t added, dropped;
};
// Whether a pedestrian's hit adds to the meter: a repeat by the same pedestrian within 16 ms of
// fast-step time is dropped while the gate is open.
bool PedHitCounts(PedHitWindow& window, const StepBeat& beat, const RateFixGates& gates, uint32_t key);

// ---- the icon clock (icon_time; also the icon glow of the rendering)

struct IconClockSlot {
    uint32_t key;
    double simMs;  // of the last advance
};
struct IconClock {
    static constexpr int kSlots = 64;
    IconClockSlot slots[kSlots];
    uint32_t next;
    uint32_t advances;
};
// The time in ms an icon has advanced by since its last advance; `ms` (as a float) outside a
// corrected step or while the sub-fix is not installed.
float RateFixIconElapsed(IconClock& clock, const StepBeat& beat, bool installed, uint32_t key, uint32_t ms);
// An icon seen for the first time, or after more than 100 ms, advances by one 60 Hz frame.
constexpr double kIconFrameMs = 16.666666666666668;

// ---- the roof fade (roof_fade): by the clock, in every mode

struct RoofFadeSlot {
    uint32_t object;
    double lastSeconds;
    double carry;
};
struct RoofFade {
    static constexpr int kSlots = 64;  // direct-mapped by (object >> 4) & 63
    RoofFadeSlot slots[kSlots];
    uint32_t updates;
};
// The roof alpha after this frame's step from `current` toward `target` (255 while the solid
// roof is on): 60 units a second by the clock `nowSeconds`, the fractions carried.
int32_t RoofFadeStep(RoofFade& fade, bool solidRoof, uint32_t object, int32_t current, int32_t target,
                     double nowSeconds);

// ---- traffic smoothing (traffic_smooth) and traffic speed (traffic_speed)

// A traffic car's fields.
constexpr uint32_t kTrafficHistoryCount = 0x690;
constexpr uint32_t kTrafficHistory = 0x694;  // 66 three-float entries, 12 bytes each
constexpr int kTrafficHistoryEntries = 66;
constexpr uint32_t kTrafficPosition = 0x9AC;  // three floats, the base
constexpr uint32_t kTrafficEntryTime = 0x9C4;  // s into the current 5 ms entry
constexpr float kTrafficEntrySeconds = 0.005f;

struct TrafficSmoothing {
    uint32_t smoothed, leftToGame;
};
// The position the host is to load for `car` this step: true with `out` = the base + the part
// of the step's time the whole 5 ms entries leave out; false for the host's own (the base).
// `stackPoint` is the three floats at the host's stack offset +0x2C at the site. Acts only while
// installed, in the fixed-step loop and inside begin and end.
bool TrafficSmoothPosition(TrafficSmoothing& counts, const StepBeat& beat, bool installed, bool inLoop,
                           HostMemory& host, uint32_t car, const float stackPoint[3], float out[3]);

struct TrafficSpeedSlot {
    uint32_t car, lastBegin;
    float distance[4], time[4];  // the latest first
    uint32_t count;              // 0..4
};
struct TrafficSpeeds {
    static constexpr int kSlots = 48;
    static constexpr uint32_t kReclaimBegins = 240;
    TrafficSpeedSlot slots[kSlots];
    uint32_t speeds, notMoved;
};
// Whether the speed is taken over the car's last steps (a corrected step with the sub-fix in):
// then the quotient must come from TrafficSpeed; otherwise the host's own division stands.
bool TrafficSpeedApplies(const StepBeat& beat, bool installed);
// The speed for the host's distance / time: over the car's last four steps on a corrected step,
// else distance / time (0 for no time).
float TrafficSpeed(TrafficSpeeds& speeds, const StepBeat& beat, bool installed, uint32_t car, float distance,
                   float time);

// ---- AI drivers (ai_beat)

enum class AiStep {
    Run,           // the host's update as it is
    RunSixtieth,   // the host's update with a step time of 1/60 s
    Skip,          // return at once
};
// What the AI update does on this step: with the gate open it thinks once per 60 Hz window, on
// the step after the beat, or on the beat step itself when that step ends its window (a window of
// one step has no step after its beat).
AiStep RateFixAiStep(const StepBeat& beat, const RateFixGates& gates);
