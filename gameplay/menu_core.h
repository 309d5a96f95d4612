#pragma once
// The pause-menu rows' rules, Windows-free: the three name tables the host's menu builders walk
// once they are pointed at ours, the row filter that lets a name through only when the page
// has its element (with the build count and the mask of rows skipped), the translation of the
// pause menus' item numbers back to the host's retail ones, and the exit report's lines. Host
// values come in as arguments; nothing here reads the host.
#include <cstdint>
#include <string>

enum PauseScreen { kPauseSunday = 0, kPauseMission = 1, kPauseOptions = 2, kPauseScreenCount = 3 };

constexpr int kPauseSundayRows = 10, kPauseMissionRows = 7, kPauseOptionsRows = 33;
// The host's own message numbers.
constexpr uint32_t kMenuMsgBack = 12, kMenuMsgChoiceChanged = 73, kMenuMsgItemChosen = 74, kMenuMsgSelect = 93;
constexpr int32_t kScreenRunning = 2;

// One screen's table and its rows of note: bit n of `ourRows` is set for a name of ours;
// `optionsRow` is the table row of "Options", `difficultyRow` that of "Difficulty" (-1: none),
// `advancedRow` that of "AdvancedOptions" (-1: none).
struct PauseScreenTable {
    const char* screen;        // the host's screen name, as the log names it
    const char* const* names;  // `size` names, ours among them
    int size;
    int retailSize;
    uint64_t ourRows;
    int optionsRow;
    int difficultyRow;
    int advancedRow;
};
const PauseScreenTable& PauseTable(int screen);

// The row filter's record of one screen's builds.
struct PauseBuildRecord {
    long builds = 0;
    int added = 0;           // rows added in the current (last) build
    uint64_t skipMask = 0;   // bit n: name n of our table skipped in the current build
    long skippedTotal = 0;   // rows skipped over every build
    uint32_t menu = 0;       // the menu of the last build (remembered for the Options screen)
};

// The host's builder asks about the name at `position` (an address in a name table) with the
// page's `element` for it (0: the page has none) on `menu`. Inside our table at `table`, name 0
// starts a new build; a name with an element is added, one without is skipped and marked.
// Outside our table (a half-finished patch: the host walking its own) the host's own test
// answers: add when the element exists.
bool PauseMenuAcceptRow(PauseBuildRecord& record, int screen, uint32_t position, uint32_t table, uint32_t element,
                        uint32_t menu);

// What a pause menu's message becomes before the host's handler sees it.
enum class PauseOpen { None, Advanced, NoRows };
struct PauseTranslation {
    uint32_t item;       // the item number passed on
    int page;            // the Options page to set, -1: left as it is
    bool takeSnapshot;   // AdvancedOptions opened on its list: the choice snapshot is taken
    bool setListRow;     // the list row last chosen goes back to 4
    PauseOpen opened;
};
// For the pause menus (Sunday, Mission): `state` the screen's state, `menuCount` the items its
// menu holds, `skipMask` its last build's, `optionsReady` whether the Options screen can show
// the Advanced Options pages.
PauseTranslation TranslatePauseItem(int screen, uint32_t message, int32_t state, int32_t menuCount, uint64_t skipMask,
                                    uint32_t item, bool optionsReady);

// The first exit report line: the build counts, the rows added in each screen's last build and
// the rows skipped over every build.
std::string PauseBuildsReportLine(const PauseBuildRecord (&records)[kPauseScreenCount]);
// The second: the openings counted here and the Advanced Options pages' counters (in the order
// of their enum: draw distance, physics fix, traffic, pedestrians, anti-aliasing, restored audio,
// button type, HD HUD, FOV, prototype rows, fixes, autosave, camera distance / height, phone
// booth; Hard mode is not printed).
struct PausePagesFigures {
    long opened, openedNoRows;
    long rowSetsApplied, layoutsRefused, subMenusOpened, leftByBack, guardedFaults;
    long changes[14];
};
std::string PauseOpeningsReportLine(const PausePagesFigures& f);
