// The crash guards' rules without Windows: the billboard guard's liveness tests, its purge
// compaction over a batch image, its budgets, its capacity and report choices, the query lists'
// site bytes, and the type-information reading they name classes by.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "world/drawdist_core.h"
#include "world/guards_core.h"

namespace {

constexpr uint32_t kVt = 0x5F4000;  // a method table of the image
constexpr uint32_t kHeap = 0x01230000;

TEST(BbGuardCore, PurgeKeepsLiveGroupsInOrderAndNamesTheDroppedSlots)
{
    const struct Case {
        const char* name;
        std::vector<uint32_t> entries, vtables;
        std::vector<uint32_t> kept, dropped;
    } cases[] = {
        {"all live", {kHeap, kHeap + 0x40, kHeap + 0x80}, {kVt, kVt, kVt}, {kHeap, kHeap + 0x40, kHeap + 0x80}, {}},
        {"count 3, the second dead", {kHeap, kHeap + 0x40, kHeap + 0x80}, {kVt, 0x0BAD0000, kVt}, {kHeap, kHeap + 0x80}, {1}},
        {"unreadable vtable reads 0", {kHeap, kHeap + 0x40}, {0, kVt}, {kHeap + 0x40}, {0}},
        {"null and small pointers", {0, 0x14, kHeap}, {kVt, kVt, kVt}, {kHeap}, {0, 1}},
        {"vtable at the image's edges", {kHeap, kHeap + 4, kHeap + 8, kHeap + 12}, {0x3FFFFF, 0x400000, 0x7FFFFF, 0x800000},
         {kHeap + 4, kHeap + 8}, {0, 3}},
        {"the top of the address space", {0xFFFE0000, kHeap}, {kVt, kVt}, {kHeap}, {0}},
        {"all dead", {kHeap, kHeap + 4}, {0, 0}, {}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> entries = c.entries;
        const std::vector<uint32_t> tail = {0xEEEE0001};
        entries.insert(entries.end(), tail.begin(), tail.end());
        std::vector<uint32_t> dropped(c.entries.size() + 1, 0xFFFFFFFF);
        uint32_t droppedCount = 99;
        const uint32_t kept = BbCompactBatch(entries.data(), c.vtables.data(), static_cast<uint32_t>(c.entries.size()),
                                             dropped.data(), &droppedCount);
        ASSERT_EQ(kept, c.kept.size());
        EXPECT_EQ(std::vector<uint32_t>(entries.begin(), entries.begin() + kept), c.kept);
        ASSERT_EQ(droppedCount, c.dropped.size());
        EXPECT_EQ(std::vector<uint32_t>(dropped.begin(), dropped.begin() + droppedCount), c.dropped);
        EXPECT_EQ(entries.back(), 0xEEEE0001u) << "nothing past the count is touched";
    }
}

TEST(BbGuardCore, ReadsAreFollowedOnlyWhereTheRulesSayTheyMayBe)
{
    // the purge's credible batch: count 1..4096, array above 0x10000
    EXPECT_FALSE(BbPurgeCredible(0, kHeap));
    EXPECT_TRUE(BbPurgeCredible(1, kHeap));
    EXPECT_TRUE(BbPurgeCredible(4096, kHeap));
    EXPECT_FALSE(BbPurgeCredible(4097, kHeap));
    EXPECT_FALSE(BbPurgeCredible(3, 0x10000));
    EXPECT_TRUE(BbPurgeCredible(3, 0x10001));
    // the flush: element at least 0x10000, vtable in the image
    EXPECT_TRUE(BbElementDrawable(0x10000, kVt));
    EXPECT_FALSE(BbElementDrawable(0xFFFF, kVt));
    EXPECT_FALSE(BbElementDrawable(kHeap, 0x0BAD0000));
    EXPECT_FALSE(BbElementDrawable(kHeap, 0x3FFFFF));
    EXPECT_TRUE(BbElementDrawable(kHeap, 0x7FFFFF));
    // the owner: plausible and its key readable
    EXPECT_TRUE(BbOwnerUsable(kHeap, true));
    EXPECT_FALSE(BbOwnerUsable(kHeap, false));
    EXPECT_FALSE(BbOwnerUsable(0x8, true));
    EXPECT_FALSE(BbOwnerUsable(0xFFFF0000, true));
}

TEST(BbGuardCore, CapacityAndReportChoices)
{
    EXPECT_EQ(BbCapacityToUse(100, 2048), 2048u);
    EXPECT_EQ(BbCapacityToUse(100, 64), 100u);
    EXPECT_EQ(BbCapacityToUse(4000, 2048), 4000u);  // another mod's larger value kept
    EXPECT_EQ(BbCapacityToUse(100, 0), 100u);
    EXPECT_EQ(BbSlotsKilobytes(2048), 4416);  // 2048 x 92 x 24 / 1024
    EXPECT_EQ(BbSlotsKilobytes(16384), 35328);
    EXPECT_EQ(BbSlotsKilobytes(100), 215);

    const struct SlotCase {
        long slots, asked, configured;
        bool installed;
        BbSlotLine line;
    } slots[] = {
        {24, 100, 2048, true, BbSlotLine::Allocated},
        {24, 4000, 2048, true, BbSlotLine::AnotherModKept},
        {24, 2048, 2048, true, BbSlotLine::Allocated},
        {24, 100, 64, true, BbSlotLine::Allocated},  // retail's own 100 above a smaller setting
        {24, 150, 64, true, BbSlotLine::AnotherModKept},
        {0, 0, 2048, true, BbSlotLine::NeverRan},
        {0, 0, 100, true, BbSlotLine::None},
        {0, 0, 2048, false, BbSlotLine::None},  // a refused patch already said why
        {0, 0, 0, false, BbSlotLine::None},
    };
    for (const SlotCase& c : slots)
        EXPECT_EQ(ChooseBbSlotLine(c.slots, c.asked, c.configured, c.installed), c.line)
            << c.slots << " " << c.asked << " " << c.configured << " " << c.installed;

    EXPECT_EQ(ChooseBbVerdict(0, 0), BbVerdict::NeverRan);
    EXPECT_EQ(ChooseBbVerdict(5, 0), BbVerdict::Unproven);
    EXPECT_EQ(ChooseBbVerdict(5, 1), BbVerdict::Refused);
}

TEST(GuardsCore, BudgetLogsTheFirstNThenMarksTheLastOnce)
{
    for (int limit : {6, 8, 12}) {
        LineBudget b{limit, 0};
        int logged = 0, marked = 0;
        for (int i = 0; i < 40; ++i) {
            if (TakeLine(b)) {
                ++logged;
                if (SpentLastLine(b)) ++marked;
            }
        }
        EXPECT_EQ(logged, limit);
        EXPECT_EQ(marked, 1);
    }
}

TEST(QueryCapCore, SitesEncodeTheirRegisterAndValue)
{
    const struct Case {
        int function;
        uint32_t value;
        std::vector<uint8_t> load, second;
    } cases[] = {
        {0, 200, {0xBB, 0xC8, 0, 0, 0}, {0x81, 0xC3, 0xC8, 0, 0, 0}},
        {1, 2048, {0xBE, 0x00, 0x08, 0, 0}, {0x81, 0xC6, 0x00, 0x08, 0, 0}},
        {5, 65536, {0xBF, 0, 0, 1, 0}, {0x81, 0xC7, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        uint8_t load[5], second[6];
        QueryLoadBytes(kQuerySites[c.function], c.value, load);
        QuerySecondBytes(kQuerySites[c.function], c.value, second);
        EXPECT_EQ(std::vector<uint8_t>(load, load + 5), c.load);
        EXPECT_EQ(std::vector<uint8_t>(second, second + 6), c.second);
    }
    // each function's second site lies 10 bytes past its load, in address order
    for (int i = 0; i < kQueryFunctions; ++i) {
        EXPECT_EQ(kQuerySites[i].secondSite, kQuerySites[i].loadSite + 10) << kQuerySites[i].name;
        if (i) {
            EXPECT_GT(kQuerySites[i].loadSite, kQuerySites[i - 1].secondSite);
        }
    }
}

// A few host bytes to read type information from: anything else cannot be read.
std::map<uintptr_t, uint8_t> g_memory;
bool ReadFake(uintptr_t at, void* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const auto it = g_memory.find(at + i);
        if (it == g_memory.end()) return false;
        static_cast<uint8_t*>(out)[i] = it->second;
    }
    return true;
}
void Put(uintptr_t at, const void* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) g_memory[at + i] = static_cast<const uint8_t*>(bytes)[i];
}
void PutDword(uintptr_t at, uint32_t v)
{
    Put(at, &v, 4);
}

TEST(GuardsCore, ClassNamesComeFromTheLocatorChainAndMustBeDecorated)
{
    g_memory.clear();
    const uint32_t vtable = 0x5F0010, locator = 0x5F1000, descriptor = 0x641000;
    PutDword(vtable - 4, locator);
    PutDword(locator + 12, descriptor);
    const char name[] = ".?AVtBillboardQuadGroup@@";
    Put(descriptor + 8, name, sizeof name);
    char out[kGuardClassNameMax + 1];
    EXPECT_EQ(ReadTypeName(vtable, ReadFake, out, sizeof out), strlen(name));
    EXPECT_STREQ(out, name);
    EXPECT_TRUE(IsDecoratedTypeName(out));
    // cut at the room given
    char small[8];
    EXPECT_EQ(ReadTypeName(vtable, ReadFake, small, sizeof small), 7u);
    EXPECT_STREQ(small, ".?AVtBi");
    // a name that runs into unreadable memory ends there
    const char unterminated[] = {'.', '?', 'A', 'V', 'x'};
    const uint32_t other = 0x5F0100;
    PutDword(other - 4, locator + 0x40);
    PutDword(locator + 0x40 + 12, descriptor + 0x100);
    Put(descriptor + 0x100 + 8, unterminated, sizeof unterminated);
    EXPECT_EQ(ReadTypeName(other, ReadFake, out, sizeof out), 5u);
    EXPECT_STREQ(out, ".?AVx");
    // a broken link: nothing
    EXPECT_EQ(ReadTypeName(0x5F0200, ReadFake, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    // not a decorated name
    EXPECT_FALSE(IsDecoratedTypeName("tBillboardQuadGroup"));
    EXPECT_FALSE(IsDecoratedTypeName(""));
}

}  // namespace
