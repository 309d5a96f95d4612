// The camera queries in-process. This test binary carries the host's layout, so the host's
// camera-manager pointer and the point camera's method table are at their fixed addresses in
// its own image, and the tests put host objects behind them.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/interp_camera.h"
#include "sim/scheduler.h"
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

// ---- what the render pass leaves behind once it is over

// A host Vehicle the camera follows: its method table carries the host's type information.
struct alignas(4) VehicleObject {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
    uint8_t rest[0x200] = {};
};

class CameraPass : public CameraQueries {
protected:
    void SetUp() override
    {
        CameraQueries::SetUp();
        manager.Dword(176, reinterpret_cast<uint32_t>(&vehicle));
    }
    // One host step that leaves the camera at x and its field of view at fov, with the view
    // values the host keeps beside it (any values of the host's own).
    void Step(float x, float fov)
    {
        InterpBeginStep(steps);
        camera.Floats(204, x, y, 3);
        SetHostView(fov);
        InterpEndStep();
        InterpCaptureStep();
        ++steps;
    }
    void SetHostView(float fov)
    {
        camera.Float(16, fov);
        for (uint32_t i = 0; i < 10; ++i) camera.Float(32 + 4 * i, fov * 10.0f + static_cast<float>(i));
    }
    void Render(double phase) { InterpRenderFrame(phase * kNominal, kNominal, steps); }
    // Two steps, the camera 0.1 m on and its field of view from `from` to `to`, and a frame
    // drawn half-way; the host's view values as the second step left them.
    std::vector<uint8_t> DrawHalfWay(float x, float from, float to)
    {
        Step(x, from);
        Step(x + 0.1f, to);
        const auto host = View();
        Render(0.5);
        return host;
    }
    // The camera's field of view, aspect and ten view values as they stand.
    std::vector<uint8_t> View() const
    {
        std::vector<uint8_t> v(camera.bytes + 16, camera.bytes + 24);
        v.insert(v.end(), camera.bytes + 32, camera.bytes + 72);
        return v;
    }

    static constexpr double kNominal = 50.0 / 3.0;
    VehicleObject vehicle;
    uint32_t steps = 0;
    float y = 2;
};

TEST_F(CameraPass, TheFieldOfViewAndItsViewValuesGoBackBeforeTheNextStep)
{
    const auto host = DrawHalfWay(0, 1.0f, 1.05f);
    // the blend of a small change, and the view values that go with it
    EXPECT_FLOAT_EQ(camera.Get(16), 1.025f);
    EXPECT_NEAR(camera.Get(32), 1.0 / std::tan(1.025 / 2.0), 1e-5);
    EXPECT_EQ(camera.Get(204), 0.05f);
    ASSERT_NE(View(), host);

    InterpRestoreCamera();
    EXPECT_EQ(View(), host) << "the host's own values, bit for bit";
    EXPECT_EQ(camera.Get(204), 0.1f);
    EXPECT_EQ(camera.bytes[200], 0u) << "the pose byte of a restore";
    // the next step finds the host's field of view, so a step that keeps it is no change
    Step(0.2f, 1.05f);
    Render(0.5);
    EXPECT_EQ(camera.Get(16), 1.05f);
}

TEST_F(CameraPass, SwitchingFixedStepsOffLeavesTheHostItsOwnFieldOfView)
{
    const auto host = DrawHalfWay(0, 1.0f, 1.05f);
    ASSERT_NE(View(), host);
    ASSERT_EQ(GetCameraVehicle(), reinterpret_cast<uint32_t>(&vehicle));
    SetFixedStepEnabled(false);
    EXPECT_EQ(View(), host);
    EXPECT_EQ(camera.Get(204), 0.1f);
    EXPECT_FALSE(IsCameraInterpOn());
    EXPECT_EQ(GetCameraVehicle(), 0u) << "no pass runs to tell of one any more";
}

TEST_F(CameraPass, WhatTheHostChangedAfterThePassKeepsTheHostsValue)
{
    const auto host = DrawHalfWay(0, 1.0f, 1.05f);
    // the host sets a field of view of its own and moves the camera; its view values it leaves
    camera.Float(16, 0.7f);
    camera.Floats(204, 9, 9, 9);
    InterpRestoreCamera();
    EXPECT_EQ(camera.Get(16), 0.7f);
    EXPECT_EQ(camera.Get(20), 4.0f / 3.0f);
    EXPECT_EQ(memcmp(camera.bytes + 32, host.data() + 8, 40), 0) << "the view values still ours go back";
    EXPECT_EQ(camera.Get(204), 9.0f) << "the host's pose stands";

    // the same when only the view values were changed
    const auto second = DrawHalfWay(0.2f, 0.7f, 0.75f);
    camera.Float(32, 5.0f);
    InterpRestoreCamera();
    EXPECT_EQ(camera.Get(32), 5.0f);
    EXPECT_EQ(memcmp(camera.bytes + 16, second.data(), 8), 0);
    EXPECT_EQ(camera.Get(204), 0.3f);
}

TEST_F(CameraPass, NothingIsPutBackWhenNoFieldOfViewWasWritten)
{
    // a field of view the host would not draw is neither captured nor written
    const auto host = DrawHalfWay(0, 3.5f, 3.5f);
    EXPECT_EQ(View(), host);
    SetHostView(1.2f);  // the host's own change after the pass
    const auto changed = View();
    InterpRestoreCamera();
    EXPECT_EQ(View(), changed);
}

// Each way a frame ends without writing the camera: what the camera followed before is no
// longer known to be what it follows, nor to exist.
struct VehicleCase;

class CameraVehicle : public CameraPass, public testing::WithParamInterface<VehicleCase> {
public:
    Camera& Cam() { return camera; }
    Manager& Mgr() { return manager; }
    float& Y() { return y; }
};

struct VehicleCase {
    const char* name;
    void (*beforeStep)(CameraVehicle&);  // either may be null
    void (*beforePass)(CameraVehicle&);
};

void PrintTo(const VehicleCase& c, std::ostream* os) { *os << c.name; }

TEST_P(CameraVehicle, IsForgottenByAFrameThatDoesNotWriteTheCamera)
{
    DrawHalfWay(0, 1.0f, 1.0f);
    ASSERT_EQ(GetCameraVehicle(), reinterpret_cast<uint32_t>(&vehicle));
    InterpRestoreCamera();

    const auto& c = GetParam();
    if (c.beforeStep) c.beforeStep(*this);
    Step(0.2f, 1.0f);
    if (c.beforePass) c.beforePass(*this);
    Render(0.5);
    EXPECT_EQ(GetCameraVehicle(), 0u);
}

Camera g_otherCamera;

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraVehicle,
    testing::Values(VehicleCase{"InterpolationOff", [](CameraVehicle&) { SetCameraInterp(false); }, nullptr},
                    VehicleCase{"AnotherKindOfCamera", nullptr,
                                [](CameraVehicle& session) {
                                    const uint32_t other = reinterpret_cast<uint32_t>(host_vt_Vehicle);
                                    memcpy(session.Cam().bytes, &other, 4);
                                }},
                    VehicleCase{"APositionThatIsNoNumber",
                                [](CameraVehicle& session) { session.Y() = std::numeric_limits<float>::quiet_NaN(); }, nullptr},
                    VehicleCase{"ASwitchSeenByThePass", nullptr,
                                [](CameraVehicle& session) {
                                    g_otherCamera = session.Cam();
                                    session.Mgr().Dword(172, reinterpret_cast<uint32_t>(&g_otherCamera));
                                }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
