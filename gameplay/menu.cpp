// The pause-menu rows (feature PauseMenu, log tag [pausemenu]). The host builds the free-roaming
// pause menu, the mission pause menu and the Options screen by walking a static table of item
// names (mov esi, table ... cmp esi, table end) with the menu's capacity in EDI, asking its page
// for each name's element and calling CGuiMenu::AddMenuItem. Each screen's walk is pointed at one
// of our tables (menu_core), its call goes through a filter that lets a name in only when the
// page has its element, and its message handler translates item numbers back to retail's, so the
// host's own handlers never see ours. Choosing AdvancedOptions or Difficulty opens the host's
// Options screen on the Advanced Options pages (options_pages).
//
// Each screen's sites are one site group with put-back: a write refused part-way leaves that
// screen exactly retail, never walking from the host's table to the end of ours.
#include "gameplay/menu.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "gameplay/menu_core.h"
#include "gameplay/options_pages.h"

extern "C" {
// CGuiMenu::AddMenuItem: where a name let through goes on, the stack as the host left it.
uint32_t g_pmAddMenuItem = 0x469450;
bool __cdecl PauseMenuAddItemBody(int screen, StubRegs* regs);
void PauseMenuAddItemSunday();
void PauseMenuAddItemMission();
void PauseMenuAddItemOptions();
}

namespace {

// ---- host items
constexpr uintptr_t kAddMenuItem = 0x469450;
constexpr uint8_t kAddMenuItemBytes[] = {0x55, 0x8B, 0x6C, 0x24, 0x14, 0x56, 0x57, 0x8B, 0xF8, 0x8B, 0xF1};
constexpr uintptr_t kAddMenuItemReturn = 0x4695D7;  // ret 14h: the five arguments go with it
constexpr uint8_t kAddMenuItemReturnBytes[] = {0xC2, 0x14, 0x00};
constexpr uintptr_t kMenuHandleMessageSlot = 0x610C0C;
constexpr uint32_t kMenuHandleMessage = 0x469310;
constexpr uint8_t kMenuHandleMessageBytes[] = {0x8B, 0xC1, 0xF6, 0x40, 0x28, 0x01, 0x8B, 0x4C, 0x24, 0x04};
constexpr uintptr_t kSetItemValueIndexSlot = 0x610BC4;
constexpr uint32_t kSetItemValueIndex = 0x46A580;
constexpr uint8_t kSetItemValueIndexBytes[] = {0x8B, 0x49, 0x40, 0x8B, 0x01, 0xFF, 0x60, 0x08};
constexpr uintptr_t kTextVisibleSlot = 0x5F51B4, kArrowVisibleSlot = 0x5F4EAC;
constexpr uint32_t kTextVisible = 0x53F480, kArrowVisible = 0x53E050;
constexpr uintptr_t kInitIntroSlot = 0x60E29C;
constexpr uint32_t kInitIntro = 0x488BB0;
constexpr uint8_t kInitIntroBytes[] = {0x6A, 0x01, 0xE8, 0xE9, 0x4B, 0x08, 0x00, 0xE8, 0x14, 0x4D, 0x08, 0x00, 0xC3};

// ---- the screens: state at +8 (2 running), menu at +0x98; a menu's item count at +0x14
constexpr uintptr_t kScreenState = 0x08, kScreenMenu = 0x98;
constexpr uint32_t kMenuClass = 0x610C08;
constexpr uintptr_t kMenuCount = 0x14;

struct ScreenSites {
    uintptr_t capacity;  // mov edi, n: the menu's capacity
    uint8_t capacityBytes[5];
    uintptr_t nameStart;  // mov esi, table
    uint8_t nameStartBytes[5];
    uintptr_t nameEnd;  // cmp esi, table end
    uint8_t nameEndBytes[6];
    uintptr_t call;  // call CGuiMenu::AddMenuItem
    uint8_t callBytes[5];
    uintptr_t handlerSlot;
    uint32_t handler;
    uint8_t handlerCode[12];
    size_t handlerCodeLength;
    void (*addItem)();
};
const ScreenSites kSites[kPauseScreenCount] = {
    {0x4894CA, {0xBF, 0x08, 0x00, 0x00, 0x00}, 0x489507, {0xBE, 0xA8, 0xF8, 0x64, 0x00}, 0x48954D,
     {0x81, 0xFE, 0xC8, 0xF8, 0x64, 0x00}, 0x489545, {0xE8, 0x06, 0xFF, 0xFD, 0xFF}, 0x60E178, 0x4895A0,
     {0x53, 0x8B, 0x5C, 0x24, 0x08, 0x56, 0x8B, 0xF1, 0x83, 0x7E, 0x08, 0x02}, 12, PauseMenuAddItemSunday},
    {0x48858A, {0xBF, 0x06, 0x00, 0x00, 0x00}, 0x4885C7, {0xBE, 0x38, 0xF9, 0x64, 0x00}, 0x48860D,
     {0x81, 0xFE, 0x50, 0xF9, 0x64, 0x00}, 0x488605, {0xE8, 0x46, 0x0E, 0xFE, 0xFF}, 0x60E2F4, 0x488660,
     {0x53, 0x8B, 0x5C, 0x24, 0x08, 0x83, 0xFB, 0x4D, 0x55}, 9, PauseMenuAddItemMission},
    {0x488911, {0xBF, 0x04, 0x00, 0x00, 0x00}, 0x488946, {0xBE, 0x08, 0xF9, 0x64, 0x00}, 0x488A2B,
     {0x81, 0xFE, 0x18, 0xF9, 0x64, 0x00}, 0x488A23, {0xE8, 0x28, 0x0A, 0xFE, 0xFF}, 0x60E290, 0x488AF0,
     {0x53, 0x8B, 0x5C, 0x24, 0x08, 0x83, 0xFB, 0x01, 0x56, 0x57}, 10, PauseMenuAddItemOptions},
};

using Handler = uint32_t(__attribute__((thiscall)) *)(uint32_t screen, uint32_t message, uint32_t item,
                                                       uint32_t parameter);

struct State {
    bool patched[kPauseScreenCount] = {};
    uint32_t retailHandler[kPauseScreenCount] = {};
    PauseBuildRecord builds[kPauseScreenCount];
    long opened = 0, openedNoRows = 0;
};
State g;

uint32_t __attribute__((thiscall)) PauseSundayHandleMessage(uint32_t screen, uint32_t message, uint32_t item,
                                                            uint32_t parameter);
uint32_t __attribute__((thiscall)) PauseMissionHandleMessage(uint32_t screen, uint32_t message, uint32_t item,
                                                             uint32_t parameter);
uint32_t PauseMenuHandlerAddress(int screen)
{
    return screen == kPauseSunday ? reinterpret_cast<uint32_t>(&PauseSundayHandleMessage)
                                  : reinterpret_cast<uint32_t>(&PauseMissionHandleMessage);
}

bool SlotHolds(uintptr_t slot, uint32_t value)
{
    return SafeReadDword(slot) == value;
}

uint32_t TableAddress(int screen)
{
    return reinterpret_cast<uint32_t>(PauseTable(screen).names);
}

// The first of the screen's checks that fails, in the order the log names them; null when all pass.
const char* FirstMismatch(int s)
{
    const ScreenSites& k = kSites[s];
    if (!BytesEqual(k.capacity, k.capacityBytes, sizeof k.capacityBytes)) return "menu capacity (mov edi)";
    if (!BytesEqual(k.nameStart, k.nameStartBytes, sizeof k.nameStartBytes)) return "name table start (mov esi)";
    if (!BytesEqual(k.nameEnd, k.nameEndBytes, sizeof k.nameEndBytes)) return "name table end (cmp esi)";
    if (!BytesEqual(k.call, k.callBytes, sizeof k.callBytes)) return "AddMenuItem call";
    if (!SlotHolds(k.handlerSlot, k.handler)) return "HandleMessage vtable slot";
    if (!BytesEqual(k.handler, k.handlerCode, k.handlerCodeLength)) return "HandleMessage code";
    if (s == kPauseOptions) {
        if (!SlotHolds(kInitIntroSlot, kInitIntro)) return "InitIntro vtable slot";
        if (!BytesEqual(kInitIntro, kInitIntroBytes, sizeof kInitIntroBytes)) return "InitIntro code";
    }
    // The host compares positions as unsigned numbers: a table across 80000000h is one the
    // walk's jump could misread.
    const uint32_t first = TableAddress(s), end = first + 4u * static_cast<uint32_t>(PauseTable(s).size);
    if ((first ^ end) & 0x80000000u) return "our name table straddles 80000000h";
    return nullptr;
}

const char* FirstGlobalMismatch()
{
    if (!BytesEqual(kAddMenuItem, kAddMenuItemBytes, sizeof kAddMenuItemBytes) ||
        !BytesEqual(kAddMenuItemReturn, kAddMenuItemReturnBytes, sizeof kAddMenuItemReturnBytes))
        return "CGuiMenu::AddMenuItem";
    if (!SlotHolds(kMenuHandleMessageSlot, kMenuHandleMessage) ||
        !BytesEqual(kMenuHandleMessage, kMenuHandleMessageBytes, sizeof kMenuHandleMessageBytes))
        return "CGuiMenu::HandleMessage";
    if (!SlotHolds(kSetItemValueIndexSlot, kSetItemValueIndex) ||
        !BytesEqual(kSetItemValueIndex, kSetItemValueIndexBytes, sizeof kSetItemValueIndexBytes))
        return "GuiMenuItemText::SetItemValueIndex";
    if (!SlotHolds(kTextVisibleSlot, kTextVisible) || !SlotHolds(kArrowVisibleSlot, kArrowVisible))
        return "front-end SetVisible slots";
    return nullptr;
}

// One screen's writes as one group, in the order the host should meet them: the handler (and
// for the Options screen InitIntro) first, the filter's call, the capacity, the table's end and
// last its start. A refused write puts back the ones before it.
bool PatchScreen(int s)
{
    const ScreenSites& k = kSites[s];
    const PauseScreenTable& t = PauseTable(s);
    g.retailHandler[s] = k.handler;
    uint32_t handler = PauseMenuHandlerAddress(s), initIntro = 0;
    if (s == kPauseOptions) {
        SetOptionsBuildSource({GetOptionsBuildCount, OptionsLastBuildSkippedNone});
        SetOptionsRetailTargets(k.handler, kInitIntro);
        handler = OptionsHandleMessageAddress();
        initIntro = OptionsInitIntroAddress();
    }
    uint8_t call[5];
    PutRel32(call, kCallRel32, k.call, k.addItem);
    uint8_t capacity[5] = {0xBF};
    const uint32_t size = static_cast<uint32_t>(t.size);
    memcpy(capacity + 1, &size, 4);
    uint8_t nameEnd[6] = {0x81, 0xFE};
    const uint32_t end = TableAddress(s) + 4u * size;
    memcpy(nameEnd + 2, &end, 4);
    uint8_t nameStart[5] = {0xBE};
    const uint32_t start = TableAddress(s);
    memcpy(nameStart + 1, &start, 4);
    HostSite sites[7];
    size_t n = 0;
    sites[n++] = {k.handlerSlot, 4, &k.handler, &handler};
    if (s == kPauseOptions) sites[n++] = {kInitIntroSlot, 4, &kInitIntro, &initIntro};
    sites[n++] = {k.call, sizeof call, k.callBytes, call};
    sites[n++] = {k.capacity, sizeof capacity, k.capacityBytes, capacity};
    sites[n++] = {k.nameEnd, sizeof nameEnd, k.nameEndBytes, nameEnd};
    sites[n++] = {k.nameStart, sizeof nameStart, k.nameStartBytes, nameStart};
    const SitesOutcome o = ApplySites({sites, n, true});
    if (o.result != SitesResult::Applied) {
        Log("[pausemenu] WARNING: %s: a write failed part-way (VirtualProtect). The menu guard keeps a short page safe, "
            "but this screen may be half patched.",
            t.screen);
        return false;
    }
    g.patched[s] = true;
    return true;
}

struct MenuRead {
    uint32_t screen;
    int32_t state, count;
    uint32_t menuClass;
};
void MenuReadBody(void* context)
{
    auto* c = static_cast<MenuRead*>(context);
    c->state = static_cast<int32_t>(SafeReadDword(c->screen + kScreenState));
    const uint32_t menu = SafeReadPtr(c->screen + kScreenMenu);
    c->menuClass = menu ? SafeReadDword(menu) : 0;
    c->count = menu ? static_cast<int32_t>(SafeReadDword(menu + kMenuCount)) : -1;
}

// The pause menus' message handler (this-call: message, item, parameter; popped as the retail
// handler pops them): the item is renumbered as retail's and handed to the saved handler, whose
// answer in EAX is returned.
uint32_t PauseMenuHandleMessage(int s, uint32_t screen, uint32_t message, uint32_t item, uint32_t parameter)
{
    if (message == kMenuMsgItemChosen) {
        MenuRead r{screen, 0, -1, 0};
        if (GuardedCall(MenuReadBody, &r)) {
            const PauseTranslation t = TranslatePauseItem(s, message, r.state, r.count, g.builds[s].skipMask, item,
                                                          IsOptionsMenuReady());
            if (t.page >= 0) SetOptionsPage(t.page);
            if (t.takeSnapshot) TakeOptionsChoiceSnapshot();
            if (t.setListRow) SetOptionsListRow(4);
            if (t.opened == PauseOpen::Advanced) ++g.opened;
            if (t.opened == PauseOpen::NoRows) ++g.openedNoRows;
            item = t.item;
        }
    }
    return reinterpret_cast<Handler>(g.retailHandler[s])(screen, message, item, parameter);
}

uint32_t __attribute__((thiscall)) PauseSundayHandleMessage(uint32_t screen, uint32_t message, uint32_t item,
                                                            uint32_t parameter)
{
    return PauseMenuHandleMessage(kPauseSunday, screen, message, item, parameter);
}
uint32_t __attribute__((thiscall)) PauseMissionHandleMessage(uint32_t screen, uint32_t message, uint32_t item,
                                                             uint32_t parameter)
{
    return PauseMenuHandleMessage(kPauseMission, screen, message, item, parameter);
}

struct ReadyRead {
    uint32_t menu;
    bool ready;
};
void ReadyBody(void* context)
{
    auto* c = static_cast<ReadyRead*>(context);
    c->ready = SafeReadDword(c->menu) == kMenuClass &&
               static_cast<int32_t>(SafeReadDword(c->menu + kMenuCount)) == kPauseOptionsRows;
}

}  // namespace

// The filter's body: ESI the position in our table, [esp+4] at the host's call the page's
// element for that name (null when the page has none), ECX the menu. True: the name goes in.
extern "C" bool __cdecl PauseMenuAddItemBody(int screen, StubRegs* regs)
{
    const uint32_t element = *reinterpret_cast<const uint32_t*>(regs->esp + 8);
    return PauseMenuAcceptRow(g.builds[screen], screen, regs->esi, TableAddress(screen), element, regs->ecx);
}

// In place of the host's call of CGuiMenu::AddMenuItem (E8 at the builder's call site), with the
// host's registers and AddMenuItem's five stack arguments. Every register is kept, EAX too
// (AddMenuItem reads it), and the flags. Yes: on into AddMenuItem, the stack as the host left it.
// No: EAX 0 and the five arguments removed (ret 14h), as AddMenuItem would when it adds nothing.
#define PAUSE_MENU_ADD_ITEM_STUB(name, screen)       \
    extern "C" __attribute__((naked)) void name()    \
    {                                                \
        __asm__(".intel_syntax noprefix\n"           \
                "pushfd\n"                           \
                "pushad\n"                           \
                "cld\n"                              \
                "push esp\n"                         \
                "push " #screen "\n"                 \
                "call _PauseMenuAddItemBody\n"       \
                "add esp, 8\n"                       \
                "test al, al\n"                      \
                "popad\n"                            \
                "jz 1f\n"                            \
                "popfd\n"                            \
                "jmp dword ptr [_g_pmAddMenuItem]\n" \
                "1:\n"                               \
                "popfd\n"                            \
                "xor eax, eax\n"                     \
                "ret 0x14\n"                         \
                ".att_syntax prefix\n");             \
    }
PAUSE_MENU_ADD_ITEM_STUB(PauseMenuAddItemSunday, 0)
PAUSE_MENU_ADD_ITEM_STUB(PauseMenuAddItemMission, 1)
PAUSE_MENU_ADD_ITEM_STUB(PauseMenuAddItemOptions, 2)

bool InstallPauseMenu()
{
    if (!GetSettings()->gameplay_pause_advanced) {
        Log("[pausemenu] off ([gameplay] pause_advanced = 0): the pause menus are retail's.");
        return true;
    }
    if (const char* name = FirstGlobalMismatch()) {
        Log("[pausemenu] NOT installed: %s does not match retail. The pause menus are retail's.", name);
        return false;
    }
    const char* reasons[kPauseScreenCount];
    for (int s = 0; s < kPauseScreenCount; ++s) reasons[s] = FirstMismatch(s);
    if (reasons[kPauseOptions]) {
        Log("[pausemenu] NOT installed: PauseOptions %s does not match retail (the screen the new rows live on). The "
            "pause menus are retail's.",
            reasons[kPauseOptions]);
        return false;
    }
    for (int s : {kPauseOptions, kPauseSunday, kPauseMission}) {
        if (reasons[s]) {
            Log("[pausemenu] %s NOT patched: %s does not match retail. That pause menu stays retail's.",
                PauseTable(s).screen, reasons[s]);
            continue;
        }
        if (!PatchScreen(s) && s == kPauseOptions) return false;
    }
    Log("[pausemenu] installed: Options screen %s (4 -> 26 rows: the Physics / Graphics / World / Content / Camera list "
        "and their settings), pause menu %s (8 -> 9), mission pause menu %s (6 -> 7). Rows appear only with the Models "
        "mod's pages; a missing row is skipped and that menu is retail's.",
        g.patched[kPauseOptions] ? "yes" : "NO", g.patched[kPauseSunday] ? "yes" : "NO",
        g.patched[kPauseMission] ? "yes" : "NO");
    return g.patched[kPauseOptions];
}

void ReportPauseMenu()
{
    if (!g.patched[kPauseSunday] && !g.patched[kPauseMission] && !g.patched[kPauseOptions]) return;
    Log("%s", PauseBuildsReportLine(g.builds).c_str());
    const OptionsPageCounters c = GetOptionsPageCounters();
    PausePagesFigures f{g.opened, g.openedNoRows, c.rowSetsApplied, c.layoutsRefused, c.subMenusOpened,
                        c.leftByBack, c.guardedFaults, {}};
    for (int i = 0; i < 14; ++i) f.changes[i] = c.changes[i];
    Log("%s", PauseOpeningsReportLine(f).c_str());
}

bool IsOptionsMenuReady()
{
    if (!g.patched[kPauseOptions] || g.builds[kPauseOptions].builds == 0 || g.builds[kPauseOptions].skipMask) return false;
    ReadyRead r{g.builds[kPauseOptions].menu, false};
    return r.menu && GuardedCall(ReadyBody, &r) && r.ready;
}

long GetOptionsBuildCount()
{
    return g.builds[kPauseOptions].builds;
}

bool OptionsLastBuildSkippedNone()
{
    return g.builds[kPauseOptions].skipMask == 0;
}
