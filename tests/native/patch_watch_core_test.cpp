// The patch watch's rules: which writes touch the host image and what they are named, the one
// log budget and the session line's cap, the page table's 257th page, the wait for Hacks.dll
// on a clock the test turns (the 120 s give-up, once), the census's slot count and its lines.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/patch_watch_core.h"

namespace {

TEST(PatchWatchCore, WritesTouchTheImageFrom0x401000To0x7FFFFFAndTakeTheFirstRangeTheyOverlap)
{
    // Each row gives a write as start and length, so the bytes covered run from address up to, but
    // not including, address + size. A null name means the write would not be named at all; "exe"
    // is the fallback that appears only when all image writes are watched.
    const struct {
        uint32_t address, size;
        bool touches;
        const char* name;     // without patch_watch_all
        const char* nameAll;  // with it
    } cases[] = {
        {0x400FFF, 1, false, nullptr, nullptr},  // ends at 0x401000: below the image
        {0x400FFF, 2, true, nullptr, "exe"},     // its last byte is the image's first
        {0x401000, 4, true, nullptr, "exe"},
        {0x7FFFFF, 1, true, nullptr, "exe"},
        {0x800000, 4, false, nullptr, nullptr},
        {0x3FF000, 0x1000000, true, "TrafficManager pool", "TrafficManager pool"},  // over the whole image
        {0xFFFFFFF0, 0x20, false, nullptr, nullptr},  // its end wraps: no touch
        {0x4FF800, 1, true, "TrafficManager pool", "TrafficManager pool"},
        {0x5013FF, 1, true, "TrafficManager pool", "TrafficManager pool"},
        {0x501400, 1, true, nullptr, "exe"},  // the pool's end is not in it
        {0x4FF7FC, 4, true, nullptr, "exe"},  // ends where the pool begins
        {0x4FF7FC, 5, true, "TrafficManager pool", "TrafficManager pool"},
        {0x4D9E00, 2, true, "VehicleCentral ring", "VehicleCentral ring"},
        {0x4DBBFF, 1, true, "VehicleCentral ring", "VehicleCentral ring"},
        {0x502000, 8, true, "PedestrianManager", "PedestrianManager"},
        {0x5041FF, 1, true, "PedestrianManager", "PedestrianManager"},
        {0x4FC000, 1, true, "CharacterManager", "CharacterManager"},
        {0x4FDFFF, 1, true, "CharacterManager", "CharacterManager"},
        {0x4FE000, 1, true, nullptr, "exe"},
        // Over two ranges: the first of the table's order.
        {0x4FDFF0, 0x3000, true, "TrafficManager pool", "TrafficManager pool"},
        {0x4FFFF0, 0x3000, true, "TrafficManager pool", "TrafficManager pool"},
    };
    // The last two rows show that table order, not address order, picks the name. 0x4FDFF0 +
    // 0x3000 ends at 0x500FF0 and covers the end of CharacterManager as well as part of the pool,
    // yet the pool wins although it lies higher.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " +" << c.size);
        EXPECT_EQ(TouchesHostImage(c.address, c.size), c.touches);
        const char* name = GetWatchedRangeName(c.address, c.size, false);
        const char* nameAll = GetWatchedRangeName(c.address, c.size, true);
        // A null name becomes "(none)" first, because building a std::string from null is
        // undefined. Comparing strings also compares the text rather than the pointers.
        EXPECT_EQ(std::string(name ? name : "(none)"), std::string(c.name ? c.name : "(none)"));
        EXPECT_EQ(std::string(nameAll ? nameAll : "(none)"), std::string(c.nameAll ? c.nameAll : "(none)"));
    }
}

TEST(PatchWatchCore, TheCallerIsItsOffsetInHacksAndBytesShowAtMost12)
{
    // The module is the half-open range from base to end: 0x10001234 - 0x10000000 gives 0x1234,
    // while the end address itself is already outside. Outside is reported as 0xFFFFFFFF because 0
    // is a valid offset, that of the base.
    EXPECT_EQ(HacksCallerOffset(0x10001234, 0x10000000, 0x10096000), 0x1234u);
    EXPECT_EQ(HacksCallerOffset(0x10000000, 0x10000000, 0x10096000), 0u);
    EXPECT_EQ(HacksCallerOffset(0x10096000, 0x10000000, 0x10096000), 0xFFFFFFFFu);
    EXPECT_EQ(HacksCallerOffset(0x0FFFFFFF, 0x10000000, 0x10096000), 0xFFFFFFFFu);
    EXPECT_EQ(HacksCallerOffset(0x401000, 0, 0), 0xFFFFFFFFu) << "not attached: outside";

    uint8_t bytes[16];
    // Sixteen different bytes, A0 to AF, make the cut visible: the text must stop after AB, the
    // twelfth.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    char out[64];
    FormatPatchBytes(out, sizeof out, bytes, 16, true);
    EXPECT_STREQ(out, "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB ");
    FormatPatchBytes(out, sizeof out, bytes, 2, true);
    EXPECT_STREQ(out, "A0 A1 ");
    // With the readable flag false the bytes are not shown, even though a valid pointer and length
    // are passed.
    FormatPatchBytes(out, sizeof out, bytes, 2, false);
    EXPECT_STREQ(out, "(unreadable)");
    char small[8];
    // Each byte takes three characters, two digits and a space. Two bytes and the terminator need
    // 7 of the 8 places; a third byte would need 10, so it is dropped whole instead of leaving
    // half a number.
    FormatPatchBytes(small, sizeof small, bytes, 12, true);
    EXPECT_STREQ(small, "A0 A1 ") << "cut whole in a small buffer";
}

TEST(PatchWatchCore, EveryRequestCountsAndTheSessionLineSaysCappedPastTheBudget)
{
    EXPECT_EQ(PatchBudgetFor(false), 400);
    EXPECT_EQ(PatchBudgetFor(true), 3000);
    // The budget is inclusive: request 400 of 400 is still logged and 401 is the first one
    // refused.
    EXPECT_TRUE(WithinPatchBudget(400, 400));
    EXPECT_FALSE(WithinPatchBudget(401, 400));
    const struct {
        long asked, budget;
        const char* tail;
    } cases[] = {
        {0, 400, "0 line(s) logged."},
        {400, 400, "400 line(s) logged."},
        {401, 400, "400 line(s) logged (capped)."},
        {2999, 3000, "2999 line(s) logged."},
        {5000, 3000, "3000 line(s) logged (capped)."},
    };
    for (const auto& c : cases) {
        char line[400];
        // The last count is the number of lines asked for, not written. The line prints the
        // smaller of that and the budget, so 5000 asked against 3000 reads as 3000 (capped). The
        // other four counts differ from each other, so two swapped figures would show.
        FormatPatchSessionLine(line, sizeof line, PatchCounts{7, 5, 3, 2, c.asked}, c.budget);
        EXPECT_EQ(std::string(line),
                  std::string("[patchwatch] session: launcher calls touching the exe - VirtualProtect 7, WriteProcessMemory "
                              "5, FlushInstructionCache 3; 2 touched a watched range (traffic pool / vehicle ring); ") +
                      c.tail);
    }
}

TEST(PatchWatchCore, The257thDistinctPageOnlyRaisesTheOverflow)
{
    static PatchPageTable table;
    // A static table keeps its contents when the test is repeated in one process, so it is emptied
    // before use.
    table = PatchPageTable{};
    // The address moves i bytes into page i, so the table has to round down to the page start: i =
    // 1 passes 0x402001 and must be stored as 0x402000. The last page filled here is 0x500000.
    for (uint32_t i = 0; i < 256; ++i) NotePatchPageIn(table, 0x401000 + i * 0x1000 + (i & 0xFFF));
    NotePatchPageIn(table, 0x401FFF);  // the first page again
    EXPECT_EQ(table.used, 256);
    EXPECT_EQ(table.touches[0], 2);
    EXPECT_EQ(table.page[1], 0x402000u);
    NotePatchPageIn(table, 0x501000);  // the 257th
    // A second touch on the same page that did not fit raises the overflow again, so the figure
    // counts touches and not distinct pages.
    NotePatchPageIn(table, 0x501004);
    EXPECT_EQ(table.used, 256);
    EXPECT_EQ(table.overflow, 2);

    const std::vector<std::string> lines = PatchPageLines(table);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "[patchwatch]   2 more touch(es) on pages beyond the 256-page table.");
    // Every row once, in order, each line ended once it passed 780 characters of rows.
    std::string rows;
    const std::string head = "[patchwatch]   pages: ";
    // A row such as "00401000 x2  " is 13 characters. Sixty rows make exactly 780, which is not
    // yet past the mark, so a line closes at 61 rows with 793. The 256 rows thus fill four lines
    // and leave 12 rows for a fifth. The loop stops before the last line, which holds the overflow
    // text.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        // The prefix is asserted before it is cut off, since substr throws when the line is
        // shorter than the head.
        ASSERT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
        const std::string text = lines[i].substr(head.size());
        // The last line of rows is exempt from the lower limit, as it holds whatever is left over.
        if (i + 2 < lines.size()) {
            EXPECT_GT(text.size(), 780u);
        }
        EXPECT_LE(text.size(), 780u + 16u) << "one row past the mark at most";
        rows += text;
    }
    std::string want = "00401000 x2  ";
    for (uint32_t i = 1; i < 256; ++i) {
        char row[32];
        snprintf(row, sizeof row, "%08X x1  ", 0x401000 + i * 0x1000);
        want += row;
    }
    EXPECT_EQ(rows, want);

    PatchPageTable empty{};
    EXPECT_EQ(PatchPageLines(empty), std::vector<std::string>{});
}

// The tick's clock is the test's: a look every 250 ms, the give-up once more than 119,999 ms
// have passed since the first look, and never again after.
TEST(PatchWatchCore, WithoutHacksTheWatchGivesUpOnceAfter120SecondsOfTheClockItIsGiven)
{
    // The three starts are an ordinary tick, tick 0, and one 4096 ms before the 32-bit counter
    // wraps. Elapsed time must come from unsigned subtraction, which stays right across the wrap.
    for (uint32_t start : {5000u, 0u, 0xFFFFF000u}) {
        SCOPED_TRACE(start);
        PatchAttachState s;
        const uint32_t first = start ? start : 1;  // a look at tick 0 is kept as 1
        ASSERT_TRUE(PatchLookDue(s, start));
        EXPECT_EQ(PatchLookAt(s, start, false), PatchLook::kWait);
        EXPECT_FALSE(PatchLookDue(s, start + 249));
        int giveUps = 0;
        uint32_t gaveUpAt = 0;
        // The loop runs 10 seconds past the limit so that a second give-up would be counted.
        for (uint32_t t = start + 250; t - start <= 130000; t += 250) {
            // Until the state settles, a look must be due at every 250 ms step. Afterwards none
            // may be due, or the look would answer something other than kWait and fail below.
            ASSERT_TRUE(PatchLookDue(s, t) || s.settled);
            if (!PatchLookDue(s, t)) continue;
            const PatchLook look = PatchLookAt(s, t, false);
            if (look == PatchLook::kGiveUp) {
                ++giveUps;
                gaveUpAt = t;
            } else {
                EXPECT_EQ(look, PatchLook::kWait);
            }
        }
        EXPECT_EQ(giveUps, 1);
        // The first look kept as 1 at tick 0: 120,000 ms later is only 119,999 ms after it.
        EXPECT_EQ(gaveUpAt - first, start ? 120000u : 120249u) << "the first look more than 119,999 ms back";
        EXPECT_TRUE(s.settled);
        EXPECT_EQ(PatchLookAt(s, gaveUpAt + 1000, true), PatchLook::kNothing) << "given up stays given up";
    }
    // 119,999 ms after the first look it still waits; the next look gives up.
    PatchAttachState s;
    EXPECT_EQ(PatchLookAt(s, 1000, false), PatchLook::kWait);
    EXPECT_EQ(PatchLookAt(s, 1000 + 119999, false), PatchLook::kWait);
    // Only the time since the first look counts, not the number of looks: this state gives up on
    // its third one.
    EXPECT_EQ(PatchLookAt(s, 1000 + 120000, false), PatchLook::kGiveUp);
    // Found late: attached, once.
    PatchAttachState late;
    EXPECT_EQ(PatchLookAt(late, 10, false), PatchLook::kWait);
    EXPECT_EQ(PatchLookAt(late, 60000, true), PatchLook::kAttach);
    EXPECT_FALSE(PatchLookDue(late, 70000));
    EXPECT_EQ(PatchLookAt(late, 70000, true), PatchLook::kNothing);
}

TEST(PatchWatchCore, TheCensusCountsNonNullSlotsAndItsLinesNameAFullTableAndAnAddFromHacks)
{
    uint32_t slots[kCharacterSlots] = {};
    EXPECT_EQ(CountUsedCharacterSlots(slots), 0);
    // The used slots are the first, the last and one between, so a count that stopped at the first
    // hole would give 1. The value 0x80000000 would be negative as a signed number and must still
    // count.
    slots[0] = 0x01234560;
    slots[63] = 1;
    slots[20] = 0x80000000;
    EXPECT_EQ(CountUsedCharacterSlots(slots), 3) << "any non-null pointer, holes between them";
    EXPECT_EQ(kCharacterNearFull, 52);

    char line[300];
    FormatCharacterAddLine(line, sizeof line, 53, 52, 3, 0x01A2B3C0, 0x005F1234, 0x004FD012, false);
    EXPECT_STREQ(line, "[chartable] add #53: 52/64 slots already used, type 3, character 01A2B3C0 (vtable 005F1234), called "
                       "from 004FD012.");
    FormatCharacterAddLine(line, sizeof line, 65, 64, 0, 0x10, 0, 0x10001234, true);
    EXPECT_STREQ(line, "[chartable] add #65: 64/64 slots already used - TABLE FULL, this add writes past the end, type 0, "
                       "character 00000010 (vtable 00000000), called from 10001234 (inside Hacks.dll).");
    // The figures fit 65 adds with no removal. The slots used before each add run from 0 to 64;
    // the 13 values from 52 to 64 are within 12 of full, and only the last finds all 64 taken.
    FormatCharacterSessionLine(line, sizeof line, 65, 64, 13, 1);
    EXPECT_STREQ(line, "[chartable] session: 65 character add(s), peak 64/64 slots, 13 add(s) within 12 of full, 1 with "
                       "the table FULL.");
}

TEST(PatchWatchCore, TheWatchLinesCarryAddressSizeCallerRangeAndBytes)
{
    char line[400];
    // The new protection is passed before the old one and printed in that order. Addresses and
    // protections are padded to eight digits; the caller's offset is not.
    FormatPatchVirtualProtectLine(line, sizeof line, 0x4FF900, 4, 0x40, 0x20, 0x1A2B, "TrafficManager pool", "CC CC ");
    EXPECT_STREQ(line, "[patchwatch] VirtualProtect 004FF900 +4 -> 00000040 (was 00000020) from Hacks+1A2B "
                       "[TrafficManager pool] bytes now: CC CC ");
    // 0xFFFFFFFF is what HacksCallerOffset answers for a caller outside the module, and it is
    // printed as it stands. The byte texts bring their own trailing space, so the arrow needs none
    // before it and the line ends in one.
    FormatPatchWriteLine(line, sizeof line, 0x4D9E00, 2, 0xFFFFFFFF, "VehicleCentral ring", "90 90 ", "33 C0 ");
    EXPECT_STREQ(line, "[patchwatch] WriteProcessMemory 004D9E00 +2 from Hacks+FFFFFFFF [VehicleCentral ring]: 90 90 -> "
                       "33 C0 ");
    FormatPatchFlushLine(line, sizeof line, 0x502000, 1, 0x10, "exe", "C3 ");
    EXPECT_STREQ(line, "[patchwatch] FlushInstructionCache 00502000 +1 from Hacks+10 [exe] bytes: C3 ");
    FormatPatchAttachLine(line, sizeof line, 0x10000000, true);
    EXPECT_STREQ(line, "[patchwatch] ON: Hacks.dll (base 10000000) VirtualProtect/WriteProcessMemory/FlushInstructionCache "
                       "imports redirected. Observe only - every call goes to Windows unchanged.");
    FormatPatchAttachLine(line, sizeof line, 0x10000000, false);
    EXPECT_STREQ(line, "[patchwatch] PARTIAL: Hacks.dll (base 10000000) VirtualProtect/WriteProcessMemory/"
                       "FlushInstructionCache imports could not all be redirected. Observe only - every call goes to "
                       "Windows unchanged.");
}

}  // namespace
