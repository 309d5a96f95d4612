/*
 * Appends printf-style lines to one log file, from any thread, and adds a last line when an
 * unhandled exception ends the process. RecordOpen has to run first, as Record drops its line
 * while no file is open.
 */
#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include "host.h"

namespace {
HANDLE g_record = INVALID_HANDLE_VALUE;
CRITICAL_SECTION g_lock;
}  // namespace

void RecordOpen(const char* path)
{
    // Made before the handle is set, since Record enters the lock once it sees a valid handle.
    InitializeCriticalSection(&g_lock);
    g_record = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void Record(const char* format, ...)
{
    if (g_record == INVALID_HANDLE_VALUE) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (len < 0) return;
    // vsnprintf returns the untruncated length: 1500 becomes 1022, leaving room for the newline at
    // index 1022.
    if (len > static_cast<int>(sizeof line) - 2) len = sizeof line - 2;
    line[len++] = '\n';
    EnterCriticalSection(&g_lock);
    DWORD written = 0;
    // Unbuffered in the process, so lines already written survive the TerminateProcess in
    // RecordFault.
    WriteFile(g_record, line, static_cast<DWORD>(len), &written, nullptr);
    LeaveCriticalSection(&g_lock);
}

namespace {

LONG WINAPI RecordFault(EXCEPTION_POINTERS* e)
{
    const EXCEPTION_RECORD* r = e->ExceptionRecord;
    const CONTEXT* c = e->ContextRecord;
    const auto* stack = reinterpret_cast<const uint32_t*>(c->Esp);
    Record("fault code=%08lX address=%08X esp=%08lX top=%08X,%08X,%08X,%08X", r->ExceptionCode,
           reinterpret_cast<uint32_t>(r->ExceptionAddress), c->Esp, stack[0], stack[1], stack[2], stack[3]);
    // As a crash ends the game: no DLL hears of it.
    TerminateProcess(GetCurrentProcess(), r->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void RecordFaults()
{
    SetUnhandledExceptionFilter(RecordFault);
}
