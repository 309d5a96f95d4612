// Respawning props' rules: the two lists and their limits, the match, the reading of the host's
// persistence value with its bounds, once per load, the reset, and the rotating signs' generator.
#include "gameplay/respawn_core.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Drives the respawn rules as plain functions working on state the caller owns, with no game
// running. Text goes through RespawnParseList into a RespawnTypeList, which the joining and
// matching calls then read. The prop tests skip the name match: they put the list number straight
// into a RespawnPropInput and pass it to RespawnPropCheck with a RespawnLoadState. That state
// carries over from call to call, so within a test the order of the checks is part of what is
// tested. The sign tests compare generator states with arithmetic written out beside them.
struct Noted {
    RespawnParseNote note;
    std::string name;
};

void Collect(void* context, RespawnParseNote note, const char* name, size_t length)
{
    // Copies exactly length characters, so no terminator is needed after the name. The copy also
    // outlives the parsed text: one test below parses a temporary string that is gone before the
    // notes are compared.
    static_cast<std::vector<Noted>*>(context)->push_back({note, std::string(name, length)});
}

// Both lists share one array, each entry tagged with its list number, so this filters by tag and
// keeps the stored order.
std::vector<std::string> Names(const RespawnTypeList& l, uint8_t which)
{
    std::vector<std::string> out;
    for (int i = 0; i < l.count; ++i)
        if (l.names[i].list == which) out.push_back(l.names[i].text);
    return out;
}

TEST(RespawnLists, NamesAreSplitAtBlanksTabsAndCommasFirstListFirst)
{
    RespawnTypeList l;
    std::vector<Noted> notes;
    // Runs of separators, and those at either end, yield no empty names. Each call appends to what
    // is already there, and a null or empty text adds nothing and raises no note.
    RespawnParseList(l, " a_Shape,b_Shape\t\tc_Shape ,, ", 1, Collect, &notes);
    RespawnParseList(l, "*_crate_Shape, *_vending_Shape", 2, Collect, &notes);
    RespawnParseList(l, nullptr, 2, Collect, &notes);
    RespawnParseList(l, "", 2, Collect, &notes);
    EXPECT_EQ(Names(l, 1), (std::vector<std::string>{"a_Shape", "b_Shape", "c_Shape"}));
    EXPECT_EQ(Names(l, 2), (std::vector<std::string>{"*_crate_Shape", "*_vending_Shape"}));
    ASSERT_EQ(l.count, 5);
    // Entries 0 to 2 came from the first list, so the second list starts at 3.
    EXPECT_STREQ(l.names[3].text, "*_crate_Shape");
    EXPECT_TRUE(notes.empty());
}

TEST(RespawnLists, ANameOf64CharactersIsSkippedAnd63IsKept)
{
    const std::string keep(63, 'k'), skip(64, 's'), longer(100, 'l');
    RespawnTypeList l;
    std::vector<Noted> notes;
    // A name that is too long costs only itself: parsing goes on, so "last" is still stored. The
    // note carries the whole rejected name, all 100 characters of it in the second case.
    RespawnParseList(l, (skip + " " + keep + "," + longer + " last").c_str(), 1, Collect, &notes);
    EXPECT_EQ(Names(l, 1), (std::vector<std::string>{keep, "last"}));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].note, RespawnParseNote::TooLong);
    EXPECT_EQ(notes[0].name, skip);
    EXPECT_EQ(notes[1].name, longer);
}

TEST(RespawnLists, The41stNameInAllEndsItsListAndTheSecondListGetsNone)
{
    std::string first;
    // n0 to n38 are 39 names, which leaves one free place for both lists together.
    for (int i = 0; i < 39; ++i) first += "n" + std::to_string(i) + " ";
    RespawnTypeList l;
    std::vector<Noted> notes;
    RespawnParseList(l, first.c_str(), 1, Collect, &notes);
    // "fortieth" takes the last place and "forty_first" is noted as Full. Parsing stops there, so
    // "forty_second" gets no note of its own.
    RespawnParseList(l, "fortieth forty_first forty_second", 2, Collect, &notes);
    // A later call on the full table gives its own note for the first name it cannot store.
    RespawnParseList(l, "more", 2, Collect, &notes);
    EXPECT_EQ(l.count, kRespawnMaxNames);
    EXPECT_EQ(Names(l, 2), (std::vector<std::string>{"fortieth"}));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].note, RespawnParseNote::Full);
    EXPECT_EQ(notes[0].name, "forty_first");
    EXPECT_EQ(notes[1].note, RespawnParseNote::Full);
    EXPECT_EQ(notes[1].name, "more");
}

TEST(RespawnLists, EachListJoinsItsOwnNamesOrSaysNone)
{
    RespawnTypeList l;
    RespawnParseList(l, "l1_lemonade_Shape", 1, nullptr, nullptr);
    RespawnParseList(l, "*_crate_Shape *_vending_Shape", 2, nullptr, nullptr);
    char out[128];
    RespawnJoinList(l, 1, out, sizeof out);
    EXPECT_STREQ(out, "l1_lemonade_Shape");
    RespawnJoinList(l, 2, out, sizeof out);
    EXPECT_STREQ(out, "*_crate_Shape, *_vending_Shape");
    // A fresh list must start with a count of 0, since nothing is parsed into it before the join.
    RespawnTypeList none;
    RespawnJoinList(none, 1, out, sizeof out);
    EXPECT_STREQ(out, "(none)");
    // Cut at a whole name when the buffer is short, never past it.
    char small[20];
    // The first name takes 13 characters plus the terminator and fits in 20 bytes. Both names with
    // the separator would need 31, so the second is dropped along with its comma.
    RespawnJoinList(l, 2, small, sizeof small);
    EXPECT_STREQ(small, "*_crate_Shape");
}

TEST(RespawnMatch, StarsMatchEndingsAnyCaseAndPlainNamesMatchWhole)
{
    // A leading star leaves the rest of the entry to be compared with the end of the type. In
    // "*_crate_Shape" the underscore belongs to that ending, so "_crate_Shape" matches with the
    // star standing for nothing, while "crate_Shape" does not. A star alone has an empty ending
    // and matches even the empty name.
    const struct {
        const char* entry;
        const char* type;
        bool matches;
    } kCases[] = {
        {"*_crate_Shape", "l1_crate_Shape", true},
        {"*_crate_Shape", "L7_CRATE_SHAPE", true},
        {"*_crate_Shape", "_crate_Shape", true},
        {"*_crate_Shape", "l1_crate_Shape2", false},
        {"*_crate_Shape", "l1_crate_Shape_b", false},
        {"*_crate_Shape", "crate_Shape", false},
        {"*", "anything_Shape", true},
        {"*", "", true},
        {"l1_lemonade_Shape", "l1_lemonade_Shape", true},
        {"l1_lemonade_Shape", "L1_Lemonade_shape", true},
        {"l1_lemonade_Shape", "l1_lemonade_Shape2", false},
        {"l1_lemonade_Shape", "x_l1_lemonade_Shape", false},
        {"l1_lemonade_Shape", "l1_lemonade", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(RespawnNameMatches(c.entry, c.type), c.matches) << c.entry << " / " << c.type;
}

TEST(RespawnMatch, TheFirstMatchingEntryNamesTheList)
{
    RespawnTypeList l;
    RespawnParseList(l, "l1_crate_Shape", 1, nullptr, nullptr);
    RespawnParseList(l, "*_crate_Shape", 2, nullptr, nullptr);
    // This type fits both entries. The exact one was stored first, so the answer is 1; a type that
    // fits no entry gives 0.
    EXPECT_EQ(RespawnFindType(l, "l1_crate_Shape"), 1);
    EXPECT_EQ(RespawnFindType(l, "l2_crate_Shape"), 2);
    EXPECT_EQ(RespawnFindType(l, "l2_vending_Shape"), 0);
}

// ---- the prop check

RespawnPropInput Smashed(uint8_t sector, uint8_t indexPlusOne)
{
    // Zeroing leaves requested false, so a reset in these tests comes from a change of level
    // unless a test asks for one.
    RespawnPropInput in{};
    in.value = 0xFFFFFFFE;  // AX 0xFFFE: negative, smashed in the save
    in.list = 1;
    in.listOn = true;
    in.level = 1;
    in.manager = true;
    in.managerSector = sector;
    // The table byte is the index plus 1: 5 means index 4, and 0 means there is no index.
    in.tableByte = indexPlusOne;
    in.sheet = true;
    return in;
}

TEST(RespawnCheck, TheHostsValueIsReadAsTheHostDerivesIt)
{
    // Only the low 16 bits decide: 0xFFFF is no persistence, any other negative value is smashed,
    // the rest is present. A present value splits into sector and index bytes, so 0x0507 is sector
    // 5, index 7. Sectors run from 0 to 81 and indexes from 0 to 127; outside them, sector and
    // index are reported as -1.
    const struct {
        const char* what;
        uint32_t value;
        uint8_t managerSector, tableByte;
        bool back;
        uint32_t result;
        int sector, index;
    } kCases[] = {
        // no persistence: untouched whatever the high half holds
        {"0xFFFF", 0x1234FFFF, 3, 4, false, 0x1234FFFF, -1, -1},
        // present: sector and index from the value itself, nothing to bring back
        {"present", 0x00000507, 9, 9, false, 0x00000507, 5, 7},
        {"present, high half set", 0xABCD0507, 9, 9, false, 0xABCD0507, 5, 7},
        // smashed: the manager's first byte, the table's byte minus 1
        {"smashed", 0x0000FF80, 12, 34, true, 12 * 256 + 33, 12, 33},
        {"smashed, first of its sector", 0xFFFFFFFE, 81, 1, true, 81 * 256, 81, 0},
        {"smashed, last index", 0xFFFFFFFE, 0, 128, true, 127, 0, 127},
        // out of bounds: the value as it came
        {"sector 82", 0xFFFFFFFE, 82, 1, false, 0xFFFFFFFE, -1, -1},
        {"index 128", 0xFFFFFFFE, 0, 129, false, 0xFFFFFFFE, -1, -1},
        {"table byte 0", 0xFFFFFFFE, 0, 0, false, 0xFFFFFFFE, -1, -1},
        {"present, sector 82", 0x00005200, 0, 0, false, 0x00005200, -1, -1},
        {"present, index 128", 0x00000080, 0, 0, false, 0x00000080, -1, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new state for each row, because two rows name sector 5, index 7 and an object noted by
        // one row must not affect the next.
        RespawnLoadState s;
        // The present rows get manager and table bytes that disagree with their value, so reading
        // the wrong source would show in the result.
        RespawnPropInput in = Smashed(c.managerSector, c.tableByte);
        in.value = c.value;
        const RespawnVerdict v = RespawnPropCheck(s, in);
        EXPECT_EQ(v.back, c.back);
        EXPECT_EQ(v.value, c.result);
        EXPECT_EQ(v.sector, c.sector);
        EXPECT_EQ(v.index, c.index);
    }
}

TEST(RespawnCheck, NothingComesBackWithoutItsListItsSwitchTheManagerOrTheSheet)
{
    // Each row takes one condition away from a prop that would otherwise come back, so every
    // condition is shown to be needed by itself.
    const struct {
        const char* what;
        void (*change)(RespawnPropInput&);
    } kCases[] = {
        {"not listed", [](RespawnPropInput& in) { in.list = 0; }},
        {"switch off", [](RespawnPropInput& in) { in.listOn = false; }},
        {"no persistence manager", [](RespawnPropInput& in) { in.manager = false; }},
        {"no character sheet", [](RespawnPropInput& in) { in.sheet = false; }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        RespawnLoadState s;
        RespawnPropInput in = Smashed(4, 5);
        c.change(in);
        const RespawnVerdict v = RespawnPropCheck(s, in);
        EXPECT_FALSE(v.back);
        EXPECT_EQ(v.value, 0xFFFFFFFEu);
    }
}

TEST(RespawnCheck, APropSeenTwiceInOneLoadComesBackOnlyTheFirstTime)
{
    RespawnLoadState s;
    EXPECT_TRUE(RespawnPropCheck(s, Smashed(4, 5)).back);
    EXPECT_FALSE(RespawnPropCheck(s, Smashed(4, 5)).back);
    // Its neighbours are their own objects.
    EXPECT_TRUE(RespawnPropCheck(s, Smashed(4, 6)).back);
    EXPECT_TRUE(RespawnPropCheck(s, Smashed(5, 5)).back);
    // A present object noted in this load, smashed afterwards, stays smashed until the next.
    RespawnPropInput present = Smashed(0, 0);
    // 7 * 256 + 9 is sector 7, index 9, the same object that Smashed(7, 10) derives from its table
    // byte. The zero manager bytes passed above play no part for a present value.
    present.value = 7 * 256 + 9;
    EXPECT_FALSE(RespawnPropCheck(s, present).back);
    EXPECT_FALSE(RespawnPropCheck(s, Smashed(7, 10)).back);
    // Switched off while seen: it is noted all the same, and stays smashed for this load.
    RespawnPropInput off = Smashed(8, 1);
    off.listOn = false;
    EXPECT_FALSE(RespawnPropCheck(s, off).back);
    EXPECT_FALSE(RespawnPropCheck(s, Smashed(8, 1)).back);
}

TEST(RespawnCheck, TheBitmapResetsOnARequestAndOnAnotherLevelButNotOnLevel0)
{
    RespawnLoadState s;
    RespawnPropInput in = Smashed(4, 5);
    EXPECT_TRUE(RespawnPropCheck(s, in).reset);  // level 1 after none
    EXPECT_EQ(s.loads, 1u);
    // The first check noted the object, so the same input no longer brings it back.
    EXPECT_FALSE(RespawnPropCheck(s, in).back);

    // the same level again, without a request: no reset
    const RespawnVerdict same = RespawnPropCheck(s, in);
    EXPECT_FALSE(same.reset);
    EXPECT_FALSE(same.back);
    // level 0 (no zone file known): no reset, the last level kept
    in.level = 0;
    EXPECT_FALSE(RespawnPropCheck(s, in).reset);
    EXPECT_EQ(s.lastLevel, 1);
    // a request resets whatever the level, and level 0 leaves the last level as it was
    in.requested = true;
    const RespawnVerdict asked = RespawnPropCheck(s, in);
    EXPECT_TRUE(asked.reset);
    // The reset clears what was noted before this prop is looked up, so it comes back in the same
    // call.
    EXPECT_TRUE(asked.back);
    EXPECT_EQ(s.lastLevel, 1);
    in.requested = false;
    in.level = 1;
    // Level 1 is still the last level kept, so passing through level 0 does not count as a change
    // of level.
    EXPECT_FALSE(RespawnPropCheck(s, in).reset);
    // another level
    in.level = 2;
    const RespawnVerdict other = RespawnPropCheck(s, in);
    EXPECT_TRUE(other.reset);
    EXPECT_TRUE(other.back);
    EXPECT_EQ(s.lastLevel, 2);
    // One count per reset: the first level, the request at level 0, and level 2.
    EXPECT_EQ(s.loads, 3u);
    // a value without persistence or of no list reaches no reset
    in.level = 3;
    in.value = 0xFFFF;
    EXPECT_FALSE(RespawnPropCheck(s, in).reset);
    in.value = 0xFFFE;
    in.list = 0;
    EXPECT_FALSE(RespawnPropCheck(s, in).reset);
    // Both checks above ended before the level was compared, so level 3 was not recorded.
    EXPECT_EQ(s.lastLevel, 2);
}

TEST(RespawnCheck, ThePresenceBitOfEachObject)
{
    // Each sector has 16 bytes, one bit per index, starting at 0x16C4. The byte is sector * 16 +
    // index / 8 and the bit is index % 8: for sector 12, index 33, that is 12 * 16 + 4 and bit 1,
    // mask 0x02.
    const struct {
        int sector, index;
        uint32_t offset;
        uint8_t mask;
    } kCases[] = {
        {0, 0, 0x16C4, 0x01}, {0, 7, 0x16C4, 0x80}, {0, 8, 0x16C5, 0x01},
        {1, 0, 0x16D4, 0x01}, {81, 127, 0x16C4 + 81 * 16 + 15, 0x80}, {12, 33, 0x16C4 + 12 * 16 + 4, 0x02},
    };
    for (const auto& c : kCases) {
        const RespawnPresenceBit b = RespawnPresence(c.sector, c.index);
        EXPECT_EQ(b.offset, c.offset) << c.sector << ":" << c.index;
        EXPECT_EQ(b.mask, c.mask) << c.sector << ":" << c.index;
    }
}

// ---- the signs

TEST(RespawnSigns, TheHostsSeedAndStep)
{
    // The seed's bits are dealt out alternately: x keeps those under 0x55555555 and y those under
    // 0xAAAAAAAA.
    RespawnSignState s = RespawnSignSeed(0x12345678);
    EXPECT_EQ(s.x, 0x10145450u);
    EXPECT_EQ(s.y, 0x02200228u);
    // one step, worked by hand: x = 0x5450 * 36969 + 0x1014, y = 0x0228 * 18000 + 0x0220
    RespawnSignStep(s);
    EXPECT_EQ(s.x, 0x5450u * 36969u + 0x1014u);
    EXPECT_EQ(s.y, 0x0228u * 18000u + 0x0220u);
    // the high half folds back in: x = 0xFFFF * 36969 + 0xFFFF
    RespawnSignState top{0xFFFFFFFF, 0xFFFFFFFF};
    RespawnSignStep(top);
    // This is the largest value a step can give, 65535 * 36970 = 2422828950, which still fits in
    // 32 bits.
    EXPECT_EQ(top.x, 0xFFFFu * 36969u + 0xFFFFu);
    EXPECT_EQ(top.y, 0xFFFFu * 18000u + 0xFFFFu);
}

TEST(RespawnSigns, TheClockMixAndTheReseed)
{
    // tick ^ (((pid << 9) ^ high) << 7) ^ low
    EXPECT_EQ(RespawnSignMix(0x11111111, 0x1234, 0x0000ABCD, 0x0F0F0F0F),
              0x11111111u ^ ((((0x1234u << 9) ^ 0xABCDu) << 7)) ^ 0x0F0F0F0Fu);
    // A mix of 0 is replaced by this constant. A zero seed would make x and y both 0, and a step
    // would leave them there for good.
    EXPECT_EQ(RespawnSignMix(0, 0, 0, 0), 0xFC7D2BA2u);
    // Here the tick and the low half cancel out, 5 ^ 5 = 0, so the replacement depends on the
    // result and not on the inputs being zero.
    EXPECT_EQ(RespawnSignMix(5, 0, 0, 5), 0xFC7D2BA2u);
    // A reseed is the masked split followed by two steps.
    const RespawnSignState r = RespawnSignReseed(0xFC7D2BA2);
    RespawnSignState want{0xFC7D2BA2u & 0x55555555u, 0xFC7D2BA2u & 0xAAAAAAAAu};
    RespawnSignStep(want);
    RespawnSignStep(want);
    EXPECT_EQ(r.x, want.x);
    EXPECT_EQ(r.y, want.y);
    // The expected state is built with the same step function, so this makes sure that stepping
    // changed x at all.
    EXPECT_NE(r.x, 0xFC7D2BA2u & 0x55555555u);
}

TEST(RespawnSigns, TheComparisonLeavesOutOnlyItsHoles)
{
    const uint8_t expected[] = {0x68, 0, 0, 0, 0, 0xB9, 0x80};
    // A 1 marks a byte that must be equal and a 0 marks a hole.
    const uint8_t mask[] = {1, 0, 0, 0, 0, 1, 1};
    const uint8_t any[] = {0x68, 1, 2, 3, 4, 0xB9, 0x80};
    const uint8_t other[] = {0x68, 1, 2, 3, 4, 0xB9, 0x81};
    EXPECT_TRUE(RespawnBytesMatch(any, expected, mask, sizeof any));
    EXPECT_FALSE(RespawnBytesMatch(other, expected, mask, sizeof other));
    // Without a mask there are no holes, so the four differing bytes in the middle now count.
    EXPECT_FALSE(RespawnBytesMatch(any, expected, nullptr, sizeof any));
}

}  // namespace
