// The shader fixes' rules: the tables as the host's materials are named, the search for the
// byte a parameter lives at, and the list of shaders that follow the menu.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "render/fixes/seamfix_core.h"

namespace {

// Pins the compiled-in material tables to fixed facts, then runs the key lookup, the byte search
// and the list of live switches on made-up numbers. The byte search compares two snapshots of the
// same bytes, taken before and after a value was set. The list merges entries that belong
// together, refuses new ones when full, and can change its order when a sweep drops some.
TEST(SeamFixTables, HoldEachMaterialOnceWithTheMajoritysValue)
{
    // A set drops repeats, so its size equals the table's count only if no name occurs twice.
    std::set<std::string> seam(std::begin(kSeamMaterials), std::end(kSeamMaterials));
    EXPECT_EQ(seam.size(), kSeamMaterialCount);
    std::set<std::string> conform;
    for (const ConformMaterial& m : kConformMaterials) conform.insert(m.name);
    EXPECT_EQ(conform.size(), kConformMaterialCount);
    EXPECT_STREQ(kConformMaterials[0].name, "fence_white_m");
    EXPECT_EQ(kConformMaterials[0].code, kShaderAlphaTest);
    EXPECT_EQ(kConformMaterials[0].value, 1);
    // Starts at 1 because row 0, checked above, is the one row with the alpha test code and value
    // 1.
    for (size_t i = 1; i < kConformMaterialCount; ++i) {
        EXPECT_EQ(kConformMaterials[i].code, kShaderBlendMode) << kConformMaterials[i].name;
        EXPECT_EQ(kConformMaterials[i].value, 0) << kConformMaterials[i].name;
    }
    // the codes are their four characters
    for (auto [code, text] : {std::pair{kShaderAlphaThreshold, "ACTH"}, {kShaderBlendMode, "BLMD"}, {kShaderAlphaTest, "ATST"}})
        EXPECT_EQ(memcmp(&code, text, 4), 0) << text;
}

TEST(SeamFixTables, FindsAKeyByItsRow)
{
    uint64_t keys[kConformMaterialCount];
    // Keys are stored in row order, so the index found is also the row in kConformMaterials.
    for (size_t i = 0; i < kConformMaterialCount; ++i) keys[i] = NameHash64(kConformMaterials[i].name);
    EXPECT_EQ(FindMaterialKey(keys, kConformMaterialCount, NameHash64("fence_white_m")), 0);
    // Ties the test to the table's order: a row inserted before this one changes the 33.
    EXPECT_EQ(FindMaterialKey(keys, kConformMaterialCount, NameHash64("flowersA_m")), 33);
    EXPECT_EQ(FindMaterialKey(keys, kConformMaterialCount, NameHash64("flowersa_m")), -1) << "names are case-sensitive";
    EXPECT_EQ(FindMaterialKey(keys, kConformMaterialCount, 0), -1);
}

// offset is the lowest matching byte, or -1, while candidates counts all matches, so an ambiguous
// result can be recognized.
struct ByteCase {
    const char* name;
    std::initializer_list<std::pair<int, int>> changes;  // offset, byte after
    int32_t value;
    int offset, candidates;
};

TEST(SwitchByte, IsTheFirstByteFromFourOnThatBecameTheValuesLowByte)
{
    const ByteCase cases[] = {
        {"one byte", {{0x20, 0}}, 0, 0x20, 1},
        {"low byte of a wide value", {{0x31, 0x34}}, 0x1234, 0x31, 1},
        {"two bytes, the first counts", {{0x90, 1}, {0x40, 1}}, 1, 0x40, 2},
        {"a byte that changed to something else", {{0x20, 7}}, 1, -1, 0},
        {"below offset 4 is the method table", {{2, 1}}, 1, -1, 0},
        {"the last byte", {{255, 1}}, 1, 255, 1},
        {"nothing changed", {}, 0, -1, 0},
    };
    for (const ByteCase& c : cases) {
        uint8_t before[kShaderBytesCompared], after[kShaderBytesCompared];
        // The filler runs from 0x80 to 0xBF and equals none of the bytes written by the cases, so
        // each listed change really alters its byte.
        for (size_t i = 0; i < kShaderBytesCompared; ++i) before[i] = static_cast<uint8_t>(0x80 | (i & 0x3F));
        before[0x20] = 1;  // blended as authored
        memcpy(after, before, sizeof after);
        for (auto [at, v] : c.changes) after[at] = static_cast<uint8_t>(v);
        const SwitchByte found = FindSwitchByte(before, after, c.value);
        // For 0x1234 the search looks for 0x34. With 0x90 and 0x40 both turned to 1, the lower
        // offset 0x40 is returned with 2 candidates, whatever the order of the changes.
        EXPECT_EQ(found.offset, c.offset) << c.name;
        EXPECT_EQ(found.candidates, c.candidates) << c.name;
    }
    // a byte already equal to the value is no candidate
    uint8_t same[kShaderBytesCompared] = {};
    EXPECT_EQ(FindSwitchByte(same, same, 0).offset, -1);
}

// Fills the fields that play no part in these tests with constants, so entries differ only in the
// arguments.
LiveSwitch Entry(uint32_t shader, uint32_t pddi, uint32_t code, int32_t fixed = 0)
{
    return {shader, pddi, 0x5F0000, 0x1234, code, fixed, 1};
}

TEST(LiveSwitchList, UpdatesAShaderOrPddiShaderOfTheSameCodeInPlaceAndRefusesPastItsCapacity)
{
    static LiveSwitchList list;  // large
    EXPECT_EQ(list.Remember(Entry(0x100000, 0x200000, kShaderBlendMode)), LiveSwitchList::Added::Appended);
    EXPECT_EQ(list.Remember(Entry(0x100000, 0x200000, kShaderAlphaTest)), LiveSwitchList::Added::Appended);
    EXPECT_EQ(list.Remember(Entry(0x100000, 0x300000, kShaderBlendMode, 5)), LiveSwitchList::Added::Updated) << "same shader";
    // Matches only because the update before it changed the first entry's pddi shader to 0x300000;
    // its own shader is new.
    EXPECT_EQ(list.Remember(Entry(0x110000, 0x300000, kShaderBlendMode, 6)), LiveSwitchList::Added::Updated) << "same pddiShader";
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(0).shader, 0x110000u);
    EXPECT_EQ(list.At(0).fixedValue, 6);
    // Starts at 2 for the two entries already held, and uses new addresses each time so that
    // nothing merges.
    for (uint32_t i = 2; i < LiveSwitchList::kCapacity; ++i)
        ASSERT_EQ(list.Remember(Entry(0x400000 + i, 0x800000 + i, kShaderAlphaTest)), LiveSwitchList::Added::Appended);
    EXPECT_EQ(list.Count(), LiveSwitchList::kCapacity);
    EXPECT_EQ(list.Remember(Entry(0x1000000, 0x2000000, kShaderAlphaTest)), LiveSwitchList::Added::Full);
    // The search for a known entry has to come before the capacity check, or a full list could no
    // longer be updated.
    EXPECT_EQ(list.Remember(Entry(0x110000, 0x300000, kShaderBlendMode, 0)), LiveSwitchList::Added::Updated)
        << "a known shader is still updated when full";
    EXPECT_EQ(list.Count(), LiveSwitchList::kCapacity);
}

TEST(LiveSwitchList, SweepMovesTheLastEntryIntoADroppedOnesPlaceAndVisitsIt)
{
    static LiveSwitchList list;
    for (uint32_t i = 1; i <= 5; ++i) list.Remember(Entry(0x100000 * i, 0x10000000 + i, kShaderAlphaTest));
    std::vector<uint32_t> visited;
    // drop the second and the last: the last moves into the second's place and is visited there
    const int dropped = list.Sweep([&](const LiveSwitch& e) {
        // Returning false drops the entry.
        visited.push_back(e.shader);
        return e.shader != 0x200000 && e.shader != 0x500000;
    });
    EXPECT_EQ(dropped, 2);
    // Dropping 0x200000 pulls 0x500000 into its place; dropping that pulls in 0x400000, which
    // stays, and 0x300000 follows. Entries do not keep their index across a sweep.
    EXPECT_EQ(visited, (std::vector<uint32_t>{0x100000, 0x200000, 0x500000, 0x400000, 0x300000}));
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(1).shader, 0x400000u);
    EXPECT_EQ(list.At(2).shader, 0x300000u);
    EXPECT_STREQ(EntriesSuffix(1), "y");
    EXPECT_STREQ(EntriesSuffix(0), "ies");
    EXPECT_STREQ(EntriesSuffix(2), "ies");
}

}  // namespace
