// The menu button pictures in the stand-in game with the real DLL: the outside launcher's rebound
// menu buttons, read from its registry keys only while its Hacks.dll is loaded, become the face
// numbers of veltra.ini's pad_accept_button and pad_back_button, and a key already right is not
// written. Runs in the binary that holds the lock on the launcher's registry keys.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"
#include "win_harness.h"

namespace {

struct Case {
    const char* what;
    bool hacks;
    bool rebinding;  // the rebinding mod among the enabled ones, as a string
    long select, select2, back, back2;  // -2: not written
    const char* gameplay;               // the [gameplay] keys beside
    const char* accept;
    const char* backFace;
    const char* line;
};

std::string Key(const harness::GameDir& dir, const char* key)
{
    char buf[32];
    GetPrivateProfileStringA("gameplay", key, "(absent)", buf, sizeof buf, dir.File("veltra.ini").c_str());
    return buf;
}

TEST(PadPrompt, TheLaunchersButtonsBecomeTheIniKeys)
{
    const Case cases[] = {
        {"no Hacks.dll: the registry is not read", false, true, 18, -2, 19, -2, "", "0", "1",
         "[padprompt] menu Accept = launcher value 16 (face button 0), Back = 17 (face button 1); Rebindable Menu Gamepad "
         "Inputs not enabled (the game's own A / B); 2 ini key(s) updated. 0 A, 1 B, 2 X, 3 Y, -1 = another button (that "
         "prompt keeps the console's own picture)."},
        {"-1 then 18, Back 20", true, true, -1, 18, 20, -2, "", "2", "-1",
         "[padprompt] menu Accept = launcher value 18 (face button 2), Back = 20 (face button -1); Rebindable Menu Gamepad "
         "Inputs enabled; 2 ini key(s) updated. 0 A, 1 B, 2 X, 3 Y, -1 = another button (that prompt keeps the "
         "console's own picture)."},
        {"the rebinding mod not enabled", true, false, 19, -2, 18, -2, "", "0", "1", nullptr},
        {"Back missing, its second 16", true, true, 17, -2, -2, -2, "", "1", "1", nullptr},
        {"one key right already", true, true, 19, -2, -1, 16, "pad_accept_button=3\n", "3", "0",
         "[padprompt] menu Accept = launcher value 19 (face button 3), Back = 16 (face button 0); Rebindable Menu Gamepad "
         "Inputs enabled; 1 ini key(s) updated. 0 A, 1 B, 2 X, 3 Y, -1 = another button (that prompt keeps the "
         "console's own picture)."},
    };
    for (const Case& c : cases) {
        harness::LauncherRegistry registry;
        if (c.rebinding) {
            static const char kOn[] = "1";
            ASSERT_TRUE(registry.WriteEnabledMod(outside::kRebindableMenuInputsValue, REG_SZ, kOn, sizeof kOn));
        } else {
            ASSERT_TRUE(registry.EnableModelsMod());
        }
        const std::pair<const char*, long> buttons[] = {{outside::kButtonSelect, c.select},
                                                        {outside::kButtonSelect2, c.select2},
                                                        {outside::kButtonBack, c.back},
                                                        {outside::kButtonBack2, c.back2}};
        for (const auto& b : buttons) {
            if (b.second != -2) {
                ASSERT_TRUE(registry.WriteMenuButton(b.first, static_cast<unsigned long>(b.second)));
            }
        }
        harness::GameDir dir;
        if (c.hacks) {
            ASSERT_TRUE(dir.CopyIn(outside::kHacksModule));
        }
        const game::Play p = game::Run(dir, std::string("[gameplay]\n") + c.gameplay, "--frames 2");
        ASSERT_TRUE(p.Ended()) << c.what;
        EXPECT_EQ(Key(dir, "pad_accept_button"), c.accept) << c.what;
        EXPECT_EQ(Key(dir, "pad_back_button"), c.backFace) << c.what;
        EXPECT_EQ(p.CountStarting("[padprompt] "), 1) << c.what;
        if (c.line) {
            EXPECT_EQ(p.Count(c.line), 1) << c.what;
        }
    }
}

// Keys already holding the right numbers: the file is left byte for byte; with
// prompt_follow_buttons 0 nothing is read or written.
TEST(PadPrompt, NothingToChangeLeavesTheFileAsItWas)
{
    harness::LauncherRegistry registry;
    const struct {
        const char* gameplay;
        const char* line;
    } cases[] = {
        // A settings file without its [gameplay] section is not the shipped one: left as it is.
        {nullptr,
         "[padprompt] menu Accept = launcher value 16 (face button 0), Back = 17 (face button 1); Rebindable Menu Gamepad "
         "Inputs not enabled (the game's own A / B); 0 ini key(s) updated. 0 A, 1 B, 2 X, 3 Y, -1 = another button (that "
         "prompt keeps the console's own picture)."},
        {"pad_accept_button=0\npad_back_button=1\n",
         "[padprompt] menu Accept = launcher value 16 (face button 0), Back = 17 (face button 1); Rebindable Menu Gamepad "
         "Inputs not enabled (the game's own A / B); 0 ini key(s) updated. 0 A, 1 B, 2 X, 3 Y, -1 = another button (that "
         "prompt keeps the console's own picture)."},
        {"prompt_follow_buttons=0\n",
         "[padprompt] off ([gameplay] prompt_follow_buttons = 0): each console's own Accept / Back pictures."},
    };
    for (const auto& c : cases) {
        harness::GameDir dir;
        const std::string ini = c.gameplay ? std::string("[gameplay]\n") + c.gameplay : std::string();
        const game::Play p = game::Run(dir, ini, "--frames 2");
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(dir.Read("veltra.ini"), "[debug]\nlog=1\n" + ini + "\n" + harness::kNoDirect3DHooks) << ini;
        EXPECT_EQ(p.Count(c.line), 1) << ini;
    }
}

}  // namespace
