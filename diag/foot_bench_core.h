#pragma once
// The rules of the on-foot bench ([footbench], [debug] foot_csv) and the moving-platform
// recorder ([platcsv], [debug] plat_csv), Windows-free: the script of moves and its passes,
// the script's state machine over the player's position and jump updates, the rows of
// veltra_foot.csv and veltra_plat.csv, the platform pose table and the player's pose engine.
// What the script does to the game (a jump pressed, a correction switched, the step pattern
// started again) and what the platform rows read of it go through the callers' interfaces.
#include <cstddef>
#include <cstdint>

// ---- the script of moves

enum FootBenchKind : int32_t {
    kFootStand = 0,         // the stick released for the duration
    kFootStick = 1,         // the stick held at (x, z) for the duration
    kFootJump = 2,          // jump pressed, then on
    kFootLanding = 3,       // wait for the landing
    kFootTakeOffStick = 4,  // wait for the jump to start, then the stick at (x, z) and on
    kFootDoubleJump = 5,    // wait for the top of the jump, then jump pressed again
    kFootWalkBack = 6,      // walk to the start spot + (x, z)
    kFootEndPass = 7,
};

struct FootBenchCommand {
    int32_t kind;
    float x, z, ms;
};
static_assert(sizeof(FootBenchCommand) == 16, "a command is a 16-byte record");

constexpr int kFootBenchCommandCount = 45;
extern const FootBenchCommand kFootBenchCommands[kFootBenchCommandCount];

// The passes of a foot_csv value (0 for 0 and 1: recording only), the slot of a pass and the
// slot's description and step rate (60 for slot 0, 240 for the others).
int FootBenchPasses(int footCsv);
int FootBenchSlot(int footCsv, int pass);
const char* FootBenchSlotName(int footCsv, int slot);
int32_t FootBenchSlotRate(int slot);

// The state of a jump in the air, as the jump update leaves it.
constexpr int32_t kFootJumpInTheAir = 0x20002;

// ---- the script's state (the main thread's plain globals in the DLL)

enum FootScript : int { kScriptWaiting = 0, kScriptRunning = 1, kScriptOff = 2 };

struct FootBenchState {
    int footCsv = 0;
    int script = kScriptOff;
    int pass = 0, command = 0;
    double now = 0;  // sim time, ms
    double commandStart = 0;
    bool jumpSeen = false;
    double lastJump = -1e12;  // the latest jump update while a pass runs
    // the scripted stick and whether the script drives the stick
    float stickX = 0, stickZ = 0;
    bool inControl = false;
    bool stickMoved = false;
    float start[3] = {};
    // the waiting logic
    float reference[3] = {};
    bool referenceSet = false;
    double stillSince = 0;
    bool jumped = false;
};

// What the script does to the game.
struct FootBenchActions {
    void* context;
    void (*pressJump)(void* context);
    void (*setFootFix)(void* context, bool on);
    void (*setCamFix)(void* context, bool on);
    void (*resetStepPattern)(void* context);
    void (*line)(void* context, const char* text);
};

// The script armed for a foot_csv value: waiting for values 2 to 4 with the stick getter in
// place, off otherwise (recording only, or the controller slot not as expected): with it off a
// jump and any stillness start nothing.
void FootBenchArm(FootBenchState& s, int footCsv, bool stickGetterIn);

// One step of the script with the player's position after the step and whether the jump
// update ran in it (with its state and vertical velocity); `now` is already this step's.
struct FootBenchStepInput {
    float pos[3];
    bool jumpUpdate;
    int32_t jumpState;
    float jumpVy;
};
void FootBenchScriptStep(FootBenchState& s, const FootBenchStepInput& in, const FootBenchActions& a);
void FootBenchStartPass(FootBenchState& s, const FootBenchActions& a);
void FootBenchEnd(FootBenchState& s, const char* reason, const FootBenchActions& a);

// The rate a running pass wants of the fixed-step loop (60 or 240), 0 otherwise.
int32_t FootBenchStepRateOf(const FootBenchState& s);

// The stick getter's answer: with the script driving, the real stick (x, z) sets the
// stick-moved flag when x^2 + z^2 exceeds 0.25 and the scripted stick goes to `out`; true
// then. False: the host's own answer stands.
bool FootBenchStick(FootBenchState& s, float realX, float realZ, float out[2]);

// ---- veltra_foot.csv

extern const char kFootCsvHeader[];
struct FootRow {
    double t;
    uint32_t stepMs;
    int pass, command, fix;
    float pos[3];
    float fx, fz;
    int jumpState;
    float jumpV[3];
    float camera[3], target[3];
    float fov;
};
// The row of a step (pass and command -1 unless a pass runs); snprintf's answer.
int FormatFootRow(char* out, size_t size, const FootRow& r);
// The row's pass and command fields for the script's state.
void FootRowPassCommand(const FootBenchState& s, int* pass, int* command);

// ---- the moving-platform recorder

constexpr int kPlatformPoseSlots = 32;
constexpr uint32_t kPlatformPoseUnseenSteps = 240;  // an entry unseen longer is taken over
constexpr uint32_t kPlatformPoseLiveSteps = 8;      // rows for engines recorded this recently
constexpr uint32_t kPlayerPoseKeptFrames = 500;     // the player's engine stays his this long
constexpr uint32_t kPlayerPoseFreshFrames = 2;      // his pose must be this recent for a row
constexpr float kPlayerPoseAdoptMetres = 2.0f;
constexpr float kPlatformJointMetres = 12.0f;

struct PlatformPoseEntry {
    uint32_t engine;  // 0 free
    uint32_t step;
};
struct PlatformPoseTable {
    PlatformPoseEntry e[kPlatformPoseSlots] = {};
};
// A platform's pose recorded at `step`: its entry, a new one in the first free entry or one
// unseen for more than 240 steps. False when every entry is taken and recent.
bool PlatformPoseNote(PlatformPoseTable& t, uint32_t engine, uint32_t step);

struct PlayerPoseEngine {
    uint32_t engine = 0, character = 0;
    uint32_t frame = 0;
    float root[3] = {};
};
enum class PlayerPoseOutcome { Kept, Adopted, Ignored };
// A written pose of the character draw with its root: the player's engine keeps its root and
// frame; another becomes his when his engine is not known (or was another character's, or not
// written within 500 frames) and its latest joint 0 (`haveJoint`) lies within 2 m of `player`.
PlayerPoseOutcome NotePlayerPose(PlayerPoseEngine& p, uint32_t engine, uint32_t character, uint32_t frame,
                                 const float root[3], bool haveJoint, const float joint0[3], const float player[3]);

// What a platform frame reads of the game.
struct PlatWorld {
    void* context;
    // A joint's previous and latest recorded positions and the engine's joint count.
    bool (*joint)(void* context, uint32_t engine, int joint, float previous[3], float latest[3], int* count);
    // The game camera's position and target.
    bool (*camera)(void* context, float position[3], float target[3]);
    // The engine's drawable: its ready byte (255 unreadable) and joint record `joint`'s +112
    // and +48 (zeros unreadable).
    void (*drawable)(void* context, uint32_t engine, int joint, int* ready, float d[3], float g[3]);
    // The file opened before the first row (false: no rows); a row written.
    bool (*open)(void* context);
    void (*row)(void* context, const char* text);
};

extern const char kPlatCsvHeader[];

struct PlatRecorder {
    PlatformPoseTable platforms;
    PlayerPoseEngine player;
    unsigned long frames = 0, rows = 0, noPlayerPose = 0;
    bool opened = false, openFailed = false, timed = false;
    double timeBase = 0;
};

struct PlatFrameInput {
    bool havePlayer;       // the player's physics position readable
    float playerPos[3];
    uint32_t steps;        // the physics step count
    float phase;           // the render phase
    double nowMs;          // high-resolution time
};
// One drawn frame (frames + 1 first): the C, K and P rows of the platforms recorded within 8
// steps whose joints lie within 12 m of the player's root, or a frame without the player's pose
// counted.
void PlatFrame(PlatRecorder& r, const PlatFrameInput& in, const PlatWorld& w);
