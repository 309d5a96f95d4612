// The physics bench's car: with --bench-body-at the camera's Vehicle (world.cpp) drives the
// straight road under this file's own model after each world step, and carries the fields the
// bench reads: its axes and lateral vector, velCM and mSpeed, the values logged as they are, a
// locomotion object at +392, a physics body at an offset the DLL is not told, and a wheel array.
// The body's velocity is the model's: what the DLL writes into it (a hop's kick) takes effect on
// the next step, under gravity, until the car lands on the road (y 0.5) again. Once the scripted
// trials place the car, their world (bench_trials.cpp) moves it instead. Options:
//   --bench-body-at OFF    the body's pointer at Vehicle+OFF (hex); turns the model on
//   --bench-speed S        the car's speed along the road in m/s (default 10)
//   --bench-accel K:A      from model step K on, the speed grows by A m/s per second (a negative
//                          A brakes the car to a stop)
//   --bench-decoy          Vehicle+0x108 points at an object that holds the last step's velocity
//                          (a candidate that holds only while the speed does not change)
//   --bench-no-wheels      no wheel array
//   --bench-bad-speed K    mSpeed reads twice the speed on the first K steps above 3 m/s
//   --bench-away K:N       the camera follows the player's character for model steps K..K+N-1
//   --drive G:A:B:S:H      the player's gas, second axis, brake, steer and handbrake, which the
//                          car reads each step through HumanVehicleController's getters (slots
//                          6..12 of 0x6081D4); its speed then grows by 4 x gas - 8 x brake m/s
//                          per second (not below 0)
//   --drive-steps K:N[,K:N...]  those inputs only on model steps K..K+N-1 (counted over the
//                          road and the trials' world alike; up to four such windows), none
//                          before, between or after
//   --bench-contacts K     from model step K on, the car hits a prop each step: the impulse
//                          solver's TestImpulse (slot 0x608978) with J (0, 0, 60) every tenth
//                          step and (0, 0, 3) between, and the contact's RestCoeff (slot
//                          0x5F3870), each through its slot as the host calls it; the
//                          prop holds the step's number in its position's x (+64)
//   --bench-stages         each step runs WPM::Update's stages (the collision stage pushes the
//                          body by _standin_stage_push) and the locomotion's update
//                          (PhysicsLocomotion::Update at 0x4E4E70, its contributions adding
//                          _standin_split_forces to the accumulator at +300, emptied first)
// Record lines: "bench_car" once (the Vehicle, the body, its velocity's offset, the locomotion,
// the wheels' offset); with --drive "bench_inputs" each step with what the seven getters answered
// (and the steer read's out byte, 7 before the call); with --bench-contacts "bench_impulse" and
// "bench_rest" each step (J, the contact, the prop, TestImpulse's answer; the contact's
// coefficient and what RestCoeff answered the host); with --bench-stages "bench_split" once (the four contributions' force and
// torque, the collision stage's push, the locomotion's four vectors at +356) and "bench_stage"
// each step with the body's velocity before the stages; "bench_step" after every model step with the step's length, the pose and
// the velocity it left and whether the camera followed the car; "bench_write" at a step that
// found the body's vertical velocity changed from what the model left (the value found).
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "host.h"

extern "C" {
extern float standin_split_forces[24], standin_stage_push[3];
extern uint32_t standin_stage_body;
extern float standin_drive_values[4];
extern uint32_t host_vt_HumanVehicleController[];
extern uint32_t standin_steer_values[5];
void host_WPM_Stages(uint32_t ms);
}

namespace {

// The body: velocity and spin where the DLL must find them, a control dword at +108; its method
// table the rigid body's, for the locomotion's integration call.
struct BenchBody {
    uint32_t vtable;
    uint8_t unused0[0x40 - 4];
    float velocity[3];  // +0x40
    float spin[3];      // +0x4C
    uint8_t unused1[108 - 0x58];
    uint32_t ctrl;  // +108
    uint8_t unused2[0x200 - 112];
};
static_assert(offsetof(BenchBody, velocity) == 0x40 && offsetof(BenchBody, ctrl) == 108 && sizeof(BenchBody) == 512);

// The locomotion, laid out as the host's physics car where PhysicsLocomotion::Update reads it.
struct BenchLocomotion {
    uint8_t unused0[108];
    float forces[4];  // +108
    uint8_t unused1[128 - 124];
    uint32_t vehicle;  // +128
    uint8_t unused2[300 - 132];
    float accumulator[6];  // +300 force and torque
    uint8_t unused3[356 - 324];
    float vectors[4][3];  // +356
    uint8_t unused4[0x1F0 - 404];
    uint32_t body;  // +0x1F0
    uint8_t unused5[0x200 - 0x1F4];
};
static_assert(offsetof(BenchLocomotion, vehicle) == 128 && offsetof(BenchLocomotion, accumulator) == 300);
static_assert(offsetof(BenchLocomotion, vectors) == 356 && offsetof(BenchLocomotion, body) == 0x1F0);
static_assert(sizeof(BenchLocomotion) == sizeof(PhysicsCar));

struct BenchWheel {
    uint32_t vehicle;  // +0
    uint32_t unused0;
    uint32_t index;  // +8
    float radius;    // +12
    float r;         // +0x10
    float y;         // +0x14
    uint8_t unused1[0x24 - 0x18];
    float limit, k, c;  // +36, +40, +44
    uint8_t unused2[0x34 - 0x30];
    uint8_t contact;  // +0x34
    uint8_t b;        // +0x35
    uint8_t unused3[0x200 - 0x36];
};
static_assert(offsetof(BenchWheel, limit) == 36 && offsetof(BenchWheel, contact) == 0x34);

constexpr uint32_t kWheelsAt = 0x414;
constexpr uint32_t kDecoyAt = 0x108;
constexpr float kRoadY = 0.5f;
constexpr float kGravity = 9.81f;
const float kDir[3] = {0.6f, 0.0f, 0.8f};

struct Options {
    bool on = false;
    uint32_t bodyAt = 0;
    float speed = 10;
    int64_t accelAt = -1;
    float accel = 0;
    bool decoy = false;
    bool noWheels = false;
    int badSpeed = 0;
    int64_t awayAt = -1, awayFor = 0;
    bool stages = false;
    bool drive = false;
    int64_t contactsAt = -1;
    float inputs[5] = {};  // gas, second axis, brake, steer, handbrake
    // The model steps the inputs hold: windows from driveAt, driveFor long (-1: all from there).
    int64_t driveAt[4] = {1}, driveFor[4] = {-1};
    int driveWindows = 1;
};

Options g_o;
BenchBody g_body;
BenchBody g_decoy;
BenchLocomotion g_loco;
BenchWheel g_wheels[4];
struct Model {
    bool started = false;
    uint32_t step = 0;
    double along = 0;  // m along the road
    float speed = 0, y = kRoadY, vy = 0;
    int movingSteps = 0;
    uint32_t savedTarget = 0;
} g_m;

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

template <typename T>
void Put(Vehicle& v, uint32_t offset, const T& value)
{
    memcpy(reinterpret_cast<uint8_t*>(&v) + offset, &value, sizeof value);
}

void Put3(Vehicle& v, uint32_t offset, float x, float y, float z)
{
    const float f[3] = {x, y, z};
    memcpy(reinterpret_cast<uint8_t*>(&v) + offset, f, sizeof f);
}

void Build(Vehicle& v)
{
    g_m.started = true;
    g_m.speed = g_o.speed;
    Put(v, g_o.bodyAt, Addr(&g_body));
    g_body.ctrl = 7;
    Put(v, 392, Addr(&g_loco));
    g_loco.vehicle = Addr(&v);
    for (int i = 0; i < 4; ++i) g_loco.forces[i] = 1000.0f * static_cast<float>(i + 1);
    if (g_o.decoy) Put(v, kDecoyAt, Addr(&g_decoy));
    if (!g_o.noWheels) {
        for (uint32_t i = 0; i < 4; ++i) {
            BenchWheel& w = g_wheels[i];
            w.vehicle = Addr(&v);
            w.index = i;
            w.radius = 0.35f;
            w.limit = 0.25f;
            w.k = 30000.0f;
            w.c = 2500.0f;
            w.r = 0.1f * static_cast<float>(i + 1);
            w.b = static_cast<uint8_t>(10 + i);
            Put(v, kWheelsAt + 4 * i, Addr(&w));
            // Its n byte in the dword 244 bytes before the array, its vector among the four before it.
            reinterpret_cast<uint8_t*>(&v)[kWheelsAt - 244 + i] = static_cast<uint8_t>(20 + i);
            Put3(v, kWheelsAt - 4 - 48 + 12 * i, 0.0f, 0.5f * static_cast<float>(i + 1), 0.0f);
        }
    }
    if (g_o.stages) {
        g_body.vtable = Addr(host_vt_RigidBody);
        g_loco.body = Addr(&g_body);
        for (int i = 0; i < 4; ++i) {
            g_loco.vectors[i][0] = 0.1f * static_cast<float>(i + 1);
            g_loco.vectors[i][1] = 0.5f + static_cast<float>(i);
            g_loco.vectors[i][2] = -0.2f;
        }
        const float* f = standin_split_forces;
        const float* nv = &g_loco.vectors[0][0];
        Record("bench_split f=%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,"
               "%.9g,%.9g,%.9g push=%.9g,%.9g,%.9g nv=%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g",
               f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14], f[15], f[16], f[17],
               f[18], f[19], f[20], f[21], f[22], f[23], standin_stage_push[0], standin_stage_push[1], standin_stage_push[2], nv[0],
               nv[1], nv[2], nv[3], nv[4], nv[5], nv[6], nv[7], nv[8], nv[9], nv[10], nv[11]);
    }
    Record("bench_car vehicle=%08X body=%08X body_at=%X vel_off=%X locomotion=%08X wheels_at=%X decoy=%08X", Addr(&v),
           Addr(&g_body), g_o.bodyAt, static_cast<unsigned>(offsetof(BenchBody, velocity)), Addr(&g_loco),
           g_o.noWheels ? 0u : kWheelsAt, g_o.decoy ? Addr(&g_decoy) : 0u);
}

// The player's controller: the host reads its inputs through the method table's slots 6..12,
// this-calls answering on the x87 stack (the steer read with a pointer to a byte).
struct Controller {
    uint32_t vtable;
    uint32_t unused[15];
};
Controller g_controller;
using Getter = float(__attribute__((thiscall)) *)(void* controller);
using SteerGetter = float(__attribute__((thiscall)) *)(void* controller, uint8_t* out);

// The inputs as the car reads them this step, and the record line with them.
BenchDriveInputs ReadInputs(uint32_t step)
{
    const int64_t n = step;
    bool held = false;
    for (int w = 0; w < g_o.driveWindows; ++w)
        held = held || (n >= g_o.driveAt[w] && (g_o.driveFor[w] < 0 || n < g_o.driveAt[w] + g_o.driveFor[w]));
    const float none[5] = {};
    const float* in = held ? g_o.inputs : none;
    const float values[4] = {in[0], in[1], in[2], in[4]};
    memcpy(standin_drive_values, values, sizeof values);
    memcpy(&standin_steer_values[2], &in[3], 4);
    g_controller.vtable = Addr(host_vt_HumanVehicleController);
    const uint32_t* slots = reinterpret_cast<const uint32_t*>(0x6081EC);
    void* c = &g_controller;
    uint8_t out = 7;
    const float gas = reinterpret_cast<Getter>(slots[0])(c), axis = reinterpret_cast<Getter>(slots[1])(c);
    const float brake = reinterpret_cast<Getter>(slots[2])(c);
    const float steer = reinterpret_cast<SteerGetter>(slots[3])(c, &out);
    const float left = reinterpret_cast<Getter>(slots[4])(c), right = reinterpret_cast<Getter>(slots[5])(c);
    const float handbrake = reinterpret_cast<Getter>(slots[6])(c);
    Record("bench_inputs n=%u gas=%.9g axis=%.9g brake=%.9g steer=%.9g out=%u left=%.9g right=%.9g hb=%.9g", step, gas, axis,
           brake, steer, static_cast<unsigned>(out), left, right, handbrake);
    return BenchDriveInputs{gas, axis, brake, steer, left, right, handbrake};
}

// The car's contacts with a prop: the impulse solver's record (its two bodies, each with its owner
// at +24; the car's owner has the Vehicle at +8) and the collision's (the two objects at +20 and
// +24, the normal, the distance, the relative normal speed at +128, the coefficient at +132).
struct Contacts {
    alignas(16) uint8_t impulse[0x100];
    alignas(16) uint8_t bodyA[64], bodyB[64], ownerA[64];
    alignas(16) uint8_t prop[128];  // a prop: +12, its position at +64, velocity at +80, +108
    alignas(16) uint8_t collision[256];
    uint32_t solver[4];
};
Contacts g_contacts;

template <typename T>
void PutAt(uint8_t* at, const T& value)
{
    memcpy(at, &value, sizeof value);
}

using TestImpulse = uint32_t(__attribute__((thiscall)) *)(void* self, const float* j, const void* r);

float CallRestCoeff(const void* contact)
{
    const uint32_t fn = *reinterpret_cast<const volatile uint32_t*>(0x5F3870);
    float r;
    __asm__ volatile("call *%[fn]" : "=t"(r), "+c"(contact) : [fn] "r"(fn) : "eax", "edx", "memory", "cc");
    return r;
}

}  // namespace

// A contact of the car with `other`: the impulse solver's record (its two bodies, each with its
// owner at +24; the car's owner has the Vehicle at +8, the other body's owner is `other`) through
// TestImpulse's slot with J, then the collision's (the car at +20, `other` at +24, the normal,
// the distance, the relative normal speed dvn at +128, the coefficient `rest` at +132) through
// RestCoeff's slot, each as the host calls them. Records "bench_impulse" and "bench_rest".
float BenchCarContact(Vehicle& v, uint32_t other, const float j[3], const float normal[3], float dist, float dvn, float rest,
                      uint32_t step)
{
    Contacts& c = g_contacts;
    PutAt(c.impulse + 8, Addr(c.bodyA));
    PutAt(c.impulse + 12, Addr(c.bodyB));
    PutAt(c.bodyA + 24, Addr(c.ownerA));
    PutAt(c.bodyB + 24, other);
    PutAt(c.ownerA + 8, Addr(&v));
    for (uint32_t at = 0x38; at <= 0xF0; at += 4) PutAt(c.impulse + at - 12, 0.5f * static_cast<float>(at) + static_cast<float>(step));
    const uint32_t answer =
        reinterpret_cast<TestImpulse>(*reinterpret_cast<const volatile uint32_t*>(0x608978))(c.solver, j, c.impulse);
    Record("bench_impulse n=%u jx=%.9g jy=%.9g jz=%.9g r=%08X prop=%08X answer=%u", step, j[0], j[1], j[2], Addr(c.impulse),
           other, answer);
    PutAt(c.collision + 20, Addr(&v));
    PutAt(c.collision + 24, other);
    memcpy(c.collision + 36, normal, 3 * sizeof(float));
    PutAt(c.collision + 48, dist);
    PutAt(c.collision + 128, dvn);
    PutAt(c.collision + 132, rest);
    const float got = CallRestCoeff(c.collision);
    Record("bench_rest n=%u contact=%08X dvn=%.9g rest=%.9g got=%.9g", step, Addr(c.collision), dvn, rest, got);
    return got;
}

namespace {

void Contact(Vehicle& v, uint32_t step)
{
    Contacts& c = g_contacts;
    PutAt(c.prop, uint32_t{0x607EB4});  // a prop's method table
    // What the prop trace reads of it: the step in its x, so that a row tells its step.
    PutAt(c.prop + 12, uint32_t{5});
    const float at[6] = {static_cast<float>(step), 0.25f, -2.0f, 0.0f, 0.0f, 0.5f};
    memcpy(c.prop + 64, at, sizeof at);
    PutAt(c.prop + 108, uint32_t{9});
    const float j[3] = {0.0f, 0.0f, (step - static_cast<uint32_t>(g_o.contactsAt)) % 10 == 0 ? 60.0f : 3.0f};
    const float normal[3] = {0.0f, 1.0f, 0.0f};
    BenchCarContact(v, Addr(c.prop), j, normal, 0.01f, -1.5f, 0.4f, step);
}

// The pose: position, and the rigid transform's right, up and nose rows for a car heading (fx, 0, fz).
void Place(Vehicle& v, float x, float y, float z, float fx, float fz)
{
    const float rows[8] = {fz, 0.0f, -fx, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    memcpy(v.transform, rows, sizeof rows);
    v.nose[0] = fx, v.nose[1] = 0, v.nose[2] = fz;
    v.noseW = 0;
    v.position[0] = x, v.position[1] = y, v.position[2] = z;
    v.positionW = 1;
}

}  // namespace

void BenchCarOptions(int argc, char** argv)
{
    BenchTrialsWorldOptions(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = (i + 1 < argc) ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--bench-body-at") && next) {
            g_o.on = true;
            g_o.bodyAt = static_cast<uint32_t>(strtoul(next, nullptr, 16)) & ~3u;
            ++i;
        } else if (!strcmp(a, "--bench-speed") && next) {
            g_o.speed = static_cast<float>(atof(next));
            ++i;
        } else if (!strcmp(a, "--bench-accel") && next) {
            char* rest = nullptr;
            g_o.accelAt = strtoll(next, &rest, 10);
            g_o.accel = rest && *rest == ':' ? static_cast<float>(atof(rest + 1)) : 0.0f;
            ++i;
        } else if (!strcmp(a, "--bench-decoy")) {
            g_o.decoy = true;
        } else if (!strcmp(a, "--drive") && next) {
            g_o.drive = true;
            const char* at = next;
            for (float& v : g_o.inputs) {
                char* rest = nullptr;
                v = static_cast<float>(strtod(at, &rest));
                if (!rest || *rest != ':') break;
                at = rest + 1;
            }
            ++i;
        } else if (!strcmp(a, "--drive-steps") && next) {
            g_o.driveWindows = 0;
            const char* at = next;
            while (at && *at && g_o.driveWindows < 4) {
                char* rest = nullptr;
                const int w = g_o.driveWindows++;
                g_o.driveAt[w] = strtoll(at, &rest, 10);
                g_o.driveFor[w] = rest && *rest == ':' ? strtoll(rest + 1, &rest, 10) : -1;
                at = rest && *rest == ',' ? rest + 1 : nullptr;
            }
            ++i;
        } else if (!strcmp(a, "--bench-contacts") && next) {
            g_o.contactsAt = strtoll(next, nullptr, 10);
            ++i;
        } else if (!strcmp(a, "--bench-stages")) {
            g_o.stages = true;
        } else if (!strcmp(a, "--bench-no-wheels")) {
            g_o.noWheels = true;
        } else if (!strcmp(a, "--bench-bad-speed") && next) {
            g_o.badSpeed = atoi(next);
            ++i;
        } else if (!strcmp(a, "--bench-away") && next) {
            char* rest = nullptr;
            g_o.awayAt = strtoll(next, &rest, 10);
            g_o.awayFor = rest && *rest == ':' ? strtoll(rest + 1, nullptr, 10) : 0;
            ++i;
        }
    }
}

void BenchCarStep(uint32_t ms)
{
    if (!g_o.on) return;
    Vehicle* vp = WorldCameraVehicle();
    if (!vp) return;
    Vehicle& v = *vp;
    if (!g_m.started) Build(v);
    // Placed by the scripted trials: their world moves the car from there, driven by what the
    // controller's getters answer (the script's inputs while it has the car), as the host's car
    // reads them every step it is driven.
    const BenchTrialsCarParts parts{
        g_body.velocity,
        {&g_wheels[0].contact, &g_wheels[1].contact, &g_wheels[2].contact, &g_wheels[3].contact},
        ReadInputs};
    if (BenchTrialsWorldStep(v, ms, parts)) return;
    g_m.step += 1;
    const float dt = static_cast<float>(ms) / 1000.0f;
    // What the DLL wrote since the last step takes effect.
    if (g_body.velocity[1] != g_m.vy) {
        Record("bench_write n=%u vy=%.4f", g_m.step, g_body.velocity[1]);
        g_m.vy = g_body.velocity[1];
    }
    if (g_o.contactsAt >= 0 && static_cast<int64_t>(g_m.step) >= g_o.contactsAt) Contact(v, g_m.step);
    // The host's step inside: WPM::Update's stages, then the locomotion's update.
    if (g_o.stages) {
        Record("bench_stage n=%u v0=%.9g,%.9g,%.9g", g_m.step, g_body.velocity[0], g_body.velocity[1], g_body.velocity[2]);
        memset(g_loco.accumulator, 0, sizeof g_loco.accumulator);
        standin_stage_body = Addr(&g_body);
        host_WPM_Stages(ms);
        standin_stage_body = 0;
        host_PhysicsCar_Update(reinterpret_cast<PhysicsCar*>(&g_loco), dt);
    }
    const float speedBefore = g_m.speed;
    if (g_o.accelAt >= 0 && static_cast<int64_t>(g_m.step) >= g_o.accelAt) g_m.speed += g_o.accel * dt;
    if (g_o.drive) {
        const BenchDriveInputs in = ReadInputs(g_m.step);
        g_m.speed += (4.0f * in.gas - 8.0f * in.brake) * dt;
    }
    if (g_m.speed < 0) g_m.speed = 0;  // a braking car stops
    g_m.along += (static_cast<double>(speedBefore) + g_m.speed) / 2.0 * dt;
    float vy = g_m.vy, y = g_m.y;
    if (vy != 0 || y > kRoadY) {
        const float after = vy - kGravity * dt;
        y += (vy + after) / 2.0f * dt;
        vy = after;
        if (y <= kRoadY) y = kRoadY, vy = 0;
    }
    g_m.y = y;
    g_m.vy = vy;
    const bool grounded = y <= kRoadY;
    const float vel[3] = {kDir[0] * g_m.speed, vy, kDir[2] * g_m.speed};

    const float x = static_cast<float>(kDir[0] * g_m.along), z = static_cast<float>(kDir[2] * g_m.along);
    Place(v, x, y, z, kDir[0], kDir[2]);
    Put3(v, 280, kDir[0], 0.0f, kDir[2]);    // facing
    // On a hill the car stands tilted towards its facing, as the trials' world stands it.
    const float upY = BenchTrialsWorldHill() ? 0.99f : 1.0f, upH = std::sqrt(1.0f - upY * upY);
    v.transform[4] = -kDir[0] * upH, v.transform[5] = upY, v.transform[6] = -kDir[2] * upH;
    Put3(v, 292, v.transform[4], v.transform[5], v.transform[6]);  // up
    Put3(v, 304, kDir[2], 0.0f, -kDir[0]);   // lateral
    Put3(v, 316, vel[0], vel[1], vel[2]);    // velCM
    const float length = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
    float speed = length;
    if (length > 3.0f) {
        g_m.movingSteps += 1;
        if (g_m.movingSteps <= g_o.badSpeed) speed = 2.0f * length;
    }
    Put(v, 328, speed);
    Put(v, 332, g_m.speed / 50.0f);  // pct_top
    Put(v, 336, g_m.speed * 3.6f);   // speed_kmh
    Put(v, 344, g_o.accelAt >= 0 && static_cast<int64_t>(g_m.step) >= g_o.accelAt ? g_o.accel : 0.0f);
    Put(v, 372, static_cast<int32_t>(3));
    Put(v, 380, static_cast<int32_t>(0));
    const float inputs[5] = {0.5f, 0.0f, -0.25f, 0.0f, 0.0f};
    const uint32_t inputAt[5] = {420, 432, 436, 444, 448};
    for (int i = 0; i < 5; ++i) Put(v, inputAt[i], inputs[i]);
    Put(v, 502, static_cast<uint8_t>(grounded ? 0 : 1));
    // The decoy holds the velocity the step before left; the body this step's.
    memcpy(g_decoy.velocity, g_body.velocity, sizeof g_decoy.velocity);
    memcpy(g_body.velocity, vel, sizeof vel);
    g_body.spin[0] = 0.1f, g_body.spin[1] = 0.2f, g_body.spin[2] = 0.3f;
    for (int i = 0; i < 4; ++i) {
        g_wheels[i].contact = grounded ? 1 : 0;
        g_wheels[i].y = y - 0.35f;
    }
    const bool away =
        g_o.awayAt >= 0 && static_cast<int64_t>(g_m.step) >= g_o.awayAt && static_cast<int64_t>(g_m.step) < g_o.awayAt + g_o.awayFor;
    WorldSetCameraOnCharacter(away);
    Record("bench_step n=%u ms=%u x=%.9g y=%.9g z=%.9g vx=%.9g vy=%.9g vz=%.9g speed=%.9g away=%d", g_m.step, ms, x, y, z,
           vel[0], vel[1], vel[2], speed, away ? 1 : 0);
}
