// Bonus mission replay in the stand-in host with the real DLL: a row picked in the scrapbook's
// gallery, the level's load as the host's mission code runs it (the set-up asks the character
// sheet whether the bonus mission is completed, the opening walk, the first zone load, the
// opening shot) and the mission update of every frame after it; and the host's code as another
// build has it, one site at a time.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

// Turns the cases' turn in degrees into the radians the host records.
constexpr double kPi = 3.14159265358979;
// The stand-in's spot: its rotation before any turn (standin/host/bonus_replay.cpp).
constexpr double kSpotRotation = 1.0;

// Expects exactly one event with the tag and returns it. The pointer leads into `keep`, so `keep`
// must outlive it and must not be filled again while it is in use. With duplicates the check fails
// but the first event still comes back; with none the result is null, so callers assert it before
// reading.
const rec::Event* Only(const std::vector<rec::Event>& events, const char* tag, std::vector<rec::Event>* keep)
{
    *keep = rec::WithTag(events, tag);
    EXPECT_EQ(keep->size(), 1u) << tag;
    return keep->empty() ? nullptr : &keep->front();
}

// Reads one field of the first event with the tag. When there is no such event the answer is a
// text like "(no bonus_spawn)", which matches none of the expected values, so a missing event
// fails with a readable message instead of a null read. For a later event of the same tag, take
// the list from rec::WithTag.
std::string Get(const game::Play& p, const char* tag, const char* field)
{
    const auto e = rec::First(p.events, tag);
    return e ? e->Get(field) : std::string("(no ") + tag + ")";
}

// Runs one host session in a fresh game directory: eight frames, with the test's own options added
// at the end. In the options, --scrapbook and --mission-select take the level second, counted from
// 1, and the row third.
game::Play Session(const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    // The outside launcher's hook library, for the sessions it has a hook in.
    if (args.find("--hacks-") != std::string::npos) {
        // The library has to be in the directory before the host starts. The test is on the
        // prefix, so an option such as "--hacks-jump 44DCA4:5" brings it in, and the other
        // sessions run without it.
        EXPECT_TRUE(dir.CopyIn("Hacks.dll"));
    }
    return game::Run(dir, ini, "--frames 8 --in-progress " + args);
}

// One level's replay and what the host should record of it. The rows are picked to differ: with
// and without a turn, with and without an opening walk, and with one, two or three swapped names.
struct ReplayCase {
    // Counted from 1, as in the options and the log; the host's record counts from 0.
    int level;
    int loadedRow;            // the row the start hands the host: 0, counted from mission 1 on Level 1
    const char* zones;        // the first zone list the loader was given: the bonus mission's own names
    // How many names in `zones` differ from the level's own list. Level 2 goes from l2z1, l2r1,
    // l2r2 to l2z3, l2r3, l2r2, so two are swapped; Level 3 changes only l3r2 to l3z2, so one.
    int swaps;
    // Added to the spot's own rotation; 0 also means that no "is turned" line may be logged.
    double turnDegrees;
    // Null where no line about a dropped walk is looked for.
    const char* walk;         // the opening walk the level would have had
};

// The level's own list is l<n>z1, l<n>r1, l<n>r2 (the stand-in's); the names come from the bonus
// missions' table, same length, first unused first.
const ReplayCase kReplays[] = {
    {1, 1, "l1z7.p3d,l1r6.p3d,l1r7.p3d", 3, 0, nullptr},
    // l2r2 is the bonus mission's own already: it stays and uses that name up
    {2, 0, "l2z3.p3d,l2r3.p3d,l2r2.p3d", 2, 180, "walk_start_L2"},
    {3, 0, "l3z1.p3d,l3r1.p3d,l3z2.p3d", 1, 0, "walk_start_L3"},
    {6, 0, "l6z1.p3d,l6r1.p3d,l6z2.p3d", 1, 220, "walk_start_L6"},
};

// Follows a replay from the gallery's pick to the frame after the spawn, for each level in the
// table. The host's record shows what its code really did, and the log shows what the DLL says it
// did; both have to agree.
TEST(BonusReplay, ACompletedBonusRowLoadsItsLevelWithTheCharacterBackAndThePlayerAtIt)
{
    for (const ReplayCase& c : kReplays) {
        SCOPED_TRACE(c.level);
        const std::string L = std::to_string(c.level);
        const game::Play p = Session("", "--bonus-done " + L + " --scrapbook 3:" + L + ":7");
        // An ASSERT leaves the whole test, so the levels after a failed one are not run.
        ASSERT_TRUE(p.Ended());
        std::vector<rec::Event> keep;
        // The gallery's start: row 7 handed over as row 0.
        const rec::Event* start = Only(p.events, "bonus_gallery", &keep);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->Get("start"), "1");
        EXPECT_EQ(atoi(start->Get("row").c_str()), c.loadedRow);
        // Level 6 is recorded as 5.
        EXPECT_EQ(atoi(start->Get("level").c_str()), c.level - 1);
        // The host asked the sheet (completed) and was told otherwise: the character placed.
        EXPECT_EQ(Get(p, "bonus_load", "completed"), "1");
        EXPECT_EQ(Get(p, "bonus_setinfo", "placed"), "1");
        // A bonus mission that was not yet completed gets its glow from the host, as the Level 6
        // session further down shows, so 0 here comes from the replay.
        EXPECT_EQ(Get(p, "bonus_glow", "placed"), "0");
        EXPECT_EQ(Get(p, "bonus_shot", "played"), "0");
        // The dash is a recorded event without a target. Had the event been missing, Get would
        // have given "(no bonus_walk)" and failed.
        EXPECT_EQ(Get(p, "bonus_walk", "target"), "-");
        EXPECT_EQ(Get(p, "bonus_zones", "list"), c.zones);
        // The player at the spot, turned; the next frame the locator and the rotation are back.
        EXPECT_EQ(Get(p, "bonus_spawn", "at"), "spot");
        // In radians, with no wrap at a full turn: Level 2 expects 1 + 180 x pi / 180, about
        // 4.142, and Level 6 expects 1 + 220 x pi / 180, about 4.840.
        EXPECT_NEAR(atof(Get(p, "bonus_spawn", "rotation").c_str()), kSpotRotation + c.turnDegrees * kPi / 180, 1e-3);
        EXPECT_EQ(Get(p, "bonus_locators", "start"), "level");
        EXPECT_NEAR(atof(Get(p, "bonus_locators", "rotation").c_str()), kSpotRotation, 1e-4);
        // The replay only brings the character back; the level starts in free roam and the bonus
        // mission is not begun for the player.
        EXPECT_EQ(Get(p, "bonus_mission", "mission"), "freeroam");
        EXPECT_TRUE(p.Logged("[bonusreplay] scrapbook: bonus mission of level " + L +
                             " chosen - the level loads with the player at its character."));
        EXPECT_TRUE(p.Logged("[bonusreplay] the level's opening shot is skipped: the player starts at the bonus "
                             "mission's character."));
        // One line is logged for each swapped name, so counting by the common start gives the
        // number of swaps.
        EXPECT_EQ(p.CountStarting("[bonusreplay] first zones: l"), c.swaps);
        if (c.walk) {
            EXPECT_TRUE(p.Logged(std::string("[bonusreplay] the level's opening walk (to \"") + c.walk +
                                 "\") is dropped: the player stands at the character."));
        }
        // Levels 1 and 3 have a turn of 0 and must log no such line.
        EXPECT_EQ(p.CountStarting("[bonusreplay] level " + L + ": the player is turned "), c.turnDegrees != 0 ? 1 : 0);
        EXPECT_TRUE(p.Logged("[bonusreplay] level " + L +
                             " free roam starting: the bonus mission's character is back as a mission-giver, and the "
                             "player starts at their dialogue spot (completed 0, one-shot 1, resetting 0)."));
        // No replay counts as started, because nothing in this session makes the bonus mission
        // current.
        EXPECT_TRUE(p.Logged("[bonusreplay] session: 1 chosen, 1 level load(s) brought the character back, 1 level "
                             "start(s) with the player at the character, 0 replay(s) started, 0 dropped."));
    }
}

// Both sessions begin with the same replay on Level 4 and differ only in which mission becomes
// current afterwards, the bonus mission or a story mission.
TEST(BonusReplay, TheBonusMissionStartsAsARestartAndAStoryMissionTakesTheCharacterAway)
{
    {
        SCOPED_TRACE("the bonus mission");
        const game::Play p = Session("", "--bonus-done 4 --scrapbook 2:4:7 --bonus-current 5:bonus");
        const auto started = rec::WithTag(p.events, "bonus_mission");
        // The first event is the free roam start and the second the mission that follows. The size
        // is asserted because the next lines read index 1.
        ASSERT_EQ(started.size(), 2u);
        EXPECT_EQ(started[1].Get("mission"), "bonus");
        EXPECT_EQ(started[1].Get("restart"), "1");
        // The character has to stay for its own mission; only a story mission takes it away.
        EXPECT_TRUE(rec::WithTag(p.events, "bonus_removed").empty());
        EXPECT_TRUE(p.Logged("[bonusreplay] the bonus mission is starting: loaded as a restart (player and car at its "
                             "start)."));
    }
    {
        SCOPED_TRACE("a story mission");
        const game::Play p = Session("", "--bonus-done 4 --scrapbook 2:4:7 --bonus-current 5:story");
        const auto started = rec::WithTag(p.events, "bonus_mission");
        ASSERT_EQ(started.size(), 2u);
        EXPECT_EQ(started[1].Get("mission"), "story");
        // A story mission keeps its ordinary start; the restart is for the bonus mission alone.
        EXPECT_EQ(started[1].Get("restart"), "0");
        std::vector<rec::Event> keep;
        const rec::Event* removed = Only(p.events, "bonus_removed", &keep);
        ASSERT_TRUE(removed);
        EXPECT_EQ(removed->Get("state"), "4");
        EXPECT_EQ(removed->Get("slot_byte"), "1");
        EXPECT_EQ(removed->Get("character"), "00000000");
        // Taking the character away leaves the bonus mission recorded as completed.
        EXPECT_EQ(removed->Get("completed"), "1");
        EXPECT_TRUE(p.Logged("[bonusreplay] a story mission is starting: the bonus mission's character is removed (1 "
                             "slot(s) marked)."));
        EXPECT_TRUE(p.Logged("[bonusreplay] 1 first-zone name(s) swapped, 1 character(s) removed at a story mission's "
                             "start."));
    }
}

// The start locator goes back a frame later only while its mission is still the current one: a
// mission that has moved on keeps what it was given.
TEST(BonusReplay, TheStartLocatorOfAMissionNoLongerCurrentStays)
{
    // The extra option has a story mission current by the time the locator would go back, so the
    // DLL's check on the current mission fails and the locator stays at the spot.
    const game::Play p = Session("", "--bonus-done 3 --scrapbook 3:3:7 --bonus-story-at-spawn");
    EXPECT_EQ(Get(p, "bonus_spawn", "at"), "spot");
    // In an ordinary replay this reads "level" by now.
    EXPECT_EQ(Get(p, "bonus_locators", "start"), "spot");
    // The rotation has no such guard (Level 3: no turn, nothing to put back either way).
    EXPECT_NEAR(atof(Get(p, "bonus_locators", "rotation").c_str()), kSpotRotation, 1e-4);
    EXPECT_EQ(rec::WithTag(p.events, "bonus_removed").size(), 1u) << "the story mission then takes the character";
}

// Three sessions in which no replay may happen, each for another reason: the switch is off, the
// row is a story row, or the bonus mission was never completed.
TEST(BonusReplay, SwitchedOffOrNeverCompletedTheLevelLoadsAsShipped)
{
    {
        SCOPED_TRACE("off: row 7 takes the gallery's own path");
        const game::Play p = Session("[gameplay]\nbonus_replay=0\n", "--bonus-done 2 --scrapbook 3:2:7");
        // The gallery started no level and went down its own branch for the bonus row, the reverse
        // of what a replay records.
        EXPECT_EQ(Get(p, "bonus_gallery", "start"), "0");
        EXPECT_EQ(Get(p, "bonus_gallery", "bonus_row"), "1");
        EXPECT_TRUE(rec::WithTag(p.events, "bonus_load").empty());
        // The sites are installed even with the setting at 0, and the line ends in "off" instead
        // of "ON". That lets the switch be turned on later without a new install.
        EXPECT_TRUE(p.Logged("[bonusreplay] installed: the scrapbook and the pause menu's mission list (with the Models "
                             "mod's row) can start a completed bonus mission (its character comes back for that load "
                             "only), off ([gameplay] bonus_replay = 0)."));
    }
    {
        SCOPED_TRACE("a story row with the bonus done: no replay");
        // Same level and same completed bonus as above, but row 0, so every value below is the one
        // the level has without a replay. The replay of Level 2 in kReplays gives the opposites:
        // l2z3 and l2r3 in the zone list, no walk and the player at the spot.
        const game::Play p = Session("", "--bonus-done 2 --scrapbook 3:2:0");
        EXPECT_EQ(Get(p, "bonus_setinfo", "placed"), "0");
        EXPECT_EQ(Get(p, "bonus_shot", "played"), "1");
        EXPECT_EQ(Get(p, "bonus_walk", "target"), "walk_start_L2");
        EXPECT_EQ(Get(p, "bonus_zones", "list"), "l2z1.p3d,l2r1.p3d,l2r2.p3d");
        EXPECT_EQ(Get(p, "bonus_spawn", "at"), "level");
    }
    {
        SCOPED_TRACE("the bonus not done: the host places its character itself, nothing of ours");
        // Row 7 is picked here too, but without --bonus-done the sheet answers "not completed".
        // The host then places character and glow by itself, and the level keeps its own zones,
        // walk and start.
        const game::Play p = Session("", "--scrapbook 3:6:7");
        EXPECT_EQ(Get(p, "bonus_load", "completed"), "0");
        EXPECT_EQ(Get(p, "bonus_setinfo", "placed"), "1");
        EXPECT_EQ(Get(p, "bonus_glow", "placed"), "1");
        EXPECT_EQ(Get(p, "bonus_zones", "list"), "l6z1.p3d,l6r1.p3d,l6r2.p3d");
        EXPECT_EQ(Get(p, "bonus_spawn", "at"), "level");
        EXPECT_EQ(Get(p, "bonus_walk", "target"), "walk_start_L6");
        // This line belongs to a replay's start, so its absence shows that the DLL did not count
        // the load as one.
        EXPECT_EQ(p.CountStarting("[bonusreplay] level 6 free roam starting"), 0);
    }
}

// Each optional site as another build has it: its line, and only its part of the replay off.
TEST(BonusReplay, AnOptionalSiteOfAnotherBuildLeavesOnlyItsPartOut)
{
    // Each case changes one place in the host's code, given as ADDR:HEX, and names the one
    // recorded field that then falls back to the level's ordinary value. Level 2 serves for all of
    // them because it has both an opening walk and zone names to swap, so the loss of either part
    // shows.
    const struct {
        const char* bytes;
        const char* line;
        const char* tag;
        const char* field;
        const char* expected;
    } cases[] = {
        // the opening shot's function pushes another (unused) value
        {"41F953:22", "[bonusreplay] LoadingContext::OnStop at 0043021A does not match retail - the level's opening shot "
                      "will still play.", "bonus_shot", "played", "1"},
        // the bystander read from another slot of the frame
        {"44A098:1C", "[bonusreplay] SetBonusMissionInfo at 0044A08D does not match retail - a bystander may keep a glow "
                      "on the ground.", "bonus_glow", "placed", "1"},
        // the loader handed another first value
        {"44D36B:90", "[bonusreplay] Mission::InitDynaLoad at 0044D360 does not match retail - the map around the "
                      "character will load after the screen clears.", "bonus_zones", "list",
         "l2z1.p3d,l2r1.p3d,l2r2.p3d"},
        // the walk text kept a byte further on
        {"4FD788:79", "[bonusreplay] SetInitialWalk at 004FD780 does not match retail - levels 2, 3 and 6 will start with "
                      "the level's opening walk.", "bonus_walk", "target", "walk_start_L2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const game::Play p = Session("", std::string("--host-bytes ") + c.bytes + " --bonus-done 2 --scrapbook 3:2:7");
        EXPECT_TRUE(p.Logged(c.line));
        EXPECT_EQ(Get(p, c.tag, c.field), c.expected);
        // The rest of the replay as ever: the character back, the player at the spot.
        EXPECT_EQ(Get(p, "bonus_setinfo", "placed"), "1");
        EXPECT_EQ(Get(p, "bonus_spawn", "at"), "spot");
        // The install line stays the full one: a missing optional part is told only by its own
        // line.
        EXPECT_EQ(p.CountStarting("[bonusreplay] installed: the scrapbook and the pause menu's mission list"), 1);
    }
}

// A required site of another build: its line, the feature off, the gallery's bonus row as shipped.
TEST(BonusReplay, ARequiredSiteOfAnotherBuildLeavesTheGameAsShipped)
{
    // The entries hold the whole option, because one of them uses --hacks-jump instead of
    // --host-bytes. The changed bytes lie beside the ones the installer overwrites or in code it
    // only relies on: 449EC9h comes after the five-byte call at 449EC2h, and 44DCA4h is two bytes
    // before the load at 44DCA6h. The match therefore has to cover more than the bytes that are
    // written.
    const struct {
        const char* bytes;
        const char* line;
    } cases[] = {
        {"--host-bytes 449EC9:74", "[bonusreplay] GameplayManager::SetBonusMissionInfo at 00449EBF does not match retail - not "
                      "installed."},
        {"--host-bytes 447AB0:FE", "[bonusreplay] BonusMissionInfo::SetCompleted at 00447A60 does not match retail - not installed."},
        {"--host-bytes 44DCA4:31", "[bonusreplay] MissionManager::Update at 0044DCA4 does not match retail - not installed."},
        // the outside launcher's hook library got there first
        {"--hacks-jump 44DCA4:5", "[bonusreplay] MissionManager::Update at 0044DCA4 does not match retail - not installed."},
        {"--host-bytes 477D7F:74", "[bonusreplay] the scrapbook's mission gallery at 00477C86 / 00477D71 does not match retail - not "
                      "installed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const game::Play p = Session("", std::string(c.bytes) + " --bonus-done 2 --scrapbook 3:2:7");
        EXPECT_TRUE(p.Logged(c.line));
        // The refusal is the feature's only line: no install line before it and no session totals
        // at the end.
        EXPECT_EQ(p.CountStarting("[bonusreplay]"), 1);
        EXPECT_EQ(Get(p, "bonus_gallery", "bonus_row"), "1");
        EXPECT_TRUE(rec::WithTag(p.events, "bonus_load").empty());
    }
}

// ---- the pause menu's Mission Select

// What the screen showed of extra row `row` after the level was shown: -1 when not recorded.
struct RowShown {
    // The -1 also serves as the expected text index of a hidden row, which gets no text event.
    int flags = -1, text = -1, shadow = -1, textIndex = -1;
};
// Gathers what three kinds of event say about one row. Each loop overwrites what it found before,
// so after several layouts in a session the last one counts.
RowShown Shown(const game::Play& p, int row)
{
    RowShown r;
    const std::string rs = std::to_string(row);
    // Only the lowest bit, the one that tells whether the row is shown, is kept; the other flags
    // are not compared.
    for (const auto& e : rec::WithTag(p.events, "ms_item"))
        if (e.Get("row") == rs) r.flags = atoi(e.Get("flags").c_str()) & 1;
    for (const auto& e : rec::WithTag(p.events, "ms_visible"))
        if (e.Get("row") == rs) (e.Get("what") == "text" ? r.text : r.shadow) = atoi(e.Get("show").c_str());
    for (const auto& e : rec::WithTag(p.events, "ms_text"))
        if (e.Get("row") == rs) r.textIndex = atoi(e.Get("index").c_str());
    return r;
}

// A hidden row has to be hidden outright: its flag, text and shadow must each be recorded as 0,
// since a missing event would leave -1 and fail. Its text index, in contrast, must not have been
// set at all.
void ExpectRow(const game::Play& p, int row, bool visible, int textIndex)
{
    SCOPED_TRACE(row);
    const RowShown r = Shown(p, row);
    EXPECT_EQ(r.flags, visible ? 1 : 0);
    EXPECT_EQ(r.text, visible ? 1 : 0);
    EXPECT_EQ(r.shadow, visible ? 1 : 0);
    EXPECT_EQ(r.textIndex, visible ? textIndex : -1);
}

TEST(BonusMissionSelect, TheExtraRowsShowOnlyWhatIsCompletedAndTheScreenHasRoomForThem)
{
    // On Level 1 row 7 is the tutorial, with text 7, and row 8 the bonus mission. On the other
    // levels row 7 is the bonus mission and row 8 stays hidden. The bonus row's text index is the
    // level less one: 0 on Level 1, 1 on Level 2, 6 on Level 7. A last number of -1 in the option
    // picks nothing.
    const struct {
        const char* why;
        const char* ini;
        const char* args;
        bool row7;
        int text7;
        bool row8;
        int text8;
    } cases[] = {
        {"Level 1, the tutorial done, the bonus not", "", "--tutorial-done --mission-select 3:1:-1", true, 7, false, -1},
        {"Level 1, both done", "", "--tutorial-done --bonus-done 1 --mission-select 3:1:-1", true, 7, true, 0},
        {"Level 1, neither", "", "--bonus-done 2 --mission-select 3:1:-1", false, -1, false, -1},
        {"Level 2, its bonus done", "", "--tutorial-done --bonus-done 2 --mission-select 3:2:-1", true, 1, false, -1},
        {"Level 5, another level's bonus done", "", "--bonus-done 2 --mission-select 3:5:-1", false, -1, false, -1},
        {"Level 7, its bonus done", "", "--bonus-done 7 --mission-select 3:7:-1", true, 6, false, -1},
        {"off: both hidden", "[gameplay]\nbonus_replay=0\n", "--tutorial-done --bonus-done 1 --mission-select 3:1:-1",
         false, -1, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const game::Play p = Session(c.ini, c.args);
        EXPECT_EQ(Get(p, "ms_screen", "size"), "280") << "0x100 and 12 bytes for each of the two extra rows";
        // The seven shipped rows and two more, numbered 0 to 8. The count is the same with the
        // feature off, where the extra rows exist but are hidden.
        EXPECT_EQ(Get(p, "ms_rows", "count"), "9");
        ExpectRow(p, 7, c.row7, c.text7);
        ExpectRow(p, 8, c.row8, c.text8);
    }
}

TEST(BonusMissionSelect, TheSelectorMovingLaysTheRowsOutAgain)
{
    // Only Level 3 has its bonus completed, so moving from Level 2 to Level 3 must turn row 7 from
    // hidden to shown.
    const game::Play p = Session("", "--bonus-done 3 --mission-select 3:2:-1 --mission-select 4:3:-1");
    std::vector<int> flags;
    for (const auto& e : rec::WithTag(p.events, "ms_item"))
        if (e.Get("row") == "7") flags.push_back(atoi(e.Get("flags").c_str()) & 1);
    // Comparing the whole list also checks that row 7 was laid out exactly once for each level.
    EXPECT_EQ(flags, (std::vector<int>{0, 1}));
    // The hidden row of Level 2 gets no text event, so the first one recorded is Level 3's, with
    // index 2.
    EXPECT_EQ(Get(p, "ms_text", "index"), "2");
}

// Follows a pick from the screen's message to the level's load: a completed row goes on to
// QuitGame, and a refused one stops at the screen.
TEST(BonusMissionSelect, APickOfAnExtraRowIsAReplayAReloadAtTheTutorialOrRefused)
{
    {
        SCOPED_TRACE("the bonus row: a replay, through QuitGame's full path");
        const game::Play p = Session("", "--bonus-done 3 --mission-select 3:3:7");
        // Get reads the first message; the second is the one that carries the pick.
        EXPECT_EQ(Get(p, "ms_message", "msg"), "73");
        const auto messages = rec::WithTag(p.events, "ms_message");
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1].Get("msg"), "74");
        // The extra row does not go on as row 7: the game is handed a row it knows, and the replay
        // is remembered apart from it.
        EXPECT_EQ(messages[1].Get("row"), "0");
        EXPECT_EQ(Get(p, "ms_quit", "path"), "full");
        EXPECT_EQ(Get(p, "bonus_setinfo", "placed"), "1");
        EXPECT_EQ(Get(p, "bonus_spawn", "at"), "spot");
        EXPECT_TRUE(p.Logged("[bonusreplay] mission select: bonus mission of level 3 chosen - the level loads with the "
                             "player at its character."));
        EXPECT_TRUE(p.Logged("[bonusreplay] mission select: bonus row shown 1 time(s), hidden 1, picked 1 (1 full "
                             "reload(s) forced), refused 0; guarded faults 0."));
    }
    {
        SCOPED_TRACE("the tutorial row: Level 1 at mission 0");
        const game::Play p = Session("", "--tutorial-done --mission-select 3:1:7");
        // Level 1 counted from 0. Mission 0 is the tutorial itself, which is why the scrapbook's
        // replay of this level loads row 1 instead.
        EXPECT_EQ(Get(p, "ms_quit", "level"), "0");
        EXPECT_EQ(Get(p, "ms_quit", "mission"), "0");
        EXPECT_TRUE(p.Logged("[bonusreplay] mission select: the tutorial picked - Level 1 reloads at mission 0 (The Soda "
                             "Heist)."));
        EXPECT_TRUE(p.Logged("[bonusreplay] mission select: tutorial picked 1 time(s), reload target set to mission 0 1 "
                             "time(s)."));
    }
    // A null line marks a refusal without a message of its own; the totals at the end still have
    // to count it.
    const struct {
        const char* why;
        const char* args;
        const char* line;
    } refusals[] = {
        {"the bonus row, not completed", "--bonus-done 1 --mission-select 3:3:7",
         "[bonusreplay] mission select: the bonus row was picked for level 3 but cannot be started - ignored."},
        {"the tutorial row, not completed", "--bonus-done 1 --mission-select 3:1:7",
         "[bonusreplay] mission select: the tutorial row was picked but the tutorial is not completed - ignored."},
        {"row 8 on Level 2, no row there", "--bonus-done 2 --mission-select 3:2:8", nullptr},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.why);
        const game::Play p = Session("", r.args);
        // An accepted pick records two messages, so a single one means that the second was held
        // back.
        EXPECT_EQ(rec::WithTag(p.events, "ms_message").size(), 1u) << "the pick never reaches the game";
        EXPECT_TRUE(rec::WithTag(p.events, "ms_quit").empty());
        if (r.line) {
            EXPECT_TRUE(p.Logged(r.line));
        }
        EXPECT_EQ(p.CountStarting("[bonusreplay] mission select: bonus row shown"), 1);
        bool refused = false;
        // The count stands in the middle of a longer line, so it is searched for inside each line
        // and not by its start.
        for (const auto& l : p.log) refused |= l.find("refused 1; guarded faults 0.") != std::string::npos;
        EXPECT_TRUE(refused);
    }
}

// While a replay's character is in the level, a lighter restart of the same level is not enough,
// so the DLL makes QuitGame take its full path.
TEST(BonusMissionSelect, AStoryPickWhileTheCharacterIsInTheLevelReloadsItInFull)
{
    {
        SCOPED_TRACE("during a replay");
        const game::Play p = Session("", "--bonus-done 4 --scrapbook 2:4:7 --mission-select 5:4:3");
        EXPECT_EQ(Get(p, "ms_quit", "path"), "full");
        EXPECT_TRUE(p.Logged("[bonusreplay] mission select: another mission picked while the bonus mission's character is "
                             "in the level - full reload."));
        const auto loads = rec::WithTag(p.events, "bonus_load");
        // The first load is the replay's and the second the reload, which must bring up the
        // mission picked, number 3.
        ASSERT_EQ(loads.size(), 2u);
        EXPECT_EQ(loads[1].Get("mission"), "3");
    }
    {
        // The control for the session above: same level and same pick, but row 0 was started, so
        // QuitGame keeps its own choice of path.
        SCOPED_TRACE("the same level without a replay: the lighter path");
        const game::Play p = Session("", "--bonus-done 4 --scrapbook 2:4:0 --mission-select 5:4:3");
        EXPECT_EQ(Get(p, "ms_quit", "path"), "light");
        EXPECT_EQ(p.CountStarting("[bonusreplay] mission select: another mission picked"), 0);
    }
}

TEST(BonusMissionSelect, ARowOfAnotherLayoutIsLeftAsTheGameBuiltItWithOneWarning)
{
    // The screen is laid out twice so that the check below can tell one warning a session from one
    // warning a layout.
    const game::Play p =
        Session("", "--mission-select-odd-layout --bonus-done 2 --mission-select 3:2:-1 --mission-select 4:2:-1");
    EXPECT_EQ(p.Count("[bonusreplay] WARNING: Mission Select has the extra rows but is not laid out as expected - they "
                      "are left as the game built them."),
              1);
    EXPECT_EQ(Shown(p, 7).flags, 1) << "as the game built it";
    // With the bonus completed, the flag alone would read 1 either way. The lack of visibility
    // events is what shows that the DLL left the row alone.
    EXPECT_TRUE(rec::WithTag(p.events, "ms_visible").empty());
}

TEST(BonusMissionSelect, AnotherBuildsMissionSelectLeavesTheScrapbookWorking)
{
    // The first case changes a row count from 7 to 8, and the second changes the screen's size
    // from 100h to 102h. The third lies just past the six bytes of QuitGame's comparison that get
    // written, so that check too reaches beyond the written bytes.
    const struct {
        const char* bytes;
        const char* line;
    } cases[] = {
        {"485E46:08", "[bonusreplay] the pause menu's Mission Select does not match retail - no bonus row there (the "
                      "scrapbook still works)."},
        {"47DF9C:02", "[bonusreplay] the pause menu's Mission Select does not match retail - no bonus row there (the "
                      "scrapbook still works)."},
        {"47EDB6:39", "[bonusreplay] CGuiManagerInGame::QuitGame at 0047EDAF does not match retail - no bonus row in the "
                      "pause menu (the scrapbook still works)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // One session does both, a scrapbook replay first and the pause menu's screen afterwards,
        // to show that losing the second leaves the first whole.
        const game::Play p =
            Session("", std::string("--host-bytes ") + c.bytes + " --bonus-done 2 --scrapbook 2:2:7 --mission-select 5:2:-1");
        EXPECT_TRUE(p.Logged(c.line));
        EXPECT_EQ(Get(p, "bonus_spawn", "at"), "spot") << "the scrapbook's replay";
        EXPECT_NE(Get(p, "ms_rows", "count"), "9");
        EXPECT_TRUE(rec::WithTag(p.events, "ms_visible").empty());
        // The shorter install line, without the pause menu's mission list, is how the log tells
        // that only the scrapbook part went in.
        EXPECT_TRUE(p.Logged("[bonusreplay] installed: the scrapbook can start a completed bonus mission (its character "
                             "comes back for that load only), ON."));
    }
}

}  // namespace
