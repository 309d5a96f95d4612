// The stand-in's pause menus and Options screen: the screens PauseSunday, PauseMission and
// PauseOptions (method tables 0x60E170, 0x60E2EC, 0x60E288; state at +8, 2 while running; menu
// at +0x98), whose builders (image.S) walk the host's tables of item names, ask the screen's page
// for each name's element and call CGuiMenu::AddMenuItem (0x469450) for every name; the menus
// (CGuiMenu, 0x610C08: items at +0x10, count +0x14, selection +0x18, bit 0 of +0x28 set) and
// their items (0x610BB0).
//
// The stand-in's model where the host's own is not known:
// - a page holds an element for each retail name; with the Models mod enabled, the elements its
//   pages file names too (Mods\Veltra Models\pages.txt, lines "SCREEN NAME [COUNT]", COUNT the
//   element's own number of choices);
// - AddMenuItem adds an item for any element and an empty item (no parts) for none, while the menu
//   has room; an item has a caption part at +0x3C, and for an element with choices a value part
//   at +0x40 and two arrow parts at +0x0C and +0x10, its choice count at +0x14 and its flags at +4
//   (bit 0 selectable); a caption or value part is a text object (its +8 method shows a choice)
//   whose drawable (0x5F515C) lies two virtual-base steps away (the base at +0x0C of the table at
//   its +4, then the base at +4 of that one's), an arrow part's drawable (0x5F4E54) one step (+4);
//   the drawables' SetVisible (0x53F480, 0x53E050) records what it is told here;
// - the retail handlers (0x4895A0, 0x488660, 0x488AF0) record every message; on a running screen
//   item 0 chosen (Continue) closes the pause menu, the Options item (4 free roaming, 3 in a
//   mission) opens the Options screen through its InitIntro slot (0x60E29C); the Options screen
//   knows its items 0 to 3 (recorded) and closes on Back, back to the pause menu;
// - the GUI makes the Options screen (its InitIntro, the screen not running) before the first
//   pause menu is built, and enters it again whenever it opens;
// - the Hard mode stage builder 0x50D7A0 InitIntro calls first is a plain return; 0x50D8D0
//   builds the Options menu and pops InitIntro's argument.
//
// Options:
//   --pause F            before frame F the free-roaming pause menu opens (built)
//   --pause-mission F    before frame F the mission pause menu opens
//   --menu-choose F:ITEM before frame F the open screen is sent message 74 (ITEM chosen)
//   --menu-change F:ITEM:CHOICE  message 73 (ITEM's choice changed to CHOICE)
//   --menu-back F        message 12 (Back)
//   --page-missing NAME  no page holds NAME's element
//   --page-bad-part ROW  the Options item at ROW gets a caption part of another class
// Record lines: "pause_sites" at start and end (each site's bytes), "pause_build" (a screen's
// menu built: its items in order, the empty ones marked "!"), "pause_message" (every message a
// retail handler got), "options_open" / "options_close", "menu_message" (every message the
// Options menu got, with its selection after), "options_items" after every frame the Options
// screen is open (each item: name, flags, caption shown, value shown, count, shown choice).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" void* standin_pause_calls[6];
extern "C" uint32_t host_vt_PauseSunday[], host_vt_PauseMission[], host_vt_PauseOptions[], host_vt_Menu[],
    host_vt_MenuItem[], host_vt_TextDrawable[], host_vt_BoothView[];
extern "C" uint32_t host_PauseSundayNames[8], host_PauseMissionNames[6], host_PauseOptionsNames[4];
extern "C" uint8_t host_PauseSunday_Build[], host_PauseMission_Build[];

namespace {

enum { kSunday, kMission, kOptions, kScreens };
const char* const kScreenNames[kScreens] = {"PauseSunday", "PauseMission", "PauseOptions"};
const char* const kSundayRetail[8] = {"Continue", "MissionSelect", "LevelProgress", "ViewCards",
                                      "Options",  "SaveGame",      "QuitGame",      "ExitToSystem"};
const char* const kMissionRetail[6] = {"Continue", "RestartMission", "AbortMission", "Options", "QuitGame", "ExitToSystem"};
const char* const kOptionsRetail[4] = {"Display", "Controller", "Sound", "Settings"};

struct alignas(4) Block {
    uint8_t b[0x100] = {};
    void Set(uint32_t at, uint32_t v) { memcpy(b + at, &v, 4); }
    void Point(uint32_t at, const void* p) { Set(at, reinterpret_cast<uint32_t>(p)); }
    uint32_t U(uint32_t at) const
    {
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    }
};

// A drawable part of an item, with the objects between the item's field and its drawable.
struct Part {
    Block text;      // the object the item points at: +0 its method table, +4 its base table
    int32_t bases1[4];
    Block middle;    // caption and value parts: the object one step in
    int32_t bases2[4];
    Block drawable;  // +0 its class
    int shown = -1;  // what SetVisible last said (-1: never told)
    int choice = -1; // for a value part: the choice it shows
};

struct Element {
    std::string name;
    int count;
};
struct Page {
    std::vector<Element> elements;
};

struct Item {
    Block object;
    std::string name;
    Part* caption = nullptr;
    Part* value = nullptr;
    Part* arrows[2] = {};
};

struct Menu {
    Block object;
    std::vector<uint32_t> slots;
    int capacity = 0;
    std::vector<Item*> items;
};

struct Screen {
    Block object;
    Page page;
};

struct Input {
    int frame;
    uint32_t message, item, parameter;
};

struct State {
    Screen screens[kScreens];
    int open = -1;    // the pause screen shown (-1 none)
    bool options = false;
    bool optionsMade = false;
    std::vector<Input> inputs;
    std::vector<int> pauses[2];
    std::vector<std::string> missing;
    int badPart = -1;
    std::vector<Element> modElements[kScreens];
};
State* g;

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

bool Missing(const std::string& name)
{
    for (const std::string& m : g->missing)
        if (m == name) return true;
    return false;
}

const Element* FindElement(int s, const char* name)
{
    for (const Element& e : g->screens[s].page.elements)
        if (e.name == name) return &e;
    return nullptr;
}

int ScreenOf(uint32_t screen)
{
    for (int s = 0; s < kScreens; ++s)
        if (Addr(g->screens[s].object.b) == screen) return s;
    return -1;
}

std::vector<Menu*> g_menus;
std::vector<Part*> g_parts;

Menu* MenuAt(uint32_t address)
{
    for (Menu* m : g_menus)
        if (Addr(m->object.b) == address) return m;
    return nullptr;
}

uint32_t TextPartMethods[4];

void __attribute__((thiscall)) TextPartChoose(uint32_t self, uint32_t index)
{
    for (Part* p : g_parts)
        if (Addr(p->text.b) == self) p->choice = static_cast<int32_t>(index);
}

Part* MakePart(bool text, bool wrongClass)
{
    auto* p = new Part;
    g_parts.push_back(p);
    p->text.Point(0, TextPartMethods);
    p->text.Point(4, p->bases1);
    const uint32_t drawableClass = wrongClass ? Addr(host_vt_Menu) : Addr(text ? host_vt_TextDrawable : host_vt_BoothView);
    p->drawable.Set(0, drawableClass);
    if (text) {
        // text +4 + bases1[3] = middle; middle +4 + bases2[1] = drawable
        p->bases1[3] = static_cast<int32_t>(Addr(p->middle.b) - (Addr(p->text.b) + 4));
        p->middle.Point(4, p->bases2);
        p->bases2[1] = static_cast<int32_t>(Addr(p->drawable.b) - (Addr(p->middle.b) + 4));
    } else {
        p->bases1[1] = static_cast<int32_t>(Addr(p->drawable.b) - (Addr(p->text.b) + 4));
    }
    return p;
}

uint32_t __cdecl MakeMenu(uint32_t screen, uint32_t capacity)
{
    auto* m = new Menu;
    g_menus.push_back(m);
    m->capacity = static_cast<int>(capacity);
    m->slots.assign(capacity ? capacity : 1, 0);
    m->object.Point(0, host_vt_Menu);
    m->object.Point(0x10, m->slots.data());
    m->object.Set(0x14, 0);
    m->object.Set(0x18, 0);
    m->object.Set(0x28, 1);
    const int s = ScreenOf(screen);
    if (s >= 0) g->screens[s].object.Point(0x98, m->object.b);
    return Addr(m->object.b);
}

uint32_t __cdecl ElementFor(uint32_t screen, const char* name)
{
    const int s = ScreenOf(screen);
    if (s < 0 || !name) return 0;
    const Element* e = FindElement(s, name);
    return e ? Addr(e) : 0;
}

uint32_t __cdecl AddItem(uint32_t menuAddress, const char* name, uint32_t element, uint32_t)
{
    Menu* m = MenuAt(menuAddress);
    if (!m) return 0;
    const int count = static_cast<int>(m->object.U(0x14));
    if (count >= m->capacity) {
        Record("pause_item_refused name=%s capacity=%d", name ? name : "?", m->capacity);
        return 0;
    }
    auto* item = new Item;
    item->name = name ? name : "?";
    item->object.Point(0, host_vt_MenuItem);
    if (element) {
        const auto* e = reinterpret_cast<const Element*>(element);
        const bool bad = menuAddress == g->screens[kOptions].object.U(0x98) && count == g->badPart;
        item->caption = MakePart(true, bad);
        item->object.Point(0x3C, item->caption->text.b);
        item->object.Set(4, 1);
        if (e->count > 0) {
            item->value = MakePart(true, false);
            item->object.Point(0x40, item->value->text.b);
            item->value->choice = 0;
            for (int a = 0; a < 2; ++a) {
                item->arrows[a] = MakePart(false, false);
                item->object.Point(0x0C + 4 * a, item->arrows[a]->text.b);
            }
            item->object.Set(0x14, static_cast<uint32_t>(e->count));
        }
    }
    m->items.push_back(item);
    m->slots[count] = Addr(item->object.b);
    m->object.Set(0x14, static_cast<uint32_t>(count + 1));
    return Addr(item->object.b);
}

void RecordBuild(int s)
{
    Menu* m = MenuAt(g->screens[s].object.U(0x98));
    if (!m) return;
    std::string names;
    int empty = 0;
    for (Item* it : m->items) {
        if (!names.empty()) names += ',';
        names += it->name;
        if (!it->caption) {
            names += '!';
            ++empty;
        }
    }
    Record("pause_build screen=%s items=%d empty=%d names=%s", kScreenNames[s], static_cast<int>(m->items.size()), empty,
           names.c_str());
}

using Method0 = void(__attribute__((thiscall)) *)(uint32_t self);
using Handler = uint32_t(__attribute__((thiscall)) *)(uint32_t self, uint32_t message, uint32_t item, uint32_t parameter);

void Build(int s)
{
    // The in-game GUI enters every screen once as it is made: the Options screen's InitIntro runs
    // before the first pause menu is built (the screen not running).
    if (!g->optionsMade) {
        g->optionsMade = true;
        reinterpret_cast<Method0>(host_vt_PauseOptions[5])(Addr(g->screens[kOptions].object.b));
        RecordBuild(kOptions);
    }
    Screen& screen = g->screens[s];
    screen.object.Set(8, 2);
    reinterpret_cast<Method0>(s == kSunday ? host_PauseSunday_Build : host_PauseMission_Build)(Addr(screen.object.b));
    RecordBuild(s);
}

void OpenOptions()
{
    Screen& o = g->screens[kOptions];
    o.object.Set(8, 2);
    g->options = true;
    Record("options_open");
    // Through the screen's InitIntro slot, as the host's GUI enters a screen.
    reinterpret_cast<Method0>(host_vt_PauseOptions[5])(Addr(o.object.b));
    RecordBuild(kOptions);
}

uint32_t __cdecl RetailHandler(uint32_t s, uint32_t screen, uint32_t message, uint32_t item, uint32_t parameter)
{
    Record("pause_message screen=%s message=%u item=%u parameter=%u", kScreenNames[s % kScreens], message, item,
           parameter);
    const bool running = ScreenOf(screen) >= 0 && g->screens[ScreenOf(screen)].object.U(8) == 2;
    if (!running) return 0;
    if (s == kOptions) {
        if (message == 12) {
            g->screens[kOptions].object.Set(8, 3);
            g->options = false;
            Record("options_close");
        } else if (message == 74 && item <= 3) {
            Record("options_retail item=%u", item);
        }
        return 0;
    }
    if (message == 74 && item == 0) {
        g->screens[s].object.Set(8, 3);
        g->open = -1;
        Record("pause_close screen=%s", kScreenNames[s]);
    } else if (message == 74 && item == (s == kSunday ? 4u : 3u)) {
        OpenOptions();
    }
    return 0;
}

uint32_t __cdecl MenuMessage(uint32_t menu, uint32_t message, uint32_t row, uint32_t parameter)
{
    Menu* m = MenuAt(menu);
    if (m && menu == g->screens[kOptions].object.U(0x98))
        Record("menu_message message=%u row=%u parameter=%u selection=%u", message, row, parameter, m->object.U(0x18));
    return 0;
}

void __cdecl PartVisible(uint32_t drawable, uint32_t show)
{
    for (Part* p : g_parts)
        if (Addr(p->drawable.b) == drawable) p->shown = (show & 0xFF) ? 1 : 0;
}

void RecordSites(const char* when)
{
    static const struct {
        const char* name;
        uint32_t at, length;
    } kSites[] = {
        {"sunday_capacity", 0x4894CA, 5},  {"sunday_start", 0x489507, 5},  {"sunday_end", 0x48954D, 6},
        {"sunday_call", 0x489545, 5},      {"sunday_slot", 0x60E178, 4},   {"mission_capacity", 0x48858A, 5},
        {"mission_start", 0x4885C7, 5},    {"mission_end", 0x48860D, 6},   {"mission_call", 0x488605, 5},
        {"mission_slot", 0x60E2F4, 4},     {"options_capacity", 0x488911, 5}, {"options_start", 0x488946, 5},
        {"options_end", 0x488A2B, 6},      {"options_call", 0x488A23, 5},  {"options_slot", 0x60E290, 4},
        {"options_intro_slot", 0x60E29C, 4},
    };
    std::string all;
    for (const auto& site : kSites) {
        char part[64];
        int n = snprintf(part, sizeof part, " %s=", site.name);
        for (uint32_t i = 0; i < site.length; ++i)
            n += snprintf(part + n, sizeof part - n, "%02X", reinterpret_cast<const uint8_t*>(site.at)[i]);
        all += part;
    }
    Record("pause_sites when=%s%s", when, all.c_str());
}

void Send(uint32_t message, uint32_t item, uint32_t parameter)
{
    const int s = g->options ? kOptions : g->open;
    if (s < 0) {
        Record("pause_input_dropped message=%u item=%u", message, item);
        return;
    }
    Screen& screen = g->screens[s];
    const uint32_t slot = reinterpret_cast<const uint32_t*>(screen.object.U(0))[2];
    reinterpret_cast<Handler>(slot)(Addr(screen.object.b), message, item, parameter);
}

}  // namespace

// The mod's pages: the extra elements it puts on each screen's page.
void PauseMenusTakeInPages(const std::string& path)
{
    if (!g) return;
    FILE* f = fopen(path.c_str(), "r");
    int taken = 0;
    if (f) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            char screen[32], name[64];
            int count = 0;
            if (line[0] == '#' || sscanf(line, "%31s %63s %d", screen, name, &count) < 2) continue;
            for (int s = 0; s < kScreens; ++s)
                if (!strcmp(screen, kScreenNames[s])) {
                    g->modElements[s].push_back({name, count});
                    ++taken;
                }
        }
        fclose(f);
    }
    Record("models_pages file=%d elements=%d", f ? 1 : 0, taken);
}

void PauseMenusOptions(int argc, char** argv)
{
    bool any = false;
    g = new State;
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        int f = 0;
        unsigned item = 0, choice = 0;
        for (const char* o : {"--pause", "--pause-mission", "--menu-choose", "--menu-change", "--menu-back",
                              "--page-missing", "--page-bad-part"})
            if (!strcmp(a, o)) any = true;
        if (!strcmp(a, "--pause") || !strcmp(a, "--pause-mission")) {
            g->pauses[a[7] == '-' ? 1 : 0].push_back(atoi(argv[++i]));
        } else if (!strcmp(a, "--menu-choose") && sscanf(argv[i + 1], "%d:%u", &f, &item) == 2) {
            g->inputs.push_back({f, 74, item, 0});
            ++i;
        } else if (!strcmp(a, "--menu-change") && sscanf(argv[i + 1], "%d:%u:%u", &f, &item, &choice) == 3) {
            g->inputs.push_back({f, 73, item, choice});
            ++i;
        } else if (!strcmp(a, "--menu-back")) {
            g->inputs.push_back({atoi(argv[++i]), 12, 0, 0});
        } else if (!strcmp(a, "--page-missing")) {
            g->missing.push_back(argv[++i]);
        } else if (!strcmp(a, "--page-bad-part")) {
            g->badPart = atoi(argv[++i]);
        }
    }
    if (!any) {
        delete g;
        g = nullptr;
    }
}

void PauseMenusPrepareHost()
{
    // The host's tables of names, as its start-up leaves them; recorded with every site before
    // anything can change them.
    for (int i = 0; i < 8; ++i) host_PauseSundayNames[i] = Addr(kSundayRetail[i]);
    for (int i = 0; i < 6; ++i) host_PauseMissionNames[i] = Addr(kMissionRetail[i]);
    for (int i = 0; i < 4; ++i) host_PauseOptionsNames[i] = Addr(kOptionsRetail[i]);
    if (!g) return;
    TextPartMethods[2] = reinterpret_cast<uint32_t>(&TextPartChoose);
    g->screens[kSunday].object.Point(0, host_vt_PauseSunday);
    g->screens[kMission].object.Point(0, host_vt_PauseMission);
    g->screens[kOptions].object.Point(0, host_vt_PauseOptions);
    standin_pause_calls[0] = reinterpret_cast<void*>(&MakeMenu);
    standin_pause_calls[1] = reinterpret_cast<void*>(&ElementFor);
    standin_pause_calls[2] = reinterpret_cast<void*>(&AddItem);
    standin_pause_calls[3] = reinterpret_cast<void*>(&RetailHandler);
    standin_pause_calls[4] = reinterpret_cast<void*>(&MenuMessage);
    standin_pause_calls[5] = reinterpret_cast<void*>(&PartVisible);
    RecordSites("start");
}

void PauseMenusBeforeFrame(int frame)
{
    if (!g) return;
    if (frame == 1) {
        // The pages as the game has them once the launcher applied its mods.
        const std::vector<const char* const*> retail = {kSundayRetail, kMissionRetail, kOptionsRetail};
        const int sizes[kScreens] = {8, 6, 4};
        for (int s = 0; s < kScreens; ++s) {
            Page& page = g->screens[s].page;
            for (int i = 0; i < sizes[s]; ++i)
                if (!Missing(retail[s][i])) page.elements.push_back({retail[s][i], 0});
            for (const Element& e : g->modElements[s])
                if (!Missing(e.name)) page.elements.push_back(e);
        }
    }
    for (int s = 0; s < 2; ++s)
        for (int f : g->pauses[s])
            if (f == frame) {
                g->open = s;
                g->options = false;
                Build(s);
            }
    for (const Input& in : g->inputs)
        if (in.frame == frame) Send(in.message, in.item, in.parameter);
}

void PauseMenusAfterFrame(int frame)
{
    if (!g || !g->options) return;
    Menu* m = MenuAt(g->screens[kOptions].object.U(0x98));
    if (!m) return;
    std::string items;
    for (Item* it : m->items) {
        char one[128];
        snprintf(one, sizeof one, "%s%s/%u/%d/%d/%u/%d", items.empty() ? "" : ",", it->name.c_str(),
                 it->object.U(4), it->caption ? it->caption->shown : -1, it->value ? it->value->shown : -1,
                 it->object.U(0x14), it->value ? it->value->choice : -1);
        items += one;
    }
    Record("options_items frame=%d count=%u selection=%u items=%s", frame, m->object.U(0x14), m->object.U(0x18),
           items.c_str());
}

void PauseMenusEnd()
{
    if (g) RecordSites("end");
}
