// The vehicle effects clock's install in-process, on GeometryVehicle::Update at its fixed
// address in this binary's image: the site as shipped arms it, another build's bytes leave the
// host untouched and the feature off, and without the fixed steps at start nothing is hooked.
#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "sim/vehfx.h"

namespace {

constexpr uintptr_t kGeometryUpdate = 0x4E3050;
const uint8_t kShipped[] = {0x6A, 0xFF, 0x68, 0xA8, 0x1B, 0x5E, 0x00, 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x50};

TEST(VehFxInstall, TheSiteAsShippedArmsIt)
{
    ASSERT_EQ(memcmp(reinterpret_cast<const void*>(kGeometryUpdate), kShipped, sizeof kShipped), 0);
    hostmem::LoadIni("[debug]\nlog=1\n[modeB]\nvehicle_fx_all_cars=0\n");
    hostmem::LogCapture log;
    EXPECT_TRUE(InstallVehFx(true));
    EXPECT_EQ(hostmem::CountStarting(log.Lines(), "[vehfx] armed: player vehicle cosmetics (anim controllers + velocity "
                                                  "particle emission) move from the 60 Hz step to the render frame."),
              1u);
    EXPECT_EQ(*reinterpret_cast<const uint8_t*>(kGeometryUpdate), 0xE9) << "the jump to the detour";
}

TEST(VehFxInstall, AnotherBuildsBytesLeaveTheHostAndTheFeatureOff)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    // the handler another build pushes
    const uint8_t other[] = {0x6A, 0xFF, 0x68, 0xB8, 0x1B, 0x5E, 0x00};
    DWORD old;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(kGeometryUpdate), sizeof other, PAGE_EXECUTE_READWRITE, &old));
    memcpy(reinterpret_cast<void*>(kGeometryUpdate), other, sizeof other);
    hostmem::LogCapture log;
    EXPECT_FALSE(InstallVehFx(true));
    EXPECT_EQ(hostmem::CountStarting(log.Lines(), "[vehfx] GeometryVehicle::Update signature mismatch - feature OFF."), 1u);
    EXPECT_EQ(memcmp(reinterpret_cast<const void*>(kGeometryUpdate), other, sizeof other), 0);
    memcpy(reinterpret_cast<void*>(kGeometryUpdate), kShipped, sizeof other);
    VirtualProtect(reinterpret_cast<void*>(kGeometryUpdate), sizeof other, old, &old);
}

TEST(VehFxInstall, WithoutTheFixedStepsAtStartNothingIsHooked)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    EXPECT_FALSE(InstallVehFx(false));
    EXPECT_EQ(hostmem::CountStarting(log.Lines(), "[vehfx] render-clock vehicle FX off; GeometryVehicle::Update untouched."), 1u);
    EXPECT_EQ(memcmp(reinterpret_cast<const void*>(kGeometryUpdate), kShipped, sizeof kShipped), 0);
}

}  // namespace
