// The stand-in's traffic sound (image.S): the MovingSoundManager with its five traffic sound
// players, which the traffic cars ask for through TriggerEvent (event 0E4h) and get first come,
// first served; its walks over the players each frame; the 64 clip players; the horn count the
// TrafficManager keeps.
// Options:
//   --sound-manager F     the MovingSoundManager is built before frame F (0: before the video
//                         library loads, as a game that built it already); the sound system
//                         (0x6C9018) exists from then on
//   --sound-destroy F     before frame F its players let go of their cars and it is destroyed
//   --sound-rebuild F     before frame F it is built again
//   --sound-cars F:D[,D]  after frame F's update the pool's slots 0.. go on the road, in slot order, each
//                         car D m from the camera along x (D below 0: the car is not a Vehicle),
//                         and stay there as the camera moves, the only cars on the road
//   --sound-drop F        before frame F the car of the last player that sounds one is dropped
//                         (the manager's Drop)
//   --clip-voices N       the 64 clip players exist, the first N of them in use
//   --horn F:V[,F:V]      before frame F the TrafficManager's horn count (+3952) is V
//   --trigger-foreign     another module jumps from TriggerEvent's head into code of its own,
//                         which runs the head's bytes and comes back
// While the manager exists, after each frame's update: every car on the road asks for a player,
// in slot order; then the manager's Update (each player that sounds a car calls both getters),
// CountHeard and HeardTraffic.
// Record lines: "sound_built" (the manager, the horn timers' player count, the moving sounds
// constructed so far), "sound_destroyed" (players destroyed so far, the horn list after),
// "sound_frame" (the frame; heard: CountHeard's answer, traffic: HeardTraffic's, walked: the
// players Update walked, zero: how many of them answered a zero position, host: how many of the
// manager's own five hold a car, cars: each walked player as i:slot, i its index among the
// manager's five or x outside it, slot the pool slot of its car), "trigger" (each event 0E4h not
// sent by the stand-in's cars: the car's pool slot, whether it came through the other module's
// code), "sound_drop" (the car's slot, the players that sound a car after).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_MovingSoundManager_ctor[], host_MovingSoundManager_dtor[], host_MovingSoundManager_ReleaseAll[];
extern "C" uint8_t host_MovingSoundManager_Drop[], host_MovingSoundManager_CountHeard[], host_MovingSoundManager_Update[];
extern "C" uint8_t host_MovingSoundManager_HeardTraffic[], host_MovingSoundManager_Bind[], host_TriggerEvent[];
extern "C" uint8_t host_TriggerEvent_after_head[];
extern "C" uint32_t host_vt_ClipPlayer[], host_vt_Vehicle[];
extern "C" uint32_t host_HornTimerList, host_SoundHost, host_TrafficManager, host_EventManager;
extern "C" uint32_t host_ClipPlayers[64];
extern "C" void* standin_sound_calls[5];
extern "C" uint32_t standin_sound_counts[4];
extern "C" uint32_t standin_foreign_trigger_calls;
extern "C" uint32_t standin_foreign_trigger_back;

// Another module's code at TriggerEvent's head: counts, runs the head's six bytes, goes on.
__asm__(".intel_syntax noprefix\n"
        ".globl _standin_foreign_trigger\n"
        "_standin_foreign_trigger:\n"
        "inc dword ptr [_standin_foreign_trigger_calls]\n"
        "push ebx\n"
        "push ebp\n"
        "mov ebp, [esp+0x0C]\n"
        "jmp dword ptr [_standin_foreign_trigger_back]\n"
        ".att_syntax prefix\n");
extern "C" void standin_foreign_trigger();
uint32_t standin_foreign_trigger_calls;
uint32_t standin_foreign_trigger_back;

namespace {

constexpr uint32_t kSoundEvent = 0xE4;
constexpr uint32_t kPlayerBytes = 224;
constexpr uint32_t kManagerBytes = 0x500;
constexpr uint32_t kSlotBytes = 40, kSlotVehicle = 20, kSlotActive = 28, kPool = 20;
constexpr uint32_t kHornCount = 3952;

struct Options {
    int build = -1, destroy = -1, rebuild = -1, drop = -1;
    int carsFrame = -1;
    std::vector<float> cars;
    int clipVoices = -1;
    std::vector<std::pair<int, int32_t>> horns;
    bool foreignTrigger = false;
};
Options g_o;

uint32_t g_manager;  // the live manager, 0 when none
bool g_asking;       // the stand-in's own cars are asking
std::vector<uint32_t> g_sceneCars;
int g_frame;
// Update's walk this frame: each player and its car, and the zero answers.
std::vector<std::pair<uint32_t, uint32_t>> g_walked;
int g_zero;

void* Alloc(size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE);
}
uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}
uint32_t Dword(uint32_t at)
{
    return *reinterpret_cast<const volatile uint32_t*>(at);
}

uint32_t ThisCall0(const void* fn, uint32_t self)
{
    uint32_t r;
    __asm__ volatile("call *%[fn]" : "=a"(r), "+c"(self) : [fn] "r"(fn) : "edx", "memory", "cc");
    return r;
}
void ThisCall1(const void* fn, uint32_t self, uint32_t a)
{
    __asm__ volatile("push %[a]\n\tcall *%[fn]" : "+c"(self) : [fn] "r"(fn), [a] "r"(a) : "eax", "edx", "memory", "cc");
}
// TriggerEvent (event, parameter), the event manager in EDX as the host's callers have it.
void Trigger(uint32_t event, uint32_t parameter)
{
    uint32_t edx = host_EventManager;
    __asm__ volatile("push %[p]\n\tpush %[e]\n\tcall *%[fn]"
                     : "+d"(edx)
                     : [fn] "r"(host_TriggerEvent), [e] "r"(event), [p] "r"(parameter)
                     : "eax", "ecx", "memory", "cc");
}

uint32_t Pool()
{
    return host_TrafficManager ? Dword(host_TrafficManager + kPool) : 0;
}

int SlotOf(uint32_t car)
{
    const uint32_t pool = Pool();
    if (!pool || !car) return -1;
    for (int i = 0; i < 65; ++i)
        if (Dword(pool + kSlotBytes * static_cast<uint32_t>(i) + kSlotVehicle) == car) return i;
    return -1;
}

void Build()
{
    if (!host_SoundHost) host_SoundHost = Addr(Alloc(64));
    const uint32_t memory = Addr(Alloc(kManagerBytes));
    g_manager = ThisCall0(host_MovingSoundManager_ctor, memory);
    Record("sound_built frame=%d manager=%08X horn_players=%u constructed=%u list=%d", g_frame, g_manager,
           standin_sound_counts[3], standin_sound_counts[0], host_HornTimerList ? 1 : 0);
}

void Destroy()
{
    ThisCall0(host_MovingSoundManager_ReleaseAll, g_manager);
    ThisCall0(host_MovingSoundManager_dtor, g_manager);
    g_manager = 0;
    Record("sound_destroyed frame=%d destroyed=%u released=%u list=%d", g_frame, standin_sound_counts[1],
           standin_sound_counts[2], host_HornTimerList ? 1 : 0);
}

void __cdecl HeardEvent(uint32_t event, uint32_t parameter)
{
    if (event != kSoundEvent) return;
    if (!g_asking)
        Record("trigger frame=%d slot=%d foreign=%u", g_frame, SlotOf(parameter), standin_foreign_trigger_calls);
    if (g_manager) ThisCall1(host_MovingSoundManager_Bind, g_manager, parameter);
}

void __cdecl Heard(uint32_t player, const float* position, const float*)
{
    g_walked.push_back({player, Dword(player + 4)});
    if (position[0] == 0.0f && position[1] == 0.0f && position[2] == 0.0f) ++g_zero;
}

void __cdecl Bound(uint32_t player, uint32_t car)
{
    RingNoteBound(player, car);
}
void __cdecl Built(uint32_t) {}
void __cdecl Destroyed(uint32_t) {}

void PlaceCars()
{
    const uint32_t pool = Pool();
    if (!pool) return;
    const PlayerPose pose = GetPlayerPose();
    for (size_t i = 0; i < g_o.cars.size(); ++i) {
        const uint32_t slot = pool + kSlotBytes * static_cast<uint32_t>(i);
        auto* v = reinterpret_cast<Vehicle*>(Dword(slot + kSlotVehicle));
        if (!v) continue;
        const float d = g_o.cars[i];
        if (d < 0) {
            v->vtable = 0x00608000;  // not a Vehicle's
        }
        v->position[0] = pose.camera[0] + (d < 0 ? -d : d);
        v->position[1] = pose.camera[1];
        v->position[2] = pose.camera[2];
        // its physics state (+0x98), the velocity first: the velocity getter reads it
        auto** state = reinterpret_cast<float**>(reinterpret_cast<uint8_t*>(v) + 0x98);
        if (!*state) {
            *state = static_cast<float*>(Alloc(16));
            (*state)[0] = 1.0f;
        }
        *reinterpret_cast<uint8_t*>(slot + kSlotActive) = 1;
        g_sceneCars.push_back(Addr(v));
    }
}


// Every car on the road asks, in slot order.
void CarsAsk()
{
    const uint32_t pool = Pool();
    if (!pool) return;
    g_asking = true;
    for (int i = 0; i < 65; ++i) {
        const uint32_t slot = pool + kSlotBytes * static_cast<uint32_t>(i);
        if (!*reinterpret_cast<const uint8_t*>(slot + kSlotActive)) continue;
        const uint32_t car = Dword(slot + kSlotVehicle);
        if (car) Trigger(kSoundEvent, car);
    }
    g_asking = false;
}

}  // namespace

void SoundOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        if (!strcmp(a, "--sound-manager")) g_o.build = atoi(v);
        else if (!strcmp(a, "--sound-destroy")) g_o.destroy = atoi(v);
        else if (!strcmp(a, "--sound-rebuild")) g_o.rebuild = atoi(v);
        else if (!strcmp(a, "--sound-drop")) g_o.drop = atoi(v);
        else if (!strcmp(a, "--clip-voices")) g_o.clipVoices = atoi(v);
        else if (!strcmp(a, "--sound-cars")) {
            g_o.carsFrame = atoi(v);
            if (const char* colon = strchr(v, ':'))
                for (const char* p = colon + 1; *p;) {
                    g_o.cars.push_back(static_cast<float>(atof(p)));
                    p = strchr(p, ',');
                    if (!p) break;
                    ++p;
                }
        } else if (!strcmp(a, "--horn")) {
            for (const char* p = v; *p;) {
                int f = 0, value = 0;
                if (sscanf(p, "%d:%d", &f, &value) == 2) g_o.horns.push_back({f, value});
                p = strchr(p, ',');
                if (!p) break;
                ++p;
            }
        }
    }
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--trigger-foreign")) g_o.foreignTrigger = true;
    standin_sound_calls[0] = reinterpret_cast<void*>(HeardEvent);
    standin_sound_calls[1] = reinterpret_cast<void*>(Heard);
    standin_sound_calls[2] = reinterpret_cast<void*>(Bound);
    standin_sound_calls[3] = reinterpret_cast<void*>(Built);
    standin_sound_calls[4] = reinterpret_cast<void*>(Destroyed);
}

void SoundPrepareHost()
{
    if (g_o.clipVoices >= 0)
        for (int i = 0; i < 64; ++i) {
            auto* clip = static_cast<uint32_t*>(Alloc(16));
            clip[0] = Addr(host_vt_ClipPlayer);
            clip[1] = i < g_o.clipVoices ? 1 : 0;
            host_ClipPlayers[i] = Addr(clip);
        }
    if (g_o.foreignTrigger) {
        standin_foreign_trigger_back = Addr(host_TriggerEvent_after_head);
        uint8_t jump[6] = {0xE9, 0, 0, 0, 0, 0x90};
        const int32_t rel = static_cast<int32_t>(Addr(reinterpret_cast<void*>(standin_foreign_trigger)) - (Addr(host_TriggerEvent) + 5));
        memcpy(jump + 1, &rel, 4);
        DWORD old = 0;
        VirtualProtect(host_TriggerEvent, sizeof jump, PAGE_EXECUTE_READWRITE, &old);
        memcpy(host_TriggerEvent, jump, sizeof jump);
        VirtualProtect(host_TriggerEvent, sizeof jump, old, &old);
        FlushInstructionCache(GetCurrentProcess(), host_TriggerEvent, sizeof jump);
    }
    if (g_o.build == 0) Build();
}

void SoundBeforeFrame(int frame)
{
    g_frame = frame;
    if (frame == g_o.build || frame == g_o.rebuild) Build();
    if (frame == g_o.destroy && g_manager) Destroy();
    for (const auto& h : g_o.horns)
        if (h.first == frame && host_TrafficManager) *reinterpret_cast<int32_t*>(host_TrafficManager + kHornCount) = h.second;
    SoundKeepScene();
    if (frame == g_o.drop && g_manager) {
        // the last player that sounds a car, as Update walks them
        g_walked.clear();
        ThisCall0(host_MovingSoundManager_Update, g_manager);
        if (!g_walked.empty()) {
            const uint32_t car = g_walked.back().second;
            ThisCall1(host_MovingSoundManager_Drop, g_manager, car);
            Record("sound_drop frame=%d slot=%d heard_after=%u", frame, SlotOf(car),
                   ThisCall0(host_MovingSoundManager_CountHeard, g_manager));
        }
    }
}

void SoundAfterFrame(int frame)
{
    // The cars go on the road after the frame's update, and ask at once.
    if (frame == g_o.carsFrame) PlaceCars();
    SoundKeepScene();
    if (!g_manager) return;
    CarsAsk();
    g_walked.clear();
    g_zero = 0;
    ThisCall0(host_MovingSoundManager_Update, g_manager);
    const uint32_t heard = ThisCall0(host_MovingSoundManager_CountHeard, g_manager);
    const uint32_t traffic = ThisCall0(host_MovingSoundManager_HeardTraffic, g_manager);
    int host = 0;
    for (uint32_t i = 0; i < 5; ++i) host += Dword(g_manager + 4 + kPlayerBytes * i + 4) != 0;
    std::string cars;
    for (const auto& w : g_walked) {
        const uint32_t first = g_manager + 4;
        char one[24];
        if (w.first >= first && w.first < first + 5 * kPlayerBytes)
            snprintf(one, sizeof one, "%s%u:%d", cars.empty() ? "" : ",", (w.first - first) / kPlayerBytes, SlotOf(w.second));
        else
            snprintf(one, sizeof one, "%sx:%d", cars.empty() ? "" : ",", SlotOf(w.second));
        cars += one;
    }
    std::string active;
    if (const uint32_t pool = Pool())
        for (uint32_t i = 0; i < 65; ++i)
            if (*reinterpret_cast<const uint8_t*>(pool + kSlotBytes * i + kSlotActive))
                active += (active.empty() ? "" : ",") + std::to_string(i);
    Record("sound_frame frame=%d heard=%u traffic=%u walked=%u zero=%d host=%d cars=%s active=%s", frame, heard, traffic,
           static_cast<unsigned>(g_walked.size()), g_zero, host, cars.empty() ? "-" : cars.c_str(),
           active.empty() ? "-" : active.c_str());
}

uint32_t SoundManager()
{
    return g_manager;
}

// Only the scene's cars are on the road, and they stay there.
void SoundKeepScene()
{
    const uint32_t pool = Pool();
    if (g_sceneCars.empty() || !pool) return;
    const PlayerPose pose = GetPlayerPose();
    for (uint32_t i = 0; i < 65; ++i) {
        const uint32_t slot = pool + kSlotBytes * i;
        const bool scene = i < g_sceneCars.size();
        *reinterpret_cast<uint8_t*>(slot + kSlotActive) = scene ? 1 : 0;
        if (!scene) continue;
        // where the camera is now: the camera drives on its route
        auto* v = reinterpret_cast<Vehicle*>(g_sceneCars[i]);
        const float d = g_o.cars[i];
        v->outOfSightMs = 0;
        v->position[0] = pose.camera[0] + (d < 0 ? -d : d);
        v->position[1] = pose.camera[1];
        v->position[2] = pose.camera[2];
    }
}
