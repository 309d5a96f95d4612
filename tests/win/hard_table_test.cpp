// The Hard mode table read in-process the way Hard mode's installer reads it: the copy built into
// this test binary (the same resource script as the DLL's), or a loose copy with
// [debug] loose_data = 1, its car lines compared with the retail car files of the game folder
// (this test's own folder, where the build's scripts\cars\ is copied in).
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "gameplay/missions.h"
#include "record.h"
#include "win_harness.h"

namespace {

std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

// Each test starts from a game folder without car files or a loose table, whichever test ran
// in this process before.
class HardTableInProcess : public testing::Test {
protected:
    void SetUp() override
    {
        harness::RemoveTree(Here("scripts") + "\\");
        DeleteFileA(Here("veltra_hard.txt").c_str());
        DeleteFileA(Here("outside.con").c_str());
    }
};

void Settle(bool looseData)
{
    harness::WriteFile(Here("veltra.ini"), looseData ? "[debug]\nlog=1\nloose_data=1\n" : "[debug]\nlog=1\n");
    LoadSettings();
    OpenLog(true);
}

// The lines logged since the log was opened.
std::vector<std::string> Logged()
{
    CloseLog();
    auto lines = rec::LogTexts(harness::ReadFile(Here("veltra.log")));
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

size_t RowCount()
{
    size_t n = 0;
    HardTableRows(&n);
    return n;
}

// The companion mod's hard car files: one for every car the built-in table tunes.
size_t ModHardFiles()
{
    size_t n = 0;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((harness::BinDir() + "models\\scripts\\cars\\Missions\\H\\*.con").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do ++n;
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return n;
}

// 89 stage_time, 61 add_time, 87 cond_time, 18 dur_time and one each of follow_dist, catchup
// and race_catchup; 101 car lines.
constexpr unsigned kBuiltInTimerRows = 89 + 61 + 87 + 18 + 1 + 1 + 1;
constexpr int kBuiltInCarLines = 101;

TEST_F(HardTableInProcess, TheBuiltInTableAgainstTheGamesRetailCarFiles)
{
    ASSERT_TRUE(harness::CopyTree(harness::BinDir() + "scripts", Here("scripts")));
    const size_t tuned = ModHardFiles();
    ASSERT_GT(tuned, 0u);
    Settle(false);
    LoadHardTable();
    const auto lines = Logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[data] veltra_hard.txt: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" bytes from the copy built into the DLL."), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "[hard] table (the copy built into the DLL): " + std::to_string(kBuiltInTimerRows) +
                            " timer / follow / catch-up row(s), " + std::to_string(tuned) + " of " +
                            std::to_string(kBuiltInCarLines) + " opponent car(s) tuned.");
    EXPECT_EQ(RowCount(), kBuiltInTimerRows + tuned);
}

// Without the game's car files every car line names a file that is not there.
TEST_F(HardTableInProcess, WithoutTheRetailCarFilesEveryCarLineIsNotUnderstood)
{
    Settle(false);
    LoadHardTable();
    const auto lines = Logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[hard] table (the copy built into the DLL): " + std::to_string(kBuiltInTimerRows) +
                            " timer / follow / catch-up row(s), 0 of " + std::to_string(kBuiltInCarLines) +
                            " opponent car(s) tuned - some lines not understood.");
    EXPECT_EQ(RowCount(), kBuiltInTimerRows);
}

constexpr char kLooseTable[] =
    "# a loose table\r\n"
    "[L2 m4]\r\n"
    "stage_time 1 55\r\n"
    "catchup 2 cBus 1 2\r\n"
    "car 1 cBus Missions\\loose\\bus.con mass 2000 hp 100\r\n"
    "car 2 cCab Missions\\loose\\cab.con mass 900\r\n";

TEST_F(HardTableInProcess, TheLooseCopyWithLooseDataAndItsOwnCarFiles)
{
    ASSERT_TRUE(CreateDirectoryA(Here("scripts").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Here("scripts\\cars").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Here("scripts\\cars\\Missions").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Here("scripts\\cars\\Missions\\loose").c_str(), nullptr));
    ASSERT_TRUE(harness::WriteFile(Here("scripts\\cars\\Missions\\loose\\bus.con"), "SetMass(1500.0);\r\nSetHitPoints(100.0);\r\n"));
    ASSERT_TRUE(harness::WriteFile(Here("scripts\\cars\\Missions\\loose\\cab.con"), "  SetMass(900.0); // as tuned\r\n"));
    ASSERT_TRUE(harness::WriteFile(Here("veltra_hard.txt"), kLooseTable));
    Settle(true);
    LoadHardTable();
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            "[data] veltra_hard.txt: read from the file beside the game ([debug] loose_data = 1).",
                            "[hard] table (the file beside the game ([debug] loose_data = 1)): 2 timer / follow / "
                            "catch-up row(s), 1 of 2 opponent car(s) tuned.",
                        }));
    size_t n = 0;
    const HardRow* rows = HardTableRows(&n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(rows[2].kind, kHardCar);
    EXPECT_EQ(rows[2].level, 2);
    EXPECT_STREQ(rows[2].mission, "m4");
    EXPECT_STREQ(rows[2].vehicle, "cBus");
    EXPECT_STREQ(rows[2].hardCon, "Missions\\H\\L2m4s1_cBus.con");

    // Without loose_data the same file beside the game is ignored.
    Settle(false);
    LoadHardTable();
    const auto lines = Logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[hard] table (the copy built into the DLL): ", 0), 0u) << lines[1];
}

// A car line's file is opened from the game's scripts\cars\ only: one that climbs out of it is
// not read, even where such a file exists.
TEST_F(HardTableInProcess, ACarFileOutsideTheGamesCarFolderIsNotRead)
{
    ASSERT_TRUE(CreateDirectoryA(Here("scripts").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Here("scripts\\cars").c_str(), nullptr));
    ASSERT_TRUE(harness::WriteFile(Here("scripts\\cars\\inside.con"), "SetMass(1.0);\n"));
    // scripts\cars\..\..\outside.con is this folder's outside.con
    ASSERT_TRUE(harness::WriteFile(Here("outside.con"), "SetMass(1.0);\n"));
    char full[MAX_PATH];
    ASSERT_TRUE(GetFullPathNameA(Here("outside.con").c_str(), MAX_PATH, full, nullptr));
    ASSERT_TRUE(harness::WriteFile(Here("veltra_hard.txt"),
                                   std::string("[L1 m1]\n"
                                               "car 1 cIn inside.con mass 2\n"
                                               "car 1 cUp ..\\..\\outside.con mass 2\n"
                                               "car 1 cAbs ") +
                                       full + " mass 2\ncar 1 ..\\..\\cVan inside.con mass 2\n"));
    Settle(true);
    LoadHardTable();
    const auto lines = Logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "[hard] table (the file beside the game ([debug] loose_data = 1)): 0 timer / follow / catch-up row(s), 1 of 4 "
              "opponent car(s) tuned - some lines not understood.");
    size_t n = 0;
    const HardRow* rows = HardTableRows(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(rows[0].vehicle, "cIn");
}

}  // namespace
