#pragma once
// What the rate fix's files share (ratefix.cpp: the base part, the install order, the step calls
// and the report; ratefix_gates.cpp: the beat gates and step-scaled sites; ratefix_grids.cpp: the
// suspension, grip and collision grids): the one state block and the helpers every installer
// and detour body uses. Main thread only, but for the solid-roof flag (one byte the menu writes).
#include <cstddef>
#include <cstdint>

#include "core/guard.h"
#include "core/sites.h"
#include "sim/ratefix.h"
#include "sim/ratefix_core.h"

// Host memory through the guarded primitives: a fault is a failed read or write.
class GuardedMemory : public HostMemory {
public:
    bool Read(uint32_t address, void* out, size_t count) override { return SafeRead(address, out, count); }
    bool Write(uint32_t address, const void* data, size_t count) override { return SafeWrite(address, data, count); }
};

struct RateFixBlock {
    RateFixState step;
    RateFixInstalled installed;
    GuardedMemory memory;
    uint8_t inLoop;  // RateFixSetInStep: the step runs in the fixed-step loop
    // The lift probe of the bench.
    uintptr_t liftProbeObject;
    float liftSum;
    float lastScale = 1;
    // The bench's observers around the integration site's force call.
    RateFixForceObserver beforeForce;
    RateFixForceDoneObserver afterForce;
    // Counters of the report (those of the tables live in the tables).
    uint32_t liftsScaled, spinsKept;
    uint32_t restSkipped, filterHeld, huskSkipped, thresholds, hornSent, hornSkipped, skidSkipped;
    uint32_t aiRun, aiSkipped, railCalls, revRun, revSkipped, jointUpdates;
};
extern RateFixBlock g_rateFix;

// Read by the stubs' own x87 instructions, so that the host's arithmetic keeps running in the
// host's FPU state: the gain the seat bounce multiplies by, the reverse camera's side-step ratio
// and count, and the factor of the look-back filter. Refreshed from the gates by every begin and
// end of a step.
extern "C" {
extern float rateFixBounceGain;
extern float rateFixNudgeRatio;
extern uint32_t rateFixNudgeCount;
extern float rateFixReverseFactor;
}
void RateFixRefreshStubValues();

// The install steps of the sub-fixes, each returning whether it went in and logging its line
// (ratefix_gates.cpp, ratefix_grids.cpp).
bool InstallRestAll();  // also tries the upside-down test
bool InstallAccelWin();
bool InstallReverseTime();
bool InstallBounceTime();
bool InstallSkarrowWindow();
bool InstallReverseNudge();
bool InstallRoofFade();
bool InstallJointInertia();
bool InstallHuskSparks();
bool InstallRestTypical();
bool InstallRailStep();
bool InstallSkidBeat();
bool InstallAiBeat();
bool InstallRestTime();
bool InstallRpmGrid();
bool InstallTrafficSmooth();
bool InstallTrafficSpeed();
bool InstallIconTime();
bool InstallHornBeatSite();
bool InstallSuspGrid();
bool InstallSlipGrid();
bool InstallCollGrid();
bool InstallWheelSite();  // wheel_hold and slip_hits
bool InstallBounceFix();
void ReportRateFixGrids();
void ReportRateFixGates();

// Site helpers. A check-only row: the host bytes a sub-fix relies on and leaves as they are.
struct SiteCheck {
    uintptr_t address;
    size_t length;
    const void* expected;
};
bool ChecksHold(const SiteCheck* checks, size_t count);
bool HostFloatIs(uintptr_t address, float expected);
// The target of the 5-byte relative call at `at`, 0 when there is none (not E8, or unreadable).
uintptr_t CallTargetAt(uintptr_t at);
// Whether `bytes` stand somewhere in host code [from, to).
bool HostCodeHolds(uintptr_t from, uintptr_t to, const uint8_t* bytes, size_t count);
// A call (E8) or a call and NOPs to `stub` at `at`, `length` bytes in all.
void CallPatch(uint8_t* out, size_t length, uintptr_t at, void (*stub)());
