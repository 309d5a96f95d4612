#include "core/log.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/format.h"
#include "core/paths.h"
#include "core/text_file.h"

namespace {

bool g_enabled;
// Written straight to the file handle, one write a line, rather than through the C runtime's
// streams: a stream carries a lock of its own, which a thread ended at process exit may still own.
TextFile g_file;
CRITICAL_SECTION g_lock;
bool g_lockReady;
// Set at the process-exit detach; read without synchronisation because only one thread is
// left by then.
bool g_processExit;

void WriteLine(const char* format, va_list args)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    constexpr size_t kStamp = kLogStampLength;
    char small[2048];
    FormatLogStamp(small, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    // Room for the text, the newline and vsnprintf's NUL.
    constexpr size_t kRoom = sizeof small - kStamp - 2;
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small + kStamp, kRoom + 1, format, copy);
    va_end(copy);
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) <= kRoom || g_processExit) {
        // At process exit the heap's lock is as unsafe as ours: a long line is cut instead.
        size_t len = kStamp + std::min(static_cast<size_t>(n), kRoom);
        small[len++] = '\n';
        WriteTextFile(g_file, small, len);
        return;
    }
    std::string line(small, kStamp);
    line.resize(kStamp + static_cast<size_t>(n) + 1);
    vsnprintf(line.data() + kStamp, static_cast<size_t>(n) + 1, format, args);
    line[kStamp + static_cast<size_t>(n)] = '\n';
    WriteTextFile(g_file, line.data(), line.size());
}

void LogV(const char* format, va_list args)
{
    if (!g_enabled || !IsTextFileOpen(g_file)) return;
    if (g_processExit) {
        // The lock may be owned by a thread that no longer exists: entering it would end the
        // process on the spot and lose the exit reports.
        WriteLine(format, args);
        return;
    }
    EnterCriticalSection(&g_lock);
    WriteLine(format, args);
    LeaveCriticalSection(&g_lock);
}

void LogF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}

}  // namespace

void OpenLog(bool enabled)
{
    g_enabled = enabled;
    if (!enabled) return;
    if (!g_lockReady) {
        InitializeCriticalSection(&g_lock);
        g_lockReady = true;
    }
    char path[MAX_PATH], prev[MAX_PATH];
    BuildDataPath(path, sizeof path, "veltra.log");
    BuildDataPath(prev, sizeof prev, "veltra.prev.log");
    DeleteFileA(prev);
    MoveFileA(path, prev);
    // Others may read the log while the game runs, but not write it.
    OpenTextFile(g_file, path, 0, false);
    LogF("=== Veltra log opened ===");
}

void Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}

void CloseLog()
{
    if (!IsTextFileOpen(g_file)) return;
    LogF("=== Veltra log closed ===");
    CloseTextFile(g_file);
}

bool IsLogOpen()
{
    return g_enabled && IsTextFileOpen(g_file);
}

void LogEnterProcessExit()
{
    g_processExit = true;
}

CRITICAL_SECTION* LogLockForTests()
{
    return g_lockReady ? &g_lock : nullptr;
}
