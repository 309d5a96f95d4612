// Billboard depth write: an inline hook in front of the host's tBillboardQuadGroup::Display.
// Groups of the tree-billboard cut-out material whose depth-write flag is off get it written
// on in place; the flag then stays in the level's data until it is loaded again.
#include "render/fixes/billboardz.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/name_hash.h"
#include "core/settings.h"
#include "core/stub.h"
#include "render/fixes/billboardz_core.h"

namespace {

// tBillboardQuadGroup::Display, this-call: mov al, [0x663651] (the batch manager's byte);
// sub esp, 0CCh; test al, al; push ebx; push ebp; push esi; push edi.
constexpr uintptr_t kDisplay = 0x58E610;
constexpr uint8_t kDisplayBytes[] = {0xA0, 0x51, 0x36, 0x66, 0x00, 0x81, 0xEC, 0xCC, 0x00,
                                     0x00, 0x00, 0x84, 0xC0, 0x53, 0x55, 0x56, 0x57};
constexpr int kStolen = 5;
constexpr uintptr_t kBatchManagerOn = 0x663651;

// The group: its name key at +8, its shader at +0x10 (the material key at the shader's +8),
// its depth-write flag at +0xB5.
constexpr uintptr_t kGroupKey = 0x08;
constexpr uintptr_t kGroupShader = 0x10;
constexpr uintptr_t kShaderKey = 0x08;
constexpr uintptr_t kGroupZWrite = 0xB5;

bool g_installed;
volatile bool g_fix;
bool g_diag;
uint64_t g_cutoutKey;
uint64_t g_lampKeys[kLampBeamGroupCount];
long g_lampDraws[kLampBeamGroupCount], g_lampBatched[kLampBeamGroupCount];
uint32_t g_lastLines;
long g_matched, g_corrected;

bool ReadKey(uintptr_t at, uint64_t* key)
{
    return IsPlausibleHostPointer(at) && SafeReadChecked(at, key, sizeof *key);
}

bool ReadByte(uintptr_t at, uint8_t* out)
{
    return IsPlausibleHostPointer(at) && SafeReadChecked(at, out, 1);
}

void CountLampDraw(uintptr_t group)
{
    uint64_t key = 0;
    if (ReadKey(group + kGroupKey, &key)) {
        for (size_t i = 0; i < kLampBeamGroupCount; ++i) {
            if (g_lampKeys[i] != key) continue;
            ++g_lampDraws[i];
            uint8_t batched = 0;
            if (ReadByte(kBatchManagerOn, &batched) && batched) ++g_lampBatched[i];
            break;
        }
    }
    const uint32_t now = GetTickCount();
    if (!LampBeamLinesDue(now, g_lastLines)) return;
    g_lastLines = now;
    for (size_t i = 0; i < kLampBeamGroupCount; ++i)
        if (g_lampDraws[i])
            Log("[lampbeam] %-30s Display calls %ld (%ld with the batch manager on)", kLampBeamGroups[i], g_lampDraws[i],
                g_lampBatched[i]);
}

void CorrectDepthWrite(uintptr_t group)
{
    uint32_t shader = 0;
    if (!IsPlausibleHostPointer(group) || !SafeReadChecked(group + kGroupShader, &shader, sizeof shader) ||
        !IsPlausibleHostPointer(shader))
        return;
    uint64_t material = 0;
    if (!ReadKey(shader + kShaderKey, &material) || material != g_cutoutKey) return;
    ++g_matched;
    uint8_t zWrite = 1;
    if (!ReadByte(group + kGroupZWrite, &zWrite) || zWrite) return;
    const uint8_t on = 1;
    if (SafeWriteChecked(group + kGroupZWrite, &on, 1)) ++g_corrected;
}

}  // namespace

extern "C" {
void* g_billboardTrampoline;
void __cdecl BillboardZOnDisplay(StubRegs* regs);
}

// Before the host's Display: every register and the flags kept; the group is ECX.
VELTRA_PASS_THROUGH_STUB(BillboardDisplayDetour, BillboardZOnDisplay, g_billboardTrampoline)

extern "C" void __cdecl BillboardZOnDisplay(StubRegs* regs)
{
    const uintptr_t group = regs->ecx;
    if (g_diag && group) CountLampDraw(group);
    if (g_fix && group) CorrectDepthWrite(group);
}

void InstallBillboardZ()
{
    const Settings* s = GetSettings();
    if (!s->gfx_billboard_depth_fix) {
        Log("[billboardz] tree-billboard depth-write fix off (billboard_depth_fix = 0); the six mis-exported groups keep "
            "vanilla's missing depth.");
        return;
    }
    g_cutoutKey = NameHash64(kBillboardCutoutMaterial);
    g_diag = s->debug_lamp_beam_diag;
    if (g_diag)
        for (size_t i = 0; i < kLampBeamGroupCount; ++i) g_lampKeys[i] = NameHash64(kLampBeamGroups[i]);
    g_fix = true;
    const InlineHookSite hook{kDisplay, kStolen, kDisplayBytes, sizeof kDisplayBytes, BillboardDisplayDetour,
                              &g_billboardTrampoline};
    if (!InstallInlineHook(hook)) {
        g_fix = false;
        g_diag = false;
        Log("[billboardz] tBillboardQuadGroup::Display signature mismatch at %08X - depth-write fix OFF, nothing patched.",
            static_cast<unsigned>(kDisplay));
        return;
    }
    g_installed = true;
    if (g_diag) Log("[lampbeam] diagnostic ON: counting streetlamp beam/pool billboard draws.");
    Log("[billboardz] tree-billboard depth-write fix ON, %d cutout material(s). Six groups ship with zWrite=0 while 16 "
        "groups of the SAME alpha-tested material ship with it on, so the tree writes no depth and the school tower behind "
        "it paints over the top.",
        1);
}

void ReportBillboardZ()
{
    if (g_diag)
        for (size_t i = 0; i < kLampBeamGroupCount; ++i)
            Log("[lampbeam] session: %-30s Display calls %ld (%ld with the batch manager on)", kLampBeamGroups[i],
                g_lampDraws[i], g_lampBatched[i]);
    if (g_fix)
        Log("[billboardz] %ld group-draw(s) matched a cutout material, %ld had zWrite=0 and were corrected. Expect a small "
            "number of corrections (one per mis-exported group per level load), not one per frame.",
            g_matched, g_corrected);
}

bool IsBillboardZEnabled()
{
    return g_fix;
}

void SetBillboardZEnabled(bool on)
{
    if (g_installed) g_fix = on;
}
