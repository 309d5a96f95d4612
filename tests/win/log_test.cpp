// The log in-process: its lines, its one generation of history, the data folder, and the
// process-exit detach that must not wait for a lock whose owner is gone.
#include <windows.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"
#include "record.h"
#include "win_harness.h"

namespace {

// Path of a file beside the DLL. The Log tests look for veltra.log there, which holds only while
// no directory named Veltra stands in that folder.
std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

TEST(Log, LinesCarryTheLocalTimeAndEndWithTheClosingLine)
{
    OpenLog(true);
    Log("[test] value %d and %s", 42, "text");
    CloseLog();
    // A line logged after the close is dropped, so the file holds three lines: opened, value,
    // closed.
    Log("[test] after close");
    auto raw = rec::Lines(harness::ReadFile(Here("veltra.log")));
    ASSERT_EQ(raw.size(), 3u);
    // The stamp is [hh:mm:ss.mmm], then exactly one space, then a text of at least one character.
    const std::regex stamped(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] [^ ].*$)");
    for (const auto& l : raw) EXPECT_TRUE(std::regex_match(l, stamped)) << l;
    auto lines = rec::LogTexts(harness::ReadFile(Here("veltra.log")));
    EXPECT_EQ(lines[0], "=== Veltra log opened ===");
    EXPECT_EQ(lines[1], "[test] value 42 and text");
    EXPECT_EQ(lines[2], "=== Veltra log closed ===");
    // Text-mode line ends, as the game's players open the log in any editor.
    EXPECT_NE(harness::ReadFile(Here("veltra.log")).find("text\r\n"), std::string::npos);
}

TEST(Log, ALongLineIsWrittenWhole)
{
    OpenLog(true);
    // With its 7-character prefix the text is 10007 characters. A cut would fail the comparison
    // below, a split the count of lines.
    std::string big(10000, 'x');
    Log("[test] %s", big.c_str());
    CloseLog();
    auto lines = rec::LogTexts(harness::ReadFile(Here("veltra.log")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[test] " + big);
}

TEST(Log, OpeningMovesTheLastRunsLogAside)
{
    // Both files exist beforehand, so the move has to replace an existing veltra.prev.log; a plain
    // Windows rename fails when the target is there. The older text is lost.
    harness::WriteFile(Here("veltra.prev.log"), "two runs ago\n");
    harness::WriteFile(Here("veltra.log"), "last run\n");
    OpenLog(true);
    CloseLog();
    EXPECT_EQ(harness::ReadFile(Here("veltra.prev.log")), "last run\n");
    auto lines = rec::LogTexts(harness::ReadFile(Here("veltra.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "=== Veltra log opened ===");
}

TEST(Log, OffCreatesRenamesAndDeletesNothing)
{
    harness::WriteFile(Here("veltra.prev.log"), "two runs ago\n");
    harness::WriteFile(Here("veltra.log"), "last run\n");
    OpenLog(false);
    Log("[test] nothing");
    CloseLog();
    EXPECT_EQ(harness::ReadFile(Here("veltra.prev.log")), "two runs ago\n");
    EXPECT_EQ(harness::ReadFile(Here("veltra.log")), "last run\n");
}

TEST(Log, OthersMayReadTheOpenLogButNotWriteIt)
{
    OpenLog(true);
    // The reader must share writing, because the log's own handle is already open for it; without
    // FILE_SHARE_WRITE this open would fail whatever the log allows.
    HANDLE reader = CreateFileA(Here("veltra.log").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    // This open shares both reading and writing, so a refusal comes from the share mode the log
    // was opened with.
    HANDLE writer = CreateFileA(Here("veltra.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    CloseLog();
}

TEST(DataFolder, AVeltraDirectoryHoldsTheLogAndAFileOfThatNameIsIgnored)
{
    char data[MAX_PATH];
    // The name exists but is no directory: a check for mere existence would give Veltra\veltra.log
    // here.
    harness::WriteFile(Here("Veltra"), "not a folder");
    BuildDataPath(data, sizeof data, "veltra.log");
    EXPECT_EQ(std::string(data), Here("veltra.log"));
    // The file has to go first, as CreateDirectoryA fails while the name is taken.
    DeleteFileA(Here("Veltra").c_str());

    ASSERT_TRUE(CreateDirectoryA(Here("Veltra").c_str(), nullptr));
    BuildDataPath(data, sizeof data, "veltra.log");
    EXPECT_EQ(std::string(data), Here("Veltra") + "\\veltra.log");
    OpenLog(true);
    CloseLog();
    EXPECT_TRUE(harness::FileExists(Here("Veltra") + "\\veltra.log"));
    EXPECT_FALSE(harness::FileExists(Here("veltra.log")));
    // Loose data files stay beside the DLL whatever the data folder.
    BuildLoosePath(data, sizeof data, "veltra_hide.txt");
    EXPECT_EQ(std::string(data), Here("veltra_hide.txt"));
}

TEST(DataFolder, PathsLongerThanTheBufferAreCut)
{
    // Room for 7 characters and the terminator: the cut is reported as -1, yet the buffer still
    // holds a terminated string.
    char small[8];
    EXPECT_EQ(BuildDllPath(small, sizeof small, "veltra.ini"), -1);
    EXPECT_EQ(strlen(small), 7u);
}

DWORD WINAPI HoldTheLogLockForever(LPVOID ready)
{
    EnterCriticalSection(LogLockForTests());
    // Signalled only once the lock is held, so the test cannot end this thread before it owns it.
    SetEvent(static_cast<HANDLE>(ready));
    Sleep(INFINITE);
    return 0;
}

DWORD WINAPI LogAtProcessExit(LPVOID)
{
    // This comes before the first Log, which would otherwise wait on the abandoned lock.
    LogEnterProcessExit();
    Log("[test] report after the owner of the lock was ended");
    CloseLog();
    return 0;
}

// At a process exit Windows ends every other thread first; one ended inside the log's lock
// leaves it owned for good. The exit reports must still reach the file.
TEST(Log, ProcessExitReportsDoNotWaitForALockWhoseOwnerIsGone)
{
    OpenLog(true);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE holder = CreateThread(nullptr, 0, HoldTheLogLockForever, ready, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    // TerminateThread runs no cleanup and does not release a critical section, which leaves the
    // lock owned by a dead thread.
    TerminateThread(holder, 0);
    // TerminateThread returns before the thread has necessarily ended, so its end is awaited.
    WaitForSingleObject(holder, 5000);

    // The report runs on its own thread, so that a deadlock shows as a failed wait after 5 s and
    // does not hang the test itself.
    HANDLE reporter = CreateThread(nullptr, 0, LogAtProcessExit, nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(reporter, 5000), WAIT_OBJECT_0) << "the report waited for the dead owner";
    auto lines = rec::LogTexts(harness::ReadFile(Here("veltra.log")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[test] report after the owner of the lock was ended");
    EXPECT_EQ(lines[2], "=== Veltra log closed ===");
    CloseHandle(reporter);
    CloseHandle(holder);
    CloseHandle(ready);
}

}  // namespace
