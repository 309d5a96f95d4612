// What the physics bench's five per-step entries cost the fixed-step loop while the bench is off
// (BenchBeforeStep, BenchStep, BenchStepRate, BenchForcedStepMs, BenchCamCsvStep), against five
// empty calls through the same pointers; the same entries with the bench on, in the same run (the
// settings read again), on a 240 Hz step of a car that the camera follows and that moves at
// 10 m/s: found, checked and its row written to veltra_bench.csv beside this program on every
// step (the file grows by about 1 KB a step: delete it afterwards); and what the scripted trials'
// decisions cost a step while a run drives (the state machine over a host that answers at once).
// Each figure is the minimum of several runs [their spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_clock.h"
#include "bench/bench_settings.h"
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

// The car the camera follows, as the bench reads a Vehicle: its method table, the transform and
// the axes, velCM and mSpeed, its body (the velocity at +0x40) at +0x120, four wheels at +0x414.
struct BenchCar {
    alignas(16) uint8_t vehicle[0x1400];
    alignas(16) uint8_t body[0x200];
    alignas(16) uint8_t wheels[4][0x40];
    double along;
};
BenchCar g_benchCar;

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

template <class T>
void Put(uint8_t* at, const T& value)
{
    memcpy(at, &value, sizeof value);
}

void BuildBenchCar()
{
    uint8_t* v = g_benchCar.vehicle;
    Put(v, uint32_t{0x60832C});
    Put(v + 0x120, Addr(g_benchCar.body));
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t* w = g_benchCar.wheels[i];
        Put(w, Addr(v));
        Put(w + 8, i);
        Put(w + 12, 0.35f);
        w[0x34] = 1;
        Put(v + 0x414 + 4 * i, Addr(w));
    }
    const float axes[16] = {0.8f, 0, -0.6f, 0, 0, 1, 0, 0, 0.6f, 0, 0.8f, 0, 0, 0.5f, 0, 1};
    memcpy(v + 184, axes, sizeof axes);
    memcpy(v + 280, axes + 8, 12);   // facing
    memcpy(v + 292, axes + 4, 12);   // up
    memcpy(v + 304, axes, 12);       // lateral
    const float vel[3] = {6, 0, 8};  // 10 m/s along the facing
    memcpy(v + 316, vel, sizeof vel);
    memcpy(g_benchCar.body + 0x40, vel, sizeof vel);
    Put(v + 328, 10.0f);
}

// A 4 ms step of the car: 4 cm along its facing.
void MoveBenchCar()
{
    g_benchCar.along += 0.04;
    const float x = static_cast<float>(0.6 * g_benchCar.along), z = static_cast<float>(0.8 * g_benchCar.along);
    Put(g_benchCar.vehicle + 184 + 48, x);
    Put(g_benchCar.vehicle + 184 + 56, z);
}

bool CameraOnTheCar(uint32_t* camera, uint32_t* target)
{
    *camera = 1;
    *target = Addr(g_benchCar.vehicle);
    return true;
}

uint32_t VehicleOfTarget(uint32_t target)
{
    return target;
}

void CarAndEmptyEntries()
{
    MoveBenchCar();
    EmptyEntries();
}

void CarAndBenchEntries()
{
    MoveBenchCar();
    BenchEntriesOff();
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
    // The bench on, the car moving: the learning and the offset check done first, then the
    // steady steps (a fraction of the off figures' steps: each writes a row).
    BuildBenchCar();
    SetBenchSources({CameraOnTheCar, VehicleOfTarget, nullptr, nullptr});
    // The ini beside this program, given back afterwards.
    char iniPath[MAX_PATH];
    BuildDllPath(iniPath, sizeof iniPath, "veltra.ini");
    std::string ini;
    FILE* f = fopen(iniPath, "rb");
    const bool hadIni = f != nullptr;
    if (f) {
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) ini.append(chunk, n);
        fclose(f);
    }
    const Runs carEmpty = MeasureRuns(kRuns, [] { return PerTick(CarAndEmptyEntries, kSteps / 50); });
    WriteIni("[debug]\nphys_bench=1\n");
    for (int i = 0; i < 200; ++i) CarAndBenchEntries();
    const Runs on = MeasureRuns(kRuns, [] { return PerTick(CarAndBenchEntries, kSteps / 50); });
    WriteIni(ini.c_str());
    if (!hadIni) DeleteFileA(iniPath);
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
    PrintAgainst("a 4 ms step of the car, five empty calls", carEmpty, empty);
    PrintAgainst("a 4 ms step of the car, the five bench entries, the bench on (a row a step)", on, carEmpty);
    printf("the bench on costs %.2f us a step, %.3f %% of a 240 Hz frame (4.17 ms); off %.1f ns above the empty calls\n",
           (on.least - carEmpty.least) * 1e6, 100 * (on.least - carEmpty.least) / (1.0 / 240), (off.least - empty.least) * 1e9);
    PrintAgainst("the trials' decisions in a run (mode 1, its host answering at once)", trial, empty);
    return 0;
}
