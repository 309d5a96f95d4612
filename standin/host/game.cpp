// The stand-in's game as a player goes through it: its GameDataManager (built at start), the
// character sheet of the game being played with its completion figure, the front end with its
// New Game choice and prompt box, the GUI system and its manager, and the slot files the
// host's load and save routines (image.S) read and write in the game folder ("Save1" to
// "Save8", in the format of save_format.h). A load refuses a missing, empty or damaged file
// and keeps the game as it was. Each option happens before the frame it names:
//   --in-progress        a game is being played from the start (completion 0)
//   --progress F:P       the completion figure becomes P percent (a sheet is made when none)
//   --play-time F:N      the game's play time becomes N seconds (the same)
//   --new-game F         the player picks New Game in the front end
//   --answer F:N         the player picks the N-th answer (from 0) of the prompt on screen;
//                        each answer goes to the front end as message 77 (prompt, answer id)
//   --load F:SLOT        the player loads slot SLOT (0..7)
//   --load-raises F:SLOT the player loads slot SLOT, and the host's load leaves by an exception
//                        before it reads the file; the front end's catch-all takes it and the
//                        game goes on as it was ("load_raised" with caught=1)
//   --save F:SLOT        the player saves to slot SLOT
//   --gui-msg F:ID[:TO]  GUI message ID: through the GUI system, which passes it on to its
//                        manager (TO "system": the system without its manager, "manager": to
//                        the manager's handler alone)
//   --set-mission-complete F:N   the host's SetMissionComplete for mission N
//   --loader-busy F:N    the LoadingManager (with --level-at) is loading for N frames
//   --completion-faults N  the first N calls of the completion query fault, with two values
//                        left on the x87 stack
// The save writer's faults, for the saves of the run from the K-th (--save-faults-from K,
// default 1), C of them (--save-faults-count C, default all):
//   --save-fail-after N   the disk is full after N bytes: the file keeps them, the save fails
//   --save-kill-after N   the process is ended after N bytes, as a killed game is
//   --save-fault-after N  the writer faults after N bytes
//   --save-elsewhere DIR  saves (and loads) go to the folder DIR under the game folder
// Record lines: "completion", "frontend", "prompt", "newgame", "loadgame", "save", "gui",
// "missioncomplete", each with the frame; "frontend_sites" before the video library loads
// (stage=start) and after the last frame (stage=end): the front end's handler slot, the prompt
// box's open slot and the two bytes of the New Game choice's test (0x4762F0); with
// --completion-faults, "fpu" before every frame: how many x87 registers hold a value.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "standin/host/save_format.h"

extern "C" uint8_t host_LoadGame[], host_SaveGame[], host_NewGame[], host_SetMissionComplete[];
extern "C" uint32_t host_vt_FrontEnd[], host_vt_PromptBox[], host_vt_GuiSystem[], host_vt_GuiManager[];
extern "C" uint32_t host_GameDataManager, host_CharacterSheetManager, host_LoadingManager;
extern "C" int32_t host_PromptId, host_PromptAnswers, host_PromptAnswerIds[3];
extern "C" uint8_t host_PromptFlag;
extern "C" uint8_t host_FrontEnd_NewGame[];
extern "C" void* standin_game_calls[16];
extern "C" int __cdecl StandinCatch(void (*fn)(uint32_t), uint32_t argument);

namespace {

// ---- the host's objects; static, so their addresses lie where the host's heap objects would
struct CharacterSheet {
    uint32_t vtable;
    standin::SheetData data;  // +4, up to +0x16C4
    uint8_t propPresence[82 * 16];  // +0x16C4: the breakable props standing, a bit each (props.cpp)
};
static_assert(offsetof(CharacterSheet, propPresence) == 0x16C4);

struct GameDataManager {
    uint32_t vtable;
    uint8_t unused0[0x48];
    CharacterSheet* sheet;  // +0x4C
    uint8_t unused1[0x1C];
    uint8_t inProgress;     // +0x6C
    uint8_t unused2[0x93];
};
static_assert(offsetof(GameDataManager, sheet) == 0x4C && offsetof(GameDataManager, inProgress) == 0x6C);

struct PromptBox {
    uint32_t vtable;
    int32_t shown;  // the prompt on screen, 0 for none
};

struct FrontEnd {
    uint32_t vtable;
    uint8_t unused[0x18];
    PromptBox* box;  // +0x1C
};
static_assert(offsetof(FrontEnd, box) == 0x1C);

struct GuiManager {
    uint32_t vtable;
    uint8_t unused[0x104];
    uint32_t screen;  // +0x108
};
static_assert(offsetof(GuiManager, screen) == 0x108);

struct GuiSystem {
    uint32_t vtable;
    GuiManager* manager;  // +4
};

CharacterSheet g_sheet;
GameDataManager g_gameData;
PromptBox g_box;
FrontEnd g_frontEnd;
GuiManager g_guiManager;
GuiSystem g_guiSystem;
uint32_t g_screen[4];

enum class Act { Progress, PlayTime, NewGame, Answer, Load, LoadRaises, Save, Gui, MissionComplete, LoaderBusy };
struct Event {
    int frame;
    Act act;
    double value;
    std::string to;
};
std::vector<Event> g_events;
bool g_inProgress;
int g_frame;
int g_completionFaults;
bool g_watchFpu;
int g_busyUntil;
bool g_loadRaises;  // the load under way leaves by an exception

// the writer
long g_failAfter = -1, g_killAfter = -1, g_faultAfter = -1;
int g_faultsFrom = 1;
int g_faultsCount = -1;
int g_saves;
std::string g_elsewhere;
uint32_t g_games;

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

std::string SlotPath(uint32_t slot)
{
    std::string folder = GameFolder();
    if (!g_elsewhere.empty()) {
        folder += g_elsewhere + "\\";
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    return folder + "Save" + std::to_string(slot + 1);
}

// A game starts: a fresh sheet behind the host's pointer.
void StartSheet()
{
    memset(&g_sheet.data, 0, sizeof g_sheet.data);
    standin::SetGameId(&g_sheet.data, ++g_games);
    g_gameData.sheet = &g_sheet;
    g_gameData.inProgress = 1;
    host_CharacterSheetManager = Addr(&g_sheet);
}

// ---- what the host's code hands over

float __cdecl OnCompletion(CharacterSheet* sheet, uint32_t)
{
    const float v = standin::Completion(sheet->data);
    Record("completion frame=%d value=%.6f", g_frame, static_cast<double>(v));
    if (g_completionFaults > 0) {
        --g_completionFaults;
        // Two values pushed and never popped, then a fault: what a query that dies half-way leaves.
        __asm__ volatile("fld1\n\tfld1\n\tmovl $0, 0" ::: "memory");
    }
    return v;
}

void __cdecl OnMissionComplete(CharacterSheet* sheet, uint32_t mission)
{
    Record("missioncomplete frame=%d mission=%u sheet_ok=%d", g_frame, mission, sheet == &g_sheet ? 1 : 0);
}

void __cdecl OnPromptShown(PromptBox* box, int32_t id)
{
    box->shown = id;
    Record("prompt frame=%d id=%d answers=%d ids=%d,%d,%d flag=%u box_ok=%d", g_frame, id, host_PromptAnswers,
           host_PromptAnswerIds[0], host_PromptAnswerIds[1], host_PromptAnswerIds[2], host_PromptFlag,
           box == &g_box ? 1 : 0);
}

void __cdecl OnGuiSystem(GuiSystem* system, uint32_t message, uint32_t passedOn)
{
    Record("gui frame=%d where=system msg=%u passed=%u ok=%d", g_frame, message, passedOn, system == &g_guiSystem ? 1 : 0);
}

void __cdecl OnFrontEnd(FrontEnd* frontEnd, uint32_t message, uint32_t a, uint32_t b)
{
    if (message == 77) g_box.shown = 0;  // the answer closes the box
    Record("frontend frame=%d msg=%u a=%u b=%u ok=%d", g_frame, message, a, b, frontEnd == &g_frontEnd ? 1 : 0);
}

void __cdecl OnGuiManager(GuiManager* manager, uint32_t screen, uint32_t message)
{
    Record("gui frame=%d where=manager msg=%u ok=%d", g_frame, message,
           manager == &g_guiManager && screen == Addr(g_screen) ? 1 : 0);
}

bool ReadWhole(const std::string& path, std::string* out, bool* found)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    *found = f != INVALID_HANDLE_VALUE;
    if (!*found) return false;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got) out->append(buffer, got);
    CloseHandle(f);
    return true;
}

uint32_t __cdecl OnLoad(uint32_t slot)
{
    if (g_loadRaises) {
        Record("loadgame frame=%d slot=%u ok=0 why=raised", g_frame, slot);
        RaiseException(0xE0000001u, 0, 0, nullptr);
    }
    std::string file;
    bool found = false;
    const char* why = "";
    standin::SheetData data;
    if (slot >= 8) {
        why = "slot";
    } else if (!ReadWhole(SlotPath(slot), &file, &found)) {
        why = "missing";
    } else {
        why = standin::DecodeSave(file, &data);
    }
    const bool ok = !*why;
    if (ok) {
        g_sheet.data = data;
        g_gameData.sheet = &g_sheet;
        g_gameData.inProgress = 1;
        host_CharacterSheetManager = Addr(&g_sheet);
    }
    Record("loadgame frame=%d slot=%u ok=%d why=%s game=%u completion=%.6f", g_frame, slot, ok ? 1 : 0, ok ? "-" : why,
           host_CharacterSheetManager ? standin::GameId(g_sheet.data) : 0,
           host_CharacterSheetManager ? static_cast<double>(standin::Completion(g_sheet.data)) : -1.0);
    return ok ? 1 : 0;
}

// Writes the slot file as the host does, 64 bytes at a time, with the scenario's fault.
void __cdecl OnSave(GameDataManager* manager, uint32_t slot, uint32_t argument)
{
    ++g_saves;
    const std::string path = slot < 8 ? SlotPath(slot) : "";
    const bool faulting = g_saves >= g_faultsFrom && (g_faultsCount < 0 || g_saves < g_faultsFrom + g_faultsCount);
    if (manager != &g_gameData || !g_gameData.sheet || slot >= 8) {
        Record("save frame=%d n=%d slot=%u ok=0 why=%s arg=%u", g_frame, g_saves, slot, slot >= 8 ? "slot" : "no game",
               argument);
        return;
    }
    const std::string bytes = standin::EncodeSave(g_gameData.sheet->data);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        Record("save frame=%d n=%d slot=%u ok=0 why=open error=%lu", g_frame, g_saves, slot, GetLastError());
        return;
    }
    long limit = -1;
    const char* fault = "";
    for (auto [after, name] : {std::pair{g_failAfter, "full"}, std::pair{g_killAfter, "killed"},
                               std::pair{g_faultAfter, "fault"}})
        if (faulting && after >= 0) limit = after, fault = name;
    size_t at = 0;
    DWORD error = 0;
    while (at < bytes.size()) {
        size_t n = bytes.size() - at < 64 ? bytes.size() - at : 64;
        const bool cut = limit >= 0 && at + n > static_cast<size_t>(limit);
        if (cut) n = static_cast<size_t>(limit) - at;
        DWORD written = 0;
        if (n && !WriteFile(f, bytes.data() + at, static_cast<DWORD>(n), &written, nullptr)) {
            error = GetLastError();
            break;
        }
        at += written;
        if (!cut) continue;
        Record("save frame=%d n=%d slot=%u ok=0 why=%s bytes=%u of=%u", g_frame, g_saves, slot, fault,
               static_cast<unsigned>(at), static_cast<unsigned>(bytes.size()));
        if (!strcmp(fault, "killed")) TerminateProcess(GetCurrentProcess(), 9);
        if (!strcmp(fault, "fault")) *static_cast<volatile int*>(nullptr) = 0;
        CloseHandle(f);
        return;
    }
    CloseHandle(f);
    Record("save frame=%d n=%d slot=%u ok=%d bytes=%u error=%lu arg=%u game=%u play=%u completion=%.6f", g_frame, g_saves,
           slot, error ? 0 : 1, static_cast<unsigned>(at), error, argument, standin::GameId(g_gameData.sheet->data),
           standin::PlayTime(g_gameData.sheet->data),
           static_cast<double>(standin::Completion(g_gameData.sheet->data)));
}

void __cdecl OnNewGame(GameDataManager* manager, CharacterSheet* sheet)
{
    StartSheet();
    Record("newgame frame=%d ok=%d had_sheet=%d game=%u", g_frame, manager == &g_gameData ? 1 : 0, sheet ? 1 : 0, g_games);
}

// ---- the player's side: the host's calls as its own code makes them

void CallLoad(uint32_t slot)
{
    void* fn = host_LoadGame;
    __asm__ volatile("call *%[fn]" : : "b"(slot), [fn] "S"(fn) : "eax", "ecx", "edx", "memory", "cc");
}

void CallSave(uint32_t slot)
{
    void* fn = host_SaveGame;
    __asm__ volatile("push $0\n\tcall *%[fn]"
                     : "+c"(slot)
                     : "S"(&g_gameData), [fn] "D"(fn)
                     : "eax", "edx", "memory", "cc");
}

void CallSetMissionComplete(uint32_t mission)
{
    void* fn = host_SetMissionComplete;
    void* sheet = &g_sheet;
    __asm__ volatile("push %[m]\n\tcall *%[fn]" : "+a"(sheet) : [m] "D"(mission), [fn] "S"(fn) : "ecx", "edx", "memory", "cc");
}

using Handler = uint32_t(__thiscall*)(void* self, uint32_t message, uint32_t a, uint32_t b);

Handler Slot(const void* object, int index)
{
    const auto* vtable = *static_cast<uint32_t* const*>(object);
    return reinterpret_cast<Handler>(vtable[index]);
}

void SendGui(uint32_t id, const std::string& to)
{
    if (to == "manager") {
        Slot(&g_guiManager, 1)(&g_guiManager, id, 0, 0);
        return;
    }
    g_guiSystem.manager = to == "system" ? nullptr : &g_guiManager;
    Slot(&g_guiSystem, 1)(&g_guiSystem, id, 0, 0);
    g_guiSystem.manager = &g_guiManager;
}

void Answer(int index)
{
    if (!g_box.shown || index < 0 || index >= 3 || index >= host_PromptAnswers) {
        Record("answer frame=%d index=%d none=1", g_frame, index);
        return;
    }
    Slot(&g_frontEnd, 2)(&g_frontEnd, 77, static_cast<uint32_t>(g_box.shown), static_cast<uint32_t>(host_PromptAnswerIds[index]));
}

void SetLoading(uint8_t on)
{
    if (host_LoadingManager) reinterpret_cast<uint8_t*>(host_LoadingManager)[0x73AC] = on;
}

void RecordFrontEndSites(const char* stage)
{
    const uint8_t* ask = host_FrontEnd_NewGame + 10;
    Record("frontend_sites stage=%s front_slot=%08X prompt_slot=%08X ask=%02X%02X", stage, host_vt_FrontEnd[2],
           host_vt_PromptBox[2], ask[0], ask[1]);
}

// The x87 registers in use: those the tag word does not mark empty.
int FpuDepth()
{
    uint16_t env[14];
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
    int depth = 0;
    for (int i = 0; i < 8; ++i) depth += ((env[4] >> (2 * i)) & 3) != 3;
    return depth;
}

void Happen(const Event& e)
{
    switch (e.act) {
    case Act::Progress:
        if (!host_CharacterSheetManager) StartSheet();
        standin::SetCompletion(&g_sheet.data, static_cast<float>(e.value));
        break;
    case Act::PlayTime:
        if (!host_CharacterSheetManager) StartSheet();
        standin::SetPlayTime(&g_sheet.data, static_cast<uint32_t>(e.value));
        break;
    case Act::NewGame: Slot(&g_frontEnd, 2)(&g_frontEnd, 30, 0, 0); break;
    case Act::Answer: Answer(static_cast<int>(e.value)); break;
    case Act::Load: CallLoad(static_cast<uint32_t>(e.value)); break;
    case Act::LoadRaises: {
        g_loadRaises = true;
        const int returned = StandinCatch(CallLoad, static_cast<uint32_t>(e.value));
        g_loadRaises = false;
        Record("load_raised frame=%d slot=%u caught=%d", g_frame, static_cast<unsigned>(e.value), returned ? 0 : 1);
        break;
    }
    case Act::Save: CallSave(static_cast<uint32_t>(e.value)); break;
    case Act::Gui: SendGui(static_cast<uint32_t>(e.value), e.to); break;
    case Act::MissionComplete: CallSetMissionComplete(static_cast<uint32_t>(e.value)); break;
    case Act::LoaderBusy:
        g_busyUntil = e.frame + static_cast<int>(e.value);
        SetLoading(1);
        break;
    }
}

}  // namespace

void GameOptions(int argc, char** argv)
{
    struct FrameOption {
        const char* name;
        Act act;
        bool hasValue;
    };
    static const FrameOption kOptions[] = {
        {"--progress", Act::Progress, true},   {"--play-time", Act::PlayTime, true},   {"--new-game", Act::NewGame, false},
        {"--answer", Act::Answer, true},       {"--load", Act::Load, true},        {"--load-raises", Act::LoadRaises, true},
        {"--save", Act::Save, true},           {"--gui-msg", Act::Gui, true},
        {"--set-mission-complete", Act::MissionComplete, true}, {"--loader-busy", Act::LoaderBusy, true},
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--in-progress")) {
            g_inProgress = true;
            continue;
        }
        if (!next) continue;
        if (!strcmp(a, "--completion-faults")) g_completionFaults = atoi(next), ++i;
        else if (!strcmp(a, "--save-fail-after")) g_failAfter = atol(next), ++i;
        else if (!strcmp(a, "--save-kill-after")) g_killAfter = atol(next), ++i;
        else if (!strcmp(a, "--save-fault-after")) g_faultAfter = atol(next), ++i;
        else if (!strcmp(a, "--save-faults-from")) g_faultsFrom = atoi(next), ++i;
        else if (!strcmp(a, "--save-faults-count")) g_faultsCount = atoi(next), ++i;
        else if (!strcmp(a, "--save-elsewhere")) g_elsewhere = next, ++i;
        for (const FrameOption& o : kOptions) {
            if (strcmp(a, o.name) != 0) continue;
            char* end = nullptr;
            Event e{static_cast<int>(strtol(next, &end, 10)), o.act, 0, {}};
            if (o.hasValue && *end == ':') {
                e.value = strtod(end + 1, &end);
                if (*end == ':') e.to = end + 1;
            }
            g_events.push_back(e);
            ++i;
        }
    }
}

void GamePrepareHost()
{
    standin_game_calls[kGameCallCompletion] = reinterpret_cast<void*>(OnCompletion);
    standin_game_calls[kGameCallMissionComplete] = reinterpret_cast<void*>(OnMissionComplete);
    standin_game_calls[kGameCallPromptShown] = reinterpret_cast<void*>(OnPromptShown);
    standin_game_calls[kGameCallGuiSystem] = reinterpret_cast<void*>(OnGuiSystem);
    standin_game_calls[kGameCallFrontEnd] = reinterpret_cast<void*>(OnFrontEnd);
    standin_game_calls[kGameCallGuiManager] = reinterpret_cast<void*>(OnGuiManager);
    standin_game_calls[kGameCallLoad] = reinterpret_cast<void*>(OnLoad);
    standin_game_calls[kGameCallSave] = reinterpret_cast<void*>(OnSave);
    standin_game_calls[kGameCallNewGame] = reinterpret_cast<void*>(OnNewGame);
    g_box.vtable = Addr(host_vt_PromptBox);
    g_frontEnd.vtable = Addr(host_vt_FrontEnd);
    g_frontEnd.box = &g_box;
    g_guiManager.vtable = Addr(host_vt_GuiManager);
    g_guiManager.screen = Addr(g_screen);
    g_guiSystem.vtable = Addr(host_vt_GuiSystem);
    g_guiSystem.manager = &g_guiManager;
    host_GameDataManager = Addr(&g_gameData);
    if (g_inProgress) StartSheet();
    g_watchFpu = g_completionFaults > 0;
    RecordFrontEndSites("start");
}

void GameEnd()
{
    RecordFrontEndSites("end");
}

void GameBeforeFrame(int frame)
{
    g_frame = frame;
    if (g_watchFpu) Record("fpu frame=%d depth=%d", frame, FpuDepth());
    if (g_busyUntil && frame == g_busyUntil) {
        g_busyUntil = 0;
        SetLoading(0);
    }
    for (const Event& e : g_events)
        if (e.frame == frame) Happen(e);
}
