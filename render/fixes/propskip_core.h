#pragma once
// The prop-skip draw test's rules, without Windows: the eight classes whose Display slot can be
// emptied, the phases of the timed cycle, which classes tests 1 and 2 leave undrawn, and the
// still-camera cycle of test 3 with the time and the camera's position passed in.
#include <cstdint>

// One class of world objects: bit n of a phase mask is row n.
struct PropSkipClass {
    const char* name;
    uint32_t table;          // the class's method table
    uint32_t retailDisplay;  // the shipped value of slot 3 (Display), the word at table + 0xC
};
constexpr int kPropSkipClassCount = 8;
constexpr uint32_t kPropSkipDisplayOffset = 0xC;
extern const PropSkipClass kPropSkipClasses[kPropSkipClassCount];

struct PropSkipPhase {
    uint8_t mask;
    const char* description;
};
constexpr int kPropSkipPhaseCount = 9;
constexpr int kPropSkipDone = 9;      // the cycle's phase once complete
constexpr int kPropSkipWaiting = -1;  // the cycle's phase while it waits for a still camera
extern const PropSkipPhase kPropSkipPhases[kPropSkipPhaseCount];

constexpr uint32_t kPropSkipStillMs = 10000;  // stillness before phase 0
constexpr uint32_t kPropSkipPhaseMs = 15000;  // the length of each phase
constexpr float kPropSkipMoveUnits = 1.0f;    // a move beyond this restarts the cycle

// The classes `prop_skip_test` 1 and 2 leave undrawn for the whole run; 0 for any other test.
uint8_t PropSkipSessionMask(int test);

// Test 3's cycle. Starts waiting, with no position noted.
struct PropSkipCycle {
    int phase = kPropSkipWaiting;
    bool noted = false;  // a camera position is noted
    float position[3] = {0, 0, 0};
    uint32_t notedMs = 0;
    uint32_t phaseStartMs = 0;
};

enum class PropSkipEvent {
    None,        // nothing changes this frame
    Restart,     // the camera moved during `phase`: everything drawn again, waiting anew
    PhaseStart,  // `phase` begins (0..8) with `mask`
    Complete,    // the cycle is done: everything drawn
};
struct PropSkipStep {
    PropSkipEvent event = PropSkipEvent::None;
    int phase = 0;
    uint8_t mask = 0;
};

// One frame of the cycle: `camera` null when there is no camera position; `nowMs` the tick
// count (differences taken modulo 2^32). Does nothing once the cycle is complete.
PropSkipStep PropSkipCycleFrame(PropSkipCycle& cycle, const float* camera, uint32_t nowMs);

// The texts. Each writes at most `size` bytes, always terminated.
void FormatPropSkipInvalid(char* out, unsigned size, const char* name, uint32_t value, uint32_t retail);
void FormatPropSkipSession(char* out, unsigned size, const char* name);
void FormatPropSkipRestart(char* out, unsigned size, int phase);
void FormatPropSkipPhase(char* out, unsigned size, int phase, const float camera[3]);
void FormatPropSkipComplete(char* out, unsigned size);
