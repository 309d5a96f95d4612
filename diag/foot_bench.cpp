// The on-foot bench and the moving-platform recorder on the host: the player read through the
// CharacterManager, the jump observer, the stick getter in the controller's method table with
// its landing after the host's getter, the pose observer, and the two CSV files. The rules are
// foot_bench_core's.
#include "diag/foot_bench.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "core/text_file.h"
#include "diag/foot_bench_core.h"

namespace {

// ---- the host's objects

// The CharacterManager (pointer at 0x6C8470) holds the player at +192; from him +256 is his
// controller and +264, +16, +16 his physics state: +72 the position, +56 the facing vector.
constexpr uintptr_t kCharacterManager = 0x6C8470;
constexpr uint32_t kPlayer = 192, kController = 256, kPhysicsLink = 264, kPhysicsPos = 72, kPhysicsFacing = 56;
// The controller's jump request: 4 presses jump.
constexpr uint32_t kControllerJump = 12;
constexpr uint32_t kPressJump = 4;
// A JumpAction: its owner, its state and its velocity.
constexpr uint32_t kJumpOwner = 12, kJumpState = 16, kJumpVelocity = 20;

// The controller's stick getter (thiscall on the controller: sub esp, 0A4h; push ebp;
// mov ebp, ecx) in its method table's slot. It answers in EAX a pointer to the stick's 12 bytes
// (x, y, z); its stack arguments are its own, so the entry leaves them alone and takes the
// answer where the getter returns, whatever it pops.
constexpr uintptr_t kStickSlot = 0x607D54;
constexpr uint32_t kStickGetter = 0x4F8990;
constexpr uint8_t kStickGetterBytes[] = {0x81, 0xEC, 0xA4, 0x00, 0x00, 0x00, 0x55, 0x8B, 0xE9};

// The pose engines' callers: a moving platform's update inside the step, the character draw.
constexpr uint32_t kPlatformCaller = 0x4A67E6, kCharacterDrawCaller = 0x5BB6E7;
// A pose engine's drawable (+8): its joint records (+20, 144 bytes each: +112 the position,
// +48 a second point) and its ready byte (+24).
constexpr uint32_t kEngineDrawable = 8, kDrawableJoints = 20, kDrawableReady = 24;
constexpr uint32_t kJointBytes = 144, kJointPosition = 112, kJointSecond = 48;

constexpr char kFootCsv[] = "veltra_foot.csv", kPlatCsv[] = "veltra_plat.csv";
constexpr size_t kCsvBuffer = 1 << 16;

// ---- state (main thread)

struct Foot {
    bool recorder = false;
    uint32_t steps = 0, lastStepMs = 0;
    FootBenchState script;
    bool fired = false;
    int32_t jumpState = 0;
    float jumpV[3] = {};
    TextFile csv;
    bool csvTried = false;
} g;

struct Plat {
    bool on = false;
    PlatRecorder r;
    TextFile csv;
} g_plat;

FootBenchSources g_src;

uint32_t Player()
{
    uint32_t manager = 0, player = 0;
    if (!TryReadDword(kCharacterManager, &manager) || manager <= 0x10000) return 0;
    if (!TryReadDword(manager + kPlayer, &player) || player <= 0xFFFF) return 0;
    return player;
}

uint32_t Physics(uint32_t player)
{
    uint32_t p = 0;
    if (!player || !TryReadDword(player + kPhysicsLink, &p) || !TryReadDword(p + 16, &p) || !TryReadDword(p + 16, &p) ||
        p <= 0xFFFF)
        return 0;
    return p;
}

bool PlayerPosition(float pos[3])
{
    const uint32_t physics = Physics(Player());
    return physics && SafeRead(physics + kPhysicsPos, pos, 12);
}

uint32_t PlayerController()
{
    const uint32_t player = Player();
    uint32_t controller = 0;
    if (!player || !TryReadDword(player + kController, &controller)) return 0;
    return controller;
}

double NowMs()
{
    LARGE_INTEGER f, c;
    if (!QueryPerformanceFrequency(&f) || !QueryPerformanceCounter(&c) || f.QuadPart == 0) return 0;
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// ---- what the script does to the game

void PressJump(void*)
{
    const uint32_t controller = PlayerController();
    if (controller > 0xFFFF) SafeWrite(controller + kControllerJump, &kPressJump, 4);
}

void SetFootFix(void*, bool on)
{
    if (g_src.setFootFix) g_src.setFootFix(on);
}

void SetCamFix(void*, bool on)
{
    if (g_src.setCamFix) g_src.setCamFix(on);
}

void ResetPattern(void*)
{
    if (g_src.resetStepPattern) g_src.resetStepPattern();
}

void ScriptLine(void*, const char* text)
{
    Log("%s", text);
}

const FootBenchActions kActions{nullptr, PressJump, SetFootFix, SetCamFix, ResetPattern, ScriptLine};

// ---- the jump observer: the host's jump update ran for `action`

void JumpObserver(void* action, float)
{
    const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(action));
    uint32_t owner = 0;
    if (!TryReadDword(at + kJumpOwner, &owner) || !owner || owner != Player()) return;
    int32_t state = 0;
    float v[3];
    if (!SafeRead(at + kJumpState, &state, 4) || !SafeRead(at + kJumpVelocity, v, sizeof v)) return;
    g.fired = true;
    g.jumpState = state;
    memcpy(g.jumpV, v, sizeof v);
}

// ---- the stick getter's side stack: the caller's return address of each call entered, the
// call's controller; the landing pops the frame of the call that returned.

struct StickFrame {
    uint32_t at;        // where the return address stood
    uint32_t returnTo;  // the caller's
    uint32_t controller;
};
constexpr int kStickFrames = 8;
StickFrame g_frames[kStickFrames];
int g_depth;

}  // namespace

extern "C" {
void* g_footStickHost = reinterpret_cast<void*>(kStickGetter);
void FootStickEnterBody(StubRegs* r);
void FootStickLandBody(StubRegs* r);
void FootStickLanding();
}

// In the controller's method slot: every register and the flags kept around the body, which
// sends the getter's return to the landing, then on into the host's getter as it came.
VELTRA_PASS_THROUGH_STUB(FootStickEntry, FootStickEnterBody, g_footStickHost)

void FootStickEnterBody(StubRegs* r)
{
    const uint32_t at = r->esp + 4;
    // Frames whose return address stood at or below this one's were left by an exception.
    while (g_depth > 0 && g_frames[g_depth - 1].at <= at) --g_depth;
    // Deeper than the side stack: the host's getter answers on its own.
    if (g_depth >= kStickFrames) return;
    StickFrame& f = g_frames[g_depth++];
    f.at = at;
    memcpy(&f.returnTo, reinterpret_cast<const void*>(at), 4);
    f.controller = r->ecx;
    const uint32_t landing = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&FootStickLanding));
    memcpy(reinterpret_cast<void*>(at), &landing, 4);
}

namespace {
// Below the body's registers: the FPU state, the flags, then the caller's return address.
constexpr uint32_t kLandingReturnSlot = 108 + 4;
constexpr uint32_t kLandingArrived = kLandingReturnSlot + 4;
}  // namespace

void FootStickLandBody(StubRegs* r)
{
    const uint32_t arrived = r->esp + kLandingArrived;
    StickFrame f{};
    bool found = false;
    while (g_depth > 0 && g_frames[g_depth - 1].at < arrived) {
        f = g_frames[--g_depth];
        found = true;
    }
    // Only an entered call returns here.
    if (!found) __builtin_trap();
    memcpy(reinterpret_cast<void*>(r->esp + kLandingReturnSlot), &f.returnTo, 4);
    if (!g.script.inControl || f.controller != PlayerController()) return;
    float stick[3];
    if (r->eax <= 0xFFFF || !SafeRead(r->eax, stick, sizeof stick)) return;
    float scripted[2];
    if (!FootBenchStick(g.script, stick[0], stick[2], scripted)) return;
    const float answer[3] = {scripted[0], 0.0f, scripted[1]};
    SafeWrite(r->eax, answer, sizeof answer);
}

// The host's getter returns here, its arguments popped: every register, the flags and the FPU
// state kept around the body, which puts the caller's return address back.
extern "C" __attribute__((naked)) void FootStickLanding()
{
    __asm__(VELTRA_LANDING_STUB("FootStickLandBody"));
}

namespace {

bool InstallStickGetter()
{
    const uint32_t entry = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&FootStickEntry));
    const HostSite site{kStickSlot, 4, &kStickGetter, &entry};
    return BytesEqual(kStickGetter, kStickGetterBytes, sizeof kStickGetterBytes) &&
           ApplySites(SiteGroup{&site, 1, true}).result == SitesResult::Applied;
}

// ---- the platform recorder's reads

bool PoseJoint(void*, uint32_t engine, int joint, float previous[3], float latest[3], int* count)
{
    return g_src.poseJoint && g_src.poseJoint(engine, joint, previous, latest, count);
}

bool GameCamera(void*, float position[3], float target[3])
{
    return g_src.gameCamera && g_src.gameCamera(position, target);
}

void Drawable(void*, uint32_t engine, int joint, int* ready, float d[3], float gp[3])
{
    *ready = 255;
    uint32_t drawable = 0, records = 0;
    if (!TryReadDword(engine + kEngineDrawable, &drawable) || drawable <= 0xFFFF) return;
    uint8_t byte = 0;
    if (SafeRead(drawable + kDrawableReady, &byte, 1)) *ready = byte;
    if (!TryReadDword(drawable + kDrawableJoints, &records) || records <= 0xFFFF) return;
    const uint32_t record = records + kJointBytes * static_cast<uint32_t>(joint);
    if (!SafeRead(record + kJointPosition, d, 12)) d[0] = d[1] = d[2] = 0;
    if (!SafeRead(record + kJointSecond, gp, 12)) gp[0] = gp[1] = gp[2] = 0;
}

bool OpenPlatCsv(void*)
{
    if (!OpenTextFile(g_plat.csv, kPlatCsv, kCsvBuffer, false, LineEnds::LineFeed)) return false;
    WriteTextFile(g_plat.csv, kPlatCsvHeader);
    WriteTextFile(g_plat.csv, "\n");
    return true;
}

void PlatRowOut(void*, const char* text)
{
    WriteTextFile(g_plat.csv, text);
    WriteTextFile(g_plat.csv, "\n");
}

const PlatWorld kPlatWorld{nullptr, PoseJoint, GameCamera, Drawable, OpenPlatCsv, PlatRowOut};

// ---- the pose observer

void PoseObserver(uint32_t engine, uint32_t caller, int inStep, const uint8_t* joints)
{
    if (inStep) {
        if (caller == kPlatformCaller) PlatformPoseNote(g_plat.r.platforms, engine, g.steps);
        return;
    }
    if (caller != kCharacterDrawCaller || !joints) return;
    float player[3], root[3], previous[3], latest[3];
    if (!PlayerPosition(player)) return;
    memcpy(root, joints + kJointPosition, sizeof root);
    const bool have = PoseJoint(nullptr, engine, 0, previous, latest, nullptr);
    if (NotePlayerPose(g_plat.r.player, engine, Player(), static_cast<uint32_t>(g_plat.r.frames), root, have, latest,
                       player) != PlayerPoseOutcome::Adopted)
        return;
    const float dx = root[0] - player[0], dy = root[1] - player[1], dz = root[2] - player[2];
    Log("[platcsv] player pose engine %08X, root %.2f m from the player position.", engine,
        static_cast<double>(__builtin_sqrtf(dx * dx + dy * dy + dz * dz)));
}

}  // namespace

void SetFootBenchSources(const FootBenchSources& sources)
{
    g_src = sources;
}

void ArmPlatCsv()
{
    if (!GetSettings()->debug_plat_csv) return;
    if (g_src.setPoseProbe) g_src.setPoseProbe(PoseObserver);
    g_plat.on = true;
    Log("[platcsv] recorder on: the player and the moving platform nearest him, as drawn, each frame -> veltra_plat.csv");
}

void ArmFootBench()
{
    const int footCsv = GetSettings()->debug_foot_csv;
    if (footCsv <= 0) return;
    if (g_src.setJumpProbe) g_src.setJumpProbe(JumpObserver);
    g.recorder = true;
    bool stick = false;
    if (footCsv == 1) {
        Log("[footbench] on-foot recorder on -> veltra_foot.csv");
    } else if ((stick = InstallStickGetter())) {
        Log("[footbench] scripted on-foot trials armed (controller slot 0x607D54): on foot, jump once on the chosen "
            "spot and then stand still for 3 s; moving the stick stops it -> veltra_foot.csv");
    } else {
        Log("[footbench] controller slot 0x607D54 / 0x4F8990 not as expected - script off, recording only");
    }
    // Recording only, or no stick getter: the script stays off, whatever the player does.
    FootBenchArm(g.script, footCsv, stick);
}

void FootBenchStep(uint32_t stepMs)
{
    g.steps += 1;
    g.lastStepMs = stepMs;
    if (!g.recorder) return;
    const bool fired = g.fired;
    g.fired = false;
    const uint32_t physics = Physics(Player());
    FootRow row{};
    if (!physics || !SafeRead(physics + kPhysicsPos, row.pos, 12)) return;
    float facing[3] = {};
    SafeRead(physics + kPhysicsFacing, facing, sizeof facing);
    g.script.now += stepMs;
    if (!g.csvTried) {
        g.csvTried = true;
        if (OpenTextFile(g.csv, kFootCsv, kCsvBuffer, false, LineEnds::LineFeed)) {
            WriteTextFile(g.csv, kFootCsvHeader);
            WriteTextFile(g.csv, "\n");
        }
    }
    row.t = g.script.now;
    row.stepMs = stepMs;
    FootRowPassCommand(g.script, &row.pass, &row.command);
    row.fix = g_src.footFixActive && g_src.footFixActive() ? 1 : 0;
    row.fx = facing[0];
    row.fz = facing[2];
    row.jumpState = fired ? g.jumpState : -1;
    memcpy(row.jumpV, g.jumpV, sizeof row.jumpV);
    if (!g_src.interpolatedCamera || !g_src.interpolatedCamera(row.camera, row.target, &row.fov)) row.fov = 0;
    if (IsTextFileOpen(g.csv)) {
        char line[512];
        if (FormatFootRow(line, sizeof line, row) > 0) {
            WriteTextFile(g.csv, line);
            WriteTextFile(g.csv, "\n");
        }
    }
    FootBenchStepInput in{};
    memcpy(in.pos, row.pos, sizeof in.pos);
    in.jumpUpdate = fired;
    in.jumpState = g.jumpState;
    in.jumpVy = g.jumpV[1];
    FootBenchScriptStep(g.script, in, kActions);
}

uint32_t FootBenchSteps()
{
    return g.steps;
}

int32_t FootBenchStepRate()
{
    return FootBenchStepRateOf(g.script);
}

void TickPlatCsv()
{
    if (!g_plat.on) return;
    PlatFrameInput in{};
    in.havePlayer = PlayerPosition(in.playerPos);
    in.steps = g.steps;
    in.phase = g_src.renderPhase ? g_src.renderPhase() : 0;
    in.nowMs = NowMs();
    PlatFrame(g_plat.r, in, kPlatWorld);
}

void CloseFootCsv()
{
    CloseTextFile(g.csv);
}

void ReportPlatCsv()
{
    if (g_plat.on)
        Log("[platcsv] session: %lu rows; %lu frames had a moving platform but no player pose.", g_plat.r.rows,
            g_plat.r.noPlayerPose);
    CloseTextFile(g_plat.csv);
}
