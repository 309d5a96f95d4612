// The scripted trials' world for the bench car (bench_car.cpp): once the DLL places the car
// through Vehicle::SetTransform (image.S, 0x4E9AA0), this file moves it instead of the road
// model: from the placed pose, under gravity, onto the floor beneath it, with the velocity that
// the DLL writes into the physics body (kicks, launches) taking effect. Floors: the level box's
// ground (flat, or a hill), chosen floors (flat, tilted, bumpy) at chosen spots; anywhere else
// the car falls. Options:
//   --bench-box XMIN,XMAX,ZMIN,ZMAX,Y   the level's ground at height Y inside the box
//   --bench-hill                        that ground a hill: the car stands on it tilted (up.y 0.99)
//   --bench-floor X,Z,Y,KIND            a floor of 30 m radius around (X, Z) at height Y; KIND
//                                       flat, tilted (up.y 0.99) or bumpy (the wheels never all
//                                       down, the speed never below 0.3); up to 16 of them
// Record lines: "trials_place n x y z fx fz" when the DLL placed the car (on the next step);
// "trials_write n vx vy vz" when the body's velocity differs from what the model left;
// "trials_step n ms t x y z vy floor down gas brake steer hb" after each step the world moved the
// car (t the sum of the steps, the bench's time base; floor the kind under it, 0 none, 1 flat,
// 2 tilted, 3 bumpy; the inputs the controller's getters answered that step). On a floor the car
// drives by those inputs: gas along its heading, brake and handbrake against its speed, the
// steer turning it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

extern "C" {
extern uint32_t standin_placed_count, standin_placed_vehicle;
extern float standin_placed[16];
}

namespace {

enum FloorKind { kNone = 0, kFlat = 1, kTilted = 2, kBumpy = 3 };

struct Floor {
    float x, z, y;
    int kind;
};

struct Options {
    bool box = false;
    float xMin = 0, xMax = 0, zMin = 0, zMax = 0, groundY = 0;
    bool hill = false;
    Floor floors[16];
    int floorCount = 0;
} g_o;

struct World {
    uint32_t placements = 0;  // the count of SetTransform calls seen
    float pose[16] = {};      // the car's transform as this world keeps it (the road's world
                              // writes the Vehicle's position again before each of its steps)
    float vel[3] = {};    // the body's velocity as the model left it
    bool placed = false;  // the world has the car
    uint32_t step = 0;
    double tMs = 0;
    bool bumpPhase = false;
} g_w;

constexpr float kCarHeight = 0.5f;
constexpr float kGravity = 9.81f;
constexpr float kFloorRadius = 30.0f;
constexpr float kGasAccel = 4.0f;       // m/s^2 at full gas
constexpr float kBrakeAccel = 8.0f;     // m/s^2 at full brake (and handbrake)
constexpr float kRolling = 3.0f;        // m/s^2 without gas
constexpr float kTurnPerMetre = 0.05f;  // rad per metre travelled at full steer

int FloorUnder(float x, float z, float* y)
{
    for (int i = 0; i < g_o.floorCount; ++i) {
        const Floor& f = g_o.floors[i];
        if ((x - f.x) * (x - f.x) + (z - f.z) * (z - f.z) <= kFloorRadius * kFloorRadius) {
            *y = f.y;
            return f.kind;
        }
    }
    if (g_o.box && x >= g_o.xMin && x <= g_o.xMax && z >= g_o.zMin && z <= g_o.zMax) {
        *y = g_o.groundY;
        return g_o.hill ? kTilted : kFlat;
    }
    return kNone;
}

float* At(Vehicle& v, uint32_t offset)
{
    return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(&v) + offset);
}

void Put3(Vehicle& v, uint32_t offset, float x, float y, float z)
{
    float* p = At(v, offset);
    p[0] = x, p[1] = y, p[2] = z;
}

}  // namespace

void BenchTrialsWorldOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = (i + 1 < argc) ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--bench-box") && next) {
            g_o.box = sscanf(next, "%f,%f,%f,%f,%f", &g_o.xMin, &g_o.xMax, &g_o.zMin, &g_o.zMax, &g_o.groundY) == 5;
            ++i;
        } else if (!strcmp(a, "--bench-hill")) {
            g_o.hill = true;
        } else if (!strcmp(a, "--bench-floor") && next && g_o.floorCount < 16) {
            Floor f{};
            char kind[16] = {};
            if (sscanf(next, "%f,%f,%f,%15s", &f.x, &f.z, &f.y, kind) == 4) {
                f.kind = !strcmp(kind, "tilted") ? kTilted : !strcmp(kind, "bumpy") ? kBumpy : kFlat;
                g_o.floors[g_o.floorCount++] = f;
            }
            ++i;
        }
    }
}

bool BenchTrialsWorldStep(Vehicle& v, uint32_t ms, const BenchTrialsCarParts& parts)
{
    g_w.step += 1;
    g_w.tMs += ms;
    if (standin_placed_count != g_w.placements && standin_placed_vehicle == reinterpret_cast<uint32_t>(&v)) {
        // Placed: the pose is the DLL's, the car at rest until its body's velocity says otherwise.
        g_w.placements = standin_placed_count;
        memcpy(g_w.pose, standin_placed, sizeof g_w.pose);
        g_w.placed = true;
        Record("trials_place n=%u x=%.4f y=%.4f z=%.4f fx=%.4f fz=%.4f", g_w.step, g_w.pose[12], g_w.pose[13],
               g_w.pose[14], g_w.pose[8], g_w.pose[10]);
        memset(g_w.vel, 0, sizeof g_w.vel);
        memset(parts.bodyVelocity, 0, 3 * sizeof(float));
    }
    if (!g_w.placed) return false;
    float* vel = parts.bodyVelocity;
    if (vel[0] != g_w.vel[0] || vel[1] != g_w.vel[1] || vel[2] != g_w.vel[2])
        Record("trials_write n=%u vx=%.4f vy=%.4f vz=%.4f", g_w.step, vel[0], vel[1], vel[2]);
    const float dt = static_cast<float>(ms) / 1000.0f;
    float pos[3] = {g_w.pose[12], g_w.pose[13], g_w.pose[14]};
    float floorY = 0;
    const int kind = FloorUnder(pos[0], pos[2], &floorY);
    const float rest = floorY + kCarHeight;
    float vy = vel[1];
    const bool airborne = kind == kNone || pos[1] > rest + 1e-4f || vy > 0;
    if (airborne) {
        const float after = vy - kGravity * dt;
        pos[1] += (vy + after) / 2.0f * dt;
        vy = after;
        if (kind != kNone && pos[1] <= rest) pos[1] = rest, vy = 0;
    } else {
        pos[1] = rest;
        vy = 0;
    }
    const bool onFloor = kind != kNone && pos[1] <= rest + 1e-4f;
    float vx = vel[0], vz = vel[2];
    float fx = g_w.pose[8], fz = g_w.pose[10];
    const BenchDriveInputs in = parts.readInputs(g_w.step);
    if (onFloor) {
        // The wheels on the ground: the steer turns the heading (velocity with it) in proportion
        // to the speed, the gas pushes along it at 4 m/s^2; rolling friction 3 m/s^2 without gas,
        // the brake and the handbrake 8 m/s^2 each, against the horizontal velocity.
        const float h0 = std::sqrt(vx * vx + vz * vz);
        const float turn = -in.steer * kTurnPerMetre * h0 * dt, c = std::cos(turn), s = std::sin(turn);
        const float nfx = fx * c - fz * s, nfz = fx * s + fz * c, nvx = vx * c - vz * s, nvz = vx * s + vz * c;
        const float n = std::sqrt(nfx * nfx + nfz * nfz);
        if (n > 1e-6f) fx = nfx / n, fz = nfz / n;
        vx = nvx, vz = nvz;
        vx += fx * kGasAccel * in.gas * dt, vz += fz * kGasAccel * in.gas * dt;
        const float drag = (in.gas > 0 ? 0.0f : kRolling) + kBrakeAccel * (in.brake + in.handbrake);
        const float h = std::sqrt(vx * vx + vz * vz), cut = drag * dt;
        const float k = h > cut ? (h - cut) / h : 0.0f;
        vx *= k, vz *= k;
    }
    if (onFloor && kind == kBumpy) {
        // Never settled: a jolt each step.
        g_w.bumpPhase = !g_w.bumpPhase;
        vx = fx * (g_w.bumpPhase ? 0.5f : 0.4f), vz = fz * (g_w.bumpPhase ? 0.5f : 0.4f);
    }
    pos[0] += vx * dt, pos[2] += vz * dt;
    const float upY = onFloor && kind == kTilted ? 0.99f : 1.0f;
    const float upH = std::sqrt(1.0f - upY * upY);
    float* t = At(v, 184);
    // right, up (tilted towards the facing), facing, position
    const float rows[16] = {fz, 0, -fx, 0, -fx * upH, upY, -fz * upH, 0, fx, 0, fz, 0, pos[0], pos[1], pos[2], 1};
    memcpy(t, rows, sizeof rows);
    memcpy(g_w.pose, rows, sizeof rows);
    Put3(v, 280, fx, 0, fz);
    Put3(v, 292, rows[4], rows[5], rows[6]);
    Put3(v, 304, fz, 0, -fx);
    Put3(v, 316, vx, vy, vz);
    const float speed = std::sqrt(vx * vx + vy * vy + vz * vz);
    *At(v, 328) = speed;
    vel[0] = vx, vel[1] = vy, vel[2] = vz;
    memcpy(g_w.vel, vel, sizeof g_w.vel);
    const bool down = onFloor && !(kind == kBumpy && g_w.bumpPhase);
    for (int i = 0; i < 4; ++i)
        if (parts.contact[i]) *parts.contact[i] = down ? 1 : 0;
    Record("trials_step n=%u ms=%u t=%.1f x=%.4f y=%.4f z=%.4f vy=%.4f floor=%d down=%d gas=%.3f brake=%.3f steer=%.3f hb=%.3f",
           g_w.step, ms, g_w.tMs, pos[0], pos[1], pos[2], vy, onFloor ? kind : 0, down ? 1 : 0, in.gas, in.brake, in.steer,
           in.handbrake);
    return true;
}
