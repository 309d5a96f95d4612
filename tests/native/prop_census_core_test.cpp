// The prop census's rules: the seen set's slot, its probing (once per object, a crafted cluster
// filling one window of 64 entries, the wrap at the end) and the catalogue's rows.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/prop_census_core.h"

namespace {

struct SeenSet : testing::Test {
    std::vector<PropSeenEntry> set = std::vector<PropSeenEntry>(kPropSeenEntries);
};

TEST(PropSeenSlot, TheSlotIsTheGoldenRatioHashOfTheObjectAndTheUidsLowDword)
{
    // ((0x1000 ^ 0x0) >> 3) = 0x200; 0x200 x 0x9E3779B1 = 0x13C6EF36200 -> mod 2^32 0x6EF36200 >> 16
    EXPECT_EQ(PropSeenSlot(0x1000, 0), 0x6EF3u);
    EXPECT_EQ(PropSeenSlot(0x1000, 0x1000), 0u);
    EXPECT_EQ(PropSeenSlot(0x12345678, 0xCAFEF00D), static_cast<uint32_t>(((0x12345678u ^ 0xCAFEF00Du) >> 3) * 0x9E3779B1u) >> 16);
}

TEST_F(SeenSet, AnObjectIsLetInOnceAndAnotherUidAtTheSamePointerIsAnotherObject)
{
    EXPECT_EQ(ProbePropSeen(set.data(), 0x00A00000, 0x11), PropSeen::Added);
    EXPECT_EQ(ProbePropSeen(set.data(), 0x00A00000, 0x11), PropSeen::Seen);
    EXPECT_EQ(ProbePropSeen(set.data(), 0x00A00000, 0x12), PropSeen::Added) << "the pointer was reused for another object";
    EXPECT_EQ(ProbePropSeen(set.data(), 0x00A00000, 0x12), PropSeen::Seen);
}

// Objects whose (object ^ uid low) >> 3 are equal share a slot: 65 of them fill the window.
TEST_F(SeenSet, SixtyFourOthersInTheWindowMakeItFullAndTheFirstOnesStaySeen)
{
    const uint32_t key = 0x00B00000;
    std::vector<uint32_t> objects;
    for (uint32_t i = 0; i < 65; ++i) objects.push_back(0x01000000 + i * 0x100);
    const uint32_t slot = PropSeenSlot(objects[0], objects[0] ^ key);
    for (uint32_t i = 0; i < 64; ++i) {
        ASSERT_EQ(PropSeenSlot(objects[i], objects[i] ^ key), slot);
        EXPECT_EQ(ProbePropSeen(set.data(), objects[i], objects[i] ^ key), PropSeen::Added) << i;
    }
    EXPECT_EQ(ProbePropSeen(set.data(), objects[64], objects[64] ^ key), PropSeen::Full);
    EXPECT_EQ(ProbePropSeen(set.data(), objects[63], objects[63] ^ key), PropSeen::Seen) << "the 64th probe still finds it";
    EXPECT_EQ(ProbePropSeen(set.data(), objects[64], objects[64] ^ key), PropSeen::Full) << "capped, not wrapped";
}

TEST_F(SeenSet, TheProbesWrapAtTheEndOfTheSet)
{
    // slot 0xFFFF taken: the next probe is entry 0
    uint32_t object = 0x00C00000, low = 0;
    for (; PropSeenSlot(object, low) != 0xFFFFu; ++low) {
    }
    set[0xFFFF] = PropSeenEntry{0x7777, 1};
    EXPECT_EQ(ProbePropSeen(set.data(), object, low), PropSeen::Added);
    EXPECT_EQ(set[0].object, object);
    EXPECT_EQ(set[0].uidLow, low);
}

TEST(PropCensusRow, TheRowCarriesTheUidHighDwordFirstTheRadiusToFourPlacesAndTheCentreToOne)
{
    char row[256];
    const float centre[3] = {-12.34f, 0.05f, 1500.96f};
    const int n = FormatPropCensusRow(row, sizeof row, 3, "l3z2.p3d", "dyna-phys", "DynaPhysDSG", 0x0123456789ABCDEFull, 0.85f,
                                      centre);
    EXPECT_STREQ(row, "3,l3z2.p3d,dyna-phys,DynaPhysDSG,0123456789ABCDEF,0.8500,-12.3,0.1,1501.0\n");
    EXPECT_EQ(n, static_cast<int>(strlen(row)));
    EXPECT_STREQ(kPropCensusHeader, "level,zone,list,class,uid,radius,x,y,z\n");
}

}  // namespace
