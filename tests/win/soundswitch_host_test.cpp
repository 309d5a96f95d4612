// The stomp sound's three writes in-process, on the host's own sound code: this binary carries
// the host's layout, so the take-off and landing calls (0x4CEECB, 0x4CEEEF), the sound logic's
// handler with its jump tables and JumpAction's method-table slot (0x6161A4) stand at their
// fixed addresses with their shipped bytes. A write the host refuses part-way puts back the ones
// before it, with the line that names what failed and what went back.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sites.h"
#include "gameplay/soundswitch.h"
#include "host_memory.h"

namespace {

using hostmem::Bytes;

Bytes Read(uintptr_t at, size_t n)
{
    Bytes b(n);
    memcpy(b.data(), reinterpret_cast<const void*>(at), n);
    return b;
}

uint32_t Dword(uintptr_t at)
{
    uint32_t v;
    memcpy(&v, reinterpret_cast<const void*>(at), 4);
    return v;
}

// The calls' displacements to the play-sound function (0x4CFDC0), the slot the game's update.
void ExpectShipped()
{
    EXPECT_EQ(Dword(0x4CEECC), 0xEF0u);
    EXPECT_EQ(Dword(0x4CEEF0), 0xECCu);
    EXPECT_EQ(Dword(0x6161A4), 0x40CEF0u);
    EXPECT_EQ(Read(0x4CEECB, 1)[0], 0xE8);
    EXPECT_EQ(Read(0x4CEEEF, 1)[0], 0xE8);
}

int Count(const std::vector<std::string>& lines, const std::string& line)
{
    int n = 0;
    for (const auto& l : lines) n += l.find(line) != std::string::npos;
    return n;
}

TEST(StompSoundSites, ARefusedLaterWritePutsBackTheWritesBeforeIt)
{
    const struct {
        int nth;
        const char* line;
    } cases[] = {
        {1, "[stompsnd] could not patch the take-off sound call - OFF"},
        {2, "[stompsnd] could not patch the landing sound call - OFF (take-off call restored)"},
        {3, "[stompsnd] could not patch the JumpAction vtable slot - OFF (sound calls restored)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nth);
        hostmem::LoadIni("[debug]\nlog=1\n");
        hostmem::LogCapture log;
        FailSiteWriteForTests(c.nth);
        EXPECT_FALSE(InstallStompSound());
        FailSiteWriteForTests(0);
        ExpectShipped();
        EXPECT_FALSE(IsStompSoundInstalled());
        SetStompSoundEnabled(true);
        EXPECT_FALSE(IsStompSoundEnabled()) << "on only once installed";
        const auto lines = log.Lines();
        EXPECT_EQ(Count(lines, c.line), 1);
        EXPECT_EQ(Count(lines, "[stompsnd]"), 1);
    }
    // With every write let through, all three go in: the calls into this module, the slot too.
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\ndovan_stomp=0\n");
    hostmem::LogCapture log;
    EXPECT_TRUE(InstallStompSound());
    EXPECT_TRUE(IsStompSoundInstalled());
    EXPECT_FALSE(IsStompSoundEnabled()) << "[gameplay] dovan_stomp = 0";
    SetStompSoundEnabled(true);
    EXPECT_TRUE(IsStompSoundEnabled());
    EXPECT_TRUE(IsInThisModule(0x4CEED0 + Dword(0x4CEECC)));
    EXPECT_TRUE(IsInThisModule(0x4CEEF4 + Dword(0x4CEEF0)));
    EXPECT_TRUE(IsInThisModule(Dword(0x6161A4)));
    EXPECT_FALSE(IsInThisModule(0x40CEF0 - 0x10000000u)) << "below this module";
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[stompsnd] installed: sound calls 004CEECB and 004CEEEF, JumpAction slot 006161A4 (was "
                           "0040CEF0, the game's). Dovan's stomp sound off ([gameplay] dovan_stomp), played as the "
                           "stomp begins."),
              1);
}

}  // namespace
