// The phone-mission car variants in the stand-in host with the real DLL: Phone Folly's script
// runs through the host's own command handlers, which record every argument they were handed;
// the three extra models lie beside the game (or one of them does not).
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"

namespace {

// One step of the mission. The row order is the order in which the handlers are expected to be
// called, so the tests build both the script and the expected list from the same table.
struct Line {
    std::string script;    // the line of the mission script
    // Holds for the variants being on. With them off, the tests derive the expectation from the
    // script line instead, through Scripted.
    std::string expected;  // what the host's handlers are handed, "|"-joined, one entry a call
};

// The mission as the tests play it, with what the handlers see while the variants are on.
const std::vector<Line> kScript = {
    {"SelectMission m7", "SelectMission|m7"},
    {"LoadDisposableCar art\\cars\\cCellA.p3d cCellA AI",
     "LoadDisposableCar|art\\cars\\cCellA.p3d|cCellA|AI"},  // the three extra loads follow
    {"AddStage", "AddStage"},
    {"AddStage", "AddStage"},
    {"AddStageVehicle cCellA m7_cellstart1 NULL", "AddStageVehicle|cCellA|m7_cellstart1|NULL"},
    {"SetVehicleAIParams cCellA 10 20", "SetVehicleAIParams|cCellA|10|20"},
    {"AddStageVehicle cCellA m7_cellstart2 NULL", "AddStageVehicle|cCellB|m7_cellstart2|NULL"},
    {"SetVehicleAIParams cCellA 10 20", "SetVehicleAIParams|cCellB|10|20"},
    // ten arguments: more than the eight a fixed copy would hold
    {"SetObjTargetVehicle cCellA a2 a3 a4 a5 a6 a7 a8 a9", "SetObjTargetVehicle|cCellB|a2|a3|a4|a5|a6|a7|a8|a9"},
    {"ActivateVehicle cCellA", "ActivateVehicle|cCellB"},
    {"AddStageVehicle cCellA m7_cellstart3 NULL", "AddStageVehicle|cCellC|m7_cellstart3|NULL"},
    {"ActivateVehicle ccella", "ActivateVehicle|cCellC"},
    {"ActivateVehicle cSedan", "ActivateVehicle|cSedan"},
    {"AddStageVehicle cCellA m7_cellstart4 NULL", "AddStageVehicle|cCellD|m7_cellstart4|NULL"},
    {"SetObjTargetVehicle cCellA", "SetObjTargetVehicle|cCellD"},
    // another vehicle's spawn: what follows and names cCellA is cCellA again
    {"AddStageVehicle cSedan m7_sedan NULL", "AddStageVehicle|cSedan|m7_sedan|NULL"},
    {"SetObjTargetVehicle cCellA", "SetObjTargetVehicle|cCellA"},
    {"AddStageVehicle cCellA m7_cellstart5 NULL", "AddStageVehicle|cCellA|m7_cellstart5|NULL"},
    {"ActivateVehicle cCellA", "ActivateVehicle|cCellA"},
};
// Not part of kScript, since no script line asks for these loads. They keep the "AI" argument of
// the scripted load and have to arrive in this order, because the whole list is compared in
// sequence.
const char* const kExtraLoads[] = {"LoadDisposableCar|art\\cars\\cCellB.p3d|cCellB|AI",
                                   "LoadDisposableCar|art\\cars\\cCellC.p3d|cCellC|AI",
                                   "LoadDisposableCar|art\\cars\\cCellD.p3d|cCellD|AI"};

std::string ScriptText()
{
    std::string text;
    for (const Line& l : kScript) text += l.script + "\n";
    return text;
}

// As scripted: the script's words joined.
std::string Scripted(const std::string& line)
{
    // Each space becomes one bar, so "AddStageVehicle cSedan m7_sedan NULL" gives
    // "AddStageVehicle|cSedan|m7_sedan|NULL". Two spaces in a row would give an empty entry, so
    // the lines of kScript keep to single spaces. Letter case is kept: "ccella" stays "ccella".
    std::string out = line;
    for (char& c : out)
        if (c == ' ') c = '|';
    return out;
}

// Returns void because ASSERT_TRUE can only be used in a function that does. Leaving a name out of
// the models list is how a test sets up a missing car file.
void Prepare(const harness::GameDir& dir, const std::vector<const char*>& models)
{
    // CreateDirectoryA makes one level at a time, so the parent folder has to come before
    // art\cars.
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    CreateDirectoryA(dir.File("art\\cars").c_str(), nullptr);
    for (const char* m : models) ASSERT_TRUE(dir.Write(std::string("art\\cars\\") + m + ".p3d", "# a car model\n"));
    ASSERT_TRUE(dir.Write("script.txt", ScriptText()));
}

// The argument strings in the order the events were recorded. A command whose ok field is not 1
// fails the test but is still listed, so the later comparison shows the full sequence.
std::vector<std::string> Handed(const game::Play& p)
{
    std::vector<std::string> out;
    for (const auto& c : p.Tagged("command")) {
        EXPECT_EQ(c.Get("ok"), "1") << c.line;
        out.push_back(c.Get("args"));
    }
    return out;
}

// The session line in full, so a wrong figure in any place fails the match. Report(1, 3, 8, 5)
// reads "1 Phone Folly load(s), 3 renamed spawn(s), 8 renamed command(s); 5/5 hooks still in
// place."
std::string Report(int loads, int spawns, int commands, int hooks)
{
    return "[cellcars] session: " + std::to_string(loads) + " Phone Folly load(s), " + std::to_string(spawns) +
           " renamed spawn(s), " + std::to_string(commands) + " renamed command(s); " + std::to_string(hooks) +
           "/5 hooks still in place.";
}

// The script name has to match the file Prepare writes.
constexpr char kAll[] = "--frames 4 --mission-script 2:script.txt";
const std::vector<const char*> kModels = {"cCellA", "cCellB", "cCellC", "cCellD"};

TEST(CellCars, SpawnsTwoToFourTakeTheirModelsAndTheCommandsAfterThemFollow)
{
    harness::GameDir dir;
    Prepare(dir, kModels);
    const game::Play p = game::Run(dir, "", kAll);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged("[cellcars] installed (5 script commands): Phone Folly spawns 1-4 use cCellA-cCellD, ON."));
    std::vector<std::string> expected;
    // The 19 rows plus the three extra loads make 22 expected calls. Row 1 is the scripted
    // LoadDisposableCar, and the extra loads come directly after it, before the first AddStage.
    for (size_t i = 0; i < kScript.size(); ++i) {
        expected.push_back(kScript[i].expected);
        if (i == 1)
            for (const char* load : kExtraLoads) expected.push_back(load);
    }
    EXPECT_EQ(Handed(p), expected);
    for (const char* line : {"[cellcars] spawn 2 (m7_cellstart2) uses cCellB.", "[cellcars] spawn 3 (m7_cellstart3) uses cCellC.",
                             "[cellcars] spawn 4 (m7_cellstart4) uses cCellD.",
                             "[cellcars] Phone Folly: loaded cCellB, cCellC and cCellD alongside cCellA."})
        EXPECT_EQ(p.Count(line), 1) << line;
    // Counted by prefix as well, so that a line for spawn 1 or spawn 5, which both keep cCellA,
    // would be noticed.
    EXPECT_EQ(p.CountStarting("[cellcars] spawn "), 3);
    // spawns 2 to 4, and eight commands through the renamed copy: those three, the AI params
    // after 2, the ten-argument target, the two activations and the target after 4
    EXPECT_TRUE(p.Logged(Report(1, 3, 8, 5)));
    const auto calls = p.Tagged("command");
    for (const auto& c : calls) {
        if (c.Get("args").rfind("SetObjTargetVehicle|cCellB", 0) == 0) {
            // The count includes the command's own name: the name, cCellB and a2 to a9 make ten.
            EXPECT_EQ(c.Num("count"), 10u) << c.line;
        }
    }
}

// Two different causes with the same required outcome: the hooks are in, yet each command passes
// through unchanged.
TEST(CellCars, OffOrAModelMissingLoadsNothingMoreAndRenamesNothing)
{
    const struct {
        const char* name;
        std::vector<const char*> models;
        const char* ini;
        const char* installed;
        // Null where no missing-file line is looked for.
        const char* missing;
    } cases[] = {
        {"switched off", kModels, "[gameplay]\ncell_variants=0\n",
         "[cellcars] installed (5 script commands): Phone Folly spawns 1-4 use cCellA-cCellD, off ([gameplay] cell_variants = "
         "0).",
         nullptr},
        {"cCellC missing", {"cCellA", "cCellB", "cCellD"}, "",
         "[cellcars] installed (5 script commands): Phone Folly spawns 1-4 use cCellA-cCellD, ON - but the car files are "
         "missing, so it stays retail.",
         "[cellcars] art\\cars\\cCellC.p3d not found - Phone Folly keeps cCellA for every spawn."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        Prepare(dir, c.models);
        const game::Play p = game::Run(dir, c.ini, kAll);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_TRUE(p.Logged(c.installed));
        if (c.missing) {
            EXPECT_EQ(p.Count(c.missing), 1);
        }
        std::vector<std::string> scripted;
        // Built from the script text and not from the expected column, which holds the renamed
        // cars.
        for (const Line& l : kScript) scripted.push_back(Scripted(l.script));
        EXPECT_EQ(Handed(p), scripted) << "no extra loads, every command as scripted";
        EXPECT_EQ(p.CountStarting("[cellcars] spawn "), 0);
        // Nothing loaded or renamed, but all five hooks are still counted as in place.
        EXPECT_TRUE(p.Logged(Report(0, 0, 0, 5)));
    }
}

// The part of a car_sites event from the first command on. The text before it is cut off so that
// the "start" and "end" events can be compared with each other. Empty if there is no event for
// that stage.
std::string CarSites(const game::Play& p, const std::string& stage)
{
    for (const auto& e : p.Tagged("car_sites"))
        if (e.Get("stage") == stage) return e.line.substr(e.line.find(" LoadDisposableCar="));
    return "";
}

// Each of the five commands takes a turn as the one already patched, which shows that a single
// mismatch is enough to keep the other four from being hooked.
TEST(CellCars, AnotherPatchOnACommandLeavesAllFiveAsTheyCame)
{
    const struct {
        const char* name;
        // Written as the log prints it, since it is pasted into the expected line.
        const char* address;
    } cases[] = {{"LoadDisposableCar", "00453650"}, {"AddStageVehicle", "00451940"}, {"SetVehicleAIParams", "00452FD0"},
                 {"SetObjTargetVehicle", "00452B00"}, {"ActivateVehicle", "00451B90"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        Prepare(dir, kModels);
        const game::Play p = game::Run(dir, "", std::string("--frames 2 --foreign-head ") + c.name);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_TRUE(p.Logged(std::string("[cellcars] ") + c.name + " at " + c.address +
                             " does not match retail (another patch owns it) - standing down, nothing installed."));
        EXPECT_EQ(p.CountStarting("[cellcars] installed"), 0);
        EXPECT_EQ(p.CountStarting("[cellcars] session"), 0);
        // Without this, two missing events would both give an empty string and the comparison
        // below would pass.
        EXPECT_FALSE(CarSites(p, "start").empty());
        EXPECT_EQ(CarSites(p, "end"), CarSites(p, "start"));
    }
}

TEST(CellCars, TheReportCountsTheHooksStillInPlace)
{
    harness::GameDir dir;
    Prepare(dir, kModels);
    const game::Play p = game::Run(dir, "", "--frames 3 --rejump 2:SetObjTargetVehicle");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    // One of the five hooks is displaced, leaving 4/5. The other figures are zero because this run
    // is given no mission script.
    EXPECT_TRUE(p.Logged(Report(0, 0, 0, 4))) << "SetObjTargetVehicle jumps elsewhere now";
}

}  // namespace
