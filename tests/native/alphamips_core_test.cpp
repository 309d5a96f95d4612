// The pixel rules of the alpha mip chains and the car glass fingerprint, natively and under the
// sanitizers: halving with its odd edges and empty blocks, the kind a level 0 settles on, the
// alpha scale's search at its ends and between, the written levels of worked chains in both
// paths, the 16-bit conversions, and the texture table's probing up to a full path.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "render/effects/alphamips_core.h"
#include "render/effects/glass_opacity_core.h"
#include "alphamip_reference.h"

namespace {

struct Bgra {
    uint8_t b, g, r, a;
    bool operator==(const Bgra&) const = default;
};
void PrintTo(const Bgra& t, std::ostream* os)
{
    *os << "(b" << int(t.b) << " g" << int(t.g) << " r" << int(t.r) << " a" << int(t.a) << ")";
}

std::vector<Bgra> Halve(const std::vector<Bgra>& src, uint32_t w, uint32_t h, uint32_t dw, uint32_t dh, bool weighted,
                        size_t pitch = 0)
{
    // A source pitch wider than its rows, its padding filled so that reading it would show.
    if (!pitch) pitch = w * 4 + 12;
    std::vector<uint8_t> bytes(pitch * h, 0xEE);
    for (uint32_t y = 0; y < h; ++y) memcpy(&bytes[y * pitch], &src[y * w], w * 4);
    std::vector<Bgra> out(dw * dh);
    HalveBgra8(bytes.data(), pitch, w, h, reinterpret_cast<uint8_t*>(out.data()), dw, dh, weighted);
    return out;
}

// ---- halving, 8-bit

TEST(HalveBgra8, AFullBlockAveragesColourByAlphaOrAsABox)
{
    const std::vector<Bgra> block = {{100, 0, 10, 255}, {0, 200, 20, 85}, {50, 0, 30, 0}, {0, 0, 40, 0}};
    // A = 340: alpha (340 + 2) / 4 = 85. Weighted blue: 100 x 255 / 340 = 75 (75.0 + 0.5 truncated);
    // green 200 x 85 / 340 = 50; red (10 x 255 + 20 x 85) / 340 = 12.5 -> 13.
    EXPECT_EQ(Halve(block, 2, 2, 1, 1, true), (std::vector<Bgra>{{75, 50, 13, 85}}));
    // Box: (sum + 2) / 4 each: blue 152/4 = 38, green 202/4 = 50, red 102/4 = 25.
    EXPECT_EQ(Halve(block, 2, 2, 1, 1, false), (std::vector<Bgra>{{38, 50, 25, 85}}));
}

TEST(HalveBgra8, AClearBlockTakesTheBoxColourEvenWeighted)
{
    const std::vector<Bgra> clear = {{9, 0, 0, 0}, {0, 9, 0, 0}, {0, 0, 9, 0}, {3, 3, 3, 0}};
    // (12 + 2) / 4 = 3 each.
    EXPECT_EQ(Halve(clear, 2, 2, 1, 1, true), (std::vector<Bgra>{{3, 3, 3, 0}}));
}

TEST(HalveBgra8, AlongAnOddEdgeOnlyTheTexelsThatExistCount)
{
    // 1 x 4 halves to 1 x 2, each block two texels tall and one wide (n = 2).
    const std::vector<Bgra> column = {{200, 0, 0, 255}, {0, 0, 0, 0}, {10, 20, 30, 100}, {30, 40, 50, 101}};
    // Block 0: A = 255, alpha (255 + 1) / 2 = 128; weighted blue (200 x 255 + 127) / 255 = 200.
    // Block 1: A = 201, alpha (201 + 1) / 2 = 101; blue (1000 + 3030 + 100) / 201 = 20 (4130/201 = 20.5 -> 20);
    // green (2000 + 4040 + 100) / 201 = 30; red (3000 + 5050 + 100) / 201 = 40.
    EXPECT_EQ(Halve(column, 1, 4, 1, 2, true), (std::vector<Bgra>{{200, 0, 0, 128}, {20, 30, 40, 101}}));
    // Unweighted: (sum + 1) / 2.
    EXPECT_EQ(Halve(column, 1, 4, 1, 2, false), (std::vector<Bgra>{{100, 0, 0, 128}, {20, 30, 40, 101}}));
    // A row of 3: the level is 1 wide, its block the first two; the third texel is beyond it.
    const std::vector<Bgra> row = {{10, 0, 0, 10}, {20, 0, 0, 30}, {255, 255, 255, 255}};
    // n = 4 is not reached: one row only, n = 2: alpha (40 + 1) / 2 = 20; blue (100 + 600 + 20) / 40 = 18.
    EXPECT_EQ(Halve(row, 3, 1, 1, 1, true), (std::vector<Bgra>{{18, 0, 0, 20}}));
    // A single texel halves to itself (n = 1).
    EXPECT_EQ(Halve({{7, 8, 9, 10}}, 1, 1, 1, 1, true), (std::vector<Bgra>{{7, 8, 9, 10}}));
}

TEST(HalveBgra8, TheReciprocalsAreOneOverTheSum)
{
    const float* r = AlphaMipReciprocals();
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], 1.0f);
    EXPECT_EQ(r[4], 0.25f);
    EXPECT_EQ(r[1020], 1.0f / 1020.0f);
}

// ---- halving, floats

TEST(HalveRgbaFloat, AveragesTheTexelsOfEachBlockThatExist)
{
    const std::vector<AlphaTexel> src = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0}, {0, 0, 0, 0.5f}, {1, 1, 1, 0.25f}};
    std::vector<AlphaTexel> out(1);
    HalveRgbaFloat(src.data(), 2, 2, out.data(), 1, 1, true);
    // alpha = 2 / 4; red = 1 / 2, green = 0.5 / 2, blue = 0.
    EXPECT_FLOAT_EQ(out[0].a, 0.5f);
    EXPECT_FLOAT_EQ(out[0].r, 0.5f);
    EXPECT_FLOAT_EQ(out[0].g, 0.25f);
    EXPECT_FLOAT_EQ(out[0].b, 0.0f);
    HalveRgbaFloat(src.data(), 2, 2, out.data(), 1, 1, false);
    EXPECT_FLOAT_EQ(out[0].r, 0.25f);
    EXPECT_FLOAT_EQ(out[0].b, 0.25f);
    // A column of five halves to two blocks; the fifth texel lies beyond them.
    std::vector<AlphaTexel> column(2);
    HalveRgbaFloat(src.data(), 1, 5, column.data(), 1, 2, true);
    EXPECT_FLOAT_EQ(column[0].a, 0.75f);
    EXPECT_FLOAT_EQ(column[0].r, 1.0f / 1.5f);
    EXPECT_FLOAT_EQ(column[1].a, 0.25f);
    EXPECT_FLOAT_EQ(column[1].b, 0.0f) << "weighted: the blue texel is clear";
}

TEST(HalveRgbaFloat, AnAlphaSumOfAlmostNothingTakesTheBoxColour)
{
    const std::vector<AlphaTexel> src = {{1, 0, 0, 0.00002f}, {0, 0, 0, 0.00002f}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    std::vector<AlphaTexel> out(1);
    HalveRgbaFloat(src.data(), 2, 2, out.data(), 1, 1, true);
    EXPECT_FLOAT_EQ(out[0].r, 0.25f) << "0.00004 is below 0.0001";
}

TEST(AlphaCoverage, CountsTexelsThatPassAtTheScale)
{
    const std::vector<AlphaTexel> t = {{0, 0, 0, 0.5f}, {0, 0, 0, 0.25f}, {0, 0, 0, 0.1f}, {0, 0, 0, 0}};
    EXPECT_FLOAT_EQ(AlphaCoverage(t.data(), t.size(), 1.0f), 0.25f);
    EXPECT_FLOAT_EQ(AlphaCoverage(t.data(), t.size(), 2.0f), 0.5f);
    EXPECT_FLOAT_EQ(AlphaCoverage(t.data(), t.size(), 4.0f), 0.5f) << "0.1 x 4 is still short of 0.5";
}

// ---- kinds

TEST(SettleAlphaMipKind, FollowsTheSoftShareAndTheCoverage)
{
    struct Case {
        int asked;
        uint64_t soft, covered, total;
        int kind;
    } const cases[] = {
        // 35 % soft is still a cut-out; one texel more is soft.
        {-1, 7, 10, 20, kAlphaMipCutout},
        {-1, 8, 10, 20, kAlphaMipSoft},
        {-1, 35, 50, 100, kAlphaMipCutout},
        {-1, 36, 50, 100, kAlphaMipSoft},
        // Classified, all covered or none is soft, not a cut-out.
        {-1, 0, 0, 100, kAlphaMipSoft},
        {-1, 0, 100, 100, kAlphaMipSoft},
        // Asked as a cut-out, all or none covered makes a blend chain; some covered stays.
        {kAlphaMipCutout, 0, 0, 100, kAlphaMipBlend},
        {kAlphaMipCutout, 0, 100, 100, kAlphaMipBlend},
        {kAlphaMipCutout, 90, 50, 100, kAlphaMipCutout},
        // Soft and blend stay as asked.
        {kAlphaMipSoft, 0, 50, 100, kAlphaMipSoft},
        {kAlphaMipBlend, 0, 50, 100, kAlphaMipBlend},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettleAlphaMipKind(c.asked, c.soft, c.covered, c.total), c.kind)
            << c.asked << " " << c.soft << " " << c.covered << " " << c.total;
}

// ---- the alpha scale

uint32_t g_atLeast[256];
void UniformLevel(uint8_t alpha)
{
    for (int k = 0; k < 256; ++k) g_atLeast[k] = k <= alpha ? 1 : 0;
}

TEST(FindAlphaScale, IsOneWhenTheLevelCoversEnoughAndFourWhenNothingDoes)
{
    UniformLevel(128);
    EXPECT_EQ(FindAlphaScale([](float s) { return CoveredAtScale8(g_atLeast, s); }, 1, 1, 4), 1.0f);
    // 31 x 4 = 124 never reaches 127.5.
    UniformLevel(31);
    EXPECT_EQ(FindAlphaScale([](float s) { return CoveredAtScale8(g_atLeast, s); }, 1, 1, 4), 4.0f);
    // 32 x 4 = 128 does, at the last.
    UniformLevel(32);
    EXPECT_LT(FindAlphaScale([](float s) { return CoveredAtScale8(g_atLeast, s); }, 1, 1, 4), 4.0f);
}

TEST(FindAlphaScale, BisectsToTheLeastStepThatReaches)
{
    // Alpha 60 passes from s = 2.125 (60 x 2.125 = 127.5), which the third step hits exactly.
    UniformLevel(60);
    EXPECT_EQ(FindAlphaScale([](float s) { return CoveredAtScale8(g_atLeast, s); }, 1, 1, 4), 2.125f);
    // Alpha 120 passes from 1.0625, between steps of 3/4096: the first above it is 1 + 86 x 3/4096.
    UniformLevel(120);
    EXPECT_EQ(FindAlphaScale([](float s) { return CoveredAtScale8(g_atLeast, s); }, 1, 1, 4), 1.06298828125f);
}

TEST(CoveredAtScale8, TakesTheThresholdCeil127Point5OverS)
{
    uint32_t atLeast[256];
    for (int k = 0; k < 256; ++k) atLeast[k] = 1000 - k;
    EXPECT_EQ(CoveredAtScale8(atLeast, 1.0f), 1000u - 128);
    EXPECT_EQ(CoveredAtScale8(atLeast, 4.0f), 1000u - 32);
    EXPECT_EQ(CoveredAtScale8(atLeast, 2.0f), 1000u - 64);
}

TEST(AlphaMipAlphaTable, ScalesRoundsAndStopsAt255)
{
    uint8_t t[256];
    AlphaMipAlphaTable(1.0f, t);
    for (int a = 0; a < 256; ++a) EXPECT_EQ(t[a], a);
    AlphaMipAlphaTable(2.0f, t);
    EXPECT_EQ(t[127], 254);
    EXPECT_EQ(t[128], 255) << "256 is at least 255";
    AlphaMipAlphaTable(1.5f, t);
    EXPECT_EQ(t[3], 5) << "4.5 + 0.5 truncated";
    EXPECT_EQ(t[170], 255);
}

// ---- 16-bit formats

TEST(AlphaTexel16, ConvertsFieldsAndRoundsThemBack)
{
    const AlphaTexel t = AlphaTexelFrom16(kAlphaFormatA4R4G4B4, 0x9F30);
    EXPECT_FLOAT_EQ(t.a, 9.0f / 15);
    EXPECT_FLOAT_EQ(t.r, 1.0f);
    EXPECT_FLOAT_EQ(t.g, 3.0f / 15);
    EXPECT_FLOAT_EQ(t.b, 0.0f);
    EXPECT_EQ(AlphaTexelTo16(kAlphaFormatA4R4G4B4, t, 1.0f), 0x9F30);
    // alpha' = min(1, 2 x 0.6) = 1.
    EXPECT_EQ(AlphaTexelTo16(kAlphaFormatA4R4G4B4, t, 2.0f), 0xFF30);
    // A field at 0.5 of a step rounds up: 0.1 x 15 = 1.5 -> 2; negatives clamp to 0.
    EXPECT_EQ(AlphaTexelTo16(kAlphaFormatA4R4G4B4, AlphaTexel{0.1f, -1.0f, 2.0f, 0.0f}, 1.0f), 0x020F);
    const AlphaTexel u = AlphaTexelFrom16(kAlphaFormatA1R5G5B5, 0x8000 | 31 << 10 | 1 << 5 | 16);
    EXPECT_FLOAT_EQ(u.a, 1.0f);
    EXPECT_FLOAT_EQ(u.g, 1.0f / 31);
    EXPECT_FLOAT_EQ(u.b, 16.0f / 31);
    EXPECT_EQ(AlphaTexelTo16(kAlphaFormatA1R5G5B5, u, 1.0f), 0x8000 | 31 << 10 | 1 << 5 | 16);
    // The alpha bit is set from 0.5 on.
    EXPECT_EQ(AlphaTexelTo16(kAlphaFormatA1R5G5B5, AlphaTexel{0, 0, 0, 0.25f}, 2.0f), 0x8000);
    EXPECT_EQ(AlphaTexelTo16(kAlphaFormatA1R5G5B5, AlphaTexel{0, 0, 0, 0.25f}, 1.9f), 0x0000);
}

// ---- whole chains

struct Built {
    int kind;
    bool boosted;
    std::vector<std::vector<uint8_t>> levels;  // 1 and up, packed
    std::vector<float> scales;
};
Built Build(uint32_t format, uint32_t w, uint32_t h, uint32_t levels, const std::vector<uint8_t>& level0, int asked)
{
    AlphaMipChain chain;
    EXPECT_TRUE(AlphaMipChainAllocate(chain, format, w, h, levels));
    Built b;
    b.kind = AlphaMipChainStart(chain, level0.data(), w * AlphaMipBytesPerTexel(format), asked);
    while (AlphaMipChainNextLevel(chain)) {
        const size_t pitch = chain.lw * AlphaMipBytesPerTexel(format);
        std::vector<uint8_t> out(pitch * chain.lh);
        AlphaMipChainWriteLevel(chain, out.data(), pitch);
        b.levels.push_back(out);
        b.scales.push_back(chain.scale);
        if (chain.level + 1 < chain.levels) AlphaMipChainAdvance(chain);
    }
    b.boosted = chain.boosted;
    AlphaMipChainFree(chain);
    return b;
}

std::vector<uint8_t> Bytes(const std::vector<Bgra>& t)
{
    std::vector<uint8_t> b(t.size() * 4);
    memcpy(b.data(), t.data(), b.size());
    return b;
}

// A strand in the first of every four columns, alpha 240, on a clear background: a quarter
// covered, nothing soft.
TEST(AlphaMipChain, ACutOutKeepsItsCoverageLevelByLevel)
{
    const Bgra strand{10, 200, 30, 240}, clear{0, 0, 0, 0};
    std::vector<Bgra> level0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) level0.push_back(x == 0 ? strand : clear);
    const Built b = Build(kAlphaFormatA8R8G8B8, 4, 4, 3, Bytes(level0), kAlphaMipClassify);
    EXPECT_EQ(b.kind, kAlphaMipCutout);
    EXPECT_TRUE(b.boosted);
    ASSERT_EQ(b.levels.size(), 2u);
    // Level 1, 2 x 2: the strand's blocks average alpha 120 with the strand's own colour (weighted);
    // 120 passes from s = 1.0629..., which writes 128. The other column stays clear.
    EXPECT_EQ(b.scales[0], 1.06298828125f);
    const std::vector<Bgra> level1 = {{10, 200, 30, 128}, {0, 0, 0, 0}, {10, 200, 30, 128}, {0, 0, 0, 0}};
    EXPECT_EQ(b.levels[0], Bytes(level1));
    // Level 2 halves level 1 before its scale: alpha (240 + 2) / 4 = 60, s = 2.125, 128 again.
    EXPECT_EQ(b.scales[1], 2.125f);
    EXPECT_EQ(b.levels[1], Bytes({{10, 200, 30, 128}}));
}

TEST(AlphaMipChain, ASoftTextureIsABoxAndAnAllOpaqueCutOutABlendChain)
{
    std::vector<Bgra> level0;
    for (int i = 0; i < 4; ++i) level0.push_back({static_cast<uint8_t>(i * 40), 0, 0, static_cast<uint8_t>(60 + i * 40)});
    // All four soft: classified soft, a plain box: alpha (60+100+140+180+2)/4 = 120, blue (0+40+80+120+2)/4 = 60.
    const Built soft = Build(kAlphaFormatA8R8G8B8, 2, 2, 2, Bytes(level0), kAlphaMipClassify);
    EXPECT_EQ(soft.kind, kAlphaMipSoft);
    EXPECT_FALSE(soft.boosted);
    EXPECT_EQ(soft.levels[0], Bytes({{60, 0, 0, 120}}));
    // All opaque, asked as a cut-out: a blend chain, colour weighted, no scale.
    const std::vector<Bgra> opaque = {{0, 0, 0, 255}, {100, 0, 0, 255}, {0, 0, 0, 255}, {100, 0, 0, 129}};
    const Built blend = Build(kAlphaFormatA8R8G8B8, 2, 2, 2, Bytes(opaque), kAlphaMipCutout);
    EXPECT_EQ(blend.kind, kAlphaMipBlend);
    EXPECT_EQ(blend.scales[0], 1.0f);
    // A = 894, alpha (896)/4 = 224; blue (25500 + 12900) x (1/894) = 42.95 -> 43.
    EXPECT_EQ(blend.levels[0], Bytes({{43, 0, 0, 224}}));
}

TEST(AlphaMipChain, TheFloatPathScalesAndWritesItsOwnFormat)
{
    // 2 x 2 A4R4G4B4: one opaque red texel, three clear: a quarter covered, nothing soft.
    const uint16_t texels[4] = {0xFF00, 0x0000, 0x0000, 0x0000};
    std::vector<uint8_t> level0(8);
    memcpy(level0.data(), texels, 8);
    const Built b = Build(kAlphaFormatA4R4G4B4, 2, 2, 2, level0, kAlphaMipClassify);
    EXPECT_EQ(b.kind, kAlphaMipCutout);
    // Alpha 0.25 passes from s = 2: the first step above 2 is 1 + 1366 x 3/4096; 0.25 x s x 15 + 0.5 = 8.
    EXPECT_EQ(b.scales[0], 1.0f + 1366.0f * 3.0f / 4096.0f);
    uint16_t out;
    memcpy(&out, b.levels[0].data(), 2);
    EXPECT_EQ(out, 0x8F00) << "red by alpha, alpha nibble 8";
    // A1R5G5B5 has no soft texels: one of four set is a cut-out, its level's bit set again.
    const uint16_t bits[4] = {0x8000 | 31 << 10, 0, 0, 0};
    memcpy(level0.data(), bits, 8);
    const Built u = Build(kAlphaFormatA1R5G5B5, 2, 2, 2, level0, kAlphaMipClassify);
    EXPECT_EQ(u.kind, kAlphaMipCutout);
    memcpy(&out, u.levels[0].data(), 2);
    EXPECT_EQ(out, 0x8000 | 31 << 10);
}

TEST(AlphaMipChain, A1xNTextureHalvesTo1xNOver2DownToOneTexel)
{
    std::vector<Bgra> level0(8, Bgra{0, 0, 0, 0});
    level0[0] = level0[4] = Bgra{50, 50, 50, 255};
    const Built b = Build(kAlphaFormatA8R8G8B8, 1, 8, 4, Bytes(level0), kAlphaMipClassify);
    ASSERT_EQ(b.levels.size(), 3u);
    EXPECT_EQ(b.levels[0].size(), 4u * 4) << "1 x 4";
    EXPECT_EQ(b.levels[1].size(), 2u * 4);
    EXPECT_EQ(b.levels[2].size(), 1u * 4);
}

TEST(AlphaMipChain, SidesOfOneTo4096AreTaken)
{
    EXPECT_TRUE(AlphaMipSidesTaken(1, 4096));
    EXPECT_FALSE(AlphaMipSidesTaken(4097, 1));
    EXPECT_FALSE(AlphaMipSidesTaken(8, 0));
    EXPECT_EQ(AlphaMipBytesPerTexel(21), 4u);
    EXPECT_EQ(AlphaMipBytesPerTexel(26), 2u);
    EXPECT_EQ(AlphaMipBytesPerTexel(22), 0u);
}

// ---- whole chains against the tests' own reading of the rules

struct ChainCase {
    const char* name;
    alphamipref::Pattern pattern;
    uint32_t format, w, h, levels;
    int asked, kind;
};
void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << c.name;
}
class ChainAgainstTheRules : public testing::TestWithParam<ChainCase> {};

// Every level of every case, byte for byte as the rules make it; the kind the pattern is made
// to have; and a cut-out's levels pass a 0.5 alpha test at least as often as level 0 did unless
// their scale reached 4.
TEST_P(ChainAgainstTheRules, EveryLevelIsTheRulesByteForByte)
{
    const ChainCase& c = GetParam();
    const auto level0 = alphamipref::PatternLevel(c.pattern, c.format, c.w, c.h);
    const Built got = Build(c.format, c.w, c.h, c.levels, level0, c.asked);
    const auto want =
        alphamipref::Build(c.format, c.w, c.h, c.levels, level0.data(), c.w * AlphaMipBytesPerTexel(c.format), c.asked);
    EXPECT_EQ(want.kind, c.kind) << "the pattern is chosen to be this kind";
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.boosted, want.boosted);
    ASSERT_EQ(got.levels.size(), want.levels.size());
    for (size_t i = 0; i < want.levels.size(); ++i) {
        SCOPED_TRACE("level " + std::to_string(i + 1));
        EXPECT_EQ(got.scales[i], want.levels[i].scale);
        ASSERT_EQ(got.levels[i].size(), want.levels[i].bytes.size());
        size_t differ = 0;
        for (size_t b = 0; b < got.levels[i].size(); ++b) differ += got.levels[i][b] != want.levels[i].bytes[b];
        EXPECT_EQ(differ, 0u) << "bytes that differ";
        if (want.kind == kAlphaMipCutout && want.levels[i].scale < 4.0f) {
            const double c0 = static_cast<double>(want.covered0) / static_cast<double>(want.total0);
            EXPECT_GE(alphamipref::PassingShare(c.format, want.levels[i]), c0);
        }
    }
}

using alphamipref::Pattern;
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainAgainstTheRules,
    testing::Values(ChainCase{"StrandsA8R8G8B8", Pattern::Strands, 21, 64, 64, 7, -1, kAlphaMipCutout},
                    ChainCase{"StrandsOdd37x19", Pattern::Strands, 21, 37, 19, 6, -1, kAlphaMipCutout},
                    ChainCase{"Strands1x64", Pattern::Strands, 21, 1, 64, 7, -1, kAlphaMipCutout},
                    ChainCase{"StrandsA4R4G4B4", Pattern::Strands, 26, 37, 19, 6, -1, kAlphaMipCutout},
                    ChainCase{"StrandsA1R5G5B5", Pattern::Strands, 25, 64, 64, 7, -1, kAlphaMipCutout},
                    ChainCase{"GradientA8R8G8B8", Pattern::Gradient, 21, 37, 19, 6, -1, kAlphaMipSoft},
                    ChainCase{"GradientA4R4G4B4", Pattern::Gradient, 26, 64, 64, 7, -1, kAlphaMipSoft},
                    ChainCase{"GradientAskedCutOut", Pattern::Gradient, 21, 64, 64, 7, kAlphaMipCutout, kAlphaMipCutout},
                    ChainCase{"OpaqueIsSoftClassified", Pattern::Opaque, 21, 32, 32, 6, -1, kAlphaMipSoft},
                    ChainCase{"OpaqueAskedCutOutIsBlend", Pattern::Opaque, 26, 32, 32, 6, kAlphaMipCutout, kAlphaMipBlend},
                    ChainCase{"ClearAskedCutOutIsBlend", Pattern::Clear, 21, 37, 19, 6, kAlphaMipCutout, kAlphaMipBlend},
                    ChainCase{"ClearA1R5G5B5", Pattern::Clear, 25, 16, 16, 5, -1, kAlphaMipSoft},
                    ChainCase{"StrandsAskedBlend", Pattern::Strands, 21, 64, 64, 7, kAlphaMipBlend, kAlphaMipBlend}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the table

TEST(AlphaMipTextureTable, HomeSlotIsTheAddressOver16TimesTheConstant)
{
    // 0x12345 x 0xFFFFF9B1 mod 2^32 = 0xF8D27FB5.
    EXPECT_EQ(AlphaMipHomeSlot(0x00123450), 0x3FB5u);
}

TEST(AlphaMipTextureTable, SixtyFourTexturesOnOnePathFitAndTheNextDoesNot)
{
    static AlphaMipTextureTable table;
    // The home slot 0x3FF0: the path runs off the end and on from slot 0. Addresses 16 x 16384
    // apart share a home slot.
    const uintptr_t first = 0x1000AF00;
    ASSERT_EQ(AlphaMipHomeSlot(first), 0x3FF0u);
    std::vector<AlphaMipEntry*> entries;
    for (uintptr_t i = 0; i < 64; ++i) {
        AlphaMipEntry* e = ClaimAlphaMipEntry(table, first + i * 0x40000);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e - table.entries, static_cast<ptrdiff_t>((0x3FF0 + i) % 16384)) << i;
        entries.push_back(e);
    }
    EXPECT_EQ(ClaimAlphaMipEntry(table, first + 64 * 0x40000), nullptr);
    EXPECT_EQ(FindAlphaMipEntry(table, first + 64 * 0x40000), nullptr);
    for (uintptr_t i = 0; i < 64; ++i) {
        EXPECT_EQ(FindAlphaMipEntry(table, first + i * 0x40000), entries[i]);
        EXPECT_EQ(ClaimAlphaMipEntry(table, first + i * 0x40000), entries[i]) << "claimed again: the same entry";
    }
    // A texture whose home, 0x3FF5, lies inside the run probes past its 59 taken slots to the
    // first free one.
    const uintptr_t inside = 0x20037850;
    ASSERT_EQ(AlphaMipHomeSlot(inside), 0x3FF5u);
    AlphaMipEntry* e = ClaimAlphaMipEntry(table, inside);
    EXPECT_EQ(e, &table.entries[0x30]);
    EXPECT_EQ(FindAlphaMipEntry(table, inside), e);
    EXPECT_EQ(FindAlphaMipEntry(table, 0), nullptr);
}

// ---- car glass

std::vector<uint8_t> Glass(uint32_t format, size_t pitch, uint8_t alpha8, uint16_t value16)
{
    std::vector<uint8_t> bits(pitch * 32, 0x5A);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            if (format == 21) {
                bits[y * pitch + x * 4 + 3] = alpha8;
            } else {
                memcpy(&bits[y * pitch + x * 2], &value16, 2);
            }
        }
    return bits;
}

TEST(GlassFingerprint, UniformAuthoredAlphaIsRewrittenAndNothingElse)
{
    auto a8 = Glass(21, 32 * 4 + 8, 145, 0);
    ASSERT_TRUE(RewriteGlassAlpha(21, a8.data(), 32 * 4 + 8, 200));
    for (uint32_t y = 0; y < 32; ++y) {
        EXPECT_EQ(a8[y * 136 + 31 * 4 + 3], 200);
        EXPECT_EQ(a8[y * 136 + 31 * 4 + 2], 0x5A) << "colour kept";
        EXPECT_EQ(a8[y * 136 + 130], 0x5A) << "the row's padding kept";
    }
    auto one = Glass(21, 128, 145, 0);
    one[17 * 128 + 5 * 4 + 3] = 144;
    const auto before = one;
    EXPECT_FALSE(RewriteGlassAlpha(21, one.data(), 128, 200));
    EXPECT_EQ(one, before);

    auto n4 = Glass(26, 64, 0, 0x9ABC);
    ASSERT_TRUE(RewriteGlassAlpha(26, n4.data(), 64, 200));
    uint16_t v;
    memcpy(&v, &n4[31 * 64 + 62], 2);
    EXPECT_EQ(v, 0xCABC) << "200 / 16 = 12";
    auto other = Glass(26, 64, 0, 0x8ABC);
    EXPECT_FALSE(RewriteGlassAlpha(26, other.data(), 64, 200));
    auto u = Glass(25, 64, 0, 0x8000);
    EXPECT_FALSE(RewriteGlassAlpha(25, u.data(), 64, 200)) << "one alpha bit cannot carry 145";
}

}  // namespace
