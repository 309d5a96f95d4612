/*
 * Holds the fixed row tables of three pause screens and the arithmetic that lets extra rows sit
 * among the host's own. While a menu is built, the row filter records in the caller's record which
 * table rows were left out. When an item is later chosen, the translation uses that skip mask to
 * find the table row behind the visible number and turns it into a number the host knows. The mask
 * must therefore come from the same build as the menu being answered. Apart from constant tables
 * no state is kept here, and the two report functions only format counters handed to them.
 */
#include "gameplay/menu_core.h"

#include <cstdio>

namespace {

// Order matters: kTables refers to these names by index. A name missing from the list would still
// compile and leave a null pointer at the end.
const char* const kSundayNames[kPauseSundayRows] = {
    "Continue", "MissionSelect", "LevelProgress",   "ViewCards", "Options",
    "Difficulty", "AdvancedOptions", "SaveGame", "QuitGame", "ExitToSystem"};
const char* const kMissionNames[kPauseMissionRows] = {"Continue",        "RestartMission", "AbortMission", "Options",
                                                      "AdvancedOptions", "QuitGame",       "ExitToSystem"};
const char* const kOptionsNames[kPauseOptionsRows] = {
    "Display",     "Controller", "Sound",        "Settings",     "AdvPhysics",  "AdvGraphics", "AdvWorld",
    "AdvContent",  "AdvCamera",  "PhysicsFix",   "DrawDistance", "AntiAliasing", "Traffic",    "Pedestrians",
    "AdvFixes",    "RestoredAudio", "ButtonType", "HdHud",       "ContentMore", "PhoneBooth",  "ProtoIcons",
    "ProtoBriefs", "AdvAutosave", "CameraFov",   "CameraDist",   "CameraHeight", "SolidRoof",  "WarnLine1",
    "WarnLine2",   "WarnLine3",  "WarnLine4",    "WarnContinue", "HardMode"};

// Every Options row from 4 up is ours: the retail screen has Display, Controller, Sound, Settings.
constexpr uint64_t kOptionsOurRows = ((uint64_t{1} << kPauseOptionsRows) - 1) & ~uint64_t{0xF};

// Entries follow the PauseScreen order, since PauseTable indexes by it. Each retail size is the
// row count less the bits in the mask: 0x60 marks rows 5 and 6, so 10 - 2 = 8.
const PauseScreenTable kTables[kPauseScreenCount] = {
    {"PauseSunday", kSundayNames, kPauseSundayRows, 8, 0x60, 4, 5, 6},
    {"PauseMission", kMissionNames, kPauseMissionRows, 6, 0x10, 3, -1, 4},
    {"PauseOptions", kOptionsNames, kPauseOptionsRows, 4, kOptionsOurRows, -1, -1, -1},
};

int Bits(uint64_t v)
{
    return __builtin_popcountll(v);
}

// Mask of the rows before `row`: Below(7) is 0x7F. The ends are handled apart because shifting a
// 64-bit value by 64 or more is undefined.
uint64_t Below(int row)
{
    return row <= 0 ? 0 : (row >= 64 ? ~uint64_t{0} : (uint64_t{1} << row) - 1);
}

}  // namespace

const PauseScreenTable& PauseTable(int screen)
{
    // An unknown screen number falls back to the Sunday table, so the reference is always valid.
    return kTables[screen < 0 || screen >= kPauseScreenCount ? 0 : screen];
}

bool PauseMenuAcceptRow(PauseBuildRecord& record, int screen, uint32_t position, uint32_t table, uint32_t element,
                        uint32_t menu)
{
    const int size = PauseTable(screen).size;
    const uint32_t offset = position - table;  // wraps far past the table when below it
    if (position < table || offset % 4 != 0 || offset / 4 >= static_cast<uint32_t>(size)) return element != 0;
    const int n = static_cast<int>(offset / 4);
    // The reset comes before row 0 itself is counted, so that row belongs to the new build.
    // skippedTotal is left alone because it runs over every build.
    if (n == 0) {
        ++record.builds;
        record.skipMask = 0;
        record.added = 0;
        if (screen == kPauseOptions) record.menu = menu;
    }
    if (element) {
        ++record.added;
        return true;
    }
    ++record.skippedTotal;
    // Example: position table + 0x14 gives n = 5, so a missing element sets bit 0x20.
    record.skipMask |= uint64_t{1} << n;
    return false;
}

PauseTranslation TranslatePauseItem(int screen, uint32_t message, int32_t state, int32_t menuCount, uint64_t skipMask,
                                    uint32_t item, bool optionsReady)
{
    PauseTranslation t{item, -1, false, false, PauseOpen::None};
    if (message != kMenuMsgItemChosen || state != kScreenRunning) return t;
    const PauseScreenTable& table = PauseTable(screen);
    const int k = table.size - Bits(skipMask & Below(table.size));
    // A count other than k means the mask does not describe this menu; a count equal to the retail
    // size is taken as retail numbering. Either way the item passes unchanged.
    if (menuCount != k || k == table.size - Bits(table.ourRows)) {
        if (item == static_cast<uint32_t>(table.optionsRow)) t.page = 0;
        return t;
    }
    // The visible item's table row: the item-th row not skipped.
    int j = -1;
    // With only row 5 skipped on the Sunday screen, item 5 lands on row 6, "AdvancedOptions".
    for (int row = 0, seen = 0; row < table.size; ++row) {
        if (skipMask & (uint64_t{1} << row)) continue;
        if (static_cast<uint32_t>(seen++) == item) {
            j = row;
            break;
        }
    }
    if (j < 0) return t;  // past the menu's items: the host answers as it would
    if (table.ourRows & (uint64_t{1} << j)) {
        if (j == table.difficultyRow) {
            t.page = optionsReady ? 9 : 0;
        } else {
            t.page = optionsReady ? 1 : 0;
            t.takeSnapshot = optionsReady;
            t.setListRow = true;
        }
        t.opened = t.page != 0 ? PauseOpen::Advanced : PauseOpen::NoRows;
        // The host has no number for an added row, so it is told "Options" was chosen; `page`
        // carries the difference.
        t.item = static_cast<uint32_t>(table.optionsRow);
        return t;
    }
    if (j == table.optionsRow) t.page = 0;
    // Drops the added rows that come before j: Sunday row 7, "SaveGame", becomes 7 - 2 = 5.
    t.item = static_cast<uint32_t>(j - Bits(table.ourRows & Below(j)));
    return t;
}

std::string PauseBuildsReportLine(const PauseBuildRecord (&r)[kPauseScreenCount])
{
    char line[400];
    snprintf(line, sizeof line,
             "[pausemenu] screens built: pause %ld, mission pause %ld, options %ld; last build added %d / %d / %d "
             "row(s) (of %d / %d / %d); %ld row(s) skipped as not on the page.",
             r[kPauseSunday].builds, r[kPauseMission].builds, r[kPauseOptions].builds, r[kPauseSunday].added,
             r[kPauseMission].added, r[kPauseOptions].added, kPauseSundayRows, kPauseMissionRows, kPauseOptionsRows,
             r[kPauseSunday].skippedTotal + r[kPauseMission].skippedTotal + r[kPauseOptions].skippedTotal);
    return line;
}

std::string PauseOpeningsReportLine(const PausePagesFigures& f)
{
    char line[800];
    // The indexes below must keep step with both the labels in the format string and the order of
    // the counters in `changes`.
    const long* c = f.changes;
    snprintf(line, sizeof line,
             "[pausemenu] Advanced Options opened %ld time(s) (%ld more with no rows to show); row sets applied %ld, "
             "refused %ld; sub-menus opened %ld, left by Back %ld; changes: Draw Distance %ld, Physics Fix %ld, "
             "Traffic %ld, Pedestrians %ld, Anti-Aliasing %ld, Restored Audio %ld, Button Type %ld, HD HUD %ld, FOV "
             "%ld, Prototype rows %ld, Fixes %ld, Autosave %ld, Camera Distance / Height %ld, Phone Booth %ld; guarded "
             "faults %ld.",
             f.opened, f.openedNoRows, f.rowSetsApplied, f.layoutsRefused, f.subMenusOpened, f.leftByBack, c[0], c[1],
             c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], f.guardedFaults);
    return line;
}
