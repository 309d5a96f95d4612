// The phone booth: its object (+0x2AC4 the chosen car's index; the cars from +0xC0, one every
// 0xA8 bytes: the name first, at +0xA4 of each the car's kind, 5 a car), the host's car-chosen
// code (0x489E20, the site at 0x489E41), and the vehicle now out behind the level manager's
// +0x4A4 (its +0x98 names it through method +0x34, its +0x21C is its driver). A car chosen gets
// the booth's reply lines: dialogue event 252, which the coordinator plays unless the reply lines
// were cancelled (event 238, dialog.cpp). Options:
//   --booth F:INDEX       before frame F the player chooses car INDEX at the booth
//   --booth-car I:NAME    the booth's car I is NAME (default: 0 "dalqu_v", 1 "lorek_v", 2 "krell_v")
//   --car-out NAME        the vehicle out is NAME (up to 31 characters), its owner in it
//   --car-out-empty       ... with nobody in it
// The record gets each choice ("booth_choice").
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_vt_VehicleNamer[];
extern "C" void* standin_booth_calls[1];
extern "C" void __cdecl host_PhoneBooth_CarChosen(void* booth);

namespace {

struct Kind {
    uint8_t unused[0x64];
    int32_t kind;  // +0x64
};
Kind g_car = {{}, 5};

struct Namer {
    uint32_t vtable;
    const char* name;
};
struct BoothVehicle {
    uint8_t unused0[0x98];
    Namer* namer;  // +0x98
    uint8_t unused1[0x21C - 0x9C];
    uint32_t driver;  // +0x21C
};
static_assert(offsetof(BoothVehicle, namer) == 0x98 && offsetof(BoothVehicle, driver) == 0x21C);

struct Choice {
    int frame, index;
};
std::vector<Choice> g_choices;
std::string g_names[3] = {"dalqu_v", "lorek_v", "krell_v"};
std::string g_outName;
bool g_outOwner = true;
uint8_t* g_booth;
BoothVehicle g_vehicle;
Namer g_namer;
char g_outText[32];
uint32_t g_driverObject;
void* g_coordinator;

void __cdecl OnReply(uint8_t* booth)
{
    (void)booth;
    if (g_coordinator) host_RaiseDialogEvent(g_coordinator, 252, nullptr);
}

}  // namespace

void BoothOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (!strcmp(a, "--booth")) {
            const char* colon = strchr(next, ':');
            if (colon) g_choices.push_back({atoi(next), atoi(colon + 1)});
        } else if (!strcmp(a, "--booth-car")) {
            const char* colon = strchr(next, ':');
            const int at = atoi(next);
            if (colon && at >= 0 && at < 3) g_names[at] = colon + 1;
        } else if (!strcmp(a, "--car-out")) {
            g_outName = next;
        } else if (!strcmp(a, "--car-out-empty")) {
            g_outOwner = false;
        }
    }
}

void BoothPrepareHost()
{
    standin_booth_calls[0] = reinterpret_cast<void*>(OnReply);
    if (g_choices.empty()) return;
    g_booth = static_cast<uint8_t*>(calloc(1, 0x2AC8));
    for (int i = 0; i < 3; ++i) {
        strncpy(reinterpret_cast<char*>(g_booth + 0xC0 + i * 0xA8), g_names[i].c_str(), 0xA4 - 1);
        *reinterpret_cast<Kind**>(g_booth + 0x164 + i * 0xA8) = &g_car;
    }
    uint8_t* manager = ScenarioLevelManager();
    if (!manager || g_outName.empty()) return;
    snprintf(g_outText, sizeof g_outText, "%s", g_outName.c_str());
    g_namer = {reinterpret_cast<uint32_t>(host_vt_VehicleNamer), g_outText};
    g_vehicle.namer = &g_namer;
    g_vehicle.driver = g_outOwner ? reinterpret_cast<uint32_t>(&g_driverObject) : 0;
    *reinterpret_cast<BoothVehicle**>(manager + 0x4A4) = &g_vehicle;
}

void BoothBeforeFrame(int frame, void* coordinator)
{
    g_coordinator = coordinator;
    for (const Choice& c : g_choices) {
        if (c.frame != frame || !g_booth) continue;
        *reinterpret_cast<int32_t*>(g_booth + 0x2AC4) = c.index;
        Record("booth_choice n=%d index=%d", frame, c.index);
        host_PhoneBooth_CarChosen(g_booth);
    }
}
