// The rate fix's world of the stand-in: cars, traffic cars and the other host objects whose host
// code (image.S) holds the rate fix's sites, run through that code on every world step. Each host
// function's rule is here, simple enough that a test works out what 60 Hz steps give:
//   - rest tests (props, cars): each call counts; a car's own rest test and the upside-down test
//     filter a speed and a spin sample, value = sample x weight + (1 - weight) x value, and give
//     the verdict "at rest" when the speed value is below 0.5 and the spin value below 0.1;
//   - the acceleration reading: the signed speed's change over the step time;
//   - revs: rpm moves halfway to 300 x the forward speed per update, a gear up above 2500 (rpm
//     x 0.6); sparks, skid passes, horns, AI thinks and collision passes count per call;
//   - the seat: offset += shake x gain; a loose part swings out to push x step time; the rail
//     cameras move by at most their catch-up step toward their target; the reverse camera steps
//     aside by min(1, backing distance x 6); the look-back filter is filter x 0.9 + input;
//   - the physics: each wheel's spring is 120 x its depth - 2 x the body's upward speed while it
//     touches (0 off the ground), the body's force call integrates speed += (force / mass -
//     9.81) x dt and height += the mean speed x dt; the ground is flat at 0, and car 0's road has
//     a ramp (found only by the collision pass) up 0.25 per unit from x 1.5 to 3.5 and flat to 6.5;
//   - grip: car 0 slides (1) from 100 to 300 ms, is knocked loose (2) by a hit at 400 ms until
//     500 ms; car 1's AI loses control at 600 ms (1, held until 700 ms). All scripted times lie on
//     60 Hz step starts (multiples of 50 ms), where the 60 Hz game and the beat agree;
//   - traffic: a history of 66 positions, one per 5 ms of the car's path, whose mean is the base;
//     the speed is how far the base moved over the step time;
//   - the icons advance by the frame's elapsed ms on every step; the rest thresholds are 3 x the
//     step time; a crate at 3 m/s meets a wall at 0.08 and is thrown back with 100 x its depth.
// Options (none: no world, VehicleCentral stays empty):
//   --rf-world           the world on, with 3 cars in VehicleCentral and one more outside it
//   --rf-cars N          cars in VehicleCentral (at most 30)
//   --rf-extra N         cars integrated outside VehicleCentral
//   --rf-pull N          the first N cars' springs pull (-20) while on the ground
//   --rf-lift            car 0 starts on the ramp's top (at 5, its wheels touching) and drives off
//                        its end
//   --rf-quiet           no per-step record lines
//   --rf-mod-slot ADDR   the method-table slot at the hex host address ADDR holds another mod's
//                        method, which goes on into the one the slot held (recorded "rfmodslot")
// Record lines: "rf" per step, "rfcar" per step and car, "rfworld" per step, "rfroof" per drawn
// frame, "rfforce" per force call at a point (the rate fix's lift-off hold is the only caller),
// and at the end "rftally" (what the host's code issued and what reached each host function)
// and "rfsite" (what the callers saw around each site).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_VehicleCentral;  // 0x6C84D8

namespace {

// ---- the host objects besides host.h's (offsets as the host's code reads them)

struct Prop {
    uint32_t vtable;
    uint32_t restTests;  // own
    uint32_t unused[6];
};
struct Geometry {  // GeometryVehicle
    uint8_t unused0[0x14];
    uint32_t shader;  // +0x14
    uint8_t unused1[0x1E4 - 0x18];
    int32_t alpha;    // +0x1E4
    int32_t target;   // +0x1E8
    uint8_t unused2[0x200 - 0x1EC];
};
static_assert(offsetof(Geometry, alpha) == 0x1E4);
struct JointPart {  // PhysicsJointInertialEffector
    uint32_t vtable;
    uint8_t unused0[0x0C];
    uint8_t active;  // +0x10
    uint8_t unused1[0x2C - 0x11];
    float push;      // +0x2C
    float swing;     // +0x30 own
    uint32_t updates;
    uint8_t unused2[0x40 - 0x38];
};
static_assert(offsetof(JointPart, push) == 0x2C);
struct AiDriver {
    uint32_t vtable;
    uint8_t unused0[0x3B8 - 4];
    int32_t state;   // +0x3B8
    uint32_t thinks; // own
    float lastDt;
    float steer;
    uint8_t unused1[0x400 - 0x3C8];
};
static_assert(offsetof(AiDriver, state) == 0x3B8);
struct RailCam {
    uint8_t unused0[8];
    uint8_t on;  // +8
    uint8_t unused1[0x340 - 9];
    float position;  // +0x340 own
    float catchUp;   // +0x344
    float target;    // +0x348 own
    uint8_t unused2[0x400 - 0x34C];
};
static_assert(offsetof(RailCam, catchUp) == 0x344);
struct ReverseCam {
    uint8_t unused0[0x11C];
    float factor;  // +0x11C
    float side;    // +0x120
    uint8_t unused1[0x200 - 0x124];
};
struct ReverseAction {
    uint8_t unused0[0x24];
    float filter;  // +0x24
    uint8_t unused1[0x40 - 0x28];
};
struct Pedestrian {
    uint8_t unused0[0x39D];
    uint8_t flinch;  // +0x39D
    uint8_t unused1[0x400 - 0x39E];
};
struct SkarrowManager {
    uint8_t unused0[0x10];
    float meter;    // +0x10
    uint32_t hits;  // +0x14
    uint8_t unused1[0x40 - 0x18];
};
struct HitEvent {
    uint8_t unused[0x48];
    float amount;  // +0x48
    uint32_t unused1;
};
struct Icon {
    uint32_t vtable;
    float time;  // own
    uint32_t advances;
    uint32_t unused[5];
};
struct Crate {
    uint8_t unused0[0x80];
    float velocity;  // +0x80
    float place;     // +0x84 own
    float rebound;   // +0x88 own
    uint8_t unused1[0xEC - 0x8C];
    float factor;    // +0xEC
    uint8_t unused2[0x100 - 0xF0];
};
static_assert(offsetof(Crate, factor) == 0xEC);
struct PhysicsWorld {
    uint8_t unused0[0x10];
    float threshold;  // +0x10 own
    uint32_t calls;
    uint8_t unused1[0x40 - 0x18];
};
struct EventManager {
    uint32_t horns;
    uint32_t lastCar;
};
struct VehicleCentral {
    uint8_t unused0[0xB4];
    uint32_t cars[30];  // +0xB4
    uint8_t unused1[0x200 - 0x12C];
};
static_assert(offsetof(VehicleCentral, cars) == 0xB4);

struct Car {
    Vehicle* v;
    PhysicsCar* key;
    RigidBody* body;
    Wheel* wheels[4];
    Geometry* geometry;
    JointPart* part;
    AiDriver* ai;
    bool central;
    bool pulls;
    // what this step did (own)
    uint32_t restCalls, restRun, revRun, revIssued, sparksIssued, sparksRun, skidRun, aiIssued, aiRun, collAIssued,
        collARun, collBIssued, collBRun, hornIssued, horns;
    int32_t gripAtWheels;
    int rampContacts, contacts;
    float aiDt;
    double x;  // along its road
};

struct Options {
    bool on = false;
    int cars = 3;
    int extra = 1;
    int pull = 0;
    bool lift = false;
    bool quiet = false;
};

Options g_o;
std::vector<Car> g_cars;
VehicleCentral* g_central;
Prop* g_props[10];
uint32_t g_propOffsets[10];
RailCam* g_rails[2];
ReverseCam* g_reverseCam;
ReverseAction* g_reverseAction;
Pedestrian* g_peds[2];
SkarrowManager* g_skarrow;
HitEvent* g_hit;
Icon* g_icons[2];
Crate* g_crate;
PhysicsWorld* g_physics;
EventManager* g_events;
Vehicle* g_traffic[2];
double g_trafficPlacedMs[2] = {0, 300};
double g_trafficEntryMs[2];
bool g_trafficPlaced[2];
uint32_t g_trafficCountAtSite[2];
const float g_trafficSpeed[2] = {10.0f, 6.0f};
const float g_trafficStart[2] = {0.0f, 50.0f};

uint32_t g_clockMs;  // the world's time before the current step
uint32_t g_stepMs;
uint32_t g_steps;
unsigned g_frameMs = 16;
uint32_t g_forceCalls;
uint32_t g_propRestIssued, g_propRestRun;
uint32_t g_skarrowHitCalls, g_nudgeCalls, g_jointCalls, g_railCalls, g_iconCalls, g_thresholdCalls;

// The 60 Hz rest verdicts per car: speed and spin values below these are at rest.
constexpr float kRestSpeed = 0.5f, kRestSpin = 0.1f;
constexpr float kSpring = 120.0f, kDamping = 2.0f, kGravity = 9.81f, kRideHeight = 0.5f;
constexpr float kRampFrom = 1.5f, kRampTop = 3.5f, kRampEnd = 6.5f, kRampSlope = 0.25f;
constexpr float kWallAt = 0.08f, kCrateSpeed = 3.0f;

template <class T>
T* Make()
{
    auto* p = static_cast<T*>(VirtualAlloc(nullptr, sizeof(T), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    return p;  // zeroed
}

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint32_t BitsOf(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// ---- the scripts, by the world's time in ms before the step

float CarSpeed(size_t i, double t)
{
    switch (i) {
    case 0: return t < 200 ? 5.0f : t < 500 ? 8.0f : 2.0f;
    case 1: return static_cast<float>(std::max(0.0, 4.0 - 8.0 * t / 1000.0));
    case 2: return static_cast<float>(std::max(0.0, 3.0 - 6.0 * t / 1000.0));
    default: return 5.0f;
    }
}
bool Reversing(size_t i)
{
    return i == 2;
}
float SpinSample(double t)
{
    return static_cast<float>(std::max(0.0, 1.0 - 2.0 * t / 1000.0));
}
float RampHeight(double x)
{
    if (x < kRampFrom || x > kRampEnd) return -1;
    if (x < kRampTop) return static_cast<float>((x - kRampFrom) * kRampSlope);
    return (kRampTop - kRampFrom) * kRampSlope;
}
float TrafficPathX(int i, double ms)
{
    return g_trafficStart[i] + g_trafficSpeed[i] * static_cast<float>(ms / 1000.0);
}

void SetSpeed(Car& c, size_t i, double t)
{
    const float s = CarSpeed(i, t);
    c.v->speed = s;
    c.v->velocity[2] = Reversing(i) ? -s : s;
}

// ---- the rules host code calls

void __cdecl PropRest(Prop* p)
{
    p->restTests += 1;
    g_propRestRun += 1;
}
Car* CarOf(const void* v)
{
    for (Car& c : g_cars)
        if (c.v == v || c.key == v || c.body == v) return &c;
    return nullptr;
}
void __cdecl VehicleRest(Vehicle* v)
{
    v->restTests += 1;
    if (Car* c = CarOf(v)) c->restRun += 1;
}
float __cdecl SignedSpeed(Vehicle* v)
{
    const float dot = v->heading[0] * v->velocity[0] + v->heading[1] * v->velocity[1] + v->heading[2] * v->velocity[2];
    return dot > 0 ? v->speed : -v->speed;
}
void __cdecl Revs(Vehicle* v, float forward)
{
    v->revUpdates += 1;
    v->rpm += (300.0f * std::fabs(forward) - v->rpm) * 0.5f;
    if (v->rpm > 2500.0f) {
        v->gear += 1;
        v->rpm *= 0.6f;
    }
    if (Car* c = CarOf(v)) c->revRun += 1;
}
void __cdecl Sparks(Vehicle* v)
{
    v->sparks += 1;
    if (Car* c = CarOf(v)) c->sparksRun += 1;
}
void __cdecl SkidPass(Vehicle* v)
{
    v->skidPasses += 1;
    if (Car* c = CarOf(v)) c->skidRun += 1;
}
void __cdecl RestVerdict(Vehicle* v)
{
    v->restVerdict = v->restValue < kRestSpeed && v->restSpin < kRestSpin;
}
void __cdecl JointPush(JointPart* p, float push, float dt)
{
    p->swing = push * dt;
    p->updates += 1;
}
void __cdecl AiThink(AiDriver* ai, float dt)
{
    ai->thinks += 1;
    ai->lastDt = dt;
    ai->steer += dt;
    for (Car& c : g_cars)
        if (c.ai == ai) c.aiRun += 1, c.aiDt = dt;
}
void __cdecl Suspension(RigidBody* body, PhysicsCar* key, float)
{
    Car* c = CarOf(key);
    float total = 0;
    for (int i = 0; i < 4; ++i) {
        const Wheel* w = c ? c->wheels[i] : nullptr;
        float s = 0;
        if (w && w->contactA) s = c->pulls ? -20.0f : kSpring * w->depth - kDamping * body->speed;
        key->suspension[i] = s;
        total += s;
    }
    body->forces[1] += total;
}
void __cdecl Wheels(Vehicle* v, PhysicsCar*)
{
    Car* c = CarOf(v);
    if (!c) return;
    c->contacts = c->rampContacts = 0;
    c->gripAtWheels = v->grip;
    for (Wheel* w : c->wheels) {
        if (!w->contactA) {
            const float bottom = c->body->height - kRideHeight;
            if (bottom < 0) {  // the flat ground, which the wheels find themselves
                w->contactA = 1;
                w->depth = -bottom;
            }
        }
        c->contacts += w->contactA != 0;
        c->rampContacts += w->contactB != 0;
    }
    // Where each wheel's bottom is now: the contact points the host keeps for the next step.
    for (int i = 0; i < 4; ++i) {
        v->contactPoints[i][0] = static_cast<float>(c->x + c->wheels[i]->offset[1]);
        v->contactPoints[i][1] = c->body->height - kRideHeight;
        v->contactPoints[i][2] = c->wheels[i]->offset[0];
    }
}
void __cdecl Integrate(RigidBody* body, float dt)
{
    const float mass = body->mass > 0 ? body->mass : 1.0f;
    const float a = body->forces[1] / mass - kGravity;
    const float before = body->speed;
    body->speed = before + a * dt;
    body->height += (before + body->speed) * 0.5f * dt;
    body->heldSeen = body->held;
    for (float& f : body->forces) f = 0;
    body->held = 0;
}
void __cdecl AddForce(RigidBody* body, const float* force, const float* point)
{
    for (int i = 0; i < 3; ++i) body->forces[i] += force[i];
    g_forceCalls += 1;
    const Car* c = CarOf(body);
    Record("rfforce n=%u car=%d fy=%.9g x=%.9g z=%.9g", g_steps, c ? static_cast<int>(c - g_cars.data()) : -1, force[1],
           point[0], point[2]);
}
// The solid objects under car 0's wheels: the ramp.
void __cdecl CollideA(int32_t, Vehicle* v, PhysicsCar*, float)
{
    Car* c = CarOf(v);
    if (!c) return;
    c->collARun += 1;
    if (c != &g_cars[0]) return;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        Wheel* w = c->wheels[i];
        const double x = c->x + w->offset[1];
        const float ground = RampHeight(x);
        const float bottom = c->body->height - kRideHeight;
        if (ground < 0 || bottom > ground) continue;
        w->contactA = w->contactB = 1;
        w->depth = ground - bottom;
        v->carContact[i] = 1;
        any = true;
    }
    v->carContact2 = any;
}
void __cdecl CollideB(int32_t, Vehicle* v)
{
    if (Car* c = CarOf(v)) c->collBRun += 1;
}
int TrafficIndex(const Vehicle* v)
{
    return v == g_traffic[0] ? 0 : v == g_traffic[1] ? 1 : -1;
}
void __cdecl TrafficHistory(Vehicle* v, uint32_t* count)
{
    const int i = TrafficIndex(v);
    if (i < 0) return;
    const double now = g_clockMs + g_stepMs;
    memcpy(v->baseBefore, v->trafficBase, sizeof v->baseBefore);
    if (*count == 66) {  // placed: the car stands at its path's start until the history is filled, 20 ms on
        const double filled = g_trafficPlacedMs[i] + 20;
        v->trafficBase[0] = TrafficPathX(i, 0);
        v->entryTime = 0;
        if (now < filled) {
            g_trafficCountAtSite[i] = *count;
            return;
        }
        for (auto& e : v->history) e[0] = TrafficPathX(i, 20), e[1] = e[2] = 0;
        v->trafficBase[0] = TrafficPathX(i, 20);
        *count = 0;
        g_trafficEntryMs[i] = filled;
        v->entryTime = static_cast<float>((now - filled) / 1000.0);
    }
    bool wrote = false;
    while (v->entryTime >= 0.005f) {
        v->entryTime -= 0.005f;
        g_trafficEntryMs[i] += 5;
        v->history[*count][0] = TrafficPathX(i, g_trafficEntryMs[i] - g_trafficPlacedMs[i]);
        *count = (*count + 1) % 66;
        wrote = true;
    }
    if (wrote) {
        double sum = 0;
        for (auto& e : v->history) sum += e[0];
        v->trafficBase[0] = static_cast<float>(sum / 66);
    }
    g_trafficCountAtSite[i] = *count;
}
void __cdecl TrafficPoint(Vehicle* v, float* out)
{
    const int i = TrafficIndex(v);
    const double now = g_clockMs + g_stepMs;
    out[0] = i < 0 ? 0 : TrafficPathX(i, now - g_trafficPlacedMs[i]);
    out[1] = out[2] = 0;
}
float __cdecl TrafficDistance(Vehicle* v)
{
    const float d = v->trafficBase[0] - v->baseBefore[0];
    return std::fabs(d);
}
void __cdecl RailFinalize(RailCam* cam)
{
    const float left = cam->target - cam->position;
    cam->position += left < cam->catchUp ? left : cam->catchUp;
    g_railCalls += 1;
}
void __cdecl HornEvent(uint32_t, uint32_t event, uint32_t car)
{
    if (event != 0xE8) return;
    g_events->horns += 1;
    g_events->lastCar = car;
    if (Car* c = CarOf(reinterpret_cast<void*>(car))) c->horns += 1;
}
void __cdecl IconAdvance(Icon* icon, float ms, uint32_t)
{
    icon->time += ms;
    icon->advances += 1;
}
void __cdecl Thresholds(PhysicsWorld* w, float dt)
{
    w->threshold = 3.0f * dt;
    w->calls += 1;
}

// ---- what each site's caller saw

struct SiteRule {
    uint8_t kept;        // bit n: register n (EAX, ECX, EDX, EBX, ESI, EDI, EBP) as before
    bool flags;          // CF PF AF ZF SF OF DF as before
    int32_t espDelta;    // after - before
    int32_t fpuPushed;   // values the site leaves on the x87 stack
};
constexpr uint8_t kCalleeKept = 0x78;  // EBX ESI EDI EBP
constexpr uint8_t kAllKept = 0x7F;
SiteRule g_rules[33];
uint32_t g_siteChecks[33], g_siteBad[33];
std::string g_siteFirstBad[33];

void InitRules()
{
    for (SiteRule& r : g_rules) r = {kCalleeKept, false, 0, 0};
    g_rules[1] = {kAllKept, true, 0, 0};    // the look-back filter
    g_rules[7] = {kAllKept, true, 0, 1};    // the reverse camera's side-step
    g_rules[8] = {0x7E, false, -4, 1};      // the icon's load: EAX is its method table
    g_rules[12] = {0x7C, false, 0, 0};      // the roof: EDX kept too
    g_rules[16] = {kCalleeKept, true, 0, 0};  // the traffic position: EAX the pointer, ECX the same, EDX its first float
    g_rules[17] = {kAllKept, true, 0, -1};  // the traffic speed stored
    for (int id : {22, 23, 24, 26, 27}) g_rules[id] = {kAllKept, true, 0, 0};  // x87 multiplies
    g_rules[31] = {0x7C, false, 0, 0};      // the rebound: EAX the velocity, ECX its size
}

int FpuTop(uint32_t status)
{
    return static_cast<int>((status >> 11) & 7);
}

void __cdecl CompareSite(uint32_t site)
{
    if (site >= 33) return;
    const uint32_t* before = standin_site_state;
    const uint32_t* after = standin_site_state + 10;
    const SiteRule& r = g_rules[site];
    std::string bad;
    static const char* const kNames[7] = {"eax", "ecx", "edx", "ebx", "esi", "edi", "ebp"};
    for (int i = 0; i < 7; ++i)
        if ((r.kept >> i & 1) && before[i] != after[i]) bad += std::string(" ") + kNames[i];
    const uint32_t flagMask = 0xCD5;
    if (r.flags && (before[7] & flagMask) != (after[7] & flagMask)) bad += " flags";
    if (static_cast<int32_t>(after[8] - before[8]) != r.espDelta) bad += " esp";
    const int pushed = (FpuTop(before[9]) - FpuTop(after[9]) + 8) % 8;
    if (pushed != (r.fpuPushed + 8) % 8) bad += " x87";
    // What some sites leave in a register, as the host's instructions leave it.
    const uintptr_t edi = before[5], esi = after[4];
    if (site == 12 && static_cast<int32_t>(after[0]) != reinterpret_cast<const Geometry*>(edi)->alpha) bad += " eax-alpha";
    if (site == 15 && (after[0] != 0x1A7E6 || (after[7] & flagMask) != (0x8D7 & flagMask))) bad += " force-call";
    if (site == 16 && after[1] != after[0]) bad += " ecx";
    if (site == 31 && (after[0] != BitsOf(reinterpret_cast<const Crate*>(esi)->velocity) || after[1] != (after[0] & 0x7FFFFFFF)))
        bad += " velocity";
    g_siteChecks[site] += 1;
    if (bad.empty()) return;
    g_siteBad[site] += 1;
    if (g_siteFirstBad[site].empty()) {
        char line[200];
        snprintf(line, sizeof line, "step=%u what=%s", g_steps, bad.c_str() + 1);
        g_siteFirstBad[site] = line;
    }
}

// ---- the rate fix's sites: their bytes as the host came (before the DLL's installer) and at
// the end, one record line each

struct SiteSpan {
    const char* name;
    uint32_t at;
    uint32_t length;
};
const SiteSpan kSpans[] = {
    {"lift", 0x4E57D8, 5}, {"spin", 0x521494, 6},
    {"rest_slot_607F0C", 0x607F0C, 4}, {"rest_slot_608074", 0x608074, 4}, {"rest_slot_60C9FC", 0x60C9FC, 4},
    {"rest_slot_60CCD4", 0x60CCD4, 4}, {"rest_slot_60CD8C", 0x60CD8C, 4}, {"rest_slot_60CF1C", 0x60CF1C, 4},
    {"rest_slot_6118AC", 0x6118AC, 4}, {"rest_slot_613D94", 0x613D94, 4}, {"rest_slot_6157E4", 0x6157E4, 4},
    {"rest_slot_615C9C", 0x615C9C, 4}, {"rest_slot_6083AC", 0x6083AC, 4},
    {"upside_first", 0x4EB3AA, 6}, {"upside_second", 0x4EB40A, 6},
    {"rest_time_first", 0x4EBE57, 6}, {"rest_time_second", 0x4EBEA3, 6},
    {"reverse_time", 0x40BB08, 6}, {"bounce_time", 0x4EB724, 6}, {"skarrow", 0x4D8F4A, 5},
    {"reverse_nudge", 0x426136, 10}, {"roof_fade", 0x4E0AC3, 16}, {"joint_slot", 0x608270, 4},
    {"husk", 0x4EB172, 5}, {"rest_typical", 0x52C22D, 5}, {"rail_a", 0x42513D, 5}, {"rail_b", 0x425521, 5},
    {"skid", 0x4EB189, 6}, {"ai_slot_vehicle", 0x615E88, 4}, {"ai_slot_chase", 0x615F78, 4},
    {"ai_slot_waypoint", 0x615DF8, 4}, {"rpm", 0x4EAEA8, 4}, {"traffic_smooth", 0x4E80AE, 6},
    {"traffic_speed", 0x4E8179, 7}, {"icon", 0x446962, 8}, {"horn", 0x4DB5BA, 6},
    {"integration", 0x4E5004, 6}, {"susp", 0x4E4EEA, 5}, {"coll_a", 0x5190E7, 5}, {"coll_b", 0x5188AE, 5},
    {"wheel", 0x4E4E9D, 5}, {"rebound", 0x522BCF, 6},
};

void RecordSpans(const char* phase)
{
    const uint32_t base = Addr(GetModuleHandleA(nullptr)) - 0x400000;
    for (const SiteSpan& span : kSpans) {
        std::string hex;
        char pair[3];
        for (uint32_t i = 0; i < span.length; ++i) {
            snprintf(pair, sizeof pair, "%02X", *reinterpret_cast<const uint8_t*>(base + span.at + i));
            hex += pair;
        }
        Record("rfbytes phase=%s site=%s bytes=%s", phase, span.name, hex.c_str());
    }
}

// ---- building the world

Car MakeCar(size_t i, bool central)
{
    Car c{};
    c.v = Make<Vehicle>();
    c.key = Make<PhysicsCar>();
    c.body = Make<RigidBody>();
    c.geometry = Make<Geometry>();
    c.part = Make<JointPart>();
    c.central = central;
    c.pulls = static_cast<int>(i) < g_o.pull;
    Vehicle& v = *c.v;
    v.vtable = Addr(host_vt_Vehicle);
    v.index = static_cast<int32_t>(i);
    v.heading[2] = 1;
    v.axis[1] = 1;
    v.restWeight = 0.2f;
    v.restSpinWeight = 0.3f;
    v.restValue = 1;
    v.restSpin = 1;
    c.key->vehicle = Addr(c.v);
    c.key->body = Addr(c.body);
    c.body->vtable = Addr(host_vt_RigidBody);
    c.body->mass = 1;
    c.body->height = g_o.lift && i == 0 ? kRideHeight + (kRampTop - kRampFrom) * kRampSlope - 0.001f : 0.6f;
    static const float kAcross[4] = {-0.8f, 0.8f, -0.8f, 0.8f}, kAlong[4] = {1.2f, 1.2f, -1.2f, -1.2f};
    for (int w = 0; w < 4; ++w) {
        Wheel* wheel = Make<Wheel>();
        wheel->vehicle = Addr(c.v);
        wheel->index = w;
        wheel->radius = 0.3f;
        wheel->travel = 0.5f;
        wheel->offset[0] = kAcross[w];
        wheel->offset[1] = kAlong[w];
        c.wheels[w] = wheel;
        v.wheels[w] = Addr(wheel);
        c.key->wheelPositions[w][0] = kAcross[w];
        c.key->wheelPositions[w][2] = kAlong[w];
        c.key->wheelDirections[w][1] = 1;
    }
    c.geometry->alpha = 255;
    c.geometry->target = 0;
    c.part->vtable = Addr(host_vt_JointEffector);
    c.part->active = 1;
    c.part->push = 4.0f + static_cast<float>(i);
    c.x = g_o.lift && i == 0 ? 5.0 : 0;
    return c;
}

void Build()
{
    g_central = Make<VehicleCentral>();
    const int centralCars = g_o.cars < 30 ? g_o.cars : 30;
    for (int i = 0; i < centralCars + g_o.extra; ++i) {
        g_cars.push_back(MakeCar(static_cast<size_t>(i), i < centralCars));
        if (i < centralCars) g_central->cars[i] = Addr(g_cars.back().v);
    }
    uint32_t* aiTables[3] = {host_vt_VehicleAI, host_vt_ChaseAI, host_vt_WaypointAI};
    for (size_t i = 0; i < 3 && i < g_cars.size(); ++i) {
        g_cars[i].ai = Make<AiDriver>();
        g_cars[i].ai->vtable = Addr(aiTables[i]);
    }
    // The props: eight classes with their rest test at +0x58, the two dynamic props' at +0x80
    // and +0x58 of their own tables.
    static const uint32_t kSlots[10] = {0x607F0C, 0x608074, 0x60C9FC, 0x60CCD4, 0x60CD8C,
                                        0x60CF1C, 0x6118AC, 0x613D94, 0x6157E4, 0x615C9C};
    for (int i = 0; i < 10; ++i) {
        g_props[i] = Make<Prop>();
        g_propOffsets[i] = kSlots[i] == 0x60CCD4 ? 0x80 : 0x58;
        g_props[i]->vtable = kSlots[i] - g_propOffsets[i] - 0x400000 + Addr(GetModuleHandleA(nullptr));
    }
    for (int i = 0; i < 2; ++i) {
        g_rails[i] = Make<RailCam>();
        g_rails[i]->on = 1;
        g_rails[i]->catchUp = i == 0 ? 0.5f : 2.0f;
        g_rails[i]->target = 1000;
        g_peds[i] = Make<Pedestrian>();
        g_icons[i] = Make<Icon>();
        g_icons[i]->vtable = Addr(host_vt_Icon);
        g_traffic[i] = Make<Vehicle>();
        g_traffic[i]->vtable = Addr(host_vt_Vehicle);
        g_traffic[i]->type = 2;
        g_traffic[i]->index = 70 + i;
    }
    g_reverseCam = Make<ReverseCam>();
    g_reverseCam->factor = 6;
    g_reverseAction = Make<ReverseAction>();
    g_skarrow = Make<SkarrowManager>();
    g_hit = Make<HitEvent>();
    g_hit->amount = 1;
    g_crate = Make<Crate>();
    g_crate->velocity = kCrateSpeed;
    g_crate->factor = 100;
    g_physics = Make<PhysicsWorld>();
    g_events = Make<EventManager>();
    host_EventManager = Addr(g_events);

    void** calls = standin_car_calls;
    calls[kCarPropRest] = reinterpret_cast<void*>(PropRest);
    calls[kCarVehicleRest] = reinterpret_cast<void*>(VehicleRest);
    calls[kCarSignedSpeed] = reinterpret_cast<void*>(SignedSpeed);
    calls[kCarRevs] = reinterpret_cast<void*>(Revs);
    calls[kCarSparks] = reinterpret_cast<void*>(Sparks);
    calls[kCarSkidPass] = reinterpret_cast<void*>(SkidPass);
    calls[kCarRestVerdict] = reinterpret_cast<void*>(RestVerdict);
    calls[kCarJointPush] = reinterpret_cast<void*>(JointPush);
    calls[kCarAiThink] = reinterpret_cast<void*>(AiThink);
    calls[kCarSuspension] = reinterpret_cast<void*>(Suspension);
    calls[kCarWheels] = reinterpret_cast<void*>(Wheels);
    calls[kCarIntegrate] = reinterpret_cast<void*>(Integrate);
    calls[kCarAddForce] = reinterpret_cast<void*>(AddForce);
    calls[kCarCollideA] = reinterpret_cast<void*>(CollideA);
    calls[kCarCollideB] = reinterpret_cast<void*>(CollideB);
    calls[kCarTrafficHistory] = reinterpret_cast<void*>(TrafficHistory);
    calls[kCarTrafficPoint] = reinterpret_cast<void*>(TrafficPoint);
    calls[kCarTrafficDistance] = reinterpret_cast<void*>(TrafficDistance);
    calls[kCarRailFinalize] = reinterpret_cast<void*>(RailFinalize);
    calls[kCarHornEvent] = reinterpret_cast<void*>(HornEvent);
    calls[kCarIconAdvance] = reinterpret_cast<void*>(IconAdvance);
    calls[kCarThresholds] = reinterpret_cast<void*>(Thresholds);
    InitRules();
    standin_site_compare = CompareSite;

    // Each car has been moving at its first speed: no change to read before the first step.
    for (size_t i = 0; i < g_cars.size(); ++i) {
        SetSpeed(g_cars[i], i, 0);
        g_cars[i].v->speedBefore = SignedSpeed(g_cars[i].v);
    }
    host_VehicleCentral = Addr(g_central);
}

// ---- one world step

void StepCar(Car& c, size_t i, double t, float dt)
{
    Vehicle& v = *c.v;
    // The wheels' contacts are found anew each step: the collision pass finds the solid objects,
    // the wheels the flat ground.
    for (Wheel* w : c.wheels) w->contactA = w->contactB = 0, w->depth = 0;
    memset(v.carContact, 0, sizeof v.carContact);
    v.carContact2 = 0;
    // A hit or an AI's loss of control forces the grip state before the wheels see it.
    if (i == 0 && t == 400) v.grip = 2;
    if (i == 1 && t == 600) v.grip = 1;

    c.collBIssued += 1;
    host_CollideCarB(c.v);
    c.collAIssued += 1;
    host_CollideCarA(c.v, c.key, dt);
    if (c.central) host_Vehicle_PreSubstepUpdate(c.v, dt);
    host_PhysicsCar_Update(c.key, dt);
    if (!c.central) return;

    c.revIssued += 1;
    host_Vehicle_UpdateRevs(c.v);
    v.wreck = i == 2 && t >= 100 && t < 600;  // a wreck pushed along
    c.sparksIssued += v.wreck;
    host_Vehicle_PostStep(c.v);
    if (i == 2) host_Vehicle_UpsideDownTest(c.v, v.speed, SpinSample(t));
    else host_Vehicle_SelfRestTest(c.v, v.speed, SpinSample(t));
    if (i == 0) host_Vehicle_BounceCharacters(c.v, 1.0f);
    c.restCalls += 1;
    host_CallMethod0(c.v, 0x80, 25);
    g_jointCalls += 1;
    host_CallMethod1(c.part, 8, BitsOf(dt), 28);
    if (c.ai) {
        c.aiIssued += 1;
        host_CallMethod1(c.ai, 8, BitsOf(dt), i == 0 ? 2 : i == 1 ? 3 : 4);
    }
    if (i == 0 && t >= 200 && t < 400) {
        c.hornIssued += 1;
        host_VehicleCentral_Honk(c.v);
    }
    // The tyres: a slide while the script says so; a car knocked loose (2) stays so until 500 ms;
    // an AI out of control keeps what it has.
    const bool slides = i == 0 && t >= 100 && t < 300;
    if (i == 1 && t >= 600 && t < 700) {
    } else if (v.grip == 2) {
        if (t >= 500) v.grip = 0;
    } else {
        v.grip = slides ? 1 : 0;
    }
}

void RecordCar(const Car& c, size_t i)
{
    const Vehicle& v = *c.v;
    Record("rfcar n=%u car=%u rest=%u vrest=%u filter=%.9g spin=%.9g verdict=%u accel=%.9g revs=%u rpm=%.9g gear=%d "
           "sparks=%u sparksIssued=%u skids=%u seat=%.9g swing=%.9g ai=%u aiIssued=%u aidt=%.9g gripw=%d grip=%d "
           "ramp=%d contacts=%d y=%.9g vy=%.9g collA=%u collAIssued=%u collB=%u collBIssued=%u horn=%u hornIssued=%u "
           "held=%u revIssued=%u",
           g_steps, static_cast<unsigned>(i), c.restCalls, c.restRun, v.restValue, v.restSpin, v.restVerdict,
           v.accelReading, c.revRun, v.rpm, v.gear, c.sparksRun, c.sparksIssued, c.skidRun, v.seatOffset, c.part->swing,
           c.aiRun, c.aiIssued, c.aiDt, c.gripAtWheels, v.grip, c.rampContacts, c.contacts, c.body->height, c.body->speed,
           c.collARun, c.collAIssued, c.collBRun, c.collBIssued, c.horns, c.hornIssued, c.body->heldSeen, c.revIssued);
}

void StepWorld(uint32_t ms)
{
    const double t = g_clockMs;
    const float dt = static_cast<float>(ms) * 0.001f;
    for (Car& c : g_cars) {
        c.restCalls = c.restRun = c.revRun = c.revIssued = c.sparksIssued = c.sparksRun = c.skidRun = 0;
        c.aiIssued = c.aiRun = c.collAIssued = c.collARun = c.collBIssued = c.collBRun = c.hornIssued = c.horns = 0;
        c.aiDt = 0;
    }
    for (size_t i = 0; i < g_cars.size(); ++i) StepCar(g_cars[i], i, t, dt);

    uint32_t propRuns = g_propRestRun;
    for (int i = 0; i < 10; ++i) {
        g_propRestIssued += 1;
        host_CallMethod0(g_props[i], g_propOffsets[i], 9);
    }
    propRuns = g_propRestRun - propRuns;

    for (int i = 0; i < 2; ++i) {
        if (!g_trafficPlaced[i] && t >= g_trafficPlacedMs[i]) {
            g_trafficPlaced[i] = true;
            g_traffic[i]->historyCount = 66;
        }
        if (g_trafficPlaced[i]) host_TrafficCar_Update(g_traffic[i], dt);
    }
    host_RailCam_UpdateA(g_rails[0]);
    host_RailCam_UpdateB(g_rails[1]);
    g_nudgeCalls += 1;
    host_ReverseCam_Update(g_reverseCam, 9.0f * dt);
    host_ReverseAction_ShouldRelease(g_reverseAction, t < 300 ? 0.1f : 0.0f);
    if (t >= 100 && t < 400) {
        g_skarrowHitCalls += 1;
        host_SkarrowManager_HandleEvent(3, g_peds[0], g_hit, g_skarrow);
    }
    host_SkarrowManager_HandleEvent(5, g_peds[1], g_hit, g_skarrow);
    for (Icon* icon : g_icons) {
        g_iconCalls += 1;
        host_Icon_Update(icon, g_frameMs);
    }
    g_thresholdCalls += 1;
    host_Physics_RestThresholds(g_physics, dt);
    float rebound = 0;
    if (g_crate->place > kWallAt) {
        host_Collide_Rebound(g_crate, kWallAt);
        rebound = g_crate->rebound;
        g_crate->velocity = -rebound;
        g_crate->place = kWallAt;
    }
    g_crate->place += g_crate->velocity * dt;

    // The physics: the cars move along their roads and take their speeds for the next step.
    for (size_t i = 0; i < g_cars.size(); ++i) {
        Car& c = g_cars[i];
        c.x += static_cast<double>(c.v->speed) * ms / 1000.0;
        SetSpeed(c, i, t + ms);
    }
    if (g_o.quiet) return;
    Record("rf n=%u ms=%u t=%u", g_steps, ms, g_clockMs);
    for (size_t i = 0; i < g_cars.size(); ++i) RecordCar(g_cars[i], i);
    Record("rfworld n=%u props=%u meter=%.9g hits=%u rail0=%.9g rail1=%.9g side=%.9g filter=%.9g icon0=%.9g icon1=%.9g "
           "thr=%.9g crate=%.9g rebound=%.9g t0x=%.9g t0v=%.9g t0n=%u t1x=%.9g t1v=%.9g t1n=%u t0base=%.9g t1base=%.9g",
           g_steps, propRuns, g_skarrow->meter, g_skarrow->hits, g_rails[0]->position, g_rails[1]->position,
           g_reverseCam->side, g_reverseAction->filter, g_icons[0]->time, g_icons[1]->time, g_physics->threshold,
           g_crate->place, rebound, g_traffic[0]->drawn[0], g_traffic[0]->trafficSpeed, g_trafficCountAtSite[0],
           g_traffic[1]->drawn[0], g_traffic[1]->trafficSpeed, g_trafficCountAtSite[1], g_traffic[0]->trafficBase[0],
           g_traffic[1]->trafficBase[0]);
}

}  // namespace

// Another mod's method in a slot: a jump on into the method the slot held.
void ModSlot(uint32_t hostAddress)
{
    const uint32_t slot = hostAddress - 0x400000 + Addr(GetModuleHandleA(nullptr));
    uint32_t held = 0;
    memcpy(&held, reinterpret_cast<const void*>(slot), 4);
    auto* code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 16, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    bool ok = code != nullptr;
    uint32_t value = 0;
    if (ok) {
        code[0] = 0xE9;
        const uint32_t rel = held - (Addr(code) + 5);
        memcpy(code + 1, &rel, 4);
        value = Addr(code);
        DWORD old = 0;
        ok = VirtualProtect(reinterpret_cast<void*>(slot), 4, PAGE_READWRITE, &old) != 0;
        if (ok) {
            memcpy(reinterpret_cast<void*>(slot), &value, 4);
            VirtualProtect(reinterpret_cast<void*>(slot), 4, old, &old);
        }
    }
    Record("rfmodslot at=%08X value=%08X ok=%d", hostAddress, value, ok ? 1 : 0);
}

void CarWorldOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--rf-world")) g_o.on = true;
        else if (!strcmp(a, "--rf-cars") && next) g_o.on = true, g_o.cars = atoi(next), ++i;
        else if (!strcmp(a, "--rf-extra") && next) g_o.extra = atoi(next), ++i;
        else if (!strcmp(a, "--rf-pull") && next) g_o.pull = atoi(next), ++i;
        else if (!strcmp(a, "--rf-lift")) g_o.lift = true;
        else if (!strcmp(a, "--rf-quiet")) g_o.quiet = true;
    }
    if (!g_o.on) return;
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--rf-mod-slot")) ModSlot(static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 16)));
    RecordSpans("start");
    Build();
}

void CarWorldBeforeFrame(unsigned frameMs)
{
    g_frameMs = frameMs;
}

void CarWorldStep(uint32_t ms)
{
    if (!g_o.on) return;
    g_steps += 1;
    g_stepMs = ms;
    StepWorld(ms);
    g_clockMs += ms;
}

void CarWorldDraw(int frame)
{
    if (!g_o.on) return;
    host_GeometryVehicle_Display(g_cars[0].geometry);
    if (!g_o.quiet) Record("rfroof frame=%d t_ms=%.4f alpha=%d", frame, NowMs(), g_cars[0].geometry->alpha);
}

void CarWorldEnd()
{
    if (!g_o.on) return;
    RecordSpans("end");
    Record("rftally steps=%u props_issued=%u props_run=%u skarrow_hit_calls=%u meter_hits=%u nudge=%u joint=%u rail=%u "
           "icon=%u thresholds=%u forces=%u horns=%u",
           g_steps, g_propRestIssued, g_propRestRun, g_skarrowHitCalls, g_skarrow->hits, g_nudgeCalls, g_jointCalls,
           g_railCalls, g_iconCalls, g_thresholdCalls, g_forceCalls, g_events->horns);
    for (int id = 1; id < 33; ++id)
        if (g_siteChecks[id])
            Record("rfsite id=%d checks=%u bad=%u first=%s", id, g_siteChecks[id], g_siteBad[id],
                   g_siteFirstBad[id].empty() ? "-" : g_siteFirstBad[id].c_str());
}
