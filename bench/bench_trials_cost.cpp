// What the physics bench's five per-step entries cost the fixed-step loop while the bench is off
// (BenchBeforeStep, BenchStep, BenchStepRate, BenchForcedStepMs, BenchCamCsvStep), against five
// empty calls through the same pointers; and what the scripted trials' decisions cost a step
// while a run drives (the state machine over a host that answers at once). Each figure is the
// minimum of several runs [their spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "diag/bench.h"
#include "diag/bench_trials.h"
#include "diag/bench_trials_core.h"

namespace {

constexpr int kRuns = 7;
constexpr int kSteps = 200000;

void Empty0() {}
void Empty1(uint32_t) {}

void (*volatile g_empty0)() = Empty0;
void (*volatile g_empty1)(uint32_t) = Empty1;

void EmptyEntries()
{
    g_empty1(4);
    g_empty1(4);
    g_empty0();
    g_empty0();
    g_empty1(4);
}

void BenchEntriesOff()
{
    BenchBeforeStep(nullptr, 4, false);
    BenchStep(4, 'B');
    BenchStepRate();
    BenchForcedStepMs();
    BenchCamCsvStep(4);
}

// A host that answers at once: the trials' own decisions alone.
class QuietHost : public TrialHost {
public:
    bool HookInputs() override { return true; }
    void SetControl(bool, const BenchTrialInputs&) override {}
    BenchRealControls RealControls() override { return {}; }
    bool Place(const BenchTransform&) override { return true; }
    bool SetBodyVelocityY(float) override { return true; }
    bool SetBodyVelocityXZ(float, float) override { return true; }
    bool VelocityConfirmed() override { return true; }
    bool ProbesTried() override { return true; }
    bool ForceSplitOn() override { return true; }
    int Level() override { return 1; }
    int Cars(BenchCarSeen*, int) override { return 0; }
    bool PlaceCar(uint32_t, const BenchTransform&) override { return true; }
    bool ReadCarTransform(uint32_t, BenchTransform*) override { return false; }
    void ArmContactLogs() override {}
    void SetLiftoffHoldMs(float) override {}
    bool SetSuspGrid(bool on) override { return on; }
    bool SuspGridOn() override { return true; }
    bool SetBounceFix(bool on) override { return on; }
    bool SetCollGrid(bool on) override { return on; }
    bool SetSlipGrid(bool on) override { return on; }
    bool SetCamFix(bool on) override { return on; }
    void ResetStepPattern() override {}
    void SetBeatPhase(int32_t) override {}
    void Notice(const char*, const char*) override {}
    void Line(const char*) override {}
};

QuietHost g_host;
BenchTrialState g_state;
BenchTrialCar g_car{};

void TrialStep()
{
    g_car.simMs += 4;
    BenchTrialsStep(g_state, g_car, g_host);
    // Held in its run: a fresh run clock whenever the trial would end.
    if (g_state.state != kTrialRunning || g_state.phaseMs > 1000) {
        g_state.state = kTrialRunning;
        g_state.run = 4;
        g_state.phase = 0;
        g_state.phaseMs = 0;
        g_state.runMs = 0;
    }
}

}  // namespace

int main()
{
    LoadSettings();
    const Runs empty = MeasureRuns(kRuns, [] { return PerTick(EmptyEntries, kSteps); });
    const Runs off = MeasureRuns(kRuns, [] { return PerTick(BenchEntriesOff, kSteps); });
    BenchTrialConfig config;
    config.mode = 1;
    BenchTrialsReset(g_state, config);
    g_car.stepMs = 4;
    g_car.name = "bench";
    g_car.transform = BenchTransformOf(0, 0, 0, 0, 1);
    g_car.allWheelsDown = true;
    BenchTrialsStep(g_state, g_car, g_host);  // the first call: ready
    const Runs trial = MeasureRuns(kRuns, [] { return PerTick(TrialStep, kSteps); });

    printf("the bench %s\n", GetSettings()->debug_phys_bench ? "ON (veltra.ini asks for it)" : "off");
    printf("| figure | per step | against |\n|---|---|---|\n");
    PrintAgainst("five empty calls", empty, empty);
    PrintAgainst("the five bench entries, the bench off", off, empty);
    PrintAgainst("the trials' decisions in a run (mode 1, its host answering at once)", trial, empty);
    return 0;
}
