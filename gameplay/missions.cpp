// Hard mode's Windows side: the nine command detours with their trampolines, the New Game
// prompt's two slot detours, and the tuning table's load. What a command is changed to (the row,
// the new argument array, the trampoline's bytes) is decided in missions_core; this file reads
// and writes the host and logs.
#include "gameplay/missions.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/player_services.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sites.h"
#include "gameplay/cars.h"
#include "world/foreign_world.h"
#include "world/levelload.h"

namespace {

// Never freed: the detours read it until the process ends.
std::vector<HardRow>& Table()
{
    static auto* rows = new std::vector<HardRow>;
    return *rows;
}

std::string ReadStream(FILE* f)
{
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

// A retail car file, as text, from the game's folder.
bool OpenRetailCarFile(void*, const char* path, std::string* text)
{
    char full[MAX_PATH];
    if (BuildGamePath(full, sizeof full, path) < 0) return false;
    FILE* f = fopen(full, "r");
    if (!f) return false;
    *text = ReadStream(f);
    fclose(f);
    return true;
}

}  // namespace

void LoadHardTable()
{
    std::vector<HardRow>& table = Table();
    table.clear();
    const char* source = kDataSourceNowhere;
    FILE* f = OpenDataText("veltra_hard.txt", &source);
    if (!f) {
        Log("[hard] no veltra_hard.txt - Hard changes nothing.");
        return;
    }
    const std::string text = ReadStream(f);
    fclose(f);
    const HardTableCounts counts = ParseHardTable(text.data(), text.size(), OpenRetailCarFile, nullptr, &table);
    char line[320];
    FormatHardSummary(line, sizeof line, source, counts);
    Log("%s", line);
}

const HardRow* HardTableRows(size_t* count)
{
    *count = Table().size();
    return Table().data();
}

// ---- Hard mode

namespace {

// The host runs a script command through its handler: (argument count, arguments), cdecl.
using HostCommand = uint32_t(__cdecl*)(int count, const char** args);

uint32_t __cdecl HardSelectMissionDetour(int count, const char** args);
uint32_t __cdecl HardAddStageDetour(int count, const char** args);
uint32_t __cdecl HardSetStageTimeDetour(int count, const char** args);
uint32_t __cdecl HardAddStageTimeDetour(int count, const char** args);
uint32_t __cdecl HardSetCondTimeDetour(int count, const char** args);
uint32_t __cdecl HardSetDurationTimeDetour(int count, const char** args);
uint32_t __cdecl HardSetFollowDistancesDetour(int count, const char** args);
uint32_t __cdecl HardTargetCatchupDetour(int count, const char** args);
uint32_t __cdecl HardRaceCatchupDetour(int count, const char** args);

// The nine handlers; a row's number is its HardRow kind where it has one. Rows 0, 2 and 3
// begin with a call that their trampolines carry to its target from the new place.
struct HardCommand {
    const char* name;
    uintptr_t address;
    uint8_t expected[12];
    int stolen;
    int callAt;  // -1: none
    HostCommand detour;
    uintptr_t trampoline;  // filled at install
};
HardCommand HardCommandTable[] = {
    // push esi; call 0x448080; mov esi, eax; mov eax, [esp+0xC]
    {"SelectMission", 0x450A10, {0x56, 0xE8, 0x6A, 0x76, 0xFF, 0xFF, 0x8B, 0xF0, 0x8B, 0x44, 0x24, 0x0C}, 6, 1,
     HardSelectMissionDetour, 0},
    // mov eax, fs:[0]; push -1; push 0x5E4DF6 (the SEH frame's handler)
    {"AddStage", 0x452CA0, {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x6A, 0xFF, 0x68, 0xF6, 0x4D, 0x5E}, 6, -1,
     HardAddStageDetour, 0},
    // push esi; call 0x50D7A0; push eax; mov ecx, 12
    {"SetStageTime", 0x452EC0, {0x56, 0xE8, 0xDA, 0xA8, 0x0B, 0x00, 0x50, 0xB9, 0x0C, 0x00, 0x00, 0x00}, 6, 1,
     HardSetStageTimeDetour, 0},
    {"AddStageTime", 0x452F10, {0x56, 0xE8, 0x8A, 0xA8, 0x0B, 0x00, 0x50, 0xB9, 0x0C, 0x00, 0x00, 0x00}, 6, 1,
     HardAddStageTimeDetour, 0},
    // mov ecx, [esp+8]; mov edx, [ecx+4]; mov eax, [0x6C8990]
    {"SetCondTime", 0x452AD0, {0x8B, 0x4C, 0x24, 0x08, 0x8B, 0x51, 0x04, 0xA1, 0x90, 0x89, 0x6C, 0x00}, 7, -1,
     HardSetCondTimeDetour, 0},
    // mov ecx, [0x6C8990]; mov eax, [ecx+0x1C]; test eax, eax; jz
    {"SetDurationTime", 0x454BA0, {0x8B, 0x0D, 0x90, 0x89, 0x6C, 0x00, 0x8B, 0x41, 0x1C, 0x85, 0xC0, 0x74}, 6, -1,
     HardSetDurationTimeDetour, 0},
    // push ecx; mov eax, [0x6C8990]; cmp dword ptr [eax+0x28], 5; jne
    {"SetFollowDistances", 0x452A30, {0x51, 0xA1, 0x90, 0x89, 0x6C, 0x00, 0x83, 0x78, 0x28, 0x05, 0x75, 0x36}, 6, -1,
     HardSetFollowDistancesDetour, 0},
    // sub esp, 0x2C; mov eax, [0x6491A0] (the stack cookie); xor eax, [esp+0x2C]
    {"SetStageAITargetCatchupParams", 0x454B20, {0x83, 0xEC, 0x2C, 0xA1, 0xA0, 0x91, 0x64, 0x00, 0x33, 0x44, 0x24, 0x2C}, 8,
     -1, HardTargetCatchupDetour, 0},
    {"SetStageAIRaceCatchupParams", 0x454A00, {0x83, 0xEC, 0x24, 0xA1, 0xA0, 0x91, 0x64, 0x00, 0x33, 0x44, 0x24, 0x24}, 8,
     -1, HardRaceCatchupDetour, 0},
};
constexpr int kHardCommands = sizeof HardCommandTable / sizeof HardCommandTable[0];
static_assert(kHardCommands == 9);
enum HardCommandRow { kSelectMission, kAddStage };

// ---- the New Game prompt
// The front end's message handler (thiscall: message, a, b), in slot 0x60FAB0; the prompt box's
// open method (thiscall, no arguments), in slot 0x610890.
constexpr uintptr_t kFrontEndHandler = 0x4760F0;
constexpr uintptr_t kFrontEndSlot = 0x60FAB0;
constexpr uintptr_t kPromptOpen = 0x46D4F0;
constexpr uintptr_t kPromptOpenSlot = 0x610890;
// In the front end's New Game choice: call 0x50B9C0 (the GameDataManager); mov cl, [eax+0x6C];
// test cl, cl; jz (0x4762F0: no game in progress, so no question); mov esi, [edi+0x1C]
constexpr uintptr_t kNewGameTest = 0x4762E6;
constexpr uint8_t kNewGameTestBytes[] = {0xE8, 0xD5, 0x56, 0x09, 0x00, 0x8A, 0x48, 0x6C,
                                         0x84, 0xC9, 0x74, 0x18, 0x8B, 0x77, 0x1C};
constexpr uintptr_t kNewGameJump = 0x4762F0;
constexpr uint8_t kAlwaysAsk[] = {0x90, 0x90};
// mov edx, [0x6C8954]; push ebx; push esi; mov esi, ecx
constexpr uint8_t kPromptOpenBytes[] = {0x8B, 0x15, 0x54, 0x89, 0x6C, 0x00, 0x53, 0x56, 0x8B, 0xF1};
// push ebx; mov ebx, [esp+8]; cmp ebx, 77; push ebp
constexpr uint8_t kFrontEndBytes[] = {0x53, 0x8B, 0x5C, 0x24, 0x08, 0x83, 0xFB, 0x4D, 0x55};
constexpr uintptr_t kPromptId = 0x6C8954;
constexpr uintptr_t kPromptAnswers = 0x6C8958;
constexpr uintptr_t kPromptAnswerIds = 0x6C7E00;
constexpr uintptr_t kPromptFlag = 0x64FD80;
constexpr uintptr_t kGameDataManager = 0x6C842C;
constexpr uint32_t kGameInProgress = 0x6C;

using FrontEndHandler = uint32_t(__thiscall*)(void* self, uint32_t message, uint32_t a, uint32_t b);
using PromptOpen = uint32_t(__thiscall*)(void* self);


struct HardState {
    bool installed;
    bool promptPatched;
    bool promptArmed;
    bool firstUseSeen;
    volatile bool stoodDownLogged;
    volatile uint8_t difficulty;
    HardScriptState script;
    unsigned long valuesRetuned, carsRetuned, promptsShown;
    const char* carArgs[8];
};
HardState g_hard;

const char* DifficultyName(bool hard)
{
    return hard ? "HARD" : "Normal";
}

uint32_t Run(int row, int count, const char** args)
{
    return reinterpret_cast<HostCommand>(HardCommandTable[row].trampoline)(count, args);
}

const HardRow* Rows(size_t* n)
{
    return HardTableRows(n);
}

uint32_t HardRetuneTime(int kind, int count, const char** args)
{
    int nth = 0;
    if (!HardCountTimerCommand(&g_hard.script, kind, count, &nth)) return Run(kind, count, args);
    if (!g_hard.difficulty || HardModeStoodDown()) return Run(kind, count, args);
    const int level = GetCurrentLevel();
    size_t n;
    const HardRow* rows = Rows(&n);
    const HardRow* row = HardFindTimerRow(rows, n, kind, level, g_hard.script, nth);
    if (!row || !HardTimerValueDiffers(*row, args[1])) return Run(kind, count, args);
    const char* values[1] = {row->value1};
    const char* changed[kHardArgsMax];
    if (!HardBuildArgs(args, count, 1, values, 1, changed, kHardArgsMax)) return Run(kind, count, args);
    g_hard.valuesRetuned += 1;
    Log("[hard] L%d %s stage %d: %s %s -> %s", level, g_hard.script.mission, g_hard.script.stage,
        HardCommandTable[kind].name, args[1] ? args[1] : "", row->value1);
    return Run(kind, count, changed);
}

uint32_t HardRetuneParams(int kind, int first, int number, int count, const char** args)
{
    if (!g_hard.difficulty || g_hard.script.stage < 0 || count < first + number) return Run(kind, count, args);
    if (HardModeStoodDown()) return Run(kind, count, args);
    const int level = GetCurrentLevel();
    size_t n;
    const HardRow* rows = Rows(&n);
    const char* vehicle = first == 2 ? (args[1] ? args[1] : "") : nullptr;
    const HardRow* row = HardFindParamsRow(rows, n, kind, level, g_hard.script, vehicle);
    if (!row || !HardParamsDiffer(*row, args, first, number)) return Run(kind, count, args);
    const char* values[4];
    for (int i = 0; i < number; ++i) values[i] = HardRowValue(*row, i);
    const char* changed[kHardArgsMax];
    if (!HardBuildArgs(args, count, first, values, number, changed, kHardArgsMax)) return Run(kind, count, args);
    char before[96], after[96];
    HardJoinValues(before, args + first, number);
    HardJoinValues(after, values, number);
    g_hard.valuesRetuned += 1;
    Log("[hard] L%d %s stage %d: %s%s%s %s -> %s", level, g_hard.script.mission, g_hard.script.stage,
        HardCommandTable[kind].name, vehicle ? " " : "", vehicle ? vehicle : "", before, after);
    return Run(kind, count, changed);
}

uint32_t __cdecl HardSelectMissionDetour(int count, const char** args)
{
    HardNoteSelectMission(&g_hard.script, count, args);
    return Run(kSelectMission, count, args);
}

uint32_t __cdecl HardAddStageDetour(int count, const char** args)
{
    HardNoteAddStage(&g_hard.script);
    return Run(kAddStage, count, args);
}

uint32_t __cdecl HardSetStageTimeDetour(int count, const char** args)
{
    return HardRetuneTime(kHardStageTime, count, args);
}

uint32_t __cdecl HardAddStageTimeDetour(int count, const char** args)
{
    return HardRetuneTime(kHardAddTime, count, args);
}

uint32_t __cdecl HardSetCondTimeDetour(int count, const char** args)
{
    return HardRetuneTime(kHardCondTime, count, args);
}

uint32_t __cdecl HardSetDurationTimeDetour(int count, const char** args)
{
    return HardRetuneTime(kHardDurTime, count, args);
}

uint32_t __cdecl HardSetFollowDistancesDetour(int count, const char** args)
{
    return HardRetuneParams(kHardFollowDist, 1, 2, count, args);
}

uint32_t __cdecl HardTargetCatchupDetour(int count, const char** args)
{
    return HardRetuneParams(kHardCatchup, 2, 2, count, args);
}

uint32_t __cdecl HardRaceCatchupDetour(int count, const char** args)
{
    return HardRetuneParams(kHardRaceCatchup, 2, 4, count, args);
}

bool HardGameInProgress()
{
    const uint32_t manager = SafeReadDword(kGameDataManager);
    uint8_t inProgress = 0;
    return manager && SafeReadChecked(manager + kGameInProgress, &inProgress, 1) && inProgress != 0;
}

// In slot 0x610890: the host's New Game question becomes the difficulty prompt once armed,
// while the menu's master switch leaves the mod on (all off, the host asks its own question).
uint32_t __thiscall HardPromptOpenDetour(void* self)
{
    uint32_t id = 0;
    if (g_hard.promptArmed && TryReadDword(kPromptId, &id) && id == 5 && IsModSwitchedOn()) {
        HardPrompt p{static_cast<int32_t>(id), 0, {}, 0};
        HardRewritePrompt(&p, HardGameInProgress());
        g_hard.promptsShown += 1;
        SafeWrite(kPromptId, &p.id, 4);
        SafeWrite(kPromptAnswerIds, p.answerIds, sizeof p.answerIds);
        SafeWrite(kPromptAnswers, &p.answers, 4);
        SafeWrite(kPromptFlag, &p.flag, 1);
    }
    return reinterpret_cast<PromptOpen>(kPromptOpen)(self);
}

// In slot 0x60FAB0: arms the prompt at the first message; answers to the difficulty prompt
// become the host's own yes or no to its New Game question.
uint32_t __thiscall HardPromptResponseDetour(void* self, uint32_t message, uint32_t a, uint32_t b)
{
    if (!g_hard.firstUseSeen) {
        g_hard.firstUseSeen = true;
        if (!HardModeStoodDown()) {
            if (!IsModelsModEnabled()) {
                Log("[hard] New Game difficulty prompt off: the Veltra Models mod (its strings) is not enabled.");
            } else if (WriteHostCode(kNewGameJump, kAlwaysAsk, sizeof kAlwaysAsk)) {
                // The host now asks its New Game question every time, not only over a game in progress.
                g_hard.promptArmed = true;
                Log("[hard] New Game asks for the difficulty (NORMAL / HARD).");
            }
        }
    }
    auto host = reinterpret_cast<FrontEndHandler>(kFrontEndHandler);
    bool goOn = false, hard = false;
    if (!HardReadPromptAnswer(message, a, b, &goOn, &hard)) return host(self, message, a, b);
    if (goOn) SetHardModeDifficulty(hard ? 1 : 0);
    Log("[hard] New Game prompt: %s.", goOn ? DifficultyName(hard) : "cancelled");
    return host(self, 77, 5, goOn ? 1 : 0);
}

bool SlotHolds(uintptr_t slot, uintptr_t value)
{
    uint32_t v = 0;
    return TryReadDword(slot, &v) && v == value;
}

void InstallNewGamePrompt()
{
    const bool retail = BytesEqual(kNewGameTest, kNewGameTestBytes, sizeof kNewGameTestBytes) &&
                        SlotHolds(kPromptOpenSlot, kPromptOpen) && SlotHolds(kFrontEndSlot, kFrontEndHandler) &&
                        BytesEqual(kPromptOpen, kPromptOpenBytes, sizeof kPromptOpenBytes) &&
                        BytesEqual(kFrontEndHandler, kFrontEndBytes, sizeof kFrontEndBytes);
    if (!retail) {
        Log("[hard] New Game / prompt code does not match retail - no difficulty prompt.");
        return;
    }
    const uint32_t open = reinterpret_cast<uint32_t>(&HardPromptOpenDetour);
    const uint32_t response = reinterpret_cast<uint32_t>(&HardPromptResponseDetour);
    g_hard.promptPatched = WriteHostCode(kPromptOpenSlot, &open, 4) && WriteHostCode(kFrontEndSlot, &response, 4);
    if (!g_hard.promptPatched) Log("[hard] could not patch the New Game prompt.");
}

}  // namespace

ScriptHooksOutcome HookScriptCommands(const ScriptCommandHook* hooks, int n)
{
    if (n < 1 || n > kScriptHooksMax) return {ScriptHooksResult::NoMemory, 0};
    const size_t blockBytes = static_cast<size_t>(n) * kHardTrampolineSize;
    auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, blockBytes, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    if (!block) return {ScriptHooksResult::NoMemory, 0};
    uint8_t jumps[kScriptHooksMax][kHardStolenMax];
    HostSite sites[kScriptHooksMax];
    uint32_t trampolines[kScriptHooksMax];
    for (int i = 0; i < n; ++i) {
        const ScriptCommandHook& h = hooks[i];
        uint8_t* at = block + i * kHardTrampolineSize;
        uint8_t bytes[kHardTrampolineSize];
        trampolines[i] = reinterpret_cast<uint32_t>(at);
        if (!HardBuildTrampoline(h.expected, h.stolen, h.callAt, static_cast<uint32_t>(h.address), trampolines[i], bytes)) {
            VirtualFree(block, 0, MEM_RELEASE);
            return {ScriptHooksResult::NoMemory, i};
        }
        memcpy(at, bytes, sizeof bytes);
        HardBuildJump(static_cast<uint32_t>(h.address), static_cast<uint32_t>(h.detour), h.stolen, jumps[i]);
        sites[i] = HostSite{h.address, static_cast<size_t>(h.stolen), h.expected, jumps[i]};
    }
    FlushInstructionCache(GetCurrentProcess(), block, blockBytes);
    // The trampolines are in place before a jump can lead a detour to them.
    for (int i = 0; i < n; ++i) *hooks[i].trampoline = trampolines[i];
    const SitesOutcome out = ApplySites(SiteGroup{sites, static_cast<size_t>(n), true});
    if (out.result == SitesResult::Applied) return {ScriptHooksResult::Applied, 0};
    return {out.result == SitesResult::Mismatch ? ScriptHooksResult::Mismatch : ScriptHooksResult::WriteFailed,
            static_cast<int>(out.site)};
}

bool InstallHardMode()
{
    g_hard.difficulty = GetSettings()->gameplay_difficulty == 1;
    for (const HardCommand& c : HardCommandTable) {
        if (BytesEqual(c.address, c.expected, sizeof c.expected)) continue;
        Log("[hard] %s at %08X does not match retail (another patch owns it) - standing down: Hard mode unavailable.", c.name,
            static_cast<unsigned>(c.address));
        return false;
    }
    ScriptCommandHook hooks[kHardCommands];
    for (int i = 0; i < kHardCommands; ++i) {
        HardCommand& c = HardCommandTable[i];
        hooks[i] = {c.address, c.expected, c.stolen, c.callAt, reinterpret_cast<uintptr_t>(c.detour), &c.trampoline};
    }
    const ScriptHooksOutcome out = HookScriptCommands(hooks, kHardCommands);
    if (out.result == ScriptHooksResult::NoMemory) {
        Log("[hard] no trampoline memory - standing down.");
        return false;
    }
    if (out.result != ScriptHooksResult::Applied) {
        const HardCommand& c = HardCommandTable[out.site];
        if (out.result == ScriptHooksResult::Mismatch)
            Log("[hard] %s at %08X does not match retail (another patch owns it) - standing down: Hard mode unavailable.",
                c.name, static_cast<unsigned>(c.address));
        else Log("[hard] could not patch %s at %08X - standing down: Hard mode unavailable.", c.name,
                 static_cast<unsigned>(c.address));
        return false;
    }
    g_hard.installed = true;
    LoadHardTable();
    InstallNewGamePrompt();
    Log("[hard] installed (%d script commands): difficulty %s ([gameplay] difficulty).", kHardCommands,
        DifficultyName(g_hard.difficulty));
    return true;
}

void ReportHardMode()
{
    if (!g_hard.installed) return;
    Log("[hard] session: %lu timer / follow / catch-up value(s) and %lu opponent car(s) retuned; difficulty prompt shown %lu "
        "time(s).",
        g_hard.valuesRetuned, g_hard.carsRetuned, g_hard.promptsShown);
}

bool HardModeStoodDown()
{
    if (!IsForeignWorld()) return false;
    if (!g_hard.stoodDownLogged) {
        g_hard.stoodDownLogged = true;
        Log("[hard] STOOD DOWN: another mod owns this world and its missions - Hard mode and the New Game difficulty prompt "
            "are off.");
    }
    return true;
}

bool HardModeAvailable()
{
    return g_hard.installed && !HardModeStoodDown();
}

int GetHardModeDifficulty()
{
    return g_hard.difficulty ? 1 : 0;
}

void SetHardModeDifficulty(int value)
{
    const bool hard = value != 0;
    if (hard != (g_hard.difficulty != 0))
        Log("[hard] difficulty -> %s (applies from the next mission start).", DifficultyName(hard));
    g_hard.difficulty = hard;
}

const char** HardCarArgs(int* count, const char** args)
{
    if (!g_hard.installed || !g_hard.difficulty || *count < 4 || *count > 6 || g_hard.script.stage < 0) return args;
    if (HardModeStoodDown()) return args;
    const int level = GetCurrentLevel();
    size_t n;
    const HardRow* rows = Rows(&n);
    const char* vehicle = args[1] ? args[1] : "";
    const HardRow* row = HardFindCarRow(rows, n, level, g_hard.script, vehicle);
    if (!row) return args;
    if (!IsModelsModEnabled()) {
        Log("[hard] L%d %s stage %d: %s stays retail - its hard .con lives in the Veltra Models mod, which is not enabled.",
            level, g_hard.script.mission, g_hard.script.stage, vehicle);
        return args;
    }
    const char* was = nullptr;
    HardBuildCarArgs(args, count, *row, g_hard.carArgs, &was);
    g_hard.carsRetuned += 1;
    Log("[hard] L%d %s stage %d: %s uses %s (was %s)", level, g_hard.script.mission, g_hard.script.stage, vehicle,
        row->hardCon, was);
    return g_hard.carArgs;
}
