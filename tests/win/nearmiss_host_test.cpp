// The near-miss installer's writes in-process, on the host's own code: this binary carries the
// host's layout, so the key search's exits, the dodge's call and the cringe's start stand at their
// fixed addresses with their shipped bytes. A write the host refuses part-way puts back the writes
// before it (0x4D24B4, then 0x4FA247, then 0x4FA0E0); the found exit's patch, written earlier,
// stays. Each test runs in a process of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include "gameplay/dialogue.h"
#include "gameplay/nearmiss.h"
#include "host_memory.h"

namespace {

using hostmem::Bytes;

const Bytes kNoMatchShipped = {0x5E, 0x5B, 0x8B, 0x4C, 0x24, 0x40};
const Bytes kDodgeCallShipped = {0xE8, 0x84, 0x88, 0xF3, 0xFF};
const Bytes kCringeShipped = {0x8B, 0x07, 0x83, 0xEC, 0x24};

void InstallWithAWriteRefusedAt(uintptr_t refused)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    SetTutorialVoiceInstalled();
    hostmem::LogCapture log;
    {
        hostmem::RefusedProtection refusal(refused);
        ASSERT_TRUE(refusal.Active());
        EXPECT_FALSE(InstallNearMiss());
    }
    EXPECT_FALSE(IsNearMissInstalled());
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4D24B4, 6), kNoMatchShipped)) << "the no-match exit put back";
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4FA247, 5), kDodgeCallShipped));
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4FA0E0, 5), kCringeShipped));
    EXPECT_EQ(hostmem::BytesAt(0x4D24D2, 1)[0], 0xE9) << "the found exit's jump stays";
    EXPECT_EQ(hostmem::CountStarting(log.Lines(), "[nearmiss] installed"), 0u);
}

TEST(NearMissSites, ARefusedDodgeWritePutsTheNoMatchExitBack)
{
    InstallWithAWriteRefusedAt(0x4FA247);
}

TEST(NearMissSites, ARefusedCringeWritePutsBothEarlierSitesBack)
{
    InstallWithAWriteRefusedAt(0x4FA0E0);
}

}  // namespace
