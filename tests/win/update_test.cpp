// The update check in this process, with the stand-in updater (`Veltra Updater.exe`, no
// network) in the data folder and a game window of the test's own: what the updater is
// started with, what its answers show, that nothing waits for it, and that only its own
// result file is read. The binary carries the host's layout, so the host's GameFlow pointer
// (0x6C9014) is its own and the tests put the front end behind it. Each test is a process of
// its own (one check per process), with a temporary folder of its own.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "notice_bed.h"
#include "record.h"
#include "ui/notices.h"
#include "ui/update.h"
#include "win_harness.h"

extern "C" uint32_t host_GameFlow;

namespace {

struct GameFlow {
    uint32_t vtable;
    uint32_t unused;
    uint32_t state;  // +8; 2 is the front end
};
GameFlow g_flow;

// One start of the stand-in updater, from its record.
struct UpdaterRun {
    unsigned long pid = 0;
    bool hidden = false;
    std::vector<std::string> args;
    std::string commandLine, wrote;
    bool ended = false, hung = false;
};

std::vector<UpdaterRun> Runs()
{
    std::vector<UpdaterRun> runs;
    for (const std::string& line : rec::Lines(harness::ReadFile(bed::Beside("updater_record.txt")))) {
        if (line.rfind("run ", 0) == 0) {
            UpdaterRun r;
            int hidden = 0, argc = 0;
            sscanf(line.c_str(), "run pid=%lu hidden=%d argc=%d", &r.pid, &hidden, &argc);
            r.hidden = hidden != 0;
            runs.push_back(r);
        } else if (runs.empty()) {
            continue;
        } else if (line.rfind("arg i=", 0) == 0) {
            runs.back().args.push_back(line.substr(line.find(" text=") + 6));
        } else if (line.rfind("cmdline text=", 0) == 0) {
            runs.back().commandLine = line.substr(13);
        } else if (line.rfind("wrote ", 0) == 0) {
            runs.back().wrote = line;
        } else if (line == "end") {
            runs.back().ended = true;
        } else if (line == "hang") {
            runs.back().hung = true;
        }
    }
    return runs;
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string out;
    for (const auto& a : args) out += "[" + a + "] ";
    return out;
}

class UpdateCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A temporary folder of this test's own, for this process and the updater it starts.
        temp = bed::Beside("tmp dir\\");  // a blank in the path, as in many a user name
        CreateDirectoryA(temp.c_str(), nullptr);
        SetEnvironmentVariableA("TMP", temp.c_str());
        SetEnvironmentVariableA("TEMP", temp.c_str());
        char got[MAX_PATH];
        GetTempPathA(MAX_PATH, got);
        ASSERT_EQ(std::string(got), temp);
        g_flow.state = 1;
        host_GameFlow = reinterpret_cast<uint32_t>(&g_flow);
    }
    void TearDown() override { host_GameFlow = 0; }

    void Settings(const std::string& lines)
    {
        bed::UseIni("[debug]\nlog=1\n" + lines);
        OpenLog(true);
    }
    void InstallUpdater(const std::string& scenario)
    {
        ASSERT_TRUE(CopyFileA((harness::BinDir() + "Veltra Updater.exe").c_str(), bed::Beside("Veltra Updater.exe").c_str(),
                              FALSE));
        ASSERT_TRUE(harness::WriteFile(bed::Beside("updater_scenario.txt"), scenario));
    }
    // Until the updater has ended (it writes its last record line first).
    bool UpdaterEnded(unsigned deadlineMs = 15000)
    {
        return bed::WaitFor(
            [] {
                auto runs = Runs();
                return !runs.empty() && runs.back().ended;
            },
            deadlineMs, 10);
    }
    UpdaterRun OnlyRun()
    {
        auto runs = Runs();
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? UpdaterRun{} : runs.front();
    }

    std::string temp;
    bed::GameWindow game{10, 10, 320, 240};
};

constexpr char kNoticeLine[] = "[update] version 1.3.0 is available - notice shown on the main menu (the start-up prompt was skipped).";

// ---- what the updater's answers show

struct AnswerCase {
    const char* name;
    const char* scenario;  // updater_scenario.txt; null: no updater installed
    const char* settings;
    bool launcher;  // the launcher's check (the prompt is shown) instead of the background one
    bool planted;   // while the updater runs, another process writes a veltra_update.txt saying newer
    bool shown;
    int state;
    const char* version;
};
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kLongLineTail = "write=notes=" + std::string(505, 'x') + "status=newer\nwrite=version=1.3.0\n";
const std::string kBinary = "raw=7374617475733D6E6577657200FF0A76657273696F6E3D312E332E300A\n";  // status=newer\0\xFF
const std::string kLongVersion = "write=status=newer\nwrite=version=" + std::string(40, '7') + "\n";

const AnswerCase kAnswers[] = {
    {"Newer", "write=status=newer\nwrite=version=1.3.0\n", "", false, false, true, 1, "1.3.0"},
    {"NewerAfterADelay", "delay_ms=700\nwrite=status=newer\nwrite=version=1.3.0\n", "", false, false, true, 1, "1.3.0"},
    {"CapitalNewer", "write=status=Newer\nwrite=version=1.3.0\n", "", false, false, false, 3, ""},
    {"Current", "write=status=current\nwrite=version=1.2.0\n", "", false, false, false, 2, ""},
    {"NoFileWritten", "", "", false, false, false, 3, ""},
    {"NoUpdater", nullptr, "", false, false, false, 3, ""},
    {"CheckOff", "write=status=newer\nwrite=version=1.3.0\n", "[launch]\nupdate_check=0\n", false, false, false, 0, ""},
    {"PromptShown", "write=status=newer\nwrite=version=1.3.0\n", "", true, false, false, 1, "1.3.0"},
    {"PlantedFixedNameFile", "delay_ms=800\n", "", false, true, false, 3, ""},
    {"StatusInALongLinesTail", kLongLineTail.c_str(), "", false, false, false, 3, ""},
    {"BinaryBytes", kBinary.c_str(), "", false, false, false, 3, ""},
    {"VersionCutAt31", kLongVersion.c_str(), "", false, false, true, 1, "7777777777777777777777777777777"},
};

class UpdateAnswers : public UpdateCheckTest, public testing::WithParamInterface<AnswerCase> {};

// The front end is up from the start; the check's answer decides whether the toast comes,
// 1.5 s after the front end was first seen.
TEST_P(UpdateAnswers, DecideWhetherTheMainMenuShowsTheToast)
{
    const AnswerCase& c = GetParam();
    Settings(c.settings);
    if (c.scenario) InstallUpdater(c.scenario);
    const std::string planted = temp + "veltra_update.txt";
    g_flow.state = 2;
    if (c.launcher) StartLauncherUpdateCheck();
    else StartBackgroundUpdateCheck();
    const uint64_t started = bed::Now();
    const bool ran = c.scenario && !strstr(c.settings, "update_check=0");
    {
        bed::PumpThread pump({PollUpdateNotice});
        if (c.planted) {
            ASSERT_TRUE(bed::WaitFor([] { return !Runs().empty(); }, 15000, 5));
            ASSERT_TRUE(harness::WriteFile(planted, "status=newer\nversion=6.6.6\n"));
        }
        if (ran) {
            ASSERT_TRUE(UpdaterEnded());
        }
        if (c.shown) {
            EXPECT_TRUE(bed::WaitFor([] { return bed::Shown(kToastClass); }, 15000)) << "no toast";
            EXPECT_GE(bed::Now() - started, 1500u) << "the front end must have held 1.5 s";
        } else {
            // The notice would have come by now: 1.5 s of front end and passes after the
            // updater's end.
            ASSERT_TRUE(bed::WaitFor([&] { return bed::Now() >= started + 1500; }, 5000));
            ASSERT_TRUE(pump.WaitPasses(10, 15000));
            EXPECT_FALSE(bed::Shown(kToastClass));
            EXPECT_EQ(bed::OwnWindow(kToastClass), nullptr) << "no toast was ever made";
        }
    }
    char version[32] = "untouched";
    EXPECT_EQ(PollUpdateCheck(version, sizeof version, nullptr, 0), c.state);
    if (c.state == 1) {
        EXPECT_STREQ(version, c.version);
    }
    EXPECT_EQ(bed::LogCount("[update] version "), c.shown ? 1 : 0);
    if (c.shown && std::string(c.version) == "1.3.0") {
        EXPECT_TRUE(bed::LogHas(kNoticeLine));
    }

    const auto runs = Runs();
    ASSERT_EQ(runs.size(), ran ? 1u : 0u) << "one updater, or none";
    if (!ran) return;
    // Its own result file: fresh, named for this check, gone once it was read.
    const std::string out = runs[0].args.size() == 3 ? runs[0].args[2] : "";
    ASSERT_EQ(out.rfind("/OUT=" + temp + "veltra_update_", 0), 0u) << out;
    EXPECT_NE(out, "/OUT=" + planted);
    EXPECT_FALSE(harness::FileExists(out.substr(5))) << "the result file is deleted after reading";
    if (c.planted) {
        EXPECT_EQ(harness::ReadFile(planted), "status=newer\nversion=6.6.6\n") << "a planted file is left alone";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateAnswers, testing::ValuesIn(kAnswers),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- how the updater is started

TEST_F(UpdateCheckTest, TheCheckStartsTheUpdaterHiddenWithTheVersionAndItsResultFile)
{
    Settings("update_test_have=0.9 ; x\n");
    InstallUpdater("write=status=current\n");
    EXPECT_TRUE(IsUpdaterInstalled());
    StartBackgroundUpdateCheck();
    ASSERT_TRUE(UpdaterEnded());
    const UpdaterRun run = OnlyRun();
    EXPECT_TRUE(run.hidden);
    ASSERT_EQ(run.args.size(), 3u) << Joined(run.args);
    EXPECT_EQ(run.args[0], "/CHECK");
    EXPECT_EQ(run.args[1], "/HAVE=0.9");
    EXPECT_EQ(run.args[2].rfind("/OUT=" + temp, 0), 0u) << run.args[2];
    EXPECT_TRUE(bed::WaitFor([] { return PollUpdateCheck(nullptr, 0, nullptr, 0) == 2; }, 15000));
}

TEST_F(UpdateCheckTest, RunUpdaterVisibleStartsItShownWithTheInstalledVersion)
{
    Settings("");
    EXPECT_FALSE(IsUpdaterInstalled());
    EXPECT_FALSE(RunUpdaterVisible()) << "no updater, no start";
    InstallUpdater("");
    ASSERT_TRUE(RunUpdaterVisible());
    ASSERT_TRUE(UpdaterEnded());
    const UpdaterRun run = OnlyRun();
    EXPECT_FALSE(run.hidden);
    ASSERT_EQ(run.args.size(), 1u) << Joined(run.args);
    EXPECT_EQ(run.args[0], "/HAVE=1.2.0");
}

struct Override {
    const char* name;
    const char* value;  // as written in veltra.ini
    const char* have;   // what /HAVE= carries
    bool ignored;
};
void PrintTo(const Override& o, std::ostream* os)
{
    *os << o.name;
}
const Override kOverrides[] = {
    {"QuoteAtTheEnd", "1.0\"", "1.2.0", true},
    {"QuoteThenAnotherArgument", "1\"/OUT=C:\\evil.txt", "1.2.0", true},
    {"BackslashQuote", "a\\\"b", "1.2.0", true},
    {"TrailingBackslash", "1.0\\", "1.2.0", true},
    {"QuoteAlone", "x\"", "1.2.0", true},
    {"EnvironmentName", "%TEMP%", "1.2.0", true},
    {"Caret", "1^2", "1.2.0", true},
    {"CodePage1252", "1.0\xE9", "1.2.0", true},
    {"VersionWithPlusAndMinus", "2.0.0-rc1+b7", "2.0.0-rc1+b7", false},
};
class HostileOverride : public UpdateCheckTest, public testing::WithParamInterface<Override> {};

// `[debug] update_test_have` goes onto the updater's command line: anything but a version is
// ignored (with a line), and every argument is quoted, so the updater always gets exactly its
// three arguments.
TEST_P(HostileOverride, NeverChangesTheUpdatersArguments)
{
    const Override& o = GetParam();
    Settings(std::string("update_test_have=") + o.value + "\n");
    InstallUpdater("");
    EXPECT_STREQ(GetInstalledVersion(), o.have);
    StartBackgroundUpdateCheck();
    ASSERT_TRUE(UpdaterEnded());
    const UpdaterRun run = OnlyRun();
    ASSERT_EQ(run.args.size(), 3u) << Joined(run.args) << " from " << run.commandLine;
    EXPECT_EQ(run.args[0], "/CHECK");
    EXPECT_EQ(run.args[1], std::string("/HAVE=") + o.have);
    EXPECT_EQ(run.args[2].rfind("/OUT=" + temp + "veltra_update_", 0), 0u) << run.args[2];
    EXPECT_EQ(bed::LogCount("[update] [debug] update_test_have \""), o.ignored ? 2 : 0) << "a line for each use";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileOverride, testing::ValuesIn(kOverrides),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- nothing waits

TEST_F(UpdateCheckTest, AHungUpdaterLeavesTheStateAtZeroAndNothingWaits)
{
    Settings("");
    InstallUpdater("hang=1\n");
    g_flow.state = 2;
    // The pump's own pace on this machine now, before any check: 20 passes polling nothing.
    uint64_t alone = 0;
    {
        bed::PumpThread pump;
        ASSERT_TRUE(pump.WaitPasses(1, 15000));
        const uint64_t from = bed::Now();
        ASSERT_TRUE(pump.WaitPasses(20, 15000));
        alone = bed::Now() - from;
    }
    StartBackgroundUpdateCheck();
    ASSERT_TRUE(bed::WaitFor([] { return !Runs().empty() && Runs().back().hung; }, 15000, 10));
    const unsigned long pid = Runs().back().pid;
    {
        bed::PumpThread pump({PollUpdateNotice});
        // The pump's passes go on at their pace while the updater hangs: as fast as passes that
        // poll nothing (a loaded machine slows both alike), within a second more than three times.
        ASSERT_TRUE(pump.WaitPasses(1, 15000));
        const uint64_t from = bed::Now();
        ASSERT_TRUE(pump.WaitPasses(20, 15000));
        EXPECT_LT(bed::Now() - from, 3 * alone + 1000) << "20 passes alone took " << alone << " ms";
        EXPECT_FALSE(bed::Shown(kToastClass));
    }
    // A poll never waits for the updater: one that did would take its wait every time, while a
    // loaded machine holds a poll back only now and then. So at most 2 of 20 may take 250 ms.
    int slow = 0;
    for (int i = 0; i < 20; ++i) {
        const uint64_t before = bed::Now();
        EXPECT_EQ(PollUpdateCheck(nullptr, 0, nullptr, 0), 0);
        slow += bed::Now() - before >= 250;
    }
    EXPECT_LE(slow, 2) << "polls of 250 ms or more: a poll waited for the updater";
    // The test ends the updater by its id; the check then ends as failed (it wrote nothing).
    HANDLE updater = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(updater, nullptr);
    ASSERT_TRUE(TerminateProcess(updater, 1));
    ASSERT_EQ(WaitForSingleObject(updater, 10000), WAIT_OBJECT_0);
    CloseHandle(updater);
    EXPECT_EQ(PollUpdateCheck(nullptr, 0, nullptr, 0), 3);
}

// ---- result files nobody reads

std::vector<std::string> ResultFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "veltra_update*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(found.cFileName);
    while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

// The player answers at the launcher before its check's updater has ended: the updater then
// writes its answer into a file nobody reads any more, which goes once the updater ends.
TEST_F(UpdateCheckTest, ALaunchersCheckStillRunningWhenItClosesLeavesNoResultFile)
{
    Settings("");
    InstallUpdater("hold_until=release.txt\nwrite=status=newer\nwrite=version=1.3.0\n");
    StartLauncherUpdateCheck();
    // Its record is whole once its command line is in it (after every argument).
    ASSERT_TRUE(bed::WaitFor([] { return !Runs().empty() && !Runs().back().commandLine.empty(); }, 15000, 10));
    const UpdaterRun run = OnlyRun();
    ASSERT_EQ(run.args.size(), 3u);
    const std::string result = run.args[2].substr(5);
    EndLauncherUpdateCheck();  // the launcher closed
    ASSERT_TRUE(harness::WriteFile(bed::Beside("release.txt"), ""));
    ASSERT_TRUE(UpdaterEnded());
    EXPECT_NE(Runs().back().wrote.find(" ok=1"), std::string::npos) << Runs().back().wrote;
    EXPECT_TRUE(bed::WaitFor([&] { return !harness::FileExists(result); }, 15000, 10)) << result;
    EXPECT_EQ(PollUpdateCheck(nullptr, 0, nullptr, 0), 3) << "the check counts as failed: it shows nothing";
    EXPECT_EQ(ResultFilesIn(temp), std::vector<std::string>{});
}

// A session that ended before its updater (the player quit at the launcher, which ends the
// process at once) left its result file: the next start deletes it, and every other file whose
// process has ended, also one under this process's own id (an ended process's that came back);
// a running session's file and files of other names stay.
TEST_F(UpdateCheckTest, ResultFilesOfEndedSessionsGoAtTheNextStart)
{
    Settings("");
    InstallUpdater("write=status=current\nwrite=version=1.2.0\n");
    // An ended process whose id stays taken while its handle is open, and one still running.
    auto start = [](DWORD flags, PROCESS_INFORMATION& pi) {
        char cmd[] = "cmd.exe /c exit 0";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        return CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, flags | CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi) != 0;
    };
    PROCESS_INFORMATION ended{}, running{};
    ASSERT_TRUE(start(0, ended));
    ASSERT_EQ(WaitForSingleObject(ended.hProcess, 15000), WAIT_OBJECT_0);
    ASSERT_TRUE(start(CREATE_SUSPENDED, running));
    auto named = [&](DWORD pid) {
        char name[64];
        snprintf(name, sizeof name, "veltra_update_%lX_5E1D_0.txt", static_cast<unsigned long>(pid));
        return std::string(name);
    };
    const std::string endedFile = named(ended.dwProcessId), runningFile = named(running.dwProcessId),
                      ownFile = named(GetCurrentProcessId());
    for (const std::string& name : {endedFile, runningFile, ownFile, std::string("veltra_update.txt"),
                                    std::string("veltra_update_notes.txt")})
        ASSERT_TRUE(harness::WriteFile(temp + name, "status=newer\nversion=9.9.9\n")) << name;

    StartLauncherUpdateCheck();
    ASSERT_TRUE(UpdaterEnded());
    ASSERT_TRUE(bed::WaitFor([] { return PollUpdateCheck(nullptr, 0, nullptr, 0) == 2; }, 15000, 10));
    EXPECT_FALSE(harness::FileExists(temp + endedFile));
    EXPECT_FALSE(harness::FileExists(temp + ownFile));
    EXPECT_TRUE(harness::FileExists(temp + runningFile));
    EXPECT_TRUE(harness::FileExists(temp + "veltra_update.txt"));
    EXPECT_TRUE(harness::FileExists(temp + "veltra_update_notes.txt"));
    TerminateProcess(running.hProcess, 0);
    for (HANDLE h : {ended.hProcess, ended.hThread, running.hProcess, running.hThread}) CloseHandle(h);
}

// ---- once

TEST_F(UpdateCheckTest, OneCheckAndOneNoticePerProcess)
{
    Settings("");
    InstallUpdater("write=status=newer\nwrite=version=1.3.0\n");
    g_flow.state = 2;
    StartBackgroundUpdateCheck();
    bed::PumpThread pump({PollUpdateNotice});
    ASSERT_TRUE(UpdaterEnded());
    ASSERT_TRUE(bed::WaitFor([] { return bed::Shown(kToastClass); }, 15000));
    ASSERT_TRUE(bed::WaitFor([] { return !bed::Shown(kToastClass); }, 15000));
    // The front end left and came back: no second notice.
    g_flow.state = 5;
    ASSERT_TRUE(pump.WaitPasses(3, 15000));
    g_flow.state = 2;
    const uint64_t back = bed::Now();
    ASSERT_TRUE(bed::WaitFor([&] { return bed::Now() >= back + 1500; }, 5000));
    ASSERT_TRUE(pump.WaitPasses(10, 15000));
    EXPECT_FALSE(bed::Shown(kToastClass));
    EXPECT_EQ(bed::LogCount(kNoticeLine), 1);
    // A second start of either kind starts nothing.
    StartBackgroundUpdateCheck();
    StartLauncherUpdateCheck();
    ASSERT_TRUE(pump.WaitPasses(5, 15000));
    EXPECT_EQ(Runs().size(), 1u);
}

// The notice waits for the front end: another state resets the 1.5 s.
TEST_F(UpdateCheckTest, TheNoticeWaitsForTheFrontEndToHoldOneAndAHalfSeconds)
{
    Settings("");
    InstallUpdater("write=status=newer\nwrite=version=1.3.0\n");
    StartBackgroundUpdateCheck();
    bed::PumpThread pump({PollUpdateNotice});
    ASSERT_TRUE(UpdaterEnded());
    ASSERT_TRUE(pump.WaitPasses(10, 15000));
    EXPECT_FALSE(bed::Shown(kToastClass)) << "not before the front end";
    g_flow.state = 2;
    // Well inside the 1.5 s, so that a machine that holds this thread back for a second still
    // leaves in time; had it not, the notice would be up already.
    const uint64_t frontEnd = bed::Now();
    ASSERT_TRUE(pump.WaitPasses(3, 15000));
    ASSERT_TRUE(bed::WaitFor([&] { return bed::Now() >= frontEnd + 400; }, 3000));
    g_flow.state = 3;  // left again before 1.5 s
    ASSERT_FALSE(bed::Shown(kToastClass)) << "this thread was held back past the 1.5 s: it left the front end "
                                          << bed::Now() - frontEnd << " ms after it came";
    ASSERT_TRUE(pump.WaitPasses(3, 15000));
    g_flow.state = 2;
    const uint64_t again = bed::Now();
    ASSERT_TRUE(bed::WaitFor([] { return bed::Shown(kToastClass); }, 15000));
    EXPECT_GE(bed::Now() - again, 1500u - 40) << "counted from the front end's return";
}

// ---- settings and the host

TEST_F(UpdateCheckTest, TheCheckSwitchIsReadAndWrittenAtUse)
{
    Settings("");
    EXPECT_TRUE(IsUpdateCheckOn()) << "on by default";
    EXPECT_NE(SetUpdateCheckOn(false), 0);
    EXPECT_FALSE(IsUpdateCheckOn());
    char value[8];
    GetPrivateProfileStringA("launch", "update_check", "", value, sizeof value, bed::Beside("veltra.ini").c_str());
    EXPECT_STREQ(value, "0");
    EXPECT_NE(SetUpdateCheckOn(true), 0);
    EXPECT_TRUE(IsUpdateCheckOn());
}

TEST_F(UpdateCheckTest, GameFlowStateIsReadThroughTheHostsPointer)
{
    g_flow.state = 2;
    EXPECT_EQ(GetGameFlowState(), 2);
    g_flow.state = 7;
    EXPECT_EQ(GetGameFlowState(), 7);
    host_GameFlow = 0;
    EXPECT_EQ(GetGameFlowState(), -1) << "no GameFlow object yet";
    void* gone = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    VirtualFree(gone, 0, MEM_RELEASE);
    host_GameFlow = reinterpret_cast<uint32_t>(gone);
    EXPECT_EQ(GetGameFlowState(), -1) << "a stale pointer";
}

}  // namespace
