// The host's exit and the init thread. Each case runs in a child copy of the test binary whose
// own import of ExitProcess is swapped, as the host's is, and which then exits while a thread
// it named the init thread either works (the exit must let it finish: a process ended in the
// middle of the installs writes the reports of a half-installed session) or waits for the
// host's start-up call or the player (the exit must not wait for that).
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "app/process_exit.h"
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

}  // namespace
