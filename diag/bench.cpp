// The physics bench: per host step, finds the Vehicle the camera follows (through the host's
// type information), reads its fields, checks once that they are what they are taken for, learns
// where its physics body keeps the velocity (for the hop test's kicks), finds the wheel array,
// and writes a row of veltra_bench.csv. The rules are bench_core's; this side reads host memory
// and writes files.
#include "diag/bench.h"

#include <windows.h>

#include "core/guard.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/player_services.h"
#include "core/settings.h"
#include "core/text_file.h"
#include "diag/bench_core.h"
#include "diag/bench_probes.h"
#include "diag/bench_probes_core.h"
#include "diag/bench_trials.h"

namespace {

// The first dword FindVehicle demands of an object before it takes it for a Vehicle.
constexpr uint32_t kVehicleVtable = 0x60832C;
// One mebibyte: a row is at most 2047 characters, so at least 512 rows gather in memory between
// two writes to disk.
constexpr size_t kCsvBuffer = 1 << 20;
constexpr char kCsvName[] = "veltra_bench.csv";

// What the bench carries from step to step. Once `off` is set nothing clears it, so a bench that
// turned itself off stays off until the process ends.
struct BenchState {
    bool off = false;
    double simMs = 0;
    uint32_t stepMs = 0;
    uint32_t vehicle = 0;
    BenchVec lastPos{}, lastVel{};
    // Guards lastPos and lastVel: false after a step without a readable car, so the next row is
    // not compared with a stale position.
    bool haveLast = false;
    BenchLearn learn;
    // An offset inside the Vehicle, 0 while unknown. It is kept when the camera moves to another
    // car, as are the learned body offsets.
    uint32_t wheelOff = 0;
    bool wheelsMissingLogged = false;
    BenchOffsetCheck check;
    BenchHop hop;
    unsigned long rows = 0;
    unsigned long unexplainedSteps = 0;
    double unexplainedM = 0;
    TextFile file;
    bool fileTried = false;
    bool layoutChecked = false;
};

BenchState g;
// Null pointers until SetBenchSources runs, hence the test before each call through it.
BenchSources g_src{};

// The notice hand-off: the lock needs no creation, so neither thread can race the other to it.
struct BenchNotice {
    SRWLOCK lock = SRWLOCK_INIT;
    // Changed under the lock but first looked at without it, so both sides go through atomic
    // operations.
    bool pending = false;
    char title[96] = {};
    char text[128] = {};
};

BenchNotice g_notice;

class HostMemory : public BenchMemory {
public:
    bool Read(uint32_t address, void* out, size_t count) override { return SafeReadChecked(address, out, count); }
};

class LogLines : public BenchLines {
public:
    void Line(const char* text) override { Log("%s", text); }
};

bool BenchOn()
{
    return GetSettings()->debug_phys_bench != 0;
}

// Cuts the text to size - 1 characters and ends it with a zero: a title of 96 bytes keeps 95. A
// null text gives an empty string; size must be at least 1.
void CopyText(char* out, size_t size, const char* text)
{
    size_t i = 0;
    for (; text && text[i] && i + 1 < size; ++i) out[i] = text[i];
    out[i] = 0;
}

struct VehicleFields {
    float transform[16];
    BenchVec facing, up, lateral, vel;
    float speed, pctTop, speedKmh, accel;
    int32_t terrain, vstate;
    uint32_t locomotion;
    float gas, brake, steer, rev, ebrake;
    uint8_t air;
};

// All or nothing: the first read that fails ends the chain with false, and the fields may then be
// partly filled, so the caller must drop them.
bool ReadVehicle(uint32_t v, VehicleFields* f)
{
    return SafeReadChecked(v + kBenchTransform, f->transform, sizeof f->transform) &&
           SafeReadChecked(v + kBenchFacing, &f->facing, 12) && SafeReadChecked(v + kBenchUp, &f->up, 12) &&
           SafeReadChecked(v + kBenchLateral, &f->lateral, 12) && SafeReadChecked(v + kBenchVelCM, &f->vel, 12) &&
           SafeReadChecked(v + kBenchSpeed, &f->speed, 4) && SafeReadChecked(v + kBenchPctTop, &f->pctTop, 4) &&
           SafeReadChecked(v + kBenchSpeedKmh, &f->speedKmh, 4) && SafeReadChecked(v + kBenchAccel, &f->accel, 4) &&
           SafeReadChecked(v + kBenchTerrain, &f->terrain, 4) && SafeReadChecked(v + kBenchVState, &f->vstate, 4) &&
           SafeReadChecked(v + kBenchLocomotion, &f->locomotion, 4) && SafeReadChecked(v + kBenchGas, &f->gas, 4) &&
           SafeReadChecked(v + kBenchBrake, &f->brake, 4) && SafeReadChecked(v + kBenchSteer, &f->steer, 4) &&
           SafeReadChecked(v + kBenchRev, &f->rev, 4) && SafeReadChecked(v + kBenchEbrake, &f->ebrake, 4) &&
           SafeReadChecked(v + kBenchAir, &f->air, 1);
}

// The Vehicle the camera follows: its target's complete object, when that is the host's Vehicle.
uint32_t FindVehicle()
{
    uint32_t camera = 0, target = 0;
    if (!g_src.activeCamera || !g_src.vehicleOfTarget || !g_src.activeCamera(&camera, &target) || !target) return 0;
    const uint32_t vehicle = g_src.vehicleOfTarget(target);
    uint32_t vtable = 0;
    // The vtable test turns away targets that are some other kind of object; the offsets used
    // later hold for a Vehicle alone.
    if (!vehicle || !TryReadDword(vehicle, &vtable) || vtable != kVehicleVtable) return 0;
    return vehicle;
}

// Reads the pointer afresh on every call, because the learned offsets are shared between cars
// while the body belongs to one. Gives 0 until the velocity is confirmed.
uint32_t BodyOf(uint32_t vehicle)
{
    return BenchVelocityConfirmed(g.learn) ? SafeReadPtr(vehicle + g.learn.bodyOff) : 0;
}

void TurnOff()
{
    g.off = true;
    g.haveLast = false;
    CloseTextFile(g.file);
}

// Called for every row, but does its work on the first: later calls find the file open. The header
// goes out right after the opening, ahead of any row.
bool OpenCsv()
{
    if (IsTextFileOpen(g.file)) return true;
    if (g.fileTried) return false;
    // Set before the attempt, so a failed opening is logged once and not repeated.
    g.fileTried = true;
    char path[MAX_PATH];
    if (BuildGamePath(path, sizeof path, kCsvName) < 0 || !OpenTextFile(g.file, path, kCsvBuffer, false, LineEnds::LineFeed)) {
        Log("[bench] could not open %s", path);
        return false;
    }
    WriteTextFile(g.file, kBenchHeader);
    return true;
}

// The hop test's kick for this step, written into the body; 0 when none.
float HopStep(uint32_t vehicle, const VehicleFields& f, const BenchWheels& wheels, char mode)
{
    const uint32_t body = BodyOf(vehicle);
    if (!body) return 0;
    // Without a wheel array the columns are all zero, which would read as wheels in the air; then
    // no hop comes.
    const bool allDown = g.wheelOff && wheels.c[0] && wheels.c[1] && wheels.c[2] && wheels.c[3];
    const float kick = BenchHopStep(g.hop, BenchHopInput{g.simMs, g.stepMs, f.speed, f.up.y, allDown, f.vel.y});
    if (kick <= 0) return 0;
    // The velocity is three floats x, y, z, so + 4 is the vertical one. The kick replaces it
    // rather than adding to it, and a failed write leaves the row's hop at 0.
    if (!SafeWriteChecked(body + g.learn.velOff + 4, &kick, sizeof kick)) return 0;
    Log("[bench] hop %lu: %.0f m/s up at t=%.3f s (step %u ms, mode %c), speed %.1f", static_cast<unsigned long>(g.hop.hops),
        kick, g.simMs / 1000.0, static_cast<unsigned>(g.stepMs), mode, f.speed);
    return kick;
}

}  // namespace

void SetBenchSources(const BenchSources& sources)
{
    g_src = sources;
}

void BenchBeforeStep(void*, uint32_t stepMs, bool)
{
    g.stepMs = stepMs;
    if (!BenchOn() || g.off) return;
    // The probes snapshot the car of the last row, once its body's velocity is known.
    const bool confirmed = BenchVelocityConfirmed(g.learn);
    // The probes get zeros for whatever is not known yet: no car when the last step gave no row,
    // no offsets before the confirmation.
    BenchProbesBeginStep(g.haveLast ? g.vehicle : 0, confirmed ? g.learn.bodyOff : 0, confirmed ? g.learn.velOff : 0);
    if (!g.vehicle || !confirmed) return;
    const uint32_t body = SafeReadPtr(g.vehicle + g.learn.bodyOff);
    if (body && g_src.setLiftProbeVehicle) g_src.setLiftProbeVehicle(reinterpret_cast<void*>(body));
}

// Runs after the host's step, in a fixed order: read the car, compare it with the last row, check
// the offsets, find the wheels, let the trials or the hop test act, collect the probes, write the
// row, and last remember this step for the next.
void BenchStep(uint32_t stepMs, char mode)
{
    if (!BenchOn() || g.off) return;
    g.stepMs = stepMs;
    // Counts steps without a car too, so t_ms can jump between two rows while the clock stays true
    // to the simulated time.
    g.simMs += stepMs;
    HostMemory memory;
    LogLines lines;

    const uint32_t vehicle = FindVehicle();
    VehicleFields f{};
    if (!vehicle || !ReadVehicle(vehicle, &f)) {
        g.haveLast = false;
        return;
    }
    // Elements 12 to 14 of the 4x4 transform are its translation, the car's position.
    const BenchVec pos{f.transform[12], f.transform[13], f.transform[14]};
    // Differences mean something only between two consecutive readable steps of one car; after a
    // camera change or a gap the row starts afresh with a zero residual.
    const bool same = g.haveLast && g.vehicle == vehicle;
    const double dt = stepMs / 1000.0;
    BenchVec res{};
    if (same && stepMs > 0) res = BenchResidual(pos, g.lastPos, g.lastVel, f.vel, dt);

    // The offset check, over the first 60 moving steps of one car.
    if (same && f.speed > kBenchMovingSpeed) {
        const BenchVec moved{pos.x - g.lastPos.x, pos.y - g.lastPos.y, pos.z - g.lastPos.z};
        const bool consistent = BenchStepConsistent(f.vel, f.speed, f.facing, f.up, moved, dt);
        // A wrong verdict means the offsets do not fit this host, so the bench stops before it
        // learns or writes anything more.
        if (BenchOffsetCheckStep(g.check, consistent, lines) == BenchVerdict::Wrong) {
            TurnOff();
            return;
        }
    }

    // The search repeats on every step until it succeeds, but its failure is logged once.
    if (!g.wheelOff) {
        g.wheelOff = BenchFindWheelArray(memory, vehicle);
        if (g.wheelOff) BenchWheelLine(memory, vehicle, g.wheelOff, lines);
        else if (!g.wheelsMissingLogged) {
            g.wheelsMissingLogged = true;
            Log("[bench] wheel array not found - wheel columns zero");
        }
    }
    BenchWheels wheels{};
    if (g.wheelOff) BenchReadWheels(memory, vehicle, g.wheelOff, &wheels);

    // The velocity is learned only for the trials and the hop test: the bench alone never
    // writes the host.
    float hop = 0;
    if (const int32_t script = GetSettings()->debug_bench_script) {
        if (same) BenchLearnVelocity(g.learn, memory, vehicle, f.vel, f.speed, lines);
        // Set ahead of the trials, since BenchBodyVelocityAddress answers for g.vehicle alone and
        // would give them 0 on the first step of a new car.
        g.vehicle = vehicle;
        const bool allDown = g.wheelOff && wheels.c[0] && wheels.c[1] && wheels.c[2] && wheels.c[3];
        // The trials act on the fixed-step loop's steps only; a real-time step under their
        // control means the fixed steps were turned off.
        if (mode != 'B') {
            if (BenchScriptInControl()) BenchPause("physics fix turned off");
        } else if (script == 6) {
            BenchPropRowStep(vehicle, f.speed, stepMs, f.transform, allDown);
        } else if (script == 5) {
            BenchPropStep(vehicle, f.speed, stepMs, f.transform, allDown);
        } else {
            BenchScriptStep(vehicle, f.speed, stepMs, f.transform, allDown);
        }
    } else if (GetSettings()->debug_bench_hop && same) {
        BenchLearnVelocity(g.learn, memory, vehicle, f.vel, f.speed, lines);
        hop = HopStep(vehicle, f, wheels, mode);
    }

    // The probes go in once the body's velocity is known: they read it.
    if (BenchVelocityConfirmed(g.learn)) BenchArmProbes();

    // Starts from zeros, so a column without a source in this step reads 0 rather than a leftover.
    BenchRow row{};
    row.tMs = g.simMs;
    row.stepMs = stepMs;
    row.mode = mode;
    row.vehicle = vehicle;
    row.pos = pos;
    row.facing = f.facing;
    row.up = f.up;
    row.vel = f.vel;
    row.speed = f.speed;
    row.speedKmh = f.speedKmh;
    row.accel = f.accel;
    row.res = res;
    row.wheels = wheels;
    row.hop = hop;
    if (f.locomotion) SafeReadChecked(f.locomotion + kBenchLocomotionForces, row.sf, sizeof row.sf);
    row.gas = f.gas;
    row.brake = f.brake;
    row.steer = f.steer;
    row.rev = f.rev;
    row.ebrake = f.ebrake;
    row.vstate = f.vstate;
    row.pctTop = f.pctTop;
    row.terrain = f.terrain;
    row.air = f.air;
    // 255 marks a value that was not obtained; ctrl is replaced below once the body can be read.
    row.ctrl = 255;
    row.rest = 255;
    const ProbeSnapshots& probes = BenchProbesEndStep();
    // The probe columns are filled only when the last row was of the same car, as that is the car
    // BenchBeforeStep named to the probes.
    if (same) BenchProbeColumns(probes, BenchAxes{f.facing, f.up, f.lateral}, vehicle, &row);
    // Done once, at the first snapshot of this very car: two independent sources of the locomotion
    // pointer are compared, so a mismatch warns that the input columns may come from wrong
    // offsets.
    if (!g.layoutChecked && probes.locomotion && probes.vehicle == vehicle) {
        g.layoutChecked = true;
        Log("[bench] layout check: Vehicle+0x188 (mPhysicsLocomotion) = %08X, the shim saw %08X - %s",
            static_cast<unsigned>(f.locomotion), static_cast<unsigned>(probes.locomotion),
            f.locomotion == probes.locomotion ? "MATCH, input/state offsets trusted" : "MISMATCH, inputs suspect");
    }
    if (const uint32_t body = BodyOf(vehicle)) {
        uint32_t ctrl = 0;
        if (TryReadDword(body + kBenchBodyCtrl, &ctrl)) row.ctrl = ctrl;
        BenchVec spin{};
        // The three floats after the velocity (12 bytes on) are read as the spin, then projected
        // on the car's own axes so that the columns do not depend on its heading.
        if (SafeReadChecked(body + g.learn.velOff + 12, &spin, sizeof spin)) {
            row.wP = BenchDot(spin, f.lateral);
            row.wY = BenchDot(spin, f.up);
            row.wR = BenchDot(spin, f.facing);
        }
    }
    row.vlat = BenchDot(f.vel, f.lateral);
    // The scale that stands when no lift source is connected.
    row.liftScale = 1.0f;
    if (g_src.takeLiftProbe) row.lift = g_src.takeLiftProbe(&row.liftScale);

    // The file is made at the first row, so a session in which no car was found leaves an earlier
    // CSV untouched.
    if (!OpenCsv()) {
        TurnOff();
        return;
    }
    char line[2048];
    // A row that does not fit is left out and not counted; the bench goes on.
    if (FormatBenchRow(line, sizeof line, row) > 0) {
        WriteTextFile(g.file, line);
        g.rows += 1;
    }
    // Counts upward displacement alone, above 1 cm. With a vertical velocity of 1 m/s at both ends
    // of a 16 ms step, 0.016 m is explained; a rise of 0.030 m leaves 0.014 m and is counted.
    if (res.y > 0.01f) {
        g.unexplainedSteps += 1;
        g.unexplainedM += res.y;
    }
    // Stored last, because the comparisons above need the previous step's values.
    g.vehicle = vehicle;
    g.lastPos = pos;
    g.lastVel = f.vel;
    g.haveLast = true;
}

// Gives 0 as soon as the bench is off or no script is chosen, so a stopped bench no longer steers
// the host's step rate.
int32_t BenchStepRate()
{
    if (!BenchOn() || g.off || !GetSettings()->debug_bench_script) return 0;
    return BenchScriptStepRate();
}

int32_t BenchForcedStepMs()
{
    if (!BenchOn() || g.off || !GetSettings()->debug_bench_script) return 0;
    return BenchScriptForcedStepMs();
}

double BenchSimMs()
{
    return g.simMs;
}

// The address of the first of the three velocity floats. It answers 0 for a car other than the
// bench's current one, and callers must treat 0 as not available.
uint32_t BenchBodyVelocityAddress(uint32_t vehicle)
{
    if (!vehicle || vehicle != g.vehicle || !BenchVelocityConfirmed(g.learn)) return 0;
    const uint32_t body = BodyOf(vehicle);
    return body ? body + g.learn.velOff : 0;
}

void BenchFlushCsv()
{
    if (IsTextFileOpen(g.file)) FlushTextFile(g.file);
}

// There is one slot: a second notice posted before the first is shown replaces it.
void BenchPostNotice(const char* title, const char* text)
{
    AcquireSRWLockExclusive(&g_notice.lock);
    CopyText(g_notice.title, sizeof g_notice.title, title);
    CopyText(g_notice.text, sizeof g_notice.text, text);
    __atomic_store_n(&g_notice.pending, true, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&g_notice.lock);
}

void BenchFlushNotice()
{
    // The cheap look without the lock lets a caller poll often; the texts themselves are read
    // under the lock.
    if (!__atomic_load_n(&g_notice.pending, __ATOMIC_ACQUIRE)) return;
    char title[sizeof g_notice.title], text[sizeof g_notice.text];
    AcquireSRWLockExclusive(&g_notice.lock);
    CopyText(title, sizeof title, g_notice.title);
    CopyText(text, sizeof text, g_notice.text);
    // Cleared while the lock is held, so a notice posted just afterwards sets the flag again and
    // is not lost.
    __atomic_store_n(&g_notice.pending, false, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&g_notice.lock);
    // Called after the release, on local copies, so the posting thread does not wait for the
    // toast.
    RequestToast(title, text, 0);
}

void ReportBench()
{
    // Asks for the setting and not for `off`, so a bench that turned itself off still reports the
    // rows it had written.
    if (!BenchOn()) return;
    ReportBenchTrials();
    Log("[bench] %lu rows over %.1f s of sim time; %lu steps with > 1 cm of upward displacement the velocity does not "
        "explain, %.2f m in total.",
        g.rows, g.simMs / 1000.0, g.unexplainedSteps, g.unexplainedM);
    // Does nothing when TurnOff has closed the file already.
    CloseTextFile(g.file);
    BenchFlushContactLogs();
}
