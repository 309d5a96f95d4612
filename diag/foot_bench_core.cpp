/*
 * Drives a scripted walk-and-jump sequence over the physics steps and picks the platform joints
 * near the player to be written as CSV rows. FootBenchArm readies the state; FootBenchScriptStep
 * then waits for a jump on the spot followed by stillness, runs the command table pass after pass,
 * and goes back to waiting when the player moves his stick. In between, FootBenchStick and
 * FootBenchStepRateOf hand out the stick and step rate of the moment. The caller must set `now`
 * before each script step, as nothing here advances it. On the recorder side, PlatformPoseNote and
 * NotePlayerPose fill the tables that PlatFrame reads once per drawn frame.
 */
#include "diag/foot_bench_core.h"

#include <cmath>
#include <cstdio>

namespace {

// The offset is from the spot where the script started, not from the player's present place. The
// duration stays 0 because kWalkMs limits the walk instead.
constexpr FootBenchCommand Walk(float x, float z)
{
    return {kFootWalkBack, x, z, 0};
}
constexpr FootBenchCommand Stick(float x, float z, float ms)
{
    return {kFootStick, x, z, ms};
}
constexpr FootBenchCommand Stand(float ms)
{
    return {kFootStand, 0, 0, ms};
}
constexpr FootBenchCommand Jump{kFootJump, 0, 0, 0};
constexpr FootBenchCommand Land{kFootLanding, 0, 0, 0};
constexpr FootBenchCommand Double{kFootDoubleJump, 0, 0, 0};
constexpr FootBenchCommand TakeOff(float x, float z)
{
    return {kFootTakeOffStick, x, z, 0};
}

// A move of more than 2 cm (squared), the still time that starts the script, the time-outs.
constexpr float kMovedSquared = 0.0004f;
constexpr double kStillMs = 3000, kWaitMs = 6000, kWalkMs = 15000;
// A landing wait accepts a jump whose last update came at most 200 ms before the wait began, and
// calls it landed once 300 ms have passed without a jump update.
constexpr double kJumpBeforeMs = 200, kLandedAfterMs = 300;
constexpr float kStickMovedSquared = 0.25f, kTopSpeed = 1.5f;
constexpr float kWalkSlowWithin = 0.5f, kWalkSlow = 0.6f, kWalkArrived = 0.08f;

void Line(const FootBenchActions& a, const char* text)
{
    if (a.line) a.line(a.context, text);
}

// Null callbacks are skipped here and in Line and Press, so a host may leave a correction
// unconnected.
void Corrections(const FootBenchActions& a, bool foot, bool cam)
{
    if (a.setFootFix) a.setFootFix(a.context, foot);
    if (a.setCamFix) a.setCamFix(a.context, cam);
}

void Press(const FootBenchActions& a)
{
    if (a.pressJump) a.pressJump(a.context);
}

// Leaves the stick alone on purpose: in Stick(1, 0, 1500), Jump, Land the stick stays at (1, 0)
// through the whole jump, until the following Stand releases it.
void Next(FootBenchState& s)
{
    s.command += 1;
    s.commandStart = s.now;
    s.jumpSeen = false;
}

void Copy(float to[3], const float from[3])
{
    to[0] = from[0], to[1] = from[1], to[2] = from[2];
}

float Squared(float x, float y, float z)
{
    return x * x + y * y + z * z;
}

void Waiting(FootBenchState& s, const FootBenchStepInput& in, const FootBenchActions& a)
{
    if (!s.referenceSet) {
        Copy(s.reference, in.pos);
        s.referenceSet = true;
        s.stillSince = s.now;
    }
    // The reference spot only moves once the player is more than 2 cm from it, so a slow drift
    // adds up and restarts the still time too.
    const float dx = in.pos[0] - s.reference[0], dy = in.pos[1] - s.reference[1], dz = in.pos[2] - s.reference[2];
    if (in.jumpUpdate) s.jumped = true;
    // Tested after the jump flag is set, so a jump with sideways movement does not count, while
    // height alone never clears it. During a jump the reference follows every step, so the limit
    // is 2 cm per step, about 1.2 m/s at 60 Hz.
    if (dx * dx + dz * dz > kMovedSquared) s.jumped = false;
    if (Squared(dx, dy, dz) > kMovedSquared || in.jumpUpdate) {
        Copy(s.reference, in.pos);
        s.stillSince = s.now;
    }
    if (!s.jumped || s.now - s.stillSince <= kStillMs) return;
    // Must be stored before the pass starts: each pass opens with a walk back measured from this
    // spot.
    Copy(s.start, in.pos);
    s.inControl = true;
    s.script = kScriptRunning;
    s.pass = 0;
    s.jumped = false;
    FootBenchStartPass(s, a);
}

// At most one command is finished per step, since each case returns after Next. A case that breaks
// out instead is still waiting for the jump and falls through to the 6 s time-out at the end.
void RunCommand(FootBenchState& s, const FootBenchStepInput& in, const FootBenchActions& a)
{
    if (s.command < 0 || s.command >= kFootBenchCommandCount) {
        FootBenchEnd(s, "all passes done", a);
        return;
    }
    const FootBenchCommand& c = kFootBenchCommands[s.command];
    const double elapsed = s.now - s.commandStart;
    switch (c.kind) {
    case kFootStand:
    case kFootStick:
        s.stickX = c.kind == kFootStick ? c.x : 0;
        s.stickZ = c.kind == kFootStick ? c.z : 0;
        if (elapsed >= c.ms) Next(s);
        return;
    case kFootJump:
        Press(a);
        Next(s);
        return;
    case kFootLanding:
        // A short jump may be over before this command begins. With the last update at 1000 ms and
        // the command starting at 1150 ms, the gap of 150 ms counts as seen, and the landing is
        // reported from 1300 ms on. An older jump is ignored, so the wait cannot end on the
        // previous one.
        if (in.jumpUpdate) s.jumpSeen = true;
        else if (!s.jumpSeen && s.commandStart - s.lastJump <= kJumpBeforeMs) s.jumpSeen = true;
        if (s.jumpSeen && !in.jumpUpdate && s.now - s.lastJump >= kLandedAfterMs) {
            Next(s);
            return;
        }
        break;
    case kFootTakeOffStick:
        // The stick moves only once the jump is in the air, which gives a standing take-off
        // steered afterwards, unlike the table's jumps with the stick already held.
        if (in.jumpUpdate && in.jumpState == kFootJumpInTheAir) {
            s.stickX = c.x, s.stickZ = c.z;
            Next(s);
            return;
        }
        break;
    case kFootDoubleJump:
        // The speed test also holds on the way down, so a step that misses the exact top still
        // triggers the second press.
        if (in.jumpUpdate && in.jumpState == kFootJumpInTheAir && in.jumpVy < kTopSpeed) {
            Press(a);
            Next(s);
            return;
        }
        break;
    case kFootWalkBack: {
        const float dx = s.start[0] + c.x - in.pos[0], dz = s.start[2] + c.z - in.pos[2];
        const float length = std::sqrt(dx * dx + dz * dz);
        // Comes before the division by length below, so a player standing exactly on the target
        // cannot cause a division by zero. It also comes before the time-out, so arriving late
        // still counts as arriving.
        if (length <= kWalkArrived) {
            s.stickX = s.stickZ = 0;
            Next(s);
            return;
        }
        if (elapsed > kWalkMs) {
            FootBenchEnd(s, "could not walk back to the start within 15 s", a);
            return;
        }
        // Scales the direction to a stick length of 1, or 0.6 within half a metre to limit
        // overshoot: 2 m away gives length 1, 0.3 m away gives 0.6. Height is ignored.
        const float scale = (length < kWalkSlowWithin ? kWalkSlow : 1.0f) / length;
        s.stickX = dx * scale, s.stickZ = dz * scale;
        return;
    }
    case kFootEndPass:
        // The pass number is raised before the end is reported, so a complete run with foot_csv 2
        // logs pass 6, command 44, whereas the start lines count passes from 1.
        s.pass += 1;
        if (s.pass < FootBenchPasses(s.footCsv)) FootBenchStartPass(s, a);
        else FootBenchEnd(s, "all passes done", a);
        return;
    default: FootBenchEnd(s, "all passes done", a); return;
    }
    // kinds 3, 4 and 5 still waiting
    if (elapsed > kWaitMs)
        FootBenchEnd(s,
                     c.kind == kFootLanding ? "no landing seen within 6 s (not on foot, or the mouse-look camera is on?)"
                                            : "a jump never started within 6 s (not on foot?)",
                     a);
}

}  // namespace

// Each pass first walks to 1.6 m on the negative x side of the start, which removes the drift of
// the pass before. The end-pass entry must stay last: without it the index would run past the
// table and RunCommand would end the script after one pass. Keep kFootBenchCommandCount in step,
// since missing entries would be zero-filled and act as stands of 0 ms.
const FootBenchCommand kFootBenchCommands[kFootBenchCommandCount] = {
    Walk(-1.6f, 0),
    Stick(1, 0, 400), Stand(2500),
    Jump, Land, Stand(800),
    Jump, Land, Stand(800),
    Stick(1, 0, 1500), Jump, Land, Stand(800),
    Stick(-1, 0, 1500), Jump, Land, Stand(800),
    Jump, TakeOff(1, 0), Land, Stand(800),
    Jump, TakeOff(-1, 0), Land, Stand(800),
    Stick(1, 0, 1500), Stick(0, 1, 1000), Stand(800), Stick(0, -1, 1000), Stick(-1, 0, 1500), Stand(800),
    Jump, Double, Land, Stand(800),
    Jump, Double, Land, Stand(800),
    Stick(1, 0, 2000), Stick(0, 1, 1500), Stick(-1, 0, 2000), Stick(0, -1, 1500), Stand(2000),
    {kFootEndPass, 0, 0, 0},
};

// Every slot is run twice: three slots for values 2 and 4, two for value 3.
int FootBenchPasses(int footCsv)
{
    switch (footCsv) {
    case 2:
    case 4: return 6;
    case 3: return 4;
    default: return 0;
    }
}

// Pass 4 is slot 1 for foot_csv 2 or 4, but slot 0 for foot_csv 3. A negative pass is caught first
// because its remainder could be negative.
int FootBenchSlot(int footCsv, int pass)
{
    if (pass < 0) return 0;
    return footCsv == 3 ? pass % 2 : pass % 3;
}

const char* FootBenchSlotName(int footCsv, int slot)
{
    if (slot == 0) return "60 Hz";
    if (footCsv == 3 || slot == 2) return "240 Hz, all fixes on";
    return footCsv == 4 ? "240 Hz, camera fix off" : "240 Hz, on-foot fixes off";
}

int32_t FootBenchSlotRate(int slot)
{
    return slot == 0 ? 60 : 240;
}

void FootBenchArm(FootBenchState& s, int footCsv, bool stickGetterIn)
{
    s = FootBenchState{};
    s.footCsv = footCsv;
    s.script = FootBenchPasses(footCsv) > 0 && stickGetterIn ? kScriptWaiting : kScriptOff;
}

// Slot 1 is the one with a correction off, on-foot for foot_csv 2 and camera for 4; slots 0 and 2
// switch it back on. The step rate needs no call here, as FootBenchStepRateOf derives it from the
// pass.
void FootBenchStartPass(FootBenchState& s, const FootBenchActions& a)
{
    s.command = 0;
    s.commandStart = s.now;
    s.jumpSeen = false;
    const int slot = FootBenchSlot(s.footCsv, s.pass);
    if (s.footCsv == 4 && a.setCamFix) a.setCamFix(a.context, slot != 1);
    if (s.footCsv == 2 && a.setFootFix) a.setFootFix(a.context, slot != 1);
    if (s.footCsv == 3 && a.setFootFix) a.setFootFix(a.context, true);
    if (a.resetStepPattern) a.resetStepPattern(a.context);
    char line[128];
    snprintf(line, sizeof line, "[footbench] pass %d of %d: %s", s.pass + 1, FootBenchPasses(s.footCsv),
             FootBenchSlotName(s.footCsv, slot));
    Line(a, line);
}

// Switches both corrections on whichever pass was cut short, so a pass with one off leaves no
// trace. Only FootBenchArm brings the script back from the off state.
void FootBenchEnd(FootBenchState& s, const char* reason, const FootBenchActions& a)
{
    s.script = kScriptOff;
    s.inControl = false;
    s.stickX = s.stickZ = 0;
    Corrections(a, true, true);
    char line[192];
    snprintf(line, sizeof line, "[footbench] script ended: %s (pass %d, command %d)", reason, s.pass, s.command);
    Line(a, line);
}

void FootBenchScriptStep(FootBenchState& s, const FootBenchStepInput& in, const FootBenchActions& a)
{
    if (s.script == kScriptOff) return;
    if (s.script == kScriptWaiting) {
        Waiting(s, in, a);
        return;
    }
    if (s.stickMoved) {
        char line[160];
        snprintf(line, sizeof line,
                 "[footbench] stopped by the player's stick (pass %d, command %d) - jump and stand still to start again",
                 s.pass, s.command);
        // Waiting again rather than off: the next start takes a new start spot and begins at pass
        // 0, not at the interrupted pass.
        s.script = kScriptWaiting;
        s.inControl = false;
        s.stickMoved = false;
        s.stickX = s.stickZ = 0;
        // The wait starts anew from here: a jump and 3 s still again.
        s.jumped = false;
        Copy(s.reference, in.pos);
        s.referenceSet = true;
        s.stillSince = s.now;
        Corrections(a, true, true);
        Line(a, line);
        return;
    }
    // Recorded before the command runs, because the landing case measures its 300 ms from this
    // value.
    if (in.jumpUpdate) s.lastJump = s.now;
    RunCommand(s, in, a);
}

int32_t FootBenchStepRateOf(const FootBenchState& s)
{
    if (s.script != kScriptRunning) return 0;
    return FootBenchSlotRate(FootBenchSlot(s.footCsv, s.pass));
}

bool FootBenchStick(FootBenchState& s, float realX, float realZ, float out[2])
{
    if (!s.inControl) return false;
    // Only raises a flag; the scripted stick is still answered until the next script step sees it.
    // A push of (0.5, 0) gives exactly 0.25 and is let pass, (0.4, 0.4) gives 0.32 and stops the
    // script.
    if (realX * realX + realZ * realZ > kStickMovedSquared) s.stickMoved = true;
    out[0] = s.stickX;
    out[1] = s.stickZ;
    return true;
}

const char kFootCsvHeader[] = "t_ms,step_ms,pass,cmd,fix,x,y,z,fx,fz,jstate,jvx,jvy,jvz,cx,cy,cz,tx,ty,tz,fov";

// The 21 values must keep the order of kFootCsvHeader. No line end is added, and an answer of
// `size` or more means the row was cut.
int FormatFootRow(char* out, size_t size, const FootRow& r)
{
    const auto d = [](float v) { return static_cast<double>(v); };
    return snprintf(out, size,
                    "%.1f,%u,%d,%d,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.5f", r.t,
                    r.stepMs, r.pass, r.command, r.fix, d(r.pos[0]), d(r.pos[1]), d(r.pos[2]), d(r.fx), d(r.fz),
                    r.jumpState, d(r.jumpV[0]), d(r.jumpV[1]), d(r.jumpV[2]), d(r.camera[0]), d(r.camera[1]),
                    d(r.camera[2]), d(r.target[0]), d(r.target[1]), d(r.target[2]), d(r.fov));
}

void FootRowPassCommand(const FootBenchState& s, int* pass, int* command)
{
    const bool running = s.script == kScriptRunning;
    *pass = running ? s.pass : -1;
    *command = running ? s.command : -1;
}

// ---- the moving-platform recorder

bool PlatformPoseNote(PlatformPoseTable& t, uint32_t engine, uint32_t step)
{
    if (!engine) return false;
    int free = -1;
    for (int i = 0; i < kPlatformPoseSlots; ++i) {
        PlatformPoseEntry& e = t.e[i];
        if (e.engine == engine) {
            e.step = step;
            return true;
        }
        // Remembers the first reusable entry but keeps searching, since the engine may sit further
        // on and must not get a second entry. The unsigned difference stays right when the step
        // counter wraps.
        if (free < 0 && (e.engine == 0 || step - e.step > kPlatformPoseUnseenSteps)) free = i;
    }
    if (free < 0) return false;
    t.e[free] = {engine, step};
    return true;
}

namespace {

float Distance(const float a[3], const float b[3])
{
    return std::sqrt(Squared(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
}

}  // namespace

PlayerPoseOutcome NotePlayerPose(PlayerPoseEngine& p, uint32_t engine, uint32_t character, uint32_t frame,
                                 const float root[3], bool haveJoint, const float joint0[3], const float player[3])
{
    // A known engine is refreshed without a distance test, so his pose is kept even when joint 0
    // and the player's position drift apart.
    if (p.engine && engine == p.engine) {
        Copy(p.root, root);
        p.frame = frame;
        return PlayerPoseOutcome::Kept;
    }
    // Keeps another engine of the same character from taking over while the present one was
    // written within 500 frames; a change of character skips this hold.
    if (p.engine && p.character == character && frame - p.frame <= kPlayerPoseKeptFrames) return PlayerPoseOutcome::Ignored;
    if (!haveJoint || Distance(joint0, player) > kPlayerPoseAdoptMetres) return PlayerPoseOutcome::Ignored;
    p.engine = engine;
    p.character = character;
    p.frame = frame;
    Copy(p.root, root);
    return PlayerPoseOutcome::Adopted;
}

const char kPlatCsvHeader[] = "t_ms,frame,steps,alpha,kind,pe,joint,ready,dx,dy,dz,px,py,pz,cx,cy,cz,gx,gy,gz";

namespace {

// The four vectors depend on the kind: C holds the player's root, joint 0 before and latest, and
// physics position; K the camera and its target, then zeros; P the drawable's first vector, the
// joint before and latest, and the drawable's second. Times count from the first row written.
void PlatRow(PlatRecorder& r, const PlatFrameInput& in, const PlatWorld& w, char kind, uint32_t engine, int joint,
             int ready, const float d[3], const float p[3], const float c[3], const float g[3])
{
    if (!r.timed) {
        r.timed = true;
        r.timeBase = in.nowMs;
    }
    const auto f = [](float v) { return static_cast<double>(v); };
    char line[400];
    snprintf(line, sizeof line,
             "%.3f,%lu,%lu,%.4f,%c,%08X,%d,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f",
             in.nowMs - r.timeBase, r.frames, static_cast<unsigned long>(in.steps), f(in.phase), kind,
             static_cast<unsigned>(engine), joint, ready, f(d[0]), f(d[1]), f(d[2]), f(p[0]), f(p[1]), f(p[2]), f(c[0]),
             f(c[1]), f(c[2]), f(g[0]), f(g[1]), f(g[2]));
    w.row(w.context, line);
    r.rows += 1;
}

bool Live(const PlatformPoseEntry& e, uint32_t steps)
{
    return e.engine && steps - e.step <= kPlatformPoseLiveSteps;
}

}  // namespace

// The PlatWorld callbacks are called without a null test, so all must be set. The frame count
// rises even when nothing is written, and the player's pose must be stamped from the same count
// for the freshness test to work.
void PlatFrame(PlatRecorder& r, const PlatFrameInput& in, const PlatWorld& w)
{
    r.frames += 1;
    if (!in.havePlayer) return;
    bool anyPlatform = false;
    for (const PlatformPoseEntry& e : r.platforms.e) anyPlatform = anyPlatform || Live(e, in.steps);
    if (!anyPlatform) return;
    float prev0[3], latest0[3];
    int count = 0;
    const PlayerPoseEngine& me = r.player;
    // Reached only with a live platform, so noPlayerPose counts frames that could have had rows,
    // not every frame without a pose.
    if (!me.engine || r.frames - me.frame > kPlayerPoseFreshFrames || !w.joint(w.context, me.engine, 0, prev0, latest0, &count)) {
        r.noPlayerPose += 1;
        return;
    }
    if (r.openFailed) return;
    bool headed = false;
    const float zero[3] = {};
    for (const PlatformPoseEntry& e : r.platforms.e) {
        if (!Live(e, in.steps)) continue;
        int joints = 0;
        float prev[3], latest[3];
        // Joint 0 is asked first just for the joint count; the loop then passes a null count,
        // which the callback must accept.
        if (!w.joint(w.context, e.engine, 0, prev, latest, &joints)) continue;
        for (int j = 0; j < joints; ++j) {
            if (!w.joint(w.context, e.engine, j, prev, latest, nullptr)) continue;
            if (Distance(latest, me.root) > kPlatformJointMetres) continue;
            // Opened only when a joint is within 12 m, so a session without one creates no file. A
            // failed opening is remembered and not tried again.
            if (!r.opened) {
                if (!w.open(w.context)) {
                    r.openFailed = true;
                    return;
                }
                r.opened = true;
            }
            // The C and K rows are written once per frame, ahead of its first P row, so frames
            // without a near joint get none.
            if (!headed) {
                headed = true;
                PlatRow(r, in, w, 'C', me.engine, 0, 0, me.root, prev0, latest0, in.playerPos);
                float camera[3], target[3];
                if (w.camera(w.context, camera, target)) PlatRow(r, in, w, 'K', 0, 0, 0, camera, target, zero, zero);
            }
            int ready = 255;
            float d[3] = {}, g[3] = {};
            w.drawable(w.context, e.engine, j, &ready, d, g);
            PlatRow(r, in, w, 'P', e.engine, j, ready, d, prev, latest, g);
        }
    }
}
