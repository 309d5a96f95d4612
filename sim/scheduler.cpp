#include "sim/scheduler.h"

#include <windows.h>

#include <initializer_list>

#include "core/hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text_file.h"
#include "diag/bench.h"
#include "diag/bench_trials.h"
#include "diag/foot_bench.h"
#include "diag/timing.h"
#include "sim/camfix.h"
#include "sim/footfix.h"
#include "sim/hitch.h"
#include "sim/interp_body.h"
#include "sim/interp_camera.h"
#include "sim/npcsync.h"
#include "sim/npcsync_core.h"
#include "sim/ratefix.h"
#include "sim/scheduler_core.h"
#include "sim/vehfx.h"

namespace {

// WPM::Update: the world-physics object in EAX, the elapsed ms on the stack (popped on return).
constexpr uintptr_t kWpmUpdate = 0x4DD410;
constexpr uint8_t kWpmUpdateBytes[16] = {0x51, 0x53, 0x55, 0x8B, 0x6C, 0x24, 0x10, 0x56,
                                         0x57, 0x8B, 0xF0, 0xE8, 0x70, 0xD7, 0xFF, 0xFF};
constexpr int kWpmUpdateSteal = 7;

constexpr uint32_t kStatusEveryFrames = 120;
constexpr double kStatsWindowMs = 10000.0;

struct StepScheduler {
    void* hostObject = nullptr;
    uint32_t elapsedMs = 0;
    void* trampoline = nullptr;
    bool hooked = false;
    int32_t runtimeMode = 2;
    bool is240 = false;
    uint32_t frameCounter = 0;
    StepLoop loop;
    int32_t stepsLastFrame = 0;
    int32_t stepUsThisFrame = 0;
    int32_t stepUsLastFrame = 0;
    double nominalMs = 50.0 / 3.0;
    // the 10-second physics statistics
    LARGE_INTEGER statsFrequency{};
    bool statsFrequencyRead = false;
    bool statsFrequencyKnown = false;
    bool statsWindowStarted = false;
    LONGLONG statsWindowStart = 0;
    double statsMicrosSum = 0;
    uint32_t statsSteps = 0;
    // the render clock keeps its own frequency
    RenderClock clock;
    LARGE_INTEGER clockFrequency{};
    bool clockFrequencyRead = false;
    FrameTimeStats frameStats;
    // the frame-time detector
    HitchDetector hitch;
    LARGE_INTEGER hitchFrequency{};
    bool hitchHasPrevious = false;
    LONGLONG hitchPrevious = 0;
    long previousBuffers = 0;
    double previousBufferMicros = 0;
    long previousTextures = 0;
    // A row per frame goes to the file at once: a crash or an exit loses none of them.
    TextFile trace;
    bool traceOpened = false;
};

StepScheduler g;

// A change of the physics mode asked from another thread (the menu's, on the service thread):
// applied by the main thread at the next WPM::Update entry, so that the step pattern, the
// captured camera and the poses are never changed under a step or a render pass. Several asks
// before that frame make one change, the last; a rate changed and changed back still starts
// the cycle again, as two direct changes would.
struct PhysicsRequest {
    SRWLOCK lock = SRWLOCK_INIT;
    bool valid = false;  // read without the lock first, as a flag
    bool on = false;
    bool is240 = false;
    bool resetPattern = false;
};
PhysicsRequest g_request;

bool RequestPending()
{
    return __atomic_load_n(&g_request.valid, __ATOMIC_ACQUIRE);
}

void ApplyFixedStep(bool on)
{
    // The host objects hold their real poses before the host steps on its own.
    if (!on) {
        InterpRestoreTrailVehicle();
        InterpRestoreCamera();
    }
    g.runtimeMode = on ? 2 : 0;
    // Whatever veltra.ini said for them; trail smoothing and props keep their switches.
    SetCameraInterp(on);
    SetBodyInterp(on);
    SetRotationInterp(on);
    Log("[physics] fixed-step + interpolation -> %s (other features unaffected)",
        !on ? "disabled" : g.is240 ? "ON at 240 Hz" : "ON at 60 Hz (interpolated)");
}

// Main thread, at the top of the frame (or at once while no detour runs).
void ApplyPhysicsRequest()
{
    AcquireSRWLockExclusive(&g_request.lock);
    const PhysicsRequest r = {SRWLOCK_INIT, g_request.valid, g_request.on, g_request.is240, g_request.resetPattern};
    __atomic_store_n(&g_request.valid, false, __ATOMIC_RELEASE);
    g_request.resetPattern = false;
    ReleaseSRWLockExclusive(&g_request.lock);
    if (!r.valid) return;
    if (r.resetPattern) StepLoopResetPattern(g.loop);
    g.is240 = r.is240;
    ApplyFixedStep(r.on);
}

// Asks for the state; `is240` < 0 keeps the rate asked or in force.
void RequestPhysics(bool on, int is240)
{
    AcquireSRWLockExclusive(&g_request.lock);
    const bool rateNow = g_request.valid ? g_request.is240 : g.is240;
    const bool rate = is240 < 0 ? rateNow : is240 != 0;
    if (rate != rateNow) g_request.resetPattern = true;
    g_request.on = on;
    g_request.is240 = rate;
    __atomic_store_n(&g_request.valid, true, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&g_request.lock);
    // Without the detour no frame would pick it up, and nothing steps or draws from our state.
    if (!IsWpmUpdateHooked()) ApplyPhysicsRequest();
}

bool HitchArmed()
{
    return g.hitch.thresholdMs > 0;
}

class LogSink : public LineSink {
public:
    void Line(const char* text) override { Log("%s", text); }
};

LONGLONG Counter()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// The real WPM::Update, through the hook's trampoline: object in EAX, the step pushed.
void CallHostUpdate(uint32_t ms)
{
    void* object = g.hostObject;
    void* fn = g.trampoline;
    __asm__ volatile("push %[ms]\n\tcall *%[fn]"
                     : "+a"(object)
                     : [ms] "r"(ms), [fn] "r"(fn)
                     : "ecx", "edx", "memory", "cc");
}

void FrameHitch()
{
    const LONGLONG now = Counter();
    HitchReadings& readings = GetFrameReadings();
    HitchFrame f{};
    f.frameCounter = g.frameCounter;
    if (g.hitch.loadProfile) readings.TakeStreaming(f.streaming);
    const long buffers = readings.BufferCreations();
    const double bufferMicros = readings.BufferCreateMicros();
    f.buffersThisFrame = buffers - g.previousBuffers;
    f.bufferMicrosThisFrame = bufferMicros - g.previousBufferMicros;
    g.previousBuffers = buffers;
    g.previousBufferMicros = bufferMicros;
    if (g.hitchHasPrevious && g.hitchFrequency.QuadPart) {
        f.frameMs = static_cast<double>(now - g.hitchPrevious) * 1000.0 / static_cast<double>(g.hitchFrequency.QuadPart);
        if (g.hitch.loadProfile) {
            const long textures = readings.TextureCreations();
            long va[3];
            readings.TakeVaTotals(va);
            if (IsTextFileOpen(g.trace)) {
                FrameTraceRow row{};
                row.frame = g.frameCounter;
                row.ms = f.frameMs;
                row.chunks = f.streaming[0];
                row.guts = f.streaming[1];
                row.ws = f.streaming[2];
                row.req = f.streaming[3];
                row.tex = textures - g.previousTextures;
                row.abm = readings.ActionSlotsUsed();
                row.yieldPct = readings.LoaderYieldPctInForce();
                row.steps = g.stepsLastFrame;
                row.stepUs = g.stepUsLastFrame;
                row.cars = readings.TrafficCount();
                row.peds = readings.PedCount();
                row.present = static_cast<long>(FramePhasePresentUs());
                row.munch = static_cast<long>(FramePhaseMunchUs());
                row.scene = static_cast<long>(FramePhaseSceneUs());
                row.rest = static_cast<long>(FramePhaseRestUs());
                row.pre = static_cast<long>(FramePhasePreUs());
                row.wpm = static_cast<long>(FramePhaseWpmUs());
                row.post = static_cast<long>(FramePhasePostUs());
                row.preCycles = static_cast<long>(FramePhasePreCycles());
                row.pageFaults = static_cast<long>(FramePhasePageFaults());
                row.commitKb = va[0];
                row.decommitKb = va[1];
                row.releaseKb = va[2];
                row.buckets = static_cast<int>(FramePhaseNpcBuckets());
                char line[512];
                if (FormatFrameTraceRow(line, sizeof line, row) >= 0) WriteTextFile(g.trace, line);
            }
            g.previousTextures = textures;
        }
        LogSink sink;
        HitchOnFrame(g.hitch, f, readings, sink);
    }
    g.hitchPrevious = now;
    g.hitchHasPrevious = true;
}

void StatisticsLine()
{
    if (!g.statsFrequencyKnown) return;
    const LONGLONG now = Counter();
    if (!g.statsWindowStarted) {
        g.statsWindowStart = now;
        g.statsWindowStarted = true;
    }
    const double elapsed = static_cast<double>(now - g.statsWindowStart) * 1000.0 / static_cast<double>(g.statsFrequency.QuadPart);
    if (elapsed < kStatsWindowMs) return;
    LogSink sink;
    PhysicsStatsLine(PhysicsWindow{g.loop.forcedMs ? "bench" : g.loop.use240 ? "240 Hz" : "60 Hz", elapsed, g.statsSteps,
                                   g.statsMicrosSum, g.clock.snaps, g.clock.pulls},
                     sink);
    g.statsWindowStart = now;
    g.statsMicrosSum = 0;
    g.statsSteps = 0;
    g.clock.snaps = 0;
    g.clock.pulls = 0;
}

double RenderPhaseNow()
{
    if (!g.clockFrequencyRead) {
        QueryPerformanceFrequency(&g.clockFrequency);
        g.clockFrequencyRead = true;
    }
    const bool haveFrequency = g.clockFrequency.QuadPart != 0;
    const double nowMs =
        haveFrequency ? static_cast<double>(Counter()) * 1000.0 / static_cast<double>(g.clockFrequency.QuadPart) : 0.0;
    const double smoothed = RenderClockAdvance(g.clock, g.elapsedMs, haveFrequency, nowMs, g.nominalMs, g.loop.accumulatorMs);
    return RenderPhase(smoothed, g.nominalMs, g.loop.lastStepMs);
}

void VanillaStep()
{
    StepLoopResetPattern(g.loop);
    // The single step of the frame is never corrected: the rate fix takes its reset path.
    RateFixSetInStep(false);
    RateFixBeginStep(g.elapsedMs, false);
    FootFixBeginStep(g.elapsedMs, false);
    CamFixBeginStep(g.elapsedMs, false);
    BenchBeforeStep(g.hostObject, g.elapsedMs, false);
    DispatchSingleStepFrameTicks();
    CallHostUpdate(g.elapsedMs);
    BenchStep(g.elapsedMs, 'O');
    DispatchFrameTicks();
}

void ModeBFrame()
{
    // FramePreStepB
    if (g.elapsedMs) FrameTimeStatsAdd(g.frameStats, g.elapsedMs);
    DispatchFixedStepFrameTicks();
    // The real poses go back before anything steps.
    InterpRestoreTrailVehicle();
    InterpRestoreCamera();
    TickNpcSyncSearch();
    DispatchFixedStepLateTicks();
    uint32_t realCount = 0;
    const bool npcLive = NpcSyncBeginFrame(&realCount);
    // A scripted bench run may force a step length (every step that long, the pattern kept for
    // after it) or a rate; a changed pattern choice starts its pattern again.
    const int32_t forced = BenchForcedStepMs();
    // The physics bench's rate first, then the on-foot bench's (0xF0: 240 Hz).
    int32_t rate = BenchStepRate();
    if (!rate) rate = FootBenchStepRate();
    StepLoopBeginFrame(g.loop, g.elapsedMs, rate ? rate == 240 : g.is240, forced);
    const bool plain60 = forced == 0 && !g.loop.use240;
    if (!g.statsFrequencyRead) {
        g.statsFrequencyRead = true;
        g.statsFrequencyKnown = QueryPerformanceFrequency(&g.statsFrequency) && g.statsFrequency.QuadPart;
    }

    // the step loop
    double simulationBeforeMs = 0;
    while (int32_t len = StepLoopNext(g.loop, &simulationBeforeMs)) {
        // StepBefore: the host's NPC schedules see the 60 Hz tick of simulated time.
        if (npcLive) NpcSyncStep(NpcSyncTickOf(simulationBeforeMs));
        if (FramePhaseNoteNpcStep(NpcSyncGetFrameCount())) LogNpcSyncState();
        const LONGLONG start = Counter();
        InterpBeginStep(g.loop.totalSteps);
        RateFixSetInStep(true);
        RateFixBeginStep(static_cast<uint32_t>(len), !plain60);
        FootFixBeginStep(static_cast<uint32_t>(len), !plain60);
        CamFixBeginStep(static_cast<uint32_t>(len), !plain60);
        BenchBeforeStep(g.hostObject, static_cast<uint32_t>(len), plain60);
        // StepHost
        CallHostUpdate(static_cast<uint32_t>(len));
        // StepAfter
        CamFixEndStep();
        RateFixEndStep();
        InterpEndStep();
        BenchStep(static_cast<uint32_t>(len), 'B');
        const LONGLONG end = Counter();
        if (g.statsFrequencyKnown) {
            g.statsMicrosSum += static_cast<double>(end - start) * 1000000.0 / static_cast<double>(g.statsFrequency.QuadPart);
            g.statsSteps += 1;
        }
        if (HitchArmed() && g.hitchFrequency.QuadPart)
            g.stepUsThisFrame += static_cast<int32_t>((end - start) * 1000000 / g.hitchFrequency.QuadPart);
        InterpCaptureStep();
        // The on-foot row and the camera trace take the pose the capture just kept.
        FootBenchStep(static_cast<uint32_t>(len));
        BenchCamCsvStep(static_cast<uint32_t>(len));
        StepLoopEndStep(g.loop, len);
    }

    // FrameAfterSteps: outside the steps the host sees its own count again; the cars the steps
    // updated are the render stage's.
    if (npcLive) NpcSyncEndFrame(realCount);
    if (g.loop.stepsThisFrame) VehFxEndSteps();
    FramePhaseNoteFrame();
    g.stepsLastFrame = g.loop.stepsThisFrame;
    g.stepUsLastFrame = g.stepUsThisFrame;
    g.stepUsThisFrame = 0;
    g.nominalMs = NominalStepMs(g.loop.use240, g.loop.forcedMs);
    StatisticsLine();

    // FrameRender: the camera pass, then the body pass, which smooths the vehicle the camera
    // pass found the camera following.
    const double phase = RenderPhaseNow();
    InterpRenderFrame(phase * g.nominalMs, g.nominalMs, g.loop.totalSteps);
    TickVehFx(g.elapsedMs);
    InterpBodyRenderFrame(g.nominalMs);

    DispatchFrameTicks();

    // FrameEnd
    if (g.frameCounter % kStatusEveryFrames == 0) {
        LogSink sink;
        StatusLine(g.hitch, HitchArmed(),
                   StatusFigures{g.frameCounter, g.elapsedMs, g.loop.stepsThisFrame, g.loop.accumulatorMs, g.loop.totalSteps},
                   GetFrameReadings(), sink);
    }
}

}  // namespace

// One host frame, entered from the stub with the host's object and elapsed time.
extern "C" void __cdecl WPMUpdateDetour(void* hostObject, uint32_t elapsedMs)
{
    // FrameBegin
    g.frameCounter += 1;
    g.hostObject = hostObject;
    g.elapsedMs = elapsedMs;
    FramePhaseLatchFrame();
    FramePhaseAtWpmBegin();
    if (HitchArmed()) FrameHitch();
    if (RequestPending()) ApplyPhysicsRequest();
    // The cars' cosmetic clock goes by the render stage only in the frames that have one.
    VehFxFrameBegin(g.runtimeMode == 2);
    // FramePreStep
    DispatchPreStepTicks();
    if (g.runtimeMode != 2) {
        VanillaStep();
        FramePhaseAtWpmEnd();
        return;
    }
    ModeBFrame();
    FramePhaseAtWpmEnd();
}

// Entered by the hook's jump exactly as the host called WPM::Update. Keeps every general
// register for the host, hands the body the object (EAX) and the elapsed ms (the stack
// argument), and returns to the host's caller popping that argument. Never calls the host
// update itself: the body does, through the trampoline.
extern "C" __attribute__((naked)) void WPMUpdateStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushad\n"
        "push dword ptr [esp+36]\n"   // the elapsed ms, above the 32 bytes of registers and the return address
        "push eax\n"                  // the world-physics object
        "call _WPMUpdateDetour\n"
        "add esp, 8\n"
        "popad\n"
        "ret 4\n"
        ".att_syntax prefix\n");
}

void CacheSchedulerSettings()
{
    const Settings* s = GetSettings();
    g.runtimeMode = s->mode_active;
    g.is240 = s->modeB_rate == 240;
    g.hitch.thresholdMs = static_cast<uint32_t>(s->debug_hitch_ms);
    g.hitch.loadProfile = s->debug_load_profile != 0;
}

void ArmHitchDetector()
{
    if (!HitchArmed()) return;
    QueryPerformanceFrequency(&g.hitchFrequency);
    if (g.hitch.loadProfile) {
        const bool open = OpenFrameTraceCsv();
        Log("[hitch] per-frame trace -> veltra_frames.csv %s", open ? "(open)" : "(FAILED TO OPEN)");
    }
    Log("[hitch] frame-time detector ARMED at %u ms. Every frame is timed; slow ones log with the streaming/texture work "
        "around them.%s",
        g.hitch.thresholdMs,
        g.hitch.loadProfile ? " Load-path stage profiler ON: chunks= is p3d PARSE, guts= is world INSTANTIATION." : "");
}

bool InstallWpmUpdateHook()
{
    g.hooked = InstallInlineHook(kWpmUpdate, reinterpret_cast<void*>(&WPMUpdateStub), kWpmUpdateSteal, kWpmUpdateBytes,
                                 sizeof kWpmUpdateBytes, &g.trampoline);
    return g.hooked;
}

bool IsWpmUpdateHooked()
{
    return g.hooked;
}

int32_t GetRuntimeMode()
{
    AcquireSRWLockShared(&g_request.lock);
    const int32_t mode = g_request.valid ? (g_request.on ? 2 : 0) : g.runtimeMode;
    ReleaseSRWLockShared(&g_request.lock);
    return mode;
}

void* GetWorldPhysicsObject()
{
    return g.hostObject;
}

double GetTypicalFrameMs()
{
    return g.frameStats.typicalMs;
}

int32_t GetPhysicsMode()
{
    // What was asked counts at once: it is in force from the next frame.
    AcquireSRWLockShared(&g_request.lock);
    const int32_t mode = g_request.valid ? PhysicsModeFor(g_request.on ? 2 : 0, g_request.is240)
                                         : PhysicsModeFor(g.runtimeMode, g.is240);
    ReleaseSRWLockShared(&g_request.lock);
    return mode;
}

void SetPhysicsMode(int32_t choice)
{
    if (choice < 0) choice = 0;
    if (choice > 2) choice = 2;
    if (choice == 0) RequestPhysics(false, -1);
    else RequestPhysics(true, choice == 1 ? 1 : 0);
}

void SetFixedStepEnabled(bool on)
{
    RequestPhysics(on, -1);
}

void ResetStepPattern()
{
    StepLoopResetPattern(g.loop);
}

bool OpenFrameTraceCsv()
{
    if (g.traceOpened) return IsTextFileOpen(g.trace);
    g.traceOpened = true;
    char path[MAX_PATH];
    if (BuildDllPath(path, sizeof path, "veltra_frames.csv") < 0 || !OpenTextFile(g.trace, path, 0, true)) return false;
    WriteTextFile(g.trace, kFrameTraceHeader);
    WriteTextFile(g.trace, "\n");
    return true;
}

void CloseFrameTraceCsv()
{
    CloseTextFile(g.trace);
}

uint32_t GetFrameCounter()
{
    return g.frameCounter;
}

double GetAccumulatorMs()
{
    return g.loop.accumulatorMs;
}

uint32_t GetTotalSteps()
{
    return g.loop.totalSteps;
}

int32_t GetLastStepMs()
{
    return g.loop.lastStepMs;
}
