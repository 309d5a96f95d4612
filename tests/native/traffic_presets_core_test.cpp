// The traffic presets' rules: the menu's choices and the stored preset, the radius cells a scale
// gives (worked numbers), the out-of-sight time, the trials, the mission share with its carry-over
// and its keeper, and the map-mod tick's arithmetic (the map's pool, the launcher's groups).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population/traffic_presets_core.h"

namespace {

TEST(TrafficPresetChoice, TheStoredPresetAndTheMenusChoiceMapBothWays)
{
    const struct {
        int32_t stored, choice;
    } toChoice[] = {{-1, 3}, {-7, 3}, {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 4}, {9, 4}};
    for (const auto& c : toChoice) EXPECT_EQ(TrafficPresetToChoice(c.stored), c.choice) << c.stored;
    const struct {
        int32_t choice, stored;
    } toPreset[] = {{-2, 3}, {0, 3}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {6, 4}};
    for (const auto& c : toPreset) EXPECT_EQ(TrafficChoiceToPreset(c.choice), c.stored) << c.choice;
    // every menu choice is stored as a value that reads back as that choice
    for (int32_t choice = 0; choice < kTrafficChoiceCount; ++choice)
        EXPECT_EQ(TrafficPresetToChoice(TrafficChoiceToPreset(choice)), choice);
    TrafficPresetRow rows[kTrafficPresetRows];
    DefaultTrafficPresets(rows);
    const char* names[] = {"Off", "Vanilla", "Vanilla+", "Enhanced", "Enhanced+", ""};
    for (int32_t choice = 0; choice <= 5; ++choice) EXPECT_STREQ(TrafficPresetChoiceName(rows, choice), names[choice]);
    EXPECT_STREQ(TrafficPresetChoiceName(rows, -1), "");
}

TEST(TrafficPresetPlan, EachRowsCarsAndRadiusScale)
{
    TrafficPresetRow rows[kTrafficPresetRows];
    DefaultTrafficPresets(rows);
    TakeTrafficPresetSettings(rows, 13, 1.0f);
    const struct {
        int32_t choice, row, cars;
        float x;
    } cases[] = {
        {1, 0, 5, 1.0f},      // Vanilla: five cars keep the shipped distances
        {2, 1, 13, 1.3f},     // Vanilla+: traffic_max's cars
        {3, 2, 10, 1.54f},    // Enhanced
        {4, 3, 12, 1.54f},    // Enhanced+
        {9, 3, 12, 1.54f},    // beyond the last row
    };
    for (const auto& c : cases) {
        const TrafficPresetPlan p = PlanTrafficPreset(rows, c.choice);
        EXPECT_EQ(p.row, c.row) << c.choice;
        EXPECT_EQ(p.cars, c.cars) << c.choice;
        EXPECT_FLOAT_EQ(p.x, c.x) << c.choice;
    }
    // traffic_max beyond 15 is 15; a radius multiplier above 0.1 is every row's second multiplier
    TakeTrafficPresetSettings(rows, 40, 1.2f);
    EXPECT_EQ(PlanTrafficPreset(rows, 2).cars, 15);
    EXPECT_FLOAT_EQ(PlanTrafficPreset(rows, 3).x, 1.54f * 1.2f);
    EXPECT_FLOAT_EQ(PlanTrafficPreset(rows, 1).x, 1.0f) << "Vanilla's five cars never scale";
    TakeTrafficPresetSettings(rows, 40, 0.1f);
    EXPECT_FLOAT_EQ(PlanTrafficPreset(rows, 3).x, 1.54f) << "0.1 or less is no multiplier";
}

TEST(TrafficPresetPlan, MapModOffSelectsVanillaAndTheCarsStayWithinFiveToFifteen)
{
    TrafficPresetRow rows[kTrafficPresetRows];
    DefaultTrafficPresets(rows);
    const TrafficPresetPlan off = PlanMapModPreset(rows, 0);
    EXPECT_EQ(off.row, 0);
    EXPECT_STREQ(rows[off.row].name, "Vanilla");
    EXPECT_EQ(off.cars, 5);
    EXPECT_FLOAT_EQ(off.x, 1.0f);
    rows[3].cars = 20;
    rows[0].cars = 3;
    EXPECT_EQ(PlanMapModPreset(rows, 4).cars, 15);
    EXPECT_FLOAT_EQ(PlanMapModPreset(rows, 4).x, 1.54f);
    EXPECT_EQ(PlanMapModPreset(rows, 1).cars, 5) << "fewer than five become five";
    EXPECT_FLOAT_EQ(PlanMapModPreset(rows, 1).x, 1.0f);
}

TEST(TrafficPresetPlan, TheTrialsApplyFromZoneOnePointZeroOneAndFiveCars)
{
    const struct {
        const char* name;
        float zone;
        int32_t count;
        bool applied;
        float mult;
        int32_t cars;
    } cases[] = {
        {"nothing", 0.0f, 0, false, 1.54f, 10},     {"zone 1.0 ignored", 1.0f, 0, false, 1.54f, 10},
        {"zone 1.01", 1.01f, 0, true, 1.01f, 10},   {"four cars ignored", 0.0f, 4, false, 1.54f, 10},
        {"five cars", 0.0f, 5, true, 1.54f, 5},     {"both", 1.8f, 14, true, 1.8f, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrafficPresetRow rows[kTrafficPresetRows];
        DefaultTrafficPresets(rows);
        // the trial of the Enhanced row (letter b); the others ask nothing
        const TrafficTrialKeys trials[3] = {{0, 0}, {c.zone, c.count}, {0, 0}};
        bool applied[3];
        EXPECT_EQ(ApplyTrafficTrials(rows, trials, applied), c.applied ? 1 : 0);
        EXPECT_FALSE(applied[0]);
        EXPECT_EQ(applied[1], c.applied);
        EXPECT_FLOAT_EQ(rows[2].radiusMult, c.mult);
        EXPECT_EQ(rows[2].cars, c.cars);
        EXPECT_EQ(rows[1].cars, 10) << "the other rows as they were";
    }
}

// ---- the radius cells

std::vector<float> Cells(float x, const RadiusCellParams& p)
{
    float out[kRadiusCellCount];
    RadiusCellValues(x, p, out);
    return {out, out + kRadiusCellCount};
}

void ExpectCells(const std::vector<float>& got, const std::vector<double>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.01) << "cell " << i;
}

TEST(TrafficRadiusCells, EachScaleGivesItsFiveCells)
{
    RadiusCellParams fade;  // time fade on, bias 1.25, no behind, fade multiplier 1
    RadiusCellParams noFade;
    noFade.timeFade = false;
    RadiusCellParams bias = fade;
    bias.forwardBias = 1.0f;
    RadiusCellParams behind = fade;
    behind.behindM = 40.0f;
    RadiusCellParams behindTooFar = fade;
    behindTooFar.behindM = 110.0f;
    RadiusCellParams fadeMult = noFade;
    fadeMult.fadeMult = 2.0f;
    const struct {
        const char* name;
        float x;
        const RadiusCellParams* p;
        std::vector<double> cells;
    } cases[] = {
        // s = 65 x 1.54 = 100.1; m = min(0.65 x 115.5, 40 x 1.54 x 1.25) = 75.075; the fade starts
        // 30 m before s + m
        {"Enhanced, time fade", 1.54f, &fade, {145.175, 75.075, 100.1, 115.5, 154.0}},
        // t = sqrt(s^2 + m^2 - s m) = 90.23, within ((s + m) / 4, s + m - 1)
        {"Enhanced, no time fade", 1.54f, &noFade, {90.23, 75.075, 100.1, 115.5, 154.0}},
        // m = min(75.075, 40 x 1.54 x 1.0) = 61.6
        {"forward bias 1", 1.54f, &bias, {131.7, 61.6, 100.1, 115.5, 154.0}},
        // 115.5 - 40 = 75.5 > 10: m = 75.5
        {"40 m behind", 1.54f, &behind, {145.6, 75.5, 100.1, 115.5, 154.0}},
        // 115.5 - 110 = 5.5 is not above 10: m as without it
        {"110 m behind", 1.54f, &behindTooFar, {145.175, 75.075, 100.1, 115.5, 154.0}},
        // t / 2 = 45.11, above (s + m) / 4 = 43.79
        {"fade multiplier 2", 1.54f, &fadeMult, {45.11, 75.075, 100.1, 115.5, 154.0}},
        // Vanilla+: s = 84.5, m = min(63.375, 65) = 63.375
        {"Vanilla+", 1.3f, &fade, {117.875, 63.375, 84.5, 97.5, 130.0}},
        {"Vanilla", 1.0f, &fade, {85.0, 40.0, 65.0, 75.0, 100.0}},
        {"just above 1", 1.0001f, &fade, {85.0, 40.0, 65.0, 75.0, 100.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectCells(Cells(c.x, *c.p), c.cells);
    }
    // the retail cells are exactly the shipped floats (the check compares their bits)
    float retail[kRadiusCellCount];
    RadiusCellValues(1.0f, fade, retail);
    EXPECT_EQ(memcmp(retail, kRadiusCellRetail, sizeof retail), 0);
    EXPECT_EQ(kRadiusCellAddress[0], 0x604A60u);
    EXPECT_EQ(kRadiusCellAddress[4], 0x604A70u);
}

TEST(TrafficRadiusCells, TheBiasAndTheFadeMultiplierAreClampedAsTaken)
{
    const struct {
        float key, bias, mult;
    } cases[] = {{0.5f, 1.0f, 1.0f}, {1.5f, 1.5f, 1.5f}, {3.0f, 2.0f, 3.0f}, {9.0f, 2.0f, 4.0f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(ClampForwardBias(c.key), c.bias) << c.key;
        EXPECT_FLOAT_EQ(ClampFadeMult(c.key), c.mult) << c.key;
    }
}

TEST(TrafficUnseenTime, FiveSecondsOrFiveThousandOverTheScaleAtLeastFifteenHundred)
{
    const struct {
        float x;
        bool scale;
        int32_t ms;
    } cases[] = {
        {1.54f, true, 3247},  // 5000 / 1.54 + 0.5
        {1.54f, false, 5000}, {1.0f, true, 5000}, {1.01f, true, 5000}, {1.02f, true, 4902},
        {3.0f, true, 1667},   {4.0f, true, 1500},  // 1250 is raised to 1500
    };
    for (const auto& c : cases) EXPECT_EQ(UnseenTimeMs(c.x, c.scale), c.ms) << c.x << " " << c.scale;
    EXPECT_EQ(OnFootCapCars(10), 10);
    EXPECT_EQ(OnFootCapCars(0), 1);
}

// ---- the mission share

const ShareRule kEnhancedPlus{12, true, true};

TEST(TrafficMissionShare, AMissionsWordIsTheSameShareOfTheCapAndCarriesOverAPresetChange)
{
    MissionShareState s;
    // a mission asks 2 of 5 with Enhanced+ (12 cars): (2 x 12 + 2) / 5 = 5
    EXPECT_EQ(MissionShareOnSetMax(s, 0x1000, 2, false, false, kEnhancedPlus), 5);
    EXPECT_EQ(s.word, 2);
    EXPECT_EQ(s.calls[2], 1u);
    EXPECT_EQ(s.lastSetMax, 0x1000u);
    // with mission_traffic_scale 0 it stays 12
    EXPECT_EQ(MissionShareOnSetMax(s, 0x1000, 2, false, false, {12, true, false}), 12);
    // in free roam freeroam_traffic_scale decides
    EXPECT_EQ(MissionShareOnSetMax(s, 0x1000, 2, false, true, {12, false, true}), 12);
    EXPECT_EQ(MissionShareOnSetMax(s, 0x1000, 9, false, true, kEnhancedPlus), 12) << "above 5 is the whole count";
    EXPECT_EQ(s.calls[5], 1u);
    // while Off the answer is 0 and the manager is the one zeroed
    EXPECT_EQ(MissionShareOnSetMax(s, 0x2000, 3, true, true, kEnhancedPlus), 0);
    EXPECT_EQ(s.zeroedWhileOff, 0x2000u);
    MissionShareOnScriptsOff(s, 0x2000);
    EXPECT_TRUE(s.scriptsOff);
    EXPECT_EQ(s.calls[0], 1u);
    // Enhanced+ (12) to Vanilla+ (10) while a mission holds 5: trunc(5 x 10 / 12 + 0.5) = 4
    EXPECT_EQ(CarriedTrafficCount(5, 12, 10), 4);
    EXPECT_EQ(CarriedTrafficCount(12, 12, 10), 10) << "the full count becomes the new full count";
    EXPECT_EQ(CarriedTrafficCount(1, 15, 5), 1) << "at least one car";
    EXPECT_EQ(CarriedTrafficCount(3, 0, 10), 10);
}

TEST(TrafficMissionShare, TheShareLineComesWhenItsTripleChanges)
{
    MissionShareState s;
    EXPECT_TRUE(ShareLineDue(s, 5, 12, true));
    EXPECT_FALSE(ShareLineDue(s, 5, 12, true));
    EXPECT_TRUE(ShareLineDue(s, 5, 12, false));
    EXPECT_TRUE(ShareLineDue(s, 2, 12, false));
    EXPECT_TRUE(ShareLineDue(s, 2, 5, false));
    EXPECT_STREQ(TrafficShareText(true, true), "free roam: the same share of our count");
    EXPECT_STREQ(TrafficShareText(true, false), "free roam: always the full count");
    EXPECT_STREQ(TrafficShareText(false, false), "in a mission: the same share of our count");
}

TEST(TrafficKeeper, HoldsZeroWhileOffAndGivesTheShareBackOnTheSameManager)
{
    MissionShareState s;
    MissionShareOnSetMax(s, 0xA000, 2, false, false, kEnhancedPlus);  // the mission's word on this manager
    // Off while driving: the count goes to 0 at once, and stays there
    KeeperStep k = KeepTrafficCount(s, 0xA000, 5, true, false, kEnhancedPlus);
    EXPECT_TRUE(k.write);
    EXPECT_EQ(k.value, 0);
    EXPECT_EQ(s.zeroedWhileOff, 0xA000u);
    EXPECT_FALSE(KeepTrafficCount(s, 0xA000, 0, true, false, kEnhancedPlus).write);
    // a preset again: the share of the current word on the same manager
    k = KeepTrafficCount(s, 0xA000, 0, false, false, kEnhancedPlus);
    EXPECT_TRUE(k.write);
    EXPECT_EQ(k.value, 5);
    EXPECT_FALSE(k.moved) << "giving back is no move";
    EXPECT_EQ(s.zeroedWhileOff, 0u);
    // the scripts' own off is theirs: nothing is given back
    KeepTrafficCount(s, 0xA000, 5, true, false, kEnhancedPlus);
    MissionShareOnScriptsOff(s, 0xA000);
    EXPECT_FALSE(KeepTrafficCount(s, 0xA000, 0, false, false, kEnhancedPlus).write);
    // a new manager that never had a SetMaxTraffic starts at the whole count
    MissionShareState t;
    MissionShareOnSetMax(t, 0xA000, 2, false, false, kEnhancedPlus);
    KeepTrafficCount(t, 0xA000, 5, false, false, kEnhancedPlus);
    k = KeepTrafficCount(t, 0xB000, 3, false, false, kEnhancedPlus);
    EXPECT_EQ(t.word, 5);
    EXPECT_TRUE(k.write && k.moved);
    EXPECT_EQ(k.value, 12);
    EXPECT_EQ(t.moves, 1u);
    // one that had its SetMaxTraffic keeps the word it was given
    MissionShareOnSetMax(t, 0xC000, 1, false, false, kEnhancedPlus);
    k = KeepTrafficCount(t, 0xC000, 3, false, false, kEnhancedPlus);
    EXPECT_EQ(t.word, 1);
    EXPECT_EQ(k.value, 2);  // (1 x 12 + 2) / 5
    // with both scale switches off the keeper moves nothing
    EXPECT_FALSE(KeepTrafficCount(t, 0xC000, 9, false, false, {12, false, false}).write);
}

TEST(TrafficKeeper, ThePresetSetterEntersAndLeavesOffWithoutTheKeeper)
{
    MissionShareState s;
    MissionShareOnSetMax(s, 0xA000, 5, false, true, kEnhancedPlus);
    EXPECT_EQ(MissionShareEnterOff(s, 0xA000, 12), 0) << "the count to write";
    EXPECT_EQ(s.zeroedWhileOff, 0xA000u);
    EXPECT_EQ(MissionShareLeaveOff(s, 0xA000, 0, true, {10, true, true}), 10) << "the share of the new cap";
    EXPECT_EQ(s.zeroedWhileOff, 0u);
    EXPECT_EQ(MissionShareLeaveOff(s, 0xA000, 0, true, kEnhancedPlus), -1) << "once";
    // no manager, or one already at 0: nothing to write and nothing remembered
    EXPECT_EQ(MissionShareEnterOff(s, 0, 12), -1);
    EXPECT_EQ(MissionShareEnterOff(s, 0xA000, 0), -1);
    EXPECT_EQ(s.zeroedWhileOff, 0u);
    // another manager by then: forgotten, not written
    MissionShareEnterOff(s, 0xA000, 12);
    EXPECT_EQ(MissionShareLeaveOff(s, 0xB000, 0, true, kEnhancedPlus), -1);
    EXPECT_EQ(s.zeroedWhileOff, 0u);
}

// A call answered 0 while Off, its answer stored by the host only after the menu left Off on the
// service thread: the keeper's next tick gives the manager its share again.
TEST(TrafficKeeper, AnAnswerGivenWhileOffAndStoredAfterOffEndedIsRestored)
{
    MissionShareState s;
    MissionShareOnSetMax(s, 0xA000, 5, false, true, kEnhancedPlus);
    EXPECT_EQ(MissionShareEnterOff(s, 0xA000, 12), 0);
    EXPECT_EQ(MissionShareOnSetMax(s, 0xA000, 4, true, true, kEnhancedPlus), 0) << "answered while Off";
    EXPECT_GT(MissionShareLeaveOff(s, 0xA000, 0, true, kEnhancedPlus), 0) << "the menu gives the share back";
    // the host now stores the 0 it was answered
    KeeperStep k = KeepTrafficCount(s, 0xA000, 0, false, true, kEnhancedPlus);
    EXPECT_TRUE(k.write);
    EXPECT_EQ(k.value, 10);  // (4 x 12 + 2) / 5
    EXPECT_FALSE(KeepTrafficCount(s, 0xA000, 0, false, true, kEnhancedPlus).write) << "once";
    // still Off at the tick: the keeper keeps the 0 and the mark
    MissionShareOnSetMax(s, 0xA000, 4, true, true, kEnhancedPlus);
    EXPECT_FALSE(KeepTrafficCount(s, 0xA000, 0, true, true, kEnhancedPlus).write);
    EXPECT_TRUE(KeepTrafficCount(s, 0xA000, 0, false, true, kEnhancedPlus).write);
    // not when the scripts turned traffic off since, nor for another manager, nor after a call
    // answered with Off over
    MissionShareOnSetMax(s, 0xA000, 4, true, true, kEnhancedPlus);
    MissionShareOnScriptsOff(s, 0xA000);
    EXPECT_FALSE(KeepTrafficCount(s, 0xA000, 0, false, true, kEnhancedPlus).write);
    MissionShareOnSetMax(s, 0xA000, 4, true, true, kEnhancedPlus);
    EXPECT_FALSE(KeepTrafficCount(s, 0xB000, 0, false, true, kEnhancedPlus).write);
    MissionShareOnSetMax(s, 0xB000, 4, true, true, kEnhancedPlus);
    MissionShareOnSetMax(s, 0xB000, 4, false, true, kEnhancedPlus);
    MissionShareLeaveOff(s, 0xB000, 5, true, kEnhancedPlus);  // the menu left Off with the count standing
    EXPECT_FALSE(KeepTrafficCount(s, 0xB000, 0, false, true, kEnhancedPlus).write);
}

// ---- map-mod mode

TEST(TrafficMapMod, ThePoolTheTargetAndTheShippedPicker)
{
    EXPECT_EQ(MapModPool(29, 20), 20);
    EXPECT_EQ(MapModPool(5, 5), 5);
    EXPECT_EQ(MapModPool(4, 20), 0) << "below 5";
    EXPECT_EQ(MapModPool(300, 255), 255);
    EXPECT_EQ(MapModTarget(10, 20), 10);
    EXPECT_EQ(MapModTarget(12, 8), 8);
    EXPECT_EQ(MapModTarget(0, 8), 1);
    uint8_t retail[16] = {0x53, 0x56, 0x57, 0xE8, 1, 2, 3, 4, 0x93, 0xB9, 0x05, 0x00, 0x00, 0x00, 0x33, 0xD2};
    EXPECT_TRUE(IsRetailFreeSlotPicker(retail));
    for (int at : {0, 2, 3, 9, 10, 13}) {
        uint8_t other[16];
        memcpy(other, retail, sizeof other);
        other[at] ^= 0x40;
        EXPECT_FALSE(IsRetailFreeSlotPicker(other)) << at;
    }
    // the picker walks round from its start to the first free slot
    const bool freeSlots[6] = {false, true, false, false, true, false};
    auto isFree = [&](int32_t i) { return freeSlots[i]; };
    EXPECT_EQ(PickPoolSlot(6, 2, isFree), 4);
    EXPECT_EQ(PickPoolSlot(6, 5, isFree), 1) << "round the end";
    EXPECT_EQ(PickPoolSlot(6, 1, isFree), 1);
    EXPECT_EQ(PickPoolSlot(3, 2, [](int32_t) { return false; }), -1);
    EXPECT_EQ(PickPoolSlot(0, 0, isFree), -1);
    EXPECT_EQ(PickPoolSlot(257, 0, isFree), -1);
}

TEST(TrafficMapMod, TheLaunchersSpansAndTheirFactor)
{
    const struct {
        uint32_t first, end;
        int records;
    } spans[] = {
        {0x10000000, 0x10000000 + 3 * 80, 3},  {0x10000000, 0x10000000 + 100, 0},  // not whole records
        {0x003FFF00, 0x003FFF00 + 80, 0},      // below the host's image
        {0x10000000, 0x10000000 + 2560, 32},   {0x10000000, 0x10000000 + 2640, 0},  // 2640 bytes is too long
        {0x10000100, 0x10000000, 0},           {0x10000000, 0x10000000, 0},
    };
    for (const auto& c : spans) EXPECT_EQ(LauncherGroupRecords(c.first, c.end), c.records) << std::hex << c.first << " " << c.end;
    const struct {
        std::vector<int32_t> maxima;
        int32_t ask, factor;
    } factors[] = {
        {{1, 1, 1}, 10, 4},   // ceil(10 / 3)
        {{3}, 10, 4},         {{2, 3}, 10, 2}, {{5, 5}, 10, 0},  // not below the ask
        {{65, 1}, 10, 0},     // a maximum above 64 leaves the group alone
        {{64}, 100, 2},       {{0, 0}, 10, 0},  // nothing to multiply
    };
    for (const auto& c : factors)
        EXPECT_EQ(LauncherGroupFactor(c.maxima.data(), static_cast<int>(c.maxima.size()), c.ask), c.factor)
            << testing::PrintToString(c.maxima);
}

TEST(TrafficMapMod, TheGroupsLineCutsNamesAtFifteenAndTheListAtFourHundred)
{
    const char names[3][16] = {"taxi", "averyverylongca", "van"};
    const int32_t before[3] = {1, 1, 2}, after[3] = {4, 4, 8};
    char out[512];
    FormatLauncherGroup(out, sizeof out, names, before, after, 3);
    EXPECT_STREQ(out, " taxi 1->4 averyverylongca 1->4 van 2->8");
    char many[40][16];
    int32_t b[40], a[40];
    for (int i = 0; i < 40; ++i) {
        strcpy(many[i], "fifteenletters1");
        b[i] = 1;
        a[i] = 10;
    }
    FormatLauncherGroup(out, sizeof out, many, b, a, 40);
    EXPECT_EQ(strlen(out), 400u);
    char small[8];
    FormatLauncherGroup(small, sizeof small, names, before, after, 3);
    EXPECT_STREQ(small, " taxi 1");
}

TEST(TrafficMapMod, TheCensusSpeaksWhenACountChangesAndKeepsThePeak)
{
    MapModCensus c;
    EXPECT_TRUE(MapModCensusDue(c, 3, 10));
    EXPECT_FALSE(MapModCensusDue(c, 3, 10));
    EXPECT_TRUE(MapModCensusDue(c, 7, 10));
    EXPECT_TRUE(MapModCensusDue(c, 7, 11));
    EXPECT_TRUE(MapModCensusDue(c, 2, 11));
    EXPECT_EQ(c.peak, 7);
}

}  // namespace
