// The host's voice lines around the dialogue coordinator (dialog.cpp): the events whose lines the
// DLL asks for. Its options:
//   --wasp-destroy F   before frame F a wasp camera is destroyed: its FlyingActor's destroyed
//                      case (0x41A658, image.S) runs on the actor's listener and tells the event
//                      manager (event 250, the actor) (repeatable)
// The record gets, for each destruction, what TriggerEvent was asked while it ran and whether
// the caller's registers and stack came back as they went in ("wasp").
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_FlyingActor_Destroyed[];
extern "C" uint32_t standin_trigger_count;
extern "C" uint32_t standin_trigger_seen[32 * 3];

namespace {

std::vector<int> g_waspFrames;

// A wasp camera: its event listener at +0x78, through which the host's handlers reach it.
struct alignas(4) FlyingActor {
    uint8_t fields[0x78];
    uint32_t listener[4];
};
FlyingActor g_wasp;

// The events TriggerEvent was asked since `from`, as "event:parameter" items.
std::string TriggersSince(uint32_t from)
{
    std::string out;
    for (uint32_t n = from; n < standin_trigger_count; ++n) {
        const uint32_t* t = &standin_trigger_seen[(n % 32) * 3];
        char item[32];
        snprintf(item, sizeof item, "%s%u:%08X", out.empty() ? "" : ",", t[1], t[2]);
        out += item;
    }
    return out.empty() ? "none" : out;
}

// The host's call of the handler: this-call on the listener with two arguments, which it pops;
// EBX, EDI and EBP hold markers that the caller finds again. Answers whether they and ESP did.
extern "C" __attribute__((naked)) int __cdecl CallDestroyedCase(void* /*handler*/, void* /*listener*/)
{
    __asm__(".intel_syntax noprefix\n"
            "push ebx\n"
            "push edi\n"
            "push ebp\n"
            "mov eax, [esp+16]\n"
            "mov ecx, [esp+20]\n"
            "mov ebx, 0xB0B0B0B0\n"
            "mov edi, 0xD0D0D0D0\n"
            "mov ebp, esp\n"
            "push 0\n"
            "push 0x5A\n"  // the destroyed state's event
            "call eax\n"
            "xor eax, eax\n"
            "cmp ebp, esp\n"
            "jne 1f\n"
            "cmp ebx, 0xB0B0B0B0\n"
            "jne 1f\n"
            "cmp edi, 0xD0D0D0D0\n"
            "jne 1f\n"
            "inc eax\n"
            "1:\n"
            "pop ebp\n"
            "pop edi\n"
            "pop ebx\n"
            "ret\n"
            ".att_syntax prefix\n");
}

}  // namespace

void LinesMoreOptions(int argc, char** argv);
void LinesMoreBeforeFrame(int frame);

void LinesOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--wasp-destroy")) g_waspFrames.push_back(atoi(argv[i + 1]));
    LinesMoreOptions(argc, argv);
}

void LinesBeforeFrame(int frame)
{
    LinesMoreBeforeFrame(frame);
    for (int f : g_waspFrames) {
        if (f != frame) continue;
        const uint32_t from = standin_trigger_count;
        const int kept = CallDestroyedCase(host_FlyingActor_Destroyed, g_wasp.listener);
        Record("wasp n=%d actor=%08X triggered=%s regs=%s", frame, reinterpret_cast<uint32_t>(&g_wasp),
               TriggersSince(from).c_str(), kept ? "ok" : "changed");
    }
}

// ---- the dialogue's lines, their tables and the pedestrians' and vehicles' events
//   --dialog-lines FILE  the host loads one DialogLine per line of FILE ("NAME" or "NAME BYTE":
//                        its resource file's name and its byte +1Ch)
//   --dialog-load W      early: the lines load before the video library (and the DLL) loads;
//                        late (default): before frame 1, once the DLL has installed
//   --lines-pick N       the coordinator's car-in-the-way pick takes generic UID N (0..3)
//   --ped-dodge F[:O]    before frame F a pedestrian dodges object O (1 or 2, default 1)
//   --ped-cringe F[:O]   before frame F a pedestrian cringes before object O
//   --wreck F:C          before frame F the player destroys car C (0 or 1 of the stand-in's two)
//   --wreck-other F:C    the same, destroyed by something else (event 97)
//   --mission-free-roam B  the level manager's mission is free roam (1) or a story mission (0)
// Record lines: "dline" for each line loaded (its name and event), "answer" for each event the
// coordinator got that lines answer (their names, and a record's role), "pick" for the UID the
// car-in-the-way pick read, "generic_uids" after each frame (whether the four are as at start),
// "ped" for each dodge or cringe (what TriggerEvent was asked, the registers), "wreck" likewise.
extern "C" uint8_t host_DialogLine_parseResourceFilename[], host_NPCController_PerformDodge[],
    host_NPCController_PerformCringe[], host_Vehicle_PostSubstepUpdate[], host_LevelManager_CurrentMission[];
extern "C" uint32_t host_DialogEventTable[45 * 4], host_DialogEventCount, host_CharacterTable[0x610 / 4],
    host_CharacterTableCount, host_genericTrafficUIDs[8], standin_lines_pick, host_LevelManager,
    standin_current_mission;
extern "C" void* standin_lines_calls[4];
constexpr int kLinesSplit = 0, kLinesAnswerSlot = 1, kLinesPickedSlot = 2;

namespace {

struct alignas(4) DialogLine {
    uint32_t words[3];
    uint32_t event;  // +0x0C
    uint32_t more[3];
    uint8_t marker;  // +0x1C
    uint8_t rest[0x23];
};
struct LoadedLine {
    std::string name;
    DialogLine* line;
};
std::vector<LoadedLine> g_lines;
std::vector<std::string> g_lineFiles;
std::vector<int> g_lineMarkers;
bool g_loadEarly;
int g_frame;

// The event table's rows: the names the game's events have here, their values.
struct EventRow {
    const char* name;
    uint32_t value;
};
// Rows 3 and 5 as retail has them (the restored dialogue checks them); the rest events the stand-in's
// features raise (the limits census names its rows from here).
const EventRow kEvents[] = {
    {"Bcrash", 193}, {"Door", 194}, {"CarWay", 231}, {"Script", 293}, {"HitCar", 195}, {"Mcrash", 192},
    {"wreck", 98},   {"waspcam", 212}, {"tutorial", 213}, {"victory", 240}, {"reply", 238},
};
std::vector<std::string> g_eventNames;

uint32_t Key(const char* name)
{
    uint32_t h = 0;
    for (; *name; ++name) {
        int c = static_cast<signed char>(*name);
        if (c < 97) c += 32;
        h = h * 31u + static_cast<uint32_t>(c);
    }
    return h;
}

// The character table: the generic voices, the placed drivers with lines of their own, and the
// rest to 65 rows; rows 63 and 64 the two voices the game leaves named Vm3 and Vm4.
std::vector<std::string> g_characterTexts;
void FillCharacters()
{
    static const char* const kRows[][2] = {{"Vm1", "traffic1"}, {"Vm2", "traffic2"}, {"lkp", "lkp"},
                                           {"hurlo", "hurlo"}, {"zeb", "zeb"}};
    g_characterTexts.reserve(200);
    for (uint32_t i = 0; i < 65; ++i) {
        std::string id, role;
        if (i < 5) id = kRows[i][0], role = kRows[i][1];
        else if (i == 63) id = "Vm3", role = "traffic3";
        else if (i == 64) id = "Vm4", role = "traffic4";
        else id = "p" + std::to_string(i), role = "person" + std::to_string(i);
        g_characterTexts.push_back(id);
        g_characterTexts.push_back(role);
    }
    for (uint32_t i = 0; i < 65; ++i) {
        uint32_t* row = &host_CharacterTable[i * 6];
        row[0] = reinterpret_cast<uint32_t>(g_characterTexts[2 * i].c_str());
        row[1] = 0;
        row[2] = reinterpret_cast<uint32_t>(g_characterTexts[2 * i + 1].c_str());
        if (i < 64) {
            row[4] = 0x1000 + i;
            row[5] = 0xAB;
        }
    }
    host_CharacterTableCount = 65;  // also the last row's UID's first half
    *reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(&host_CharacterTableCount) + 4) = 0xAB;  // past the count: the last row's UID, its second half
    const uint32_t roles[4] = {0, 1, 63, 64};
    for (int n = 0; n < 4; ++n) {
        host_genericTrafficUIDs[2 * n] = roles[n] == 64 ? 65 : 0x1000 + roles[n];
        host_genericTrafficUIDs[2 * n + 1] = 0xAB;
    }
}
uint32_t g_uidsAtStart[8];

void FillEvents()
{
    g_eventNames.reserve(45);
    for (uint32_t i = 0; i < 45; ++i) {
        std::string name = "ev" + std::to_string(i);
        uint32_t value = 400 + i;
        for (size_t k = 0; k < sizeof kEvents / sizeof kEvents[0]; ++k)
            if (i == k) name = kEvents[k].name, value = kEvents[k].value;
        g_eventNames.push_back(name);
        host_DialogEventTable[i * 4] = reinterpret_cast<uint32_t>(g_eventNames.back().c_str());
        host_DialogEventTable[i * 4 + 1] = Key(g_eventNames.back().c_str());
        host_DialogEventTable[i * 4 + 2] = value;
    }
    host_DialogEventCount = 45;
}

void __cdecl SplitFields(const char* path, char* field1, char* field2)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    std::string fields[3];
    int n = 0;
    for (const char* p = name; *p && *p != '.' && n < 3; ++p) {
        if (*p == '_') ++n;
        else fields[n] += *p;
    }
    snprintf(field1, 64, "%s", fields[1].c_str());
    snprintf(field2, 64, "%s", fields[2].c_str());
}

void __cdecl Answer(uint32_t event, uint32_t parameter)
{
    // The count, and the first three by name.
    std::string names;
    unsigned count = 0;
    for (const LoadedLine& l : g_lines) {
        if (l.line->event != event) continue;
        if (++count <= 3) names += (names.empty() ? "" : ",") + l.name.substr(l.name.find_last_of("\\/") + 1);
    }
    if (count == 0 && !parameter) return;
    char role[32] = "";
    if (parameter && event == 194) snprintf(role, sizeof role, "%.31s", reinterpret_cast<const char*>(parameter + 0x1FA));
    Record("answer n=%d event=%u count=%u lines=%s role=%s", g_frame, event, count, names.empty() ? "none" : names.c_str(),
           role[0] ? role : "none");
}

void __cdecl Picked(uint32_t low, uint32_t high)
{
    Record("pick n=%d uid=%08X%08X", g_frame, high, low);
}

void LoadLines(const char* when)
{
    for (size_t i = 0; i < g_lineFiles.size(); ++i) {
        auto* line = new DialogLine{};
        line->marker = static_cast<uint8_t>(g_lineMarkers[i]);
        g_lines.push_back({g_lineFiles[i], line});
        uint32_t self = reinterpret_cast<uint32_t>(line);
        const char* name = g_lines.back().name.c_str();
        __asm__ volatile("push %[n]\n\tcall *%[fn]"
                         : "+c"(self)
                         : [fn] "r"(host_DialogLine_parseResourceFilename), [n] "r"(name)
                         : "eax", "edx", "memory", "cc");
    }
    Record("dlines when=%s count=%u", when, static_cast<unsigned>(g_lines.size()));
    for (const LoadedLine& l : g_lines) Record("dline name=%s event=%u", l.name.c_str(), l.line->event);
}

// ---- pedestrians and vehicles
struct alignas(4) Controller {
    uint32_t vtable;
    uint32_t word;
    uint32_t scaring;  // +8
    uint8_t rest[0x40];
};
uint32_t g_controllerTable[16];
Controller g_controller;
uint8_t g_scarers[2][0x40];

struct alignas(4) Car {
    uint8_t fields[0x480];
};
Car g_cars[3];
uint8_t g_driver[0x40];
const char* const kCarModels[3] = {"sedanA", "icecream", "compactA"};

struct alignas(4) Mission {
    uint8_t fields[0xC0];
};
Mission g_mission;
uint32_t g_levelManagerTable[4];
uint32_t g_levelManagerObject[4];
int g_freeRoam = -1;

struct FrameEvent {
    int frame;
    int which;
};
std::vector<FrameEvent> g_dodges, g_cringeAt, g_wrecks, g_otherWrecks;

// Calls `fn` with ESI and EDI as given; EBX and EBP hold markers the caller finds again.
extern "C" __attribute__((naked)) int __cdecl CallWithEsiEdi(void* /*fn*/, uint32_t /*esi*/, uint32_t /*edi*/)
{
    __asm__(".intel_syntax noprefix\n"
            "push ebx\n"
            "push esi\n"
            "push edi\n"
            "push ebp\n"
            "mov eax, [esp+20]\n"
            "mov esi, [esp+24]\n"
            "mov edi, [esp+28]\n"
            "mov ebx, 0xB0B0B0B0\n"
            "mov ebp, esp\n"
            "mov ecx, esi\n"
            "call eax\n"
            "xor eax, eax\n"
            "cmp ebp, esp\n"
            "jne 1f\n"
            "cmp ebx, 0xB0B0B0B0\n"
            "jne 1f\n"
            "inc eax\n"
            "1:\n"
            "pop ebp\n"
            "pop edi\n"
            "pop esi\n"
            "pop ebx\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// The controller's method +24h, this-call (the reaction): the cringe played.
extern "C" __attribute__((naked)) void CringeReaction()
{
    __asm__(".intel_syntax noprefix\n"
            "inc dword ptr [_g_cringesSeen]\n"
            "ret 4\n"
            ".att_syntax prefix\n");
}

std::vector<FrameEvent> ParseFrameEvents(const char* text, int defaultWhich)
{
    char* end = nullptr;
    const int frame = static_cast<int>(strtol(text, &end, 10));
    const int which = *end == ':' ? atoi(end + 1) : defaultWhich;
    return {{frame, which}};
}

}  // namespace

extern "C" {
uint32_t g_cringesSeen;
}

void LinesPrepareHost()
{
    FillEvents();
    FillCharacters();
    memcpy(g_uidsAtStart, host_genericTrafficUIDs, sizeof g_uidsAtStart);
    standin_lines_calls[kLinesSplit] = reinterpret_cast<void*>(SplitFields);
    standin_lines_calls[kLinesAnswerSlot] = reinterpret_cast<void*>(Answer);
    standin_lines_calls[kLinesPickedSlot] = reinterpret_cast<void*>(Picked);
    g_controllerTable[9] = reinterpret_cast<uint32_t>(&CringeReaction);
    for (int n = 0; n < 3; ++n) {
        Car& car = g_cars[n];
        const uint32_t traffic = 2, model = reinterpret_cast<uint32_t>(kCarModels[n]);
        memcpy(car.fields + 0xA4, &traffic, 4);
        memcpy(car.fields + 0xF8, &model, 4);
    }
    const uint32_t driver = reinterpret_cast<uint32_t>(g_driver);
    memcpy(g_cars[0].fields + 0x21C, &driver, 4);
    memcpy(g_cars[0].fields + 0x1FA, "lkp", 4);
    g_controller.vtable = reinterpret_cast<uint32_t>(g_controllerTable);
    if (g_freeRoam >= 0) {
        g_mission.fields[0xB8] = g_freeRoam ? 1 : 0;
        g_levelManagerTable[2] = reinterpret_cast<uint32_t>(host_LevelManager_CurrentMission);
        g_levelManagerObject[0] = reinterpret_cast<uint32_t>(g_levelManagerTable);
        host_LevelManager = reinterpret_cast<uint32_t>(g_levelManagerObject);
        standin_current_mission = reinterpret_cast<uint32_t>(&g_mission);
    }
    if (g_loadEarly) LoadLines("early");
}

void LinesMoreOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* next = argv[i + 1];
        if (!strcmp(a, "--dialog-lines")) {
            FILE* f = fopen(next, "r");
            char text[256];
            while (f && fgets(text, sizeof text, f)) {
                char name[200] = "";
                int marker = 0;
                if (sscanf(text, "%199s %d", name, &marker) >= 1 && name[0]) {
                    g_lineFiles.push_back(name);
                    g_lineMarkers.push_back(marker);
                }
            }
            if (f) fclose(f);
        } else if (!strcmp(a, "--dialog-load")) {
            g_loadEarly = !strcmp(next, "early");
        } else if (!strcmp(a, "--lines-pick")) {
            standin_lines_pick = static_cast<uint32_t>(atoi(next));
        } else if (!strcmp(a, "--ped-dodge")) {
            for (auto e : ParseFrameEvents(next, 1)) g_dodges.push_back(e);
        } else if (!strcmp(a, "--ped-cringe")) {
            for (auto e : ParseFrameEvents(next, 1)) g_cringeAt.push_back(e);
        } else if (!strcmp(a, "--wreck")) {
            for (auto e : ParseFrameEvents(next, 0)) g_wrecks.push_back(e);
        } else if (!strcmp(a, "--wreck-other")) {
            for (auto e : ParseFrameEvents(next, 0)) g_otherWrecks.push_back(e);
        } else if (!strcmp(a, "--mission-free-roam")) {
            g_freeRoam = atoi(next);
        }
    }
}

void LinesMoreBeforeFrame(int frame)
{
    g_frame = frame;
    if (frame == 1 && !g_loadEarly) LoadLines("late");
    const auto scare = [&](const FrameEvent& e, bool cringe) {
        g_controller.scaring = reinterpret_cast<uint32_t>(g_scarers[e.which == 2 ? 1 : 0]);
        const uint32_t from = standin_trigger_count, cringesBefore = g_cringesSeen;
        const uint32_t c = reinterpret_cast<uint32_t>(&g_controller);
        const int kept = cringe ? CallWithEsiEdi(host_NPCController_PerformCringe, 0, c)
                                : CallWithEsiEdi(host_NPCController_PerformDodge, c, 0);
        Record("ped n=%d kind=%s object=%08X triggered=%s cringed=%u regs=%s", frame, cringe ? "cringe" : "dodge",
               g_controller.scaring, TriggersSince(from).c_str(), g_cringesSeen - cringesBefore, kept ? "ok" : "changed");
    };
    for (const FrameEvent& e : g_dodges)
        if (e.frame == frame) scare(e, false);
    for (const FrameEvent& e : g_cringeAt)
        if (e.frame == frame) scare(e, true);
    const auto wreck = [&](const FrameEvent& e, bool player) {
        Car& car = g_cars[e.which >= 0 && e.which < 3 ? e.which : 0];
        memset(car.fields + 0x478, 0, 8);
        car.fields[player ? 0x478 : 0x47C] = 1;
        const uint32_t from = standin_trigger_count;
        const int kept = CallWithEsiEdi(host_Vehicle_PostSubstepUpdate, reinterpret_cast<uint32_t>(&car), 0);
        Record("wreck n=%d car=%08X triggered=%s regs=%s", frame, reinterpret_cast<uint32_t>(&car),
               TriggersSince(from).c_str(), kept ? "ok" : "changed");
    };
    for (const FrameEvent& e : g_wrecks)
        if (e.frame == frame) wreck(e, true);
    for (const FrameEvent& e : g_otherWrecks)
        if (e.frame == frame) wreck(e, false);
}

void* LinesCar(int n)
{
    return &g_cars[n >= 0 && n < 3 ? n : 0];
}

void LinesAfterFrame(int frame)
{
    if (frame == 1) {
        char id63[8] = "", id64[8] = "";
        snprintf(id63, sizeof id63, "%.7s", reinterpret_cast<const char*>(host_CharacterTable[63 * 6]));
        snprintf(id64, sizeof id64, "%.7s", reinterpret_cast<const char*>(host_CharacterTable[64 * 6]));
        Record("character_rows n=%d row63=%s row64=%s", frame, id63, id64);
    }
    Record("generic_uids n=%d as_start=%d", frame, memcmp(g_uidsAtStart, host_genericTrafficUIDs, 32) == 0 ? 1 : 0);
}
