#pragma once
// The loading-screen Continue prompt's rules, Windows-free: when a switch out of the
// level-loading context is held, when the hold ends, the prompt style, where the picture goes
// and how it pulses, and the texture sizes. Time, inputs and the draw count come in as
// arguments; gameplay/loadcont.cpp reads the host, the keys and the pads and does what these say.
#include <cstdint>

// The host's game-flow contexts: 8 loads a level, 9 and 10 are what a finished load switches to.
constexpr int32_t kLoadContLoadingContext = 8;
constexpr int32_t kLoadContLevelContexts[] = {9, 10};
// A hold is armed once the Continue inputs were seen up this long after it began (ms).
constexpr uint32_t kLoadContArmMs = 400;
// A hold in which no prompt was drawn for this long is given up (ms).
constexpr uint32_t kLoadContNoDrawMs = 2000;
// A or Start on a pad's button word.
constexpr uint16_t kLoadContPadButtons = 0x1010;
constexpr int kLoadContStyleCount = 4;

// A switch attempt from `current` to `next` that begins a level load (next 8, current not 8).
bool LoadContLoadBegins(int32_t current, int32_t next);
// A switch attempt the prompt may hold: from the loading context to a level context.
bool LoadContAttemptHoldable(int32_t current, int32_t next);

struct LoadContHold {
    bool holding = false;
    bool armed = false;
    uint32_t holdStartMs = 0;
    uint32_t drawsAtStart = 0;
};

// What one switch attempt comes to.
enum class LoadContAnswer : uint8_t {
    Go,          // not a hold: the switch goes ahead
    Started,     // a hold begins (the switch waits)
    GaveUp,      // no prompt was drawn in time: the switch goes ahead
    ReadInputs,  // holding: the answer waits on the Continue inputs (LoadContAfterInputs)
};
struct LoadContAttempt {
    int32_t current, next;
    bool enabled, bonusWarp;
    uint32_t nowMs;
    uint32_t drawCount;  // prompt draws that succeeded over the run
};
// Steps 2 to 5 of a switch attempt: whether it fits a hold, a hold's start, and the no-draw limit.
LoadContAnswer LoadContBeforeInputs(LoadContHold& hold, const LoadContAttempt& attempt);
// Steps 7 and 8, once the inputs were read: true while the switch still waits. *pressedGo says
// the hold ended on a press (after *heldMs).
bool LoadContAfterInputs(LoadContHold& hold, uint32_t nowMs, bool pressed, bool* pressedGo, uint32_t* heldMs);

// The style the prompt shows: 0..3 as they are, anything else 1.
int LoadContPromptStyle(int32_t style);

// The smallest power of two not below n (1 for 0).
uint32_t LoadContPowerOfTwo(uint32_t n);

// Where the picture goes on a W x H target, for a picture of the style's logical size
// (pixels of a 480-line screen) in a texture of texW x texH holding the PNG at four times that
// size in its top-left corner.
struct LoadContGeometry {
    float w, h;      // on-screen size
    float x, y;      // top-left, unrounded
    float x0, y0;    // the quad's corner: floor, less half a pixel
    float umax, vmax;
};
LoadContGeometry LoadContPlace(uint32_t screenW, uint32_t screenH, uint32_t width, uint32_t height, uint32_t texW,
                               uint32_t texH);

// The pulse t ms into the hold: opacity 0.65..1.0, once every 1.2 s.
float LoadContPulse(uint32_t tMs);
// The texture factor for it: the opacity's byte on top of white.
uint32_t LoadContPulseColour(uint32_t tMs);

// The four pictures, one per style (the tutorial styles' numbers): the data file of the PNG and
// its size in pixels of a 480-line screen; the PNG is drawn at four times that size.
struct LoadContPromptPicture {
    const char* png;
    uint32_t width, height;
};
extern const LoadContPromptPicture LoadContPromptStyles[kLoadContStyleCount];
