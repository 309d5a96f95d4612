// The Advanced Options pages in stand-in host sessions with the Models mod's pages: what each page
// shows of the Options screen's 33 items, the choices read from the values this file writes into
// veltra.ini, a change going through the option queue to the live value and the file, the way
// back through the pages and the warning page. The oracle is the stand-in's record (after every
// frame each Options item: its flags, whether its caption and value parts were told to show, its
// choice count and the choice shown; the selection) against this file's own copy of the row
// table. A key press the DLL's polling reads down and then up stands for one whole pass of the
// service thread, whose menu pump applies what the pages queued. Every test of this binary holds
// the ctest lock on the launcher's registry.
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"
#include "record_checks.h"

namespace {

constexpr int kRows = 33;
// The rows in the screen's order, and the page each belongs to: 0 the game's own, 1 the list of
// categories, 2 Physics, 3 Graphics, 4 World, 5 Content, 6 Camera, 7 Content's More, 8 the
// warning, 9 Hard mode.
const char* const kNames[kRows] = {
    "Display",     "Controller",  "Sound",        "Settings",   "AdvPhysics",   "AdvGraphics", "AdvWorld",
    "AdvContent",  "AdvCamera",   "PhysicsFix",   "DrawDistance", "AntiAliasing", "Traffic",   "Pedestrians",
    "AdvFixes",    "RestoredAudio", "ButtonType", "HdHud",      "ContentMore",  "PhoneBooth",  "ProtoIcons",
    "ProtoBriefs", "AdvAutosave", "CameraFov",    "CameraDist", "CameraHeight", "SolidRoof",   "WarnLine1",
    "WarnLine2",   "WarnLine3",   "WarnLine4",    "WarnContinue", "HardMode"};
constexpr int kPageOf[kRows] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 3, 4, 4, 5, 5, 5,
                                5, 5, 7, 7, 7, 7, 6, 6, 6, 6, 8, 8, 8, 8, 8, 9};
constexpr int kList = 1, kGraphics = 3, kWorld = 4, kWarning = 8, kHard = 9;
constexpr int kAntiAliasing = 11, kPedestrians = 13, kCameraDist = 24, kCameraHeight = 25, kWarnContinue = 31,
              kHardMode = 32;
// The visible number of the pause menu's rows with the mod's pages (Difficulty 5, AdvancedOptions 6).
constexpr int kPauseDifficulty = 5, kPauseAdvanced = 6;
// A key the service thread reads every pass and acts on only with its own menu open.
constexpr char kPassKey[] = "0x26";

// One Options item as the record shows it after a frame.
struct Shown {
    std::string name;
    unsigned flags = 0;
    int caption = -1, value = -1;  // 1 shown, 0 hidden, -1 never told
    int count = 0, choice = -1;
};
struct Screen {
    bool found = false;
    int selection = -1;
    std::vector<Shown> items;
};

struct Session {
    game::Play play;
    std::string ini;  // veltra.ini after the session
};

Session Play(const std::string& ini, const std::string& args)
{
    harness::LauncherRegistry registry;
    EXPECT_TRUE(registry.EnableModelsMod());
    harness::GameDir dir;
    EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
    EXPECT_TRUE(dir.CopyModelsModIn());
    Session s{game::Run(dir, ini, args), ""};
    EXPECT_TRUE(rec::WaitedForTheDll(s.play.events));
    EXPECT_TRUE(s.play.Ended());
    s.ini = dir.Read("veltra.ini");
    return s;
}

std::string PassAt(int frame)
{
    return std::string(" --press-key ") + kPassKey + "@" + std::to_string(frame) + ":1 ";
}

Screen After(const Session& s, int frame)
{
    Screen out;
    for (const rec::Event& e : s.play.Tagged("options_items")) {
        if (e.Get("frame") != std::to_string(frame)) continue;
        out.found = true;
        out.selection = static_cast<int>(e.Num("selection"));
        std::istringstream all(e.Get("items"));
        for (std::string one; std::getline(all, one, ',');) {
            Shown it;
            std::istringstream f(one);
            std::string part;
            std::getline(f, it.name, '/');
            std::getline(f, part, '/');
            it.flags = static_cast<unsigned>(std::stoul(part));
            std::getline(f, part, '/');
            it.caption = std::stoi(part);
            std::getline(f, part, '/');
            it.value = std::stoi(part);
            std::getline(f, part, '/');
            it.count = std::stoi(part);
            std::getline(f, part, '/');
            it.choice = std::stoi(part);
            out.items.push_back(it);
        }
    }
    return out;
}

// A row the page makes selectable: every row of it but the warning's lines before Continue.
bool Selectable(int page, int row)
{
    return kPageOf[row] == page && !(page == kWarning && row != kWarnContinue);
}

// The page `page` is what the screen shows: its rows' captions (and value parts) shown and
// selectable, every other row's hidden and not selectable, the row `selected` selected.
void ExpectPage(const Screen& screen, int page, int selected, const std::string& when)
{
    ASSERT_TRUE(screen.found) << when;
    ASSERT_EQ(screen.items.size(), static_cast<size_t>(kRows)) << when;
    for (int j = 0; j < kRows; ++j) {
        const Shown& it = screen.items[j];
        EXPECT_EQ(it.name, kNames[j]) << when;
        const int on = kPageOf[j] == page ? 1 : 0;
        EXPECT_EQ(it.caption, on) << when << ": " << it.name;
        EXPECT_EQ(it.value, it.count > 0 ? on : -1) << when << ": " << it.name;
        EXPECT_EQ((it.flags & 1) != 0, Selectable(page, j)) << when << ": " << it.name;
    }
    EXPECT_EQ(screen.selection, selected) << when;
}

// The first row of a page: where a page opened from its parent puts the selection.
int FirstRow(int page)
{
    for (int j = 0; j < kRows; ++j)
        if (Selectable(page, j)) return j;
    return -1;
}

std::string IniValue(const std::string& ini, const std::string& key)
{
    std::istringstream lines(ini);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key + "=", 0) == 0) found = line.substr(key.size() + 1);
    }
    return found;
}

// The AdvancedOptions row opens the list with exactly the five categories; each category then
// shows its rows only, with the choices of the file's values; Back from the last one returns to
// the list on that category.
TEST(OptionsPages, TheListAndEachCategoryShowTheirRowsWithTheFilesValues)
{
    // Before frame 3 AdvancedOptions; then each category (rows 4 to 8) chosen and left by Back.
    std::string args = "--frames 13 --pause 2 --menu-choose 3:" + std::to_string(kPauseAdvanced);
    for (int c = 0; c < 5; ++c)
        args += " --menu-choose " + std::to_string(4 + 2 * c) + ":" + std::to_string(4 + c) + " --menu-back " +
                std::to_string(5 + 2 * c);
    const Session s = Play("[gfx]\nanti_aliasing=4\n[camera]\ndistance=1.3\nheight=0.8\n", args);
    ExpectPage(After(s, 3), kList, 4, "the list");
    for (int c = 0; c < 5; ++c) {
        const int category = 4 + c;
        ExpectPage(After(s, 4 + 2 * c), category - 2, FirstRow(category - 2), std::string("category ") + kNames[category]);
        ExpectPage(After(s, 5 + 2 * c), kList, category, std::string("back from ") + kNames[category]);
    }
    const Screen graphics = After(s, 6), camera = After(s, 12);
    ASSERT_EQ(graphics.items.size(), static_cast<size_t>(kRows));
    ASSERT_EQ(camera.items.size(), static_cast<size_t>(kRows));
    // Anti-aliasing 4 is the third of 0, 2, 4, 8 (the page's fifth entry cut away: the reading
    // matches one); distance 1.3 is 0.7 + 0.1 x 6, height 0.8 is 0.7 + 0.1 x 1.
    EXPECT_EQ(graphics.items[kAntiAliasing].choice, 2);
    EXPECT_EQ(graphics.items[kAntiAliasing].count, 4);
    EXPECT_EQ(camera.items[kCameraDist].choice, 6);
    EXPECT_EQ(camera.items[kCameraDist].count, 10);
    EXPECT_EQ(camera.items[kCameraHeight].choice, 1);
    EXPECT_EQ(camera.items[kCameraHeight].count, 9);
}

// AntiAliasing changed to its fourth entry: after one pass of the menu pump the live setting is 8
// (the Graphics page shows it again) and the file holds it.
TEST(OptionsPages, AChangeReachesTheLiveSettingAfterOnePumpPassAndTheFile)
{
    const std::string args = "--frames 8 --pause 2 --menu-choose 3:" + std::to_string(kPauseAdvanced) + PassAt(3) +
                             "--menu-choose 4:5 --menu-change 5:11:3" + PassAt(6) + "--menu-back 7 --menu-choose 8:5" +
                             " --until ini:gfx:anti_aliasing=8";
    const Session s = Play("[gfx]\nanti_aliasing=4\n", args);
    const Screen before = After(s, 4), again = After(s, 8);
    ExpectPage(again, kGraphics, 10, "Graphics again");
    ASSERT_EQ(before.items.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(before.items[kAntiAliasing].choice, 2);
    EXPECT_EQ(again.items[kAntiAliasing].choice, 3) << "the live value read back: 8";
    EXPECT_EQ(again.items[kAntiAliasing].count, 4);
    EXPECT_EQ(IniValue(s.ini, "anti_aliasing"), "8");
}

// The extra entry of a row whose reading matches none (anti-aliasing -1, the launcher's own) is
// shown, and choosing it queues nothing: the live setting stays, and so does the file.
TEST(OptionsPages, TheExtraEntryChosenQueuesNothing)
{
    const std::string args = "--frames 8 --pause 2 --menu-choose 3:" + std::to_string(kPauseAdvanced) + PassAt(3) +
                             "--menu-choose 4:5 --menu-change 5:11:4" + PassAt(6) + "--menu-back 7 --menu-choose 8:5";
    const Session s = Play("[gfx]\nanti_aliasing=-1\n", args);
    for (int frame : {4, 8}) {
        const Screen g = After(s, frame);
        ASSERT_EQ(g.items.size(), static_cast<size_t>(kRows)) << frame;
        EXPECT_EQ(g.items[kAntiAliasing].count, 5) << frame << ": the four and the entry for none";
        EXPECT_EQ(g.items[kAntiAliasing].choice, 4) << frame;
    }
    EXPECT_EQ(IniValue(s.ini, "anti_aliasing"), "-1");
}

// The pedestrians row changed, then Back from World and Back from the list: a change of the
// variety tier shows the warning page with Continue selected, and Continue leaves the screen
// through the host's Back; a change of the density alone leaves at once.
TEST(OptionsPages, TheWarningPageOnlyForAChangeTheLevelLoadTakes)
{
    const struct {
        const char* name;
        int from, to;  // the row's choices: (level, tier) 0 (0, 0), 1 (1, 1), 2 (2, 1); the game
                       // starts at Vanilla+ with the Vanilla+ tier
        bool warns;
    } kCases[] = {
        {"variety", 1, 0, true},
        {"density", 1, 2, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string args = "--frames 9 --pause 2 --menu-choose 3:" + std::to_string(kPauseAdvanced) + PassAt(3) +
                                 "--menu-choose 4:6 --menu-change 5:13:" + std::to_string(c.to) + PassAt(6) +
                                 "--menu-back 7 --menu-back 8 --menu-choose 9:" + std::to_string(kWarnContinue);
        const Session s = Play("", args);
        const Screen world = After(s, 4);
        ASSERT_EQ(world.items.size(), static_cast<size_t>(kRows));
        EXPECT_EQ(world.items[kPedestrians].choice, c.from);
        ExpectPage(After(s, 7), kList, 6, "back from World");
        std::vector<std::string> optionsMessages;
        for (const rec::Event& e : s.play.Tagged("pause_message"))
            if (e.Get("screen") == "PauseOptions") optionsMessages.push_back(e.Get("message"));
        // The change goes on to the host; the Backs within the pages do not; the one that leaves
        // does (Continue's, as a Back).
        EXPECT_EQ(optionsMessages, (std::vector<std::string>{"73", "12"}));
        EXPECT_EQ(s.play.Tagged("options_close").size(), 1u);
        if (c.warns) {
            ExpectPage(After(s, 8), kWarning, kWarnContinue, "the warning");
            EXPECT_FALSE(After(s, 9).found) << "Continue leaves";
        } else {
            EXPECT_FALSE(After(s, 8).found) << "left at once";
        }
    }
}

// The pause menu's Difficulty opens the Hard mode page with the file's difficulty; Back closes
// the screen.
TEST(OptionsPages, DifficultyOpensTheHardModePageAndBackCloses)
{
    const std::string args = "--frames 4 --pause 2 --menu-choose 3:" + std::to_string(kPauseDifficulty) + " --menu-back 4";
    const Session s = Play("[gameplay]\ndifficulty=1\n", args);
    const Screen hard = After(s, 3);
    ExpectPage(hard, kHard, kHardMode, "the Hard mode page");
    ASSERT_EQ(hard.items.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(hard.items[kHardMode].choice, 1);
    EXPECT_EQ(hard.items[kHardMode].count, 2);
    EXPECT_EQ(s.play.Tagged("options_close").size(), 1u);
    EXPECT_FALSE(After(s, 4).found);
}

// A part of another class anywhere on the screen: the screen is left as the game built it (no
// row hidden, none told anything), and the warning is logged once however often it is entered.
TEST(OptionsPages, APartOfTheWrongClassLeavesEveryRowAndWarnsOnce)
{
    const std::string args =
        "--frames 6 --page-bad-part 20 --pause 2 --menu-choose 3:" + std::to_string(kPauseAdvanced) +
        " --menu-back 4 --menu-choose 5:" + std::to_string(kPauseAdvanced);
    const Session s = Play("", args);
    for (int frame : {3, 5}) {
        const Screen screen = After(s, frame);
        ASSERT_EQ(screen.items.size(), static_cast<size_t>(kRows)) << frame;
        for (const Shown& it : screen.items) {
            EXPECT_EQ(it.flags & 1, 1u) << frame << ": " << it.name;
            EXPECT_EQ(it.caption, -1) << frame << ": " << it.name;
            EXPECT_EQ(it.value, -1) << frame << ": " << it.name;
        }
    }
    EXPECT_EQ(s.play.Tagged("options_open").size(), 2u);
    EXPECT_EQ(s.play.Count("[pausemenu] WARNING: the Options screen has the extra rows but is not laid out as expected "
                           "- left as the game built it (rows not hidden)."),
              1);
}

}  // namespace
