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
// Record lines: "bench_car" once (the Vehicle, the body, its velocity's offset, the locomotion,
// the wheels' offset); "bench_step" after every model step with the step's length, the pose and
// the velocity it left and whether the camera followed the car; "bench_write" at a step that
// found the body's vertical velocity changed from what the model left (the value found).
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace {

// The body: velocity and spin where the DLL must find them, a control dword at +108.
struct BenchBody {
    uint8_t unused0[0x40];
    float velocity[3];  // +0x40
    float spin[3];      // +0x4C
    uint8_t unused1[108 - 0x58];
    uint32_t ctrl;  // +108
    uint8_t unused2[0x200 - 112];
};
static_assert(offsetof(BenchBody, velocity) == 0x40 && offsetof(BenchBody, ctrl) == 108 && sizeof(BenchBody) == 512);

struct BenchLocomotion {
    uint8_t unused0[108];
    float forces[4];  // +108
    uint8_t unused1[128 - 124];
    uint32_t vehicle;  // +128
    uint8_t unused2[0x200 - 132];
};
static_assert(offsetof(BenchLocomotion, vehicle) == 128);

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
    Record("bench_car vehicle=%08X body=%08X body_at=%X vel_off=%X locomotion=%08X wheels_at=%X decoy=%08X", Addr(&v),
           Addr(&g_body), g_o.bodyAt, static_cast<unsigned>(offsetof(BenchBody, velocity)), Addr(&g_loco),
           g_o.noWheels ? 0u : kWheelsAt, g_o.decoy ? Addr(&g_decoy) : 0u);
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
    // Placed by the scripted trials: their world moves the car from there.
    if (BenchTrialsWorldStep(v, ms, {g_body.velocity, {&g_wheels[0].contact, &g_wheels[1].contact, &g_wheels[2].contact,
                                                       &g_wheels[3].contact}}))
        return;
    g_m.step += 1;
    const float dt = static_cast<float>(ms) / 1000.0f;
    // What the DLL wrote since the last step takes effect.
    if (g_body.velocity[1] != g_m.vy) {
        Record("bench_write n=%u vy=%.4f", g_m.step, g_body.velocity[1]);
        g_m.vy = g_body.velocity[1];
    }
    const float speedBefore = g_m.speed;
    if (g_o.accelAt >= 0 && static_cast<int64_t>(g_m.step) >= g_o.accelAt) g_m.speed += g_o.accel * dt;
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
    Put3(v, 292, 0.0f, 1.0f, 0.0f);           // up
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
