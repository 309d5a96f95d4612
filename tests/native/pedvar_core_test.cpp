// Pedestrian variety's rules: the slot lift's twenty sites and the two forms of
// UnregisterAllModels, the slot-count clamps, the residency rule, traits, the zone-row match, the
// widening's target, exclusions and shuffle.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population/characters_core.h"
#include "population/pedvar_core.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The site list as the host's instructions read, with N, G and C in braces: {N} a byte,
// {N4} {G} {G+1B0} {G+4} {G-720} {C} 32-bit little-endian.
struct SiteText {
    uint32_t address;
    const char* retail;
    // Placeholders stand where the built bytes depend on the call. Both texts must come to the
    // same number of bytes, so a shorter replacement is filled up with 90.
    const char* lifted;
};
// Compared with the built list index by index, so the order matters and does not follow the
// addresses: 0x503244 stands after 0x5036C2. The jump test below also reaches into entries 15 and
// 16 by position.
const SiteText kExpected[kSlotLiftSites] = {
    {0x5024E6, "81 C6 D0 08 00 00", "BE {G+1B0} 90"},
    {0x502D8B, "B9 0A 00 00 00", "B9 {N4}"},
    {0x502D9F, "89 B5 1C 07 00 00", "89 35 {C}"},
    {0x502DA5, "8D BD 20 07 00 00", "BF {G} 90"},
    {0x503586, "83 BB 1C 07 00 00 0A", "83 3D {C} {N}"},
    {0x503672, "8B 83 1C 07 00 00", "A1 {C} 90"},
    {0x50367B, "89 83 1C 07 00 00", "A3 {C} 90"},
    {0x5036A0, "8B 91 1C 07 00 00", "8B 15 {C}"},
    {0x5036C2, "89 91 1C 07 00 00", "89 15 {C}"},
    {0x503244, "BE 0A 00 00 00", "BE {N4}"},
    {0x503581, "83 FF 0A", "83 FF {N}"},
    {0x50359F, "83 F8 0A", "83 F8 {N}"},
    {0x5037F9, "B9 0A 00 00 00", "B9 {N4}"},
    {0x503862, "83 FE 0A", "83 FE {N}"},
    {0x5038C5, "83 FD 0A", "83 FD {N}"},
    {0x503812, "8B 84 1A 20 07 00 00 55 56 8D 2C 1A 57 33 FF 85 C0 7E 23",
     "55 56 57 8D AA {G-720} 83 BD 20 07 00 00 00 7E 24 90"},
    {0x503825, "8D B5 24 07 00 00 EB 03 8D 49 00", "8D B5 24 07 00 00 33 FF 90 90 90"},
    {0x5038F8, "89 8C 06 20 07 00 00", "89 8E {G} 90"},
    {0x50390E, "8D B4 06 24 07 00 00", "8D B6 {G+4} 90"},
    {0x50396D, "8D 84 01 24 07 00 00", "8D 81 {G+4} 90"},
};

// Turns one text of the table into bytes, token by token. With n = 20, "B9 {N4}" becomes B9 14 00
// 00 00. A misspelt placeholder falls through to std::stoul, which throws, so a typing error in
// the table fails the test instead of passing unnoticed.
Bytes Parse(const char* text, int n, uint32_t g, uint32_t c)
{
    Bytes out;
    std::istringstream in(text);
    std::string t;
    // Low byte first, so 0x10203040 is appended as 40 30 20 10.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    while (in >> t) {
        if (t == "{N}") out.push_back(static_cast<uint8_t>(n));
        else if (t == "{N4}") put32(static_cast<uint32_t>(n));
        else if (t == "{G}") put32(g);
        else if (t == "{G+1B0}") put32(g + 0x1B0);
        else if (t == "{G+4}") put32(g + 4);
        else if (t == "{G-720}") put32(g - 0x720);
        else if (t == "{C}") put32(c);
        else out.push_back(static_cast<uint8_t>(std::stoul(t, nullptr, 16)));
    }
    return out;
}

TEST(PedVarLift, TwentySitesCarryTheRetailAndLiftedBytesForEveryNGAndC)
{
    // The first g and c have four different bytes each, so a swapped byte order or a mix-up of the
    // two shows. At N = 10 a site such as "83 FF {N}" must reproduce its retail bytes exactly; 20
    // and 105 show that the count really is written.
    struct Case {
        int n;
        uint32_t g, c;
    } cases[] = {{10, 0x10203040, 0x50607080}, {20, 0x7F001000, 0x7F002C48}, {105, 0x00A4B000, 0x00A4CC50}};
    for (const Case& k : cases) {
        SlotLiftSite sites[kSlotLiftSiteMax];
        // An assertion, because the loop below reads every entry up to kSlotLiftSites and a failed
        // build may leave some unset.
        ASSERT_EQ(BuildSlotLiftSites(k.n, k.g, k.c, sites, kSlotLiftSiteMax), kSlotLiftSites);
        for (int i = 0; i < kSlotLiftSites; ++i) {
            SCOPED_TRACE(testing::Message() << "N=" << k.n << " site " << i << " " << sites[i].name);
            const Bytes retail = Parse(kExpected[i].retail, k.n, k.g, k.c);
            const Bytes lifted = Parse(kExpected[i].lifted, k.n, k.g, k.c);
            EXPECT_EQ(sites[i].address, kExpected[i].address);
            // Both lengths are settled before the bytes are compared, since the built length
            // decides how far the two arrays are read.
            ASSERT_EQ(sites[i].length, retail.size());
            ASSERT_EQ(lifted.size(), retail.size()) << "a site keeps its length";
            EXPECT_EQ(Bytes(sites[i].retail, sites[i].retail + sites[i].length), retail);
            EXPECT_EQ(Bytes(sites[i].replacement, sites[i].replacement + sites[i].length), lifted);
        }
    }
}

TEST(PedVarLift, SwitchModelGroupKeepsBothJumpsOnTheLoopEnd)
{
    SlotLiftSite sites[kSlotLiftSiteMax];
    ASSERT_EQ(BuildSlotLiftSites(20, 0x10000000, 0x20000000, sites, kSlotLiftSiteMax), kSlotLiftSites);
    // Entry 15 starts at 0x503812 and is 19 bytes long, so it ends at 0x503825, exactly where
    // entry 16 begins. The two replacements run into one another and have to agree.
    const SlotLiftSite& read = sites[15];
    // jle rel8 at the site's bytes 17..18 (retail) and 16..17 (lifted).
    EXPECT_EQ(read.retail[17], 0x7E);
    // A short jump counts from the byte after itself: 0x503812 + 19 = 0x503825, and 0x23 more
    // gives 0x503848.
    EXPECT_EQ(read.address + 19 + read.retail[18], 0x503848u);
    EXPECT_EQ(read.replacement[16], 0x7E);
    // The lifted jump sits one byte earlier, so its distance must be one larger: 0x503812 + 18 +
    // 0x24 is again 0x503848. Moving the jump inside the site without adjusting the distance would
    // miss the loop end.
    EXPECT_EQ(read.address + 18 + read.replacement[17], 0x503848u);
    // The retail jump of the loop head lands where the lifted head falls through to.
    const SlotLiftSite& head = sites[16];
    // The distance is 3, counted from byte 8, which gives byte 11, the site's length.
    EXPECT_EQ(head.address + 8 + head.retail[7], head.address + head.length);
}

TEST(PedVarLift, ASiteListTooShortNamesTheSiteThatDidNotFit)
{
    SlotLiftSite sites[kSlotLiftSiteMax];
    // With room for 7 the entry at index 7 is the first left over, and the answer is -1 - 7 = -8.
    // The extra -1 keeps a failure at index 0 distinguishable from an empty count of 0.
    EXPECT_EQ(BuildSlotLiftSites(20, 1, 2, sites, 7), -1 - 7);
}

TEST(PedVarLift, RetailUnregisterAllIsTheFortyWriteClear)
{
    // The layout checked here is a 10-byte head, then 24 bytes for each of ten slots, then the
    // return: slot i starts at 10 + 24 x i.
    uint8_t b[kUnregisterAllBytes];
    BuildRetailUnregisterAll(b);
    const Bytes head = {0x33, 0xC9, 0x89, 0x88, 0x1C, 0x07, 0x00, 0x00, 0xB2, 0x01};
    EXPECT_EQ(Bytes(b, b + 10), head);
    // Slot 9's four writes end at byte 249: +0x424 + 76 x 9 = 0x6D0, its count at 0x718.
    const Bytes slot9 = {0x88, 0x90, 0xD0, 0x06, 0x00, 0x00, 0x88, 0x88, 0xD1, 0x06, 0x00, 0x00,
                         0x89, 0x88, 0x14, 0x07, 0x00, 0x00, 0x89, 0x88, 0x18, 0x07, 0x00, 0x00};
    // Bytes 226 to 249. Checking the last slot as well as the first pins the 76-byte step between
    // records, since a wrong step would still give a correct slot 0.
    EXPECT_EQ(Bytes(b + 10 + 24 * 9, b + 10 + 24 * 10), slot9);
    // Slot 0's.
    const Bytes slot0 = {0x88, 0x90, 0x24, 0x04, 0x00, 0x00, 0x88, 0x88, 0x25, 0x04, 0x00, 0x00,
                         0x89, 0x88, 0x68, 0x04, 0x00, 0x00, 0x89, 0x88, 0x6C, 0x04, 0x00, 0x00};
    EXPECT_EQ(Bytes(b + 10, b + 34), slot0);
    // 10 + 24 x 10 = 250, the first byte after the last slot's writes.
    EXPECT_EQ(b[250], 0xC3);
}

TEST(PedVarLift, LiftedUnregisterAllLoopsOverNRecordsAtTheSameLength)
{
    uint8_t b[kUnregisterAllBytes];
    // 37 is neither the retail ten nor the cap, so a count fixed in the builder would show.
    BuildLiftedUnregisterAll(b, 37, 0x00A4CC50);
    // The counter's address fills bytes 4 to 7 and the slot count is the single byte 14, which
    // limits this form to 255 slots. The loop body starts at byte 15, and the jump back at bytes
    // 33 and 34 has distance 0xEC, or -20, counted from byte 35. Inserting a byte inside the loop
    // means changing that distance too.
    const Bytes expected = {0x33, 0xC9, 0x89, 0x0D, 0x50, 0xCC, 0xA4, 0x00, 0x05, 0x24, 0x04, 0x00, 0x00, 0xB2, 37,
                            0xC6, 0x00, 0x01, 0xC6, 0x40, 0x01, 0x00, 0x89, 0x48, 0x44, 0x89, 0x48, 0x48, 0x83, 0xC0,
                            0x4C, 0xFE, 0xCA, 0x75, 0xEC, 0xC3};
    // Asserted first, because the jump and filler checks below take these 36 bytes as given.
    ASSERT_EQ(Bytes(b, b + expected.size()), expected);
    // jnz rel8 back to the first write of the loop.
    EXPECT_EQ(35 + static_cast<int8_t>(b[34]), 15);
    // The rest of the function's length is filled with 0x90 up to a closing 0xC3, so nothing of
    // the longer retail form is left behind the loop's own return.
    for (size_t i = expected.size(); i < kUnregisterAllBytes - 1; ++i) ASSERT_EQ(b[i], 0x90) << i;
    EXPECT_EQ(b[kUnregisterAllBytes - 1], 0xC3);
}

TEST(PedVarLift, SlotRequestsClampAndTheVacatedSpaceFollows)
{
    // Zero and negative requests give 0, a small one such as 3 is raised to 10, and anything above
    // 105 comes down to 105. Only the last case reports capped; being raised to the minimum does
    // not.
    struct Case {
        int32_t request;
        int slots;
        bool capped;
    } cases[] = {{0, 0, false}, {-4, 0, false}, {3, 10, false}, {10, 10, false}, {20, 20, false},
                 {105, 105, false}, {106, 105, true}, {200, 105, true}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the function has to write the flag in
        // both cases.
        bool capped = !c.capped;
        EXPECT_EQ(ClampSlotRequest(c.request, &capped), c.slots) << c.request;
        EXPECT_EQ(capped, c.capped) << c.request;
    }
    // 8004 - 76 x S bytes vacated: the counter and the group array at S = 10, 24 at 105.
    EXPECT_EQ(VacatedBytes(10), 4u + 7240u);
    // 8004 - 76 x 105 = 24, less than one further record of 76 bytes, which is why 105 is the
    // largest count.
    EXPECT_EQ(VacatedBytes(105), 24u);
    // The records and the vacated bytes together reach the fixed end 0x2368 = 9064. With 105 slots
    // the records end at 9040; one more record would end at 9116, past it.
    EXPECT_EQ(ModelsEnd(105) + 24, 0x2368u);
    EXPECT_GT(ModelsEnd(106), 0x2368u);
}

TEST(PedVarLift, ZoneModelTargetIsAtLeastFourAndAtMostTheSlots)
{
    // A request of zero or less means every slot and is not reported as clamped. A request of 2 is
    // raised to 4, also without the flag; 30 with 20 slots becomes 20 with the flag set. The last
    // column is the target again, but no more than 5.
    struct Case {
        int32_t requested;
        int slots, target;
        bool clamped;
        int injection;
    } cases[] = {{0, 10, 10, false, 5}, {0, 40, 40, false, 5}, {2, 10, 4, false, 4},
                 {30, 20, 20, true, 5}, {8, 20, 8, false, 5}, {-1, 105, 105, false, 5}};
    for (const Case& c : cases) {
        bool clamped = !c.clamped;
        const int m = ZoneModelTarget(c.requested, c.slots, &clamped);
        EXPECT_EQ(m, c.target) << c.requested << "/" << c.slots;
        EXPECT_EQ(clamped, c.clamped);
        EXPECT_EQ(InjectionLimit(m), c.injection);
    }
}

TEST(PedVarTiers, NamesBudgetsAndClamp)
{
    EXPECT_STREQ(PedVarTierName(0), "Vanilla");
    EXPECT_STREQ(PedVarTierName(1), "Vanilla+");
    // An index outside the tiers names an empty string and not null, so the result can be printed
    // or compared directly.
    EXPECT_STREQ(PedVarTierName(2), "");
    EXPECT_STREQ(PedVarTierName(-1), "");
    EXPECT_EQ(PedVarTierBudget(0), 0);
    EXPECT_EQ(PedVarTierBudget(1), 105);
    // Out-of-range tiers go to the nearest valid one, -3 to 0 and 7 to 1.
    EXPECT_EQ(ClampPedVarTier(-3), 0);
    EXPECT_EQ(ClampPedVarTier(7), 1);
}

// The 32-bit uid, as the test reads the rule: h = h x 65599 XOR each byte taken signed.
uint32_t Uid(const char* s)
{
    uint32_t h = 0;
    // The sign matters for bytes of 0x80 and above: 0x80 widens to 0xFFFFFF80 and flips the upper
    // 24 bits as well. Multiplication binds before XOR, so "ab" gives 0x61 x 65599 = 0x6117DF,
    // then XOR 0x62 = 0x6117BD. An empty name gives 0.
    for (; *s; ++s) h = h * 65599u ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*s)));
    return h;
}

TEST(PedVarResidency, ResidentRuleAnswersTrueUnlessTheProvenFullTableLacksTheName)
{
    const uint32_t full[4] = {Uid("male1"), Uid("fem2"), Uid("boy1"), Uid("busm1")};
    // Each later row changes one condition of the second row, the plain "not resident" case, and
    // the answer turns to true: lifted, not proven, not usable, a count of 3 or 5, an empty or
    // null name. Without certain knowledge the rule says resident.
    struct Case {
        bool lifted, proven, usable;
        int32_t count;
        const char* name;
        bool resident;
    } cases[] = {
        {false, true, true, 4, "fem2", true},    {false, true, true, 4, "girl3", false},
        {false, true, true, 4, "FEM2", false},   // the uid hashes the name as written
        {true, true, true, 4, "girl3", true},    {false, false, true, 4, "girl3", true},
        {false, true, false, 4, "girl3", true},  {false, true, true, 3, "girl3", true},
        {false, true, true, 5, "girl3", true},   {false, true, true, 4, "", true},
        {false, true, true, 4, nullptr, true},
    };
    for (const Case& c : cases) {
        ResidencyView v{c.lifted, c.proven, c.usable, c.count, {}};
        // All four uids are copied whatever the row's count is, so rows with count 3 or 5 differ
        // from the full table in the count alone.
        memcpy(v.uids, full, sizeof full);
        EXPECT_EQ(IsModelResidentFor(v, c.name), c.resident) << (c.name ? c.name : "(null)") << " count " << c.count;
    }
}

TEST(PedVarResidency, UidsDecodeAgainstTheRegisteredNames)
{
    // The empty middle row is a trap for the fourth uid below: an empty name hashes to 0, so the
    // two would match if empty rows were not skipped.
    char names[3][66] = {"male1", "", "fem2"};
    const uint32_t uids[4] = {Uid("fem2"), 0x1234, Uid("male1"), Uid("")};
    // The first three uids are fem2, an unknown value and male1, so two decode.
    EXPECT_EQ(CountDecodedUids(uids, 3, names, 3), 2);
    EXPECT_EQ(CountDecodedUids(uids, 4, names, 3), 2) << "an empty name is no registered model";
    EXPECT_EQ(CountDecodedUids(uids, 0, names, 3), 0);
    // A count of 5 is more than the array holds, so it has to be refused before any uid is read.
    EXPECT_EQ(CountDecodedUids(uids, 5, names, 3), 0);
    // Ties the program's own hash to the test's, on which the expected values of these residency
    // tests rest.
    EXPECT_EQ(CharacterModelHash("fem2"), Uid("fem2"));
}

TEST(PedVarZones, TraitsAndTheAllChildrenBit)
{
    EXPECT_EQ(ModelTraits("busw1"), 0x1u);
    // Capitals make no difference to the traits, unlike the uid test above, where FEM2 is a
    // different name.
    EXPECT_EQ(ModelTraits("SAIL3"), 0x4u);
    EXPECT_EQ(ModelTraits("joger2"), 0x400u);
    EXPECT_EQ(ModelTraits("olady2"), 0x80u);
    EXPECT_EQ(ModelTraits("girl4"), 0x40u);
    EXPECT_EQ(ModelTraits("nobody"), 0u);
    EXPECT_TRUE(IsHalloweenModel("Witch"));
    EXPECT_FALSE(IsHalloweenModel("male1"));
    const char* school[] = {"boy2", "boy3", "girl2", "girl3"};
    // Only the low six bits are kept; the child bit speaks through 0x200.
    EXPECT_EQ(GroupTraitWord(school, 4), 0x200u);
    // One adult is enough to withhold 0x200. The bits of joger1 (0x400) and olady1 (0x80) lie
    // above the low six and are dropped, which leaves the 0x1 of busm1.
    const char* mixed[] = {"boy2", "busm1", "joger1", "olady1"};
    EXPECT_EQ(GroupTraitWord(mixed, 4), 0x1u);
    const char* rural[] = {"farmr1", "bum", "nuclear"};
    EXPECT_EQ(GroupTraitWord(rural, 3), 0x8u | 0x10u | 0x20u);
}

TEST(PedVarZones, TheTableHasItsRowsInOrder)
{
    const PedZoneRow* rows = PedZoneRows();
    EXPECT_EQ(rows[0].level, 1);
    EXPECT_STREQ(rows[0].added[7], "joger1");
    // The additions end with a null pointer, which the counting loop below and other walks over a
    // row depend on.
    EXPECT_EQ(rows[0].added[8], nullptr);
    EXPECT_EQ(rows[5].pavementClass, 1);
    EXPECT_EQ(rows[48].level, 7);
    EXPECT_EQ(rows[48].zone, 6);
    EXPECT_EQ(AuthoredCount(rows[48]), 3);
    int added = 0;
    for (const char* const* a = rows[7].added; *a; ++a) ++added;
    EXPECT_EQ(added, 9);
    for (int i = 0; i < kZoneRowCount; ++i) {
        // A row's index is (level - 1) x 7 + zone, so index 44 is level 7, zone 2. Inserting or
        // moving a row breaks every test here that names one by index.
        EXPECT_EQ(rows[i].level, 1 + i / 7) << i;
        EXPECT_EQ(rows[i].zone, i % 7) << i;
        // Class 0 belongs to level 7 and to no other level; the comparison of two conditions
        // checks both directions at once.
        EXPECT_EQ(rows[i].pavementClass == 0, rows[i].level == 7) << i;
    }
}

TEST(PedVarZones, RowMatchNeedsEveryAuthoredNameAndTheSameCount)
{
    struct Case {
        std::vector<const char*> group;
        int row;
    } cases[] = {
        {{"boy3", "fem4", "GIRL4", "male6"}, 0},
        {{"boy3", "fem4", "girl4"}, -1},                     // one short
        {{"boy3", "fem4", "girl4", "male6", "male1"}, -1},   // one more than authored
        {{"zmale1", "witch", "zfem1"}, 44},                  // L7 zones 2 to 4 share a set: the first
        {{"zfem1", "zmale1", "zmale4"}, 42},
        {{"male6", "fem3", "fem4", "girl4"}, 7},
        {{"busm1", "busw1", "male5", "boy2"}, 11},
    };
    // The answer is a row index, or -1 for no match. GIRL4 in the first group shows that capitals
    // are ignored.
    for (const Case& c : cases) EXPECT_EQ(MatchZoneRow(c.group.data(), static_cast<int>(c.group.size())), c.row);
}

TEST(PedVarZones, ExclusionsAreWholeNamesSeparatedByCommasBlanksOrTabs)
{
    // The leading blank, the mixed separators and the empty pieces at the end are deliberate: none
    // of them may produce an entry or hide the name next to it.
    const char* list = " fem2,MALE5\tmale2 ,,";
    EXPECT_TRUE(IsExcludedModel(list, "fem2"));
    EXPECT_TRUE(IsExcludedModel(list, "male5"));
    EXPECT_TRUE(IsExcludedModel(list, "Male2"));
    EXPECT_FALSE(IsExcludedModel(list, "male"));
    EXPECT_FALSE(IsExcludedModel(list, "fem"));
    // Fails in the other direction from "fem": here the listed name is only the beginning of the
    // one asked for.
    EXPECT_FALSE(IsExcludedModel(list, "fem22"));
    EXPECT_FALSE(IsExcludedModel("", "fem2"));
}

// The test's own reading of the shuffle: i the count, r steps, swap i - 1 with r mod i.
std::vector<std::string> OwnShuffle(std::vector<std::string> v, uint32_t r)
{
    // Stops at 2, so lists of no or one name are left alone and the unsigned i never runs below
    // zero.
    for (size_t i = v.size(); i >= 2; --i) {
        // Stepped before the draw, so the seed itself is never used as one. From seed 1 the first
        // value is 1015568748; with eight names, modulo 8 is 4, and entries 7 and 4 change places.
        r = r * 1664525u + 1013904223u;
        std::swap(v[i - 1], v[r % i]);
    }
    return v;
}

TEST(PedVarWidening, TargetIsTheLeastOfInjectionBudgetAndTen)
{
    // The smallest of the three limits wins: injection 5 with budget 3 gives 3, and budget 0
    // switches the widening off.
    EXPECT_EQ(WideningTarget(InjectionLimit(4), 105), 4);
    EXPECT_EQ(WideningTarget(InjectionLimit(20), 105), 5);
    EXPECT_EQ(WideningTarget(InjectionLimit(20), 0), 0);
    EXPECT_EQ(WideningTarget(InjectionLimit(20), 3), 3);
    EXPECT_EQ(WideningSeed(0x1000, 0), 0x1001u);
    EXPECT_EQ(WideningSeed(0, 1), 0x9E3779B1u);
    // The doubled constant wraps to 0x3C6EF362, which is even; the forced low bit makes it
    // 0x3C6EF363.
    EXPECT_EQ(WideningSeed(0, 2), (2u * 0x9E3779B1u) | 1u);
}

TEST(PedVarWidening, ShuffleFromFixedSeedsMatchesTheRule)
{
    const std::vector<std::string> names = {"fem2", "male5", "male2", "fem3", "olady1", "boy1", "girl2", "joger1"};
    for (uint32_t seed : {1u, 0x9E3779B1u, 0xDEADBEEFu, 12345u}) {
        std::vector<const char*> p;
        // The array holds pointers into names, and the shuffle reorders only these, so names keeps
        // its order for the comparison and for the next seed.
        for (const auto& n : names) p.push_back(n.c_str());
        ShuffleNames(p.data(), static_cast<int>(p.size()), seed);
        const std::vector<std::string> got(p.begin(), p.end());
        EXPECT_EQ(got, OwnShuffle(names, seed)) << seed;
    }
}

TEST(PedVarWidening, PlanAddsShuffledCandidatesNotInTheGroupUpToTheTarget)
{
    const PedZoneRow& row = PedZoneRows()[0];
    const char* group[] = {"male6", "girl4", "fem4", "boy3"};
    const uint32_t seed = WideningSeed(777, 0);
    const char* added[10];
    int candidates = 0;
    // Target 5: one addition, the first of the shuffled list.
    std::vector<std::string> all(row.added, row.added + 8);
    // The expected order comes from the test's own shuffle over the row's eight additions, in
    // table order and with the same seed. A different starting order would give a different first
    // name.
    const auto own = OwnShuffle(all, seed);
    ASSERT_EQ(PlanGroupWidening(group, 4, &row, "", 5, seed, added, 10, &candidates), 1);
    EXPECT_EQ(candidates, 8);
    EXPECT_EQ(added[0], own[0]);
    // Exclusions leave the candidates out before the shuffle.
    ASSERT_EQ(PlanGroupWidening(group, 4, &row, "fem2 male5", 10, seed, added, 10, &candidates), 6);
    // Eight additions less two excluded leave six, and the target 10 less the group's four leaves
    // room for six, so every candidate is taken.
    EXPECT_EQ(candidates, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STRNE(added[i], "fem2");
        EXPECT_STRNE(added[i], "male5");
    }
    // A candidate already in the group is not added twice.
    const char* group2[] = {"fem2", "male5", "male2", "fem3"};
    // Room for six again, but four of the eight additions are in the group already, so four come
    // back.
    ASSERT_EQ(PlanGroupWidening(group2, 4, &row, "", 10, seed, added, 10, &candidates), 4);
    for (int i = 0; i < 4; ++i)
        for (const char* g : group2) EXPECT_STRNE(added[i], g);
    // Every addition excluded: nothing to add.
    EXPECT_EQ(PlanGroupWidening(group, 4, &row, "fem2,male5,male2,fem3,olady1,boy1,girl2,joger1", 10, seed, added, 10,
                                &candidates),
              0);
    // The count is written even when nothing is added; it held a larger value from an earlier
    // call.
    EXPECT_EQ(candidates, 0);
    // No row: nothing.
    EXPECT_EQ(PlanGroupWidening(group, 4, nullptr, "", 10, seed, added, 10, &candidates), 0);
}

}  // namespace

// ---- the roster
namespace {

// The test's own generator, as the rules give it.
uint32_t Lcg(uint32_t r)
{
    return r * 1664525u + 1013904223u;
}

TEST(PedVarRoster, TheTargetFollowsTheSlotsTheBudgetAndTheZoneTarget)
{
    // The result is the smaller of slots and budget, and the zone target m limits it further
    // except where pavement is set: 20 slots with m = 8 give 8, but 20 on pavement.
    const struct {
        int slots;
        int32_t budget;
        int m;
        bool pavement;
        int t;
    } cases[] = {
        {20, 105, 20, false, 20},  {20, 105, 8, false, 8},   {20, 105, 8, true, 20}, {105, 105, 105, false, 105},
        {105, 105, 40, false, 40}, {105, 105, 40, true, 105}, {10, 105, 10, false, 10}, {10, 0, 10, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RosterTarget(c.slots, c.budget, c.m, c.pavement), c.t) << c.slots << " " << c.m << " " << c.pavement;
}

TEST(PedVarRoster, TheOwnCastIsTheRowsAdditionsWithoutTheExcludedOnes)
{
    const PedZoneRow& row = PedZoneRows()[0];  // L1 zone 0
    ZoneCastEntry cast[kZoneCastMax];
    // Row 0 has eight additions and two are excluded, despite capitals and the comma followed by a
    // tab. The unknown name "nobody" has no effect.
    ASSERT_EQ(BuildOwnCast(&row, "FEM2,\tjoger1 nobody", cast, kZoneCastMax), 6);
    const char* const want[] = {"male5", "male2", "fem3", "olady1", "boy1", "girl2"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(cast[i].name, want[i]);
        EXPECT_EQ(cast[i].max, 1);
    }
    // Overwrites the first three entries with fem2, male5 and male2, which the lookups below
    // search. The null row after it must leave them untouched.
    EXPECT_EQ(BuildOwnCast(&row, "", cast, 3), 3) << "bounded by the room given";
    EXPECT_EQ(BuildOwnCast(nullptr, "", cast, kZoneCastMax), 0);
    EXPECT_EQ(FindInCast(cast, 3, "MALE2"), 2);
    EXPECT_EQ(FindInCast(cast, 3, "fem2"), 0);
    // The same entry sits at index 2, just outside a count of 2, so the search has to respect the
    // count and not the array.
    EXPECT_EQ(FindInCast(cast, 2, "male2"), -1);
    EXPECT_EQ(FindInCast(cast, 3, "fem3"), -1);
    EXPECT_EQ(FindInCast(cast, 3, ""), -1);
}

TEST(PedVarRoster, DrawsTakeTheOwnAdditionsFirstAndSkipWhatIsRegistered)
{
    const uint32_t seed = ((3u * 0x9E3779B1u) ^ 5000u) | 1u;
    ASSERT_EQ(RosterSeed(3, 5000), seed);
    // Two own additions, then two neighbours' models.
    const ZoneCastEntry cast[] = {{"male1", 1}, {"fem1", 1}, {"boy1", 3}, {"girl1", 1}};
    // Four cast entries, the first two of them the zone's own, nothing registered, not a
    // children's zone, no limit to loaded models.
    RosterDraw d{cast, 4, 2, nullptr, 0, false, 0, nullptr, false};
    // The seed is odd, and so are the multiplier and the increment, so the first value is even and
    // picks index 0, male1.
    const uint32_t r1 = Lcg(seed);
    EXPECT_EQ(DrawRosterModel(d, seed), static_cast<int>(r1 % 2)) << "the first draw, of the own additions";
    // The first draw's model registered: the next draw that is not.
    const char* first[] = {cast[r1 % 2].name};
    d.registered = first, d.registeredCount = 1;
    uint32_t r = r1;
    int expected = -1;
    // Seven, since the own pass has eight draws and the first was spent on the registered model.
    // Values alternate between even and odd, so the very next one gives the other index.
    for (int k = 0; k < 7 && expected < 0; ++k) {
        r = Lcg(r);
        if (r % 2 != r1 % 2) expected = static_cast<int>(r % 2);
    }
    EXPECT_EQ(DrawRosterModel(d, seed), expected);
    // Both own additions registered: the whole cast, after the eight draws of the own pass.
    const char* own[] = {"MALE1", "fem1"};
    d.registered = own, d.registeredCount = 2;
    r = seed;
    // With both own models taken, the eight draws still happen and advance the generator; the
    // wider pass goes on from there and does not start at the seed again.
    for (int k = 0; k < 8; ++k) r = Lcg(r);
    expected = -1;
    for (int k = 0; k < 16 && expected < 0; ++k) {
        r = Lcg(r);
        // Modulo 4 each step lowers the value by one. The seed is 3, eight steps bring it back to
        // 3, and the ninth gives 2, boy1.
        if (r % 4 >= 2) expected = static_cast<int>(r % 4);
    }
    ASSERT_GE(expected, 2);
    EXPECT_EQ(DrawRosterModel(d, seed), expected);
    // Everything registered: none.
    const char* all[] = {"male1", "fem1", "boy1", "girl1"};
    d.registered = all, d.registeredCount = 4;
    EXPECT_EQ(DrawRosterModel(d, seed), -1);
    // Only loaded models: the one loaded model that is not registered.
    const bool loaded[] = {true, false, false, true};
    // Of the loaded entries 0 and 3, male1 is registered, so 3 is left, outside the own additions:
    // the loaded rule still reaches the wider cast.
    d.registered = first, d.registeredCount = 1, d.loaded = loaded, d.loadedOnly = true;
    const int loadedPick = DrawRosterModel(d, seed);
    ASSERT_GE(loadedPick, 0);
    EXPECT_TRUE(loaded[loadedPick]);
    EXPECT_STRNE(cast[loadedPick].name, first[0]);
}

TEST(PedVarRoster, AnAllChildrenZoneTakesAdultsOnceMoreThanFiveChildrenAreIn)
{
    const ZoneCastEntry cast[] = {{"boy1", 1}, {"girl2", 1}, {"fem3", 1}};
    for (int seedBase = 1; seedBase < 40; ++seedBase) {
        const uint32_t seed = RosterSeed(2, static_cast<uint32_t>(seedBase) * 977u);
        // Six children are registered and the zone is a children's zone, so boy1 and girl2 are
        // passed over on each seed and index 2 remains.
        RosterDraw d{cast, 3, 3, nullptr, 0, true, 6, nullptr, false};
        EXPECT_EQ(DrawRosterModel(d, seed), 2) << "six children in: only the adult";
        d.childrenRegistered = 5;
        const uint32_t r1 = Lcg(seed);
        EXPECT_EQ(DrawRosterModel(d, seed), static_cast<int>(r1 % 3)) << "five: any";
        // Nine children would be too many, but without the children's zone the count is not looked
        // at.
        d.childrenZone = false, d.childrenRegistered = 9;
        EXPECT_EQ(DrawRosterModel(d, seed), static_cast<int>(r1 % 3)) << "not a children's zone: any";
    }
}

TEST(PedVarRoster, APendingModelIsDroppedOnceRegisteredOrOutOfTheCast)
{
    const ZoneCastEntry cast[] = {{"male1", 1}, {"fem1", 1}};
    const char* registered[] = {"fem1"};
    // To be kept, a pending model must be in the cast and not yet registered, with capitals
    // ignored; each refusal below breaks a condition.
    EXPECT_TRUE(KeepPendingModel("MALE1", cast, 2, registered, 1));
    EXPECT_FALSE(KeepPendingModel("fem1", cast, 2, registered, 1)) << "registered meanwhile";
    EXPECT_FALSE(KeepPendingModel("boy1", cast, 2, registered, 1)) << "no longer cast";
    EXPECT_FALSE(KeepPendingModel("", cast, 2, registered, 1));
}

// One step of the holds: the model's state, the load slots in use, the loader, the clock, what
// the rule answers; then, for a registration, whether it cost a load.
TEST(PedVarRoster, HoldsForACrowdTheSpacingAndABusyLoader)
{
    enum Then { Nothing, RegisterNew, RegisterLoaded };
    const struct {
        const char* what;
        bool loaded;
        int used;
        bool busy;
        uint32_t now;
        RosterHold hold;
        Then then;
    } steps[] = {
        {"a cleared table: the first new model at once", false, 10, false, 1000, RosterHold::None, RegisterNew},
        {"1199 ms later: too soon", false, 10, false, 2199, RosterHold::Spacing, Nothing},
        {"a loaded one is free", true, 10, false, 2199, RosterHold::None, RegisterLoaded},
        {"its registration does not move the clock", false, 10, false, 2199, RosterHold::Spacing, Nothing},
        {"1200 ms after the last", false, 10, false, 2200, RosterHold::None, RegisterNew},
        {"36 load slots in use hold a new model", false, 36, false, 9000, RosterHold::Crowd, Nothing},
        {"but not a loaded one", true, 40, true, 9000, RosterHold::None, RegisterLoaded},
        {"35 is not a crowd", false, 35, false, 9000, RosterHold::None, Nothing},
        {"a busy loader defers", false, 10, true, 10000, RosterHold::Loader, Nothing},
        {"3999 ms on, still", false, 10, true, 13999, RosterHold::Loader, Nothing},
        {"4000 ms from the first deferral: no longer", false, 10, true, 14000, RosterHold::None, RegisterNew},
        {"a new deferral starts its own 4000 ms", false, 10, true, 16000, RosterHold::Loader, Nothing},
        {"idle in between ends it", false, 10, false, 17000, RosterHold::None, Nothing},
        {"busy again", false, 10, true, 19000, RosterHold::Loader, Nothing},
        {"3000 ms after that", false, 10, true, 22000, RosterHold::Loader, Nothing},
        {"4000 ms after the second first deferral", false, 10, true, 23000, RosterHold::None, Nothing},
    };
    // One clock runs through all the steps, so each row depends on those before it and they cannot
    // be reordered or run alone.
    RosterClock clock;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The question itself changes the clock: a busy loader's first deferral is remembered
        // here, and an idle answer clears it. If the deferral at 16000 survived the idle step at
        // 17000, the one at 22000 would already be over 4000 ms old and would pass.
        EXPECT_EQ(RosterHoldFor(s.loaded, s.used, s.busy, s.now, clock), s.hold);
        // A loaded model's registration leaves the spacing where it was: after the one at 2199, a
        // new model may still come at 2200, which is 1200 ms after 1000.
        if (s.then != Nothing) NoteRosterRegistration(s.then == RegisterLoaded, s.now, clock);
    }
    // The clock's wrap: 1200 ms spacing measured across 2^32.
    RosterClock wrap;
    // From 0xFFFFFF00 to 0x100 is 0x200 = 512 ms, too soon; to 0x3B0 it is 0x4B0 = 1200 ms
    // exactly. Only unsigned subtraction gets this right, as comparing the times directly would
    // not.
    NoteRosterRegistration(false, 0xFFFFFF00u, wrap);
    EXPECT_EQ(RosterHoldFor(false, 0, false, 0x100u, wrap), RosterHold::Spacing);
    EXPECT_EQ(RosterHoldFor(false, 0, false, 0x3B0u, wrap), RosterHold::None);
}

TEST(PedVarRoster, GuestSlotRecastAndHandBackPickTheFirstIdleGuest)
{
    const char* authored[] = {"male6", "girl4"};
    // Each slot gives whether it is free, its model and how many wear it. Index 0 is idle but
    // authored and index 1 is free, so neither may be picked as a guest.
    const RosterSlot slots[] = {
        {false, "male6", 0},  // authored
        {true, "", 0},        // free
        {false, "fem2", 2},   // worn
        {false, "olady1", 0}, // the first idle guest
        {false, "boy1", 0},
    };
    EXPECT_EQ(ChooseGuestSlot(slots, 5, authored, 2), 3);
    // The first three slots hold no idle guest: one authored, one free, one worn by two.
    EXPECT_EQ(ChooseGuestSlot(slots, 3, authored, 2), -1);
    const ZoneCastEntry cast[] = {{"olady1", 1}, {"joger1", 1}};
    EXPECT_EQ(ChooseHandBackSlot(slots, 5, authored, 2, cast, 2), 4) << "olady1 is still cast; boy1 is not";
    // Without boy1 the one idle guest left is olady1, which the zone still casts, so nothing is
    // handed back.
    EXPECT_EQ(ChooseHandBackSlot(slots, 4, authored, 2, cast, 2), -1);
    // The recast's model: a candidate not registered.
    const ZoneCastEntry candidates[] = {{"fem2", 1}, {"olady1", 1}, {"joger1", 1}};
    const char* registered[] = {"male6", "fem2", "olady1", "boy1"};
    const uint32_t seed = RosterSeed(0, 777);
    EXPECT_EQ(DrawRecastModel(candidates, 3, registered, 4, seed), 2);
    EXPECT_EQ(DrawRecastModel(candidates, 2, registered, 4, seed), -1) << "every candidate registered";
    // With nothing registered it is the first draw.
    EXPECT_EQ(DrawRecastModel(candidates, 3, nullptr, 0, seed), static_cast<int>(Lcg(seed) % 3));
    // Twice the candidates' number of draws, no more: a seed whose first six draws of three all
    // land on registered names gives none.
    const char* twoTaken[] = {"fem2", "olady1"};
    // Runs many seeds so that both outcomes get their chance: six draws of three miss one given
    // index about (2/3)^6 of the time, near 9 in 100.
    for (uint32_t now = 0; now < 4000; ++now) {
        const uint32_t s = RosterSeed(0, now);
        uint32_t r = s;
        bool hit = false;
        for (int k = 0; k < 6 && !hit; ++k) {
            r = Lcg(r);
            // Index 2, joger1, is the one candidate not taken. A miss in all six must give -1,
            // even though a usable candidate exists, so callers have to accept an empty answer.
            hit = r % 3 == 2;
        }
        EXPECT_EQ(DrawRecastModel(candidates, 3, twoTaken, 2, s), hit ? 2 : -1) << now;
    }
}

}  // namespace
