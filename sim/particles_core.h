#pragma once
// Particle timing's rules without Windows: the fixed 60 Hz clocks the coin and sparkle updates
// run on (thirds of a millisecond, ticks of 17, 17 and 16 ms, at most 120 ticks a call), the
// coins' capture, interpolation and restore between ticks, the render's and the HUD's counter
// cases, the gag and smoke gates, the sparkle pool's census and the report's lines. The host's
// memory arrives as copies and arguments (particles.cpp reads and writes it through the guarded
// primitives), so the same code runs in the DLL and in the native tests.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// One tick of the fixed clock: 50 thirds of a millisecond (16.667 ms).
constexpr uint32_t kParticleTickThirds = 50;
// More ticks than this in one call are collapsed into a single update.
constexpr uint32_t kParticleMaxTicksPerCall = 120;
// A sparkle update longer than this is a discontinuity: passed through once, clock reset.
constexpr uint32_t kSparkleDiscontinuityMs = 1000;
// Tick lengths in ms, in turn.
constexpr uint32_t kParticleTickPattern[3] = {17, 17, 16};

constexpr int kCoinMaxHandled = 1000;
constexpr uint32_t kCoinStride = 44;
constexpr uint32_t kCoinPositionOffset = 0x0C;
constexpr uint32_t kCoinStateOffset = 0x28;
// A coin moving further than this between ticks (20 units, squared) is drawn where the host put it.
constexpr float kCoinMaxJumpSq = 400.0f;
constexpr float kCoinMinMoveSq = 0.00000001f;

constexpr uint32_t kSparkleEntryStride = 44;
constexpr uint32_t kSparkleInUseOffset = 0x28;
constexpr uint32_t kSparklePoolHost = 150;
constexpr uint32_t kSparklePoolCensusMax = 8192;
constexpr uint32_t kSparkleCensusPeriodMs = 500;

constexpr int kGagGateSlots = 32;
constexpr int kSmokeGateSlots = 16;

// Which clock: their lines differ, and so does what the collapsed update counts as.
enum class ParticleClockKind { Coins, Sparkles };

struct ParticleClock {
    uint32_t accumulator = 0;  // thirds of a ms, below 50 between calls
    uint32_t pattern = 0;      // index into kParticleTickPattern
    std::atomic<uint32_t> ticks{0};
    bool logged = false;  // the discontinuity and catch-up lines share it: only the first is written
};

// What the clock asks of the host in a call, in order.
class ParticleClockHost {
public:
    // Before each fixed tick (not before a collapsed or passed-through update).
    virtual void BeforeTick() {}
    // The host's update with `ms` elapsed.
    virtual void Update(uint32_t ms) = 0;
    virtual void Line(const std::string& text) = 0;

protected:
    ~ParticleClockHost() = default;
};

struct ParticleClockResult {
    uint32_t ticks = 0;        // fixed ticks run
    bool collapsed = false;    // one update ran with the rest after 120 ticks
    bool passedThrough = false;  // the sparkle discontinuity
};

// One call of the hooked update with the host's elapsed ms `elapsedMs` while live (the detours
// handle live off themselves).
ParticleClockResult ParticleClockRun(ParticleClock& clock, ParticleClockKind kind, uint32_t elapsedMs,
                                     ParticleClockHost& host);

// After a coin clock call: a collapsed update, or interpolation off, leaves no capture to draw from.
struct CoinInterpolation;
void CoinClockAfterRun(CoinInterpolation& ci, const ParticleClockResult& r, bool interpolate);

// How far the coin clock is into its next tick, 0..1; 0 unless live and interpolating.
float CoinAlpha(uint32_t accumulator, bool live, bool interpolate);

struct CoinSnapshot {
    float position[3];
    int32_t state;
};

struct CoinInterpolation {
    CoinSnapshot captured[kCoinMaxHandled];
    int capturedCount = 0;
    bool isCaptured = false;
    float restore[kCoinMaxHandled][3];
    uint8_t moved[kCoinMaxHandled] = {};
    bool anyMoved = false;
    std::atomic<long> interpolations{0};
};

// Keeps position and state of `count` coins (at most 1000) of a copy of the coin array
// (44-byte coins); `coins` null means no array: nothing captured.
void CoinCapture(CoinInterpolation& ci, const uint8_t* coins, int count);
// Moves each coin that kept its captured state (1..8) and moved more than a hair and at most
// 20 units since the capture to captured + d * alpha in the copy, keeping where the host put it.
// Returns how many moved (each counted as an interpolation).
int CoinInterpolate(CoinInterpolation& ci, float alpha, uint8_t* coins, int count);
// Puts the moved coins back where the host put them and clears every moved mark.
void CoinRestore(CoinInterpolation& ci, uint8_t* coins, int count);

// The render's and the HUD's counter against the coin ticks since they were last called.
struct TickCounterSeen {
    bool known = false;  // false at load
    uint32_t ticks = 0;
};
enum class CounterCase {
    Plain,    // the host's call as it is
    NoTick,   // no tick since the last call: counter at least 1 for the call, put back after, seen unchanged
    Several,  // more than one tick: counter stepped back so that the call's own step makes it one per tick
};
struct CounterPlan {
    CounterCase kind = CounterCase::Plain;
    int64_t counterForCall = 0;  // what the counter holds during the call
    bool putBack = false;        // the counter's value before is written back after the call
    bool storeSeen = true;       // the tick count is stored as seen after the call
};
// `floor` is the least value the counter may be set to (the HUD's 16-bit counter: -32768).
CounterPlan PlanTickCounter(bool live, const TickCounterSeen& seen, uint32_t ticks, int64_t counter, int64_t floor);
void StoreTickCounterSeen(TickCounterSeen& seen, const CounterPlan& plan, uint32_t ticks);

// A gag's sparkle round, once per sparkle tick per gag (direct-mapped: two gags sharing a slot both pass).
struct GagGate {
    struct Entry {
        uint32_t key = 0;
        uint32_t tick = 0;
        bool used = false;
    } entries[kGagGateSlots];
    std::atomic<long> passed{0};
    std::atomic<long> heldBack{0};
};
int GagGateSlot(uint32_t key);
// True when the host's round runs; false when it is skipped.
bool GagGatePass(GagGate& g, uint32_t key, uint32_t tick);

// Damage smoke, once per sparkle tick per car, with the car's movement per tick as its velocity.
struct SmokeGate {
    struct Entry {
        uint32_t car = 0;
        uint32_t tick = 0;
        float position[3] = {};
        bool valid = false;
        bool used = false;
    } entries[kSmokeGateSlots];
    float velocity[kSmokeGateSlots][3] = {};
    std::atomic<long> given{0};
    std::atomic<long> kept{0};
};
int SmokeGateSlot(uint32_t car);
struct SmokeDecision {
    bool skip = false;            // the call is skipped
    const float* velocity = nullptr;  // passed in place of the host's third argument, null: the host's own
};
// `position` null when the car's position could not be read.
SmokeDecision SmokeGatePass(SmokeGate& g, uint32_t car, uint32_t tick, const float* position);

// The sparkle pool's census.
struct SparklePoolCensus {
    bool checked = false;
    uint32_t lastMs = 0;
    uint32_t size = 0;
    uint32_t peak = 0;
    unsigned long checks = 0;
    unsigned long full = 0;
    unsigned long over150 = 0;
};
// True when a census check is due at `nowMs` (at most one every 500 ms); marks it taken.
bool SparklePoolCensusDue(SparklePoolCensus& c, uint32_t nowMs);
// Entries in use (bit 0 of +0x28) in a copy of `count` 44-byte entries.
uint32_t CountSparklesInUse(const uint8_t* entries, uint32_t count);
// Whether a manager's array and count are worth a census (both set, count at most 8192).
bool SparklePoolCensusable(uint32_t array, uint32_t count);
void SparklePoolCensusCount(SparklePoolCensus& c, uint32_t count, uint32_t inUse);

// `[gameplay] sparkle_pool` as used: 150..2000; the host is patched only above 150.
uint32_t SparklePoolSize(int32_t configured);

// The install's summary lines.
std::string ParticlesSummaryLine(bool live, float hostGlintScale, bool glintApplied);
std::string ParticlesInterpolationLine(bool interpolate);

struct ParticlesReport {
    bool live = false;
    bool interpolate = false;
    long gagPassed = 0, gagHeld = 0;
    long smokeGiven = 0, smokeKept = 0;
    uint32_t poolSize = 0, poolPeak = 0;
    unsigned long poolFull = 0, poolChecks = 0, poolOver150 = 0;
    long interpolations = 0;
};
// The exit report's lines, each only when its counts are not all zero.
std::vector<std::string> ParticlesReportLines(const ParticlesReport& r);
