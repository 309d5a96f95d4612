// Site groups: all or nothing on a mismatch, written whole through the code's protection, and
// on a failed write the sites already written put back when the group asks for it. Taken back,
// a site (or a span of data) gets its own bytes again only where ours still stand.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/sites.h"
#include "host_memory.h"

namespace {

using hostmem::Bytes;

// int Sum(): three constants added up, each a site of the group. Their sum tells which sites
// the running code holds.
const Bytes kSum = {
    0xB8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 0x001
    0x05, 0x10, 0x00, 0x00, 0x00,  // add eax, 0x010
    0x05, 0x00, 0x01, 0x00, 0x00,  // add eax, 0x100
    0xC3,
};
constexpr size_t kAt = 0x200;

struct SumHost {
    hostmem::CodeBlock block{4096, PAGE_EXECUTE_READ};
    uintptr_t code = block.Put(kAt, kSum);
    int Run() const { return block.At<int(__cdecl*)()>(kAt)(); }
    HostSite Site(size_t offset, const char* expected, const char* replacement) const
    {
        return {code + offset, 4, expected, replacement};
    }
};

TEST(Sites, AMatchingGroupIsWrittenWholeThroughTheCodesProtection)
{
    SumHost host;
    ASSERT_EQ(host.Run(), 0x111);
    const HostSite sites[] = {
        host.Site(1, "\x01\x00\x00\x00", "\x02\x00\x00\x00"),
        host.Site(6, "\x10\x00\x00\x00", "\x20\x00\x00\x00"),
        host.Site(11, "\x00\x01\x00\x00", "\x00\x02\x00\x00"),
    };
    const SitesOutcome outcome = ApplySites({sites, 3, false});
    EXPECT_EQ(outcome.result, SitesResult::Applied);
    EXPECT_EQ(outcome.site, 3u);
    EXPECT_EQ(host.Run(), 0x222);
    EXPECT_EQ(host.block.Protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

TEST(Sites, AMismatchAnywhereLeavesEverySiteUnwritten)
{
    hostmem::UnreadableRegion unreadable(hostmem::Unreadable::Reserved);
    struct Case {
        const char* name;
        size_t mismatching;
    };
    const Case cases[] = {{"first site", 0}, {"middle site", 1}, {"last site", 2}, {"unreadable last site", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SumHost host;
        HostSite sites[] = {
            host.Site(1, "\x01\x00\x00\x00", "\x02\x00\x00\x00"),
            host.Site(6, "\x10\x00\x00\x00", "\x20\x00\x00\x00"),
            host.Site(11, "\x00\x01\x00\x00", "\x00\x02\x00\x00"),
            {unreadable.Address(), 4, "\x00\x00\x00\x00", "\x01\x00\x00\x00"},
        };
        size_t count = 4;
        if (c.mismatching < 3) {
            sites[c.mismatching].expected = "\x7F\x7F\x7F\x7F";
            count = 3;
        }
        const Bytes before = host.block.All();
        const SitesOutcome outcome = ApplySites({sites, count, true});
        EXPECT_EQ(outcome.result, SitesResult::Mismatch);
        EXPECT_EQ(outcome.site, c.mismatching);
        EXPECT_TRUE(hostmem::SameBytes(host.block.All(), before));
        EXPECT_EQ(host.Run(), 0x111);
    }
}

TEST(Sites, AFailedWritePutsBackTheWrittenSitesWhenTheGroupAsks)
{
    struct Case {
        bool putBack;
        int runs;  // what the host computes afterwards
    };
    const Case cases[] = {
        {true, 0x111},   // as before the group
        {false, 0x122},  // the two sites before the failed one stay written, the one after is not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.putBack ? "put back" : "left written");
        SumHost host;
        hostmem::ReadOnlyView view;  // compares equal to zeros, cannot be made writable
        const HostSite sites[] = {
            host.Site(1, "\x01\x00\x00\x00", "\x02\x00\x00\x00"),
            host.Site(6, "\x10\x00\x00\x00", "\x20\x00\x00\x00"),
            {view.Address(0x40), 4, "\x00\x00\x00\x00", "\x01\x00\x00\x00"},
            host.Site(11, "\x00\x01\x00\x00", "\x00\x02\x00\x00"),
        };
        const Bytes before = host.block.All();
        const SitesOutcome outcome = ApplySites({sites, 4, c.putBack});
        EXPECT_EQ(outcome.result, SitesResult::WriteFailed);
        EXPECT_EQ(outcome.site, 2u);
        EXPECT_EQ(host.Run(), c.runs);
        if (c.putBack) {
            EXPECT_TRUE(hostmem::SameBytes(host.block.All(), before));
        }
        EXPECT_EQ(SafeReadDword(view.Address(0x40)), 0u);
        EXPECT_EQ(host.block.Protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
    }
}

TEST(Sites, PutBackTakesBackOnlyTheSitesThatStillHoldOurBytes)
{
    SumHost host;
    const HostSite sites[] = {
        host.Site(1, "\x01\x00\x00\x00", "\x02\x00\x00\x00"),
        host.Site(6, "\x10\x00\x00\x00", "\x20\x00\x00\x00"),
        host.Site(11, "\x00\x01\x00\x00", "\x00\x02\x00\x00"),
    };
    ASSERT_EQ(ApplySites({sites, 3, false}).result, SitesResult::Applied);
    ASSERT_EQ(host.Run(), 0x222);
    // another mod has rewritten the middle constant since
    ASSERT_TRUE(WriteHostCode(host.code + 6, "\x40\x00\x00\x00", 4));
    EXPECT_EQ(PutSitesBack({sites, 3, false}), 2u);
    EXPECT_EQ(host.Run(), 0x141) << "ours back to the shipped ones, the other mod's kept";
    EXPECT_EQ(host.block.Protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(PutSitesBack({sites, 3, false}), 0u) << "nothing of ours left";
    EXPECT_FALSE(PutSiteBack(sites[1]));
    EXPECT_EQ(host.Run(), 0x141);
}

TEST(Sites, DataGoesBackOnlyWhereItStillHoldsWhatWasWritten)
{
    alignas(4) static float value[4] = {1, 2, 3, 4};
    const float written[4] = {1, 2, 3, 4}, original[4] = {5, 6, 7, 8};
    const auto at = reinterpret_cast<uintptr_t>(value);
    EXPECT_TRUE(PutBackIfUnchanged(at, written, original, sizeof value));
    EXPECT_EQ(value[0], 5.0f);
    EXPECT_EQ(value[3], 8.0f);
    // the host has moved it since: left as the host has it
    value[2] = 9;
    EXPECT_FALSE(PutBackIfUnchanged(at, original, written, sizeof value));
    EXPECT_EQ(value[0], 5.0f);
    EXPECT_EQ(value[2], 9.0f);
    // refused without a read: more than one piece, a small address, memory not there
    alignas(4) static uint8_t big[kPutBackMaxBytes + 4] = {};
    const uint8_t other[kPutBackMaxBytes + 4] = {1};
    EXPECT_FALSE(PutBackIfUnchanged(reinterpret_cast<uintptr_t>(big), big, other, sizeof big));
    EXPECT_EQ(big[0], 0);
    EXPECT_FALSE(PutBackIfUnchanged(0x100, written, original, 4));
    hostmem::UnreadableRegion unreadable(hostmem::Unreadable::Reserved);
    EXPECT_FALSE(PutBackIfUnchanged(unreadable.Address(), written, original, 4));
}

}  // namespace
