// The phone-mission car variants on the host: five mission-script command handlers begin with
// a jump to their detours here, each with a trampoline of the stolen bytes in one block of our
// own. The rules (which load, which spawn, the renamed arguments) are in cellcars_core.cpp.
#include "gameplay/cellcars.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sites.h"
#include "gameplay/cellcars_core.h"
#include "gameplay/missions.h"
#include "gameplay/missions_core.h"

namespace {

// The host runs a script command through its handler: (argument count, arguments), cdecl.
using HostCommand = uint32_t(__cdecl*)(int count, const char** args);

uint32_t __cdecl CellCarsLoadDisposableCarDetour(int count, const char** args);
uint32_t __cdecl CellCarsAddStageVehicleDetour(int count, const char** args);
uint32_t __cdecl CellCarsRenameSetVehicleAIParams(int count, const char** args);
uint32_t __cdecl CellCarsRenameSetObjTargetVehicle(int count, const char** args);
uint32_t __cdecl CellCarsRenameActivateVehicle(int count, const char** args);

struct CellCommand {
    const char* name;
    uintptr_t address;
    uint8_t expected[16];
    int stolen;
    HostCommand detour;
    uintptr_t trampoline;  // filled at install
};
CellCommand CellCommandTable[] = {
    // push ebp; mov ebp, [esp+0Ch]; mov eax, [ebp+0Ch]; push esi; push edi; mov edi, 612DA8h
    {"LoadDisposableCar", 0x453650,
     {0x55, 0x8B, 0x6C, 0x24, 0x0C, 0x8B, 0x45, 0x0C, 0x56, 0x57, 0xBF, 0xA8, 0x2D, 0x61, 0x00, 0x8B}, 5,
     CellCarsLoadDisposableCarDetour, 0},
    // sub esp, 88h; mov eax, [6491A0h] (the stack cookie); xor eax, [esp+88h]
    {"AddStageVehicle", 0x451940,
     {0x81, 0xEC, 0x88, 0x00, 0x00, 0x00, 0xA1, 0xA0, 0x91, 0x64, 0x00, 0x33, 0x84, 0x24, 0x88, 0x00}, 6,
     CellCarsAddStageVehicleDetour, 0},
    // sub esp, 2Ch; mov eax, [6491A0h]; xor eax, [esp+2Ch]; push ebx; push esi
    {"SetVehicleAIParams", 0x452FD0,
     {0x83, 0xEC, 0x2C, 0xA1, 0xA0, 0x91, 0x64, 0x00, 0x33, 0x44, 0x24, 0x2C, 0x53, 0x56, 0x8B, 0x74}, 8,
     CellCarsRenameSetVehicleAIParams, 0},
    // mov eax, [esp+8]; mov edx, [eax+4]; push esi; push edi; mov edi, edx; mov esi, 612D90h
    {"SetObjTargetVehicle", 0x452B00,
     {0x8B, 0x44, 0x24, 0x08, 0x8B, 0x50, 0x04, 0x56, 0x57, 0x8B, 0xFA, 0xBE, 0x90, 0x2D, 0x61, 0x00}, 7,
     CellCarsRenameSetObjTargetVehicle, 0},
    // sub esp, 64h; mov eax, [6491A0h]; xor eax, [esp+64h]; push ebx
    {"ActivateVehicle", 0x451B90,
     {0x83, 0xEC, 0x64, 0xA1, 0xA0, 0x91, 0x64, 0x00, 0x33, 0x44, 0x24, 0x64, 0x53, 0x8B, 0x5C, 0x24}, 8,
     CellCarsRenameActivateVehicle, 0},
};
constexpr int kCellCommands = sizeof CellCommandTable / sizeof CellCommandTable[0];
static_assert(kCellCommands == 5);
enum CellRow { kLoadDisposableCar, kAddStageVehicle, kSetVehicleAIParams, kSetObjTargetVehicle, kActivateVehicle };
// Their trampolines: 160 bytes, 32 a command, in one block.
static_assert(kCellCommands * kHardTrampolineSize == 160);

struct CellState {
    bool installed = false;
    volatile bool enabled = false;
    bool filesPresent = false;
    bool variantsLoaded = false;
    int variant = 0;
    bool loadLogged = false;
    unsigned long loads = 0, spawns = 0, commands = 0;
};
CellState g;

const char* OnOff(bool on)
{
    return on ? "ON" : "off";
}

uint32_t Run(int row, int count, const char** args)
{
    return reinterpret_cast<HostCommand>(CellCommandTable[row].trampoline)(count, args);
}

// The host command with [1] the variant's name; a count the copy cannot hold runs as scripted.
uint32_t CallRenamed(int row, int count, const char** args, int variant)
{
    const char* renamed[kCellArgsMax];
    if (!CellRenamedArgs(args, count, variant, renamed)) return Run(row, count, args);
    g.commands += 1;
    return Run(row, count, renamed);
}

uint32_t __cdecl CellCarsLoadDisposableCarDetour(int count, const char** args)
{
    const uint32_t result = Run(kLoadDisposableCar, count, args);
    if (!CellIsFirstModelLoad(count, args)) return result;
    g.variant = 0;
    if (!g.enabled || !g.filesPresent) {
        g.variantsLoaded = false;
        return result;
    }
    g.variantsLoaded = true;
    for (int v = 1; v < kCellVariants; ++v) {
        const char* extra[8] = {args[0], kCellModelFiles[v], kCellModelNames[v], args[3], "", "", "", ""};
        Run(kLoadDisposableCar, 4, extra);
    }
    g.loads += 1;
    if (!g.loadLogged) {
        g.loadLogged = true;
        Log("[cellcars] Phone Folly: loaded cCellB, cCellC and cCellD alongside cCellA.");
    }
    return result;
}

uint32_t __cdecl CellCarsAddStageVehicleDetour(int count, const char** args)
{
    args = HardCarArgs(&count, args);
    g.variant = 0;
    if (g.enabled && count >= 3 && CellIsFirstModel(args[1]) && g.variantsLoaded) {
        const int v = CellSpawnVariant(args[2]);
        if (v > 0) g.variant = v;
    }
    if (g.variant <= 0) return Run(kAddStageVehicle, count, args);
    g.spawns += 1;
    Log("[cellcars] spawn %d (%s) uses %s.", g.variant + 1, args[2], kCellModelNames[g.variant]);
    return CallRenamed(kAddStageVehicle, count, args, g.variant);
}

uint32_t CellCarsRenameDetour(int row, int count, const char** args)
{
    if (g.enabled && g.variantsLoaded && count >= 2 && g.variant > 0 && CellIsFirstModel(args[1]))
        return CallRenamed(row, count, args, g.variant);
    return Run(row, count, args);
}

uint32_t __cdecl CellCarsRenameSetVehicleAIParams(int count, const char** args)
{
    return CellCarsRenameDetour(kSetVehicleAIParams, count, args);
}

uint32_t __cdecl CellCarsRenameSetObjTargetVehicle(int count, const char** args)
{
    return CellCarsRenameDetour(kSetObjTargetVehicle, count, args);
}

uint32_t __cdecl CellCarsRenameActivateVehicle(int count, const char** args)
{
    return CellCarsRenameDetour(kActivateVehicle, count, args);
}

// The three extra models beside the game, in order; the first one missing is named.
bool CarFilesPresent()
{
    for (int v = 1; v < kCellVariants; ++v) {
        char path[MAX_PATH];
        const DWORD attributes = BuildGamePath(path, sizeof path, kCellModelFiles[v]) < 0 ? INVALID_FILE_ATTRIBUTES
                                                                                        : GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            Log("[cellcars] %s not found - Phone Folly keeps cCellA for every spawn.", kCellModelFiles[v]);
            return false;
        }
    }
    return true;
}

}  // namespace

bool InstallCellCars()
{
    g.enabled = GetSettings()->gameplay_cell_variants != 0;
    for (const CellCommand& c : CellCommandTable) {
        if (BytesEqual(c.address, c.expected, sizeof c.expected)) continue;
        Log("[cellcars] %s at %08X does not match retail (another patch owns it) - standing down, nothing installed.", c.name,
            static_cast<unsigned>(c.address));
        return false;
    }
    ScriptCommandHook hooks[kCellCommands];
    for (int i = 0; i < kCellCommands; ++i) {
        CellCommand& c = CellCommandTable[i];
        hooks[i] = {c.address, c.expected, c.stolen, -1, reinterpret_cast<uintptr_t>(c.detour), &c.trampoline};
    }
    const ScriptHooksOutcome out = HookScriptCommands(hooks, kCellCommands);
    if (out.result == ScriptHooksResult::NoMemory) {
        Log("[cellcars] no trampoline memory - standing down.");
        return false;
    }
    if (out.result != ScriptHooksResult::Applied) {
        const CellCommand& c = CellCommandTable[out.site];
        Log("[cellcars] %s at %08X does not match retail (another patch owns it) - standing down, nothing installed.", c.name,
            static_cast<unsigned>(c.address));
        return false;
    }
    g.installed = true;
    g.filesPresent = CarFilesPresent();
    Log("[cellcars] installed (5 script commands): Phone Folly spawns 1-4 use cCellA-cCellD, %s%s.",
        g.enabled ? "ON" : "off ([gameplay] cell_variants = 0)",
        g.filesPresent ? "" : " - but the car files are missing, so it stays retail");
    return true;
}

void ReportCellCars()
{
    if (!g.installed) return;
    uint8_t heads[kCellCommands][5] = {};
    uint32_t addresses[kCellCommands], detours[kCellCommands];
    for (int i = 0; i < kCellCommands; ++i) {
        const CellCommand& c = CellCommandTable[i];
        if (!SafeRead(c.address, heads[i], sizeof heads[i])) memset(heads[i], 0, sizeof heads[i]);
        addresses[i] = static_cast<uint32_t>(c.address);
        detours[i] = reinterpret_cast<uint32_t>(c.detour);
    }
    Log("[cellcars] session: %lu Phone Folly load(s), %lu renamed spawn(s), %lu renamed command(s); %d/5 hooks still in "
        "place.",
        g.loads, g.spawns, g.commands, CellHooksInPlace(heads, addresses, detours, kCellCommands));
}

bool IsCellCarsInstalled()
{
    return g.installed;
}

bool IsCellCarsEnabled()
{
    return g.enabled;
}

void SetCellCarsEnabled(bool on)
{
    if (on != g.enabled) Log("[cellcars] switched %s - applies the next time Phone Folly loads.", OnOff(on));
    g.enabled = on;
}
