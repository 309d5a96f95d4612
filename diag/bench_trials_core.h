#pragma once
// The scripted physics trials' rules without Windows (log tag [script]): the trial records and
// the slot tables, the level boxes and their probe points, the crash mode's target search, the
// state machine that drives the player's car through the runs (over a TrialHost, so that a
// simulated car in the tests stands where the host's car stands in the DLL), the prop modes'
// governor, tracking and flips, and the rows of veltra_crash.csv, veltra_prop.csv and
// veltra_benchcam.csv.
#include <cstddef>
#include <cstdint>

// One phase of a trial: how long, the inputs held, and an upward kick (m/s, 0 for none).
struct BenchTrialPhase {
    int32_t durationMs;
    float gas, brake, steer, handbrake;
    float kick;
};
// A trial: its name and up to three phases. 80 bytes in the DLL.
struct BenchTrial {
    const char* name;
    BenchTrialPhase phases[3];
    int32_t phaseCount;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(BenchTrial) == 80, "the trial records are 80 bytes");
#endif

// The ramp records (modes 2 and 4): writable, the run set-up writes the run-up into phase 0.
extern BenchTrial g_benchRampTrials[4];

struct BenchTrialList {
    const BenchTrial* trials;
    int count;
};
// The mode's trials (any value not listed plays mode 1's); runs are 4 x the list's length.
int BenchEffectiveMode(int32_t mode);
BenchTrialList BenchTrialsOf(int mode);
int BenchRunsOf(int mode);

// A run's step rate: 0 = 60 Hz, 240 = 240 Hz, 2/4/8 = a forced step of that many ms.
int32_t BenchSlotRate(int mode, int slot);
const char* BenchRateName(int32_t rate);

// Level boxes (levels 1..7).
struct BenchLevelBox {
    float xMin, xMax, zMin, zMax, yLow, yHigh;
    float straightX, straightY, straightZ, straightHeading;
};
// The level's box, nullptr for a level outside 1..7.
const BenchLevelBox* BenchLevelBoxOf(int level);
constexpr int kBenchProbeCount = 12;
struct BenchSpot {
    float x, y, z, headingDeg;
};
// Probe k (0..11) of a box: beyond one side, centred on the other axis, 15 m over its high y.
BenchSpot BenchProbeSpot(const BenchLevelBox& box, int k);
float BenchProbeDistance(int k);

// Host transforms: 16 floats, the right, up and facing rows at 0, 4 and 8, the position at 12.
struct BenchTransform {
    float m[16];
};
BenchTransform BenchTransformOf(float x, float y, float z, float headingDeg, float handedness);
float BenchHeadingOf(const BenchTransform& t);
// The sign of the triple product of the right, up and facing rows: +1 or -1.
float BenchHandedness(const BenchTransform& t);

// The crash mode's target: among the host's cars, not the player's, of the Vehicle table, in
// front of the spot, nearest below 60 m. Index into `cars`, or -1.
struct BenchCarSeen {
    uint32_t address;
    uint32_t vtable;
    float x, y, z;
};
int BenchFindTarget(const BenchCarSeen* cars, int count, uint32_t player, const BenchTransform& from);
// Whether a stop is less than 5 m (horizontally) from the wall spot.
bool BenchTooCloseToWall(const BenchTransform& wall, const BenchTransform& car);

// The controls the host's getters returned last.
struct BenchRealControls {
    float gas, secondAxis, brake, steer, steerLeft, steerRight, handbrake;
};
// A control the player moved (a run pauses on it).
bool BenchControlMoved(const BenchRealControls& c);
// Whether a run clock lies within 0.6 ms of a 60 Hz step boundary (a multiple of 16.667 ms).
bool BenchOnSixtyHzBoundary(double runMs);

// The trials' settings, as read from veltra.ini.
struct BenchTrialConfig {
    int32_t mode = 0;
    float rampS = 6;
    float spot1[5] = {};
    bool spot1Complete = false;
    float spot2[5] = {};
    bool spot2Complete = false;
    float liftoffHoldMs = 0;
    bool suspGrid = true;
};
// The run-up time of modes 2 and 4 (ms, 1000..30000), and the prop modes' target speed (m/s).
int32_t BenchRunUpMs(float rampS);
float BenchPropTargetSpeed(float rampS);

// The scripted inputs.
struct BenchTrialInputs {
    float gas, brake, steer, handbrake;
};

// What the state machine does to the world; the DLL's answers are the host's.
class TrialHost {
public:
    virtual ~TrialHost() = default;
    virtual bool HookInputs() = 0;  // the controller getters; false: the script does not run
    virtual void SetControl(bool inControl, const BenchTrialInputs& inputs) = 0;
    virtual BenchRealControls RealControls() = 0;
    virtual bool Place(const BenchTransform& t) = 0;          // Vehicle::SetTransform; false: no teleports
    virtual bool SetBodyVelocityY(float vy) = 0;              // false without the confirmed velocity
    virtual bool SetBodyVelocityXZ(float vx, float vz) = 0;
    virtual bool VelocityConfirmed() = 0;
    virtual bool ProbesTried() = 0;
    virtual bool ForceSplitOn() = 0;
    virtual int Level() = 0;
    // The host's cars now (up to 30).
    virtual int Cars(BenchCarSeen* out, int max) = 0;
    virtual bool PlaceCar(uint32_t car, const BenchTransform& t) = 0;
    virtual bool ReadCarTransform(uint32_t car, BenchTransform* t) = 0;
    virtual void ArmContactLogs() = 0;
    // The corrections (each setter answers the switch as it stands after it).
    virtual void SetLiftoffHoldMs(float ms) = 0;
    virtual bool SetSuspGrid(bool on) = 0;
    virtual bool SuspGridOn() = 0;
    virtual bool SetBounceFix(bool on) = 0;
    virtual bool SetCollGrid(bool on) = 0;
    virtual bool SetSlipGrid(bool on) = 0;
    virtual bool SetCamFix(bool on) = 0;
    virtual void ResetStepPattern() = 0;
    virtual void SetBeatPhase(int32_t phase) = 0;
    virtual void Notice(const char* title, const char* text) = 0;
    virtual void Line(const char* text) = 0;
};

// The car as one fixed-loop step left it.
struct BenchTrialCar {
    uint32_t vehicle;
    const char* name;  // the Vehicle's name (read for the ready line)
    float speed;
    uint32_t stepMs;
    BenchTransform transform;
    bool allWheelsDown;
    double simMs;  // the bench's sim time after the step
};

enum BenchTrialStateId : int32_t {
    kTrialWaiting = 0,
    kTrialSettling = 1,
    kTrialRunning = 2,
    kTrialProbing = 4,
    kTrialWarmingUp = 5,
};

struct BenchTrialState {
    BenchTrialConfig config;
    int mode = 1;
    bool firstCallDone = false;
    bool hooked = false;
    bool allDone = false;
    int32_t state = kTrialWaiting;
    int run = 0;
    int phase = 0;
    double stateMs = 0, runMs = 0, phaseMs = 0;
    double settleMs = -1;
    double stillMs = 0;
    double noticeMs = 0;  // time in state 0 at the last "Bench n/m" notice
    bool inControl = false;
    BenchTrialInputs inputs{};
    int32_t rate = -1;
    bool spotKnown = false;
    BenchTransform start{};
    BenchTransform stopped{};
    bool haveStopped = false;
    int probe = 0;  // the next candidate: 0..11 the probes, 12 the straight
    bool fallback = false;  // the candidate being probed is the straight
    float candidateY = 0;
    bool kickGiven = false;
    bool launched = false;
    bool iniSpot = false;  // the run starts at a spot from the ini
    float launchSpeed = 0;
    char spotLetter = 'A';
    // mode 4
    BenchTransform wall{}, carSpot{}, targetTransform{};
    uint32_t target = 0;
    int spotsState = 0;
    bool crashFromIni = false;  // the wall and car spots came from the ini
    bool logsArmed = false;
    float handedness = 1;
    char name[32] = {};
    BenchTrialCar car{};
    bool newStep = false;
};

void BenchTrialsReset(BenchTrialState& s, const BenchTrialConfig& config);
// One fixed-loop step of modes other than 5 and 6 (BenchScriptStep's decisions).
void BenchTrialsStep(BenchTrialState& s, const BenchTrialCar& car, TrialHost& host);
// The test-spot search: the script takes the car (inputs 0, no rate) and drops it at the first
// candidate; each rejection tries the next.
void BenchTrialsFindTestSpot(BenchTrialState& s, TrialHost& host);
// Sets up the current run: its rate and corrections, its start, the car placed there, settling.
void BenchTrialsSetUpRun(BenchTrialState& s, TrialHost& host);
// Stops the run where it is; the same run starts again after the next 3 s still. The run's
// corrections are put back, as the end of the runs puts them back.
void BenchTrialsPause(BenchTrialState& s, const char* reason, TrialHost& host);
// The trial and slot of the current run, and the rates the fixed-step loop asks.
const BenchTrial& BenchTrialOfRun(const BenchTrialState& s);
int BenchSlotOfRun(const BenchTrialState& s);
int32_t BenchTrialsStepRate(const BenchTrialState& s);
int32_t BenchTrialsForcedStepMs(const BenchTrialState& s);

// Prop modes (5 and 6).
float BenchPropGasCap(float target, float speed);
float BenchPropMinBrake(float target, float speed);
// Whether a tracked object keeps its slot this step.
bool BenchPropKept(double hitMs, double nowMs, int mode, uint32_t vtableAtHit, uint32_t vtableNow, bool readable);
// The prop rate's flips in mode 5: with nothing tracked, every 3000 ms of sim time.
struct BenchPropFlip {
    int32_t rate = 60;
    double lastFlipMs = 0;
};
// True when the rate flipped on this step (the caller flushes the CSVs).
bool BenchPropFlipStep(BenchPropFlip& f, double simMs, bool anyTracked);

// Mode 6, the prop row.
struct BenchPropRowState {
    int32_t state = 0;  // 0 waiting, 1 settling, 2 driving
    int run = 0;
    double stillMs = 0, stateMs = 0;
    bool spotSaved = false;
    BenchTransform spot{};
    int32_t rate = 60;
    bool inControl = false;
};
// One fixed-loop step of mode 6; true on the step a run ended (the caller flushes the CSVs).
bool BenchPropRowAdvance(BenchPropRowState& s, const BenchTrialCar& car, float target, TrialHost& host);

// The CSVs.
extern const char kBenchCrashHeader[];
extern const char kBenchPropHeader[];
extern const char kBenchCamHeader[];
struct BenchCrashRow {
    double tMs;
    uint32_t stepMs;
    int run, slot, state;
    double runMs;
    float x, y, z, fx, fz, uy, speed;
    float tx, ty, tz, tfx, tfz, tuy;
};
struct BenchPropRow {
    double tMs;
    uint32_t stepMs, rate;
    int run;
    uint32_t object, ai;
    double ageMs;
    float x, y, z, vx, vy, vz;
    uint32_t ctrl;
    float carSpeed, carX, carZ;
};
struct BenchCamRow {
    double tMs;
    uint32_t stepMs;
    int run, slot, state, phase;
    double runMs;
    float x, y, z, fx, fz, speed;
    float cx, cy, cz, tx, ty, tz, fov;
    int fix;
};
// Each row with its line feed; the length written, or -1 when it does not fit.
int FormatBenchCrashRow(char* out, size_t size, const BenchCrashRow& r);
int FormatBenchPropRow(char* out, size_t size, const BenchPropRow& r);
int FormatBenchCamRow(char* out, size_t size, const BenchCamRow& r);
