// Hard mode's opponent car files through the phone-mission car variants' AddStageVehicle
// detour, in the stand-in host with the real DLL, the stand-in launcher and the companion mod
// ticked in its registry: in Hard a car row of the table hands the host the mod's hard car
// file, whether the variants are on or not. Holds the ctest lock on the launcher's registry keys.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"
#include "record_checks.h"

namespace {

constexpr char kTable[] = "[L2 m7]\ncar 1 cCellA Missions\\level02\\M7cell.con speed 150\n";
constexpr char kScript[] =
    "SelectMission m7\n"
    "LoadDisposableCar art\\cars\\cCellA.p3d cCellA AI\n"
    "AddStage\n"
    "AddStage\n"
    "AddStageVehicle cCellA m7_cellstart2 NULL\n"
    "AddStageVehicle cSedan m7_sedan NULL\n";
// The mod's file for level 2, mission m7, stage 1, cCellA.
constexpr char kHardFile[] = "Missions\\H\\L2m7s1_cCellA.con";

TEST(CellCarsHard, HardModeSwapsTheOpponentsCarFileWithTheVariantsOnOrOff)
{
    const struct {
        const char* name;
        const char* variants;
        bool modelsThere;
        const char* spawn;  // what AddStageVehicle's handler is handed
    } cases[] = {
        {"variants on", "1", true, "AddStageVehicle|cCellB|m7_cellstart2|NULL|"},
        {"variants off", "0", true, "AddStageVehicle|cCellA|m7_cellstart2|NULL|"},
        {"a model missing", "1", false, "AddStageVehicle|cCellA|m7_cellstart2|NULL|"},
    };
    harness::LauncherRegistry registry;
    ASSERT_TRUE(registry.EnableModelsMod());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        ASSERT_TRUE(dir.CopyIn(outside::kHacksModule));
        ASSERT_TRUE(dir.CopyModelsModIn());
        for (const char* folder : {"art", "art\\cars", "scripts", "scripts\\cars", "scripts\\cars\\Missions",
                                   "scripts\\cars\\Missions\\level02"})
            CreateDirectoryA(dir.File(folder).c_str(), nullptr);
        ASSERT_TRUE(dir.Write("art\\l2z1.p3d", "# the first zone of level 2\n"));
        for (const char* m : {"cCellA", "cCellB", "cCellC", "cCellD"}) {
            if (c.modelsThere || std::string(m) != "cCellD") {
                ASSERT_TRUE(dir.Write(std::string("art\\cars\\") + m + ".p3d", "# a car model\n"));
            }
        }
        ASSERT_TRUE(dir.Write("scripts\\cars\\Missions\\level02\\M7cell.con", "SetTopSpeedKmh(140.0);\n"));
        ASSERT_TRUE(dir.Write("veltra_hard.txt", kTable));
        ASSERT_TRUE(dir.Write("script.txt", kScript));
        const std::string ini = std::string("loose_data=1\n[gameplay]\ndifficulty=1\ncell_variants=") + c.variants + "\n";
        const game::Play p =
            game::Run(dir, ini, "--frames 4 --level-at 1 --zone-load 1:art\\l2z1 --mission-script 2:script.txt");
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        std::vector<std::string> spawns;
        for (const auto& e : p.Tagged("command"))
            if (e.Get("name") == "AddStageVehicle") spawns.push_back(e.Get("args"));
        EXPECT_EQ(spawns, (std::vector<std::string>{c.spawn + std::string(kHardFile), "AddStageVehicle|cSedan|m7_sedan|NULL"}));
        EXPECT_TRUE(p.Logged(std::string("[hard] L2 m7 stage 1: cCellA uses ") + kHardFile + " (was its own .con)"));
    }
}

}  // namespace
