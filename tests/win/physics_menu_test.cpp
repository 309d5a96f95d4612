// The fixed-step scheduler's menu accessors in-process. This test binary carries the host's
// layout, so the stand-in's WPM::Update stands at 0x4DD410 in its own image: the detour goes in
// for real, and each frame is a call of the host's update as the host makes it.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "sim/interp_camera.h"
#include "sim/scheduler.h"
#include "standin/host/host.h"

extern "C" uint32_t host_SuperCamManager;
extern "C" uint32_t host_vt_tPointCamera[];

namespace {

std::vector<unsigned> g_steps;  // what the host's update was called with, this frame
uint32_t g_updates;             // in the whole process
float* g_cameraX;               // the camera the world moves, when there is one
std::vector<float> g_stepFrom;  // where the camera stood as each step of this frame began
long g_drawnUnderStep;          // steps that began from a camera the world had not left there

}  // namespace

// The host's world: each call moves the camera 1 m along x per 10 ms of simulated time.
extern "C" void __cdecl StandinWorldUpdate(HostWorld* world, uint32_t elapsedMs)
{
    world->updates += 1;
    world->simulatedMs += elapsedMs;
    g_steps.push_back(elapsedMs);
    g_updates += 1;
    if (g_cameraX) {
        g_stepFrom.push_back(*g_cameraX);
        // The world left the camera at its time before this step.
        // (Through memory: a float kept in an x87 register has more bits than the stored one.)
        volatile float left = static_cast<float>(world->simulatedMs - elapsedMs) / 10.0f;
        if (*g_cameraX != left) ++g_drawnUnderStep;
        *g_cameraX = static_cast<float>(world->simulatedMs) / 10.0f;
    }
}

namespace {

HostWorld g_world;

// One host frame: WPM::Update with the world in EAX and the elapsed ms pushed, as the host calls it.
std::vector<unsigned> Frame(unsigned ms)
{
    g_steps.clear();
    g_stepFrom.clear();
    HostWorld* world = &g_world;
    void* fn = host_WPM_Update;
    __asm__ volatile("push %[ms]\n\tcall *%[fn]" : "+a"(world) : [ms] "r"(ms), [fn] "r"(fn) : "ecx", "edx", "memory", "cc");
    return g_steps;
}

using Steps = std::vector<unsigned>;

class PhysicsMenu : public testing::Test {
protected:
    void SetUp() override
    {
        static const bool hooked = [] {
            CacheSchedulerSettings();  // the defaults: mode B at 60 Hz
            return InstallWpmUpdateHook();
        }();
        ASSERT_TRUE(hooked);
        // Whatever an earlier test left: mode B at 60 Hz, the cycle at its start, nothing kept.
        SetPhysicsMode(2);
        ResetStepPattern();
        const double kept = GetAccumulatorMs();
        ASSERT_LT(kept, 17.0);
        if (kept > 0) Frame(static_cast<unsigned>(17 - kept));
        ASSERT_EQ(GetAccumulatorMs(), 0.0);
        ResetStepPattern();
    }
};

TEST_F(PhysicsMenu, ChoosesTheStepRateOrTheHostsOwnUpdate)
{
    hostmem::LogCapture log;
    struct Row {
        int32_t choice;
        int32_t menuValue;  // GetPhysicsMode afterwards
        unsigned frameMs;
        Steps steps;
    } rows[] = {
        {1, 1, 16, {4, 4, 4}},      // Boosted: 240 Hz, 4 ms kept
        {2, 2, 16, {17}},           // On: 60 Hz from the first entry, 3 ms kept
        {0, 0, 16, {16}},           // Off: the host's own update with the real time
        {7, 2, 31, {17, 17}},       // above 2 is On; the 3 ms kept all along with 31 make two steps
        {-3, 0, 33, {33}},          // below 0 is Off
        {1, 1, 8, {4, 4}},
        {0, 0, 5, {5}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("choice " + std::to_string(r.choice));
        SetPhysicsMode(r.choice);
        EXPECT_EQ(GetPhysicsMode(), r.menuValue);
        EXPECT_EQ(GetRuntimeMode(), r.menuValue ? 2 : 0);
        EXPECT_EQ(Frame(r.frameMs), r.steps);
    }
    // Off keeps the rate it had: on again, it is 240 Hz.
    SetFixedStepEnabled(true);
    EXPECT_EQ(GetPhysicsMode(), 1);
    EXPECT_EQ(Frame(4), (Steps{4}));
    // The first frame through the dispatcher names this thread the main one.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "[physics] fixed-step + interpolation -> ON at 240 Hz (other features unaffected)",
                               "[thr] main thread is tid " + std::to_string(GetCurrentThreadId()) +
                                   " (latched on the first rendered frame - NOT at install, which runs on the DllMain "
                                   "init thread).",
                               "[physics] fixed-step + interpolation -> ON at 60 Hz (interpolated) (other features unaffected)",
                               "[physics] fixed-step + interpolation -> disabled (other features unaffected)",
                               "[physics] fixed-step + interpolation -> ON at 60 Hz (interpolated) (other features unaffected)",
                               "[physics] fixed-step + interpolation -> disabled (other features unaffected)",
                               "[physics] fixed-step + interpolation -> ON at 240 Hz (other features unaffected)",
                               "[physics] fixed-step + interpolation -> disabled (other features unaffected)",
                               "[physics] fixed-step + interpolation -> ON at 240 Hz (other features unaffected)",
                           }));
}

TEST_F(PhysicsMenu, AChangeOfRateStartsTheCycleAgainAndTheSameRateKeepsIt)
{
    SetPhysicsMode(1);
    EXPECT_EQ(Frame(12), (Steps{4, 4, 4})) << "the next entry is the first 5 ms one";
    SetPhysicsMode(1);
    EXPECT_EQ(Frame(5), (Steps{5})) << "the same rate again goes on where it was";
    EXPECT_EQ(Frame(14), (Steps{4, 4, 4})) << "2 ms kept, the second 5 ms entry next";
    // 60 Hz and back before any frame: no frame sees the switch, the setter starts the cycle again
    SetPhysicsMode(2);
    SetPhysicsMode(1);
    EXPECT_EQ(Frame(3), (Steps{4})) << "from the first entry, not the 5 ms one it was at";
}

TEST_F(PhysicsMenu, ResetStepPatternStartsTheCycleAtItsFirstEntry)
{
    EXPECT_EQ(Frame(34), (Steps{17, 17}));
    ResetStepPattern();
    EXPECT_EQ(Frame(17), (Steps{17})) << "not the 16 ms third entry";
    EXPECT_EQ(Frame(17), (Steps{17}));
    EXPECT_EQ(Frame(16), (Steps{16}));
    SetPhysicsMode(1);
    EXPECT_EQ(Frame(12), (Steps{4, 4, 4}));
    ResetStepPattern();
    EXPECT_EQ(Frame(5), (Steps{4})) << "not the 5 ms fourth entry";
}

TEST_F(PhysicsMenu, TheTypicalFrameTimeIsTheLowerQuarterOfRecentModeBFrames)
{
    if (g_updates == 0) {
        EXPECT_DOUBLE_EQ(GetTypicalFrameMs(), 16.0) << "before the first frame";
    }
    for (int i = 0; i < 256; ++i) Frame(33);
    EXPECT_DOUBLE_EQ(GetTypicalFrameMs(), 33.0);
    for (int i = 0; i < 64; ++i) Frame(16);
    EXPECT_DOUBLE_EQ(GetTypicalFrameMs(), 16.0) << "a quarter of the ring at 16 ms";
    for (int i = 0; i < 256; ++i) Frame(300);
    EXPECT_DOUBLE_EQ(GetTypicalFrameMs(), 100.0) << "300 ms frames count as 255, and 100 is the most it says";
    for (int i = 0; i < 64; ++i) Frame(20);
    for (int i = 0; i < 192; ++i) Frame(300);
    EXPECT_DOUBLE_EQ(GetTypicalFrameMs(), 20.0) << "the oldest quarter of the ring at 20 ms";
    // Frames outside mode B and frames of no time are not counted: the 20 ms frames stay.
    SetPhysicsMode(0);
    for (int i = 0; i < 256; ++i) Frame(10);
    SetPhysicsMode(2);
    for (int i = 0; i < 64; ++i) Frame(0);
    EXPECT_DOUBLE_EQ(GetTypicalFrameMs(), 20.0);
}

// A point camera behind the host's manager pointer, moved by the world's steps.
class PhysicsMenuCamera : public PhysicsMenu {
protected:
    void SetUp() override
    {
        memset(camera_, 0, sizeof camera_);
        memset(manager_, 0, sizeof manager_);
        Put(camera_, 0, reinterpret_cast<uint32_t>(host_vt_tPointCamera));
        PutFloat(camera_, 16, 1.0f);
        PutFloat(camera_, 20, 4.0f / 3.0f);
        PutFloat(camera_, 208, 2.0f), PutFloat(camera_, 212, -5.0f);  // position (x, 2, -5)
        PutFloat(camera_, 216, 0.0f), PutFloat(camera_, 220, 1.0f);   // target (0, 1, 0)
        PutFloat(camera_, 232, 1.0f);                                   // up (0, 1, 0)
        Put(manager_, 172, reinterpret_cast<uint32_t>(camera_));
        host_SuperCamManager = reinterpret_cast<uint32_t>(manager_);
        g_cameraX = reinterpret_cast<float*>(camera_ + 204);
        PhysicsMenu::SetUp();
    }
    void TearDown() override
    {
        g_cameraX = nullptr;
        host_SuperCamManager = 0;
        SetCameraInterp(false);
    }
    float X() const
    {
        float x;
        memcpy(&x, camera_ + 204, 4);
        return x;
    }
    static void Put(uint8_t* at, uint32_t offset, uint32_t v) { memcpy(at + offset, &v, 4); }
    static void PutFloat(uint8_t* at, uint32_t offset, float v) { memcpy(at + offset, &v, 4); }

    alignas(4) uint8_t camera_[256];
    alignas(4) uint8_t manager_[192];
};

TEST_F(PhysicsMenuCamera, OffPutsTheRealCameraBackAndOnInterpolatesItWhateverTheSettingSaid)
{
    SetCameraInterp(false);  // as with [modeB] interpolate_render=0
    SetFixedStepEnabled(true);
    EXPECT_EQ(Frame(25), (Steps{17}));
    EXPECT_TRUE(IsCameraInterpOn());
    EXPECT_EQ(Frame(17), (Steps{17})) << "8 ms kept each time";
    // where the world's latest step left the camera
    const float latest = static_cast<float>(g_world.simulatedMs) / 10.0f;
    ASSERT_GT(std::fabs(X() - latest), 1e-3f) << "the frame is drawn between its two steps";
    EXPECT_NEAR(X(), latest - 1.7f * 0.5f, 1.7f * 0.75f);

    // Asked from the menu's thread, the change is made as the next frame begins.
    SetFixedStepEnabled(false);
    EXPECT_EQ(GetRuntimeMode(), 0);
    EXPECT_EQ(Frame(9), (Steps{9}));
    ASSERT_EQ(g_stepFrom.size(), 1u);
    EXPECT_FLOAT_EQ(g_stepFrom[0], latest) << "the host has its real camera back before it steps on its own";
    EXPECT_FALSE(IsCameraInterpOn());
    EXPECT_FLOAT_EQ(X(), static_cast<float>(g_world.simulatedMs) / 10.0f) << "and nothing is drawn into it any more";
}

// The menu's setters hammered from another thread while the host runs at 240 Hz: every step
// begins from the camera the world left, never from one drawn between steps, and every frame's
// steps are of one rate.
TEST_F(PhysicsMenuCamera, SetterCallsFromAnotherThreadNeverPutADrawnCameraUnderAStep)
{
    SetPhysicsMode(1);
    Frame(10);
    PutFloat(camera_, 204, static_cast<float>(g_world.simulatedMs) / 10.0f);
    Frame(10);
    g_drawnUnderStep = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread menu([&] {
        unsigned n = 1;
        while (!stop.load()) {
            n = n * 1103515245u + 12345u;
            const unsigned pick = (n >> 16) % 5;
            if (pick < 3) SetPhysicsMode(static_cast<int32_t>(pick));
            else SetFixedStepEnabled(pick == 4);
            calls.fetch_add(1);
            if ((n >> 8) % 3 == 0) SwitchToThread();
        }
    });
    long mixed = 0;
    // At least 4000 frames and 4000 calls, however the machine shares itself between the two.
    int i = 0;
    for (; (i < 4000 || calls.load() < 4000) && i < 4000000; ++i) {
        const Steps steps = Frame(i % 2 ? 10 : 7);
        bool short4 = false, long17 = false, other = false;
        for (unsigned s : steps) (s == 4 || s == 5 ? short4 : s == 16 || s == 17 ? long17 : other) = true;
        if (short4 + long17 + other > 1 || (other && steps.size() != 1)) ++mixed;
    }
    stop = true;
    menu.join();
    SetPhysicsMode(2);
    Frame(10);
    EXPECT_GE(calls.load(), 4000);
    EXPECT_EQ(g_drawnUnderStep, 0);
    EXPECT_EQ(mixed, 0);
}

}  // namespace
