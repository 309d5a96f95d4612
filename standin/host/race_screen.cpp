// The street race's reward screen: the host's screen class (its method table at 0x60E6C0: the
// message handler 0x486520 in slot 0x60E6D8, the start 0x486570 in 0x60E6E4), its state at +0x08,
// its Continue at +0x6C (a button reached through its virtual base: the object + 4 + the offset
// at +8 of its base table; its show method at +0x58), and the value at +0x19C; the level
// manager's level (+0x3BC), mission validity byte (+0x4E0) and index (+0x4D8); the character
// sheet's race bytes (+0x19C + level * 620 + race * 32). Options:
//   --race-won L:R      race R (0..2) of level index L (0..6) was won before
//   --race-win F:L:R    before frame F the player wins race R of level index L: the host raises
//                       the victory line (240) at the finish, marks the race won and starts the
//                       reward screen (its state 1)
//   --screen-state F    the screen's state becomes 2 (shown) F frames after its start (default 1)
//   --continue F        from frame F on, in the first frame Continue shows while the state is 2,
//                       the player presses it: message 74; the screen then closes
// Every frame the screen is up the host sends its handler message 1 (an update) through its
// method table. The record gets each frame's Continue ("race_screen": shown, the state, the
// value at +0x19C, the manager's mission), the press ("race_continue") and the start ("race_start").
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host.h"

extern "C" uint32_t host_vt_RewardScreen[], host_vt_Button[], host_vt_LevelManager[];
extern "C" uint32_t host_LevelManager, host_CharacterSheetManager;
extern "C" void* standin_race_calls[2];

namespace {

struct Button {
    uint32_t vfptr;         // +0 (the outer part's own table, unused here)
    const int32_t* vbptr;   // +4: its base table; +8 of it the base's offset from here
    uint8_t unused[0x0C];
    uint32_t baseVtable;    // +0x14: the base (the object + 4 + 0x10): the button's table
    uint32_t shown;         // +0x18: what its show method keeps
};
static_assert(offsetof(Button, baseVtable) == 0x14);
const int32_t kBaseTable[3] = {0, 0, 0x10};

struct Screen {
    uint32_t vtable;
    uint32_t unused0;
    int32_t state;  // +0x08
    uint8_t unused1[0x6C - 0x0C];
    Button* continueButton;  // +0x6C
    // +0x70: the outer class's own pointer to the same button (which a build reading +0x70 from
    // the screen's base would find).
    Button* continueAgain;
    uint8_t unused2[0x19C - 0x74];
    uint32_t value;  // +0x19C
};
static_assert(offsetof(Screen, state) == 0x08 && offsetof(Screen, continueButton) == 0x6C && offsetof(Screen, value) == 0x19C);

struct Win {
    int frame, level, race;
};
std::vector<Win> g_wins;
std::vector<std::pair<int, int>> g_wonBefore;
int g_stateAfter = 1, g_continueFrom = 0;

Screen g_screen;
Button g_button;
bool g_up = false;
int g_startedAt = 0;
uint8_t* g_manager = nullptr;
uint8_t* g_sheet = nullptr;

using Start = void(__attribute__((thiscall)) *)(Screen* screen);
using Handler = uint32_t(__attribute__((thiscall)) *)(Screen* screen, uint32_t message, uint32_t a, uint32_t b);

uint8_t* Manager()
{
    return host_LevelManager == reinterpret_cast<uint32_t>(g_manager) ? g_manager : nullptr;
}

uint8_t* Sheet()
{
    return reinterpret_cast<uint8_t*>(host_CharacterSheetManager);
}

void MarkWon(int level, int race)
{
    if (Sheet()) Sheet()[0x19C + level * 620 + race * 32] = 1;
}

void __cdecl OnMessage(Screen* screen, uint32_t message, uint32_t a, uint32_t b, uint32_t shown)
{
    (void)a;
    (void)b;
    if (message == 74) Record("race_message n=%d message=74 state_shown=%u screen=%08X", g_startedAt, shown,
                              reinterpret_cast<uint32_t>(screen));
}

void __cdecl OnStart(Screen* screen)
{
    screen->state = 1;
}

}  // namespace

void RaceScreenOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* next = argv[i + 1];
        if (!strcmp(a, "--race-won")) {
            const char* colon = strchr(next, ':');
            if (colon) g_wonBefore.push_back({atoi(next), atoi(colon + 1)});
        } else if (!strcmp(a, "--race-win")) {
            char* end = nullptr;
            Win w{static_cast<int>(strtol(next, &end, 10)), 0, 0};
            if (*end != ':') continue;
            w.level = static_cast<int>(strtol(end + 1, &end, 10));
            if (*end != ':') continue;
            w.race = atoi(end + 1);
            g_wins.push_back(w);
        } else if (!strcmp(a, "--screen-state")) {
            g_stateAfter = atoi(next);
        } else if (!strcmp(a, "--continue")) {
            g_continueFrom = atoi(next);
        }
    }
}

uint8_t* ScenarioLevelManager()
{
    if (!host_LevelManager) {
        g_manager = static_cast<uint8_t*>(calloc(1, 0x600));
        *reinterpret_cast<uint32_t*>(g_manager) = reinterpret_cast<uint32_t>(host_vt_LevelManager);
        host_LevelManager = reinterpret_cast<uint32_t>(g_manager);
    }
    return Manager();
}

void RaceScreenPrepareHost()
{
    standin_race_calls[0] = reinterpret_cast<void*>(OnMessage);
    standin_race_calls[1] = reinterpret_cast<void*>(OnStart);
    if (g_wins.empty()) return;
    ScenarioLevelManager();
    if (!host_CharacterSheetManager) {
        g_sheet = static_cast<uint8_t*>(calloc(1, 0x1200));
        host_CharacterSheetManager = reinterpret_cast<uint32_t>(g_sheet);
    }
    for (const auto& [level, race] : g_wonBefore) MarkWon(level, race);
}

void RaceScreenBeforeFrame(int frame, void* coordinator)
{
    for (const Win& w : g_wins) {
        if (w.frame != frame) continue;
        uint8_t* m = Manager();
        if (!m) {
            Record("race_win n=%d level_manager=foreign", frame);
            continue;
        }
        *reinterpret_cast<int32_t*>(m + 0x3BC) = w.level;
        m[0x4E0] = 1;
        *reinterpret_cast<int32_t*>(m + 0x4D8) = 20 + w.race;
        Record("race_win n=%d level=%d race=%d", frame, w.level, w.race);
        host_RaiseDialogEvent(coordinator, 240, nullptr);
        MarkWon(w.level, w.race);
        // The race is over: no mission runs while the screen shows.
        m[0x4E0] = 0;
        *reinterpret_cast<int32_t*>(m + 0x4D8) = -1;
        memset(&g_screen, 0, sizeof g_screen);
        memset(&g_button, 0, sizeof g_button);
        g_screen.vtable = reinterpret_cast<uint32_t>(host_vt_RewardScreen);
        g_screen.value = 0x5A5A;
        g_button.vbptr = kBaseTable;
        g_button.baseVtable = reinterpret_cast<uint32_t>(host_vt_Button);
        g_screen.continueButton = g_screen.continueAgain = &g_button;
        g_up = true;
        g_startedAt = frame;
        reinterpret_cast<Start>(host_vt_RewardScreen[9])(&g_screen);
        Record("race_start n=%d state=%d shown=%u", frame, g_screen.state, g_button.shown);
    }
    if (!g_up) return;
    if (g_screen.state != 2 && frame - g_startedAt >= g_stateAfter) g_screen.state = 2;
    const auto handler = reinterpret_cast<Handler>(host_vt_RewardScreen[6]);
    handler(&g_screen, 1, 0, 0);
    uint8_t* m = Manager();
    Record("race_screen n=%d shown=%u state=%d value=%08X mission_valid=%d mission=%d", frame, g_button.shown,
           g_screen.state, g_screen.value, m ? m[0x4E0] : -1, m ? *reinterpret_cast<int32_t*>(m + 0x4D8) : -1);
    if (g_continueFrom && frame >= g_continueFrom && g_button.shown && g_screen.state == 2) {
        Record("race_continue n=%d", frame);
        handler(&g_screen, 74, 0, 0);
        g_up = false;
    }
}

bool RaceScreenMission(int* valid, int* index)
{
    uint8_t* m = Manager();
    if (!m) return false;
    *valid = m[0x4E0];
    *index = *reinterpret_cast<int32_t*>(m + 0x4D8);
    return true;
}
