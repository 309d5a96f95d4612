#pragma once
// The traffic presets' rules without Windows: the four rows and the menu's choices, the five
// host distance constants (the radius cells) a radius scale gives, the out-of-sight time, the
// trials, the mission share's keeper and the map-mod tick's arithmetic (the map's pool, the
// outside launcher's traffic groups, the slot picker, the census). Host values arrive as
// arguments; traffic_presets.cpp reads and writes the host.
#include <cstddef>
#include <cstdint>

// ---- the presets
struct TrafficPresetRow {
    const char* name;
    int32_t cars;
    float radiusMult;
    float secondMult;
    float middleShare;  // the staggered spawn's default middle-band share
};
constexpr int kTrafficPresetRows = 4;
constexpr int kTrafficChoiceCount = 5;  // "Off", then the four rows
constexpr int32_t kTrafficPresetStartRow = 2;
void DefaultTrafficPresets(TrafficPresetRow rows[kTrafficPresetRows]);
// What the lift (or map-mod mode) takes from the settings: row 1's cars from [debug]
// traffic_max (6..15), the second multiplier of rows 1..3 from traffic_radius_mult (when above
// 0.1, else 1).
void TakeTrafficPresetSettings(TrafficPresetRow rows[kTrafficPresetRows], int32_t trafficMax, float radiusMult);

// [debug] traffic_preset to a choice and back: 3 is Off, -1 (none stored) is Enhanced.
int32_t TrafficPresetToChoice(int32_t value);
int32_t TrafficChoiceToPreset(int32_t choice);
// "Off" for 0, the row's name for 1..4, the empty text otherwise.
const char* TrafficPresetChoiceName(const TrafficPresetRow rows[kTrafficPresetRows], int32_t choice);

// A preset chosen with the lift in (choice 1..4): its row, its cars (5..15) and its radius scale.
struct TrafficPresetPlan {
    int32_t row;
    int32_t cars;
    float x;
};
TrafficPresetPlan PlanTrafficPreset(const TrafficPresetRow rows[kTrafficPresetRows], int32_t choice);
// The same in map-mod mode, where Off selects row 0 and the cars are held within 5..15 the
// other way round (a row of 5 or fewer keeps the radius as shipped).
TrafficPresetPlan PlanMapModPreset(const TrafficPresetRow rows[kTrafficPresetRows], int32_t choice);

// The host's count when the active cap moves from `previous` to `cars`: a mission's share of the
// old cap carries over as the same share of the new one; otherwise the new cap.
int32_t CarriedTrafficCount(int32_t maxTraffic, int32_t previous, int32_t cars);

// The session's trials of rows 1..3 (letters a, b, c): a zone of 1.01 or more becomes the row's
// radius multiplier, a count of 5 or more its cars. `applied[i]` says which letters changed
// their row; answers how many.
struct TrafficTrialKeys {
    float zone;
    int32_t count;
};
int ApplyTrafficTrials(TrafficPresetRow rows[kTrafficPresetRows], const TrafficTrialKeys trials[3], bool applied[3]);

// ---- the radius cells: five host floats, all retail before any is written
constexpr int kRadiusCellCount = 5;
extern const uint32_t kRadiusCellAddress[kRadiusCellCount];
extern const float kRadiusCellRetail[kRadiusCellCount];
struct RadiusCellParams {
    float forwardBias = 1.25f;  // [debug] traffic_forward_bias, 1..2
    float fadeMult = 1.0f;      // [debug] traffic_fade_mult, 1..4
    float behindM = 0.0f;       // [debug] traffic_behind_m
    bool timeFade = true;       // [debug] traffic_time_fade
};
float ClampForwardBias(float key);
float ClampFadeMult(float key);
// The cells for the scale x; at x up to 1.0001 the shipped values.
void RadiusCellValues(float x, const RadiusCellParams& p, float out[kRadiusCellCount]);

// ---- the on-foot cap and the out-of-sight time
int32_t OnFootCapCars(int32_t cars);
constexpr int32_t kUnseenRetailMs = 5000;
// 5000 ms, or with [debug] traffic_unseen_scale on and x above 1.01, 5000 / x (at least 1500).
int32_t UnseenTimeMs(float x, bool scaleOn);

// ---- the mission share
// The share line's middle text.
const char* TrafficShareText(bool inFreeRoam, bool freeRoamScale);

struct MissionShareState {
    int32_t word = 5;            // the scripts' last word, 0..5
    bool scriptsOff = false;     // the scripts turned traffic off
    uint32_t lastSetMax = 0;     // the manager of the last SetMaxTraffic
    uint32_t keeperManager = 0;  // the manager the keeper saw last
    uint32_t zeroedWhileOff = 0; // the manager whose count was zeroed while Off
    // The manager a SetMaxTraffic was answered 0 for because of Off: the host stores that answer
    // after the call, so it may land after the menu left Off (on the service thread) and gave the
    // manager its share back. Set and cleared on the game thread only (the calls and the keeper).
    uint32_t answeredWhileOff = 0;
    uint32_t calls[6] = {};      // SetMaxTraffic calls per word: 0 off, 1..5
    uint32_t moves = 0;          // times the keeper moved the count
    // the last share line
    int32_t loggedWord = -1, loggedShare = -1, loggedRoam = -1;
};

// What the scripts' share rule gives (MissionTrafficCount with the scale switches).
struct ShareRule {
    int32_t cap;
    bool freeRoamScale, missionScale;
};

// A SetMaxTraffic of count 1 or more: counts it under its word, clears the scripts' off mark,
// remembers the manager. While Off the manager is the one zeroed and the answer 0; otherwise the
// share.
int32_t MissionShareOnSetMax(MissionShareState& s, uint32_t manager, int32_t count, bool off, bool inFreeRoam,
                             const ShareRule& rule);
// A SetMaxTraffic of 0 or less.
void MissionShareOnScriptsOff(MissionShareState& s, uint32_t manager);
// Whether the share line is due for this triple; remembers it when it is.
bool ShareLineDue(MissionShareState& s, int32_t word, int32_t share, bool inFreeRoam);

// The keeper, once a frame with a valid manager: the host's count held at 0 while Off, given
// back on the manager zeroed while Off, and held at the share of the current word.
struct KeeperStep {
    bool write = false;
    int32_t value = 0;
    bool moved = false;      // a share move (counted, with its line)
};
KeeperStep KeepTrafficCount(MissionShareState& s, uint32_t manager, int32_t maxTraffic, bool off, bool inFreeRoam,
                            const ShareRule& rule);
// The first half of a keeper step on its own: a manager not seen before starts at the word 5
// unless it already had a SetMaxTraffic. True for a new manager.
bool KeeperSeesManager(MissionShareState& s, uint32_t manager);

// The same steps done by the preset setter itself, so that Off takes effect also when no keeper
// runs (no fixed steps): entering Off answers the count to write (or -1 for none) and remembers
// the manager; leaving Off gives the share back to the manager zeroed while Off.
int32_t MissionShareEnterOff(MissionShareState& s, uint32_t manager, int32_t maxTraffic);
int32_t MissionShareLeaveOff(MissionShareState& s, uint32_t manager, int32_t maxTraffic, bool inFreeRoam,
                             const ShareRule& rule);

// ---- map-mod mode
// The map's pool: the smaller of the pool's element count and the slot count byte of its
// picker; 0 when that is not 5..256.
int32_t MapModPool(int32_t elementCount, uint8_t pickerBound);
// The map-mod target: the share of the word within the map's pool, at least 1.
int32_t MapModTarget(int32_t share, int32_t pool);
// GetFreeTrafficVehicle as shipped: 53 56 57 E8 .. and B9 05 00 00 00 at bytes 9..13.
bool IsRetailFreeSlotPicker(const uint8_t bytes[16]);

// The outside launcher's traffic groups: 10 entries of 12 bytes (+0 the first 80-byte record,
// +4 the end), each record's model name at +4 and its per-model maximum at +0x48.
constexpr int kLauncherGroups = 10;
constexpr uint32_t kLauncherGroupRecord = 80;
constexpr uint32_t kLauncherGroupSpanMax = 2640;
constexpr uint32_t kLauncherRecordName = 4, kLauncherRecordMax = 0x48;
constexpr int32_t kLauncherModelMaxLimit = 64;
// A group's span is usable: at or above 0x400000, whole records, shorter than 2640 bytes.
bool LauncherGroupSpanOk(uint32_t first, uint32_t end);
// How many records the span holds (0 when it is not usable).
int LauncherGroupRecords(uint32_t first, uint32_t end);
// The factor the group's maxima are multiplied by: ceil(ask / total) when every maximum is 64 or
// less and their total is at least 1 and below `ask`; 0 when the group is left alone.
int32_t LauncherGroupFactor(const int32_t* maxima, int count, int32_t ask);
// The group's line list: " name old->new" per model (the name up to 15 characters), at most 400
// characters.
void FormatLauncherGroup(char* out, size_t size, const char (*names)[16], const int32_t* before, const int32_t* after,
                         int count);

// The map-mod replacement of the slot picker: from `start` the `count` slots are walked round and
// the first one not on the road and holding a vehicle is answered; -1 for none.
template <class SlotFree>
int32_t PickPoolSlot(int32_t count, uint32_t start, SlotFree isFree)
{
    if (count < 1 || count > 256) return -1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t slot = static_cast<int32_t>((start + static_cast<uint32_t>(i)) % static_cast<uint32_t>(count));
        if (isFree(slot)) return slot;
    }
    return -1;
}

// The map-mod census every 10 s: whether either count changed since the last line (and the peak).
struct MapModCensus {
    int32_t active = -1, withCar = -1, peak = 0;
};
bool MapModCensusDue(MapModCensus& c, int32_t active, int32_t withCar);
