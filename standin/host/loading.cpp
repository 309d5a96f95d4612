// The stand-in's level loads through the game flow: GameFlow::OnTimerDone (0x432E00, image.S)
// runs every frame once a load was asked for; a switch of context (current and next differing)
// goes through its switch path (0x432E26), anything else through its path without a switch
// (0x432E44), which updates the current context. A level load is the flow from the front end
// (or a level) to the loading context 8, whose LoadingGameplayContext::OnUpdate (0x4314A0) asks
// its loading object through +3Ch for the load's progress every frame: once the load's time has
// passed, the object asks for the level's context (9, or 10), and the next OnTimerDone switches
// there, which builds the level as --flow does (population.cpp). The loading screen,
// CGuiScreenLoading (method table 0x610374), comes up at each load through its slot 4 (0x470020)
// and gets a progress message each frame through its slot 1 (0x46FB70), whose answer shows the
// loading bar; its page finds the "Loading" text drawable (method table 0x5F515C, visibility
// 0x53F480) through two virtual-base steps, and its two bar drawables lie at +0xA4 and +0x10C,
// each behind a virtual base. What is shown is recorded as it changes.
// Options:
//   --level-load F[:CTX]  before frame F the flow is asked for a level load (next context 8);
//                         the load ends in context CTX (9, the default, or 10); repeatable (the
//                         same level again, or another)
//   --load-ms N           a load takes N ms of the frames' elapsed time (default 100)
//   --continue-tap KEY@F=TEXT  from frame F on, KEY goes down in one frame and up in the next,
//                         each frame after a pause of 20 ms, until veltra.log holds TEXT once
//                         more than at frame F: a key's number (0x0D Enter, 0x20 Space), lbutton
//                         (the left mouse button), or pad:A, pad:Start (the stand-in pad's
//                         xinput_pad.txt beside the game); repeatable
// Record lines: "flow_switch frame=%d from=%d to=%d t_ms=%.4f" for every switch (t_ms as the
// frame lines have it); "loading frame=%d
// current=%d next=%d progress=%u steps=%u" every frame of a load (progress: the +3Ch calls of
// this load, steps: the context's own steps); "loading_screen frame=%d screen=%08X ecx=%u"
// when the screen comes up; "loading_visible frame=%d what=text|bar1|bar2 show=%u" when one
// changes; "level_context frame=%d context=%d held_frames=%d" at the switch into a level (the
// frames the loading context went on after it asked for the level); "continue_tap frame=%d
// key=%s down=%d"; "continue_tap_end frame=%d seen=%d".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" {
extern void* standin_loading_calls[4];
extern void* standin_bonus_replay_calls[20];
extern uint32_t host_vt_ScreenLoading[];
extern uint32_t host_vt_TextDrawable[];
extern uint8_t host_GameFlow_OnTimerDone[];
extern uint8_t host_LoadingGameplayContext_OnUpdate[];
extern uint32_t host_GameFlow;
}

namespace {

constexpr uint32_t kProgressMessage = 0x2A;
constexpr unsigned kTapPauseMs = 20;
constexpr int kTextSlot = 18;  // the text drawable's visibility in the bonus replay's table

struct Tap {
    std::string key;
    int frame = 0;
    std::string until;
    size_t before = 0;
    bool started = false, done = false, down = false;
};

struct Script {
    std::vector<std::pair<int, int>> loads;  // frame, the level context
    unsigned loadMs = 100;
    std::vector<Tap> taps;
};
Script g_script;
bool g_on;
int g_frame;

// ---- the host objects

// A thiscall method table of our own: 32 slots, each the given function or nothing.
struct Table {
    uint32_t slots[32] = {};
};

struct Flow {
    uint32_t vtable, unused;
    int32_t current, next;
    uint32_t unused2[4];
    uint32_t contexts[12];
};

struct Loader {
    uint32_t vtable;
};
struct LoadingContext {
    uint32_t vtable;
    Loader* loader;  // +4
};

// A drawable reached through its virtual base: the object at `base` with its visibility at +58h.
struct Shown {
    uint32_t vtable;
    const char* what;
    uint32_t shown;
};
// The first bar drawable: its virtual-base table at +4, displacement at +8.
struct BarFirst {
    uint32_t vtable;
    uint32_t vbtable;  // +4
    uint32_t pad[2];
    Shown base;  // at 4 + 12 = +16
};
// The second: its table at +0, displacement at +4.
struct BarSecond {
    uint32_t vbtable;
    uint32_t pad[3];
    Shown base;  // +16
};
// The text found: two steps (4 + the displacement at +0Ch of the table at +4, then 4 + the one
// at +4 of the next table) to the drawable with the host's method table.
struct TextDrawable {
    uint32_t vtable;  // 0x5F515C
    uint32_t shown;
};
struct TextSecond {
    uint32_t unused;
    uint32_t vbtable;  // +4
    uint32_t pad[2];
    TextDrawable text;  // +16: 4 + 12
};
struct TextFound {
    uint32_t unused;
    uint32_t vbtable;  // +4
    uint32_t pad[2];
    TextSecond second;  // +16: 4 + 12
};
// The element the page finds, its holder behind a virtual base (table at +4, displacement at +8).
struct Holder {
    uint32_t vtable;  // +24h: find
};
struct Element {
    uint32_t unused;
    uint32_t vbtable;
    uint32_t pad[2];
    Holder holder;  // +16: 4 + 12
};
struct Page {
    uint32_t vtable;  // +04h: find
};
struct Screen {
    uint32_t vtable;  // 0x610374
    uint8_t unused[0x20 - 4];
    Page* page;  // +20h
    uint8_t unused2[0xA4 - 0x24];
    BarFirst* barFirst;  // +A4h
    uint8_t unused3[0x10C - 0xA8];
    BarSecond* barSecond;  // +10Ch
};
static_assert(offsetof(Screen, page) == 0x20 && offsetof(Screen, barFirst) == 0xA4 && offsetof(Screen, barSecond) == 0x10C);

struct Objects {
    Table loaderTable, contextTable, shownTable, pageTable, holderTable;
    int32_t vbEight[3] = {0, 0, 12};       // displacement at +8: 12
    int32_t vbFour[2] = {0, 16};           // displacement at +4: 16 (the second bar, from +0)
    int32_t vbTwelve[4] = {0, 0, 0, 12};   // displacement at +0Ch: 12
    int32_t vbFourText[2] = {0, 12};       // displacement at +4: 12
    Loader loader{};
    LoadingContext context{};
    Screen screen{};
    Page page{};
    Element element{};
    TextFound found{};
    BarFirst barFirst{};
    BarSecond barSecond{};
};
Objects* g_o;

// The load under way.
struct Load {
    bool active = false;
    int context = 9;
    unsigned elapsedMs = 0;
    unsigned progress = 0, steps = 0;
    int askedFrame = 0;
    unsigned frameMs = 0;
} g_load;
size_t g_nextLoad;
void* g_previousText;

template <class T>
uint32_t Addr(T* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

Flow* TheFlow()
{
    return reinterpret_cast<Flow*>(static_cast<uintptr_t>(host_GameFlow));
}

void RecordShown(const char* what, uint32_t& state, uint32_t show)
{
    if (state == show) return;
    state = show;
    Record("loading_visible frame=%d what=%s show=%u", g_frame, what, show);
}

// The drawables' visibility (+58h), thiscall (show).
void __attribute__((thiscall)) SetShown(Shown* self, uint32_t show)
{
    RecordShown(self->what, self->shown, show);
}

// The text drawable's visibility, through the host's 0x53F480 (the bonus replay's table slot):
// ours recorded, any other drawable passed on.
void __cdecl TextVisible(uint32_t drawable, uint32_t show)
{
    if (g_o && drawable == Addr(&g_o->found.second.text)) {
        RecordShown("text", g_o->found.second.text.shown, show);
        return;
    }
    if (g_previousText) reinterpret_cast<void(__cdecl*)(uint32_t, uint32_t)>(g_previousText)(drawable, show);
}

bool IsLoading(const char* name)
{
    return name && !strcmp(name, "Loading");
}

// The page's find (+04h) and the holder's (+24h), thiscall (name).
uint32_t __attribute__((thiscall)) PageFind(Page*, const char* name)
{
    return IsLoading(name) ? Addr(&g_o->element) : 0;
}
uint32_t __attribute__((thiscall)) HolderFind(Holder*, const char* name)
{
    return IsLoading(name) ? Addr(&g_o->found) : 0;
}

// The loading object's progress (+3Ch), thiscall (elapsed ms): the level's context asked for
// once the load's time has passed.
void __attribute__((thiscall)) Progress(Loader*, uint32_t)
{
    g_load.progress += 1;
    g_load.elapsedMs += g_load.frameMs;
    if (g_load.elapsedMs >= g_script.loadMs && !g_load.askedFrame) {
        TheFlow()->next = g_load.context;
        g_load.askedFrame = g_frame;
    }
}

void __cdecl ContextStep(uint32_t, uint32_t)
{
    g_load.steps += 1;
}

using Method0 = void(__attribute__((thiscall)) *)(uint32_t self);
using Message = uint32_t(__attribute__((thiscall)) *)(uint32_t self, uint32_t message, uint32_t a, uint32_t b);

void __cdecl Switched(uint32_t, uint32_t, int32_t from, int32_t to)
{
    Record("flow_switch frame=%d from=%d to=%d t_ms=%.4f", g_frame, from, to, NowMs());
    if (to == 8) {
        const int context = g_load.context;
        g_load = Load{};
        g_load.active = true;
        g_load.context = context;
        // The screen comes up through its slot 4, as the host's screen manager calls it.
        reinterpret_cast<Method0>(host_vt_ScreenLoading[4])(Addr(&g_o->screen));
    } else if (from == 8) {
        Record("level_context frame=%d context=%d held_frames=%d", g_frame, to,
               g_load.askedFrame ? g_frame - g_load.askedFrame - 1 : -1);
        g_load.active = false;
    }
    PopulationSetFlow(to, g_frame);
}

void __cdecl ScreenEntered(uint32_t screen, uint32_t ecx)
{
    Record("loading_screen frame=%d screen=%08X ecx=%u", g_frame, screen, ecx);
}

// The host's answer to the progress message: the loading bar shown.
void __cdecl ScreenMessage(uint32_t, uint32_t message, uint32_t)
{
    if (message != kProgressMessage) return;
    SetShown(&g_o->barFirst.base, 1);
    SetShown(&g_o->barSecond.base, 1);
}

void Build()
{
    g_o = new Objects();
    Objects& o = *g_o;
    o.loaderTable.slots[0x3C / 4] = reinterpret_cast<uint32_t>(&Progress);
    o.loader.vtable = Addr(&o.loaderTable);
    o.contextTable.slots[2] = Addr(host_LoadingGameplayContext_OnUpdate);
    o.context.vtable = Addr(&o.contextTable);
    o.context.loader = &o.loader;
    o.shownTable.slots[0x58 / 4] = reinterpret_cast<uint32_t>(&SetShown);
    o.pageTable.slots[1] = reinterpret_cast<uint32_t>(&PageFind);
    o.holderTable.slots[0x24 / 4] = reinterpret_cast<uint32_t>(&HolderFind);
    o.page.vtable = Addr(&o.pageTable);
    o.element.vbtable = Addr(o.vbEight);
    o.element.holder.vtable = Addr(&o.holderTable);
    o.found.vbtable = Addr(o.vbTwelve);
    o.found.second.vbtable = Addr(o.vbFourText);
    o.found.second.text.vtable = Addr(host_vt_TextDrawable);
    o.found.second.text.shown = 1;
    o.barFirst.vbtable = Addr(o.vbEight);
    o.barFirst.base = {Addr(&o.shownTable), "bar1", 1};
    o.barSecond.vbtable = Addr(o.vbFour);
    o.barSecond.base = {Addr(&o.shownTable), "bar2", 1};
    o.screen.vtable = Addr(host_vt_ScreenLoading);
    o.screen.page = &o.page;
    o.screen.barFirst = &o.barFirst;
    o.screen.barSecond = &o.barSecond;
    standin_loading_calls[0] = reinterpret_cast<void*>(&Switched);
    standin_loading_calls[1] = reinterpret_cast<void*>(&ContextStep);
    standin_loading_calls[2] = reinterpret_cast<void*>(&ScreenEntered);
    standin_loading_calls[3] = reinterpret_cast<void*>(&ScreenMessage);
}

// ---- the player's Continue presses

void PadFile(const char* buttons)
{
    const std::string path = GameFolder() + "xinput_pad.txt";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fputs(buttons, f);
        fclose(f);
    }
}

void Press(const std::string& key, bool down)
{
    if (key == "lbutton") {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        SendInput(1, &in, sizeof in);
    } else if (key.rfind("pad:", 0) == 0) {
        PadFile(down ? key.c_str() + 4 : "");
    } else {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = static_cast<WORD>(strtoul(key.c_str(), nullptr, 0));
        in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(in.ki.wVk, MAPVK_VK_TO_VSC));
        if (!down) in.ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(1, &in, sizeof in);
    }
}

void TapKeys(int frame)
{
    for (Tap& t : g_script.taps) {
        if (t.done || frame < t.frame) continue;
        if (!t.started) {
            t.started = true;
            t.before = LogCountBesideCommandLine(t.until);
        }
        if (LogCountBesideCommandLine(t.until) > t.before) {
            if (t.down) Press(t.key, false);
            t.down = false;
            t.done = true;
            Record("continue_tap_end frame=%d seen=1", frame);
            continue;
        }
        t.down = !t.down;
        Press(t.key, t.down);
        Record("continue_tap frame=%d key=%s down=%d", frame, t.key.c_str(), t.down ? 1 : 0);
        Sleep(kTapPauseMs);
    }
}

}  // namespace

void LoadingOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!next) continue;
        if (!strcmp(a, "--level-load")) {
            char* end = nullptr;
            const int frame = static_cast<int>(strtol(next, &end, 10));
            const int context = *end == ':' ? atoi(end + 1) : 9;
            g_script.loads.push_back({frame, context});
            g_on = true;
            ++i;
        } else if (!strcmp(a, "--load-ms")) {
            g_script.loadMs = static_cast<unsigned>(atoi(next));
            ++i;
        } else if (!strcmp(a, "--continue-tap")) {
            Tap t;
            const char* at = strchr(next, '@');
            const char* eq = at ? strchr(at, '=') : nullptr;
            if (at && eq) {
                t.key.assign(next, at);
                t.frame = atoi(at + 1);
                t.until = eq + 1;
                g_script.taps.push_back(t);
            }
            ++i;
        }
    }
}

void LoadingBeforeFrame(int frame, unsigned ms)
{
    if (!g_on || !host_GameFlow) return;
    g_frame = frame;
    if (!g_o) Build();
    if (standin_bonus_replay_calls[kTextSlot] != reinterpret_cast<void*>(&TextVisible)) {
        g_previousText = standin_bonus_replay_calls[kTextSlot];
        standin_bonus_replay_calls[kTextSlot] = reinterpret_cast<void*>(&TextVisible);
    }
    Flow* flow = TheFlow();
    flow->contexts[8] = Addr(&g_o->context);
    while (g_nextLoad < g_script.loads.size() && g_script.loads[g_nextLoad].first == frame) {
        g_load.context = g_script.loads[g_nextLoad].second;
        flow->next = 8;
        ++g_nextLoad;
    }
    TapKeys(frame);
    g_load.frameMs = ms;
    using OnTimerDone = void(__attribute__((thiscall)) *)(uint32_t flow, uint32_t ms);
    reinterpret_cast<OnTimerDone>(host_GameFlow_OnTimerDone)(Addr(flow), ms);
    if (g_load.active) {
        reinterpret_cast<Message>(host_vt_ScreenLoading[1])(Addr(&g_o->screen), kProgressMessage, 0, 0);
        Record("loading frame=%d current=%d next=%d progress=%u steps=%u", frame, flow->current, flow->next,
               g_load.progress, g_load.steps);
    }
}

void LoadingEnd()
{
    if (!g_o) return;
    Record("loading_end text=%u bar1=%u bar2=%u", g_o->found.second.text.shown, g_o->barFirst.base.shown,
           g_o->barSecond.base.shown);
}
