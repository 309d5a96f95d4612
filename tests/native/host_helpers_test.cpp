// The ground's small helpers that every feature shares: which host pointers may be followed,
// the bytes of a relative call or jump, and names compared without regard to case.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/name_compare.h"
#include "core/plausible.h"
#include "core/rel32.h"

namespace {

TEST(PlausibleHostPointers, EachRangeTakesItsOwnBoundsAndNothingBeyond)
{
    const struct {
        uintptr_t address;
        bool hostPointer, aboveImageBase, inImage;
    } cases[] = {
        {0x00000000, false, false, false}, {0x0000FFFF, false, false, false}, {0x00010000, true, false, false},
        {0x003FFFFF, true, false, false},  {0x00400000, true, true, true},    {0x0060832C, true, true, true},
        {0x007FFFFF, true, true, true},    {0x00800000, true, true, false},   {0x6F1C5580, true, true, false},   {0x7FFE1234, true, true, false},
        {0xFFFDFFFF, true, true, false},   {0xFFFE0000, false, false, false}, {0xFFFFFFFF, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(IsPlausibleHostPointer(c.address), c.hostPointer);
        EXPECT_EQ(IsPlausibleAboveImageBase(c.address), c.aboveImageBase);
        EXPECT_EQ(IsInHostImage(c.address), c.inImage);
    }
}

std::vector<uint8_t> Rel32(uint8_t opcode, uintptr_t at, uintptr_t to)
{
    std::vector<uint8_t> out(kRel32Bytes);
    PutRel32(out.data(), opcode, at, to);
    return out;
}

TEST(Rel32, TheDisplacementCountsFromTheEndOfTheFiveBytes)
{
    // the host's own call of its random-number function at 0x502380, as the game ships it
    EXPECT_EQ(Rel32(kCallRel32, 0x502380, 0x5C7B4A), (std::vector<uint8_t>{0xE8, 0xC5, 0x57, 0x0C, 0x00}));
    // a jump back down, and one to the very next instruction
    EXPECT_EQ(Rel32(kJumpRel32, 0x4DD410, 0x401000), (std::vector<uint8_t>{0xE9, 0xEB, 0x3B, 0xF2, 0xFF}));
    EXPECT_EQ(Rel32(kJumpRel32, 0x5034E0, 0x5034E5), (std::vector<uint8_t>{0xE9, 0x00, 0x00, 0x00, 0x00}));
    // from low host code to a detour high in the address space, and back across the wrap
    EXPECT_EQ(Rel32(kJumpRel32, 0x00401000, 0x7FFE0000), (std::vector<uint8_t>{0xE9, 0xFB, 0xEF, 0xBD, 0x7F}));
    EXPECT_EQ(Rel32(kJumpRel32, 0xFFFF0000, 0x00001000), (std::vector<uint8_t>{0xE9, 0xFB, 0x0F, 0x01, 0x00}));
}

TEST(Rel32, AFunctionIsTakenByItsAddress)
{
    static const uint8_t target[1] = {0xC3};
    uint8_t out[kRel32Bytes];
    PutRel32(out, kCallRel32, 0x1000, target);
    uint32_t displacement;
    memcpy(&displacement, out + 1, 4);
    EXPECT_EQ(out[0], kCallRel32);
    EXPECT_EQ(static_cast<uint32_t>(0x1000 + kRel32Bytes + displacement), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target)));
}

TEST(NameCompare, LettersMatchWhateverTheirCaseAndNothingElseDoes)
{
    const struct {
        const char *a, *b;
        size_t max;
        bool same;
    } cases[] = {
        {"tree_oak", "TREE_OAK", SIZE_MAX, true},
        {"Npd_Bart", "npd_bart", SIZE_MAX, true},
        {"", "", SIZE_MAX, true},
        {"abc", "abd", SIZE_MAX, false},
        {"abc", "abcd", SIZE_MAX, false},
        {"abcd", "abc", SIZE_MAX, false},
        {"[x]", "{x}", SIZE_MAX, false},     // 5B/7B: one bit apart, but no letters
        {"a@b", "a`b", SIZE_MAX, false},     // 40/60 likewise
        {"\xC4rger", "\xE4rger", SIZE_MAX, false},  // no locale's idea of a letter
        {"class:Tree", "CLASS:", 6, true},  // a prefix
        {"abcX", "abcY", 3, true},
        {"ab", "abc", 3, false},             // one ends within the first three
        {"abc", "abc", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b << " / " << c.max);
        EXPECT_EQ(SameNameNoCase(c.a, c.b, c.max), c.same);
        EXPECT_EQ(SameNameNoCase(c.b, c.a, c.max), c.same);
    }
}

}  // namespace
