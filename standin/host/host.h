#pragma once
// The stand-in host's own parts, shared between its source files.
#include <cstddef>
#include <cstdint>
#include <string>

// Host-range symbols laid down in image.S (their addresses are the host's fixed ones when the
// image sits at 0x00400000).
extern "C" uint32_t host_code_begin;
extern "C" uint32_t host_slot_GetVersionExA;
extern "C" uint32_t host_slot_CoCreateInstance;
extern "C" uint8_t host_WPM_Update[];
// The host's end (image.S): ExitProcess through its import slot; HostExit calls it.
extern "C" uint8_t host_ExitProcess[];

// The toy car (image.S): one body that host code steps in every WPM::Update call, with the
// host's per-step constants applied once per step as the host does at any rate.
struct ToyLift {
    uint32_t vtable;
    float sum[3];  // every lift the bottom-out call added
};
struct ToyCar {
    uint8_t unused0[0x10];
    uint32_t stepMs;        // +0x10 the latest step
    float stepSeconds;      // +0x14
    uint32_t clockMs;       // +0x18 the steps so far
    float spinUp;           // +0x1C rad/s^2 about the spin-up axis
    float spinAngle;        // +0x20 turned by the spin kept
    float slowRotation;     // +0x24 rad/s, applied by the integrator unless a step's part is too small
    float angle;            // +0x28
    float joint;            // +0x2C joint offset
    float jointTarget;      // +0x30 where the knock pushes it
    uint32_t knockMs;       // +0x34 how long the knock lasts
    float liftPerStep;      // +0x38 the bottom-out lift the suspension asks for on each step
    uint32_t unused1;
    float seenRate, seenCap, seenSmallest;  // +0x40 the constants as the latest step read them
    uint32_t steps;         // +0x4C
    uint8_t unused2[0x5C - 0x50];
    float spin[3];          // +0x5C angular velocity
    float spun[3];          // +0x68 the angular velocity after the spin-up, before the dead zone
    float spinAxis[3];      // +0x74 the spin-up axis
    uint8_t unused3[0x4A8 - 0x80];
    ToyLift* lift;          // +0x4A8
    ToyLift* liftElsewhere; // +0x4AC the same object, where another build of the host keeps it
};
static_assert(sizeof(ToyCar) == 0x4B0);
extern "C" ToyCar host_toy_car;
extern "C" ToyLift host_toy_lift;
extern "C" uint32_t host_vt_ToyLift[];
extern "C" float host_JointRecoveryRate;     // 0x642900
extern "C" float host_JointSpeedCap;         // 0x642910
extern "C" float host_SmallestRotation;      // 0x6429E4
extern "C" float host_MinAngularVelocitySq;  // 0x65C568
// Host functions of the toy car: the whole step (cdecl, the step in ms), the bottom-out call
// (thiscall on the car: three floats, t), the spin step (thiscall on the car: the step in s).
extern "C" uint8_t host_CarStep[], host_BottomOut[], host_SpinStep[];

// The toy car's part of the scenario (body.cpp): its options (applied at once, before the DLL
// loads), a record line after each step and one after each frame.
void ToyCarOptions(int argc, char** argv);
void ToyCarAfterStep();
void ToyCarAfterFrame(int frame);

// The stand-in's world: what the host's world-physics object holds for the tests.
struct HostWorld {
    uint32_t updates;      // calls of WPM::Update
    uint32_t prepares;     // calls of the helper WPM::Update calls first (+4, counted by host code)
    uint64_t simulatedMs;  // time the world was advanced by
    uint8_t unused0[0x4C - 0x10];
    // The collision areas, as the host's set-up of each level leaves them (population.cpp):
    uint8_t* areaInUse;    // +0x4C one byte per area, non-zero while a body holds it
    uint32_t unused1;
    int32_t totalAreas;      // +0x54
    int32_t reservedAreas;   // +0x58
    int32_t vehicleAreas;    // +0x5C areas 0 up
    int32_t characterAreas;  // +0x60 areas from vehicles + reserved up
    int32_t fixedAreas;      // +0x64
};
static_assert(sizeof(HostWorld) == 0x68);
// The world-physics object the host's frame passes to WPM::Update (main.cpp).
HostWorld& TheWorld();

// Called by WPM::Update with the world and the elapsed milliseconds it was given.
extern "C" void __cdecl StandinWorldUpdate(HostWorld* world, uint32_t elapsedMs);
// The game from its start to its end, with its command line (main.cpp; entry.cpp calls it).
extern "C" int StandinMain(int argc, char** argv);
// The game's end: ExitProcess through the host's import slot (host_ExitProcess in image.S).
[[noreturn]] void HostExit(unsigned code);

// The machine-readable record of what the stand-in did and saw: one line per event, a tag
// followed by key=value fields. Every line reaches the file before the call returns, so the
// record is whole even when the process ends abruptly.
void RecordOpen(const char* path);
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A fault nothing handles is recorded ("fault": its code and address) and ends the process
// with its code, as a crash ends the game.
void RecordFaults();

// Faults the game may meet (faults.cpp): its options; a call before each frame.
void FaultOptions(int argc, char** argv);
void FaultBeforeFrame(int frame);
// With --record-code-diff, where the host's code in memory differs from its file.
void RecordCodeDiff();

// The host's own threads (threads.cpp): its options; busy threads started before the window
// opens and stopped once the frames are played; a call before each frame.
void ThreadOptions(int argc, char** argv);
// A thread of the host's own: it begins in the host's code (host_ThreadStart), which runs the
// routine with its parameter. `start` stays in place until the thread has ended.
struct HostThreadStart {
    unsigned long(__stdcall* routine)(void* parameter);
    void* parameter;
};
// The thread's handle (null when it could not be made) and, when `id` is not null, its id.
void* CreateHostThread(HostThreadStart* start, unsigned long* id);
void StartBusyThreads();
void ThreadsBeforeFrame(int frame);
void StopBusyThreads();

// The world's camera, its target and the player's keys (world.cpp): its own options, then a
// call before each frame, in each step of WPM::Update, and after each frame.
void WorldOptions(int argc, char** argv);
void WorldBeforeFrame(int frame);
void WorldStep(uint32_t step, uint64_t simulatedMs);
void WorldAfterFrame(int frame);
// The car and on-foot cameras around the world's point camera (cameras.cpp): their options; the
// camera the manager's +0x8C is to hold once the world is built (0: the plain one); each step,
// before the world places the point camera (false: the world places it as always); the end.
void CamerasOptions(int argc, char** argv);
uint32_t CamerasBuild(uint32_t pointCamera, uint32_t target);
bool CamerasStep(uint32_t step, uint32_t pointCamera, uint32_t* managerCamera, const float car[3], float position[3],
                 float target[3]);
void CamerasEnd();

// The level (level.cpp): its own options; the host's code changed as a different build would
// have it, before the video library loads; a call before each frame; the record of the level's
// sites once the frames are played.
void LevelOptions(int argc, char** argv);
void LevelPrepareHost();
void LevelBeforeFrame(int frame);
void LevelEnd();

// The draw phase's characters, props, cars and mission arrows (bodies.cpp): its options
// (applied before the DLL loads), a call before each frame's update, at the start and the end of
// each step inside it, the draw phase after it, and the totals at the end.
void BodiesOptions(int argc, char** argv);
void BodiesBeforeFrame(int frame);
void BodiesBeforeStep();
void BodiesAfterStep(uint32_t step, uint64_t simulatedMs);
void BodiesDraw(int frame);
void BodiesEnd();
// The camera's car's mTransform (world.cpp), once the world is built; null before.
float* HostCameraVehicleTransform();

// The view of the level (view.cpp): its options; the sites' record before the video library
// loads; the level's start (its RenderManager and WorldScene); a call before each frame (level
// changes, waits, the host's visibility tests) and after it (the record); the sites' record
// once the frames are played.
void ViewOptions(int argc, char** argv);
void ViewPrepareHost();
void ViewLevelStarted(void* renderManager, uint8_t* scene);
void ViewBeforeFrame(int frame);
void ViewAfterFrame(int frame);
void ViewEnd();
// For the renderer: whether this frame draws the view, its far plane (the live mDrawDist), and
// each object's patch of the picture (pixels), its depth and whether its test let it be drawn;
// what the back buffer showed of each patch comes back through ViewPatchLit.
struct ViewPatch {
    float x0, y0, x1, y1;
    float depth;
    bool drawn;
};
bool ViewWanted();  // --view: the device is made for the view too
bool ViewDraws();
float ViewFarPlane();
int ViewPatchCount();
ViewPatch ViewPatchAt(int i, unsigned width, unsigned height);
void ViewPatchLit(int i, int lit);

// The traffic and pedestrians (population.cpp): its own options; the host's code changed as a
// different build would have it and the GameFlow built, before the video library loads; a call
// before each frame, in each world step and after each frame; the record of its sites at the end.
void PopulationOptions(int argc, char** argv);
void PopulationPrepareHost();
void PopulationBeforeFrame(int frame);
void PopulationStep(uint32_t ms);
void PopulationAfterFrame(int frame);
void PopulationEnd(int frames);

// The dialogue coordinator (dialog.cpp): its options, the coordinator made before the video
// library loads, the events the host raises before a frame, the calls its handler saw after
// it, and the slot at the end.
void DialogOptions(int argc, char** argv);
// The coordinator's method table (0x609880) and HandleEvent (0x4D12E0, image.S), the host's code
// that raises an event through the table (cdecl: coordinator, event, parameter), the Vehicle
// table a freed coordinator's memory takes, and what HandleEvent kept: the calls so far and the
// latest 32, five dwords each (coordinator, event, parameter, EDX, the dword at the parameter).
extern "C" uint32_t host_vt_DialogCoordinator[];
extern "C" uint32_t host_vt_Vehicle[];
extern "C" uint8_t host_DialogCoordinator_HandleEvent[];
extern "C" void __cdecl host_RaiseDialogEvent(void* coordinator, uint32_t event, void* parameter);
extern "C" uint32_t standin_dialog_count;
extern "C" uint32_t standin_dialog_seen[32 * 5];
void DialogPrepareHost();
void DialogBeforeFrame(int frame);
void DialogAfterFrame(int frame);
void DialogEnd();

// The outside mod launcher's hook library, loaded from the game folder when it is there, as
// the launcher injects it (launcher.cpp): its options, the load at start (with the host's own
// driver module when asked for), a call before each frame, and the Direct3D 9 device handed to
// it inside each frame's scene.
void LauncherOptions(int argc, char** argv);
void LoadLauncherHooks(const char* folder);
void LauncherBeforeFrame(int frame);
void LauncherLensFlares(void* device);

// The performance counter in ms: the time stamps of the record.
double NowMs();

// The game folder: where the host's executable is, with a trailing separator.
std::string GameFolder();
// How many times veltra.log (in the game folder or its Veltra sub-folder) holds `text` now.
size_t LogCount(const std::string& text);
// How long the host waits at most for something the DLL does (--wait-deadline-ms).
unsigned WaitDeadlineMs();
// Whether what a wait names has happened: the one reader of the signals every wait of the
// stand-in takes (--wait, --wait-window, --until, --flow-wait, and --view-wait after its own
// kinds). jump:ADDR, a jump written at the hex address ADDR; log:TEXT, a line of veltra.log
// holding TEXT; logs:N:TEXT, veltra.log holding TEXT at least N times (a log that quotes the
// command line holds it once already). Anything else is never seen.
bool WaitSignalSeen(const std::string& signal);

// The elapsed whole ms of frame `frame` (from 0) when the host paces itself at `fps`; waits
// until the frame is due.
unsigned PacedFrameMs(double fps, int frame);

// The stand-in's game and missions (game.cpp, missions.cpp): their options, their side of the
// host's code, set up before the video library loads, and a call before each frame. Host code
// reaches them through the slots of _standin_game_calls.
enum GameCall {
    kGameCallCommand,
    kGameCallCompletion,
    kGameCallMissionComplete,
    kGameCallPromptShown,
    kGameCallGuiSystem,
    kGameCallFrontEnd,
    kGameCallGuiManager,
    kGameCallLoad,
    kGameCallSave,
    kGameCallNewGame,
};
void GameOptions(int argc, char** argv);
void GamePrepareHost();
void GameBeforeFrame(int frame);
void GameEnd();
void MissionOptions(int argc, char** argv);
void MissionsPrepareHost();
void MissionsBeforeFrame(int frame);
void MissionsEnd();

// The gameplay HUD (hud.cpp): its options, a call before each frame (the HUD made at the first)
// and after it (the HUD's frame, recorded).
void HudOptions(int argc, char** argv);
void HudBeforeFrame(int frame);
void HudAfterFrame(int frame);

// The bonus game's menu (bonus_menu.cpp): its options, and the message sent after each frame.
void BonusMenuOptions(int argc, char** argv);
void BonusMenuAfterFrame(int frame);

// The game window's size (window_size.cpp): its option, the size, and the rectangle as made.
struct HWND__;
void WindowSizeOptions(int argc, char** argv);
void GameWindowSize(int* width, int* height);
void RecordWindowSize(HWND__* window);

// The render fixes' host content (fixes.cpp): its options (applied before the DLL loads), a
// call before and after each frame, the record at the end. With --render d3d8 the frame draws
// its picture (render_d3d8.cpp): quads in draw order, placed across and down the picture from 0
// to 1 at a depth from 0 to 1, drawn by the states their host objects hold; then the colour at
// each probe is read back and recorded.
struct FixQuad {
    float x0, y0, x1, y1;
    float depth;
    uint32_t argb;
    bool blend, alphaTest;
    float alphaRef;  // 0..1
    bool zWrite;
};
void FixesOptions(int argc, char** argv);
void FixesPrepareHost();
void FixesBeforeFrame(int frame);
void FixesAfterFrame(int frame);
void FixesEnd();
bool FixesDraws();
int FixesPicture(FixQuad* quads, int maxQuads);
int FixesProbeCount();
void FixesProbeAt(int i, float* x, float* y);
void FixesPictureRead(int frame, const uint32_t* colours, int count);
