// The stand-in's draw phase: after every WPM::Update the host draws its characters, dynamic
// props, cars and mission arrows through its own functions (image.S): each character's pose
// through PoseEngine::End called from the character draw (returning to 0x5BB6E7) or from a
// reflection's draw (0x5BB733), a moving platform's pose from inside the step (0x4A67E6), the
// props', cars' and arrows' Display methods through slot 3 of their method tables. Every object
// follows a known turning path in simulated time, so what each step left is known exactly.
// The host's steps write the objects' poses and transforms; a prop at rest is never written.
//
// Options (the draw phase runs only with --bodies or --objects):
//   --bodies             the default objects: three characters (24 joints, from step 15 on 16;
//                        128 joints; 8 joints drawn as a reflection), a moving platform, props
//                        spinning 90 and 10 degrees a step, one scaled 2x, one at rest, one drawn
//                        every fourth frame, a car drawing its trailer in its draw (and the
//                        trailer its own), the camera's car, and arrows over the car (drawn before
//                        it), over the camera's car and over nothing
//   --objects N          N objects of each kind in place of those (--kinds picks the kinds)
//   --kinds LIST         with --objects: char, prop, car, arrow (each arrow over a car of its own)
//   --joints N           the joints of the characters --objects makes (default 128)
//   --trailers N         how many trailers the car draws in a chain (default 2)
//   --draw-args N        the stack arguments each draw function takes and pops (default 2)
//   --joint-change K:N   from step K the first character has N joints (default 15:16; 0 never)
//   --teleport F:D       before frame F the first character, the spinning prop, the car with its
//                        trailers and the arrow over it are D m further along x (default D 3)
//   --release-in-draw F  a car of its own frees itself in its own draw in frame F
//   --reuse-at F         before frame F a new car is made where the freed one was, 3 m from it
//   --host-writes F      once frame F is drawn the host lifts the car and the camera's car 1 m
//   --bad-objects        characters of 0 and 129 joints, with a joint that is not a number, 1e10 m
//                        away and whose pose cannot be read; props with a transform that is not a
//                        number and one 1e10 m away
//   --arrow-slot-elsewhere  another mod's function holds AnimIconDSG's method slot
//   --quiet-bodies       no record line per object, only the totals
//   --time-draws         the update's and the draw phase's time, summed from frame 11 on
//   --shadows            every car (the camera's too) and character has a blob shadow record, made
//                        at each step over sloped ground (height 0.05 x + 0.002 z^2), the camera
//                        car's ground point under its transform as it is drawn; the records are
//                        drawn after the cars through the host's two shadow functions
//   --shadow-turn N      from step N the first character's ground normal is (1, 0, 0)
//   --shadow-bad         more shadow records, each with one fault: a ground point that is not a
//                        number, a normal of length 0.1, a null direction, an unreadable ground
//   --ride KIND          in place of those: the player (24 joints, the CharacterManager's player
//                        with his stored position at +0x108, +0x10, +0x10, +0x48) walks onto a
//                        moving platform, rides it and jumps off; KIND lift (rising and sinking,
//                        never turning) or floor (turning about its centre). Both platforms are
//                        there, each of three joints computed in the step (world = local x the
//                        parent's world along +128), with a third whose stored world matrices are
//                        not that product (its deck 5 cm off)
//   --ride-ms ON:OFF     the simulated times the player steps on and jumps off (default 350:1150)
//   --ride-frames N      the ride lasts at least N drawn frames: a machine that could not keep
//                        the pace draws few in ON:OFF, and the player then rides on past OFF
//                        (the platforms keep moving) until it has drawn N, and jumps off there
//   --ride-from-frame N  the ride (the platforms' motion and those times) counts from the simulated
//                        time at frame N's start; until then everything keeps still, the player
//                        where his walk begins (a loaded machine may draw only a few frames in
//                        the first ON milliseconds: this keeps N on the ground, and the ride the
//                        same whenever frame N came)
//   --platforms N        with --ride: N moving platforms in all, the one ridden made last
//   --platform           --ride lift, and each platform's pose (the pose engine's +8, the moving
//                        platform recorder's drawable) holds 1 in its ready byte (+24)
//   --vehfx              every car (the camera's too) has a GeometryVehicle (the car's +0xB4, which
//                        points back at the car at its +0), whose Update (0x4E3050) each step of
//                        the world calls with the step's time: it advances the car's cosmetic
//                        clock by the time it is given (and its wheel spin and emission with it)
//   --brakes P[,P...]    with --vehfx: every step each car's brake light (its GeometryVehicle's
//                        +0x1C8) is set from its pattern, one character ('1' on, '0' off) a
//                        step ('-' the car is not drawn that step), round and round from the
//                        world's first step: the k-th car made takes the k-th pattern (the
//                        last for the cars after), and the host's traffic colour update
//                        (0x4E0350) reads it; "brake" records each car's light as set and as
//                        the update drew it, with the host's tick count before and after the
//                        update
//   --brake-camera P     the camera's car's pattern (default "10": the host's flicker)
// Record lines: "bobj" for each object made (id, kind, address); "bstep" after every step for
// each object with what it held when the step began (found=) and what the step left (left=:
// a matrix, an arrow's translation, or a character's joints 0, middle and last with count=);
// "bride" before each draw of the riding player: whether his latest step left him on the
// platform (on=), the platform's deck joint as it stands to be drawn (deck=, its world matrix),
// his place on it (rel=: x across, y up, z along the deck's forward axis) and the host's clock
// (t_ms=), as the stand-in knows them;
// "vfxcar" for each car's GeometryVehicle (the car's id, the object, the camera's car or not);
// "vfx" for each call of its Update (the time given, step=1 from the car's step);
// "vfxregs" when a step's call did not come back with the stack and the registers it keeps); "vfxdraw" at each car's draw
// with its cosmetic clock (the sum of the times given);
// "shstep" after each step for each shadow with what it left (id, ground, normal, direction,
// size, scale); "shin" before each shadow's draw with what its record holds and "shdraw" after
// it with what the draw saw (regs=1 when the draw came back with the stack and the registers it
// keeps); "shobj" for each shadow (id, owner, kind car|camcar|char|bad, slot's fault);
// "bdraw" for each draw with what was drawn (m= or t=, or a character's joints and written=0|1
// whether the drawn pose is not the host's own, ortho= the largest error of its rotation rows),
// "bframe" with the host's clock as the draw phase begins, right after the update, "bclock"
// after each step with the simulated time,
// what the object held after its draw (after=) and regs=1 when the draw function's results and
// the stack came back as it left them; "bhostwrite", "brelease", "breuse"; "btime" and
// "bodies_end" at the end. Matrices are 16 floats, row-major, comma separated.
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_draw_arg_bytes;
extern "C" uint32_t host_vt_Vehicle[];
extern "C" uint32_t host_vt_InstDynaPhysDSG[];
extern "C" uint32_t host_vt_InstAnimDynaPhysDSG[];
extern "C" uint32_t host_vt_AnimIconDSG[];
extern "C" uint32_t host_slot_AnimIconDSG_Display;
extern "C" void* standin_body_calls[6];
extern "C" int standin_CallGeometryUpdate(void* geometry, uint32_t seconds);
extern "C" uint32_t __cdecl host_TrafficColourUpdate(void* geometry);
extern "C" uint32_t standin_colour_seen[10];
extern "C" int standin_CallShadow(void* function, uint32_t owner, void* record);
extern "C" uint8_t host_DrawVehicleShadow[];
extern "C" uint8_t host_DrawCharacterShadow[];
extern "C" uint32_t host_ShadowRenderer;
extern "C" uint8_t standin_ArrowSlotDetour[];
// The host's draws (cdecl: the object and four result words).
extern "C" void host_DrawCharacter(void* engine, uint32_t* results);
extern "C" void host_DrawReflection(void* engine, uint32_t* results);
extern "C" void host_UpdatePlatformPose(void* engine, uint32_t* results);
extern "C" uint32_t host_CharacterManager;
extern "C" void standin_CallDisplay(void* object, uint32_t* results);

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxJoints = 129;  // one more than the system takes

// ---- the host's objects

struct Joint {
    float local[16];
    float world[16];  // +64
    Joint* parent;    // +128
    uint8_t unused[12];
};
static_assert(sizeof(Joint) == 144 && offsetof(Joint, world) == 64 && offsetof(Joint, parent) == 128);

struct Pose {
    uint8_t unused0[8];
    int32_t count;  // +8
    uint8_t unused1[8];
    Joint* joints;  // +20
    uint8_t ready;  // +24: the moving platforms' with --platform
};
static_assert(offsetof(Pose, count) == 8 && offsetof(Pose, joints) == 20 && offsetof(Pose, ready) == 24);

struct PoseEngine {
    uint32_t unused[2];
    Pose* pose;   // +8
    void* owner;  // +0xC
};
static_assert(offsetof(PoseEngine, pose) == 8 && offsetof(PoseEngine, owner) == 12);

struct PropObject {
    uint32_t vtable;
    uint8_t unused0[152];
    float transform[16];  // +156
    uint8_t unused1[36];
};
static_assert(offsetof(PropObject, transform) == 156);

struct CarObject {
    uint32_t vtable;
    uint8_t unused0[180];
    float transform[16];  // +184, mTransform
    uint8_t unused1[0x200 - 248];
};
static_assert(offsetof(CarObject, transform) == 184);

// The car's cosmetic state, advanced by GeometryVehicle::Update: the host's fields at +0 (the
// car) and +0xDC (its particle system), the stand-in's own between them.
struct GeometryVehicle {
    uint32_t vehicle;  // +0
    uint32_t unused0;
    double clock;      // the times given, summed
    double spin;       // the wheels' angle: time x speed
    double emitted;    // the particles emitted: time x speed x 5
    uint8_t unused1[0xDC - 32];
    uint32_t particles;  // +0xDC
    uint8_t unused2[0x200 - 0xE0];
};
static_assert(offsetof(GeometryVehicle, particles) == 0xDC);
constexpr size_t kCarGeometry = 0xB4;

struct ArrowMark {
    float m[16];  // the translation at +48
};

struct ArrowObject {
    uint32_t vtable;
    uint8_t unused0[56];
    ArrowMark* mark;  // +60
    uint8_t unused1[12];
    uint8_t shown;  // +0x4C
    uint8_t unused2[51];
};
static_assert(offsetof(ArrowObject, mark) == 60 && offsetof(ArrowObject, shown) == 0x4C);

// ---- matrices, in the host's rows: a turn about y is (c, 0, s), (0, 1, 0), (-s, 0, c)

void TurnY(double rad, float scale, float x, float y, float z, float m[16])
{
    const float c = static_cast<float>(std::cos(rad)) * scale, s = static_cast<float>(std::sin(rad)) * scale;
    const float v[16] = {c, 0, s, 0, 0, scale, 0, 0, -s, 0, c, 0, x, y, z, 1};
    memcpy(m, v, sizeof v);
}

void Multiply(const float a[16], const float b[16], float out[16])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float v = 0;
            for (int k = 0; k < 4; ++k) v += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = v;
        }
}

std::string Floats(const float* v, int n)
{
    std::string out;
    char one[32];
    for (int i = 0; i < n; ++i) {
        snprintf(one, sizeof one, i ? ",%.9g" : "%.9g", v[i]);
        out += one;
    }
    return out;
}

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

// The moving platforms of --ride: what their joints' local matrices do in time.
enum class Ride { None, Lift, Floor, Disagree, Filler };

// A moving platform's joint `i` local matrix at simulated time t, its joint 0 about `origin`:
// joint 0 the base (a lift rising and sinking 1.2 m, a floor turning 0.9 rad/s), joint 1 the
// deck a little above it, joint 2 a rail or a spoke off to the side.
void RideLocal(Ride kind, const float origin[3], double t, int i, float local[16])
{
    const float ox = origin[0], oy = origin[1], oz = origin[2];
    switch (kind) {
    case Ride::Lift:
    case Ride::Disagree:
        if (i == 0) TurnY(0, 1, ox, oy + 1.2f * static_cast<float>(std::sin(2.2 * t)), oz, local);
        else if (i == 1) TurnY(0, 1, 0, 0.3f, 0, local);
        else TurnY(0, 1, 0.7f, 1.0f, -0.3f, local);
        return;
    case Ride::Floor:
        if (i == 0) TurnY(0.9 * t, 1, ox, oy, oz, local);
        else if (i == 1) TurnY(0, 1, 0, 0.1f, 0, local);
        else TurnY(0, 1, 2.5f, 0, 0, local);
        return;
    case Ride::Filler:
    case Ride::None:
        if (i == 0) TurnY(0.3 * t, 1, ox, oy, oz, local);
        else TurnY(0, 1, i == 1 ? 0.0f : 1.0f, 0.2f, 0, local);
        return;
    }
}

// The joints of a moving platform at simulated time t, world = local x the parent's world.
void PlatformJoints(Ride kind, const float origin[3], double t, Joint* out, int n)
{
    for (int i = 0; i < n; ++i) {
        Joint& j = out[i];
        RideLocal(kind, origin, t, i, j.local);
        if (i == 0) {
            memcpy(j.world, j.local, sizeof j.world);
            j.parent = nullptr;
        } else {
            Multiply(j.local, out[i - 1].world, j.world);
            j.parent = &out[i - 1];
        }
    }
}

// A point on a circle at simulated time t (s) and the direction it moves in.
struct Circle {
    float cx, cz, radius, omega, start;
    double Angle(double t) const { return start + omega * t; }
    float X(double t) const { return cx + radius * static_cast<float>(std::cos(Angle(t))); }
    float Z(double t) const { return cz + radius * static_cast<float>(std::sin(Angle(t))); }
    // the heading of the motion, as a turn about y of the forward axis (row 2)
    double Heading(double t) const { return omega >= 0 ? Angle(t) : Angle(t) + kPi; }
};

// ---- the objects

enum class Bad { None, JointNaN, Far, Unreadable };
enum class Draw { Character, Reflection, Platform };

void* CharacterStore(size_t size);

struct Character {
    // Each character at a place of its own (CharacterStore), never the heap's: the blob-shadow
    // table files its shadow by the character's address.
    static void* operator new(size_t size) { return CharacterStore(size); }
    static void operator delete(void*) {}
    int id;
    Draw draw;
    Circle path;
    int count;
    Bad bad = Bad::None;
    float shift = 0;  // teleported
    PoseEngine engine{};
    Pose pose{};
    Joint joints[kMaxJoints];
    double heading = 0;
    float root[3] = {};
    Ride ride = Ride::None;  // a moving platform of --ride
    float origin[3] = {};
    double placedT = 0;
    void Place(double t)
    {
        placedT = t;
        heading = path.Heading(t);
        root[0] = path.X(t) + shift, root[1] = 0, root[2] = path.Z(t);
        if (bad == Bad::Far) root[0] = 1e10f;
    }
    // The pose as the host computes it: the root turned to its heading, each joint after it a
    // small turn and a step up and forward from its parent.
    void Compute(Joint* out, int n) const
    {
        if (ride != Ride::None) {
            ComputePlatform(out, n);
            return;
        }
        for (int i = 0; i < n; ++i) {
            Joint& j = out[i];
            if (i == 0) {
                TurnY(heading, 1, root[0], root[1], root[2], j.local);
                memcpy(j.world, j.local, sizeof j.world);
                j.parent = nullptr;
            } else {
                TurnY(3.0 * kPi / 180.0, 1, 0.05f, 0.07f, 0.02f, j.local);
                Multiply(j.local, out[i - 1].world, j.world);
                j.parent = &out[i - 1];
            }
        }
        if (bad == Bad::JointNaN && n > 5) out[5].world[12] = std::nanf("");
    }
    void ComputePlatform(Joint* out, int n) const
    {
        PlatformJoints(ride, origin, placedT, out, n);
        // its deck stored where its matrices do not put it
        if (ride == Ride::Disagree && n > 1) out[1].world[12] += 0.05f;
    }
};

struct Prop {
    int id;
    PropObject* object;
    Circle path;
    double spinDeg;  // a step
    float scale = 1;
    bool rest = false;
    int drawEvery = 1;  // frames
    Bad bad = Bad::None;
    float shift = 0;
    float found[16];
    void Place(uint32_t step, double t)
    {
        TurnY((5.0 + spinDeg * step) * kPi / 180.0, scale, path.X(t) + shift, 1.0f, path.Z(t), object->transform);
        if (bad == Bad::JointNaN) object->transform[1] = std::nanf("");
        if (bad == Bad::Far) object->transform[12] = 1e10f;
    }
};

struct Car {
    int id;
    CarObject* object;
    Circle path;
    double lag = 0;  // rad behind its path's start: a trailer behind its car
    Car* trailer = nullptr;
    bool isTrailer = false;  // drawn in its car's draw
    bool camera = false;  // the camera's car: world.cpp moves it
    GeometryVehicle* geometry = nullptr;
    bool released = false;
    float shift = 0;
    float found[16];
    float* Transform() const { return object->transform; }
    void Place(double t)
    {
        Circle p = path;
        p.start = path.start - static_cast<float>(lag);
        TurnY(p.Heading(t), 1, p.X(t) + shift, 0.5f, p.Z(t), object->transform);
    }
};

struct Arrow {
    int id;
    ArrowObject* object;
    ArrowMark* mark;
    const Car* over = nullptr;  // null: over nothing, on a path of its own
    Circle path;
    bool beforeCars = false;
    float shift = 0;
    float found[3];
    void Place(double t)
    {
        float* m = mark->m;
        if (over) {
            const float* car = over->Transform() + 12;
            m[12] = car[0], m[13] = car[1] + 2.5f, m[14] = car[2];
        } else {
            m[12] = path.X(t) + shift, m[13] = 3.0f, m[14] = path.Z(t);
        }
    }
};

struct Script {
    bool on = false;
    int objects = 0;
    std::string kinds = "char,prop,car,arrow";
    int joints = 128;
    int trailers = 2;
    uint32_t drawArgs = 2;
    uint32_t jointChangeAt = 15;
    int jointChangeTo = 16;
    int teleportAt = 0;
    float teleportBy = 3;
    int releaseAt = 0, reuseAt = 0, hostWritesAt = 0;
    bool bad = false, slotElsewhere = false, quiet = false, timed = false;
    bool vehfx = false;
    std::vector<std::string> brakes;
    std::string brakeCamera = "10";
    Ride ride = Ride::None;  // the platform the player rides
    double rideOnS = 0.35, rideOffS = 1.15;
    int rideLeastFrames = 0;
    int rideFromFrame = 0;
    int platforms = 3;
    bool platformReady = false;
    bool shadows = false, shadowBad = false;
    uint32_t shadowTurnAt = 0;
};

Script g_script;

// The player of --ride, and the platform he rides.
struct Rider {
    Character* player = nullptr;
    Character* platform = nullptr;
    float rel[3] = {0.45f, 0, 0.9f};  // on the deck: across, up, along
    double turn = 0.4;                // his heading on the deck's
    bool riding = false;
    float* stored = nullptr;  // at the end of the CharacterManager's chain
    bool started = false;     // the ride's clock runs (from --ride-from-frame's frame on)
    double startS = 0;        // the simulated time it counts from
    int ridingFrames = 0;     // frames drawn with him on the deck
    bool held = false;        // kept on past OFF for --ride-frames
    bool steppedOff = false;
    double offS = 0;  // the ride's time he jumped off: OFF, or later when held
};
Rider g_rider;
std::vector<std::unique_ptr<Character>> g_characters;
std::vector<Prop> g_props;
std::vector<std::unique_ptr<Car>> g_cars;
std::vector<Arrow> g_arrows;
Car* g_firstCar;
Car* g_cameraCar;
Car* g_releaseCar;
int g_nextId;
uint32_t g_step;
double g_stepT;
bool g_made;
Joint g_scratch[kMaxJoints];
// the timed frames
LARGE_INTEGER g_frequency, g_updateStart;
// The later of these is where the host last ran before the DLL read its clock for the frame.
LARGE_INTEGER g_updateCall, g_stepDone;
double g_updateUs, g_drawUs;
int g_timedFrames;
unsigned long g_draws, g_regsOff;

bool Quiet()
{
    return g_script.quiet;
}

// Many small host objects from one block of the host's own heap, each 16-byte aligned.
template <class T>
T* FromPool()
{
    static uint8_t* pool;
    static size_t left;
    const size_t size = (sizeof(T) + 15) & ~size_t{15};
    if (left < size) {
        left = 8 << 20;
        pool = static_cast<uint8_t*>(VirtualAlloc(nullptr, left, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    T* p = reinterpret_cast<T*>(pool);
    pool += size;
    left -= size;
    memset(static_cast<void*>(p), 0, sizeof(T));
    return p;
}

// The characters one after another in blocks of their own, each 16 bytes past a 1 KB step: the
// shadow table's slot of an owner is (address >> 4) mod 64, so the characters of a block take
// slots 1, 2, 3 ... whatever the heap did before them, apart from the pooled cars' slots 0 and
// 32 and from each other. A run's slots are then the same on every machine.
void* CharacterStore(size_t size)
{
    static uint8_t* block;
    static size_t left;
    const size_t stride = ((size + 1023) & ~size_t{1023}) + 16;
    if (left < stride + 16) {
        left = 8 << 20;
        block = static_cast<uint8_t*>(VirtualAlloc(nullptr, left, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) + 16;
        left -= 16;
    }
    void* p = block;
    block += stride;
    left -= stride;
    return p;
}

// With --vehfx: the car's GeometryVehicle, linked both ways.
void GiveGeometry(Car& c)
{
    if (!g_script.vehfx) return;
    static uint32_t particleSystem[16];
    c.geometry = FromPool<GeometryVehicle>();
    c.geometry->vehicle = Addr(c.object);
    c.geometry->particles = Addr(particleSystem);
    const uint32_t g = Addr(c.geometry);
    memcpy(reinterpret_cast<uint8_t*>(c.object) + kCarGeometry, &g, 4);
    Record("vfxcar id=%d geometry=%08X camera=%d", c.id, g, c.camera ? 1 : 0);
}

bool Wants(const char* kind)
{
    return g_script.kinds.find(kind) != std::string::npos;
}

const char* BadName(Bad bad)
{
    static const char* const names[] = {"none", "nan", "far", "unreadable"};
    return names[static_cast<int>(bad)];
}

Character& MakeCharacter(Draw draw, Circle path, int count, Bad bad = Bad::None)
{
    auto c = std::make_unique<Character>();
    c->id = g_nextId++;
    c->draw = draw;
    c->path = path;
    c->count = count;
    c->bad = bad;
    c->engine.pose = &c->pose;
    c->engine.owner = c.get();
    c->pose.joints = c->joints;
    c->pose.count = count;
    Character& ref = *c;
    g_characters.push_back(std::move(c));
    static const char* const kinds[] = {"char", "reflection", "platform"};
    if (!Quiet())
        Record("bobj id=%d kind=%s addr=%08X joints=%d bad=%s", ref.id, kinds[static_cast<int>(draw)], Addr(&ref.engine), count,
               BadName(bad));
    return ref;
}

Prop& MakeProp(bool anim, Circle path, double spinDeg, Bad bad = Bad::None)
{
    Prop p{};
    p.id = g_nextId++;
    p.bad = bad;
    p.object = FromPool<PropObject>();
    p.object->vtable = Addr(anim ? host_vt_InstAnimDynaPhysDSG : host_vt_InstDynaPhysDSG);
    p.path = path;
    p.spinDeg = spinDeg;
    g_props.push_back(p);
    if (!Quiet()) Record("bobj id=%d kind=%s addr=%08X bad=%s", p.id, anim ? "aprop" : "prop", Addr(p.object), BadName(bad));
    return g_props.back();
}

Car& MakeCar(Circle path, CarObject* object)
{
    auto c = std::make_unique<Car>();
    c->id = g_nextId++;
    c->object = object;
    c->object->vtable = Addr(host_vt_Vehicle);
    c->path = path;
    Car& ref = *c;
    g_cars.push_back(std::move(c));
    if (!Quiet()) Record("bobj id=%d kind=car addr=%08X", ref.id, Addr(object));
    GiveGeometry(ref);
    return ref;
}

Arrow& MakeArrow(const Car* over, Circle path, bool beforeCars)
{
    Arrow a{};
    a.id = g_nextId++;
    a.object = FromPool<ArrowObject>();
    a.mark = FromPool<ArrowMark>();
    a.object->vtable = Addr(host_vt_AnimIconDSG);
    a.object->mark = a.mark;
    a.object->shown = 1;
    a.over = over;
    a.path = path;
    a.beforeCars = beforeCars;
    g_arrows.push_back(a);
    if (!Quiet())
        Record("bobj id=%d kind=arrow addr=%08X over=%d", a.id, Addr(a.object), over ? over->id : -1);
    return g_arrows.back();
}

void MakeDefaultObjects()
{
    MakeCharacter(Draw::Character, Circle{30, 40, 6, 0.8f, 0.3f}, 24);
    MakeCharacter(Draw::Character, Circle{-20, 35, 5, -0.6f, 1.0f}, 128);
    MakeCharacter(Draw::Reflection, Circle{10, -30, 3, 1.2f, 2.0f}, 8);
    MakeCharacter(Draw::Platform, Circle{0, 60, 0.5f, 0.5f, 0.0f}, 4);

    MakeProp(false, Circle{15, 15, 2, 0.5f, 0}, 90);
    MakeProp(true, Circle{-15, 15, 2, -0.7f, 1}, 10);
    MakeProp(false, Circle{15, -15, 2, 0.6f, 2}, 10).scale = 2;
    Prop& rest = MakeProp(false, Circle{-15, -15, 0, 0, 0}, 0);
    rest.rest = true;
    MakeProp(true, Circle{25, 0, 3, 0.9f, 0}, 10).drawEvery = 4;

    Car& car = MakeCar(Circle{0, -40, 12, 0.7f, 0}, FromPool<CarObject>());
    g_firstCar = &car;
    Car* pulling = &car;
    for (int i = 0; i < g_script.trailers; ++i) {
        Car& t = MakeCar(car.path, FromPool<CarObject>());
        t.lag = 0.35 * (i + 1);
        t.isTrailer = true;
        pulling->trailer = &t;
        pulling = &t;
    }
    if (g_script.releaseAt) {
        // a block of its own, so that freeing it leaves nothing readable there
        auto* block = static_cast<CarObject*>(VirtualAlloc(nullptr, sizeof(CarObject), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        g_releaseCar = &MakeCar(Circle{-40, -10, 8, 0.9f, 0}, block);
    }
    MakeArrow(&car, Circle{}, true);
    MakeArrow(nullptr, Circle{40, 40, 4, 0.9f, 0}, false);

    if (g_script.bad) {
        MakeCharacter(Draw::Character, Circle{-30, -30, 2, 0.5f, 0}, 0);
        MakeCharacter(Draw::Character, Circle{-32, -30, 2, 0.5f, 0}, 129);
        MakeCharacter(Draw::Character, Circle{-34, -30, 2, 0.5f, 0}, 12, Bad::JointNaN);
        MakeCharacter(Draw::Character, Circle{-36, -30, 2, 0.5f, 0}, 12, Bad::Far);
        Character& unreadable = MakeCharacter(Draw::Character, Circle{-38, -30, 2, 0.5f, 0}, 12, Bad::Unreadable);
        auto* nothing = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
        unreadable.engine.pose = static_cast<Pose*>(nothing);
        MakeProp(false, Circle{-30, -34, 2, 0.5f, 0}, 10, Bad::JointNaN);
        MakeProp(false, Circle{-32, -34, 2, 0.5f, 0}, 10, Bad::Far);
    }
}

// N of each kind on a grid, 30 m apart, each on a small circle of its own.
void MakeObjects(int n)
{
    auto at = [](int i, float radius, float omega) {
        return Circle{static_cast<float>((i % 40) * 30 - 600), static_cast<float>((i / 40) * 30 - 600), radius, omega,
                      static_cast<float>(i)};
    };
    for (int i = 0; i < n && Wants("char"); ++i) MakeCharacter(Draw::Character, at(i, 4, 0.8f), g_script.joints);
    for (int i = 0; i < n && Wants("prop"); ++i) MakeProp(i % 2 != 0, at(i, 2, 0.6f), 10);
    for (int i = 0; i < n && (Wants("car") || Wants("arrow")); ++i) {
        Car& car = MakeCar(at(i, 10, 0.7f), FromPool<CarObject>());
        if (Wants("arrow")) MakeArrow(&car, Circle{}, false);
    }
}

// ---- --ride: the player and the moving platforms

Character& MakePlatform(Ride kind, float x, float y, float z)
{
    Character& p = MakeCharacter(Draw::Platform, Circle{}, 3);
    p.ride = kind;
    p.pose.ready = g_script.platformReady ? 1 : 0;
    p.origin[0] = x, p.origin[1] = y, p.origin[2] = z;
    static const char* const kinds[] = {"none", "lift", "floor", "disagree", "filler"};
    Record("bride_obj id=%d kind=%s addr=%08X", p.id, kinds[static_cast<int>(kind)], Addr(&p.engine));
    return p;
}

// The deck's world matrix at simulated time t, and a point on it.
void DeckAt(const Character& platform, double t, float m[16])
{
    Joint j[2];
    PlatformJoints(platform.ride, platform.origin, t, j, 2);
    memcpy(m, j[1].world, sizeof j[1].world);
}

void OnDeck(const float m[16], const float rel[3], float out[3])
{
    for (int k = 0; k < 3; ++k) out[k] = m[12 + k] + rel[0] * m[k] + rel[1] * m[4 + k] + rel[2] * m[8 + k];
}

double DeckHeading(const Character& platform, double t)
{
    return platform.ride == Ride::Floor ? 0.9 * t : 0.0;
}

// The ride's clock at simulated time t: the platforms and the player keep still until the ride's
// first frame (--ride-from-frame) and then play from 0, so the whole ride is the same whenever
// that frame came.
double RideClock(double t)
{
    return g_rider.started ? t - g_rider.startS : 0.0;
}

// The player at simulated time t: walking onto the deck along x at 1 m/s until he steps on,
// riding it, then off it along -z at 1.2 m/s. His stored position is his world position on the
// ground and his place on the deck while he rides.
void PlaceRider(double t)
{
    Rider& r = g_rider;
    Character& c = *r.player;
    const Character& p = *r.platform;
    float m[16];
    const double rt = RideClock(t);
    const double on = g_script.rideOnS;
    if (!r.steppedOff && rt >= g_script.rideOffS) {
        if (r.ridingFrames < g_script.rideLeastFrames) {
            r.held = true;
        } else {
            r.steppedOff = true;
            r.offS = r.held ? rt : g_script.rideOffS;
        }
    }
    const double off = r.steppedOff ? r.offS : rt + 1;
    r.riding = rt >= on && !r.steppedOff;
    DeckAt(p, r.riding ? rt : (rt < on ? on : off), m);
    OnDeck(m, r.rel, c.root);
    c.heading = r.turn + DeckHeading(p, r.riding ? rt : (rt < on ? on : off));
    if (rt < on) c.root[0] -= static_cast<float>(on - rt);
    if (rt >= off) c.root[2] -= static_cast<float>(1.2 * (rt - off));
    memcpy(r.stored, r.riding ? r.rel : c.root, 3 * sizeof(float));
}

void MakeRideObjects()
{
    const Ride ridden = g_script.ride;
    for (int i = 0; i < g_script.platforms - 3; ++i)
        MakePlatform(Ride::Filler, static_cast<float>(i % 10) * 6 - 100, 0, 100 + static_cast<float>(i / 10) * 6);
    const float lift[3] = {40, 1, 60}, floor[3] = {-30, 0.2f, 50};
    if (ridden != Ride::Lift) MakePlatform(Ride::Lift, lift[0], lift[1], lift[2]);
    if (ridden != Ride::Floor) MakePlatform(Ride::Floor, floor[0], floor[1], floor[2]);
    MakePlatform(Ride::Disagree, 0, 1, -70);
    const float* place = ridden == Ride::Lift ? lift : floor;
    g_rider.platform = &MakePlatform(ridden, place[0], place[1], place[2]);
    g_rider.player = &MakeCharacter(Draw::Character, Circle{}, 24);
    // The CharacterManager's player and the chain to his stored position.
    struct Block {
        uint8_t bytes[0x200];
    };
    auto* manager = FromPool<Block>();
    auto* character = FromPool<Block>();
    Block* links[3] = {FromPool<Block>(), FromPool<Block>(), FromPool<Block>()};
    auto put = [](Block* at, uint32_t offset, const void* to) {
        const uint32_t v = Addr(to);
        memcpy(at->bytes + offset, &v, 4);
    };
    put(manager, 0xC0, character);
    put(character, 0x108, links[0]);
    put(links[0], 0x10, links[1]);
    put(links[1], 0x10, links[2]);
    g_rider.stored = reinterpret_cast<float*>(links[2]->bytes + 0x48);
    if (!host_CharacterManager) host_CharacterManager = Addr(manager);
    Record("bride_player id=%d manager=%08X character=%08X platform=%d", g_rider.player->id, host_CharacterManager,
           Addr(character), g_rider.platform->id);
}

void RecordRide(int frame)
{
    Rider& r = g_rider;
    if (r.riding) ++r.ridingFrames;
    Record("bride f=%d on=%d deck=%s rel=%s t_ms=%.4f", frame, r.riding ? 1 : 0, Floats(r.platform->joints[1].world, 16).c_str(),
           Floats(r.rel, 3).c_str(), NowMs());
}

void MakeCameraCarShadow(const Car& c);

void BindCameraCar()
{
    if (g_cameraCar) return;
    float* m = HostCameraVehicleTransform();
    if (!m) return;
    auto c = std::make_unique<Car>();
    c->id = g_nextId++;
    c->object = reinterpret_cast<CarObject*>(reinterpret_cast<uint8_t*>(m) - offsetof(CarObject, transform));
    c->camera = true;
    // The world's car keeps its nose and position; its other rows make it a rigid transform
    // (the rows it already has, unless it was made with only its heading).
    const float right[4] = {0.8f, 0.0f, -0.6f, 0.0f}, up[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    memcpy(m, right, sizeof right);
    memcpy(m + 4, up, sizeof up);
    m[11] = 0;
    m[15] = 1;
    memcpy(c->found, m, sizeof c->found);
    g_cameraCar = c.get();
    if (!Quiet()) Record("bobj id=%d kind=camcar addr=%08X", c->id, Addr(c->object));
    GiveGeometry(*c);
    MakeCameraCarShadow(*c);
    g_cars.push_back(std::move(c));
    MakeArrow(g_cameraCar, Circle{}, false).Place(g_stepT);
}

// Everything at its place for simulated time t after step `step`, as the host's step leaves it.
void PlaceAll(uint32_t step, double t)
{
    for (auto& c : g_characters) {
        if (c->id == 0 && !g_script.objects && g_script.ride == Ride::None && g_script.jointChangeAt &&
            step >= g_script.jointChangeAt)
            c->count = g_script.jointChangeTo;
        c->pose.count = c->count;
        if (c.get() == g_rider.player) PlaceRider(t);
        else c->Place(g_script.ride != Ride::None ? RideClock(t) : t);
    }
    for (Prop& p : g_props)
        if (!p.rest) p.Place(step, t);
    for (auto& c : g_cars)
        if (!c->camera && !c->released) c->Place(t);
    for (Arrow& a : g_arrows) a.Place(t);
}

bool ResultsAsLeft(const uint32_t r[4], const void* object)
{
    // EAX the complement of the object, EDX 0x600DF1A6, CF and PF set, ZF, SF, OF and DF clear,
    // and the stack as it was
    constexpr uint32_t kFlags = 0x0001 | 0x0004 | 0x0040 | 0x0080 | 0x0400 | 0x0800;
    const bool ok = r[0] == ~Addr(object) && r[1] == 0x600DF1A6u && (r[2] & kFlags) == 0x0005 && r[3] == 0;
    g_draws += 1;
    if (!ok) g_regsOff += 1;
    return ok;
}

// Whether the drawn pose is the host's own, and the largest error of its rotation rows.
void ComparePose(const Character& c, bool* written, float* ortho)
{
    c.Compute(g_scratch, c.count);
    *written = false;
    *ortho = 0;
    for (int i = 0; i < c.count; ++i) {
        if (memcmp(g_scratch[i].world, c.joints[i].world, sizeof g_scratch[i].world) != 0) *written = true;
        const float* m = c.joints[i].world;
        for (int a = 0; a < 3; ++a)
            for (int b = a; b < 3; ++b) {
                const float d = m[a * 4] * m[b * 4] + m[a * 4 + 1] * m[b * 4 + 1] + m[a * 4 + 2] * m[b * 4 + 2];
                const float e = std::fabs(d - (a == b ? 1.0f : 0.0f));
                if (e > *ortho) *ortho = e;
            }
    }
}

std::string PoseFields(const Joint* joints, int count)
{
    if (count < 1) return "count=0";
    char head[32];
    snprintf(head, sizeof head, "count=%d ", count);
    return head + ("j0=" + Floats(joints[0].world, 16)) + " jm=" + Floats(joints[count / 2].world, 16) +
           " jl=" + Floats(joints[count - 1].world, 16);
}

void DrawCharacter(Character& c, int frame)
{
    uint32_t r[4];
    if (c.draw == Draw::Reflection) host_DrawReflection(&c.engine, r);
    else host_DrawCharacter(&c.engine, r);
    const bool regs = ResultsAsLeft(r, c.engine.pose);
    if (Quiet()) return;
    if (c.bad == Bad::Unreadable) {
        Record("bdraw f=%d id=%d regs=%d", frame, c.id, regs ? 1 : 0);
        return;
    }
    bool written;
    float ortho;
    ComparePose(c, &written, &ortho);
    Record("bdraw f=%d id=%d %s written=%d ortho=%.3g regs=%d", frame, c.id, PoseFields(c.joints, c.count).c_str(),
           written ? 1 : 0, ortho, regs ? 1 : 0);
}

// GeometryVehicle::Update's work: the car's cosmetic clock, its wheels and its emission advance
// by the time given.
bool g_geometryInStep;

extern "C" void __cdecl BodiesGeometryUpdate(GeometryVehicle* geometry, float seconds)
{
    for (auto& c : g_cars) {
        if (c->geometry != geometry) continue;
        geometry->clock += seconds;
        geometry->spin += seconds * 12.0;
        geometry->emitted += seconds * 60.0;
        Record("vfx id=%d t=%.7f step=%d", c->id, seconds, g_geometryInStep ? 1 : 0);
        return;
    }
}

// Each car's step advances its cosmetic state by the step's time, through the host's Update.
uint64_t g_geometryMs;

// The host's colour update after the AI set the car's light for this step: the light as it
// drew it, and whether the update's site left the registers, the flags and its frame as the
// host's code after it needs them.
constexpr size_t kBrakeLight = 0x1C8;

void StepBrakeLight(const Car& c, size_t k)
{
    const std::string& pattern = c.camera ? g_script.brakeCamera
                                          : g_script.brakes[k < g_script.brakes.size() ? k : g_script.brakes.size() - 1];
    if (pattern.empty()) return;
    const char step = pattern[(g_step - 1) % pattern.size()];
    if (step == '-') return;  // not drawn this step
    const uint8_t light = step == '1' ? 1 : 0;
    reinterpret_cast<uint8_t*>(c.geometry)[kBrakeLight] = light;
    const DWORD before = GetTickCount();
    const uint32_t drawn = host_TrafficColourUpdate(c.geometry);
    const uint32_t* seen = standin_colour_seen;
    const bool regs = (seen[0] & 0xFFFFFF00u) == 0xA0A0A000u && (seen[0] & 0xFF) == drawn && seen[1] == 0x0BB0BB0Bu &&
                      seen[2] == 0xC1C1C1C1u && seen[3] == 0xD2D2D2D2u && seen[4] == 0x5E5E5E5Eu &&
                      seen[5] == Addr(c.geometry) && seen[6] == seen[9] - 0x18 && seen[8] == 0x40200000u;
    const bool flags = (seen[7] & 0x400u) != 0 && ((seen[7] & 0x40u) != 0) == (drawn == 0);
    Record("brake n=%u id=%d camera=%d tick0=%lu tick=%lu host=%d drawn=%u kept=%d", g_step, c.id, c.camera ? 1 : 0, before,
           GetTickCount(), light, drawn, regs && flags ? 1 : 0);
}

void StepGeometry(uint64_t simulatedMs)
{
    if (!g_script.vehfx) return;
    const float seconds = static_cast<float>(static_cast<double>(simulatedMs - g_geometryMs) / 1000.0);
    g_geometryMs = simulatedMs;
    uint32_t bits;
    memcpy(&bits, &seconds, 4);
    for (auto& c : g_cars) {
        if (!c->geometry || c->released) continue;
        g_geometryInStep = true;
        const bool regs = standin_CallGeometryUpdate(c->geometry, bits) != 0;
        g_geometryInStep = false;
        if (!regs) Record("vfxregs id=%d kept=0", c->id);
    }
    if (g_script.brakes.empty()) return;
    size_t k = 0;
    for (auto& c : g_cars)
        if (c->geometry && !c->released) StepBrakeLight(*c, c->camera ? 0 : k++);
}

// ---- blob shadows

struct ShadowRecord {
    float* ground;     // +0
    float* normal;     // +4
    float* direction;  // +8
    float size;        // +0xC
    float scale;       // +0x10
};
static_assert(offsetof(ShadowRecord, size) == 0xC && offsetof(ShadowRecord, scale) == 0x10);

struct ShadowBlock {
    ShadowRecord record;
    float ground[3], normal[3], direction[3];
};

enum class ShadowFault { None, GroundNaN, ShortNormal, NullDirection, Unreadable };

struct Shadow {
    int id;
    uint32_t owner;
    const Car* car = nullptr;
    const Character* character = nullptr;
    ShadowFault fault = ShadowFault::None;
    ShadowBlock* block;
};

std::vector<Shadow> g_shadows;
int g_shadowsMade;
int g_firstCharacterShadow = -1;
uint32_t g_shadowOwnerDrawn;
bool g_shadowRendererSeen = true;

void MakeShadow(uint32_t owner, const Car* car, const Character* character, ShadowFault fault, const char* kind)
{
    Shadow sh;
    sh.id = g_shadowsMade++;
    sh.owner = owner;
    sh.car = car;
    sh.character = character;
    sh.fault = fault;
    sh.block = FromPool<ShadowBlock>();
    sh.block->record.ground = sh.block->ground;
    sh.block->record.normal = sh.block->normal;
    sh.block->record.direction = sh.block->direction;
    if (fault == ShadowFault::NullDirection) sh.block->record.direction = nullptr;
    if (fault == ShadowFault::Unreadable)
        sh.block->record.ground = static_cast<float*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    if (character && g_firstCharacterShadow < 0) g_firstCharacterShadow = sh.id;
    g_shadows.push_back(sh);
    Record("shobj id=%d owner=%08X kind=%s", sh.id, owner, kind);
}

void MakeShadowsOnce()
{
    if (!g_script.shadows || g_shadowsMade) return;
    host_ShadowRenderer = Addr(&g_shadows);
    for (auto& c : g_characters)
        if (c->draw == Draw::Character && c->bad == Bad::None) MakeShadow(Addr(c.get()), nullptr, c.get(), ShadowFault::None, "char");
    for (auto& c : g_cars)
        if (!c->camera) MakeShadow(Addr(c->object), c.get(), nullptr, ShadowFault::None, "car");
    if (g_script.shadowBad) {
        const ShadowFault faults[] = {ShadowFault::GroundNaN, ShadowFault::ShortNormal, ShadowFault::NullDirection,
                                      ShadowFault::Unreadable};
        for (ShadowFault f : faults) MakeShadow(Addr(FromPool<CarObject>()), nullptr, nullptr, f, "bad");
    }
}

void ComputeShadow(Shadow& sh, uint32_t step, double t);

void MakeCameraCarShadow(const Car& c)
{
    if (!g_script.shadows) return;
    MakeShadow(Addr(c.object), &c, nullptr, ShadowFault::None, "camcar");
    ComputeShadow(g_shadows.back(), g_step, g_stepT);
}

// What a step leaves in a shadow's record: the ground under its owner, the slope's normal, the
// owner's heading, and a size and scale that change with time.
void ComputeShadow(Shadow& sh, uint32_t step, double t)
{
    float x = 0, z = 0, dx = 1, dz = 0;
    if (sh.car) {
        const float* m = sh.car->Transform();
        x = m[12], z = m[14], dx = m[8], dz = m[10];
    } else if (sh.character) {
        x = sh.character->root[0], z = sh.character->root[2];
        dx = static_cast<float>(std::cos(sh.character->heading)), dz = static_cast<float>(std::sin(sh.character->heading));
    } else {
        x = 50.0f + sh.id, z = 50.0f;
    }
    const float dl = std::sqrt(dx * dx + dz * dz);
    if (dl > 0) dx /= dl, dz /= dl;
    float n[3] = {-0.05f, 1.0f, -0.004f * z};
    const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& v : n) v /= nl;
    if (sh.id == g_firstCharacterShadow && g_script.shadowTurnAt && step >= g_script.shadowTurnAt)
        n[0] = 1, n[1] = 0, n[2] = 0;
    if (sh.fault == ShadowFault::ShortNormal) n[0] = 0, n[1] = 0.1f, n[2] = 0;
    ShadowBlock& b = *sh.block;
    b.ground[0] = x, b.ground[1] = 0.05f * x + 0.002f * z * z, b.ground[2] = z;
    if (sh.fault == ShadowFault::GroundNaN) b.ground[1] = std::nanf("");
    memcpy(b.normal, n, sizeof n);
    b.direction[0] = dx, b.direction[1] = 0, b.direction[2] = dz;
    b.record.scale = static_cast<float>(0.6 + 0.2 * std::sin(t * 3.0 + sh.id));
    b.record.size = 2.4f * b.record.scale;
    Record("shstep n=%u id=%d g=%s nrm=%s dir=%s size=%.7g scale=%.7g", step, sh.id, Floats(b.ground, 3).c_str(),
           Floats(b.normal, 3).c_str(), Floats(b.direction, 3).c_str(), b.record.size, b.record.scale);
}

extern "C" void __cdecl BodiesShadowDrawn(uint32_t renderer, uint32_t owner, ShadowRecord* /*record*/)
{
    g_shadowOwnerDrawn = owner;
    if (renderer && renderer != host_ShadowRenderer) g_shadowRendererSeen = false;
}

std::string ShadowFields(const Shadow& sh)
{
    const ShadowBlock& b = *sh.block;
    const bool readable = sh.fault != ShadowFault::Unreadable;
    return "g=" + (readable ? Floats(b.record.ground, 3) : std::string("-")) + " nrm=" + Floats(b.normal, 3) +
           " dir=" + Floats(b.direction, 3) + " size=" + Floats(&b.record.size, 1) + " scale=" + Floats(&b.record.scale, 1);
}

void DrawShadows(int frame)
{
    for (Shadow& sh : g_shadows) {
        // The camera's car is drawn where its transform stands now, its shadow under it.
        if (sh.car && sh.car->camera) sh.block->ground[0] = sh.car->Transform()[12], sh.block->ground[2] = sh.car->Transform()[14];
        Record("shin f=%d id=%d %s", frame, sh.id, ShadowFields(sh).c_str());
        void* fn = sh.character ? static_cast<void*>(host_DrawCharacterShadow) : static_cast<void*>(host_DrawVehicleShadow);
        g_shadowOwnerDrawn = 0;
        const bool regs = standin_CallShadow(fn, sh.owner, &sh.block->record) != 0 && g_shadowOwnerDrawn == sh.owner &&
                          g_shadowRendererSeen;
        Record("shdraw f=%d id=%d %s regs=%d", frame, sh.id, ShadowFields(sh).c_str(), regs ? 1 : 0);
    }
}

// The car is drawn: what it holds now, then its trailer, drawn in its draw.
int g_drawFrame;

void DrawCar(Car& c);

extern "C" void __cdecl BodiesCarDrawn(CarObject* object)
{
    Car* car = nullptr;
    for (auto& c : g_cars)
        if (c->object == object && !c->released) car = c.get();
    if (!car) return;
    if (!Quiet()) Record("bdrawing f=%d id=%d m=%s", g_drawFrame, car->id, Floats(object->transform, 16).c_str());
    if (car->trailer) DrawCar(*car->trailer);
    if (car == g_releaseCar && g_drawFrame == g_script.releaseAt) {
        // freed in its own draw: nothing of it can be read any more
        car->released = true;
        const BOOL ok = VirtualFree(object, sizeof(CarObject), MEM_DECOMMIT);
        Record("brelease f=%d id=%d addr=%08X ok=%d", g_drawFrame, car->id, Addr(object), ok ? 1 : 0);
    }
}

void DrawCar(Car& c)
{
    uint32_t r[4];
    standin_CallDisplay(c.object, r);
    const bool regs = ResultsAsLeft(r, c.object);
    if (c.geometry && !c.released) Record("vfxdraw f=%d id=%d clock=%.7f", g_drawFrame, c.id, c.geometry->clock);
    if (Quiet()) return;
    if (c.released) {
        Record("bdraw f=%d id=%d released=1 regs=%d", g_drawFrame, c.id, regs ? 1 : 0);
        return;
    }
    Record("bdraw f=%d id=%d after=%s regs=%d", g_drawFrame, c.id, Floats(c.Transform(), 16).c_str(), regs ? 1 : 0);
}

extern "C" void __cdecl BodiesPropDrawn(PropObject* object)
{
    if (Quiet()) return;
    for (const Prop& p : g_props)
        if (p.object == object) Record("bdrawing f=%d id=%d m=%s", g_drawFrame, p.id, Floats(object->transform, 16).c_str());
}

extern "C" void __cdecl BodiesArrowDrawn(ArrowObject* object)
{
    if (Quiet()) return;
    for (const Arrow& a : g_arrows)
        if (a.object == object) Record("bdrawing f=%d id=%d t=%s", g_drawFrame, a.id, Floats(object->mark->m + 12, 3).c_str());
}

extern "C" void __cdecl BodiesComputePose(Pose* pose, Character* owner, int)
{
    // The pose that cannot be read is not computed either: the host's own code skips it.
    if (owner->bad == Bad::Unreadable) return;
    owner->Compute(pose->joints, pose->count);
}

void DrawProp(Prop& p)
{
    uint32_t r[4];
    standin_CallDisplay(p.object, r);
    const bool regs = ResultsAsLeft(r, p.object);
    if (!Quiet())
        Record("bdraw f=%d id=%d after=%s regs=%d", g_drawFrame, p.id, Floats(p.object->transform, 16).c_str(), regs ? 1 : 0);
}

void DrawArrow(Arrow& a)
{
    uint32_t r[4];
    standin_CallDisplay(a.object, r);
    const bool regs = ResultsAsLeft(r, a.object);
    if (!Quiet())
        Record("bdraw f=%d id=%d after=%s regs=%d", g_drawFrame, a.id, Floats(a.mark->m + 12, 3).c_str(), regs ? 1 : 0);
}

void Teleport()
{
    const float d = g_script.teleportBy;
    g_characters.front()->shift += d;
    g_characters.front()->Place(g_stepT);
    g_props.front().shift += d;
    g_props.front().Place(g_step, g_stepT);
    for (Car* c = g_firstCar; c; c = c->trailer) {
        c->shift += d;
        c->Place(g_stepT);
    }
    for (Arrow& a : g_arrows)
        if (a.over == g_firstCar) a.Place(g_stepT);
    Record("bteleport step=%u by=%.9g", g_step, d);
}

void Reuse()
{
    Car* old = g_releaseCar;
    if (!old || !old->released) return;
    void* at = VirtualAlloc(old->object, sizeof(CarObject), MEM_COMMIT, PAGE_READWRITE);
    Record("breuse addr=%08X ok=%d", Addr(old->object), at == old->object ? 1 : 0);
    if (at != old->object) return;
    Circle path = old->path;
    path.cx += 3;
    Car& fresh = MakeCar(path, static_cast<CarObject*>(at));
    fresh.Place(g_stepT);
    memcpy(fresh.found, fresh.Transform(), sizeof fresh.found);
}

// What each object held when step `step` began and what the step left; step 0 is the objects
// as they were made.
void RecordStep(uint32_t step)
{
    if (Quiet()) return;
    for (auto& c : g_characters) {
        if (c->bad == Bad::Unreadable || c->ride == Ride::Filler) continue;
        c->Compute(g_scratch, c->count);
        Record("bstep n=%u id=%d %s", step, c->id, PoseFields(g_scratch, c->count).c_str());
    }
    for (const Prop& p : g_props)
        Record("bstep n=%u id=%d found=%s left=%s", step, p.id, Floats(p.found, 16).c_str(), Floats(p.object->transform, 16).c_str());
    for (const auto& c : g_cars) {
        if (c->released) continue;
        Record("bstep n=%u id=%d found=%s left=%s", step, c->id, Floats(c->found, 16).c_str(), Floats(c->Transform(), 16).c_str());
    }
    for (const Arrow& a : g_arrows)
        Record("bstep n=%u id=%d found=%s left=%s", step, a.id, Floats(a.found, 3).c_str(), Floats(a.mark->m + 12, 3).c_str());
}

}  // namespace

void BodiesOptions(int argc, char** argv)
{
    Script& s = g_script;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = (i + 1 < argc) ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--bodies")) {
            s.on = true;
        } else if (!strcmp(a, "--bad-objects")) {
            s.bad = true;
        } else if (!strcmp(a, "--arrow-slot-elsewhere")) {
            s.slotElsewhere = true;
        } else if (!strcmp(a, "--quiet-bodies")) {
            s.quiet = true;
        } else if (!strcmp(a, "--time-draws")) {
            s.timed = true;
        } else if (!strcmp(a, "--vehfx")) {
            s.vehfx = true;
        } else if (!strcmp(a, "--brakes") && i + 1 < argc) {
            s.brakes.clear();
            for (const char* p = argv[++i]; *p;) {
                const char* comma = strchr(p, ',');
                s.brakes.emplace_back(p, comma ? static_cast<size_t>(comma - p) : strlen(p));
                p = comma ? comma + 1 : p + strlen(p);
            }
        } else if (!strcmp(a, "--brake-camera") && i + 1 < argc) {
            s.brakeCamera = argv[++i];
        } else if (!strcmp(a, "--shadows")) {
            s.shadows = true;
        } else if (!strcmp(a, "--shadow-bad")) {
            s.shadowBad = true;
        } else if (!strcmp(a, "--shadow-turn") && next) {
            s.shadowTurnAt = static_cast<uint32_t>(atoi(next)), ++i;
        } else if (!strcmp(a, "--platform")) {
            s.on = true, s.ride = Ride::Lift, s.platformReady = true;
        } else if (!next) {
            continue;
        } else if (!strcmp(a, "--ride")) {
            s.on = true, ++i;
            s.ride = !strcmp(next, "floor") ? Ride::Floor : Ride::Lift;
        } else if (!strcmp(a, "--ride-frames")) {
            s.rideLeastFrames = atoi(next), ++i;
        } else if (!strcmp(a, "--ride-from-frame")) {
            s.rideFromFrame = atoi(next), ++i;
        } else if (!strcmp(a, "--ride-ms")) {
            char* end = nullptr;
            s.rideOnS = strtod(next, &end) / 1000.0;
            if (*end == ':') s.rideOffS = strtod(end + 1, nullptr) / 1000.0;
            ++i;
        } else if (!strcmp(a, "--platforms")) {
            s.platforms = atoi(next), ++i;
        } else if (!strcmp(a, "--objects")) {
            s.on = true, s.objects = atoi(next), ++i;
        } else if (!strcmp(a, "--kinds")) {
            s.kinds = next, ++i;
        } else if (!strcmp(a, "--joints")) {
            s.joints = atoi(next), ++i;
        } else if (!strcmp(a, "--trailers")) {
            s.trailers = atoi(next), ++i;
        } else if (!strcmp(a, "--draw-args")) {
            s.drawArgs = static_cast<uint32_t>(atoi(next)), ++i;
        } else if (!strcmp(a, "--joint-change")) {
            char* end = nullptr;
            s.jointChangeAt = static_cast<uint32_t>(strtoul(next, &end, 10));
            if (*end == ':') s.jointChangeTo = atoi(end + 1);
            ++i;
        } else if (!strcmp(a, "--teleport")) {
            char* end = nullptr;
            s.teleportAt = static_cast<int>(strtol(next, &end, 10));
            if (*end == ':') s.teleportBy = static_cast<float>(atof(end + 1));
            ++i;
        } else if (!strcmp(a, "--release-in-draw")) {
            s.releaseAt = atoi(next), ++i;
        } else if (!strcmp(a, "--reuse-at")) {
            s.reuseAt = atoi(next), ++i;
        } else if (!strcmp(a, "--host-writes")) {
            s.hostWritesAt = atoi(next), ++i;
        }
    }
    if (!s.on) return;
    host_draw_arg_bytes = 4 * s.drawArgs;
    standin_body_calls[0] = reinterpret_cast<void*>(&BodiesComputePose);
    standin_body_calls[1] = reinterpret_cast<void*>(&BodiesPropDrawn);
    standin_body_calls[2] = reinterpret_cast<void*>(&BodiesArrowDrawn);
    standin_body_calls[3] = reinterpret_cast<void*>(&BodiesCarDrawn);
    standin_body_calls[4] = reinterpret_cast<void*>(&BodiesGeometryUpdate);
    standin_body_calls[5] = reinterpret_cast<void*>(&BodiesShadowDrawn);
    if (s.slotElsewhere) {
        // Another mod got to the slot first; calls through it still reach the host's function.
        DWORD old = 0;
        VirtualProtect(&host_slot_AnimIconDSG_Display, 4, PAGE_READWRITE, &old);
        host_slot_AnimIconDSG_Display = Addr(standin_ArrowSlotDetour);
        VirtualProtect(&host_slot_AnimIconDSG_Display, 4, old, &old);
    }
    QueryPerformanceFrequency(&g_frequency);
}

void BodiesBeforeFrame(int frame)
{
    if (!g_script.on) return;
    if (!g_made) {
        g_made = true;
        if (g_script.objects) MakeObjects(g_script.objects);
        else if (g_script.ride != Ride::None) MakeRideObjects();
        else MakeDefaultObjects();
        PlaceAll(0, 0);
        for (Prop& p : g_props) {
            if (p.rest) p.Place(0, 0);
            memcpy(p.found, p.object->transform, sizeof p.found);
        }
        for (auto& c : g_cars) memcpy(c->found, c->Transform(), sizeof c->found);
        Record("bodies_made objects=%d draw_args=%u", g_nextId, g_script.drawArgs);
        MakeShadowsOnce();
        for (Shadow& sh : g_shadows) ComputeShadow(sh, 0, 0);
    }
    if (!g_script.objects && g_script.ride == Ride::None) BindCameraCar();
    if (frame == 1) {
        for (Arrow& a : g_arrows) memcpy(a.found, a.mark->m + 12, sizeof a.found);
        RecordStep(0);
    }
    if (frame == g_script.teleportAt) Teleport();
    if (frame == g_script.reuseAt) Reuse();
    if (g_rider.player && !g_rider.started && frame >= g_script.rideFromFrame) {
        g_rider.started = true;
        g_rider.startS = g_script.rideFromFrame > 0 ? g_stepT : 0;
    }
    QueryPerformanceCounter(&g_updateStart);
}

void BodiesBeforeStep()
{
    if (!g_made) return;
    for (Prop& p : g_props) memcpy(p.found, p.object->transform, sizeof p.found);
    for (auto& c : g_cars)
        if (!c->released) memcpy(c->found, c->Transform(), sizeof c->found);
    for (Arrow& a : g_arrows) memcpy(a.found, a.mark->m + 12, sizeof a.found);
}

void BodiesAfterStep(uint32_t step, uint64_t simulatedMs)
{
    if (!g_made) return;
    g_step = step;
    g_stepT = static_cast<double>(simulatedMs) / 1000.0;
    PlaceAll(step, g_stepT);
    StepGeometry(simulatedMs);
    for (Shadow& sh : g_shadows) ComputeShadow(sh, step, g_stepT);
    if (!Quiet()) Record("bclock n=%u sim_ms=%llu", step, static_cast<unsigned long long>(simulatedMs));
    for (auto& c : g_characters) {
        if (c->draw != Draw::Platform) continue;
        uint32_t r[4];
        host_UpdatePlatformPose(&c->engine, r);
        const bool regs = ResultsAsLeft(r, c->engine.pose);
        if (!Quiet() && c->ride != Ride::Filler) Record("bplatform n=%u id=%d regs=%d", step, c->id, regs ? 1 : 0);
    }
    RecordStep(step);
}

void BodiesBeforeUpdate()
{
    QueryPerformanceCounter(&g_updateCall);
}

void BodiesStepDone()
{
    QueryPerformanceCounter(&g_stepDone);
}

void BodiesDraw(int frame)
{
    if (!g_made) return;
    LARGE_INTEGER drawStart, drawEnd;
    QueryPerformanceCounter(&drawStart);
    g_drawFrame = frame;
    if (!g_frequency.QuadPart) QueryPerformanceFrequency(&g_frequency);
    const LONGLONG since = g_stepDone.QuadPart > g_updateCall.QuadPart ? g_stepDone.QuadPart : g_updateCall.QuadPart;
    const double afterUs = static_cast<double>(drawStart.QuadPart - since) * 1e6 / static_cast<double>(g_frequency.QuadPart);
    if (!Quiet()) Record("bframe f=%d t_ms=%.4f after_us=%.1f", frame, NowMs(), afterUs);
    for (Arrow& a : g_arrows)
        if (a.beforeCars) DrawArrow(a);
    for (auto& c : g_characters) {
        if (c->draw == Draw::Platform) continue;
        if (c.get() == g_rider.player) RecordRide(frame);
        DrawCharacter(*c, frame);
        // The DLL reads its clock inside the draw: between the two times.
        if (c.get() == g_rider.player) Record("bride_after f=%d t_ms=%.4f", frame, NowMs());
    }
    for (Prop& p : g_props)
        if (frame % p.drawEvery == 0) DrawProp(p);
    for (auto& c : g_cars)
        if (!c->isTrailer && !c->released) DrawCar(*c);
    for (Arrow& a : g_arrows)
        if (!a.beforeCars) DrawArrow(a);
    DrawShadows(frame);
    QueryPerformanceCounter(&drawEnd);
    if (g_script.timed && frame > 10) {
        g_updateUs += static_cast<double>(drawStart.QuadPart - g_updateStart.QuadPart) * 1e6 / static_cast<double>(g_frequency.QuadPart);
        g_drawUs += static_cast<double>(drawEnd.QuadPart - drawStart.QuadPart) * 1e6 / static_cast<double>(g_frequency.QuadPart);
        g_timedFrames += 1;
    }
    if (frame == g_script.hostWritesAt) {
        for (Car* c : {g_firstCar, g_cameraCar}) {
            if (!c) continue;
            c->Transform()[13] += 1.0f;
            Record("bhostwrite f=%d id=%d m=%s", frame, c->id, Floats(c->Transform(), 16).c_str());
        }
    }
}

void BodiesEnd()
{
    if (!g_made) return;
    if (g_script.timed)
        Record("btime frames=%d update_us=%.1f draw_us=%.1f objects=%d", g_timedFrames, g_updateUs, g_drawUs, g_nextId);
    Record("bodies_end draws=%lu regs_off=%lu", g_draws, g_regsOff);
}
