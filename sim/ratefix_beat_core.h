#pragma once
// What every part of the rate corrections shares: the 60 Hz step beat, the per-step gates it
// drives, which sub-fixes went in, their live switches, and host memory behind an interface. The
// host's simulation was written for steps of 1/60 s; at 240 Hz every correction asks this clock
// whether the current step opens a 1/60 s window (the beat) and how long it is. No Windows
// header: the step, the installed sub-fixes and host memory arrive as arguments.
#include <cstddef>
#include <cstdint>
#include <cstring>

// Which parts of the rate fix went in; written only by the installers. A gate opens only for
// an installed sub-fix.
struct RateFixInstalled {
    bool base;  // bottom-out lift and spin dead zone
    bool miscRate, quatSmall;
    bool restAll, reverseTime, huskSparks, hornBeat, skidBeat, restTypical, aiBeat, skarrowWindow, rpmGrid, bounceTime,
        jointInertia, reverseNudge, railStep;
    bool upsideDown;  // rest_all's part on the upside-down test
    bool restTime, accelWin, roofFade, trafficSmooth, trafficSpeed, iconTime;
    bool integrationHook, suspGrid, collGrid, wheelSite, bounceFix;
};

// The switches that can change after installation (the bench, the menu), and the keys the
// detours read live. A switch is on only for an installed sub-fix.
struct RateFixLive {
    uint8_t suspGrid = 0, slipGrid = 0, collGrid = 0, bounceFix = 0;
    uint8_t solidRoof = 0;  // the roof-fade detour takes 255 as the target while set
    uint8_t wheelHold = 0;  // coll_grid installed and [modeB] wheel_hold set at install
    float liftoffHoldMs = 0;  // 0..17
};

// The rate corrections' clock. One record, main thread only.
struct StepBeat {
    double simMs = 0;            // since the clock was last reset
    int32_t windowIndex = 0;     // the 60 Hz window the current step starts in; kept for the next beat test
    uint8_t beat = 1;            // the current step opens a new window
    uint32_t beatCount = 1;      // never reset
    float stepSeconds = 1.0f / 60.0f;
    float remainingSeconds = 0;  // left in the window after the current step; 0 when it ends in a new one
    uint32_t stepsSinceBeat = 0;
    uint32_t firstAfterBeat = 0;
    uint32_t beginCount = 0;     // every begin-step call, both paths: the fix's step clock
    uint32_t walkCount = 0;      // +1 on every grip walk, +2 on every reset-path step
    uint8_t inStep = 0;
    uint8_t stepActive = 0;      // the current step is corrected
    double fastMs = 0;           // lengths of all fast steps; never reset
};

// What the detours read during a step. The values here are the closed ones: between steps,
// and on every step that is not corrected.
struct RateFixGates {
    uint8_t betweenBeats = 0;  // fast and not a beat: the basis of the skips
    uint8_t restAllSkip = 0;
    uint8_t reverseHold = 0;
    uint8_t huskSkip = 0;
    uint8_t hornSkip = 0;
    uint8_t skidSkip = 0;
    uint8_t restTypicalGate = 0;
    uint8_t aiGate = 0;
    uint8_t pedHitGate = 0;
    uint8_t rpmSkip = 0;  // follows the beat alone, whatever the step's length
    float bounceGain = -0.003f;
    float jointRatio = 1;
    float nudgeRatio = 1;
    float railRatio = 1;
};

// A step is fast when it is shorter than 1/60 s (the single-precision value).
constexpr float kSixtiethSecond = 1.0f / 60.0f;

inline bool IsFastStep(float stepSeconds)
{
    return stepSeconds < kSixtiethSecond;
}

// The step is corrected and runs between the begin and end calls: when the corrections that
// act on every corrected step (the samplers, the clocks) act.
inline bool InCorrectedStep(const StepBeat& b)
{
    return b.stepActive && b.inStep;
}

// x87 code keeps intermediates wider than a float; the rules want single-precision products, so
// each one is rounded through memory.
inline float Single(float value)
{
    volatile float rounded = value;
    return rounded;
}

// Host memory: a failed read or write skips what needed it.
class HostMemory {
public:
    virtual ~HostMemory() = default;
    virtual bool Read(uint32_t address, void* out, size_t count) = 0;
    virtual bool Write(uint32_t address, const void* data, size_t count) = 0;

    template <class T>
    bool Get(uint32_t address, T* value)
    {
        return Read(address, value, sizeof *value);
    }
    template <class T>
    bool Put(uint32_t address, const T& value)
    {
        return Write(address, &value, sizeof value);
    }
};

// Host objects the corrections walk: a Vehicle is recognised by its method table, the active
// cars are the 30 pointers of VehicleCentral, and a pointer is followed only above the null page
// region.
constexpr uint32_t kVehicleVtable = 0x60832C;
constexpr uint32_t kVehicleCentralAt = 0x6C84D8;
constexpr uint32_t kCentralCars = 0xB4;
constexpr int kCentralCarCount = 30;
constexpr uint32_t kLowestObject = 0x10000;

// The active cars of VehicleCentral that are Vehicles, in their list order; answers how many.
inline int CentralVehicles(HostMemory& host, uint32_t (&out)[kCentralCarCount])
{
    uint32_t central = 0;
    if (!host.Get(kVehicleCentralAt, &central) || central < kLowestObject) return 0;
    uint32_t cars[kCentralCarCount];
    if (!host.Read(central + kCentralCars, cars, sizeof cars)) return 0;
    int n = 0;
    for (uint32_t car : cars) {
        uint32_t vtable = 0;
        if (car < kLowestObject || !host.Get(car, &vtable) || vtable != kVehicleVtable) continue;
        out[n++] = car;
    }
    return n;
}
