/*
 * Pure decisions over state the caller owns: no function here touches a device, it only answers
 * what the caller should do. For a live change, a request is marked pending, the frame tick starts
 * it once settled, Present and TestCooperativeLevel then take their answers from the shared lost
 * state, and a counted Reset lets a later tick complete it. The transparency functions likewise
 * return the state write to make and remember it as made.
 */
#include "render/effects/aa_core.h"

int32_t SnapAaLevel(int32_t level)
{
    if (level < 0) return kAaGameLevel;
    if (level >= 8) return 8;
    if (level >= 4) return 4;
    if (level >= 2) return 2;
    return 0;
}

int32_t AaHighestOffered(int32_t wanted, AaLevelCheck check, void* context)
{
    if (wanted < 2) return 0;
    for (int32_t level = wanted;; level /= 2) {
        if (check(context, level)) return level;
        if (level < 4) return 0;
    }
}

AaForcedFields AaForce(int32_t level)
{
    if (level >= 2) return {static_cast<uint32_t>(level), true};
    return {0, false};
}

bool AaPickLogTakes(AaPickLog& log, uint32_t callerType, int32_t chosen)
{
    // The stored type is 64 bits wide, so its initial -1 equals no 32-bit caller type, not even
    // 0xFFFFFFFF, and the first pair is taken.
    if (log.callerType == static_cast<int64_t>(callerType) && log.chosen == chosen) return false;
    log.callerType = callerType;
    log.chosen = chosen;
    return true;
}

// ---- the live change

bool AaRequestLevel(AaLiveChange& s, int32_t level, uint32_t nowMs)
{
    const int32_t snapped = SnapAaLevel(level);
    if (snapped == s.live) return false;
    s.live = snapped;
    // Remembered so that a card giving less does not cause endless resets: with 8 asked for and 4
    // read back, the back-buffer check finds 8 already requested.
    s.lastRequested = snapped;
    s.requestMs = nowMs;
    s.pending = true;
    return true;
}

bool AaPresentAnswersLost(AaLiveChange& s, bool gameDevice, uint32_t nowMs)
{
    if (s.lost != AaLost::PresentOnce || !gameDevice) return false;
    s.lost = AaLost::NeedsReset;
    s.flightMs = nowMs;
    ++s.presentsLost;
    return true;
}

bool AaCheckAnswersNotReset(AaLiveChange& s, bool gameDevice, uint32_t nowMs)
{
    if (s.lost != AaLost::NeedsReset || !gameDevice) return false;
    // Unsigned subtraction survives the tick count wrapping: from 0xFFFFFF00 to 0x00000100 is 512
    // ms.
    if (nowMs - s.flightMs <= kAaNotResetMs) {
        ++s.checksNotReset;
        return true;
    }
    s.lost = AaLost::None;
    return false;
}

void AaNoteGameReset(AaLiveChange& s)
{
    ++s.resets;
    s.backBuffer = kAaBackBufferUnknown;
    s.frames = kAaBackBufferAfterReset;
}

bool AaTickCountFrame(AaLiveChange& s, const void* gameDevice)
{
    if (gameDevice != s.tracked) {
        s.tracked = gameDevice;
        s.backBuffer = kAaBackBufferUnknown;
        s.frames = 0;
    }
    if (s.backBuffer != kAaBackBufferUnknown) return false;
    return ++s.frames >= kAaBackBufferCheckFrame;
}

bool AaTickTookBackBuffer(AaLiveChange& s, bool ok, uint32_t multiSampleType, uint32_t nowMs)
{
    if (!ok) {
        s.frames = 0;
        return false;
    }
    // Types 0 and 1 both count as level 0, so they match a live level of 0.
    s.backBuffer = multiSampleType < 2 ? 0 : static_cast<int32_t>(multiSampleType);
    if (s.live != kAaGameLevel && s.live != s.backBuffer && s.live != s.lastRequested && !s.inFlight) {
        s.lastRequested = s.live;
        s.pending = true;
        // Already settled: the change starts in this same frame.
        s.requestMs = nowMs - kAaRequestBackdateMs;
    }
    return true;
}

AaTickEvent AaTickChange(AaLiveChange& s, bool presentIsOurs, uint32_t nowMs)
{
    if (s.pending && !s.inFlight && nowMs - s.requestMs >= kAaRequestSettleMs) {
        s.pending = false;
        // The request is already cleared here, so after giving up it is dropped, not retried each
        // frame.
        if (s.givenUp) return AaTickEvent::None;
        if (!presentIsOurs) {
            s.givenUp = true;
            return AaTickEvent::NotOurs;
        }
        s.inFlight = true;
        s.flightMs = nowMs;
        s.resetsAtStart = s.resets;
        s.presentsLost = 0;
        s.checksNotReset = 0;
        s.lost = AaLost::PresentOnce;
        return AaTickEvent::Started;
    }
    if (!s.inFlight) return AaTickEvent::None;
    // The wait runs from flightMs, which the lost Present moves forward, so the 4000 ms start
    // again there and outlast the 3000 ms of reset answers.
    if (s.resets == s.resetsAtStart) {
        if (nowMs - s.flightMs <= kAaResetWaitMs) return AaTickEvent::None;
        s.inFlight = false;
        s.lost = AaLost::None;
        s.givenUp = true;
        return AaTickEvent::NoReset;
    }
    s.inFlight = false;
    return AaTickEvent::Completed;
}

void AaTickFaulted(AaLiveChange& s)
{
    s.inFlight = false;
    s.pending = false;
    s.lost = AaLost::None;
}

// ---- transparency anti-aliasing

bool AaTransparencyBusy(const AaTransparency& t)
{
    // With the switch off, active or written still asks for a frame, so that state 181 can be put
    // back to 0.
    return t.on || t.active || t.written;
}

bool AaTransparencyCountFrame(AaTransparency& t)
{
    if (t.vendorRead) return false;
    return ++t.frames >= kAaVendorReadFrame;
}

bool AaTransparencyWanted(const AaTransparency& t)
{
    return t.on && t.vendor == kVendorNvidia;
}

namespace {

AaSupersampleWrite Follow(AaTransparency& t, bool set)
{
    // Only a change yields a write; the caller must carry it out, since written is updated at
    // once.
    if (set == t.written) return {false, 0};
    t.written = set;
    return {true, set ? kAaSupersampleOn : 0};
}

}  // namespace

AaSupersampleWrite AaTransparencySettle(AaTransparency& t, bool wanted, bool onGated)
{
    t.active = wanted;
    if (!onGated) return {false, 0};
    return Follow(t, t.active && t.alphaTest);
}

AaSupersampleWrite AaTransparencyAlphaTest(AaTransparency& t, uint32_t value)
{
    // Kept even while inactive, so that settling can switch supersampling on without waiting for
    // the game's next alpha-test write.
    t.alphaTest = value != 0;
    return Follow(t, t.active && t.alphaTest);
}

int32_t AaTransparencyLogChange(AaTransparency& t)
{
    const int32_t now = t.active ? 1 : 0;
    if (now == t.lastLogged) return -1;
    t.lastLogged = now;
    return now;
}
