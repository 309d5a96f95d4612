// The NPC load distance's three sites in-process, on the host's own load code: this binary
// carries the host's layout, so the load test, the second test and the solid test stand at their
// fixed addresses with their shipped bytes. A write the host refuses part-way puts back the sites
// written before it: the load code never calls a check whose partner is missing.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/sites.h"
#include "host_memory.h"
#include "population/pinpause.h"

namespace {

using hostmem::Bytes;

Bytes Read(uintptr_t at, size_t n)
{
    Bytes b(n);
    memcpy(b.data(), reinterpret_cast<const void*>(at), n);
    return b;
}

// Plain arrays: nothing of this file takes the heap before the binary's other tests run.
constexpr uint8_t kLoadTest[] = {0xD9, 0x44, 0x24, 0x14, 0xD8, 0x1D, 0x48, 0x7F, 0x61, 0x00, 0xDF, 0xE0};
constexpr uint8_t kSecondTest[] = {0xD9, 0x44, 0x24, 0x14, 0xD8, 0x1D, 0x48, 0x7F, 0x61, 0x00};
constexpr uint8_t kSolidTest[] = {0x8B, 0x4D, 0x00, 0x8A, 0x81, 0x28, 0x01, 0x00, 0x00, 0x84, 0xC0,
                                  0x75, 0x08, 0x8B, 0x01, 0xFF, 0x90, 0xB4, 0x00, 0x00, 0x00};

template <size_t N>
void ExpectShippedAt(uintptr_t at, const uint8_t (&bytes)[N])
{
    EXPECT_TRUE(hostmem::SameBytes(Read(at, N), Bytes(bytes, bytes + N))) << std::hex << at;
}

void ExpectShipped()
{
    ExpectShippedAt(0x4FC7EB, kLoadTest);
    ExpectShippedAt(0x4FC833, kSecondTest);
    ExpectShippedAt(0x4FC877, kSolidTest);
}

bool Logged(const std::vector<std::string>& lines, const std::string& line)
{
    for (const auto& l : lines)
        if (l.find(line) != std::string::npos) return true;
    return false;
}

// The writes go solid check, load check, operand: a refusal at the second or the third puts back
// what went before, with the line; at the first nothing was written and nothing is said.
TEST(NpcLoadDistSites, ARefusedLaterWritePutsBackTheSitesWrittenBefore)
{
    const struct {
        int nth;
        bool line;
    } cases[] = {{1, false}, {2, true}, {3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nth);
        hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nnpc_load_distance=400\n");
        hostmem::LogCapture log;
        FailSiteWriteForTests(c.nth);
        InstallNpcLoadDist();
        FailSiteWriteForTests(0);
        ExpectShipped();
        EXPECT_FALSE(IsNpcLoadDistInstalled());
        const auto lines = log.Lines();
        EXPECT_EQ(Logged(lines, "[npcdist] a site could not be written - npc_load_distance not applied"), c.line);
        EXPECT_FALSE(Logged(lines, "[npcdist] named characters get their real model"));
    }
    // And with every write let through, all three go in.
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nnpc_load_distance=400\n");
    InstallNpcLoadDist();
    EXPECT_TRUE(IsNpcLoadDistInstalled());
    EXPECT_EQ(Read(0x4FC7EB, 1)[0], 0xE8);
    EXPECT_EQ(Read(0x4FC87A, 1)[0], 0xE8);
    EXPECT_NE(Read(0x4FC839, 4), Bytes({0x48, 0x7F, 0x61, 0x00}));
}

}  // namespace
