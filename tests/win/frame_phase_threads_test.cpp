// The frame-phase timers in this process, stamped from two threads as the command queue has it:
// the scene and Present stamps on a replay thread, the update stamps on the main thread. Wine's
// thread cycle counter does not answer, so the test gives the timers a counter of its own that
// reads a different number on each thread.
#include <windows.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "diag/timing.h"
#include "host_memory.h"

namespace {

std::atomic<DWORD> g_replayThread;
std::atomic<uint64_t> g_mainCycles, g_replayCycles;

int __stdcall TestCycles(void*, uint64_t* cycles)
{
    *cycles = GetCurrentThreadId() == g_replayThread ? g_replayCycles.load() : g_mainCycles.load();
    return 1;
}

// Waits until the performance counter has moved on by a few microseconds: a span stamped now
// and one stamped after this cannot read 0.
void CounterMovesOn()
{
    LARGE_INTEGER f, start, now;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&start);
    do QueryPerformanceCounter(&now);
    while ((now.QuadPart - start.QuadPart) * 1000000 < 5 * f.QuadPart);
}

class FramePhaseThreads : public testing::Test {
protected:
    void SetUp() override
    {
        hostmem::LoadIni("");
        InstallFramePhase();
        SetFramePhaseCycleCounterForTests(TestCycles);
    }
    void TearDown() override { SetFramePhaseCycleCounterForTests(nullptr); }

    // The main thread's update (the frame is latched once, at the test's end).
    static void Update()
    {
        FramePhaseAtWpmBegin();
        CounterMovesOn();
        FramePhaseAtWpmEnd();
        CounterMovesOn();
    }
};

// Scene, Present and update on the main thread: every span from one stamp to the next, and the
// cycles from the end of the scene to the update's start, as the counter read them.
TEST_F(FramePhaseThreads, OnOneThreadEverySpanAndTheCyclesBeforeTheUpdateAreMeasured)
{
    g_mainCycles = 2000000;
    FramePhaseAtBeginScene();
    CounterMovesOn();
    FramePhaseAtEndScene();
    CounterMovesOn();
    g_mainCycles = 2750000;
    Update();
    FramePhaseBeforePresent();
    CounterMovesOn();
    FramePhaseAfterPresent();
    FramePhaseLatchFrame();
    EXPECT_GT(FramePhaseSceneUs(), 0u);
    EXPECT_GT(FramePhasePreUs(), 0u);
    EXPECT_GT(FramePhaseWpmUs(), 0u);
    EXPECT_GT(FramePhasePostUs(), 0u);
    EXPECT_GT(FramePhaseRestUs(), 0u);
    EXPECT_GT(FramePhasePresentUs(), 0u);
    EXPECT_EQ(FramePhasePreCycles(), 750u) << "(2,750,000 - 2,000,000) / 1000";
}

// The scene and Present stamped on the replay thread, the update on the main thread between
// them: the spans of each thread are measured, while the spans from one thread's stamp to the
// other's (pre, post) and the cycles of one thread taken from the other's reading stay 0.
TEST_F(FramePhaseThreads, StampsOfTwoThreadsAreNeverComparedWithEachOther)
{
    g_mainCycles = 9000000000ull;
    g_replayCycles = 1000000;
    HANDLE sceneDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE updated = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread replay([&] {
        g_replayThread = GetCurrentThreadId();
        FramePhaseAtBeginScene();
        CounterMovesOn();
        FramePhaseAtEndScene();
        CounterMovesOn();
        SetEvent(sceneDone);
        WaitForSingleObject(updated, INFINITE);
        FramePhaseBeforePresent();
        CounterMovesOn();
        FramePhaseAfterPresent();
    });
    WaitForSingleObject(sceneDone, INFINITE);
    Update();
    SetEvent(updated);
    replay.join();
    FramePhaseLatchFrame();
    EXPECT_GT(FramePhaseSceneUs(), 0u) << "the replay thread's own span";
    EXPECT_GT(FramePhaseRestUs(), 0u) << "the replay thread's own span";
    EXPECT_GT(FramePhasePresentUs(), 0u) << "the replay thread's own span";
    EXPECT_GT(FramePhaseWpmUs(), 0u) << "the main thread's own span";
    EXPECT_EQ(FramePhasePreUs(), 0u) << "from the replay thread's end of scene to the main thread's update";
    EXPECT_EQ(FramePhasePostUs(), 0u) << "from the main thread's update to the replay thread's Present";
    EXPECT_EQ(FramePhasePreCycles(), 0u) << "the main thread's cycles less the replay thread's";
    EXPECT_EQ(FramePhasePageFaults(), 0u);
    CloseHandle(sceneDone);
    CloseHandle(updated);
}

}  // namespace
