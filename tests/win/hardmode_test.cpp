// Hard mode in the stand-in host with the real DLL: mission scripts run through the host's own
// command handlers (which record what they were handed), a tuning table of the test's own
// beside the game, the level from a zone file the host loads, the New Game choice in the front
// end, and the host's code as shipped or as another build or mod has it.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"

namespace {

// Checks Hard mode from outside: each test starts the host in a game folder of its own and judges
// it by the arguments the command handlers recorded, the log and the code bytes. PrepareLevel must
// fill the folder before game::Run, which plays the given frames and returns one Play.
// CommandArgs, CommandSites and FrontEndSites then read that Play, so a test can set a Hard run
// against the script's own words, or the bytes at the end against those at the start.
constexpr char kHard[] = "loose_data=1\n[gameplay]\ndifficulty=1\n";
// Differs from kHard in the difficulty alone, so the table is still read from the loose file. Both
// texts open with a bare loose_data line, with no section header of their own: anything put in
// front of them, such as hooks_off, lands in the same section, ahead of [gameplay].
constexpr char kNormal[] = "loose_data=1\n[gameplay]\ndifficulty=0\n";
// Level 1: the host loads l1z1 at frame 1; the script runs at frame 2.
constexpr char kLevel1[] = "--level-at 1 --zone-load 1:art\\l1z1 --mission-script 2:script.txt ";

// Stages count from 0. The two add_time rows of stage 2 are handed out in order, one to each
// AddStageTime. The [L2 m2] row is there to be missed: were the level ignored, stage 0 of m2 would
// get 99 in level 1.
constexpr char kTable[] =
    "# rows of the test's own\n"
    "[L1 m2]\n"
    "stage_time 1 15\n"
    "add_time 2 10\n"
    "add_time 2 12\n"
    "cond_time 3 40.5\n"
    "dur_time 3 0.5\n"
    "follow_dist 2 0 167\n"
    "catchup 2 cVan 1000 1001\n"
    "race_catchup 2 lanwi_v 80 1.0 1.0 1.5\n"
    "stage_time 4 25\n"
    "[L2 m2]\n"
    "stage_time 0 99\n";

// Tests that need only the script leave expected empty and check single results by index.
struct Line {
    std::string script;    // the line of the mission script
    std::string expected;  // the arguments the host is handed in Hard, "|"-joined
};
// The script with what the table's rows and the rules make of each line in Hard.
const std::vector<Line> kScript = {
    {"SelectMission m2", "SelectMission|m2"},
    {"SetStageTime 99", "SetStageTime|99"},  // stage -1: before the first AddStage
    {"AddStage", "AddStage"},                // stage 0
    {"SetStageTime 40", "SetStageTime|40"},  // no row of level 1 for stage 0
    {"AddStage", "AddStage"},                // stage 1
    {"SetStageTime 40", "SetStageTime|15"},
    {"AddStage", "AddStage"},  // stage 2
    {"AddStageTime 40", "AddStageTime|10"},
    {"AddStageTime 40", "AddStageTime|12"},
    {"AddStageTime 40", "AddStageTime|40"},  // a third finds no row
    {"SetFollowDistances 0 250", "SetFollowDistances|0|167"},
    {"SetStageAITargetCatchupParams cVan 20 70", "SetStageAITargetCatchupParams|cVan|1000|1001"},
    {"SetStageAITargetCatchupParams cSedan 20 70", "SetStageAITargetCatchupParams|cSedan|20|70"},
    {"SetStageAIRaceCatchupParams lanwi_v 80 0.5 1.0 1.5", "SetStageAIRaceCatchupParams|lanwi_v|80|1.0|1.0|1.5"},
    {"AddStage", "AddStage"},  // stage 3
    {"SetCondTime 40", "SetCondTime|40"},  // 40.5 is 40 as a whole number
    {"SetDurationTime 5", "SetDurationTime|0.5"},
    {"AddStage", "AddStage"},  // stage 4: ten arguments, past the eight of the host's own array
    {"SetStageTime 40 a2 a3 a4 a5 a6 a7 a8 a9", "SetStageTime|25|a2|a3|a4|a5|a6|a7|a8|a9"},
};
// One in stage 1, five in stage 2, one in stage 3 and one in stage 4. Level 1 has nine rows, but
// the cond_time row turns 40 into 40 and so changes nothing. Keep this in step with kTable and
// kScript.
constexpr int kRetuned = 8;  // lines whose arguments change

// Writes the script column alone, so the host never sees the expected values.
std::string ScriptText(const std::vector<Line>& lines)
{
    std::string text;
    for (const Line& l : lines) text += l.script + "\n";
    return text;
}

// Gives a script line the form the host records when nothing is retuned: "SetStageTime 40" becomes
// "SetStageTime|40". Each space becomes one bar, so script lines must have single spaces between
// their words.
std::string Joined(const std::string& scriptLine)
{
    std::string out = scriptLine;
    for (char& c : out)
        if (c == ' ') c = '|';
    return out;
}

// Returns void because the ASSERT macros need it; a failed one leaves this function only, and the
// test that called it is marked as failed. The table takes effect because both ini texts set
// loose_data=1; without that, the copy built into the DLL is read instead.
void PrepareLevel(const harness::GameDir& dir, const std::string& table, const std::vector<Line>& script)
{
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    ASSERT_TRUE(dir.Write("art\\l1z1.p3d", "# the first zone of level 1\n"));
    ASSERT_TRUE(dir.Write("veltra_hard.txt", table));
    ASSERT_TRUE(dir.Write("script.txt", ScriptText(script)));
}

// One entry for each command, in the order recorded, so an index here is the line's index in the
// script. It returns a value, so its checks are EXPECTs and a bad event does not cut the list
// short.
std::vector<std::string> CommandArgs(const game::Play& p)
{
    std::vector<std::string> out;
    for (const auto& c : p.Tagged("command")) {
        EXPECT_TRUE(rec::HasFields(c, {"args", "ok", "count"}));
        EXPECT_EQ(c.Get("ok"), "1") << "the handler's own code worked as shipped: " << c.line;
        out.push_back(c.Get("args"));
    }
    return out;
}

// The cars and the prompts stay at 0 because kTable has no car lines and no test that uses this
// gets as far as showing the difficulty prompt.
std::string Report(int values)
{
    return "[hard] session: " + std::to_string(values) +
           " timer / follow / catch-up value(s) and 0 opponent car(s) retuned; difficulty prompt shown 0 time(s).";
}

TEST(HardMode, HardHandsTheHostTheTablesValues)
{
    harness::GameDir dir;
    PrepareLevel(dir, kTable, kScript);
    // The script runs at frame 2, so four frames leave room for it to finish.
    const game::Play p = game::Run(dir, kHard, std::string("--frames 4 ") + kLevel1);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    std::vector<std::string> expected;
    for (const Line& l : kScript) expected.push_back(l.expected);
    EXPECT_EQ(CommandArgs(p), expected);
    EXPECT_TRUE(p.Logged("[hard] installed (9 script commands): difficulty HARD ([gameplay] difficulty)."));
    // Only the values that a row can replace are logged: the ten-word SetStageTime of stage 4
    // shows just 40 -> 25, though its other arguments are handed on too.
    for (const char* line : {
             "[hard] L1 m2 stage 1: SetStageTime 40 -> 15",
             "[hard] L1 m2 stage 2: AddStageTime 40 -> 10",
             "[hard] L1 m2 stage 2: AddStageTime 40 -> 12",
             "[hard] L1 m2 stage 2: SetFollowDistances 0, 250 -> 0, 167",
             "[hard] L1 m2 stage 2: SetStageAITargetCatchupParams cVan 20, 70 -> 1000, 1001",
             "[hard] L1 m2 stage 2: SetStageAIRaceCatchupParams lanwi_v 80, 0.5, 1.0, 1.5 -> 80, 1.0, 1.0, 1.5",
             "[hard] L1 m2 stage 3: SetDurationTime 5 -> 0.5",
             "[hard] L1 m2 stage 4: SetStageTime 40 -> 25",
         })
        EXPECT_TRUE(p.Logged(line)) << line;
    EXPECT_EQ(p.CountStarting("[hard] L1 m2"), kRetuned) << "the lines left as scripted are not counted";
    EXPECT_TRUE(p.Logged(Report(kRetuned)));
    const auto mission = rec::First(p.events, "mission");
    ASSERT_TRUE(rec::HasFields(mission, {"manager_calls", "stage_calls"}));
    EXPECT_EQ(mission->Num("manager_calls"), 1u) << "SelectMission's first call, from the trampoline";
    // The script has four SetStageTime and three AddStageTime lines, and each makes its call once
    // whether or not it is retuned.
    EXPECT_EQ(mission->Num("stage_calls"), 7u) << "SetStageTime's and AddStageTime's, from their trampolines";
}

// The same table and script as the Hard run, so the difficulty alone must keep the rows from being
// used. The commands are still hooked, as the installed line shows, and have to pass everything
// through unchanged.
TEST(HardMode, NormalRunsEveryCommandAsScripted)
{
    harness::GameDir dir;
    PrepareLevel(dir, kTable, kScript);
    const game::Play p = game::Run(dir, kNormal, std::string("--frames 4 ") + kLevel1);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    std::vector<std::string> scripted;
    for (const Line& l : kScript) scripted.push_back(Joined(l.script));
    EXPECT_EQ(CommandArgs(p), scripted);
    EXPECT_TRUE(p.Logged("[hard] installed (9 script commands): difficulty Normal ([gameplay] difficulty)."));
    // The prefix stops before the level number, so a retuned line of whatever level would be
    // counted.
    EXPECT_EQ(p.CountStarting("[hard] L"), 0);
    EXPECT_TRUE(p.Logged(Report(0)));
}

TEST(HardMode, ACommandWithMoreArgumentsThanHardModeHoldsRunsAsScripted)
{
    std::string many = "SetStageTime 40";
    // Adds x2 to x69, which with the command's name and the 40 makes 70 words.
    for (int i = 2; i < 70; ++i) many += " x" + std::to_string(i);
    // Two AddStage lines lead to stage 1, where kTable has its single stage_time row of 15. The
    // long command uses that row up although it runs as scripted, so the plain SetStageTime after
    // it finds none and keeps 40.
    const std::vector<Line> script = {{"SelectMission m2", ""}, {"AddStage", ""}, {"AddStage", ""}, {many, ""},
                                      {"SetStageTime 40", ""}};
    harness::GameDir dir;
    PrepareLevel(dir, kTable, script);
    const game::Play p = game::Run(dir, kHard, std::string("--frames 4 ") + kLevel1);
    const auto args = CommandArgs(p);
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[3], Joined(many)) << "70 arguments: unchanged";
    EXPECT_EQ(args[4], "SetStageTime|40") << "the second of its stage: the stage's one row was the first's";
}

TEST(HardMode, AnotherLevelsRowsAndAnotherMissionsAreLeftAlone)
{
    // m3 is taken to stage 1 as well, where m2 has a row, so only the mission's name keeps its 40.
    // SelectMission has to start the stage count again: if it ran on from m3, the last
    // SetStageTime would fall in stage 3, which has no stage_time row, and not in stage 1 with its
    // 15.
    const std::vector<Line> script = {{"SelectMission m3", ""}, {"AddStage", ""}, {"AddStage", ""}, {"SetStageTime 40", ""},
                                      {"SelectMission M2", ""}, {"AddStage", ""}, {"SetStageTime 40", ""},
                                      {"AddStage", ""}, {"SetStageTime 40", ""}};
    harness::GameDir dir;
    PrepareLevel(dir, kTable, script);
    const game::Play p = game::Run(dir, kHard, std::string("--frames 4 ") + kLevel1);
    const auto args = CommandArgs(p);
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[3], "SetStageTime|40") << "m3 has no rows";
    EXPECT_EQ(args[6], "SetStageTime|40") << "stage 0 of m2 has a row in level 2 only";
    EXPECT_EQ(args[8], "SetStageTime|15") << "the mission compared without case";
}

// The first 12 bytes of each command, as the stand-in recorded them before the DLL loaded and
// after the last frame.
std::string CommandSites(const game::Play& p, const std::string& stage)
{
    // Cuts the line after the stage's own word, so that what is left can be compared between
    // "start" and "end".
    for (const auto& e : p.Tagged("command_sites"))
        if (e.Get("stage") == stage) return e.line.substr(e.line.find(' ', e.line.find("stage=")));
    // Without this failure, two missing events would give two empty strings and pass as equal.
    ADD_FAILURE() << "no command_sites at " << stage;
    return "";
}

TEST(HardMode, AChangedByteInAnyCommandLeavesAllNineAsShipped)
{
    const struct {
        const char* name;
        uint32_t address;
    } rows[] = {
        {"SelectMission", 0x450A10},     {"AddStage", 0x452CA0},        {"SetStageTime", 0x452EC0},
        {"AddStageTime", 0x452F10},      {"SetCondTime", 0x452AD0},     {"SetDurationTime", 0x454BA0},
        {"SetFollowDistances", 0x452A30}, {"SetStageAITargetCatchupParams", 0x454B20},
        {"SetStageAIRaceCatchupParams", 0x454A00},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        harness::GameDir dir;
        char bytes[32];
        // For SelectMission this is 450A10 + 11, written as "450A1B:90". Changing the last byte
        // catches a check that compares fewer than all twelve.
        snprintf(bytes, sizeof bytes, "%X:90", row.address + 11);  // the last of its twelve bytes
        const game::Play p = game::Run(dir, kHard, std::string("--frames 2 --host-bytes ") + bytes);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        char line[200];
        snprintf(line, sizeof line,
                 "[hard] %s at %08X does not match retail (another patch owns it) - standing down: Hard mode unavailable.",
                 row.name, row.address);
        EXPECT_TRUE(p.Logged(line));
        // Covers the commands on either side of the changed one too: none may be left hooked when
        // another does not match.
        EXPECT_EQ(CommandSites(p, "end"), CommandSites(p, "start"));
        EXPECT_EQ(p.CountStarting("[hard] installed"), 0);
        EXPECT_EQ(p.CountStarting("[hard] table"), 0) << "no table without the commands";
        EXPECT_EQ(p.CountStarting("[hard] session"), 0);
    }
}

// Works as CommandSites does, for the places the New Game prompt changes.
std::string FrontEndSites(const game::Play& p, const std::string& stage)
{
    for (const auto& e : p.Tagged("frontend_sites"))
        if (e.Get("stage") == stage) return e.line.substr(e.line.find(' ', e.line.find("stage=")));
    ADD_FAILURE() << "no frontend_sites at " << stage;
    return "";
}

// Each case spoils one place and leaves the others as shipped. The prompt must then change none of
// them, while the nine commands are installed as usual.
TEST(HardMode, AnyPromptCheckThatFailsTurnsOffOnlyThePrompt)
{
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"the New Game choice's test", "4762F4:20"},
        {"the prompt box's slot", "610890:00104000"},
        {"the front end's slot", "60FAB0:00104000"},
        {"the prompt box's open method", "46D4F9:F0"},
        {"the front end's handler", "4760F8:56"},
    };
    const std::vector<Line> script = {{"SelectMission m2", ""}, {"AddStage", ""}, {"AddStage", ""}, {"SetStageTime 40", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        PrepareLevel(dir, kTable, script);
        // kLevel1 ends in a space, so another option can follow it directly.
        const game::Play p = game::Run(dir, kHard, std::string("--frames 4 ") + kLevel1 + "--host-bytes " + c.bytes);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_TRUE(p.Logged("[hard] New Game / prompt code does not match retail - no difficulty prompt."));
        EXPECT_TRUE(p.Logged("[hard] installed (9 script commands): difficulty HARD ([gameplay] difficulty)."));
        EXPECT_EQ(FrontEndSites(p, "end"), FrontEndSites(p, "start"));
        const auto args = CommandArgs(p);
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[3], "SetStageTime|15") << "Hard mode works without the prompt";
    }
}

// No companion mod is copied in here, so the prompt has no strings to show. With no game in
// progress the host starts at once; otherwise its own question comes up, and answer 0 is its yes.
// Both ways end in exactly one new game.
TEST(HardMode, WithoutTheCompanionModTheNewGameAsksNothingNew)
{
    const struct {
        const char* name;
        const char* args;
        bool asked;  // the host's own New Game question
    } cases[] = {
        {"no game in progress: the new game starts at once", "--frames 6 --new-game 3", false},
        {"a game in progress: the host's own question, answered yes", "--frames 6 --in-progress --new-game 3 --answer 4:0",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, kHard, c.args);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_TRUE(p.Logged("[hard] New Game difficulty prompt off: the Veltra Models mod (its strings) is not enabled."));
        EXPECT_EQ(p.CountStarting("[hard] New Game asks"), 0);
        const auto prompts = p.Tagged("prompt");
        ASSERT_EQ(prompts.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(prompts[0].Get("id"), "5");
            EXPECT_EQ(prompts[0].Get("answers"), "2");
            EXPECT_EQ(prompts[0].Get("flag"), "1");
        }
        EXPECT_EQ(p.Tagged("newgame").size(), 1u);
        const std::string end = FrontEndSites(p, "end");
        // The ask field changes only when the prompt is armed; the prompt's own test expects 9090
        // there.
        EXPECT_NE(end.find("ask=7418"), std::string::npos) << "the host's own test stays: " << end;
        EXPECT_NE(end, FrontEndSites(p, "start")) << "the two slots hold the prompt's detours";
        EXPECT_TRUE(p.Logged(Report(0)));
    }
}

// Hard is set in the ini, yet the script must come through as in Normal.
TEST(HardMode, InAnotherModsWorldHardModeAndThePromptStandDown)
{
    harness::GameDir dir;
    PrepareLevel(dir, kTable, kScript);
    ASSERT_TRUE(dir.CopyIn("Hacks.dll"));
    const game::Play p =
        game::Run(dir, kHard, std::string("--frames 6 --hacks-ctor-ms 0 --in-progress --new-game 4 --answer 5:1 ") + kLevel1);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    // Establishes the premise: unless the map mod was seen to take the world, unchanged commands
    // would say nothing about standing down.
    ASSERT_EQ(p.CountStarting("drawdist: EARLY PROBE - the launcher rewrote the WorldScene ctor site"), 1)
        << "the launcher's map mod owns the world";
    std::vector<std::string> scripted;
    for (const Line& l : kScript) scripted.push_back(Joined(l.script));
    EXPECT_EQ(CommandArgs(p), scripted);
    EXPECT_EQ(p.Count("[hard] STOOD DOWN: another mod owns this world and its missions - Hard mode and the New Game "
                      "difficulty prompt are off."),
              1);
    // Matches both the line that arms the prompt and the one that says it is off for want of the
    // companion mod, so neither may appear.
    EXPECT_EQ(p.CountStarting("[hard] New Game"), 0);
    const auto prompts = p.Tagged("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Get("id"), "5") << "the host's own question";
    EXPECT_TRUE(p.Tagged("newgame").empty()) << "answered no";
    EXPECT_TRUE(p.Logged(Report(0)));
}

TEST(HardMode, SwitchedOffByHooksOffNothingChanges)
{
    harness::GameDir dir;
    PrepareLevel(dir, kTable, kScript);
    // hooks_off goes before kHard because a line after it would fall under [gameplay].
    const game::Play p = game::Run(dir, std::string("hooks_off=HardMode\n") + kHard, std::string("--frames 4 ") + kLevel1);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged("[hooks] SKIPPED HardMode (hooks_off)"));
    // Not even the session report is written, unlike when Hard mode stands down for another mod.
    EXPECT_EQ(p.CountStarting("[hard]"), 0);
    std::vector<std::string> scripted;
    for (const Line& l : kScript) scripted.push_back(Joined(l.script));
    EXPECT_EQ(CommandArgs(p), scripted);
    EXPECT_EQ(CommandSites(p, "end"), CommandSites(p, "start"));
    // Here the slots must match as well, whereas a prompt that is merely off for lack of the
    // companion mod leaves its detours in them.
    EXPECT_EQ(FrontEndSites(p, "end"), FrontEndSites(p, "start"));
}

}  // namespace
