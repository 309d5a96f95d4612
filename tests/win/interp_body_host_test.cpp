// Body interpolation in-process. This test binary carries the host's layout (image.S), so the
// host's draw functions stand at their addresses and the hooks go in for real; the tests put
// host objects of their own in front of them and play steps and render passes by hand.
#include <windows.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "sim/interp_body.h"
#include "sim/interp_camera.h"
#include "sim/scheduler.h"

extern "C" uint32_t host_vt_Vehicle[];
extern "C" uint32_t host_vt_InstDynaPhysDSG[];
extern "C" uint32_t host_slot_AnimIconDSG_Display;
extern "C" uint32_t host_draw_arg_bytes;
extern "C" void* standin_body_calls[4];
extern "C" void host_DrawCharacter(void* engine, uint32_t* results);
extern "C" void host_UpdatePlatformPose(void* engine, uint32_t* results);
extern "C" void standin_CallDisplay(void* object, uint32_t* results);

namespace {

constexpr double kNominal = 50.0 / 3.0;

struct alignas(16) Car {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
    uint8_t unused0[180] = {};
    float m[16] = {};
    uint8_t unused1[264] = {};
    void At(float x, float z)
    {
        const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0.5f, z, 1};
        memcpy(m, rows, sizeof rows);
    }
};

struct alignas(16) Prop {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_InstDynaPhysDSG);
    uint8_t unused0[152] = {};
    float m[16] = {};
    uint8_t unused1[36] = {};
};

struct Joint {
    float local[16];
    float world[16];
    void* parent;
    uint8_t unused[12];
};

struct Pose {
    uint8_t unused0[8];
    int32_t count;
    uint8_t unused1[8];
    Joint* joints;
};

struct PoseEngine {
    uint32_t unused[2];
    Pose* pose;
    void* owner;
};

// A character of three joints along x from `x`.
struct Character {
    Joint joints[3] = {};
    Pose pose{{}, 3, {}, joints};
    PoseEngine engine{{}, &pose, nullptr};
    void At(float x)
    {
        for (int i = 0; i < 3; ++i) {
            const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x + static_cast<float>(i), 1, 30, 1};
            memcpy(joints[i].world, m, sizeof m);
        }
    }
};

// What the car held while the host drew it; a car whose draw raises an exception.
float g_drawnX;
Car* g_raisingCar;
extern "C" void __cdecl CarDrawn(Car* car)
{
    g_drawnX = car->m[12];
    if (car == g_raisingCar) RaiseException(0xE0564C10, 0, 0, nullptr);
}

// Vehicle::Display called straight from here, thiscall with the two arguments it pops: each
// caller below has a return address of its own, so a return that lands in the wrong caller
// shows in which of them went on.
using DisplayFn = void(__attribute__((thiscall)) *)(void* car, uint32_t, uint32_t);
volatile bool g_firstDrawReturned, g_secondDrawReturned;

__attribute__((noinline)) void FirstDraw(void* car)
{
    reinterpret_cast<DisplayFn>(0x4EC5A0)(car, 1, 2);
    g_firstDrawReturned = true;
}

void FirstDrawUnderGuard(void* car)
{
    FirstDraw(car);
}

__attribute__((noinline)) void SecondDraw(void* car)
{
    reinterpret_cast<DisplayFn>(0x4EC5A0)(car, 1, 2);
    g_secondDrawReturned = true;
}

struct Probed {
    uint32_t engine, caller;
    int inStep;
    bool buffer;
};
std::vector<Probed> g_probed;
void Probe(uint32_t engine, uint32_t caller, int inStep, const uint8_t* joints)
{
    g_probed.push_back({engine, caller, inStep, joints != nullptr});
}

class BodyInterpHost : public testing::Test {
protected:
    void SetUp() override
    {
        static const bool installed = [] {
            LatchMainThreadId();
            return InstallPoseInterp() && InstallPropInterp() && InstallVehicleInterp() && InstallArrowInterp();
        }();
        ASSERT_TRUE(installed);
        standin_body_calls[3] = reinterpret_cast<void*>(&CarDrawn);
        SetCameraInterp(false);
        SetBodyInterp(true);
        SetRotationInterp(true);
        SetTrailSmoothing(true);
        SetPropInterp(true);
    }
    void TearDown() override
    {
        standin_body_calls[3] = nullptr;
        InterpSetPoseProbe(nullptr);
    }
    // The host's step `step` has run; the frame is drawn at `phase`.
    static void Frame(uint32_t step, double phase)
    {
        InterpBeginStep(step - 1);
        InterpEndStep();
        InterpRenderFrame(phase * kNominal, kNominal, step);
    }
    static bool DrawnAsLeft(void* object)
    {
        uint32_t r[4];
        standin_CallDisplay(object, r);
        return r[0] == ~reinterpret_cast<uint32_t>(object) && r[1] == 0x600DF1A6u && (r[2] & 0xCC5) == 0x5 && r[3] == 0;
    }
};

DWORD WINAPI DrawOnAnotherThread(LPVOID car)
{
    uint32_t r[4];
    standin_CallDisplay(car, r);
    return r[0] == ~reinterpret_cast<uint32_t>(car) && r[3] == 0 ? 1 : 0;
}

TEST_F(BodyInterpHost, AnotherThreadsDrawRunsTheHostFunctionUnobserved)
{
    Car car;
    car.At(0, 10);
    Frame(1, 0.5);
    ASSERT_TRUE(DrawnAsLeft(&car));
    car.At(1, 10);
    Frame(2, 0.5);
    ASSERT_TRUE(DrawnAsLeft(&car));
    EXPECT_EQ(g_drawnX, 0.5f) << "the main thread's draw is interpolated";
    EXPECT_EQ(car.m[12], 1.0f) << "and put back";

    g_drawnX = -1;
    HANDLE t = CreateThread(nullptr, 0, DrawOnAnotherThread, &car, 0, nullptr);
    ASSERT_TRUE(t);
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, 1u) << "the results and the stack as the host function left them";
    EXPECT_EQ(g_drawnX, 1.0f) << "drawn as the host has it";
    EXPECT_EQ(car.m[12], 1.0f);
}

// The host leaves a car's draw by an exception, which a guard of its own further up catches;
// then it draws another car from higher up the stack. That draw returns to its own caller, and
// each car is left with its real transform.
TEST_F(BodyInterpHost, ADrawLeftByAnExceptionIsForgottenAndTheNextDrawReturnsToItsOwnCaller)
{
    Car raising, next;
    raising.At(0, 10);
    next.At(0, 30);
    Frame(1, 0.5);
    ASSERT_TRUE(DrawnAsLeft(&raising));
    ASSERT_TRUE(DrawnAsLeft(&next));
    raising.At(2, 10);
    next.At(4, 30);
    Frame(2, 0.5);

    g_raisingCar = &raising;
    g_firstDrawReturned = false;
    g_secondDrawReturned = false;
    EXPECT_FALSE(GuardedCall(FirstDrawUnderGuard, &raising)) << "the draw raised";
    g_raisingCar = nullptr;
    EXPECT_EQ(g_drawnX, 1.0f) << "drawn between its steps before it raised";
    EXPECT_FALSE(g_firstDrawReturned);

    SecondDraw(&next);
    EXPECT_TRUE(g_secondDrawReturned) << "the code after the second draw ran";
    EXPECT_FALSE(g_firstDrawReturned) << "and not the code after the first one";
    EXPECT_EQ(g_drawnX, 2.0f) << "the second car drawn between its steps";
    EXPECT_EQ(next.m[12], 4.0f) << "and put back after its draw";
    EXPECT_EQ(raising.m[12], 2.0f) << "the car whose draw never returned is put back too";

    // and the side stack goes on as before: a draw after it is observed and put back
    next.At(6, 30);
    Frame(3, 0.5);
    ASSERT_TRUE(DrawnAsLeft(&next));
    EXPECT_EQ(g_drawnX, 5.0f);
    EXPECT_EQ(next.m[12], 6.0f);
}

TEST_F(BodyInterpHost, SwitchingOffPutsTheCameraCarBackAndClearingKeepsTheOtherCars)
{
    Car camera, other;
    camera.At(0, 20);
    other.At(0, 40);
    Frame(1, 0.5);
    InterpTrailSmooth(reinterpret_cast<uint32_t>(&camera), reinterpret_cast<uint32_t>(&camera));
    DrawnAsLeft(&other);
    camera.At(2, 20);
    other.At(2, 40);
    Frame(2, 0.25);
    InterpTrailSmooth(reinterpret_cast<uint32_t>(&camera), reinterpret_cast<uint32_t>(&camera));
    EXPECT_EQ(camera.m[12], 0.5f) << "the trail smoothing's frame";
    SetTrailSmoothing(false);
    EXPECT_EQ(camera.m[12], 2.0f) << "switched off: the real transform back";
    SetTrailSmoothing(true);

    // fixed steps off put it back too, and come back on with body and rotation interpolation
    InterpTrailSmooth(reinterpret_cast<uint32_t>(&camera), reinterpret_cast<uint32_t>(&camera));
    EXPECT_EQ(camera.m[12], 0.5f);
    SetFixedStepEnabled(false);
    EXPECT_EQ(camera.m[12], 2.0f);
    EXPECT_FALSE(IsBodyInterpOn());
    SetFixedStepEnabled(true);
    EXPECT_TRUE(IsBodyInterpOn());
    EXPECT_TRUE(IsRotationInterpOn());

    // the other car's history outlives a clear; a prop's does not
    Prop prop;
    memcpy(prop.m, other.m, sizeof prop.m);
    Frame(3, 0.5);
    DrawnAsLeft(&prop);
    InterpClearHistory();
    other.At(4, 40);
    prop.m[12] = 4;
    Frame(4, 0.5);
    ASSERT_TRUE(DrawnAsLeft(&other));
    EXPECT_FLOAT_EQ(g_drawnX, 4.0f * (1.0f - 0.5f / 3.0f)) << "blended from its sample before the clear, three steps back";
    ASSERT_TRUE(DrawnAsLeft(&prop));
    EXPECT_EQ(prop.m[12], 4.0f) << "seen afresh";
}

TEST_F(BodyInterpHost, RecordsEachPoseForTheProbeAndTheHistoryQuery)
{
    InterpSetPoseProbe(Probe);
    Character c;
    const uint32_t engine = reinterpret_cast<uint32_t>(&c.engine);
    uint32_t r[4];
    c.At(0);
    Frame(1, 0.5);
    host_DrawCharacter(&c.engine, r);
    EXPECT_TRUE(g_probed.empty()) << "seeded: nothing to tell";
    c.At(2);
    InterpBeginStep(1);  // step 2 is running
    host_UpdatePlatformPose(&c.engine, r);
    InterpEndStep();
    InterpRenderFrame(0.25 * kNominal, kNominal, 2);
    host_DrawCharacter(&c.engine, r);
    EXPECT_EQ(r[3], 0u) << "the stack as the host function left it";
    EXPECT_FLOAT_EQ(c.joints[1].world[12], 1.5f) << "a quarter of the way from 1 to 3";
    ASSERT_EQ(g_probed.size(), 2u);
    EXPECT_EQ(g_probed[0].engine, engine);
    EXPECT_EQ(g_probed[0].caller, 0x4A67E6u);
    EXPECT_EQ(g_probed[0].inStep, 1);
    EXPECT_FALSE(g_probed[0].buffer);
    EXPECT_EQ(g_probed[1].caller, 0x5BB6E7u);
    EXPECT_EQ(g_probed[1].inStep, 0);
    EXPECT_TRUE(g_probed[1].buffer);

    float previous[3], latest[3];
    int count = 0;
    ASSERT_TRUE(GetPoseHistoryJoint(engine, 2, previous, latest, &count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(previous[0], 2.0f);
    EXPECT_EQ(latest[0], 4.0f);
    EXPECT_FALSE(GetPoseHistoryJoint(engine, 3, previous, latest, &count));
    EXPECT_EQ(count, 3) << "the count all the same";
    EXPECT_FALSE(GetPoseHistoryJoint(engine + 16, 0, previous, latest, nullptr));
    SetBodyInterp(false);
    EXPECT_FALSE(GetPoseHistoryJoint(engine, 0, previous, latest, nullptr)) << "body interpolation off empties it";
    c.At(5);
    host_DrawCharacter(&c.engine, r);
    EXPECT_EQ(c.joints[0].world[12], 5.0f) << "and draws nothing";
}

TEST_F(BodyInterpHost, TheArrowsMethodSlotIsOursAndReadOnlyAgain)
{
    EXPECT_NE(host_slot_AnimIconDSG_Display, 0x447200u);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_TRUE(VirtualQuery(&host_slot_AnimIconDSG_Display, &info, sizeof info));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
}

}  // namespace
