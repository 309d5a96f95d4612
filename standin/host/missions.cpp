// The stand-in's missions: mission scripts the host reads, one command a line, each run through
// the host's own handler of that command (image.S), which records the call. A script is a text
// file in the game folder: a command's name and its arguments, blank-separated ("#" starts a
// comment). Options:
//   --mission-script F:FILE  before frame F the host reads the mission script FILE (repeatable)
//   --current-mission F      from frame F the level manager's current mission (its virtual slot
//                            2) is the mission read last (before: none)
//   --foreign-head NAME      before the video library loads, another module's jump is written at
//                            the head of the handler NAME (SetMaxTraffic, RESET_TO_HERE or
//                            CloseMission): its code counts the call, then runs the handler's
//                            first instruction and the rest of the handler
// SelectMission starts a new mission object (the reader's +20): its stage number at +8 counts
// the AddStage calls, its script name (SelectMission's argument) is pointed at from +120.
// Record lines: "command_sites" before the video library loads (stage=start) and after the last
// frame (stage=end), with the first 12 bytes of each handler (the script watch's three under
// "watch_sites"); "mission" when a script starts (its file, the lines it ran), "command" for each
// handler's call: its row (0 SelectMission .. 11 CloseMission, 12 LoadDisposableCar ..
// 16 ActivateVehicle, the phone mission's car commands), name, count, the
// arguments joined by "|", and ok=1 when what the handler's own code worked out was as the
// host's is (the call at its start reached its target, its exception frame was in force, it
// read the mission being described, its stack cookie held), the mission's stage and the
// foreign module's calls so far; "foreign_head" after the last frame (the head, its calls);
// "car_sites" before the video library loads (stage=start) and after the last frame (stage=end)
// with the first 16 bytes of each of the five car commands.
//   --rejump F:NAME          before frame F another module jumps from the head of the car
//                            command NAME into code of its own (which answers 0 and runs
//                            nothing of the handler)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_SelectMission[], host_AddStage[], host_SetStageTime[], host_AddStageTime[], host_SetCondTime[],
    host_SetDurationTime[], host_SetFollowDistances[], host_SetStageAITargetCatchupParams[],
    host_SetStageAIRaceCatchupParams[], host_ScriptSetMaxTraffic[], host_ResetToHere[], host_CloseMission[];
extern "C" uint8_t host_LoadDisposableCar[], host_AddStageVehicle[], host_SetVehicleAIParams[], host_SetObjTargetVehicle[],
    host_ActivateVehicle[];
extern "C" uint32_t host_ScriptReader;
extern "C" uint32_t standin_current_mission;
extern "C" uint32_t standin_foreign_calls, standin_foreign_resume;
uint32_t standin_foreign_calls, standin_foreign_resume;
extern "C" uint32_t standin_mission_manager, standin_mission_manager_calls, standin_stage_builder;
extern "C" void* standin_game_calls[16];

namespace {

struct Command {
    const char* name;
    uint8_t* handler;
};
const Command kCommands[] = {
    {"SelectMission", host_SelectMission},
    {"AddStage", host_AddStage},
    {"SetStageTime", host_SetStageTime},
    {"AddStageTime", host_AddStageTime},
    {"SetCondTime", host_SetCondTime},
    {"SetDurationTime", host_SetDurationTime},
    {"SetFollowDistances", host_SetFollowDistances},
    {"SetStageAITargetCatchupParams", host_SetStageAITargetCatchupParams},
    {"SetStageAIRaceCatchupParams", host_SetStageAIRaceCatchupParams},
    {"SetMaxTraffic", host_ScriptSetMaxTraffic},
    {"RESET_TO_HERE", host_ResetToHere},
    {"CloseMission", host_CloseMission},
    {"LoadDisposableCar", host_LoadDisposableCar},
    {"AddStageVehicle", host_AddStageVehicle},
    {"SetVehicleAIParams", host_SetVehicleAIParams},
    {"SetObjTargetVehicle", host_SetObjTargetVehicle},
    {"ActivateVehicle", host_ActivateVehicle},
};
constexpr int kRows = sizeof kCommands / sizeof kCommands[0];
constexpr int kFirstWatched = 9;  // SetMaxTraffic
constexpr int kFirstCarCommand = 12;  // LoadDisposableCar: the phone mission's car commands
constexpr uintptr_t kAddStageHandler = 0x1E4DF6;  // from the image base

// The script reader as a mission script leaves it: the mission's stage list at +0x1C, its state
// at +0x28 (5 while its script is read).
struct ScriptReader {
    uint8_t unused0[0x14];
    uint32_t mission;  // +0x14
    uint8_t unused1[4];
    uint32_t stageList;
    uint8_t unused2[0x28 - 0x20];
    uint32_t state;
    uint8_t unused3[0x40];
};
static_assert(offsetof(ScriptReader, mission) == 0x14 && offsetof(ScriptReader, stageList) == 0x1C &&
              offsetof(ScriptReader, state) == 0x28);

// A mission as its script builds it: the stage number at +8, the script name's pointers at +116
// and +120.
struct Mission {
    uint8_t unused0[8];
    int32_t stage;  // +8
    uint8_t unused1[116 - 12];
    uint32_t altName;  // +116
    uint32_t name;     // +120
    char text[32];
};
static_assert(offsetof(Mission, stage) == 8 && offsetof(Mission, altName) == 116 && offsetof(Mission, name) == 120);

struct Script {
    int frame;
    std::string file;
};
std::vector<Script> g_scripts;
ScriptReader g_reader;
uint32_t g_stageList[4];
Mission* g_lastMission;
int g_currentFrom = -1;
std::string g_foreignHead;
struct Rejump {
    int frame;
    std::string name;
};
std::vector<Rejump> g_rejumps;
uint8_t* g_foreignAt;

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

bool Checked(int row, int count, const char* const* args, uint32_t check1, uint32_t check2)
{
    switch (row) {
    case 0: return check1 == Addr(&standin_mission_manager);
    case 1: return check1 == Addr(GetModuleHandleA(nullptr)) + kAddStageHandler;
    case 2:
    case 3: return check1 == Addr(&standin_stage_builder) && check2 == 12;
    case 4: return check1 == Addr(&g_reader) && count > 1 && check2 == Addr(args[1]);
    case 5: return check1 == Addr(&g_reader) && check2 == g_reader.stageList;
    case 6:
    case 9:
    case 10:
    case 11: return check1 == Addr(&g_reader);
    default: return check1 == 1;
    }
}

void __cdecl OnCommand(int row, int count, const char* const* args, uint32_t check1, uint32_t check2)
{
    if (row == 0) {
        // never freed: the DLL may hold the address of a mission read earlier
        auto* m = new Mission{};
        if (count > 1 && args[1]) {
            snprintf(m->text, sizeof m->text, "%s", args[1]);
            m->name = Addr(m->text);
        }
        g_reader.mission = Addr(m);
        g_lastMission = m;
    } else if (row == 1 && g_reader.mission) {
        reinterpret_cast<Mission*>(g_reader.mission)->stage += 1;
    }
    std::string joined;
    for (int i = 0; i < count; ++i) {
        if (i) joined += '|';
        joined += args[i] ? args[i] : "(null)";
    }
    const int stage = g_reader.mission ? reinterpret_cast<Mission*>(g_reader.mission)->stage : -1;
    Record("command row=%d name=%s count=%d args=%s ok=%d stage=%d foreign=%u", row,
           row >= 0 && row < kRows ? kCommands[row].name : "?", count, joined.c_str(),
           Checked(row, count, args, check1, check2) ? 1 : 0, stage, standin_foreign_calls);
}

using Handler = void(__cdecl*)(int count, const char** args);

void RunScript(const Script& s)
{
    FILE* f = fopen((GameFolder() + s.file).c_str(), "r");
    if (!f) {
        Record("mission file=%s found=0", s.file.c_str());
        return;
    }
    // The level's own scripts build into the reader too: it is the mission's only while this runs.
    const uint32_t before = host_ScriptReader;
    host_ScriptReader = Addr(&g_reader);
    int lines = 0;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (char* comment = strchr(line, '#')) *comment = '\0';
        std::vector<std::string> words;
        for (char* w = strtok(line, " \t\r\n"); w; w = strtok(nullptr, " \t\r\n")) words.push_back(w);
        if (words.empty()) continue;
        ++lines;
        std::vector<const char*> args;
        for (const std::string& w : words) args.push_back(w.c_str());
        args.push_back(nullptr);
        const Command* command = nullptr;
        for (const Command& c : kCommands)
            if (words[0] == c.name) command = &c;
        if (!command) {
            Record("command name=%s unknown=1", words[0].c_str());
            continue;
        }
        reinterpret_cast<Handler>(command->handler)(static_cast<int>(words.size()), args.data());
    }
    fclose(f);
    host_ScriptReader = before;
    Record("mission file=%s found=1 lines=%d manager_calls=%u stage_calls=%u", s.file.c_str(), lines, standin_mission_manager_calls,
           standin_stage_builder);
}

}  // namespace

void MissionOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--current-mission") == 0) {
            g_currentFrom = atoi(argv[++i]);
            continue;
        }
        if (strcmp(argv[i], "--rejump") == 0) {
            char* end = nullptr;
            Rejump r{static_cast<int>(strtol(argv[++i], &end, 10)), {}};
            if (*end == ':') r.name = end + 1;
            g_rejumps.push_back(r);
            continue;
        }
        if (strcmp(argv[i], "--foreign-head") == 0) {
            g_foreignHead = argv[++i];
            continue;
        }
        if (strcmp(argv[i], "--mission-script") != 0) continue;
        char* end = nullptr;
        Script s{static_cast<int>(strtol(argv[i + 1], &end, 10)), {}};
        if (*end == ':') s.file = end + 1;
        g_scripts.push_back(s);
        ++i;
    }
}

namespace {

void RecordSites(const char* stage)
{
    // the nine commands the hard mode changes under command_sites, the three the script watch
    // observes under watch_sites
    std::string lines[2] = {std::string("command_sites stage=") + stage, std::string("watch_sites stage=") + stage};
    char hex[4];
    for (int row = 0; row < kFirstCarCommand; ++row) {
        const Command& c = kCommands[row];
        std::string& line = lines[row < kFirstWatched ? 0 : 1];
        line += std::string(" ") + c.name + "=";
        for (int i = 0; i < 12; ++i) {
            snprintf(hex, sizeof hex, "%02X", c.handler[i]);
            line += hex;
        }
    }
    Record("%s", lines[0].c_str());
    Record("%s", lines[1].c_str());
    std::string cars = std::string("car_sites stage=") + stage;
    for (int row = kFirstCarCommand; row < kRows; ++row) {
        cars += std::string(" ") + kCommands[row].name + "=";
        for (int i = 0; i < 16; ++i) {
            snprintf(hex, sizeof hex, "%02X", kCommands[row].handler[i]);
            cars += hex;
        }
    }
    Record("%s", cars.c_str());
}

// Another module's code behind a car command's head once it has jumped there: nothing runs.
extern "C" void ForeignCarHook();
__asm__(".globl _ForeignCarHook\n"
        "_ForeignCarHook:\n"
        "xorl %eax, %eax\n"
        "ret\n");

void WriteJump(uint8_t* at, const void* to)
{
    uint8_t jump[5] = {0xE9};
    const int32_t rel = static_cast<int32_t>(Addr(to) - (Addr(at) + 5));
    memcpy(jump + 1, &rel, 4);
    DWORD old = 0;
    VirtualProtect(at, 5, PAGE_EXECUTE_READWRITE, &old);
    memcpy(at, jump, 5);
    VirtualProtect(at, 5, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, 5);
}

// Another module's code at a handler's head: counts the call, then runs the head's own
// mov eax, [0x6C8990] and goes on into the handler.
extern "C" void ForeignHandlerHook();
__asm__(".globl _ForeignHandlerHook\n"
        "_ForeignHandlerHook:\n"
        "incl _standin_foreign_calls\n"
        "movl _host_ScriptReader, %eax\n"
        "jmp *_standin_foreign_resume\n");

void PlantForeignHead()
{
    for (const Command& c : kCommands) {
        if (g_foreignHead != c.name) continue;
        g_foreignAt = c.handler;
        standin_foreign_resume = Addr(c.handler) + 5;
        uint8_t jump[5] = {0xE9};
        const int32_t rel = static_cast<int32_t>(Addr(reinterpret_cast<void*>(&ForeignHandlerHook)) - (Addr(c.handler) + 5));
        memcpy(jump + 1, &rel, 4);
        DWORD old = 0;
        VirtualProtect(c.handler, 5, PAGE_EXECUTE_READWRITE, &old);
        memcpy(c.handler, jump, 5);
        VirtualProtect(c.handler, 5, old, &old);
        FlushInstructionCache(GetCurrentProcess(), c.handler, 5);
    }
}

}  // namespace

void MissionsPrepareHost()
{
    PlantForeignHead();
    RecordSites("start");
    standin_game_calls[kGameCallCommand] = reinterpret_cast<void*>(OnCommand);
    g_reader.stageList = Addr(g_stageList);
    g_reader.state = 5;
}

void MissionsBeforeFrame(int frame)
{
    if (g_currentFrom >= 0 && frame >= g_currentFrom) standin_current_mission = Addr(g_lastMission);
    for (const Rejump& r : g_rejumps)
        for (int row = kFirstCarCommand; row < kRows; ++row)
            if (r.frame == frame && r.name == kCommands[row].name)
                WriteJump(kCommands[row].handler, reinterpret_cast<void*>(&ForeignCarHook));
    for (const Script& s : g_scripts)
        if (s.frame == frame) RunScript(s);
}

void MissionsEnd()
{
    RecordSites("end");
    if (g_foreignAt) Record("foreign_head name=%s calls=%u", g_foreignHead.c_str(), standin_foreign_calls);
}
