// The phone-mission car variants: which locator takes which model, which load is the phone
// cars', and the renamed argument arrays.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/rel32.h"
#include "gameplay/cellcars_core.h"

namespace {

// The result is the locator's number less one, so "m7_cellstart3" gives 2, and -1 stands for every
// name that selects no variant.
TEST(CellSpawnVariant, ReadsTheLocatorsNumber)
{
    struct Case {
        const char* locator;
        int variant;
    };
    const Case cases[] = {
        {"m7_cellstart1", 0}, {"m7_cellstart2", 1}, {"m7_cellstart3", 2}, {"m7_cellstart4", 3},
        {"m7_cellstart5", -1},   // outside 1..4 it stays cCellA
        {"m7_cellstart0", -1},   {"m7_cellstart-2", -1},
        {"m7_cellstart", -1},    // no number
        {"m7_cellstartx2", -1},  // not the pattern
        {"M7_CELLSTART2", -1},   // the pattern's letters as the host reads them
        {"m6_cellstart2", -1},   {"", -1},
        {"m7_cellstart3b", 2},   // what follows the one number is not read
    };
    for (const Case& c : cases) EXPECT_EQ(CellSpawnVariant(c.locator), c.variant) << c.locator;
    // A null locator gives the same -1 as a name that does not match.
    EXPECT_EQ(CellSpawnVariant(nullptr), -1);
}

TEST(CellIsFirstModelLoad, IsFourArgumentsOfCCellAForTheAi)
{
    struct Case {
        std::vector<const char*> args;
        bool load;
    };
    // The second row passes with "x" as its file, so the path takes no part in the decision; the
    // model and the "AI" word match in either case.
    const Case cases[] = {
        {{"LoadDisposableCar", "art\\cars\\cCellA.p3d", "cCellA", "AI"}, true},
        {{"LoadDisposableCar", "x", "CCELLA", "ai"}, true},
        {{"LoadDisposableCar", "x", "cCellB", "AI"}, false},
        {{"LoadDisposableCar", "x", "cCellA", "OTHER"}, false},
        {{"LoadDisposableCar", "x", "cCellA", "AI", "extra"}, false},
        {{"LoadDisposableCar", "x", "cCellA"}, false},
    };
    for (const Case& c : cases) {
        // Reading args[2] needs at least three arguments in each row; a shorter row added here
        // would read past its vector.
        SCOPED_TRACE(std::to_string(c.args.size()) + " " + c.args[2]);
        EXPECT_EQ(CellIsFirstModelLoad(static_cast<int>(c.args.size()), c.args.data()), c.load);
    }
    EXPECT_TRUE(CellIsFirstModel("ccella"));
    // The whole name has to match, not just its first letters.
    EXPECT_FALSE(CellIsFirstModel("cCellA2"));
    EXPECT_FALSE(CellIsFirstModel(nullptr));
}

TEST(CellRenamedArgs, CopiesExactlyTheCountWithTheVariantsName)
{
    std::vector<std::string> words;
    std::vector<const char*> args;
    for (int i = 0; i < 70; ++i) words.push_back("a" + std::to_string(i));
    // The pointers are taken only once words is complete, because a later push_back could move the
    // strings and leave them dangling.
    for (const std::string& w : words) args.push_back(w.c_str());
    for (int count = 1; count <= 64; ++count) {
        SCOPED_TRACE(count);
        const char* out[kCellArgsMax];
        // Every slot gets a marker first, so a write beyond the returned entries shows up in the
        // last loop.
        for (const char*& p : out) p = "untouched";
        const int entries = CellRenamedArgs(args.data(), count, 2, out);
        if (count < 2) {
            EXPECT_EQ(entries, 0) << "a command without a vehicle is not renamed";
            continue;
        }
        // Short commands are padded to eight entries: count 3 returns 8, with slots 3 to 7 empty,
        // while count 9 returns 9. The assert stops the test before a wrong count is used as a
        // loop bound.
        ASSERT_EQ(entries, count > 8 ? count : 8);
        EXPECT_STREQ(out[0], "a0");
        EXPECT_STREQ(out[1], "cCellC");
        // This compares addresses, not text: the caller's own pointers are passed on, so they must
        // outlive the renamed array.
        for (int i = 2; i < count; ++i) EXPECT_EQ(out[i], args[static_cast<size_t>(i)]) << i;
        for (int i = count; i < entries; ++i) EXPECT_STREQ(out[i], "") << i;
        for (int i = entries; i < kCellArgsMax; ++i) EXPECT_STREQ(out[i], "untouched") << "nothing past the entries";
    }
    const char* out[kCellArgsMax];
    EXPECT_EQ(CellRenamedArgs(args.data(), 65, 1, out), 0) << "above 64 the command runs as scripted";
    // Variants run from 0 to 3, so 4 is refused although the count is fine.
    EXPECT_EQ(CellRenamedArgs(args.data(), 4, 4, out), 0) << "no fifth model";
}

TEST(CellHooksInPlace, CountsTheJumpsToTheirDetours)
{
    const uint32_t sites[3] = {0x451940, 0x452B00, 0x453650};
    const uint32_t detours[3] = {0x10001000, 0x10002000, 0x10003000};
    uint8_t heads[3][5];
    // A rel32 jump stores its target relative to the end of its five bytes, so the first head
    // holds 0x10001000 - 0x451945 = 0x0FBAF6BB.
    for (int i = 0; i < 3; ++i) PutRel32(heads[i], kJumpRel32, sites[i], detours[i]);
    EXPECT_EQ(CellHooksInPlace(heads, sites, detours, 3), 3);
    PutRel32(heads[1], kJumpRel32, sites[1], 0x20000000);  // re-jumped by another patch
    EXPECT_EQ(CellHooksInPlace(heads, sites, detours, 3), 2);
    // The target is still right and only the opcode differs; head 1 stays redirected, which leaves
    // head 0 alone to be counted.
    PutRel32(heads[2], kCallRel32, sites[2], detours[2]);  // a call is not our jump
    EXPECT_EQ(CellHooksInPlace(heads, sites, detours, 3), 1);
}

}  // namespace
