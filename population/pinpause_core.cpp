/*
 * Decides how placed characters pause, stand and load, working only on the values and tables the
 * caller passes in. Markers hidden in the low bits of waypoint floats classify a route and set its
 * pauses. NoteArrival records a wait when a marked waypoint is reached, and later PauseAnswer
 * calls report no waypoints until that wait ends and its entry is freed. LoadBookkeeping and
 * SolidAnswer share the kept slots, so what one records steers the other.
 */
#include "population/pinpause_core.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kLow10 = 0x3FF;
constexpr uint32_t kPauseX = 0x2D5;
constexpr uint32_t kPauseY = 0x1A7;  // bits 4..13
constexpr uint32_t kRaisedZ = 0x35B;
constexpr uint32_t kStandingX = 0x1C6;

// The signed difference survives the millisecond counter wrapping: now 0xFFFFFFF0 and end 0x10
// differ by 32, so the end is still ahead. This holds for spans below 2^31 ms.
bool Before(uint32_t nowMs, uint32_t endMs)
{
    return static_cast<int32_t>(endMs - nowMs) > 0;
}

bool Usable(int32_t count)
{
    return count >= 2 && count <= kRouteWaypointsMax;
}

}  // namespace

uint32_t MarkerBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

float MarkerFloat(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

int PauseMarkerSeconds(float x, float y)
{
    const uint32_t xb = MarkerBits(x), yb = MarkerBits(y);
    // Both coordinates must match, which makes an accidental marker unlikely; the low four bits of
    // y then hold the seconds.
    if ((xb & kLow10) != kPauseX || ((yb >> 4) & kLow10) != kPauseY) return 0;
    return static_cast<int>(yb & 0xF);
}

bool IsRaisedMarkedZ(float z)
{
    return (MarkerBits(z) & kLow10) == kRaisedZ;
}

bool IsStandingMarkedX(float x)
{
    return (MarkerBits(x) & kLow10) == kStandingX;
}

float WithPauseX(float x)
{
    return MarkerFloat((MarkerBits(x) & ~kLow10) | kPauseX);
}

float WithPauseY(float y, int seconds)
{
    // Clears 14 bits: ten for the marker and four for the seconds. Near 100.0 those bits span
    // about 0.125, against about 0.008 for the ten-bit markers. Seconds are masked, so 16 becomes
    // 0, which reads back as no pause.
    return MarkerFloat((MarkerBits(y) & ~0x3FFFu) | (kPauseY << 4) | (static_cast<uint32_t>(seconds) & 0xF));
}

float WithRaisedZ(float z)
{
    return MarkerFloat((MarkerBits(z) & ~kLow10) | kRaisedZ);
}

float WithStandingX(float x)
{
    return MarkerFloat((MarkerBits(x) & ~kLow10) | kStandingX);
}

RouteKind ClassifyRoute(const Waypoint* w, int32_t count)
{
    if (!w) return RouteKind::Ordinary;
    if (count == 1)
        return IsRaisedMarkedZ(w[0].z) && IsStandingMarkedX(w[0].x) ? RouteKind::Standing : RouteKind::Ordinary;
    if (!Usable(count)) return RouteKind::Ordinary;
    int first = -1;
    for (int i = 0; i < count; ++i) {
        if (!IsRaisedMarkedZ(w[i].z)) continue;
        if (first < 0) {
            first = i;
            continue;
        }
        // Compares exact bits against the first marked waypoint, so marked waypoints repeating one
        // spot leave the route Ordinary. A differing y alone doesn't count.
        if (MarkerBits(w[i].x) != MarkerBits(w[first].x) || MarkerBits(w[i].z) != MarkerBits(w[first].z))
            return RouteKind::Raised;
    }
    return RouteKind::Ordinary;
}

Arrival NoteArrival(PauseTable& t, uint32_t controller, const Waypoint* w, int32_t count, int32_t index, uint32_t nowMs)
{
    Arrival a{ArrivalResult::None, 0, 0, false};
    if (!w || !Usable(count) || index < 0 || index >= count) return a;
    // The index already points at the next waypoint, so step back one with wrap: index 0 of 4
    // gives 3, reported as waypoint 4.
    const int32_t reached = (index - 1 + count) % count;
    a.waypoint = reached + 1;
    a.seconds = PauseMarkerSeconds(w[reached].x, w[reached].y);
    if (a.seconds <= 0) return a;
    PauseEntry* entry = nullptr;
    // Look for the controller's own entry before a free one, so it never holds two; a repeated
    // arrival restarts its wait without raising used again.
    for (PauseEntry& e : t.entries)
        if (e.controller == controller) entry = &e;
    if (!entry)
        for (PauseEntry& e : t.entries)
            if (!e.controller && !entry) entry = &e;
    if (!entry) {
        ++t.refused;
        a.result = ArrivalResult::Refused;
        return a;
    }
    if (!entry->controller) {
        entry->controller = controller;
        ++t.used;
    }
    entry->endMs = nowMs + static_cast<uint32_t>(a.seconds) * 1000u;
    ++t.taken;
    a.result = ArrivalResult::Taken;
    a.log = t.taken <= kArrivalLinesMax;
    return a;
}

int32_t PauseAnswer(PauseTable& t, uint32_t controller, int32_t count, uint32_t nowMs)
{
    // Free entries hold controller 0, so a zero controller must leave here or it would match one
    // and lower used wrongly.
    if (t.used <= 0 || !controller) return count;
    for (PauseEntry& e : t.entries) {
        if (e.controller != controller) continue;
        if (Before(nowMs, e.endMs)) return 0;
        e.controller = 0;
        e.endMs = 0;
        --t.used;
        return count;
    }
    return count;
}

StandingOutcome StandingFacing(StandingTable& t, uint32_t controller, const Waypoint& w, float facing)
{
    const uint32_t xb = MarkerBits(w.x), zb = MarkerBits(w.z);
    StandingEntry* mine = nullptr;
    for (StandingEntry& e : t.entries)
        if (e.controller == controller) mine = &e;
    if (mine && mine->xBits == xb && mine->zBits == zb) {
        // Written as a negated test so that a NaN facing counts as Kept and isn't turned.
        if (!(std::fabs(facing - mine->home) > kStandingDrift)) return {StandingAction::Kept, facing, false};
        ++t.turned;
        const bool log = ++t.turnLines <= kStandingLinesMax;
        return {StandingAction::TurnBack, mine->home, log};
    }
    // A controller whose waypoint changed starts again in its own entry; a new one takes the
    // first free entry, else the first.
    StandingEntry* entry = mine;
    for (StandingEntry& e : t.entries)
        if (!entry && !e.controller) entry = &e;
    if (!entry) entry = &t.entries[0];
    *entry = {controller, xb, zb, facing};
    return {StandingAction::Took, facing, true};
}

bool RaisedLineDue(RaisedLineState& s, float height)
{
    if (s.lines >= kRaisedLinesMax) return false;
    // Measured from the last logged height, so slow movement adds up: after 10.0, a height of 10.2
    // is skipped and 10.35 is due.
    if (s.any && !(std::fabs(height - s.lastHeight) > kRaisedLineHeightStep)) return false;
    s.any = true;
    s.lastHeight = height;
    ++s.lines;
    return true;
}

int AddToPinHideList(PinHideList& list, const uint32_t* characters, int count)
{
    int added = 0;
    for (int i = 0; characters && i < count && list.count < kHideListMax; ++i) {
        const uint32_t c = characters[i];
        if (!c) continue;
        bool listed = false;
        // Entries added earlier in this same call are searched too, so duplicates within the input
        // are dropped.
        for (int k = 0; k < list.count && !listed; ++k) listed = list.characters[k] == c;
        if (listed) continue;
        list.characters[list.count++] = c;
        ++added;
    }
    return added;
}

PinHideLine PinHideLineFor(int lastCount, int count, bool doublesFound, uint32_t* linesLogged)
{
    // Only the count is compared; swapping one character for another gives no line.
    if (count == lastCount || *linesLogged >= kHideLinesMax) return PinHideLine::None;
    if (count > 0 && !doublesFound) return PinHideLine::None;
    ++*linesLogged;
    return count > 0 ? PinHideLine::Hidden : PinHideLine::Nobody;
}

void BumpCounter(uint32_t* counter)
{
    __atomic_add_fetch(counter, 1u, __ATOMIC_SEQ_CST);
}

AreaAction LoadBookkeeping(LoadTable& t, uint32_t slot, uint32_t character, float distance, uint8_t noArea,
                           uint8_t holdsArea, bool scarce)
{
    if (slot >= kLoadSlots || !character) return AreaAction::None;
    uint32_t& kept = t.kept[slot];
    if (kept == character) {
        // Between 150 and 160 neither branch acts, so a character hovering near the limit doesn't
        // flip: at 155 a kept one stays kept and an unkept one keeps its area.
        if (distance < kSolidDistance && !noArea && !scarce) {
            kept = 0;
            BumpCounter(&t.counters.given);
            return AreaAction::Give;
        }
        return AreaAction::None;
    }
    if (distance > kSolidReleaseDistance && !noArea && holdsArea) {
        kept = character;
        BumpCounter(&t.counters.takenBack);
        return AreaAction::TakeBack;
    }
    return AreaAction::None;
}

uint8_t SolidAnswer(LoadTable& t, uint32_t slot, uint32_t character, float distance, uint8_t noArea, bool scarce)
{
    if (noArea) return noArea;
    // Slots past the table still get an answer, but nothing is recorded for them.
    uint32_t* kept = slot < kLoadSlots ? &t.kept[slot] : nullptr;
    if (distance > kSolidDistance || scarce) {
        // Distance takes precedence: a character both too far and short of areas counts as
        // loadedBeyond, not waited.
        BumpCounter(distance > kSolidDistance ? &t.counters.loadedBeyond : &t.counters.waited);
        if (kept) *kept = character;
        return 1;
    }
    if (kept) *kept = 0;
    return 0;
}

CheckCost CostOf(uint64_t calls, uint64_t cycles, double seconds, double cyclesPerSecond)
{
    CheckCost c{0, 0, 0};
    if (!calls) return c;
    if (seconds > 0) c.perSecond = static_cast<double>(calls) / seconds;
    // For example, 1000 calls and 60000 cycles give 100 cycles per call with the stub's share; at
    // 2 GHz that is 50 ns, and over 10 seconds 0.0005 percent of a core.
    const double perCall = (static_cast<double>(cycles) + static_cast<double>(kStubSaveCycles * calls)) / static_cast<double>(calls);
    if (cyclesPerSecond > 0) c.ns = perCall * 1e9 / cyclesPerSecond;
    // The part of one core: the time spent each second, as a percentage.
    c.corePercent = c.perSecond * c.ns / 1e9 * 100.0;
    return c;
}
