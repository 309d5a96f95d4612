// The car cost profiler's Windows side: the installer's checks, the timing brackets on
// Vehicle::Display (through its method slot) and GeometryVehicle::Display (an inline hook), the
// update times the vehicle effects hook hands over, the roster of VehicleCentral and the tick.
// The report and its files are carcost_report.cpp.
#include "diag/carcost.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/stub.h"
#include "diag/car_sampler.h"
#include "diag/carcost_internal.h"
#include "diag/timing.h"

namespace {

// ---- the host
constexpr uintptr_t kImageBase = 0x400000;
// Vehicle's method table; its slot +0x0C is Vehicle::Display.
constexpr uintptr_t kVehicleVtable = 0x60832C;
constexpr uint32_t kDisplaySlotOffset = 0x0C;
constexpr uintptr_t kDisplaySlot = kVehicleVtable + kDisplaySlotOffset;
constexpr uint32_t kVehicleDisplay = 0x4EC5A0;
// GeometryVehicle::Display: push -1; push 5E65CBh (its exception handler); mov eax, fs:[0];
// push eax. Its sole caller is the call at 0x4EC60F, inside Vehicle::Display.
constexpr uintptr_t kGeometryDisplay = 0x4DF900;
constexpr uintptr_t kGeometryDisplayCaller = 0x4EC60F;
constexpr uint8_t kGeometryDisplayBytes[] = {0x6A, 0xFF, 0x68, 0xCB, 0x65, 0x5E, 0x00,
                                             0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x50};
constexpr int kGeometryDisplaySteal = 7;
// The jle inside GeometryVehicle::Display that guards the per-frame ProcessShaders(ENVBLEND).
constexpr uintptr_t kEnvBlendBranch = 0x4DFFC8;
constexpr uint8_t kEnvBlendBytes[] = {0x7E, 0x25};
constexpr uint8_t kEnvBlendProbe = 0xEB;
// VehicleCentral*: +0xB4 the 30 active-vehicle pointers; a vehicle's name text at +0xF8 and
// its GeometryVehicle at +0xB4.
constexpr uintptr_t kVehicleCentral = 0x6C84D8;
constexpr uint32_t kActiveList = 0xB4;
constexpr int kActiveSlots = 30;
constexpr uint32_t kVehicleName = 0xF8;
constexpr uint32_t kVehicleGeometry = 0xB4;
constexpr uint32_t kEmptyRosterLine = 600;

CarCostState g;
ThreadCycleTimeFn g_cycles;

bool CarCostSafeCopy(uintptr_t host, void* out, size_t count)
{
    return SafeReadChecked(host, out, count);
}

int64_t Counter()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

uint64_t Cycles()
{
    uint64_t c = 0;
    if (g_cycles) g_cycles(GetCurrentThread(), &c);
    return c;
}

// ---- the image count

// Every section with a raw size of 1 byte to 32 MB, at every byte offset; at most `stopAfter`.
int CountDwordInHostImage(uint32_t value, int stopAfter)
{
    IMAGE_DOS_HEADER d;
    if (!CarCostSafeCopy(kImageBase, &d, sizeof d)) return 0;
    IMAGE_NT_HEADERS32 nt;
    const uintptr_t ntAt = kImageBase + static_cast<uint32_t>(d.e_lfanew);
    if (!CarCostSafeCopy(ntAt, &nt, sizeof nt)) return 0;
    const uintptr_t sections = ntAt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    int hits = 0;
    static uint8_t chunk[65536 + 3];
    for (int i = 0; i < nt.FileHeader.NumberOfSections && hits < stopAfter; ++i) {
        IMAGE_SECTION_HEADER sh;
        if (!CarCostSafeCopy(sections + i * sizeof sh, &sh, sizeof sh)) break;
        const uint32_t raw = sh.SizeOfRawData;
        if (raw == 0 || raw > 32u * 1024 * 1024) continue;
        const uint32_t mapped = sh.Misc.VirtualSize ? sh.Misc.VirtualSize : raw;
        const uint32_t length = raw < mapped ? raw : mapped;
        const uintptr_t start = kImageBase + sh.VirtualAddress;
        // Chunks overlapping by 3 bytes, so a value across a chunk edge is seen once.
        for (uint32_t at = 0; at < length && hits < stopAfter;) {
            const uint32_t take = (length - at) < sizeof chunk ? (length - at) : static_cast<uint32_t>(sizeof chunk);
            if (!CarCostSafeCopy(start + at, chunk, take)) break;
            hits += CountDwordInBytes(chunk, take, value, stopAfter - hits);
            if (at + take >= length) break;
            at += take - 3;
        }
    }
    return hits;
}

// ---- the slot and the env-blend probe

bool WriteVehicleDisplaySlot(uint32_t value)
{
    DWORD old = 0;
    HostProtectLock lock;
    if (!VirtualProtect(reinterpret_cast<void*>(kDisplaySlot), 4, PAGE_EXECUTE_READWRITE, &old)) return false;
    InterlockedExchange(reinterpret_cast<volatile LONG*>(kDisplaySlot), static_cast<LONG>(value));
    DWORD ignored = 0;
    VirtualProtect(reinterpret_cast<void*>(kDisplaySlot), 4, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(kDisplaySlot), 4);
    return true;
}

void SetEnvBlendProbe(bool on)
{
    if (on) {
        uint8_t now[2] = {0, 0};
        CarCostSafeCopy(kEnvBlendBranch, &now[0], 1);
        CarCostSafeCopy(kEnvBlendBranch + 1, &now[1], 1);
        if (memcmp(now, kEnvBlendBytes, 2) != 0 || !WriteHostCodeLive(kEnvBlendBranch, &kEnvBlendProbe, 1)) {
            Log("[carcost] env-blend probe: %08X holds %02X %02X, expected %02X %02X - NOT patched.",
                static_cast<unsigned>(kEnvBlendBranch), now[0], now[1], kEnvBlendBytes[0], kEnvBlendBytes[1]);
            return;
        }
        g.envBlend = true;
        Log("[carcost] ENV-BLEND PROBE ON: the per-frame ProcessShaders(ENVBLEND) broadcast at %08X is skipped for "
            "EVERY vehicle (jle -> jmp, one byte). Environment reflections stop responding to damage and interiors - "
            "that is expected and cosmetic. Compare the story-car rend_us against the run without this.",
            static_cast<unsigned>(kEnvBlendBranch));
        return;
    }
    if (!g.envBlend) return;
    WriteHostCodeLive(kEnvBlendBranch, &kEnvBlendBytes[0], 1);
    g.envBlend = false;
    Log("[carcost] env-blend probe restored to vanilla (jle).");
}

// ---- the timing brackets
//
// Both hosts' functions take their arguments on the stack and pop them themselves, in numbers
// this code does not know: the entry takes the caller's return address onto a side stack and
// puts its landing there instead, so the host's function returns into the landing with its
// arguments popped, which books the time and goes back to the caller. The side stack is the
// render thread's; calls from another thread are counted and pass untimed.

enum BracketKind : uint32_t { kBracketVehicle, kBracketGeometry };
struct Bracket {
    uint32_t at;        // where the return address lay
    uint32_t returnTo;  // the caller's return address
    uint32_t kind;
    uint32_t object;
    int64_t ticks;
    uint64_t cycles;
};
constexpr int kBracketDepth = 16;
Bracket g_brackets[kBracketDepth];
int g_depth;
int g_vehicleDepth;

}  // namespace

extern "C" {
void CarCostLandingStub();
void __cdecl CarCostVehicleEnterBody(StubRegs* regs);
void __cdecl CarCostGeometryEnterBody(StubRegs* regs);
void __cdecl CarCostLandingBody(StubRegs* regs);
uint32_t g_carCostHostVehicleDisplay = 0;
void* g_carCostGeometryTrampoline = nullptr;
}

namespace {

bool OnRenderThread()
{
    const uint32_t thread = GetCurrentThreadId();
    if (!g.renderThread) g.renderThread = thread;
    if (thread == g.renderThread) return true;
    g.secondThreadCalls += 1;
    return false;
}

void OpenBracket(StubRegs* regs, BracketKind kind)
{
    const uint32_t slot = regs->esp + 4;
    // Frames a host unwind left behind (their returns never came) lie at or below this one.
    while (g_depth > 0 && g_brackets[g_depth - 1].at <= slot) {
        if (g_brackets[--g_depth].kind == kBracketVehicle) g_vehicleDepth -= 1;
    }
    if (g_depth >= kBracketDepth) return;
    Bracket& b = g_brackets[g_depth++];
    b.at = slot;
    memcpy(&b.returnTo, reinterpret_cast<const void*>(slot), 4);
    b.kind = kind;
    b.object = regs->ecx;
    if (kind == kBracketVehicle) {
        g_vehicleDepth += 1;
        b.cycles = Cycles();
        b.ticks = Counter();
        InterlockedExchange(&g.inside, 1);
    } else {
        b.cycles = 0;
        b.ticks = Counter();
    }
    const uint32_t landing = reinterpret_cast<uint32_t>(&CarCostLandingStub);
    memcpy(reinterpret_cast<void*>(slot), &landing, 4);
}

void BookRender(uint32_t vehicle, double us, uint64_t cycleDelta)
{
    g.frameRenderUs += us;
    const LiveCarEntry* e = FindRosterVehicle(g.roster, vehicle);
    if (!e || e->model < 0) {
        g.unattributedRenderCalls += 1;
        g.unattributedRenderUs += us;
        return;
    }
    CarModelRow& r = g.models.rows[e->model];
    r.renderUs += us;
    r.renderUsRun += us;
    r.renderCalls += 1;
    r.renderCallsRun += 1;
    r.renderCallsThisFrame += 1;
    if (g.cyclesPerUs > 0 && cycleDelta > 0) {
        const double busy = static_cast<double>(cycleDelta) / g.cyclesPerUs;
        r.busyUs += busy;
        r.busyUsRun += busy;
    }
}

void BookGeometry(uint32_t geometry, double us)
{
    const LiveCarEntry* e = FindRosterGeometry(g.roster, geometry);
    if (!e || e->model < 0) {
        g.unattributedGeometryCalls += 1;
        return;
    }
    CarModelRow& r = g.models.rows[e->model];
    r.geometryUs += us;
    r.geometryUsRun += us;
    r.geometryCalls += 1;
}

}  // namespace

// Entered through the Vehicle slot as the host called it (this-call, the car in ECX, EDX and the
// stack arguments passed on): every register and the flags kept around the body, then on into
// the host's Vehicle::Display.
VELTRA_PASS_THROUGH_STUB(CarCostVehicleDisplayDetour, CarCostVehicleEnterBody, g_carCostHostVehicleDisplay)

extern "C" void __cdecl CarCostVehicleEnterBody(StubRegs* regs)
{
    if (!g.armed || !OnRenderThread()) return;
    OpenBracket(regs, kBracketVehicle);
}

// Entered by the jump at GeometryVehicle::Display (this-call, the GeometryVehicle in ECX): the
// same, then on into the host's function through the trampoline.
VELTRA_PASS_THROUGH_STUB(GeometryVehicleDisplayStub, CarCostGeometryEnterBody, g_carCostGeometryTrampoline)

extern "C" void __cdecl CarCostGeometryEnterBody(StubRegs* regs)
{
    if (!g.armed || !g.split || !OnRenderThread()) return;
    OpenBracket(regs, kBracketGeometry);
}

namespace {
// Below the body's registers: the FPU state, the flags and the caller's return address.
constexpr uint32_t kLandingReturnSlot = 108 + 4;
constexpr uint32_t kLandingArrived = kLandingReturnSlot + 4;
}  // namespace

extern "C" void __cdecl CarCostLandingBody(StubRegs* regs)
{
    const int64_t ticks = Counter();
    const uint32_t arrived = regs->esp + kLandingArrived;
    Bracket b{};
    bool found = false;
    while (g_depth > 0 && g_brackets[g_depth - 1].at < arrived) {
        b = g_brackets[--g_depth];
        if (b.kind == kBracketVehicle) g_vehicleDepth -= 1;
        found = true;
    }
    // Only a bracket sends a return here.
    if (!found) __builtin_trap();
    memcpy(reinterpret_cast<void*>(regs->esp + kLandingReturnSlot), &b.returnTo, 4);
    const double us = static_cast<double>(ticks - b.ticks) * g.usPerTick;
    if (b.kind == kBracketVehicle) {
        if (g_vehicleDepth == 0) InterlockedExchange(&g.inside, 0);
        const uint64_t cycles = Cycles();
        BookRender(b.object, us, cycles > b.cycles ? cycles - b.cycles : 0);
    } else {
        BookGeometry(b.object, us);
    }
}

// The host's function returns here, its arguments popped: every general register, the flags and
// the FPU state kept around the body, which puts the caller's return address back.
extern "C" __attribute__((naked)) void CarCostLandingStub()
{
    __asm__(VELTRA_LANDING_STUB("CarCostLandingBody"));
}

// ---- roster and tick

namespace {

int ModelOfName(uint32_t nameText)
{
    char bytes[kCarCostNameChars];
    size_t readable = 0;
    if (IsPlausibleHostPointer(nameText)) {
        // Byte by byte: a name may end right before an unreadable page.
        while (readable < sizeof bytes && CarCostSafeCopy(nameText + readable, &bytes[readable], 1)) {
            if (bytes[readable] == '\0') {
                readable += 1;
                break;
            }
            readable += 1;
        }
    }
    char name[kCarCostNameChars + 1];
    if (!CarCostNameFromBytes(bytes, readable, name)) return -1;
    bool full = false;
    const int model = FindOrAddCarModel(g.models, name, &full);
    if (full && !g.tableFullLogged) {
        g.tableFullLogged = true;
        Log("[carcost] MODEL TABLE FULL at %d entries - '%s' and any further new model are NOT being counted. The "
            "table is capped, not silently wrapped; raise MAX_MODELS if this ever fires.",
            kCarCostMaxModels, name);
    }
    return model;
}

void RefreshLiveCars()
{
    g.cache = g.roster;
    g.roster.count = 0;
    uint32_t central = 0;
    CarCostSafeCopy(kVehicleCentral, &central, 4);
    const bool plausible = IsPlausibleHostPointer(central);
    int nonNull = 0;
    if (plausible) {
        for (int i = 0; i < kActiveSlots && g.roster.count < kCarCostMaxRoster; ++i) {
            uint32_t vehicle = 0;
            if (!CarCostSafeCopy(central + kActiveList + 4 * i, &vehicle, 4) || !vehicle) continue;
            nonNull += 1;
            if (!IsPlausibleHostPointer(vehicle)) continue;
            uint32_t nameText = 0, geometry = 0;
            CarCostSafeCopy(vehicle + kVehicleName, &nameText, 4);
            CarCostSafeCopy(vehicle + kVehicleGeometry, &geometry, 4);
            int model = -1;
            if (!CachedCarModel(g.cache, vehicle, nameText, &model)) model = ModelOfName(nameText);
            g.roster.cars[g.roster.count++] = {vehicle, geometry, nameText, model};
        }
    }
    if (g.roster.count > 0) {
        g.emptyFrames = 0;
        return;
    }
    g.emptyFrames += 1;
    if (g.emptyFrames == kEmptyRosterLine && !g.emptyLogged) {
        g.emptyLogged = true;
        Log("[carcost] ROSTER EMPTY after %u frames: VehicleCentral* at [%08X] read as %08X (%s), %d of %d active-list "
            "slots non-null. Nothing can be attributed while this holds, so every per-model figure would be zero.",
            kEmptyRosterLine, static_cast<unsigned>(kVehicleCentral), central,
            plausible ? "plausible" : "REJECTED as implausible", nonNull, kActiveSlots);
    }
}

int g_lastLevel;
bool g_levelSeen;
int64_t g_lastTickCounter;

int CurrentLevel()
{
    return g.sources.currentLevel ? g.sources.currentLevel() : 0;
}

}  // namespace

CarCostState& CarCostGlobals()
{
    return g;
}

void SetCarCostSources(const CarCostSources& sources)
{
    g.sources = sources;
}

bool IsCarCostArmed()
{
    return g.armed;
}

bool IsInsideVehicleDisplay()
{
    return InterlockedCompareExchange(&g.inside, 0, 0) != 0;
}

void CarCostAddUpdateTime(uint32_t geometry, int64_t ticks)
{
    if (!g.armed) return;
    const double us = static_cast<double>(ticks) * g.usPerTick;
    g.frameUpdateUs += us;
    const LiveCarEntry* e = FindRosterGeometry(g.roster, geometry);
    if (!e || e->model < 0) {
        g.unattributedUpdateCalls += 1;
        g.unattributedUpdateUs += us;
        return;
    }
    CarModelRow& r = g.models.rows[e->model];
    r.updateUs += us;
    r.updateUsRun += us;
    r.updateCalls += 1;
    r.updateCallsRun += 1;
}

void InstallCarCost()
{
    const Settings* s = GetSettings();
    if (!s->debug_car_cost) return;
    if (reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)) != kImageBase) {
        Log("[carcost] image base != 0x400000; profiler disabled.");
        return;
    }
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) {
        Log("[carcost] no performance counter; profiler disabled.");
        return;
    }
    g.usPerTick = 1000000.0 / static_cast<double>(frequency.QuadPart);
    uint32_t slot = 0;
    CarCostSafeCopy(kDisplaySlot, &slot, 4);
    if (slot != kVehicleDisplay) {
        Log("[carcost] Vehicle vtable %08X slot +%02X (@%08X) holds %08X, expected %08X - profiler NOT installed.",
            static_cast<unsigned>(kVehicleVtable), kDisplaySlotOffset, static_cast<unsigned>(kDisplaySlot), slot,
            kVehicleDisplay);
        return;
    }
    const int occurrences = CountDwordInHostImage(kVehicleDisplay, 9);
    if (occurrences != 1) {
        Log("[carcost] %08X occurs %d times in the image, expected exactly 1. Another class may share this Display; "
            "declining to patch the slot.",
            kVehicleDisplay, occurrences);
        return;
    }
    // What a pair of counter reads costs, the instrument cost the report states.
    const int64_t pairStart = Counter();
    for (int i = 0; i < 2000; ++i) {
        Counter();
        Counter();
    }
    g.pairCostUs = static_cast<double>(Counter() - pairStart) * g.usPerTick / 2000;
    g_cycles = ResolveThreadCycleTime();
    if (g_cycles) {
        const int64_t readStart = Counter();
        for (int i = 0; i < 2000; ++i) {
            Cycles();
            Cycles();
        }
        const double readPairUs = static_cast<double>(Counter() - readStart) * g.usPerTick / 2000;
        const uint64_t c0 = Cycles();
        const int64_t t0 = Counter();
        volatile uint32_t sink = 0;
        double elapsed = 0;
        while (elapsed <= 5000) {
            for (uint32_t i = 0; i < 20000; ++i) sink = sink + i;
            elapsed = static_cast<double>(Counter() - t0) * g.usPerTick;
        }
        const uint64_t c1 = Cycles();
        if (c1 > c0 && elapsed > 0) g.cyclesPerUs = static_cast<double>(c1 - c0) / elapsed;
        Log("[carcost] thread cycle counter available; %.0f cycles/us (%.3f us per read pair). busy%% = computed / wall "
            "- a low busy%% means the thread was PARKED inside the draw, not busy.",
            g.cyclesPerUs, readPairUs);
    } else {
        Log("[carcost] QueryThreadCycleTime unavailable; busy%% will read -1 rather than guess whether a draw was work "
            "or waiting.");
    }
    g.retailSlot = kVehicleDisplay;
    g_carCostHostVehicleDisplay = kVehicleDisplay;
    if (!WriteVehicleDisplaySlot(reinterpret_cast<uint32_t>(&CarCostVehicleDisplayDetour))) {
        Log("[carcost] could not make the vtable slot writable; profiler NOT installed.");
        return;
    }
    g.installed = true;
    g.armed = true;
    if (InstallInlineHook(kGeometryDisplay, reinterpret_cast<void*>(&GeometryVehicleDisplayStub),
                          kGeometryDisplaySteal, kGeometryDisplayBytes, sizeof kGeometryDisplayBytes,
                          &g_carCostGeometryTrampoline)) {
        g.split = true;
        Log("[carcost] render split ON: GeometryVehicle::Display %08X hooked (sole caller %08X). rend_us now splits "
            "into geo_us (the model draw) and pose_us (mPoseEngine->End + ActivateTriggers).",
            static_cast<unsigned>(kGeometryDisplay), static_cast<unsigned>(kGeometryDisplayCaller));
    } else {
        Log("[carcost] GeometryVehicle::Display %08X signature mismatch - the render split is unavailable. Per-model "
            "totals are unaffected.",
            static_cast<unsigned>(kGeometryDisplay));
    }
    if (s->debug_car_cost_no_envblend) SetEnvBlendProbe(true);
    g_lastTickCounter = Counter();
    OpenCarCostFiles(s->debug_car_cost_csv != 0);
    const bool heavy = s->debug_car_cost_include_heavy != 0;
    Log("[carcost] ARMED. Vehicle::Display %08X hooked via vtable slot %08X (unique in image); GeometryVehicle::Update "
        "timed through vehfx. Timer pair costs %.3f us. Report every %d s.%s",
        kVehicleDisplay, static_cast<unsigned>(kDisplaySlot), g.pairCostUs, static_cast<int>(s->debug_car_cost_report_secs),
        heavy ? ""
              : " NOTE: the 7 hot-list cars stay barred from the ambient roster, so they are only sampled when a "
                "mission, a phone booth, or you driving one puts them on the road.");
    if (heavy)
        Log("[carcost] car_cost_include_heavy = 1: the seven hot-list cars are back in the ambient roster for this run. "
            "This is the one setting here that changes what the game does.");
    if (!s->debug_frame_phase)
        Log("[carcost] frame_phase = 0, so the closure check is OFF. Per-model numbers are still valid; what is missing "
            "is the answer to 'do these two hooks account for the frame at all'. Set frame_phase = 1 for the run that "
            "has to answer that.");
}

void TickCarCost()
{
    if (!g.armed) return;
    // The EIP sampler once the first Vehicle::Display latched the render thread.
    const Settings* s = GetSettings();
    if (s->debug_car_cost_sample_hz > 0 && g.renderThread)
        StartCarSampler({g.renderThread, static_cast<int>(s->debug_car_cost_sample_hz),
                         static_cast<int>(s->debug_car_cost_sample_scope), IsInsideVehicleDisplay, g.sources.currentSpan,
                         g.sources.currentDrawObject, g.sources.spanName, g.sources.cameraPosition});
    g.runFrames += 1;
    const int64_t now = Counter();
    const double frameMs = static_cast<double>(now - g_lastTickCounter) * g.usPerTick / 1000;
    g_lastTickCounter = now;
    const int level = CurrentLevel();
    if (!g_levelSeen || level != g_lastLevel) {
        // A vehicle pointer of the old level is never carried into the new one.
        if (g_levelSeen) {
            g.roster.count = 0;
            g.cache.count = 0;
            ResetSpawnTrack();
        }
        g_levelSeen = true;
        g_lastLevel = level;
    }
    RefreshLiveCars();
    const double scene = FramePhaseSceneUs();
    const double wpm = FramePhaseWpmUs();
    if (CarCostSubsetViolated(g.frameRenderUs, scene)) g.renderViolations += 1;
    if (CarCostSubsetViolated(g.lastFrameUpdateUs, wpm)) g.updateViolations += 1;
    g.windowFrames += 1;
    g.windowRenderUs += g.frameRenderUs;
    g.windowUpdateUs += g.lastFrameUpdateUs;
    g.windowSceneUs += scene;
    g.windowWpmUs += wpm;
    g.windowFrameMs += frameMs;
    for (int i = 0; i < g.roster.count; ++i) {
        const int m = g.roster.cars[i].model;
        if (m < 0) continue;
        CarModelRow& r = g.models.rows[m];
        r.carFrames += 1;
        r.carFramesRun += 1;
        if (r.lastFrameLive != g.runFrames) {
            r.lastFrameLive = g.runFrames;
            r.framesLive += 1;
            r.framesLiveRun += 1;
        }
    }
    for (int i = 0; i < g.models.count; ++i) {
        CarModelRow& r = g.models.rows[i];
        if (!r.renderCallsThisFrame) continue;
        r.framesDrawn += 1;
        r.framesDrawnRun += 1;
        r.renderCallsThisFrame = 0;
    }
    CarCostTickSpawns(static_cast<float>(frameMs), scene, wpm);
    g.lastFrameUpdateUs = g.frameUpdateUs;
    g.frameRenderUs = 0;
    g.frameUpdateUs = 0;
    const uint32_t tick = GetTickCount();
    if (!g.reportStamped) {
        g.reportStamped = true;
        g.lastReportTick = tick;
    } else if (tick - g.lastReportTick >= static_cast<uint32_t>(s->debug_car_cost_report_secs) * 1000u) {
        g.lastReportTick = tick;
        ReportCarCostWindow("window");
    }
}

void ReportCarCost()
{
    if (!g.installed) return;
    StopCarSampler();
    ReportCarCostWindow("session total");
    ReportCarSampler();
    SetEnvBlendProbe(false);
    WriteVehicleDisplaySlot(g.retailSlot);
    Log("[carcost] vtable slot restored to %08X.", g.retailSlot);
    g.armed = false;
}
