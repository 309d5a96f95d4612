// The rules of the blended primitive-group fixes: the verdict cache and its slot, the matching
// decision, the car's paint key, the held list, the affine check and the resolve list.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "render/fixes/zwrite_core.h"

namespace {

// Worked by hand: ((address / 8) * 0x9E3779B1 mod 2^32) >> 18.
TEST(ZWriteVerdictCache, TheSlotIsTheGoldenRatioHashOfTheAddressInEights)
{
    // Worked through: 0x10000 / 8 is 0x2000, the product mod 2^32 is 0xEF362000, and its top 14
    // bits are 0x3BCD, which is 15309.
    EXPECT_EQ(VerdictSlotOf(0x10000), 15309u);
    EXPECT_EQ(VerdictSlotOf(0x12345678), 8118u);
    EXPECT_EQ(VerdictSlotOf(0x00A0B0C8), 11885u);
    // The highest address divisible by 8. A shift by 18 leaves 14 bits, so a slot is at most 16383
    // and the table needs no further bounds check.
    EXPECT_LT(VerdictSlotOf(0xFFFFFFF8), kVerdictSlots);
}

// The shader objects of a test: address -> key, and how often a key was read.
struct Shaders {
    // Searched linearly and open to change, so a test can put another key at an address the cache
    // has already seen.
    static std::vector<std::pair<uint32_t, uint64_t>> keys;
    static int reads;
    // Static, so that it can be handed to LookupVerdict as a plain reader. For an unknown address
    // it returns false and leaves `*key` as it was.
    static bool Read(uint32_t shader, uint64_t* key)
    {
        // Counted before the search, so a failed read counts too.
        ++reads;
        for (auto& k : keys)
            if (k.first == shader) {
                *key = k.second;
                return true;
            }
        return false;
    }
};
std::vector<std::pair<uint32_t, uint64_t>> Shaders::keys;
int Shaders::reads;

struct ZWriteCache : ::testing::Test {
    VerdictCache cache;
    // The hashed material names in table order; a verdict is an index into this array, or -1 for
    // no match.
    uint64_t rows[kZWriteMaterialCount];
    void SetUp() override
    {
        for (int i = 0; i < kZWriteMaterialCount; ++i) rows[i] = NameHash64(kZWriteMaterials[i].name);
        // 0x20000 carries the key of row 1 and so matches; 0x30000 carries a name that is in no
        // row and gives -1.
        Shaders::keys = {{0x20000, rows[1]}, {0x30000, NameHash64("asphalt_m")}};
        // gtest makes a new fixture for each test, but statics outlive it, so the keys and the
        // count are set again here.
        Shaders::reads = 0;
        // Level 1 is the level the tests start from; they empty the cache by moving to level 2.
        ResetVerdictCacheOnLevel(cache, 1);
    }
};

TEST_F(ZWriteCache, AMissReadsTheKeyAndAnUnmatchedHitIsOneComparison)
{
    EXPECT_EQ(LookupVerdict(cache, 0x30000, rows, Shaders::Read), -1);
    EXPECT_EQ(Shaders::reads, 1);
    EXPECT_EQ(LookupVerdict(cache, 0x30000, rows, Shaders::Read), -1);
    EXPECT_EQ(Shaders::reads, 1) << "a -1 hit reads nothing of the shader";
    EXPECT_EQ(LookupVerdict(cache, 0x20000, rows, Shaders::Read), 1);
    EXPECT_EQ(LookupVerdict(cache, 0x20000, rows, Shaders::Read), 1);
    EXPECT_EQ(cache.hits, 2);
    EXPECT_EQ(cache.misses, 2);
}

// A windshield freed and another blended shader loaded at its address: the cached row does
// not stand for it.
TEST_F(ZWriteCache, AnotherShaderAtAMatchedAddressIsLookedUpAnew)
{
    EXPECT_EQ(LookupVerdict(cache, 0x20000, rows, Shaders::Read), 1);
    // keys[0] is the entry of 0x20000: the address stays and only the key behind it changes. The
    // lookup can notice this only by reading the key again on a matched hit.
    Shaders::keys[0].second = NameHash64("billboard_glow_m");
    EXPECT_EQ(LookupVerdict(cache, 0x20000, rows, Shaders::Read), -1);
    EXPECT_EQ(cache.misses, 2);
    // A -1 hit stays one comparison: a truck sign loaded there next waits for the next level.
    Shaders::keys[0].second = rows[0];
    const int reads = Shaders::reads;
    EXPECT_EQ(LookupVerdict(cache, 0x20000, rows, Shaders::Read), -1);
    EXPECT_EQ(Shaders::reads, reads);
    // The level number has to differ from the current one, or the stale -1 would be kept.
    ResetVerdictCacheOnLevel(cache, 2);
    EXPECT_EQ(LookupVerdict(cache, 0x20000, rows, Shaders::Read), 0);
}

TEST_F(ZWriteCache, AnotherLevelEmptiesEverySlotAndTheSameLevelKeepsThem)
{
    EXPECT_EQ(LookupVerdict(cache, 0x20000, rows, Shaders::Read), 1);
    ResetVerdictCacheOnLevel(cache, 1);
    EXPECT_EQ(cache.slots[VerdictSlotOf(0x20000)].shader, 0x20000u);
    ResetVerdictCacheOnLevel(cache, 2);
    for (const VerdictEntry& e : cache.slots) {
        // An empty slot is shader 0 with verdict -1. ASSERT ends the test at the first bad slot
        // instead of reporting each one.
        ASSERT_EQ(e.shader, 0u);
        ASSERT_EQ(e.verdict, -1);
    }
    EXPECT_EQ(cache.level, 2);
}

TEST_F(ZWriteCache, AnUnreadableShaderAndTheKeyZeroMatchNothing)
{
    // 0x40000 is not among the keys, so the reader returns false and the lookup must not use a
    // key.
    EXPECT_EQ(LookupVerdict(cache, 0x40000, rows, Shaders::Read), -1);
    EXPECT_EQ(FindZWriteRow(rows, 0), -1);
    uint64_t zeroRows[kZWriteMaterialCount] = {0, 0, 0};
    // Key 0 is refused even where a row holds 0, so a key that was never filled in cannot match a
    // row that was not either.
    EXPECT_EQ(FindZWriteRow(zeroRows, 0), -1);
    EXPECT_EQ(FindZWriteRow(rows, rows[2]), 2);
}

TEST(ZWriteDecision, TheRowBracketsOnlyABlendedShaderWithItsSwitchOn)
{
    struct Case {
        int32_t verdict;
        // Any nonzero value counts as blended: the case with 5 still brackets row 2.
        uint8_t blended;
        bool truck, window;
        int32_t want;
    };
    // Row 0 follows the truck switch alone, rows 1 and 2 the window switch alone. With a row count
    // of 3, verdict 3 is just past the end and gives -1 despite both switches.
    const Case cases[] = {
        {0, 1, true, false, 0},  {0, 1, false, true, -1}, {1, 1, false, true, 1}, {2, 5, false, true, 2},
        {2, 0, true, true, -1},  {1, 1, true, false, -1}, {-1, 1, true, true, -1}, {3, 1, true, true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZWriteDecision(c.verdict, c.blended, 3, c.truck, c.window), c.want)
            << c.verdict << " blended " << int(c.blended) << " truck " << c.truck << " window " << c.window;
}

TEST(ZWriteTables, TheRowsAndTheTraceOrderAreThePartsOwn)
{
    EXPECT_STREQ(kZWriteMaterials[0].name, "glasstrucSign_m");
    EXPECT_EQ(kZWriteMaterials[0].bracket, kBracketTwoPass);
    EXPECT_EQ(kZWriteMaterials[0].owner, ZWriteSwitch::TruckSign);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(kZWriteMaterials[i].bracket, kBracketZWriteOff);
        EXPECT_EQ(kZWriteMaterials[i].owner, ZWriteSwitch::CarWindow);
    }
    EXPECT_STREQ(kZWriteMaterials[1].name, "WindsheildT_m");
    EXPECT_STREQ(kZWriteMaterials[2].name, "Windsheild_m");
    // The trace list has its own order: its entry 0 is material row 1 and its entry 2 is row 0, so
    // an index into one table does not serve for the other.
    EXPECT_STREQ(kZWriteTraceMaterials[0], "WindsheildT_m");
    EXPECT_STREQ(kZWriteTraceMaterials[2], "glasstrucSign_m");
}

TEST(CarPaintKey, TheNameTakesTwoToThirtyTwoPrintableCharactersAndAZero)
{
    const std::string thirtyTwo(32, 'x'), thirtyThree(33, 'x');
    struct Case {
        std::string text;  // with its zero byte, unless cut
        // How many bytes may be read. "famil" with 5 is refused because its zero byte would lie
        // beyond them.
        size_t available;
        uint64_t want;
    };
    // The cases fix the accepted characters at '!' (0x21) to '~' (0x7E): a blank and 0x7F are
    // refused. A refused name gives 0, the key that matches no row.
    const Case cases[] = {
        {std::string("ab\0", 3), 3, 0x61478c90b01f49ull},  // worked: "ab_m"
        {std::string("a\0", 2), 2, 0},
        {thirtyTwo + '\0', 33, NameHash64((thirtyTwo + "_m").c_str())},
        {thirtyThree + '\0', 34, 0},
        {std::string("fam ily\0", 8), 8, 0},
        {std::string("car\x7f\0", 5), 5, 0},
        {std::string("car!~\0", 6), 6, NameHash64("car!~_m")},
        {std::string("famil"), 5, 0},  // no zero byte read
    };
    for (const Case& c : cases) EXPECT_EQ(CarPaintKeyOfName(c.text.data(), c.available), c.want) << c.text;
}

TEST(ZWriteMatrix, AffineMeansColumnThreeIsZeroZeroZeroOne)
{
    // Column three is elements 3, 7, 11 and 15; the translation 5, 6, 7 sits at 12 to 14 and does
    // not affect the answer.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    EXPECT_TRUE(IsAffineModelView(m));
    for (int at : {3, 7, 11}) {
        float n[16];
        // A fresh copy each time, so exactly one element is wrong in each check.
        memcpy(n, m, sizeof n);
        n[at] = 0.5f;
        EXPECT_FALSE(IsAffineModelView(n)) << at;
    }
    m[15] = 0.0f;
    EXPECT_FALSE(IsAffineModelView(m));
}

TEST(HeldGlass, FortyEightAreHeldInOrderAndTheFortyNinthIsRefused)
{
    HeldGlassList list;
    float m[16] = {};
    for (int i = 0; i < kHeldGlassCap; ++i) {
        // Marks each matrix with its own index, so that the entries can be told apart afterwards.
        m[12] = static_cast<float>(i);
        ASSERT_TRUE(HoldGlass(list, 0x1000u + i, m)) << i;
    }
    EXPECT_FALSE(HoldGlass(list, 0x9999, m));
    EXPECT_EQ(list.count, 48);
    EXPECT_EQ(list.entries[47].group, 0x1000u + 47);
    // `m[12]` is 47 by now, so reading 5 here shows that the list copied the matrix when it was
    // held and kept no pointer to the caller's.
    EXPECT_EQ(list.entries[5].modelView[12], 5.0f);
}

TEST(ZWriteProbe, OneToFourAreKeptAndAnythingElseIsOne)
{
    // Values out of range fall back to 1 and are not clamped to the nearer end: 5 gives 1, not 4.
    const std::pair<int32_t, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {5, 1}, {-3, 1}};
    for (auto& c : cases) EXPECT_EQ(ZWriteProbeValue(c.first), c.second) << c.first;
    EXPECT_STREQ(ZWriteProbeName(1), "z-write off");
    EXPECT_STREQ(ZWriteProbeName(4), "TWO PASS (depth from the artwork, glass blended)");
    EXPECT_TRUE(ZWriteSlotNeeded(false, false, true, false));
    EXPECT_FALSE(ZWriteSlotNeeded(false, false, false, false));
}

TEST(ZWriteResolve, TheListNamesEachMethodAndStopsOnceThreeHundredTwentyAreUsed)
{
    const ResolveEntry two[] = {{"SetCull", 0xD8, 0x00401000, false}, {"GetZW", 0xFC, 0x00000010, true}};
    char out[kResolveListSize];
    BuildResolveList(two, 2, out, sizeof out);
    // Offsets print as hex without a prefix and addresses as eight digits; an entry with its last
    // field true gets the suffix.
    EXPECT_STREQ(out, "SetCull@D8=00401000 GetZW@FC=00000010(REJECTED)");
    // 30 entries of 32 characters (33 with the blank): the tenth starts at 296, below 320, and
    // ends at 329; the eleventh is left out.
    std::vector<ResolveEntry> many(30, ResolveEntry{"ABCDEFGHIJKLMNOPQRST", 0xF8, 0x12345678, false});
    BuildResolveList(many.data(), 30, out, sizeof out);
    // The limit is tested before an entry is added, not after, so the text may run past 320 and
    // the buffer needs room for that: here 329 characters and the zero byte.
    EXPECT_EQ(strlen(out), 329u);
}

}  // namespace
