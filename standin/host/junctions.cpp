// The stand-in's traffic junctions: cars braking behind one another through the host's braking
// test (image.S, 0x40FFCA..0x410003 and its jump table at 0x410084), cars let go at a stop
// junction through the let-go test (0x41064A), a stop junction whose NWayStop::Update lets one
// waiting road go each time its timer (0x4C0652, 0x4C066D) runs out, and two cars stopped nose to
// nose. Each test holds known values in the registers it does not use and a marker on the x87
// stack below its own; the record says whether they came through.
// Options:
//   --follow A:B       a car of model A behind a car of model B, 20 m apart: the braking test for
//                      the pair and for A's front, once a frame; repeatable
//   --let-go L         a car let go 4 s ago (--let-go-s) onto a road of L metres (5 m segments):
//                      the let-go test once a frame; repeatable
//   --let-go-s T       the seconds since those cars were let go (default 4)
//   --nway             a stop junction, updated in every world step
//   --nose-to-nose     a sedanA and a taxiA stopped 10 m apart, nose to nose (the taxi turned a
//                      little off the line), each braking for the other in every world step; a
//                      car that does not brake drives on at its speed command
// Record lines: "brake" (a pair: the follower's and the ahead car's models, the pair's braking
// distance, the follower's front at a pedestrian, whether the registers and the x87 stack came
// through), at the first frame and whenever a value changes; "letgo" (the road's length, the
// seconds, whether the car stops again, the registers) likewise; "nway_release" (the simulated
// ms of each release); "tie" (both cars' speed commands and distances driven) whenever either
// changes; "junctions_end" with the counts of tests run and of tests whose values did not come
// through.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_Traffic_BrakeTest[], host_Traffic_LetGoTest[], host_NWayStop_Update[];
extern "C" uint32_t host_vt_Vehicle[], host_vt_Road[];
extern "C" void* standin_junction_calls[3];
extern "C" float standin_brake_marker;

namespace {

// The traffic locomotion (+8 its vehicle, +80 its AI state, +116 its speed command), which the
// let-go test also reads as the road object (+84 its junction state, +92 its road, +100 the
// segment length, +120 the seconds since it was let go).
struct Locomotion {
    uint32_t unused0[2];
    Vehicle* vehicle;  // +8
    uint8_t unused1[80 - 12];
    uint32_t aiState;        // +80
    int32_t junctionState;   // +84: 2 let go
    uint32_t unused2;
    uint32_t road;           // +92
    uint32_t unused3;
    float segmentLength;     // +100
    uint8_t unused4[116 - 104];
    float speedCommand;      // +116
    float letGoSeconds;      // +120
    uint8_t unused5[256 - 124];
};
static_assert(offsetof(Locomotion, aiState) == 80 && offsetof(Locomotion, road) == 92);
static_assert(offsetof(Locomotion, segmentLength) == 100 && offsetof(Locomotion, speedCommand) == 116);
static_assert(offsetof(Locomotion, letGoSeconds) == 120);

struct SegmentList {
    uint8_t unused[24];
    int32_t count;  // +24
};
struct Road {
    uint32_t vtable;
    SegmentList* segments;  // +4, what slot 2 answers
};
// A Vehicle's physics object: its speed at +24.
struct Physics {
    uint8_t unused[24];
    float speed;
    uint32_t pad;
};
constexpr uint32_t kDrivingMode = 0x184;
constexpr uint32_t kPhysicsAt = 0x190;

struct Car {
    Vehicle* vehicle;
    Locomotion* loco;
    Physics* physics;
    char* name;  // the model name the vehicle points at
};

struct Pair {
    Car follower, ahead;
    float lastPair = NAN, lastFront = NAN;
    int lastOk = -1;
};
struct LetGo {
    Car car;
    Road road;
    SegmentList list;
    float length;
    int lastStop = -1, lastOk = -1;
};

std::vector<Pair*> g_pairs;
std::vector<LetGo*> g_letGos;
float g_letGoSeconds = 4.0f;
bool g_nway;
uint8_t g_stop[64];
bool g_noseToNose;
Car g_tie[2];
float g_tieDriven[2];
float g_tieLast[4] = {NAN, NAN, NAN, NAN};
uint32_t g_tests, g_bad;

// What the last test saw after its code ran.
bool g_lastOk;

template <class T>
T* Zeroed()
{
    void* p = VirtualAlloc(nullptr, sizeof(T), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    return static_cast<T*>(p);
}

Car MakeCar(const char* model, float x, float z, float fx, float fz)
{
    Car c{};
    c.vehicle = Zeroed<Vehicle>();
    c.loco = Zeroed<Locomotion>();
    c.physics = Zeroed<Physics>();
    c.name = Zeroed<char[64]>()[0];
    snprintf(c.name, 64, "%s", model);
    c.vehicle->vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
    c.vehicle->type = 2;
    c.vehicle->modelName = c.name;
    // the transform's forward row (x +32, z +40) and its position (x +48, z +56)
    c.vehicle->nose[0] = fx;
    c.vehicle->nose[2] = fz;
    c.vehicle->position[0] = x;
    c.vehicle->position[2] = z;
    auto* bytes = reinterpret_cast<uint8_t*>(c.vehicle);
    *reinterpret_cast<uint32_t*>(bytes + kDrivingMode) = 1;
    *reinterpret_cast<Physics**>(bytes + kPhysicsAt) = c.physics;
    c.loco->vehicle = c.vehicle;
    c.loco->aiState = 3;
    return c;
}

float Bits(uint32_t v)
{
    float f;
    memcpy(&f, &v, 4);
    return f;
}
uint32_t BitsOf(float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    return v;
}

uint16_t StatusWord()
{
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}

// The blocks the tests' pushad leaves: edi, esi, ebp, esp, ebx, edx, ecx, eax, then the frame.
struct Regs {
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
};
uint32_t g_expectEsi, g_expectEdi, g_expectEax, g_expectEbp;

void __cdecl BrakeAfter(const Regs* r)
{
    const uint16_t sw = StatusWord();  // first: the x87 stack as the host's code left it
    const float marker = *reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(r) + 32 + 8);
    g_lastOk = r->esi == g_expectEsi && r->edi == g_expectEdi && r->eax == g_expectEax && r->ebx == 0xB1B1B1B1u &&
               r->ecx == 0xC1C1C1C1u && r->edx == 0xD1D1D1D1u && r->ebp == 0xE1E1E1E1u &&
               marker == standin_brake_marker && ((sw >> 11) & 7) == 0;
}

void __cdecl LetGoAfter(const Regs* r)
{
    const uint16_t sw = StatusWord();
    const float marker = *reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(r) + 32);
    g_lastOk = r->ebp == g_expectEbp && r->ebx == 0xB1B1B1B1u && r->ecx == 0xC1C1C1C1u && r->edx == 0xD1D1D1D1u &&
               r->esi == 0xA2A2A2A2u && r->edi == 0xE2E2E2E2u && marker == standin_brake_marker &&
               ((sw >> 11) & 7) == 0;
}

void __cdecl NwayRelease(void*)
{
    Record("nway_release sim_ms=%llu", static_cast<unsigned long long>(TheWorld().simulatedMs));
}

float Brake(Car& follower, const Car* ahead, float d2, int kase)
{
    g_expectEsi = reinterpret_cast<uint32_t>(follower.loco);
    g_expectEdi = ahead ? reinterpret_cast<uint32_t>(ahead->vehicle) : 0;
    g_expectEax = static_cast<uint32_t>(kase);
    g_lastOk = false;
    using Fn = uint32_t(__cdecl*)(Locomotion*, Vehicle*, uint32_t, int32_t);
    const uint32_t r = reinterpret_cast<Fn>(host_Traffic_BrakeTest)(follower.loco, ahead ? ahead->vehicle : nullptr,
                                                                   BitsOf(d2), kase);
    ++g_tests;
    if (!g_lastOk) ++g_bad;
    return Bits(r);
}

int LetGoTest(LetGo& l)
{
    g_expectEbp = reinterpret_cast<uint32_t>(l.car.loco);
    g_lastOk = false;
    using Fn = int32_t(__cdecl*)(Locomotion*);
    const int32_t stop = reinterpret_cast<Fn>(host_Traffic_LetGoTest)(l.car.loco);
    ++g_tests;
    if (!g_lastOk) ++g_bad;
    return stop;
}

float Dist2(const Car& a, const Car& b)
{
    const float dx = b.vehicle->position[0] - a.vehicle->position[0];
    const float dz = b.vehicle->position[2] - a.vehicle->position[2];
    return dx * dx + dz * dz;
}

void TieStep(uint32_t ms)
{
    for (int i = 0; i < 2; ++i) {
        Car& me = g_tie[i];
        Car& other = g_tie[1 - i];
        const float brake = Brake(me, &other, Dist2(me, other), 0);
        // The stand-in's rule: a car keeps still while the car ahead lies within its braking
        // distance and 10 m more; one the test does not brake for drives at its speed command.
        const bool still = brake > -1000.0f && std::sqrt(Dist2(me, other)) < brake + 10.0f;
        const float v = still ? 0.0f : me.loco->speedCommand;
        me.physics->speed = v;
        const float step = v * static_cast<float>(ms) / 1000.0f;
        me.vehicle->position[0] += me.vehicle->nose[0] * step;
        me.vehicle->position[2] += me.vehicle->nose[2] * step;
        g_tieDriven[i] += step;
    }
}

}  // namespace

void JunctionsOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--follow" && more) {
            const std::string v = argv[++i];
            const size_t colon = v.find(':');
            auto* p = new Pair;
            p->follower = MakeCar(v.substr(0, colon).c_str(), 0, 0, 0, 1);
            p->ahead = MakeCar(colon == std::string::npos ? "" : v.substr(colon + 1).c_str(), 0, 20, 0, 1);
            g_pairs.push_back(p);
        } else if (a == "--let-go" && more) {
            auto* l = new LetGo;
            l->length = static_cast<float>(atof(argv[++i]));
            l->car = MakeCar("sedanA", 0, 0, 0, 1);
            l->road.vtable = reinterpret_cast<uint32_t>(host_vt_Road);
            l->road.segments = &l->list;
            l->list.count = static_cast<int32_t>(std::lround(l->length / 5.0f));
            l->car.loco->junctionState = 2;
            l->car.loco->road = reinterpret_cast<uint32_t>(&l->road);
            l->car.loco->segmentLength = 5.0f;
            g_letGos.push_back(l);
        } else if (a == "--let-go-s" && more) {
            g_letGoSeconds = static_cast<float>(atof(argv[++i]));
        } else if (a == "--nway") {
            g_nway = true;
        } else if (a == "--nose-to-nose") {
            g_noseToNose = true;
        }
    }
    for (LetGo* l : g_letGos) l->car.loco->letGoSeconds = g_letGoSeconds;
    if (g_noseToNose) {
        g_tie[0] = MakeCar("sedanA", 0, 0, 0, 1);
        const float fx = 0.3f, fz = -std::sqrt(1.0f - fx * fx);
        g_tie[1] = MakeCar("taxiA", 1, 10, fx, fz);
    }
    standin_junction_calls[0] = reinterpret_cast<void*>(BrakeAfter);
    standin_junction_calls[1] = reinterpret_cast<void*>(LetGoAfter);
    standin_junction_calls[2] = reinterpret_cast<void*>(NwayRelease);
}

void JunctionsStep(uint32_t ms)
{
    if (g_nway) {
        using Fn = void(__thiscall*)(void*, uint32_t);
        reinterpret_cast<Fn>(host_NWayStop_Update)(g_stop, ms);
    }
    if (g_noseToNose) TieStep(ms);
}

void JunctionsAfterFrame(int frame)
{
    for (size_t i = 0; i < g_pairs.size(); ++i) {
        Pair& p = *g_pairs[i];
        const float pair = Brake(p.follower, &p.ahead, Dist2(p.follower, p.ahead), 0);
        const bool pairOk = g_lastOk;
        const float front = Brake(p.follower, nullptr, 0.0f, 1);
        const int ok = pairOk && g_lastOk;
        if (pair == p.lastPair && front == p.lastFront && ok == p.lastOk) continue;
        p.lastPair = pair;
        p.lastFront = front;
        p.lastOk = ok;
        Record("brake frame=%d n=%u follower=%s ahead=%s pair=%.4f front=%.4f ok=%d", frame, static_cast<unsigned>(i),
               p.follower.name, p.ahead.name, static_cast<double>(pair), static_cast<double>(front), ok);
    }
    for (size_t i = 0; i < g_letGos.size(); ++i) {
        LetGo& l = *g_letGos[i];
        const int stop = LetGoTest(l);
        const int ok = g_lastOk;
        if (stop == l.lastStop && ok == l.lastOk) continue;
        l.lastStop = stop;
        l.lastOk = ok;
        Record("letgo frame=%d n=%u len=%.0f s=%.1f stop=%d ok=%d", frame, static_cast<unsigned>(i),
               static_cast<double>(l.length), static_cast<double>(g_letGoSeconds), stop, ok);
    }
    if (g_noseToNose) {
        const float now[4] = {g_tie[0].loco->speedCommand, g_tie[1].loco->speedCommand, g_tieDriven[0], g_tieDriven[1]};
        if (memcmp(now, g_tieLast, sizeof now) != 0) {
            memcpy(g_tieLast, now, sizeof now);
            Record("tie frame=%d a_cmd=%.4f b_cmd=%.4f a_driven=%.4f b_driven=%.4f", frame, static_cast<double>(now[0]),
                   static_cast<double>(now[1]), static_cast<double>(now[2]), static_cast<double>(now[3]));
        }
    }
}

void JunctionsEnd()
{
    if (g_pairs.empty() && g_letGos.empty() && !g_nway && !g_noseToNose) return;
    Record("junctions_end tests=%u bad=%u", g_tests, g_bad);
}
