// The phone booth's screen, which the host lays out by its own code beside the gameplay HUD's
// Update: its side groups, its car view and its coin follow the window's edges until the next
// HUD Update puts them back.
#include <windows.h>

#include "core/guard.h"
#include "core/log.h"
#include "render/fixes/hud.h"
#include "render/fixes/hud_internal.h"

using namespace hud_detail;

namespace {

// The booth's car view, its engine sub-object's method table and the table's slot that moves
// it (this-call (dx, dy)); the booth coin's HUD x and its flags; the CoinManager, whose float at
// +0x28 is the coin's x as a fraction of the screen's height right of the middle.
constexpr uintptr_t kBoothCarView = 0x6C892C;
constexpr uint32_t kBoothViewVtable = 0x5F4E54;
constexpr uintptr_t kBoothViewMove = 0x5F4EB0;
constexpr uintptr_t kBoothCoinX = 0x6CFB10, kBoothCoinFlags = 0x6CFB14;
constexpr uintptr_t kCoinManager = 0x6C8450;

struct BoothViewMove {
    uint32_t view;
    int32_t delta;
    bool ok;
};

void MoveBoothViewBody(void* context)
{
    BoothViewMove& mv = *static_cast<BoothViewMove*>(context);
    const uint32_t vb = SafeReadPtr(mv.view + 4);
    int32_t d = 0;
    if (!vb || !SafeReadChecked(vb + 4, &d, sizeof d)) return;
    const uint32_t sub = mv.view + d + 4;
    if (SafeReadDword(sub) != kBoothViewVtable) return;
    const uint32_t move = SafeReadDword(kBoothViewMove);
    if (!move) return;
    if (mv.delta != 0) reinterpret_cast<TranslateFn>(move)(sub, mv.delta, 0);
    mv.ok = true;
}

// Moves the booth's car view to `offset` by the change from the offset it carries; a view other
// than the one last moved carries none.
bool HudMoveBoothView(uint32_t view, int32_t offset)
{
    if (!view) return false;
    if (view != g_sides.boothView) {
        g_sides.boothView = view;
        g_sides.boothViewApplied = 0;
    }
    BoothViewMove mv{view, offset - g_sides.boothViewApplied, false};
    if (!GuardedCall(MoveBoothViewBody, &mv) || !mv.ok) return false;
    g_sides.boothViewApplied = offset;
    return true;
}

void BoothCoinBody(void* context)
{
    const int32_t s = *static_cast<const int32_t*>(context);
    uint8_t flags = 0;
    if (!SafeReadChecked(kBoothCoinFlags, &flags, sizeof flags) || !(flags & 1)) return;
    const uint32_t manager = SafeReadPtr(kCoinManager);
    float x = 0;
    if (!manager || !SafeReadChecked(manager + 0x28, &x, sizeof x) || x < -5.0f) return;
    int32_t hudX = 0;
    if (!SafeReadChecked(kBoothCoinX, &hudX, sizeof hudX)) return;
    const float v = ::HudBoothCoinPosition(hudX, s, g.reachExtended);
    SafeWriteChecked(manager + 0x28, &v, sizeof v);
}

// The booth's coin follows its sides; a coin the host has hidden (below -5) stays hidden.
void HudBoothCoinPosition(int32_t s)
{
    GuardedCall(BoothCoinBody, &s);
}

}  // namespace

namespace hud_detail {

// The booth's groups and car view back where the host put them, once after each booth layout.
void HudBoothRestore()
{
    if (!g_sides.boothRestore) return;
    for (uint32_t group : g_sides.boothGroups) HudMoveGroup(group, 0, "booth-restore");
    HudMoveBoothView(g_sides.boothView, 0);
    g_sides.boothRestore = false;
}

}  // namespace hud_detail

void HudWidescreenPhoneBooth(uint32_t screen)
{
    // Until the Update hook is in nothing would ever put the booth back.
    if (!g.installed) return;
    HudRefreshClientSize();
    const HudMeasure m = Measure();
    const int32_t s = g.on && m.edge > 0 ? m.edge : 0;
    struct BoothGroup {
        uint32_t at;
        int32_t offset;
        const char* name;
    };
    const BoothGroup rows[4] = {
        {0x2D80, s, "booth-stats"}, {0x2DA0, -s, "booth-damage"}, {0x6C, s, "booth-accept"}, {0x70, s, "booth-back"}};
    int moved = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t group = SafeReadPtr(screen + rows[i].at);
        g_sides.boothGroups[i] = group;
        if (HudMoveGroup(group, rows[i].offset, rows[i].name)) ++moved;
    }
    if (HudMoveBoothView(SafeReadPtr(kBoothCarView), s)) ++moved;
    HudBoothCoinPosition(s);
    g_sides.boothRestore = true;
    if (!g.once.booth) Log("[hud] phone booth: edge %d, sides %+d, %d of 5 groups moved.", m.edge, s, moved);
    g.once.booth = true;
}
