// Hard mode's and autosave's entries that no host code calls yet, in-process on the host's own
// code: this binary carries the host's layout, so the mission-script handlers, the zone-file
// load and the autosave's six routines stand at their fixed addresses with their shipped bytes,
// the detours go in for real, and the test plays the host's side (its mission script, its
// level, its save writer) and the callers that come with later features (the phone-mission
// cars' AddStageVehicle, the in-game menu's switches).
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/player_side.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "gameplay/autosave.h"
#include "gameplay/missions.h"
#include "host_memory.h"
#include "notice_bed.h"
#include "standin/host/host.h"
#include "standin/host/save_format.h"
#include "ui/notices.h"
#include "ui/notices_core.h"
#include "win_harness.h"
#include "world/levelload.h"

extern "C" uint8_t host_SelectMission[], host_AddStage[], host_LoadZoneFile[], host_GuiManager_HandleMessage[],
    host_NewGame[], host_SaveGame[];
extern "C" char host_ZoneName[128];
extern "C" uint32_t host_GameDataManager, host_CharacterSheetManager, host_vt_GuiManager[];
extern "C" void* standin_game_calls[16];

namespace {

std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

void Settle(const std::string& ini)
{
    ASSERT_TRUE(harness::WriteFile(Here("veltra.ini"), "[debug]\nlog=1\nloose_data=1\n[gfx]\nd3d_hooks=0\n" + ini));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, Here("veltra.ini").c_str());
    LoadSettings();
}

using Command = void(__cdecl*)(int count, const char** args);

void Script(uint8_t* handler, std::vector<const char*> args)
{
    reinterpret_cast<Command>(handler)(static_cast<int>(args.size()), args.data());
}

// The game loads the first zone of level 1, as its loading manager does.
void LoadLevelOne()
{
    InstallLevelLoad();
    strcpy(host_ZoneName, "art\\l1z1.p3d");
    reinterpret_cast<void (*)()>(host_LoadZoneFile)();
    ASSERT_EQ(GetCurrentLevel(), 1);
}

TEST(HardModeProcess, AnOpponentCarStaysRetailWithoutTheCompanionMod)
{
    Settle("[gameplay]\ndifficulty=1\n");
    CreateDirectoryA(Here("scripts").c_str(), nullptr);
    CreateDirectoryA(Here("scripts\\cars").c_str(), nullptr);
    CreateDirectoryA(Here("scripts\\cars\\Missions").c_str(), nullptr);
    CreateDirectoryA(Here("scripts\\cars\\Missions\\level01").c_str(), nullptr);
    ASSERT_TRUE(harness::WriteFile(Here("scripts\\cars\\Missions\\level01\\M5evade.con"), "SetTopSpeedKmh(140.0);\n"));
    ASSERT_TRUE(harness::WriteFile(Here("veltra_hard.txt"), "[L1 m5]\ncar 1 cVan Missions\\level01\\M5evade.con speed 150\n"));
    hostmem::LogCapture log;
    LoadLevelOne();
    ASSERT_TRUE(InstallHardMode());
    EXPECT_TRUE(HardModeAvailable());
    EXPECT_EQ(GetHardModeDifficulty(), 1);

    const char* car[] = {"AddStageVehicle", "cVan", "m5_cvan", "NULL", nullptr};
    int count = 4;
    EXPECT_EQ(HardCarArgs(&count, car), car) << "before the mission's first stage";
    Script(host_SelectMission, {"SelectMission", "m5"});
    Script(host_AddStage, {"AddStage"});
    EXPECT_EQ(HardCarArgs(&count, car), car) << "stage 0 has no car row";
    Script(host_AddStage, {"AddStage"});
    EXPECT_EQ(HardCarArgs(&count, car), car) << "the car file is the mod's";
    EXPECT_EQ(count, 4);
    const char* other[] = {"AddStageVehicle", "cSedan", "m5_sedan", "NULL", nullptr};
    EXPECT_EQ(HardCarArgs(&count, other), other);
    int seven = 7;
    const char* many[] = {"AddStageVehicle", "cVan", "a", "b", "c", "d", "e", nullptr};
    EXPECT_EQ(HardCarArgs(&seven, many), many);
    SetHardModeDifficulty(0);
    SetHardModeDifficulty(0);
    EXPECT_EQ(GetHardModeDifficulty(), 0);
    EXPECT_EQ(HardCarArgs(&count, car), car);
    SetHardModeDifficulty(1);

    std::vector<std::string> hard;
    for (const auto& l : log.Lines())
        if (l.rfind("[hard]", 0) == 0) hard.push_back(l);
    EXPECT_EQ(hard, (std::vector<std::string>{
                        "[hard] table (the file beside the game ([debug] loose_data = 1)): 0 timer / follow / catch-up row(s), "
                        "1 of 1 opponent car(s) tuned.",
                        "[hard] installed (9 script commands): difficulty HARD ([gameplay] difficulty).",
                        "[hard] L1 m5 stage 1: cVan stays retail - its hard .con lives in the Veltra Models mod, which is not "
                        "enabled.",
                        "[hard] difficulty -> Normal (applies from the next mission start).",
                        "[hard] difficulty -> HARD (applies from the next mission start).",
                    }));
}

// ---- autosave: the test is the host's save writer and the menu

int g_writes;

void __cdecl WriteSlot(void*, uint32_t slot, uint32_t)
{
    ++g_writes;
    standin::SheetData d{};
    standin::SetPlayTime(&d, static_cast<uint32_t>(g_writes));
    harness::WriteFile(Here(("Save" + std::to_string(slot + 1)).c_str()), standin::EncodeSave(d));
}

struct GuiManager {
    uint32_t vtable;
    uint8_t unused[0x104];
    uint32_t screen;
};

void MissionComplete(GuiManager* manager)
{
    using Handler = void(__thiscall*)(void*, uint32_t, uint32_t, uint32_t);
    reinterpret_cast<Handler>(host_GuiManager_HandleMessage)(manager, 59, 0, 0);
}

// The player's own save to Save8 through the host's save routine (ESI the GameDataManager, ECX
// the slot, one stack argument), seen landing here at the next frame's tick, then a new game:
// the game played was never saved, and this folder is known to be where the host saves.
void SavedHereThenNewGame(void* gameData)
{
    uint32_t slot = 7;
    void* fn = host_SaveGame;
    __asm__ volatile("push $0\n\tcall *%[fn]" : "+c"(slot) : "S"(gameData), [fn] "D"(fn) : "eax", "edx", "memory", "cc");
    TickAutosave();
    reinterpret_cast<void(__stdcall*)(void*)>(host_NewGame)(gameData);
    ASSERT_EQ(g_writes, 1) << "the player's own save";
    g_writes = 0;
}

TEST(AutosaveProcess, ACountdownRunningWhenTheSwitchGoesOffStillSaves)
{
    Settle("[gameplay]\nautosave_enabled=1\nautosave_overlay=0\n");
    static uint8_t gameData[0x100], sheet[0x1300];
    static GuiManager manager{reinterpret_cast<uint32_t>(host_vt_GuiManager), {}, 0};
    host_GameDataManager = reinterpret_cast<uint32_t>(gameData);
    host_CharacterSheetManager = reinterpret_cast<uint32_t>(sheet);
    standin_game_calls[kGameCallSave] = reinterpret_cast<void*>(WriteSlot);
    hostmem::LogCapture log;
    InstallAutosave();
    EXPECT_TRUE(IsAutosaveEnabled());
    EXPECT_FALSE(IsAutosaveNoticeEnabled()) << "seeded from autosave_overlay";
    SetAutosaveNoticeEnabled(true);
    EXPECT_TRUE(IsAutosaveNoticeEnabled());
    SavedHereThenNewGame(gameData);

    MissionComplete(&manager);
    SetAutosaveEnabled(false);
    for (int frame = 1; frame < 30; ++frame) TickAutosave();
    EXPECT_EQ(g_writes, 0);
    TickAutosave();
    EXPECT_EQ(g_writes, 1) << "thirty frames after the message";
    MissionComplete(&manager);
    for (int frame = 0; frame < 40; ++frame) TickAutosave();
    EXPECT_EQ(g_writes, 1) << "a message while off starts nothing";
    SetAutosaveEnabled(true);
    EXPECT_TRUE(IsAutosaveEnabled());

    const auto lines = log.Lines();
    auto has = [&lines](const std::string& l) {
        for (const auto& x : lines)
            if (x == l) return true;
        return false;
    };
    EXPECT_TRUE(has("[autosave] MISSION COMPLETE (gui msg 59) - saving in 30 frames."));
    EXPECT_TRUE(has("[autosave] saved to slot 0 (Save1) - mission complete [slot chosen automatically]."));
    EXPECT_TRUE(has("[autosave] MISSION COMPLETE (gui msg 59) - Autosave is off, not saving."));
}

// What a save shows, as the service thread's pump puts it over a game window: the save icon
// (an icon toast here, with no Direct3D 9 frame) after a save while the notice switch is on;
// nothing after a save with it off, nor after one that left the slot file empty; the toast
// when a never-saved game finds every slot taken.
bool g_emptyWrites;

struct Bitmap : DibSurface {
    Bitmap() : DibSurface{} {}
    ~Bitmap() { FreeDibSurface(*this); }
};

void __cdecl WriteOrEmpty(void* manager, uint32_t slot, uint32_t argument)
{
    if (!g_emptyWrites) return WriteSlot(manager, slot, argument);
    ++g_writes;
    harness::WriteFile(Here(("Save" + std::to_string(slot + 1)).c_str()), "");
}

TEST(AutosaveProcess, ASaveShowsTheSaveIconAndAGameWithEverySlotTakenTheToast)
{
    Settle("[gameplay]\nautosave_enabled=1\nautosave_overlay=0\n");
    // The notices, as the install order connects them for the features.
    ConnectPlayerSide();
    static uint8_t gameData[0x100], sheet[0x1300];
    static GuiManager manager{reinterpret_cast<uint32_t>(host_vt_GuiManager), {}, 0};
    host_GameDataManager = reinterpret_cast<uint32_t>(gameData);
    host_CharacterSheetManager = reinterpret_cast<uint32_t>(sheet);
    standin_game_calls[kGameCallSave] = reinterpret_cast<void*>(WriteOrEmpty);
    for (int slot = 1; slot <= 8; ++slot) DeleteFileA(Here(("Save" + std::to_string(slot)).c_str()).c_str());
    hostmem::LogCapture log;
    InstallAutosave();
    SavedHereThenNewGame(gameData);
    bed::GameWindow game(10, 10, 320, 240);
    auto save = [&](int writes) {
        MissionComplete(&manager);
        for (int frame = 0; frame < 30; ++frame) TickAutosave();
        EXPECT_EQ(g_writes, writes);
        PumpOverlay();
    };

    save(1);  // Save1, with the notice switch off
    EXPECT_FALSE(bed::Shown(kToastClass)) << "the notice switch is off";
    SetAutosaveNoticeEnabled(true);
    g_emptyWrites = true;
    save(2);  // the game's writer leaves Save1 empty: put back from its .bak, not saved
    EXPECT_FALSE(bed::Shown(kToastClass)) << "a save that did not happen shows nothing";
    g_emptyWrites = false;
    save(3);
    ASSERT_TRUE(bed::Shown(kToastClass)) << "the save icon";
    Bitmap icon;
    ASSERT_TRUE(RenderSaveIconToast(1, 40, icon));
    EXPECT_EQ(bed::WindowRectOf(kToastClass).right - bed::WindowRectOf(kToastClass).left, icon.width);

    // A new game with all eight slots holding saves: the toast, once until the next new game.
    reinterpret_cast<void(__stdcall*)(void*)>(host_NewGame)(gameData);
    for (int slot = 1; slot <= 8; ++slot) {
        standin::SheetData d{};
        standin::SetGameId(&d, static_cast<uint32_t>(100 + slot));
        ASSERT_TRUE(harness::WriteFile(Here(("Save" + std::to_string(slot)).c_str()), standin::EncodeSave(d)));
    }
    save(3);
    ASSERT_TRUE(bed::Shown(kToastClass)) << "the toast";
    Bitmap toast;
    ASSERT_TRUE(RenderToast("Autosave Unavailable", "All 8 save slots are in use", 0, OverlayScale(240), toast));
    EXPECT_EQ(bed::WindowRectOf(kToastClass).right - bed::WindowRectOf(kToastClass).left, toast.width);

    int noSlot = 0, saved = 0;
    for (const auto& l : log.Lines()) {
        noSlot += l.rfind("[autosave] no slot: this game has never been saved or loaded", 0) == 0;
        saved += l.rfind("[autosave] saved to slot 0 (Save1)", 0) == 0;
    }
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(noSlot, 1);
}

}  // namespace
