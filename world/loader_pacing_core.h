#pragma once
// Loader pacing's rules without Windows: the menu's share and its rounding, the sweep's share,
// the quantum law (square root of the frame against the 240 Hz reference, or linear), and the
// tick's decision of what to write to the host's yield quantum and what to log. The host's
// value, the typical frame and the zone-load count arrive as arguments.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kVanillaYieldUs = 10000;    // the retail quantum: the loader holds the mutex this long
constexpr double kReferenceFrameUs = 4167.0;   // 240 frames a second
constexpr int kSweepShareCount = 7;
extern const int kSweepShares[kSweepShareCount];  // 8, 12, 18, 25, 35, 50, 75
constexpr uint32_t kQuantumLogStepUs = 100;    // smaller moves are written without a line

// The [debug] keys, already clamped by the settings reader.
struct LoaderPacingConfig {
    int32_t pct = 30;       // loader_yield_pct: the share at start
    int32_t fixedUs = 0;    // loader_yield_us: the quantum when the share is 0
    int32_t minUs = 150;    // loader_yield_min_us: the floor of the computed quantum
    int32_t sweep = 0;      // loader_yield_sweep: zone loads per step of the sweep table
    bool sqrtLaw = true;    // loader_yield_sqrt
};

struct LoaderPacingState {
    bool armed = false;
    int32_t liveShare = -1;      // -1 until first read from loader_yield_pct
    int32_t lastNonZero = 25;    // the last non-zero share the menu chose
    int32_t inForce = 0;         // the share the last tick used
    uint32_t lastWritten = 0;    // 0: nothing written yet (or written again at the next tick)
    bool menuOff = false;        // switched off from the menu: the tick writes nothing until on
};

// Whether the install arms the tick: the keys ask for it at all (a fixed quantum or a share).
bool LoaderPacingWanted(const LoaderPacingConfig& c);

// The share the menu's percent becomes: 0 below 5, 50 above 50, else the nearest multiple of 5
// (ties upward).
int32_t RoundLoaderYieldPct(int32_t p);
// The sweep table's share after that many zone loads, one step every `sweep` loads.
int32_t SweepShare(long zoneLoads, int32_t sweep);

// The quantum for a share above 0 at a typical frame of `frameMs`: false when the frame is
// below a microsecond (or not a number), leaving the host's value as it is.
bool ComputeYieldQuantum(int32_t share, double frameMs, int32_t minUs, bool sqrtLaw, uint32_t* quantum);

// A quantum move that gets its line: the first write, or a move of more than 100 us.
bool QuantumMoveLogged(uint32_t lastWritten, uint32_t quantum);

// The live share, first read from the key when still unset.
int32_t PacingLiveShare(LoaderPacingState& s, const LoaderPacingConfig& c);

// What the menu's setter does.
struct PacingSetResult {
    bool changed = false;        // the share moved: log the on/off line
    bool writeVanilla = false;   // armed and switched off: 10000 into the host at once
    bool on = false;             // the line's "on" (else "OFF (vanilla quantum)")
};
PacingSetResult PacingSetPct(LoaderPacingState& s, const LoaderPacingConfig& c, int32_t percent);
// The menu's switch: on takes the last non-zero share (25 when none), off takes 0.
PacingSetResult PacingSetOn(LoaderPacingState& s, const LoaderPacingConfig& c, bool on);
bool PacingIsOn(LoaderPacingState& s, const LoaderPacingConfig& c);

// What one tick does.
struct PacingTickResult {
    bool write = false;          // store `quantum` into the host
    uint32_t quantum = 0;
    bool logQuantum = false;     // the quantum line
    bool logSweep = false;       // the sweep line (share moved under the sweep)
    int32_t share = 0;           // the share in force
};
PacingTickResult PacingTick(LoaderPacingState& s, const LoaderPacingConfig& c, long zoneLoads, double frameMs);

// The lines' texts, without their tag.
void FormatPacingArmed(const LoaderPacingConfig& c, char* out, size_t size);
void FormatPacingRefused(uint32_t address, uint32_t value, char* out, size_t size);
void FormatPacingQuantum(uint32_t quantum, double frameMs, int32_t share, bool sqrtLaw, char* out, size_t size);
void FormatPacingSweep(int32_t share, char* out, size_t size);
void FormatPacingSwitched(bool on, char* out, size_t size);
