// The intro camera-cut switch in-process: this binary carries the host's layout, so host code's
// DetectCameraCut stands at 0x573A00 with its compare at 0x573A16, and the operand is rewritten
// for real.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/settings.h"
#include "host_memory.h"
#include "render/fixes/camcut.h"
#include "win_harness.h"

// Runs the camera-cut switch through install, off, on, a second install and off again inside one
// process. Each state is checked in two ways: by calling the host function with movements around
// both thresholds, and by comparing the code bytes of its compare with the retail ones. The
// patched code belongs to this process's own image, so a change lasts from one step to the next.
extern "C" uint8_t host_DetectCameraCut[];

namespace {

std::vector<float> Cuts()
{
    std::vector<float> out;
    // The values sit below, at and above both thresholds, so a move equal to the threshold shows
    // as no cut: at 3.0 only 3.1 is returned, at 0.5 the list starts with 0.6.
    for (float moved : {0.4f, 0.5f, 0.6f, 2.9f, 3.0f, 3.1f})
        if (reinterpret_cast<uint32_t(__cdecl*)(float)>(host_DetectCameraCut)(moved)) out.push_back(moved);
    return out;
}

hostmem::Bytes Compare()
{
    hostmem::Bytes b(15);
    memcpy(b.data(), reinterpret_cast<const void*>(0x573A16), b.size());
    return b;
}

// The operand is bytes 6 to 9, at 0x573A1C: 20 89 5F 00 is the little-endian address 0x5F8920.
const hostmem::Bytes kRetail = {0xD9, 0x44, 0x24, 0x0C, 0xD8, 0x1D, 0x20, 0x89, 0x5F, 0x00, 0xDF, 0xE0, 0xF6, 0xC4, 0x41};

TEST(CamCutLive, SwitchesLiveRestoresTheRetailOperandAndAcceptsASecondInstall)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    ASSERT_TRUE(harness::WriteFile(path, "[gfx]\nintro_cam_fix=1\n"));
    // With all three strings null this flushes Windows' cached copy of the ini, so LoadSettings
    // reads the text just written.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    LoadSettings();
    ASSERT_TRUE(hostmem::SameBytes(Compare(), kRetail));
    const std::string on = "[camcut] intro camera pans move every step (camera-cut threshold 3.0 units per frame; retail 0.5).";
    const std::string off = "[camcut] intro camera pans step at 30 fps as shipped (camera-cut threshold 0.5 units per frame).";
    {
        hostmem::LogCapture log;
        InstallCamCutFix();
        EXPECT_EQ(log.Lines(), std::vector<std::string>{on});
    }
    EXPECT_TRUE(IsCamCutFixInstalled());
    EXPECT_TRUE(IsCamCutFixEnabled());
    EXPECT_EQ(Cuts(), std::vector<float>{3.1f});
    {
        hostmem::LogCapture log;
        SetCamCutFixEnabled(false);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{off});
    }
    EXPECT_FALSE(IsCamCutFixEnabled());
    // The verdicts alone could not tell the retail operand from one naming another float that
    // holds 0.5; the bytes can.
    EXPECT_TRUE(hostmem::SameBytes(Compare(), kRetail)) << "the exact retail operand";
    EXPECT_EQ(Cuts(), (std::vector<float>{0.6f, 2.9f, 3.0f, 3.1f}));
    // The second install must start from a switched-on operand, not the retail bytes the first one
    // met.
    SetCamCutFixEnabled(true);
    // installed again with the operand at our own float: accepted, and applied as set
    {
        hostmem::LogCapture log;
        InstallCamCutFix();
        EXPECT_EQ(log.Lines(), std::vector<std::string>{on});
    }
    EXPECT_EQ(Cuts(), std::vector<float>{3.1f});
    SetCamCutFixEnabled(false);
    EXPECT_TRUE(hostmem::SameBytes(Compare(), kRetail));
}

}  // namespace
