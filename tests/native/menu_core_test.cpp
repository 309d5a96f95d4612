/*
 * Checks the menu's logic without a window or a running game: page layout, row texts, list steps,
 * navigation, the reload notice, scrolling, redraw hash and panel pixels. The functions called
 * here get their state as arguments, so a test builds a MenuLive snapshot, a MenuNav position or a
 * ReloadMemo, changes it and compares the result with values written out by hand. A snapshot
 * becomes caption and value text through MenuRowTextFrom, and together with a position it becomes
 * a MenuView through BuildMenuViewFrom. The expected layout is kept twice, in kBuiltPages and
 * kWholePages, so adding, moving or removing a row means editing both along with the menu's own
 * table.
 */
#include "ui/menu_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Baseline snapshot that the tests copy and then alter in a field or two. Fields not assigned here
// keep their value-initialised state, and the text table relies on that: a feature whose installed
// or available flag is not set below reads "n/a" until a case sets the flag. Changing a value here
// can shift the expected text, slider or hash of many cases.
MenuLive Live()
{
    MenuLive v{};
    v.physicsMode = 2;
    // Index 5 of 6 choices is the last one, so the Texture Filter slider stands at 5 / (6 - 1) =
    // 1.0 in the view test.
    v.textureFilter = 5;
    v.textureFilterCount = 6;
    // Names travel in the snapshot beside their index; the row shows the name as given. A case
    // that changes such a choice therefore sets both, as TrafficOff does with trafficChoice and
    // trafficChoiceName.
    v.textureFilterName = "AF 16x";
    v.mipmaps = true;
    // Next and running agree, so the Direct3D Hooks row has no suffix. Clearing only d3dHooksNext
    // is what brings up "(Restart Needed)".
    v.d3dHooksNext = v.d3dHooksRunning = true;
    v.hdFonts = v.hdMenuArt = 1;
    v.hudGold = 2;
    v.hudLightBar = 1;
    v.hdWorldIcons = 1;
    // Bits 0 to 20 are set except bit 10. Row 80 reads "Vanilla" from this mask while row 40 reads
    // "On", and bit 18, which the voice lines group uses, is on.
    v.artMask = 0x1FFBFF;
    v.drawDistOn = true;
    v.propDistLevel = 2;
    v.trafficInstalled = true;
    // Zero-based: 3 of 5 choices is the fourth, which gives the slider 3 / 4 = 0.75.
    v.trafficChoice = 3;
    v.trafficChoiceCount = 5;
    v.trafficChoiceName = "Enhanced";
    v.trafficVarietyInstalled = true;
    v.trafficCarsChoice = 2;
    v.trafficCarModeName = "Enhanced+";
    v.pedsInstalled = true;
    v.pedsLevel = 1;
    v.pedsLevelCount = 3;
    v.pedsLevelName = "Vanilla+";
    v.pedVarInstalled = true;
    v.pedVarTier = 1;
    v.pedVarTierCount = 2;
    v.pedVarTierName = "Vanilla+";
    v.pedVarPinsAvailable = true;
    v.pedPins = true;
    v.updaterInstalled = true;
    v.updateCheckOn = true;
    return v;
}

// Finds a row's position on a page by id, so that tests need not hard-code cursor positions that
// shift when a row is inserted. Returns -1 when the page lacks the row; callers use the result
// directly as a cursor or an index, so the row has to be on that page.
int IndexOn(int page, int row)
{
    const MenuPage& p = MenuPages[page];
    for (int i = 0; i < p.count; ++i)
        if (p.rows[i] == row) return i;
    return -1;
}

// ---- pages

TEST(MenuPagesTable, SubPagesEndInBackAndTheMainPageInResetAll)
{
    EXPECT_EQ(MenuPages[0].rows[MenuPages[0].count - 1], kRowResetAll);
    EXPECT_STREQ(MenuPages[0].title, "Veltra");
    EXPECT_STREQ(MenuPages[12].title, "Restored Voice Lines");
    // Starts at 1 because the main page has nothing to go back to and ends in Reset All instead.
    for (int p = 1; p < kMenuPageCount; ++p) {
        EXPECT_EQ(MenuPages[p].rows[MenuPages[p].count - 1], kRowBack) << p;
        for (int i = 0; i < MenuPages[p].count; ++i) EXPECT_TRUE(IsMenuRowBuilt(MenuPages[p].rows[i])) << p;
    }
    // Every page but the main one is reached by exactly one link.
    int reached[kMenuPageCount] = {};
    // PageOfLinkRow gives a negative value for rows that are not links; the check keeps those from
    // being used as an index into reached.
    for (int p = 0; p < kMenuPageCount; ++p)
        for (int i = 0; i < MenuPages[p].count; ++i)
            if (PageOfLinkRow(MenuPages[p].rows[i]) >= 0) ++reached[PageOfLinkRow(MenuPages[p].rows[i])];
    for (int p = 1; p < kMenuPageCount; ++p) EXPECT_EQ(reached[p], 1) << p;
}

// Pins the id arithmetic of the menu: which ids are links and where they lead, which art bit a row
// switches, what kind a row is and whether it waits for a reload. Ids are matched by number here,
// so renumbering a row breaks this test even if the menu still looks right.
TEST(MenuPagesTable, LinksBitsAndKinds)
{
    // Pairs of link row and target page. Ids 95 to 108 are one unbroken block, but the pages do
    // not follow the same order: 96 leads to page 3 and 105 to page 2, so the target cannot be had
    // by subtracting 94.
    const int kLinks[][2] = {{95, 1},  {96, 3},   {97, 4},   {98, 5},   {99, 6},   {100, 7},  {101, 13},
                             {102, 8}, {103, 12}, {104, 14}, {105, 2},  {106, 9},  {107, 10}, {108, 11}};
    for (const auto& l : kLinks) EXPECT_EQ(PageOfLinkRow(l[0]), l[1]) << l[0];
    // 94 and 109 are the ids just outside the link block, so an off-by-one in its bounds shows up
    // here.
    EXPECT_EQ(PageOfLinkRow(94), -1);
    EXPECT_EQ(PageOfLinkRow(109), -1);
    EXPECT_EQ(ArtBitOfRow(35), 0);
    EXPECT_EQ(ArtBitOfRow(82), 23);
    EXPECT_EQ(ArtBitOfRow(88), 18);
    EXPECT_EQ(ArtBitOfRow(10), -1);
    // A round trip over all 24 bits. It can only hold if every bit has a row of its own: two bits
    // sharing a row would read back as one and the same bit.
    for (int bit = 0; bit < 24; ++bit) EXPECT_EQ(ArtBitOfRow(RowOfArtBit(bit)), bit);
    // Kind 2 is a row that acts and shows no value, kind 1 a link to another page, kind 0 a
    // setting with a value.
    EXPECT_EQ(MenuRowKind(kRowResetAll), 2);
    EXPECT_EQ(MenuRowKind(kRowCheckNow), 2);
    EXPECT_EQ(MenuRowKind(kRowBack), 2);
    EXPECT_EQ(MenuRowKind(95), 1);
    EXPECT_EQ(MenuRowKind(kRowPhysics), 0);
    // The answers agree with the captions: rows 0 and 94 carry the " *" mark of a change that
    // needs a reload, rows 1 and 10 do not.
    EXPECT_TRUE(IsReloadRow(0));
    EXPECT_TRUE(IsReloadRow(94));
    EXPECT_FALSE(IsReloadRow(1));
    EXPECT_FALSE(IsReloadRow(10));
}

// Every built feature's row, page by page as the player sees them: written out here, not read
// from the menu's table, so that a row dropped, moved or renamed there is found.
struct BuiltRow {
    int id;
    // The exact bytes MenuRowTextFrom must write, the " *" mark included.
    const char* caption;
};
struct BuiltPage {
    // Index into MenuPages. The comparison looks the page up by this number and not by the entry's
    // place in the list.
    int page;
    std::vector<BuiltRow> rows;
};
// Shared by all sub-pages. \xAB is a single byte, not UTF-8, and the space after it also ends the
// escape: B, a and c are hex digits and would otherwise be read as part of it.
const BuiltRow kBack{112, "\xAB Back"};
const BuiltPage kBuiltPages[] = {
    {0,
     {{0, "Mod: All Features *"},
      {1, "Physics Fix"},
      {95, "Graphics"},
      {98, "World"},
      {97, "Camera"},
      {105, "HUD & HD Art"},
      {102, "Restored Content"},
      {96, "Fixes"},
      {99, "Performance"},
      {100, "Startup & Saving"},
      {31, "Reset All"}}},
    {1,
     {{3, "Draw Distance"},
      {4, "Prop Distance"},
      {10, "Texture Filter"},
      {11, "Mip Maps *"},
      {84, "Distant Cut-Outs *"},
      {12, "Texture Sharpness"},
      {110, "Anti-Aliasing"},
      {78, "Transparency AA"},
      {111, "Direct3D Hooks"},
      kBack}},
    {2,
     {{32, "HD Fonts *"},
      {85, "HD Menu Art *"},
      {34, "HUD Frame *"},
      {33, "Skarrow Bar *"},
      {2, "HUD Widescreen"},
      {76, "Phone Booth Cars *"},
      {87, "HD Road Arrows *"},
      {86, "Mission Arrow Glow *"},
      {79, "HD World Icons *"},
      kBack}},
    {3,
     {{19, "Vaxel Mansion Pop-out"},
      {57, "Floating Interiors"},
      {14, "Backdrop Seams"},
      {15, "Cut-Out Edges"},
      {16, "Building Glass"},
      {20, "Tinted Glass"},
      {17, "Tree Overlap"},
      {21, "Car Interiors"},
      {40, "Building Fixes *"},
      {36, "Observatory Fence *"},
      {37, "Phone Booth Glass *"},
      {38, "Gas Station Signs *"},
      {48, "Damage & Kick Fixes *"},
      {18, "Brake Light Hold"},
      {109, "Junction Double Stop"},
      {50, "Intro Camera Pans"},
      {56, "Effect Timing"},
      {58, "NPC Timing"},
      {54, "Glow Speed"},
      {55, "Eye Blinks"},
      kBack}},
    {4, {{28, "Camera FOV"}, {29, "Camera Distance"}, {30, "Camera Height"}, {75, "Solid Car Roof"}, kBack}},
    {5, {{5, "Traffic"}, {6, "Traffic Cars *"}, {22, "Traffic Drivers"}, {7, "Ped Density"}, {8, "Ped Variety *"}, {9, "Placed Characters"}, {41, "Respawning Props *"}, {42, "Respawning Crates *"},
         {43, "Difficulty"}, kBack}},
    {6, {{24, "Load Smoothing"}, {25, "Early Area Loading"}, kBack}},
    {7,
     {{59, "Startup Prompt"},
      {60, "Check for Updates at Start-up"},
      {61, "Check for Updates Now"},
      {49, "Continue Prompt"},
      {26, "Autosave"},
      {27, "Autosave Notice"},
      kBack}},
    {8,
     {{106, "World & Missions"},
      {107, "Music"},
      {108, "Sounds"},
      {103, "Voice Lines"},
      {101, "Console Features"},
      {104, "Prototype Features"},
      kBack}},
    {9,
     {{35, "Rotating Signs *"},
      {39, "Haunti-Hut Sign *"},
      {83, "Restored Gags *"},
      {77, "Ice Cream Truck *"},
      {74, "Bonus Cars"},
      {64, "Bonus Mission Replay"},
      {53, "Phone Folly Cars *"},
      {90, "Pemrod Mission Timer *"},
      kBack}},
    {10,
     {{47, "Mortarfolk Music"},
      {81, "Level Exit Music"},
      {89, "Countdown Music"},
      {91, "Drama Music *"},
      {62, "Lanwicke Race Music"},
      {63, "Level 7 Roof Music"},
      {80, "Dovan's Card Music"},
      {82, "Vroomaloo Jingle"},
      kBack}},
    {11,
     {{66, "Level 7 Busted Sound"},
      {93, "Porkling Ghost Sound *"},
      {94, "Spider Sounds *"},
      {92, "Phone Folly Ringing"},
      {65, "Dovan's Stomp Sound"},
      kBack}},
    {12,
     {{67, "All Voice Lines"},
      {88, "Mission Lines"},
      {68, "Wasp Camera Lines"},
      {69, "Near Miss Lines"},
      {70, "Wreck Lines"},
      {71, "Traffic Lines"},
      {72, "Race Reward Lines"},
      {73, "Answering Machines"},
      kBack}},
    {13, {{23, "Tutorial Style"}, {13, "Wasp Shock Blur"}, {44, "Xbox Colour Grade"}, {51, "Driver Steering"}, {52, "Console Reverb"}, kBack}},
    {14, {{45, "Prototype Icons *"}, {46, "Prototype Briefings *"}, kBack}},
};

// Walks the written-out pages and compares ids, order and captions with the menu's table, then
// counts the other way round to find rows that are built but stand on no page.
TEST(MenuPagesTable, EveryBuiltRowStandsOnItsPageInItsPlaceWithItsCaption)
{
    // A fatal check: a page added to the menu without an entry here stops the test at once, since
    // the loop below visits only the pages that are listed.
    ASSERT_EQ(std::size(kBuiltPages), static_cast<size_t>(kMenuPageCount));
    int built = 0;
    for (const BuiltPage& want : kBuiltPages) {
        const MenuPage& got = MenuPages[want.page];
        // Whole vectors are compared, so one check covers a missing row, an extra row and a wrong
        // order, and a failure prints both lists. It does not end the test, so the captions are
        // still compared after a mismatch.
        std::vector<int> gotIds(got.rows, got.rows + got.count), wantIds;
        for (const BuiltRow& r : want.rows) wantIds.push_back(r.id);
        EXPECT_EQ(gotIds, wantIds) << "page " << want.page << " (" << got.title << ")";
        for (const BuiltRow& r : want.rows) {
            char caption[64], value[64];
            // A result of 1 tells that the row has a text. The buffers are larger than any caption
            // listed, so a difference found by the next check is a wrong caption and not a cut
            // one.
            EXPECT_EQ(MenuRowTextFrom(Live(), r.id, caption, sizeof caption, value, sizeof value), 1) << r.id;
            EXPECT_STREQ(caption, r.caption) << "row " << r.id;
            EXPECT_TRUE(IsMenuRowBuilt(r.id)) << r.id;
        }
        built += static_cast<int>(want.rows.size());
    }
    // No row is built that no page shows.
    int listed = 0;
    // Counts by id, so a row that stands on several pages counts once.
    for (int row = 0; row < kMenuRowCount; ++row) listed += IsMenuRowBuilt(row) ? 1 : 0;
    // Back is in the sum once for each of the 14 sub-pages but is a single id, so 13 are taken
    // off, which is kMenuPageCount - 2 with 15 pages. With the lists above: 126 entries - 13 = 113
    // rows, the ids 0 to 112.
    EXPECT_EQ(listed, built - (kMenuPageCount - 2)) << "Back is listed once per sub-page";
}

// Every page as the finished menu shows it, row by row: each row is either built (above) or
// waits for its feature, which is named here and in the README's list of what is not in yet.
struct WaitingRow {
    // The page must be the one whose list in kWholePages holds the id; both directions are
    // checked.
    int page, id;
    const char* caption;
    // Used only in failure messages, to tell what the row waits for.
    const char* feature;
};
// (none left: every feature with a row is built)
const std::vector<WaitingRow> kWaitingRows = {};
// The finished menu's pages, every row in its place.
const std::vector<int> kWholePages[kMenuPageCount] = {
    {0, 1, 95, 98, 97, 105, 102, 96, 99, 100, 31},
    {3, 4, 10, 11, 84, 12, 110, 78, 111, 112},
    {32, 85, 34, 33, 2, 76, 87, 86, 79, 112},
    {19, 57, 14, 15, 16, 20, 17, 21, 40, 36, 37, 38, 48, 18, 109, 50, 56, 58, 54, 55, 112},
    {28, 29, 30, 75, 112},
    {5, 6, 22, 7, 8, 9, 41, 42, 43, 112},
    {24, 25, 112},
    {59, 60, 61, 49, 26, 27, 112},
    {106, 107, 108, 103, 101, 104, 112},
    {35, 39, 83, 77, 74, 64, 53, 90, 112},
    {47, 81, 89, 91, 62, 63, 80, 82, 112},
    {66, 93, 94, 92, 65, 112},
    {67, 88, 68, 69, 70, 71, 72, 73, 112},
    {23, 13, 44, 51, 52, 112},
    {45, 46, 112},
};

// Reads a file from the source tree whole. The name is appended directly, so VELTRA_SOURCE_DIR has
// to end in a path separator. A file that cannot be opened gives an empty string, which the caller
// has to check for.
std::string ReadSourceFile(const char* name)
{
    // Binary mode keeps the bytes as they are on disk, with no line-end conversion on Windows.
    std::ifstream in(std::string(VELTRA_SOURCE_DIR) + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits each finished page into built and waiting rows. The built ones, in their order, must be
// exactly what the menu shows; a waiting one must not be built yet and must be named in the
// README. With kWaitingRows empty, every page has to match its full list.
TEST(MenuPagesTable, EveryRowOfTheWholeMenuIsBuiltInItsPlaceOrWaitsForItsFeature)
{
    const std::string readme = ReadSourceFile("README.md");
    // Without this stop, an unreadable README would be reported once for every waiting row, or not
    // at all when none waits.
    ASSERT_FALSE(readme.empty());
    for (int page = 0; page < kMenuPageCount; ++page) {
        std::vector<int> built;
        for (int id : kWholePages[page]) {
            const WaitingRow* waiting = nullptr;
            for (const WaitingRow& w : kWaitingRows)
                if (w.id == id) waiting = &w;
            if (!waiting) {
                // Collected in page order, so that the list can stand in for the page with its
                // waiting rows left out.
                built.push_back(id);
                EXPECT_TRUE(IsMenuRowBuilt(id)) << "row " << id << " of page " << page << " is neither built nor waiting";
                continue;
            }
            EXPECT_EQ(waiting->page, page) << waiting->caption;
            // Fails as soon as the feature is added, which forces its entry out of kWaitingRows
            // and keeps the list from going stale.
            EXPECT_FALSE(IsMenuRowBuilt(id)) << waiting->caption << " is built: it no longer waits for "
                                             << waiting->feature;
            std::string name = waiting->caption;
            // The README names rows without the reload mark. "Mip Maps *" has 10 characters, its
            // last two match, and resizing to 8 leaves "Mip Maps". The size test comes first
            // because size() - 2 is unsigned and would wrap for a shorter name.
            if (name.size() > 2 && name.compare(name.size() - 2, 2, " *") == 0) name.resize(name.size() - 2);
            // The name is searched with its double quotes, so a name that is merely part of
            // another phrase does not count.
            EXPECT_NE(readme.find("\"" + name + "\""), std::string::npos)
                << "the README names " << name << " among the rows that wait (for " << waiting->feature << ")";
        }
        const MenuPage& p = MenuPages[page];
        EXPECT_EQ(std::vector<int>(p.rows, p.rows + p.count), built) << "page " << page << " (" << p.title << ")";
    }
    // The loop above only meets ids that stand in kWholePages. This one starts from the waiting
    // rows, so an entry that no page lists, or that a page lists twice, is found too.
    for (const WaitingRow& w : kWaitingRows) {
        int found = 0;
        for (int id : kWholePages[w.page]) found += id == w.id;
        EXPECT_EQ(found, 1) << w.caption << " stands once on its page";
    }
}

// Rows whose feature leans on the companion Models mod say so as their description's last
// words; no other row does.
TEST(MenuPagesTable, RowsThatNeedTheModelsModSaySoLast)
{
    // the ice cream truck's locator, the phone folly's ring sounds, Level 7's busted sound, the
    // answering machines, the reward cars' booth pictures, the booth page with a PreviewWindow
    const int kNeedTheMod[] = {77, 92, 66, 73, 74, 76};
    // Compared byte for byte with the end of the description, the full stop included, so the
    // wording must be the same in every row that needs the mod.
    const std::string ending = "Needs the Models mod.";
    for (int row = 0; row < kMenuRowCount; ++row) {
        if (!IsMenuRowBuilt(row)) continue;
        const std::string d = MenuRowDescription(row);
        // The strict comparison asks for some text before the note, and it also keeps the unsigned
        // offset from wrapping when a description is shorter than the note.
        const bool ends = d.size() > ending.size() && d.compare(d.size() - ending.size(), ending.size(), ending) == 0;
        const bool needs = std::find(std::begin(kNeedTheMod), std::end(kNeedTheMod), row) != std::end(kNeedTheMod);
        // Compares the two answers instead of testing only the listed rows, so it catches both a
        // missing note and one on a row that does not need the mod.
        EXPECT_EQ(ends, needs) << "row " << row << ": " << d;
        if (needs) {
            EXPECT_EQ(d[d.size() - ending.size() - 1], ' ') << "a sentence of its own";
        }
    }
}

// The Draw Distance row: its rung from the live values, and its text, name by name and suffix by
// suffix in their order.
TEST(DrawDistRow, TheRungComesFromTheSwitchTheResidencyChoiceAndTheMultiplier)
{
    // Off gives rung 0 whatever the rest says, and residency 0 gives rung 1 even at 15x. Otherwise
    // the multiplier picks the nearest rung: the limits 2.75, 5.5 and 11.25 lie halfway between 2,
    // 3.5, 7.5 and 15, and a value exactly on a limit belongs to the higher rung.
    const struct {
        bool on;
        int32_t residency;
        float mult;
        int32_t rung;
    } cases[] = {{false, 1, 15.0f, 0}, {true, 0, 15.0f, 1}, {true, 1, 1.0f, 1},   {true, 1, 2.74f, 1},
                 {true, 1, 2.75f, 2},  {true, 1, 5.49f, 2}, {true, 1, 5.5f, 3},   {true, 1, 11.24f, 3},
                 {true, 1, 11.25f, 4}, {true, 1, 15.0f, 4}};
    for (const auto& c : cases) EXPECT_EQ(DrawDistRungOf(c.on, c.residency, c.mult), c.rung) << c.mult;
    // every rung's own entry reads back as that rung
    for (int32_t r = 1; r <= 4; ++r)
        EXPECT_EQ(DrawDistRungOf(true, DrawDistRungs[r].wholeMap, DrawDistRungs[r].multiplier), r);
}

// Each case changes a snapshot that has no suffix. Several cases set two conditions at once to fix
// which suffix wins.
TEST(DrawDistRow, TheTextNamesTheRungAndItsFirstSuffix)
{
    MenuLive base = Live();
    // From here to zoneLeadAvailable every condition that would add a suffix is switched off, so a
    // case shows only what its own change causes. Setting them here keeps this test independent of
    // Live().
    base.drawDistOn = true;
    base.residencyChoice = 1;
    base.drawGateChoice = 1;
    base.wholeMapResident = true;
    base.canResideWholeMap = true;
    base.drawGateArmed = true;
    base.drawDistCapped = false;
    base.zoneLeadAvailable = true;
    struct Case {
        const char* text;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*change)(MenuLive&);
    };
    // A name is shown for a multiplier within about a quarter of its rung: 1.76 is 0.24 from 2.0
    // and reads "Vanilla+", 1.74 is 0.26 away and reads "1.7x". The cases that combine conditions
    // give the order of suffixes: the map mod note beats the restart, the reload beats the cap,
    // and the cap beats the wide gates. An unarmed gate asks for a restart only while
    // drawGateChoice is set.
    const Case cases[] = {
        {"Vanilla", [](MenuLive& v) { v.drawDistOn = false, v.wholeMapResident = false; }},
        {"Vanilla (Reload Level)", [](MenuLive& v) { v.drawDistOn = false; }},
        {"7.5x", [](MenuLive& v) { v.residencyChoice = 0, v.drawDistMult = 7.5f, v.wholeMapResident = false; }},
        {"Vanilla+", [](MenuLive& v) { v.drawDistMult = 2.0f; }},
        {"Vanilla+", [](MenuLive& v) { v.drawDistMult = 1.76f; }},
        {"1.7x", [](MenuLive& v) { v.drawDistMult = 1.74f; }},
        {"Enhanced", [](MenuLive& v) { v.drawDistMult = 3.5f; }},
        {"3.2x", [](MenuLive& v) { v.drawDistMult = 3.24f; }},
        {"Enhanced+", [](MenuLive& v) { v.drawDistMult = 7.7f; }},
        {"Extreme", [](MenuLive& v) { v.drawDistMult = 15.0f; }},
        {"14.5x", [](MenuLive& v) { v.drawDistMult = 14.5f; }},
        {"Extreme (Restart Needed)", [](MenuLive& v) { v.drawDistMult = 15.0f, v.canResideWholeMap = false; }},
        {"Extreme (Restart Needed)", [](MenuLive& v) { v.drawDistMult = 15.0f, v.drawGateArmed = false; }},
        {"Extreme (Reload Level)",
         [](MenuLive& v) { v.drawDistMult = 15.0f, v.drawGateArmed = false, v.drawGateChoice = 0, v.wholeMapResident = false; }},
        {"Extreme (Reload Level)", [](MenuLive& v) { v.drawDistMult = 15.0f, v.wholeMapResident = false, v.drawDistCapped = true; }},
        {"Extreme (Capped)", [](MenuLive& v) { v.drawDistMult = 15.0f, v.drawDistCapped = true; }},
        // The zone-gate radius: widened gates on another mod's world first, then the lead's pool
        // a restart would give, and last its own suffix.
        {"Extreme (Wide Gates)", [](MenuLive& v) { v.drawDistMult = 15.0f, v.zoneGateRadius = 1; }},
        {"Extreme (Map Mod: 3x Only)",
         [](MenuLive& v) { v.drawDistMult = 15.0f, v.zoneGateRadius = 2, v.zoneWideForeign = true, v.canResideWholeMap = false; }},
        {"Extreme", [](MenuLive& v) { v.drawDistMult = 15.0f, v.zoneGateRadius = 0, v.zoneWideForeign = true; }},
        {"Extreme (Restart Needed)",
         [](MenuLive& v) { v.drawDistMult = 15.0f, v.zoneGateRadius = 1, v.zoneLeadAvailable = false; }},
        {"Extreme (Capped)", [](MenuLive& v) { v.drawDistMult = 15.0f, v.zoneGateRadius = 1, v.drawDistCapped = true; }},
    };
    for (const Case& c : cases) {
        MenuLive v = base;
        // Set before the change, so the two Vanilla cases run with 7.5 and show that a
        // switched-off row ignores its multiplier. The "7.5x" case is a number and not a name
        // because residency 0 puts it on rung 1, far from that rung's own value.
        v.drawDistMult = 7.5f;
        c.change(v);
        char text[64];
        DrawDistRowText(v, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

// What Enter and Left/Right compute on a list row.
TEST(MenuListSteps, EnterWrapsLeftAndRightStepOrStopAtTheEnds)
{
    struct Case {
        int32_t value;
        bool enter;
        // Direction for Left and Right; the Enter cases pass 0.
        int delta;
        ListSteps steps;
        int32_t expected;
    };
    // Two kinds of list behave differently at the ends. Over a plain count, Left and Right give
    // the raw sum, so 3 and -1 come out of a list of three and the setter has to clamp them. Over
    // an explicit list of rungs they move from entry to entry and stop at the first and last.
    // Enter wraps in both.
    const Case kCases[] = {
        {2, true, 0, ListOf(3), 0},          // Enter after the last: the first
        {0, true, 0, ListOf(3), 1},
        {2, false, +1, ListOf(3), 3},        // Right past the last: the setter clamps
        {0, false, -1, ListOf(3), -1},
        {4, true, 0, ListOf(0), 4},          // no values: Enter leaves it
        {8, true, 0, ListOver(kAaRungs), -1},   // the top rung wraps to the launcher's own
        {8, false, +1, ListOver(kAaRungs), 8},  // Right stops at the top
        {-1, false, -1, ListOver(kAaRungs), -1},
        {2, false, +1, ListOver(kAaRungs), 4},
        {4, false, -1, ListOver(kAaRungs), 2},
        {6, false, +1, ListOver(kAaRungs), 0},  // not a rung: counts as the first
        {6, true, 0, ListOver(kAaRungs), 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(ListStep(c.value, c.enter, c.delta, c.steps), c.expected)
            << c.value << (c.enter ? " Enter" : c.delta > 0 ? " Right" : " Left") << " over " << c.steps.count;
    // A switch whose off is 0 is on at any other value; one of two styles only at its own.
    EXPECT_TRUE(IsOnValue(5, 1, 0));
    EXPECT_FALSE(IsOnValue(0, 1, 0));
    EXPECT_TRUE(IsOnValue(2, 2, 1));
    EXPECT_FALSE(IsOnValue(0, 2, 1));
    // The on value is 0 and the off value 1 here. Since off is not 0, the value has to equal its
    // own on value, which false does.
    EXPECT_TRUE(IsOnValue(false, 0, 1)) << "the master row: on while the master-off flag is clear";
}

// ---- navigation

TEST(MenuNavigation, UpAndDownWrapAroundThePage)
{
    // A value-initialised MenuNav is the main page with the cursor on its first row and an empty
    // stack.
    MenuNav nav{};
    // Up from row 0 lands on the last of eleven rows, index 10, and the Down after it wraps back
    // to 0.
    MenuNavUp(nav);
    EXPECT_EQ(nav.cursor, MenuPages[0].count - 1);
    EXPECT_EQ(RowUnderCursor(nav), kRowResetAll);
    MenuNavDown(nav);
    EXPECT_EQ(nav.cursor, 0);
    MenuNavDown(nav);
    EXPECT_EQ(RowUnderCursor(nav), kRowPhysics);
    // A cursor past the end of the page gives kNoRow instead of reading beyond the page's rows.
    nav.cursor = 40;
    EXPECT_EQ(RowUnderCursor(nav), kNoRow);
}

// Goes two levels down and closes from there. The cursor that comes back is the one stored by the
// first push, not by the last.
TEST(MenuNavigation, CloseReturnsToTheLinkTheFirstSubPageWasEnteredBy)
{
    MenuNav nav{};
    nav.open = true;
    // The cursor has to be on the link before the push, because the push stores the page and
    // cursor being left. The stack then holds page 0 with cursor 6 and page 8 with cursor 1, and
    // closing restores the bottom entry.
    nav.cursor = IndexOn(0, 102);  // Restored Content
    MenuNavPush(nav, 8);
    nav.cursor = IndexOn(8, 107);  // Music
    MenuNavPush(nav, 10);
    nav.cursor = 3;
    MenuNavClose(nav);
    EXPECT_FALSE(nav.open);
    EXPECT_EQ(nav.page, 0);
    EXPECT_EQ(nav.depth, 0);
    EXPECT_EQ(RowUnderCursor(nav), 102);
}

// Fills the stack beyond its limit and then pops it to the end, with one stored cursor spoilt on
// the way.
TEST(MenuNavigation, TheStackHoldsEightAndPopsBackThroughThem)
{
    MenuNav nav{};
    for (int i = 0; i < 9; ++i) {
        // Alternating cursors tell the entries apart. Push number i leaves page i with cursor i %
        // 2, so the last entry kept, i = 7, holds page 7 and cursor 1. The push with i = 8 still
        // moves to page 9 but leaves no entry for page 8.
        nav.cursor = i % 2;
        MenuNavPush(nav, 1 + i);
    }
    EXPECT_EQ(nav.depth, kMenuStackDepth);
    EXPECT_EQ(nav.page, 9);
    // The ninth push was not kept: Back returns to the page of the top entry, the one the
    // eighth push left.
    MenuNavPop(nav);
    EXPECT_EQ(nav.page, 7);
    EXPECT_EQ(nav.cursor, 1);
    // A cursor that no longer fits its page comes back as 0.
    nav.stack[nav.depth - 1].cursor = 50;
    MenuNavPop(nav);
    EXPECT_EQ(nav.cursor, 0);
    while (nav.depth) MenuNavPop(nav);
    // The stack is empty by now. Popping then goes to the main page with the cursor on its first
    // row, and the cursor 2 set here is not carried over.
    nav.cursor = 2;
    nav.page = 3;
    MenuNavPop(nav);
    EXPECT_EQ(nav.page, 0);
    EXPECT_EQ(nav.cursor, 0);
}

// With nothing on the stack, closing keeps the cursor if it is a valid main page row. The main
// page has eleven rows, so 10 is the last valid index and 11 the first that is reset.
TEST(MenuNavigation, AMainPageCursorOutsideTheFirstElevenIsReset)
{
    MenuNav nav{};
    nav.cursor = 11;
    MenuNavClose(nav);
    EXPECT_EQ(nav.cursor, 0);
    nav.cursor = 10;
    MenuNavClose(nav);
    EXPECT_EQ(nav.cursor, 10);
}

// ---- texts

struct TextCase {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters, digits or underscores only, as GoogleTest demands.
    const char* name;
    int row;
    // May be empty, written as nullptr in the table: the case then tests Live() as it stands.
    std::function<void(MenuLive&)> change;
    const char* caption;
    const char* value;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}
// Needs no members; it only ties the parameter type to the test.
class MenuTexts : public testing::TestWithParam<TextCase> {};

TEST_P(MenuTexts, AsTheRowSays)
{
    const TextCase& c = GetParam();
    // A fresh snapshot for each case, so no case sees another's changes.
    MenuLive v = Live();
    if (c.change) c.change(v);
    char caption[48], value[48];
    // The return value is not checked, because the table also holds ids without a row. For those
    // both buffers must still come back as empty strings.
    MenuRowTextFrom(v, c.row, caption, sizeof caption, value, sizeof value);
    EXPECT_STREQ(caption, c.caption);
    EXPECT_STREQ(value, c.value);
}

// Most features have a fixed set of cases: the switch on but the installed or available flag clear
// gives "n/a", flag and switch set gives "On", and the flag alone gives the off word. The first
// shows that the flag beats the switch. The off word differs from row to row, "Off" or "Vanilla",
// so it must not be made uniform.
const TextCase kTexts[] = {
    {"EarlyAreaLoadingWithoutThePool", 25, [](MenuLive& v) { v.zoneLeadShell = 40.0f; }, "Early Area Loading",
     "n/a (restart)"},
    {"EarlyAreaLoadingOff", 25, [](MenuLive& v) { v.zoneLeadAvailable = true; }, "Early Area Loading", "Vanilla"},
    {"EarlyAreaLoadingPreset", 25,
     [](MenuLive& v) {
         v.zoneLeadAvailable = true;
         // Near enough to the 80 m preset to take its name, and the distance is printed as a whole
         // number. 60 in the next case matches no preset and is shown alone.
         v.zoneLeadShell = 80.3f;
     },
     "Early Area Loading", "Enhanced (80 m)"},
    {"EarlyAreaLoadingCustom", 25,
     [](MenuLive& v) {
         v.zoneLeadAvailable = true;
         v.zoneLeadShell = 60.0f;
     },
     "Early Area Loading", "60 m"},
    {"MasterOn", 0, nullptr, "Mod: All Features *", "On"},
    {"MasterOff", 0, [](MenuLive& v) { v.masterOff = true; }, "Mod: All Features *", "Off (vanilla)"},
    {"PhysicsOn", 1, nullptr, "Physics Fix", "On"},
    {"PhysicsBoosted", 1, [](MenuLive& v) { v.physicsMode = 1; }, "Physics Fix", "Boosted"},
    {"PhysicsOff", 1, [](MenuLive& v) { v.physicsMode = 0; }, "Physics Fix", "Off (vanilla)"},
    {"Link", 105, nullptr, "HUD & HD Art", "\xBB"},
    {"Back", 112, nullptr, "\xAB Back", ""},
    {"Reset", 31, nullptr, "Reset All", ""},
    {"Filter", 10, nullptr, "Texture Filter", "AF 16x"},
    {"MipsOff", 11, [](MenuLive& v) { v.mipmaps = false; }, "Mip Maps *", "Off"},
    {"SharpnessVanilla", 12, nullptr, "Texture Sharpness", "Vanilla"},
    {"SharpnessPlus", 12, [](MenuLive& v) { v.lodBias = 0.25f; }, "Texture Sharpness", "+0.25"},
    {"SharpnessMinus", 12, [](MenuLive& v) { v.lodBias = -0.5f; }, "Texture Sharpness", "-0.50"},
    {"HooksRestart", 111, [](MenuLive& v) { v.d3dHooksNext = false; }, "Direct3D Hooks", "Off (Restart Needed)"},
    {"Hooks", 111, nullptr, "Direct3D Hooks", "On"},
    {"FontsVanilla", 32, [](MenuLive& v) { v.hdFonts = 0; }, "HD Fonts *", "Vanilla"},
    {"FrameEnhanced", 34, nullptr, "HUD Frame *", "Enhanced"},
    {"BarVanillaPlus", 33, nullptr, "Skarrow Bar *", "Vanilla+"},
    {"FrameWithoutMenuArt", 34, [](MenuLive& v) { v.hdMenuArt = 0; }, "HUD Frame *", "Vanilla"},
    {"ArtOn", 40, nullptr, "Building Fixes *", "On"},
    {"ArtOff", 80, nullptr, "Dovan's Card Music", "Vanilla"},
    {"ArtSoundOff", 93, [](MenuLive& v) { v.artMask &= ~(1u << 19); }, "Porkling Ghost Sound *", "Off"},
    {"ArtPrototypeOn", 45, [](MenuLive& v) { v.artMask |= 1u << 21; }, "Prototype Icons *", "July 2003"},
    {"PropsOffDrawDistance", 4, [](MenuLive& v) { v.drawDistOn = false; }, "Prop Distance",
     "Enhanced (Vanilla Draw Distance)"},
    {"PropsVanillaNoSuffix", 4,
     [](MenuLive& v) {
         v.drawDistOn = false;
         // Level 0 is the vanilla prop distance already, so the note about the vanilla draw
         // distance is left out. PropsOffDrawDistance has the same switch off but level 2, and
         // there the note appears.
         v.propDistLevel = 0;
     },
     "Prop Distance", "Vanilla"},
    {"PropsAboveFour", 4, [](MenuLive& v) { v.propDistLevel = 7; }, "Prop Distance", "Extreme"},
    {"TrafficNotInstalled", 5, [](MenuLive& v) { v.trafficInstalled = false; }, "Traffic", "n/a"},
    {"Traffic", 5, nullptr, "Traffic", "Enhanced"},
    {"TrafficOff", 5, [](MenuLive& v) { v.trafficChoice = 0, v.trafficChoiceName = "Off"; }, "Traffic", "Off"},
    {"TrafficCarsNotInstalled", 6, [](MenuLive& v) { v.trafficVarietyInstalled = false; }, "Traffic Cars *", "n/a"},
    {"TrafficCarsNamesTheLiveMode", 6, nullptr, "Traffic Cars *", "Enhanced+"},
    {"PedsNotInstalled", 7, [](MenuLive& v) { v.pedsInstalled = false; }, "Ped Density", "n/a"},
    {"Peds", 7, nullptr, "Ped Density", "Vanilla+"},
    {"PedVarNotInstalled", 8, [](MenuLive& v) { v.pedVarInstalled = false; }, "Ped Variety *", "n/a"},
    {"PedVarVanilla", 8, [](MenuLive& v) { v.pedVarTier = 0, v.pedVarTierName = "Vanilla"; }, "Ped Variety *", "Vanilla"},
    {"PinsNotAvailable", 9, [](MenuLive& v) { v.pedVarPinsAvailable = false; }, "Placed Characters", "n/a"},
    {"PinsOff", 9, [](MenuLive& v) { v.pedPins = false; }, "Placed Characters", "Off"},
    {"Pins", 9, nullptr, "Placed Characters", "On"},
    {"UpdatesNoUpdater", 60, [](MenuLive& v) { v.updaterInstalled = false; }, "Check for Updates at Start-up", "n/a"},
    {"CheckNow", 61, nullptr, "Check for Updates Now", ""},
    {"VoiceCustomNames", 67, [](MenuLive& v) { v.voiceLinesState = 3; }, "All Voice Lines", "Custom"},
    {"Autosave", 26, [](MenuLive& v) { v.autosave = true; }, "Autosave", "On"},
    {"AutosaveNoticeWhileAutosaveOff", 27, [](MenuLive& v) { v.autosaveNotice = true; }, "Autosave Notice", "n/a"},
    {"AutosaveNotice", 27,
     [](MenuLive& v) {
         // The notice row depends on autosave itself: while that is off it reads "n/a", even with
         // the notice switched on.
         v.autosave = true;
         v.autosaveNotice = false;
     },
     "Autosave Notice", "Off"},
    {"DifficultyNotAvailable", 43, [](MenuLive& v) { v.hardMode = 1; }, "Difficulty", "n/a"},
    {"DifficultyHard", 43,
     [](MenuLive& v) {
         v.hardModeAvailable = true;
         v.hardMode = 1;
     },
     "Difficulty", "Hard (Incomplete)"},
    {"RespawningPropsOn", 41, [](MenuLive& v) { v.respawnProps = true; }, "Respawning Props *", "On"},
    {"RespawningPropsVanilla", 41, [](MenuLive&) {}, "Respawning Props *", "Vanilla"},
    {"RespawningCratesOn", 42, [](MenuLive& v) { v.respawnCrates = true; }, "Respawning Crates *", "On"},
    {"RespawningCratesVanilla", 42, [](MenuLive& v) { v.respawnProps = true; }, "Respawning Crates *", "Vanilla"},
    {"DifficultyNormal", 43, [](MenuLive& v) { v.hardModeAvailable = true; }, "Difficulty", "Normal"},
    {"BonusReplayNotInstalled", 64, [](MenuLive& v) { v.bonusReplay = true; }, "Bonus Mission Replay", "n/a"},
    {"BonusReplayOn", 64,
     [](MenuLive& v) {
         // Both flags are needed. The cases around this one set one of them each and give "n/a"
         // and "Vanilla".
         v.bonusReplayInstalled = true;
         v.bonusReplay = true;
     },
     "Bonus Mission Replay", "On"},
    {"BonusReplayVanilla", 64, [](MenuLive& v) { v.bonusReplayInstalled = true; }, "Bonus Mission Replay", "Vanilla"},
    {"BonusCarsNotInstalled", 74, [](MenuLive& v) { v.bonusCars = true; }, "Bonus Cars", "n/a"},
    {"BonusCarsOn", 74,
     [](MenuLive& v) {
         v.bonusCarsInstalled = true;
         v.bonusCars = true;
     },
     "Bonus Cars", "On"},
    {"BonusCarsVanilla", 74, [](MenuLive& v) { v.bonusCarsInstalled = true; }, "Bonus Cars", "Vanilla"},
    // The booth cars' style: "n/a" while the 3D patches are not in, whatever the style.
    {"BoothCarsNotInstalled", 76, [](MenuLive& v) { v.boothStyle = 2; }, "Phone Booth Cars *", "n/a"},
    {"BoothCars3D", 76,
     [](MenuLive& v) {
         v.booth3dInstalled = true;
         v.boothStyle = 2;
     },
     "Phone Booth Cars *", "3D"},
    {"BoothCarsHd", 76,
     [](MenuLive& v) {
         v.booth3dInstalled = true;
         v.boothStyle = 1;
     },
     "Phone Booth Cars *", "HD"},
    {"BoothCarsVanilla", 76, [](MenuLive& v) { v.booth3dInstalled = true; }, "Phone Booth Cars *", "Vanilla"},
    {"CellCarsNotInstalled", 53, [](MenuLive& v) { v.cellCars = true; }, "Phone Folly Cars *", "n/a"},
    {"CellCarsOn", 53,
     [](MenuLive& v) {
         v.cellCarsInstalled = true;
         v.cellCars = true;
     },
     "Phone Folly Cars *", "On"},
    {"CellCarsVanilla", 53, [](MenuLive& v) { v.cellCarsInstalled = true; }, "Phone Folly Cars *", "Vanilla"},
    {"SteerAnimNotInstalled", 51, [](MenuLive& v) { v.steerAnim = true; }, "Driver Steering", "n/a"},
    {"SteerAnimOn", 51,
     [](MenuLive& v) {
         v.steerAnimInstalled = true;
         v.steerAnim = true;
     },
     "Driver Steering", "On"},
    {"SteerAnimOff", 51, [](MenuLive& v) { v.steerAnimInstalled = true; }, "Driver Steering", "Off"},
    {"WaspLinesNotInstalled", 68, [](MenuLive& v) { v.waspDialog = true; }, "Wasp Camera Lines", "n/a"},
    {"WaspLinesOn", 68,
     [](MenuLive& v) {
         v.waspDialogInstalled = true;
         v.waspDialog = true;
     },
     "Wasp Camera Lines", "On"},
    {"WaspLinesOff", 68, [](MenuLive& v) { v.waspDialogInstalled = true; }, "Wasp Camera Lines", "Off"},
    {"NearMissLinesNotInstalled", 69, [](MenuLive& v) { v.nearMissLines = true; }, "Near Miss Lines", "n/a"},
    {"NearMissLinesOn", 69,
     [](MenuLive& v) {
         v.nearMissInstalled = true;
         v.nearMissLines = true;
     },
     "Near Miss Lines", "On"},
    {"WreckLinesNotInstalled", 70,
     [](MenuLive& v) {
         v.nearMissInstalled = true;  // the near-miss part in, the wreck part not
         v.wreckLines = true;
     },
     "Wreck Lines", "n/a"},
    {"WreckLinesOff", 70, [](MenuLive& v) { v.wreckLinesInstalled = true; }, "Wreck Lines", "Off"},
    // The traffic lines: "n/a" unless the site matched; a setting other than this run's says
    // when it takes effect.
    {"TrafficLinesNotAvailable", 71,
     [](MenuLive& v) {
         v.trafficLines = true;
         v.trafficLinesActive = true;
     },
     "Traffic Lines", "n/a"},
    {"TrafficLinesOn", 71,
     [](MenuLive& v) {
         // The setting equals the state this run started with, so there is no suffix. The two
         // cases with "(next launch)" below are the ones where trafficLines and trafficLinesActive
         // differ.
         v.trafficLinesAvailable = v.trafficLinesActive = v.trafficLines = true;
     },
     "Traffic Lines", "On"},
    {"TrafficLinesOff", 71, [](MenuLive& v) { v.trafficLinesAvailable = true; }, "Traffic Lines", "Off"},
    {"TrafficLinesOnAtTheNextLaunch", 71,
     [](MenuLive& v) {
         v.trafficLinesAvailable = true;
         v.trafficLines = true;
     },
     "Traffic Lines", "On (next launch)"},
    {"TrafficLinesOffAtTheNextLaunch", 71,
     [](MenuLive& v) {
         // trafficLines stays false while trafficLinesActive is true: the text shows the setting,
         // and the suffix tells that this run still behaves the other way.
         v.trafficLinesAvailable = true;
         v.trafficLinesActive = true;
     },
     "Traffic Lines", "Off (next launch)"},
    // The two music keeps: "n/a" while the music hook is not in, whatever the switch.
    {"RaceRewardLinesNotInstalled", 72, [](MenuLive& v) { v.raceCompleteLines = true; }, "Race Reward Lines", "n/a"},
    {"RaceRewardLinesOn", 72,
     [](MenuLive& v) {
         v.raceCompleteInstalled = true;
         v.raceCompleteLines = true;
     },
     "Race Reward Lines", "On"},
    {"RaceRewardLinesOff", 72, [](MenuLive& v) { v.raceCompleteInstalled = true; }, "Race Reward Lines", "Off"},
    {"AnsweringMachinesNotInstalled", 73, [](MenuLive& v) { v.answerMachine = true; }, "Answering Machines", "n/a"},
    {"AnsweringMachinesOn", 73,
     [](MenuLive& v) {
         v.phoneAnswerInstalled = true;
         v.answerMachine = true;
     },
     "Answering Machines", "On"},
    {"RaceMusicNotInstalled", 62, [](MenuLive& v) { v.raceMusicL1M7 = true; }, "Lanwicke Race Music", "n/a"},
    {"RaceMusicOn", 62,
     [](MenuLive& v) {
         v.raceMusicInstalled = true;
         v.raceMusicL1M7 = true;
     },
     "Lanwicke Race Music", "On"},
    {"RaceMusicVanilla", 62, [](MenuLive& v) { v.raceMusicInstalled = true; }, "Lanwicke Race Music", "Vanilla"},
    {"RoofMusicNotInstalled", 63, [](MenuLive& v) { v.raceMusicL7Scary = true; }, "Level 7 Roof Music", "n/a"},
    {"RoofMusicOn", 63,
     [](MenuLive& v) {
         v.raceMusicInstalled = true;
         v.raceMusicL7Scary = true;
     },
     "Level 7 Roof Music", "On"},
    {"RoofMusicVanillaBesideTheMissionsOn", 63,
     [](MenuLive& v) {
         // Rows 62 and 63 share the installed flag but each has its own switch. With only the
         // other row's switch on, this one must stay "Vanilla"; a mix-up of the two would show
         // "On".
         v.raceMusicInstalled = true;
         v.raceMusicL1M7 = true;
     },
     "Level 7 Roof Music", "Vanilla"},
    {"ContinuePromptNotInstalled", 49, [](MenuLive& v) { v.loadCont = true; }, "Continue Prompt", "n/a"},
    {"ContinuePromptOn", 49,
     [](MenuLive& v) {
         v.loadContInstalled = true;
         v.loadCont = true;
     },
     "Continue Prompt", "On"},
    {"ContinuePromptOff", 49, [](MenuLive& v) { v.loadContInstalled = true; }, "Continue Prompt", "Off"},
    {"AaNoDevice9", 110, nullptr, "Anti-Aliasing", "n/a"},
    {"AaLauncher", 110,
     [](MenuLive& v) {
         // The row needs this flag before it looks at the level, as AaNoDevice9 shows. Level -1
         // means that the launcher's own setting is kept.
         v.gameDevice9 = true;
         v.antiAliasing = -1;
     },
     "Anti-Aliasing", "Launcher"},
    {"AaFour", 110,
     [](MenuLive& v) {
         v.gameDevice9 = true;
         v.antiAliasing = 4;
     },
     "Anti-Aliasing", "4x"},
    {"AaOtherIsEight", 110,
     [](MenuLive& v) {
         v.gameDevice9 = true;
         // 6 is not a rung. The text shows it as 8x, whereas ListStep and AaRungOf treat it as the
         // first rung, so text and stepping disagree for such a value by design of these tests.
         v.antiAliasing = 6;
     },
     "Anti-Aliasing", "8x"},
    {"TransparencyAa", 78, [](MenuLive& v) { v.transparencyAa = true; }, "Transparency AA", "On"},
    {"ShockBlurOn", 13, [](MenuLive& v) { v.shockBlur = true; }, "Wasp Shock Blur", "On"},
    {"ShockBlurOff", 13, nullptr, "Wasp Shock Blur", "Off"},
    {"ColourGradeXbox", 44, [](MenuLive& v) { v.colourGrade = true; }, "Xbox Colour Grade", "Xbox"},
    {"ColourGradePc", 44, nullptr, "Xbox Colour Grade", "PC"},
    {"ConsoleReverbRunning", 52,
     [](MenuLive& v) {
         v.consoleReverb = true;
         // Setting on and reverb live gives a plain "On"; setting on alone adds "(next launch)".
         // The opposite mismatch, live but switched off, gives a plain "Off", unlike the Traffic
         // Lines row.
         v.eaxReverbLive = true;
     },
     "Console Reverb", "On"},
    {"ConsoleReverbNextLaunch", 52, [](MenuLive& v) { v.consoleReverb = true; }, "Console Reverb", "On (next launch)"},
    {"ConsoleReverbOff", 52, [](MenuLive& v) { v.eaxReverbLive = true; }, "Console Reverb", "Off"},
    {"DistantCutOuts", 84, [](MenuLive& v) { v.alphaMips = true; }, "Distant Cut-Outs *", "On"},
    {"DistantCutOutsOff", 84, nullptr, "Distant Cut-Outs *", "Vanilla"},
    {"BackdropSeams", 14, [](MenuLive& v) { v.seamBackdrop = true; }, "Backdrop Seams", "On"},
    {"CutOutEdgesOff", 15, [](MenuLive& v) { v.seamBackdrop = true; }, "Cut-Out Edges", "Vanilla"},
    {"TreeOverlap", 17, [](MenuLive& v) { v.billboardZ = true; }, "Tree Overlap", "On"},
    // Without entity or point pins there is no landmark to hold.
    {"LandmarkNoPins", 19, [](MenuLive& v) { v.landmarkHold = true; }, "Vaxel Mansion Pop-out", "n/a"},
    {"LandmarkArming", 19,
     [](MenuLive& v) {
         // landmarkHoldArmed is left false, which adds "(Arming)". The arming state matters only
         // while the switch is on: LandmarkOff is armed and still reads "Vanilla".
         v.hasLandmarkHold = v.landmarkHold = true;
     },
     "Vaxel Mansion Pop-out", "On (Arming)"},
    {"LandmarkHeld", 19,
     [](MenuLive& v) {
         v.hasLandmarkHold = v.landmarkHold = v.landmarkHoldArmed = true;
     },
     "Vaxel Mansion Pop-out", "On"},
    {"LandmarkOff", 19, [](MenuLive& v) { v.hasLandmarkHold = v.landmarkHoldArmed = true; }, "Vaxel Mansion Pop-out",
     "Vanilla"},
    {"IntroCameraNotInstalled", 50, [](MenuLive& v) { v.camCut = true; }, "Intro Camera Pans", "n/a"},
    {"IntroCameraOff", 50, [](MenuLive& v) { v.camCutInstalled = true; }, "Intro Camera Pans", "Vanilla"},
    {"IntroCamera", 50,
     [](MenuLive& v) {
         v.camCutInstalled = true;
         v.camCut = true;
     },
     "Intro Camera Pans", "On"},
    {"BuildingGlass", 16, [](MenuLive& v) { v.glassSort = true; }, "Building Glass", "On"},
    {"BuildingGlassOff", 16, nullptr, "Building Glass", "Vanilla"},
    {"BrakeLightHold", 18, [](MenuLive& v) { v.brakeLights = true; }, "Brake Light Hold", "On"},
    {"BrakeLightHoldOff", 18, nullptr, "Brake Light Hold", "Vanilla"},
    {"JunctionDoubleStopNotInstalled", 109, [](MenuLive& v) { v.junctionShortRoad = true; }, "Junction Double Stop",
     "n/a"},
    {"JunctionDoubleStopOff", 109, [](MenuLive& v) { v.junctionShortRoadInstalled = true; }, "Junction Double Stop",
     "Vanilla"},
    {"JunctionDoubleStop", 109,
     [](MenuLive& v) {
         v.junctionShortRoadInstalled = true;
         v.junctionShortRoad = true;
     },
     "Junction Double Stop", "On"},
    {"EffectTimingNotInstalled", 56, [](MenuLive& v) { v.particleTiming = true; }, "Effect Timing", "n/a"},
    {"EffectTimingOff", 56, [](MenuLive& v) { v.particleTimingInstalled = true; }, "Effect Timing", "Vanilla"},
    {"EffectTiming", 56,
     [](MenuLive& v) {
         v.particleTimingInstalled = true;
         v.particleTiming = true;
     },
     "Effect Timing", "On"},
    {"GlowSpeedNotInstalled", 54, [](MenuLive& v) { v.iconShadowFix = true; }, "Glow Speed", "n/a"},
    {"GlowSpeedOff", 54, [](MenuLive& v) { v.iconFixInstalled = true; }, "Glow Speed", "Vanilla"},
    {"GlowSpeed", 54,
     [](MenuLive& v) {
         v.iconFixInstalled = true;
         v.iconShadowFix = true;
     },
     "Glow Speed", "On"},
    {"EyeBlinksNotInstalled", 55, [](MenuLive& v) { v.blinkFix = true; }, "Eye Blinks", "n/a"},
    {"EyeBlinksOff", 55, [](MenuLive& v) { v.blinkFixInstalled = true; }, "Eye Blinks", "Vanilla"},
    {"EyeBlinks", 55,
     [](MenuLive& v) {
         v.blinkFixInstalled = true;
         v.blinkFix = true;
     },
     "Eye Blinks", "On"},
    {"NpcTiming", 58, [](MenuLive& v) { v.npcSync = true; }, "NPC Timing", "On"},
    {"NpcTimingOff", 58, nullptr, "NPC Timing", "Vanilla"},
    {"HudWidescreen", 2, [](MenuLive& v) { v.hudWidescreen = true; }, "HUD Widescreen", "On"},
    {"HudWidescreenOff", 2, nullptr, "HUD Widescreen", "Off"},
    {"StartupPromptAsk", 59, [](MenuLive& v) { v.startupPrompt = true; }, "Startup Prompt", "Ask"},
    {"StartupPromptOff", 59, nullptr, "Startup Prompt", "Off"},
    {"CameraFovVanilla", 28, [](MenuLive& v) { v.cameraFov = 1.0f; }, "Camera FOV", "Vanilla"},
    {"CameraFovConsole", 28,
     [](MenuLive& v) {
         // The console multiplier comes with its flag set and is shown by name. The degree cases
         // that follow fit 78 degrees times the multiplier, rounded: 1.1 gives 85.8 and so 86, 0.7
         // gives 54.6 and so 55, 1.35 gives 105.3 and so 105. \xB0 is the degree sign as a single
         // byte.
         v.cameraFov = 1.0634779f;
         v.cameraFovConsole = true;
     },
     "Camera FOV", "XBOX"},
    {"CameraFovDegrees", 28, [](MenuLive& v) { v.cameraFov = 1.1f; }, "Camera FOV", "86\xB0"},
    {"CameraFovNarrowest", 28, [](MenuLive& v) { v.cameraFov = 0.7f; }, "Camera FOV", "55\xB0"},
    {"CameraFovWidest", 28, [](MenuLive& v) { v.cameraFov = 1.35f; }, "Camera FOV", "105\xB0"},
    {"CameraDistanceVanilla", 29, [](MenuLive& v) { v.cameraDistance = 1.0f; }, "Camera Distance", "Vanilla"},
    {"CameraDistance", 29, [](MenuLive& v) { v.cameraDistance = 1.6f; }, "Camera Distance", "1.6x"},
    {"CameraHeightVanilla", 30, [](MenuLive& v) { v.cameraHeight = 1.0f; }, "Camera Height", "Vanilla"},
    {"CameraHeight", 30, [](MenuLive& v) { v.cameraHeight = 0.7f; }, "Camera Height", "0.7x"},
    // The roof fade's sub-fix did not go in: "n/a" whatever the flag says.
    {"SolidRoofNotInstalled", 75, [](MenuLive& v) { v.solidRoof = true; }, "Solid Car Roof", "n/a"},
    {"SolidRoofOff", 75, [](MenuLive& v) { v.rateFixInstalled = true; }, "Solid Car Roof", "Off"},
    {"SolidRoof", 75,
     [](MenuLive& v) {
         v.rateFixInstalled = true;
         v.solidRoof = true;
     },
     "Solid Car Roof", "On"},
    // Floating Interiors lives in the entity cost map's dispatch: "n/a" until its table exists.
    {"InteriorsWithoutEntCost", 57, [](MenuLive& v) { v.interiorHide = true; }, "Floating Interiors", "n/a"},
    {"InteriorsOn", 57,
     [](MenuLive& v) {
         v.entCostActive = true;
         v.interiorHide = true;
     },
     "Floating Interiors", "On"},
    {"InteriorsVanilla", 57, [](MenuLive& v) { v.entCostActive = true; }, "Floating Interiors", "Vanilla"},
    // The two sound switches: "n/a" while their hooks are not in, whatever the switch.
    {"BustedSoundNotInstalled", 66, [](MenuLive& v) { v.bustedSound = true; }, "Level 7 Busted Sound", "n/a"},
    {"BustedSoundOn", 66,
     [](MenuLive& v) {
         v.bustedSoundInstalled = true;
         v.bustedSound = true;
     },
     "Level 7 Busted Sound", "On"},
    {"BustedSoundVanillaBesideTheStompOn", 66,
     [](MenuLive& v) {
         // Both sounds are installed but only the stomp is switched on, so this row must take
         // neither the other's flag nor its off word: row 66 says "Vanilla" where row 65 says
         // "Off".
         v.bustedSoundInstalled = v.stompSoundInstalled = true;
         v.stompSound = true;
     },
     "Level 7 Busted Sound", "Vanilla"},
    {"StompSoundNotInstalled", 65, [](MenuLive& v) { v.stompSound = true; }, "Dovan's Stomp Sound", "n/a"},
    {"StompSoundOn", 65,
     [](MenuLive& v) {
         v.stompSoundInstalled = true;
         v.stompSound = true;
     },
     "Dovan's Stomp Sound", "On"},
    {"StompSoundOffBesideTheBustedOn", 65,
     [](MenuLive& v) {
         v.stompSoundInstalled = v.bustedSoundInstalled = true;
         v.bustedSound = true;
     },
     "Dovan's Stomp Sound", "Off"},
    // every row id is built: the ids either side of them have no row
    {"BelowTheIds", -1, nullptr, "", ""},
    {"AboveTheIds", 113, nullptr, "", ""},
};
// Names each test after its entry, such as Table/MenuTexts.AsTheRowSays/PhysicsOff, so a single
// case can be picked by filter.
INSTANTIATE_TEST_SUITE_P(Table, MenuTexts, testing::ValuesIn(kTexts),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(MenuTextsCut, EachTextIsCutToItsBufferAndTerminated)
{
    // Six bytes hold five characters and the terminator, so "Mod: All Features *" is cut to "Mod:
    // ". The value "On" fits in four and is not cut.
    char caption[6], value[4];
    // Filled with a letter first, so that a terminator left out shows up and is not hidden by a
    // zero that happened to be there.
    std::memset(caption, 'x', sizeof caption);
    std::memset(value, 'x', sizeof value);
    MenuRowTextFrom(Live(), 0, caption, sizeof caption, value, sizeof value);
    EXPECT_STREQ(caption, "Mod: ");
    EXPECT_STREQ(value, "On");
    EXPECT_STREQ(MenuRowDescription(112), "Go back.");
    EXPECT_STREQ(MenuRowDescription(98), "Traffic, pedestrians and props.");
    // An unknown row gives an empty string and not a null pointer; EXPECT_STREQ tells the two
    // apart.
    EXPECT_STREQ(MenuRowDescription(113), "");
}

TEST(CameraSteps, DistanceAndHeightByATenth)
{
    // Exact comparison where the result is 1, reached from both sides: 0.9f and 0.1f are not exact
    // in binary, and the text tests show "Vanilla" at 1.0f. The other steps allow the usual
    // rounding of EXPECT_FLOAT_EQ.
    EXPECT_EQ(StepCameraValue(0.9f, 1), 1.0f);
    EXPECT_EQ(StepCameraValue(1.1f, -1), 1.0f);
    EXPECT_FLOAT_EQ(StepCameraValue(1.0f, 1), 1.1f);
    EXPECT_FLOAT_EQ(StepCameraValue(1.5f, 1), 1.6f);
    EXPECT_FLOAT_EQ(StepCameraValue(0.8f, -1), 0.7f);
}

TEST(CameraSteps, FieldOfViewStopsAtTheConsoleValueAndAtOne)
{
    // Values move in steps of 0.05, except that this one takes the place of 1.05 between 1.0 and
    // 1.1: up from 1.0 stops here, the next step is 1.1, and the way down is the same. A value of
    // 1.05 still steps straight to 1.1, and 1.0005 counts as 1.
    const float c = 1.0634779f;
    struct Row {
        float in;
        int delta;
        float out;
    } rows[] = {
        {1.0f, 1, c},       {c, 1, 1.1f},        {1.1f, 1, 1.15f},   {1.1f, -1, c},     {c, -1, 1.0f},
        {1.0f, -1, 0.95f},  {0.95f, 1, 1.0f},    {1.3f, 1, 1.35f},   {1.05f, 1, 1.1f},  {1.0005f, 1, c},
        {1.2f, -1, 1.15f},  {0.75f, -1, 0.7f},
    };
    for (const Row& r : rows) EXPECT_FLOAT_EQ(StepCameraFov(r.in, r.delta, c), r.out) << r.in << " by " << r.delta;
    // The table compares with a rounding tolerance; this repeats the step up to 1 without one.
    EXPECT_EQ(StepCameraFov(0.95f, 1, c), 1.0f) << "exactly one";
}

// ---- reload notice

struct Rows {
    // The state the row texts are read from. Tests change it between two readings, as a player's
    // key press would.
    MenuLive live;
    // Static because TakeReloadNotice takes a plain function and a context pointer. The pointer
    // passed as self must be a Rows that outlives the call.
    static void Texts(int row, char* c, size_t cs, char* v, size_t vs, void* self)
    {
        MenuRowTextFrom(static_cast<Rows*>(self)->live, row, c, cs, v, vs);
    }
    std::string Value(int row)
    {
        char c[64], v[64];
        Texts(row, c, sizeof c, v, sizeof v, this);
        return v;
    }
};

// Changes a row the way the menu does: the text before, the change, then the memo.
void Change(Rows& rows, ReloadMemo& memo, int row, const std::function<void(MenuLive&)>& change)
{
    // Copied into a string before the change, because the text is worked out from the live values
    // and the old one is gone afterwards. The new text is a temporary that lives only until the
    // end of the RememberReloadRow statement.
    const std::string old = rows.Value(row);
    change(rows.live);
    RememberReloadRow(memo, row, old.c_str(), rows.Value(row).c_str());
}

// Five rows change, but the texture filter is not a reload row, so four are counted. The notice
// names three of them in the order they were changed.
TEST(MenuReloadNotice, FourChangedRowsNameThreeAndCountOneMore)
{
    Rows rows{Live()};
    ReloadMemo memo{};
    Change(rows, memo, 0, [](MenuLive& v) { v.masterOff = true; });
    Change(rows, memo, 11, [](MenuLive& v) { v.mipmaps = false; });
    Change(rows, memo, 32, [](MenuLive& v) { v.hdFonts = 0; });
    Change(rows, memo, 40, [](MenuLive& v) { v.artMask &= ~(1u << 5); });
    Change(rows, memo, 10, [](MenuLive& v) { v.textureFilterName = "Vanilla"; });  // takes effect at once
    const ReloadNotice n = TakeReloadNotice(memo, Rows::Texts, &rows);
    EXPECT_EQ(n.count, 4);
    EXPECT_STREQ(n.title, "4 Changes Need a Reload");
    // Names are the captions without their " *" mark, and row 0 also loses its "Mod: " prefix.
    EXPECT_STREQ(n.text, "All Features, Mip Maps, HD Fonts and 1 more.\nReload your save or change level to see them.");
    // Taken: the next close has nothing to say.
    EXPECT_EQ(TakeReloadNotice(memo, Rows::Texts, &rows).count, 0);

    // Rows past the third named are all counted.
    for (int bit : {0, 1, 2, 3, 4}) Change(rows, memo, RowOfArtBit(bit), [bit](MenuLive& v) { v.artMask ^= 1u << bit; });
    // Five rows changed, three named, so "2 more". The count of "more" is the total less the three
    // names, and the notice starts from an empty memo because the earlier call took its contents.
    EXPECT_STREQ(TakeReloadNotice(memo, Rows::Texts, &rows).text,
                 "Rotating Signs, Observatory Fence, Phone Booth Glass and 2 more.\nReload your save or change level to "
                 "see them.");
}

// A row is judged by its text against the one remembered at its first change, not by how often it
// was changed.
TEST(MenuReloadNotice, ARowChangedBackCountsNoneAndOneRowIsIt)
{
    Rows rows{Live()};
    ReloadMemo memo{};
    Change(rows, memo, 11, [](MenuLive& v) { v.mipmaps = false; });
    Change(rows, memo, 11, [](MenuLive& v) { v.mipmaps = true; });
    Change(rows, memo, 85, [](MenuLive& v) { v.hdMenuArt = 0; });
    Change(rows, memo, 85, [](MenuLive& v) { v.hdMenuArt = 1; });
    EXPECT_EQ(TakeReloadNotice(memo, Rows::Texts, &rows).count, 0);

    // Changed three times: the second change brings back the first text and drops the row, the
    // third makes it differ again. It is counted and named once, and the wording turns to the
    // singular in both title and text.
    Change(rows, memo, 79, [](MenuLive& v) { v.hdWorldIcons = 0; });
    Change(rows, memo, 79, [](MenuLive& v) { v.hdWorldIcons = 1; });
    Change(rows, memo, 79, [](MenuLive& v) { v.hdWorldIcons = 0; });
    const ReloadNotice n = TakeReloadNotice(memo, Rows::Texts, &rows);
    EXPECT_STREQ(n.title, "1 Change Needs a Reload");
    EXPECT_STREQ(n.text, "HD World Icons.\nReload your save or change level to see it.");
}

TEST(MenuRungs, AntiAliasingRungsAndTheirLevels)
{
    // Pairs of level and rung index. The rungs are -1, 0, 2, 4 and 8 in that order, and a level
    // outside them, such as 6 or 16, falls back to rung 0.
    const int kLevels[][2] = {{-1, 0}, {0, 1}, {2, 2}, {4, 3}, {8, 4}, {6, 0}, {16, 0}};
    for (const auto& l : kLevels) EXPECT_EQ(AaRungOf(l[0]), l[1]) << l[0];
    EXPECT_EQ(AaLevelOf(-1), -1);
    EXPECT_EQ(AaLevelOf(3), 4);
    // Index 5 is one past the last rung.
    EXPECT_EQ(AaLevelOf(5), 8) << "cut to the top rung";
}

// ---- voice lines

// The group's members as the rows give them: available or not, each with its default (the
// answering machines are the one off by default).
struct VoiceGroup {
    // The three values of a toggle are, in order, whether it is available, whether it is on, and
    // its default.
    VoiceLineToggle toggles[3];
    // The art mask. The group owns only bit 18 of it, the bit of the Mission Lines row.
    uint32_t mask;
    // The state last chosen by cycling, or -1 for none. It is needed because Default and All On
    // can set the very same toggles, and only this tells them apart.
    int remembered = -1;
    // Not const: asking for the state may also clear the remembered one when the toggles no longer
    // fit it.
    int State() { return VoiceLinesGroupState(toggles, 3, mask, &remembered); }
    // Writes the toggles and the remembered state in place but returns the mask, so the result has
    // to be stored back or the bit is lost.
    void Cycle(int delta) { mask = CycleVoiceLinesGroup(toggles, 3, mask, delta, &remembered); }
    bool Bit() const { return (mask >> 18) & 1u; }
};

// States are 0 for Default, 1 for All On, 2 for All Off and 3 for Custom. Cycling runs through the
// first three in either direction and never lands on Custom.
TEST(MenuVoiceLines, CycleGoesDefaultAllOnAllOffOverTheTogglesAndTheBit)
{
    // The third toggle is not available and stands off its default. It does not keep the group
    // from Default, yet it is switched along with the others in the steps below.
    VoiceGroup g{{{true, true, true}, {true, false, false}, {false, false, true}}, 0x1FFBFF};
    EXPECT_EQ(g.State(), 0) << "every available member at its default, the bit on";
    g.Cycle(+1);
    EXPECT_EQ(g.State(), 1);
    EXPECT_TRUE(g.toggles[0].on && g.toggles[1].on && g.toggles[2].on) << "every toggle set, available or not";
    EXPECT_TRUE(g.Bit());
    g.Cycle(+1);
    EXPECT_EQ(g.State(), 2);
    EXPECT_FALSE(g.toggles[0].on || g.toggles[1].on || g.toggles[2].on);
    EXPECT_FALSE(g.Bit());
    g.Cycle(+1);
    EXPECT_EQ(g.State(), 0);
    EXPECT_TRUE(g.toggles[0].on);
    EXPECT_FALSE(g.toggles[1].on) << "back to its own default";
    EXPECT_TRUE(g.toggles[2].on);
    g.Cycle(-1);
    EXPECT_EQ(g.State(), 2) << "Left from Default is All Off";
    g.Cycle(-1);
    EXPECT_EQ(g.State(), 1);
}

// Covers what happens when a single member is switched on its own row, behind the back of the
// group.
TEST(MenuVoiceLines, AMemberChangedElsewhereEndsTheRememberedStateAndCustomGoesToDefault)
{
    VoiceGroup g{{{true, true, true}, {true, true, true}, {true, true, true}}, 1u << 18};
    // Every toggle is on and on by default, so the values alone fit both Default and All On. The
    // remembered 1 decides for All On.
    g.remembered = 1;
    EXPECT_EQ(g.State(), 1);
    g.toggles[1].on = false;  // the row of one member switched on its own
    EXPECT_EQ(g.State(), 3) << "some on: Custom";
    EXPECT_EQ(g.remembered, -1);
    // Custom has no place in the cycle; the step from it goes to Default and puts the changed
    // member back.
    g.Cycle(+1);
    EXPECT_EQ(g.State(), 0);
    EXPECT_TRUE(g.toggles[1].on);
    // A member that is not available neither counts nor keeps the state from Default.
    VoiceGroup h{{{false, false, true}, {true, true, true}, {true, true, true}}, 1u << 18};
    EXPECT_EQ(h.State(), 0);
    // A mask of 0 switches the bit off. The two available toggles are on and at their defaults,
    // while the bit is neither, since its default is on.
    const VoiceLinesCount c = CountVoiceLines(h.toggles, 3, 0);
    EXPECT_EQ(c.available, 3) << "two toggles and the bit";
    EXPECT_EQ(c.on, 2);
    EXPECT_EQ(c.atDefault, 2);
}

TEST(MenuVoiceLines, WithNoVoiceFeatureTheBitStillCounts)
{
    VoiceGroup g{{{false, true, true}, {false, true, true}, {false, false, false}}, 0};
    EXPECT_EQ(g.State(), 2) << "never n/a: the bit is a member";
    // No toggles at all is a valid call: with a count of 0 a null list may be passed, and the bit
    // is counted alone.
    const VoiceLinesCount c = CountVoiceLines(nullptr, 0, 1u << 18);
    EXPECT_EQ(c.available, 1);
    EXPECT_EQ(c.on, 1);
}

// ---- view, sizes, hash

TEST(MenuScaleAndFit, ScaleIsHeightOver1080WithinItsBounds)
{
    EXPECT_FLOAT_EQ(MenuScale(1080), 1.0f);
    // 3240 / 1080 is exactly the upper bound of 3. 6000 would give about 5.6 and is held there,
    // 480 would give 0.44 and is raised to 0.6. A height of 0 gives 1, not the lower bound.
    EXPECT_FLOAT_EQ(MenuScale(3240), 3.0f);
    EXPECT_FLOAT_EQ(MenuScale(6000), 3.0f);
    EXPECT_FLOAT_EQ(MenuScale(480), 0.6f);
    EXPECT_FLOAT_EQ(MenuScale(0), 1.0f);
    MenuView v{};
    int w, h;
    // The width is 860 times the scale. The height depends on the rows of the view, which is empty
    // here, so it is not compared.
    MenuPanelSizeOf(v, 1.0f, w, h);
    EXPECT_EQ(w, 860);
    MenuPanelSizeOf(v, 3.0f, w, h);
    EXPECT_EQ(w, 2580);
    MenuPanelSizeOf(v, 0.6f, w, h);
    EXPECT_EQ(w, 516);
}

TEST(MenuScaleAndFit, RowsThatFitFromWorkedPanelHeights)
{
    // At scale 1 the dummy panel is 232 high and a row 38: (1015 - 232) / 38 = 20, at most 16.
    EXPECT_EQ(MenuRowsThatFitIn(1080, 1.0f), 16);
    // At 0.6: 141 and 23; (451 - 141) / 23 = 13.
    EXPECT_EQ(MenuRowsThatFitIn(480, 0.6f), 13);
    // (282 - 141) / 23 = 6; (188 - 141) / 23 = 2, at least 4.
    EXPECT_EQ(MenuRowsThatFitIn(300, 0.6f), 6);
    // The heights worked with are 94 percent of the window: 1080 gives 1015, 480 gives 451, 300
    // gives 282 and 200 gives 188.
    EXPECT_EQ(MenuRowsThatFitIn(200, 0.6f), 4);
    // An unknown window height of 0 gives the full 16 rows and not the minimum of 4.
    EXPECT_EQ(MenuRowsThatFitIn(0, 1.0f), 16);
}

TEST(MenuView, ScrollFollowsTheCursorByScreenPosition)
{
    struct Case {
        // scroll is the index of the first row shown and fit the number of rows there is room for,
        // so the rows in view are scroll to scroll + fit - 1.
        int cursor, scroll, count, fit, expected;
    };
    // The view moves no further than it must. Below the view the new scroll is cursor - fit + 1,
    // so cursor 9 with fit 6 gives 4. The largest scroll is count - fit, here 21 - 6 = 15, and it
    // is applied even when the cursor is already in view. When everything fits, an old scroll is
    // dropped to 0.
    const Case kCases[] = {
        {3, 0, 6, 16, 0},    // everything fits
        {5, 9, 6, 16, 0},
        {0, 3, 21, 6, 0},    // above the view: scrolls up to it
        {2, 3, 21, 6, 2},
        {8, 3, 21, 6, 3},    // the view's last row
        {9, 3, 21, 6, 4},    // at scroll + fit: it becomes the last row shown
        {20, 0, 21, 6, 15},  // wrapped to the end
        {20, 17, 21, 6, 15}, // never past count - fit
    };
    for (const Case& c : kCases)
        EXPECT_EQ(MenuScrollFor(c.cursor, c.scroll, c.count, c.fit), c.expected)
            << c.cursor << " " << c.scroll << " " << c.count << " " << c.fit;
}

TEST(MenuView, BuiltFromTheNavigationState)
{
    MenuNav nav{};
    nav.page = 10;  // nine rows
    // Back is the ninth row. With room for 6 the scroll becomes 8 - 6 + 1 = 3, and the cursor
    // stands at 8 - 3 = 5 within the view, on its last row.
    nav.cursor = 8;
    MenuView v;
    BuildMenuViewFrom(nav, Live(), 6, v);
    // Building the view also writes the new scroll back into the navigation state, so the next
    // build starts from it.
    EXPECT_EQ(nav.scroll, 3);
    EXPECT_EQ(v.visible, 6);
    EXPECT_EQ(v.selected, 5);
    EXPECT_TRUE(v.moreAbove);
    EXPECT_FALSE(v.moreBelow);
    // The view's rows count from the first one shown: index 5 here is index 8 on the page.
    EXPECT_STREQ(v.rows[5].caption, "\xAB Back");
    EXPECT_EQ(v.rows[5].kind, 2);
    EXPECT_STREQ(v.title, "Restored Music");
    EXPECT_STREQ(v.hint2, "Esc or Backspace back   ~ close");
    EXPECT_TRUE(v.reloadNote);  // Drama Music
    EXPECT_STREQ(v.description, "Go back.");

    nav = MenuNav{};
    nav.page = 1;
    MenuLive live = Live();
    live.pedsInstalled = false;
    // With room for 16 rows the pages tested from here on are shown whole, so a row's place in the
    // view equals its place on the page and IndexOn can be used for both.
    BuildMenuViewFrom(nav, live, 16, v);
    EXPECT_STREQ(v.hint2, "Esc or Backspace back   ~ close");
    // Level 2 of 0 to 4 gives 0.5. A slider of -1 means the row has none, as for a plain on/off
    // row like Mip Maps.
    EXPECT_FLOAT_EQ(v.rows[IndexOn(1, kRowPropDist)].slider, 0.5f);
    EXPECT_FLOAT_EQ(v.rows[IndexOn(1, kRowTextureFilter)].slider, 1.0f);
    // A bias of 0 is the middle of the range, which runs to both sides of vanilla.
    EXPECT_FLOAT_EQ(v.rows[IndexOn(1, kRowSharpness)].slider, 0.5f);
    EXPECT_FLOAT_EQ(v.rows[IndexOn(1, kRowMipmaps)].slider, -1.0f);
    EXPECT_TRUE(v.reloadNote);

    nav.page = 5;  // Traffic installed, at Enhanced; Ped Density not installed: greyed, no slider
    BuildMenuViewFrom(nav, live, 16, v);
    EXPECT_FALSE(v.rows[IndexOn(5, kRowTraffic)].unavailable);
    EXPECT_FLOAT_EQ(v.rows[IndexOn(5, kRowTraffic)].slider, 0.75f) << "the fourth of five choices";
    EXPECT_TRUE(v.rows[IndexOn(5, kRowPedDensity)].unavailable);
    EXPECT_FLOAT_EQ(v.rows[IndexOn(5, kRowPedDensity)].slider, -1.0f);
    EXPECT_FALSE(v.rows[IndexOn(5, 8)].unavailable);
    EXPECT_FLOAT_EQ(v.rows[IndexOn(5, 8)].slider, 1.0f) << "Vanilla+, the second of two tiers";
    // Difficulty is greyed because Live() leaves hardModeAvailable clear. An unavailable row keeps
    // its place on the page, so the rows after it do not move.
    EXPECT_TRUE(v.rows[IndexOn(5, kRowDifficulty)].unavailable);
    EXPECT_FLOAT_EQ(v.rows[IndexOn(5, 6)].slider, 2.0f / 3) << "Traffic Cars: the third of four choices";
    live.trafficInstalled = false;
    live.trafficVarietyInstalled = false;
    BuildMenuViewFrom(nav, live, 16, v);
    EXPECT_TRUE(v.rows[IndexOn(5, kRowTraffic)].unavailable);
    EXPECT_FLOAT_EQ(v.rows[IndexOn(5, kRowTraffic)].slider, -1.0f);
    EXPECT_TRUE(v.rows[IndexOn(5, 6)].unavailable);
    EXPECT_FLOAT_EQ(v.rows[IndexOn(5, 6)].slider, -1.0f);
    EXPECT_TRUE(v.reloadNote) << "Traffic Cars applies at the next level load";
    live.pedVarInstalled = false;
    BuildMenuViewFrom(nav, live, 16, v);
    EXPECT_TRUE(v.rows[IndexOn(5, 8)].unavailable);
    EXPECT_FLOAT_EQ(v.rows[IndexOn(5, 8)].slider, -1.0f);
    nav.page = 0;
    BuildMenuViewFrom(nav, live, 16, v);
    // The main page has no page to go back to, so its hint offers only closing.
    EXPECT_STREQ(v.hint2, "Esc, Backspace or ~ to close");
}

// The hash decides whether the panel has to be drawn again. Each check changes one input and puts
// it back before the next, so a failure points at that input alone.
TEST(MenuHash, ChangesWithWhatIsShownOnly)
{
    MenuNav nav{};
    nav.open = true;
    MenuLive live = Live();
    const uint32_t h = MenuRedrawHashFrom(nav, live, 16, 1.0f);
    EXPECT_EQ(MenuRedrawHashFrom(nav, live, 16, 1.0f), h);
    nav.scroll = 3;
    EXPECT_EQ(MenuRedrawHashFrom(nav, live, 16, 1.0f), h);  // follows from the cursor
    nav.scroll = 0;
    EXPECT_NE(MenuRedrawHashFrom(nav, live, 15, 1.0f), h);
    EXPECT_NE(MenuRedrawHashFrom(nav, live, 16, 1.2f), h) << "a larger window with as many rows";
    live.physicsMode = 1;  // a value text, no key pressed
    EXPECT_NE(MenuRedrawHashFrom(nav, live, 16, 1.0f), h);
    // Back to the baseline, so that the next difference can come only from the cursor.
    live = Live();
    nav.cursor = 1;
    EXPECT_NE(MenuRedrawHashFrom(nav, live, 16, 1.0f), h);
    nav.cursor = 0;
    nav.open = false;
    EXPECT_NE(MenuRedrawHashFrom(nav, live, 16, 1.0f), h);
    // FNV-1a of "a" from the basis.
    EXPECT_EQ(MenuHashText(kFnvBasis, "a"), 0xE40C292Cu);
    // The third argument limits the number of characters: one of "abc" is the same as "a" whole.
    EXPECT_EQ(MenuHashText(kFnvBasis, "abc", 1), 0xE40C292Cu);
}

TEST(MenuView, ASliderNeverReachesIntoTheCaption)
{
    struct Case {
        int width;
        float s;
        // left is where the slider starts, or -1 when there is no room for it between caption and
        // value.
        int valueWidth, captionWidth, left;
    };
    // The slider is placed from the right edge, taking off the margins, the value text and its own
    // width. It is kept only if it starts no further left than the caption's end plus its gap. A
    // value width of 502 gives 860 - 110 - 502 = 248, exactly that limit; 503 gives 247 and the
    // slider is dropped. The fixed distances grow with the scale, the text widths are given in
    // pixels already.
    const Case kCases[] = {
        {860, 1.0f, 100, 200, 650},   // 860 - 14 - 6 - 100 - 64 - 26
        {860, 1.0f, 502, 200, 248},   // just clear of the caption: 16 + 6 + 200 + 26
        {860, 1.0f, 503, 200, -1},    // one pixel more and it would touch it
        {860, 1.0f, 500, 300, -1},    // a long value text
        {1720, 2.0f, 100, 200, 1400}, // 1720 - 28 - 12 - 100 - 128 - 52
    };
    for (const Case& c : kCases)
        EXPECT_EQ(MenuSliderLeft(c.width, c.s, c.valueWidth, c.captionWidth), c.left)
            << c.width << " " << c.valueWidth << " " << c.captionWidth;
}

// ---- pixels

uint32_t Bgra(int r, int g, int b, int a)
{
    // Alpha goes in the top byte and blue in the lowest, which is B, G, R, A in memory on a
    // little-endian machine. The casts come before the shifts because 240 << 24 does not fit a
    // signed int. Each part must be 0 to 255, or it spills into its neighbour.
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

TEST(MenuAlpha, WorkedPixelsOfAPlainPanel)
{
    constexpr int kSize = 100;
    // Filled with the panel's colour at alpha 0, so every alpha value found afterwards was written
    // by the pass itself.
    std::vector<uint32_t> px(kSize * kSize, Bgra(22, 24, 32, 0));
    MenuAlphaPass(px.data(), kSize, kSize, 1.0f);
    struct Case {
        int x, y;
        // Colours are premultiplied by alpha: 22, 24 and 32 times 240 / 255 round to 21, 23 and
        // 30.
        uint32_t expected;
    };
    // The points run from the middle to a corner and across the rim. At the edge the alpha is 120,
    // half of 240, and further in the colour climbs from the dark rim to the panel's own. The last
    // two points check that the right and bottom edges match the top.
    const Case kCases[] = {
        {50, 50, Bgra(21, 23, 30, 240)},  // inside: 240/255 of the panel colour
        {0, 0, 0},                        // the corner is cut out
        {3, 3, 0},
        {50, 0, Bgra(4, 4, 6, 120)},      // the edge: half covered, the rim's colour
        {50, 3, Bgra(8, 8, 11, 240)},     // inside the rim
        {50, 4, Bgra(15, 16, 21, 240)},   // half way out of the rim
        {99, 50, Bgra(4, 4, 6, 120)},
        {50, 99, Bgra(4, 4, 6, 120)},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(px[c.y * kSize + c.x], c.expected) << c.x << "," << c.y << " got " << std::hex << px[c.y * kSize + c.x];
}

}  // namespace

namespace {

// The Traffic Cars row offers four car modes; a mode outside them shows as its nearest.
TEST(MenuTrafficCars, TheChoiceIsTheModesPlaceAmongVanillaVanillaPlusExperimentalAndExtreme)
{
    // Indexed by mode. Mode 3 shares the choice of mode 2, mode 4 is the last choice, and modes 5
    // to 11 are shown as choice 1.
    const int32_t choiceOf[12] = {0, 1, 2, 2, 3, 1, 1, 1, 1, 1, 1, 1};
    for (int32_t mode = 0; mode < 12; ++mode) EXPECT_EQ(TrafficCarsChoiceOfMode(mode), choiceOf[mode]) << mode;
    const struct {
        int32_t choice, mode;
    } modes[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {9, 4}};
    for (const auto& c : modes) EXPECT_EQ(TrafficCarsModeOfChoice(c.choice), c.mode) << c.choice;
    // Enter steps the choice round the four
    EXPECT_EQ(ListStep(3, true, 0, ListOf(4)), 0);
    EXPECT_EQ(ListStep(1, true, 0, ListOf(4)), 2);
    // the row stands after Traffic on the World page, a reload row
    const MenuPage& world = MenuPages[5];
    // Searched by id, so rows added above them on the page do not disturb the check.
    int traffic = -1, cars = -1;
    for (int i = 0; i < world.count; ++i) {
        if (world.rows[i] == 5) traffic = i;
        if (world.rows[i] == 6) cars = i;
    }
    // Needed before the next check: with Traffic missing, traffic would be -1 and a Traffic Cars
    // row at index 0 would still satisfy cars == traffic + 1.
    ASSERT_GE(traffic, 0);
    EXPECT_EQ(cars, traffic + 1);
    EXPECT_TRUE(IsReloadRow(6));
}

}  // namespace

// The booth cars' style steps through its three values and wraps both ways, from any value.
TEST(MenuSteps, TheBoothStyleWrapsBothWays)
{
    // Covers every pair of style and direction. Stepping down from 0 has to give 2, which a plain
    // % 3 would not do in C++, since -1 % 3 is -1.
    const struct {
        int32_t style;
        int delta;
        int32_t want;
    } kCases[] = {{0, 1, 1}, {1, 1, 2}, {2, 1, 0}, {0, -1, 2}, {2, -1, 1}, {1, -1, 0}};
    for (const auto& c : kCases) EXPECT_EQ(BoothStyleStep(c.style, c.delta), c.want) << c.style << " " << c.delta;
}
