// The scripted trials' world for the bench car (bench_car.cpp): once the DLL places the car
// through Vehicle::SetTransform (image.S, 0x4E9AA0), this file moves it instead of the road
// model: from the placed pose, under gravity, onto the floor beneath it, with the velocity that
// the DLL writes into the physics body (kicks, launches) taking effect. Floors: the level box's
// ground (flat, or a hill), chosen floors (flat, tilted, bumpy) at chosen spots; anywhere else
// the car falls. Options:
//   --bench-box XMIN,XMAX,ZMIN,ZMAX,Y   the level's ground at height Y inside the box
//   --bench-hill                        that ground a hill: the car stands on it tilted (up.y 0.99),
//                                       and on the road before it is placed
//   --bench-floor X,Z,Y,KIND            a floor of 30 m radius around (X, Z) at height Y; KIND
//                                       flat, tilted (up.y 0.99) or bumpy (the wheels never all
//                                       down, the speed never below 0.3); up to 16 of them
//   --bench-parked X,Z,H[,other]        a parked car at (X, Z) on the floor there, heading H
//                                       degrees, in VehicleCentral (0x6C84D8, its 30 cars at
//                                       +180: the player's car first, then these in order);
//                                       `other` an object of another class (a prop's method
//                                       table) in its slot; up to 8. The car hits each of them
//                                       it closes on within 3 m: the contact goes through the
//                                       host's TestImpulse and RestCoeff slots (bench_car.cpp),
//                                       the car's velocity along the contact's normal is taken
//                                       away and half of it given to the one it hit, which then
//                                       slides to a stop (8 m/s^2)
// Record lines: "trials_place n x y z fx fz" when the DLL placed the car (on the next step);
// "trials_write n vx vy vz" when the body's velocity differs from what the model left;
// "trials_step n ms t x y z vy speed floor down gas brake steer hb" after each step the world moved the
// car (t the sum of the steps, the bench's time base; floor the kind under it, 0 none, 1 flat,
// 2 tilted, 3 bumpy; the inputs the controller's getters answered that step). On a floor the car
// drives by those inputs: gas along its heading, brake and handbrake against its speed, the
// steer turning it. With parked cars: "trials_central" and "trials_parked" once (each slot's
// object, its method table and pose); "trials_hit n car closing" for each contact (with the
// contact's "bench_impulse" and "bench_rest"); "trials_car n car x y z fx fz by" after a step
// that moved a parked one ("push") or found it placed by someone else ("place": the DLL's
// Vehicle::SetTransform), its pose after the step.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

extern "C" {
extern uint32_t standin_placed_count, standin_placed_vehicle;
extern float standin_placed[16];
extern uint32_t host_VehicleCentral;  // 0x6C84D8
}

namespace {

enum FloorKind { kNone = 0, kFlat = 1, kTilted = 2, kBumpy = 3 };

struct Floor {
    float x, z, y;
    int kind;
};

struct Parked {
    float x, z, heading;
    bool other;  // not a car: a prop's method table
};

struct Options {
    bool box = false;
    float xMin = 0, xMax = 0, zMin = 0, zMax = 0, groundY = 0;
    bool hill = false;
    Floor floors[16];
    int floorCount = 0;
    Parked parked[8];
    int parkedCount = 0;
} g_o;

// VehicleCentral as the DLL reads it: the 30 cars at +180.
struct Central {
    uint8_t unused0[180];
    uint32_t cars[30];
    uint8_t unused1[0x200 - 300];
};
static_assert(offsetof(Central, cars) == 180);

struct ParkedState {
    float kept[16];  // its transform as this world left it
    float vx, vz;    // sliding after a hit
};

struct Lot {
    bool built = false;
    Central central;
    Vehicle cars[8];
    ParkedState state[8];
} g_lot;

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
constexpr float kHitRange = 3.0f;       // m between the car and what it hits
constexpr float kMass = 1000.0f;        // kg: J = m x the closing speed
constexpr float kHitRest = 0.3f;        // the coefficient the contacts hold
constexpr float kSlide = 8.0f;          // m/s^2: a pushed car's friction
constexpr uint32_t kPropVtable = 0x607EB4;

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

float* TransformOf(Vehicle& v)
{
    return At(v, 184);
}

// The lot's cars go into VehicleCentral on the first step, beside the player's car, unless
// another part of this host built VehicleCentral already.
void BuildLot(Vehicle& player)
{
    g_lot.built = true;
    if (host_VehicleCentral) {
        Record("trials_central shared=1 at=%08X", host_VehicleCentral);
        return;
    }
    Central& c = g_lot.central;
    c.cars[0] = reinterpret_cast<uint32_t>(&player);
    for (int i = 0; i < g_o.parkedCount; ++i) {
        const Parked& p = g_o.parked[i];
        Vehicle& car = g_lot.cars[i];
        car.vtable = p.other ? kPropVtable : reinterpret_cast<uint32_t>(host_vt_Vehicle);
        float floorY = 0;
        const float y = (FloorUnder(p.x, p.z, &floorY) ? floorY : 0.0f) + kCarHeight;
        const float h = p.heading * 3.14159265f / 180.0f, fx = std::sin(h), fz = std::cos(h);
        const float rows[16] = {fz, 0, -fx, 0, 0, 1, 0, 0, fx, 0, fz, 0, p.x, y, p.z, 1};
        memcpy(TransformOf(car), rows, sizeof rows);
        memcpy(g_lot.state[i].kept, rows, sizeof rows);
        c.cars[1 + i] = reinterpret_cast<uint32_t>(&car);
        Record("trials_parked slot=%d car=%08X vtable=%08X x=%.4f y=%.4f z=%.4f heading=%.4f", 1 + i, c.cars[1 + i], car.vtable,
               p.x, y, p.z, p.heading);
    }
    host_VehicleCentral = reinterpret_cast<uint32_t>(&c);
    Record("trials_central at=%08X player=%08X cars=%d", host_VehicleCentral, c.cars[0], 1 + g_o.parkedCount);
}

// Each parked car: placed by someone else since the last step (its pose adopted), or sliding
// after a hit.
void MoveParked(uint32_t ms)
{
    if (host_VehicleCentral != reinterpret_cast<uint32_t>(&g_lot.central)) return;
    const float dt = static_cast<float>(ms) / 1000.0f;
    for (int i = 0; i < g_o.parkedCount; ++i) {
        ParkedState& st = g_lot.state[i];
        float* t = TransformOf(g_lot.cars[i]);
        const char* by = nullptr;
        if (memcmp(t, st.kept, sizeof st.kept) != 0) {
            st.vx = st.vz = 0;
            by = "place";
        } else if (st.vx != 0 || st.vz != 0) {
            const float h = std::sqrt(st.vx * st.vx + st.vz * st.vz), cut = kSlide * dt;
            t[12] += st.vx * dt, t[14] += st.vz * dt;
            const float k = h > cut ? (h - cut) / h : 0.0f;
            st.vx *= k, st.vz *= k;
            by = "push";
        }
        if (!by) continue;
        memcpy(st.kept, t, sizeof st.kept);
        Record("trials_car n=%u car=%08X x=%.4f y=%.4f z=%.4f fx=%.4f fz=%.4f by=%s", g_w.step,
               reinterpret_cast<uint32_t>(&g_lot.cars[i]), t[12], t[13], t[14], t[8], t[10], by);
    }
}

// The car at `pos` moving at (vx, vz) against each parked one within reach that it closes on:
// the contact through the host's slots, the approach taken from the car, half of it given on.
void HitParked(Vehicle& v, const float pos[3], float* vx, float* vz)
{
    if (host_VehicleCentral != reinterpret_cast<uint32_t>(&g_lot.central)) return;
    for (int i = 0; i < g_o.parkedCount; ++i) {
        ParkedState& st = g_lot.state[i];
        const float* t = TransformOf(g_lot.cars[i]);
        const float dx = t[12] - pos[0], dz = t[14] - pos[2], d = std::sqrt(dx * dx + dz * dz);
        if (d >= kHitRange || d < 1e-3f) continue;
        const float n[3] = {dx / d, 0, dz / d};
        const float closing = (*vx - st.vx) * n[0] + (*vz - st.vz) * n[2];
        if (closing <= 0.01f) continue;
        const float j[3] = {kMass * closing * n[0], 0, kMass * closing * n[2]};
        const uint32_t car = reinterpret_cast<uint32_t>(&g_lot.cars[i]);
        Record("trials_hit n=%u car=%08X closing=%.6f", g_w.step, car, closing);
        BenchCarContact(v, car, j, n, d, -closing, kHitRest, g_w.step);
        *vx -= closing * n[0], *vz -= closing * n[2];
        st.vx += 0.5f * closing * n[0], st.vz += 0.5f * closing * n[2];
    }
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
        } else if (!strcmp(a, "--bench-parked") && next && g_o.parkedCount < 8) {
            Parked p{};
            char kind[16] = {};
            const int n = sscanf(next, "%f,%f,%f,%15s", &p.x, &p.z, &p.heading, kind);
            if (n >= 3) {
                p.other = n == 4 && !strcmp(kind, "other");
                g_o.parked[g_o.parkedCount++] = p;
            }
            ++i;
        }
    }
}

bool BenchTrialsWorldHill()
{
    return g_o.hill;
}

bool BenchTrialsWorldStep(Vehicle& v, uint32_t ms, const BenchTrialsCarParts& parts)
{
    g_w.step += 1;
    g_w.tMs += ms;
    if (g_o.parkedCount && !g_lot.built) BuildLot(v);
    MoveParked(ms);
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
    HitParked(v, pos, &vx, &vz);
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
    Record("trials_step n=%u ms=%u t=%.1f x=%.4f y=%.4f z=%.4f vy=%.4f speed=%.6f floor=%d down=%d gas=%.3f brake=%.3f steer=%.3f "
           "hb=%.3f",
           g_w.step, ms, g_w.tMs, pos[0], pos[1], pos[2], vy, speed, onFloor ? kind : 0, down ? 1 : 0, in.gas, in.brake, in.steer,
           in.handbrake);
    return true;
}
