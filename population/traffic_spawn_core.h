#pragma once
// The spawn gate's rules without Windows: the three spawn radii the host's TrafficManager update
// reads once the gate is in, the per-point decision in place of the host's count-against-cap
// test, the sampler's motion and heading measures, the staggered bands' circles and rings, the
// near top-up's machine, the car-ahead test, and the time fade's alpha. Host values (positions,
// counts, ticks) arrive as arguments; traffic_spawn.cpp reads the host.
#include <cstdint>

// ---- the radii
// The base values are the radius cells 1, 2 and 3 as the preset wrote them; the current ones are
// what the host reads (inner for the three sphere centre reads, the far reach and second for the others).
// Each is one aligned float, written whole by either thread.
struct SpawnRadii {
    float baseInner = 40.0f, baseSecond = 65.0f, baseFar = 75.0f;
    float inner = 40.0f, second = 65.0f, farReach = 75.0f, outer = 105.0f;
};
void SpawnRadiiBaseFromCells(SpawnRadii& r, const float cells[5]);
void SpawnRadiiToBase(SpawnRadii& r);
// SetSpawnRadii's arithmetic: the far reach grows by what the inner radius gave up.
void SpawnRadiiSet(SpawnRadii& r, float inner, float second);
// SetSpawnStep's arithmetic: the outer edge moved from the full scaled distance (step 0) to the
// host's own 105 m (step 3); off, or a base of 110 m or less, is the base.
constexpr float kSpawnStepFactor[4] = {1.0f, 0.6f, 0.25f, 0.0f};
void SpawnRadiiForStep(SpawnRadii& r, int32_t step, bool on);

// ---- geometry in x and z
struct SpawnDir {
    float x = 0, z = 0;
};
struct AlongLateral {
    float along, lateral;  // lateral is |lateral|
};
AlongLateral SpawnProject(float px, float pz, float playerX, float playerZ, SpawnDir d);
// Behind the player: along the movement below 0 and (speed above 16 ? (speed - 16) x 1.5 : 0) -
// along above 35.
bool SpawnPointBehind(float alongMove, float speed);
// The staggered bands' circles: 77 m around a point 40 m ahead, 96.5 m around one 63.375 m ahead.
bool InsideInnerCircle(const AlongLateral& a);
bool InsideMiddleCircle(const AlongLateral& a);
constexpr float kMiddleInner = 63.375f, kMiddleSecond = 84.5f;

// ---- the sampler's record
constexpr int kHeadingRing = 8;
struct SpawnSample {
    bool sampled = false;  // a first sample was taken
    float px = 0, pz = 0;
    float speed = 0;
    SpawnDir move, camera;
    float refX = 0, refZ = 0;
    uint32_t refTick = 0;
    SpawnDir ringMove[kHeadingRing], ringCamera[kHeadingRing];
    int ringCount = 0, ringNext = 0;
    bool turnSeen = false;
    uint32_t turnTick = 0;
};
// The player's motion once a frame: the position, the camera's direction (camera to player) and,
// every 250 ms or more, the speed, the movement direction and a heading sample. Answers true when
// a heading sample was taken.
struct SpawnMotionIn {
    float px, pz;
    bool haveCamera;
    float cameraX, cameraZ;
    bool inVehicle;  // the camera follows a vehicle
    uint32_t now;
};
// First sample only: answers false and leaves the speed 0.
bool SampleSpawnMotion(SpawnSample& s, const SpawnMotionIn& in);
// A turn was seen less than 2.5 s ago.
bool RecentlyTurning(const SpawnSample& s, uint32_t now);
constexpr uint32_t kTurnHoldMs = 2500;

// ---- the strategies' state
struct BandState {
    bool active = false;
    int32_t row = 0;   // 0..2 for the preset rows 1..3
    int32_t ring = 2;  // 0 inner, 1 middle, 2 outer
    int32_t innerTarget = 0, deficit = 0, numAtDecision = 0;
};
struct BandStats {
    uint32_t decisions[3] = {}, taken[3] = {};
    uint32_t takenFull = 0, behind = 0, total = 0;
    double sumInner = 0, sumMiddle = 0, sumNum = 0;
    float nearUsed = 0, midUsed = 0;
};
struct StepState {
    int32_t step = 0;
    bool active = false;
};
struct TopUpState {
    bool active = false;
    int32_t startCount = 0;
    uint32_t startTick = 0, lastEnd = 0, carAheadTick = 0;
    bool ended = false;  // lastEnd holds a real end
    uint32_t tries = 0, planted = 0, farFirst = 0, noPlace = 0, takenFull = 0;
};
struct AdaptiveStats {
    uint32_t ms[4] = {}, taken[4] = {};
    uint32_t passed = 0, notJudged = 0;
};
struct TurnStats {
    uint32_t samplesOn = 0, samplesTurning = 0, passed = 0;
};
struct SpawnState {
    SpawnSample sample;
    BandState bands;
    BandStats bandStats[3];
    StepState step;
    TopUpState topUp;
    AdaptiveStats adaptive;
    TurnStats turn;
};

// ---- the gate: skip (true) or plant (false) at one candidate point
struct GateIn {
    int32_t cap;  // what the host compares its count with
    int32_t n;    // numTraffic
    bool pointRead;
    float x, z;   // the point, when read
    uint32_t now;
    bool turnHoldOn;
};
bool SpawnGateSkip(SpawnState& s, const SpawnRadii& r, const GateIn& in);

// ---- the bands' choice of ring from the circle counts
struct BandChoice {
    int32_t ring, deficit, innerTarget;
};
BandChoice ChooseBandRing(int32_t maxTraffic, float nearShare, float midShare, int32_t innerCount, int32_t middleCount);
// The radii a ring plants on.
void SpawnRadiiForRing(SpawnRadii& r, int32_t ring);

// ---- the car-ahead test over the pool's active cars (slots below 65)
constexpr int kSpawnSlots = 65;
struct SpawnCar {
    int32_t slot;
    uint32_t vehicle;
    float x, z;
};
struct AheadMemo {
    uint32_t vehicle = 0;
    float along = 0;
    uint32_t tick = 0;
};
bool CarAheadSoon(AheadMemo memo[kSpawnSlots], const SpawnCar* cars, int count, float playerX, float playerZ, SpawnDir move,
                  uint32_t now);

// ---- the near top-up, at most every 100 ms while its conditions hold
enum class TopUpAction { None, Start, End };
struct TopUpIn {
    uint32_t now;
    bool carAhead;
    bool haveManager;
    int32_t numTraffic;
    float topUpSeconds;
};
TopUpAction StepTopUp(TopUpState& t, const TopUpIn& in);

// ---- the time fade
constexpr uint32_t kTimeFadeMs = 700;
int32_t TimeFadeAlphaFor(int32_t alpha, uint32_t ageMs);
