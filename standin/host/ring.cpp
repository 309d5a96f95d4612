// The stand-in's mission cars and their sound (image.S): MovingSoundManager::HandleEvent
// (0x4D5A60) with the host's mission path (engine only), its traffic path (a traffic sound
// player, through the manager's Bind) and its removal, the vehicle sound settings at 0x4D5FF0
// (the record's overlay sound at +64h) and the traffic path's release of removed cars at
// 0x4D5DA0. A mission car whose model begins with "cCell" has an overlay sound (the ring); other
// models have none. Options:
//   --mission-car F:MODEL:X:Z   before frame F a mission car of that model comes (event 0), X m
//                               along x and Z m along z from the camera, where it stays as the
//                               camera moves; cars are numbered m0, m1, ... in the order given
//   --remove-car F:N            before frame F the manager removes car mN (event 1)
// Record lines: "ring_sites" before the video library loads (stage=start) and after the last
// frame (stage=end): the 40 bytes from 0x4D5A7E, and the first bytes at 0x4D5E20 (6), 0x4D5DA0
// (7) and 0x4D5FF0 (12); "mission_car" when a car comes into the world (n, its id at +10Ch, its model),
// "ring_event" for each path the host takes (frame, car, kind add or remove, path mission or
// traffic, the sound set the path was handed, for the traffic path the player now sounding the
// car as its index among the players seen), "ring_query" once at the end (the settings queries,
// those whose stack argument was not 0), "ring_release" (the traffic path's release of a
// removed car's player, during: remove when the removal's own event did it, frame when the
// frame's walk of CountHeard did), "ring_frame" after each frame with a mission car (players: each player
// seen so far, in the order first seen, as t<slot> for a traffic car, m<n> for a mission car, -
// when free; cars: each mission car as m<n>:traffic (a player sounds it), engine, gone or -).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_MovingSoundManager_HandleEvent[];
extern "C" uint32_t host_vt_Vehicle[];
extern "C" uint32_t host_TrafficManager;
extern "C" void* standin_ring_calls[5];

namespace {

constexpr uint32_t kSlotBytes = 40, kSlotVehicle = 20, kPool = 20;
constexpr uint32_t kVehicleId = 0x10C;
constexpr int32_t kMissionType = 3;

// The settings record the query hands back: the overlay sound's name at +64h.
struct SoundRecord {
    uint8_t unused[0x64];
    const char* overlay;
};
static_assert(offsetof(SoundRecord, overlay) == 0x64);

struct MissionCar {
    int frame;
    std::string model;
    float x, z;
    Vehicle* vehicle = nullptr;
    SoundRecord record{};
    bool added = false, removed = false;
};
struct Removal {
    int frame, car;
};
std::vector<MissionCar> g_cars;
std::vector<Removal> g_removals;
std::vector<uint32_t> g_players;  // every player seen bound, in order
int g_frame;
uint32_t g_manager;
unsigned g_queries, g_badArguments;
const char* g_during = "frame";  // the event HandleEvent is handling, else "frame"

uint32_t Dword(uint32_t at)
{
    return *reinterpret_cast<const volatile uint32_t*>(at);
}

int CarOf(uint32_t vehicle)
{
    for (size_t i = 0; i < g_cars.size(); ++i)
        if (vehicle && reinterpret_cast<uint32_t>(g_cars[i].vehicle) == vehicle) return static_cast<int>(i);
    return -1;
}

std::string Label(uint32_t vehicle)
{
    if (!vehicle) return "-";
    const int car = CarOf(vehicle);
    if (car >= 0) return "m" + std::to_string(car);
    const uint32_t pool = host_TrafficManager ? Dword(host_TrafficManager + kPool) : 0;
    for (uint32_t i = 0; pool && i < 65; ++i)
        if (Dword(pool + kSlotBytes * i + kSlotVehicle) == vehicle) return "t" + std::to_string(i);
    return "?";
}

int PlayerOf(uint32_t vehicle)
{
    for (size_t i = 0; i < g_players.size(); ++i)
        if (Dword(g_players[i] + 4) == vehicle) return static_cast<int>(i);
    return -1;
}

void Place()
{
    const PlayerPose pose = GetPlayerPose();
    for (MissionCar& c : g_cars) {
        if (!c.vehicle || c.removed) continue;
        c.vehicle->position[0] = pose.camera[0] + c.x;
        c.vehicle->position[1] = pose.camera[1];
        c.vehicle->position[2] = pose.camera[2] + c.z;
    }
}

void HandleEvent(uint32_t event, uint32_t vehicle)
{
    uint32_t self = g_manager;
    g_during = event == 1 ? "remove" : "add";
    __asm__ volatile("push %[v]\n\tpush %[e]\n\tcall *%[fn]"
                     : "+c"(self)
                     : [fn] "r"(host_MovingSoundManager_HandleEvent), [e] "r"(event), [v] "r"(vehicle)
                     : "eax", "edx", "memory", "cc");
    g_during = "frame";
}

uint32_t __cdecl OnSettings(uint32_t vehicle, uint32_t* out, uint32_t argument)
{
    ++g_queries;
    if (argument != 0) ++g_badArguments;
    const int car = CarOf(vehicle);
    if (car < 0) {
        *out = 0;
        return 0;
    }
    MissionCar& c = g_cars[static_cast<size_t>(car)];
    c.record.overlay = c.model.compare(0, 5, "cCell") == 0 ? "cell_ring" : "";
    *out = reinterpret_cast<uint32_t>(&c.record);
    return 1;
}

void __cdecl OnMissionAdded(uint32_t, const char* set, uint32_t vehicle)
{
    Record("ring_event frame=%d car=%s kind=add path=mission set=%s", g_frame, Label(vehicle).c_str(), set ? set : "(null)");
}

void __cdecl OnTrafficAdded(uint32_t, const char* set, uint32_t vehicle)
{
    const int player = PlayerOf(vehicle);
    Record("ring_event frame=%d car=%s kind=add path=traffic set=%s player=%s", g_frame, Label(vehicle).c_str(),
           set ? set : "(null)", player < 0 ? "-" : std::to_string(player).c_str());
}

void __cdecl OnRemoved(uint32_t, uint32_t vehicle)
{
    const int car = CarOf(vehicle);
    if (car >= 0) g_cars[static_cast<size_t>(car)].removed = true;
    Record("ring_event frame=%d car=%s kind=remove", g_frame, Label(vehicle).c_str());
}

void __cdecl OnReleaseGone(uint32_t player)
{
    const int car = CarOf(Dword(player + 4));
    if (car < 0 || !g_cars[static_cast<size_t>(car)].removed) return;
    uint32_t self = player;
    const uint32_t release = Dword(Dword(player) + 0x10);
    __asm__ volatile("call *%[fn]" : "+c"(self) : [fn] "r"(release) : "eax", "edx", "memory", "cc");
    Record("ring_release frame=%d car=m%d free=%d during=%s", g_frame, car, Dword(player + 4) == 0 ? 1 : 0, g_during);
}

}  // namespace

void RingNoteBound(uint32_t player, uint32_t)
{
    for (uint32_t p : g_players)
        if (p == player) return;
    g_players.push_back(player);
}

void RingOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!strcmp(argv[i], "--mission-car")) {
            char model[32] = {};
            MissionCar c{};
            if (sscanf(argv[i + 1], "%d:%31[^:]:%f:%f", &c.frame, model, &c.x, &c.z) == 4) {
                c.model = model;
                g_cars.push_back(c);
            }
        } else if (!strcmp(argv[i], "--remove-car")) {
            Removal r{};
            if (sscanf(argv[i + 1], "%d:%d", &r.frame, &r.car) == 2) g_removals.push_back(r);
        }
    }
    standin_ring_calls[0] = reinterpret_cast<void*>(OnSettings);
    standin_ring_calls[1] = reinterpret_cast<void*>(OnMissionAdded);
    standin_ring_calls[2] = reinterpret_cast<void*>(OnTrafficAdded);
    standin_ring_calls[3] = reinterpret_cast<void*>(OnRemoved);
    standin_ring_calls[4] = reinterpret_cast<void*>(OnReleaseGone);
}

void RingBeforeFrame(int frame, uint32_t manager)
{
    g_frame = frame;
    g_manager = manager;
    Place();
    if (!manager) return;
    for (size_t i = 0; i < g_cars.size(); ++i) {
        MissionCar& c = g_cars[i];
        if (c.frame != frame || c.vehicle) continue;
        c.vehicle = new Vehicle{};
        c.vehicle->vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
        c.vehicle->type = kMissionType;
        c.vehicle->modelName = c.model.c_str();
        // its physics state (+0x98), the velocity first, which the sound carrier's getter reads
        auto** state = reinterpret_cast<float**>(reinterpret_cast<uint8_t*>(c.vehicle) + 0x98);
        *state = new float[4]{1.0f, 0.0f, 0.0f, 0.0f};
        const uint32_t id = 100 + static_cast<uint32_t>(i);
        memcpy(reinterpret_cast<uint8_t*>(c.vehicle) + kVehicleId, &id, 4);
        Place();
        Record("mission_car n=%u id=%u model=%s", static_cast<unsigned>(i), id, c.model.c_str());
        HandleEvent(0, reinterpret_cast<uint32_t>(c.vehicle));
        c.added = true;
    }
    for (const Removal& r : g_removals)
        if (r.frame == frame && r.car >= 0 && static_cast<size_t>(r.car) < g_cars.size() && g_cars[r.car].vehicle)
            HandleEvent(1, reinterpret_cast<uint32_t>(g_cars[r.car].vehicle));
}

void RingAfterFrame(int frame)
{
    g_frame = frame;
    Place();
    bool any = false;
    for (const MissionCar& c : g_cars) any = any || c.vehicle;
    if (!any) return;
    std::string players, cars;
    for (uint32_t p : g_players) players += (players.empty() ? "" : ",") + Label(Dword(p + 4));
    for (size_t i = 0; i < g_cars.size(); ++i) {
        const MissionCar& c = g_cars[i];
        const char* state = !c.vehicle ? "-" : c.removed ? "gone" : PlayerOf(reinterpret_cast<uint32_t>(c.vehicle)) >= 0 ? "traffic" : "engine";
        cars += (cars.empty() ? "" : ",") + std::string("m") + std::to_string(i) + ":" + state;
    }
    Record("ring_frame frame=%d players=%s cars=%s", frame, players.empty() ? "-" : players.c_str(), cars.c_str());
}

namespace {

void RecordSites(const char* stage)
{
    const struct {
        const char* name;
        uintptr_t at;
        size_t n;
    } sites[] = {{"event", 0x4D5A7E, 40}, {"remove", 0x4D5E20, 6}, {"release", 0x4D5DA0, 7}, {"settings", 0x4D5FF0, 12}};
    std::string line = std::string("ring_sites stage=") + stage;
    char two[4];
    for (const auto& site : sites) {
        line += std::string(" ") + site.name + "=";
        for (size_t i = 0; i < site.n; ++i) {
            // wherever this image was loaded
            const uintptr_t at = site.at - 0x400000 + reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
            snprintf(two, sizeof two, "%02X", reinterpret_cast<const uint8_t*>(at)[i]);
            line += two;
        }
    }
    Record("%s", line.c_str());
}

}  // namespace

void RingPrepareHost()
{
    RecordSites("start");
}

void RingEnd()
{
    RecordSites("end");
    Record("ring_query count=%u bad_argument=%u", g_queries, g_badArguments);
}
