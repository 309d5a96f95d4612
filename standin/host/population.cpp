// The stand-in's traffic and pedestrians. The GameFlow (0x6C9014) is at the front end from the
// start and goes into a level and back on a timeline; each level load builds, through host code
// (image.S), the world-physics object's collision areas, sim::CollisionManager (once), the
// CharacterManager with the player, the level manager, the TrafficManager with its pool of
// vehicles and the PedestrianManager with its pool, whose script then adds the level's
// pedestrian models and traffic models. Every world step runs both managers' updates: cars go on
// the road and leave it after 5 s out of sight, pedestrians step out and go after a while, and
// each frame the record says how many are out. The host objects live above the host's image in
// zeroed memory of the host's allocator, as the game's heap would have them.
// Options:
//   --flow F:STATE[,F:STATE]  before frame F the GameFlow goes to STATE: level or front
//   --flow-wait F:SIGNAL  before frame F's flow change, wait until SIGNAL is seen (as --wait
//                         reads it: jump:ADDR, log:TEXT, logs:N:TEXT), at most
//                         --wait-deadline-ms; repeatable. On --virtual-clock the wait's real
//                         time passes on that clock too, as a loading screen's does
//   --flow-on SIGNAL>STATE  once SIGNAL is seen (as --wait reads it, and ambient:N of main.cpp),
//                         the GameFlow goes to STATE (level or front) before the next frame,
//                         without holding the frames back; repeatable, each after the one
//                         before it, one a frame
//   --mission F-G         a mission runs from frame F to frame G (the level manager's IsFreeRoam)
//   --script-traffic F:N  before frame F the level's script calls SetMaxTraffic(N)
//   --placed N            N characters the game placed itself stand near the player
//   --collision-early     sim::CollisionManager is built before the video library loads
//   --alter ADDR          the host code or constant at the hex address ADDR is another build's,
//                         doing the same (an instruction one byte earlier, after the nop before
//                         it, or an equivalent encoding); repeatable
//   --clobber ROW@MS      another mod: MS ms into the first level a thread of its own rewrites
//                         the operand of the pool and cap site ROW (0..12) for a pool of 20
//   --lock-file F:NAME    from frame F on another program holds NAME (in the game folder) open
//                         for reading and lets nobody write it
//   --spawn-from F        the update's spawn part offers no point before frame F
//   --candidates N        the spawn part offers N points each update (default 3)
//   --spawn-record        a "cand" line for every point offered and a "fade" line after every
//                         frame
//   --map-pool N          the host is a map mod's build: every pool bound and the pool's
//                         allocation are for N slots before the video library loads (the cap
//                         stays 5)
//   --poke ADDR:BYTE      another build: the host byte at the hex address ADDR is BYTE (hex)
//   --map-at ADDR         memory is committed (read and write, zeros) at the hex address ADDR, as
//                         another build's data there would be ("mapped_at")
//                         before the video library loads; repeatable
//   --ped-level L         the level's script builds one pedestrian group per zone from the
//                         authored casts of level L (1..7) instead of the one group of walkers
//   --ped-zone F:Z        before frame F the player walks into zone Z (SwitchModelGroup);
//                         repeatable
//   --resident-cap        the host keeps its resident table (+0x236C) and at most 4 models on the
//                         street at once (MakeResident refuses a fifth); without it the table
//                         stays empty and every model may go out
//   --missed-site         a build with one more host instruction that stores the registered
//                         count through the object (+0x71C), every frame in a level
//   --clobber-pedlift MS  another mod: MS ms into the first level it rewrites the group array
//                         base of the manager's constructor (0x502DA5) with its own bytes
//   --load-slots N[:A,B]  N of the 40 character-load slots hold models streamed in before the
//                         level's pedestrians, the models A, B first (loaded), then others
//   --ped-loader-busy F:N  the LoadingManager is loading from frame F for N frames
//   --traffic-group G[,G]  the traffic group each level load's script builds (the last one for
//                         the loads after): 1..7 a level's four, as the game's levels have
//                         them; "empty" none (a map mod's level); 0, and by default, four models
//                         no level has (car_a..car_d)
//   --traffic-models A,B  the level's script builds its traffic group of these models (in place of
//                         --traffic-group's)
//   --missing A,B         the model files of these models cannot be loaded
//   --central R:M[@X:Z:H][,R:M...]  VehicleCentral's active list holds these cars: R player
//                         (type 0, driving mode 0), mission (type 1, mode 2) or traffic (type 2,
//                         mode 1), M the model, standing at X, 0, Z heading H degrees (forward
//                         (sin H, 0, cos H), right (cos H, 0, -sin H)); at the origin heading 0
//                         without the @ part
//   --pull-over F:I       before frame F a mission script tells the car in VehicleCentral's
//                         entry I to pull over: its driving mode becomes 0; repeatable
//   --traffic-drive V     the traffic cars on the road drive on along their forward row at V
//                         m/s of simulated time
//   --ambient MODE        the host's ambient-character handlers (0x453AC0, 0x453CE0): load:F the
//                         character placed streams in F frames after the call; late: it streams
//                         in at the first frame after veltra.log says the watch gave up on it
//                         ("[ambient] FAILED"); never: it does not; fault: AddAmbientCharacter
//                         faults (a write through a null pointer)
//   --town-level L[,L]    the n-th level built is level L (1..7; the last one for the builds
//                         after): the level manager's index (+956) holds L - 1 and, once the
//                         managers are built, the level's set-up asks for its first zone file
//                         art\lLz1 through the RenderManager, as the host's level load does (the
//                         level of level.cpp must have started: --level-at)
//   --colour-picks F:N    before frame F the main thread and a thread of its own each pick N
//                         traffic body colours through SetTrafficBodyColour (0x4E3180): pick k is
//                         swatch (7 k) mod 25's colour, every ninth (k mod 9 = 8) one of no swatch
//   --car-record          a "road" line after every frame: the models of the cars on the road
//   --drivers             the host seats drivers: VehicleCentral is built, each pool car built
//                         gets the host's generic driver through SetupDriver (0x4DBD40) as the
//                         host's own code calls it, every SetupDriver call is a "setup_driver"
//                         line and every frame a "drivers" line
//   --unloadable A,B      SetupDriver cannot load these characters ("all": any named one)
//   --suppress L:A+B      on level load L VehicleCentral's suppress list holds these names'
//                         hashes; repeatable
//   --on-foot NAME:X:Z    a character of that name stands on foot at X, Z of every level;
//                         repeatable
//   --setupdriver-mod     another mod went in front of SetupDriver before the video library
//                         loads: a jump to its own copy of the first 8 bytes, which jumps back
//   --town L[@F]          the pedestrians walk level L's pavements of the game folder's
//                         veltra_ped_paths.txt (from frame F on; none step out before): each
//                         steps out at a point on a path near the player, between the host's
//                         nearest spawn distance and that plus its band, with that path's key
//                         (0x10000 + its index)
//   --mission-object F-G:NAME[@116]  from frame F to frame G the level manager's current mission
//                         (its virtual slot 2) is an object whose name is the text at +120 (with
//                         @116: at +116 only, +120 holding no name)
//   --placed-as F-G:NAME:ROLE  from frame F to frame G a character of that name the game placed
//                         itself stands near the player in that role (1 driving, 3 on foot);
//                         repeatable
// The level's script builds its traffic group through the host's commands (create-group,
// add-model, CloseTrafficGroup), then InitRandomVehicle gives every pool slot its model in slot
// order; a car going on the road keeps its slot's model.
// The spawn part (image.S) offers its points on a sphere ahead of the player, each at its own
// angle round the sphere's centre, and every car gets its alpha from its distance.
// Record lines: "flow", "level_built", "pop" after every frame in a level, "level_end",
// "cand" (the point, the player and the way he looks as the host placed the sphere, the player
// and the camera at the frame's start, the cap compared, the count,
// the radii read, whether a car went there, whether the registers, the flags and the stack came
// through the test as they went in), "plant" (the slot, the point, the time before the slot was
// asked for, the slot's model), "p3d", "ctg", "atm" and "close" (each traffic script command and
// its arguments), "pick" (each pool slot's model as InitRandomVehicle gave it, and whether the
// registers came through its two sites as the host's code needs them), "road", "fade" (the time after the frame's last update and each car's alpha), "map_pool",
// "central" (each car VehicleCentral's list holds: its entry, type, driving mode, model, place and
// heading), "pull_over" (a car told to pull over), "colour_pick" (each traffic body colour
// picked: the thread, the colour, its swatch, 25 for none, the object, whether the function's
// two loads found the object's method slot), "colour_picks" (both threads done), "ambient_call"
// (each call of an ambient handler: its arguments, whether AddAmbientCharacter read the
// PedestrianManager), "ambient_loaded" (the placed character's model streamed in),
// "pop_sites" (stage=start before the video library loads, stage=flow at each flow change,
// stage=end) with the bytes of every traffic and pedestrian site, "alter", "clobber", "wait";
// "pmodels" (the model table whenever it changed: the host's clock as the frame began and as
// it ended, the counter in force, mCurrGroupID, the resident count, the load slots in use, each
// slot free:name:maximum:count), "ped_loader" (the loader busy and idle again), "ped_out" (the model each pedestrian
// wears, with --town the path he stepped out on and the point), "ped_gone" (with --town: a
// pedestrian left, his model and path), "pgroup" (each group closed), "pswitch" (each zone switch: the group copy's count in
// force), "pvacated" (at the level's end: how many of the bytes past mModels up to
// mCurrGroupID hold A5, and the first that does not), "punreg_all" (after UnregisterAllModels
// over a table the stand-in filled: how many of the slots in force it left free, nameless, with
// no maximum and nobody wearing them, and the counter in force).
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_TrafficManager_ctor[], host_TrafficManager_Update[], host_TrafficManager_ClearPool[];
extern "C" uint8_t host_SetMaxTraffic[], host_GetFreeTrafficVehicle_epilogue[];
extern "C" uint8_t host_PedestrianManager_ctor[], host_PedestrianManager_Setup[], host_PedestrianManager_Update[];
extern "C" uint8_t host_PedestrianManager_Teardown[], host_Peds_Release[], host_Peds_CountWearing[], host_AddPed[];
extern "C" uint8_t host_Peds_NoteActive[];
extern "C" uint8_t host_ClosePedGroup[], host_PedMgr_SwitchModelGroup[], host_PedMgr_UnregisterAllModels[];
extern "C" uint8_t host_WPM_InitAreas[], host_CollisionManager_ctor[];
extern "C" uint32_t host_vt_Character[], host_vt_LevelManager[], host_vt_Vehicle[];
extern "C" uint32_t host_PedestrianManager, host_TrafficManager, host_CharacterManager, host_LevelManager;
extern "C" uint32_t host_GameFlow, host_CollisionManager, host_PedGroupContext, host_LoadingManager;
extern "C" float host_PedSpawnDistances[5], host_PedSpacings[3];
extern "C" void* standin_population_calls[22];
extern "C" int32_t standin_spawn_candidates;
extern "C" uint16_t standin_spawn_fpu;
extern "C" uint32_t standin_spawn_seen_plant[12], standin_spawn_seen_skip[12];
extern "C" uint32_t standin_pick_seen_a[12], standin_pick_seen_b[12], standin_pick_seen_c[12], standin_pick_seen_d[12];
extern "C" uint8_t host_InitRandomVehicle[], host_LoadP3dFile[], host_CreateTrafficGroup[], host_AddTrafficModel[];
extern "C" uint8_t host_CloseTrafficGroup[], host_rand_thunk[], host_InitRandomVehicle_rand[];
extern "C" uint32_t host_VehicleCentral;
extern "C" uint32_t standin_current_mission;
extern "C" uint32_t host_ColourSwatches[75];
extern "C" uint8_t host_SetTrafficBodyColour[];

namespace {

// ---- the host's layouts, as far as the stand-in uses them
struct TrafficModelRecord {
    int32_t live;
    char name[64];
    uint32_t unused;
    int32_t max;
};
static_assert(sizeof(TrafficModelRecord) == 76);

struct TrafficSlot {
    uint32_t model;     // +0 the model record
    uint8_t unused0[16];
    uint32_t vehicle;   // +20
    uint32_t unused1;
    uint8_t active;     // +28
    uint8_t unused2[3];
    uint32_t sameModel;  // +32
    uint32_t unused3;
};
static_assert(sizeof(TrafficSlot) == 40);

struct TrafficManager {
    uint32_t vtable;
    uint32_t unused0[2];
    int32_t maxTraffic;   // +12
    int32_t numTraffic;   // +16
    TrafficSlot* pool;    // +20
    int32_t slotsWithCar; // +24
    uint32_t activeMask;  // +28
    uint8_t unused1[104 - 32];
    TrafficModelRecord group0[5];  // +104
    int32_t group0Count;           // +484
    uint8_t unused2[3952 - 488];
    int32_t hornAnswers;  // +3952 the honk-backs queued
    uint8_t unused3[0x1000 - 3956];
};
static_assert(offsetof(TrafficManager, group0) == 104 && offsetof(TrafficManager, group0Count) == 484);

// A traffic car is the host.h Vehicle; its drawable's alpha is at +332.
constexpr uint32_t kDrawableAlpha = 332;

// The spawn part's frame (image.S), from its stack pointer up.
struct SpawnFrame {
    float player[3];   // +00
    float look[2];     // +0C
    float right[2];    // +14
    int32_t onFoot;    // +1C
    float centre[2];   // +20
    float inner;       // +28 as read
    float farReach;    // +2C as read
    float second;      // +30 as read
    float cosA, sinA;  // +34
    uint32_t slot;     // +3C the slot planted
    float point[3];    // +40
    int32_t taken;     // +4C
    uint32_t manager;  // +50
    int32_t cap;       // +54 what the count is compared with
    uint32_t pointPtr; // +58
    uint32_t unused;
    uint32_t saved[4];  // +60 edi, esi, ebx, ebp
    uint32_t ret;
    int32_t left;  // +74 the points left
};
static_assert(offsetof(SpawnFrame, pointPtr) == 0x58 && offsetof(SpawnFrame, left) == 0x74);

struct PedModel {
    uint8_t free;  // 1: an empty slot
    char name[64];
    uint8_t unused[3];
    int32_t max;    // +0x44
    int32_t count;  // +0x48
};
static_assert(sizeof(PedModel) == 76);

struct PoolRecord {
    uint32_t pedestrian;  // +0
    uint32_t clockMs;     // +4
    char model[64];       // +8
    uint32_t unused;
};
static_assert(sizeof(PoolRecord) == 76);

struct ListEntry {
    uint32_t record;  // 0: free
    uint32_t next;    // above 19: the end
    uint32_t unused;
};

struct GroupEntry {
    char name[64];
    uint32_t zero;
    int32_t max;
};
struct PedGroup {
    int32_t count;
    GroupEntry models[10];
};
static_assert(sizeof(PedGroup) == 724);

struct PedestrianManager {
    uint8_t unused0[0xF4];
    int32_t freeCount;  // +0xF4
    uint8_t unused1[0x104 - 0xF8];
    ListEntry active[20];  // +0x104
    int32_t activeCount;   // +0x1F4
    uint32_t firstActive;  // +0x1F8
    uint8_t unused2[0x20C - 0x1FC];
    PoolRecord pool[7];  // +0x20C
    uint8_t unused3[0x424 - 0x420];
    PedModel models[10];  // +0x424
    int32_t registered;   // +0x71C
    PedGroup groups[10];  // +0x720
    uint8_t unused4[0x2400 - 0x2368];
};
static_assert(offsetof(PedestrianManager, active) == 0x104 && offsetof(PedestrianManager, activeCount) == 0x1F4);
static_assert(offsetof(PedestrianManager, pool) == 0x20C && offsetof(PedestrianManager, models) == 0x424);
static_assert(offsetof(PedestrianManager, registered) == 0x71C && offsetof(PedestrianManager, groups) == 0x720);

struct Pedestrian {
    uint32_t vtable;
    uint8_t active;  // +4
    uint8_t unused0[3];
    uint32_t character;  // +8
    uint32_t unused1;
    uint32_t ageMs;      // +0x10
    int32_t pace;        // +0x14
    int32_t roll;        // +0x18
    uint8_t walkFlag;    // +0x1C
    uint8_t unused2[3];
    uint32_t lifeMs;     // +0x20
    uint8_t unused3[0x228 - 0x24];
    uint32_t pathKey;    // +0x228
    uint32_t listIndex;  // +0x22C
    uint32_t record;     // +0x230
    uint8_t unused4[0x240 - 0x234];
};
static_assert(offsetof(Pedestrian, pathKey) == 0x228 && offsetof(Pedestrian, record) == 0x230);

struct Path {
    uint8_t unused[0x40];
    uint32_t key;  // +0x40
};

struct WaypointController {
    uint8_t unused0[0x0C];
    uint32_t words[8];  // +0x0C..+0x28 (+0x18 the off-path byte)
    uint8_t unused1[0x58 - 0x2C];
    float waypoints[32][3];  // +0x58
    int32_t count;           // +0x1D8
    int32_t index;           // +0x1DC
};
static_assert(offsetof(WaypointController, waypoints) == 0x58 && offsetof(WaypointController, count) == 0x1D8);

struct Character {
    uint32_t vtable;
    uint8_t unused0[0x64 - 4];
    float position[3];  // +0x64, read by method 16
    uint8_t unused1[0x100 - 0x70];
    WaypointController* controller;  // +0x100
    uint8_t unused2[0x3AC - 0x104];
    int32_t role;  // +0x3AC
    int32_t area;  // +0x3B0 the collision area it holds
    uint8_t unused3[0x400 - 0x3B4];
};
static_assert(offsetof(Character, position) == 0x64 && offsetof(Character, role) == 0x3AC);

struct LoadSlot {
    uint32_t hash;
    uint8_t unused0[12];
    uint32_t state;  // +16: 4 loaded
    uint8_t unused1[12];
};
struct CharacterManager {
    uint8_t unused0[0xC0];
    uint32_t characters[64];  // +0xC0
    char names[64][64];       // +0x1C0
    uint8_t unused1[0x5200 - 0x11C0];
    LoadSlot loadSlots[40];  // +0x5200
};
static_assert(offsetof(CharacterManager, names) == 0x1C0 && offsetof(CharacterManager, loadSlots) == 0x5200);

struct LevelManager {
    uint32_t vtable;
    uint8_t unused0[12];
    uint8_t inMission;  // +0x10
    uint8_t unused1[956 - 0x11];
    int32_t level;  // +956
};
static_assert(offsetof(LevelManager, level) == 956);

struct GameFlow {
    uint32_t vtable;
    uint32_t unused;
    int32_t state;  // +8: the current context: 2 the front end, 8 a level loading, 9 and 10 a level
    int32_t next;   // +0xC: the context the next switch goes to
    uint32_t unused2[4];
    uint32_t contexts[12];  // +0x20: each context's object (loading.cpp)
};
static_assert(offsetof(GameFlow, contexts) == 0x20);
constexpr int32_t kFrontEnd = 2;
constexpr int32_t kInLevel = 9;
bool IsLevelContext(int32_t context)
{
    return context == 9 || context == 10;
}

struct GroupContext {
    uint32_t unused;
    PedGroup* group;  // +4
    int32_t id;       // +8
    int32_t closed;   // +12
};

// ---- the host's heap: zeroed memory above the image, never given back
struct Arena {
    uint8_t* base = nullptr;
    size_t used = 0, size = 0;
};
Arena g_arena;

void* __cdecl HostAlloc(uint32_t bytes)
{
    if (!g_arena.base) {
        g_arena.size = 64u << 20;
        g_arena.base = static_cast<uint8_t*>(VirtualAlloc(nullptr, g_arena.size, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN,
                                                          PAGE_READWRITE));
    }
    const size_t take = (static_cast<size_t>(bytes) + 15) & ~size_t{15};
    if (!g_arena.base || g_arena.used + take > g_arena.size) return nullptr;
    void* p = g_arena.base + g_arena.used;
    g_arena.used += take;
    return p;
}

template <class T>
T* New()
{
    return static_cast<T*>(HostAlloc(sizeof(T)));
}

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

// A host address in this image: the same place relative to the image wherever it was built.
uint32_t At(uint32_t hostAddress)
{
    return hostAddress - 0x400000u + Addr(GetModuleHandleA(nullptr));
}

// ---- calls into host code
uint32_t ThisCall(const void* fn, uint32_t self)
{
    uint32_t r;
    __asm__ volatile("call *%[fn]" : "=a"(r), "+c"(self) : [fn] "r"(fn) : "edx", "memory", "cc");
    return r;
}

uint32_t ThisCall1(const void* fn, uint32_t self, uint32_t a)
{
    uint32_t r;
    __asm__ volatile("push %[a]\n\tcall *%[fn]" : "=a"(r), "+c"(self) : [fn] "r"(fn), [a] "r"(a) : "edx", "memory", "cc");
    return r;
}

void CallAddPed(const char* name, int32_t count)
{
    reinterpret_cast<void(__cdecl*)(const char*, int32_t)>(host_AddPed)(name, count);
}

// Host functions that take their object in EAX.
void CallSwitchModelGroup(uint32_t manager, int32_t group)
{
    __asm__ volatile("push %[g]\n\tcall *%[fn]"
                     : "+a"(manager)
                     : [fn] "r"(host_PedMgr_SwitchModelGroup), [g] "r"(group)
                     : "ecx", "edx", "memory", "cc");
}
void CallUnregisterAllModels(uint32_t manager)
{
    __asm__ volatile("call *%[fn]" : "+a"(manager) : [fn] "r"(host_PedMgr_UnregisterAllModels) : "ecx", "edx", "memory", "cc");
}

// The model table as the host's code stands now: its walks' bound (FindModelIndex's operand),
// the registered counter (the object's, or the one RegisterModel's load names) and the group
// array (the object's, or the one the constructor's base names).
int ModelSlots()
{
    return *reinterpret_cast<const uint8_t*>(0x5038C7);
}
int32_t* RegisteredCounter(PedestrianManager* m)
{
    const auto* load = reinterpret_cast<const uint8_t*>(0x503672);
    if (load[0] == 0xA1) {
        uint32_t at;
        memcpy(&at, load + 1, 4);
        return reinterpret_cast<int32_t*>(at);
    }
    return &m->registered;
}
PedGroup* GroupsInForce(PedestrianManager* m)
{
    const auto* base = reinterpret_cast<const uint8_t*>(0x502DA5);
    if (base[0] == 0xBF) {
        uint32_t at;
        memcpy(&at, base + 1, 4);
        return reinterpret_cast<PedGroup*>(at);
    }
    return m->groups;
}

// ---- the scenario
struct FlowChange {
    int frame;
    int32_t state;
};
struct FlowWait {
    int frame;
    std::string signal;
};
struct ScriptCall {
    int frame;
    int32_t count;
};

struct Script {
    std::vector<FlowChange> flow;
    std::vector<FlowWait> waits;
    int missionFrom = 0, missionTo = 0;
    std::vector<ScriptCall> scriptTraffic;
    int placed = 0;
    bool collisionEarly = false;
    std::vector<uint32_t> alters;
    std::vector<std::pair<uint32_t, uint8_t>> pokes;
    std::vector<uint32_t> mapAt;
    int clobberRow = -1;
    unsigned clobberMs = 0;
    int lockFrame = 0;
    std::string lockFile;
    int spawnFrom = 0;
    bool spawnRecord = false;
    int mapPool = 0;
    int pedLevel = 0;
    std::vector<ScriptCall> pedZones;
    bool missedSite = false;
    bool residentCap = false;
    int clobberPedLiftMs = -1;
    int loadSlotsFilled = 0;               // --load-slots N[:A,B]
    std::vector<std::string> loadedModels;  // the models among them
    int pedLoaderFrom = -1, pedLoaderFrames = 0;
    std::vector<int> trafficGroups;  // per level load, the last for the rest: 1..7, -1 empty, 0 car_a..car_d
    std::vector<std::string> missing;
    std::vector<std::pair<int32_t, std::string>> central;
    struct CentralPlace {
        float x, z, heading;
    };
    std::vector<CentralPlace> centralAt;
    std::vector<ScriptCall> pullOvers;  // frame, entry
    int colourFrame = -1, colourPicks = 0;
    std::string ambientMode;  // load, late, never, fault
    int ambientLoadFrames = 0;
    std::vector<int> townLevels;
    std::vector<std::string> trafficModels;
    std::vector<std::pair<std::string, int32_t>> flowOn;  // signal, state
    float trafficDrive = 0;
    bool carRecord = false;
    bool drivers = false;
    bool setupDriverMod = false;
    std::vector<std::string> unloadable;
    std::vector<std::pair<int, std::vector<std::string>>> suppress;  // level load, names
    struct OnFoot {
        std::string name;
        float x, z;
    };
    std::vector<OnFoot> onFoot;
    int town = 0, townFrom = 0;  // --town L[@F]
    int missionObjectFrom = -1, missionObjectTo = -1;
    std::string missionObjectName;
    bool missionObjectAlt = false;
    struct PlacedAs {
        int from, to;
        std::string name;
        int32_t role;
    };
    std::vector<PlacedAs> placedAs;
};
Script g_script;

// The town's pavements (--town): the level's paths as the game folder's table has them.
struct TownPath {
    int index;
    std::vector<std::pair<float, float>> points;
};
std::vector<TownPath> g_town;

void ReadTown(int level)
{
    g_town.clear();
    FILE* f = fopen((GameFolder() + "veltra_ped_paths.txt").c_str(), "r");
    if (!f) {
        Record("town level=%d paths=0 file=missing", level);
        return;
    }
    char line[8192];
    while (fgets(line, sizeof line, f)) {
        int lv = 0, index = 0, used = 0;
        if (sscanf(line, "path %d %d%n", &lv, &index, &used) != 2 || lv != level) continue;
        TownPath path{index, {}};
        for (const char* p = line + used;;) {
            float x = 0, z = 0;
            int area = 0, n = 0;
            if (sscanf(p, " %f,%f,%d%n", &x, &z, &area, &n) != 3) break;
            path.points.push_back({x, z});
            p += n;
        }
        g_town.push_back(path);
    }
    fclose(f);
    Record("town level=%d paths=%d", level, static_cast<int>(g_town.size()));
}


// The pool and cap sites, as another mod finds them: the operand's place, width and kind.
struct CapSite {
    uint32_t address;
    uint8_t offset, width, kind;
};
const CapSite kCapSites[13] = {
    {0x4FFB68, 2, 4, 0}, {0x4FFBDA, 1, 4, 0}, {0x4FFC42, 2, 4, 0}, {0x50063C, 1, 4, 0}, {0x500759, 2, 4, 0},
    {0x500856, 2, 4, 0}, {0x5009FF, 2, 4, 0}, {0x500F82, 2, 4, 0}, {0x5012AE, 2, 1, 1}, {0x500BF0, 1, 4, 2},
    {0x500C16, 1, 1, 1}, {0x500C1E, 2, 4, 1}, {0x500C40, 3, 4, 3},
};

// The sites the record shows, each with its length.
struct Site {
    const char* name;
    uint32_t address;
    uint32_t length;
};
const Site kSites[] = {
    {"t0", 0x4FFB68, 6},      {"t1", 0x4FFBDA, 5},     {"t2", 0x4FFC42, 6},     {"t3", 0x50063C, 5},
    {"t4", 0x500759, 6},      {"t5", 0x500856, 6},     {"t6", 0x5009FF, 6},     {"t7", 0x500F82, 6},
    {"t8", 0x5012AE, 3},      {"t9", 0x500BF0, 5},     {"t10", 0x500C16, 2},    {"t11", 0x500C1E, 6},
    {"t12", 0x500C40, 7},     {"getfree", 0x501200, 5}, {"setmax", 0x500B10, 5}, {"captest", 0x500EA0, 2},
    {"unseen", 0x4FFC2C, 7},  {"p0", 0x502D60, 6},     {"p1", 0x502D66, 5},     {"p2", 0x502E5D, 6},
    {"p3", 0x502E63, 5},      {"p4", 0x5026EC, 6},     {"p5", 0x5027A2, 3},     {"p6", 0x502F17, 6},
    {"p7", 0x502F1D, 5},      {"p8", 0x502491, 7},     {"p9", 0x5024B0, 6},     {"p10", 0x5039A2, 6},
    {"p11", 0x5039B7, 3},     {"p12", 0x504020, 6},    {"p13", 0x504026, 8},    {"setup", 0x502650, 3},
    {"addped", 0x453EF2, 6},  {"picker", 0x5034E0, 7}, {"commit", 0x50336E, 10}, {"apframe", 0x503070, 18},
    {"apcall", 0x5031FD, 7},  {"pace0", 0x502380, 5},  {"pace1", 0x502386, 5},  {"pace2", 0x502391, 3},
    {"pace3", 0x5023A3, 3},   {"pace4", 0x5023A8, 3},  {"coll0", 0x519412, 10}, {"coll1", 0x51941C, 5},
    {"coll2", 0x51942C, 10},  {"band", 0x4DC9FE, 33},  {"dist", 0x604A18, 20},  {"spacing", 0x6078B0, 12},
    {"r0", 0x4FFDA8, 6},      {"r1", 0x4FFDB2, 6},     {"r2", 0x4FFDC0, 6},     {"rfar", 0x4FFE23, 5},
    {"rsecond", 0x4FFE82, 5}, {"onfoot", 0x500024, 8}, {"gate", 0x500029, 9},   {"skip", 0x5004AA, 4},
    {"fade0", 0x5013F5, 5},   {"fade1", 0x501415, 5},  {"alpha", 0x4E322B, 5},  {"cells", 0x604A60, 20},
    // the PedestrianManager's model table and groups
    {"pl0", 0x5024E6, 6},     {"pl1", 0x502D8B, 5},    {"pl2", 0x502D9F, 6},    {"pl3", 0x502DA5, 6},
    {"pl4", 0x503586, 7},     {"pl5", 0x503672, 6},    {"pl6", 0x50367B, 6},    {"pl7", 0x5036A0, 6},
    {"pl8", 0x5036C2, 6},     {"pl9", 0x503244, 5},    {"pl10", 0x503581, 3},   {"pl11", 0x50359F, 3},
    {"pl12", 0x5037F9, 5},    {"pl13", 0x503862, 3},   {"pl14", 0x5038C5, 3},   {"pl15", 0x503812, 19},
    {"pl16", 0x503825, 11},   {"pl17", 0x5038F8, 7},   {"pl18", 0x50390E, 7},   {"pl19", 0x50396D, 7},
    {"unreg", 0x5036E0, 251}, {"closeped", 0x453F60, 5}, {"switchgrp", 0x5037E0, 5}, {"rescap", 0x503FB1, 2},
    {"addpedcap", 0x453EC8, 3},
    {"closegroup", 0x454420, 13}, {"atm", 0x454370, 1}, {"ctg", 0x454340, 1}, {"lp3", 0x4531B0, 1},
    {"groupcount", 0x500E6B, 7}, {"randcall", 0x500E72, 5}, {"pick", 0x500E97, 6},
    {"follow", 0x40FFCA, 57}, {"cases", 0x410084, 8}, {"letgo", 0x41064A, 15}, {"nway", 0x4C0652, 34},
    {"vcpush", 0x4DAF23, 26}, {"vcpop", 0x4DBB77, 7}, {"sndpos", 0x4D6950, 5}, {"sndvel", 0x4D6980, 9},
    {"wheel", 0x4E7799, 6}, {"switchtask", 0x5732E0, 11}, {"setupdriver", 0x4DBD40, 8}, {"sndctor", 0x4D62C0, 8},
    {"trigger", 0x432AD0, 6},
    // the MovingSoundManager's walks over its players, its two array helper calls, the pops after Bind
    {"snd0", 0x4D5C82, 8}, {"snd1", 0x4D5D27, 9}, {"snd2", 0x4D5D3C, 3}, {"snd3", 0x4D5D45, 11}, {"snd4", 0x4D5DA1, 11},
    {"snd5", 0x4D5E52, 10}, {"snd6", 0x4D5E85, 17}, {"snd7", 0x4D5EAA, 3}, {"snd8", 0x4D5EC2, 3}, {"snd9", 0x4D5EB1, 12},
    {"snd10", 0x4D6058, 11}, {"sndbuild", 0x4D5911, 7}, {"snddestroy", 0x4D5A1D, 5}, {"sndpops", 0x4D5EFB, 2},
    // the traffic colour update's brake-light read, SetTrafficBodyColour's head
    {"brakelight", 0x4E0389, 16}, {"bodycolour", 0x4E3180, 8},
};

// The sites another build has one byte earlier, after the nop before them: their length and
// where a relative call inside them is (-1 none).
struct ShiftSite {
    uint32_t address;
    uint32_t length;
    int relAt;
};
const ShiftSite kShiftSites[] = {
    {0x4FFB68, 6, -1}, {0x4FFBDA, 5, -1}, {0x4FFC42, 6, -1}, {0x50063C, 5, -1}, {0x500759, 6, -1}, {0x500856, 6, -1},
    {0x5009FF, 6, -1}, {0x500F82, 6, -1}, {0x5012AE, 3, -1}, {0x500BF0, 5, -1}, {0x500C16, 2, -1}, {0x500C1E, 6, -1},
    {0x500C40, 7, -1}, {0x4FFC2C, 7, -1}, {0x500E6B, 7, -1}, {0x500E97, 4, -1}, {0x502380, 5, 0},  {0x502391, 3, -1},
    {0x5023A3, 3, -1}, {0x502491, 7, -1}, {0x5024B0, 6, -1}, {0x5026EC, 6, -1}, {0x5027A2, 3, -1}, {0x502D60, 6, -1},
    {0x502E5D, 6, -1}, {0x502F17, 6, -1}, {0x5031FD, 7, 2},  {0x50336E, 10, -1}, {0x5039A2, 6, -1}, {0x5039B7, 3, -1},
    {0x504020, 6, -1}, {0x453EF2, 6, -1}, {0x453EC8, 3, -1}, {0x519412, 10, -1}, {0x51942C, 10, -1}, {0x4DC9FE, 2, -1},
    {0x4FFE23, 5, -1}, {0x500024, 5, -1}, {0x5013F5, 5, 0},  {0x501415, 5, 0},
    {0x4DAF23, 26, -1}, {0x4DBB77, 7, -1}, {0x4E7799, 11, -1},
};

// ---- the world's state
TrafficManager* g_traffic;
PedestrianManager* g_peds;
DWORD g_frameStartMs;  // the host's clock as the frame began
std::string g_lastModels;

PedModel* ModelAt(PedestrianManager* m, int i)
{
    return reinterpret_cast<PedModel*>(reinterpret_cast<uint8_t*>(m) + 0x424 + 76 * i);
}

// The resident models: 12-byte entries at +0x236C, their count at +0x239C.
constexpr int kResidentMax = 4;
uint32_t* ResidentEntry(PedestrianManager* m, int i)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(m) + 0x236C + 12 * i);
}
int32_t& ResidentCount(PedestrianManager* m)
{
    return *reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(m) + 0x239C);
}
uint32_t ModelUid(const char* name)
{
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) h = (h * 65599u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
    return h;
}
CharacterManager* g_characters;
LevelManager* g_levelManager;
GameFlow* g_gameFlow;
GroupContext* g_groupContext;
Path* g_paths[4];
std::vector<Path*> g_townPaths;  // one per town path, in g_town's order
struct PlacedNow {
    size_t row;
    Character* character;
};
std::vector<PlacedNow> g_placedAs;
struct MissionObject {
    uint8_t unused[116];
    char alt[4];    // +116: the name's place in one build (it runs on into +120)
    char name[16];  // +120
};
MissionObject* g_missionObject;
int g_levels;
uint32_t g_spawns;
bool g_inLevel;
HANDLE g_clobberThread;
std::vector<int32_t> g_lastSeen;  // each traffic slot's car: its time out of sight at the last frame, -1 off the road
uint32_t g_carsPlaced;
int g_frame;
// The spawn part: the updates so far, the point of this update, the count before it, the
// player and the camera as the frame began, and the times of the latest plant and alpha pass.
uint32_t g_updates;
int g_candidate;
int32_t g_numBefore;
PlayerPose g_frameStart;
uint32_t g_plantTick, g_fadeTick;

std::string Hex(uint32_t at, uint32_t n)
{
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", reinterpret_cast<const volatile uint8_t*>(at)[i]);
        out += b;
    }
    return out;
}

void RecordSites(const char* stage, int frame)
{
    std::string line = std::string("pop_sites stage=") + stage + " frame=" + std::to_string(frame);
    for (const Site& s : kSites) line += std::string(" ") + s.name + "=" + Hex(At(s.address), s.length);
    Record("%s", line.c_str());
}

bool WriteHost(uint32_t at, const void* bytes, size_t n)
{
    DWORD old = 0;
    if (!VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old)) return false;
    memcpy(reinterpret_cast<void*>(at), bytes, n);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
    return true;
}

// ---- another mod in front of SetupDriver: its jump, then the host's first 8 bytes run from
// its own memory and a jump back after them
void SetupDriverMod()
{
    auto* copy = static_cast<uint8_t*>(VirtualAlloc(nullptr, 16, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!copy) return;
    memcpy(copy, reinterpret_cast<const void*>(0x4DBD40), 8);
    copy[8] = 0xE9;
    const int32_t back = static_cast<int32_t>(0x4DBD48 - (Addr(copy) + 13));
    memcpy(copy + 9, &back, 4);
    uint8_t jump[8] = {0xE9, 0, 0, 0, 0, 0x90, 0x90, 0x90};
    const int32_t to = static_cast<int32_t>(Addr(copy) - (0x4DBD40 + 5));
    memcpy(jump + 1, &to, 4);
    WriteHost(0x4DBD40, jump, sizeof jump);
    Record("setupdriver_mod copy=%08X", Addr(copy));
}

// ---- another build's bytes at a site, doing the same
void Alter(uint32_t hostAddress)
{
    const uint32_t at = At(hostAddress);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> spans;
    const uint32_t epilogue = Addr(host_GetFreeTrafficVehicle_epilogue);
    for (const ShiftSite& s : kShiftSites) {
        if (s.address != hostAddress) continue;
        std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(at), reinterpret_cast<const uint8_t*>(at) + s.length);
        if (*reinterpret_cast<const uint8_t*>(at - 1) != 0x90) break;
        if (s.relAt >= 0) {
            int32_t rel;
            memcpy(&rel, bytes.data() + s.relAt + 1, 4);
            rel += 1;
            memcpy(bytes.data() + s.relAt + 1, &rel, 4);
        }
        bytes.push_back(0x90);
        spans.push_back({at - 1, bytes});
    }
    if (spans.empty()) {
        switch (hostAddress) {
        case 0x501200:  // push edi before esi, and the pops the other way round
            spans.push_back({at, {0x53, 0x57, 0x56}});
            spans.push_back({epilogue, {0x5E, 0x5F, 0x5B}});
            break;
        case 0x500B10: spans.push_back({at + 2, {0x64}}); break;  // SIB scale bits no index uses
        case 0x503070: spans.push_back({at + 5, {0x64}}); break;  // the same in the frame's second load
        case 0x500EA0: spans.push_back({at + 1, {0x0C}}); break;  // onto the nop before the target
        // the carrier's vehicle loaded with a 32-bit displacement, over the room after the head
        case 0x4D6950: spans.push_back({at, {0x8B, 0x89, 0x04, 0x00, 0x00, 0x00, 0x8B, 0x01, 0x90, 0x90}}); break;
        case 0x4D6980:
            spans.push_back({at, {0x8B, 0x89, 0x04, 0x00, 0x00, 0x00, 0x8B, 0x81, 0x98, 0x00, 0x00, 0x00, 0x90, 0x90}});
            break;
        case 0x502650: spans.push_back({at, {0x83, 0xC4, 0xEC}}); break;  // add esp, -14h
        case 0x502386: spans.push_back({at - 1, {0xB9, 0x0A, 0x00, 0x00, 0x00, 0x99}}); break;  // mov before cdq
        case 0x454420: spans.push_back({at + 5, {0x83, 0x60, 0x0C, 0x00, 0xC3, 0x90, 0x90, 0x90}}); break;  // and [eax+0Ch], 0
        case 0x454370: spans.push_back({at, {0x81, 0x7C, 0x24, 0x04, 0x04, 0x00, 0x00, 0x00}}); break;  // cmp with imm32
        case 0x454340: spans.push_back({at, {0xFF, 0x74, 0x24, 0x08, 0x58}}); break;  // push [esp+8]; pop eax
        case 0x4531B0: spans.push_back({at, {0xFF, 0xF5}}); break;                    // push ebp, the FF /6 form
        case 0x450990: {  // CloseMission's load of the script reader in the 8B 05 form, the rest one byte on
            const auto* code = reinterpret_cast<const uint8_t*>(at);
            std::vector<uint8_t> bytes = {0x8B, 0x05};
            bytes.insert(bytes.end(), code + 1, code + 32);
            spans.push_back({at, bytes});
            break;
        }
        case 0x500E72: {  // the random number through a thunk
            uint8_t call[5] = {0xE8};
            const int32_t rel = static_cast<int32_t>(Addr(host_rand_thunk) - (at + 5));
            memcpy(call + 1, &rel, 4);
            spans.push_back({at, std::vector<uint8_t>(call, call + 5)});
            break;
        }
        default: break;
        }
    }
    const bool constant = (hostAddress >= 0x604A18 && hostAddress < 0x604A2C) || (hostAddress >= 0x6078B0 && hostAddress < 0x6078BC) ||
                          (hostAddress >= 0x604A60 && hostAddress < 0x604A74);
    if (spans.empty() && constant && (hostAddress & 3) == 0) {
        float v;
        memcpy(&v, reinterpret_cast<const void*>(at), 4);
        v += 1.0f;
        std::vector<uint8_t> bytes(4);
        memcpy(bytes.data(), &v, 4);
        spans.push_back({at, bytes});
    }
    std::string before, after;
    bool ok = !spans.empty();
    for (const auto& span : spans) {
        before += Hex(span.first, static_cast<uint32_t>(span.second.size()));
        ok = WriteHost(span.first, span.second.data(), span.second.size()) && ok;
        after += Hex(span.first, static_cast<uint32_t>(span.second.size()));
    }
    Record("alter at=%08X known=%d ok=%d before=%s after=%s", hostAddress, spans.empty() ? 0 : 1, ok ? 1 : 0, before.c_str(),
           after.c_str());
}

// ---- another mod rewriting a pool site a while into the level
DWORD WINAPI ClobberThread(LPVOID)
{
    Sleep(g_script.clobberMs);
    const CapSite& s = kCapSites[g_script.clobberRow];
    const uint32_t value = s.kind == 0 ? 20 * 40 : s.kind == 2 ? 20 * 40 + 4 : 20;
    const uint32_t at = At(s.address + s.offset);
    SIZE_T written = 0;
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(at), s.width, PAGE_EXECUTE_READWRITE, &old);
    const BOOL ok = WriteProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(at), &value, s.width, &written);
    VirtualProtect(reinterpret_cast<void*>(at), s.width, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), s.width);
    Record("clobber row=%d at=%08X value=%u ok=%d", g_script.clobberRow, at, value, ok && written == s.width ? 1 : 0);
    return 0;
}

// ---- characters
int FreeArea()
{
    HostWorld& w = TheWorld();
    if (!w.areaInUse) return -1;
    const int first = w.vehicleAreas + w.reservedAreas;
    for (int i = first; i < w.vehicleAreas + w.characterAreas && i < w.totalAreas; ++i)
        if (!w.areaInUse[i]) return i;
    return -1;
}

int LoadSlotsInUse()
{
    int used = 0;
    for (const LoadSlot& s : g_characters->loadSlots) used += s.state != 0;
    return used;
}

void LoadModel(const char* model)
{
    uint32_t h = 0;
    for (const char* p = model; *p; ++p) h = (h * 65599u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
    for (LoadSlot& s : g_characters->loadSlots)
        if (s.state && s.hash == h) return;
    for (LoadSlot& s : g_characters->loadSlots)
        if (!s.state) {
            s.hash = h;
            s.state = 4;
            return;
        }
}

// A character in the next free slot, holding a character collision area; null when either is
// used up.
Character* SpawnCharacter(const char* model, int32_t role, float x, float y, float z)
{
    const int area = FreeArea();
    if (area < 0) return nullptr;
    int slot = -1;
    for (int i = 0; i < 64 && slot < 0; ++i)
        if (!g_characters->characters[i]) slot = i;
    if (slot < 0) return nullptr;
    auto* c = New<Character>();
    auto* controller = New<WaypointController>();
    if (!c || !controller) return nullptr;
    c->vtable = Addr(host_vt_Character);
    c->position[0] = x, c->position[1] = y, c->position[2] = z;
    c->role = role;
    c->area = area;
    c->controller = controller;
    controller->count = 2;
    TheWorld().areaInUse[area] = 1;
    if (host_CollisionManager) {
        const int32_t total = *reinterpret_cast<const int32_t*>(host_CollisionManager + 0x148);
        if (area >= total) Record("area_beyond_collision area=%d collision_total=%d", area, total);
    }
    strncpy(g_characters->names[slot], model, 63);
    g_characters->characters[slot] = Addr(c);
    LoadModel(model);
    return c;
}

void RemoveCharacter(uint32_t character)
{
    for (int i = 1; i < 64; ++i) {
        if (g_characters->characters[i] != character) continue;
        g_characters->characters[i] = 0;
        memset(g_characters->names[i], 0, 64);
    }
    auto* c = reinterpret_cast<Character*>(character);
    if (c->area >= 0 && TheWorld().areaInUse) TheWorld().areaInUse[c->area] = 0;
}

// ---- the pedestrians' side of host code
uint32_t __cdecl NewTrafficVehicle(uint32_t)
{
    auto* v = New<Vehicle>();
    if (!v) return 0;
    v->vtable = Addr(host_vt_Vehicle);
    v->type = 2;
    v->drivingMode = 1;
    v->drawable = static_cast<uint8_t*>(HostAlloc(0x200));
    v->positionW = 1.0f;
    return Addr(v);
}

uint32_t __cdecl NewPedestrian(PoolRecord* record)
{
    auto* p = New<Pedestrian>();
    if (!p) return 0;
    p->record = Addr(record);
    p->listIndex = 0xFF;
    return Addr(p);
}

uint32_t __cdecl PedStepsOut(PedestrianManager* m, Pedestrian* p, int32_t model, uint32_t key, float x, float y, float z)
{
    int entry = -1;
    for (int i = 0; i < 20 && entry < 0; ++i)
        if (!m->active[i].record) entry = i;
    if (entry < 0 || model < 0 || model >= ModelSlots()) return 0;
    const char* name = ModelAt(m, model)->name;
    Character* c = SpawnCharacter(name, 5, x, y, z);
    if (!c) return 0;
    auto* record = reinterpret_cast<PoolRecord*>(p->record);
    memset(record->model, 0, sizeof record->model);
    memcpy(record->model, name, strnlen(name, 63));
    record->clockMs = 0;
    p->active = 1;
    p->character = Addr(c);
    p->ageMs = 0;
    p->lifeMs = 2500 + (g_spawns * 617) % 2500;
    p->pathKey = key;
    p->listIndex = static_cast<uint32_t>(entry);
    m->active[entry].record = Addr(record);
    m->active[entry].next = m->firstActive;
    m->firstActive = static_cast<uint32_t>(entry);
    m->activeCount += 1;
    m->freeCount -= 1;
    ++g_spawns;
    if (g_script.town && key >= 0x10000u)
        Record("ped_out frame=%d slot=%d model=%s path=%u x=%.2f z=%.2f", g_frame, model, name, key - 0x10000u, x, z);
    else
        Record("ped_out frame=%d slot=%d model=%s", g_frame, model, name);
    return 1;
}

// The host's MakeResident asks here: 1 when the model's uid is resident or joined the table.
uint32_t __cdecl MakeResident(PedestrianManager* m, int32_t model)
{
    if (model < 0 || model >= ModelSlots()) return 0;
    if (!g_script.residentCap) return 1;  // a build without the resident table
    const uint32_t uid = ModelUid(ModelAt(m, model)->name);
    int32_t& count = ResidentCount(m);
    for (int i = 0; i < count && i < kResidentMax; ++i)
        if (ResidentEntry(m, i)[0] == uid) return 1;
    if (count >= kResidentMax) return 0;
    uint32_t* e = ResidentEntry(m, count);
    e[0] = uid, e[1] = 0, e[2] = 0;
    ++count;
    return 1;
}

// Nobody wears the model any more: its uid leaves the resident table.
void ForgetResident(PedestrianManager* m, const char* name)
{
    const uint32_t uid = ModelUid(name);
    int32_t& count = ResidentCount(m);
    for (int i = 0; i < count && i < kResidentMax; ++i) {
        if (ResidentEntry(m, i)[0] != uid) continue;
        for (int k = i; k + 1 < count && k + 1 < kResidentMax; ++k) memcpy(ResidentEntry(m, k), ResidentEntry(m, k + 1), 12);
        --count;
        memset(ResidentEntry(m, count), 0, 12);
        return;
    }
}

void __cdecl PedReleased(PedestrianManager* m, Pedestrian* p, PoolRecord* record)
{
    if (!record) Record("release_lost pedestrian=%08X", Addr(p));
    const uint32_t recordAddr = p->record;
    // off the active list
    uint32_t* link = &m->firstActive;
    for (int guard = 0; *link < 20 && guard < 20; ++guard) {
        ListEntry& e = m->active[*link];
        if (e.record == recordAddr) {
            const uint32_t next = e.next;
            e.record = 0;
            e.next = 0xFF;
            *link = next;
            m->activeCount -= 1;
            m->freeCount += 1;
            break;
        }
        link = &e.next;
    }
    auto* r = reinterpret_cast<PoolRecord*>(recordAddr);
    for (int i = 0; i < ModelSlots(); ++i) {
        PedModel& model = *ModelAt(m, i);
        if (!model.free && !strcmp(model.name, r->model) && model.count > 0) {
            model.count -= 1;
            break;
        }
    }
    bool worn = false;
    for (int i = 0; i < ModelSlots(); ++i) {
        const PedModel& model = *ModelAt(m, i);
        worn = worn || (!model.free && !strcmp(model.name, r->model) && model.count > 0);
    }
    if (!worn && r->model[0]) ForgetResident(m, r->model);
    if (g_script.town && p->pathKey >= 0x10000u)
        Record("ped_gone frame=%d model=%s path=%u", g_frame, r->model, p->pathKey - 0x10000u);
    memset(r->model, 0, sizeof r->model);
    if (p->character) RemoveCharacter(p->character);
    p->character = 0;
    p->active = 0;
}

void __cdecl PedsWhoLeave(PedestrianManager* m, uint32_t ms)
{
    uint32_t leaving[20];
    int n = 0;
    for (uint32_t i = m->firstActive, guard = 0; i < 20 && guard < 20; i = m->active[i].next, ++guard) {
        auto* r = reinterpret_cast<PoolRecord*>(m->active[i].record);
        auto* p = reinterpret_cast<Pedestrian*>(r->pedestrian);
        if (!p) continue;
        p->ageMs += ms;
        if (p->ageMs >= p->lifeMs) leaving[n++] = Addr(p);
    }
    for (int i = 0; i < n; ++i) ThisCall1(host_Peds_Release, Addr(m), leaving[i]);
}

// Where the next pedestrian steps out: on one of the level's four paths, between the host's
// nearest spawn distance and that plus its band, not within the closest spacing of another.
// With the town: a point on one of the level's paths near the player. The paths that have a
// point between the nearest distance and that plus the band from him are the candidates; the
// n-th of them in turn, and on it a segment from such a point, at a fraction drawn from n.
bool TownPlace(uint32_t n, float* x, float* z, const Path** path)
{
    const auto* player = g_characters ? reinterpret_cast<const Character*>(g_characters->characters[0]) : nullptr;
    if (!player || g_town.empty()) return false;
    const float nearest = host_PedSpawnDistances[1], band = host_PedSpawnDistances[2];
    const float px = player->position[0], pz = player->position[2];
    const auto inBand = [&](float ax, float az) {
        const float d = std::hypot(ax - px, az - pz);
        return d >= nearest && d <= nearest + band;
    };
    std::vector<size_t> candidates;
    for (size_t k = 0; k < g_town.size(); ++k)
        for (const auto& p : g_town[k].points)
            if (inBand(p.first, p.second)) {
                candidates.push_back(k);
                break;
            }
    if (candidates.empty()) return false;
    const size_t at = candidates[(n / 3) % candidates.size()];
    const TownPath& t = g_town[at];
    const size_t count = t.points.size();
    for (size_t i = 0; i + 1 < count; ++i) {
        const size_t a = (i + n) % (count - 1);
        const float t0 = static_cast<float>((n * 37) % 100) / 100.0f;
        const float x0 = t.points[a].first + t0 * (t.points[a + 1].first - t.points[a].first);
        const float z0 = t.points[a].second + t0 * (t.points[a + 1].second - t.points[a].second);
        if (!inBand(x0, z0)) continue;
        *x = x0, *z = z0;
        *path = g_townPaths[at];
        return true;
    }
    return false;
}

uint32_t __cdecl ChoosePlace(PedestrianManager* m, float* out)
{
    const float nearest = host_PedSpawnDistances[1], band = host_PedSpawnDistances[2];
    const float spacing = std::sqrt(host_PedSpacings[2]);
    if (g_script.town) {
        if (g_frame < g_script.townFrom) return 0;
        for (uint32_t attempt = 0; attempt < 8; ++attempt) {
            const uint32_t n = g_spawns * 3 + attempt * 3 + g_updates;
            float x = 0, z = 0;
            const Path* path = nullptr;
            if (!TownPlace(n, &x, &z, &path)) return 0;
            bool clear = true;
            for (const ListEntry& e : m->active) {
                if (!e.record) continue;
                auto* p = reinterpret_cast<Pedestrian*>(reinterpret_cast<PoolRecord*>(e.record)->pedestrian);
                auto* c = p ? reinterpret_cast<Character*>(p->character) : nullptr;
                if (c && std::hypot(c->position[0] - x, c->position[2] - z) < spacing) clear = false;
            }
            if (!clear) continue;
            out[0] = x, out[1] = 0, out[2] = z;
            memcpy(out + 3, &path, 4);
            return 1;
        }
        return 0;
    }
    for (uint32_t attempt = 0; attempt < 8; ++attempt) {
        const uint32_t n = g_spawns * 7 + attempt;
        const float d = nearest + static_cast<float>((n * 13) % 100) / 100.0f * band;
        const float a = static_cast<float>(n) * 2.39996f;
        const float x = d * std::cos(a), z = d * std::sin(a);
        bool clear = true;
        for (const ListEntry& e : m->active) {
            if (!e.record) continue;
            auto* p = reinterpret_cast<Pedestrian*>(reinterpret_cast<PoolRecord*>(e.record)->pedestrian);
            auto* c = p ? reinterpret_cast<Character*>(p->character) : nullptr;
            if (c && std::hypot(c->position[0] - x, c->position[2] - z) < spacing) clear = false;
        }
        if (!clear) continue;
        out[0] = x, out[1] = 0, out[2] = z;
        const Path* path = g_paths[n % 4];
        memcpy(out + 3, &path, 4);
        return 1;
    }
    return 0;
}

// ---- the spawn part's side (through the population calls 7 to 12)

// The player, where he looks and whether he is on foot, into the frame; 0 offers no point.
uint32_t __cdecl SpawnFillFrame(SpawnFrame* f)
{
    if (g_frame < g_script.spawnFrom) return 0;
    ++g_updates;
    g_candidate = 0;
    const PlayerPose pose = GetPlayerPose();
    if (pose.built) {
        memcpy(f->player, pose.position, sizeof f->player);
        f->look[0] = pose.look[0], f->look[1] = pose.look[1];
        f->onFoot = pose.onFoot ? 1 : 0;
    } else {
        const auto* player = g_characters ? reinterpret_cast<const Character*>(g_characters->characters[0]) : nullptr;
        if (!player) return 0;
        memcpy(f->player, player->position, sizeof f->player);
        f->look[0] = 0.6f, f->look[1] = 0.8f;
        f->onFoot = 0;
    }
    f->right[0] = f->look[1];
    f->right[1] = -f->look[0];
    return 1;
}

// The next point's angle round the sphere's centre: the update's points spread evenly, each
// update turned on by 47 degrees.
void __cdecl SpawnNextAngle(SpawnFrame* f)
{
    const int n = standin_spawn_candidates > 0 ? standin_spawn_candidates : 1;
    const double a = (static_cast<double>(g_updates) * 47.0 + 360.0 * g_candidate / n) * 3.14159265358979 / 180.0;
    f->cosA = static_cast<float>(std::cos(a));
    f->sinA = static_cast<float>(std::sin(a));
    g_numBefore = g_traffic ? g_traffic->numTraffic : -1;
}

void __cdecl SpawnPlantTime(SpawnFrame*)
{
    g_plantTick = GetTickCount();
}

// The car put on the road at the slot (with the model InitRandomVehicle gave the slot) stands at
// the point, facing the way the player looks.
void __cdecl SpawnCarPlaced(SpawnFrame* f)
{
    auto* slot = reinterpret_cast<TrafficSlot*>(f->slot);
    auto* v = slot ? reinterpret_cast<Vehicle*>(slot->vehicle) : nullptr;
    if (!v) return;
    v->nose[0] = f->look[0];
    v->nose[2] = f->look[1];
    v->position[0] = f->point[0];
    v->position[1] = f->point[1];
    v->position[2] = f->point[2];
    const int index = static_cast<int>((f->slot - Addr(g_traffic->pool)) / sizeof(TrafficSlot));
    Record("plant frame=%d slot=%d x=%.3f z=%.3f tick=%lu vehicle=%08X model=%s", g_frame, index, f->point[0], f->point[2],
           static_cast<unsigned long>(g_plantTick), Addr(v), v->modelName && *v->modelName ? v->modelName : "-");
}

// Whether the test at the point let every register, the flags, the stack and the x87 stack
// through as they went in: 1 kept, 0 not, -1 when the host's own test stands there (its compare
// sets the flags).
int SpawnKept(const SpawnFrame* f)
{
    if (*reinterpret_cast<const uint8_t*>(At(0x500029)) != 0xE8) return -1;
    const uint32_t* p = f->taken ? standin_spawn_seen_plant : standin_spawn_seen_skip;
    const uint32_t back = f->taken ? At(0x500037) : At(0x5004B3);
    const bool eax = f->taken ? p[0] == 0xA0A0A0A0u : true;  // the path without a car loads its count first
    const bool regs = eax && p[1] == 0xC0C0C0C0u && p[2] == 0xD0D0D0D0u && p[3] == 0xB0B0B0B0u &&
                      p[4] == static_cast<uint32_t>(f->cap) && p[5] == 0xE0E0E0E0u && p[6] == f->manager;
    const bool flags = (p[7] & 0xCD5u) == 0x8D5u;
    const bool stack = p[8] == Addr(f) && p[10] == back;
    const bool x87 = ((p[9] >> 11) & 7) == ((standin_spawn_fpu >> 11) & 7);
    return regs && flags && stack && x87 ? 1 : 0;
}

void __cdecl SpawnPointRecord(SpawnFrame* f)
{
    const int i = g_candidate++;
    if (!g_script.spawnRecord) return;
    const float* start = g_frameStart.position;
    const float* camera = g_frameStart.camera;
    int slot = -1;
    if (f->slot && g_traffic) slot = static_cast<int>((f->slot - Addr(g_traffic->pool)) / sizeof(TrafficSlot));
    Record("cand frame=%d i=%d x=%.3f y=%.3f z=%.3f px=%.3f pz=%.3f hx=%.5f hz=%.5f fx=%.3f fz=%.3f cx=%.3f cz=%.3f lx=%.5f "
           "lz=%.5f esi=%d num=%d inner=%.4f second=%.4f far=%.4f taken=%d slot=%d foot=%d kept=%d tick=%lu",
           g_frame, i, f->point[0], f->point[1], f->point[2], f->player[0], f->player[2], f->look[0], f->look[1], start[0],
           start[2], camera[0], camera[2], g_frameStart.look[0], g_frameStart.look[1], f->cap, g_numBefore, f->inner,
           f->second, f->farReach, f->taken, slot, f->onFoot, SpawnKept(f), static_cast<unsigned long>(GetTickCount()));
}

// A car's alpha from its distance to the player: full up to the fade's start (radius cell 0),
// none from its end (cell 4).
int32_t __cdecl CarDistanceAlpha(Vehicle* v)
{
    const float* cells = reinterpret_cast<const float*>(At(0x604A60));
    const auto* player = g_characters ? reinterpret_cast<const Character*>(g_characters->characters[0]) : nullptr;
    if (!player) return 255;
    const float d = std::hypot(v->position[0] - player->position[0], v->position[2] - player->position[2]);
    if (d <= cells[0]) return 255;
    if (d >= cells[4] || cells[4] <= cells[0]) return 0;
    return static_cast<int32_t>(255.0f * (cells[4] - d) / (cells[4] - cells[0]));
}

// Another mod's build of the host for a pool of `pool` slots: every bound of the pool and its
// allocation (the cap stays the host's 5).
void MapPool(int pool)
{
    for (const CapSite& s : kCapSites) {
        if (s.kind == 3) continue;
        const uint32_t value = s.kind == 0 ? pool * 40u : s.kind == 2 ? pool * 40u + 4 : static_cast<uint32_t>(pool);
        WriteHost(At(s.address + s.offset), &value, s.width);
    }
    Record("map_pool n=%d", pool);
}

// ---- the level's course
const char* const kPedModels[] = {"walker1", "walker2", "walker3", "walker4", "walker5", "walker6"};
const char* const kCarModels[] = {"car_a", "car_b", "car_c", "car_d"};
// The traffic groups of the game's seven levels, as their scripts build them.
const char* const kLevelCarModels[7][4] = {
    {"minivanA", "glastruc", "schoolbu", "pickupA"}, {"taxiA", "sedanB", "sportsA", "pizza"},
    {"compactA", "pickupA", "sportsA", "fishtruc"},  {"compactA", "SUVA", "garbage", "nuctruck"},
    {"sportsB", "SUVA", "ambul", "votetruc"},        {"compactA", "pickupA", "vaxelarm", "IStruck"},
    {"coffin", "hallo", "ship", "witchcar"},
};

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

const char* Arg(int32_t argc, const char** argv, int32_t i)
{
    return i < argc && argv && argv[i] ? argv[i] : "-";
}

// The model a file path names: "art\cars\X.p3d" is X.
std::string ModelOfPath(const char* path)
{
    std::string p = path ? path : "";
    const size_t slash = p.find_last_of("\\/");
    if (slash != std::string::npos) p = p.substr(slash + 1);
    const size_t dot = p.rfind('.');
    return dot == std::string::npos ? p : p.substr(0, dot);
}

void __cdecl LoadP3dFile(int32_t argc, const char** argv)
{
    const char* path = Arg(argc, argv, 1);
    const std::string model = ModelOfPath(path);
    bool missing = false;
    for (const std::string& m : g_script.missing) missing = missing || SameName(m, model);
    Record("p3d frame=%d argc=%d a0=%s path=%s model=%s loaded=%d", g_frame, argc, Arg(argc, argv, 0), path, model.c_str(),
           missing ? 0 : 1);
}

void __cdecl CreateTrafficGroup(int32_t argc, const char** argv)
{
    Record("ctg frame=%d argc=%d a0=%s a1=%s", g_frame, argc, Arg(argc, argv, 0), Arg(argc, argv, 1));
    if (!g_traffic) return;
    memset(g_traffic->group0, 0, sizeof g_traffic->group0);
    g_traffic->group0Count = 0;
}

void __cdecl AddTrafficModel(int32_t argc, const char** argv)
{
    Record("atm frame=%d argc=%d a0=%s id=%s a2=%s a3=%s", g_frame, argc, Arg(argc, argv, 0), Arg(argc, argv, 1),
           Arg(argc, argv, 2), Arg(argc, argv, 3));
    if (!g_traffic || g_traffic->group0Count < 0 || g_traffic->group0Count >= 5) return;
    TrafficModelRecord& r = g_traffic->group0[g_traffic->group0Count++];
    memset(&r, 0, sizeof r);
    strncpy(r.name, argv[1], 63);
    r.max = atoi(argv[2]);
}

using ScriptCommand = void(__cdecl*)(int32_t, const char**);
void CallScript(uint8_t* command, std::vector<const char*> argv)
{
    reinterpret_cast<ScriptCommand>(command)(static_cast<int32_t>(argv.size()), argv.data());
}

// The level's script builds its traffic group through the host's commands.
void BuildTrafficGroup()
{
    const std::vector<int>& groups = g_script.trafficGroups;
    const int group = groups.empty() ? 0 : groups[static_cast<size_t>(g_levels - 1) < groups.size() ? g_levels - 1 : groups.size() - 1];
    CallScript(host_CreateTrafficGroup, {"CreateTrafficGroup", "0"});
    if (!g_script.trafficModels.empty()) {
        for (const std::string& m : g_script.trafficModels) CallScript(host_AddTrafficModel, {"AddTrafficModel", m.c_str(), "2", "1"});
    } else if (group >= 1 && group <= 7) {
        for (const char* m : kLevelCarModels[group - 1]) CallScript(host_AddTrafficModel, {"AddTrafficModel", m, "2", "1"});
    } else if (group == 0) {
        for (const char* m : kCarModels) CallScript(host_AddTrafficModel, {"AddTrafficModel", m, "2", "1"});
    }
    g_groupContext->closed = 1;
    CallScript(host_CloseTrafficGroup, {"CloseTrafficGroup"});
    Record("close frame=%d closed=%d models=%d", g_frame, g_groupContext->closed, g_traffic->group0Count);
}

// Whether InitRandomVehicle's code after each site found what the host's code there leaves: the
// registers the sites do not set, the stack and the x87 stack.
bool PickKept(uint32_t dBefore)
{
    const uint32_t *a = standin_pick_seen_a, *b = standin_pick_seen_b, *c = standin_pick_seen_c, *d = standin_pick_seen_d;
    // after the group count and the random call: EBX, ESI, EBP and the stack as they were
    bool kept = b[3] == a[3] && b[4] == a[4] && b[6] == a[6] && b[8] == a[8] && ((b[9] >> 11) & 7) == ((a[9] >> 11) & 7);
    if (d[11] != dBefore)  // the slot got its model: past the pick, every register but ESI and EAX
        kept = kept && d[1] == c[1] && d[2] == c[2] && d[3] == c[3] && d[5] == c[5] && d[6] == c[6] && d[8] == c[8] &&
               ((d[9] >> 11) & 7) == ((c[9] >> 11) & 7) && d[0] + 1 == *reinterpret_cast<const uint32_t*>(d[4]);
    return kept;
}

// InitRandomVehicle for every pool slot in slot order: slot i gets the i-th pick.
void GiveSlotsModels(TrafficManager* traffic)
{
    const int32_t poolCount = *reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(traffic->pool) - 4);
    for (int32_t i = 0; i < poolCount; ++i) {
        TrafficSlot& slot = traffic->pool[i];
        const uint32_t dBefore = standin_pick_seen_d[11];
        const uint32_t got = ThisCall1(host_InitRandomVehicle, Addr(traffic), Addr(&slot));
        const auto* record = reinterpret_cast<const TrafficModelRecord*>(slot.model);
        Record("pick level=%d slot=%d got=%u record=%08X name=%s edi=%d kept=%d", g_levels, i, got, slot.model,
               record && record->name[0] ? record->name : "-", static_cast<int>(standin_pick_seen_b[5]), PickKept(dBefore) ? 1 : 0);
    }
}

// VehicleCentral's active list: the cars of the option, each with its model.
struct Central {
    uint8_t unused0[0xB4];
    uint32_t cars[30];  // +0xB4
    uint8_t unused1[0x1AC - 0x12C];
    uint32_t suppressedCount;  // +428 the level's suppressed characters
    struct {
        uint32_t hash;
        uint32_t unused;
    } suppressed[32];  // +432
    uint8_t unused2[0x300 - 0x2B0];
};
static_assert(offsetof(Central, suppressedCount) == 428 && offsetof(Central, suppressed) == 432);
Central* g_central;

uint32_t NameHash(const char* name)
{
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) h = (h * 65599u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
    return h;
}

// The level's suppress list, as the level's script leaves it in VehicleCentral.
void SuppressForLevel()
{
    if (!g_central) return;
    g_central->suppressedCount = 0;
    for (const auto& level : g_script.suppress) {
        if (level.first != g_levels) continue;
        std::string names;
        for (const std::string& name : level.second) {
            if (g_central->suppressedCount >= 32) break;
            g_central->suppressed[g_central->suppressedCount++].hash = NameHash(name.c_str());
            names += (names.empty() ? "" : ",") + name;
        }
        Record("suppress level=%d count=%u names=%s", g_levels, g_central->suppressedCount, names.c_str());
    }
}

void BuildCentral()
{
    if (g_script.central.empty() && !g_script.drivers) return;
    if (host_VehicleCentral) return;
    auto* central = New<Central>();
    g_central = central;
    int n = 0;
    for (const auto& car : g_script.central) {
        if (n >= 30) break;
        const Script::CentralPlace at = g_script.centralAt[static_cast<size_t>(n)];
        auto* v = New<Vehicle>();
        v->vtable = Addr(host_vt_Vehicle);
        v->type = car.first;
        v->drivingMode = car.first == 0 ? 0 : car.first == 1 ? 2 : 1;
        v->modelName = car.second.c_str();
        const float h = at.heading * 3.14159265f / 180.0f;
        v->transform[0] = std::cos(h), v->transform[2] = -std::sin(h);  // right
        v->transform[5] = 1.0f;                                        // up
        v->nose[0] = std::sin(h), v->nose[2] = std::cos(h);
        v->position[0] = at.x, v->position[2] = at.z, v->positionW = 1.0f;
        central->cars[n++] = Addr(v);
        Record("central entry=%d type=%d mode=%d model=%s vehicle=%08X x=%.3f z=%.3f heading=%.3f", n - 1, car.first,
               v->drivingMode, car.second.c_str(), Addr(v), at.x, at.z, at.heading);
    }
    host_VehicleCentral = Addr(central);
}

// ---- the drivers: SetupDriver's work (host code at 0x4DBD40 calls it)
extern "C" uint32_t __cdecl host_CallSetupDriver(uint32_t owner, uint32_t vehicle, int32_t* kept);
constexpr const char* kGenericDriver = "npd";

bool Unloadable(const std::string& name)
{
    for (const std::string& u : g_script.unloadable)
        if (SameName(u, name) || (u == "all" && name != kGenericDriver)) return true;
    return false;
}

// The name of the character slot that holds `character`, "-" when none does.
const char* CharacterName(uint32_t character)
{
    for (int i = 0; character && g_characters && i < 64; ++i)
        if (g_characters->characters[i] == character) return g_characters->names[i];
    return "-";
}

// A driver takes a character slot with the driving role and a load slot for its model; no
// collision area (it sits in its car).
Character* SpawnDriver(const char* name, const Vehicle* v)
{
    int slot = -1;
    for (int i = 1; i < 64 && slot < 0; ++i)
        if (!g_characters->characters[i]) slot = i;
    if (slot < 0) return nullptr;
    const uint32_t h = NameHash(name);
    bool loaded = false;
    for (const LoadSlot& l : g_characters->loadSlots) loaded = loaded || (l.state && l.hash == h);
    if (!loaded && LoadSlotsInUse() >= 40) return nullptr;
    auto* c = New<Character>();
    if (!c) return nullptr;
    c->vtable = Addr(host_vt_Character);
    memcpy(c->position, v->position, sizeof c->position);
    c->role = 1;
    c->area = -1;
    strncpy(g_characters->names[slot], name, 63);
    g_characters->characters[slot] = Addr(c);
    LoadModel(name);
    return c;
}

uint32_t __cdecl SetupDriverWork(uint32_t owner, Vehicle* v)
{
    if (!v || !g_characters) return 0;
    char asked[33] = {};
    memcpy(asked, v->driverName, 32);
    if (v->driver) RemoveCharacter(v->driver);
    v->driver = 0;
    const std::string name = asked[0] ? asked : kGenericDriver;
    if (!Unloadable(name)) {
        Character* c = SpawnDriver(name.c_str(), v);
        v->driver = c ? Addr(c) : 0;
    }
    Record("setup_driver frame=%d tick=%lu owner=%08X vehicle=%08X model=%s name=%s kind=%d driver=%08X", g_frame,
           static_cast<unsigned long>(GetTickCount()), owner, Addr(v), v->modelName && *v->modelName ? v->modelName : "-",
           asked[0] ? asked : "-", v->driverKind, v->driver);
    return v->driver;
}

// The host gives each car of the pool it built its generic driver, as its own code calls
// SetupDriver (and checks the stack and the registers it keeps across the call).
void SeatPoolDrivers(TrafficManager* traffic)
{
    if (!g_script.drivers) return;
    const int32_t poolCount = *reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(traffic->pool) - 4);
    int kept = 1, seated = 0;
    for (int32_t i = 0; i < poolCount; ++i) {
        auto* v = reinterpret_cast<Vehicle*>(traffic->pool[i].vehicle);
        if (!v) continue;
        int32_t k = 0;
        host_CallSetupDriver(Addr(g_central), Addr(v), &k);
        kept = kept && k == 1;
        seated += v->driver != 0;
    }
    Record("pool_drivers level=%d cars=%d seated=%d kept=%d", g_levels, poolCount, seated, kept);
}

// The drivers of the cars on the road: slot:model:name:kind.
void RecordDrivers(int frame)
{
    if (!g_script.drivers) return;
    const int32_t poolCount = *reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(g_traffic->pool) - 4);
    std::string cars;
    for (int32_t i = 0; i < poolCount; ++i) {
        const TrafficSlot& slot = g_traffic->pool[i];
        if (!slot.active || !slot.vehicle) continue;
        const auto* v = reinterpret_cast<const Vehicle*>(slot.vehicle);
        char one[96];
        snprintf(one, sizeof one, "%s%d:%s:%s:%d", cars.empty() ? "" : ",", i,
                 v->modelName && *v->modelName ? v->modelName : "-", v->driver ? CharacterName(v->driver) : "-", v->driverKind);
        cars += one;
    }
    Record("drivers frame=%d tick=%lu cars=%s", frame, static_cast<unsigned long>(GetTickCount()), cars.empty() ? "-" : cars.c_str());
}

// The designers' own group of each zone, as the level scripts close them.
struct PedCast {
    int level, zone;
    const char* models[4];
    int count;
};
const PedCast kPedCasts[] = {
    {1, 0, {"male6", "girl4", "fem4", "boy3"}, 4},     {1, 1, {"olady1", "olady2", "fem3", "male3"}, 4},
    {1, 2, {"male2", "olady3", "girl1", "fem4"}, 4},   {1, 3, {"boy2", "boy3", "girl2", "girl3"}, 4},
    {1, 4, {"fem4", "busm1", "busw1", "busm2"}, 4},    {1, 5, {"farmr1", "rednk1", "bum", "hooker"}, 4},
    {1, 6, {"joger1", "male5", "male2", "fem2"}, 4},   {2, 0, {"male6", "fem3", "fem4", "girl4"}, 4},
    {2, 1, {"const1", "const2", "male3", "boy4"}, 4},  {2, 2, {"sail1", "mobstr", "busm2", "hooker"}, 4},
    {2, 3, {"const1", "bum", "sail4", "male3"}, 4},    {2, 4, {"busm1", "busw1", "male5", "boy2"}, 4},
    {2, 5, {"busm1", "busw1", "busm2", "fem2"}, 4},    {2, 6, {"male1", "busw1", "fem1", "joger1"}, 4},
    {4, 0, {"joger1", "fem1", "fem2", "male5"}, 4},    {4, 1, {"olady3", "olady2", "male3", "male5"}, 4},
    {4, 2, {"busw1", "olady1", "girl4", "male3"}, 4},  {4, 3, {"boy1", "boy4", "girl1", "girl4"}, 4},
    {4, 4, {"fem4", "male2", "busw1", "male6"}, 4},    {4, 5, {"farmr1", "sail3", "bum", "hooker"}, 4},
    {4, 6, {"joger2", "girl2", "male1", "fem4"}, 4},
    {7, 0, {"zfem1", "zmale1", "zmale4"}, 3},          {7, 1, {"zfem1", "zmale4", "witch"}, 3},
    {7, 2, {"zfem1", "zmale1", "witch"}, 3},           {7, 3, {"zfem1", "zmale1", "witch"}, 3},
    {8, 0, {"male1", "male2", "male3", "male4"}, 4},
};

std::string ModelsText(PedestrianManager* m)
{
    std::string out;
    for (int i = 0; i < ModelSlots(); ++i) {
        const PedModel& model = *ModelAt(m, i);
        char one[96];
        snprintf(one, sizeof one, "%s%d:%.20s:%d:%d", i ? "," : "", model.free, model.free ? "" : model.name, model.max,
                 model.count);
        out += one;
    }
    return out;
}

void RecordSwitch(PedestrianManager* m, int32_t id)
{
    const PedGroup* groups = GroupsInForce(m);
    Record("pswitch frame=%d id=%d curr=%d counter=%d group_count=%d copy=%s models=%s", g_frame, id,
           *reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(m) + 0x2368), *RegisteredCounter(m),
           id >= 0 && id < 10 ? groups[id].count : -1, groups == m->groups ? "object" : "program", ModelsText(m).c_str());
}

// The bytes past mModels up to mCurrGroupID: how many hold A5 and the first that does not.
void RecordVacated(PedestrianManager* m)
{
    const uint32_t from = 0x424u + 76u * static_cast<uint32_t>(ModelSlots());
    int a5 = 0, firstBad = -1;
    for (uint32_t at = from; at < 0x2368; ++at) {
        const uint8_t b = reinterpret_cast<const uint8_t*>(m)[at];
        if (b == 0xA5) ++a5;
        else if (firstBad < 0) firstBad = static_cast<int>(at);
    }
    Record("pvacated slots=%d bytes=%u a5=%d first_bad=%X", ModelSlots(), 0x2368u - from, a5, firstBad < 0 ? 0 : firstBad);
}

// The PedestrianManager, through its own code: the constructor and set-up, one group a zone
// built by the script (AddPed, then ClosePedGroup), and the first zone switched to.
PedestrianManager* BuildPedestrians()
{
    auto* peds = New<PedestrianManager>();
    ThisCall(host_PedestrianManager_ctor, Addr(peds));
    ThisCall(host_PedestrianManager_Setup, Addr(peds));
    if (!g_groupContext) {
        g_groupContext = New<GroupContext>();
        host_PedGroupContext = Addr(g_groupContext);
    }
    const uint32_t was = host_PedestrianManager;
    host_PedestrianManager = Addr(peds);  // ClosePedGroup closes into the manager being built
    auto closeGroup = [&](int32_t id, const char* const* models, int n, int32_t each) {
        auto* record = New<PedGroup>();
        g_groupContext->group = record;
        g_groupContext->id = id;
        for (int i = 0; i < n; ++i) CallAddPed(models[i], each);
        const int32_t built = record->count;
        reinterpret_cast<void(__cdecl*)()>(host_ClosePedGroup)();
        const PedGroup& closed = GroupsInForce(peds)[id < 10 ? id : 0];
        std::string names;
        for (int i = 0; i < closed.count && i < 10; ++i) names += (i ? "," : "") + std::string(closed.models[i].name);
        Record("pgroup id=%d built=%d closed=%d models=%s", id, built, closed.count, names.empty() ? "-" : names.c_str());
    };
    if (g_script.pedLevel >= 1 && g_script.pedLevel <= 7) {
        for (const PedCast& c : kPedCasts)
            if (c.level == g_script.pedLevel) closeGroup(c.zone, c.models, c.count, 2);
    } else {
        closeGroup(0, kPedModels, 6, 2);
    }
    host_PedestrianManager = was;
    CallSwitchModelGroup(Addr(peds), 0);
    RecordSwitch(peds, 0);
    *(reinterpret_cast<uint8_t*>(peds) + 0x23A0) = 1;  // running
    return peds;
}

void BuildLevel(int frame)
{
    ++g_levels;
    HostWorld& w = TheWorld();
    ThisCall(host_WPM_InitAreas, Addr(&w));
    if (!host_CollisionManager) {
        auto* collision = static_cast<uint8_t*>(HostAlloc(0x200));
        host_CollisionManager = ThisCall(host_CollisionManager_ctor, Addr(collision));
    }
    g_characters = New<CharacterManager>();
    if (!g_levelManager) {
        g_levelManager = New<LevelManager>();
        g_levelManager->vtable = Addr(host_vt_LevelManager);
        host_LevelManager = Addr(g_levelManager);
    }
    for (Path*& p : g_paths) {
        p = New<Path>();
        p->key = 0x1000u + static_cast<uint32_t>(&p - g_paths) + 1;
    }
    if (g_script.town) {
        ReadTown(g_script.town);
        g_townPaths.clear();
        for (const TownPath& t : g_town) {
            Path* p = New<Path>();
            p->key = 0x10000u + static_cast<uint32_t>(t.index);
            g_townPaths.push_back(p);
        }
    }
    SpawnCharacter("player", 0, 0, 0, 0);
    // Models other characters streamed in before: the named ones first, then others nobody walks.
    for (int i = 0; i < g_script.loadSlotsFilled && i < 40; ++i) {
        char filler[24];
        snprintf(filler, sizeof filler, "loaded%d", i + 1);
        LoadModel(static_cast<size_t>(i) < g_script.loadedModels.size() ? g_script.loadedModels[static_cast<size_t>(i)].c_str()
                                                                          : filler);
    }
    if (g_script.pedLoaderFrom >= 0 && !host_LoadingManager) host_LoadingManager = Addr(HostAlloc(0x7400));
    for (int i = 0; i < g_script.placed; ++i) {
        char name[16];
        snprintf(name, sizeof name, "story%d", i + 1);
        SpawnCharacter(name, 0, 3.0f + static_cast<float>(i), 0, 2.0f);
    }
    host_CharacterManager = Addr(g_characters);

    auto* traffic = New<TrafficManager>();
    ThisCall(host_TrafficManager_ctor, Addr(traffic));
    g_traffic = traffic;
    host_TrafficManager = Addr(traffic);
    if (!g_groupContext) {
        g_groupContext = New<GroupContext>();
        host_PedGroupContext = Addr(g_groupContext);
    }
    BuildTrafficGroup();
    GiveSlotsModels(traffic);
    BuildCentral();
    SuppressForLevel();
    SeatPoolDrivers(traffic);
    for (const Script::OnFoot& f : g_script.onFoot) SpawnCharacter(f.name.c_str(), 0, f.x, 0, f.z);
    ThisCall1(host_SetMaxTraffic, Addr(traffic), 5);  // the level script's own word

    PedestrianManager* peds = BuildPedestrians();
    g_peds = peds;
    host_PedestrianManager = Addr(peds);
    g_inLevel = true;

    int32_t poolBytes = 0;
    memcpy(&poolBytes, reinterpret_cast<const uint8_t*>(traffic->pool) - 4, 4);
    Record("level_built frame=%d level=%d tm=%08X pool=%08X pool_count=%d max=%d pm=%08X pm_pool=%08X cm=%08X "
           "collision=%08X collision_total=%d collision_max=%d areas_total=%d vehicles=%d characters=%d fixed=%d "
           "reserved=%d ped_max_each=%d",
           frame, g_levels, Addr(traffic), Addr(traffic->pool), poolBytes, traffic->maxTraffic, Addr(peds),
           Addr(peds->pool), host_CharacterManager, host_CollisionManager,
           *reinterpret_cast<const int32_t*>(host_CollisionManager + 0x148),
           *reinterpret_cast<const int32_t*>(host_CollisionManager + 0x150), w.totalAreas, w.vehicleAreas,
           w.characterAreas, w.fixedAreas, w.reservedAreas, peds->models[0].max);
    if (!g_script.townLevels.empty()) {
        const std::vector<int>& levels = g_script.townLevels;
        const int level = levels[static_cast<size_t>(g_levels - 1) < levels.size() ? g_levels - 1 : levels.size() - 1];
        g_levelManager->level = level - 1;
        char zone[32];
        snprintf(zone, sizeof zone, "art\\l%dz1", level);
        const bool asked = LevelAskZone(zone);
        Record("town_level frame=%d level=%d index=%d zone=%s asked=%d", frame, level, g_levelManager->level, zone, asked ? 1 : 0);
    }
    if (g_script.clobberRow >= 0 && g_script.clobberRow < 13 && !g_clobberThread)
        g_clobberThread = CreateThread(nullptr, 0, ClobberThread, nullptr, 0, nullptr);
}

void EndLevel(int frame)
{
    RecordVacated(g_peds);
    ThisCall(host_PedestrianManager_Teardown, Addr(g_peds));
    // Every slot in force as a full table holds it, so that the clear shows each one it reaches.
    for (int i = 0; i < ModelSlots(); ++i) {
        PedModel& m = *ModelAt(g_peds, i);
        m.free = 0;
        memcpy(m.name, "full", 5);
        m.max = 9;
        m.count = 9;
    }
    CallUnregisterAllModels(Addr(g_peds));
    int freeSlots = 0;
    for (int i = 0; i < ModelSlots(); ++i) {
        const PedModel& m = *ModelAt(g_peds, i);
        freeSlots += m.free == 1 && m.name[0] == 0 && m.max == 0 && m.count == 0;
    }
    Record("punreg_all slots=%d free=%d counter=%d", ModelSlots(), freeSlots, *RegisteredCounter(g_peds));
    ThisCall(host_TrafficManager_ClearPool, Addr(g_traffic));
    host_PedestrianManager = 0;
    host_TrafficManager = 0;
    host_CharacterManager = 0;
    g_peds = nullptr;
    g_traffic = nullptr;
    g_characters = nullptr;
    g_inLevel = false;
    g_lastSeen.clear();
    Record("level_end frame=%d", frame);
}

void WaitFor(const std::vector<std::string>& signals, int frame)
{
    if (signals.empty()) return;
    const DWORD start = GetTickCount();
    DWORD last = start;
    bool all = false;
    for (;;) {
        all = true;
        for (const auto& s : signals) all = all && WaitSignalSeen(s);
        if (all || GetTickCount() - start >= WaitDeadlineMs()) break;
        Sleep(5);
        // A flow change waited for is a loading screen: the game's clock runs on through it, and
        // on the stand-in's clock too, or a DLL that waits some seconds of its own before it acts
        // (the traffic pool's lift) would never see them pass.
        const DWORD now = GetTickCount();
        HoldVirtualClock(now - last);
        last = now;
    }
    Record("wait stage=flow frame=%d signals=%u ms=%lu timeout=%d", frame, static_cast<unsigned>(signals.size()),
           GetTickCount() - start, all ? 0 : 1);
}

std::vector<std::string> Split(const char* text, char by)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = text;; ++p) {
        if (*p == by || !*p) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// ---- the ambient characters' script handlers (population calls 19 and 20)
std::string g_ambientName;
int g_ambientLoadAt = -1;
int g_ambientLastCall = -1, g_ambientLoadedAt = -1;  // frames of the last call and stream-in

const char* ScriptArg(int32_t argc, const char** argv, int32_t i)
{
    return i < argc && argv && argv[i] ? argv[i] : "-";
}

uint32_t __cdecl AmbientCharacterWork(int32_t argc, const char** argv, uint32_t manager)
{
    Record("ambient_call frame=%d cmd=%s argc=%d name=%s locator=%s fourth=%s manager=%d", g_frame, ScriptArg(argc, argv, 0),
           argc, ScriptArg(argc, argv, 1), ScriptArg(argc, argv, 2), ScriptArg(argc, argv, 3),
           manager && manager == host_PedestrianManager ? 1 : 0);
    g_ambientLastCall = g_frame;
    if (g_script.ambientMode == "fault") {
        volatile uintptr_t nowhere = 0x10;  // a member of a null object
        *reinterpret_cast<volatile uint32_t*>(nowhere) = 1;
    }
    g_ambientName = ScriptArg(argc, argv, 1);
    if (g_script.ambientMode == "load") g_ambientLoadAt = g_frame + g_script.ambientLoadFrames;
    if (g_script.ambientMode == "late") g_ambientLoadAt = 1 << 30;
    return 0;
}

uint32_t __cdecl AmbientWaypointWork(int32_t argc, const char** argv, const char* name, const char* locator)
{
    Record("ambient_call frame=%d cmd=%s argc=%d name=%s locator=%s", g_frame, ScriptArg(argc, argv, 0), argc, name, locator);
    g_ambientLastCall = g_frame;
    return 0;
}

// The placed character's model streams in when the option says, while a level runs.
void AmbientStreamIn(int frame)
{
    if (g_script.ambientMode == "late" && g_ambientLoadAt > frame && LogCount("[ambient] FAILED") > 0) g_ambientLoadAt = frame;
    if (g_ambientLoadAt < 0 || frame < g_ambientLoadAt || !g_characters) return;
    g_ambientLoadAt = -1;
    g_ambientLoadedAt = frame;
    LoadModel(g_ambientName.c_str());
    Record("ambient_loaded frame=%d name=%s", frame, g_ambientName.c_str());
}

}  // namespace

int AmbientFramesSince(bool streamedIn)
{
    const int at = streamedIn ? g_ambientLoadedAt : g_ambientLastCall;
    return at < 0 ? -1 : g_frame - at;
}

namespace {

// ---- the traffic body colours (SetTrafficBodyColour, population call 18)
uint32_t SwatchColour(int i)
{
    const uint32_t* rgb = host_ColourSwatches + 3 * i;
    return (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
}

void FillSwatches()
{
    for (int i = 0; i < 25; ++i) {
        host_ColourSwatches[3 * i] = static_cast<uint32_t>(10 * i + 5);
        host_ColourSwatches[3 * i + 1] = static_cast<uint32_t>(200 - 7 * i);
        host_ColourSwatches[3 * i + 2] = static_cast<uint32_t>((37 * i) % 256);
    }
}

// The object the colour is picked for: its +0 a table whose +0xA4 the function's loads take.
struct ColourObject {
    uint32_t table;
    uint8_t unused[0x200 - 4];
};
uint32_t g_colourTable[64];
constexpr uint32_t kColourSlotValue = 0x600DF00Du;

uint32_t __cdecl ColourPicked(ColourObject* object, uint32_t colour, uint32_t loaded)
{
    int swatch = 25;
    for (int i = 0; i < 25 && swatch == 25; ++i)
        if (SwatchColour(i) == colour) swatch = i;
    Record("colour_pick tid=%lu colour=%06X swatch=%d object=%08X loads=%d", GetCurrentThreadId(), colour, swatch, Addr(object),
           loaded == kColourSlotValue ? 1 : 0);
    return 0;
}

void PickColour(ColourObject* object, uint32_t colour)
{
    using Fn = void(__thiscall*)(ColourObject*, uint32_t);
    reinterpret_cast<Fn>(host_SetTrafficBodyColour)(object, colour);
}

DWORD WINAPI PickColours(LPVOID param)
{
    auto* object = static_cast<ColourObject*>(param);
    for (int k = 0; k < g_script.colourPicks; ++k)
        PickColour(object, k % 9 == 8 ? 0x123457u + static_cast<uint32_t>(k) : SwatchColour((7 * k) % 25));
    return 0;
}

void PickColoursOnTwoThreads()
{
    static ColourObject objects[2];
    g_colourTable[0xA4 / 4] = kColourSlotValue;
    for (auto& o : objects) o.table = Addr(g_colourTable);
    const HANDLE other = CreateThread(nullptr, 0, PickColours, &objects[1], 0, nullptr);
    PickColours(&objects[0]);
    if (other) {
        WaitForSingleObject(other, INFINITE);
        CloseHandle(other);
    }
    Record("colour_picks frame=%d each=%d", g_frame, g_script.colourPicks);
}

}  // namespace

void PopulationOptions(int argc, char** argv)
{
    Script& s = g_script;
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* next = argv[i + 1];
        if (!strcmp(a, "--flow")) {
            for (const std::string& change : Split(next, ',')) {
                const size_t colon = change.find(':');
                if (colon == std::string::npos) continue;
                const std::string state = change.substr(colon + 1);
                s.flow.push_back({atoi(change.c_str()), state == "level" ? kInLevel : kFrontEnd});
            }
            ++i;
        } else if (!strcmp(a, "--flow-on")) {
            const std::string on = next;
            const size_t at = on.rfind('>');
            if (at != std::string::npos) s.flowOn.push_back({on.substr(0, at), on.substr(at + 1) == "level" ? kInLevel : kFrontEnd});
            ++i;
        } else if (!strcmp(a, "--flow-wait")) {
            const char* colon = strchr(next, ':');
            if (colon) s.waits.push_back({atoi(next), colon + 1});
            ++i;
        } else if (!strcmp(a, "--mission")) {
            char* end = nullptr;
            s.missionFrom = static_cast<int>(strtol(next, &end, 10));
            s.missionTo = *end == '-' ? atoi(end + 1) : s.missionFrom;
            ++i;
        } else if (!strcmp(a, "--script-traffic")) {
            const char* colon = strchr(next, ':');
            if (colon) s.scriptTraffic.push_back({atoi(next), atoi(colon + 1)});
            ++i;
        } else if (!strcmp(a, "--placed")) {
            s.placed = atoi(next), ++i;
        } else if (!strcmp(a, "--town")) {
            s.town = atoi(next);
            if (const char* at = strchr(next, '@')) s.townFrom = atoi(at + 1);
            ++i;
        } else if (!strcmp(a, "--mission-object")) {
            char* end = nullptr;
            s.missionObjectFrom = static_cast<int>(strtol(next, &end, 10));
            s.missionObjectTo = *end == '-' ? static_cast<int>(strtol(end + 1, &end, 10)) : s.missionObjectFrom;
            if (*end == ':') {
                std::string name = end + 1;
                const size_t at = name.find("@116");
                s.missionObjectAlt = at != std::string::npos;
                if (at != std::string::npos) name.resize(at);
                s.missionObjectName = name;
            }
            ++i;
        } else if (!strcmp(a, "--placed-as")) {
            const std::vector<std::string> f = Split(next, ':');
            if (f.size() == 3) {
                Script::PlacedAs p{atoi(f[0].c_str()), 0, f[1], atoi(f[2].c_str())};
                const size_t dash = f[0].find('-');
                p.to = dash != std::string::npos ? atoi(f[0].c_str() + dash + 1) : p.from;
                s.placedAs.push_back(p);
            }
            ++i;
        } else if (!strcmp(a, "--alter")) {
            s.alters.push_back(static_cast<uint32_t>(strtoul(next, nullptr, 16))), ++i;
        } else if (!strcmp(a, "--lock-file")) {
            const char* colon = strchr(next, ':');
            if (colon) s.lockFrame = atoi(next), s.lockFile = colon + 1;
            ++i;
        } else if (!strcmp(a, "--spawn-from")) {
            s.spawnFrom = atoi(next), ++i;
        } else if (!strcmp(a, "--candidates")) {
            standin_spawn_candidates = atoi(next), ++i;
        } else if (!strcmp(a, "--map-pool")) {
            s.mapPool = atoi(next), ++i;
        } else if (!strcmp(a, "--map-at")) {
            s.mapAt.push_back(static_cast<uint32_t>(strtoul(next, nullptr, 16))), ++i;
        } else if (!strcmp(a, "--poke")) {
            const char* colon = strchr(next, ':');
            if (colon)
                s.pokes.push_back({static_cast<uint32_t>(strtoul(next, nullptr, 16)),
                                   static_cast<uint8_t>(strtoul(colon + 1, nullptr, 16))});
            ++i;
        } else if (!strcmp(a, "--ped-level")) {
            s.pedLevel = atoi(next), ++i;
        } else if (!strcmp(a, "--ped-zone")) {
            const char* colon = strchr(next, ':');
            if (colon) s.pedZones.push_back({atoi(next), atoi(colon + 1)});
            ++i;
        } else if (!strcmp(a, "--clobber-pedlift")) {
            s.clobberPedLiftMs = atoi(next), ++i;
        } else if (!strcmp(a, "--load-slots")) {
            s.loadSlotsFilled = atoi(next);
            const char* colon = strchr(next, ':');
            if (colon) s.loadedModels = Split(colon + 1, ',');
            ++i;
        } else if (!strcmp(a, "--ped-loader-busy")) {
            s.pedLoaderFrom = atoi(next);
            const char* colon = strchr(next, ':');
            s.pedLoaderFrames = colon ? atoi(colon + 1) : 0;
            ++i;
        } else if (!strcmp(a, "--traffic-group")) {
            for (const std::string& g : Split(next, ',')) s.trafficGroups.push_back(g == "empty" ? -1 : atoi(g.c_str()));
            ++i;
        } else if (!strcmp(a, "--traffic-models")) {
            s.trafficModels = Split(next, ','), ++i;
        } else if (!strcmp(a, "--missing")) {
            s.missing = Split(next, ','), ++i;
        } else if (!strcmp(a, "--central")) {
            for (const std::string& car : Split(next, ',')) {
                const size_t colon = car.find(':');
                if (colon == std::string::npos) continue;
                const std::string role = car.substr(0, colon);
                std::string model = car.substr(colon + 1);
                Script::CentralPlace at{0, 0, 0};
                const size_t place = model.find('@');
                if (place != std::string::npos) {
                    sscanf(model.c_str() + place + 1, "%f:%f:%f", &at.x, &at.z, &at.heading);
                    model.resize(place);
                }
                s.central.push_back({role == "player" ? 0 : role == "mission" ? 1 : 2, model});
                s.centralAt.push_back(at);
            }
            ++i;
        } else if (!strcmp(a, "--pull-over")) {
            s.pullOvers.push_back({atoi(next), strchr(next, ':') ? atoi(strchr(next, ':') + 1) : 0}), ++i;
        } else if (!strcmp(a, "--ambient")) {
            s.ambientMode = next;
            if (const char* colon = strchr(next, ':')) {
                s.ambientMode.resize(static_cast<size_t>(colon - next));
                s.ambientLoadFrames = atoi(colon + 1);
            }
            ++i;
        } else if (!strcmp(a, "--town-level")) {
            for (const std::string& l : Split(next, ',')) s.townLevels.push_back(atoi(l.c_str()));
            ++i;
        } else if (!strcmp(a, "--colour-picks")) {
            s.colourFrame = atoi(next);
            s.colourPicks = strchr(next, ':') ? atoi(strchr(next, ':') + 1) : 0;
            ++i;
        } else if (!strcmp(a, "--traffic-drive")) {
            s.trafficDrive = static_cast<float>(atof(next)), ++i;
        } else if (!strcmp(a, "--unloadable")) {
            s.unloadable = Split(next, ','), ++i;
        } else if (!strcmp(a, "--suppress")) {
            const char* colon = strchr(next, ':');
            if (colon) s.suppress.push_back({atoi(next), Split(colon + 1, '+')});
            ++i;
        } else if (!strcmp(a, "--on-foot")) {
            const std::vector<std::string> parts = Split(next, ':');
            if (parts.size() == 3)
                s.onFoot.push_back({parts[0], static_cast<float>(atof(parts[1].c_str())), static_cast<float>(atof(parts[2].c_str()))});
            ++i;
        } else if (!strcmp(a, "--clobber")) {
            const char* at = strchr(next, '@');
            s.clobberRow = atoi(next);
            s.clobberMs = at ? static_cast<unsigned>(atoi(at + 1)) : 0;
            ++i;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--collision-early")) s.collisionEarly = true;
        if (!strcmp(argv[i], "--spawn-record")) s.spawnRecord = true;
        if (!strcmp(argv[i], "--missed-site")) s.missedSite = true;
        if (!strcmp(argv[i], "--resident-cap")) s.residentCap = true;
        if (!strcmp(argv[i], "--car-record")) s.carRecord = true;
        if (!strcmp(argv[i], "--drivers")) s.drivers = true;
        if (!strcmp(argv[i], "--setupdriver-mod")) s.setupDriverMod = true;
    }
}

void PopulationPrepareHost()
{
    standin_population_calls[0] = reinterpret_cast<void*>(HostAlloc);
    standin_population_calls[1] = reinterpret_cast<void*>(NewTrafficVehicle);
    standin_population_calls[2] = reinterpret_cast<void*>(PedStepsOut);
    standin_population_calls[3] = reinterpret_cast<void*>(PedReleased);
    standin_population_calls[4] = reinterpret_cast<void*>(NewPedestrian);
    standin_population_calls[5] = reinterpret_cast<void*>(ChoosePlace);
    standin_population_calls[6] = reinterpret_cast<void*>(PedsWhoLeave);
    standin_population_calls[7] = reinterpret_cast<void*>(SpawnFillFrame);
    standin_population_calls[8] = reinterpret_cast<void*>(SpawnNextAngle);
    standin_population_calls[9] = reinterpret_cast<void*>(SpawnPlantTime);
    standin_population_calls[10] = reinterpret_cast<void*>(SpawnCarPlaced);
    standin_population_calls[11] = reinterpret_cast<void*>(SpawnPointRecord);
    standin_population_calls[12] = reinterpret_cast<void*>(CarDistanceAlpha);
    standin_population_calls[13] = reinterpret_cast<void*>(LoadP3dFile);
    standin_population_calls[14] = reinterpret_cast<void*>(CreateTrafficGroup);
    standin_population_calls[15] = reinterpret_cast<void*>(AddTrafficModel);
    standin_population_calls[16] = reinterpret_cast<void*>(MakeResident);
    standin_population_calls[17] = reinterpret_cast<void*>(SetupDriverWork);
    standin_population_calls[18] = reinterpret_cast<void*>(ColourPicked);
    standin_population_calls[19] = reinterpret_cast<void*>(AmbientCharacterWork);
    standin_population_calls[20] = reinterpret_cast<void*>(AmbientWaypointWork);
    FillSwatches();
    for (uint32_t at : g_script.alters) Alter(at);
    for (uint32_t at : g_script.mapAt) {
        void* page = VirtualAlloc(reinterpret_cast<void*>(at & ~0xFFFFu), 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        // Reserved already (a heap's range not yet in use): its page is committed where it lies.
        if (!page) page = VirtualAlloc(reinterpret_cast<void*>(at & ~0xFFFu), 0x1000, MEM_COMMIT, PAGE_READWRITE);
        MEMORY_BASIC_INFORMATION mbi{};
        const bool readable = VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) && mbi.State == MEM_COMMIT;
        Record("mapped_at at=%08X ok=%d", at, readable ? 1 : 0);
    }
    for (const auto& poke : g_script.pokes) {
        WriteHost(At(poke.first), &poke.second, 1);
        Record("poke at=%08X byte=%02X", poke.first, poke.second);
    }
    if (g_script.mapPool > 5) MapPool(g_script.mapPool);
    if (g_script.setupDriverMod) SetupDriverMod();
    g_gameFlow = New<GameFlow>();
    g_gameFlow->state = kFrontEnd;
    g_gameFlow->next = kFrontEnd;
    host_GameFlow = Addr(g_gameFlow);
    if (g_script.collisionEarly) {
        auto* collision = static_cast<uint8_t*>(HostAlloc(0x200));
        host_CollisionManager = ThisCall(host_CollisionManager_ctor, Addr(collision));
        Record("collision_early collision=%08X", host_CollisionManager);
    }

    RecordSites("start", 0);
}

void ChangeFlow(int32_t state, int frame)
{
    const bool level = IsLevelContext(state);
    g_gameFlow->next = state;
    if (level && !g_inLevel) {
        g_gameFlow->state = state;
        BuildLevel(frame);
    } else if (!level && g_inLevel) {
        EndLevel(frame);
        g_gameFlow->state = state;
    } else {
        g_gameFlow->state = state;
    }
    Record("flow frame=%d state=%d", frame, g_gameFlow->state);
    RecordSites("flow", frame);
}

void PopulationBeforeFrame(int frame)
{
    g_frame = frame;
    g_frameStart = GetPlayerPose();
    if (frame == g_script.lockFrame && !g_script.lockFile.empty()) {
        const std::string file = GameFolder() + g_script.lockFile;
        const HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
        Record("lock_file frame=%d name=%s ok=%d", frame, g_script.lockFile.c_str(), h != INVALID_HANDLE_VALUE ? 1 : 0);
    }
    for (const FlowChange& c : g_script.flow) {
        if (c.frame != frame) continue;
        std::vector<std::string> signals;
        for (const FlowWait& w : g_script.waits)
            if (w.frame == frame) signals.push_back(w.signal);
        WaitFor(signals, frame);
        ChangeFlow(c.state, frame);
    }
    static size_t flowOnNext = 0;
    if (flowOnNext < g_script.flowOn.size() && WaitSignalSeen(g_script.flowOn[flowOnNext].first))
        ChangeFlow(g_script.flowOn[flowOnNext++].second, frame);
    if (frame == g_script.colourFrame && g_script.colourPicks > 0) PickColoursOnTwoThreads();
    if (g_inLevel) AmbientStreamIn(frame);
    if (g_levelManager) g_levelManager->inMission = frame >= g_script.missionFrom && frame <= g_script.missionTo && g_script.missionFrom;
    g_frameStartMs = GetTickCount();
    if (!g_inLevel) return;
    if (g_script.missionObjectFrom >= 0) {
        if (!g_missionObject) {
            g_missionObject = New<MissionObject>();
            const std::string& name = g_script.missionObjectName;
            if (g_script.missionObjectAlt)
                memcpy(g_missionObject->alt, name.c_str(), name.size() < 3 ? name.size() : 3);
            else
                memcpy(g_missionObject->name, name.c_str(), name.size() < 15 ? name.size() : 15);
        }
        const bool on = frame >= g_script.missionObjectFrom && frame <= g_script.missionObjectTo;
        if (frame == g_script.missionObjectFrom || frame == g_script.missionObjectTo + 1)
            Record("mission_object frame=%d on=%d name=%s", frame, on ? 1 : 0, g_script.missionObjectName.c_str());
        standin_current_mission = on ? Addr(g_missionObject) : 0;
    }
    for (size_t row = 0; row < g_script.placedAs.size(); ++row) {
        const Script::PlacedAs& p = g_script.placedAs[row];
        if (frame == p.from) {
            const auto* player = reinterpret_cast<const Character*>(g_characters->characters[0]);
            const float px = player ? player->position[0] : 0, pz = player ? player->position[2] : 0;
            if (Character* c = SpawnCharacter(p.name.c_str(), p.role, px + 3.0f, 0, pz + 2.0f)) g_placedAs.push_back({row, c});
            Record("placed_as frame=%d name=%s role=%d on=1", frame, p.name.c_str(), p.role);
        }
        if (frame == p.to + 1)
            for (size_t k = 0; k < g_placedAs.size(); ++k) {
                if (g_placedAs[k].row != row) continue;
                RemoveCharacter(Addr(g_placedAs[k].character));
                g_placedAs.erase(g_placedAs.begin() + static_cast<long>(k));
                Record("placed_as frame=%d name=%s role=%d on=0", frame, p.name.c_str(), p.role);
                break;
            }
    }
    if (g_script.pedLoaderFrom >= 0 && host_LoadingManager) {
        const bool busy = frame >= g_script.pedLoaderFrom && frame < g_script.pedLoaderFrom + g_script.pedLoaderFrames;
        reinterpret_cast<uint8_t*>(host_LoadingManager)[0x73AC] = busy ? 1 : 0;
        if (frame == g_script.pedLoaderFrom || frame == g_script.pedLoaderFrom + g_script.pedLoaderFrames)
            Record("ped_loader frame=%d busy=%d", frame, busy ? 1 : 0);
    }
    for (const ScriptCall& z : g_script.pedZones)
        if (z.frame == frame) {
            CallSwitchModelGroup(Addr(g_peds), z.count);
            RecordSwitch(g_peds, z.count);
        }
    if (g_script.clobberPedLiftMs >= 0 && frame == g_script.clobberPedLiftMs) {
        // Another mod's own group array base: neither the game's bytes nor the lift's.
        static const uint8_t theirs[6] = {0xBF, 0x00, 0x00, 0x7E, 0x00, 0x90};
        DWORD old;
        void* at = reinterpret_cast<void*>(0x502DA5);
        VirtualProtect(at, sizeof theirs, PAGE_EXECUTE_READWRITE, &old);
        memcpy(at, theirs, sizeof theirs);
        VirtualProtect(at, sizeof theirs, old, &old);
        FlushInstructionCache(GetCurrentProcess(), at, sizeof theirs);
        Record("clobber_pedlift frame=%d", frame);
    }
    for (const ScriptCall& p : g_script.pullOvers) {
        if (p.frame != frame || !g_central || p.count < 0 || p.count >= 30 || !g_central->cars[p.count]) continue;
        auto* v = reinterpret_cast<Vehicle*>(g_central->cars[p.count]);
        const int32_t before = v->drivingMode;
        v->drivingMode = 0;
        Record("pull_over frame=%d entry=%d vehicle=%08X mode_before=%d mode=0", frame, p.count, Addr(v), before);
    }
    for (const ScriptCall& c : g_script.scriptTraffic)
        if (c.frame == frame) {
            ThisCall1(host_SetMaxTraffic, Addr(g_traffic), static_cast<uint32_t>(c.count));
            Record("script_traffic frame=%d count=%d max=%d", frame, c.count, g_traffic->maxTraffic);
        }
}

void PopulationStep(uint32_t ms)
{
    if (!g_inLevel) return;
    // The player sits in the camera's car, or walks, where the world's route has him.
    const PlayerPose pose = GetPlayerPose();
    auto* player = reinterpret_cast<Character*>(g_characters->characters[0]);
    if (pose.built && player) memcpy(player->position, pose.position, sizeof player->position);
    ThisCall1(host_TrafficManager_Update, Addr(g_traffic), ms);
    if (g_script.trafficDrive != 0) {
        const int32_t poolCount = *reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(g_traffic->pool) - 4);
        const float d = g_script.trafficDrive * static_cast<float>(ms) / 1000.0f;
        for (int32_t i = 0; i < poolCount; ++i) {
            const TrafficSlot& slot = g_traffic->pool[i];
            if (!slot.active || !slot.vehicle) continue;
            auto* v = reinterpret_cast<Vehicle*>(slot.vehicle);
            v->position[0] += v->nose[0] * d;
            v->position[2] += v->nose[2] * d;
        }
    }
    SoundKeepScene();
    g_fadeTick = GetTickCount();
    ThisCall1(host_PedestrianManager_Update, Addr(g_peds), ms);
    if (g_script.missedSite) ThisCall(host_Peds_NoteActive, Addr(g_peds));
}

void PopulationAfterFrame(int frame)
{
    if (!g_inLevel) return;
    int beyond = 0;
    const int32_t poolCount = *reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(g_traffic->pool) - 4);
    // A car is new on the road when its slot was empty or its time out of sight started again.
    g_lastSeen.resize(static_cast<size_t>(poolCount), -1);
    for (int32_t i = 0; i < poolCount; ++i) {
        const TrafficSlot& slot = g_traffic->pool[i];
        const int32_t seen = slot.active ? reinterpret_cast<const Vehicle*>(slot.vehicle)->outOfSightMs : -1;
        int32_t& last = g_lastSeen[static_cast<size_t>(i)];
        if (i >= 5 && slot.active) ++beyond;
        if (seen >= 0 && (last < 0 || seen < last)) ++g_carsPlaced;
        last = seen;
    }
    int inManager = 0, elsewhere = 0;
    const uint32_t poolStart = Addr(g_peds->pool), poolEnd = poolStart + sizeof g_peds->pool;
    for (const ListEntry& e : g_peds->active) {
        if (!e.record) continue;
        (e.record >= poolStart && e.record < poolEnd ? inManager : elsewhere) += 1;
    }
    int characters = 0;
    for (uint32_t c : g_characters->characters) characters += c != 0;
    if (g_script.spawnRecord) {
        std::string alphas;
        for (int32_t i = 0; i < poolCount; ++i) {
            const TrafficSlot& slot = g_traffic->pool[i];
            if (!slot.active || !slot.vehicle) continue;
            const auto* v = reinterpret_cast<const Vehicle*>(slot.vehicle);
            int32_t alpha;
            memcpy(&alpha, v->drawable + kDrawableAlpha, 4);
            char one[48];
            snprintf(one, sizeof one, "%s%d:%d:%.1f:%.1f", alphas.empty() ? "" : ",", i, alpha, v->position[0],
                     v->position[2]);
            alphas += one;
        }
        Record("fade frame=%d tick=%lu max=%d cars=%s", frame, static_cast<unsigned long>(g_fadeTick), g_traffic->maxTraffic,
               alphas.empty() ? "-" : alphas.c_str());
    }
    if (g_script.carRecord) {
        std::string models;
        for (int32_t i = 0; i < poolCount; ++i) {
            const TrafficSlot& slot = g_traffic->pool[i];
            if (!slot.active || !slot.vehicle) continue;
            const auto* v = reinterpret_cast<const Vehicle*>(slot.vehicle);
            models += (models.empty() ? "" : ",") + std::to_string(i) + ":" + (v->modelName && *v->modelName ? v->modelName : "-");
        }
        Record("road frame=%d cars=%s", frame, models.empty() ? "-" : models.c_str());
    }
    RecordDrivers(frame);
    const uint32_t wearing = ThisCall1(host_Peds_CountWearing, Addr(g_peds), Addr(g_peds->models[0].name));
    Record("pop frame=%d cars=%d max=%d beyond5=%d cars_placed=%u peds=%d in_manager=%d elsewhere=%d peds_placed=%u free=%d "
           "chars=%d wearing0=%u nearest=%.3f",
           frame, g_traffic->numTraffic, g_traffic->maxTraffic, beyond, g_carsPlaced, g_peds->activeCount, inManager,
           elsewhere, g_spawns, g_peds->freeCount, characters, wearing, host_PedSpawnDistances[1]);
    const std::string models = ModelsText(g_peds);
    if (models != g_lastModels) {
        g_lastModels = models;
        Record("pmodels frame=%d start_ms=%lu end_ms=%lu counter=%d curr=%d resident=%d loads=%d models=%s", frame,
               static_cast<unsigned long>(g_frameStartMs), static_cast<unsigned long>(GetTickCount()),
               *RegisteredCounter(g_peds), *reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(g_peds) + 0x2368),
               ResidentCount(g_peds), LoadSlotsInUse(), models.c_str());
    }
}

void PopulationEnd(int frames)
{
    RecordSites("end", frames);
}

void PopulationSetFlow(int32_t context, int frame)
{
    ChangeFlow(context, frame);
}
