// The scripted physics trials on the host: the state machine of bench_trials_core over the
// player's car (placements through the host's Vehicle::SetTransform, kicks and launches into the
// physics body the bench found, the inputs through the controller getters of the bench probes),
// the rate-fix and camera-fix switches per run, the prop modes' tracking, and the trials' CSVs
// in the working directory.
#include "diag/bench_trials.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text_file.h"
#include "diag/bench_services.h"
#include "diag/bench_probes.h"
#include "diag/bench_trials_core.h"

namespace {

// Vehicle::SetTransform: thiscall (the Vehicle in ECX), a pointer to 16 floats on the stack,
// `ret 4`. Neither its bytes nor its convention are known from the game: these are what the
// stand-in host holds there, so that a real host, whose bytes differ, refuses teleports.
constexpr uintptr_t kSetTransform = 0x4E9AA0;
// SetTransformReady compares these 14 bytes with the code at the address before the first call
// through it. A mismatch leaves the address uncalled and the placements answering false.
constexpr uint8_t kSetTransformBytes[14] = {0x56, 0x57, 0x8B, 0x74, 0x24, 0x0C, 0x8D,
                                            0xB9, 0xB8, 0x00, 0x00, 0x00, 0x6A, 0x10};
using SetTransformFn = void(__attribute__((thiscall)) *)(void* vehicle, const float* transform);

constexpr uintptr_t kVehicleCentral = 0x6C84D8;  // pointer; its 30 cars at +180
constexpr uint32_t kCentralCars = 180;
constexpr int kCentralSlots = 30;
// The matrix's 16 floats start here and are 64 bytes long. Floats 12 to 14 are used as the
// position, so a position alone is read at +48 from here: 184 + 48 = 232 from the car.
constexpr uint32_t kTransform = 184;
constexpr uint32_t kName = 248;
constexpr size_t kCsvBuffer = 64 * 1024;

// `tried` stays set after a failed open and after the file is closed, so OpenCsv makes one attempt
// per file and a bad directory is not retried and logged on each step.
struct Csv {
    TextFile file;
    bool tried = false;
};

// State shared by the step entries and the host object. `trial` serves the scripted modes, `flip`
// and `row` the prop modes. `vehicle` must be set before a state machine runs, because the host's
// placement and velocity methods take the car from here and not from an argument.
struct TrialsWin {
    bool configured = false;
    BenchTrialState trial;
    BenchPropRowState row;
    BenchPropFlip flip;
    bool propStarted = false;
    bool propLogsArmed = false;
    bool propHooked = false;
    bool setTransformChecked = false;
    bool setTransformOk = false;
    uint32_t vehicle = 0;
    Csv crash, prop, cam;
};

TrialsWin g;
// Zeroed, so an entry that was not connected is null. Each use below tests the pointer first.
BenchTrialSources g_src{};

// The trial works on this copy of the settings, taken once by Configure. The prop steps and the
// rate functions read GetSettings again on each call, so a changed setting would reach them but
// not the trial. A spot counts as complete when its `parsed` is exactly 1.
BenchTrialConfig ConfigFromSettings()
{
    const Settings* s = GetSettings();
    BenchTrialConfig c;
    c.mode = s->debug_bench_script;
    c.rampS = s->debug_bench_ramp_s;
    memcpy(c.spot1, s->debug_bench_ramp_spot.v, sizeof c.spot1);
    c.spot1Complete = s->debug_bench_ramp_spot.parsed == 1;
    memcpy(c.spot2, s->debug_bench_ramp_spot2.v, sizeof c.spot2);
    c.spot2Complete = s->debug_bench_ramp_spot2.parsed == 1;
    c.liftoffHoldMs = s->modeB_liftoff_hold_ms;
    c.suspGrid = s->modeB_susp_grid != 0;
    return c;
}

// Runs its body once. A second BenchTrialsReset would throw away the state of the run in progress.
void Configure()
{
    if (g.configured) return;
    g.configured = true;
    BenchTrialsReset(g.trial, ConfigFromSettings());
}

// True means that the file can be written now. The header goes out just after the one successful
// open, so it stands once at the top however often the row writers call this.
bool OpenCsv(Csv& csv, const char* name, const char* header)
{
    if (IsTextFileOpen(csv.file)) return true;
    if (csv.tried) return false;
    csv.tried = true;
    // The working directory, as the contact logs.
    if (!OpenTextFile(csv.file, name, kCsvBuffer, false, LineEnds::LineFeed)) {
        Log("[script] could not open %s", name);
        return false;
    }
    WriteTextFile(csv.file, header);
    return true;
}

// The result of the byte check is cached, so the comparison and its log line happen at most once.
// PlaceVehicle depends on it before it calls the raw address.
bool SetTransformReady()
{
    if (!g.setTransformChecked) {
        g.setTransformChecked = true;
        g.setTransformOk = BytesEqual(kSetTransform, kSetTransformBytes, sizeof kSetTransformBytes);
        if (!g.setTransformOk) Log("[script] Vehicle::SetTransform at 0x4E9AA0 not as expected - no teleports");
    }
    return g.setTransformOk;
}

// True says that the host's function was called, not that the car was seen at the new place. A
// zero vehicle is refused before the call, since the host would get it as its object pointer.
bool PlaceVehicle(uint32_t vehicle, const BenchTransform& t)
{
    if (!vehicle || !SetTransformReady()) return false;
    reinterpret_cast<SetTransformFn>(kSetTransform)(reinterpret_cast<void*>(vehicle), t.m);
    return true;
}

// Follows the pointer at kVehicleCentral, then reads slot `i`: slot 3 lies at 180 + 4 * 3 = 192.
// An empty slot, a null pointer and an unreadable slot all answer 0. There is no range check here,
// so callers keep `i` below kCentralSlots.
uint32_t CentralCar(int i)
{
    const uint32_t central = static_cast<uint32_t>(SafeReadPtr(kVehicleCentral));
    uint32_t car = 0;
    if (!central || !TryReadDword(central + kCentralCars + 4 * static_cast<uint32_t>(i), &car)) return 0;
    return car;
}

// Lets the state machines act on the host without knowing it. It has no fields of its own: the car
// comes from g.vehicle and the switches from g_src. A switch that is not connected answers false,
// the same as one that refused.
class WinTrialHost : public TrialHost {
public:
    bool HookInputs() override { return BenchHookControllerInputs(); }
    void SetControl(bool inControl, const BenchTrialInputs& in) override
    {
        BenchSetScriptControl(inControl, BenchScriptInputs{in.gas, in.brake, in.steer, in.handbrake});
    }
    BenchRealControls RealControls() override
    {
        const BenchRealInputs r = BenchLastRealInputs();
        return BenchRealControls{r.gas, r.secondAxis, r.brake, r.steer, r.steerLeft, r.steerRight, r.handbrake};
    }
    bool Place(const BenchTransform& t) override { return PlaceVehicle(g.vehicle, t); }
    // The velocity is three floats, x, y and z, so y is at +4. The address is 0 until the bench
    // has confirmed the body, and then nothing is written and the answer is false.
    bool SetBodyVelocityY(float vy) override
    {
        const uint32_t at = BenchBodyVelocityAddress(g.vehicle);
        return at && SafeWriteChecked(at + 4, &vy, sizeof vy);
    }
    // Two separate writes, at +0 and +8, so that the vertical speed between them keeps its value.
    // The z write is tried after x succeeded, so a false answer can still leave x changed.
    bool SetBodyVelocityXZ(float vx, float vz) override
    {
        const uint32_t at = BenchBodyVelocityAddress(g.vehicle);
        return at && SafeWriteChecked(at, &vx, sizeof vx) && SafeWriteChecked(at + 8, &vz, sizeof vz);
    }
    bool VelocityConfirmed() override { return BenchBodyVelocityAddress(g.vehicle) != 0; }
    bool ProbesTried() override { return BenchProbesTried(); }
    bool ForceSplitOn() override { return BenchForceSplitOn(); }
    int Level() override { return g_src.currentLevel ? g_src.currentLevel() : 0; }
    // Fills `out` without gaps: empty slots and cars whose first dword or position cannot be read
    // are skipped, so an index in `out` is not a slot number. Stops at `max` entries.
    int Cars(BenchCarSeen* out, int max) override
    {
        int n = 0;
        for (int i = 0; i < kCentralSlots && n < max; ++i) {
            const uint32_t car = CentralCar(i);
            if (!car) continue;
            BenchCarSeen c{car, 0, 0, 0, 0};
            float pos[3];
            if (!TryReadDword(car, &c.vtable) || !SafeReadChecked(car + kTransform + 48, pos, sizeof pos)) continue;
            c.x = pos[0], c.y = pos[1], c.z = pos[2];
            out[n++] = c;
        }
        return n;
    }
    bool PlaceCar(uint32_t car, const BenchTransform& t) override { return PlaceVehicle(car, t); }
    bool ReadCarTransform(uint32_t car, BenchTransform* t) override
    {
        return SafeReadChecked(car + kTransform, t->m, sizeof t->m);
    }
    void ArmContactLogs() override { BenchArmContactLogs(); }
    void SetLiftoffHoldMs(float ms) override
    {
        if (g_src.setLiftoffHoldMs) g_src.setLiftoffHoldMs(ms);
    }
    bool SetSuspGrid(bool on) override { return g_src.setSuspGrid && g_src.setSuspGrid(on); }
    bool SuspGridOn() override { return g_src.suspGridOn && g_src.suspGridOn(); }
    bool SetBounceFix(bool on) override { return g_src.setBounceFix && g_src.setBounceFix(on); }
    bool SetCollGrid(bool on) override { return g_src.setCollGrid && g_src.setCollGrid(on); }
    bool SetSlipGrid(bool on) override { return g_src.setSlipGrid && g_src.setSlipGrid(on); }
    bool SetCamFix(bool on) override { return g_src.setCamFix && g_src.setCamFix(on); }
    void ResetStepPattern() override
    {
        if (g_src.resetStepPattern) g_src.resetStepPattern();
    }
    void SetBeatPhase(int32_t phase) override
    {
        if (g_src.setBeatPhase) g_src.setBeatPhase(phase);
    }
    void Notice(const char* title, const char* text) override { BenchPostNotice(title, text); }
    void Line(const char* text) override { Log("%s", text); }
};

WinTrialHost g_host;

// Packs the step's arguments for a state machine. `transform` must hold 16 floats. The name is
// kept as a pointer, so the caller's buffer has to live as long as it is used.
BenchTrialCar CarOf(uint32_t vehicle, float speed, uint32_t stepMs, const float transform[16], bool allWheelsDown,
                    const char* name)
{
    BenchTrialCar car{};
    car.vehicle = vehicle;
    car.name = name;
    car.speed = speed;
    car.stepMs = stepMs;
    memcpy(car.transform.m, transform, sizeof car.transform.m);
    car.allWheelsDown = allWheelsDown;
    car.simMs = BenchSimMs();
    return car;
}

// The Vehicle's name, from its text pointer: at most 31 characters (the core keeps the printable).
void ReadName(uint32_t vehicle, char (&out)[32])
{
    out[0] = 0;
    const uint32_t text = static_cast<uint32_t>(SafeReadPtr(vehicle + kName));
    // One byte less than the buffer is asked for, which leaves room for the terminator written
    // below. A failed read clears the first byte, so a partly filled buffer is not taken for a
    // name.
    if (!text || !SafeReadChecked(text, out, sizeof out - 1)) out[0] = 0;
    out[sizeof out - 1] = 0;
}

// Writes nothing, and does not create the file, until spotsState has reached 2. Without a readable
// target the target columns stay 0 and the row is still written.
void CrashRow(const BenchTrialState& s)
{
    if (s.spotsState < 2 || !OpenCsv(g.crash, "veltra_crash.csv", kBenchCrashHeader)) return;
    const BenchTransform& t = s.car.transform;
    BenchCrashRow r{};
    r.tMs = s.car.simMs;
    r.stepMs = s.car.stepMs;
    r.run = s.run;
    r.slot = BenchSlotOfRun(s);
    r.state = s.state;
    r.runMs = s.runMs;
    r.x = t.m[12], r.y = t.m[13], r.z = t.m[14];
    r.fx = t.m[8], r.fz = t.m[10], r.uy = t.m[5];
    r.speed = s.car.speed;
    BenchTransform target{};
    bool present = false;
    // The target's address was stored earlier and its car may be gone by now. It is looked up
    // among the current cars first, so memory that no longer belongs to a listed car is not read
    // as a transform.
    for (int i = 0; i < kCentralSlots && !present && s.target; ++i) present = CentralCar(i) == s.target;
    if (present && SafeReadChecked(s.target + kTransform, target.m, sizeof target.m)) {
        r.tx = target.m[12], r.ty = target.m[13], r.tz = target.m[14];
        r.tfx = target.m[8], r.tfz = target.m[10], r.tuy = target.m[5];
    }
    char line[512];
    if (FormatBenchCrashRow(line, sizeof line, r) > 0) WriteTextFile(g.crash.file, line);
    if (s.state == kTrialWaiting) FlushTextFile(g.crash.file);
}

// Mode 6 takes its rate from the row's state machine, the other prop mode from the flip. The
// contact stamp, the CSV rows and BenchScriptStepRate share this, so they agree on the rate.
int32_t PropRate()
{
    return GetSettings()->debug_bench_script == 6 ? g.row.rate : g.flip.rate;
}

}  // namespace

void SetBenchTrialSources(const BenchTrialSources& sources)
{
    g_src = sources;
}

// The order matters: g.vehicle is set before BenchTrialsStep, which reaches the car through
// g_host, and the contact context is set after it, so contacts that follow are stamped with the
// state and run the machine has just chosen. Contacts are logged while a run is in the running
// state.
void BenchScriptStep(uint32_t vehicle, float speed, uint32_t stepMs, const float transform[16], bool allWheelsDown)
{
    Configure();
    g.vehicle = vehicle;
    // The placements are checked once, whether or not the getters go in.
    SetTransformReady();
    char name[32] = {};
    if (!g.trial.firstCallDone) ReadName(vehicle, name);
    // Kept from before the step, since BenchTrialsStep can move on to the next run. The comparison
    // below is how the end of a run is noticed.
    const int runBefore = g.trial.run;
    BenchTrialsStep(g.trial, CarOf(vehicle, speed, stepMs, transform, allWheelsDown, name), g_host);
    const BenchTrialState& s = g.trial;
    BenchSetContactContext(BenchContactContext{s.state == kTrialRunning, false, s.run, s.car.simMs, stepMs});
    if (s.mode == 4) CrashRow(s);
    if (s.run != runBefore || s.allDone) {
        // The end of a run: what it wrote reaches the files.
        BenchFlushCsv();
        BenchFlushContactLogs();
        if (IsTextFileOpen(g.crash.file)) FlushTextFile(g.crash.file);
    }
}

// One step of the prop modes: arms the logs and getters once, stamps the contact logs, then goes
// through the tracked props, writing a row for each one kept and freeing the others.
void BenchPropStep(uint32_t vehicle, float speed, uint32_t stepMs, const float transform[16], bool)
{
    g.vehicle = vehicle;
    const int mode = GetSettings()->debug_bench_script;
    if (!g.propLogsArmed) {
        g.propLogsArmed = true;
        BenchArmContactLogs();
        g.propHooked = BenchHookControllerInputs();
    }
    const float target = BenchPropTargetSpeed(GetSettings()->debug_bench_ramp_s);
    // Mode 5 leaves the player driving and limits gas and brake around the target speed. Mode 6
    // skips this, as BenchPropRowAdvance handles its car. Without the hooked getters there is
    // nothing to govern.
    if (mode == 5 && g.propHooked)
        BenchSetPropGovernor(true, BenchPropGasCap(target, speed), BenchPropMinBrake(target, speed));
    if (!g.propStarted) {
        g.propStarted = true;
        OpenCsv(g.prop, "veltra_prop.csv", kBenchPropHeader);
        Log("[script] prop mode: drive through props; the rate alternates 60 / 240 Hz between hits -> veltra_prop.csv");
    }
    const double now = BenchSimMs();
    BenchSetContactContext(BenchContactContext{true, true, PropRate(), now, stepMs});
    bool any = false;
    TrackedProp* props = BenchTrackedProps();
    for (int i = 0; props && i < kTrackedPropSlots; ++i) {
        TrackedProp& p = props[i];
        if (!p.object) continue;
        uint32_t vtable = 0, ai = 0, ctrl = 0;
        float pos[3] = {}, vel[3] = {};
        // The chain stops at the first failed read, and the values after it stay 0. They do no
        // harm in the rows, because `readable` goes to BenchPropKept along with the virtual table
        // from the hit and the one read now.
        const bool readable = TryReadDword(p.object, &vtable) && TryReadDword(p.object + 12, &ai) &&
                              SafeReadChecked(p.object + 64, pos, sizeof pos) &&
                              SafeReadChecked(p.object + 80, vel, sizeof vel) && TryReadDword(p.object + 108, &ctrl);
        if (!BenchPropKept(p.hitMs, now, mode, p.vtable, vtable, readable)) {
            // Zero marks the entry as free, so TrackProp can use it for a later hit.
            p.object = 0;
            continue;
        }
        any = true;
        // Checked after `any` is set, so props still expire and the rate can still flip when the
        // CSV could not be opened.
        if (!IsTextFileOpen(g.prop.file)) continue;
        BenchPropRow r{now, stepMs, static_cast<uint32_t>(PropRate()), g.row.run, p.object, ai, now - p.hitMs,
                       pos[0], pos[1], pos[2], vel[0], vel[1], vel[2], ctrl, speed, transform[12], transform[14]};
        char line[512];
        if (FormatBenchPropRow(line, sizeof line, r) > 0) WriteTextFile(g.prop.file, line);
    }
    // Comes last, so this step's rows and contact stamp carry the rate from before a flip.
    // BenchScriptStepRate answers with the new one as soon as this returns.
    if (mode == 5 && BenchPropFlipStep(g.flip, now, any)) {
        if (IsTextFileOpen(g.prop.file)) FlushTextFile(g.prop.file);
        BenchFlushContactLogs();
    }
}

// BenchPropStep has to run first: it sets g.vehicle and hooks the getters that the drive depends
// on. It also writes this step's rows before BenchPropRowAdvance can change the run or the rate.
// If the hook failed, props are still tracked but the car is not driven.
void BenchPropRowStep(uint32_t vehicle, float speed, uint32_t stepMs, const float transform[16], bool allWheelsDown)
{
    BenchPropStep(vehicle, speed, stepMs, transform, allWheelsDown);
    if (!g.propHooked) return;
    const float target = BenchPropTargetSpeed(GetSettings()->debug_bench_ramp_s);
    if (BenchPropRowAdvance(g.row, CarOf(vehicle, speed, stepMs, transform, allWheelsDown, ""), target, g_host)) {
        if (IsTextFileOpen(g.prop.file)) FlushTextFile(g.prop.file);
        BenchFlushContactLogs();
        BenchFlushCsv();
    }
}

// Does nothing until BenchScriptStep has configured the trial and its inputs are hooked, since
// there is no run to stop before that.
void BenchPause(const char* reason)
{
    if (!g.configured || !g.trial.hooked) return;
    BenchTrialsPause(g.trial, reason, g_host);
}

// Either machine may be driving: the trial's in the scripted modes, the row's in mode 6.
bool BenchScriptInControl()
{
    return g.trial.inControl || g.row.inControl;
}

void BenchFindTestSpot()
{
    BenchTrialsFindTestSpot(g.trial, g_host);
}

void BenchSetUpRun()
{
    BenchTrialsSetUpRun(g.trial, g_host);
}

void BenchCamCsvStep(uint32_t stepMs)
{
    BenchTrialState& s = g.trial;
    if (!s.newStep) return;
    // Cleared before the mode is tested, so one step gives at most one row even if this is called
    // again before the next step.
    s.newStep = false;
    if (s.mode != 3 || !s.hooked || !OpenCsv(g.cam, "veltra_benchcam.csv", kBenchCamHeader)) return;
    const BenchTransform& t = s.car.transform;
    BenchCamRow r{};
    r.tMs = s.car.simMs;
    r.stepMs = stepMs;
    r.run = s.run;
    r.slot = BenchSlotOfRun(s);
    r.state = s.state;
    r.phase = s.phase;
    r.runMs = s.runMs;
    r.x = t.m[12], r.y = t.m[13], r.z = t.m[14];
    r.fx = t.m[8], r.fz = t.m[10];
    r.speed = s.car.speed;
    float position[3] = {}, target[3] = {}, fov = 0;
    // When the source is not connected or has no camera to give, the camera columns stay 0 and the
    // car's part of the row is still written.
    if (g_src.interpolatedCamera && g_src.interpolatedCamera(position, target, &fov)) {
        r.cx = position[0], r.cy = position[1], r.cz = position[2];
        r.tx = target[0], r.ty = target[1], r.tz = target[2];
        r.fov = fov;
    }
    r.fix = g_src.camFixActive && g_src.camFixActive() ? 1 : 0;
    char line[512];
    if (FormatBenchCamRow(line, sizeof line, r) > 0) WriteTextFile(g.cam.file, line);
    if (s.allDone && s.state == kTrialWaiting) FlushTextFile(g.cam.file);
}

// 0 when no script mode is set. The prop modes answer before the trial is asked, because their
// rate is not kept in g.trial.
int32_t BenchScriptStepRate()
{
    const int32_t mode = GetSettings()->debug_bench_script;
    if (mode == 5 || mode == 6) return PropRate();
    return mode ? BenchTrialsStepRate(g.trial) : 0;
}

// The prop modes set a rate but force no step length, so they answer 0 here, as does a script mode
// of 0.
int32_t BenchScriptForcedStepMs()
{
    const int32_t mode = GetSettings()->debug_bench_script;
    if (!mode || mode == 5 || mode == 6) return 0;
    return BenchTrialsForcedStepMs(g.trial);
}

// Meant for the end of the session: OpenCsv does not reopen a closed file, so rows after this
// would be dropped.
void ReportBenchTrials()
{
    const int32_t mode = GetSettings()->debug_bench_script;
    if (mode == 5 || mode == 6) {
        Log("[script] prop mode: %lu objects tracked after an impulse from the player's car.",
            static_cast<unsigned long>(BenchTrackedCount()));
        CloseTextFile(g.prop.file);
    }
    // The trials' other files keep their last rows.
    CloseTextFile(g.crash.file);
    CloseTextFile(g.cam.file);
}
