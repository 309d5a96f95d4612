#pragma once
// Pedestrian variety without Windows: the model-slot lift's site list and its two forms of the
// manager's UnregisterAllModels, the slot-count clamps, the residency rules, the tiers, the
// model traits and the zone table, the zone-row match, the widening's target and its shuffle.
// Host values arrive as arguments; nothing here reads host memory.
#include <cstddef>
#include <cstdint>

// ---- the PedestrianManager's layout (the fields the lift moves and those it grows into)
constexpr int kRetailModelSlots = 10;       // MAX_MODELS as shipped
constexpr int kMaxLiftedModelSlots = 105;   // mModels may not run into mCurrGroupID
constexpr uint32_t kManagerModels = 0x424;  // mModels, 76-byte records
constexpr uint32_t kModelRecordBytes = 76;
constexpr uint32_t kManagerRegistered = 0x71C;  // mNumRegisteredModels
constexpr uint32_t kManagerGroups = 0x720;      // mModelGroups: 10 groups of 724 bytes
constexpr uint32_t kGroupBytes = 724;
constexpr int kGroupCount = 10;
constexpr uint32_t kGroupArrayBytes = kGroupBytes * kGroupCount;  // 7240
constexpr uint32_t kManagerCurrGroup = 0x2368;                    // mCurrGroupID
constexpr uint32_t kManagerResident = 0x236C;                     // 12-byte entries, uid first
constexpr uint32_t kManagerResidentCount = 0x239C;
constexpr uint32_t kManagerRunning = 0x23A0;
constexpr int kResidentCap = 4;  // MAX_MODELS_IN_USE as shipped
constexpr uint8_t kVacatedMark = 0xA5;

// ---- the lift's sites
constexpr int kSlotLiftSiteMax = 32;
constexpr int kSlotLiftSites = 20;
constexpr size_t kSlotLiftSiteBytes = 20;
struct SlotLiftSite {
    uint32_t address;
    uint32_t length;  // at most 20
    uint8_t retail[kSlotLiftSiteBytes];
    uint8_t replacement[kSlotLiftSiteBytes];
    const char* name;
};
// The 20 sites for `slots` model slots, the program's group array at `groups` and its
// registered counter at `counter`, in writing order. Answers how many were built (20), or
// -1 - i when site i does not fit its record (`max` too small counts as site `max`).
int BuildSlotLiftSites(int slots, uint32_t groups, uint32_t counter, SlotLiftSite* out, int max);

constexpr uint32_t kUnregisterAllModels = 0x5036E0;
constexpr size_t kUnregisterAllBytes = 251;
// The retail "forty-write unrolled clear" (object in EAX), byte for byte.
void BuildRetailUnregisterAll(uint8_t (&out)[kUnregisterAllBytes]);
// The same length as a loop over `slots` records that zeroes the counter at `counter`.
void BuildLiftedUnregisterAll(uint8_t (&out)[kUnregisterAllBytes], int slots, uint32_t counter);

// ---- the slot count
// The slot count a `ped_model_slots` request asks for: 0 for none (a request of 0 or less),
// else at least 10 and at most 105 (*capped set when it was more).
int ClampSlotRequest(int32_t request, bool* capped);
// Where mModels ends for `slots` records, and how many bytes of the manager it leaves vacated
// below mCurrGroupID (0 when it ends at or past it).
constexpr uint32_t ModelsEnd(int slots)
{
    return kManagerModels + kModelRecordBytes * static_cast<uint32_t>(slots);
}
constexpr uint32_t VacatedBytes(int slots)
{
    return ModelsEnd(slots) >= kManagerCurrGroup ? 0 : kManagerCurrGroup - ModelsEnd(slots);
}
// The zone model target M: `requested` (or `slots` when 0 or less), at least 4, at most
// `slots` (*clamped set when it was more).
int ZoneModelTarget(int32_t requested, int slots, bool* clamped);
constexpr int InjectionLimit(int target)
{
    return target < 5 ? target : 5;
}

// ---- tiers
constexpr int kPedVarTierCount = 2;
const char* PedVarTierName(int32_t tier);  // "" outside 0..1
int32_t PedVarTierBudget(int32_t tier);    // 0, 105; 0 outside
int32_t ClampPedVarTier(int32_t tier);

// ---- residency
struct ResidencyView {
    bool capLifted;
    bool proven;
    bool managerUsable;
    int32_t residentCount;
    uint32_t uids[kResidentCap];  // the first 4 entries' uids
};
// Whether the model may go on the street: the resident-model cap's rule.
bool IsModelResidentFor(const ResidencyView& v, const char* name);
// How many of the first `count` (1..4) uids are the hash of one of the registered names; 0 for a
// count outside 1..4.
int CountDecodedUids(const uint32_t* uids, int32_t count, const char (*names)[66], int nameCount);

// ---- traits and zones
constexpr uint32_t kTraitChild = 0x40;
constexpr uint32_t kTraitAllChildren = 0x200;
constexpr int kModelTraitCount = 46;
constexpr int kZoneRowCount = 49;
constexpr int kZoneStates = 16;
uint32_t ModelTraits(const char* name);  // 0 for an unknown model
bool IsHalloweenModel(const char* name);

struct PedZoneRow {
    int16_t level;
    int16_t zone;
    const char* description;
    const char* authored[4];  // null past the last
    const char* added[11];    // null-terminated
    int32_t pavementClass;
};
const PedZoneRow* PedZoneRows();  // kZoneRowCount rows in table order
int AuthoredCount(const PedZoneRow& row);

// The trait word of a group of models: the OR of their traits' low six bits, plus 0x200 when
// every one is a child.
uint32_t GroupTraitWord(const char* const* names, int count);
// The first row whose authored names all stand among `names` (case aside) and whose authored
// count is `count`; -1 for none.
int MatchZoneRow(const char* const* names, int count);

// `ped_exclude`: names separated by commas, blanks or tabs, compared whole, case aside.
bool IsExcludedModel(const char* excludeList, const char* name);

// ---- the widening
constexpr int WideningTarget(int injectionLimit, int32_t budget)
{
    const int a = injectionLimit < budget ? injectionLimit : budget;
    return a < kRetailModelSlots ? a : kRetailModelSlots;
}
constexpr uint32_t WideningSeed(uint32_t tick, int32_t groupId)
{
    return (tick ^ (static_cast<uint32_t>(groupId) * 0x9E3779B1u)) | 1u;
}
constexpr uint32_t NextRandom(uint32_t r)
{
    return r * 1664525u + 1013904223u;
}
// Fisher-Yates from the last element: for i from `count` down to 2, r steps once and entries
// i - 1 and r mod i change places. Answers the generator's last value.
uint32_t ShuffleNames(const char** names, int count, uint32_t seed);

// What the widening of one group adds: the row's added names without the excluded ones,
// shuffled (two or more) from `seed`, those not already in the group appended until `target`
// is reached. `candidates` gets the number left after the exclusions; answers how many were put
// into `added` (at most `max`).
int PlanGroupWidening(const char* const* groupNames, int groupCount, const PedZoneRow* row, const char* excludeList,
                      int target, uint32_t seed, const char** added, int max, int* candidates);

// ---- the roster: the run-time top-up of the zone's model table, the recast of idle guest
// slots and the hand-back. Times are the host clock's milliseconds, passed in.
constexpr int kZoneCastMax = 96;
constexpr int kCharacterLoadSlots = 40;
constexpr int kCrowdLoadSlotsHeld = 35;     // more in use than this holds a new model back
constexpr uint32_t kNewModelSpacingMs = 1200;  // between two models that cost a load
constexpr uint32_t kLoaderDeferMaxMs = 4000;   // a busy loader delays a new model at most this long
constexpr int kChildrenZoneMax = 5;            // children registered before an all-children zone takes adults

struct ZoneCastEntry {
    const char* name;
    int32_t max;
};
// T: the slots the zone's table grows toward.
constexpr int RosterTarget(int slots, int32_t budget, int zoneTarget, bool pavementCast)
{
    const int cap = pavementCast || zoneTarget >= budget ? budget : zoneTarget;
    return slots < cap ? slots : cap;
}
constexpr uint32_t RosterSeed(int32_t zone, uint32_t now)
{
    return ((static_cast<uint32_t>(zone) * 0x9E3779B1u) ^ now) | 1u;
}
// The zone's own additions: its row's added names without the excluded ones, a maximum of 1
// each. Answers how many (at most `max`); none without a row.
int BuildOwnCast(const PedZoneRow* row, const char* excludeList, ZoneCastEntry* out, int max);
// The cast entry of that name (case aside), or -1.
int FindInCast(const ZoneCastEntry* cast, int count, const char* name);
bool IsNameAmong(const char* const* names, int count, const char* name);

// The next model for the table: first the own additions (the cast's first `ownCount`), then the
// whole cast, each with up to 4 x its length draws of list[r mod length], r stepping before each
// draw from `seed`. A draw is taken when its model is not registered, is loaded when
// `loadedOnly` asks (`loaded` per cast entry), and, in an all-children zone with more than five
// children registered, is not a child. Answers the cast index, or -1.
struct RosterDraw {
    const ZoneCastEntry* cast;
    int castCount;
    int ownCount;
    const char* const* registered;
    int registeredCount;
    bool childrenZone;
    int childrenRegistered;
    const bool* loaded;  // null: none known loaded
    bool loadedOnly;
};
int DrawRosterModel(const RosterDraw& d, uint32_t seed);
// A pending model is dropped once it got registered meanwhile or left the cast.
bool KeepPendingModel(const char* pending, const ZoneCastEntry* cast, int castCount, const char* const* registered,
                      int registeredCount);

// Whether a model may be registered now. A loaded model costs no load and always may. One that
// is not waits while more than 35 of the 40 load slots are in use, until 1200 ms have passed
// since the last model that cost a load, and while the host's loader is busy, but no more than
// 4000 ms from the first deferral.
enum class RosterHold { None, Crowd, Spacing, Loader };
struct RosterClock {
    bool registered = false;  // a model that cost a load went in since the table was cleared
    uint32_t lastRegistrationMs = 0;
    bool deferring = false;
    uint32_t firstDeferralMs = 0;
};
RosterHold RosterHoldFor(bool loaded, int loadSlotsInUse, bool loaderBusy, uint32_t now, RosterClock& clock);
// After a registration: the time is kept when the model cost a load; the deferral ends.
void NoteRosterRegistration(bool loaded, uint32_t now, RosterClock& clock);

// One slot of the model table as the roster sees it.
struct RosterSlot {
    bool free;
    const char* name;
    int32_t count;
};
// The guest slot of a recast: the first registered slot nobody wears whose model is not one of
// the zone's authored models; -1 for none.
int ChooseGuestSlot(const RosterSlot* slots, int count, const char* const* authored, int authoredCount);
// Its new model: up to twice the candidates' number of draws of candidates[r mod n] (r stepping
// from `seed`), the first that is not registered; -1 for none.
int DrawRecastModel(const ZoneCastEntry* candidates, int count, const char* const* registered, int registeredCount,
                    uint32_t seed);
// The hand-back: the first registered slot nobody wears whose model is neither authored nor in
// the cast; -1 for none.
int ChooseHandBackSlot(const RosterSlot* slots, int count, const char* const* authored, int authoredCount,
                       const ZoneCastEntry* cast, int castCount);
