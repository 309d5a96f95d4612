// The rules of the Direct3D features, natively and under the sanitizers: the filter rewrite,
// the per-frame re-send and when it stays quiet, the clamps of the live values, which textures
// get a mip chain, which implementation prologues take a code hook, and the [art] fix mask.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "render/device/capture_core.h"
#include "render/effects/filtering_core.h"
#include "render/fixes/art_fixes.h"

namespace {

uint32_t Bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

struct RewriteCase {
    int32_t mode;
    FilterRole role;
    uint32_t in;
    uint32_t out;
    uint32_t anisotropyFirst;
};

// Filter values: 0 NONE, 1 POINT, 2 LINEAR, 3 ANISOTROPIC; 6 stands for a value past them.
TEST(FilterRewrite, FollowsTheModeTable)
{
    using R = FilterRole;
    const RewriteCase cases[] = {
        // Vanilla passes everything as the game wrote it.
        {0, R::Min, 1, 1, 0}, {0, R::Min, 3, 3, 0}, {0, R::Mip, 0, 0, 0}, {0, R::Mag, 1, 1, 0},
        // Trilinear: LINEAR minification, also for an anisotropic request, and no anisotropy.
        {1, R::Min, 1, 2, 0}, {1, R::Min, 2, 2, 0}, {1, R::Min, 3, 2, 0},
        // Anisotropic modes: the anisotropy of the mode goes first, then ANISOTROPIC.
        {2, R::Min, 1, 3, 2}, {3, R::Min, 2, 3, 4}, {4, R::Min, 3, 3, 8}, {5, R::Min, 1, 3, 16},
        // A minification filter of NONE, or one past ANISOTROPIC, passes in every mode.
        {1, R::Min, 0, 0, 0}, {5, R::Min, 0, 0, 0}, {5, R::Min, 6, 6, 0},
        // The mip filter: NONE and POINT become LINEAR.
        {1, R::Mip, 0, 2, 0}, {5, R::Mip, 1, 2, 0}, {5, R::Mip, 2, 2, 0}, {5, R::Mip, 3, 3, 0},
        // The magnification filter: POINT becomes LINEAR, nothing else changes.
        {1, R::Mag, 1, 2, 0}, {5, R::Mag, 0, 0, 0}, {5, R::Mag, 2, 2, 0}, {5, R::Mag, 3, 3, 0},
        // Any other state, the LOD bias and the anisotropy itself among them.
        {5, R::Other, 1, 1, 0}, {5, R::Other, 0xBF000000u, 0xBF000000u, 0},
        // A mode out of range acts as its nearest.
        {9, R::Min, 1, 3, 16}, {-1, R::Min, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " role " << static_cast<int>(c.role) << " in " << c.in);
        const FilterRewrite r = RewriteFilterState(c.mode, c.role, c.in);
        EXPECT_EQ(r.value, c.out);
        EXPECT_EQ(r.anisotropyFirst, c.anisotropyFirst);
    }
}

struct ResendCase {
    int32_t mode;
    float bias, lastSent;
    bool send, filters;
    uint32_t min, mip, anisotropy;
};

TEST(FilterResend, SendsTheModeAndBiasAndStaysQuietOnlyInVanillaWithNoBias)
{
    const ResendCase cases[] = {
        {0, 0.0f, 0.0f, false, false, 0, 0, 0},
        // The bias was taken back to 0: one more frame sends the 0.
        {0, 0.0f, 0.5f, true, false, 0, 0, 0},
        {0, -0.25f, 0.0f, true, false, 0, 0, 0},
        {1, 0.0f, 0.0f, true, true, 2, 2, 0},
        {2, 0.0f, 0.0f, true, true, 3, 2, 2},
        {5, 1.5f, 1.5f, true, true, 3, 2, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " bias " << c.bias << " last " << c.lastSent);
        const FilterResend p = PlanFilterResend(c.mode, c.bias, c.lastSent);
        EXPECT_EQ(p.send, c.send);
        if (!c.send) continue;
        EXPECT_EQ(p.filters, c.filters);
        EXPECT_EQ(p.biasBits, Bits(c.bias));
        if (c.filters) {
            EXPECT_EQ(p.minFilter, c.min);
            EXPECT_EQ(p.mipFilter, c.mip);
            EXPECT_EQ(p.anisotropy, c.anisotropy);
        }
    }
}

TEST(FilterClamps, ModeAndBias)
{
    const struct {
        int32_t in, out;
    } modes[] = {{-5, 0}, {0, 0}, {3, 3}, {5, 5}, {6, 5}, {1000, 5}};
    for (const auto& m : modes) EXPECT_EQ(ClampTextureFilter(m.in), m.out) << m.in;

    const struct {
        float in, out;
    } biases[] = {{0.0005f, 0.0f}, {-0.0009f, 0.0f}, {0.001f, 0.001f}, {-0.001f, -0.001f}, {1.25f, 1.25f},
                  {2.0f, 2.0f},    {2.5f, 2.0f},     {-7.0f, -2.0f},   {NAN, 0.0f},       {INFINITY, 0.0f}};
    for (const auto& b : biases) EXPECT_EQ(ClampLodBias(b.in), b.out) << b.in;
}

TEST(FilterModes, NamesAndAnisotropy)
{
    const char* names[] = {"Vanilla", "Trilinear", "AF 2x", "AF 4x", "AF 8x", "AF 16x"};
    const uint32_t anisotropy[] = {0, 0, 2, 4, 8, 16};
    ASSERT_EQ(kTextureFilterModeCount, 6);
    for (int32_t m = 0; m < kTextureFilterModeCount; ++m) {
        EXPECT_STREQ(TextureFilterModeName(m), names[m]);
        EXPECT_EQ(ModeAnisotropy(m), anisotropy[m]);
    }
    EXPECT_STREQ(TextureFilterModeName(6), "");
    EXPECT_STREQ(TextureFilterModeName(-1), "");
}

struct MipCase {
    const char* what;
    bool mipmaps, builder;
    TextureAsk ask;
    bool chain;
    uint32_t levels, usage;
};

TEST(MipChain, OnlyManagedSingleLevelArtTexturesGetAChain)
{
    const MipCase cases[] = {
        {"R8G8B8", true, false, {1, 0, 20, 1}, true, 0, 0x400},
        {"A8R8G8B8", true, false, {1, 0, 21, 1}, true, 0, 0x400},
        {"A4R4G4B4", true, false, {1, 0, 26, 1}, true, 0, 0x400},
        {"a builder of its own takes the format", true, true, {1, 0, 21, 1}, true, 0, 0},
        {"switched off", false, false, {1, 0, 21, 1}, false, 1, 0},
        {"render target", true, false, {1, 0x1, 22, 0}, false, 1, 0x1},
        {"dynamic", true, false, {1, 0x200, 21, 0}, false, 1, 0x200},
        {"default pool", true, false, {1, 0, 21, 0}, false, 1, 0},
        {"a full chain asked", true, false, {0, 0, 21, 1}, false, 0, 0},
        {"two levels asked", true, false, {2, 0, 22, 1}, false, 2, 0},
        {"format 19", true, false, {1, 0, 19, 1}, false, 1, 0},
        {"format 27", true, false, {1, 0, 27, 1}, false, 1, 0},
        {"system memory", true, false, {1, 0, 21, 2}, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MipChainPlan p = PlanMipChain(c.mipmaps, c.builder, c.ask);
        EXPECT_EQ(p.chain, c.chain);
        EXPECT_EQ(p.levels, c.levels);
        EXPECT_EQ(p.usage, c.usage);
    }
}

TEST(GfxDiag, KeySeparatesStateValueAndApi)
{
    // Direct3D 9's magnification id is 5, Direct3D 8's 16: the same write on the two APIs is
    // two notes.
    EXPECT_NE(GfxDiagKey(2, 6, 5), GfxDiagKey(2, 6, 16));
    EXPECT_NE(GfxDiagKey(2, 6, 5), GfxDiagKey(3, 6, 5));
    EXPECT_NE(GfxDiagKey(2, 6, 5), GfxDiagKey(2, 7, 5));
}

struct PrologueCase {
    uint8_t bytes[8];
    int steal;
};

TEST(Prologue, TheFourShapesAndNothingElse)
{
    const PrologueCase cases[] = {
        {{0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0x8D, 0x4C}, 5},  // hot-patch: mov edi,edi; push ebp; mov ebp,esp
        {{0x6A, 0x10, 0xB8, 0x11, 0x22, 0x33, 0x44, 0xE8}, 7},  // push imm8; mov eax,imm32
        {{0x6A, 0xFF, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x90}, 7},
        {{0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x20, 0x53, 0x56}, 6},  // push ebp; mov ebp,esp; sub esp,imm8
        {{0x55, 0x8B, 0xEC, 0x81, 0xEC, 0x00, 0x01, 0x00}, 9},  // sub esp,imm32
        // The same instructions in the other encoding compilers use, and other starts.
        {{0x55, 0x89, 0xE5, 0x56, 0x53, 0x83, 0xE4, 0xF0}, 0},
        {{0x8D, 0x4C, 0x24, 0x04, 0x83, 0xE4, 0xF0, 0xFF}, 0},
        {{0x8B, 0xFF, 0x55, 0x89, 0xE5, 0x00, 0x00, 0x00}, 0},
        {{0x6A, 0x10, 0xB9, 0x00, 0x00, 0x00, 0x00, 0x00}, 0},
        {{0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0, 0x00, 0x00}, 0},
        {{0xE9, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90}, 0},  // already hooked
        {{0x55, 0x8B, 0xEC, 0x5D, 0xC3, 0x00, 0x00, 0x00}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[0]) << " " << int(c.bytes[1]) << " "
                                        << int(c.bytes[2]) << " " << int(c.bytes[3]) << " " << int(c.bytes[4]));
        EXPECT_EQ(PrologueStealLength(c.bytes), c.steal);
    }
}

TEST(PresentInterval, ForcedOnlyOnWindowedDirect3D9)
{
    const struct {
        int api;
        bool windowed;
        uint32_t interval;
        bool forced;
    } cases[] = {
        {9, true, 0, true},
        {9, true, 1, true},
        {9, true, 0x80000000u, false},
        {9, false, 0, false},
        // A windowed Direct3D 8 swap chain must keep the default interval.
        {8, true, 0, false},
        {8, false, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ForcesImmediateInterval(c.api, c.windowed, c.interval), c.forced)
            << c.api << " " << c.windowed << " " << c.interval;
}

TEST(BehaviourWords, NameEachFlagPresentInOrder)
{
    const BehaviourWords all = DescribeBehaviour(0x4 | 0x2 | 0x40 | 0x20);
    EXPECT_EQ(std::string(all.word[0]) + all.word[1] + all.word[2] + all.word[3], " MULTITHREADED FPU_PRESERVE HWVP SWVP");
    const BehaviourWords hw = DescribeBehaviour(0x142);
    EXPECT_EQ(std::string(hw.word[0]) + hw.word[1] + hw.word[2] + hw.word[3], " FPU_PRESERVE HWVP");
    const BehaviourWords none = DescribeBehaviour(0x10);
    EXPECT_EQ(std::string(none.word[0]) + none.word[1] + none.word[2] + none.word[3], "");
}

// The live mask is one process-wide value: each test sets what it reads.
TEST(ArtFixes, MaskBitsNamesAndBounds)
{
    SetArtFixMask(0x1FFBFF);
    EXPECT_TRUE(IsArtFixOn(0));
    EXPECT_FALSE(IsArtFixOn(10));
    EXPECT_TRUE(IsArtFixOn(20));
    EXPECT_FALSE(IsArtFixOn(21));
    EXPECT_FALSE(IsArtFixOn(24));
    EXPECT_FALSE(IsArtFixOn(-1));

    SetArtFix(24, 1);
    EXPECT_EQ(GetArtFixMask(), 0x1FFBFFu) << "bit 24 is no fix";
    SetArtFix(10, 1);
    SetArtFix(0, 0);
    EXPECT_EQ(GetArtFixMask(), 0x1FFFFEu);
    SetArtFix(21, 0x100);  // only the low byte counts
    EXPECT_FALSE(IsArtFixOn(21));
    SetArtFix(21, 0x101);
    EXPECT_TRUE(IsArtFixOn(21));

    SetArtFixMask(0xFFFFFFFFu);
    EXPECT_EQ(GetArtFixMask(), 0xFFFFFFu);

    EXPECT_STREQ(GetArtFixName(0), "sign_sets");
    EXPECT_STREQ(GetArtFixName(10), "dovan_card_music");
    EXPECT_STREQ(GetArtFixName(23), "vroomaloo_jingle");
    EXPECT_STREQ(GetArtFixName(24), "");
    EXPECT_STREQ(GetArtFixName(-1), "");
}

}  // namespace
