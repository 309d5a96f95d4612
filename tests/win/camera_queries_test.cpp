// The camera queries in-process. This test binary carries the host's layout, so the host's
// camera-manager pointer and the point camera's method table are at their fixed addresses in
// its own image, and the tests put host objects behind them.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "sim/interp_camera.h"
#include "standin/host/host.h"

extern "C" uint32_t host_SuperCamManager;
extern "C" uint32_t host_vt_tPointCamera[];
extern "C" uint32_t host_vt_Vehicle[];

// The host's update, which these tests never call.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

struct alignas(4) Camera {
    uint8_t bytes[256];
    void Float(uint32_t at, float v) { memcpy(bytes + at, &v, 4); }
    void Floats(uint32_t at, float x, float y, float z) { Float(at, x), Float(at + 4, y), Float(at + 8, z); }
    float Get(uint32_t at) const
    {
        float v;
        memcpy(&v, bytes + at, 4);
        return v;
    }
};

struct alignas(4) Manager {
    uint8_t bytes[192];
    void Dword(uint32_t at, uint32_t v) { memcpy(bytes + at, &v, 4); }
};

// A point camera at (1, 2, 3) looking at (4, 5, 6), held by the manager behind the host's pointer.
class CameraQueries : public testing::Test {
protected:
    void SetUp() override
    {
        memset(&camera, 0, sizeof camera);
        memset(&manager, 0, sizeof manager);
        const uint32_t vt = reinterpret_cast<uint32_t>(host_vt_tPointCamera);
        memcpy(camera.bytes, &vt, 4);
        camera.Float(16, 1.0f);
        camera.Float(20, 4.0f / 3.0f);
        camera.Float(32, 1.83f);
        camera.Floats(204, 1, 2, 3);
        camera.Floats(216, 4, 5, 6);
        camera.Floats(228, 0, 1, 0);
        manager.Dword(172, reinterpret_cast<uint32_t>(&camera));
        host_SuperCamManager = reinterpret_cast<uint32_t>(&manager);
        // whatever an earlier test captured is dropped
        SetCameraInterp(false);
        SetCameraInterp(true);
    }
    void TearDown() override
    {
        SetCameraInterp(false);
        host_SuperCamManager = 0;
    }
    void Capture()
    {
        InterpBeginStep(0);
        InterpEndStep();
        InterpCaptureStep();
    }

    Camera camera;
    Manager manager;
};

TEST_F(CameraQueries, TheGameCameraIsTheLivePointCamera)
{
    float p[3], t[3], f = 0;
    ASSERT_TRUE(GetGameCamera(p, t));
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[2], 3.0f);
    EXPECT_EQ(t[1], 5.0f);
    ASSERT_TRUE(GetGameCameraViewFactor(&f));
    EXPECT_EQ(f, 1.83f);

    // another kind of camera is not read
    const uint32_t vehicleVt = reinterpret_cast<uint32_t>(host_vt_Vehicle);
    memcpy(camera.bytes, &vehicleVt, 4);
    EXPECT_FALSE(GetGameCamera(p, t));
    EXPECT_FALSE(GetGameCameraViewFactor(&f));
    EXPECT_FALSE(GetCameraPosition(p));
}

TEST_F(CameraQueries, ThereIsNoGameCameraWithoutItsManagerOrWithAFreedOne)
{
    float p[3], t[3], f = 0;
    manager.Dword(172, 0);
    EXPECT_FALSE(GetGameCamera(p, t));
    EXPECT_FALSE(GetGameCameraViewFactor(&f));
    host_SuperCamManager = 0;
    EXPECT_FALSE(GetGameCamera(p, t));
    EXPECT_FALSE(GetCameraPosition(p));
    void* freed = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_TRUE(freed);
    VirtualFree(freed, 0, MEM_RELEASE);
    host_SuperCamManager = reinterpret_cast<uint32_t>(freed);
    EXPECT_FALSE(GetGameCamera(p, t));
    EXPECT_FALSE(GetCameraPosition(p));
}

TEST_F(CameraQueries, TheViewFactorIsTakenOnlyWhenItIsASaneOne)
{
    const struct {
        float value;
        bool taken;
    } cases[] = {{1.83f, true}, {0.05f, false}, {0.051f, true}, {49.9f, true}, {50.0f, false}, {-1.0f, false},
                 {std::numeric_limits<float>::quiet_NaN(), false}};
    for (const auto& c : cases) {
        camera.Float(32, c.value);
        float f = -7;
        EXPECT_EQ(GetGameCameraViewFactor(&f), c.taken) << c.value;
        if (c.taken) {
            EXPECT_EQ(f, c.value);
        }
    }
}

TEST_F(CameraQueries, ThePositionIsTheCapturedOneWhileThereIsOneElseTheLiveOne)
{
    float p[3];
    ASSERT_TRUE(GetCameraPosition(p)) << "nothing captured: the live camera";
    EXPECT_EQ(p[1], 2.0f);

    Capture();
    camera.Floats(204, 7, 8, 9);  // the host moves it after the step
    ASSERT_TRUE(GetCameraPosition(p));
    EXPECT_EQ(p[0], 1.0f) << "the camera after the latest step";

    SetCameraInterp(false);
    ASSERT_TRUE(GetCameraPosition(p));
    EXPECT_EQ(p[0], 7.0f) << "interpolation off: the live camera again";

    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 2e9f}) {
        camera.Float(208, bad);
        EXPECT_FALSE(GetCameraPosition(p)) << bad;
    }
}

TEST_F(CameraQueries, TheInterpolatedCameraIsTheLatestCapture)
{
    float p[3], t[3], f = -1;
    EXPECT_FALSE(GetInterpolatedCamera(p, t, &f)) << "nothing captured";
    Capture();
    ASSERT_TRUE(GetInterpolatedCamera(p, t, &f));
    EXPECT_EQ(p[2], 3.0f);
    EXPECT_EQ(t[0], 4.0f);
    EXPECT_EQ(f, 1.0f);

    // a field of view the host would not draw is not captured: none is reported
    SetCameraInterp(false);
    SetCameraInterp(true);
    camera.Float(16, 3.5f);
    Capture();
    ASSERT_TRUE(GetInterpolatedCamera(p, t, &f));
    EXPECT_EQ(f, 0.0f);
}

TEST_F(CameraQueries, TheRenderPhaseIsTheFramesClampedPhase)
{
    const double nominal = 50.0 / 3.0;
    const struct {
        double phase;
        float expected;
    } cases[] = {{0.5, 0.5f}, {1.4, 1.25f}, {-0.6, -0.25f}, {1.0, 1.0f}};
    for (const auto& c : cases) {
        InterpRenderFrame(c.phase * nominal, nominal, 0);
        EXPECT_FLOAT_EQ(GetRenderPhase(), c.expected) << c.phase;
    }
}

}  // namespace
