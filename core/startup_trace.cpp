#include "core/startup_trace.h"

#include <windows.h>

#include "core/log.h"
#include "core/startup_trace_core.h"

namespace {

StartupTrace g_trace;
// The tracing thread: set by the first entry, 0 before.
volatile LONG g_threadId;
// The innermost entry open on the tracing thread (only that thread reads or writes it).
StartupStep* g_innermost;

bool OnTracingThread()
{
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    const LONG owner = InterlockedCompareExchange(&g_threadId, self, 0);
    return owner == 0 || owner == self;
}

double ElapsedMs(long long start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

StartupStep::StartupStep(const char* name) : index_(-1), start_(0), outer_(nullptr)
{
    if (!OnTracingThread()) return;
    index_ = StartupTraceOpen(g_trace, name);
    if (index_ < 0) return;
    outer_ = g_innermost;
    g_innermost = this;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    start_ = now.QuadPart;
}

void StartupStep::EndHere()
{
    if (index_ < 0) return;
    StartupTraceClose(g_trace, index_, ElapsedMs(start_));
    index_ = -1;
}

StartupStep::~StartupStep()
{
    if (g_innermost == this) g_innermost = outer_;
    EndHere();
}

void EndStartupStepHere()
{
    if (g_innermost && OnTracingThread()) g_innermost->EndHere();
}

namespace {

// Writes the entries closed since the last line as one line after `heading`.
void LogEntries(const char* heading)
{
    static char text[8192];
    FormatStartupTrace(g_trace, text, sizeof text);
    Log("[launch] start-up trace: %s took %.1f ms (ms each): %s.", heading, StartupTraceTotal(g_trace), text);
    StartupTraceMark(g_trace);
}

}  // namespace

void LogStartupTrace()
{
    if (OnTracingThread()) LogEntries("the early installs");
}

void LogStartupTraceRest()
{
    if (!OnTracingThread()) return;
    LogEntries("the installs after the hold");
    g_trace.closed = true;
}
