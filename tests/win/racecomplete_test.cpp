// The race-complete conversation in the stand-in game with the real DLL: the player wins a street
// race (--race-win), the host raises the victory line (240) at the finish and starts the reward
// screen, whose Continue the record follows frame by frame ("race_screen"); the coordinator plays
// the conversations the scenario gives lines to, and the record keeps every call of its
// HandleEvent ("dialog") and every conversation record with the mission index it saw then
// ("dialog_record").
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialogue_keys.h"
#include "game_session.h"

namespace {

using dialog_keys::Hash64;
using dialog_keys::Hex16;
using dialog_keys::Hex8;
using dialog_keys::Key;

// The frames of the host's calls of HandleEvent with event 240.
std::vector<int> VictoryFrames(const game::Play& p)
{
    std::vector<int> frames;
    for (const auto& e : p.Tagged("dialog"))
        if (e.Get("event") == "240") frames.push_back(std::stoi(e.Get("n")));
    return frames;
}

const char kCapture[] = "--realtime --frame-ms 16 --dialog 1:231 ";

// The third race of level 4 (index 3): the victory line is kept; Continue stays hidden until the
// level's "complete" conversation (Hessa alone) has been heard; the mission index reads 22 only
// during the request; 4 frames after Continue is pressed the victory line reaches the host.
TEST(RaceCompleteSession, TheThirdRaceHidesContinueUntilTheCompleteConversationHasPlayed)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", std::string(kCapture) +
                                                "--frames 6 --race-won 3:0 --race-won 3:1 --race-win 4:3:2 "
                                                "--line-key complete:500 --line 240:100 --continue 5 "
                                                "--until \"log:[racecomplete] the game is running again\"");
    ASSERT_TRUE(p.Ended());
    const auto records = p.Tagged("dialog_record");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Get("event"), "288");
    EXPECT_EQ(records[0].Get("key"), Hex8(Key("complete")));
    EXPECT_EQ(records[0].Get("s1"), Hex16(Hash64("hessa")));
    EXPECT_EQ(records[0].Get("s2"), Hex16(0));
    EXPECT_EQ(records[0].Get("mission_valid"), "1");
    EXPECT_EQ(records[0].Get("mission"), "22");

    const auto plays = p.Tagged("dialog_play");
    ASSERT_GE(plays.size(), 1u);
    EXPECT_EQ(plays[0].Get("key"), Hex8(Key("complete")));
    const auto ends = p.Tagged("dialog_end");
    ASSERT_GE(ends.size(), 1u);
    EXPECT_EQ(ends[0].Get("how"), "ended");
    const int endFrame = std::stoi(ends[0].Get("n"));

    const auto screen = p.Tagged("race_screen");
    ASSERT_FALSE(screen.empty());
    int firstShown = 0;
    for (const auto& f : screen) {
        EXPECT_EQ(f.Get("mission"), "-1") << "swapped only for the request: " << f.line;
        const int n = std::stoi(f.Get("n"));
        if (f.Get("shown") == "1") {
            if (!firstShown) firstShown = n;
            EXPECT_EQ(f.Get("value"), "00005A5A") << f.line;
        } else {
            EXPECT_EQ(firstShown, 0) << "hidden again: " << f.line;
            EXPECT_EQ(f.Get("value"), "00000000") << f.line;
        }
    }
    ASSERT_GT(firstShown, 0);
    EXPECT_GE(firstShown, endFrame) << "Continue comes back once the conversation is over";

    const auto press = rec::First(p.events, "race_continue");
    ASSERT_TRUE(press.has_value());
    const int pressed = std::stoi(press->Get("n"));
    EXPECT_EQ(pressed, firstShown);
    EXPECT_EQ(VictoryFrames(p), std::vector<int>{pressed + 4}) << "kept at the finish, heard 4 frames after Continue";
    EXPECT_EQ(p.Count("[racecomplete] level 4 race 3 makes it three: the victory line is kept for the celebration."), 1);
}

// The first or the second race of a level, or one won before: the victory line at the finish and
// Continue as the host shows it.
TEST(RaceCompleteSession, AnotherRaceIsLeftAsTheGameHasIt)
{
    const struct {
        const char* what;
        const char* won;
    } cases[] = {
        {"the first", ""},
        {"the second", "--race-won 2:1 "},
        {"already won", "--race-won 2:0 --race-won 2:1 --race-won 2:2 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "", std::string(kCapture) + "--frames 12 " + c.won +
                                                    "--race-win 4:2:2 --line-key complete:300 --continue 8");
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(VictoryFrames(p), std::vector<int>{4});
        EXPECT_TRUE(p.Tagged("dialog_record").empty());
        for (const auto& f : p.Tagged("race_screen")) EXPECT_EQ(f.Get("shown"), "1") << f.line;
        EXPECT_TRUE(rec::First(p.events, "race_continue").has_value());
    }
}

// Each range the feature relies on, changed as another build of the game could have it (an
// operand or an equal encoding): the line, the slots as the host has them, the victory line
// heard at the finish.
TEST(RaceCompleteSession, ARangeNotAsRetailLeavesTheScreenAsItCame)
{
    for (const char* poke : {"486530:90", "48657C:90", "4865EC:10", "483D02:74", "4635D8:6D", "44A61C:DC"}) {
        SCOPED_TRACE(poke);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "", std::string(kCapture) + "--poke " + poke +
                                                    " --frames 8 --race-won 3:0 --race-won 3:1 --race-win 4:3:2 "
                                                    "--line-key complete:300 --continue 6");
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.Count("[racecomplete] the reward screen, the race count or the current-mission getter does not match "
                          "retail - NOT installed."),
                  1);
        EXPECT_EQ(VictoryFrames(p), std::vector<int>{4});
        EXPECT_TRUE(p.Tagged("dialog_record").empty());
    }
}

}  // namespace
