// The Lodge tunnel song's rules: the check of the MusicPlayer's tunnel code with its wildcards,
// the trigger table's match, the gate crossing and box entry, the 40-line cap, the mask's names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gameplay/mortarmusic_core.h"

namespace {

// The retail tunnel code from 0x4CC6AD as the checks name it; the bytes no check names are
// the stand-in's filler (0x90), the call targets the build's own.
std::vector<uint8_t> RetailSite()
{
    std::vector<uint8_t> b(kMortarSiteBytes, 0x90);
    // Writes bytes from an absolute address, turned into an index by taking off kMortarSiteFirst.
    // Nothing checks the range, so a span must fit inside kMortarSiteBytes.
    auto put = [&](uintptr_t at, std::initializer_list<uint8_t> bytes) {
        size_t i = at - kMortarSiteFirst;
        for (uint8_t x : bytes) b[i++] = x;
    };
    put(0x4CC6AD, {0x83, 0xFE, 0x3E});
    put(0x4CC6C6, {0xB8, 0x1D, 0x00, 0x00, 0x00});
    put(0x4CC6ED, {0x83, 0xFE, 0x26, 0x75, 0x1B, 0xE8, 0x11, 0x22, 0x33, 0x44, 0x8B, 0x10, 0x8B, 0xC8, 0xFF, 0x52,
                   0x10, 0x84, 0xC0, 0x0F, 0x84, 0x55, 0x66, 0x77, 0x08, 0xB8, 0x0D, 0x00, 0x00, 0x00, 0xEB, 0x23});
    put(0x4CC730, {0xA3, 0xBC, 0xFA, 0x6C, 0x00, 0xE8, 0x56, 0xF9, 0xFF, 0xFF});
    return b;
}

uint8_t& At(std::vector<uint8_t>& b, uintptr_t address)
{
    return b[address - kMortarSiteFirst];
}

TEST(MortarSite, RetailCodeIsUsableWithTheRetailOrTheSongsEvent)
{
    std::vector<uint8_t> b = RetailSite();
    MortarSiteVerdict v = CheckMortarSite(b.data());
    EXPECT_TRUE(v.usable);
    EXPECT_FALSE(v.songOn);
    At(b, kMortarEventByte) = 29;
    v = CheckMortarSite(b.data());
    EXPECT_TRUE(v.usable);
    EXPECT_TRUE(v.songOn);
}

// The wildcards take any byte: the two call targets and the immediate's low byte (which then
// must be 13 or 29 on its own).
TEST(MortarSite, WildcardBytesMatchAnything)
{
    for (uintptr_t at : {0x4CC6F3u, 0x4CC6F4u, 0x4CC6F5u, 0x4CC6F6u, 0x4CC702u, 0x4CC703u, 0x4CC704u, 0x4CC705u}) {
        std::vector<uint8_t> b = RetailSite();
        At(b, at) ^= 0xFF;
        EXPECT_TRUE(CheckMortarSite(b.data()).usable) << std::hex << at;
    }
    // Filler between the checked spans is the build's own.
    std::vector<uint8_t> b = RetailSite();
    // RetailSite writes 0xFE here, but the check looks at the bytes on either side, 0x4CC6AD and
    // 0x4CC6AF, and passes over this one.
    At(b, 0x4CC6AE) = 0xFF;
    At(b, 0x4CC6C0) = 0x00;
    At(b, 0x4CC720) = 0xCC;
    EXPECT_TRUE(CheckMortarSite(b.data()).usable);
}

TEST(MortarSite, EveryCheckedByteChangedAloneMakesTheSiteUnusable)
{
    std::vector<uintptr_t> checked = {0x4CC6AD, 0x4CC6AF};
    for (uintptr_t a = 0x4CC6C6; a < 0x4CC6CB; ++a) checked.push_back(a);
    for (uintptr_t a = 0x4CC6ED; a < 0x4CC70D; ++a) checked.push_back(a);
    for (uintptr_t a = 0x4CC730; a < 0x4CC73A; ++a) checked.push_back(a);
    const std::vector<uintptr_t> wild = {0x4CC6F3, 0x4CC6F4, 0x4CC6F5, 0x4CC6F6, 0x4CC702, 0x4CC703, 0x4CC704, 0x4CC705};
    int tried = 0;
    for (uintptr_t at : checked) {
        if (std::find(wild.begin(), wild.end(), at) != wild.end()) continue;
        std::vector<uint8_t> b = RetailSite();
        At(b, at) ^= 0x01;
        EXPECT_FALSE(CheckMortarSite(b.data()).usable) << std::hex << at;
        ++tried;
    }
    // Counts the cases so that a mistake in the lists cannot quietly shrink the test: 49 listed
    // bytes less 8 wildcards leaves 41.
    EXPECT_EQ(tried, 2 + 5 + 32 - 8 + 10) << "the event byte among them: 12 is neither event";
    for (uint8_t event : {0, 12, 14, 28, 30, 0xFF}) {
        std::vector<uint8_t> b = RetailSite();
        At(b, kMortarEventByte) = event;
        EXPECT_FALSE(CheckMortarSite(b.data()).usable) << int(event);
    }
}

TEST(MortarSite, OnlyLevelOneWithTheModAndTheBitWantsTheSong)
{
    for (int level = 0; level <= 7; ++level) EXPECT_EQ(MortarSongWanted(true, true, level), level == 1) << level;
    EXPECT_FALSE(MortarSongWanted(false, true, 1));
    EXPECT_FALSE(MortarSongWanted(true, false, 1));
}

TEST(MortarRows, EachCentreWithinPointTwoOnBothAxesAndNoFurther)
{
    for (int r = 0; r < kMortarRows; ++r) {
        const MortarRow& row = kMortarTriggerTable[r];
        // An offset of 0.15 on both axes is about 0.21 in a straight line, yet it matches: each
        // axis is compared by itself, not the distance.
        EXPECT_EQ(FindMortarRow(row.x + 0.15f, row.z - 0.15f), r) << row.name;
        EXPECT_EQ(FindMortarRow(row.x, row.z + 0.3f), -1) << row.name;
        EXPECT_EQ(FindMortarRow(row.x - 0.3f, row.z), -1) << row.name;
    }
    // suburbs_97 lies 2.7 and 3.3 from mortarfolk_music_01: neither takes the other.
    EXPECT_EQ(FindMortarRow(-312.1f, -90.3f), 2);
    EXPECT_EQ(FindMortarRow(0.0f, 0.0f), -1);
}

// A gate 10 wide (axis 0), 4 high, 1 thick (axis 2): the car's coordinates along its axes.
constexpr float kGate[3] = {5.0f, 2.0f, 0.5f};
// A box 6 x 4 x 6: thick on both horizontal axes.
constexpr float kBox[3] = {3.0f, 2.0f, 3.0f};

struct Step {
    float local[3];
    MortarEvent want;
};

void Walk(const float* half, const std::vector<Step>& steps, const char* what)
{
    // All steps share one tracker, since an event depends on the side or the inside flag left by
    // the sample before. Slot 3 serves gates and boxes alike; the half extents decide which rule
    // applies.
    MortarTracker t{};
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(StepMortarVolume(t, 3, steps[i].local, half), steps[i].want) << what << ", step " << i;
}

TEST(MortarGate, CrossingOnlyOnASideChangeWhileWithin)
{
    const MortarEvent N = MortarEvent::None, C = MortarEvent::Crossed;
    // The crossing is counted when the sign on the thin axis flips, from -0.2 to 0.3, not on
    // reaching the gate's 0.5 half thickness; going on to 15 keeps the side and gives nothing.
    Walk(kGate, {{{0, 0, -20}, N}, {{0, 0, -0.2f}, N}, {{0, 0, 0.3f}, C}, {{0, 0, 15}, N}}, "through the middle");
    Walk(kGate, {{{0, 0, 0.2f}, N}, {{0, 0, 0.2f}, N}, {{0, 0, 0.1f}, N}}, "standing in it");
    // Samples at 4 and -4 both lie outside the 0.5 half thickness, so a car that jumps the gate
    // between two scans is still seen.
    Walk(kGate, {{{0, 0, 4}, N}, {{0, 0, -4}, C}, {{0, 0, 4}, C}}, "back and forth");
    Walk(kGate, {{{6, 0, -3}, N}, {{6, 0, 3}, N}}, "beside it");
    Walk(kGate, {{{0, 2.5f, -3}, N}, {{0, 2.5f, 3}, N}}, "above it");
    // Coordinates equal to the half extents, 5 and -2 here, still count as within.
    Walk(kGate, {{{5, -2, -3}, N}, {{5, -2, 3}, C}}, "on its edge");
    // The first sighting only sets the side, wherever the car is.
    Walk(kGate, {{{0, 0, 3}, N}}, "first seen");
    // A long axis along axis 2: the short one is axis 0.
    const float turned[3] = {0.5f, 2.0f, 5.0f};
    Walk(turned, {{{-3, 0, 1}, N}, {{3, 0, 1}, C}}, "a gate along axis 2");
}

TEST(MortarBox, EnteredWhenTheCarComesInside)
{
    const MortarEvent N = MortarEvent::None, E = MortarEvent::Entered;
    // Entry is reported on the change from outside to inside: -2 enters, 2 is still inside and
    // silent, and 5 must be seen as outside before (1, 0, 1) can enter again.
    Walk(kBox, {{{0, 0, -5}, N}, {{0, 0, -2}, E}, {{0, 0, 2}, N}, {{0, 0, 5}, N}, {{1, 0, 1}, E}}, "in, out, in");
    // A box differs from a gate here: a first sample that is already inside counts as an entry.
    Walk(kBox, {{{0, 0, 0}, E}, {{0, 0, 0}, N}}, "first seen inside");
    Walk(kBox, {{{0, 2.5f, 0}, N}, {{3.5f, 0, 0}, N}}, "above and beside");
    // 3.0 exactly is no gate.
    Walk(kBox, {{{0, 0, -4}, N}, {{0, 0, 4}, N}}, "past it without coming inside");
}

TEST(MortarBox, ThePerLevelStateClearsButNotTheScanTime)
{
    MortarTracker t{};
    EXPECT_TRUE(MortarScanDue(t, 1000));
    const float centre[3] = {0, 0, 0};
    EXPECT_EQ(StepMortarVolume(t, 0, centre, kBox), MortarEvent::Entered);
    t.lastMask = 5;
    t.logged = 12;
    t.side[2] = 1;
    ClearMortarTracker(t);
    EXPECT_EQ(t.lastMask, 0u);
    EXPECT_EQ(t.logged, 0);
    EXPECT_EQ(t.side[2], 0);
    EXPECT_FALSE(t.inside[0]);
    // The time survives, so a clear does not by itself make the next scan due.
    EXPECT_EQ(t.lastScan, 1000u);
}

TEST(MortarScan, TwentyMillisecondsApartAndZeroCountsAsOne)
{
    MortarTracker t{};
    EXPECT_TRUE(MortarScanDue(t, 0));
    // Zero in lastScan means no scan yet, which is why a scan at tick 0 is stored as 1; a stored 0
    // would make the next call due again at once.
    EXPECT_EQ(t.lastScan, 1u);
    // 20 - 1 is 19, too soon, and 21 - 1 is 20, due. The refused call must leave lastScan alone,
    // or the wait would start again from 20.
    EXPECT_FALSE(MortarScanDue(t, 20));
    EXPECT_TRUE(MortarScanDue(t, 21));
    EXPECT_FALSE(MortarScanDue(t, 40));
    EXPECT_TRUE(MortarScanDue(t, 41));
    // Across the tick count's wrap.
    t.lastScan = 0xFFFFFFF0u;
    // Unsigned subtraction carries over the wrap: 0x3 less 0xFFFFFFF0 is 19, and 0x4 less the same
    // is 20.
    EXPECT_FALSE(MortarScanDue(t, 0x3));
    EXPECT_TRUE(MortarScanDue(t, 0x4));
}

TEST(MortarLines, TheFortiethCarriesTheCapAndTheFortyFirstIsSuppressed)
{
    MortarTracker t{};
    for (int i = 1; i <= 39; ++i) {
        const MortarLine l = TakeMortarLine(t);
        EXPECT_TRUE(l.log);
        EXPECT_FALSE(l.capReached) << i;
    }
    const MortarLine fortieth = TakeMortarLine(t);
    EXPECT_TRUE(fortieth.log);
    EXPECT_TRUE(fortieth.capReached);
    EXPECT_FALSE(TakeMortarLine(t).log);
    EXPECT_FALSE(TakeMortarLine(t).log);
    ClearMortarTracker(t);
    EXPECT_TRUE(TakeMortarLine(t).log) << "the count starts again on the next level";
}

TEST(MortarMask, NamesInRowOrderJoinedOrNone)
{
    char out[256];
    EXPECT_EQ(MortarMaskNames(0, out, sizeof out), 0);
    EXPECT_STREQ(out, "none");
    EXPECT_EQ(MortarMaskNames(0x7F, out, sizeof out), 7);
    EXPECT_STREQ(out, "mortarfolk_music_01; mortarfolk_music_02; suburbs_97; suburbs_96; L1 mortarfolk_hall_out; L4 "
                      "mortarfolk_hall_out; L7 mortarfolk_hall_out");
    // Bit n stands for row n of the table, so bits 1 and 4 come out as rows 1 and 4, lower first,
    // whatever order they were set in.
    EXPECT_EQ(MortarMaskNames((1u << 4) | (1u << 1), out, sizeof out), 2);
    EXPECT_STREQ(out, "mortarfolk_music_02; L1 mortarfolk_hall_out");
    // A short buffer keeps the count and ends its text.
    char small[12];
    // The return value counts the bits set and not the names that fit: 7, while the text is cut to
    // 11 characters to leave the twelfth byte for the terminator.
    EXPECT_EQ(MortarMaskNames(0x7F, small, sizeof small), 7);
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

TEST(MortarPosition, AFollowedVehicleStandsForThePlayerOnlyWithNumbersInRange)
{
    const float ok[3] = {-381.0f, 0.5f, -85.0f};
    EXPECT_TRUE(MortarVehiclePositionUsable(0x01000000, ok));
    EXPECT_TRUE(MortarVehiclePositionUsable(0x400000, ok));
    EXPECT_FALSE(MortarVehiclePositionUsable(0x3FFFFF, ok));
    EXPECT_FALSE(MortarVehiclePositionUsable(0xFFFE0000, ok));
    const float far[3] = {100000.0f, 0, 0}, farZ[3] = {0, 0, -100000.0f}, high[3] = {0, 1e9f, 0};
    EXPECT_FALSE(MortarVehiclePositionUsable(0x01000000, far));
    EXPECT_FALSE(MortarVehiclePositionUsable(0x01000000, farZ));
    EXPECT_TRUE(MortarVehiclePositionUsable(0x01000000, high)) << "only x and z are bounded";
    const float nan[3] = {0, std::nanf(""), 0};
    // The NaN sits on y, the axis with no bound, so y too must be tested for being a number, apart
    // from the range test on x and z.
    EXPECT_FALSE(MortarVehiclePositionUsable(0x01000000, nan));
}

}  // namespace
