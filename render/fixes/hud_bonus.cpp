// The bonus game's menu, which the host lays out by its own code: its two prompts follow the
// window's edges through the menu's HandleMessage.
#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "render/fixes/hud_internal.h"

using namespace hud_detail;

namespace {

// The bonus game's menu: its HandleMessage at 0x496E80 in the vtable slot 0x60D190 (sub esp, 0Ch;
// push ebx; mov ebx, [esp+14h]: the message; cmp ebx, 4Dh).
constexpr uintptr_t kBonusSlot = 0x60D190;
constexpr uint32_t kBonusHandleMessage = 0x496E80;
constexpr uint8_t kBonusHandleMessageBytes[] = {0x83, 0xEC, 0x0C, 0x53, 0x8B, 0x5C, 0x24, 0x14, 0x83, 0xFB, 0x4D};
constexpr uint32_t kBonusAccept = 0x6C, kBonusBack = 0x70;

}  // namespace

extern "C" {
void* g_bonusHandleMessage;
void __cdecl BonusMenuLayout(uint32_t menu, uint32_t message);
}

// HandleMessage in the bonus game menu's method table: this-call, ECX the menu, three stack
// arguments (the message first) that the method pops. The host's method runs first with the
// same ECX and arguments; its EAX (the answer its caller keeps), the other registers and the
// flags it leaves are kept around the layout.
extern "C" __attribute__((naked)) void BonusMenuHandleMessageDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "push ecx\n"
            "push dword ptr [esp+16]\n"
            "push dword ptr [esp+16]\n"
            "push dword ptr [esp+16]\n"
            "call dword ptr [_g_bonusHandleMessage]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push dword ptr [esp+44]\n"
            "push dword ptr [esp+40]\n"
            "call _BonusMenuLayout\n"
            "add esp, 8\n"
            "popad\n"
            "popfd\n"
            "lea esp, [esp+4]\n"
            "ret 12\n"
            ".att_syntax prefix\n");
}

extern "C" void __cdecl BonusMenuLayout(uint32_t menu, uint32_t message)
{
    if (message != 0 || !menu) return;
    HudRefreshClientSize();
    const HudMeasure m = Measure();
    const int32_t b = HudBonusPromptOffset(g.on ? m.edge : 0);
    const uint32_t accept = SafeReadPtr(menu + kBonusAccept), back = SafeReadPtr(menu + kBonusBack);
    if (menu != g_sides.bonusMenu || accept != g_sides.bonusGroups[0] || back != g_sides.bonusGroups[1]) {
        HudForgetGroup(g_sides.bonusGroups[0]);
        HudForgetGroup(g_sides.bonusGroups[1]);
        if (menu != g_sides.bonusMenu) g.once.bonus = false;
        g_sides.bonusMenu = menu;
        g_sides.bonusGroups[0] = accept;
        g_sides.bonusGroups[1] = back;
    }
    int moved = 0;
    if (HudMoveGroup(accept, b, "minigame-accept")) ++moved;
    if (HudMoveGroup(back, b, "minigame-back")) ++moved;
    if (!g.once.bonus) Log("[hud] bonus game menu: edge %d, prompts %+d, %d of 2 moved.", m.edge, b, moved);
    g.once.bonus = true;
}

namespace hud_detail {

// The bonus game's prompts follow the edges through the menu's HandleMessage, when the slot still
// holds the host's method as it stands in the retail build.
void InstallBonusMenuHook()
{
    uint32_t held = 0;
    bool hooked = false;
    if (TryReadDword(kBonusSlot, &held) && held == kBonusHandleMessage &&
        BytesEqual(kBonusHandleMessage, kBonusHandleMessageBytes, sizeof kBonusHandleMessageBytes)) {
        g_bonusHandleMessage = P(held);
        hooked = PatchImportSlot(kBonusSlot, reinterpret_cast<const void*>(&BonusMenuHandleMessageDetour));
    }
    Log("[hud] bonus game menu prompts %s.",
        hooked ? "hooked (HandleMessage vtable slot)" : "NOT hooked - slot or HandleMessage does not match retail");
}

}  // namespace hud_detail
