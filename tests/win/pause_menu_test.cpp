// The pause-menu rows in stand-in host sessions: with the companion mod's pages the pause menus
// hold their extra rows in table order and the Options screen its 33; without them every menu is
// retail's and the host's handlers see retail numbers; a host that differs anywhere the feature
// checks keeps the screen (or every screen) as the game built it. The oracle is the stand-in's
// record (its builds, the messages its handlers got, the sites' bytes) against this file's own
// copy of the tables. Every test of this binary holds the ctest lock on the launcher's registry.
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"
#include "record_checks.h"

namespace {

const char* const kSunday = "Continue,MissionSelect,LevelProgress,ViewCards,Options,Difficulty,AdvancedOptions,SaveGame,"
                            "QuitGame,ExitToSystem";
const char* const kSundayRetail = "Continue,MissionSelect,LevelProgress,ViewCards,Options,SaveGame,QuitGame,ExitToSystem";
const char* const kMission = "Continue,RestartMission,AbortMission,Options,AdvancedOptions,QuitGame,ExitToSystem";
const char* const kMissionRetail = "Continue,RestartMission,AbortMission,Options,QuitGame,ExitToSystem";
const char* const kOptionsRetail = "Display,Controller,Sound,Settings";
const char* const kOptions =
    "Display,Controller,Sound,Settings,AdvPhysics,AdvGraphics,AdvWorld,AdvContent,AdvCamera,PhysicsFix,DrawDistance,"
    "AntiAliasing,Traffic,Pedestrians,AdvFixes,RestoredAudio,ButtonType,HdHud,ContentMore,PhoneBooth,ProtoIcons,"
    "ProtoBriefs,AdvAutosave,CameraFov,CameraDist,CameraHeight,SolidRoof,WarnLine1,WarnLine2,WarnLine3,WarnLine4,"
    "WarnContinue,HardMode";

constexpr char kInstalledAll[] =
    "[pausemenu] installed: Options screen yes (4 -> 26 rows: the Physics / Graphics / World / Content / Camera list and "
    "their settings), pause menu yes (8 -> 9), mission pause menu yes (6 -> 7). Rows appear only with the Models mod's "
    "pages; a missing row is skipped and that menu is retail's.";

struct Session {
    game::Play play;
    std::vector<rec::Event> builds;
};

// A session in a folder of its own; with the mod, the launcher is there and the mod ticked.
Session Play(bool mod, const std::string& ini, const std::string& args)
{
    harness::LauncherRegistry registry;
    if (mod) {
        EXPECT_TRUE(registry.EnableModelsMod());
    }
    harness::GameDir dir;
    if (mod) {
        EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
        EXPECT_TRUE(dir.CopyModelsModIn());
    }
    Session s{game::Run(dir, ini, "--frames 6 " + args), {}};
    EXPECT_TRUE(rec::WaitedForTheDll(s.play.events));
    EXPECT_TRUE(s.play.Ended());
    s.builds = s.play.Tagged("pause_build");
    return s;
}

std::vector<std::string> Builds(const Session& s, const std::string& screen)
{
    std::vector<std::string> names;
    for (const rec::Event& e : s.builds)
        if (e.Get("screen") == screen) names.push_back(e.Get("names"));
    return names;
}

// The messages the screen's retail handler got, as "message:item".
std::vector<std::string> Messages(const Session& s, const std::string& screen)
{
    std::vector<std::string> got;
    for (const rec::Event& e : s.play.Tagged("pause_message"))
        if (e.Get("screen") == screen) got.push_back(e.Get("message") + ":" + e.Get("item"));
    return got;
}

std::string Sites(const Session& s, const char* when)
{
    for (const rec::Event& e : s.play.Tagged("pause_sites"))
        if (e.Get("when") == when) return e.line.substr(e.line.find(' ', e.line.find("when=")));
    return "";
}

std::string Site(const Session& s, const char* when, const std::string& name)
{
    for (const rec::Event& e : s.play.Tagged("pause_sites"))
        if (e.Get("when") == when) return e.Get(name);
    return "";
}

TEST(PauseMenuRows, WithTheModsPagesEveryMenuHoldsItsRowsInTableOrder)
{
    // Frame 2 the free-roaming pause (the Options screen made first, as the GUI makes it), frame 3
    // SaveGame chosen (visible 7, retail 5), frame 4 the mission pause, frame 5 its QuitGame
    // (visible 5, retail 4), frame 6 its AdvancedOptions (visible 4): the host opens Options (3).
    const Session s = Play(true, "", "--pause 2 --menu-choose 3:7 --pause-mission 4 --menu-choose 5:5 --menu-choose 6:4");
    EXPECT_TRUE(s.play.Logged(kInstalledAll));
    EXPECT_EQ(Builds(s, "PauseSunday"), std::vector<std::string>{kSunday});
    EXPECT_EQ(Builds(s, "PauseMission"), std::vector<std::string>{kMission});
    const std::vector<std::string> options = Builds(s, "PauseOptions");
    ASSERT_EQ(options.size(), 2u) << "made with the GUI, opened from the mission pause";
    EXPECT_EQ(options[0], kOptions);
    EXPECT_EQ(options[1], kOptions);
    for (const rec::Event& e : s.builds) EXPECT_EQ(e.Get("empty"), "0") << e.line;
    EXPECT_EQ(Messages(s, "PauseSunday"), (std::vector<std::string>{"74:5"}));
    EXPECT_EQ(Messages(s, "PauseMission"), (std::vector<std::string>{"74:4", "74:3"}));
    EXPECT_EQ(s.play.Tagged("options_open").size(), 1u);
    EXPECT_TRUE(s.play.Logged("[pausemenu] screens built: pause 1, mission pause 1, options 2; last build added 10 / 7 / "
                              "33 row(s) (of 10 / 7 / 33); 0 row(s) skipped as not on the page."));
    EXPECT_EQ(s.play.CountStarting("[pausemenu] Advanced Options opened 1 time(s) (0 more with no rows to show);"), 1);
}

TEST(PauseMenuRows, OneOfTwoRowsOnThePageKeepsTheHostsNumbers)
{
    // Difficulty missing: nine items, SaveGame the seventh (6) reaches the host as 5; the
    // AdvancedOptions row (5) opens the host's Options (4).
    const Session s = Play(true, "", "--page-missing Difficulty --pause 2 --menu-choose 3:6 --menu-choose 4:5");
    EXPECT_EQ(Builds(s, "PauseSunday"),
              std::vector<std::string>{"Continue,MissionSelect,LevelProgress,ViewCards,Options,AdvancedOptions,SaveGame,"
                                       "QuitGame,ExitToSystem"});
    EXPECT_EQ(Messages(s, "PauseSunday"), (std::vector<std::string>{"74:5", "74:4"}));
    EXPECT_EQ(s.play.Tagged("options_open").size(), 1u);
    EXPECT_EQ(s.play.CountStarting("[pausemenu] Advanced Options opened 1 time(s) (0 more with no rows to show);"), 1);
}

TEST(PauseMenuRows, WithoutTheModEveryMenuIsRetailsAndOptionsOpensItsOwnPage)
{
    const Session s = Play(false, "", "--pause 2 --menu-choose 3:5 --menu-choose 4:4 --pause-mission 5 --menu-choose 6:4");
    EXPECT_TRUE(s.play.Logged(kInstalledAll));
    EXPECT_EQ(Builds(s, "PauseSunday"), std::vector<std::string>{kSundayRetail});
    EXPECT_EQ(Builds(s, "PauseMission"), std::vector<std::string>{kMissionRetail});
    for (const std::string& b : Builds(s, "PauseOptions")) EXPECT_EQ(b, kOptionsRetail);
    for (const rec::Event& e : s.builds) EXPECT_EQ(e.Get("empty"), "0") << "the filter keeps every empty item out";
    // The host's own numbers: SaveGame 5, Options 4; in the mission menu QuitGame 4.
    EXPECT_EQ(Messages(s, "PauseSunday"), (std::vector<std::string>{"74:5", "74:4"}));
    EXPECT_EQ(Messages(s, "PauseMission"), (std::vector<std::string>{"74:4"}));
    EXPECT_EQ(s.play.Tagged("options_open").size(), 1u);
    EXPECT_TRUE(s.play.Logged("[pausemenu] screens built: pause 1, mission pause 1, options 2; last build added 8 / 6 / 4 "
                              "row(s) (of 10 / 7 / 33); 61 row(s) skipped as not on the page."));
    EXPECT_EQ(s.play.CountStarting("[pausemenu] Advanced Options opened 0 time(s) (0 more with no rows to show);"), 1);
}

TEST(PauseMenuRows, AnOptionsElementMissingOpensTheRetailPageAndCountsNoRows)
{
    const Session s = Play(true, "", "--page-missing HardMode --pause 2 --menu-choose 3:6");
    const std::vector<std::string> options = Builds(s, "PauseOptions");
    ASSERT_FALSE(options.empty());
    EXPECT_EQ(options.back(), std::string(kOptions).substr(0, std::string(kOptions).rfind(',')));
    EXPECT_EQ(Messages(s, "PauseSunday"), (std::vector<std::string>{"74:4"})) << "the host opens its Options";
    EXPECT_EQ(s.play.Tagged("options_open").size(), 1u);
    EXPECT_EQ(s.play.CountStarting("[pausemenu] Advanced Options opened 0 time(s) (1 more with no rows to show);"), 1);
}

TEST(PauseMenuRows, SwitchedOffOrHookedOffNoHostByteChanges)
{
    const struct {
        const char* ini;
        const char* line;  // nullptr: no [pausemenu] line at all
    } cases[] = {
        {"[gameplay]\npause_advanced=0\n", "[pausemenu] off ([gameplay] pause_advanced = 0): the pause menus are retail's."},
        {"hooks_off=PauseMenu\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        const Session s = Play(true, c.ini, "--pause 2 --menu-choose 3:4");
        if (c.line) {
            EXPECT_TRUE(s.play.Logged(c.line));
            EXPECT_EQ(s.play.CountStarting("[pausemenu]"), 1);
        } else {
            EXPECT_TRUE(s.play.Logged("[hooks] SKIPPED PauseMenu (hooks_off)"));
            EXPECT_EQ(s.play.CountStarting("[pausemenu]"), 0);
        }
        ASSERT_FALSE(Sites(s, "start").empty());
        EXPECT_EQ(Sites(s, "start"), Sites(s, "end"));
        EXPECT_EQ(Site(s, "end", "sunday_slot"), "A0954800");
        EXPECT_EQ(Builds(s, "PauseSunday"), std::vector<std::string>{kSundayRetail});
        EXPECT_EQ(Messages(s, "PauseSunday"), (std::vector<std::string>{"74:4"}));
    }
}

// The sites of each screen as the record names them.
const char* const kScreenSites[3][5] = {
    {"sunday_capacity", "sunday_start", "sunday_end", "sunday_call", "sunday_slot"},
    {"mission_capacity", "mission_start", "mission_end", "mission_call", "mission_slot"},
    {"options_capacity", "options_start", "options_end", "options_call", "options_slot"},
};

TEST(PauseMenuRows, HostBytesThatDifferLeaveTheirScreenOrEveryScreenRetail)
{
    const struct {
        const char* what;
        const char* bytes;  // --host-bytes ADDR:HEX, one for each; the first names the reason
        const char* line;
        bool patched[3];  // Sunday, Mission, Options at the end
        bool pause;       // the changed byte leaves the host's own build working: both menus built
    } cases[] = {
        {"AddMenuItem's entry", "469454:10",
         "[pausemenu] NOT installed: CGuiMenu::AddMenuItem does not match retail. The pause menus are retail's.",
         {false, false, false}, true},
        {"AddMenuItem's return", "4695D7:C3",
         "[pausemenu] NOT installed: CGuiMenu::AddMenuItem does not match retail. The pause menus are retail's.",
         {false, false, false}, false},
        {"the menu's handler slot", "610C0C:00",
         "[pausemenu] NOT installed: CGuiMenu::HandleMessage does not match retail. The pause menus are retail's.",
         {false, false, false}, true},
        {"the menu's handler code", "469316:90",
         "[pausemenu] NOT installed: CGuiMenu::HandleMessage does not match retail. The pause menus are retail's.",
         {false, false, false}, true},
        {"SetItemValueIndex's slot", "610BC4:00",
         "[pausemenu] NOT installed: GuiMenuItemText::SetItemValueIndex does not match retail. The pause menus are "
         "retail's.",
         {false, false, false}, true},
        {"SetItemValueIndex's code", "46A585:90",
         "[pausemenu] NOT installed: GuiMenuItemText::SetItemValueIndex does not match retail. The pause menus are "
         "retail's.",
         {false, false, false}, true},
        {"a SetVisible slot", "5F4EAC:00",
         "[pausemenu] NOT installed: front-end SetVisible slots does not match retail. The pause menus are retail's.",
         {false, false, false}, true},
        // Per screen, each reason in its order, with the sites checked after it changed too (those
    // a session can keep running with); the other screens are patched.
        {"Sunday's capacity", "4894CB:09 60E178:00 4895A9:90",
         "[pausemenu] PauseSunday NOT patched: menu capacity (mov edi) does not match retail. That pause menu stays "
         "retail's.",
         {false, true, true}, true},
        {"Sunday's table start", "489508:00 48954F:00 489545:E9 60E178:00",
         "[pausemenu] PauseSunday NOT patched: name table start (mov esi) does not match retail. That pause menu stays "
         "retail's.",
         {false, true, true}, false},
        {"Sunday's table end", "48954F:00 489545:E9 4895A9:90",
         "[pausemenu] PauseSunday NOT patched: name table end (cmp esi) does not match retail. That pause menu stays "
         "retail's.",
         {false, true, true}, false},
        {"another mod's jump at Sunday's call", "489545:E9 60E178:00",
         "[pausemenu] PauseSunday NOT patched: AddMenuItem call does not match retail. That pause menu stays retail's.",
         {false, true, true}, false},
        {"Sunday's handler slot", "60E178:00 4895A9:90",
         "[pausemenu] PauseSunday NOT patched: HandleMessage vtable slot does not match retail. That pause menu stays "
         "retail's.",
         {false, true, true}, true},
        {"Sunday's handler code", "4895A9:90",
         "[pausemenu] PauseSunday NOT patched: HandleMessage code does not match retail. That pause menu stays "
         "retail's.",
         {false, true, true}, true},
        {"the mission menu's call", "488605:E9",
         "[pausemenu] PauseMission NOT patched: AddMenuItem call does not match retail. That pause menu stays "
         "retail's.",
         {true, false, true}, false},
        {"the mission menu's handler code", "488667:83",
         "[pausemenu] PauseMission NOT patched: HandleMessage code does not match retail. That pause menu stays "
         "retail's.",
         {true, false, true}, true},
        // The Options screen failing stops everything.
        {"Options' capacity", "488912:05 60E290:00",
         "[pausemenu] NOT installed: PauseOptions menu capacity (mov edi) does not match retail (the screen the new "
         "rows live on). The pause menus are retail's.",
         {false, false, false}, true},
        {"Options' handler slot", "60E290:00",
         "[pausemenu] NOT installed: PauseOptions HandleMessage vtable slot does not match retail (the screen the new "
         "rows live on). The pause menus are retail's.",
         {false, false, false}, true},
        {"Options' InitIntro slot", "60E29C:00 488BBC:90",
         "[pausemenu] NOT installed: PauseOptions InitIntro vtable slot does not match retail (the screen the new rows "
         "live on). The pause menus are retail's.",
         {false, false, false}, false},
        {"Options' InitIntro code", "488BBC:90",
         "[pausemenu] NOT installed: PauseOptions InitIntro code does not match retail (the screen the new rows live "
         "on). The pause menus are retail's.",
         {false, false, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string changes, change;
        for (std::istringstream bytes(c.bytes); bytes >> change;) changes += " --host-bytes " + change;
        const Session s = Play(true, "", std::string(c.pause ? "--pause 2 --pause-mission 3" : "--menu-back 2") + changes);
        EXPECT_TRUE(s.play.Logged(c.line));
        EXPECT_EQ(s.play.CountStarting("[pausemenu] installed:"), c.patched[2] ? 1 : 0);
        for (int screen = 0; screen < 3; ++screen) {
            for (const char* site : kScreenSites[screen]) {
                EXPECT_EQ(Site(s, "end", site) != Site(s, "start", site), c.patched[screen]) << site;
            }
        }
        // What a player sees: a retail screen builds its retail items from its own table.
        if (!c.pause) continue;
        EXPECT_EQ(Builds(s, "PauseSunday"), std::vector<std::string>{c.patched[0] ? kSunday : kSundayRetail});
        EXPECT_EQ(Builds(s, "PauseMission"), std::vector<std::string>{c.patched[1] ? kMission : kMissionRetail});
    }
}

}  // namespace
