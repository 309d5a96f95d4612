// The proxy's start-up and shutdown in the stand-in host, with the real binkw32.dll.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bink_standin.h"
#include "core/settings_reference.h"
#include "record.h"
#include "win_harness.h"

namespace {

// The host takes its time loading, as the game does, so the init thread has run by its
// first frame.
constexpr char kSession[] = "--frames 20 --frame-ms 16 --startup-ms 700 --no-window";
// For settings files that leave the Direct3D hooks on: the host ends only after the install
// and the dummy devices are done (see harness::kNoDirect3DHooks).
constexpr char kSettledSession[] = "--frames 20 --frame-ms 16 --startup-ms 3000 --no-window";

std::vector<std::string> LogLines(const harness::GameDir& dir)
{
    return rec::LogTexts(dir.Read("veltra.log"));
}

void RunCleanly(const harness::GameDir& dir, const std::string& args = kSession)
{
    auto run = dir.RunHost(args);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    auto end = rec::First(rec::Parse(dir.HostRecord()), "end");
    ASSERT_TRUE(end) << "the host did not play its frames";
}

TEST(Startup, TheInitThreadLogsInOrderAndTheDetachClosesTheLog)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks);
    RunCleanly(dir);
    auto lines = LogLines(dir);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "=== Veltra log opened ===");
    EXPECT_EQ(lines[1], "kelfrim proxy attached. mode=2 (0=off,1=A,2=B)");
    EXPECT_EQ(lines.back(), "=== Veltra log closed ===");
    for (const auto& l : lines) EXPECT_EQ(l.find("Unexpected image base"), std::string::npos) << l;
}

TEST(Startup, TheAttachLineShowsTheModeAsStored)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[mode]\nactive = a   ; lighter\n[debug]\nlog=1\n") + harness::kNoDirect3DHooks);
    RunCleanly(dir);
    auto lines = LogLines(dir);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "kelfrim proxy attached. mode=1 (0=off,1=A,2=B)");
}

TEST(Startup, AnUnexpectedImageBaseInstallsNothingAndStillForwards)
{
    harness::GameDir dir(harness::GameDir::Files{.host = "Quorbell_rebased.exe"});
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks);
    RunCleanly(dir);
    auto lines = LogLines(dir);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Unexpected image base; physics hooks disabled (proxy-only).");
    EXPECT_EQ(lines[3], "=== Veltra log closed ===");
    auto bink = rec::First(rec::Parse(dir.HostRecord()), "bink");
    ASSERT_TRUE(bink);
    EXPECT_EQ(bink->Num("result"), StandinBinkResult(53));
}

TEST(Startup, HostThreadsNeverReachOurEntryPoint)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", harness::kNoDirect3DHooks);
    RunCleanly(dir, "--frames 5 --threads 8 --no-window");
    auto events = rec::Parse(dir.HostRecord());
    auto loader = rec::First(events, "loader");
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->Get("no_thread_calls"), "1");
    auto threads = rec::First(events, "threads");
    ASSERT_TRUE(threads);
    EXPECT_EQ(threads->Get("ended"), "8");
}

TEST(Startup, LoggingOffCreatesRenamesAndDeletesNothing)
{
    harness::GameDir dir;
    dir.Write("veltra.log", "last run\n");
    dir.Write("veltra.prev.log", "the run before\n");
    RunCleanly(dir, kSettledSession);
    EXPECT_EQ(dir.Read("veltra.log"), "last run\n");
    EXPECT_EQ(dir.Read("veltra.prev.log"), "the run before\n");
    EXPECT_FALSE(dir.Exists("veltra.ini"));
}

TEST(Startup, ASecondStartMovesTheFirstLogAside)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks);
    RunCleanly(dir);
    std::string first = dir.Read("veltra.log");
    RunCleanly(dir);
    EXPECT_EQ(dir.Read("veltra.prev.log"), first);
    auto lines = LogLines(dir);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "=== Veltra log opened ===");
}

TEST(Startup, AVeltraFolderHoldsSettingsAndLog)
{
    harness::GameDir dir;
    ASSERT_TRUE(CreateDirectoryA(dir.File("Veltra").c_str(), nullptr));
    dir.Write("Veltra\\veltra.ini", std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks);
    dir.Write("veltra.ini", "[debug]\nlog=0\n");
    RunCleanly(dir);
    EXPECT_TRUE(dir.Exists("Veltra\\veltra.log"));
    EXPECT_FALSE(dir.Exists("veltra.log"));
}

TEST(Startup, AnOldSettingsFileIsMovedIntoPlaceAndApplies)
{
    harness::GameDir dir;
    dir.Write("kelfrim.ini", std::string("[drawdist]\nenabled=1\n[debug]\nlog=1\n") + harness::kNoDirect3DHooks);
    RunCleanly(dir);
    EXPECT_FALSE(dir.Exists("kelfrim.ini"));
    auto lines = LogLines(dir);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[settings] renamed the old kelfrim.ini to " + dir.File("veltra.ini") + " (your settings are kept).");
}

// The veltra.ini we ship beside the DLL sets nothing: the old file's settings take its place.
TEST(Startup, AnOldSettingsFileTakesThePlaceOfTheShippedOne)
{
    harness::GameDir dir;
    const std::string old = std::string("[drawdist]\nenabled=1\n[debug]\nlog=1\n") + harness::kNoDirect3DHooks;
    dir.Write("kelfrim.ini", old);
    harness::MakeFileOld(dir.File("kelfrim.ini"));
    dir.Write("veltra.ini", SettingsIniTemplate());
    RunCleanly(dir, std::string(kSession) + " --wait \"log:kelfrim proxy attached\" --wait-deadline-ms 10000");
    EXPECT_FALSE(dir.Exists("kelfrim.ini"));
    EXPECT_EQ(dir.Read("veltra.ini"), old);
    auto lines = LogLines(dir);
    ASSERT_GE(lines.size(), 2u) << "the old file's log=1 applies";
    EXPECT_EQ(lines[1], "[settings] renamed the old kelfrim.ini to " + dir.File("veltra.ini") + " (your settings are kept).");
}

// Whatever veltra.ini holds, the game runs on the defaults (logging off among them).
struct BadIniCase {
    const char* name;
    std::string content;  // written as veltra.ini unless `folder`
    bool folder;          // a directory named veltra.ini
    bool locked;          // held open by another program with no sharing
};

void PrintTo(const BadIniCase& c, std::ostream* os) { *os << c.name; }

class BadSettingsFile : public testing::TestWithParam<BadIniCase> {};

TEST_P(BadSettingsFile, GivesTheDefaultsAndARunningGame)
{
    const auto& c = GetParam();
    harness::GameDir dir;
    HANDLE lock = INVALID_HANDLE_VALUE;
    if (c.folder) {
        ASSERT_TRUE(CreateDirectoryA(dir.File("veltra.ini").c_str(), nullptr));
    } else {
        dir.Write("veltra.ini", c.content);
    }
    if (c.locked) lock = CreateFileA(dir.File("veltra.ini").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    RunCleanly(dir, kSettledSession);
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    EXPECT_FALSE(dir.Exists("veltra.log")) << "the defaults keep the log off";
    if (!c.folder) {
        EXPECT_EQ(dir.Read("veltra.ini"), c.content) << "reading never changes the file";
    }
}

std::string Binary()
{
    std::string b;
    for (int i = 0; i < 3000; ++i) b.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    return b;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSettingsFile,
                         testing::Values(BadIniCase{"Empty", "", false, false},
                                         BadIniCase{"Binary", Binary(), false, false},
                                         BadIniCase{"Unreadable", "[debug]\nlog=1\n", false, true},
                                         BadIniCase{"AFolder", "", true, false},
                                         BadIniCase{"StrayText", "[debug]\nlog=off\n[mode]\nactive=\x01\x02\n", false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
