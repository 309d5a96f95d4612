/*
 * Turns a preset row and a menu choice into a plan of cars and radius scale, and turns a radius
 * scale into spawn distances, fade distances and a drop time. The default table is filled first,
 * then settings and trials overwrite parts of it, and the planners read the result. The mission
 * share functions hand one MissionShareState between script calls, the Off switch and the keeper,
 * so that a count zeroed while Off can go back to the manager that lost it. The rest sizes counts
 * and launcher groups for map-mod mode and checks host data before it is used.
 */
#include "population/traffic_presets_core.h"

#include <cmath>
#include <cstring>

#include "core/format.h"
#include "population/traffic_core.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

// ---- the presets

void DefaultTrafficPresets(TrafficPresetRow rows[kTrafficPresetRows])
{
    rows[0] = {"Vanilla", 5, 1.0f, 1.0f, 0.0f};
    rows[1] = {"Vanilla+", 10, 1.3f, 1.0f, 0.0f};
    rows[2] = {"Enhanced", 10, 1.54f, 1.0f, 0.5f};
    rows[3] = {"Enhanced+", 12, 1.54f, 1.0f, 0.6f};
}

// Row 0 is left alone, so it keeps its shipped count and scale. This has to run after
// DefaultTrafficPresets, which rewrites whole rows, and before ApplyTrafficTrials, or row 1 would
// lose a trial's car count.
void TakeTrafficPresetSettings(TrafficPresetRow rows[kTrafficPresetRows], int32_t trafficMax, float radiusMult)
{
    rows[1].cars = TrafficMaxCap(trafficMax);
    const float second = radiusMult > 0.1f ? radiusMult : 1.0f;
    for (int i = 1; i < kTrafficPresetRows; ++i) rows[i].secondMult = second;
}

// The stored value 3 is taken by Off, so the stored numbers skip it: 0, 1 and 2 are choices 1 to
// 3, and 4 or more is choice 4. TrafficChoiceToPreset leaves the same gap, so choices 0 to 4
// survive a round trip.
int32_t TrafficPresetToChoice(int32_t value)
{
    if (value == 3) return 0;
    if (value < 0) return 3;
    if (value <= 2) return value + 1;
    return 4;
}

int32_t TrafficChoiceToPreset(int32_t choice)
{
    if (choice <= 0) return 3;
    if (choice <= 3) return choice - 1;
    return 4;
}

const char* TrafficPresetChoiceName(const TrafficPresetRow rows[kTrafficPresetRows], int32_t choice)
{
    if (choice == 0) return "Off";
    if (choice >= 1 && choice <= kTrafficPresetRows) return rows[choice - 1].name;
    return "";
}

TrafficPresetPlan PlanTrafficPreset(const TrafficPresetRow rows[kTrafficPresetRows], int32_t choice)
{
    TrafficPresetPlan p{};
    p.row = choice - 1 < 3 ? choice - 1 : 3;
    if (p.row < 0) p.row = 0;
    const TrafficPresetRow& r = rows[p.row];
    p.cars = Clamp(r.cars, 5, 15);
    // Tested on the clamped count, so a row of 5 cars or fewer ignores its multipliers. The
    // default row 2 has 10 cars and gives 1.54 * 1.0 = 1.54.
    p.x = p.cars > 5 ? r.radiusMult * r.secondMult : 1.0f;
    return p;
}

TrafficPresetPlan PlanMapModPreset(const TrafficPresetRow rows[kTrafficPresetRows], int32_t choice)
{
    TrafficPresetPlan p{};
    p.row = Clamp(choice - 1, 0, 3);
    const TrafficPresetRow& r = rows[p.row];
    p.cars = r.cars;
    if (p.cars > 5) {
        p.x = r.radiusMult * r.secondMult;
        if (p.cars > 15) p.cars = 15;
    } else {
        p.x = 1.0f;
        if (p.cars < 5) p.cars = 5;
    }
    return p;
}

int32_t CarriedTrafficCount(int32_t maxTraffic, int32_t previous, int32_t cars)
{
    if (previous > 0 && maxTraffic < previous) {
        // The product is taken in double, so it cannot overflow an int32, and 0.5 rounds to
        // nearest. A count of 2 under a cap of 5 becomes 4 under a cap of 10. 1 of 12 moved to a
        // cap of 5 gives 0.92, cut to 0, and the next line lifts it to 1.
        const int32_t carried =
            static_cast<int32_t>(static_cast<double>(maxTraffic) * cars / static_cast<double>(previous) + 0.5);
        return carried < 1 ? 1 : carried;
    }
    return cars;
}

int ApplyTrafficTrials(TrafficPresetRow rows[kTrafficPresetRows], const TrafficTrialKeys trials[3], bool applied[3])
{
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        applied[i] = false;
        // Trial i changes row i + 1, so row 0 stays out of reach.
        TrafficPresetRow& row = rows[i + 1];
        // The key is read as a float: 1.01 in the file is exactly this float.
        if (trials[i].zone >= 1.01f) {
            row.radiusMult = trials[i].zone;
            applied[i] = true;
        }
        if (trials[i].count >= 5) {
            row.cars = trials[i].count;
            applied[i] = true;
        }
        // A bool adds at most 1, so a trial that sets both zone and count is still counted once.
        n += applied[i];
    }
    return n;
}

// ---- the radius cells

const uint32_t kRadiusCellAddress[kRadiusCellCount] = {0x604A60, 0x604A64, 0x604A68, 0x604A6C, 0x604A70};
// 0: the distance fade's start, 1: the spawn sphere's inner radius, 2: its second, 3: its far
// reach, 4: the distance fade's end (the car gone).
const float kRadiusCellRetail[kRadiusCellCount] = {85.0f, 40.0f, 65.0f, 75.0f, 100.0f};

float ClampForwardBias(float key)
{
    return key < 1.0f ? 1.0f : key > 2.0f ? 2.0f : key;
}

float ClampFadeMult(float key)
{
    return key < 1.0f ? 1.0f : key > 4.0f ? 4.0f : key;
}

void RadiusCellValues(float x, const RadiusCellParams& p, float out[kRadiusCellCount])
{
    // Written as a negated test so that a NaN scale also ends up with the shipped values.
    if (!(x > 1.0001f)) {
        memcpy(out, kRadiusCellRetail, sizeof kRadiusCellRetail);
        return;
    }
    const double sx = x;
    const double s = 65.0 * sx;
    const double reach = 75.0 * sx;
    // With x = 1.54 and the default bias of 1.25, reach is 115.5, the bias asks for 77 and 0.65 of
    // reach is 75.075, so m is 75.075. The 0.65 bound keeps the inner radius well inside the far
    // reach.
    double m = std::fmin(0.65 * reach, 40.0 * sx * p.forwardBias);
    // A behind distance replaces m outright, without the 0.65 bound, but only if more than 10 is
    // left: 30 at x = 1.54 gives 85.5.
    if (p.behindM > 0 && reach - p.behindM > 10.0) m = reach - p.behindM;
    // Law of cosines for 60 degrees: the side opposite that angle between sides s and m. It and
    // fadeMult matter only when timeFade is off.
    double t = std::sqrt(s * s + m * m - s * m);
    if (p.fadeMult > 1.0f) t /= p.fadeMult;
    const double sum = s + m;
    // At x = 1.54 the sum is 175.175, so the time fade starts at 145.175, before the end at 154.
    // Without it t is about 90.2, held between a quarter of the sum and the sum less 1.
    const double fadeStart = p.timeFade ? sum - 30.0 : std::fmin(sum - 1.0, std::fmax(sum * 0.25, t));
    out[0] = static_cast<float>(fadeStart);
    out[1] = static_cast<float>(m);
    out[2] = static_cast<float>(s);
    out[3] = static_cast<float>(reach);
    out[4] = static_cast<float>(100.0 * sx);
}

// ---- the on-foot cap and the out-of-sight time

int32_t OnFootCapCars(int32_t cars)
{
    return cars < 1 ? 1 : cars;
}

int32_t UnseenTimeMs(float x, bool scaleOn)
{
    if (!scaleOn || !(x > 1.01f)) return kUnseenRetailMs;
    // Rounded to nearest: x = 1.54 gives 3247 ms. The floor of 1500 takes over once x passes about
    // 3.33.
    const int32_t ms = static_cast<int32_t>(5000.0 / x + 0.5);
    return ms < 1500 ? 1500 : ms;
}

// ---- the mission share

const char* TrafficShareText(bool inFreeRoam, bool freeRoamScale)
{
    if (!inFreeRoam) return "in a mission: the same share of our count";
    return freeRoamScale ? "free roam: the same share of our count" : "free roam: always the full count";
}

// The word indexes calls, so count must not be negative; counts above 5 are filed as 5.
int32_t MissionShareOnSetMax(MissionShareState& s, uint32_t manager, int32_t count, bool off, bool inFreeRoam,
                             const ShareRule& rule)
{
    const int32_t word = count < 5 ? count : 5;
    s.word = word;
    s.calls[word] += 1;
    s.scriptsOff = false;
    s.lastSetMax = manager;
    if (off) {
        // Two marks are kept because leaving Off clears the first one, while the second waits for
        // the keeper in case the host stores this 0 later.
        s.zeroedWhileOff = manager;
        s.answeredWhileOff = manager;
        return 0;
    }
    s.answeredWhileOff = 0;
    return MissionTrafficCount(word, inFreeRoam, rule.cap, rule.freeRoamScale, rule.missionScale);
}

// The word is kept, but scriptsOff stops the keeper and the leave-Off step from raising a count
// that the scripts themselves turned off.
void MissionShareOnScriptsOff(MissionShareState& s, uint32_t manager)
{
    s.scriptsOff = true;
    s.calls[0] += 1;
    s.lastSetMax = manager;
}

bool ShareLineDue(MissionShareState& s, int32_t word, int32_t share, bool inFreeRoam)
{
    const int32_t roam = inFreeRoam ? 1 : 0;
    if (word == s.loggedWord && share == s.loggedShare && roam == s.loggedRoam) return false;
    s.loggedWord = word;
    s.loggedShare = share;
    s.loggedRoam = roam;
    return true;
}

bool KeeperSeesManager(MissionShareState& s, uint32_t manager)
{
    if (manager == s.keeperManager) return false;
    s.keeperManager = manager;
    // A manager that already had a SetMaxTraffic keeps its word; for another one the word belonged
    // to an earlier manager and starts again at 5.
    if (manager != s.lastSetMax) {
        s.word = 5;
        s.scriptsOff = false;
    }
    return true;
}

// The order matters: the manager check may reset the word, Off returns before anything is given
// back, and the restores update the local maxTraffic so that the share test below compares against
// the restored count and does not report it as a move.
KeeperStep KeepTrafficCount(MissionShareState& s, uint32_t manager, int32_t maxTraffic, bool off, bool inFreeRoam,
                            const ShareRule& rule)
{
    KeeperStep k;
    KeeperSeesManager(s, manager);
    if (off) {
        if (maxTraffic > 0) {
            k.write = true;
            k.value = 0;
            s.zeroedWhileOff = manager;
        }
        return k;
    }
    if (s.zeroedWhileOff) {
        if (s.zeroedWhileOff == manager && !s.scriptsOff && maxTraffic <= 0) {
            maxTraffic = MissionTrafficCount(s.word, inFreeRoam, rule.cap, rule.freeRoamScale, rule.missionScale);
            k.write = true;
            k.value = maxTraffic;
        }
        // Cleared even when nothing was restored, so a mark for a manager that is gone cannot act
        // later.
        s.zeroedWhileOff = 0;
    }
    // The 0 a call was answered while Off, stored by the host after the menu had left Off and
    // forgotten the zeroed manager: without this the count stays 0 until the scripts' next call.
    if (s.answeredWhileOff) {
        if (s.answeredWhileOff == manager && !s.scriptsOff && maxTraffic <= 0) {
            maxTraffic = MissionTrafficCount(s.word, inFreeRoam, rule.cap, rule.freeRoamScale, rule.missionScale);
            k.write = true;
            k.value = maxTraffic;
        }
        s.answeredWhileOff = 0;
    }
    // A count of 0 is left as it is here, so the share rule cannot switch traffic back on.
    if ((rule.freeRoamScale || rule.missionScale) && maxTraffic > 0) {
        const int32_t share = MissionTrafficCount(s.word, inFreeRoam, rule.cap, rule.freeRoamScale, rule.missionScale);
        if (share != maxTraffic) {
            k.write = true;
            k.value = share;
            k.moved = true;
            s.moves += 1;
        }
    }
    return k;
}

int32_t MissionShareEnterOff(MissionShareState& s, uint32_t manager, int32_t maxTraffic)
{
    // A count already at 0 is not marked, so leaving Off will not raise it on this account.
    if (!manager || maxTraffic <= 0) return -1;
    s.zeroedWhileOff = manager;
    return 0;
}

int32_t MissionShareLeaveOff(MissionShareState& s, uint32_t manager, int32_t maxTraffic, bool inFreeRoam,
                             const ShareRule& rule)
{
    if (!s.zeroedWhileOff) return -1;
    int32_t value = -1;
    if (manager && s.zeroedWhileOff == manager && !s.scriptsOff && maxTraffic <= 0)
        value = MissionTrafficCount(s.word, inFreeRoam, rule.cap, rule.freeRoamScale, rule.missionScale);
    // Dropping the mark here keeps the keeper from restoring the same count again;
    // answeredWhileOff is left for it.
    s.zeroedWhileOff = 0;
    return value;
}

// ---- map-mod mode

int32_t MapModPool(int32_t elementCount, uint8_t pickerBound)
{
    const int32_t pool = elementCount < pickerBound ? elementCount : pickerBound;
    return pool >= 5 && pool <= 256 ? pool : 0;
}

int32_t MapModTarget(int32_t share, int32_t pool)
{
    const int32_t t = share < pool ? share : pool;
    return t < 1 ? 1 : t;
}

bool IsRetailFreeSlotPicker(const uint8_t b[16])
{
    // Bytes 4 to 8, 14 and 15 are not compared, so code that differs only there still matches.
    return b[0] == 0x53 && b[1] == 0x56 && b[2] == 0x57 && b[3] == 0xE8 && b[9] == 0xB9 && b[10] == 0x05 && b[11] == 0x00 &&
           b[12] == 0x00 && b[13] == 0x00;
}

bool LauncherGroupSpanOk(uint32_t first, uint32_t end)
{
    // The order test comes before the subtraction, which would wrap in unsigned arithmetic. An
    // empty span passes with 0 records, and the size limit allows at most 32.
    if (first < 0x400000u || end < first) return false;
    const uint32_t span = end - first;
    return span % kLauncherGroupRecord == 0 && span < kLauncherGroupSpanMax;
}

int LauncherGroupRecords(uint32_t first, uint32_t end)
{
    return LauncherGroupSpanOk(first, end) ? static_cast<int>((end - first) / kLauncherGroupRecord) : 0;
}

int32_t LauncherGroupFactor(const int32_t* maxima, int count, int32_t ask)
{
    int32_t total = 0;
    for (int i = 0; i < count; ++i) {
        // One maximum over the limit leaves the whole group alone, not just that model.
        if (maxima[i] > kLauncherModelMaxLimit) return 0;
        total += maxima[i];
    }
    if (total < 1 || total >= ask) return 0;
    // Rounds up so the multiplied total reaches the ask: maxima 2, 3 and 3 with an ask of 30 give
    // 37 / 8 = 4, for a total of 32.
    return (ask + total - 1) / total;
}

void FormatLauncherGroup(char* out, size_t size, const char (*names)[16], const int32_t* before, const int32_t* after,
                         int count)
{
    constexpr size_t kMaxText = 400;
    const size_t room = size < kMaxText + 1 ? size : kMaxText + 1;
    if (room == 0) return;
    out[0] = '\0';
    size_t length = 0;
    for (int i = 0; i < count; ++i) {
        // The longest entry is 41 characters, with a 15-character name and two 11-character
        // numbers, so 48 holds it with its terminator.
        char entry[48];
        FormatString(entry, sizeof entry, " %.15s %d->%d", names[i], static_cast<int>(before[i]), static_cast<int>(after[i]));
        const size_t n = strlen(entry);
        // Length stays at or below room - 1, which leaves space for the terminator. An entry that
        // does not fit is cut short and ends the list.
        const size_t take = length + n < room ? n : room - 1 - length;
        memcpy(out + length, entry, take);
        length += take;
        out[length] = '\0';
        if (take < n) break;
    }
}

bool MapModCensusDue(MapModCensus& c, int32_t active, int32_t withCar)
{
    if (active > c.peak) c.peak = active;
    if (active == c.active && withCar == c.withCar) return false;
    c.active = active;
    c.withCar = withCar;
    return true;
}
