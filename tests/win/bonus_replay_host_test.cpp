// Bonus mission replay's sites in-process, on the host's own mission and gallery code: this binary
// carries the host's layout, so the sites stand at their fixed addresses with their shipped bytes.
// A required site of another build leaves every site as it came; a write the host refuses
// part-way puts back the writes before it; the menu's switch rewrites the gallery's jump at once.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "gameplay/bonus_replay.h"
#include "host_memory.h"

namespace {

using hostmem::Bytes;

// The sites the installer writes, and the gallery's conditional jump, as shipped.
struct Shipped {
    uintptr_t at;
    Bytes bytes;
};
const Shipped kWritten[] = {
    {0x449EC2, {0xE8, 0xA9, 0x89, 0x01, 0x00}},        // SetBonusMissionInfo's call of 0x462870
    {0x44DCA6, {0x8A, 0x85, 0x29, 0x18, 0x00, 0x00}},  // MissionManager::Update's load of +1829h
    {0x477D79, {0x8B, 0x8B, 0xC8, 0x00, 0x00, 0x00}},  // the gallery's load of the row
    {0x477C89, {0x75}},                                 // the gallery's jump over row 7's path
    {0x43021A, {0xE8, 0x31, 0xF7, 0xFE, 0xFF}},        // LoadingContext::OnStop's call
    {0x44A08D, {0x8B, 0x44, 0x24, 0x48, 0x85, 0xC0}},  // the bystander glow's load and test
    {0x44D360, {0x8B, 0x86, 0xA8, 0x00, 0x00, 0x00}},  // Mission::InitDynaLoad's load
};

// Mission Select's sites as shipped: QuitGame's comparison, the screen's two slots, its size and
// its rows' two counts.
const Shipped kMissionSelect[] = {
    {0x47EDAF, {0x39, 0x86, 0x40, 0x01, 0x00, 0x00}},
    {0x60E758, {0xD0, 0x60, 0x48, 0x00}},
    {0x60E764, {0x00, 0x62, 0x48, 0x00}},
    {0x47DF9B, {0x68, 0x00, 0x01, 0x00, 0x00}},
    {0x485E46, {0x07}},
    {0x485FA5, {0x07}},
};

testing::AssertionResult AllAsShipped()
{
    for (const Shipped& s : kWritten) {
        auto r = hostmem::SameBytes(hostmem::BytesAt(s.at, s.bytes.size()), s.bytes);
        if (!r) return r << " at " << std::hex << s.at;
    }
    return testing::AssertionSuccess();
}

using hostmem::HasLine;
using hostmem::PutCodeByte;

constexpr char kIni[] = "[debug]\nlog=1\n";

TEST(BonusReplaySites, AnotherBuildOrARefusedWriteLeavesEverySiteAsItCame)
{
    // One byte of each required range as another build has it (the byte put back afterwards).
    const struct {
        uintptr_t at;
        uint8_t other;
        const char* line;
    } mismatches[] = {
        {0x449EC9, 0x74, "[bonusreplay] GameplayManager::SetBonusMissionInfo at 00449EBF does not match retail - not "
                         "installed."},
        {0x447A69, 0x6C, "[bonusreplay] BonusMissionInfo::SetCompleted at 00447A60 does not match retail - not "
                         "installed."},
        {0x447AB1, 0x75, "[bonusreplay] BonusMissionInfo::SetCompleted at 00447A60 does not match retail - not "
                         "installed."},
        {0x44DCAE, 0x51, "[bonusreplay] MissionManager::Update at 0044DCA4 does not match retail - not installed."},
        {0x477C88, 0x08, "[bonusreplay] the scrapbook's mission gallery at 00477C86 / 00477D71 does not match retail - "
                         "not installed."},
        {0x477D81, 0x42, "[bonusreplay] the scrapbook's mission gallery at 00477C86 / 00477D71 does not match retail - "
                         "not installed."},
    };
    for (const auto& m : mismatches) {
        SCOPED_TRACE(testing::Message() << std::hex << m.at);
        hostmem::LoadIni(kIni);
        hostmem::LogCapture log;
        const uint8_t was = hostmem::BytesAt(m.at, 1)[0];
        PutCodeByte(m.at, m.other);
        EXPECT_FALSE(InstallBonusReplay());
        PutCodeByte(m.at, was);
        EXPECT_TRUE(AllAsShipped());
        EXPECT_FALSE(IsBonusReplayInstalled());
        const auto lines = log.Lines();
        EXPECT_TRUE(HasLine(lines, m.line));
        EXPECT_EQ(hostmem::CountStarting(lines, "[bonusreplay]"), 1u);
    }
    // The three required writes refused one at a time: the earlier ones put back, nothing said.
    for (uintptr_t refused : {0x449EC2u, 0x44DCA6u, 0x477D79u}) {
        SCOPED_TRACE(testing::Message() << std::hex << refused);
        hostmem::LoadIni(kIni);
        hostmem::LogCapture log;
        {
            hostmem::RefusedProtection refusal(refused);
            ASSERT_TRUE(refusal.Active());
            EXPECT_FALSE(InstallBonusReplay());
        }
        EXPECT_TRUE(AllAsShipped());
        EXPECT_FALSE(IsBonusReplayInstalled());
        EXPECT_EQ(hostmem::CountStarting(log.Lines(), "[bonusreplay]"), 0u);
    }
    // Every write let through: all in, the gallery's jump always taken.
    hostmem::LoadIni(kIni);
    hostmem::LogCapture log;
    ASSERT_TRUE(InstallBonusReplay());
    EXPECT_TRUE(IsBonusReplayInstalled());
    for (const Shipped& s : kWritten)
        EXPECT_NE(hostmem::BytesAt(s.at, s.bytes.size()), s.bytes) << std::hex << s.at;
    EXPECT_EQ(hostmem::BytesAt(0x477C89, 1)[0], 0xEB);
    EXPECT_EQ(hostmem::BytesAt(0x449EC2, 1)[0], 0xE8);
    EXPECT_EQ(hostmem::BytesAt(0x44DCA6, 1)[0], 0xE9);
    EXPECT_EQ(hostmem::BytesAt(0x44DCAB, 1)[0], 0x90);
    EXPECT_TRUE(HasLine(log.Lines(), "[bonusreplay] installed: the scrapbook and the pause menu's mission list (with the "
                                 "Models mod's row) can start a completed bonus mission (its character comes back for "
                                 "that load only), ON."));
    for (const Shipped& s : kMissionSelect)
        EXPECT_NE(hostmem::BytesAt(s.at, s.bytes.size()), s.bytes) << std::hex << s.at;
    EXPECT_EQ(hostmem::BytesAt(0x47DF9C, 1)[0], 0x18) << "the screen made with 118h bytes";
}

// Mission Select's writes in their order; a refused one after the first puts back what went
// before (the screen's size before its rows), says so, and leaves the scrapbook's part in. One
// install a process: the scrapbook's sites go in once.
void MissionSelectRefused(uintptr_t refused, bool line)
{
    hostmem::LoadIni(kIni);
    hostmem::LogCapture log;
    {
        hostmem::RefusedProtection refusal(refused);
        ASSERT_TRUE(refusal.Active());
        EXPECT_TRUE(InstallBonusReplay());
    }
    for (const Shipped& s : kMissionSelect)
        EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(s.at, s.bytes.size()), s.bytes)) << std::hex << s.at;
    const auto lines = log.Lines();
    EXPECT_EQ(HasLine(lines, "[bonusreplay] the pause menu's Mission Select could not be changed in full - what was changed "
                         "is put back, no bonus row there (the scrapbook still works)."),
              line);
    EXPECT_TRUE(HasLine(lines, "[bonusreplay] installed: the scrapbook can start a completed bonus mission (its character "
                           "comes back for that load only), ON."));
    EXPECT_TRUE(IsBonusReplayInstalled());
}

TEST(BonusReplaySites, AMissionSelectWriteRefusedLaterPutsBackItsEarlierWrites)
{
    MissionSelectRefused(0x485E46, true);
}

TEST(BonusReplaySites, AMissionSelectFirstWriteRefusedLeavesItOutSilently)
{
    MissionSelectRefused(0x47EDAF, false);
}

TEST(BonusReplaySites, TheMenusSwitchPutsTheGallerysJumpBackAtOnce)
{
    hostmem::LoadIni(kIni);
    ASSERT_TRUE(InstallBonusReplay());
    SetBonusReplayEnabled(false);
    EXPECT_FALSE(IsBonusReplayEnabled());
    EXPECT_EQ(hostmem::BytesAt(0x477C89, 1)[0], 0x75);
    SetBonusReplayEnabled(true);
    EXPECT_TRUE(IsBonusReplayEnabled());
    EXPECT_EQ(hostmem::BytesAt(0x477C89, 1)[0], 0xEB);
    // The page executable again after each change: the host's main thread runs this code.
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_TRUE(VirtualQuery(reinterpret_cast<void*>(0x477C89), &info, sizeof info));
    EXPECT_TRUE(info.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE)) << info.Protect;
    {
        // A page that cannot be made writable: only the switch changes.
        hostmem::RefusedProtection refusal(0x477C89);
        ASSERT_TRUE(refusal.Active());
        SetBonusReplayEnabled(false);
        EXPECT_FALSE(IsBonusReplayEnabled());
        EXPECT_EQ(hostmem::BytesAt(0x477C89, 1)[0], 0xEB);
    }
}

TEST(BonusReplayChoice, TheWarpIsTakenOnceAndOnlyAnOnSwitchAndALevelChoose)
{
    hostmem::LoadIni(kIni);
    hostmem::LogCapture log;
    SetBonusReplayEnabled(true);
    EXPECT_FALSE(TakeBonusReplayWarp());
    EXPECT_FALSE(ChooseBonusReplay(7, "scrapbook"));
    EXPECT_FALSE(ChooseBonusReplay(-1, "scrapbook"));
    EXPECT_FALSE(TakeBonusReplayWarp());
    EXPECT_TRUE(ChooseBonusReplay(6, "scrapbook"));
    EXPECT_TRUE(TakeBonusReplayWarp());
    EXPECT_FALSE(TakeBonusReplayWarp()) << "taken once";
    SetBonusReplayEnabled(false);
    EXPECT_FALSE(ChooseBonusReplay(2, "scrapbook"));
    EXPECT_FALSE(TakeBonusReplayWarp());
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[bonusreplay] scrapbook: bonus mission of level 7 chosen - the level loads with the player "
                           "at its character."));
    EXPECT_EQ(hostmem::CountStarting(lines, "[bonusreplay] scrapbook: "), 1u);
}

}  // namespace
