#pragma once
// The rules of the traffic pool lift without Windows: the host code sites that bound the pool
// and the cap and what each is rewritten to, the pool and cap the lift settles on, the deferred
// lift's waiting at the front end, the slot rotation of the free-slot picker, the scripts'
// share of the active cap, and the diagnostic's model list. Host values arrive as arguments.
#include <cstddef>
#include <cstdint>

constexpr int32_t kRetailPool = 5;
constexpr int32_t kRetailCap = 5;
constexpr int32_t kMaxPool = 65;
constexpr int32_t kPoolWithoutRing = 29;  // the under-construction ring's 30 slots, less one
constexpr int32_t kRingSlots = 30;
constexpr uint32_t kTrafficSlotSize = 40;

// TrafficCapSite: kind 0 is the end offset of a pool walk (pool x 40), kind 1 the pool size,
// kind 2 the pool's allocation (pool x 40 + 4), kind 3 the active cap.
struct TrafficCapSite {
    uint32_t address;      // of the instruction
    uint8_t operandOffset; // of its immediate operand from the address
    uint8_t width;         // 1 or 4 bytes
    uint32_t retail;       // the operand as shipped
    uint8_t opcode;        // the instruction's first byte as shipped
    uint8_t kind;
};
constexpr int kTrafficCapSiteCount = 13;
extern const TrafficCapSite kTrafficCapSites[kTrafficCapSiteCount];

// The order the lift writes the sites in, by row: the constructor's allocation and the count
// of vehicles it builds first, then the walks, then the cap. The game thread may build its
// TrafficManager at any moment while they go in: a manager built part-way then has at least the
// room the walks written so far reach. A revert goes the other way round.
extern const int kTrafficCapWriteOrder[kTrafficCapSiteCount];

// What the lift writes into a site of that kind.
uint32_t CapSiteValue(uint8_t kind, int32_t pool, int32_t cap);
// The operand's bytes for that value, little-endian, `width` of them.
void CapSiteOperandBytes(const TrafficCapSite& site, uint32_t value, uint8_t out[4]);

// The pool and cap ApplyTrafficCap settles on. `applies` false: a pool of 5 or less, nothing
// to do. `cutToRing`: a pool above 29 without the ring extension, cut to 29 (with its line).
struct CapPlan {
    bool applies = false;
    bool cutToRing = false;
    int32_t askedPool = 0;  // after the cut to 65
    int32_t pool = 0;
    int32_t cap = 0;
};
CapPlan PlanTrafficCap(int32_t pool, int32_t cap, bool ringInstalled);

// [debug] traffic_max as the lift uses it: above 5 arms it, clamped to 6..15.
bool TrafficMaxArms(int32_t trafficMax);
int32_t TrafficMaxCap(int32_t trafficMax);

// The deferred lift on the service thread: the first poll starts the clock; 6 s later, at the
// front end with no TrafficManager, one attempt.
enum class LiftStep {
    Idle,         // done, or nothing armed
    StartClock,   // the first poll: store the tick
    Wait,         // the 6 s have not passed
    LogWaiting,   // a level is loaded: say so once, try again next poll
    KeepWaiting,  // still loaded, the line already said
    Install,      // at the front end: the one attempt now
};
struct LiftState {
    bool armed = false;
    bool mapMod = false;
    bool done = false;
    bool clockStarted = false;
    uint32_t firstPollMs = 0;
    bool waitingReported = false;
};
constexpr uint32_t kLiftDelayMs = 6000;
// `gameFlowState` is -1 without a GameFlow; states 0, 1 and 2 are the front end.
LiftStep NextLiftStep(LiftState& state, uint32_t nowMs, int32_t gameFlowState, bool trafficManager);
// The GameFlow states of the front end (0, 1, 2): the host builds no TrafficManager there.
bool IsFrontEndFlowState(int32_t gameFlowState);
// Whether the game left the front end between the lift's check and the end of its writes: a
// level load begun meanwhile may be inside the TrafficManager's constructor, its pool sized from
// a site not yet written, before the manager's pointer is stored.
bool LeftFrontEndDuringLift(int32_t stateBefore, int32_t stateAfter);

// The free-slot rotation of the picker in its plain form: slots are offered round from a
// rotation start, skipping active ones; a slot offered last that has since become active moves
// the start past it. A new pool (another mVehicles) starts afresh.
struct OfferState {
    uint32_t pool = 0;     // the mVehicles the rotation is for
    uint32_t start = 0;
    int32_t lastOffer = -1;
};
// `active(i)` says whether slot i's active byte is set (a slot that cannot be read counts as
// active). Answers the slot index offered, or -1 when every slot of the `count` is active.
template <class Active>
int32_t OfferSlot(OfferState& s, uint32_t pool, int32_t count, Active active)
{
    if (count <= 0) return -1;
    if (pool != s.pool) s = OfferState{pool, 0, -1};
    const uint32_t a = static_cast<uint32_t>(count);
    if (s.start >= a) s.start = 0;
    if (s.lastOffer >= 0) {
        if (static_cast<uint32_t>(s.lastOffer) >= a) {
            s.lastOffer = -1;
        } else if (active(s.lastOffer)) {
            s.start = (static_cast<uint32_t>(s.lastOffer) + 1) % a;
            s.lastOffer = -1;
        }
    }
    for (uint32_t i = 0; i < a; ++i) {
        const int32_t slot = static_cast<int32_t>((s.start + i) % a);
        if (active(slot)) continue;
        s.lastOffer = slot;
        return slot;
    }
    return -1;
}

// The scripts' word (n of 5 cars) as a share of the active cap.
int32_t MissionTrafficCount(int32_t word, bool inFreeRoam, int32_t cap, bool freeRoamScale, bool missionScale);

// The diagnostic's group-0 list: "name:live/max" per model, two blanks between them, at most
// 200 characters.
struct TrafficModelEntry {
    char name[65];
    int32_t live, max;
};
void FormatGroupModels(char* out, size_t size, const TrafficModelEntry* models, int count);
