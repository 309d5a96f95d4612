// The detach sequence at a process exit, in-process. By then Windows has ended every other
// thread of the process, and one of them may have been inside the heap: its lock stays owned
// by a thread that no longer exists. A detach that needs that lock never ends, and the traces'
// last rows and the log's closing line are lost. The test ends a thread that holds the heaps'
// locks, then runs the detach sequence on a thread of its own and waits for it with a deadline.
#include <windows.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/detach.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "interp_report.h"
#include "record.h"
#include "sim/interp_camera.h"
#include "sim/scheduler.h"
#include "standin/host/host.h"
#include "win_harness.h"

extern "C" uint32_t host_SuperCamManager;
extern "C" uint32_t host_vt_tPointCamera[];

namespace {

std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

// The host's frame: WPM::Update with the world object in EAX and the elapsed ms pushed.
void CallWpmUpdate(HostWorld* world, unsigned ms)
{
    void* fn = host_WPM_Update;
    __asm__ volatile("push %[ms]\n\tcall *%[fn]" : "+a"(world) : [ms] "r"(ms), [fn] "r"(fn) : "ecx", "edx", "memory", "cc");
}

struct alignas(4) PointCamera {
    uint8_t bytes[256];
    void Floats(uint32_t at, std::initializer_list<float> values)
    {
        for (float v : values) memcpy(bytes + at, &v, 4), at += 4;
    }
};

struct alignas(4) Manager {
    uint8_t bytes[192];
};

// The C runtime's streams allocate from the runtime's heap, the system's calls from the
// process heap: the ended thread holds both.
HANDLE Heaps[2];

struct ExitThreads {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};
ExitThreads* g_threads;

DWORD WINAPI HoldTheHeapsForever(LPVOID)
{
    for (HANDLE heap : Heaps) HeapLock(heap);
    SetEvent(g_threads->held);
    Sleep(INFINITE);
    return 0;
}

// The thread the process exits on: it has logged before, as the host's main thread has.
DWORD WINAPI DetachAtProcessExit(LPVOID)
{
    Log("[test] the last line before the exit");
    SetEvent(g_threads->ready);
    WaitForSingleObject(g_threads->go, INFINITE);
    RunDetachSequence(true);
    SetEvent(g_threads->done);
    return 0;
}

// The last line of the file that starts with `prefix`.
std::string LastStarting(const std::vector<std::string>& lines, const char* prefix)
{
    for (auto l = lines.rbegin(); l != lines.rend(); ++l)
        if (l->rfind(prefix, 0) == 0) return *l;
    return "";
}

TEST(ExitDetach, WritesTheTracesLastRowsAndTheLogsClosingLineWhileAnEndedThreadHoldsTheHeap)
{
    harness::WriteFile(Here("veltra.ini"), "[debug]\nlog=1\ncam_csv=1\nhitch_ms=50\nload_profile=1\n");
    LoadSettings();
    OpenLog(true);
    CacheSchedulerSettings();
    ArmHitchDetector();
    ASSERT_TRUE(InstallWpmUpdateHook());
    SetCameraInterp(true);

    PointCamera camera{};
    Manager manager{};
    const uint32_t vt = reinterpret_cast<uint32_t>(host_vt_tPointCamera);
    memcpy(camera.bytes, &vt, 4);
    camera.Floats(16, {1.0f, 4.0f / 3.0f});
    camera.Floats(216, {0, 1.5f, 0, 0, 1, 0});
    const uint32_t cameraAddress = reinterpret_cast<uint32_t>(&camera);
    memcpy(manager.bytes + 172, &cameraAddress, 4);
    host_SuperCamManager = reinterpret_cast<uint32_t>(&manager);

    // Frames of 17 ms, each running one 60 Hz step or more; the camera moves 0.5 m before each.
    HostWorld world{};
    constexpr int kFrames = 12;
    float x = 0;
    for (int frame = 1; frame <= kFrames; ++frame) {
        x = 0.5f * static_cast<float>(frame);
        camera.Floats(204, {x, 3.0f, -4.8f});
        CallWpmUpdate(&world, 17);
    }
    ASSERT_GE(world.prepares, 10u) << "the host stepped";

    ExitThreads threads;
    g_threads = &threads;
    Heaps[0] = GetProcessHeap();
    Heaps[1] = reinterpret_cast<HANDLE>(_get_heap_handle());
    HANDLE exiting = CreateThread(nullptr, 0, DetachAtProcessExit, nullptr, 0, nullptr);
    ASSERT_TRUE(exiting);
    ASSERT_EQ(WaitForSingleObject(threads.ready, 5000), WAIT_OBJECT_0);
    HANDLE holder = CreateThread(nullptr, 0, HoldTheHeapsForever, nullptr, 0, nullptr);
    ASSERT_TRUE(holder);
    // From here until the locks are let go nothing on this thread may touch the heap.
    const bool held = WaitForSingleObject(threads.held, 5000) == WAIT_OBJECT_0;
    TerminateThread(holder, 0);
    WaitForSingleObject(holder, 5000);
    SetEvent(threads.go);
    const bool finished = WaitForSingleObject(threads.done, 5000) == WAIT_OBJECT_0;
    // The test itself goes on: the locks of the ended thread are let go on its behalf.
    for (HANDLE heap : Heaps) HeapUnlock(heap);
    WaitForSingleObject(exiting, 10000);
    CloseHandle(exiting);
    CloseHandle(holder);
    ASSERT_TRUE(held);
    EXPECT_TRUE(finished) << "the detach waited for a lock of the ended thread";

    // the line logged before the exit, the exit reports' lines, the closing line
    auto log = rec::LogTexts(harness::ReadFile(Here("veltra.log")));
    // With the world updated the traffic's post-frame tick ran the sound slots' check, which
    // then reports (the game's own five: nothing installed), after the NPC sync's line and the
    // EAX emulation's (never armed: this process did not attach the DLL). The stall watchdog
    // counted each frame the per-frame dispatcher passed: one per update.
    auto report = IdleExitReport(kFrames, "never armed");
    const auto eax = std::find_if(report.begin(), report.end(), [](const std::string& l) { return l.rfind("[eax] ", 0) == 0; });
    ASSERT_NE(eax, report.end());
    report.insert(eax + 1, "[sndslots] session: 5 traffic sound players (the game's own); voices peaked at 0 of 64 clip "
                               "players (0 check(s) found all 64 taken); the game's own five were found in use 0 time(s).");
    ASSERT_GE(log.size(), report.size() + 2);
    EXPECT_EQ(log[log.size() - report.size() - 2], "[test] the last line before the exit");
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(report.size()) - 1, log.end() - 1), report);
    EXPECT_EQ(log.back(), "=== Veltra log closed ===");

    // One row a frame from the second on, the last one the last frame's.
    auto frames = rec::Lines(harness::ReadFile(Here("veltra_frames.csv")));
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(frames[0].rfind("frame,ms,", 0), 0u);
    EXPECT_EQ(frames.back().rfind(std::to_string(kFrames) + ",", 0), 0u) << frames.back();

    // The camera trace: the last step's capture holds where the camera last stood, and the
    // last frame's row closes the file whole.
    host_SuperCamManager = 0;
    const std::string text = harness::ReadFile(Here("veltra_cam.csv"));
    auto cam = rec::Lines(text);
    ASSERT_GE(cam.size(), 3u);
    char pose[96];
    snprintf(pose, sizeof pose, ",%.4f,3.0000,-4.8000,0.0000,1.5000,0.0000,", static_cast<double>(x));
    EXPECT_NE(LastStarting(cam, "S,").find(pose), std::string::npos) << LastStarting(cam, "S,");
    EXPECT_EQ(cam.back().rfind("F,", 0), 0u) << cam.back();
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

}  // namespace
