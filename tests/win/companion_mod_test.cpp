// The companion mod "Veltra Models" in the stand-in game: its front-end texts are applied only
// while the launcher's Hacks.dll is loaded and the launcher's list of enabled mods names the
// mod, as the launcher applies what the player ticked. Runs in the binary that holds the lock
// on the launcher's registry keys.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "record.h"
#include "win_harness.h"

namespace {

struct Texts {
    std::vector<rec::Event> events;
    std::map<int, std::string> prompts, answers;
};

// The text after "text=", which may hold blanks.
std::string TextOf(const rec::Event& e)
{
    const size_t at = e.line.find(" text=");
    return at == std::string::npos ? std::string() : e.line.substr(at + 6);
}

Texts Play(bool launcher, const std::string& args = "")
{
    harness::GameDir dir(harness::GameDir::Files{.proxy = false, .videoLibrary = false});
    if (launcher) {
        EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
    }
    EXPECT_TRUE(dir.CopyModelsModIn());
    const auto run = dir.RunHost("--no-window --frames 4 " + args);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Texts t;
    t.events = rec::Parse(dir.HostRecord());
    for (const auto& e : rec::WithTag(t.events, "models_text"))
        (e.Get("kind") == "prompt" ? t.prompts : t.answers)[static_cast<int>(e.Num("id"))] = TextOf(e);
    return t;
}

// The mod's own file, as the build copied it: the texts it gives each id.
std::map<int, std::string> ModTexts(const char* kind)
{
    std::map<int, std::string> out;
    for (const auto& line : rec::Lines(harness::ReadFile(harness::BinDir() + "models\\frontend.txt"))) {
        char word[16];
        int id = 0, at = 0;
        if (sscanf(line.c_str(), "%15s %d %n", word, &id, &at) >= 2 && at > 0 && std::string(word) == kind)
            out[id] = line.substr(static_cast<size_t>(at));
    }
    return out;
}

TEST(CompanionMod, TheNewGamePromptTextsComeOnlyWithTheLauncherAndTheModTicked)
{
    harness::LauncherRegistry registry;
    const auto prompts = ModTexts("prompt");
    const auto answers = ModTexts("answer");
    ASSERT_EQ(prompts.size(), 2u);
    ASSERT_EQ(answers.size(), 3u);
    for (int id : {outside::kPromptNewGameDifficulty, outside::kPromptNewGameDifficultyInProgress})
        EXPECT_FALSE(prompts.at(id).empty()) << id;
    for (int id : {outside::kAnswerNormal, outside::kAnswerHard, outside::kAnswerBack})
        EXPECT_FALSE(answers.at(id).empty()) << id;

    {
        SCOPED_TRACE("the launcher, nothing ticked");
        const Texts t = Play(true);
        const auto models = rec::First(t.events, "models");
        ASSERT_TRUE(models);
        EXPECT_EQ(models->Get("enabled"), "0");
        EXPECT_TRUE(t.prompts.empty());
    }
    ASSERT_TRUE(registry.EnableModelsMod());
    {
        SCOPED_TRACE("the mod ticked, no launcher");
        const Texts t = Play(false);
        EXPECT_FALSE(rec::First(t.events, "launcher"));
        EXPECT_FALSE(rec::First(t.events, "models"));
        EXPECT_TRUE(t.prompts.empty());
    }
    {
        SCOPED_TRACE("the launcher and the mod ticked");
        const Texts t = Play(true);
        const auto models = rec::First(t.events, "models");
        ASSERT_TRUE(models);
        EXPECT_EQ(models->Get("enabled"), "1");
        EXPECT_EQ(models->Num("texts"), 5u);
        EXPECT_EQ(t.prompts, prompts);
        EXPECT_EQ(t.answers, answers);
    }
}

// A launcher that attaches at frame 3 applies the mod there: the texts arrive between that
// frame's start and the next.
TEST(CompanionMod, ALateLauncherAppliesTheModAtItsFrame)
{
    harness::LauncherRegistry registry;
    ASSERT_TRUE(registry.EnableModelsMod());
    const Texts t = Play(true, "--hacks-at 3");
    int frame = 0;
    std::vector<std::string> order;
    for (const auto& e : t.events) {
        if (e.tag == "frame") frame = static_cast<int>(e.Num("n"));
        if (e.tag == "launcher" || e.tag == "models") order.push_back(e.tag + "@" + std::to_string(frame));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"launcher@3", "models@3"}));
    EXPECT_EQ(t.prompts.size(), 2u);
}

}  // namespace
