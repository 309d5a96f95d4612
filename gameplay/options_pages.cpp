// The Advanced Options pages over the host's Options screen: its InitIntro and HandleMessage
// slots (written by the pause rows' installer) lay the current page out over the 33 items the
// screen built and move between the pages; every change the player makes goes to the option
// queue, and the choices shown are read back from the features at the next layout. The rules are
// in options_pages_core; here the host's objects, each checked by its class before it is used.
//
// Host objects: the screen (state +8, 2 while running; its menu +98h), the menu (CGuiMenu,
// method table 610C08h whose HandleMessage entry +4 holds 469310h: items +10h, count +14h,
// selection +18h), its items (method table 610BB0h, SetItemValueIndex entry 610BC4h holding
// 46A580h: flags +4, arrow parts +0Ch and +10h, choice count +14h, caption part +3Ch, value part
// +40h). A caption or value part is a text object whose drawable lies two virtual-base steps in
// (the step at +0Ch of its table, then the one at +4 of the next), an arrow part a drawable one
// step in (+4); they are used only with the host's drawable classes 5F515Ch and 5F4E54h while
// those classes' SetVisible entries (+58h) hold 53F480h and 53E050h.
#include "gameplay/options_pages.h"

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "gameplay/booth3d.h"
#include "gameplay/missions.h"
#include "gameplay/options_pages_core.h"
#include "gameplay/options_pages_link.h"
#include "gameplay/tutorial_voice.h"
#include "population/peds.h"
#include "population/pedvar.h"
#include "population/traffic_presets.h"
#include "population/traffic_variety.h"
#include "render/effects/aa.h"
#include "render/fixes/art_fixes.h"
#include "render/fixes/camera.h"
#include "sim/ratefix.h"
#include "sim/scheduler.h"
#include "world/drawdist.h"

// The core counts the changes in the report's order.
constexpr int kCounterPairs[][2] = {
    {kCountDrawDistance, kChangeDrawDistance},
    {kCountPhysicsFix, kChangePhysicsFix},
    {kCountTraffic, kChangeTraffic},
    {kCountPedestrians, kChangePedestrians},
    {kCountAntiAliasing, kChangeAntiAliasing},
    {kCountRestoredAudio, kChangeRestoredAudio},
    {kCountButtonType, kChangeButtonType},
    {kCountHdHud, kChangeHdHud},
    {kCountFov, kChangeFov},
    {kCountPrototypeRows, kChangePrototypeRows},
    {kCountFixes, kChangeFixes},
    {kCountAutosave, kChangeAutosave},
    {kCountCameraDistanceHeight, kChangeCameraDistanceHeight},
    {kCountPhoneBooth, kChangePhoneBooth},
    {kCountHardMode, kChangeHardMode},
    {kOptionsCounterCount, kOptionsChangeCounterCount},
};
constexpr bool CountersAreOneList()
{
    for (const auto& p : kCounterPairs)
        if (p[0] != p[1]) return false;
    return true;
}
static_assert(CountersAreOneList(), "the pages' counters and the report's are one list");

namespace {

// ---- host items
constexpr uint32_t kRetailHandleMessage = 0x488AF0;  // thiscall (message, item, parameter), popped
constexpr uint32_t kRetailInitIntro = 0x488BB0;      // thiscall, no arguments
constexpr uintptr_t kScreenState = 0x08, kScreenMenu = 0x98;
constexpr int32_t kScreenRunning = 2;
constexpr uint32_t kMenuClass = 0x610C08;
constexpr uintptr_t kMenuHandleMessageEntry = kMenuClass + 4;
constexpr uint32_t kMenuHandleMessage = 0x469310;
constexpr uintptr_t kMenuItems = 0x10, kMenuCount = 0x14, kMenuSelection = 0x18;
constexpr uint32_t kItemClass = 0x610BB0;
constexpr uintptr_t kItemValueIndexEntry = 0x610BC4;
constexpr uint32_t kItemValueIndex = 0x46A580;
constexpr uintptr_t kItemFlags = 0x04, kItemArrows[2] = {0x0C, 0x10}, kItemCount = 0x14, kItemCaption = 0x3C,
                    kItemValue = 0x40;
constexpr uint32_t kTextDrawableClass = 0x5F515C, kTextVisible = 0x53F480;
constexpr uint32_t kArrowDrawableClass = 0x5F4E54, kArrowVisible = 0x53E050;
constexpr uintptr_t kDrawableVisibleEntry = 0x58;

using HandleMessageFn = uint32_t(__attribute__((thiscall)) *)(uint32_t self, uint32_t message, uint32_t item,
                                                              uint32_t parameter);
using InitIntroFn = void(__attribute__((thiscall)) *)(uint32_t self);
using SetVisibleFn = void(__attribute__((thiscall)) *)(uint32_t self, uint8_t show);
using SetIndexFn = void(__attribute__((thiscall)) *)(uint32_t self, int32_t index);

struct State {
    uint32_t retailHandleMessage = kRetailHandleMessage;
    uint32_t retailInitIntro = kRetailInitIntro;
    OptionsQueueLink link{};
    OptionsNav nav;
    OptionsNavCounters nav_counters;
    long rowSetsApplied = 0;
    long guardedFaults = 0;
    bool warned = false;
    // The counts the page gave its items, taken again whenever the screen is built anew.
    bool countsTaken = false;
    long countsBuild = 0;
    int32_t pageCounts[kOptionsRowCount] = {};
};
State g;

int LinkRead(int (*reader)())
{
    return reader ? reader() : 0;
}

OptionsReadings ReadAll()
{
    OptionsReadings r{};
    r.physicsMode = GetPhysicsMode();
    r.drawDistChoice = LinkRead(g.link.drawDistChoice);
    r.propDistLevel = GetPropDistLevel();
    r.antiAliasing = GetAntiAliasing();
    r.trafficCarMode = GetTrafficCarMode();
    r.trafficPresetChoice = GetTrafficPresetChoice();
    r.pedsLevel = GetPedsLevel();
    r.pedVarTier = GetPedVarTier();
    r.fixesGroup = LinkRead(g.link.fixesGroupChoice);
    r.restoredAudioGroup = LinkRead(g.link.restoredAudioGroupChoice);
    r.tutorialStyle = GetTutorialVoiceStyle();
    r.hdHudGroup = LinkRead(g.link.hdHudGroupChoice);
    r.boothStyle = GetBooth3DStyle();
    r.protoIcons = IsArtFixOn(21);
    r.protoBriefs = IsArtFixOn(22);
    r.autosaveGroup = LinkRead(g.link.autosaveGroupChoice);
    r.fovChoice = LinkRead(g.link.fovChoice);
    r.fovChoiceCount = LinkRead(g.link.fovChoiceCount);
    r.cameraDistance = GetCameraDistance();
    r.cameraHeight = GetCameraHeight();
    r.solidRoof = RateFixIsActive();
    r.hardDifficulty = GetHardModeDifficulty();
    return r;
}

uint32_t Class(uint32_t object)
{
    return object ? SafeReadDword(object) : 0;
}

// One virtual-base step: the base at the displacement `offset` of the table the object's +4
// points to, counted from +4.
uint32_t VirtualBase(uint32_t object, uintptr_t offset)
{
    const uint32_t table = SafeReadPtr(object + 4);
    if (!table) return 0;
    return object + 4 + static_cast<uint32_t>(static_cast<int32_t>(SafeReadDword(table + offset)));
}

// A caption or value part's drawable, 0 when it is not the host's text drawable.
uint32_t TextDrawable(uint32_t part)
{
    if (!part) return 0;
    const uint32_t first = VirtualBase(part, 0x0C);
    const uint32_t drawable = first ? VirtualBase(first, 4) : 0;
    if (Class(drawable) != kTextDrawableClass || SafeReadDword(kTextDrawableClass + kDrawableVisibleEntry) != kTextVisible)
        return 0;
    return drawable;
}

uint32_t ArrowDrawable(uint32_t part)
{
    const uint32_t drawable = part ? VirtualBase(part, 4) : 0;
    if (Class(drawable) != kArrowDrawableClass ||
        SafeReadDword(kArrowDrawableClass + kDrawableVisibleEntry) != kArrowVisible)
        return 0;
    return drawable;
}

void SetVisible(uint32_t drawable, bool show)
{
    if (!drawable) return;
    const uint32_t entry = SafeReadDword(Class(drawable) + kDrawableVisibleEntry);
    if (entry) reinterpret_cast<SetVisibleFn>(entry)(drawable, show ? 1 : 0);
}

// The screen's menu when it is a CGuiMenu of 33 items; 0 otherwise.
uint32_t OptionsMenu(uint32_t screen)
{
    const uint32_t menu = SafeReadPtr(screen + kScreenMenu);
    if (Class(menu) != kMenuClass || static_cast<int32_t>(SafeReadDword(menu + kMenuCount)) != kOptionsRowCount) return 0;
    return menu;
}

struct Parts {
    uint32_t item, caption, value, arrows[2];
};

struct LayoutWork {
    uint32_t screen;
    int row;
    bool ok;
};

OptionsBuildSource g_builds;

long BuildCount()
{
    return g_builds.buildCount ? g_builds.buildCount() : 0;
}

bool LastBuildSkippedNone()
{
    return !g_builds.lastBuildSkippedNone || g_builds.lastBuildSkippedNone();
}

void LayoutBody(void* context)
{
    auto* w = static_cast<LayoutWork*>(context);
    w->ok = false;
    const uint32_t menu = OptionsMenu(w->screen);
    if (!menu || !LastBuildSkippedNone() || SafeReadDword(kMenuHandleMessageEntry) != kMenuHandleMessage) return;
    const uint32_t items = SafeReadPtr(menu + kMenuItems);
    if (!items || SafeReadDword(kItemValueIndexEntry) != kItemValueIndex) return;
    Parts parts[kOptionsRowCount];
    for (int j = 0; j < kOptionsRowCount; ++j) {
        Parts& p = parts[j];
        p = {};
        p.item = SafeReadPtr(items + 4 * j);
        if (Class(p.item) != kItemClass) return;
        p.caption = TextDrawable(SafeReadPtr(p.item + kItemCaption));
        if (!p.caption) return;
        const uint32_t value = SafeReadPtr(p.item + kItemValue);
        p.value = TextDrawable(value);
        if (OptionsRowHasValue(j) && !p.value) return;
        for (int a = 0; a < 2; ++a) {
            const uint32_t arrow = SafeReadPtr(p.item + kItemArrows[a]);
            if (!arrow) continue;
            p.arrows[a] = ArrowDrawable(arrow);
            if (!p.arrows[a]) return;
        }
    }

    const long build = BuildCount();
    if (!g.countsTaken || build != g.countsBuild) {
        for (int j = 0; j < kOptionsRowCount; ++j)
            g.pageCounts[j] = static_cast<int32_t>(SafeReadDword(parts[j].item + kItemCount));
        g.countsBuild = build;
        g.countsTaken = true;
    }

    const OptionsReadings readings = ReadAll();
    OptionsItemIn in[kOptionsRowCount];
    int choices[kOptionsRowCount], counts[kOptionsRowCount];
    for (int j = 0; j < kOptionsRowCount; ++j) {
        in[j].flags = SafeReadDword(parts[j].item + kItemFlags);
        in[j].count = static_cast<int32_t>(SafeReadDword(parts[j].item + kItemCount));
        in[j].pageCount = g.pageCounts[j];
        in[j].hasValuePart = parts[j].value != 0;
        in[j].hasArrows = parts[j].arrows[0] || parts[j].arrows[1];
        choices[j] = OptionsRowChoiceOf(j, readings);
        counts[j] = OptionsRowChoiceCountOf(j, readings.fovChoiceCount);
    }
    const int32_t selection = static_cast<int32_t>(SafeReadDword(menu + kMenuSelection));
    const OptionsLayoutPlan plan = PlanOptionsLayout(g.nav.page, w->row, selection, in, choices, counts);

    for (int j = 0; j < kOptionsRowCount; ++j)
        if (plan.items[j].flags != in[j].flags) SafeWriteChecked(parts[j].item + kItemFlags, &plan.items[j].flags, 4);
    if (plan.select >= 0)
        reinterpret_cast<HandleMessageFn>(SafeReadDword(kMenuHandleMessageEntry))(menu, kMsgSelect,
                                                                                   static_cast<uint32_t>(plan.select), 0);
    for (int j = 0; j < kOptionsRowCount; ++j) {
        const OptionsItemOut& out = plan.items[j];
        SetVisible(parts[j].caption, out.shown);
        SetVisible(parts[j].value, out.shown);
        if (out.hideArrows)
            for (uint32_t arrow : parts[j].arrows) SetVisible(arrow, false);
    }
    for (int j = 0; j < kOptionsRowCount; ++j) {
        const OptionsItemOut& out = plan.items[j];
        if (!out.setValue) continue;
        if (out.count != in[j].count) SafeWriteChecked(parts[j].item + kItemCount, &out.count, 4);
        reinterpret_cast<SetIndexFn>(SafeReadDword(kItemValueIndexEntry))(parts[j].item, out.choice);
    }
    w->ok = true;
}

struct CutWork {
    uint32_t screen;
    int row;
    int32_t count;
};

void CutBody(void* context)
{
    auto* c = static_cast<CutWork*>(context);
    const uint32_t menu = OptionsMenu(c->screen);
    const uint32_t items = menu ? SafeReadPtr(menu + kMenuItems) : 0;
    const uint32_t item = items ? SafeReadPtr(items + 4 * c->row) : 0;
    if (Class(item) != kItemClass) return;
    if (static_cast<int32_t>(SafeReadDword(item + kItemCount)) > c->count)
        SafeWriteChecked(item + kItemCount, &c->count, 4);
}

// The screen as the navigation sees it while one message is handled.
class HostScreen : public OptionsPagesScreen {
public:
    explicit HostScreen(uint32_t screen) : screen_(screen) {}
    bool LayOut(int row) override { return LayoutOptionsPage(reinterpret_cast<void*>(screen_), row); }
    OptionsReadings Read() override { return ReadAll(); }
    void Queue(int slot, int32_t value) override
    {
        if (g.link.queue) g.link.queue(slot, value);
    }
    void CutItemCount(int row, int32_t count) override
    {
        CutWork c{screen_, row, count};
        if (!GuardedCall(CutBody, &c)) ++g.guardedFaults;
    }

private:
    uint32_t screen_;
};

struct RunningWork {
    uint32_t screen;
    bool running;
};

void RunningBody(void* context)
{
    auto* r = static_cast<RunningWork*>(context);
    r->running = static_cast<int32_t>(SafeReadDword(r->screen + kScreenState)) == kScreenRunning &&
                 OptionsMenu(r->screen) != 0;
}

}  // namespace

// In the Options screen's HandleMessage slot: thiscall (message, item, parameter), the three
// popped as the retail handler pops them; what the pages do not consume goes on to the retail
// handler, whose EAX is returned.
uint32_t __attribute__((thiscall)) OptionsHandleMessage(uint32_t screen, uint32_t message, uint32_t item,
                                                        uint32_t parameter)
{
    RunningWork r{screen, false};
    if (!GuardedCall(RunningBody, &r)) ++g.guardedFaults;
    if (r.running) {
        HostScreen host(screen);
        const OptionsMessageOutcome o = HandleOptionsMessage(g.nav, g.nav_counters, host, message, item, parameter);
        if (o.consumed) return 0;
        message = o.message;
        item = o.item;
        parameter = o.parameter;
    }
    return reinterpret_cast<HandleMessageFn>(g.retailHandleMessage)(screen, message, item, parameter);
}

// In the Options screen's InitIntro slot: thiscall, no arguments. The host's InitIntro first,
// with ECX as it came, then the current page laid out over what it built.
void __attribute__((thiscall)) OptionsInitIntroDetour(uint32_t screen)
{
    reinterpret_cast<InitIntroFn>(g.retailInitIntro)(screen);
    struct Menu {
        uint32_t screen, menu;
    } m{screen, 0};
    if (!GuardedCall([](void* p) {
            auto* x = static_cast<Menu*>(p);
            x->menu = OptionsMenu(x->screen);
        }, &m))
        ++g.guardedFaults;
    if (!m.menu) return;
    if (LayoutOptionsPage(reinterpret_cast<void*>(screen), -1)) {
        ++g.rowSetsApplied;
        return;
    }
    ++g.nav_counters.layoutsRefused;
    if (g.warned) return;
    g.warned = true;
    Log("[pausemenu] WARNING: the Options screen has the extra rows but is not laid out as expected - left as the game "
        "built it (rows not hidden).");
}

uint32_t OptionsHandleMessageAddress()
{
    return reinterpret_cast<uint32_t>(&OptionsHandleMessage);
}

uint32_t OptionsInitIntroAddress()
{
    return reinterpret_cast<uint32_t>(&OptionsInitIntroDetour);
}

void SetOptionsBuildSource(const OptionsBuildSource& source)
{
    g_builds = source;
}

void SetOptionsRetailTargets(uint32_t handleMessage, uint32_t initIntro)
{
    if (handleMessage) g.retailHandleMessage = handleMessage;
    if (initIntro) g.retailInitIntro = initIntro;
}

void ConnectOptionsQueue(const OptionsQueueLink& link)
{
    g.link = link;
}

void SetOptionsPage(int page)
{
    if (page >= 0 && page < kOptionsPageCount) g.nav.page = page;
}

int GetOptionsPage()
{
    return g.nav.page;
}

void SetOptionsListRow(int row)
{
    if (row >= kRowFirstList && row <= kRowLastList) g.nav.listRow = row;
}

void TakeOptionsChoiceSnapshot()
{
    g.nav.snapshot = OptionsSnapshotOf(ReadAll());
    g.nav.snapshotTaken = true;
}

bool LayoutOptionsPage(void* screen, int row)
{
    LayoutWork w{reinterpret_cast<uint32_t>(screen), row, false};
    if (!GuardedCall(LayoutBody, &w)) {
        ++g.guardedFaults;
        return false;
    }
    return w.ok;
}

int GetOptionsRowChoice(int row)
{
    return OptionsRowChoiceOf(row, ReadAll());
}

int GetOptionsRowChoiceCount(int row)
{
    return OptionsRowChoiceCountOf(row, LinkRead(g.link.fovChoiceCount));
}

OptionsPageCounters GetOptionsPageCounters()
{
    OptionsPageCounters c{};
    c.rowSetsApplied = g.rowSetsApplied;
    c.layoutsRefused = g.nav_counters.layoutsRefused;
    c.subMenusOpened = g.nav_counters.subMenusOpened;
    c.leftByBack = g.nav_counters.leftByBack;
    c.warningsShown = g.nav_counters.warningsShown;
    c.guardedFaults = g.guardedFaults;
    memcpy(c.changes, g.nav_counters.changes, sizeof c.changes);
    return c;
}
