// The car cost EIP sampler in-process: a sampled thread that holds the log's lock while it is
// suspended, and a drawn object whose memory is gone. A read of it that faults runs the
// first-chance handler, which logs, and waits for the lock the frozen thread holds: the sample
// never ends. The sampler's signal after each sample is what the test waits for; the wait's
// limit only keeps a hang from stopping the run.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "core/crash.h"
#include "core/log.h"
#include "core/paths.h"
#include "diag/car_sampler.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr DWORD kHangGuardMs = 120000;

volatile LONG g_release;
uint32_t g_object;

DWORD WINAPI HoldTheLogLock(LPVOID holding)
{
    EnterCriticalSection(LogLockForTests());
    SetEvent(static_cast<HANDLE>(holding));
    while (!InterlockedCompareExchange(&g_release, 0, 0)) YieldProcessor();
    LeaveCriticalSection(LogLockForTests());
    return 0;
}

int32_t NoSpan()
{
    return -1;
}
uint32_t GoneObject()
{
    return g_object;
}

TEST(CarSampler, ASuspendedThreadHoldingTheLogLockWithAnUnmappedObjectIsResumed)
{
    OpenLog(true);
    // The first-chance handler as the system installs it: first in the chain, logging.
    PVOID handler = AddVectoredExceptionHandler(1, FirstChanceHandler);
    ASSERT_NE(handler, nullptr);
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(page, nullptr);
    g_object = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page)) + 0x40;
    VirtualFree(page, 0, MEM_RELEASE);

    HANDLE sampled = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetCarSamplerSignalForTests(sampled);
    g_release = 0;
    HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The thread starts before the lock is taken: the sampler's start line needs the lock.
    HANDLE suspend = CreateThread(nullptr, 0, HoldTheLogLock, holding, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(suspend, nullptr);
    StartCarSampler({GetThreadId(suspend), 1000, 1, nullptr, NoSpan, GoneObject, nullptr, nullptr});
    ResumeThread(suspend);
    ASSERT_EQ(WaitForSingleObject(holding, kHangGuardMs), WAIT_OBJECT_0);
    // The second signal from now is of a sample taken wholly while the lock was held.
    DWORD waited = WaitForSingleObject(sampled, kHangGuardMs);
    if (waited == WAIT_OBJECT_0) waited = WaitForSingleObject(sampled, kHangGuardMs);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the sample never ended: the sampler waits on the log's "
                                                            "lock while the thread holding it is suspended";
    if (waited != WAIT_OBJECT_0) {
        // Undo the freeze, so that the sampler and the holder can end.
        while (ResumeThread(suspend) > 1) {
        }
    }
    InterlockedExchange(&g_release, 1);
    EXPECT_EQ(WaitForSingleObject(suspend, kHangGuardMs), WAIT_OBJECT_0);
    StopCarSampler();
    ReportCarSampler();
    SetCarSamplerSignalForTests(nullptr);
    RemoveVectoredExceptionHandler(handler);
    CloseLog();
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.log");
    const auto log = rec::LogTexts(harness::ReadFile(path));
    size_t on = 0, report = 0, crash = 0;
    for (const auto& l : log) {
        if (l.rfind("[carcost] EIP SAMPLER ON: ~1 kHz over render thread ", 0) == 0) on += 1;
        if (l.rfind("[carsamp] === WHOLE MAIN THREAD: ", 0) == 0) report += 1;
        if (l.find("CRASH first-chance") != std::string::npos) crash += 1;
    }
    EXPECT_EQ(on, 1u);
    EXPECT_EQ(report, 1u);
    EXPECT_EQ(crash, 0u) << "the gone object was read without a fault";
    CloseHandle(suspend);
    CloseHandle(holding);
    CloseHandle(sampled);
}

DWORD WINAPI Idle(LPVOID stop)
{
    WaitForSingleObject(static_cast<HANDLE>(stop), INFINITE);
    return 0;
}

bool NeverInside()
{
    return false;
}

TEST(CarSampler, ARenderThreadThatCannotBeOpenedIsLoggedOnceAndNeverRetried)
{
    OpenLog(true);
    // No thread has this id.
    StartCarSampler({0x7FFFFFF0u, 1000, 0, NeverInside, nullptr, nullptr, nullptr, nullptr});
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE live = CreateThread(nullptr, 0, Idle, stop, 0, nullptr);
    ASSERT_NE(live, nullptr);
    // A thread that could be opened now: still no sampler, and no second line.
    StartCarSampler({GetThreadId(live), 1000, 0, NeverInside, nullptr, nullptr, nullptr, nullptr});
    StopCarSampler();
    ReportCarSampler();
    SetEvent(stop);
    WaitForSingleObject(live, kHangGuardMs);
    CloseLog();
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.log");
    const auto log = rec::LogTexts(harness::ReadFile(path));
    size_t failed = 0, others = 0;
    for (const auto& l : log) {
        if (l.rfind("[carcost] sampler: OpenThread on the render thread (tid 2147483632) failed (", 0) == 0 &&
            l.find("); EIP sampling unavailable.") != std::string::npos)
            failed += 1;
        else if (l.find("[carcost]") != std::string::npos || l.find("[carsamp]") != std::string::npos)
            others += 1;
    }
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(others, 0u);
    CloseHandle(live);
    CloseHandle(stop);
}

}  // namespace
