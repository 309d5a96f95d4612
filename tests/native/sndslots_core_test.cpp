// The sound slots' rewrite of the MovingSoundManager's walks, built from the array A, the table T
// and the count N: each site's retail bytes as the game has them and its new bytes with A, T
// and N in place, by table.
#include "population/sndslots_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* b, uint32_t n)
{
    std::string s;
    char x[4];
    for (uint32_t i = 0; i < n; ++i) snprintf(x, sizeof x, "%02X", b[i]), s += x;
    return s;
}

TEST(SndSlotsCount, FiveOrLessIsTheGamesOwnAndAboveSixteenIsSixteen)
{
    const struct {
        int32_t setting, n;
    } cases[] = {{-3, 5}, {0, 5}, {5, 5}, {6, 6}, {10, 10}, {16, 16}, {17, 16}, {40, 16}};
    for (const auto& c : cases) EXPECT_EQ(SndSlotsCount(c.setting), c.n) << c.setting;
}

TEST(SndSlotsTable, EachEntryPlusFourIsAPlayerOfTheArray)
{
    uint32_t t[kSndSlotsMax];
    FillSndSlotsTable(0x10002000u, t);
    for (int i = 0; i < kSndSlotsMax; ++i) EXPECT_EQ(t[i] + 4, 0x10002000u + 224u * static_cast<uint32_t>(i)) << i;
}

// A at 0x11223344, T at 0x55667788, N = 10 (0A): the bytes written little-endian.
TEST(SndSlotsSites, EachSiteKeepsItsRetailBytesAndTakesTheArrayTheTableAndTheCount)
{
    SndSlotsSite sites[kSndSlotsSiteCount];
    BuildSndSlotsSites(0x11223344u, 0x55667788u, 10, sites);
    const struct {
        uint32_t address;
        const char* retail;
        const char* patched;  // without the NOP padding to the retail length
    } cases[kSndSlotsSiteCount] = {
        {0x4D5C82, "8D7304BF05000000", "BE443322116A0A5F"},
        {0x4D5D27, "8D4D088D9B00000000", "B94833221190909090"},
        {0x4D5D3C, "83F805", "83F80A"},
        {0x4D5D45, "69C0E0000000" "5356" "8D3428", "5356" "8B3485887766559090"},
        {0x4D5DA1, "8BF0" "57" "83C604" "BF05000000", "57" "BE44332211" "6A0A" "5F" "9090"},
        {0x4D5E52, "8BF8" "83C704" "BE05000000", "BF44332211" "6A0A" "5E" "9090"},
        // the branch two bytes back: 74 6A from 0x4D5E8F lands on 0x4D5EFB, the host's pops
        {0x4D5E85, "8B85A4000000" "85C0" "746E" "5356" "33F6" "8D5704", "5356" "33F6" "39B5A4000000" "746A" "BA44332211"},
        {0x4D5EAA, "83FE05", "83FE0A"},
        {0x4D5EC2, "83FE05", "83FE0A"},
        {0x4D5EB1, "8BC6" "69C0E0000000" "8D5C3804", "69DEE0000000" "81C344332211"},
        {0x4D6058, "8D7504" "C744241405000000", "BE44332211" "6A0A" "8F442414"},
    };
    for (size_t i = 0; i < kSndSlotsSiteCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sites[i].address, cases[i].address);
        EXPECT_EQ(Hex(sites[i].retail, sites[i].length), cases[i].retail);
        EXPECT_EQ(Hex(sites[i].patched, sites[i].length), cases[i].patched) << "as long as the retail bytes";
    }
    // the branch's target: the end of the two-byte je at 0x4D5E8F plus 6A
    EXPECT_EQ(0x4D5E85u + 10 + 2 + sites[6].patched[11], 0x4D5EFBu);
    EXPECT_EQ(0x4D5E85u + 8 + 2 + sites[6].retail[9], 0x4D5EFDu);
}

TEST(SndSlotsSites, TheCountIsTheOneGiven)
{
    for (int32_t n : {6, 16}) {
        SndSlotsSite sites[kSndSlotsSiteCount];
        BuildSndSlotsSites(0x1000u, 0x2000u, n, sites);
        EXPECT_EQ(sites[2].patched[2], n);
        EXPECT_EQ(sites[7].patched[2], n);
        EXPECT_EQ(sites[8].patched[2], n);
        EXPECT_EQ(sites[0].patched[6], n);
        EXPECT_EQ(sites[10].patched[6], n);
    }
}

}  // namespace
