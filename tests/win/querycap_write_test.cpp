// The query lists' twelve sites when the host's code cannot be made writable part-way through
// the group, in-process: this binary carries the host's layout, so the six query functions
// stand at their addresses in its own image; its import of VirtualProtect is turned, for the
// test, to one that refuses the span holding one chosen site.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "world/guards_core.h"
#include "world/querycap.h"

namespace {

std::vector<uint8_t> SitesNow()
{
    std::vector<uint8_t> all;
    for (const QueryFunctionSites& f : kQuerySites) {
        const auto* load = reinterpret_cast<const uint8_t*>(f.loadSite);
        const auto* second = reinterpret_cast<const uint8_t*>(f.secondSite);
        all.insert(all.end(), load, load + 5);
        all.insert(all.end(), second, second + 6);
    }
    return all;
}

TEST(QueryCapWrite, ARefusedSpanLeavesEverySiteAsShippedAndSaysSo)
{
    const std::vector<uint8_t> before = SitesNow();
    // retail's bytes as the stand-in's code has them: 200 at every one of the twelve
    for (const QueryFunctionSites& f : kQuerySites) {
        uint32_t load = 0, second = 0;
        memcpy(&load, reinterpret_cast<const void*>(f.loadSite + 1), 4);
        memcpy(&second, reinterpret_cast<const void*>(f.secondSite + 2), 4);
        ASSERT_EQ(load, 200u) << f.name;
        ASSERT_EQ(second, 200u) << f.name;
    }
    std::vector<std::string> lines;
    {
        // the last function's second site: eleven sites are written before it is refused
        hostmem::RefusedProtection refusal(0x4B54ED);
        ASSERT_TRUE(refusal.Active());
        hostmem::LogCapture log;
        InstallQueryCap();
        lines = log.Lines();
    }
    EXPECT_EQ(lines, std::vector<std::string>{"[querycap] FindPathSegmentElems site at 004B54ED could not be written - NOTHING "
                                              "patched, every query list stays at retail's 200."});
    EXPECT_EQ(SitesNow(), before);
}

}  // namespace
