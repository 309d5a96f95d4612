// The blocking-call probe's rules: the prologues it hooks and the bytes it takes, the hot-patch
// space, the 400 us threshold in ticks and in microseconds, the wait and memory tables with their
// caps, the periodic table's order and zeroing, and its lines.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/block_probe_core.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pads a short opening with 0xC3 (ret) to sixteen bytes, so a check that reads past the listed
// bytes stays inside the buffer and meets no accidental match. The returned vector is a temporary:
// its data() pointer holds only until the end of the full expression that calls this.
Bytes Sixteen(Bytes head)
{
    head.resize(16, 0xC3);
    return head;
}

TEST(BlockProbePrologue, EachKnownShapeTakesItsBytesAndNothingElseIsHooked)
{
    struct Case {
        const char* name;
        Bytes code;
        int steal;
    };
    // A hook must move whole instructions, so each count is a sum of instruction lengths: push
    // ebp, mov ebp,esp and sub esp,imm8 are 1 + 2 + 3 = 6, and with imm32 1 + 2 + 6 = 9. No hooked
    // shape takes under 5 bytes, the size of a near jump. Zero means the shape is left unhooked;
    // several of those rows differ from a known one in a single byte, such as 0xE9 for 0xEC, which
    // turns mov ebp,esp into mov ebp,ecx.
    const Case cases[] = {
        {"mov edi,edi; push ebp; mov ebp,esp", {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10}, 5},
        {"push ebp; mov ebp,esp; sub esp,imm8", {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x20, 0x53}, 6},
        {"push imm8; mov eax,imm32", {0x6A, 0x10, 0xB8, 0x11, 0x22, 0x33, 0x44, 0xE8}, 7},
        {"push imm8; push imm32", {0x6A, 0x7F, 0x68, 0x44, 0x33, 0x22, 0x11, 0xE8}, 7},
        {"push ebp; mov ebp,esp; sub esp,imm32", {0x55, 0x8B, 0xEC, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00, 0x53}, 9},
        {"mov edi,edi; push ebp; mov ebp,ecx", {0x8B, 0xFF, 0x55, 0x8B, 0xE9}, 0},
        {"push ebp; mov ebp,esp; push ebx", {0x55, 0x8B, 0xEC, 0x53, 0x56}, 0},
        {"push imm8; mov ecx,imm32", {0x6A, 0x10, 0xB9, 0x11, 0x22, 0x33, 0x44}, 0},
        {"an import thunk", {0xFF, 0x25, 0x00, 0x10, 0x40, 0x00}, 0},
        {"Wine's kernel32 without a frame", {0x8B, 0x44, 0x24, 0x04, 0xC2, 0x04, 0x00}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BlockProbePrologueSteal(Sixteen(c.code).data()), c.steal);
    }
}

TEST(BlockProbePrologue, HotPatchSpaceIsFivePaddingBytesBeforeMovEdiEdi)
{
    // Both halves are needed for a hot patch: a near jump fills the five bytes before the entry,
    // and a two-byte short jump back to it replaces mov edi,edi.
    const Bytes movEdi = Sixteen({0x8B, 0xFF, 0x55, 0x8B, 0xEC});
    struct Case {
        const char* name;
        Bytes before;
        Bytes code;
        bool space;
    };
    // Each of the five bytes has to be padding by itself, nop or int3 in any mix. The two ret rows
    // put a foreign byte at either end, so a check that skips the first or the last byte fails.
    const Case cases[] = {
        {"five nops", Bytes(5, 0x90), movEdi, true},
        {"five int3", Bytes(5, 0xCC), movEdi, true},
        {"int3 and nops mixed", {0xCC, 0x90, 0xCC, 0x90, 0x90}, movEdi, true},
        {"the previous function's ret at the first byte", {0xC3, 0x90, 0x90, 0x90, 0x90}, movEdi, false},
        {"the previous function's ret right before", {0x90, 0x90, 0x90, 0x90, 0xC3}, movEdi, false},
        {"padding but no mov edi,edi", Bytes(5, 0xCC), Sixteen({0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsHotPatchSpace(c.before.data(), c.code.data()), c.space);
    }
}

TEST(BlockProbePrologue, AnImportThunkNamesItsSlot)
{
    uint32_t slot = 0;
    // FF 25 is an indirect jump through a 32-bit address. The operand is stored low byte first, so
    // 78 56 34 12 reads back as 0x12345678: the address of the import slot, not of the function it
    // points to.
    EXPECT_TRUE(IsImportThunk(Sixteen({0xFF, 0x25, 0x78, 0x56, 0x34, 0x12}).data(), &slot));
    EXPECT_EQ(slot, 0x12345678u);
    EXPECT_FALSE(IsImportThunk(Sixteen({0xFF, 0x15, 0x78, 0x56, 0x34, 0x12}).data(), &slot));  // a call, not a jump
    // E9 is a relative jump: the four bytes after its opcode are a distance, so there is no slot
    // to read.
    EXPECT_FALSE(IsImportThunk(Sixteen({0xE9, 0x25, 0x78, 0x56, 0x34, 0x12}).data(), &slot));
}

// 400 us at 3,579,545 ticks per second is 1431.8 ticks: 1431 ticks pass the threshold in ticks
// but are 399.77 us; 1432 ticks are 400.05 us.
TEST(BlockProbeThreshold, AWaitOf399UsIsDroppedAndOneOf400IsKept)
{
    struct Case {
        int64_t frequency, ticks;
        uint32_t us;
    };
    // A result of 0 means the wait is dropped. Kept waits are cut to whole microseconds: 1432
    // ticks at 3,579,545 Hz are 400.05 us and give 400, while 3999 ticks at 10 MHz are 399.9 us
    // and give 0.
    const Case cases[] = {
        {10000000, 3990, 0},       {10000000, 3999, 0},         {10000000, 4000, 400}, {10000000, 125000, 12500},
        {3579545, 1431, 0},        {3579545, 1432, 400},        {3579545, 0, 0},       {1000000, 400, 400},
        {1000000, 399, 0},         {10000000, 10000000, 1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz, " << c.ticks << " ticks");
        const int64_t threshold = BlockThresholdTicks(c.frequency);
        EXPECT_EQ(BlockWaitUs(c.ticks, threshold, c.frequency), c.us);
    }
    // The tick threshold is rounded down, so at this rate it lets through a wait just under 400
    // us. That is why the case of 1431 ticks also needs the check in microseconds.
    EXPECT_EQ(BlockThresholdTicks(3579545), 1431);
    EXPECT_EQ(BlockThresholdTicks(10000000), 4000);
}

// Named arrays rather than literals, since rows compare the name's address: a compiler may merge
// equal literals or keep them apart, but each array has one address of its own.
const char kSleepName[] = "Sleep";
const char kWaitName[] = "WaitForSingleObject";

TEST(BlockProbeSites, RowsAddUpPerNameAndCallSiteAndNewSitesStopAt64)
{
    static BlockSiteTable t{};
    // Calls with the same name and site share one row: 500 + 900 + 450 = 1850 us in total, with
    // 900 as the longest. The middle call is the longest, so a row that kept the first or the last
    // value as its maximum would fail.
    RecordBlockSite(t, kSleepName, 0x5F184B, 500);
    RecordBlockSite(t, kSleepName, 0x5F184B, 900);
    RecordBlockSite(t, kSleepName, 0x5F184B, 450);
    RecordBlockSite(t, kWaitName, 0x5F184B, 700);  // another name, the same site
    // The same text at another address is another name: rows are told apart by the text's identity.
    static const char otherSleep[] = "Sleep";
    RecordBlockSite(t, otherSleep, 0x5F184B, 401);
    ASSERT_EQ(t.used, 3);
    EXPECT_EQ(t.rows[0].count, 3u);
    EXPECT_EQ(t.rows[0].totalUs, 1850u);
    EXPECT_EQ(t.rows[0].maxUs, 900u);
    EXPECT_EQ(t.rows[1].api, kWaitName);
    EXPECT_EQ(t.rows[2].api, otherSleep);

    // Three rows are in use, so this adds 61 more. Every address is new and has to add a row; if
    // one did not, the loop would not end.
    for (uint32_t i = 0; t.used < kBlockSiteRows; ++i) RecordBlockSite(t, kSleepName, 0x401000 + i, 400);
    RecordBlockSite(t, kSleepName, 0x700000, 5000);  // the 65th site
    EXPECT_EQ(t.used, kBlockSiteRows);
    for (int i = 0; i < t.used; ++i) EXPECT_NE(t.rows[i].site, 0x700000u);
    // At 300 us this wait is below the threshold, yet it counts: the table adds up what it is
    // given, and the filtering belongs to BlockWaitUs. The total becomes 700 + 300 = 1000.
    RecordBlockSite(t, kWaitName, 0x5F184B, 300);  // a known site still counts
    EXPECT_EQ(t.rows[1].count, 2u);
    EXPECT_EQ(t.rows[1].totalUs, 1000u);
}

TEST(BlockProbeSites, MemoryRowsAreKeptPerKindSiteAndThreadInWholeKb)
{
    static const char commit[] = "commit";
    static const char release[] = "release";
    static VaSiteTable t{};
    // The key is kind, site and thread flag together. The first two calls share a row: 65536 bytes
    // are 64 KB and 1536 bytes give 1 more, so 65.
    RecordVaSite(t, commit, 0x401100, false, 65536);
    RecordVaSite(t, commit, 0x401100, false, 1536);  // 1 KB of it
    RecordVaSite(t, commit, 0x401100, true, 4096);   // the same site off the main thread
    RecordVaSite(t, release, 0x401100, false, 1023);  // under a KB: counted, 0 KB
    ASSERT_EQ(t.used, 3);
    EXPECT_EQ(t.rows[0].count, 2u);
    EXPECT_EQ(t.rows[0].kb, 65u);
    EXPECT_TRUE(t.rows[1].otherThread);
    EXPECT_EQ(t.rows[1].kb, 4u);
    EXPECT_EQ(t.rows[2].count, 1u);
    EXPECT_EQ(t.rows[2].kb, 0u);
    // Fills the table with new addresses, then offers one more site of 1 MB. A full table drops a
    // new site however large it is and replaces no existing row.
    for (uint32_t i = 0; t.used < kVaSiteRows; ++i) RecordVaSite(t, commit, 0x500000 + i, false, 4096);
    RecordVaSite(t, commit, 0x600000, false, 1 << 20);
    EXPECT_EQ(t.used, kVaSiteRows);
    for (int i = 0; i < t.used; ++i) EXPECT_NE(t.rows[i].site, 0x600000u);
}

TEST(BlockProbeReport, TheSixLargestTotalsComeFirstAndEveryRowIsZeroedButKept)
{
    static BlockSiteTable t{};
    // After the extra 8800 the order is 12000, 9201, 9000, 800, 700, 700. The totals 650 and 500
    // miss the six places, but their rows are zeroed like the others.
    const uint32_t totals[] = {500, 9000, 700, 700, 12000, 401, 800, 650};
    for (uint32_t i = 0; i < 8; ++i) RecordBlockSite(t, kSleepName, 0x401000 + i, totals[i]);
    RecordBlockSite(t, kSleepName, 0x401000 + 5, 8800);  // 401 + 8800 = 9201
    BlockSiteRow top[kBlockReportRows];
    // The caller supplies room for kBlockReportRows rows and gets back how many were filled. The
    // rows are copied out before the table is zeroed, so top still holds the figures checked
    // below.
    ASSERT_EQ(TakeTopBlockSites(t, top), 6);
    const uint32_t sites[] = {0x401004, 0x401005, 0x401001, 0x401006, 0x401002, 0x401003};  // 700 and 700: first seen first
    for (int i = 0; i < 6; ++i) EXPECT_EQ(top[i].site, sites[i]) << i;
    EXPECT_EQ(top[1].count, 2u);
    EXPECT_EQ(top[1].maxUs, 8800u);
    EXPECT_EQ(t.used, 8);
    for (int i = 0; i < t.used; ++i) {
        EXPECT_EQ(t.rows[i].count, 0u);
        EXPECT_EQ(t.rows[i].totalUs, 0u);
        EXPECT_EQ(t.rows[i].maxUs, 0u);
    }
    // Zeroed rows keep their name and site, so this call finds row 7 again instead of adding a
    // ninth. Its maximum is 450, not the 650 of the period before.
    RecordBlockSite(t, kSleepName, 0x401007, 450);
    EXPECT_EQ(t.used, 8);
    EXPECT_EQ(t.rows[7].count, 1u);
    EXPECT_EQ(t.rows[7].maxUs, 450u);

    static VaSiteTable va{};
    static const char commit[] = "commit";
    // Recorded in rising order, 10, 20 and 30 KB, so the report has to reverse them.
    for (uint32_t i = 0; i < 3; ++i) RecordVaSite(va, commit, 0x401000 + i, false, (i + 1) * 1024 * 10);
    VaSiteRow vaTop[kBlockReportRows];
    ASSERT_EQ(TakeTopVaSites(va, vaTop), 3);
    EXPECT_EQ(vaTop[0].kb, 30u);
    EXPECT_EQ(vaTop[2].kb, 10u);
    for (int i = 0; i < va.used; ++i) EXPECT_EQ(va.rows[i].kb + va.rows[i].count, 0u);
    // A second take still returns three rows, now all zero: the result counts the rows in use, not
    // the sites active since the last take.
    EXPECT_EQ(TakeTopVaSites(va, vaTop), 3);
    EXPECT_EQ(vaTop[0].kb, 0u);
}

TEST(BlockProbeLines, TheRowsCallSitesAndArmedLineReadAsTheyShould)
{
    char text[256];
    // The folder is cut off and the offset is the address less the module base, in hex: 0x5F184B -
    // 0x400000 = 0x1F184B. With no module, the bare address is written with eight digits.
    FormatBlockCallSite(text, sizeof text, "C:\\games\\Quorbell\\Quorbell.exe", 0x400000, 0x5F184B);
    EXPECT_STREQ(text, "Quorbell.exe+1F184B");
    FormatBlockCallSite(text, sizeof text, "binkw32.dll", 0x10000000, 0x10000010);
    EXPECT_STREQ(text, "binkw32.dll+10");
    FormatBlockCallSite(text, sizeof text, nullptr, 0, 0x00A1B2C3);
    EXPECT_STREQ(text, "00A1B2C3");

    // Initialised by position: name, site, count, total, maximum. The site printed is the text
    // passed in, so the address has to be turned into text beforehand.
    const BlockSiteRow row{kSleepName, 0x5F184B, 3, 1850, 900};
    FormatBlockSiteLine(text, sizeof text, row, "Quorbell.exe+1F184B");
    EXPECT_STREQ(text, "[block] Sleep                  from Quorbell.exe+1F184B          n=3     total=1850us max=900us");
    // By position: kind, site, other-thread flag, count, KB. Kinds are padded to one width, so
    // decommit with two spaces and commit with four put the call site in the same column.
    const VaSiteRow va{"decommit", 0x401100, true, 2, 640};
    FormatVaSiteLine(text, sizeof text, va, "Quorbell.exe+1100");
    EXPECT_STREQ(text, "[block] va decommit  Quorbell.exe+1100            n=2     640KB  (loader/other thread)");
    const VaSiteRow main{"commit", 0x401100, false, 1, 64};
    FormatVaSiteLine(text, sizeof text, main, "Quorbell.exe+1100");
    EXPECT_STREQ(text, "[block] va commit    Quorbell.exe+1100            n=1     64KB  (main thread)");

    // The braces clear every flag, so the two not set below, for ecs and msgwait, print as 0.
    BlockArmedFlags f{};
    f.sleep = f.wfso = f.wfmo = f.read = f.sleepEx = f.wfsoEx = true;
    FormatBlockArmedLine(text, sizeof text, f);
    EXPECT_STREQ(text, "[block] probe armed (main tid pending first frame), threshold 400 us (sleep=1 wfso=1 wfmo=1 ecs=0 "
                       "read=1 sleepex=1 wfsoex=1 msgwait=0)");
}

}  // namespace
