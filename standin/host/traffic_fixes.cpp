// The host code a larger traffic pool leans on (image.S), played here and recorded:
// VehicleCentral's construction ring, which the mission scripts fill in bursts and empty as the
// vehicles are built; the traffic sound players' carriers, whose getters read through the
// carrier's vehicle; TrafficLocomotion::PreUpdate, which sets a traffic car's wheels at their
// rest height.
// Options:
//   --vc-burst F:N        before frame F the mission scripts ask for N vehicles at once: each new
//                         vehicle goes into the construction ring; from frame F on, before each
//                         frame, the scripts take the one built first (the ring's pop) and hold
//                         it (0x4D9E23, a write through what the pop answered) until all N are
//                         taken; repeatable
//   --sound-carriers C    from frame 2, before each frame, both getters are called for each of
//                         the carriers C (comma-separated: "car" bound to a car of its own,
//                         "null" bound to none)
//   --wheel-cars Y        from frame 2, before each frame, PreUpdate runs for two traffic
//                         locomotions: one whose car has the suspension offset Y, one with no car
//   --stream F:N          from frame 2, before each frame, the engine's service point calls
//                         SwitchTask with the argument 42; from frame F the LoadingManager
//                         streams (its loading byte set) for N frames, the last of them lasting
//                         until 150 ms have passed since the first, then stops
// Record lines: "vcring_push" (the vehicle's place in its burst, the tail the host stored,
// whether the ring and the vehicle were still in EBX and ESI after the site), "vcring_pop"
// (the frame, the place of the vehicle taken, the ring's occupancy, head and tail after the
// pop), "sound_get" (the frame, the carrier, the position and velocity answered), "wheels"
// (the frame, each locomotion's wheel height, whether EBX came through the site), "loadstep" (the
// frame, whether the LoadingManager streamed, the loader's steps and the file service's calls in
// that frame's service call, the steps given a non-zero argument, the latest step's argument).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_VehicleCentral_RingPush[], host_VehicleCentral_RingPop[], host_Script_TakeVehicle[];
extern "C" uint8_t host_SoundCarrier_GetPosition[], host_SoundCarrier_GetVelocity[];
extern "C" uint8_t host_TrafficLocomotion_PreUpdate[];
extern "C" uint8_t host_EngineService[];
extern "C" uint32_t host_vt_Loader[], host_Loader, host_LoadingManager;
extern "C" uint32_t standin_loader_counts[4];  // steps, file-service calls, latest argument, non-zero arguments

namespace {

// VehicleCentral's construction ring: 30 slots from +4, the head at +124, the tail at +128.
struct ConstructionRing {
    uint32_t unused0;
    uint32_t slots[30];
    int32_t head;  // +124
    int32_t tail;  // +128
};
static_assert(offsetof(ConstructionRing, head) == 124 && offsetof(ConstructionRing, tail) == 128);

struct Burst {
    int frame;
    int count;
};

struct Options {
    std::vector<Burst> bursts;
    std::vector<bool> carriers;  // true: bound to a car
    bool wheels = false;
    float wheelOffset = 0.0f;
    int streamFrom = 0, streamFrames = 0;
};
Options g_o;

ConstructionRing* g_ring;
int g_waiting;  // vehicles asked for and not yet taken
std::vector<uint32_t> g_carriers;
uint32_t g_locomotions[2];
float g_wheelHeights[2];
uint8_t* g_loading;  // the LoadingManager while streaming is played
int g_streamed;      // frames streamed so far
DWORD g_streamStart;

// Zeroed memory above the image, as the host's heap has it; never given back.
void* Alloc(size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE);
}

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

Vehicle* NewVehicle(float x, float y, float z)
{
    auto* v = static_cast<Vehicle*>(Alloc(sizeof(Vehicle)));
    v->vtable = Addr(host_vt_Vehicle);
    v->type = 2;
    v->position[0] = x, v->position[1] = y, v->position[2] = z;
    v->positionW = 1.0f;
    return v;
}

uint32_t ThisCall1(const void* fn, uint32_t self, uint32_t a)
{
    uint32_t r;
    __asm__ volatile("push %[a]\n\tcall *%[fn]" : "=a"(r), "+c"(self) : [fn] "r"(fn), [a] "r"(a) : "edx", "memory", "cc");
    return r;
}

// PreUpdate answers whether EBX still held the locomotion after the site.
uint32_t PreUpdate(uint32_t locomotion)
{
    uint32_t r;
    __asm__ volatile("call *%[fn]" : "=a"(r), "+c"(locomotion) : [fn] "r"(host_TrafficLocomotion_PreUpdate)
                     : "edx", "memory", "cc");
    return r;
}

int Occupancy()
{
    return (g_ring->tail - g_ring->head + 30) % 30;
}

void Push(int serial)
{
    Vehicle* v = NewVehicle(0.0f, 0.0f, 0.0f);
    v->serial = static_cast<uint32_t>(serial);
    uint32_t seen[3] = {};
    using PushFn = void(__cdecl*)(ConstructionRing*, Vehicle*, uint32_t*);
    reinterpret_cast<PushFn>(host_VehicleCentral_RingPush)(g_ring, v, seen);
    Record("vcring_push serial=%d tail=%u ring_kept=%d vehicle_kept=%d occupancy=%d", serial, seen[2],
           seen[0] == Addr(g_ring) ? 1 : 0, seen[1] == Addr(v) ? 1 : 0, Occupancy());
}

void Take(int frame)
{
    const uint32_t v = ThisCall1(host_VehicleCentral_RingPop, Addr(g_ring), 0);
    const int serial = v ? static_cast<int>(reinterpret_cast<const Vehicle*>(v)->serial) : -1;
    Record("vcring_pop frame=%d serial=%d occupancy=%d head=%d tail=%d", frame, serial, Occupancy(), g_ring->head,
           g_ring->tail);
    using TakeFn = void(__cdecl*)(uint32_t);
    reinterpret_cast<TakeFn>(host_Script_TakeVehicle)(v);  // an empty slot's 0 faults, as the game's does
    --g_waiting;
}

void SoundGetters(int frame)
{
    for (size_t i = 0; i < g_carriers.size(); ++i) {
        float pos[3] = {-1.0f, -1.0f, -1.0f}, vel[3] = {-1.0f, -1.0f, -1.0f};
        ThisCall1(host_SoundCarrier_GetPosition, g_carriers[i], Addr(pos));
        ThisCall1(host_SoundCarrier_GetVelocity, g_carriers[i], Addr(vel));
        Record("sound_get frame=%d carrier=%u pos=%.2f,%.2f,%.2f vel=%.2f,%.2f,%.2f", frame, static_cast<unsigned>(i), pos[0],
               pos[1], pos[2], vel[0], vel[1], vel[2]);
    }
}

void Wheels(int frame)
{
    uint32_t kept[2];
    for (int i = 0; i < 2; ++i) kept[i] = PreUpdate(g_locomotions[i]);
    Record("wheels frame=%d with_car=%.4f without_car=%.4f ebx_kept=%u", frame, g_wheelHeights[0], g_wheelHeights[1],
           kept[0] & kept[1]);
}

constexpr uint32_t kLoadingByte = 0x73AC;
constexpr DWORD kStreamAtLeastMs = 150;

void Stream(int frame)
{
    bool streaming = false;
    if (frame >= g_o.streamFrom && g_streamed >= 0) {
        if (!g_streamed) g_streamStart = GetTickCount();
        if (g_streamed < g_o.streamFrames) {
            // the episode lasts its frames and at least its time: its last frame waits out the rest
            if (++g_streamed == g_o.streamFrames) {
                const DWORD passed = GetTickCount() - g_streamStart;
                if (passed < kStreamAtLeastMs) Sleep(kStreamAtLeastMs - passed);
            }
            streaming = true;
        } else {
            g_streamed = -1;
        }
    }
    g_loading[kLoadingByte] = streaming ? 1 : 0;
    const uint32_t steps = standin_loader_counts[0], service = standin_loader_counts[1];
    using ServiceFn = void(__cdecl*)(uint32_t);
    reinterpret_cast<ServiceFn>(host_EngineService)(42);
    Record("loadstep frame=%d streaming=%d steps=%u service=%u nonzero=%u arg=%u", frame, streaming ? 1 : 0,
           standin_loader_counts[0] - steps, standin_loader_counts[1] - service, standin_loader_counts[3],
           standin_loader_counts[2]);
}

}  // namespace

void TrafficFixesOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        if (!strcmp(a, "--vc-burst")) {
            Burst b{};
            if (sscanf(v, "%d:%d", &b.frame, &b.count) == 2) g_o.bursts.push_back(b);
        } else if (!strcmp(a, "--sound-carriers")) {
            std::string list = v;
            size_t at = 0;
            while (at <= list.size()) {
                const size_t comma = list.find(',', at);
                const std::string one = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                g_o.carriers.push_back(one == "car");
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        } else if (!strcmp(a, "--stream")) {
            sscanf(v, "%d:%d", &g_o.streamFrom, &g_o.streamFrames);
        } else if (!strcmp(a, "--wheel-cars")) {
            g_o.wheels = true;
            g_o.wheelOffset = static_cast<float>(atof(v));
        }
    }
    if (!g_o.bursts.empty()) g_ring = static_cast<ConstructionRing*>(Alloc(sizeof(ConstructionRing)));
    for (size_t i = 0; i < g_o.carriers.size(); ++i) {
        auto* carrier = static_cast<uint32_t*>(Alloc(224));
        carrier[0] = 0x608E58;  // the traffic sound player's method table
        if (g_o.carriers[i]) {
            Vehicle* car = NewVehicle(10.0f * static_cast<float>(i + 1), 2.0f, -5.0f);
            // its physics state (+0x98): the velocity first
            auto* state = static_cast<float*>(Alloc(16));
            state[0] = 3.0f, state[1] = 0.5f, state[2] = -4.0f;
            *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(car) + 0x98) = Addr(state);
            carrier[1] = Addr(car);
        }
        g_carriers.push_back(Addr(carrier));
    }
    if (g_o.streamFrom > 0) {
        auto* loader = static_cast<uint32_t*>(Alloc(16));
        loader[0] = Addr(host_vt_Loader);
        host_Loader = Addr(loader);
        g_loading = static_cast<uint8_t*>(Alloc(0x7400));
        if (!host_LoadingManager) host_LoadingManager = Addr(g_loading);
        else g_loading = reinterpret_cast<uint8_t*>(host_LoadingManager);
    }
    if (g_o.wheels) {
        for (int i = 0; i < 2; ++i) {
            auto* locomotion = static_cast<uint32_t*>(Alloc(0x40));
            if (i == 0) {
                Vehicle* car = NewVehicle(0.0f, 0.0f, 0.0f);
                car->suspensionY = g_o.wheelOffset;
                locomotion[0x1C / 4] = Addr(car);
            }
            locomotion[0x30 / 4] = Addr(&g_wheelHeights[i]);
            g_locomotions[i] = Addr(locomotion);
        }
    }
}

void TrafficFixesBeforeFrame(int frame)
{
    for (const Burst& b : g_o.bursts)
        if (b.frame == frame) {
            for (int n = 1; n <= b.count; ++n) Push(n);
            g_waiting += b.count;
        }
    if (g_ring && g_waiting > 0) Take(frame);
    if (frame >= 2 && !g_carriers.empty()) SoundGetters(frame);
    if (frame >= 2 && g_o.wheels) Wheels(frame);
    if (frame >= 2 && g_loading) Stream(frame);
}
