#pragma once
// Mission features: Hard mode and its tuning table. Hard mode detours nine of the host's
// mission-script command handlers; they follow which mission and stage the script describes
// in both difficulties and, in Hard, hand the host the table's values in place of the script's.
// A New Game prompt lets the player choose the difficulty when the companion mod supplies its
// texts. Another mod's world stands Hard mode and the prompt down.
#include <cstddef>
#include <cstdint>

#include "gameplay/missions_core.h"

// Install step `HardMode`; init thread. Reads the table once the commands are hooked.
bool InstallHardMode();
// At DLL detach.
void ReportHardMode();

// Whether the menu's "Difficulty" row shows the setting: installed, and not stood down.
bool HardModeAvailable();
// True in another mod's world; the first time, it says so in the log.
bool HardModeStoodDown();
// The live difficulty, 0 Normal or 1 Hard; it takes effect from the next mission script the
// host reads. Any thread.
int GetHardModeDifficulty();
void SetHardModeDifficulty(int value);

// An opponent car's AddStageVehicle arguments in Hard: the array to hand the host (the same one
// when nothing changes); a count of 4 becomes 5 when the hard car file is added. Main thread.
const char** HardCarArgs(int* count, const char** args);

// One mission-script command handler a feature detours: its head (the `stolen` bytes it must
// hold), where a call among them is (-1: none), the detour; the trampoline, which runs the
// handler as shipped, comes back through `trampoline`.
struct ScriptCommandHook {
    uintptr_t address;
    const uint8_t* expected;
    int stolen;
    int callAt;
    uintptr_t detour;
    uintptr_t* trampoline;
};
constexpr int kScriptHooksMax = 16;
enum class ScriptHooksResult { Applied, NoMemory, Mismatch, WriteFailed };
struct ScriptHooksOutcome {
    ScriptHooksResult result;
    int site;  // the hook a mismatch or a failed write was at
};
// Builds every trampoline in one block of executable memory of our own (32 bytes each) and
// writes the jumps to the detours all or nothing (a failed write puts the written ones back).
// The caller compares the handlers' heads first and logs. Init thread.
ScriptHooksOutcome HookScriptCommands(const ScriptCommandHook* hooks, int n);

// Reads veltra_hard.txt (built in, or the loose copy with [debug] loose_data = 1), compares its
// car lines with the game's retail car files, keeps the rows and logs the summary line. Called
// once, on the init thread; a later call replaces the table.
void LoadHardTable();
// The rows in file order, and how many there are. Valid until the next LoadHardTable.
const HardRow* HardTableRows(size_t* count);
