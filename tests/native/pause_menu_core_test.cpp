// The pause-menu rows' rules: the three tables, the row filter's builds and skip masks, the
// item-number translation on both pause menus, and the report lines.
#include "gameplay/menu_core.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Drives the pause-menu rules with made-up addresses: the table, menu and element values are plain
// numbers with no memory behind them, so the row filter has to work by arithmetic and null checks
// alone. The filter is called once per name in table order and leaves its result in a build
// record, chiefly a mask of skipped rows. The translation takes such a mask, together with the
// menu's item count, to turn a visible item number into the host's. Here the two are tested apart,
// with masks written by hand for the translation.
constexpr uint32_t kTable = 0x10000000, kMenu = 0x2000, kElement = 0x3000;

std::vector<std::string> Names(int screen)
{
    // The names are copied into strings so that vectors compare by text; comparing the raw
    // pointers would only tell whether two literals share an address.
    const PauseScreenTable& t = PauseTable(screen);
    return std::vector<std::string>(t.names, t.names + t.size);
}

TEST(PauseMenuTables, NamesInTheHostsOrderWithOursInPlace)
{
    EXPECT_EQ(Names(kPauseSunday),
              (std::vector<std::string>{"Continue", "MissionSelect", "LevelProgress", "ViewCards", "Options", "Difficulty",
                                        "AdvancedOptions", "SaveGame", "QuitGame", "ExitToSystem"}));
    EXPECT_EQ(Names(kPauseMission), (std::vector<std::string>{"Continue", "RestartMission", "AbortMission", "Options",
                                                              "AdvancedOptions", "QuitGame", "ExitToSystem"}));
    const std::vector<std::string> options = Names(kPauseOptions);
    ASSERT_EQ(options.size(), 33u);
    EXPECT_EQ(options[0], "Display");
    EXPECT_EQ(options[3], "Settings");
    EXPECT_EQ(options[4], "AdvPhysics");
    EXPECT_EQ(options[18], "ContentMore");
    EXPECT_EQ(options[26], "SolidRoof");
    EXPECT_EQ(options[27], "WarnLine1");
    EXPECT_EQ(options[31], "WarnContinue");
    EXPECT_EQ(options[32], "HardMode");
    // Our rows: the table less them is retail's.
    const struct {
        int screen, retail;
        uint64_t ours;
    } cases[] = {{kPauseSunday, 8, 0x60}, {kPauseMission, 6, 0x10}, {kPauseOptions, 4, 0x1FFFFFFF0ull}};
    // Bit n of ourRows stands for name n. On the Sunday screen 0x60 is bits 5 and 6, Difficulty
    // and AdvancedOptions, and 10 - 2 leaves 8 retail rows. On Options the mask covers bits 4 to
    // 32, which is 29 rows, and 33 - 29 leaves 4.
    for (const auto& c : cases) {
        const PauseScreenTable& t = PauseTable(c.screen);
        EXPECT_EQ(t.ourRows, c.ours) << t.screen;
        EXPECT_EQ(t.retailSize, c.retail) << t.screen;
        // The 64-bit count is needed because row 32 of the Options table lies above the low 32
        // bits.
        EXPECT_EQ(t.size - __builtin_popcountll(t.ourRows), c.retail) << t.screen;
    }
}

// One build of a screen: element `present[n]` for name n; answers what the filter said.
std::vector<bool> Build(PauseBuildRecord& r, int screen, const std::vector<bool>& present, uint32_t menu = kMenu)
{
    std::vector<bool> answers;
    // The rows must be offered in order from 0, since name zero is what starts a new build in the
    // record. Entries are 4 bytes apart, the size of a 32-bit pointer, so name n sits at kTable +
    // 4 * n.
    for (size_t n = 0; n < present.size(); ++n)
        answers.push_back(PauseMenuAcceptRow(r, screen, kTable + 4 * static_cast<uint32_t>(n), kTable,
                                             present[n] ? kElement : 0, menu));
    return answers;
}

TEST(PauseMenuRowFilter, EachBuildStartsAtNameZeroAndMarksTheRowsItSkips)
{
    PauseBuildRecord r;
    std::vector<bool> page(10, true);
    page[5] = false;  // no Difficulty element
    EXPECT_EQ(Build(r, kPauseSunday, page), page);
    EXPECT_EQ(r.builds, 1);
    EXPECT_EQ(r.added, 9);
    // Name 5 was refused, so the mask is 1 << 5 = 0x20.
    EXPECT_EQ(r.skipMask, 0x20u);
    EXPECT_EQ(r.skippedTotal, 1);
    EXPECT_EQ(r.menu, 0u) << "only the Options screen's menu is remembered";
    // A second build clears the mask and the added count; the total keeps growing.
    std::vector<bool> other(10, true);
    other[6] = false;
    Build(r, kPauseSunday, other);
    EXPECT_EQ(r.builds, 2);
    EXPECT_EQ(r.added, 9);
    // Only bit 6 is set. Bit 5 from the first build must be gone, or the translation would treat a
    // row now on the page as missing.
    EXPECT_EQ(r.skipMask, 0x40u);
    EXPECT_EQ(r.skippedTotal, 2);

    PauseBuildRecord o;
    std::vector<bool> options(33, true);
    options[32] = false;
    Build(o, kPauseOptions, options, 0x7777);
    EXPECT_EQ(o.menu, 0x7777u);
    EXPECT_EQ(o.skipMask, uint64_t{1} << 32) << "row 32's bit needs the mask's upper half";
    EXPECT_EQ(o.added, 32);
}

TEST(PauseMenuRowFilter, OutsideOurTableTheHostsOwnTestAnswers)
{
    PauseBuildRecord r;
    // In turn: one entry before the table, one just past its ten names, one far beyond, one inside
    // but not on a 4-byte entry, and one unrelated address. For these the answer is simply whether
    // an element exists, and the record must stay untouched.
    const uint32_t outside[] = {kTable - 4, kTable + 4 * 10, kTable + 4 * 200, kTable + 2, 0x0064F8A8};
    for (uint32_t at : outside) {
        EXPECT_TRUE(PauseMenuAcceptRow(r, kPauseSunday, at, kTable, kElement, kMenu)) << std::hex << at;
        EXPECT_FALSE(PauseMenuAcceptRow(r, kPauseSunday, at, kTable, 0, kMenu)) << std::hex << at;
    }
    EXPECT_EQ(r.builds, 0);
    EXPECT_EQ(r.skippedTotal, 0);
    EXPECT_EQ(r.skipMask, 0u);
    // The last name of our table is still inside.
    EXPECT_FALSE(PauseMenuAcceptRow(r, kPauseSunday, kTable + 4 * 9, kTable, 0, kMenu));
    // Name 9 gives 1 << 9 = 0x200. The bit is set even though no build was started with name zero
    // in this record.
    EXPECT_EQ(r.skipMask, 0x200u);
}

struct TranslationCase {
    const char* what;
    int screen;
    uint64_t skipMask;
    // How many items the menu holds. It must equal the table size less the skipped rows, such as
    // 10 - 1 = 9 for mask 0x20; otherwise the mask does not describe this menu and the item number
    // is passed on unchanged.
    int32_t menuCount;
    // The number as the player sees it, counted over the rows really on the page.
    uint32_t item;
    bool ready;
    // The number handed on to the host. A row of ours has no number there, so it goes out as that
    // screen's Options item, 4 on Sunday and 3 in a mission.
    uint32_t passed;
    // Tells which rows the Options screen is to show, as the host sees the same item for each: 0
    // for plain Options, 1 for AdvancedOptions, 9 for Difficulty, and -1 when the item does not
    // lead there.
    int page;
    PauseOpen opened;
    bool listRow = false;  // the list row last chosen goes back to 4
};

TEST(PauseMenuTranslation, VisibleItemsReachTheHostWithTheirRetailNumbers)
{
    // Example with mask 0x20 and 9 items: visible item 6 skips the missing name 5 and lands on
    // name 7, SaveGame. Two rows of ours come before it in the table, so the host gets 7 - 2 = 5.
    // When the rows are not ready, our items still open the Options screen, but with page 0 and
    // NoRows.
    const TranslationCase cases[] = {
        // All our rows on the page.
        {"sunday all: Continue", kPauseSunday, 0, 10, 0, true, 0, -1, PauseOpen::None},
        {"sunday all: Options", kPauseSunday, 0, 10, 4, true, 4, 0, PauseOpen::None},
        {"sunday all: Difficulty", kPauseSunday, 0, 10, 5, true, 4, 9, PauseOpen::Advanced},
        {"sunday all: AdvancedOptions", kPauseSunday, 0, 10, 6, true, 4, 1, PauseOpen::Advanced, true},
        {"sunday all: SaveGame", kPauseSunday, 0, 10, 7, true, 5, -1, PauseOpen::None},
        {"sunday all: ExitToSystem", kPauseSunday, 0, 10, 9, true, 7, -1, PauseOpen::None},
        {"sunday all, options not ready: Difficulty", kPauseSunday, 0, 10, 5, false, 4, 0, PauseOpen::NoRows},
        {"sunday all, options not ready: Advanced", kPauseSunday, 0, 10, 6, false, 4, 0, PauseOpen::NoRows, true},
        // One of two: Difficulty missing; SaveGame is visible 6 and retail 5.
        {"sunday one: AdvancedOptions", kPauseSunday, 0x20, 9, 5, true, 4, 1, PauseOpen::Advanced, true},
        {"sunday one: SaveGame", kPauseSunday, 0x20, 9, 6, true, 5, -1, PauseOpen::None},
        {"sunday one: QuitGame", kPauseSunday, 0x20, 9, 7, true, 6, -1, PauseOpen::None},
        // AdvancedOptions missing, Difficulty there.
        {"sunday difficulty only: Difficulty", kPauseSunday, 0x40, 9, 5, true, 4, 9, PauseOpen::Advanced},
        {"sunday difficulty only: SaveGame", kPauseSunday, 0x40, 9, 6, true, 5, -1, PauseOpen::None},
        // None of ours: the host's items and numbers as they are.
        {"sunday none: SaveGame", kPauseSunday, 0x60, 8, 5, true, 5, -1, PauseOpen::None},
        {"sunday none: Options", kPauseSunday, 0x60, 8, 4, true, 4, 0, PauseOpen::None},
        {"sunday none: past the items", kPauseSunday, 0x60, 8, 9, true, 9, -1, PauseOpen::None},
        // The menu does not hold what the last build added: unchanged.
        {"sunday count differs", kPauseSunday, 0, 9, 7, true, 7, -1, PauseOpen::None},
        {"sunday count differs: Options", kPauseSunday, 0, 9, 4, true, 4, 0, PauseOpen::None},
        {"sunday past the items", kPauseSunday, 0, 10, 10, true, 10, -1, PauseOpen::None},
        // The mission pause menu.
        {"mission all: Options", kPauseMission, 0, 7, 3, true, 3, 0, PauseOpen::None},
        {"mission all: AdvancedOptions", kPauseMission, 0, 7, 4, true, 3, 1, PauseOpen::Advanced, true},
        {"mission all: QuitGame", kPauseMission, 0, 7, 5, true, 4, -1, PauseOpen::None},
        {"mission all: ExitToSystem", kPauseMission, 0, 7, 6, true, 5, -1, PauseOpen::None},
        {"mission all: AbortMission", kPauseMission, 0, 7, 2, true, 2, -1, PauseOpen::None},
        {"mission none: QuitGame", kPauseMission, 0x10, 6, 4, true, 4, -1, PauseOpen::None},
        {"mission not ready", kPauseMission, 0, 7, 4, false, 3, 0, PauseOpen::NoRows, true},
    };
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PauseTranslation t =
            TranslatePauseItem(c.screen, kMenuMsgItemChosen, kScreenRunning, c.menuCount, c.skipMask, c.item, c.ready);
        EXPECT_EQ(t.item, c.passed);
        EXPECT_EQ(t.page, c.page);
        EXPECT_EQ(t.opened, c.opened);
        EXPECT_EQ(t.setListRow, c.listRow);
        // Only page 1 asks for a snapshot. Difficulty, on page 9, does not, and neither does
        // AdvancedOptions when it falls back to page 0.
        EXPECT_EQ(t.takeSnapshot, c.page == 1);
    }
}

TEST(PauseMenuTranslation, OnlyAChosenItemOnARunningScreenIsLookedAt)
{
    // Each row has the wrong message, the wrong screen state or both. Item 6 is used because it is
    // AdvancedOptions here and would become 4 if it were translated, so getting 6 back shows that
    // nothing was done.
    const struct {
        uint32_t message;
        int32_t state;
    } untouched[] = {{kMenuMsgBack, kScreenRunning},         {kMenuMsgChoiceChanged, kScreenRunning},
                     {kMenuMsgSelect, kScreenRunning},       {kMenuMsgItemChosen, 1},
                     {kMenuMsgItemChosen, 3},                {0, 0}};
    for (const auto& u : untouched) {
        const PauseTranslation t = TranslatePauseItem(kPauseSunday, u.message, u.state, 10, 0, 6, true);
        EXPECT_EQ(t.item, 6u);
        EXPECT_EQ(t.page, -1);
        EXPECT_EQ(t.opened, PauseOpen::None);
        EXPECT_FALSE(t.takeSnapshot);
    }
}

TEST(PauseMenuReport, LinesCarryEveryFigureInItsPlace)
{
    // The array is indexed by the screen constants, and figures not set below stay at zero, such
    // as the Options screen's skipped total.
    PauseBuildRecord r[kPauseScreenCount];
    r[kPauseSunday].builds = 3;
    r[kPauseSunday].added = 10;
    r[kPauseSunday].skippedTotal = 2;
    r[kPauseMission].builds = 1;
    r[kPauseMission].added = 6;
    r[kPauseMission].skippedTotal = 1;
    r[kPauseOptions].builds = 4;
    r[kPauseOptions].added = 33;
    // The skipped figure is the sum over the screens, 2 + 1 + 0 = 3, while the added rows are
    // given per screen and come from the last build alone.
    EXPECT_EQ(PauseBuildsReportLine(r),
              "[pausemenu] screens built: pause 3, mission pause 1, options 4; last build added 10 / 6 / 33 row(s) (of "
              "10 / 7 / 33); 3 row(s) skipped as not on the page.");
    // Every figure is different, so one printed in another's place would show. The seventh value,
    // 9, is the guarded faults; it stands before the 14 change counts here but is printed after
    // them.
    PausePagesFigures f{2, 1, 5, 6, 7, 8, 9, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}};
    EXPECT_EQ(PauseOpeningsReportLine(f),
              "[pausemenu] Advanced Options opened 2 time(s) (1 more with no rows to show); row sets applied 5, refused "
              "6; sub-menus opened 7, left by Back 8; changes: Draw Distance 10, Physics Fix 11, Traffic 12, "
              "Pedestrians 13, Anti-Aliasing 14, Restored Audio 15, Button Type 16, HD HUD 17, FOV 18, Prototype rows "
              "19, Fixes 20, Autosave 21, Camera Distance / Height 22, Phone Booth 23; guarded faults 9.");
}

}  // namespace
