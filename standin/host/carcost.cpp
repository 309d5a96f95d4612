// The car cost profiler's world in the stand-in: cars in VehicleCentral (0x6C84D8, +0xB4: 30
// active-vehicle pointers; a car's name text at +0xF8 and its GeometryVehicle at +0xB4), each
// drawn once per frame through the Vehicle method slot 0x608338. Vehicle::Display (image.S)
// calls GeometryVehicle::Display at 0x4DF900 from 0x4EC60F, which draws the model here and
// broadcasts ProcessShaders(ENVBLEND) behind the jle at 0x4DFFC8; the pose and triggers follow
// in Vehicle::Display. Each model spends a set time, busy, in the geometry part and outside it.
// Options:
//   --car-cost MODEL:GEO_US:POSE_US   one car of the model (repeatable; at most 30)
//   --car-cost-ctrl-name              one more car, whose name text holds a control character
//   --car-cost-models N               N more cars, each of a model of its own ("m0".."mN-1")
//   --vehicle-display-twice           a second copy of 0x4EC5A0 in the image's data
//   --car-cost-split-jumped           another mod's jump at 0x4DF900 (its stolen bytes run on in
//                                     a copy of its own)
//   --car-cost-envblend-bytes         0x4DFFC8 holds 7C 25 (jl), which still broadcasts
//   --car-cost-slot-taken             another patch's method in the Vehicle slot, going on into
//                                     Vehicle::Display (recorded "ccslot value=V")
//   --car-cost-spin N                 N turns of a spin loop in one 16-byte bucket of
//                                     GeometryVehicle::Display, in every model draw
//   --car-cost-sleep                  every model draw calls out into Windows (Sleep(1)) through
//                                     a host function called from GeometryVehicle::Display
//   --car-cost-idle N                 N turns of a host spin before each frame's cars, outside
//                                     any car draw
// The traffic pool's cars (spawn_pool.cpp) join VehicleCentral's active list after these, live
// but never drawn.
// The cars are drawn after the frame's world update, as the host draws after its update.
// Record lines: "ccimage count=N" (0x4EC5A0 in the image at any byte offset, at the start);
// "ccsamp spin=A callout=R caller=C idle=I" (the spin loop's address, the call out's return
// into host code and its caller's return, the spin outside the draws), at the start;
// per draw "ccdraw f=F model=M rend_us=R geo_us=G pose_us=P thread=T" (R from before the slot's
// call to after it, G and P the busy times spent); per frame "ccframe f=F live=N broadcasts=B".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" {
extern uint32_t host_VehicleCentral;  // 0x6C84D8
extern void* standin_carcost_calls[3];
extern uint32_t standin_carcost_on;
extern uint32_t host_draw_arg_bytes;
extern volatile uint32_t standin_carcost_planted;
extern uint32_t standin_carcost_spin;
extern uint32_t standin_carcost_sleep;
void host_CarCostSpinBucket();
void host_CarCostCallOutReturn();
void host_CarCostCallOutCaller();
void host_CarCostIdleSpin(uint32_t turns);
}

#define THISCALL __attribute__((thiscall))

namespace {

struct CostGeometry {  // GeometryVehicle
    uint32_t vtable;
    int car;  // own: the car's index
};
struct CostCar {  // Vehicle
    uint32_t vtable;
    uint8_t unused0[0xB4 - 4];
    CostGeometry* geometry;  // +0xB4
    uint8_t unused1[0xF8 - 0xB8];
    const char* name;        // +0xF8
    uint8_t unused2[0x200 - 0xFC];
};
static_assert(offsetof(CostCar, geometry) == 0xB4 && offsetof(CostCar, name) == 0xF8);

struct Model {
    std::string name;
    double geoUs, poseUs;
};
struct Car {
    CostCar* host;
    CostGeometry* geometry;
    std::string name;
    double geoUs, poseUs;
    double geoSpent, poseSpent;
};

struct {
    bool on = false;
    bool ctrlName = false;
    int extraModels = 0;
    bool twice = false;
    uint32_t idle = 0;
    std::vector<Model> models;
} g_opt;

std::vector<Car> g_cars;
uint8_t g_central[0x200];
uint32_t g_broadcasts;
int g_frame;
double g_usPerTick;

double NowUs()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * g_usPerTick;
}

// Busy for `us` microseconds; answers the time spent.
double Spend(double us)
{
    const double start = NowUs();
    double now = start;
    while (now - start < us) now = NowUs();
    return now - start;
}

Car* CarOf(const CostGeometry* geometry)
{
    return geometry && geometry->car >= 0 && geometry->car < static_cast<int>(g_cars.size()) ? &g_cars[geometry->car]
                                                                                               : nullptr;
}

// GeometryVehicle::Display's model draw (cdecl, the GeometryVehicle): EAX 1, the broadcast due.
int ModelDrawn(CostGeometry* geometry)
{
    if (Car* c = CarOf(geometry)) c->geoSpent = Spend(c->geoUs);
    return 1;
}

// The pose and triggers (cdecl, the car).
void PoseDone(CostCar* car)
{
    for (Car& c : g_cars)
        if (c.host == car) c.poseSpent = Spend(c.poseUs);
}

void EnvBlendBroadcast(CostGeometry*)
{
    g_broadcasts += 1;
}

void ParseModel(const char* text)
{
    Model m;
    const char* colon = strchr(text, ':');
    if (!colon) return;
    m.name.assign(text, colon);
    m.geoUs = atof(colon + 1);
    const char* second = strchr(colon + 1, ':');
    m.poseUs = second ? atof(second + 1) : 0;
    g_opt.models.push_back(m);
}

int CountInImage(uint32_t value)
{
    const auto base = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* sh = IMAGE_FIRST_SECTION(nt);
    int hits = 0;
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
        const uint32_t raw = sh[i].SizeOfRawData;
        const uint32_t mapped = sh[i].Misc.VirtualSize ? sh[i].Misc.VirtualSize : raw;
        const uint32_t length = raw < mapped ? raw : mapped;
        const uint8_t* p = base + sh[i].VirtualAddress;
        for (uint32_t at = 0; at + 4 <= length; ++at)
            if (!memcmp(p + at, &value, 4)) hits += 1;
    }
    return hits;
}

void AddCar(const std::string& name, double geoUs, double poseUs, const char* nameText)
{
    if (g_cars.size() >= 30) return;
    Car c{};
    c.host = new CostCar{};
    c.geometry = new CostGeometry{};
    c.geometry->car = static_cast<int>(g_cars.size());
    c.host->geometry = c.geometry;
    c.name = name;
    c.host->name = nameText;
    c.geoUs = geoUs;
    c.poseUs = poseUs;
    g_cars.push_back(c);
}

bool WriteCode(uint32_t at, const void* bytes, size_t count)
{
    DWORD old = 0;
    if (!VirtualProtect(reinterpret_cast<void*>(at), count, PAGE_EXECUTE_READWRITE, &old)) return false;
    memcpy(reinterpret_cast<void*>(at), bytes, count);
    VirtualProtect(reinterpret_cast<void*>(at), count, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), count);
    return true;
}

// Another mod's hook on GeometryVehicle::Display: a jump to a copy of the first 7 bytes, which
// jumps back behind them.
void JumpAtGeometryDisplay()
{
    auto* thunk = static_cast<uint8_t*>(VirtualAlloc(nullptr, 16, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!thunk) return;
    memcpy(thunk, reinterpret_cast<const void*>(0x4DF900), 7);
    thunk[7] = 0xE9;
    const uint32_t back = 0x4DF907 - (reinterpret_cast<uint32_t>(thunk) + 12);
    memcpy(thunk + 8, &back, 4);
    uint8_t jump[7] = {0xE9, 0, 0, 0, 0, 0x90, 0x90};
    const uint32_t to = reinterpret_cast<uint32_t>(thunk) - (0x4DF900 + 5);
    memcpy(jump + 1, &to, 4);
    const bool ok = WriteCode(0x4DF900, jump, sizeof jump);
    Record("ccsplitjump ok=%d", ok ? 1 : 0);
}

// Another patch's method in the Vehicle slot: a jump on into the method the slot held.
void TakeSlot()
{
    uint32_t held = 0;
    memcpy(&held, reinterpret_cast<const void*>(0x608338), 4);
    auto* code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 16, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!code) return;
    code[0] = 0xE9;
    const uint32_t rel = held - (reinterpret_cast<uint32_t>(code) + 5);
    memcpy(code + 1, &rel, 4);
    const uint32_t value = reinterpret_cast<uint32_t>(code);
    DWORD old = 0;
    const bool ok = VirtualProtect(reinterpret_cast<void*>(0x608338), 4, PAGE_READWRITE, &old) != 0;
    if (ok) {
        memcpy(reinterpret_cast<void*>(0x608338), &value, 4);
        VirtualProtect(reinterpret_cast<void*>(0x608338), 4, old, &old);
    }
    Record("ccslot value=%08X ok=%d", value, ok ? 1 : 0);
}

}  // namespace

void CarCostOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--car-cost") && next) {
            g_opt.on = true;
            ParseModel(argv[++i]);
        } else if (!strcmp(a, "--car-cost-ctrl-name")) {
            g_opt.on = true;
            g_opt.ctrlName = true;
        } else if (!strcmp(a, "--car-cost-models") && next) {
            g_opt.on = true;
            g_opt.extraModels = atoi(argv[++i]);
        } else if (!strcmp(a, "--vehicle-display-twice")) {
            g_opt.twice = true;
        } else if (!strcmp(a, "--car-cost-split-jumped")) {
            JumpAtGeometryDisplay();
        } else if (!strcmp(a, "--car-cost-slot-taken")) {
            TakeSlot();
        } else if (!strcmp(a, "--car-cost-spin") && next) {
            standin_carcost_spin = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
        } else if (!strcmp(a, "--car-cost-sleep")) {
            standin_carcost_sleep = 1;
        } else if (!strcmp(a, "--car-cost-idle") && next) {
            g_opt.idle = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
        } else if (!strcmp(a, "--car-cost-envblend-bytes")) {
            const uint8_t jl = 0x7C;
            WriteCode(0x4DFFC8, &jl, 1);
        }
    }
    // Only in the car cost scenarios: the rebased host has no slot at 0x608338.
    if (!g_opt.on && !g_opt.twice) return;
    // Read from the slot, never written here: an immediate in this code would be one more copy.
    uint32_t display = 0;
    memcpy(&display, reinterpret_cast<const void*>(0x608338), 4);
    // The image's initialised data (a section with raw data, which the profiler's count reads).
    if (g_opt.twice) standin_carcost_planted = display;
    Record("ccimage count=%d value=%08X", CountInImage(display), display);
    if (!g_opt.on) return;
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_usPerTick = 1e6 / static_cast<double>(f.QuadPart);
    static std::vector<std::string> names;  // the name texts stay where the cars point
    names.reserve(g_opt.models.size() + 64);
    for (const Model& m : g_opt.models) {
        names.push_back(m.name);
        AddCar(m.name, m.geoUs, m.poseUs, names.back().c_str());
    }
    if (g_opt.ctrlName) AddCar("?", 0, 0, "bad\x07name");
    for (int i = 0; i < g_opt.extraModels; ++i) {
        names.push_back("m" + std::to_string(i));
        AddCar(names.back(), 0, 0, names.back().c_str());
    }
    for (size_t i = 0; i < g_cars.size(); ++i) memcpy(g_central + 0xB4 + 4 * i, &g_cars[i].host, 4);
    host_VehicleCentral = reinterpret_cast<uint32_t>(g_central);
    standin_carcost_calls[0] = reinterpret_cast<void*>(&ModelDrawn);
    standin_carcost_calls[1] = reinterpret_cast<void*>(&PoseDone);
    standin_carcost_calls[2] = reinterpret_cast<void*>(&EnvBlendBroadcast);
    standin_carcost_on = 1;
    Record("ccsamp spin=%08X callout=%08X caller=%08X idle=%08X",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&host_CarCostSpinBucket)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&host_CarCostCallOutReturn)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&host_CarCostCallOutCaller)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&host_CarCostIdleSpin)));
}

bool CarCostCentralAdd(void* car)
{
    if (!g_opt.on) return false;
    for (size_t i = g_cars.size(); i < 30; ++i) {
        uint32_t held = 0;
        memcpy(&held, g_central + 0xB4 + 4 * i, 4);
        if (held) continue;
        memcpy(g_central + 0xB4 + 4 * i, &car, 4);
        return true;
    }
    return false;
}

void CarCostCentralRemove(void* car)
{
    for (size_t i = 0; i < 30; ++i) {
        void* held = nullptr;
        memcpy(&held, g_central + 0xB4 + 4 * i, 4);
        if (held == car) memset(g_central + 0xB4 + 4 * i, 0, 4);
    }
}

void CarCostDraw(int frame)
{
    if (!g_opt.on) return;
    g_frame = frame;
    const uint32_t before = g_broadcasts;
    // Vehicle::Display pops what the bodies' scenarios give their draws: these calls give none.
    host_draw_arg_bytes = 0;
    if (g_opt.idle) host_CarCostIdleSpin(g_opt.idle);
    for (Car& c : g_cars) {
        uint32_t display = 0;
        memcpy(&display, reinterpret_cast<const void*>(0x608338), 4);
        c.geoSpent = c.poseSpent = 0;
        const double start = NowUs();
        reinterpret_cast<void(THISCALL*)(CostCar*)>(display)(c.host);
        const double rend = NowUs() - start;
        Record("ccdraw f=%d model=%s rend_us=%.3f geo_us=%.3f pose_us=%.3f thread=%lu", frame, c.name.c_str(), rend,
               c.geoSpent, c.poseSpent, GetCurrentThreadId());
    }
    Record("ccframe f=%d live=%u broadcasts=%u", frame, static_cast<unsigned>(g_cars.size()), g_broadcasts - before);
}
