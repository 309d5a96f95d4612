// Phone-booth answering machines in the stand-in game with the real DLL, without the companion
// mod (the registry binary has the sessions with it): the player chooses a car at the booth
// (--booth), the host raises its reply lines (event 252, --line gives them a length) unless they
// were cancelled; the record says what the coordinator played ("dialog_play") and the records it
// got ("dialog_record").
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

const char kOn[] = "[gameplay]\nanswer_machine=1\n";
const char kBooth[] = "--realtime --frame-ms 16 --dialog 1:231 --line 252:100 --line-key ansdlq:100 ";

int RepliesHeard(const game::Play& p)
{
    int n = 0;
    for (const auto& e : p.Tagged("dialog_play")) n += e.Get("event") == "252";
    return n;
}

// A different car, the car out with nobody in it, the car out without the mod (the notice once
// however often), a name of 16 characters: nothing asked, the game's own reply heard each time.
TEST(PhoneAnswerSession, WithoutItsCaseTheBoothIsLeftToTheGame)
{
    const struct {
        const char* what;
        const char* args;
        const char* line;  // the one line of the handler's, or "" for none
        int choices;
    } cases[] = {
        {"a different car", "--car-out lorek_v --booth 3:0",
         "[phoneanswer] dalqu_v chosen; the car out is lorek_v (owner in it) - a different car, nothing to do.", 1},
        {"no owner", "--car-out dalqu_v --car-out-empty --booth 3:0",
         "[phoneanswer] dalqu_v picked again: its owner is not in it, nothing to play.", 1},
        {"no answering machine", "--booth-car 2:other_v --car-out other_v --booth 3:2",
         "[phoneanswer] other_v picked again: no answering machine was recorded for its owner.", 1},
        {"without the mod", "--car-out DALQU_V --booth 3:0 --booth 6:0",
         "[phoneanswer] dalqu_v picked again with its owner in it, but the Veltra Models mod (which holds the "
         "conversations) is not enabled - left to the game.",
         2},
        {"a 16-character name", "--booth-car 0:sixteen_chars_ab --car-out sixteen_chars_ab --booth 3:0", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, kOn, std::string(kBooth) + "--frames 10 " + c.args);
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(static_cast<int>(p.Tagged("booth_choice").size()), c.choices);
        EXPECT_EQ(RepliesHeard(p), c.choices) << "the game's own reply";
        EXPECT_TRUE(p.Tagged("dialog_record").empty());
        EXPECT_TRUE(p.Tagged("dialog_cancel").empty());
        const int lines = p.CountStarting("[phoneanswer] ") - p.CountStarting("[phoneanswer] installed at ") -
                          p.CountStarting("[phoneanswer] session: ");
        EXPECT_EQ(lines, *c.line ? 1 : 0) << "one line a run";
        if (*c.line) {
            EXPECT_EQ(p.Count(c.line), 1);
        }
    }
}

// The booth's code not as expected: the line, and the booth as it came.
TEST(PhoneAnswerSession, TheBoothsCodeNotAsExpectedLeavesItAsItCame)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, kOn, std::string(kBooth) + "--frames 8 --poke 489E43:EC --car-out lorek_v "
                                                                   "--booth 3:0");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[phoneanswer] the phone booth's car-chosen code at 00489E41 is not as expected - answering "
                      "machines OFF"),
              1);
    EXPECT_EQ(p.CountStarting("[phoneanswer] dalqu_v"), 0) << "the handler never runs";
    EXPECT_EQ(RepliesHeard(p), 1);
}

}  // namespace
