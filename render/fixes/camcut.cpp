// Intro camera-cut threshold: the 4-byte operand of DetectCameraCut's compare names the float
// it compares the camera's movement with; it is pointed at our own 3.0, or back at the host's
// 0.5. The operand is one aligned dword, rewritten in one store while the game runs.
#include "render/fixes/camcut.h"

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"

namespace {

// DetectCameraCut: fld dword ptr [esp+0Ch]; fcomp dword ptr [0x5F8920]; fnstsw ax; test ah, 41h.
constexpr uintptr_t kCompare = 0x573A16;
constexpr uint8_t kCompareBytes[] = {0xD9, 0x44, 0x24, 0x0C, 0xD8, 0x1D, 0x20, 0x89,
                                     0x5F, 0x00, 0xDF, 0xE0, 0xF6, 0xC4, 0x41};
constexpr size_t kOperandOffset = 6;
constexpr uintptr_t kOperand = kCompare + kOperandOffset;  // 0x573A1C
constexpr uint32_t kRetailThreshold = 0x5F8920;           // the host's float, 0.5
constexpr float kRetailValue = 0.5f;

bool g_installed;
bool g_enabled;

}  // namespace

// The threshold the compare reads while the fix is on.
extern "C" const float IntroCamCutThreshold = 3.0f;

namespace {

uint32_t OwnThreshold()
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&IntroCamCutThreshold));
}

void Apply(bool on)
{
    const uint32_t operand = on ? OwnThreshold() : kRetailThreshold;
    if (!WriteHostCodeAtomic(kOperand, &operand, sizeof operand)) {
        Log("[camcut] could not write %08X.", static_cast<unsigned>(kOperand));
        return;
    }
    g_enabled = on;
    if (on)
        Log("[camcut] intro camera pans %s (camera-cut threshold %.1f units per frame%s).", "move every step",
            static_cast<double>(IntroCamCutThreshold), "; retail 0.5");
    else
        Log("[camcut] intro camera pans %s (camera-cut threshold %.1f units per frame%s).", "step at 30 fps as shipped",
            static_cast<double>(kRetailValue), "");
}

// The site as the host has it, whichever of the two floats its operand names now.
bool SiteMatches()
{
    uint8_t live[sizeof kCompareBytes];
    if (!SafeRead(kCompare, live, sizeof live)) return false;
    uint8_t expected[sizeof kCompareBytes];
    memcpy(expected, kCompareBytes, sizeof expected);
    memcpy(expected + kOperandOffset, live + kOperandOffset, 4);
    if (memcmp(live, expected, sizeof live) != 0) return false;
    uint32_t operand;
    memcpy(&operand, live + kOperandOffset, 4);
    if (operand != kRetailThreshold && operand != OwnThreshold()) return false;
    float retail = 0;
    return SafeRead(kRetailThreshold, &retail, sizeof retail) && retail == kRetailValue;
}

}  // namespace

void InstallCamCutFix()
{
    if (!SiteMatches()) {
        Log("[camcut] DetectCameraCut at %08X does not match retail - intro camera fix unavailable (intro pans keep their "
            "30 fps steps).",
            static_cast<unsigned>(kCompare));
        return;
    }
    g_installed = true;
    Apply(GetSettings()->gfx_intro_cam_fix != 0);
}

bool IsCamCutFixInstalled()
{
    return g_installed;
}

bool IsCamCutFixEnabled()
{
    return g_enabled;
}

void SetCamCutFixEnabled(bool on)
{
    if (g_installed) Apply(on);
}
