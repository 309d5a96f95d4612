// The traffic pool the car cost profiler's spawn tracker reads, for the scenarios without a
// level of the population's: a TrafficManager at 0x6C8468 whose +0x14 points at its pool of the
// host's 5 traffic vehicles, each slot 40 bytes from pool +0x14 (+0 the vehicle, +8 its in-use
// byte), as population.cpp's manager lays it out. The vehicles are built with the pool, as the
// host builds its fleet; a car going on the road is its slot's in-use byte set, its name the
// model's, and the car joins VehicleCentral's active list (carcost.cpp, with its --car-cost
// cars) without being drawn.
// Options:
//   --spawn-at F:MODEL[:MS]  before frame F (0: before the first) the first free slot's car goes
//                         on the road as MODEL ("-": a car VehicleCentral does not hold), and
//                         frame F lasts MS ms longer (a fraction allowed): on the virtual clock
//                         it moves on by MS, else the host works that long; repeatable
//   --despawn-at F:SLOT   before frame F the car in SLOT leaves the road; repeatable
//   --spawn-pool-rebuilt F  before frame F the manager is gone (0x6C8468 holds 0), and before
//                         frame F + 1 a new one is there, its pool's cars on the road in the
//                         slots after the old one's (slot S's car is slot S + 1's, the last
//                         one's slot 0's), as a host that builds its traffic again would
// The manager's car count (+0x10) is the slots in use. The manager is built only when the
// options ask for it and no manager is there yet.
// Record lines: "spawnpool manager=M pool=P slots=N f=F" once a pool is built (f=0 before the
// first frame), "spawnpool_gone f=F" when the manager goes; "spawn f=F slot=S
// model=M ms=MS car=C" and "despawn f=F slot=S model=M" per car going on or leaving the road
// (before the first frame: f=0).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_TrafficManager;  // 0x6C8468

namespace {

constexpr int kPoolSlots = 5;
constexpr uint32_t kVehicleVtable = 0x60832C;

struct PoolCar {  // Vehicle: +0xB4 its GeometryVehicle (none here), +0xF8 its name text
    uint32_t vtable;
    uint8_t unused0[0xB4 - 4];
    uint32_t geometry;
    uint8_t unused1[0xF8 - 0xB8];
    const char* name;
    uint8_t unused2[0x200 - 0xFC];
};
static_assert(offsetof(PoolCar, geometry) == 0xB4 && offsetof(PoolCar, name) == 0xF8);

struct PoolSlot {  // from pool +0x14
    PoolCar* vehicle;
    uint32_t unused0;
    uint8_t inUse;  // +8
    uint8_t unused1[40 - 9];
};
static_assert(sizeof(PoolSlot) == 40);

struct Pool {
    uint8_t head[0x14];
    PoolSlot slots[kPoolSlots];
};

struct Manager {
    uint32_t vtable;
    uint32_t unused0[3];
    int32_t numTraffic;  // +0x10
    Pool* pool;          // +0x14
};
static_assert(offsetof(Manager, numTraffic) == 0x10 && offsetof(Manager, pool) == 0x14);

struct Change {
    int frame;
    bool spawn;
    std::string model;  // spawn
    double ms;          // spawn
    int slot;           // despawn
};

std::vector<Change> g_changes;
int g_rebuiltAt;
Manager* g_manager;
PoolCar g_cars[kPoolSlots];
bool g_central[kPoolSlots];  // the slot's car is in VehicleCentral
std::deque<std::string> g_names;  // the name texts stay where the cars point

bool ParseChange(const char* text, bool spawn, Change* out)
{
    char* end = nullptr;
    out->frame = static_cast<int>(strtol(text, &end, 10));
    if (end == text || *end != ':' || out->frame < 0) return false;
    out->spawn = spawn;
    const char* rest = end + 1;
    if (!spawn) {
        out->slot = atoi(rest);
        return out->slot >= 0 && out->slot < kPoolSlots;
    }
    const char* colon = strchr(rest, ':');
    out->model.assign(rest, colon ? colon : rest + strlen(rest));
    out->ms = colon ? atof(colon + 1) : 0;
    return !out->model.empty();
}

Manager* NewManager()
{
    auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!block) return nullptr;
    auto* m = reinterpret_cast<Manager*>(block);
    m->pool = reinterpret_cast<Pool*>(block + 0x100);
    return m;
}

void Publish(Manager* m, int frame)
{
    g_manager = m;
    host_TrafficManager = reinterpret_cast<uint32_t>(m);
    Record("spawnpool manager=%08X pool=%08X slots=%d f=%d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(m->pool)), kPoolSlots, frame);
}

void BuildPool()
{
    if (g_manager || host_TrafficManager) return;
    Manager* m = NewManager();
    if (!m) return;
    for (int i = 0; i < kPoolSlots; ++i) {
        g_cars[i].vtable = kVehicleVtable;
        m->pool->slots[i].vehicle = &g_cars[i];
    }
    Publish(m, 0);
}

// The traffic built again: the cars on the road stay on it, each in the next slot.
void Rebuild(int frame)
{
    if (frame == g_rebuiltAt) {
        host_TrafficManager = 0;
        Record("spawnpool_gone f=%d", frame);
        return;
    }
    Manager* m = NewManager();
    if (!m) return;
    PoolCar cars[kPoolSlots];
    bool central[kPoolSlots];
    for (int i = 0; i < kPoolSlots; ++i) {
        const int to = (i + 1) % kPoolSlots;
        cars[to] = g_cars[i];
        central[to] = g_central[i];
        m->pool->slots[to].inUse = g_manager->pool->slots[i].inUse;
        if (central[to]) CarCostCentralRemove(&g_cars[i]);
    }
    for (int i = 0; i < kPoolSlots; ++i) {
        g_cars[i] = cars[i];
        g_central[i] = central[i] && CarCostCentralAdd(&g_cars[i]);
        m->pool->slots[i].vehicle = &g_cars[i];
    }
    m->numTraffic = g_manager->numTraffic;
    Publish(m, frame);
}

// The frame's extra time: the virtual clock moved on, or the host busy that long.
void LastLonger(double ms)
{
    if (ms <= 0) return;
    if (HoldVirtualClock(ms)) return;
    const double until = NowMs() + ms;
    while (NowMs() < until) {
    }
}

void Spawn(int frame, const Change& c)
{
    PoolSlot* slots = g_manager->pool->slots;
    int slot = 0;
    while (slot < kPoolSlots && slots[slot].inUse) ++slot;
    if (slot == kPoolSlots) {
        Record("spawn f=%d slot=-1 model=%s ms=%.3f car=0", frame, c.model.c_str(), c.ms);
        return;
    }
    PoolCar& car = g_cars[slot];
    g_names.push_back(c.model);
    car.name = g_names.back().c_str();
    g_central[slot] = c.model != "-" && CarCostCentralAdd(&car);
    slots[slot].inUse = 1;
    g_manager->numTraffic += 1;
    Record("spawn f=%d slot=%d model=%s ms=%.3f car=%08X", frame, slot, c.model.c_str(), c.ms,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&car)));
    LastLonger(c.ms);
}

void Despawn(int frame, int slot)
{
    PoolSlot& s = g_manager->pool->slots[slot];
    if (!s.inUse) return;
    s.inUse = 0;
    g_manager->numTraffic -= 1;
    if (g_central[slot]) CarCostCentralRemove(&g_cars[slot]);
    g_central[slot] = false;
    Record("despawn f=%d slot=%d model=%s", frame, slot, g_cars[slot].name ? g_cars[slot].name : "");
}

void Apply(int frame)
{
    if (!g_manager) return;
    if (g_rebuiltAt && (frame == g_rebuiltAt || frame == g_rebuiltAt + 1)) Rebuild(frame);
    for (const Change& c : g_changes) {
        if (c.frame != frame) continue;
        if (c.spawn) Spawn(frame, c);
        else Despawn(frame, c.slot);
    }
}

}  // namespace

void SpawnPoolOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!strcmp(argv[i], "--spawn-pool-rebuilt")) {
            g_rebuiltAt = atoi(argv[++i]);
            continue;
        }
        const bool spawn = !strcmp(argv[i], "--spawn-at");
        if (!spawn && strcmp(argv[i], "--despawn-at") != 0) continue;
        Change c{};
        if (ParseChange(argv[++i], spawn, &c)) g_changes.push_back(c);
    }
    if (g_changes.empty() && !g_rebuiltAt) return;
    BuildPool();
    Apply(0);
}

void SpawnPoolBeforeFrame(int frame)
{
    Apply(frame);
}
