// The brake-light hold and the colour diagnostic's rules by worked ticks: the hold's edge, the
// player's car left alone (also for 3 s after it was last identified), the 65th car taking the
// entry of the car whose light was on longest ago, and the colour picks by thread and swatch.
#include "population/brakelights_core.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kCar = 0x01000000, kPlayer = 0x02000000;

// On at 1000, off at 1030, on at 1060, off from then on: lit through 1309, out at 1310.
TEST(BrakeLightHold, OnOffOnStaysLitAndGoesOutTheHoldAfterTheLastOn)
{
    BrakeTable t;
    const struct {
        uint32_t tick;
        uint8_t value, answer;
    } steps[] = {{1000, 1, 1}, {1030, 0, 1}, {1060, 1, 1}, {1090, 0, 1}, {1200, 0, 1},
                 {1309, 0, 1}, {1310, 0, 0}, {1500, 0, 0}, {1600, 1, 1}, {1601, 0, 1}};
    for (const auto& s : steps) EXPECT_EQ(BrakeLightAnswer(t, kCar, s.value, 250, 0, s.tick), s.answer) << s.tick;
}

TEST(BrakeLightHold, OffOrAValueBeyondOneIsTheHostsOwnAndATickOfZeroCountsAsOne)
{
    BrakeTable t;
    EXPECT_EQ(BrakeLightAnswer(t, kCar, 1, 0, 0, 1000), 1);
    EXPECT_EQ(BrakeLightAnswer(t, kCar, 0, 0, 1000, 1010), 0) << "hold 0 holds nothing";
    EXPECT_EQ(BrakeLightAnswer(t, kCar, 7, 250, 0, 1010), 7);
    BrakeTable z;
    EXPECT_EQ(BrakeLightAnswer(z, kCar, 1, 250, 0, 0), 1);
    EXPECT_EQ(BrakeLightAnswer(z, kCar, 0, 250, 0, 100), 1) << "on at tick 0 is on at 1, not never";
}

TEST(BrakeLightHold, ThePlayersCarFlickersAsTheHostHasItAlsoForThreeSecondsWithoutACamera)
{
    BrakeTable t;
    EXPECT_EQ(BrakeLightAnswer(t, kPlayer, 1, 250, kPlayer, 1000), 1);
    EXPECT_EQ(BrakeLightAnswer(t, kPlayer, 0, 250, kPlayer, 1016), 0);
    EXPECT_EQ(BrakeLightAnswer(t, kCar, 1, 250, kPlayer, 1016), 1);
    EXPECT_EQ(BrakeLightAnswer(t, kCar, 0, 250, kPlayer, 1032), 1) << "another car is held";
    EXPECT_EQ(BrakeLightAnswer(t, kPlayer, 1, 250, 0, 3000), 1);
    EXPECT_EQ(BrakeLightAnswer(t, kPlayer, 0, 250, 0, 3015), 0) << "still known 2 s after it was identified";
    EXPECT_EQ(BrakeLightAnswer(t, kPlayer, 1, 250, 0, 4015), 1);
    EXPECT_EQ(BrakeLightAnswer(t, kPlayer, 0, 250, 0, 4031), 0) << "2999 ms after it was last identified, at 1032";
    EXPECT_EQ(BrakeLightAnswer(t, kPlayer, 1, 250, 0, 4032), 1);
    EXPECT_EQ(BrakeLightAnswer(t, kPlayer, 0, 250, 0, 4040), 1) << "3 s after, it is held like any car";
}

TEST(BrakeLightHold, ASixtyFifthCarTakesTheEntryOfTheCarWhoseLightWasOnLongestAgo)
{
    BrakeTable t;
    // Car 0 was on last of all; car 7 longest ago.
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t tick = i == 0 ? 5000 : i == 7 ? 900 : 1000 + i;
        BrakeLightAnswer(t, kCar + i * 0x100, 1, 250, 0, tick);
    }
    const uint32_t newcomer = kCar + 64 * 0x100;
    EXPECT_EQ(BrakeLightAnswer(t, newcomer, 0, 250, 0, 5010), 0) << "a new car's entry starts with no time";
    int found = -1;
    for (int i = 0; i < kBrakeEntries; ++i)
        if (t.entries[i].object == newcomer) found = i;
    ASSERT_GE(found, 0);
    EXPECT_EQ(found, 7);
    EXPECT_EQ(BrakeLightAnswer(t, newcomer, 1, 250, 0, 5011), 1);
    // Car 7 comes back: it is new again and takes the then oldest-on entry, car 1's.
    EXPECT_EQ(BrakeLightAnswer(t, kCar + 7 * 0x100, 0, 250, 0, 5020), 0) << "its old time went with its entry";
    EXPECT_EQ(t.entries[1].object, kCar + 7 * 0x100);
    EXPECT_EQ(BrakeLightAnswer(t, kCar, 0, 250, 0, 5020), 1) << "car 0 keeps its own entry";
}

TEST(ColourDiagnostic, ASwatchIsTheFirstRowOfEqualBytesAndAnyOtherColourIsTwentyFive)
{
    uint32_t swatches[3 * kColourSwatches];
    for (int i = 0; i < kColourSwatches; ++i) swatches[3 * i] = 10u * i, swatches[3 * i + 1] = 2u * i, swatches[3 * i + 2] = 255u - i;
    swatches[3 * 20] = 0, swatches[3 * 20 + 1] = 0, swatches[3 * 20 + 2] = 255;  // the same as row 0
    EXPECT_EQ(ColourSwatch(swatches, 0x0000FF), 0);
    EXPECT_EQ(ColourSwatch(swatches, 0x1E06FC), 3);
    EXPECT_EQ(ColourSwatch(swatches, 0xF030E7), 24);
    EXPECT_EQ(ColourSwatch(swatches, 0x1E06FD), 25);
    EXPECT_EQ(ColourSwatch(swatches, 0xFF0000FF), 0) << "only the colour's three bytes count";
}

TEST(ColourDiagnostic, PicksCountByThreadUpToEightThreadsAndTheFirstEightyAreLogged)
{
    ColourCensus c;
    uint32_t pick = 0, lines = 0;
    for (uint32_t n = 0; n < 120; ++n) {
        const uint32_t tid = 100 + n % 10;  // ten threads
        lines += CountColourPick(c, tid, static_cast<int>(n % 27), &pick) ? 1 : 0;
        EXPECT_EQ(pick, n + 1);
    }
    EXPECT_EQ(lines, 80u);
    EXPECT_EQ(c.total, 120u);
    EXPECT_EQ(c.threadCount, 8u) << "threads 9 and 10 have no record";
    uint32_t recorded = 0;
    for (uint32_t i = 0; i < c.threadCount; ++i) recorded += c.threads[i].picks;
    EXPECT_EQ(recorded, 96u);
    // Thread 100 picked n = 0, 10, ..., 110: swatches 0, 10, 20, 3, 13, 23, 6, 16, 26 (none: 25), 9, 19, 2.
    const ColourThread& t = c.threads[0];
    EXPECT_EQ(t.id, 100u);
    EXPECT_EQ(t.picks, 12u);
    EXPECT_EQ(t.counters[25], 1u);
    EXPECT_EQ(DistinctSwatches(t), 11);
    char text[26 * 12];
    FormatColourCounters(t, text, sizeof text);
    EXPECT_STREQ(text, "1 0 1 1 0 0 1 0 0 1 1 0 0 1 0 0 1 0 0 1 1 0 0 1 0 1");
}

}  // namespace
