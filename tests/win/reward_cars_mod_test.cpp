// The brick car and the sports car with the companion mod on (the stand-in launcher loaded and
// "Veltra Models" among its enabled mods): the completion figure just at and just above what the
// brick car needs, a completion query that faults, all 21 street races won, and 20 with Level
// 7's cards collected, which the sports car's gate turns away. Every test of this binary holds
// the ctest lock on the launcher's registry keys.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"

namespace {

game::Play ModSession(const std::string& ini, const std::string& args)
{
    harness::LauncherRegistry registry;
    EXPECT_TRUE(registry.EnableModelsMod());
    harness::GameDir dir;
    EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
    EXPECT_TRUE(dir.CopyModelsModIn());
    return game::Run(dir, "[gameplay]\n" + ini, "--in-progress --frames 4 " + args);
}

// A reward's states in the record, in order: "kind/unlocked".
std::vector<std::string> States(const game::Play& p, const char* name)
{
    std::vector<std::string> out;
    for (const auto& e : p.Tagged("reward"))
        if (e.Get("name") == name) out.push_back(e.Get("kind") + "/" + e.Get("unlocked"));
    return out;
}

TEST(BrickCar, AtNinetyNinePointNineNineNineItStaysLockedAndAtOneHundredItIsUnlocked)
{
    // 99.999 logs as 100.00 with two decimals; the move to 100.0 is too small to log again
    const game::Play p = ModSession("", "--rewards-progress 1:99.999 --rewards-at 2 "
                                        "--rewards-wait 3:reward:redbrick:listed=1 "
                                        "--rewards-wait 3:log:[brickcar] game completion 100.00% "
                                        "--rewards-progress 4:100 --until reward:redbrick:unlocked=1 "
                                        "--until \"log:[brickcar] 100% complete\"");
    ASSERT_TRUE(p.Ended());
    const auto binds = p.Tagged("bindreward");
    ASSERT_FALSE(binds.empty());
    bool brick = false;
    for (const auto& b : binds) {
        if (b.Get("model") != "redbrick") continue;
        brick = true;
        EXPECT_EQ(b.Get("file"), "art\\cars\\redbrick.p3d");
        EXPECT_EQ(b.Get("slot"), "goldcards");
        EXPECT_EQ(b.Get("level"), "6");
    }
    EXPECT_TRUE(brick);
    // locked while the figure was 99.999, then unlocked
    const std::vector<std::string> want = {"3/0", "3/1"};
    EXPECT_EQ(States(p, "redbrick"), want);
    EXPECT_EQ(p.Count("[brickcar] game completion 100.00% (the car needs more than 99.999)."), 1);
    EXPECT_EQ(p.Count("[brickcar] 100% complete - Red Brick Car unlocked."), 1);
    EXPECT_EQ(p.Count("[brickcar] session: bound yes, last completion figure 100.00%, 1 first-time unlock(s)."), 1);
}

TEST(BrickCar, AFaultingCompletionQueryTurnsItOffAndLeavesTheX87StackEmpty)
{
    const game::Play p = ModSession("", "--completion-faults 1000 --rewards-at 2 "
                                        "--until \"log:[brickcar] the completion query faulted\"");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[brickcar] the completion query faulted - off for this session."), 1);
    const auto fpu = p.Tagged("fpu");
    ASSERT_FALSE(fpu.empty());
    for (const auto& f : fpu) EXPECT_EQ(f.Num("depth"), 0u) << "frame " << f.Get("frame");
    // off: never unlocked, and the menu would show it not installed
    for (const std::string& s : States(p, "redbrick")) EXPECT_EQ(s.substr(2), "0");
}

std::string RacesWon(int clock, int count)
{
    std::string args;
    for (int i = 0; i < count; ++i)
        args += " --race-won " + std::to_string(clock) + ":" + std::to_string(i / 3 + 1) + ":" + std::to_string(i % 3);
    return args;
}

constexpr char kTtAdded[] = "[ttcar] sports car (tt) added to the phone booth (Level 7, cards reward slot).";

TEST(TtCar, AllTwentyOneStreetRacesUnlockIt)
{
    const game::Play p = ModSession("", "--rewards-at 2 --rewards-wait 3:reward:tt:listed=1" + RacesWon(4, 21) +
                                            " --until reward:tt:unlocked=1 --until \"log:every street race won\"");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count(kTtAdded), 1);
    for (const auto& e : p.Tagged("reward"))
        if (e.Get("name") == "tt") {
            EXPECT_EQ(e.Get("level"), "7");
            EXPECT_EQ(e.Get("slot"), "first");  // the cards slot: no swap
        }
    const std::vector<std::string> want = {"3/0", "3/1"};
    EXPECT_EQ(States(p, "tt"), want);
    EXPECT_EQ(p.Count("[ttcar] races won in this save: 21 of 21 street races - the Modern Sports Car is earned (wager "
                      "races won: 0 of 7, not required)."),
              1);
    EXPECT_EQ(p.Count("[ttcar] every street race won - Modern Sports Car unlocked in this save."), 1);
    // the host's unlock added it to the save: the tick's own call passed the gate
    int added = 0;
    for (const auto& e : p.Tagged("sheet_car")) added += e.Get("name") == "tt";
    EXPECT_EQ(added, 1);
    EXPECT_EQ(p.CountStarting("[ttcar] session: bound yes, 1 first-time unlock(s), "), 1);
    EXPECT_EQ(p.CountStarting("[ttcar] session: bound yes, 1 first-time unlock(s), 1 vehicle(s) given the TT's ID, 0 "
                              "other unlock(s)"),
              1);
}

TEST(TtCar, WithTwentyRacesCollectingTheCardsIsTurnedAwayAndItStaysLocked)
{
    const game::Play p = ModSession(
        "", "--rewards-at 2 --rewards-wait 3:reward:tt:listed=1" + RacesWon(4, 20) +
                " --rewards-wait 5:log:[ttcar] races won in this save: 20 of 21 --collect-cards 6 "
                "--until reward:clock=7");
    ASSERT_TRUE(p.Ended());
    const auto cards = p.Tagged("cards_collected");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].Get("reward"), "tt");
    EXPECT_EQ(cards[0].Num("unlocked"), 0u);
    for (const std::string& s : States(p, "tt")) EXPECT_EQ(s, "3/0");
    for (const auto& e : p.Tagged("sheet_car")) EXPECT_NE(e.Get("name"), "tt");
    EXPECT_EQ(p.CountStarting("[ttcar] session: bound yes, 0 first-time unlock(s), 1 vehicle(s) given the TT's ID, 1 "
                              "other unlock(s) of the TT turned away (card collection)."),
              1);
}

}  // namespace
