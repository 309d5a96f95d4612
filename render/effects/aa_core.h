#pragma once
// The rules of anti-aliasing, Windows-free: the live level's snap, the level a card offers
// (halving through the card's own check), what forcing writes into a device's parameters and
// when it says so, and the two state machines that run per frame: the live change (a level
// changed while the game runs, applied by making the game reset its device) and transparency
// anti-aliasing (the driver's supersampling switch, set while the game alpha-tests). Time comes
// in as milliseconds of a 32-bit tick count that may wrap; devices are opaque pointers.
#include <cstdint>

// The live level that forces nothing: the game (or the outside launcher) keeps its own.
constexpr int32_t kAaGameLevel = -1;
// What a level asked for becomes: -1 for any negative, else 8, 4, 2 or 0, the largest not above
// it (8 for anything above 8).
int32_t SnapAaLevel(int32_t level);

// Whether the card offers `level` samples (for the back buffer and, where one is made, the
// depth buffer); `context` is the caller's.
using AaLevelCheck = bool (*)(void* context, int32_t level);
// The highest level not above `wanted` that the check accepts, halving from `wanted`: below 2
// the answer is 0, and a level below 4 that fails gives 0 (8 may become 4, 2 or 0).
int32_t AaHighestOffered(int32_t wanted, AaLevelCheck check, void* context);

// What forcing a level writes into a device's present parameters. At 2 or more the swap
// effect becomes DISCARD and the lockable back buffer goes (multisampling allows neither);
// below, only the multisample type (0). The quality becomes 0 in both cases.
struct AaForcedFields {
    uint32_t multiSampleType;
    bool discard;  // SwapEffect DISCARD, the lockable-back-buffer flag cleared
};
AaForcedFields AaForce(int32_t level);

// The one line forcing writes per change: the pair (the caller's type, the level chosen) last
// logged, from (-1, -1).
struct AaPickLog {
    int64_t callerType = -1;
    int32_t chosen = -1;
};
// True when the pair differs from the one last logged, which it then becomes.
bool AaPickLogTakes(AaPickLog& log, uint32_t callerType, int32_t chosen);

// ---- the live change

// What Present and TestCooperativeLevel answer the game device: nothing of ours, "lost" once
// (Present), "needs a reset" (TestCooperativeLevel).
enum class AaLost : uint8_t { None = 0, PresentOnce = 1, NeedsReset = 2 };

constexpr int32_t kAaBackBufferUnknown = -1;
constexpr int32_t kAaBackBufferCheckFrame = 90;  // frames after a capture
constexpr int32_t kAaBackBufferAfterReset = 80;  // so the check comes 10 frames after a Reset
constexpr uint32_t kAaRequestSettleMs = 500;     // a menu change waits this long for the next
constexpr uint32_t kAaRequestBackdateMs = 1000;  // a change the back buffer asks for is settled
constexpr uint32_t kAaNotResetMs = 3000;         // TestCooperativeLevel says "reset" this long
constexpr uint32_t kAaResetWaitMs = 4000;        // a game that has not reset by then never will

struct AaLiveChange {
    int32_t live = 8;                          // the live level
    int32_t backBuffer = kAaBackBufferUnknown;  // the multisample type the game device runs with
    int32_t lastRequested = -2;
    bool pending = false;
    uint32_t requestMs = 0;
    bool inFlight = false;
    uint32_t flightMs = 0;  // the start, later the lost Present
    uint32_t resetsAtStart = 0;
    AaLost lost = AaLost::None;
    uint32_t presentsLost = 0;
    uint32_t checksNotReset = 0;
    uint32_t resets = 0;  // Resets of the game device that succeeded
    const void* tracked = nullptr;
    int32_t frames = 0;  // towards the back-buffer check
    bool givenUp = false;
};

// The menu's change: snapped; the same level as the live one does nothing (false).
bool AaRequestLevel(AaLiveChange& s, int32_t level, uint32_t nowMs);
// Present of the game device: true to answer "lost" once (and present nothing).
bool AaPresentAnswersLost(AaLiveChange& s, bool gameDevice, uint32_t nowMs);
// TestCooperativeLevel of the game device: true to answer "needs a reset", for at most 3000
// ms after the lost Present; after that the device's own answer again.
bool AaCheckAnswersNotReset(AaLiveChange& s, bool gameDevice, uint32_t nowMs);
// A Reset of the game device that succeeded: counted, and the back buffer checked again 10
// frames later.
void AaNoteGameReset(AaLiveChange& s);

// One frame of the live change, after the game device's EndScene, in three parts. First: a new
// game device starts its count again; true when this frame reads the back buffer.
bool AaTickCountFrame(AaLiveChange& s, const void* gameDevice);
// The back buffer as read (ok false: it could not be read, and the count starts again). True
// when the level was taken and is to be logged. A level other than the live one that was not
// asked for yet (and nothing in flight) is asked for at once.
bool AaTickTookBackBuffer(AaLiveChange& s, bool ok, uint32_t multiSampleType, uint32_t nowMs);

enum class AaTickEvent : uint8_t {
    None,
    NotOurs,    // the device's Present is another's: given up for the run
    Started,    // Present answers "lost" once from now
    NoReset,    // no Reset within 4 s: given up for the run
    Completed,  // the game reset its device
};
// Then the request and the change in flight; `presentIsOurs` is whether the device's Present
// slot leads to ours.
AaTickEvent AaTickChange(AaLiveChange& s, bool presentIsOurs, uint32_t nowMs);
// A fault in the tick: nothing in flight, nothing pending, nothing answered.
void AaTickFaulted(AaLiveChange& s);

// ---- transparency anti-aliasing

constexpr uint32_t kVendorNvidia = 0x10DE;
constexpr int32_t kAaVendorReadFrame = 120;  // frames of a captured device
constexpr uint32_t kAaSupersampleOn = 0x41415353;  // 'SSAA', render state 181

struct AaTransparency {
    bool on = true;       // the live switch
    bool active = false;  // switch on, an NVIDIA adapter, the gate in place
    bool alphaTest = false;  // the game's last ALPHATESTENABLE on the gated device
    bool written = false;    // render state 181 holds 'SSAA'
    int32_t frames = 0;
    bool vendorRead = false;
    uint32_t vendor = 0;
    int32_t lastLogged = -1;
};

// Whether a frame has anything to do: the switch on, or something still on to take back.
bool AaTransparencyBusy(const AaTransparency& t);
// Counts a frame until the vendor is read; true on the frame that reads it.
bool AaTransparencyCountFrame(AaTransparency& t);
bool AaTransparencyWanted(const AaTransparency& t);

// A write of render state 181 to make: `write` false for none.
struct AaSupersampleWrite {
    bool write;
    uint32_t value;
};
// The frame's settling, once the gate is known to be in place when wanted: active follows
// `wanted`; state 181 follows active and alpha testing when the frame's device is the gated
// one (`onGated`).
AaSupersampleWrite AaTransparencySettle(AaTransparency& t, bool wanted, bool onGated);
// The game's ALPHATESTENABLE write on the gated device.
AaSupersampleWrite AaTransparencyAlphaTest(AaTransparency& t, uint32_t value);
// -1 when active is what was last logged, else active (0 or 1), which it then becomes.
int32_t AaTransparencyLogChange(AaTransparency& t);
