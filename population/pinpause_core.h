#pragma once
// The rules of the placed-character pause and the NPC load distance without Windows: the route
// markers carried in the low bits of waypoint coordinates, the pause table (16 waits keyed by
// waypoint controller, ended by time), the standing characters' home facings, the raised-route
// line's rate, the hide list of doubles, the load and solid checks' slot table and answers, and
// the cost line's figures. Host values and the time arrive as arguments.
#include <cstddef>
#include <cstdint>

constexpr int kPauseEntries = 16;
constexpr int kStandingEntries = 4;
constexpr int kRouteWaypointsMax = 32;
constexpr int kHideListMax = 6;
constexpr int kLoadSlots = 64;
constexpr float kSolidDistance = 150.0f;
constexpr float kSolidReleaseDistance = 160.0f;
constexpr float kStandingDrift = 0.01f;
constexpr float kRaisedLineHeightStep = 0.3f;
constexpr uint32_t kRaisedLinesMax = 40;
constexpr uint32_t kArrivalLinesMax = 3;
constexpr uint32_t kStandingLinesMax = 4;
constexpr uint32_t kHideLinesMax = 30;
// Cycles a timed call is charged for the stub's register saves.
constexpr uint64_t kStubSaveCycles = 40;

struct Waypoint {
    float x, y, z;
};

// ---- the markers
// The seconds (1..15) a pause marker on (x, y) asks for; 0 when the waypoint carries none.
int PauseMarkerSeconds(float x, float y);
bool IsRaisedMarkedZ(float z);
bool IsStandingMarkedX(float x);
uint32_t MarkerBits(float f);
float MarkerFloat(uint32_t bits);
// Writes the markers into coordinates (the companion mod's side, for tests and the stand-in):
// the low bits replaced, the value moved by at most a few units in the last place.
float WithPauseX(float x);
float WithPauseY(float y, int seconds);
float WithRaisedZ(float z);
float WithStandingX(float x);

enum class RouteKind {
    Ordinary,
    Raised,    // 2..32 waypoints, two of them distinct (x or z) with a marked z
    Standing,  // one waypoint, z and x marked
};
// What the host's `count` waypoints (count as the controller holds it) make of the route.
RouteKind ClassifyRoute(const Waypoint* waypoints, int32_t count);

// ---- the pause table
struct PauseEntry {
    uint32_t controller;  // 0: free
    uint32_t endMs;
};
struct PauseTable {
    PauseEntry entries[kPauseEntries];
    int used;
    uint32_t taken, refused;
};
enum class ArrivalResult { None, Taken, Refused };
struct Arrival {
    ArrivalResult result;
    int32_t waypoint;  // the waypoint just reached, from 1
    int32_t seconds;
    bool log;  // one of the first three pauses taken
};
// After the host advanced the next-waypoint index (already wrapped to 0 past the last): the
// waypoint just reached and, when it carries a pause, the wait noted for the controller.
Arrival NoteArrival(PauseTable& table, uint32_t controller, const Waypoint* waypoints, int32_t count, int32_t index,
                    uint32_t nowMs);
// What the host's waypoint count read answers: the count, or 0 while the controller waits. An
// entry found past its end is freed.
int32_t PauseAnswer(PauseTable& table, uint32_t controller, int32_t count, uint32_t nowMs);

// ---- standing characters
struct StandingEntry {
    uint32_t controller;  // 0: free
    uint32_t xBits, zBits;
    float home;
};
struct StandingTable {
    StandingEntry entries[kStandingEntries];
    uint32_t turned;
    uint32_t turnLines;
};
enum class StandingAction {
    Took,      // a new home facing (log it)
    Kept,      // as it should be
    TurnBack,  // turned back to *facing (log while `log`)
};
struct StandingOutcome {
    StandingAction action;
    float facing;  // Took: the home; TurnBack: the facing to write
    bool log;
};
StandingOutcome StandingFacing(StandingTable& table, uint32_t controller, const Waypoint& waypoint, float facing);

// The raised-route line: due when fewer than 40 were logged and the height moved more than 0.3
// since the last one (the first always).
struct RaisedLineState {
    bool any;
    float lastHeight;
    uint32_t lines;
};
bool RaisedLineDue(RaisedLineState& state, float height);

// ---- the hide list
struct PinHideList {
    uint32_t characters[kHideListMax];
    int count;
};
// Adds each character not yet listed while there is room; answers how many were added.
int AddToPinHideList(PinHideList& list, const uint32_t* characters, int count);

enum class PinHideLine { None, Hidden, Nobody };
// The line after the list went to the view test: Hidden when the count changed and doubles of
// drivers or watched characters were found, Nobody when it changed to empty; at most 30 lines.
PinHideLine PinHideLineFor(int lastCount, int count, bool doublesFound, uint32_t* linesLogged);

// ---- the load distance
struct LoadCounters {
    uint32_t loadedBeyond, waited, given, takenBack, faults;
};
struct LoadTable {
    uint32_t kept[kLoadSlots];  // the character kept without an area, by slot
    LoadCounters counters;      // bumped with locked adds (read by the exit report)
};
enum class AreaAction { None, Give, TakeBack };
// The bookkeeping before the load distance test: a kept character within 150 m (no +0x128 byte,
// areas not scarce) is given its area; one not kept beyond 160 m (no +0x128 byte, +0x9B set)
// gives it back and is kept. Slots of 64 and beyond are left alone.
AreaAction LoadBookkeeping(LoadTable& table, uint32_t slot, uint32_t character, float distance, uint8_t noArea,
                           uint8_t holdsArea, bool scarce);
// The solid check's answer for the host's +0x128 byte read: the byte when set; 1 (no area now)
// beyond 150 m or while areas are scarce, the character kept; otherwise 0, the character no
// longer kept.
uint8_t SolidAnswer(LoadTable& table, uint32_t slot, uint32_t character, float distance, uint8_t noArea, bool scarce);
void BumpCounter(uint32_t* counter);

// ---- the cost line
struct CheckCost {
    double perSecond, ns, corePercent;
};
// One check's figures: calls over `seconds`, (cycles + 40 x calls) / calls at `cyclesPerSecond`.
CheckCost CostOf(uint64_t calls, uint64_t cycles, double seconds, double cyclesPerSecond);
