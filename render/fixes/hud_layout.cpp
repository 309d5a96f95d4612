// The gameplay HUD's layout after each HUD Update: the groups at the left and right edges move
// out to the window's edges through their Drawables, the coin counter's X follows them and the
// radar's views move with the map group. Turned off live, the next Update puts every tracked
// group back.
#include <windows.h>

#include "core/guard.h"
#include "core/log.h"
#include "render/fixes/hud_internal.h"

using namespace hud_detail;

namespace {

// The HUD object's overlays and event handlers; the coin X the counter is drawn at.
constexpr uint32_t kHudOverlays = 0x248, kHudHandlers = 0x3A4;
constexpr uintptr_t kCoinX = 0x6CFB28;

// Must equal the number of rows in the layout's table: a row left empty has group 0, never moves,
// and the pass would never count as complete. The incomplete log line spells the 15 out as text.
constexpr int kGroups = 15;

// ---- the coin counter

void FixCoinBody(void*)
{
    int32_t current = 0;
    // An x of 0 is taken as not yet set, so it becomes neither a base nor a target.
    if (!SafeReadChecked(kCoinX, &current, sizeof current) || current == 0) return;
    const bool changed = g.coinApplied && current != g.coinLast;
    const bool rebased = changed && HudCoinXIsNewBase(g.coinApplied, current, g.coinLast);
    // The base is the host's own x, taken on the first pass and again only when the host rewrites
    // it with one of its layout values. Any other change keeps the old base and is overwritten
    // below.
    if (!g.coinApplied || rebased) g.coinBase = current;
    const int32_t base = g.coinBase ? g.coinBase : current;
    int32_t target = HudCoinTargetX(Measure(), g.on, g.reachExtended, base);
    // With the layout off the target is 0, so this same path writes the base back and undoes the
    // shift.
    if (target == 0) target = base;
    if (target != current) SafeWriteChecked(kCoinX, &target, sizeof target);
    int32_t after = 0;
    SafeReadChecked(kCoinX, &after, sizeof after);
    if (!g.once.coin || rebased)
        Log("[hud] CoinManager HUD coin X @%08X: base=%d current=%d target=%d shift=%+d after=%d %s%s.",
            static_cast<unsigned>(kCoinX), base, current, target, target - base, after,
            after == target ? "OK" : "REJECTED", rebased ? " (rebased)" : "");
    g.once.coin = true;
    // Only a value that reads back as written is remembered; otherwise the next pass would mistake
    // the host's x for a change.
    if (after == target) {
        g.coinLast = target;
        g.coinApplied = true;
    }
}

void HudFixCoinX()
{
    if (!GuardedCall(FixCoinBody, nullptr)) {
        if (!g.once.coinFault) Log("[hud] CoinManager HUD coin X adjustment raised an exception.");
        g.once.coinFault = true;
    }
}

// ---- the layout

struct Target {
    // One row of the layout: a group of 0 is allowed and simply fails to move, and the sign of the
    // offset gives the direction, negative to the left.
    const char* name;
    uint32_t group;
    int32_t offset;
};

// The overlays of the table's first rows, the ones that move to the left edge.
constexpr int kEdgeOverlays = 8;
// The order must match the first eight rows of the layout's table, since LogTargets pairs the
// names and these indices by position.
constexpr int kEdgeOverlay[kEdgeOverlays] = {0, 1, 2, 3, 4, 5, 7, 11};
// The index of the "map" row, directly after the edge overlays; reordering the table means
// changing this too.
constexpr int kMapRow = 8;

uint32_t Overlay(uint32_t hud, int i)
{
    return SafeReadPtr(hud + kHudOverlays + 4 * i);
}

uint32_t Handler(uint32_t hud, int i)
{
    return SafeReadPtr(hud + kHudHandlers + 4 * i);
}

// A null object gives 0, so a chain of lookups through a missing handler ends in a group that
// HudMoveGroup refuses.
uint32_t Field(uint32_t object, uint32_t at)
{
    return object ? SafeReadPtr(object + at) : 0;
}

// Reads the pointers from the HUD object again rather than from the table, and takes only the
// names of the first eight rows from it.
void LogTargets(uint32_t hud, const HudMeasure& m, const Target* t)
{
    Log("[hud] target table hud=%p overlays@%p events@%p edgeLeft=%d mapRight=%d itemRight=%d.", P(hud),
        P(hud + kHudOverlays), P(hud + kHudHandlers), m.edge, m.mapRight, m.itemRight);
    for (int i = 0; i < kEdgeOverlays; ++i)
        Log("[hud] raw %-16s overlay[%d]=%p.", t[i].name, kEdgeOverlay[i], P(Overlay(hud, kEdgeOverlay[i])));
    const uint32_t card = Handler(hud, 0), coin = Handler(hud, 1);
    const uint32_t cardGroup = Field(card, 4), coinGroup = Field(coin, 4);
    Log("[hud] raw map              overlay[12]=%p.", P(Overlay(hud, 12)));
    Log("[hud] raw mission-objective handler[3]=%p group=%p.", P(Handler(hud, 3)), P(Field(Handler(hud, 3), 4)));
    Log("[hud] raw item-dropped     handler[7]=%p group=%p.", P(Handler(hud, 7)), P(Field(Handler(hud, 7), 4)));
    Log("[hud] raw item-collected   card[0]=%p coin[1]=%p cardGroup=%p coinGroup=%p %s.", P(card), P(coin),
        P(cardGroup), P(coinGroup), cardGroup == coinGroup ? "SHARED" : "DIFFERENT");
    Log("[hud] raw card-text        card[0]+18=%p.", P(Field(card, 0x18)));
    Log("[hud] raw items-complete   card[0]+2C=%p.", P(Field(card, 0x2C)));
    Log("[hud] raw items-count      coin[1]+1C=%p.", P(Field(coin, 0x1C)));
}

}  // namespace

extern "C" {
// Must hold the trampoline's address before the detour can run, as the detour calls through it
// without a check.
void* g_hudUpdateTrampoline;
void __cdecl HudWidescreenLayout(uint32_t hud);
}

// The HUD Update's detour: the object in ESI, one stack argument that the Update pops. The host's
// Update runs first through the trampoline with the same ESI and argument; every register and the
// flags it leaves are kept around the layout.
extern "C" __attribute__((naked)) void HudUpdateDetour()
{
    // The argument is pushed again because the Update pops its own copy; the final ret 4 pops the
    // caller's. The pushes and pops around the layout mirror each other, and cld gives the
    // compiled code the clear direction flag it expects.
    __asm__(".intel_syntax noprefix\n"
            "push dword ptr [esp+4]\n"
            "call dword ptr [_g_hudUpdateTrampoline]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esi\n"
            "call _HudWidescreenLayout\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "ret 4\n"
            ".att_syntax prefix\n");
}

// Runs after each host Update: the booth goes back first, then stale records and log flags are
// cleared, the window is measured, and the groups, radar and coin are laid out or restored.
extern "C" void __cdecl HudWidescreenLayout(uint32_t hud)
{
    if (!hud) return;
    // This must come before the records are dropped below. A booth group without its record would
    // get a new one with offset 0, and the move to 0 would then leave it at the edge.
    HudBoothRestore();
    // A new HUD object brings its own groups, so the offsets recorded for the old ones no longer
    // apply.
    if (hud != g.lastHud) {
        g.lastHud = hud;
        g.count = 0;
        ClearOnce();
    }
    HudRefreshClientSize();
    // Read once into a local, so a request raised after this point still differs on the next pass
    // and is not lost.
    const LONG requests = g.onceRequests;
    if (requests != g.onceCleared) {
        g.onceCleared = requests;
        ClearOnce();
    }
    const HudMeasure m = Measure();
    if (!g.on) {
        // Each record already exists, so the count cannot grow during the loop. Records stay with
        // offset 0, ready for the layout to be switched on again.
        for (size_t i = 0; i < g.count; ++i) HudMoveGroup(g.groups[i].group, 0, "vanilla-restore");
        HudFixCoinX();
        HudAlignRadarViewport(hud, 0);
        if (!g.once.off)
            Log("[hud] widescreen OFF: restored %d tracked groups; retail HUD layout active.", static_cast<int>(g.count));
        g.once.off = true;
        return;
    }
    const uint32_t card = Handler(hud, 0), coin = Handler(hud, 1);
    const int32_t e = m.edge;
    // The count row uses the coin base from earlier passes, because HudFixCoinX runs after the
    // moves. While no base is known it gets -5 on a wide window, and a later Update corrects it.
    const Target table[kGroups] = {
        {"damage", Overlay(hud, kEdgeOverlay[0]), -e},
        {"proximity", Overlay(hud, kEdgeOverlay[1]), -e},
        {"collectibles", Overlay(hud, kEdgeOverlay[2]), -e},
        {"timer", Overlay(hud, kEdgeOverlay[3]), -e},
        {"race-position", Overlay(hud, kEdgeOverlay[4]), -e},
        {"lap", Overlay(hud, kEdgeOverlay[5]), -e},
        {"par-time", Overlay(hud, kEdgeOverlay[6]), -e},
        {"message", Overlay(hud, kEdgeOverlay[7]), -e},
        {"map", Overlay(hud, 12), m.mapRight},
        {"mission-objective", Field(Handler(hud, 3), 4), -e},
        {"item-dropped", Field(Handler(hud, 7), 4), -e},
        {"item-collected", Field(card, 4), m.itemRight},
        {"count-follows-coin", Field(coin, 0x1C),
         HudCountFollowsCoinOffset(m, g.on, g.reachExtended, g.coinBase != 0, g.coinBase)},
        {"card-text-cancel", Field(card, 0x18), -m.itemRight},
        {"complete-cancel", Field(card, 0x2C), -m.itemRight},
    };
    if (!g.once.targets) LogTargets(hud, m, table);
    g.once.targets = true;
    int moved = 0;
    for (int i = 0; i < kGroups; ++i) {
        if (HudMoveGroup(table[i].group, table[i].offset, table[i].name)) ++moved;
        // The radar's views follow straight after the map row, whether or not the map group itself
        // could be moved.
        if (i == kMapRow) HudAlignRadarViewport(hud, m.mapRight);
    }
    HudFixCoinX();
    // A row with offset 0 counts as moved too, so this asks only that each group was found and
    // took its position.
    if (moved == kGroups) {
        if (!g.once.applied) Log("[hud] gameplay widescreen anchors applied to %d edge groups.", moved);
        g.once.applied = true;
    } else if (e >= 1) {
        // Groups may appear some time after the HUD does, so a shortfall is logged only from two
        // seconds on. The unsigned subtraction stays right when GetTickCount wraps.
        const DWORD now = GetTickCount();
        if (!g.incompleteTiming) {
            g.incompleteTiming = true;
            g.incompleteSince = now;
        } else if (now - g.incompleteSince >= 2000 && !g.once.incomplete) {
            g.once.incomplete = true;
            Log("[hud] anchor pass incomplete after 2s: %d/15 groups ready (tracked=%d).", moved,
                static_cast<int>(g.count));
        }
    }
}
