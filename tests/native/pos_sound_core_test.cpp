// The positional sound log's rules: the hashes (worked by hand for short names, the 16 names
// each told apart), a key that matches none, and the 400-line budget.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "diag/pos_sound_core.h"

namespace {

TEST(PosSound, HashIsTimes31PlusSignedCharacterFromZero)
{
    EXPECT_EQ(SpotSoundHash(""), 0u);
    EXPECT_EQ(SpotSoundHash("a"), 97u);
    EXPECT_EQ(SpotSoundHash("ab"), 97u * 31 + 98);
    // A character above 127 counts as negative: 'a' x 31 - 1 for 0xFF.
    EXPECT_EQ(SpotSoundHash("a\xFF"), 97u * 31 - 1);
    // 32-bit wrap-around: "vent" = ((118 x 31 + 101) x 31 + 110) x 31 + 116.
    EXPECT_EQ(SpotSoundHash("vent"), ((118u * 31 + 101) * 31 + 110) * 31 + 116);
}

TEST(PosSound, KeysReadAsTheirNamesAndAnUnknownKeyAsAnotherSpotSound)
{
    uint32_t h[kSpotSounds];
    SpotSoundHashes(h);
    std::set<uint32_t> distinct(h, h + kSpotSounds);
    EXPECT_EQ(distinct.size(), kSpotSounds);
    EXPECT_STREQ(kSpotSoundNames[0], "halloween_trigger_01");
    EXPECT_STREQ(kSpotSoundNames[15], "toxic_ooze");
    for (size_t i = 0; i < kSpotSounds; ++i) EXPECT_STREQ(SpotSoundName(SpotSoundHash(kSpotSoundNames[i]), h), kSpotSoundNames[i]);
    EXPECT_STREQ(SpotSoundName(SpotSoundHash("not_a_known_spot"), h), "another spot sound");
    EXPECT_STREQ(SpotSoundName(0, h), "another spot sound");
}

TEST(PosSound, TheFourHundredthLineIsTheLastAndCarriesTheRemark)
{
    unsigned lines = 0;
    bool last = true;
    for (unsigned i = 1; i < kPosSoundLines; ++i) {
        ASSERT_TRUE(PosSoundTakeLine(lines, &last));
        ASSERT_FALSE(last) << i;
    }
    EXPECT_TRUE(PosSoundTakeLine(lines, &last));
    EXPECT_TRUE(last);
    EXPECT_EQ(lines, 400u);
    EXPECT_FALSE(PosSoundTakeLine(lines, &last));
    EXPECT_EQ(lines, 400u);
}

}  // namespace
