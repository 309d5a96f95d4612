// The New Game difficulty prompt in the stand-in host with the real DLL, the stand-in launcher
// loaded and the companion mod ticked in its registry: the host's New Game question becomes the
// difficulty prompt, and the player's answer sets the difficulty the next mission script is
// read with. Every test of this binary holds the ctest lock on the launcher's registry keys.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"
#include "record_checks.h"

namespace {

constexpr char kTable[] = "[L1 m2]\nstage_time 1 15\n";
constexpr char kScript[] = "SelectMission m2\nAddStage\nAddStage\nSetStageTime 40\n";

struct Case {
    const char* name;
    int difficulty;    // at start
    bool inProgress;
    int answer;        // the index the player picks
    int prompt;        // what the box shows
    int answers;
    const char* chosen;     // the prompt's line
    const char* change;     // the "difficulty ->" line's word, or null
    bool newGame;
    const char* scripted;   // what SetStageTime hands the host afterwards
};

TEST(HardModePrompt, TheNewGameQuestionAsksForTheDifficulty)
{
    const Case cases[] = {
        {"no game in progress, Hard chosen", 0, false, 1, outside::kPromptNewGameDifficulty, 2, "HARD", "HARD", true,
         "SetStageTime|15"},
        {"a game in progress, the way back", 1, true, 2, outside::kPromptNewGameDifficultyInProgress, 3, "cancelled",
         nullptr, false, "SetStageTime|15"},
        {"a game in progress, Normal chosen", 1, true, 0, outside::kPromptNewGameDifficultyInProgress, 3, "Normal",
         "Normal", true, "SetStageTime|40"},
    };
    harness::LauncherRegistry registry;
    ASSERT_TRUE(registry.EnableModelsMod());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        ASSERT_TRUE(dir.CopyIn(outside::kHacksModule));
        ASSERT_TRUE(dir.CopyModelsModIn());
        CreateDirectoryA(dir.File("art").c_str(), nullptr);
        ASSERT_TRUE(dir.Write("art\\l1z1.p3d", "# the first zone of level 1\n"));
        ASSERT_TRUE(dir.Write("veltra_hard.txt", kTable));
        ASSERT_TRUE(dir.Write("script.txt", kScript));
        const std::string ini = "loose_data=1\n[gameplay]\ndifficulty=" + std::to_string(c.difficulty) + "\n";
        const std::string args = std::string("--frames 8 --level-at 1 --zone-load 1:art\\l1z1 --new-game 3 --answer 4:") +
                                 std::to_string(c.answer) + " --mission-script 6:script.txt" + (c.inProgress ? " --in-progress" : "");
        const game::Play p = game::Run(dir, ini, args);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        const auto models = rec::First(p.events, "models");
        ASSERT_TRUE(rec::HasFields(models, {"enabled"}));
        ASSERT_EQ(models->Get("enabled"), "1") << "the launcher applied the companion mod";

        EXPECT_TRUE(p.Logged("[hard] New Game asks for the difficulty (NORMAL / HARD)."));
        const auto prompts = p.Tagged("prompt");
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].Num("id"), static_cast<unsigned>(c.prompt));
        EXPECT_EQ(prompts[0].Num("answers"), static_cast<unsigned>(c.answers));
        char ids[32];
        snprintf(ids, sizeof ids, "%d,%d,%d", outside::kAnswerNormal, outside::kAnswerHard, outside::kAnswerBack);
        EXPECT_EQ(prompts[0].Get("ids"), ids);
        EXPECT_EQ(prompts[0].Get("flag"), "0");
        bool textFromTheMod = false;
        for (const auto& t : p.Tagged("models_text"))
            textFromTheMod = textFromTheMod || (t.Get("kind") == "prompt" && t.Num("id") == static_cast<unsigned>(c.prompt));
        EXPECT_TRUE(textFromTheMod) << "the companion mod carries the prompt's text";

        EXPECT_TRUE(p.Logged(std::string("[hard] New Game prompt: ") + c.chosen + "."));
        EXPECT_EQ(p.CountStarting("[hard] difficulty -> "), c.change ? 1 : 0);
        if (c.change) {
            EXPECT_TRUE(p.Logged(std::string("[hard] difficulty -> ") + c.change + " (applies from the next mission start)."));
        }
        const auto frontEnd = p.Tagged("frontend");
        ASSERT_EQ(frontEnd.size(), 2u);
        EXPECT_EQ(frontEnd[0].Get("msg"), "30") << "the player picks New Game";
        EXPECT_EQ(frontEnd[1].Get("msg"), "77");
        EXPECT_EQ(frontEnd[1].Get("a"), "5") << "the host hears the answer to its own question";
        EXPECT_EQ(frontEnd[1].Get("b"), c.newGame ? "1" : "0");
        EXPECT_EQ(p.Tagged("newgame").size(), c.newGame ? 1u : 0u);

        const auto commands = p.Tagged("command");
        ASSERT_EQ(commands.size(), 4u);
        EXPECT_EQ(commands[3].Get("args"), c.scripted);
        EXPECT_TRUE(p.Logged(std::string("[hard] session: ") + (std::string(c.scripted) == "SetStageTime|15" ? "1" : "0") +
                             " timer / follow / catch-up value(s) and 0 opponent car(s) retuned; difficulty prompt shown 1 "
                             "time(s)."));
        for (const auto& s : p.Tagged("frontend_sites")) {
            if (s.Get("stage") == "end") {
                EXPECT_EQ(s.Get("ask"), "9090") << "the host asks its question every time";
            }
        }
    }
}

// With the menu's master switch off ("Mod: All Features" to Off: the menu key, then Left on its
// first row) the game is vanilla: the New Game question is the host's own, and no answer to it
// sets a difficulty for the missions to be retuned with. The host's second answer is its "no".
TEST(HardModePrompt, WithAllFeaturesOffTheHostAsksItsOwnQuestion)
{
    harness::LauncherRegistry registry;
    ASSERT_TRUE(registry.EnableModelsMod());
    harness::GameDir dir;
    ASSERT_TRUE(dir.CopyIn(outside::kHacksModule));
    ASSERT_TRUE(dir.CopyModelsModIn());
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    ASSERT_TRUE(dir.Write("art\\l1z1.p3d", "# the first zone of level 1\n"));
    ASSERT_TRUE(dir.Write("veltra_hard.txt", kTable));
    ASSERT_TRUE(dir.Write("script.txt", kScript));
    constexpr int kMenuKey = 0x9A;  // a key no other test presses
    const std::string ini = "loose_data=1\n[gameplay]\ndifficulty=0\n[hotkeys]\nmenu=" + std::to_string(kMenuKey) + "\n";
    const std::string args =
        "--frames 10 --level-at 1 --zone-load 1:art\\l1z1 --in-progress --key-down " + std::to_string(kMenuKey) +
        "@2 --hold-key \"0x25@2=[master] whole mod -> OFF (full vanilla)\" --new-game 4 --answer 5:1 "
        "--mission-script 7:script.txt";
    const game::Play p = game::Run(dir, ini, args);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    const auto models = rec::First(p.events, "models");
    ASSERT_TRUE(rec::HasFields(models, {"enabled"}));
    ASSERT_EQ(models->Get("enabled"), "1") << "the launcher applied the companion mod";
    // Counted from the line's start: the DLL's quote of the command line holds the text too.
    ASSERT_EQ(p.CountStarting("[master] whole mod -> OFF (full vanilla)"), 1) << "the menu switched everything off";
    ASSERT_TRUE(p.Logged("[hard] New Game asks for the difficulty (NORMAL / HARD).")) << "the prompt is armed";

    const auto prompts = p.Tagged("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Num("id"), 5u) << "the host's own New Game question";
    EXPECT_EQ(prompts[0].Num("answers"), 2u);
    EXPECT_EQ(prompts[0].Get("ids").substr(0, 4), "1,0,") << "yes and no";
    EXPECT_EQ(prompts[0].Get("flag"), "1") << "the box starts on no, as the host set it";
    const auto frontEnd = p.Tagged("frontend");
    ASSERT_EQ(frontEnd.size(), 2u);
    EXPECT_EQ(frontEnd[1].Get("msg"), "77");
    EXPECT_EQ(frontEnd[1].Get("a"), "5");
    EXPECT_EQ(frontEnd[1].Get("b"), "0") << "the host hears its own no";
    EXPECT_TRUE(p.Tagged("newgame").empty());
    EXPECT_EQ(p.CountStarting("[hard] New Game prompt: "), 0);
    EXPECT_EQ(p.CountStarting("[hard] difficulty -> HARD"), 0);
    const auto commands = p.Tagged("command");
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[3].Get("args"), "SetStageTime|40") << "the mission as scripted";
    EXPECT_TRUE(p.Logged("[hard] session: 0 timer / follow / catch-up value(s) and 0 opponent car(s) retuned; difficulty "
                         "prompt shown 0 time(s)."));
}

}  // namespace
