// What TickTraffic's diagnostics cost the game thread per frame: the census of the host's shared
// 30-entry active vehicle list (every 250 ms), the contact check (every frame with
// [debug] traffic_contacts) and the flow recorder's sample (every 500 ms with [debug]
// traffic_flow), against a plain walk of the same 30 entries reading the same fields without the
// guard, and against a 60 Hz frame. The program carries the host's layout: a VehicleCentral with
// 24 cars in its 30 entries (18 driving as traffic), a TrafficManager with a pool of 65 slots (24
// on the road) and a CharacterManager with the player stand behind the host's pointers. The
// cars stay as they are (no car leaves traffic driving: the check's steady state, no line).
// The frames in which a periodic sample falls due are timed alone, after a wait, beside a frame
// timed the same way after a wait as long with less due (its caches as cold).
// Each figure is the minimum of several runs [their spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "population/traffic_shared.h"
#include "population/traffic_ticks.h"
#include "standin/host/host.h"

extern "C" uint32_t host_TrafficManager, host_CharacterManager, host_VehicleCentral;
extern "C" uint32_t host_vt_Character[];
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRuns = 7;
constexpr int kFrames = 4000;
constexpr int kEntries = 30;
constexpr int kCars = 24;
constexpr int kPool = 65;
constexpr uint32_t kCentralVehicles = 180;

void* Alloc(size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
}

struct Slot {
    uint32_t model;
    uint8_t unused0[12];
    uint8_t outOfSight;  // +16
    uint8_t unused1[3];
    uint32_t vehicle;  // +20
    uint32_t unused2;
    uint8_t active;  // +28
    uint8_t unused3[3];
    uint32_t lane;  // +32
    uint32_t unused4;
};
static_assert(sizeof(Slot) == 40, "a pool slot");

uint32_t* g_entries;  // VehicleCentral's 30

void UseDebugKeys(const char* debug)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    if (FILE* f = fopen(path, "w")) {
        fprintf(f, "[debug]\nlog=0\n%s", debug);
        fclose(f);
    }
    LoadSettings();
}

// The ideal of the census and the contact check: each entry's method table, transform, driving
// mode and type read plainly.
double PlainWalkNs()
{
    volatile float sink = 0;
    const double t0 = Now();
    for (int f = 0; f < kFrames; ++f)
        for (int i = 0; i < kEntries; ++i) {
            const auto* v = reinterpret_cast<const Vehicle*>(g_entries[i]);
            if (!v || v->vtable != reinterpret_cast<uint32_t>(host_vt_Vehicle)) continue;
            float t[16];
            memcpy(t, reinterpret_cast<const uint8_t*>(v) + kVehicleTransform, sizeof t);
            sink = sink + t[12] + static_cast<float>(v->drivingMode + v->type);
        }
    return (Now() - t0) * 1e9 / kFrames;
}

double TicksNs()
{
    const double t0 = Now();
    for (int f = 0; f < kFrames; ++f) TickTraffic();
    return (Now() - t0) * 1e9 / kFrames;
}

// The frame in which a periodic sample falls due: the call after a wait of `waitMs`, alone.
double DueFrameNs(DWORD waitMs)
{
    Sleep(waitMs);
    const double t0 = Now();
    TickTraffic();
    return (Now() - t0) * 1e9;
}

Runs Measure(double (*run)())
{
    Runs r;
    for (int i = 0; i < kRuns; ++i) r.Add(run());
    return r;
}

// Pairs of lone frames: one after `dueWaitMs` (its sample due), then one after `otherWaitMs`
// (a wait as long, with less or nothing due), `runs` times.
void MeasurePairs(DWORD dueWaitMs, DWORD otherWaitMs, int runs, Runs& due, Runs& other)
{
    for (int i = 0; i < runs; ++i) {
        due.Add(DueFrameNs(dueWaitMs));
        other.Add(DueFrameNs(otherWaitMs));
    }
}

void Line(const char* what, const Runs& r, const Runs& plain)
{
    const double frame = 1e9 / 60;
    printf("  %-58s %8.2f us [%.2f-%.2f]  %6.1f x the walk  %.4f%% of a frame\n", what, r.least / 1000, r.least / 1000,
           r.most / 1000, r.least / plain.least, 100.0 * r.least / frame);
}

}  // namespace

int main()
{
    auto* manager = static_cast<uint8_t*>(Alloc(0x5700));
    auto* player = static_cast<uint8_t*>(Alloc(0x400));
    const uint32_t vt = reinterpret_cast<uint32_t>(host_vt_Character);
    memcpy(player, &vt, 4);
    const uint32_t playerAt = reinterpret_cast<uint32_t>(player);
    memcpy(manager + 0xC0, &playerAt, 4);
    memcpy(manager + 0x1C0, "player", 7);
    host_CharacterManager = reinterpret_cast<uint32_t>(manager);

    auto* central = static_cast<uint8_t*>(Alloc(0x300));
    g_entries = reinterpret_cast<uint32_t*>(central + kCentralVehicles);
    auto* tm = static_cast<uint8_t*>(Alloc(0x200));
    auto* pool = static_cast<uint8_t*>(Alloc(4 + sizeof(Slot) * kPool));
    const int32_t count = kPool;
    memcpy(pool, &count, 4);
    auto* slots = reinterpret_cast<Slot*>(pool + 4);
    const uint32_t slotsAt = reinterpret_cast<uint32_t>(slots);
    memcpy(tm + kTmVehicles, &slotsAt, 4);
    const int32_t cap = 15, num = kCars;
    memcpy(tm + kTmMaxTraffic, &cap, 4);
    memcpy(tm + kTmNumTraffic, &num, 4);
    for (int i = 0; i < kCars; ++i) {
        auto* v = static_cast<Vehicle*>(Alloc(sizeof(Vehicle)));
        v->vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
        v->type = 2;
        v->modelName = i % 2 ? "cCube" : "compactA";
        v->drivingMode = i < 18 ? 1 : 0;
        v->transform[0] = 1, v->transform[5] = 1;
        v->nose[2] = 1;
        v->position[0] = 10.0f * static_cast<float>(i), v->position[2] = 3.0f * static_cast<float>(i);
        g_entries[i + (i >= 12 ? kEntries - kCars : 0)] = reinterpret_cast<uint32_t>(v);  // 6 empty entries mid-list
        slots[i * 2].vehicle = reinterpret_cast<uint32_t>(v);
        slots[i * 2].active = 1;
    }
    host_VehicleCentral = reinterpret_cast<uint32_t>(central);
    host_TrafficManager = reinterpret_cast<uint32_t>(tm);

    UseDebugKeys("traffic_contacts=0\ntraffic_flow=0\n");
    TickTraffic();  // the census's first sample
    const Runs plain = Measure(PlainWalkNs);
    const Runs off = Measure(TicksNs);
    Runs census, idle;  // the census due after 260 ms; nothing due 240 ms after it
    MeasurePairs(260, 240, 5, census, idle);
    UseDebugKeys("traffic_contacts=1\ntraffic_flow=0\n");
    const Runs contacts = Measure(TicksNs);
    UseDebugKeys("traffic_contacts=0\ntraffic_flow=1\n");
    TickTraffic();  // opens veltra_traffic.csv beside the program and takes the first sample
    Runs flow, censusOnly;  // the sample and the census due after 510 ms; the census alone 260 ms after
    MeasurePairs(510, 260, 5, flow, censusOnly);

    printf("TickTraffic's diagnostics per frame, %d of the %d active list entries in use, %d cars on the road of a "
           "%d-slot pool (best of runs [spread])\n",
           kCars, kEntries, kCars, kPool);
    printf("  %-58s %8.2f us [%.2f-%.2f]\n", "plain walk of the 30 entries (the baseline)", plain.least / 1000,
           plain.least / 1000, plain.most / 1000);
    Line("a frame, diagnostics off (census not due)", off, plain);
    Line("a lone frame 240 ms after the census, nothing due", idle, plain);
    Line("a lone frame with the census due (every 250 ms)", census, plain);
    Line("a frame with traffic_contacts (the contact check)", contacts, plain);
    Line("a lone frame with the census due, the flow recorder on", censusOnly, plain);
    Line("a lone frame with the flow sample and the census due (24 rows)", flow, plain);
    printf("  per second of play at 60 Hz: contacts %.1f us, census %.1f us, flow recorder %.1f us\n",
           60 * (contacts.least - off.least) / 1000, 4 * (census.least - idle.least) / 1000,
           2 * (flow.least - censusOnly.least) / 1000);
    return 0;
}
