#pragma once
// The physics bench's rules without Windows: the residual, the offset check's test and verdict,
// the search for the physics body's velocity and for the wheel array (over a reader of host
// memory, so that a simulated car in a buffer serves the tests as the host serves the DLL), the
// hop test's steady windows and kicks, and veltra_bench.csv's header and rows.
#include <cstddef>
#include <cstdint>

struct BenchVec {
    float x, y, z;
};

// Host memory as the bench reads it: false when the bytes cannot be read.
class BenchMemory {
public:
    virtual ~BenchMemory() = default;
    virtual bool Read(uint32_t address, void* out, size_t count) = 0;
};

// Where the bench's lines go (the log in the DLL).
class BenchLines {
public:
    virtual ~BenchLines() = default;
    virtual void Line(const char* text) = 0;
};

// The host Vehicle's fields (offsets inside it).
constexpr uint32_t kBenchTransform = 184;
constexpr uint32_t kBenchFacing = 280;
constexpr uint32_t kBenchUp = 292;
constexpr uint32_t kBenchLateral = 304;
constexpr uint32_t kBenchVelCM = 316;
constexpr uint32_t kBenchSpeed = 328;
constexpr uint32_t kBenchPctTop = 332;
constexpr uint32_t kBenchSpeedKmh = 336;
constexpr uint32_t kBenchAccel = 344;
constexpr uint32_t kBenchTerrain = 372;
constexpr uint32_t kBenchVState = 380;
constexpr uint32_t kBenchLocomotion = 392;
constexpr uint32_t kBenchGas = 420, kBenchBrake = 432, kBenchSteer = 436, kBenchRev = 444, kBenchEbrake = 448;
constexpr uint32_t kBenchAir = 502;
constexpr uint32_t kBenchLocomotionForces = 108;  // four floats
constexpr uint32_t kBenchBodyCtrl = 108;          // the body's dword logged as ctrl

// The scans' window inside the Vehicle, and the velocity scan's window inside a body.
constexpr uint32_t kBenchScanFirst = 256;
constexpr uint32_t kBenchScanLast = 5116;
constexpr uint32_t kBenchBodyBytes = 512;
constexpr int kBenchBodyWindows = 126;  // float index 0..125
constexpr int kBenchConfirmSteps = 30;
constexpr int kBenchRejectedMax = 16;
constexpr int kBenchCheckSteps = 60;
constexpr int kBenchCheckGood = 54;
constexpr float kBenchMovingSpeed = 3.0f;
constexpr uint32_t kBenchWheelFlagsBack = 244;  // the dword of the wheels' n bytes, before the array

// Residual: the displacement the mean of the two velocities does not explain over dt seconds.
BenchVec BenchResidual(const BenchVec& pos, const BenchVec& lastPos, const BenchVec& lastVel, const BenchVec& vel,
                       double dtSeconds);

// One moving step of the offset check: |velCM| agrees with mSpeed, facing and up are unit
// vectors, and the velocity explains the movement.
bool BenchStepConsistent(const BenchVec& vel, float speed, const BenchVec& facing, const BenchVec& up,
                         const BenchVec& moved, double dtSeconds);

enum class BenchVerdict { Pending, Good, Wrong };
struct BenchOffsetCheck {
    int checked = 0;
    int consistent = 0;
    BenchVerdict verdict = BenchVerdict::Pending;
};
// Counts a moving step; at the 60th gives the verdict and its line.
BenchVerdict BenchOffsetCheckStep(BenchOffsetCheck& c, bool consistent, BenchLines& out);

// The velocity learning.
struct BenchLearn {
    uint32_t bodyOff = 0, velOff = 0;
    int confirmations = 0;  // 0: no candidate
    uint32_t rejected[kBenchRejectedMax][2] = {};
    int rejectedCount = 0;
    bool notFoundLogged = false;
};
bool BenchVelocityConfirmed(const BenchLearn& l);
// Whether three floats equal the velocity within 0.01 per axis.
bool BenchVelocityMatches(const float got[3], const BenchVec& vel);
// The first window of a body's 512 bytes that holds the velocity and whose pair is not
// rejected: its byte offset, or -1.
int BenchVelocityWindow(const uint8_t (&body)[kBenchBodyBytes], const BenchVec& vel, uint32_t bodyOff,
                        const BenchLearn& l);
// One step of the learning for the Vehicle at `vehicle` with its velCM and mSpeed.
void BenchLearnVelocity(BenchLearn& l, BenchMemory& m, uint32_t vehicle, const BenchVec& vel, float speed,
                        BenchLines& out);

// The wheel array: the offset of the four wheel pointers inside the Vehicle, 0 when none.
uint32_t BenchFindWheelArray(BenchMemory& m, uint32_t vehicle);

// Per-wheel columns.
struct BenchWheels {
    float y[4], r[4];
    uint32_t c[4], b[4], n[4];
    float sv[4];
};
// Reads the wheels' columns at the array; false (zeros) when any read fails.
bool BenchReadWheels(BenchMemory& m, uint32_t vehicle, uint32_t wheelOff, BenchWheels* out);
// The line of a found array, from wheel 0's +12, +36, +40, +44.
void BenchWheelLine(BenchMemory& m, uint32_t vehicle, uint32_t wheelOff, BenchLines& out);

// The hop test.
struct BenchHop {
    double steadyMs = 0;
    double lastHopMs = 0;  // sim time of the last hop; the first counts its 4 s from the start
    uint32_t hops = 0, highHops = 0;
};
struct BenchHopInput {
    double simMs;  // after this step
    uint32_t stepMs;
    float speed;
    float upY;
    bool allWheelsDown;
    float velY;
};
// The kick for this step (m/s up), 0 for none; the caller writes it and logs the hop line.
float BenchHopStep(BenchHop& h, const BenchHopInput& in);

// veltra_bench.csv.
constexpr int kBenchColumns = 115;
extern const char kBenchHeader[];  // the 115 names and a line feed
struct BenchRow {
    double tMs;
    uint32_t stepMs;
    char mode;
    uint32_t vehicle;
    BenchVec pos, facing, up, vel;
    float speed, speedKmh, accel;
    BenchVec res;
    BenchWheels wheels;
    float hop;
    float dcollF, dcollY, dupdF, dupdY, dintF, dintY, dpostF, dpostY;
    float nf[4], ny[4], sf[4];
    float gas, brake, steer, rev, ebrake;
    int32_t vstate;
    float pctTop;
    int32_t terrain;
    uint32_t air, ctrl, rest;
    float vlat;
    float wP, wY, wR;
    float forces[18];  // Fpre_f .. Frst_u
    float torques[9];  // Tsus_p .. Toth_r
    float dcollL, dcollWp, dcollWy, dcollWr;
    float lift, liftScale;
};
// The row and its line feed; the length written, or -1 when it does not fit.
int FormatBenchRow(char* out, size_t size, const BenchRow& r);

float BenchDot(const BenchVec& a, const BenchVec& b);
float BenchLength(const BenchVec& v);
