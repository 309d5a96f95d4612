// Bonus replay in the pause menu: the Mission Select screen gets two more rows, 7 and 8 (the
// level's bonus mission, and on Level 1 the tutorial), shown only when their mission is completed,
// their texts the companion mod's. Picking the bonus row chooses a replay as the scrapbook does;
// the tutorial row reloads Level 1 at mission 0; while a replay's character is in the level any
// pick reloads the level in full (QuitGame's full path), so that the character does not linger.
//
// The screen is made larger (0x118 bytes in place of 0x100, 12 for each extra row) before its
// rows grow from 7 to 9, and its message handler and refresh method go through ours. The rules
// (row kinds, the pick's decision) are in bonus_replay_core.
#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/sites.h"
#include "gameplay/bonus_replay.h"
#include "gameplay/bonus_replay_core.h"
#include "gameplay/bonus_replay_internal.h"

extern "C" {
void BonusReplayQuitGameDetour();
uint32_t g_msQuitFull = 0x47EDDA;
uint32_t g_msQuitBack = 0x47EDB5;
volatile uint32_t g_msForcedReloads;
}

namespace {

// ---- host items
constexpr uintptr_t kScreenAlloc = 0x47DF9B;  // push 100h; call: the screen's size
constexpr uint8_t kScreenAllocBytes[] = {0x68, 0x00, 0x01, 0x00, 0x00, 0xE8, 0x5B, 0x76, 0xFC, 0xFF};
constexpr uint8_t kScreenAllocNew[] = {0x68, 0x18, 0x01, 0x00, 0x00};
constexpr uintptr_t kRowCount = 0x485E45;  // mov edi, 7; mov ecx, esi; call: the list's rows
constexpr uint8_t kRowCountBytes[] = {0xBF, 0x07, 0x00, 0x00, 0x00, 0x8B, 0xCE, 0xE8, 0x4F, 0x33, 0xFE, 0xFF};
constexpr uintptr_t kRowLoop = 0x485F9F;  // inc edi; add ebx, 0Ch; cmp edi, 7; ...; jl: the rows' texts
constexpr uint8_t kRowLoopBytes[] = {0x47, 0x83, 0xC3, 0x0C, 0x83, 0xFF, 0x07, 0x89, 0x5C, 0x24, 0x58, 0x0F, 0x8C};
constexpr uintptr_t kHandlerSlot = 0x60E758;
constexpr uint32_t kHandler = 0x4860D0;  // thiscall (message, row, parameter)
constexpr uint8_t kHandlerBytes[] = {0x53, 0x55, 0x8B, 0x6C, 0x24, 0x14, 0x8B, 0xD9, 0x83, 0x7B, 0x08, 0x02};
constexpr uintptr_t kRefreshSlot = 0x60E764;
constexpr uint32_t kRefresh = 0x486200;  // thiscall, no arguments
constexpr uint8_t kRefreshBytes[] = {0x83, 0xEC, 0x08, 0x53, 0x55, 0x56, 0x57, 0x8B, 0xE9};
constexpr uintptr_t kTextVisibilitySlot = 0x5F51B4;
constexpr uint32_t kTextVisibility = 0x53F480;
constexpr uintptr_t kShadowVisibilitySlot = 0x5F4EAC;
constexpr uint32_t kShadowVisibility = 0x53E050;
// CGuiManagerInGame::QuitGame: cmp [esi+140h], eax; jz (the lighter path); call ...; and its
// full-reload path: push 8; call.
constexpr uintptr_t kQuitGame = 0x47EDAF;
constexpr uint8_t kQuitGameBytes[] = {0x39, 0x86, 0x40, 0x01, 0x00, 0x00, 0x74, 0x38, 0xE8, 0xC4, 0x92, 0xFC, 0xFF};
constexpr uintptr_t kQuitGameFull = 0x47EDDA;
constexpr uint8_t kQuitGameFullBytes[] = {0x6A, 0x08, 0xE8, 0x6F, 0x3F, 0xFB, 0xFF};

// ---- the screen
constexpr uintptr_t kScreenState = 0x08;  // 2 while live
constexpr int32_t kScreenLive = 2;
constexpr uintptr_t kScreenFlow = 0x04;   // the game-flow record: +140h level, +144h mission
constexpr uintptr_t kFlowLevel = 0x140, kFlowMission = 0x144;
constexpr uintptr_t kSelector = 0x98, kList = 0x9C;
constexpr uintptr_t kReferenceText = 0xB0;
constexpr uint32_t kMenuClass = 0x610C08;
constexpr uintptr_t kMenuItems = 0x10, kMenuCount = 0x14;
constexpr uint32_t kItemClass = 0x610BB0;
constexpr uintptr_t kItemFlags = 0x04;
constexpr uintptr_t kItemValueSlot = 0x610BC8;
constexpr int kRowsWithExtra = 9;
constexpr uint32_t kTextDrawableClass = 0x5F515C;
constexpr uint32_t kShadowDrawableClass = 0x5F4E54;
constexpr uintptr_t kVisibility = 0x58;  // a drawable's show (1) or hide (0)
constexpr uintptr_t kTextChoose = 0x08;  // a row text's choice of text by index
constexpr uint32_t kMsgSelectorMoved = 73, kMsgPick = 74;

using Handler = uint32_t(__attribute__((thiscall)) *)(uint32_t screen, uint32_t message, uint32_t row, uint32_t param);
using Refresh = void(__attribute__((thiscall)) *)(uint32_t screen);
using Method1 = uint32_t(__attribute__((thiscall)) *)(uint32_t self, uint32_t argument);
using Method0 = uint32_t(__attribute__((thiscall)) *)(uint32_t self);

struct State {
    bool installed = false;
    bool warned = false;
    unsigned long shown = 0, hidden = 0, picks = 0, refused = 0, faults = 0, tutorialPicks = 0, tutorialTargets = 0;
};
State g;

uint32_t Class(uint32_t object)
{
    return object ? SafeReadDword(object) : 0;
}

// The i-th item of a menu object of the host's menu class; 0 when it is not there.
uint32_t MenuItem(uint32_t menu, int i)
{
    if (Class(menu) != kMenuClass) return 0;
    const uint32_t items = SafeReadPtr(menu + kMenuItems);
    const int32_t count = static_cast<int32_t>(SafeReadDword(menu + kMenuCount));
    if (!items || i < 0 || i >= count) return 0;
    const uint32_t item = SafeReadPtr(items + 4 * i);
    return Class(item) == kItemClass ? item : 0;
}

// One virtual-base step: the object's base at `offset` of the table its +4 points to.
uint32_t VirtualBase(uint32_t object, uintptr_t offset)
{
    const uint32_t table = SafeReadPtr(object + 4);
    if (!table) return 0;
    const int32_t displacement = static_cast<int32_t>(SafeReadDword(table + offset));
    return object + 4 + static_cast<uint32_t>(displacement);
}

struct LevelRead {
    uint32_t screen;
    int level;
};
void LevelBody(void* context)
{
    auto* c = static_cast<LevelRead*>(context);
    c->level = -1;
    const uint32_t selector = SafeReadPtr(c->screen + kSelector);
    if (Class(selector) != kMenuClass) return;
    const int32_t count = static_cast<int32_t>(SafeReadDword(selector + kMenuCount));
    for (int i = 0; i < count; ++i) {
        const uint32_t item = MenuItem(selector, i);
        if (!item) continue;
        const uint32_t value = SafeReadDword(kItemValueSlot);
        if (value) c->level = static_cast<int32_t>(reinterpret_cast<Method0>(value)(item));
        return;
    }
}

}  // namespace

// The level the screen's selector shows (index 0..6), -1 when it cannot be told; a fault counts.
int MissionSelectLevelIndex(uint32_t screen)
{
    LevelRead c{screen, -1};
    if (!GuardedCall(LevelBody, &c)) {
        ++g.faults;
        return -1;
    }
    return c.level;
}

// The screen's mission list when it has its nine rows; 0 otherwise.
uint32_t MissionSelectExtraRows(uint32_t screen)
{
    const uint32_t list = SafeReadPtr(screen + kList);
    if (Class(list) != kMenuClass || static_cast<int32_t>(SafeReadDword(list + kMenuCount)) != kRowsWithExtra) return 0;
    return list;
}

// One extra row shown or hidden by its kind and the progress; false when it is not laid out as
// the host lays out its rows.
bool MissionSelectSetExtraRow(uint32_t screen, uint32_t list, int row, uintptr_t textField, uintptr_t shadowField,
                              int level)
{
    const uint32_t item = MenuItem(list, row);
    const uint32_t text = SafeReadPtr(screen + textField);
    const uint32_t reference = SafeReadPtr(screen + kReferenceText);
    if (!item || !text || !reference || Class(text) != Class(reference)) return false;
    const uint32_t first = VirtualBase(text, 0xC);
    const uint32_t drawable = first ? VirtualBase(first, 4) : 0;
    if (!drawable || Class(drawable) != kTextDrawableClass) return false;
    const uint32_t shadowObject = SafeReadPtr(screen + shadowField);
    uint32_t shadow = 0;
    if (shadowObject) {
        shadow = VirtualBase(shadowObject, 4);
        if (!shadow || Class(shadow) != kShadowDrawableClass) return false;
    }
    const MissionSelectRow kind = MissionSelectRowKind(level, row);
    const bool visible = MissionSelectRowVisible(kind, BonusReplayState().enabled, IsBonusMissionCompleted(level),
                                                 IsTutorialCompleted());
    if (visible) {
        const uint32_t choose = SafeReadDword(Class(text) + kTextChoose);
        if (choose)
            reinterpret_cast<Method1>(choose)(text, kind == MissionSelectRow::Tutorial ? 7u : static_cast<uint32_t>(level));
    }
    uint32_t flags = SafeReadDword(item + kItemFlags);
    flags = visible ? flags | 1u : flags & ~1u;
    SafeWriteChecked(item + kItemFlags, &flags, 4);
    for (uint32_t d : {drawable, shadow}) {
        if (!d) continue;
        const uint32_t show = SafeReadDword(Class(d) + kVisibility);
        if (show) reinterpret_cast<Method1>(show)(d, visible ? 1u : 0u);
    }
    ++(visible ? g.shown : g.hidden);
    return true;
}

namespace {

struct LayOut {
    uint32_t screen, list;
    int level;
    bool ok;
};
void LayOutBody(void* context)
{
    auto* c = static_cast<LayOut*>(context);
    c->ok = MissionSelectSetExtraRow(c->screen, c->list, 7, 0x104, 0x108, c->level) &&
            MissionSelectSetExtraRow(c->screen, c->list, 8, 0x110, 0x114, c->level);
}

}  // namespace

// Rows 7 then 8, under a guard; false when either is not as expected or a fault met.
bool MissionSelectLayOutExtraRows(uint32_t screen, uint32_t list, int level)
{
    LayOut c{screen, list, level, false};
    if (!GuardedCall(LayOutBody, &c)) {
        ++g.faults;
        return false;
    }
    return c.ok;
}

void MissionSelectUpdateExtraRows(uint32_t screen, int level)
{
    uint32_t list = 0;
    struct Find {
        uint32_t screen, list;
    } f{screen, 0};
    if (!GuardedCall([](void* p) {
            auto* x = static_cast<Find*>(p);
            x->list = MissionSelectExtraRows(x->screen);
        }, &f))
        ++g.faults;
    list = f.list;
    if (!list) return;
    if (MissionSelectLayOutExtraRows(screen, list, level) || g.warned) return;
    g.warned = true;
    Log("[bonusreplay] WARNING: Mission Select has the extra rows but is not laid out as expected - they are left as the "
        "game built them.");
}

namespace {

struct PickRead {
    uint32_t screen;
    bool rowsOk;
    bool live;
};
void PickReadBody(void* context)
{
    auto* c = static_cast<PickRead*>(context);
    c->live = static_cast<int32_t>(SafeReadDword(c->screen + kScreenState)) == kScreenLive;
    c->rowsOk = c->live && MissionSelectExtraRows(c->screen) != 0;
}

struct TutorialTarget {
    uint32_t screen;
    bool set;
};
void TutorialTargetBody(void* context)
{
    auto* c = static_cast<TutorialTarget*>(context);
    const uint32_t flow = SafeReadPtr(c->screen + kScreenFlow);
    c->set = false;
    if (!flow) return;
    if (SafeReadDword(flow + kFlowLevel) == 0 && SafeReadDword(flow + kFlowMission) == 1) {
        const uint32_t zero = 0;
        c->set = SafeWriteChecked(flow + kFlowMission, &zero, 4);
    }
}

}  // namespace

uint32_t __attribute__((thiscall)) MissionSelectHandleMessageDetour(uint32_t screen, uint32_t message, uint32_t row,
                                                                    uint32_t parameter)
{
    BonusReplayShared& shared = BonusReplayState();
    bool tutorial = false;
    if (message == kMsgPick && (row == 7 || row == 8)) {
        PickRead r{screen, false, false};
        if (!GuardedCall(PickReadBody, &r)) {
            ++g.faults;
            r.rowsOk = false;
        }
        const int level = r.rowsOk ? MissionSelectLevelIndex(screen) : -1;
        if (r.rowsOk) {
            const MissionSelectRow kind = MissionSelectRowKind(level, static_cast<int>(row));
            const bool bonusDone = kind == MissionSelectRow::Bonus && IsBonusMissionCompleted(level);
            const bool chosen = bonusDone && ChooseBonusReplay(level, "mission select");
            switch (DecideMissionSelectPick(kind, bonusDone, chosen, IsTutorialCompleted())) {
            case MissionSelectPick::BonusReplay:
                ++g.picks;
                g_brFullReload = 1;
                row = 0;
                break;
            case MissionSelectPick::BonusRefused:
                ++g.refused;
                Log("[bonusreplay] mission select: the bonus row was picked for level %d but cannot be started - ignored.",
                    level + 1);
                return 0;
            case MissionSelectPick::TutorialRefused:
                ++g.refused;
                Log("[bonusreplay] mission select: the tutorial row was picked but the tutorial is not completed - "
                    "ignored.");
                return 0;
            case MissionSelectPick::Tutorial:
                if (shared.replayActive) {
                    shared.warp = true;
                    g_brFullReload = 1;
                }
                ++g.tutorialPicks;
                tutorial = true;
                row = 0;
                break;
            case MissionSelectPick::Empty: ++g.refused; return 0;
            }
        }
    } else if (message == kMsgPick && row < 7 && shared.replayActive) {
        PickRead r{screen, false, false};
        if (!GuardedCall(PickReadBody, &r)) ++g.faults;
        if (r.live) {
            shared.warp = true;
            g_brFullReload = 1;
            Log("[bonusreplay] mission select: another mission picked while the bonus mission's character is in the "
                "level - full reload.");
        }
    }
    const uint32_t answer = reinterpret_cast<Handler>(kHandler)(screen, message, row, parameter);
    if (tutorial) {
        TutorialTarget t{screen, false};
        if (!GuardedCall(TutorialTargetBody, &t)) ++g.faults;
        if (t.set) {
            ++g.tutorialTargets;
            Log("[bonusreplay] mission select: the tutorial picked - Level 1 reloads at mission 0 (The Soda Heist).");
        } else {
            Log("[bonusreplay] mission select: the tutorial picked, but the reload target was not Level 1 mission 1 - "
                "left as the game set it.");
        }
    }
    if (message == kMsgSelectorMoved) MissionSelectUpdateExtraRows(screen, static_cast<int32_t>(parameter));
    return answer;
}

void __attribute__((thiscall)) MissionSelectRefreshDetour(uint32_t screen)
{
    reinterpret_cast<Refresh>(kRefresh)(screen);
    MissionSelectUpdateExtraRows(screen, MissionSelectLevelIndex(screen));
}

// The jump at 0x47EDAF over QuitGame's comparison of the reload target's level (ESI + 140h) with
// EAX: a pick of ours that wants a whole reload goes on at 0x47EDDA, the full path; otherwise the
// comparison is made again and on at 0x47EDB5. Registers as they came; the flags the host's own
// comparison leaves.
extern "C" __attribute__((naked)) void BonusReplayQuitGameDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "cmp byte ptr [_g_brFullReload], 0\n"
            "je 1f\n"
            "mov byte ptr [_g_brFullReload], 0\n"
            "lock inc dword ptr [_g_msForcedReloads]\n"
            "jmp dword ptr [_g_msQuitFull]\n"
            "1:\n"
            "cmp dword ptr [esi+0x140], eax\n"
            "jmp dword ptr [_g_msQuitBack]\n"
            ".att_syntax prefix\n");
}

bool InstallBonusReplayMissionSelect()
{
    const auto slotHolds = [](uintptr_t slot, uint32_t value) { return SafeReadDword(slot) == value; };
    if (!BytesEqual(kScreenAlloc, kScreenAllocBytes, sizeof kScreenAllocBytes) ||
        !BytesEqual(kRowCount, kRowCountBytes, sizeof kRowCountBytes) ||
        !BytesEqual(kRowLoop, kRowLoopBytes, sizeof kRowLoopBytes) || !slotHolds(kHandlerSlot, kHandler) ||
        !slotHolds(kRefreshSlot, kRefresh) || !BytesEqual(kHandler, kHandlerBytes, sizeof kHandlerBytes) ||
        !BytesEqual(kRefresh, kRefreshBytes, sizeof kRefreshBytes) || !slotHolds(kTextVisibilitySlot, kTextVisibility) ||
        !slotHolds(kShadowVisibilitySlot, kShadowVisibility)) {
        Log("[bonusreplay] the pause menu's Mission Select does not match retail - no bonus row there (the scrapbook "
            "still works).");
        return false;
    }
    if (!BytesEqual(kQuitGame, kQuitGameBytes, sizeof kQuitGameBytes) ||
        !BytesEqual(kQuitGameFull, kQuitGameFullBytes, sizeof kQuitGameFullBytes)) {
        Log("[bonusreplay] CGuiManagerInGame::QuitGame at 0047EDAF does not match retail - no bonus row in the pause menu "
            "(the scrapbook still works).");
        return false;
    }
    uint8_t quit[6];
    memset(quit, 0x90, sizeof quit);
    PutRel32(quit, kJumpRel32, kQuitGame, BonusReplayQuitGameDetour);
    const uint32_t handler = reinterpret_cast<uint32_t>(&MissionSelectHandleMessageDetour);
    const uint32_t refresh = reinterpret_cast<uint32_t>(&MissionSelectRefreshDetour);
    static const uint8_t kNine = 9;
    // In the Part's order, so that the screen object grows before its rows do; a refused write
    // puts back what went before, last first.
    const HostSite sites[] = {
        {kQuitGame, sizeof quit, kQuitGameBytes, quit},
        {kHandlerSlot, 4, &kHandler, &handler},
        {kRefreshSlot, 4, &kRefresh, &refresh},
        {kScreenAlloc, sizeof kScreenAllocNew, kScreenAllocBytes, kScreenAllocNew},
        {kRowCount + 1, 1, kRowCountBytes + 1, &kNine},
        {kRowLoop + 6, 1, kRowLoopBytes + 6, &kNine},
    };
    const SitesOutcome o = ApplySites({sites, sizeof sites / sizeof sites[0], true});
    if (o.result != SitesResult::Applied) {
        if (o.result == SitesResult::WriteFailed && o.site > 0)
            Log("[bonusreplay] the pause menu's Mission Select could not be changed in full - what was changed is put "
                "back, no bonus row there (the scrapbook still works).");
        return false;
    }
    g.installed = true;
    return true;
}

void ReportBonusReplayMissionSelect()
{
    if (!g.installed) return;
    Log("[bonusreplay] mission select: bonus row shown %lu time(s), hidden %lu, picked %lu (%lu full reload(s) forced), "
        "refused %lu; guarded faults %lu.",
        g.shown, g.hidden, g.picks, static_cast<unsigned long>(g_msForcedReloads), g.refused, g.faults);
    if (g.tutorialPicks)
        Log("[bonusreplay] mission select: tutorial picked %lu time(s), reload target set to mission 0 %lu time(s).",
            g.tutorialPicks, g.tutorialTargets);
}
