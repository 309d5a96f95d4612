/*
 * Drives scripted physics trials on the player's car and formats the bench's CSV rows.
 * BenchTrialsStep is called once per simulation step; it adds the step to the clocks in
 * BenchTrialState, pauses if the player touches a control, then hands over to the handler of the
 * current state. The usual path is waiting for a still car, searching for a test spot or taking a
 * parked or saved one, settling, running, then the next run's set-up or the finish. What the
 * script does to the world goes through TrialHost, and decisions depend only on the state, the car
 * snapshot and the host's answers. BenchTrialsReset must load the settings first. The prop helpers
 * near the end keep their own small states apart from that machine.
 */
#include "diag/bench_trials_core.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "core/format.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kVehicleVtable = 0x60832C;
// Counted in simulated step time, not wall time, and shared by the trials' wait and the prop row's
// wait.
constexpr double kStillMs = 3000;
constexpr double kNoticeEveryMs = 5000;

// The defaults leave the car alone: Phase(6000) is six seconds with no input, and Phase(2500, 0,
// 0, 0, 0, 12) is a 12 m/s upward kick with the controls released.
constexpr BenchTrialPhase Phase(int32_t ms, float gas = 0, float brake = 0, float steer = 0, float handbrake = 0,
                                float kick = 0)
{
    return BenchTrialPhase{ms, gas, brake, steer, handbrake, kick};
}

// Each entry is played four times in a row, once per slot, so these seven make 28 runs. The last
// number must match the phases listed, because Running ends the run when its phase index reaches
// it.
const BenchTrial kManoeuvres[] = {
    {"launch", {Phase(2000, 1)}, 1},
    {"fullturn", {Phase(3000, 1, 0, 1)}, 1},
    {"turn-in", {Phase(1500, 1), Phase(1500, 1, 0, 0.6f)}, 2},
    {"hop", {Phase(2500, 0, 0, 0, 0, 12)}, 1},
    {"hopfast", {Phase(1200, 1), Phase(1800, 0, 0, 0, 0, 8)}, 2},
    {"hopturn", {Phase(1200, 1, 0, 0.5f), Phase(1800, 0, 0, 0.5f, 0, 8)}, 2},
    {"handbrake", {Phase(1800, 1), Phase(1500, 0, 0, 1, 1)}, 2},
};
const BenchTrial kCamera[] = {
    {"go-stop", {Phase(3000, 1), Phase(2500, 0, 1)}, 2},
    {"fullturn", {Phase(4000, 1, 0, 1)}, 1},
    {"slalom", {Phase(1500, 1), Phase(1300, 1, 0, 0.6f), Phase(1300, 1, 0, -0.6f)}, 3},
    {"handbrake", {Phase(1800, 1), Phase(1500, 0, 0, 1, 1)}, 2},
    {"reverse", {Phase(3000, 0, 1), Phase(2500, 1)}, 2},
    {"hop", {Phase(2500, 0, 0, 0, 0, 12)}, 1},
};
const BenchTrial kCoast[] = {
    {"coast", {Phase(1200, 1), Phase(6000)}, 2},
    {"nudge", {Phase(350, 1), Phase(2500)}, 2},
};
const BenchTrial kSlope[] = {
    {"slope", {Phase(6000)}, 1},
};

// The lift-off hold of each ramp run: 0 ms for every run, a table so that a run can differ.
constexpr float kRampHoldMs[16] = {};

// Indexed by level - 1. Some rows share their ground box and differ only in the height the probes
// use: level 1 has a high y of 9 and drops the car at 24, level 4 has 21 and drops it at 36.
const BenchLevelBox kLevelBoxes[7] = {
    {-419, 441, -665, 583, -8, 9, -328.7f, -1.9f, 280.5f, -150},
    {-604, 330, -84, 780, 4, 53, -533.8f, 47.6f, 581.0f, 90},
    {-537, 218, -285, 542, -80, 7, -471.5f, -68.5f, 45.1f, 90},
    {-419, 441, -665, 583, -8, 21, -328.7f, -1.9f, 280.5f, -150},
    {-604, 330, -84, 780, 4, 53, -533.8f, 47.6f, 581.0f, 90},
    {-537, 218, -285, 542, -80, 7, -471.5f, -68.5f, 45.1f, 90},
    {-109, 441, -665, 583, -2, 9, 439.1f, -2.3f, 376.6f, 0},
};

// Declared apart from its definition because GCC does not accept the format attribute on a
// definition. The numbers 2 and 3 let the compiler check the arguments against the format; a
// negative length from the formatter drops the line.
void Line(TrialHost& host, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(TrialHost& host, const char* format, ...)
{
    char text[320];
    va_list args;
    va_start(args, format);
    const int n = FormatStringV(text, sizeof text, format, args);
    va_end(args);
    if (n >= 0) host.Line(text);
}

// The formatted part is the title, although the plain text comes before it in the parameter list:
// the variable arguments have to follow the format.
void Notice(TrialHost& host, const char* text, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Notice(TrialHost& host, const char* text, const char* format, ...)
{
    char title[96];
    va_list args;
    va_start(args, format);
    const int n = FormatStringV(title, sizeof title, format, args);
    va_end(args);
    if (n >= 0) host.Notice(title, text);
}

float Clamp01(float v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

float PosX(const BenchTransform& t) { return t.m[12]; }
float PosY(const BenchTransform& t) { return t.m[13]; }
float PosZ(const BenchTransform& t) { return t.m[14]; }
float UpY(const BenchTransform& t) { return t.m[5]; }

bool RampMode(int mode)
{
    return mode == 2 || mode == 4;
}

// The modes that look for their own test spot. A car that falls during one of their runs goes back
// to the search.
bool SearchMode(int mode)
{
    return mode == 1 || mode == 3 || mode == 7;
}

// Keeps a copy of what was sent to the host: the step-rate queries read inControl from it, and
// WarmingUp compares the gas to see whether a new command is needed.
void Drive(BenchTrialState& s, TrialHost& host, bool inControl, const BenchTrialInputs& inputs)
{
    s.inControl = inControl;
    s.inputs = inputs;
    host.SetControl(inControl, inputs);
}

// Clears the clocks that belong to a state, but not runMs and phaseMs, which the callers reset.
// With stateMs and noticeMs both at 0, the first waiting notice comes 5 s after entry.
void EnterState(BenchTrialState& s, int32_t state)
{
    s.state = state;
    s.stateMs = 0;
    s.stillMs = 0;
    s.noticeMs = 0;
}

const char* OnOff(bool on)
{
    return on ? "ON" : "off";
}

// Uses the first four values: x, y, z and heading. The fifth is the launch speed, which
// BenchTrialsSetUpRun reads for itself.
BenchTransform FromIni(const float (&spot)[5], float handedness)
{
    return BenchTransformOf(spot[0], spot[1], spot[2], spot[3], handedness);
}

// The corrections the end of the runs (and a pause, a fall to a new search) gives back.
void RestoreCorrections(BenchTrialState& s, TrialHost& host)
{
    if (RampMode(s.mode)) {
        host.SetLiftoffHoldMs(s.config.liftoffHoldMs);
        host.SetSuspGrid(s.config.suspGrid);
    }
    // The camera fix and the mode 4 switches go back to on, since the settings hold no value for
    // them; the ramp pair above returns to its configured values.
    if (s.mode == 3) host.SetCamFix(true);
    if (s.mode == 4) {
        host.SetBounceFix(true);
        host.SetCollGrid(true);
        host.SetSlipGrid(true);
    }
}

// Makes slots 1 and 2, which share 240 Hz in modes 2, 3 and 4, differ by the correction. Mode 2
// has susp_grid on in slot 2 alone; modes 3 and 4 have their fixes off in slot 1 alone. The log
// prints the setter's answer, so it shows the switch as it stands, not as it was asked.
void ApplyCorrections(BenchTrialState& s, TrialHost& host, int slot)
{
    const int run = s.run + 1;
    if (RampMode(s.mode)) {
        host.SetLiftoffHoldMs(kRampHoldMs[s.run & 15]);
        // The setter is called inside the log's argument, so removing the log line would also stop
        // the switch from being set. The camera fix below works the same way.
        if (s.mode == 2) Line(host, "[script] run %d: susp_grid %s", run, OnOff(host.SetSuspGrid(slot == 2)));
        else host.SetSuspGrid(s.config.suspGrid);
    }
    if (s.mode == 4) {
        const bool on = slot != 1;
        // Called before the log line so that their order is fixed; C++ leaves the order of
        // evaluation of function arguments open.
        const bool bounce = host.SetBounceFix(on), coll = host.SetCollGrid(on), slip = host.SetSlipGrid(on);
        Line(host, "[script] run %d: bounce_fix %s, coll_grid %s, slip_grid %s", run, OnOff(bounce), OnOff(coll),
             OnOff(slip));
    }
    if (s.mode == 3) Line(host, "[script] run %d: camera fix %s", run, OnOff(host.SetCamFix(slot != 1)));
}

// Writes `seen` only on a hit. The index refers to the local array, so callers can use no more
// than its sign.
int FindTargetNow(TrialHost& host, uint32_t player, const BenchTransform& from, BenchCarSeen* seen)
{
    BenchCarSeen cars[30];
    const int count = host.Cars(cars, 30);
    const int i = BenchFindTarget(cars, count, player, from);
    if (i >= 0) *seen = cars[i];
    return i;
}

// Moves s.probe on by one for each drop: 0 to 11 are the probe points, 12 is the level's straight,
// and 13 means that nothing is left. The state stays at probing, so the clock is cleared here by
// hand to time each drop from its own start.
void NextCandidate(BenchTrialState& s, TrialHost& host)
{
    const BenchLevelBox* box = BenchLevelBoxOf(host.Level());
    s.stateMs = 0;
    if (box && s.probe < kBenchProbeCount) {
        const BenchSpot p = BenchProbeSpot(*box, s.probe);
        host.Place(BenchTransformOf(p.x, p.y, p.z, p.headingDeg, s.handedness));
        s.candidateY = p.y;
        s.fallback = false;
        Line(host, "[script] probe %d/%d: dropped at (%.0f, %.0f, %.0f), %.0f m past the roads", s.probe + 1,
             kBenchProbeCount, p.x, p.y, p.z, BenchProbeDistance(s.probe));
        host.Notice("Bench: looking for a floor outside the map", "Hands off");
        s.probe += 1;
        return;
    }
    if (box && s.probe == kBenchProbeCount) {
        // Dropped 1.5 m above the stored height; level 1's -1.9 becomes -0.4.
        const float y = box->straightY + 1.5f;
        host.Place(BenchTransformOf(box->straightX, y, box->straightZ, box->straightHeading, s.handedness));
        s.candidateY = y;
        s.fallback = true;
        Line(host, "[script] no floor outside the map - fallback: the level's longest flat straight (%.1f, %.1f, %.1f)",
             box->straightX, y, box->straightZ);
        host.Notice("Bench: no floor outside - using a long straight", "Hands off");
        s.probe += 1;
        return;
    }
    // Reached after the straight has failed too, or at once for a level without a box. It relies
    // on Waiting having saved s.stopped before the search began.
    Line(host, "[script] no candidate held the car - running where the player stopped");
    s.start = s.stopped;
    s.spotKnown = true;
    BenchTrialsSetUpRun(s, host);
}

}  // namespace

void BenchTrialsFindTestSpot(BenchTrialState& s, TrialHost& host)
{
    Drive(s, host, true, BenchTrialInputs{});
    // With the script in control, -1 makes both rate queries answer 0, so the search runs without
    // an override.
    s.rate = -1;
    // Must come before NextCandidate, which may set up a run straight away and enter settling;
    // entering probing afterwards would overwrite that.
    EnterState(s, kTrialProbing);
    s.probe = 0;
    NextCandidate(s, host);
}

void BenchTrialsSetUpRun(BenchTrialState& s, TrialHost& host)
{
    const BenchTrial& trial = BenchTrialOfRun(s);
    const int slot = BenchSlotOfRun(s);
    // Four runs share one trial. With s.run at 9, the log says run 10, the trial index is 2 and
    // the slot is 1.
    const int trialIndex = s.run / 4;
    const int run = s.run + 1;
    s.rate = BenchSlotRate(s.mode, slot);
    ApplyCorrections(s, host, slot);
    if (s.mode == 2) {
        // Without a complete first spot, s.start keeps the place where the player parked, as
        // Waiting saved it. The flag also shortens the settling time and permits the launch in
        // Running.
        s.iniSpot = s.config.spot1Complete;
        s.spotLetter = 'A';
        s.launchSpeed = 0;
        if (s.iniSpot) {
            // Odd trial indexes take the second spot if it is complete, which gives runs 5 to 8
            // and 13 to 16; otherwise they stay on the first.
            const bool b = (trialIndex & 1) && s.config.spot2Complete;
            const float (&spot)[5] = b ? s.config.spot2 : s.config.spot1;
            s.spotLetter = b ? 'B' : 'A';
            s.start = FromIni(spot, s.handedness);
            s.launchSpeed = spot[4];
        }
        Line(host, "[script] run %d: ramp %c, lift-off hold %.2f ms, launch speed %.1f", run, s.spotLetter,
             kRampHoldMs[s.run & 15], s.launchSpeed);
    } else if (s.mode == 4) {
        // Runs 1 to 4 go to the wall and runs 5 to 8 to the parked car.
        const bool car = trialIndex & 1;
        s.iniSpot = s.crashFromIni;
        s.start = car ? s.carSpot : s.wall;
        s.launchSpeed = s.crashFromIni ? (car ? s.config.spot2[4] : s.config.spot1[4]) : 0;
        if (car) {
            BenchCarSeen cars[30];
            const int count = host.Cars(cars, 30);
            bool present = false;
            // The stored address may have left the world since it was saved, so it is looked up in
            // the host's current list before the car is moved back. A zero target does not count
            // as present. If the car is missing, the run still goes ahead.
            for (int i = 0; i < count && !present; ++i) present = cars[i].address == s.target && s.target;
            if (present) host.PlaceCar(s.target, s.targetTransform);
            else Line(host, "[script] run %d: the target car is no longer in the world - this run has nothing to hit", run);
        }
        Line(host, "[script] run %d: crash into the %s", run, car ? "parked car" : "wall");
    }
    // The inputs are zeroed before the car is placed, so that the previous run's throttle or
    // steering does not act on it at the new start.
    Drive(s, host, true, BenchTrialInputs{});
    host.Place(s.start);
    EnterState(s, kTrialSettling);
    s.runMs = 0;
    s.phaseMs = 0;
    // Marks the first part of settling, in which Settling is still waiting for the car to come to
    // rest.
    s.settleMs = -1;
    Notice(host, "Automatic - touch any control to pause", "Bench %d/%d: %s @ %s", run, BenchRunsOf(s.mode), trial.name,
           BenchRateName(s.rate));
}

namespace {

// Zeroes the run clocks on the step that ends settling. The first phase's inputs go out on the
// next step, when runMs already holds that step's length.
void StartRun(BenchTrialState& s, TrialHost& host, const BenchTrialCar& car)
{
    const BenchTrial& trial = BenchTrialOfRun(s);
    const int slot = BenchSlotOfRun(s);
    EnterState(s, kTrialRunning);
    s.phase = 0;
    s.runMs = 0;
    s.phaseMs = 0;
    s.kickGiven = false;
    s.launched = false;
    host.ResetStepPattern();
    // In mode 2's slot 2 the four trials start at phases 0, 1, 2 and 3, which are runs 3, 7, 11
    // and 15. Other runs use phase 0.
    const int32_t beat = s.mode == 2 && slot == 2 ? (s.run / 4) % 4 : 0;
    host.SetBeatPhase(beat);
    Line(host, "[script] run %d: pattern restarted, grid %s phase %d", s.run + 1, OnOff(host.SuspGridOn()),
         static_cast<int>(beat));
    Line(host, "[script] run %d/%d %s @ %s START at t=%.3f s (pos %.2f, %.2f, %.2f)", s.run + 1, BenchRunsOf(s.mode),
         trial.name, BenchRateName(s.rate), car.simMs / 1000.0, PosX(car.transform), PosY(car.transform),
         PosZ(car.transform));
}

// Releases the controls before moving the car back. Once allDone is set, BenchTrialsStep returns
// before any handler, so nothing more is scripted until a reset.
void Finish(BenchTrialState& s, TrialHost& host)
{
    Drive(s, host, false, BenchTrialInputs{});
    EnterState(s, kTrialWaiting);
    s.rate = -1;
    s.allDone = true;
    if (s.haveStopped) host.Place(s.stopped);
    RestoreCorrections(s, host);
    Line(host, "[script] all %d runs done", BenchRunsOf(s.mode));
    host.Notice("Bench script finished", "All trials done - you're back where you started");
}

// Mode 4's spots; true when both are set and the runs may be set up.
bool CrashSpots(BenchTrialState& s, const BenchTrialCar& car, TrialHost& host)
{
    // spotsState is 0 with nothing saved, 1 with the wall saved and 2 with both spots and the
    // target known.
    if (s.spotsState >= 2) return true;
    BenchCarSeen seen{};
    // Both saved spots are needed; if only one is complete, neither is used here and the player
    // parks at each place by hand. The target is searched from the saved car spot, not from where
    // the player's car is now.
    if (s.config.spot1Complete && s.config.spot2Complete) {
        s.wall = FromIni(s.config.spot1, s.handedness);
        s.carSpot = FromIni(s.config.spot2, s.handedness);
        if (FindTargetNow(host, car.vehicle, s.carSpot, &seen) < 0) {
            host.Notice("No car in front of the saved car spot", "Drive closer to it and stop");
            return false;
        }
        s.target = seen.address;
        if (!host.ReadCarTransform(seen.address, &s.targetTransform)) s.targetTransform = BenchTransform{};
        s.spotsState = 2;
        s.crashFromIni = true;
        Line(host, "[script] crash mode: saved spots from the ini, target %08X at (%.1f, %.1f, %.1f)",
             static_cast<unsigned>(seen.address), seen.x, seen.y, seen.z);
        return true;
    }
    if (s.spotsState == 0) {
        s.wall = car.transform;
        s.spotsState = 1;
        Line(host, "[script] crash mode: wall spot saved at (%.1f, %.1f, %.1f)", PosX(car.transform), PosY(car.transform),
             PosZ(car.transform));
        host.Notice("Wall spot saved", "Now park facing a parked car and stop");
        return false;
    }
    // After the wall is saved, the car is usually still standing there when the next 3 s are up.
    // This keeps that same stop from being taken as the car spot.
    if (BenchTooCloseToWall(s.wall, car.transform)) {
        host.Notice("Wall spot saved", "Now park facing a parked car and stop");
        return false;
    }
    if (FindTargetNow(host, car.vehicle, car.transform, &seen) < 0) {
        host.Notice("No car found within 60 m ahead", "Park facing a parked car and stop");
        return false;
    }
    s.carSpot = car.transform;
    s.target = seen.address;
    if (!host.ReadCarTransform(seen.address, &s.targetTransform)) s.targetTransform = BenchTransform{};
    s.spotsState = 2;
    const float dx = seen.x - PosX(car.transform), dy = seen.y - PosY(car.transform), dz = seen.z - PosZ(car.transform);
    Line(host, "[script] crash mode: car spot saved at (%.1f, %.1f, %.1f), target %08X %.1f m ahead", PosX(car.transform),
         PosY(car.transform), PosZ(car.transform), static_cast<unsigned>(seen.address),
         std::sqrt(dx * dx + dy * dy + dz * dz));
    return true;
}

// Ends in one of three ways after 3 s still: the paused run is set up again, the mode's start is
// taken from the parked or saved spot, or the spot search begins.
void Waiting(BenchTrialState& s, const BenchTrialCar& car, TrialHost& host)
{
    s.rate = -1;
    const int runs = BenchRunsOf(s.mode);
    if (s.stateMs - s.noticeMs >= kNoticeEveryMs) {
        s.noticeMs = s.stateMs;
        Notice(host, s.mode == 8 ? "Let go on a hill - starts in 3 s" : "Stop, let go - starts in 3 s", "Bench %d/%d %s",
               s.run + 1, runs, s.spotKnown ? "paused" : "ready");
    }
    const BenchRealControls c = host.RealControls();
    // Mode 8 allows up to 3 m/s, because a car let go on a hill may roll, but refuses ground that
    // is nearly level (up.y above 0.998). The handbrake is tested here because BenchControlMoved
    // does not look at it. One step that fails the test starts the 3 s again.
    const bool still = car.speed < (s.mode == 8 ? 3.0f : 0.5f) && !BenchControlMoved(c) && c.handbrake < 0.1f &&
                       !(s.mode == 8 && UpY(car.transform) > 0.998f);
    s.stillMs = still ? s.stillMs + car.stepMs : 0;
    if (s.stillMs < kStillMs) return;
    s.stillMs = 0;
    // A pause leaves both the spot and s.run as they were, so the interrupted run starts again
    // from its beginning.
    if (s.spotKnown) {
        BenchTrialsSetUpRun(s, host);
        return;
    }
    if (s.mode == 4 && !CrashSpots(s, car, host)) return;
    // Kept for two later uses: Finish brings the car back here, and the search falls back to it
    // when no candidate holds.
    s.stopped = car.transform;
    s.haveStopped = true;
    if (RampMode(s.mode)) {
        const int32_t runUp = BenchRunUpMs(s.config.rampS);
        // Replaces the table's 6000 ms of full throttle with the configured run-up. The table is a
        // global shared by modes 2 and 4, so this has to happen before the first ramp run is set
        // up.
        for (BenchTrial& t : g_benchRampTrials) t.phases[0].durationMs = runUp;
        const bool ini = s.config.spot1Complete;
        s.start = ini ? FromIni(s.config.spot1, s.handedness) : car.transform;
        Line(host, "[script] ramp mode: run-up starts at (%.1f, %.1f, %.1f)%s, launch speed %.1f m/s, full throttle for %.1f s",
             PosX(s.start), PosY(s.start), PosZ(s.start), ini ? " (from the ini)" : " (where you parked)",
             ini ? s.config.spot1[4] : 0.0f, runUp / 1000.0);
        s.spotKnown = true;
        BenchTrialsSetUpRun(s, host);
        return;
    }
    if (s.mode == 8) {
        s.start = car.transform;
        Line(host, "[script] slope mode: spot (%.2f, %.2f, %.2f), up.y %.4f", PosX(car.transform), PosY(car.transform),
             PosZ(car.transform), UpY(car.transform));
        s.spotKnown = true;
        BenchTrialsSetUpRun(s, host);
        return;
    }
    BenchTrialsFindTestSpot(s, host);
}

// Judges the current drop step by step: it accepts the spot, rejects it with a reason, or leaves
// it for the next step.
void Probing(BenchTrialState& s, const BenchTrialCar& car, TrialHost& host)
{
    const BenchLevelBox* box = BenchLevelBoxOf(host.Level());
    const float y = PosY(car.transform), upY = UpY(car.transform);
    // The limit is 100 m under the level's lowest ground; on level 1, with its low y of -8, the
    // car has fallen once it is below -108.
    const bool fell = y < (box ? box->yLow - 100 : s.candidateY - 150);
    // The 1500 ms keep a car that has just been dropped, and has hardly begun to fall, from
    // passing as settled.
    const bool settled = car.allWheelsDown && car.speed < 0.3f && s.stateMs > 1500;
    const bool level = upY > 0.995f;
    if (!fell && settled && level) {
        s.start = car.transform;
        s.spotKnown = true;
        Line(host, "[script] %s holds the car: test spot (%.1f, %.1f, %.1f), up.y %.4f",
             s.fallback ? "the fallback straight" : "floor outside the map", PosX(car.transform), y, PosZ(car.transform),
             upY);
        // When both are already available the warm-up drive is skipped and the first run is set up
        // at once.
        if (host.VelocityConfirmed() && host.ForceSplitOn()) {
            BenchTrialsSetUpRun(s, host);
            return;
        }
        EnterState(s, kTrialWarmingUp);
        Drive(s, host, true, BenchTrialInputs{1, 0, 0, 0});
        host.Notice("Bench: warming up the instruments", "Hands off");
        return;
    }
    // A car at rest on a slope is given 4 s to level out, and one that keeps moving is given 9 s.
    // Null means that it is too early to tell.
    const char* why = fell                                 ? "fell through"
                      : settled && s.stateMs > 4000        ? "not level"
                      : !settled && s.stateMs > 9000       ? "never settled"
                                                           : nullptr;
    if (!why) return;
    Line(host, "[script]   rejected: %s (y %.1f, up.y %.3f)", why, y, upY);
    NextCandidate(s, host);
}

void WarmingUp(BenchTrialState& s, TrialHost& host)
{
    const float gas = s.stateMs <= 2500 ? 1.0f : 0.0f;
    // Sends a command only when the gas changes: Probing has already set full throttle, so the one
    // change comes when it is released after 2.5 s.
    if (gas != s.inputs.gas) Drive(s, host, true, BenchTrialInputs{gas, 0, 0, 0});
    const bool body = host.VelocityConfirmed(), probes = host.ProbesTried();
    // Goes on as soon as both are ready, or after 6 s without them, so a missing instrument delays
    // the runs but does not block them. The force split is only reported. The set-up then puts the
    // car back on its spot.
    if (!(body && probes) && s.stateMs < 6000) return;
    const auto found = [](bool b) { return b ? "found" : "NOT found"; };
    Line(host, "[script] warm-up done after %.1f s: physics body %s, probes %s, force split %s", s.stateMs / 1000.0,
         found(body), found(probes), found(host.ForceSplitOn()));
    BenchTrialsSetUpRun(s, host);
}

void Settling(BenchTrialState& s, const BenchTrialCar& car, TrialHost& host)
{
    if (s.settleMs < 0) {
        // A car on a slope may not come down to 0.05 m/s, so mode 8 and ramp runs from a saved
        // spot wait a fixed 700 ms. Other runs need 1500 ms and a near standstill, or 6 s at most.
        const bool shortWait = (RampMode(s.mode) && s.iniSpot) || s.mode == 8;
        const bool ready = shortWait ? s.stateMs >= 700
                                     : (s.stateMs >= 1500 && car.speed <= 0.05f) || s.stateMs >= 6000;
        if (ready) s.settleMs = 0;
        return;
    }
    // A further 600 ms pass once the car is ready, so a short wait takes about 1.3 s in total and
    // a normal one at least 2.1 s.
    s.settleMs += car.stepMs;
    if (s.settleMs >= 600) StartRun(s, host, car);
}

void Running(BenchTrialState& s, const BenchTrialCar& car, TrialHost& host)
{
    const BenchTrial& trial = BenchTrialOfRun(s);
    const int runs = BenchRunsOf(s.mode);
    // s.run is not advanced, so the same run is repeated from the new spot. The corrections are
    // given back for the search, and the next set-up applies them again.
    if (SearchMode(s.mode) && PosY(car.transform) < PosY(s.start) - 10) {
        Line(host, "[script] run %d/%d fell %.0f m below the spot - finding another spot", s.run + 1, runs,
             PosY(s.start) - PosY(car.transform));
        s.spotKnown = false;
        RestoreCorrections(s, host);
        BenchTrialsFindTestSpot(s, host);
        return;
    }
    const BenchTrialPhase& p = trial.phases[s.phase];
    // Given once per phase, on the first step that lies on a 60 Hz boundary, so that runs at a
    // finer step rate kick at a time a 60 Hz run can also reach.
    if (p.kick != 0 && !s.kickGiven && BenchOnSixtyHzBoundary(s.runMs)) {
        s.kickGiven = true;
        host.SetBodyVelocityY(p.kick);
    }
    if (RampMode(s.mode) && s.iniSpot && s.phase == 0 && s.launchSpeed > 0 && !s.launched) {
        // Set before the attempt, so a failed launch is not tried again later in the run. The
        // velocity points along the car's facing row, without its vertical part.
        s.launched = true;
        if (!host.SetBodyVelocityXZ(s.launchSpeed * car.transform.m[8], s.launchSpeed * car.transform.m[10]))
            Line(host, "[script] ramp: physics body velocity not found yet - this run starts from a standstill");
    }
    Drive(s, host, true, BenchTrialInputs{p.gas, p.brake, p.steer, p.handbrake});
    // A phase ends on the first step at or past its duration, and the excess is not carried into
    // the next one. The new phase's inputs go out on the following step.
    if (s.phaseMs < p.durationMs) return;
    s.phase += 1;
    s.phaseMs = 0;
    s.kickGiven = false;
    if (s.phase < trial.phaseCount) return;
    Line(host, "[script] run %d/%d %s @ %s END at t=%.3f s", s.run + 1, runs, trial.name, BenchRateName(s.rate),
         car.simMs / 1000.0);
    // Comes after the END line, which needs the old number, and before the set-up, which picks its
    // trial and slot from the new one.
    s.run += 1;
    s.phase = 0;
    if (s.run < runs) BenchTrialsSetUpRun(s, host);
    else Finish(s, host);
}

}  // namespace

// The 6000 ms are a placeholder that Waiting overwrites; the second phase is 3 s with no input.
BenchTrial g_benchRampTrials[4] = {
    {"ramp1", {Phase(6000, 1), Phase(3000)}, 2},
    {"ramp2", {Phase(6000, 1), Phase(3000)}, 2},
    {"ramp3", {Phase(6000, 1), Phase(3000)}, 2},
    {"ramp4", {Phase(6000, 1), Phase(3000)}, 2},
};

int BenchEffectiveMode(int32_t mode)
{
    return mode >= 1 && mode <= 8 ? mode : 1;
}

BenchTrialList BenchTrialsOf(int mode)
{
    switch (BenchEffectiveMode(mode)) {
    case 2: return {g_benchRampTrials, 4};
    case 3: return {kCamera, 6};
    case 4: return {g_benchRampTrials, 2};
    // Modes 5 and 6 have no trial list, so BenchRunsOf gives 0 and BenchTrialOfRun falls back to
    // its empty trial.
    case 5:
    case 6: return {nullptr, 0};
    case 7: return {kCoast, 2};
    case 8: return {kSlope, 1};
    default: return {kManoeuvres, 7};
    }
}

int BenchRunsOf(int mode)
{
    return 4 * BenchTrialsOf(mode).count;
}

int32_t BenchSlotRate(int mode, int slot)
{
    // Slots 0 and 3 both ask for 60 Hz. The tables differ in slot 2: 240 Hz again for the modes
    // named below, a forced 2 ms step for the others.
    static const int32_t kFixed[4] = {0, 240, 240, 0};
    static const int32_t kOthers[4] = {0, 240, 2, 0};
    const int m = BenchEffectiveMode(mode);
    const bool fixed = m == 2 || m == 3 || m == 4 || m == 7 || m == 8;
    return (fixed ? kFixed : kOthers)[slot & 3];
}

const char* BenchRateName(int32_t rate)
{
    // Small values are step lengths in ms, so 2 reads as 1000 / 2 = 500 Hz. 0 means 60 Hz, not
    // "none"; the idle value -1 falls to the default.
    switch (rate) {
    case 0: return "60 Hz";
    case 240: return "240 Hz";
    case 8: return "125 Hz";
    case 4: return "250 Hz";
    case 2: return "500 Hz";
    default: return "no override";
    }
}

const BenchLevelBox* BenchLevelBoxOf(int level)
{
    return level >= 1 && level <= 7 ? &kLevelBoxes[level - 1] : nullptr;
}

float BenchProbeDistance(int k)
{
    // The distance changes after all four sides have been tried: 200 m for probes 0 to 3, 150 m
    // for 4 to 7 and 300 m for 8 to 11.
    static const float kDistance[3] = {200, 150, 300};
    return kDistance[(k / 4) % 3];
}

// Goes through the +x, -x, +z and -z sides, with the car facing away from the box. Probe 0 on
// level 1 is at x = 441 + 200 = 641, y = 9 + 15 = 24, z = (-665 + 583) / 2 = -41, heading 90.
BenchSpot BenchProbeSpot(const BenchLevelBox& box, int k)
{
    const float d = BenchProbeDistance(k);
    const float cx = (box.xMin + box.xMax) / 2, cz = (box.zMin + box.zMax) / 2, y = box.yHigh + 15;
    switch (k % 4) {
    case 0: return {box.xMax + d, y, cz, 90};
    case 1: return {box.xMin - d, y, cz, -90};
    case 2: return {cx, y, box.zMax + d, 0};
    default: return {cx, y, box.zMin - d, 180};
    }
}

// Builds an upright pose with no pitch or roll. Heading 0 faces +z and 90 faces +x. Handedness
// flips only the right row, so BenchHandedness of the result gives back the sign passed in.
BenchTransform BenchTransformOf(float x, float y, float z, float headingDeg, float handedness)
{
    const double h = headingDeg * kPi / 180.0;
    const float c = static_cast<float>(std::cos(h)), s = static_cast<float>(std::sin(h));
    BenchTransform t{};
    t.m[0] = handedness * c, t.m[2] = handedness * -s;
    t.m[5] = 1;
    t.m[8] = s, t.m[10] = c;
    t.m[12] = x, t.m[13] = y, t.m[14] = z, t.m[15] = 1;
    return t;
}

// The inverse of BenchTransformOf's heading, in the range -180 to 180: a spot built with 270 reads
// back as -90.
float BenchHeadingOf(const BenchTransform& t)
{
    return static_cast<float>(std::atan2(t.m[8], t.m[10]) * 180.0 / kPi);
}

float BenchHandedness(const BenchTransform& t)
{
    const float* r = &t.m[0];
    const float* u = &t.m[4];
    const float* f = &t.m[8];
    const float cross[3] = {u[1] * f[2] - u[2] * f[1], u[2] * f[0] - u[0] * f[2], u[0] * f[1] - u[1] * f[0]};
    return r[0] * cross[0] + r[1] * cross[1] + r[2] * cross[2] < 0 ? -1.0f : 1.0f;
}

int BenchFindTarget(const BenchCarSeen* cars, int count, uint32_t player, const BenchTransform& from)
{
    int best = -1;
    // The square of 60 m, compared with squared distances to avoid a root. The test is strict, so
    // a car at exactly 60 m is left out and the earlier of two equally near cars wins.
    float bestD2 = 3600;
    for (int i = 0; i < count; ++i) {
        const BenchCarSeen& c = cars[i];
        if (!c.address || c.address == player || c.vtable != kVehicleVtable) continue;
        const float dx = c.x - PosX(from), dy = c.y - PosY(from), dz = c.z - PosZ(from);
        // A positive dot product with the facing row means in front. Written as a negation so that
        // a NaN position is skipped as well.
        if (!(from.m[8] * dx + from.m[9] * dy + from.m[10] * dz > 0)) continue;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < bestD2) bestD2 = d2, best = i;
    }
    return best;
}

bool BenchTooCloseToWall(const BenchTransform& wall, const BenchTransform& car)
{
    const float dx = PosX(car) - PosX(wall), dz = PosZ(car) - PosZ(wall);
    return dx * dx + dz * dz < 25;
}

// The handbrake is left out, so pulling it does not pause a run; the waiting code tests it
// separately.
bool BenchControlMoved(const BenchRealControls& c)
{
    return c.gas > 0.1f || c.secondAxis > 0.1f || c.brake > 0.1f || c.secondAxis < -0.1f || std::fabs(c.steer) > 0.2f ||
           c.steerLeft > 0.1f || c.steerRight > 0.1f;
}

// Measures the distance to the nearest multiple of 16.667 ms. 17 is 0.33 away and passes, as does
// 50; 21 is 4.33 away and does not. The margin allows for clocks built from whole-millisecond
// steps.
bool BenchOnSixtyHzBoundary(double runMs)
{
    const double step = 50.0 / 3.0;
    return std::fabs(runMs - std::round(runMs / step) * step) <= 0.6;
}

// 6 s gives 6000, 0.5 s is raised to 1000 and 45 s is cut to 30000.
int32_t BenchRunUpMs(float rampS)
{
    const double ms = static_cast<double>(rampS) * 1000.0;
    return static_cast<int32_t>(ms < 1000 ? 1000 : ms > 30000 ? 30000 : ms);
}

// The same setting that gives the ramp its seconds is read here as a speed: 6 means 6 m/s, while
// anything under 5 gives 15.
float BenchPropTargetSpeed(float rampS)
{
    return rampS >= 5 ? rampS : 15.0f;
}

// Wipes the state before copying the settings, so `config` must not refer to s.config. The next
// step also asks the host for its input hooks again.
void BenchTrialsReset(BenchTrialState& s, const BenchTrialConfig& config)
{
    s = BenchTrialState{};
    s.config = config;
    s.mode = BenchEffectiveMode(config.mode);
}

const BenchTrial& BenchTrialOfRun(const BenchTrialState& s)
{
    const BenchTrialList list = BenchTrialsOf(s.mode);
    static const BenchTrial kNone = {"none", {}, 0};
    if (!list.count) return kNone;
    const int i = s.run / 4;
    // After the last run s.run equals the run count and the index would be one past the end; in
    // mode 1, 28 / 4 = 7 is held at 6.
    return list.trials[i < list.count ? i : list.count - 1];
}

int BenchSlotOfRun(const BenchTrialState& s)
{
    return s.run % 4;
}

// Translates the internal 0 to 60, because 0 in the answer means no request. Forced steps are left
// to BenchTrialsForcedStepMs, so at most one of the two is nonzero.
int32_t BenchTrialsStepRate(const BenchTrialState& s)
{
    if (!s.inControl) return 0;
    return s.rate == 0 ? 60 : s.rate == 240 ? 240 : 0;
}

int32_t BenchTrialsForcedStepMs(const BenchTrialState& s)
{
    return s.inControl && (s.rate == 2 || s.rate == 4 || s.rate == 8) ? s.rate : 0;
}

void BenchTrialsStep(BenchTrialState& s, const BenchTrialCar& car, TrialHost& host)
{
    s.car = car;
    s.newStep = true;
    if (s.mode == 4 && !s.logsArmed) {
        s.logsArmed = true;
        host.ArmContactLogs();
    }
    if (!s.firstCallDone) {
        s.firstCallDone = true;
        s.hooked = host.HookInputs();
        // A failed hook is final until a reset: the first call is marked as done, and later steps
        // stop at the hooked test below.
        if (!s.hooked) return;
        // Read once from the live car, so that the transforms built later have the same mirroring
        // as the host's own.
        s.handedness = BenchHandedness(car.transform);
        size_t n = 0;
        // Keeps printable ASCII only, at most 31 characters plus the terminator. A null name gives
        // an empty string.
        for (const char* p = car.name; p && *p && n + 1 < sizeof s.name; ++p)
            if (*p >= 0x20 && *p < 0x7F) s.name[n++] = *p;
        s.name[n] = 0;
        Line(host, "[script] ready - car \"%s\" (matrix handedness %+.0f). Starts after 3 s stopped with no input.", s.name,
             s.handedness);
        host.Notice("Bench ready", "Stop, let go - starts in 3 s");
    }
    if (!s.hooked || s.allDone) return;
    // The clocks advance before the handlers run, so the times they test include this step.
    s.stateMs += car.stepMs;
    s.runMs += car.stepMs;
    if (s.state == kTrialRunning) s.phaseMs += car.stepMs;
    // Waiting is left out because the script does not hold the car there; it uses the same test to
    // restart its 3 s.
    if (s.state != kTrialWaiting && BenchControlMoved(host.RealControls())) {
        BenchTrialsPause(s, "input", host);
        return;
    }
    switch (s.state) {
    case kTrialWaiting: Waiting(s, car, host); break;
    case kTrialSettling: Settling(s, car, host); break;
    case kTrialRunning: Running(s, car, host); break;
    case kTrialProbing: Probing(s, car, host); break;
    case kTrialWarmingUp: WarmingUp(s, host); break;
    default: EnterState(s, kTrialWaiting); break;
    }
}

void BenchTrialsPause(BenchTrialState& s, const char* reason, TrialHost& host)
{
    // Logged before the state is cleared. The rate comes from the slot, not from s.rate, which is
    // -1 during a search or warm-up.
    Line(host, "[script] run %d/%d %s @ %s paused: %s at t=%.3f s", s.run + 1, BenchRunsOf(s.mode),
         BenchTrialOfRun(s).name, BenchRateName(BenchSlotRate(s.mode, BenchSlotOfRun(s))), reason, s.car.simMs / 1000.0);
    Drive(s, host, false, BenchTrialInputs{});
    EnterState(s, kTrialWaiting);
    s.rate = -1;
    s.phase = 0;
    RestoreCorrections(s, host);
    // Mode 8 forgets its hill and starts over at run 1. The other modes keep s.run, and their spot
    // if one was known.
    if (s.mode == 8) {
        s.spotKnown = false;
        s.run = 0;
        host.Notice("Slope trial reset", "Let go on a hill - starts in 3 s");
    } else {
        host.Notice("Bench paused", "Let go and tap handbrake to continue");
    }
}

// Gas falls in a straight line around the target. For 15 m/s it is full up to 13.75, 0.25 at 15
// and zero from about 15.42.
float BenchPropGasCap(float target, float speed)
{
    return Clamp01((target - speed) * 0.6f + 0.25f);
}

// Begins above the speed where BenchPropGasCap reaches zero, which leaves a band of about 1 m/s
// with neither gas nor brake.
float BenchPropMinBrake(float target, float speed)
{
    return speed > target + 1.5f ? 0.3f : 0.0f;
}

// A changed vtable means that the address no longer holds the object that was hit. An object whose
// age is exactly at the limit is still kept.
bool BenchPropKept(double hitMs, double nowMs, int mode, uint32_t vtableAtHit, uint32_t vtableNow, bool readable)
{
    if (!readable || vtableNow != vtableAtHit) return false;
    return !(nowMs - hitMs > (mode == 6 ? 9000.0 : 5000.0));
}

// Tracking holds a flip back without moving the clock. With the last flip at 10000 and tracking
// ending at 14000, the rate flips at once, and next at 17000 at the earliest.
bool BenchPropFlipStep(BenchPropFlip& f, double simMs, bool anyTracked)
{
    if (anyTracked) return false;
    if (simMs - f.lastFlipMs < 3000.0) return false;
    f.lastFlipMs = simMs;
    f.rate = f.rate == 60 ? 240 : 60;
    return true;
}

// Goes round waiting, settling and driving once per run. The saved spot and the run count last
// from run to run, so later runs start from the same place.
bool BenchPropRowAdvance(BenchPropRowState& s, const BenchTrialCar& car, float target, TrialHost& host)
{
    s.stateMs += car.stepMs;
    if (s.state == 0) {
        const BenchRealControls c = host.RealControls();
        const bool still = car.speed < 0.5f && !BenchControlMoved(c) && c.handbrake < 0.1f;
        s.stillMs = still ? s.stillMs + car.stepMs : 0;
        if (s.stillMs < kStillMs) return false;
        s.stillMs = 0;
        if (!s.spotSaved) {
            s.spotSaved = true;
            s.spot = car.transform;
            Line(host, "[script] prop row: spot saved at (%.2f, %.2f, %.2f), heading %.2f deg", PosX(s.spot), PosY(s.spot),
                 PosZ(s.spot), BenchHeadingOf(s.spot));
        }
        const float dx = PosX(car.transform) - PosX(s.spot), dy = PosY(car.transform) - PosY(s.spot),
                    dz = PosZ(car.transform) - PosZ(s.spot);
        // Compares squares, height included. The still time has already been cleared, so the
        // player has to stop for another 3 s after moving closer.
        if (dx * dx + dy * dy + dz * dz > 80.0f * 80.0f) {
            host.Notice("Prop row: too far from the saved spot", "Stop within 80 m of it");
            return false;
        }
        // Even run indexes use 60 Hz and odd ones 240 Hz, so neighbouring runs form a pair.
        s.rate = (s.run & 1) ? 240 : 60;
        s.inControl = true;
        host.SetControl(true, BenchTrialInputs{});
        host.Place(s.spot);
        s.state = 1;
        s.stateMs = 0;
        Notice(host, "Automatic - hands off", "Prop row %d @ %u Hz", s.run + 1, static_cast<unsigned>(s.rate));
        return false;
    }
    if (s.state == 1) {
        if (s.stateMs < 2000) return false;
        host.ResetStepPattern();
        host.SetBeatPhase(0);
        // If the launch fails, the run still goes ahead, and the governor below brings the car up
        // to speed from rest.
        const bool launched = host.SetBodyVelocityXZ(target * car.transform.m[8], target * car.transform.m[10]);
        Line(host, "[script] prop row run %d @ %u Hz START at t=%.3f s (%s)", s.run + 1, static_cast<unsigned>(s.rate),
             car.simMs / 1000.0, launched ? "launched at speed" : "physics body not found yet - from a standstill");
        s.state = 2;
        s.stateMs = 0;
        return false;
    }
    // Sent again on every driving step, because the gas depends on the current speed.
    host.SetControl(true, BenchTrialInputs{BenchPropGasCap(target, car.speed), 0, 0, 0});
    if (s.stateMs < 6000) return false;
    s.inControl = false;
    host.SetControl(false, BenchTrialInputs{});
    Line(host, "[script] prop row run %d @ %u Hz END", s.run + 1, static_cast<unsigned>(s.rate));
    // Raised after the END line, so the notice below can print s.run directly as the finished
    // run's number counted from 1.
    s.run += 1;
    s.state = 0;
    s.stateMs = 0;
    Notice(host, "Reload the level, then stop near the spot again", "Prop row run %d done", s.run);
    return true;
}

// The column order has to match the row formatters below: 19, 17 and 21 columns. The extern
// declarations in the header give these const arrays external linkage.
const char kBenchCrashHeader[] = "t_ms,step_ms,run,slot,state,run_ms,x,y,z,fx,fz,uy,speed,tx,ty,tz,tfx,tfz,tuy\n";
const char kBenchPropHeader[] = "t_ms,step_ms,rate,run,ss,ai,age_ms,x,y,z,vx,vy,vz,ctrl,car_speed,car_x,car_z\n";
const char kBenchCamHeader[] = "t_ms,step_ms,run,slot,state,phase,run_ms,x,y,z,fx,fz,speed,cx,cy,cz,tx,ty,tz,fov,fix\n";

int FormatBenchCrashRow(char* out, size_t size, const BenchCrashRow& r)
{
    return FormatString(out, size,
                        "%.1f,%u,%d,%d,%d,%.1f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f\n", r.tMs,
                        static_cast<unsigned>(r.stepMs), r.run, r.slot, r.state, r.runMs, r.x, r.y, r.z, r.fx, r.fz, r.uy,
                        r.speed, r.tx, r.ty, r.tz, r.tfx, r.tfz, r.tuy);
}

// The object goes into the "ss" column as eight hex digits, while the other integers are decimal.
int FormatBenchPropRow(char* out, size_t size, const BenchPropRow& r)
{
    return FormatString(out, size, "%.1f,%u,%u,%d,%08X,%u,%.0f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%u,%.3f,%.3f,%.3f\n", r.tMs,
                        static_cast<unsigned>(r.stepMs), static_cast<unsigned>(r.rate), r.run,
                        static_cast<unsigned>(r.object), static_cast<unsigned>(r.ai), r.ageMs, r.x, r.y, r.z, r.vx, r.vy,
                        r.vz, static_cast<unsigned>(r.ctrl), r.carSpeed, r.carX, r.carZ);
}

int FormatBenchCamRow(char* out, size_t size, const BenchCamRow& r)
{
    return FormatString(out, size,
                        "%.1f,%u,%d,%d,%d,%d,%.1f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.5f,%d\n",
                        r.tMs, static_cast<unsigned>(r.stepMs), r.run, r.slot, r.state, r.phase, r.runMs, r.x, r.y, r.z,
                        r.fx, r.fz, r.speed, r.cx, r.cy, r.cz, r.tx, r.ty, r.tz, r.fov, r.fix);
}
