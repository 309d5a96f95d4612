// The stand-in's bonus missions: the scrapbook's mission gallery, a level's load as its mission
// code runs it (SetBonusMissionInfo, BonusMissionInfo::SetCompleted, SetInitialWalk,
// Mission::InitDynaLoad, LoadingContext::OnStop and its opening shot), and MissionManager::Update
// starting the current mission every frame after (all image.S, at their sites). The level's
// bonus character, when its mission is not completed, is placed as a mission-giver: the
// manager's +0xC88 = 24, +0xC94 the character (also in a CharacterManager slot from +0xC0),
// +0xCAC one-shot 1, +0xCAD completed 0, +0xCB0 its dialogue spot (a locator, rotation at +0x2C).
// The level progress is the character sheet's (0x6C8984): level i's bonus byte at
// sheet + 4 + i x 0x26C + 0x1FC, the tutorial's at sheet + 0x9C.
//
// The stand-in's model where the host's own is not known:
// - a load of level index L at mission M sets up the level (the bonus character when the host
//   is told its mission is not completed), and on Levels 2, 3 and 6 an opening walk to
//   "walk_start_L<n>"; the level's first mission (M 1 on Level 1, else 0) is its free-roam
//   start (+0xB8 bit 0), whose zone record lists "l<n>z1.p3d", "l<n>r1.p3d", "l<n>r2.p3d";
// - the level's start locator and the spot are locators of their own (position x at +0, the
//   rotation at +0x2C);
// - the player spawns, at the first mission update of a load, at the current mission's start
//   locator (+0xA4).
// Options:
//   --bonus-done L,...      the bonus missions of levels L (1..7) are completed (needs a sheet:
//                           --in-progress)
//   --tutorial-done         the tutorial is completed
//   --scrapbook F:LEVEL:ROW before frame F the player picks row ROW of level LEVEL's gallery; a
//                           start loads the level in the same frame
//   --bonus-current F:WHAT  before frame F the current mission becomes the level's bonus
//                           mission (WHAT "bonus") or a story mission ("story")
//   --mission-select F:LEVEL:ROW  before frame F the pause menu's Mission Select (made and built
//                           the first time: its object from the allocator with the size the host
//                           pushes at 0x47DF9B, its list's rows and row texts by the counts at
//                           0x485E45 and 0x485F9F) shows level LEVEL (message 73 through the
//                           screen's method table); then, unless ROW is -1, row ROW is picked
//                           (message 74): the host's handler sets the reload target (the
//                           game-flow record's +0x140 level, +0x144 mission: the row, counted
//                           from mission 1 on Level 1) and, once the message is handled,
//                           QuitGame reloads: the lighter path for the level now loaded, else in
//                           full, which loads the target as above
//   --mission-select-odd-layout   row 7's text is of another class than the reference row's
//   --bonus-story-at-spawn  right after the player spawned, the current mission becomes a story
//                           mission (before the frame's update)
// Record lines: "bonus_gallery" (a start: row, level index; or the bonus row's own path),
// "bonus_load" (a level's load: level, mission, the answer SetBonusMissionInfo got from the
// sheet), "bonus_setinfo" (what the host's own code was handed back: placed or not),
// "bonus_glow", "bonus_zones" (the list the loader was given), "bonus_walk" (the walk after the
// load, "-" for none), "bonus_shot" (whether the opening shot played), "bonus_mission" (each
// mission started: which, restart), "bonus_spawn" (where the player stood after the first
// update, and the spot's rotation), "bonus_locators" (the next frame: the start locator, the
// rotation), "bonus_removed" (the character's removal: its +0x3AC, the slot byte, the manager's
// +0xC94 and +0xCAD); and for Mission Select: "ms_screen" (the size asked for), "ms_rows" (the
// list's rows), "ms_message" (each message the host's handler got), "ms_item" (rows 7 and 8
// after the level is shown: their flags), "ms_text" (a row's text chosen: its index),
// "ms_visible" (a row's text or shadow shown or hidden), "ms_quit" (the path, the target).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" void* standin_bonus_replay_calls[20];
extern "C" uint32_t host_CharacterSheetManager, host_CharacterManager, standin_current_mission, host_LevelManager;
extern "C" uint32_t host_vt_LevelManager[];
extern "C" uint8_t host_OpeningShot[16];
extern "C" void __cdecl host_SetBonusMissionInfo(int32_t level);
extern "C" void __cdecl host_BonusMissionInfo_SetCompleted(void* info, uint32_t completed);
extern "C" void __cdecl host_SetInitialWalk(void* unused, void* walk);
extern "C" void __cdecl host_CallInitDynaLoad(void* mission);
extern "C" void __cdecl host_LoadingContext_OnStop();
extern "C" void __cdecl host_MissionManager_Update(void* manager, void* mission);
extern "C" void __cdecl host_Gallery_Pick(void* gallery);
extern "C" uint8_t host_Character_Remove[];
extern "C" uint32_t host_vt_MissionSelect[], host_vt_Menu[], host_vt_MenuItem[], host_vt_RowText[], host_vt_TextDrawable[],
    host_vt_BoothView[];
extern "C" void* __cdecl host_MissionSelect_Make();
extern "C" void __cdecl host_MissionSelect_Build(void* screen);
extern "C" void __cdecl host_QuitGame(void* flow, int32_t level);
extern "C" uint8_t host_SetInitialWalk_code[] __asm__("_host_SetInitialWalk");

namespace {

struct Locator {
    float position[3];
    uint8_t unused[0x2C - 12];
    float rotation;  // +0x2C
};

struct ZoneRecord {
    uint8_t unused0[0x80];
    uint8_t length;  // +0x80
    uint8_t unused1[0xBC - 0x81];
    char* list;  // +0xBC
};
static_assert(offsetof(ZoneRecord, list) == 0xBC);

struct Mission {
    uint8_t unused0[0xA4];
    Locator* start;       // +0xA4
    ZoneRecord* zones;    // +0xA8
    uint8_t unused1[0xB8 - 0xAC];
    uint8_t flags;        // +0xB8
    uint8_t unused2[0x100 - 0xB9];
};
static_assert(offsetof(Mission, start) == 0xA4 && offsetof(Mission, flags) == 0xB8);

struct Character {
    uint32_t vtable;
    uint8_t unused[0x3AC - 4];
    int32_t state;  // +0x3AC
    uint8_t unused1[0x40];
};
static_assert(offsetof(Character, state) == 0x3AC);

struct Manager {
    uint8_t unused0[0x484];
    Mission* bonus;          // +0x484
    uint8_t unused1[0xC88 - 0x488];
    int32_t placedState;     // +0xC88
    uint8_t unused2[0xC94 - 0xC8C];
    Character* character;    // +0xC94
    uint8_t unused3[0xCAC - 0xC98];
    uint8_t oneShot;         // +0xCAC
    uint8_t completed;       // +0xCAD
    uint8_t unused4[2];
    Locator* spot;           // +0xCB0
    uint8_t unused5[0x1829 - 0xCB4];
    uint8_t restart;         // +0x1829
    uint8_t unused6[0x40];
};
static_assert(offsetof(Manager, placedState) == 0xC88 && offsetof(Manager, character) == 0xC94);
static_assert(offsetof(Manager, oneShot) == 0xCAC && offsetof(Manager, spot) == 0xCB0);
static_assert(offsetof(Manager, restart) == 0x1829);

constexpr size_t kCharacterManagerBytes = 0x5C41;
constexpr int kBonusSlot = 5;

struct Gallery {
    uint8_t unused[0xC8];
    int32_t row;    // +0xC8
    int32_t level;  // +0xCC
    uint8_t refused;  // +0xD0
    uint8_t unused1[0x30];
};
static_assert(offsetof(Gallery, row) == 0xC8 && offsetof(Gallery, refused) == 0xD0);

struct Walk {
    uint32_t unused;
    const char* text;  // +4
};

struct BonusInfo {
    uint8_t unused0[0x70];
    uint32_t* record;  // +0x70
    uint8_t unused1[0x88 - 0x74];
    uint8_t active;      // +0x88
    uint8_t completed;   // +0x89
    uint8_t unused2[0x1CC - 0x8A];
    int32_t sound;       // +0x1CC
    int32_t soundKept;   // +0x1D0
};
static_assert(offsetof(BonusInfo, completed) == 0x89 && offsetof(BonusInfo, sound) == 0x1CC);

struct Pick {
    int frame, level, row;
};
struct Current {
    int frame;
    bool bonus;
};

struct State {
    bool on = false;
    unsigned doneMask = 0;
    bool tutorial = false;
    bool progressSet = false;
    std::vector<Pick> picks;
    std::vector<Current> currents;
    int frame = 0;
    int levelIndex = -1;
    bool loaded = false;
    bool spawnPending = false;
    bool locatorsPending = false;
    Mission* lastStarted = nullptr;
    Manager* manager = nullptr;
    Mission freeRoam{}, story{}, bonus{};
    Locator levelStart{}, spot{};
    ZoneRecord zones{};
    char list[64] = {};
    Character character{};
    uint32_t characterVtable[4] = {};
    BonusInfo info{};
    uint32_t infoRecord[16] = {};
    uint8_t* characters = nullptr;
    // The pause menu's Mission Select.
    std::vector<Pick> selects;
    bool oddLayout = false;
    bool storyAtSpawn = false;
    uint8_t* screen = nullptr;
    std::vector<struct RowObjects*> rows;
    bool quitPending = false;
    uint8_t flow[0x148] = {};
};
State* g;

// A row's text object, its first virtual base and its text drawable, and its shadow object with
// its drawable: each base four bytes past the step's start (the tables hold 4).
struct RowObjects {
    uint32_t textVtable;
    uint32_t textBases;        // +4 -> kFirstStep
    uint32_t firstUnused;      // the first base: text + 4 + 4
    uint32_t firstBases;       // -> kSecondStep
    uint32_t drawableVtable;   // the drawable: first + 4 + 4
    uint32_t shadowVtable;     // the shadow object
    uint32_t shadowBases;      // -> kSecondStep
    uint32_t shadowDrawableVtable;
    int row;
};
const int32_t kFirstStep[4] = {0, 0, 0, 4};
const int32_t kSecondStep[2] = {0, 4};

struct MenuItem {
    uint32_t vtable;
    uint32_t flags;  // +4 bit 0: can be picked
    int32_t value;   // +8
};
struct Menu {
    uint32_t vtable;
    uint8_t unused[0xC];
    MenuItem** items;  // +0x10
    int32_t count;     // +0x14
};
static_assert(offsetof(Menu, items) == 0x10 && offsetof(Menu, count) == 0x14);

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

// Where SetInitialWalk puts the walk's text: the address its own code moves into EDX.
char* WalkText()
{
    uint32_t at = 0;
    memcpy(&at, host_SetInitialWalk_code + 8, 4);
    return reinterpret_cast<char*>(at);
}

uint8_t* Sheet()
{
    return reinterpret_cast<uint8_t*>(host_CharacterSheetManager);
}

uint8_t __cdecl AnswerCompleted(int32_t level)
{
    uint8_t* sheet = Sheet();
    if (!sheet || level < 0 || level > 6) return 0;
    return sheet[4 + level * 0x26C + 0x1FC];
}

void __cdecl PlaceCharacter(int32_t level)
{
    Manager* m = g->manager;
    m->placedState = 24;
    m->character = &g->character;
    m->oneShot = 1;
    m->completed = 0;
    m->spot = &g->spot;
    g->character.state = 1;
    memcpy(g->characters + 0xC0 + 4 * kBonusSlot, &m->character, 4);
    g->characters[0x5C01 + kBonusSlot] = 0;
    Record("bonus_setinfo frame=%d level=%d placed=1", g->frame, level);
}

void __cdecl Glow(int32_t placed)
{
    Record("bonus_glow frame=%d placed=%d", g->frame, placed);
}

void __cdecl ZonesLoaded(ZoneRecord* record)
{
    std::string names;
    if (record && record->list)
        for (int i = 0; i + 1 < record->length; ++i) names += record->list[i] ? record->list[i] : ',';
    Record("bonus_zones frame=%d list=%s", g->frame, names.empty() ? "-" : names.c_str());
}

const char* MissionName(const Mission* m)
{
    if (m == &g->freeRoam) return "freeroam";
    if (m == &g->bonus) return "bonus";
    if (m == &g->story) return "story";
    return "other";
}

void __cdecl MissionStarted(Mission* mission, uint32_t restart)
{
    if (mission == g->lastStarted) return;
    g->lastStarted = mission;
    Record("bonus_mission frame=%d mission=%s restart=%u", g->frame, MissionName(mission), restart & 0xFF);
}

void Load(int level, int mission);

void __cdecl GalleryStart(int32_t row, int32_t level)
{
    Record("bonus_gallery frame=%d start=1 row=%d level=%d", g->frame, row, level);
    Load(level, row);
}

void __cdecl GalleryBonusRow(Gallery* gallery)
{
    Record("bonus_gallery frame=%d start=0 bonus_row=1 level=%d", g->frame, gallery->level);
}

void __cdecl CharacterRemoved(Character* c)
{
    Record("bonus_removed frame=%d state=%d slot_byte=%u character=%08X completed=%u", g->frame, c->state,
           g->characters[0x5C01 + kBonusSlot], Addr(g->manager->character), g->manager->completed);
}

void __cdecl OpeningShot()
{
    bool held = false;
    for (uint8_t b : host_OpeningShot) held |= b != 0;
    Record("bonus_shot frame=%d played=%d", g->frame, held ? 1 : 0);
}

// A level's load as the host runs it.
void Load(int level, int mission)
{
    Manager* m = g->manager;
    memset(m, 0, sizeof *m);
    m->bonus = &g->bonus;
    g->levelIndex = level;
    g->lastStarted = nullptr;
    memset(host_OpeningShot, 0x5A, sizeof host_OpeningShot);
    WalkText()[0] = 0;
    g->levelStart = Locator{{100.0f + level, 0, 0}, {}, 0.5f};
    g->spot = Locator{{200.0f + level, 0, 0}, {}, 1.0f};
    const uint8_t answer = AnswerCompleted(level);
    Record("bonus_load frame=%d level=%d mission=%d completed=%u", g->frame, level, mission, answer);
    host_SetBonusMissionInfo(level);
    if (!m->character) Record("bonus_setinfo frame=%d level=%d placed=0", g->frame, level);
    g->info.record = g->infoRecord;
    g->info.active = 1;
    g->info.sound = -1;
    host_BonusMissionInfo_SetCompleted(&g->info, answer);
    static char walkText[32];
    if (level == 1 || level == 2 || level == 5) {
        snprintf(walkText, sizeof walkText, "walk_start_L%d", level + 1);
        Walk walk{0, walkText};
        host_SetInitialWalk(nullptr, &walk);
    }
    const bool freeRoam = mission == (level == 0 ? 1 : 0);
    Mission* current = freeRoam ? &g->freeRoam : &g->story;
    g->freeRoam.flags = 1;
    g->freeRoam.start = &g->levelStart;
    g->story.start = &g->levelStart;
    g->bonus.start = &g->spot;
    const int n = level + 1;
    const int length = snprintf(g->list, sizeof g->list, "l%dz1.p3d%cl%dr1.p3d%cl%dr2.p3d%c", n, 0, n, 0, n, 0);
    g->zones.list = g->list;
    g->zones.length = static_cast<uint8_t>(length);
    g->freeRoam.zones = &g->zones;
    if (freeRoam) host_CallInitDynaLoad(&g->freeRoam);
    standin_current_mission = Addr(current);
    host_LoadingContext_OnStop();
    Record("bonus_walk frame=%d target=%s", g->frame, WalkText()[0] ? WalkText() : "-");
    g->loaded = true;
    g->spawnPending = true;
}

// ---- the pause menu's Mission Select

void* __cdecl GuiAlloc(uint32_t size)
{
    // The object ends where an inaccessible page begins: a row written past its size faults, as
    // a heap block overrun would spoil the game.
    auto* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x3000, MEM_RESERVE, PAGE_NOACCESS));
    VirtualAlloc(region, 0x2000, MEM_COMMIT, PAGE_READWRITE);
    uint8_t* object = region + 0x2000 - size;
    memset(object, 0, size);
    Record("ms_screen frame=%d size=%u", g->frame, size);
    return object;
}

Menu* NewMenu(int count, int firstValue)
{
    auto* menu = static_cast<Menu*>(calloc(1, sizeof(Menu)));
    menu->vtable = Addr(host_vt_Menu);
    menu->count = count;
    menu->items = static_cast<MenuItem**>(calloc(count ? count : 1, sizeof(MenuItem*)));
    for (int i = 0; i < count; ++i) {
        auto* item = static_cast<MenuItem*>(calloc(1, sizeof(MenuItem)));
        *item = MenuItem{Addr(host_vt_MenuItem), 1, firstValue + i};
        menu->items[i] = item;
    }
    return menu;
}

void __cdecl MakeRows(uint8_t* screen, int32_t count)
{
    Menu* list = NewMenu(count, 0);
    Menu* selector = NewMenu(1, 0);
    const uint32_t l = Addr(list), sel = Addr(selector);
    memcpy(screen + 0x9C, &l, 4);
    memcpy(screen + 0x98, &sel, 4);
    Record("ms_rows frame=%d count=%d", g->frame, count);
}

void __cdecl MakeRowText(uint8_t* screen, int32_t row, uint8_t* record)
{
    (void)screen;
    auto* o = static_cast<RowObjects*>(calloc(1, sizeof(RowObjects)));
    const bool odd = g->oddLayout && row == 7;
    *o = RowObjects{odd ? Addr(host_vt_MenuItem) : Addr(host_vt_RowText), Addr(kFirstStep), 0, Addr(kSecondStep),
                    Addr(host_vt_TextDrawable), 0, Addr(kSecondStep), Addr(host_vt_BoothView), row};
    const uint32_t text = Addr(&o->textVtable), shadow = Addr(&o->shadowVtable);
    memcpy(record + 4, &text, 4);
    memcpy(record + 8, &shadow, 4);
    if (static_cast<int>(g->rows.size()) <= row) g->rows.resize(row + 1);
    g->rows[row] = o;
}

int RowOf(uint32_t drawable, bool shadow)
{
    for (const RowObjects* o : g->rows)
        if (o && Addr(shadow ? &o->shadowDrawableVtable : &o->drawableVtable) == drawable) return o->row;
    return -1;
}

void __cdecl TextVisible(uint32_t drawable, uint32_t show)
{
    Record("ms_visible frame=%d row=%d what=text show=%u", g->frame, RowOf(drawable, false), show);
}

void __cdecl ShadowVisible(uint32_t drawable, uint32_t show)
{
    Record("ms_visible frame=%d row=%d what=shadow show=%u", g->frame, RowOf(drawable, true), show);
}

void __cdecl TextChosen(uint32_t text, uint32_t index)
{
    int row = -1;
    for (const RowObjects* o : g->rows)
        if (o && Addr(&o->textVtable) == text) row = o->row;
    Record("ms_text frame=%d row=%d index=%u", g->frame, row, index);
}

int32_t SelectorLevel()
{
    Menu* selector = nullptr;
    memcpy(&selector, g->screen + 0x98, 4);
    return selector->items[0]->value;
}

void __cdecl ScreenMessage(uint8_t* screen, uint32_t message, uint32_t row, uint32_t parameter)
{
    (void)screen;
    Record("ms_message frame=%d msg=%u row=%u param=%u", g->frame, message, row, parameter);
    if (message == 74) {
        const int32_t level = SelectorLevel();
        const int32_t mission = static_cast<int32_t>(row) + (level == 0 ? 1 : 0);
        memcpy(g->flow + 0x140, &level, 4);
        memcpy(g->flow + 0x144, &mission, 4);
        g->quitPending = true;
    }
}

void __cdecl ScreenRefreshed(uint8_t*)
{
    Record("ms_refresh frame=%d", g->frame);
}

void FlowTarget(int32_t* level, int32_t* mission)
{
    memcpy(level, g->flow + 0x140, 4);
    memcpy(mission, g->flow + 0x144, 4);
}

void __cdecl QuitLight(void*)
{
    int32_t level, mission;
    FlowTarget(&level, &mission);
    Record("ms_quit frame=%d path=light level=%d mission=%d", g->frame, level, mission);
}

void __cdecl QuitFull(uint32_t)
{
    int32_t level, mission;
    FlowTarget(&level, &mission);
    Record("ms_quit frame=%d path=full level=%d mission=%d", g->frame, level, mission);
    Load(level, mission);
}

using ScreenHandler = uint32_t(__attribute__((thiscall)) *)(void* screen, uint32_t message, uint32_t row, uint32_t param);

void Send(uint32_t message, uint32_t row, uint32_t parameter)
{
    // Through the screen's method table, as the menu sends it.
    reinterpret_cast<ScreenHandler>(host_vt_MissionSelect[2])(g->screen, message, row, parameter);
}

void MissionSelect(const Pick& p)
{
    if (!g->screen) {
        g->screen = static_cast<uint8_t*>(host_MissionSelect_Make());
        const uint32_t vtable = Addr(host_vt_MissionSelect), flow = Addr(g->flow);
        memcpy(g->screen, &vtable, 4);
        memcpy(g->screen + 4, &flow, 4);
        const int32_t live = 2;
        memcpy(g->screen + 8, &live, 4);
        host_MissionSelect_Build(g->screen);
    }
    Menu* selector = nullptr;
    memcpy(&selector, g->screen + 0x98, 4);
    selector->items[0]->value = p.level;
    Send(73, 0, static_cast<uint32_t>(p.level));
    Menu* list = nullptr;
    memcpy(&list, g->screen + 0x9C, 4);
    for (int row = 7; row < list->count; ++row)
        Record("ms_item frame=%d row=%d flags=%u", g->frame, row, list->items[row]->flags);
    if (p.row < 0) return;
    g->quitPending = false;
    Send(74, static_cast<uint32_t>(p.row), 0);
    if (!g->quitPending) return;
    g->quitPending = false;
    host_QuitGame(g->flow, g->loaded ? g->levelIndex : -1);
}

void Happen(int frame)
{
    for (const Pick& p : g->selects)
        if (p.frame == frame) MissionSelect(p);
    for (const Pick& p : g->picks) {
        if (p.frame != frame) continue;
        static Gallery gallery;
        gallery.row = p.row;
        gallery.level = p.level;
        gallery.refused = 0;
        host_Gallery_Pick(&gallery);
    }
    for (const Current& c : g->currents)
        if (c.frame == frame) standin_current_mission = Addr(c.bonus ? &g->bonus : &g->story);
}

}  // namespace

void BonusReplayOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        const auto state = [] {
            if (!g) g = new State;
            g->on = true;
            return g;
        };
        if (!strcmp(a, "--tutorial-done")) {
            state()->tutorial = true;
        } else if (!strcmp(a, "--mission-select-odd-layout")) {
            state()->oddLayout = true;
        } else if (!strcmp(a, "--bonus-story-at-spawn")) {
            state()->storyAtSpawn = true;
        } else if (!next) {
            continue;
        } else if (!strcmp(a, "--bonus-done")) {
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long level = strtol(p, &end, 10);
                if (end == p) break;
                if (level >= 1 && level <= 7) state()->doneMask |= 1u << (level - 1);
                p = *end == ',' ? end + 1 : end;
            }
        } else if (!strcmp(a, "--scrapbook")) {
            Pick p{};
            if (sscanf(argv[++i], "%d:%d:%d", &p.frame, &p.level, &p.row) == 3) {
                p.level -= 1;
                state()->picks.push_back(p);
            }
        } else if (!strcmp(a, "--mission-select")) {
            Pick p{};
            if (sscanf(argv[++i], "%d:%d:%d", &p.frame, &p.level, &p.row) == 3) {
                p.level -= 1;
                state()->selects.push_back(p);
            }
        } else if (!strcmp(a, "--bonus-current")) {
            char* end = nullptr;
            Current c{static_cast<int>(strtol(argv[++i], &end, 10)), false};
            c.bonus = *end == ':' && !strcmp(end + 1, "bonus");
            state()->currents.push_back(c);
        }
    }
}

void BonusReplayBeforeFrame(int frame)
{
    if (!g || !g->on) return;
    g->frame = frame;
    if (!g->manager) {
        standin_bonus_replay_calls[0] = reinterpret_cast<void*>(OpeningShot);
        standin_bonus_replay_calls[1] = reinterpret_cast<void*>(AnswerCompleted);
        standin_bonus_replay_calls[2] = reinterpret_cast<void*>(PlaceCharacter);
        standin_bonus_replay_calls[3] = reinterpret_cast<void*>(Glow);
        standin_bonus_replay_calls[4] = reinterpret_cast<void*>(ZonesLoaded);
        standin_bonus_replay_calls[5] = reinterpret_cast<void*>(MissionStarted);
        standin_bonus_replay_calls[6] = reinterpret_cast<void*>(GalleryStart);
        standin_bonus_replay_calls[7] = reinterpret_cast<void*>(GalleryBonusRow);
        standin_bonus_replay_calls[8] = reinterpret_cast<void*>(CharacterRemoved);
        standin_bonus_replay_calls[10] = reinterpret_cast<void*>(GuiAlloc);
        standin_bonus_replay_calls[11] = reinterpret_cast<void*>(QuitLight);
        standin_bonus_replay_calls[12] = reinterpret_cast<void*>(QuitFull);
        standin_bonus_replay_calls[13] = reinterpret_cast<void*>(MakeRows);
        standin_bonus_replay_calls[14] = reinterpret_cast<void*>(MakeRowText);
        standin_bonus_replay_calls[15] = reinterpret_cast<void*>(ScreenMessage);
        standin_bonus_replay_calls[16] = reinterpret_cast<void*>(ScreenRefreshed);
        standin_bonus_replay_calls[17] = reinterpret_cast<void*>(ShadowVisible);
        standin_bonus_replay_calls[18] = reinterpret_cast<void*>(TextVisible);
        standin_bonus_replay_calls[19] = reinterpret_cast<void*>(TextChosen);
        g->manager = static_cast<Manager*>(calloc(1, sizeof(Manager)));
        // The level and mission manager, whose slot 2 answers the current mission, when nothing
        // else of the level has made it.
        if (!host_LevelManager) {
            auto* levelManager = static_cast<uint32_t*>(calloc(1, 0x400));
            levelManager[0] = Addr(host_vt_LevelManager);
            host_LevelManager = Addr(levelManager);
        }
        g->characterVtable[1] = Addr(host_Character_Remove);
        g->character.vtable = Addr(g->characterVtable);
        if (!host_CharacterManager) {
            g->characters = static_cast<uint8_t*>(calloc(1, kCharacterManagerBytes));
            host_CharacterManager = Addr(g->characters);
        } else {
            g->characters = reinterpret_cast<uint8_t*>(host_CharacterManager);
        }
    }
    if (!g->progressSet && Sheet()) {
        g->progressSet = true;
        for (int level = 0; level < 7; ++level)
            if (g->doneMask & (1u << level)) Sheet()[4 + level * 0x26C + 0x1FC] = 1;
        if (g->tutorial) Sheet()[0x9C] = 1;
    }
    if (g->locatorsPending) {
        g->locatorsPending = false;
        Record("bonus_locators frame=%d start=%s rotation=%.4f", frame,
               g->freeRoam.start == &g->levelStart ? "level" : g->freeRoam.start == &g->spot ? "spot" : "other",
               static_cast<double>(g->spot.rotation));
    }
    Happen(frame);
    if (!g->loaded) return;
    auto* current = reinterpret_cast<Mission*>(standin_current_mission);
    host_MissionManager_Update(g->manager, current);
    if (g->spawnPending) {
        g->spawnPending = false;
        g->locatorsPending = true;
        const Locator* at = current ? current->start : nullptr;
        Record("bonus_spawn frame=%d at=%s x=%.1f rotation=%.4f walk=%s", frame,
               at == &g->spot ? "spot" : at == &g->levelStart ? "level" : "other", at ? static_cast<double>(at->position[0]) : 0.0,
               at ? static_cast<double>(at->rotation) : 0.0, WalkText()[0] ? WalkText() : "-");
        if (g->storyAtSpawn) standin_current_mission = Addr(&g->story);
    }
}
