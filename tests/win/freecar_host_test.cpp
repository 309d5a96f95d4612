// The free cars' install in-process, on the host's own ParkedCarManager code: this binary
// carries the host's layout, so the locator loader's call (0x43EEA7) and the three method-table
// slots (0x6077CC, 0x6077D8, 0x6077D4) stand at their addresses with their shipped bytes. A
// write the host refuses part-way leaves every one of them as shipped, with its line.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/sites.h"
#include "gameplay/freecar.h"
#include "host_memory.h"

namespace {

using hostmem::Bytes;
using hostmem::BytesAt;

bool Logged(const std::vector<std::string>& lines, const std::string& line)
{
    for (const auto& l : lines)
        if (l.find(line) != std::string::npos) return true;
    return false;
}

void ExpectShipped()
{
    EXPECT_TRUE(hostmem::SameBytes(BytesAt(0x43EEA7, 5), Bytes({0xE8, 0x24, 0xAB, 0x0C, 0x00})));
    EXPECT_TRUE(hostmem::SameBytes(BytesAt(0x6077CC, 4), Bytes({0xE0, 0x97, 0x50, 0x00})));
    EXPECT_TRUE(hostmem::SameBytes(BytesAt(0x6077D8, 4), Bytes({0xE0, 0x8F, 0x50, 0x00})));
    EXPECT_TRUE(hostmem::SameBytes(BytesAt(0x6077D4, 4), Bytes({0xD0, 0x9D, 0x50, 0x00})));
}

uint32_t Dword(uintptr_t at)
{
    uint32_t v;
    memcpy(&v, reinterpret_cast<const void*>(at), 4);
    return v;
}

// The writes go the three slots, then the loader's call: a refusal at any of them leaves all
// four as shipped and the feature out.
TEST(FreeCarSiteWrites, ARefusedWriteLeavesEverySiteAsShipped)
{
    const struct {
        int nth;
        const char* line;
    } kCases[] = {
        {1, "[freecar] NOT installed - could not write the vtables."},
        {2, "[freecar] NOT installed - could not write the vtables."},
        {3, "[freecar] NOT installed - could not write the vtables."},
        {4, "[freecar] NOT installed - could not patch the locator loader."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nth);
        hostmem::LoadIni("[debug]\nlog=1\n");
        hostmem::LogCapture log;
        FailSiteWriteForTests(c.nth);
        EXPECT_FALSE(InstallFreeCar());
        FailSiteWriteForTests(0);
        ExpectShipped();
        EXPECT_FALSE(IsFreeCarInstalled());
        const auto lines = log.Lines();
        EXPECT_TRUE(Logged(lines, c.line));
        EXPECT_FALSE(Logged(lines, "[freecar] installed"));
    }
    // With every write let through, all four go in.
    hostmem::LoadIni("[debug]\nlog=1\n");
    EXPECT_TRUE(InstallFreeCar());
    EXPECT_TRUE(IsFreeCarInstalled());
    EXPECT_EQ(Dword(0x6077CC), reinterpret_cast<uint32_t>(&FreeCarModelLoaded));
    EXPECT_EQ(Dword(0x6077D8), reinterpret_cast<uint32_t>(&FreeCarHandleEvent));
    EXPECT_EQ(Dword(0x6077D4), reinterpret_cast<uint32_t>(&FreeCarOnLevelEnd));
    const Bytes call = BytesAt(0x43EEA7, 5);
    EXPECT_EQ(call[0], 0xE8);
    EXPECT_EQ(0x43EEAC + Dword(0x43EEA8), reinterpret_cast<uint32_t>(&FreeCarQueueDetour));
}

}  // namespace
