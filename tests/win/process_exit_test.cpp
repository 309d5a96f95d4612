// The host's exit and the init thread. Each case runs in a child copy of the test binary whose
// own import of ExitProcess is swapped, as the host's is, and which then exits while a thread
// it named the init thread either works (the exit must let it finish: a process ended in the
// middle of the installs writes the reports of a half-installed session) or waits for the
// host's start-up call or the player (the exit must not wait for that).
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "app/process_exit.h"
#include "core/host_exit.h"
#include "core/log.h"
#include "win_harness.h"

namespace {

constexpr int kLines = 60;
constexpr char kFile[] = "init_thread.txt";

void Append(const char* text)
{
    HANDLE f = CreateFileA(kFile, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(f);
}

HANDLE g_started;

// Work that ends by itself, long after the exit was asked for: longer than the quiet time the
// exit gives threads that are ending under Wine, so that only the wait for the init thread
// lets it finish.
DWORD WINAPI Installs(LPVOID)
{
    SetEvent(g_started);
    for (int i = 1; i <= kLines; ++i) {
        Append((std::to_string(i) + "\n").c_str());
        Sleep(10);
    }
    return 0;
}

// Installs on a machine loaded far beyond its cores: many steps, each of a second, together
// longer than a step may stall (the exit's 10 s): the exit waits as long as the steps go on.
constexpr int kSlowSteps = 13;
DWORD WINAPI SlowInstalls(LPVOID)
{
    SetEvent(g_started);
    for (int i = 1; i <= kSlowSteps; ++i) {
        NoteInitStep("SlowStep");
        Append((std::to_string(i) + "\n").c_str());
        Sleep(1000);
    }
    return 0;
}

// A step that never ends: the exit goes on without it and says where the init thread stood.
DWORD WINAPI StuckInstall(LPVOID)
{
    NoteInitStep("FirstStep");
    NoteInitStep("StuckStep");
    SetEvent(g_started);
    Sleep(INFINITE);
    return 0;
}

// A wait that ends only by its time-out, as the wait for the player's choice may.
DWORD WINAPI AwaitsTheChoice(LPVOID)
{
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetEvent(g_started);
    if (WaitForSingleObject(never, 3000) == WAIT_TIMEOUT) Append("woke\n");
    return 0;
}

void ExitWithInitThread(LPTHREAD_START_ROUTINE body, bool working, UINT code)
{
    ASSERT_TRUE(ArmProcessExit()) << "this binary imports ExitProcess";
    g_started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetInitThreadWorking(working);
    SetInitThread(CreateThread(nullptr, 0, body, nullptr, 0, nullptr));
    WaitForSingleObject(g_started, INFINITE);
    ExitProcess(code);
}

TEST(ProcessExitChild, DISABLED_ExitsWhileTheInitThreadInstalls)
{
    ExitWithInitThread(Installs, true, 3);
}

TEST(ProcessExitChild, DISABLED_ExitsWhileTheInitThreadInstallsSlowly)
{
    ExitWithInitThread(SlowInstalls, true, 5);
}

TEST(ProcessExitChild, DISABLED_ExitsWhileAnInstallIsStuck)
{
    OpenLog(true);
    ExitWithInitThread(StuckInstall, true, 6);
}

TEST(ProcessExitChild, DISABLED_ExitsWhileTheInitThreadAwaitsTheChoice)
{
    ExitWithInitThread(AwaitsTheChoice, false, 4);
}

harness::RunResult RunChild(const harness::GameDir& dir, const char* test)
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    EXPECT_TRUE(CopyFileA(self, dir.File("tests.exe").c_str(), FALSE));
    return dir.RunProgram("tests.exe",
                          std::string("--isolated-copy --gtest_also_run_disabled_tests --gtest_filter=ProcessExitChild.") + test,
                          60000);
}

TEST(ProcessExit, WaitsForTheInitThreadAtWorkToFinish)
{
    harness::GameDir dir(harness::GameDir::Files{.host = nullptr, .proxy = false, .videoLibrary = false});
    const auto run = RunChild(dir, "DISABLED_ExitsWhileTheInitThreadInstalls");
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 3u);
    std::string all;
    for (int i = 1; i <= kLines; ++i) all += std::to_string(i) + "\n";
    EXPECT_EQ(dir.Read(kFile), all) << "the exit ended the init thread in the middle of its work";
}

TEST(ProcessExit, DoesNotWaitForAnInitThreadAwaitingTheChoice)
{
    harness::GameDir dir(harness::GameDir::Files{.host = nullptr, .proxy = false, .videoLibrary = false});
    const auto run = RunChild(dir, "DISABLED_ExitsWhileTheInitThreadAwaitsTheChoice");
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 4u);
    EXPECT_EQ(dir.Read(kFile), "") << "the exit waited for the wait to time out";
}

// The init thread back from its wait, as the exit has just looked and found it not at work:
// the exit will not wait for it, so it must begin nothing; before any exit it goes on.
TEST(ProcessExit, AnInitThreadBackFromItsWaitBeginsNothingOnceTheExitHasBegun)
{
    SetInitThreadWorking(false);
    EXPECT_TRUE(ResumeInitThreadWork()) << "no exit has begun";
    SetInitThreadWorking(false);
    NoteHostExiting();
    EXPECT_FALSE(ResumeInitThreadWork()) << "the installs would begin under an exit that does not wait for them";
}

// Steps that go on for longer than one may stall are all waited for: a session whose installs
// a loaded machine slowed still writes every report its settings ask for.
TEST(ProcessExit, WaitsForInstallsThatGoOnStepByStep)
{
    harness::GameDir dir(harness::GameDir::Files{.host = nullptr, .proxy = false, .videoLibrary = false});
    const auto run = RunChild(dir, "DISABLED_ExitsWhileTheInitThreadInstallsSlowly");
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 5u);
    std::string all;
    for (int i = 1; i <= kSlowSteps; ++i) all += std::to_string(i) + "\n";
    EXPECT_EQ(dir.Read(kFile), all) << "the exit ended the installs while they went on";
}

// A step that never ends does not keep the process: it ends with its code, and the log names
// the step and what was left out.
TEST(ProcessExit, GoesOnWithoutAStuckInstallAndNamesIt)
{
    harness::GameDir dir(harness::GameDir::Files{.host = nullptr, .proxy = false, .videoLibrary = false});
    const auto run = RunChild(dir, "DISABLED_ExitsWhileAnInstallIsStuck");
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut) << "the exit waited for a stuck install";
    EXPECT_EQ(run.exitCode, 6u);
    const std::string log = dir.Read("veltra.log");
    EXPECT_NE(log.find("[exit] the init thread was still at work "), std::string::npos) << log;
    EXPECT_NE(log.find("[exit] it was at StuckStep for "), std::string::npos) << log;
    EXPECT_NE(log.find(" ms: that install and those after it are left out, and so are their exit reports."),
              std::string::npos)
        << log;
}

}  // namespace
