#include "core/startup_trace.h"

#include <windows.h>

#include "core/log.h"
#include "core/startup_trace_core.h"

namespace {

StartupTrace g_trace;
// The tracing thread: set by the first entry, 0 before.
volatile LONG g_threadId;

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

StartupStep::StartupStep(const char* name) : index_(-1), start_(0)
{
    if (!OnTracingThread()) return;
    index_ = StartupTraceOpen(g_trace, name);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    start_ = now.QuadPart;
}

StartupStep::~StartupStep()
{
    if (index_ >= 0) StartupTraceClose(g_trace, index_, ElapsedMs(start_));
}

void LogStartupTrace()
{
    if (!OnTracingThread()) return;
    static char text[8192];
    FormatStartupTrace(g_trace, text, sizeof text);
    g_trace.closed = true;
    Log("[launch] start-up trace: the early installs took %.1f ms (ms each): %s.", StartupTraceTotal(g_trace),
        text);
}
