// The limits census's rules: one sample of a row (the warning, at_cap, the peak lines and
// their bounds, counts near 2^32), the acceptance of a host list, the breakable lists, the
// dialogue events' occasions, the collision slots and the level summary, the volume line, the
// capacities line and every line of the session table.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/limits_core.h"

namespace {

// Collect has no context argument, so the captured text lives at namespace scope and outlasts a
// single test. Without the clear in SetUp, the lines of one test would show up in the exact
// comparisons of the next.
std::vector<std::string> g_lines;

void Collect(const char* line)
{
    g_lines.emplace_back(line);
}

// The aliases further down give suites their own names but share this one fixture, so each test
// starts from a census of its own with no lines captured.
struct Census : testing::Test {
    LimitsCensus c;
    void SetUp() override
    {
        // Tests that pass a capacity of 0 lean on the capacities standing after this reset, such
        // as 200 for coins and 50 for multicontrollers.
        ResetLimitsCensus(c);
        g_lines.clear();
    }
};

using LimitsSampleTest = Census;

TEST_F(LimitsSampleTest, APoolAtItsCapWarnsOnceAndCountsEverySampleAtTheCap)
{
    LimitsRow& row = c.rows[kLimitsCoins];
    // The third argument is the capacity, and 0 leaves the row's own 200 in force. The first
    // sample logs the warning; the other four are silent but still add to atCap and reads.
    for (int i = 0; i < 5; ++i) LimitsSample(row, 200, 0, Collect);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "[limits] WARNING: coins in the world reached 200 of 200 - when full: later coins are not placed.");
    EXPECT_EQ(row.atCap, 5u);
    EXPECT_EQ(row.reads, 5u);
    EXPECT_EQ(row.peak, 200u);
    EXPECT_EQ(row.peakLines, 0u) << "no peak line at the cap: the warning stands for it";
    // One below the cap after it was reached: atCap goes by the sample at hand, not by the peak,
    // which is still 200.
    LimitsSample(row, 199, 0, Collect);
    EXPECT_EQ(row.atCap, 5u) << "below the cap is not at it";
}

TEST_F(LimitsSampleTest, PeaksFromNinetyPercentBelowTheCapAreLoggedAtMostFourTimes)
{
    LimitsRow& row = c.rows[kLimitsMulticontrollers];  // cap 50: 90 % is 45
    // 10 and 44 are below 45. The second 46 is no rise, so it uses up none of the four lines. 45,
    // 46, 47 and 48 spend them, and 49 raises the peak without a line.
    for (uint32_t n : {10u, 44u, 45u, 46u, 46u, 47u, 48u, 49u}) LimitsSample(row, n, 0, Collect);
    const std::vector<std::string> expected = {
        "[limits] multicontrollers: 45 of 50 (a new peak).",
        "[limits] multicontrollers: 46 of 50 (a new peak).",
        "[limits] multicontrollers: 47 of 50 (a new peak).",
        "[limits] multicontrollers: 48 of 50 (a new peak).",
    };
    // Comparing the whole list also shows that no fifth line and no warning came.
    EXPECT_EQ(g_lines, expected);
    EXPECT_EQ(row.peak, 49u);
    EXPECT_EQ(row.atCap, 0u);
}

TEST_F(LimitsSampleTest, AGivenCapacityReplacesTheRowsAndZeroKeepsIt)
{
    LimitsRow& row = c.rows[kLimitsClipSounds];
    // 90 % of 40 is 36, so 30 stays quiet. The capacity given here is kept in the row and serves
    // the later sample that passes 0.
    LimitsSample(row, 30, 40, Collect);
    EXPECT_EQ(row.capacity, 40u);
    EXPECT_TRUE(g_lines.empty()) << "30 of 40 is below 90 %";
    LimitsSample(row, 30, 0, Collect);
    EXPECT_EQ(row.capacity, 40u);
}

TEST_F(LimitsSampleTest, CountsNearTwoToTheThirtyTwoAreNotWrappedInTheProducts)
{
    // Row 0's count is a raw host dword: 10 x count in 32 bits would wrap below 9 x capacity.
    LimitsRow& row = c.rows[kLimitsClipSounds];
    LimitsSample(row, 0x1999999A, 0xFFFFFFFFu, Collect);  // 10 x count wraps to 4 in 32 bits
    EXPECT_TRUE(g_lines.empty()) << "0x1999999A is a tenth of the capacity";
    // This sample needs the wide products. 10 x 4026531840 = 40265318400 is above 9 x 4294967295 =
    // 38654705655, so a line is due. In 32 bits the two would wrap to 1610612736 and 4294967287,
    // and the line would be lost.
    LimitsSample(row, 0xF0000000u, 0, Collect);  // 94 % of the capacity
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "[limits] clip sounds playing: 4026531840 of 4294967295 (a new peak).");
    char line[256];
    FormatLimitsRow(line, sizeof line, row, "");
    // The percentage is cut, not rounded: 93.75 prints as 93.
    EXPECT_NE(std::string(line).find("( 93%)"), std::string::npos) << line;
}

TEST(LimitsLists, AcceptanceOfAHostCountedList)
{
    // Each list is given as capacity, count and data. The capacity must lie from 1 to 100000, the
    // count may go up to 1000000, and data must not be 0. The two numbers are not compared with
    // each other: a count of 1000000 in a capacity of 1 is accepted.
    struct Case {
        HostCountedList list;
        bool accepted;
    } cases[] = {
        {{100, 5, 0x1000}, true},       {{100, 5, 0}, false},          {{0, 0, 0x1000}, false},
        {{100000, 0, 0x1000}, true},    {{100001, 0, 0x1000}, false},  {{1, 1000000, 0x1000}, true},
        {{1, 1000001, 0x1000}, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(IsAcceptedList(k.list), k.accepted) << k.list.capacity << " " << k.list.count << " " << k.list.data;
}

TEST(LimitsLists, TheFullestBreakableListGivesTheCountAndTheLastTakingPartTheCapacity)
{
    // Each entry is a capacity and a count. {0, 900}, {1001, 50} and {10, 100001} drop out for a
    // number out of bounds; had they taken part, their counts would have beaten the 7.
    const BreakableEntry entries[] = {{10, 3}, {0, 900}, {10, 7}, {1001, 50}, {12, 7}, {10, 100001}, {32, 1}};
    const BreakableReading r = ReadBreakableLists(entries, sizeof entries / sizeof entries[0]);
    EXPECT_TRUE(r.any);
    EXPECT_EQ(r.count, 7u);
    // The index is the place in the array with the skipped {0, 900} counted, so it still names the
    // right list.
    EXPECT_EQ(r.fullest, 2) << "the first of the two with 7";
    // Count and capacity can come from different entries: the 7 is from index 2, the 32 from the
    // last entry, which holds only 1.
    EXPECT_EQ(r.capacity, 32u) << "the last entry that took part";
    // Both entries are out of bounds, so nothing takes part and any is false.
    const BreakableEntry none[] = {{0, 1}, {2000, 1}};
    EXPECT_FALSE(ReadBreakableLists(none, 2).any);
}

TEST_F(Census, TheBreakableTypeIsTheFullestListsAtTheRowsPeak)
{
    LimitsNoteBreakables(c, {true, 4, 10, 3}, Collect);
    // The braces hold any, count, capacity and the fullest list's index. Here list 5 is the
    // fullest, but its 2 is below the peak of 4, so the type noted with that peak stays 3.
    LimitsNoteBreakables(c, {true, 2, 10, 5}, Collect);
    EXPECT_EQ(c.breakableType, 3);
    // 9 beats the peak of 4, so peak and type move together.
    LimitsNoteBreakables(c, {true, 9, 10, 6}, Collect);
    EXPECT_EQ(c.breakableType, 6);
    EXPECT_EQ(c.rows[kLimitsBreakableLists].peak, 9u);
}

TEST(LimitsLists, ACollisionSlotLayoutIsPlausibleOnlyWithinItsBounds)
{
    // The order is first, vehicles, characters, total. The total must hold both groups: 15 + 18 =
    // 33 passes and 32 does not. It has an upper bound too: 255 passes, while 256 is refused
    // although it equals 128 + 128. A negative first, no vehicles or 129 vehicles are refused as
    // well.
    struct Case {
        CollisionSlotLayout l;
        bool ok;
    } cases[] = {
        {{0, 15, 18, 37}, true},  {{0, 15, 18, 33}, true},  {{0, 15, 18, 32}, false}, {{-1, 15, 18, 37}, false},
        {{0, 0, 18, 37}, false},  {{0, 129, 18, 200}, false}, {{0, 15, 128, 255}, true}, {{0, 128, 128, 256}, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(IsPlausibleSlotLayout(k.l), k.ok) << k.l.first << " " << k.l.vehicles << " " << k.l.characters << " " << k.l.total;
}

using LimitsDialog = Census;

TEST_F(LimitsDialog, TenEventsAHundredMsApartAreOneOccasionWithARunOfTen)
{
    // Each gap is 100 ms, well under the 500 ms that part two occasions, so the run grows with
    // each event.
    for (uint32_t i = 0; i < 10; ++i) LimitsNoteDialog(c, 98, 5000 + 100 * i);
    // A reference, so the checks further down see the events noted after this line.
    const DialogEventStats& d = c.dialog[98];
    EXPECT_EQ(d.events, 10u);
    EXPECT_EQ(d.occasions, 1u);
    EXPECT_EQ(d.longestRun, 10u);
    EXPECT_EQ(d.mostInSecond, 10u) << "5000..5900 is one window";
    // 500 ms after the last one: a new occasion; its run starts again.
    LimitsNoteDialog(c, 98, 5900 + 499);
    EXPECT_EQ(d.occasions, 1u) << "499 ms is still the same occasion";
    // The gap is measured from the last event, 6399, not from the start of the occasion. At
    // exactly 500 ms a new occasion begins: the run drops to 1, while longestRun keeps the 11
    // reached at 6399.
    LimitsNoteDialog(c, 98, 6399 + 500);
    EXPECT_EQ(d.occasions, 2u);
    EXPECT_EQ(d.run, 1u);
    EXPECT_EQ(d.longestRun, 11u);
}

TEST_F(LimitsDialog, TheSecondWindowStartsAfreshAfterASecond)
{
    for (uint32_t t : {1000u, 1100u, 1200u}) LimitsNoteDialog(c, 7, t);
    for (uint32_t t : {2000u, 2100u}) LimitsNoteDialog(c, 7, t);  // 1000 ms after the window began
    // The window is fixed at the event that opened it and does not slide. A sliding second ending
    // at 2100 would still hold 1200 and give 3; here 2000 opened a new window, which holds 2000
    // and 2100.
    EXPECT_EQ(c.dialog[7].inSecond, 2u);
    EXPECT_EQ(c.dialog[7].mostInSecond, 3u);
    // Numbers this high have no entry in the dialogue statistics and must be turned away before
    // they are used as an index. The total for 7 stays 3 + 2 = 5.
    LimitsNoteDialog(c, 512, 3000);
    LimitsNoteDialog(c, 0xFFFFFFFFu, 3000);
    EXPECT_EQ(c.dialog[7].events, 5u) << "numbers from 512 up are left alone";
}

using LimitsCollision = Census;

// The slot numbers are fixed at 15 for vehicles and 18 for characters, which the sums in the tests
// below rely on. Pedestrians or traffic of -1 mean that the number is unknown.
CollisionSample Sample(uint32_t vehicles, uint32_t characters, int32_t peds, int32_t traffic, int32_t level)
{
    return {vehicles, characters, 15, 18, peds, traffic, level};
}

TEST_F(LimitsCollision, PeakLinesWithinSixOfTheSlotsAndTheLevelSummaryOnlyAfterACharacterSlot)
{
    LimitsNoteCollision(c, Sample(8, 0, 0, 5, 1), Collect);   // 8 + 6 < 15: no line
    // 9 + 6 = 15 and 12 + 6 = 18 just reach the slots, so both peaks are logged. The remainders
    // are what the known cars and pedestrians leave: 9 - 6 = 3 and 12 - 10 = 2.
    LimitsNoteCollision(c, Sample(9, 12, 10, 6, 1), Collect);  // both within 6
    const std::vector<std::string> first = {
        "[limits] vehicle collision slots: 9 of 15 in use (a new peak on level 1); traffic cars out 6, so 3 for the "
        "player, mission and parked cars.",
        "[limits] character collision slots: 12 of 18 in use (a new peak on level 1); pedestrians out 10, so 2 for the "
        "player and named / mission characters.",
    };
    EXPECT_EQ(g_lines, first);
    g_lines.clear();
    // Moving to level 2 closes level 1, and the summary has to be made from the peaks of the level
    // left, 9 and 12, not from the 3 and 1 of this sample.
    LimitsNoteCollision(c, Sample(3, 1, -1, -1, 2), Collect);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "[limits] level 1 collision slots, most at once: vehicles 9 of 15, characters 12 of 18.");
    g_lines.clear();
    // Level 2 with no character slot used: no summary when it is left.
    ResetLimitsCensus(c);
    // The reset before this line is needed: the sample above used a character slot on level 2,
    // which would bring a summary when that level is left.
    LimitsNoteCollision(c, Sample(2, 0, 0, 0, 2), Collect);
    LimitsNoteCollision(c, Sample(2, 0, 0, 0, 3), Collect);
    EXPECT_TRUE(g_lines.empty());
    EXPECT_EQ(c.rows[kLimitsVehicleSlots].reads, 2u);
    EXPECT_EQ(c.rows[kLimitsVehicleSlots].capacity, 15u);
}

TEST_F(LimitsCollision, PeakContextsAndTheInstrumentCheck)
{
    // Fewer character slots than pedestrians, 6 against 8, is what the instrument check counts.
    // The next sample has 5 against 3 and adds nothing.
    LimitsNoteCollision(c, Sample(4, 6, 8, 2, 1), Collect);  // 6 characters, 8 pedestrians: one check
    // Each peak keeps its own context. 7 vehicles beat 4, so traffic and level are taken from
    // here; 5 characters do not beat 6, so theirs stay with the first sample.
    LimitsNoteCollision(c, Sample(7, 5, 3, 4, 2), Collect);
    EXPECT_EQ(c.instrumentChecks, 1u);
    EXPECT_EQ(c.vehPeakTraffic, 4);
    EXPECT_EQ(c.vehPeakLevel, 2);
    EXPECT_EQ(c.charPeakPeds, 8);
    EXPECT_EQ(c.charPeakLevel, 1);
    EXPECT_EQ(c.charPeakPeds, 8);
    // The traffic unknown: -1 others.
    LimitsNoteCollision(c, Sample(14, 0, 0, -1, 3), Collect);
    // The remainder is -1 as well; plain subtraction would give 14 - (-1) = 15. The line is
    // searched for because the level changes log summaries around it.
    EXPECT_NE(std::find(g_lines.begin(), g_lines.end(),
                        "[limits] vehicle collision slots: 14 of 15 in use (a new peak on level 3); traffic cars out -1, "
                        "so -1 for the player, mission and parked cars."),
              g_lines.end());
}

TEST_F(LimitsCollision, AtMostSixtyCollisionLines)
{
    // The same 10 vehicles count as a new peak on each level, since the peak that is logged starts
    // afresh with the level. That gives 80 chances for 60 lines. No character slot is used, so no
    // summaries mix in.
    for (int level = 1; level <= 80; ++level) LimitsNoteCollision(c, Sample(10, 0, 0, 0, level), Collect);
    size_t peaks = 0;
    // rfind from position 0 matches only at the start of the line; the comparison adds 1 or 0.
    for (const auto& l : g_lines) peaks += l.rfind("[limits] vehicle collision slots: ", 0) == 0;
    EXPECT_EQ(peaks, 60u);
}

using LimitsVolume = Census;

MixReading Mix(float car)
{
    MixReading m{};
    // 1.0 stands for no ducking. Left at the 0 that m{} gives, each situation would count as
    // ducking the cars.
    for (float& d : m.ducking) d = 1.0f;
    m.sfx = 0.8f;
    m.car = car;
    m.music = 0.7f;
    m.dialog = 1.0f;
    m.ambience = 0.5f;
    m.master = 0.9f;
    m.slider = 0.6f;
    return m;
}

TEST_F(LimitsVolume, TheLineNamesTheDuckingSituationsAndFollowsTheThresholds)
{
    MixReading m = Mix(0.6f);
    // The first reading logs with nothing ducking and becomes the one that later readings are
    // compared with.
    LimitsNoteVolume(c, m, Collect);
    m.car = 0.69f;  // moved by less than 0.1: nothing
    m.slider = 0.615f;
    LimitsNoteVolume(c, m, Collect);
    m.ducking[4] = 0.35f;  // dialog
    m.ducking[1] = 0.994f; // pause, just below 0.995
    m.ducking[9] = 0.995f; // credits, not ducking
    // The car value is still only 0.09 from the logged 0.6; the change in who is ducking brings
    // this line. It shows the current values, so 0.69 and 0.615 appear now as 69% and 62%. Pause
    // precedes dialog by index, though dialog was set first.
    LimitsNoteVolume(c, m, Collect);
    m.master = 0.93f;  // 0.03 from 0.9
    LimitsNoteVolume(c, m, Collect);
    const std::vector<std::string> expected = {
        "[volume] car sounds: ducked to 60% (nothing is ducking them); your Car slider 60%, master 90%. Others now: sfx "
        "80%, music 70%, dialog 100%, ambience 50%.",
        "[volume] car sounds: ducked to 69% (pause 99%, dialog 35%); your Car slider 62%, master 90%. Others now: sfx "
        "80%, music 70%, dialog 100%, ambience 50%.",
        "[volume] car sounds: ducked to 69% (pause 99%, dialog 35%); your Car slider 62%, master 93%. Others now: sfx "
        "80%, music 70%, dialog 100%, ambience 50%.",
    };
    EXPECT_EQ(g_lines, expected);
}

TEST_F(LimitsVolume, AtMostFourHundredLines)
{
    // The car value jumps by 0.6 each time, well over the 0.1 threshold, so only the limit on
    // lines can stop the last 100.
    for (int i = 0; i < 500; ++i) LimitsNoteVolume(c, Mix(i % 2 ? 0.2f : 0.8f), Collect);
    EXPECT_EQ(g_lines.size(), 400u);
}

TEST_F(Census, TheSlowStepsRunAtMostEveryQuarterSecond)
{
    EXPECT_TRUE(LimitsSlowStepDue(c, 1000));
    // A refusal must not move the stored time. If it did, 1250 would be 1 ms after the last step
    // instead of 250 and would be refused too.
    EXPECT_FALSE(LimitsSlowStepDue(c, 1249));
    EXPECT_TRUE(LimitsSlowStepDue(c, 1250));
    // A true answer records the step, so a second question in the same millisecond gets false: the
    // call is not a mere query.
    EXPECT_FALSE(LimitsSlowStepDue(c, 1250));
    EXPECT_TRUE(LimitsSlowStepDue(c, 1250 + 300));
}

TEST_F(Census, MapIconTypesAreCountedAfreshAtAPeak)
{
    // Each entry is an in-use flag and a type. The entries left at zero are not in use and must
    // not be counted as type 0, the player.
    MapIconEntry icons[64] = {};
    icons[0] = {1, 0};
    icons[1] = {1, 9};
    icons[2] = {1, 9};
    icons[3] = {0, 9};   // not in use
    icons[4] = {1, 16};  // no type of the 16
    EXPECT_TRUE(LimitsIconsNeedRecount(c, 1));
    // The order matters: ask, recount, then sample. The sample raises the row's peak, and after
    // that the same count no longer asks for a recount. The 4 includes the icon of type 16, which
    // is in use but falls under no type.
    LimitsRecountIcons(c, icons, 64);
    LimitsSample(c.rows[kLimitsMapIcons], 4, 0, Collect);
    EXPECT_FALSE(LimitsIconsNeedRecount(c, 4));
    EXPECT_EQ(c.iconTypes[0], 1u);
    EXPECT_EQ(c.iconTypes[9], 2u);
    // A new peak: counted afresh, not on top of the last count.
    icons[5] = {1, 9};
    ASSERT_TRUE(LimitsIconsNeedRecount(c, 5));
    LimitsRecountIcons(c, icons, 64);
    LimitsSample(c.rows[kLimitsMapIcons], 5, 0, Collect);
    // Counted on top of the earlier 2, this would be 5.
    EXPECT_EQ(c.iconTypes[9], 3u);
    // The table is printed only once a frame has been sampled.
    c.frames = 1;
    LimitsReportInputs in{};
    ReportLimitsTable(c, in, Collect);
    EXPECT_NE(std::find(g_lines.begin(), g_lines.end(), "[limits]   map icons at their peak, by type: player 1, collectible 3."),
              g_lines.end());
}

TEST(LimitsCapacities, TheVerdictBothWays)
{
    // The first seven values are the readings, ending in 34 lists of 10 names. The last two are
    // the keys for the deletion list and for the names.
    LimitsCapacities k{100, 100, 50, 350, 5000, 34, 10, 5000, 10};
    char line[400];
    FormatLimitsCapacities(line, sizeof line, k);
    EXPECT_STREQ(line, "[limits] capacities read from the game: animated props 100, with collision 100, multicontrollers "
                       "50, state props 350, deletion list 5000, breakable zone lists 34 x 10 names - all as expected, "
                       "the readings can be trusted.");
    // The deletion list and the names may hold either their usual size or the key's. 5 as the
    // names key with 10 read passes, 20 read against a key of 32 does not, nor does 6000 against
    // 30000. The other readings have one accepted value each.
    struct Case {
        const char* name;
        LimitsCapacities k;
        bool expected;
    } cases[] = {
        {"raised", {100, 100, 50, 350, 30000, 34, 32, 30000, 32}, true},
        {"raised names, the key below 10", {100, 100, 50, 350, 5000, 34, 10, 5000, 5}, true},
        {"names other than the key", {100, 100, 50, 350, 5000, 34, 20, 5000, 32}, false},
        {"deletion list unlike both", {100, 100, 50, 350, 6000, 34, 10, 30000, 10}, false},
        {"33 lists", {100, 100, 50, 350, 5000, 33, 10, 5000, 10}, false},
        {"state props", {100, 100, 50, 351, 5000, 34, 10, 5000, 10}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(LimitsCapacitiesAsExpected(c.k), c.expected) << c.name;
    // Index 3 is the deletion list that matches neither size; moving rows in the table changes
    // which case is printed.
    FormatLimitsCapacities(line, sizeof line, cases[3].k);
    EXPECT_NE(std::string(line).find(" - NOT as expected (100/100/50/350/5000/34 x 10 or the raised size): treat this "
                                     "session's table as suspect."),
              std::string::npos)
        << line;
}

using LimitsReport = Census;

TEST_F(LimitsReport, EveryLineOfTheTable)
{
    c.frames = 1234;
    // With no sink the samples still count but write nothing, so g_lines later holds the table
    // alone.
    LimitsSample(c.rows[kLimitsClipSounds], 25, 40, nullptr);
    LimitsSample(c.rows[kLimitsTriggerVolumes], 600, 0, nullptr);  // over the cap
    LimitsSample(c.rows[kLimitsAnimIcons], 3, 0, nullptr);
    // Set by hand, because a sample with capacity 0 would keep the row's own. The one read keeps
    // the row from printing as never read, and the percentage must come out without dividing by 0.
    c.rows[kLimitsGroundPlanes].reads = 1;
    c.rows[kLimitsGroundPlanes].capacity = 0;  // a capacity of 0 prints 0 %
    c.rows[kLimitsGroundPlanes].peak = 0;
    LimitsNoteBreakables(c, {true, 7, 10, 4}, nullptr);
    // The peak noted by the service stands above the sampled 12, and the table prints the higher
    // one, 4100. The loading queue works alike with 5 over 3.
    c.serviceDeletionPeak = 4100;
    LimitsSample(c.rows[kLimitsDeletionList], 12, 5000, nullptr);
    c.serviceQueuePeak = 5;
    LimitsSample(c.rows[kLimitsLoadingQueue], 3, 199, nullptr);
    // Only the first name gets a line: 99 has no events, and 600 lies beyond the numbers that are
    // kept.
    DialogNameRow names[3] = {{"wreck", 98}, {"never", 99}, {"outside", 600}};
    for (uint32_t i = 0; i < 4; ++i) LimitsNoteDialog(c, 98, 1000 + 100 * i);
    // 7700 ms after the last event, so a second occasion: 5 events on 2 occasions make 2.5, and
    // the longest run stays 4.
    LimitsNoteDialog(c, 98, 9000);
    LimitsReportInputs in{};
    in.clipGateRaised = true;
    in.clipRefused = 3;
    in.triggersRefused = 100;
    in.intersectionCapOn = true;
    in.intersectionPeak = 9;
    in.intersectionLimit = 64;
    in.intersectionsRefused = 2;
    in.soundGroupWatchOn = true;
    in.fullestSoundGroup = 40;
    in.soundsRefusedByGroups = 1;
    in.dialogCount = 3;
    in.dialogRows = names;
    ReportLimitsTable(c, in, Collect);
    // A shorter table has to end the test here, since the lines below index it and build a range
    // from element 21: one header and 20 rows.
    ASSERT_GE(g_lines.size(), 21u);
    EXPECT_EQ(g_lines[0], "[limits] session table (1234 frames). Peak is the most ever in use at once.");
    // Rows print in the order of their numbers after the header, hence 1 + the row. 25 of 40 is
    // 62.5 %, printed as 62.
    EXPECT_EQ(g_lines[1 + kLimitsClipSounds],
              "[limits]   clip sounds playing          peak    25 of    40 ( 62%)  at the cap 0 time(s)  refused 3");
    EXPECT_EQ(g_lines[1 + kLimitsStreamedSounds], "[limits]   streamed sounds playing      never read (the game had not built it)");
    EXPECT_EQ(g_lines[1 + kLimitsTriggerVolumes], "[limits]   trigger volumes              peak   600 of   500 (120%)  at the "
                                                  "cap 1 time(s)  refused 100  ** OVER THE CAP **");
    EXPECT_EQ(g_lines[1 + kLimitsAnimIcons], "[limits]   animated icons               peak     3 of   100 (  3%)  at the cap 0 time(s)");
    EXPECT_EQ(g_lines[1 + kLimitsBreakableLists],
              "[limits]   breakable zone list          peak     7 of    10 ( 70%)  at the cap 0 time(s)  (breakable type 4)");
    EXPECT_EQ(g_lines[1 + kLimitsDeletionList],
              "[limits]   entity deletion list         peak  4100 of  5000 ( 82%)  at the cap 0 time(s)");
    EXPECT_EQ(g_lines[1 + kLimitsGroundPlanes], "[limits]   ground planes                peak     0 of     0 (  0%)  at the cap 0 time(s)");
    EXPECT_EQ(g_lines[1 + kLimitsLoadingQueue], "[limits]   loading queue                peak     5 of   199 (  2%)  at the cap 0 time(s)");
    const std::vector<std::string> tail(g_lines.begin() + 21, g_lines.end());
    const std::vector<std::string> expected = {
        "[limits] events that reached the dialog system (the game rolls a line's chance per EVENT):",
        "[limits]   wreck             5 event(s) on     2 occasion(s) = 2.5 an occasion; longest run 4, most in one second 4",
        "[limits]   intersections per frame      peak     9 of    64 ( 14%)  refused 2",
        "[limits]   sounds in one sound group    peak    40 of    80 ( 50%)  refused 1",
    };
    EXPECT_EQ(tail, expected) << "no collision line without row 19, no icon line without icons";
}

TEST_F(LimitsReport, TheCollisionLineWithRowNineteenAndNoTableWithoutAFrameOrOutsideItsCount)
{
    // 4 character slots against 5 pedestrians give the one failed instrument check printed in the
    // last line.
    LimitsNoteCollision(c, Sample(3, 4, 5, 2, 1), nullptr);
    LimitsReportInputs in{};
    DialogNameRow names[1] = {{"wreck", 98}};
    LimitsNoteDialog(c, 98, 100);
    in.dialogRows = names;
    // names has a single element, so a count of 65 must be refused before any row is read, or the
    // report would run past the array.
    in.dialogCount = 65;
    ReportLimitsTable(c, in, Collect);
    EXPECT_TRUE(g_lines.empty()) << "no frame sampled";
    c.frames = 1;
    ReportLimitsTable(c, in, Collect);
    ASSERT_EQ(g_lines.size(), 22u) << "the header, 20 rows, the collision line; no dialogue table for 65 rows";
    EXPECT_EQ(g_lines[1 + kLimitsClipSounds], "[limits]   clip sounds playing          never read (the game had not built it)")
        << "no refused text without a raised gate... nor a read";
    EXPECT_EQ(g_lines[21], "[limits]   collision slots at their peaks: characters on level 1 with 5 pedestrians out; "
                           "vehicles on level 1 with 2 traffic cars out. Instrument check: 1 read(s) had fewer character "
                           "slots taken than pedestrians out (expect 0).");
}

}  // namespace
