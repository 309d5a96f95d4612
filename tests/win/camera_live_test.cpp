// The camera scale's menu side in-process: this binary carries the host's layout, so host code's
// FollowCam::SetTarget and WalkerCam::SetTarget stand at their addresses in its own image, the
// hooks go in for real and the test is the host (its cameras, their targets, its frames) and the
// menu (the setters).
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "render/fixes/camera.h"
#include "ui/menu.h"
#include "ui/menu_core.h"

extern "C" uint8_t host_FollowCam_SetTarget[], host_WalkerCam_SetTarget[];
extern "C" uint32_t host_vt_FollowCam[], host_vt_WalkerCam[], host_vt_CameraA[], host_vt_tPointCamera[];
extern "C" uint32_t host_SuperCamManager;

namespace {

struct alignas(4) Camera {
    uint8_t b[0x1A8] = {};
    explicit Camera(const uint32_t* vtable)
    {
        const uint32_t vt = reinterpret_cast<uint32_t>(vtable);
        memcpy(b, &vt, 4);
    }
    float F(uint32_t at) const
    {
        float v;
        memcpy(&v, b + at, 4);
        return v;
    }
    void Set(uint32_t at, float v) { memcpy(b + at, &v, 4); }
    void Word(uint32_t at, uint32_t v) { memcpy(b + at, &v, 4); }
    void Point(uint32_t at, const void* p) { Word(at, reinterpret_cast<uint32_t>(p)); }
};

using SetTargetFn = void(__thiscall*)(Camera*, uint32_t);
using RadiusFn = float(__thiscall*)(Camera*);

// The host's SetTarget on a camera whose base values the host has just set.
void SetTarget(Camera& c)
{
    uint32_t vt;
    memcpy(&vt, c.b, 4);
    const bool follow = vt == reinterpret_cast<uint32_t>(host_vt_FollowCam);
    reinterpret_cast<SetTargetFn>(follow ? host_FollowCam_SetTarget : host_WalkerCam_SetTarget)(&c, 0x1234);
}

float Radius(Camera& c)
{
    uint32_t vt;
    memcpy(&vt, c.b, 4);
    return reinterpret_cast<RadiusFn>(*reinterpret_cast<uint32_t*>(vt + 0x34))(&c);
}

TEST(CameraLive, TheNextFrameAppliesTheMenusDistanceAndHeightToEveryTrackedCamera)
{
    hostmem::LoadIni("[camera]\nfov=1.0\n");
    {
        hostmem::LogCapture log;
        InstallCamera();
        const auto lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "[camera] installed v2 (output-side FOV) fov=1.0000000 dist=1.00 height=1.00 fcHook=1 wcHook=1");
    }
    Camera car(host_vt_FollowCam), low(host_vt_FollowCam), foot(host_vt_WalkerCam);
    car.Set(0x150, 0.4f), car.Set(0x154, 6.0f);
    // a base distance below the least the scale writes
    low.Set(0x150, 0.4f), low.Set(0x154, 1.0f);
    foot.Set(0x100, 0.3f), foot.Set(0xF8, 2.0f), foot.Set(0xFC, 8.0f), foot.Set(0x108, 5.0f), foot.Set(0x134, 5.0f);
    foot.Set(0x138, 3.0f);
    for (Camera* c : {&car, &low, &foot}) SetTarget(*c);
    // multipliers of 1: SetTarget writes nothing
    EXPECT_EQ(car.F(0x154), 6.0f);
    EXPECT_EQ(low.F(0x154), 1.0f);
    EXPECT_EQ(foot.F(0x108), 5.0f);

    SetCameraFov(1.2f);
    TickCameraFov();
    EXPECT_EQ(low.F(0x154), 1.0f) << "a field-of-view change alone applies nothing";
    EXPECT_FLOAT_EQ(GetCameraFov(), 1.2f);

    SetCameraDistance(1.0f);
    EXPECT_EQ(low.F(0x154), 1.0f) << "the setter only stores";
    TickCameraFov();
    EXPECT_EQ(car.F(0x154), 6.0f);
    EXPECT_EQ(low.F(0x154), 2.0f) << "the frame applies whatever the multipliers";
    EXPECT_EQ(foot.F(0x134), 5.0f) << "the distance drawn at";
    EXPECT_EQ(foot.F(0x138), 0.0f);

    SetCameraDistance(1.7f);
    EXPECT_FLOAT_EQ(GetCameraDistance(), 1.6f);
    SetCameraHeight(1.5f);
    TickCameraFov();
    EXPECT_FLOAT_EQ(car.F(0x154), 9.6f);
    EXPECT_FLOAT_EQ(car.F(0x150), std::acos(0.98f));
    EXPECT_FLOAT_EQ(foot.F(0xF8), 3.2f);
    EXPECT_FLOAT_EQ(foot.F(0xFC), 12.8f);
    EXPECT_FLOAT_EQ(foot.F(0x108), 8.0f);
    EXPECT_FLOAT_EQ(foot.F(0x134), 8.0f);
    EXPECT_EQ(Radius(car), 6.0f);
    EXPECT_EQ(Radius(foot), 5.0f);

    // the host sets a new base on one camera; the next menu change scales from it
    car.Set(0x154, 10.0f);
    SetCameraDistance(1.5f);
    TickCameraFov();
    EXPECT_FLOAT_EQ(car.F(0x154), 15.0f);
    EXPECT_EQ(Radius(car), 10.0f);
    // nothing changed since: the frame leaves the host's values alone
    car.Set(0x154, 7.0f);
    TickCameraFov();
    EXPECT_EQ(car.F(0x154), 7.0f);

    // a camera freed (its memory another object's now) is dropped at the frame, not written
    uint32_t other = 0x12345678;
    memcpy(foot.b, &other, 4);
    foot.Set(0x108, 4.0f);
    SetCameraDistance(1.0f);
    TickCameraFov();
    EXPECT_EQ(foot.F(0x108), 4.0f);

    // the menu's rows step the multipliers; the frame after applies them
    car.Set(0x154, 6.0f);
    SetTarget(car);
    for (int i = 0; i < 7; ++i) MenuChangeRow(kRowCameraDistance, +1);
    EXPECT_FLOAT_EQ(GetCameraDistance(), 1.6f) << "1.0 up by tenths, held at 1.6";
    MenuChangeRow(kRowCameraHeight, -1);
    MenuChangeRow(kRowCameraHeight, -1);
    EXPECT_FLOAT_EQ(GetCameraHeight(), 1.3f);
    TickCameraFov();
    EXPECT_FLOAT_EQ(car.F(0x154), 9.6f);
    EXPECT_FLOAT_EQ(car.F(0x150), std::acos(std::cos(0.4f) * 1.3f > 0.98f ? 0.98f : std::cos(0.4f) * 1.3f));
    for (int i = 0; i < 6; ++i) MenuChangeRow(kRowCameraDistance, -1);
    EXPECT_EQ(GetCameraDistance(), 1.0f) << "exactly 1 on the way back";
    SetCameraFov(1.0f);
    MenuChangeRow(kRowCameraFov, +1);
    EXPECT_EQ(GetCameraFov(), GetConsoleCameraFov());
    EXPECT_TRUE(IsCameraFovConsole());
    MenuChangeRow(kRowCameraFov, +1);
    EXPECT_FLOAT_EQ(GetCameraFov(), 1.1f);
    MenuChangeRow(kRowCameraFov, -1);
    MenuChangeRow(kRowCameraFov, -1);
    EXPECT_EQ(GetCameraFov(), 1.0f);
    // the game's own field of view holds no distance change back: the next frame applies it
    TickCameraFov();
    EXPECT_FLOAT_EQ(car.F(0x154), 6.0f);

    // the field of view: the manager's active camera and its projection at +0x4C
    Camera projection(host_vt_tPointCamera), manager(nullptr);
    memset(manager.b, 0, 4);
    const auto hostWrites = [&](float fov) {
        projection.Set(0x10, fov);
        projection.Set(0x14, 4.0f / 3.0f);
        for (uint32_t at = 0x20; at < 0x48; at += 4) projection.Set(at, 0.0f);
    };
    car.Point(0x4C, &projection);
    manager.Point(0x8C, &car);
    host_SuperCamManager = reinterpret_cast<uint32_t>(&manager);
    hostWrites(1.0f);
    TickCameraFov();
    EXPECT_EQ(projection.F(0x10), 1.0f) << "a multiplier of 1 leaves the projection alone";
    EXPECT_EQ(projection.F(0x20), 0.0f);
    SetCameraFov(1.2f);
    TickCameraFov();
    EXPECT_FLOAT_EQ(projection.F(0x10), 1.2f);
    EXPECT_FLOAT_EQ(projection.F(0x20), 1.0f / std::tan(0.6f));
    EXPECT_FLOAT_EQ(projection.F(0x3C), -std::sin(std::atan(std::tan(0.6f) * 0.75f)));
    TickCameraFov();
    EXPECT_FLOAT_EQ(projection.F(0x10), 1.2f) << "never compounded";
    SetCameraFov(1.3f);
    TickCameraFov();
    EXPECT_FLOAT_EQ(projection.F(0x10), 1.2f) << "a new multiplier waits for the host's own write";
    hostWrites(1.0f);
    TickCameraFov();
    EXPECT_FLOAT_EQ(projection.F(0x10), 1.3f);
    SetCameraFov(1.0f);
    TickCameraFov();
    EXPECT_FLOAT_EQ(projection.F(0x10), 1.3f) << "1.0 too waits for the host";
    hostWrites(1.0f);
    TickCameraFov();
    EXPECT_EQ(projection.F(0x10), 1.0f);
    SetCameraFov(1.3f);
    // not the projection's class, or the active camera of another: left alone
    projection.Word(0, 0x12345678);
    TickCameraFov();
    EXPECT_EQ(projection.F(0x10), 1.0f);
    projection.Point(0, host_vt_tPointCamera);
    Camera unlisted(host_vt_FollowCam + 1);
    unlisted.Point(0x4C, &projection);
    manager.Point(0x8C, &unlisted);
    TickCameraFov();
    EXPECT_EQ(projection.F(0x10), 1.0f);
    // another listed class takes it
    Camera play(host_vt_CameraA);
    play.Point(0x4C, &projection);
    manager.Point(0x8C, &play);
    TickCameraFov();
    EXPECT_FLOAT_EQ(projection.F(0x10), 1.3f);
    // a projection the host has freed: nothing read, nothing written, no fault
    play.Point(0x4C, VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS));
    TickCameraFov();
    host_SuperCamManager = 0;
    TickCameraFov();
}

}  // namespace
