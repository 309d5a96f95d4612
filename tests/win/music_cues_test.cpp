// Dovan's card cue and the level exit sting in the stand-in host with the real DLL: the host's
// music event table filled and keyed as its start-up does, its music loads resolving the rows,
// its music update every frame, the end of a level to the menu or to the next level, and its
// TriggerMusicEvent playing what the game asks for; and the host's code as another build has it.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

game::Play Session(const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    return game::Run(dir, ini, "--frames 10 " + args);
}

int Int(const rec::Event& e, const char* field)
{
    return atoi(e.Get(field).c_str());
}

// The events played, in order, with the frame each played in.
std::vector<std::pair<int, int>> Played(const game::Play& p)
{
    std::vector<std::pair<int, int>> out;
    for (const rec::Event& e : p.Tagged("music_play")) out.push_back({Int(e, "n"), Int(e, "event")});
    return out;
}

TEST(ExitMusic, QuittingToTheMenuPlaysTheStingOnceTheMenuMusicHasLoaded)
{
    const game::Play p = Session("", "--quit-to-menu 5");
    ASSERT_TRUE(p.Ended());
    const auto finish = rec::First(p.events, "music_finish");
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->Get("quit"), "1");
    const auto loads = p.Tagged("music_load");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1].Get("set"), "fe");
    EXPECT_EQ(loads[1].Get("this_ok"), "1");
    // Event 4 after the menu music's load, in that frame, and nothing else asked.
    EXPECT_EQ(Played(p), (std::vector<std::pair<int, int>>{{5, 4}}));
    EXPECT_LT(std::stod(loads[1].Get("t_ms")), std::stod(p.Tagged("music_play")[0].Get("t_ms")));
    EXPECT_EQ(p.Count("[exitmusic] music loaded after a gameplay exit - playing the sting"), 1);
    EXPECT_EQ(p.Count("[exitmusic] 1 gameplay exit(s): sting played 1, toggle off 0; 0 event(s) held until it ended"), 1);
    EXPECT_TRUE(p.Tagged("music_call").empty()) << "every call of the host's code kept its registers";
    const auto end = rec::First(p.events, "music_end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Get("updates"), end->Get("updates_ok")) << "the update detour passed each call on";
}

TEST(ExitMusic, ALevelChangeOrTheSwitchOffPlaysNoSting)
{
    struct Case {
        const char* what;
        const char* ini;
        const char* args;
        const char* report;
    };
    const Case cases[] = {
        // A level change is no gameplay exit at all.
        {"a level change", "", "--level-change 5", "[exitmusic] 0 gameplay exit(s): sting played 0, toggle off 0;"},
        {"the switch off", "[art]\nlevel_exit_music=0\n", "--quit-to-menu 5",
         "[exitmusic] 1 gameplay exit(s): sting played 0, toggle off 1;"},
    };
    for (const Case& c : cases) {
        const game::Play p = Session(c.ini, c.args);
        ASSERT_TRUE(p.Ended()) << c.what;
        EXPECT_EQ(p.Tagged("music_finish").size(), 1u) << c.what;
        EXPECT_EQ(p.Tagged("music_load").size(), 2u) << c.what;
        EXPECT_TRUE(Played(p).empty()) << c.what;
        EXPECT_EQ(p.CountStarting(c.report), 1) << c.what;
    }
}

// What each of the game's own requests reached, in order: (event, events played in it).
std::vector<std::pair<int, int>> Requests(const game::Play& p)
{
    std::vector<std::pair<int, int>> out;
    for (const rec::Event& e : p.Tagged("music_asked")) {
        EXPECT_EQ(e.Get("regs"), "ok") << e.line;
        out.push_back({Int(e, "event"), Int(e, "played")});
    }
    return out;
}

TEST(ExitMusic, TheMenusEventsDuringTheStingAreHeldThroughTheMusicHookAndPlayWithoutIt)
{
    // The menu asks for its own events (3 and 9, both of the held kind) while the sting plays.
    // A reload in the next frame, well inside the sting, is logged and starts nothing either way.
    struct Case {
        const char* what;
        const char* ini;
        std::vector<std::pair<int, int>> played;    // (frame, event)
        std::vector<std::pair<int, int>> requests;  // (event, played in it)
        int heldLines;
    };
    const Case cases[] = {
        // The hook's jump at TriggerMusicEvent's entry asks the sting first: nothing of the
        // menu's reaches the player before the sting's end, which this short session never sees.
        {"the music hook in", "", {{4, 4}}, {{3, 0}, {9, 0}}, 1},
        {"the music hook left out", "hooks_off=RaceMusic\n", {{4, 4}, {5, 3}, {6, 9}}, {{3, 1}, {9, 1}}, 0},
    };
    for (const Case& c : cases) {
        const game::Play p = Session(c.ini, "--quit-to-menu 4 --music-event 5:3 --music-reload 5 --music-event 6:9");
        ASSERT_TRUE(p.Ended()) << c.what;
        EXPECT_EQ(Played(p), c.played) << c.what;
        EXPECT_EQ(Requests(p), c.requests) << c.what;
        for (const char* event : {"3", "9"})
            EXPECT_EQ(p.CountStarting(std::string("[exitmusic] music event ") + event + " at +"), c.heldLines)
                << c.what << ", event " << event;
        if (!c.heldLines) {
            EXPECT_EQ(p.CountStarting("[exitmusic] music event "), 0) << c.what;
        }
        EXPECT_EQ(p.Count("[exitmusic] music loaded - WHILE A STING WAS PLAYING (a reload cuts it)"), 1) << c.what;
        EXPECT_TRUE(p.Tagged("music_call").empty()) << c.what;
    }
}

TEST(ExitMusic, AFaultInsideTheHostsMusicCodeStandsItDownAndTheGamePlaysOn)
{
    const game::Play p = Session("", "--quit-to-menu 4 --music-fault 4 --level-change 6 --quit-to-menu 8");
    ASSERT_TRUE(p.Ended()) << "the guard took the fault";
    EXPECT_EQ(p.Count("[exitmusic] TriggerMusicEvent faulted - standing down"), 1);
    EXPECT_TRUE(Played(p).empty());
    // The faulting ask never came back to be recorded; the second quit asks for nothing (it
    // would fault again, with a second line).
    EXPECT_TRUE(p.Tagged("music_asked").empty());
    EXPECT_EQ(p.CountStarting("[exitmusic] 2 gameplay exit(s): sting played 0, toggle off 1;"), 1);
}

TEST(DovanCard, TheFoundCardEventPlaysTheDovanCueWhileItsSwitchIsOn)
{
    // The keys hashed before any music: the poll puts its key in, then the level's music loads.
    const std::string args =
        "--music-keys-at 1 --music-wait 2:\"[dovancard] name key installed\" --music-first-load 3 --music-event 6:16 "
        "--music-reload 7 --music-event 8:16";
    struct Case {
        const char* what;
        const char* ini;
        int level;
        bool dovan;  // the card cue is played
    };
    const Case cases[] = {
        {"on, a level with the cue", "[art]\ndovan_card_music=1\n", 1, true},
        {"off", "", 1, false},
        {"on, a level without it", "[art]\ndovan_card_music=1\n", 2, false},
    };
    for (const Case& c : cases) {
        const game::Play p = Session(c.ini, args + " --music-level " + std::to_string(c.level));
        ASSERT_TRUE(p.Ended()) << c.what;
        EXPECT_EQ(p.Count("[dovancard] name key installed (before any music load)"), 1) << c.what;
        const auto loads = p.Tagged("music_load");
        ASSERT_EQ(loads.size(), 2u) << c.what;
        const auto plays = p.Tagged("music_play");
        ASSERT_EQ(plays.size(), 2u) << c.what;
        // The oracle: each load's own resolution of row 25 (the Dovan cue) or of row 16; after
        // the reload put row 16 back, the cue is applied again.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(plays[i].Get("event"), "16");
            EXPECT_EQ(plays[i].Get("value"), loads[i].Get(c.dovan ? "r25" : "r16")) << c.what << " play " << i;
        }
        const auto end = rec::First(p.events, "music_end");
        ASSERT_TRUE(end);
        EXPECT_EQ(end->Get("k25"), "60011F2E") << "row 25 is keyed whatever the switch says";
        EXPECT_EQ(p.Count("[dovancard] this level's music has no OF_found_card_dovan - retail card cue"),
                  c.level == 2 ? 1 : 0)
            << c.what;
    }
}

TEST(DovanCard, AKeyPutInAfterAMusicLoadActsFromTheNextLoad)
{
    const game::Play p = Session("[art]\ndovan_card_music=1\n",
                                 "--music-keys-at 1 --music-wait 2:\"[dovancard] name key installed\" --music-event 3:16 "
                                 "--music-reload 4 --music-event 6:16");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[dovancard] name key installed (after a music load - from the next one)"), 1);
    const auto loads = p.Tagged("music_load");
    const auto plays = p.Tagged("music_play");
    ASSERT_EQ(loads.size(), 2u);
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[0].Get("value"), loads[0].Get("r16")) << "before the next load: retail";
    EXPECT_EQ(plays[1].Get("value"), loads[1].Get("r25")) << "after it: the Dovan cue";
}

TEST(DovanCard, PicksAreLoggedWithTheHostsOwnResult)
{
    const game::Play p = Session("", "--music-pick 3:6 --music-pick 4:4 --music-pick 5:5");
    ASSERT_TRUE(p.Ended());
    const auto picks = p.Tagged("music_pick");
    ASSERT_EQ(picks.size(), 3u);
    EXPECT_EQ(p.CountStarting("[dovancard] music pick: 1 of 6 -> " + picks[0].Get("pick")), 1);
    EXPECT_EQ(p.CountStarting("[dovancard] music pick: 1 of 4 -> " + picks[1].Get("pick") + " (rand "), 1);
    EXPECT_EQ(p.CountStarting("[dovancard] music pick: "), 2);
}

// One session a site: the host's code as another build has it (each change one the host still
// runs through: a moved call leads to another function of the same shape).
TEST(MusicCues, AMismatchAtAnySiteLeavesItsFeatureOffAndTheOtherAlone)
{
    struct Case {
        const char* what;
        const char* args;
        bool exitOff, cardOff, picksOff, keyOff;
    };
    const char* const kExitOff = "[exitmusic] music sites not recognised - level exit music stays off";
    const Case cases[] = {
        {"OnGameplayFinish's call", "--host-bytes 4C1DA9:2C", true, false, false, false},
        {"OnGameplayFinish's entry", "--host-bytes 4C1D98:85", true, false, false, false},
        {"the music load", "--host-bytes 4CCA32:53", true, false, false, false},
        {"StopLevelMusic", "--host-bytes 4CCD61:B9", true, false, false, false},
        {"TriggerMusicEvent", "--host-bytes 4CC093:89", true, false, false, false},
        {"its readiness call", "--host-bytes 4CC09A:85", true, false, false, false},
        {"the music update", "--host-bytes 4CC9EC:09", true, false, false, false},
        {"a call target moved", "--host-bytes 4CCA39:05", true, false, false, false},
        {"another module's jump", "--host-bytes 4CC090:E9", true, false, false, false},
        {"a row's name", "--music-row-name 37:Credit", false, true, false, false},
        {"the pick site", "--host-bytes 55CAEC:31", false, false, true, false},
        {"a foreign key in row 25", "--music-key 25:DEADBEEF", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const game::Play p = Session("", std::string(c.args) + " --quit-to-menu 5 --music-pick 6:6");
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.Count(kExitOff), c.exitOff ? 1 : 0);
        EXPECT_EQ(p.Logged("[dovancard] music event table not recognised at 0064EC18 - Dovan's card music stays off"), c.cardOff);
        EXPECT_EQ(p.Logged("[dovancard] music pick site 0x55CAE7 not as expected - picks are not logged"), c.picksOff);
        EXPECT_EQ(p.CountStarting("[dovancard] music pick: "), c.picksOff ? 0 : 1);
        EXPECT_EQ(p.Logged("[dovancard] OF_Observatory key DEADBEEF is not the expected CFCAFC92 - key hash differs; standing down"),
                  c.keyOff);
        // The sting stands or falls with its own sites only; the host's music plays on either way.
        EXPECT_EQ(Played(p).size(), c.exitOff ? 0u : 1u);
        EXPECT_TRUE(p.Tagged("music_call").empty());
    }
}

}  // namespace
