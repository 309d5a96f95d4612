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

// The car cost profiler's cars (carcost.cpp): its options, then each frame's draws, after the
// world update.
void CarCostOptions(int argc, char** argv);
void CarCostDraw(int frame);
// A car of the traffic pool goes into VehicleCentral's active list (false: no VehicleCentral of
// the car cost's, or the list is full) and out of it.
bool CarCostCentralAdd(void* car);
void CarCostCentralRemove(void* car);
// The traffic pool the spawn tracker reads (spawn_pool.cpp): its options (after the car cost's),
// then its cars going on and off the road before each frame.
void SpawnPoolOptions(int argc, char** argv);
void SpawnPoolBeforeFrame(int frame);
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

// The drawn world of the entity cost map (entcost.cpp): its options; the host's bytes as another
// build has them and the scene, before the video library loads; the world render and the timed
// systems after each frame's update; the record of each object and system at the end.
void EntCostOptions(int argc, char** argv);
void EntCostPrepareHost();
void EntCostFrame(int frame);
void EntCostEnd();
// A drawn object of a zone file's entity (its name hash; the chunk id it is admitted with; the
// zone file's name; the rest of its line), made but not drawn; null when the scene is not built
// (no --draw-objects). Shown, the WorldScene draws it each frame (the record's "zone_object"
// lines say how often). The rest of the line may give its bounding sphere: "sphere X Y Z R"
// (answered by its GetBoundingSphere), or "sphere-outside" (that method lies in memory of no
// image); otherwise the sphere is the origin, radius 2.
void* EntCostZoneObject(uint64_t hash, uint32_t chunk, const char* zone, const char* shape);
void EntCostShowZoneObject(void* object, bool shown);
// --zone-patches: the Direct3D 8 frame draws each zone object the frame's world render drew as
// a patch of its own, reads each patch back and records what it showed ("zone_patch").
bool EntCostPatchesWanted();
int EntCostPatchCount();
bool EntCostPatchDrawn(int i);
void EntCostPatchLit(int frame, int i, bool lit);

// The stand-in's DirectInput 8 keyboard (input.cpp): its options; the device for the game
// window (none without one); around the scripted keys of each frame, --focus-away's window in
// front and the game's again; each frame's peek and read; the end.
void InputOptions(int argc, char** argv);
struct HWND__;
void InputOpen(HWND__* window);
void InputBeforeKeys(int frame);
void InputAfterKeys(int frame);
void InputFrame(int frame);
void InputEnd();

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
// The host pools (pools.cpp): the sound system and the dyna-load pool. The level makes the pool
// at its start and takes a slot for each zone file resident, gives it back at a dump.
// The raised capacities (caps.cpp): QueueSound's clip gate and AddTrigger's list.
// The billboard batches (billboards.cpp) and the spatial queries (queries.cpp).
void BillboardOptions(int argc, char** argv);
void BillboardPrepareHost();
void BillboardBeforeFrame(int frame);
void BillboardEnd();
void QueryOptions(int argc, char** argv);
void QueryPrepareHost();
void QueryBeforeFrame(int frame);
void QueryEnd();
void CapsOptions(int argc, char** argv);
void CapsPrepareHost();
void CapsBeforeFrame(int frame);
void CapsAfterFrame(int frame);
void CapsEnd();
// A zone trigger volume as the host's trigger tracker lists it (method table 0x606FFC): its
// locator at +0x28 and its box, the centre at +0x2C, the axes at +0x44, the half extents at +0x68.
struct HostTriggerVolume {
    uint32_t vtable;
    uint8_t unused0[0x24];
    uint32_t locator;   // +0x28
    float centre[3];    // +0x2C
    uint8_t unused1[0x0C];
    float axes[3][3];   // +0x44, +0x50, +0x5C
    float half[3];      // +0x68
    uint8_t unused2[0x0C];
};
static_assert(offsetof(HostTriggerVolume, locator) == 0x28 && offsetof(HostTriggerVolume, centre) == 0x2C);
static_assert(offsetof(HostTriggerVolume, axes) == 0x44 && offsetof(HostTriggerVolume, half) == 0x68);
// The host's AddTrigger (0x511630, image.S) with the tracker in ESI and the volume in ECX: true
// when it was added (zone_triggers.cpp).
bool HostAddTrigger(void* tracker, uint32_t volume);
// The zone trigger volumes (zone_triggers.cpp): the tracker at 0x6C8410 and the volumes added to
// it through AddTrigger before the frames their options name.
void ZoneTriggersOptions(int argc, char** argv);
void ZoneTriggersBeforeFrame(int frame);
void PoolsOptions(int argc, char** argv);
void PoolsPrepareHost();
void PoolsBeforeFrame(int frame);
void PoolsLevelStarted();
void PoolsZoneResident(void* list);
void PoolsZoneDumped(void* list);
void PoolsEnd();
// The crash guards' host objects (guard_shapes.cpp): collision volumes, joints and emitters in
// their crashing shapes, destroyed or walked by the host's own code before the frames named.
void GuardShapesOptions(int argc, char** argv);
void GuardShapesPrepareHost();
void GuardShapesBeforeFrame(int frame);
void GuardShapesEnd();
void LevelOptions(int argc, char** argv);
void LevelPrepareHost();
void LevelBeforeFrame(int frame);
void LevelEnd();
// Whether the level has started (its RenderManager and LoadingManager are built).
bool LevelHasStarted();
void LevelLoadEntity(void* entity, uint32_t chunk);
uint8_t* LevelWorldScene();
// The landmark world (landmarks.cpp): options, then each frame after the update, and the end.
void LandmarksOptions(int argc, char** argv);
void LandmarksFrame(int frame);
void LandmarksEnd();
// The level's own request for a zone file ("art\\l2z1", without ".p3d"); false before it started.
bool LevelAskZone(const std::string& name);
// A gate's locator sent as the request of event 77, as the host's trigger sends it when the
// player enters the gate's box; the host reads its lists in the locator's layout.
void LevelFireGate(const void* locator);
// The resident files by their file parts, comma separated ("-" for none).
std::string LevelResidentNames();

// The gate world (gates.cpp): zone trigger volumes with their zone locators, made through the
// host's AddTrigger into the trigger tracker (0x6C8410), fired as the car enters their boxes.
void GatesOptions(int argc, char** argv);
void GatesBeforeFrame(int frame);
void GatesAfterFrame(int frame);
// Each request of event 77 the RenderManager handles: the record names the gate whose own lists
// it carries.
void GatesSawRequest(const void* request, int frame);
void GatesEnd();

// The draw phase's characters, props, cars and mission arrows (bodies.cpp): its options
// (applied before the DLL loads), a call before each frame's update, at the start and the end of
// each step inside it, the draw phase after it, and the totals at the end.
void BodiesOptions(int argc, char** argv);
void BodiesBeforeFrame(int frame);
void BodiesBeforeStep();
void BodiesAfterStep(uint32_t step, uint64_t simulatedMs);
// Right before the frame's WPM::Update call, and at the very end of each host step inside it: the
// draw's record says how long after the later of the two it began ("bframe ... after_us"), the
// stretch in which the DLL read its clock for the frame.
void BodiesBeforeUpdate();
void BodiesStepDone();
void BodiesDraw(int frame);
void BodiesEnd();
// The prop classes (propskip.cpp): their options, their draws after the draw phase, the end.
void PropSkipOptions(int argc, char** argv);
void PropSkipDraw(int frame);
void PropSkipEnd();
// The camera's car's mTransform (world.cpp), once the world is built; null before.
float* HostCameraVehicleTransform();
// The player on the world's route (world.cpp): where he is, which way he looks (x and z, from the
// camera towards him), whether he is on foot, and where the camera is. `built` false before the
// world is built.
struct PlayerPose {
    bool built;
    float position[3];
    float look[2];
    bool onFoot;
    float camera[3];
};
PlayerPose GetPlayerPose();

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
// The GameFlow to a context (2 the front end, 8 a level loading, 9 or 10 a level), as --flow
// changes it: a level context builds the level, leaving one ends it (loading.cpp).
void PopulationSetFlow(int32_t context, int frame);
// Frames played since the ambient handlers' last call (or the placed model's stream-in); -1 before.
int AmbientFramesSince(bool streamedIn);
// The host fixes under a larger traffic pool (traffic_fixes.cpp): VehicleCentral's construction
// ring, the sound carriers' getters and the traffic wheels. Its options; a call before each frame.
void TrafficFixesOptions(int argc, char** argv);
void TrafficFixesBeforeFrame(int frame);
// The traffic sound (sound.cpp): its options, the host before the video library loads, before
// each frame and after it.
// The game's DirectSound and its EAX probe, behind --audio (audio.cpp).
void AudioOptions(int argc, char** argv);
void AudioPrepareHost();
void AudioAfterStartup();
void AudioBeforeFrame(int frame);
void AudioEnd();
void SoundOptions(int argc, char** argv);
void SoundPrepareHost();
void SoundBeforeFrame(int frame);
void SoundAfterFrame(int frame);
// After each TrafficManager update: only the sound scene's cars stay on the road.
void SoundKeepScene();
// The live MovingSoundManager, 0 when none.
uint32_t SoundManager();
// The mission cars' sounds (ring.cpp): its options, before each frame (with the live manager),
// after it, at the end; a player the manager's Bind gave a car.
void RingOptions(int argc, char** argv);
void RingPrepareHost();
void RingBeforeFrame(int frame, uint32_t manager);
void RingAfterFrame(int frame);
void RingEnd();
void RingNoteBound(uint32_t player, uint32_t car);
// The in-car steering (steering.cpp): its options, the host before the video library loads,
// before each frame, at the end.
void SteeringOptions(int argc, char** argv);
void SteeringPrepareHost();
void SteeringBeforeFrame(int frame);
void SteeringEnd();

// The traffic junctions (junctions.cpp): its options (which also connect the host's tests to
// it), a call in each world step and after each frame, its totals at the end.
// The placed characters (placed.cpp): their options, their frame after the others' (once a level
// is in), a signal of theirs for the waits (placed:left:N, N first steps after a pause), the
// record's last line.
void PlacedOptions(int argc, char** argv);
void PlacedAfterFrame(int frame);
bool PlacedSignalSeen(const std::string& what);
void PlacedEnd();
void JunctionsOptions(int argc, char** argv);
void JunctionsStep(uint32_t ms);
void JunctionsAfterFrame(int frame);
void JunctionsEnd();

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
extern "C" void* standin_dialog_calls[2];
// A dialogue line's method table (0x6098C0: its event in slot 3); the line-type table (0x64D890,
// rows of event and type, the count at 0x64D9F8) and HostDialogEventTable (0x64E1A0, 16-byte rows
// of name, key and value, the count at 0x64E470); CollectibleObjective::Collect's conversation
// (cdecl: coordinator, the first speaker's hash by pointer, the conversation key).
extern "C" uint32_t host_vt_DialogLine[];
extern "C" uint32_t host_DialogLineTypes[30 * 3];
extern "C" uint32_t host_DialogLineTypeCount;
extern "C" void __cdecl host_CollectibleObjective_Collect(void* coordinator, const uint64_t* firstSpeaker, uint32_t key);
void DialogPrepareHost();
void DialogBeforeFrame(int frame);
void DialogAfterFrame(int frame);
void DialogEnd();
bool DialogSignalSeen(const std::string& signal);
// The street race's reward screen (race_screen.cpp): its options, its set-up, the race won and
// the screen's frame (before the host's update, with the coordinator to raise the victory line
// on), and the level manager's mission as HandleEvent sees it (false without the race's manager).
void RaceScreenOptions(int argc, char** argv);
void RaceScreenPrepareHost();
void RaceScreenBeforeFrame(int frame, void* coordinator);
bool RaceScreenMission(int* valid, int* index);
// The level manager the race and booth scenarios fill (0x600 bytes, made when the host has none
// yet); null when another part of the stand-in made the host's.
uint8_t* ScenarioLevelManager();
// The phone booth (booth.cpp): its options, its set-up and the choices before a frame.
void BoothOptions(int argc, char** argv);
void BoothPrepareHost();
void BoothBeforeFrame(int frame, void* coordinator);

// The host's voice lines around the coordinator (lines.cpp): its options and what the host does
// before a frame (a wasp camera destroyed).
void LinesOptions(int argc, char** argv);
void LinesBeforeFrame(int frame);
// The tables the game's start-up fills and, with --dialog-load early, the lines loaded before
// the video library; after each frame, the generic UIDs' state.
void LinesPrepareHost();
void LinesAfterFrame(int frame);
// The voice lines' traffic cars: 0 a traffic car with a placed driver of his own lines ("lkp"),
// 1 the ice cream van with nobody placed, 2 a traffic car of a female model.
void* LinesCar(int n);

// The outside mod launcher's hook library, loaded from the game folder when it is there, as
// the launcher injects it (launcher.cpp): its options, the load at start (with the host's own
// driver module when asked for), a call before each frame, and the Direct3D 9 device handed to
// it inside each frame's scene.
void LauncherOptions(int argc, char** argv);
// Whether the companion mod the launcher applied defines the sound `name` (its sounds.txt).
bool ModelsModDefinesSound(const char* name);
void LoadLauncherHooks(const char* folder);
void LauncherBeforeFrame(int frame);
void LauncherLensFlares(void* device);
// hacks:writes: the library's --hacks-writes are made.
bool LauncherSignalSeen(const std::string& signal);

// The character table's adds (characters.cpp): its options, a call before each frame.
void CharacterOptions(int argc, char** argv);
void CharactersBeforeFrame(int frame);

// The performance counter in ms: the time stamps of the record.
double NowMs();

// The game folder: where the host's executable is, with a trailing separator.
std::string GameFolder();
// How many times veltra.log (in the game folder or its Veltra sub-folder) holds `text` now.
size_t LogCount(const std::string& text);
// The same, leaving out the DLL's line that quotes the host's command line ("[thr] cmdline: "):
// a key held until a text shows must not be let go because the DLL wrote out the very option
// that names the text.
size_t LogCountBesideCommandLine(const std::string& text);
// How long the host waits at most for something the DLL does (--wait-deadline-ms).
unsigned WaitDeadlineMs();
// Whether what a wait names has happened: the one reader of the signals every wait of the
// stand-in takes (--wait, --wait-window, --until, --flow-wait, and --view-wait after its own
// kinds). jump:ADDR, a jump written at the hex address ADDR; log:TEXT, a line of veltra.log
// holding TEXT; logs:N:TEXT, veltra.log holding TEXT at least N times (a log that quotes the
// command line holds it once already); ini:SECTION:KEY=VALUE, veltra.ini holding VALUE under
// that key; frame:N, frame N (from 1) playing or played. Anything
// else is never seen.
bool WaitSignalSeen(const std::string& signal);
// Until `signal` is seen (true) or the wait deadline has passed (false); the calling thread waits.
bool AwaitSignal(const std::string& signal);

// The elapsed whole ms of frame `frame` (from 0) when the host paces itself at `fps`; waits
// until the frame is due, or on the virtual clock moves it there.
unsigned PacedFrameMs(double fps, int frame);
// --virtual-clock: the video library's and the stand-in's reads of the performance counter go
// to the stand-in's clock, which the paced frames move (clock.cpp). False when an import slot
// of it was not found.
bool UseVirtualClock(void* videoLibrary);
// Unpaced frames on the virtual clock: the frame's length moves it on.
void AdvanceVirtualClock(unsigned ms);
// The frame under way lasts `ms` longer on the virtual clock: it and the frames' due times move
// on by that much. False without the virtual clock.
bool HoldVirtualClock(double ms);
// Points the module's import slots of library!function at the replacement; true when it had one.
bool PointImport(void* module, const char* library, const char* function, const void* replacement);
// With keys to press: the video library's reads of the keyboard are counted, so that a press
// lasts until the DLL's own polling has read it down and up (world.cpp).
void WatchKeyReads(void* videoLibrary);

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

// The bonus missions: the scrapbook's gallery, a level's load with its mission code and the
// mission update after it (bonus_replay.cpp): its options and a call before each frame.
void BonusReplayOptions(int argc, char** argv);
// The pause menus and the Options screen (pause_menus.cpp): their options; the host's name tables
// and the sites' bytes at start; each frame's pauses and inputs, and after it the Options items;
// the sites' bytes at the end. The launcher hands it the Models mod's pages file while the mod
// is enabled.
void PauseMenusOptions(int argc, char** argv);
void PauseMenusPrepareHost();
void PauseMenusBeforeFrame(int frame);
void PauseMenusAfterFrame(int frame);
void PauseMenusEnd();
void PauseMenusTakeInPages(const std::string& path);
void BonusReplayBeforeFrame(int frame);
// The level loads through the game flow and the loading screen (loading.cpp).
void LoadingOptions(int argc, char** argv);
void LoadingBeforeFrame(int frame, unsigned ms);
void LoadingEnd();

// The breakable props and rotating signs (props.cpp): its options, the host's pointers set, each
// zone file's props and signs loaded as the file loads, and the player's breaks and the level's
// reloads before each frame.
void PropsOptions(int argc, char** argv);
void PropsPrepareHost();
void PropsZoneFile(const std::string& path, const char* zone);
void PropsBeforeFrame(int frame);

// The rewards and the phone booth's cars (rewards.cpp): its options, the host's calls set, its
// events before each frame, and its reward: signals.
void RewardsOptions(int argc, char** argv);
void RewardsPrepareHost();
void RewardsBeforeFrame(int frame);
void RewardsEnd();
bool RewardsSignalSeen(const std::string& what);
// The free cars (freecars.cpp): the ParkedCarManager, the locators and the loading thread that
// hands them to it, the model loads finished on the main thread; its options, the calls of its
// host code, a call before each frame, the record at the end, its signals (freecar:).
void FreeCarsOptions(int argc, char** argv);
void FreeCarsPrepareHost();
void FreeCarsBeforeFrame(int frame);
void FreeCarsEnd();
bool FreeCarsSignalSeen(const std::string& what);

// The game window's size (window_size.cpp): its option, the size, and the rectangle as made.
struct HWND__;
void WindowSizeOptions(int argc, char** argv);
void GameWindowSize(int* width, int* height);
void RecordWindowSize(HWND__* window);
// --resize-at: before its frame the window's client area is made that wide; --show-window-at:
// before its frame the window is shown.
void WindowSizeBeforeFrame(int frame);
// The game window's client width now (0 before it is made).
int GameWindowClientWidth();
// Whether the game window is shown now (--show-window-at keeps it hidden until its frame).
bool GameWindowVisible();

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
    bool zTest = true;
};
// Primitive groups drawn in a car through the host's two Display slots (groups.cpp). With
// --groups the render fixes' picture is theirs: the quads of the frame's groups and its probes.
void GroupsOptions(int argc, char** argv);
void GroupsBeforeFrame(int frame);
void GroupsEnd();
bool GroupsDraws();
int GroupsPicture(FixQuad* quads, int maxQuads);
int GroupsProbeCount();
void GroupsProbeAt(int i, float* x, float* y);
void GroupsPictureRead(int frame, const uint32_t* colours, int count);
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

// ---- the rate fix's world (car_world.cpp): cars, traffic and the other objects whose host code
// the rate fix's sites sit in (image.S), each host function with its bytes at its site. Every
// object's fields at the offsets the host's code reads; the fields marked "own" are the stand-in's
// own, for its rules and record.
struct Wheel {
    uint32_t vehicle;  // +0 back pointer
    uint32_t unused0;
    int32_t index;     // +8
    uint32_t unused1;
    float depth;       // +0x10 how far the ground reaches into the wheel (its compression)
    float radius;      // +0x14
    float offset[2];   // +0x18 own: across and along the car from its centre
    uint32_t unused2;
    float travel;      // +0x24
    uint8_t unused3[0x34 - 0x28];
    uint8_t contactA;  // +0x34 on anything
    uint8_t contactB;  // +0x35 on a solid object (found by the collision pass)
    uint8_t unused4[0x40 - 0x36];
};
static_assert(sizeof(Wheel) == 0x40);

struct RigidBody {  // method table 0x5F3B64
    uint32_t vtable;
    float height, speed;  // +4, +8 own: the car's height and its upward speed
    float mass;           // +0xC own
    uint8_t unused0[0x12C - 0x10];
    float forces[6];      // +0x12C force and torque, emptied by each force call
    uint8_t unused1[0x1CC - 0x144];
    uint8_t held;         // +0x1CC set with held forces
    uint8_t heldSeen;     // +0x1CD own: the force call saw it set this step
    uint8_t unused2[0x200 - 0x1CE];
};
static_assert(offsetof(RigidBody, forces) == 0x12C && offsetof(RigidBody, held) == 0x1CC);

struct PhysicsCar {  // the "key" of the suspension, wheel and integration sites
    uint8_t unused0[0x0C];
    float wheelPositions[4][3];   // +0x0C
    uint8_t unused1[0x6C - 0x3C];
    float suspension[4];          // +0x6C each wheel's spring force: below 0 it pulls
    uint32_t unused1b;
    uint32_t vehicle;             // +0x80
    uint8_t unused2[0x164 - 0x84];
    float wheelDirections[4][3];  // +0x164
    uint8_t unused3[0x1F0 - 0x194];
    uint32_t body;                // +0x1F0 own: its rigid body
    uint8_t unused4[0x200 - 0x1F4];
};
static_assert(offsetof(PhysicsCar, suspension) == 0x6C && offsetof(PhysicsCar, vehicle) == 0x80);
static_assert(offsetof(PhysicsCar, wheelDirections) == 0x164 && offsetof(PhysicsCar, body) == 0x1F0);

// A car: its fields for the traffic (population.cpp), the camera's target (world.cpp) and every
// rate-fix site.
struct Vehicle {  // method table 0x60832C
    uint32_t vtable;
    uint32_t unused0[2];
    int32_t outOfSightMs;   // +0x0C
    uint32_t unused1[2];
    float trafficSpeed;     // +0x18 a traffic car's speed, distance over time
    uint8_t unused2[0x80 - 0x1C];
    float restValue;        // +0x80 the rest test's speed so far
    float restWeight;       // +0x84 the new sample's share
    float restSpin;         // +0x88 the rest test's spin so far
    float restSpinWeight;   // +0x8C
    uint8_t unused3[0xA4 - 0x90];
    int32_t type;           // +0xA4
    uint8_t unused4[0xB4 - 0xA8];
    uint8_t* drawable;      // +0xB4 its drawable, the alpha at +332 (the traffic's fade)
    float transform[8];     // +0xB8 mTransform's first two rows
    float nose[3];          // +0xD8 its third
    float noseW;
    float position[3];      // +0xE8 its fourth
    float positionW;
    const char* modelName;  // +0xF8
    uint32_t unused5;
    uint32_t driven;        // +0x100
    uint8_t unused6[0x118 - 0x104];
    float heading[3];       // +0x118
    float axis[3];          // +0x124 its up axis
    uint8_t unused7[0x13C - 0x130];
    float velocity[3];      // +0x13C, forward at +0x144
    uint8_t unused8[0x150 - 0x148];
    float speed;            // +0x150
    float speedBefore;      // +0x154
    float accelReading;     // +0x158
    uint8_t unused9[0x17C - 0x15C];
    int32_t grip;           // +0x17C 0 gripping, 1 sliding, 2 knocked loose
    uint32_t unused10;
    int32_t drivingMode;    // +0x184 1 while it drives as traffic
    uint8_t unused10b[0x198 - 0x188];
    int32_t index;          // +0x198
    uint8_t unused11[0x1A0 - 0x19C];
    uint32_t partVtable;    // +0x1A0
    uint8_t unused12[0x1FA - 0x1A4];
    char driverName[32];    // +0x1FA the driver SetupDriver seats, by name
    uint8_t unused12a[2];
    uint32_t driver;        // +0x21C the driver's Character, 0 when none
    uint8_t unused12b[0x291 - 0x220];
    uint8_t skidSkip;       // +0x291
    uint8_t unused13[0x2A0 - 0x292];
    float seatOffset;       // +0x2A0 own: the seat bounce
    uint32_t wreck;         // +0x2A4 own: a pushed wreck, throwing sparks
    uint32_t sparks, skidPasses, revUpdates, restTests, restVerdict;  // +0x2A8 own counts
    uint8_t unused14[0x2E8 - 0x2BC];
    float suspensionY;      // +0x2E8 its suspension's height offset
    uint32_t scriptHeld;    // +0x2EC a mission script holds it (0x4D9E23)
    uint32_t serial;        // +0x2F0 own: its place in a burst from the construction ring
    uint8_t unused14b[0x31D - 0x2F4];
    uint8_t carContact[4];  // +0x31D
    uint8_t unused15[0x3B0 - 0x321];
    float contactPoints[4][3];  // +0x3B0
    uint8_t unused16[0x414 - 0x3E0];
    uint32_t wheels[4];     // +0x414
    uint8_t unused17[0x4EC - 0x424];
    uint8_t carContact2;    // +0x4EC
    uint8_t unused18[0x500 - 0x4ED];
    int32_t gear;           // +0x500
    float rpm;              // +0x504 own
    uint32_t unused19a;
    int32_t driverKind;     // +0x50C 1 the host's own kind, else what the seat left
    uint8_t unused19[0x690 - 0x510];
    uint32_t historyCount;  // +0x690 the history entry written next; 66: being refilled
    float history[66][3];   // +0x694 a traffic car's positions, one per 5 ms
    float trafficBase[3];   // +0x9AC the base: the history's mean
    uint8_t unused20[0x9C4 - 0x9B8];
    float entryTime;        // +0x9C4 s into the current 5 ms entry
    float drawn[3];         // +0x9C8 own: the position the host's traffic code loaded
    float baseBefore[3];    // +0x9D4 own: the base before this step
    uint8_t unused21[0xA00 - 0x9E0];
};
static_assert(offsetof(Vehicle, restValue) == 0x80 && offsetof(Vehicle, type) == 0xA4 && offsetof(Vehicle, drawable) == 0xB4);
static_assert(offsetof(Vehicle, transform) == 0xB8 && offsetof(Vehicle, nose) == 0xD8 && offsetof(Vehicle, position) == 0xE8);
static_assert(offsetof(Vehicle, modelName) == 0xF8 && offsetof(Vehicle, driven) == 0x100);
static_assert(offsetof(Vehicle, heading) == 0x118 && offsetof(Vehicle, axis) == 0x124);
static_assert(offsetof(Vehicle, velocity) == 0x13C && offsetof(Vehicle, speed) == 0x150);
static_assert(offsetof(Vehicle, grip) == 0x17C && offsetof(Vehicle, index) == 0x198);
static_assert(offsetof(Vehicle, partVtable) == 0x1A0 && offsetof(Vehicle, skidSkip) == 0x291);
static_assert(offsetof(Vehicle, driverName) == 506 && offsetof(Vehicle, driver) == 540 && offsetof(Vehicle, driverKind) == 1292);
static_assert(offsetof(Vehicle, seatOffset) == 0x2A0 && offsetof(Vehicle, carContact) == 0x31D);
static_assert(offsetof(Vehicle, contactPoints) == 0x3B0 && offsetof(Vehicle, wheels) == 0x414);
static_assert(offsetof(Vehicle, carContact2) == 0x4EC && offsetof(Vehicle, gear) == 0x500);
static_assert(offsetof(Vehicle, historyCount) == 0x690 && offsetof(Vehicle, history) == 0x694);
static_assert(offsetof(Vehicle, trafficBase) == 0x9AC && offsetof(Vehicle, entryTime) == 0x9C4);
static_assert(sizeof(Vehicle) == 0xA00);

// The camera's Vehicle once the world is built (world.cpp), and the camera's target moved to
// the player's character or back to that Vehicle.
Vehicle* WorldCameraVehicle();
void WorldSetCameraOnCharacter(bool onCharacter);
// The physics bench's car (bench_car.cpp): its options, and its model after each world step.
void BenchCarOptions(int argc, char** argv);
void BenchCarStep(uint32_t ms);
// The scripted trials' world (bench_trials.cpp): it moves the bench car once the DLL placed it.
// What the player's controller answered this step through HumanVehicleController's getters (the
// DLL's script answers there in place of the player while it drives).
struct BenchDriveInputs {
    float gas, axis, brake, steer, left, right, handbrake;
};
struct BenchTrialsCarParts {
    float* bodyVelocity;  // the physics body's three floats
    uint8_t* contact[4];  // the wheels' ground bytes
    BenchDriveInputs (*readInputs)(uint32_t step);  // the getters read, each step the world has the car
};
void BenchTrialsWorldOptions(int argc, char** argv);
// Whether the level's ground is a hill (--bench-hill): the road stands the car on it tilted too.
bool BenchTrialsWorldHill();
// A contact of the bench car with `other` through the host's TestImpulse and RestCoeff slots
// (bench_car.cpp): J, the normal, the distance, the relative normal speed and the coefficient
// the contact holds; what RestCoeff answered.
float BenchCarContact(Vehicle& v, uint32_t other, const float j[3], const float normal[3], float dist, float dvn, float rest,
                      uint32_t step);
// True when the world moved the car on this step (the road model then leaves it).
bool BenchTrialsWorldStep(Vehicle& v, uint32_t ms, const BenchTrialsCarParts& parts);

// Where the rate fix's host code calls the stand-in's rules (car_world.cpp), through the slots of
// _standin_car_calls; an empty slot is no call.
enum CarCall {
    kCarPropRest,        // (prop)
    kCarVehicleRest,     // (vehicle)
    kCarSignedSpeed,     // (vehicle) -> float
    kCarRevs,            // (vehicle, forward speed)
    kCarSparks,          // (vehicle)
    kCarSkidPass,        // (vehicle)
    kCarRestVerdict,     // (vehicle)
    kCarJointPush,       // (part, push, step time)
    kCarAiThink,         // (ai, step time)
    kCarSuspension,      // (body, key, step time)
    kCarWheels,          // (vehicle, key)
    kCarIntegrate,       // (body, step time)
    kCarAddForce,        // (body, force, point)
    kCarCollideA,        // (index, vehicle, key, step time)
    kCarCollideB,        // (index, vehicle)
    kCarTrafficHistory,  // (car, history count's address)
    kCarTrafficPoint,    // (car, three floats out)
    kCarTrafficDistance, // (car) -> float
    kCarRailFinalize,    // (camera)
    kCarHornEvent,       // (manager, event, parameter)
    kCarIconAdvance,     // (icon, ms, flag)
    kCarThresholds,      // (physics world, step time)
    kCarCallCount
};
extern "C" void* standin_car_calls[kCarCallCount];
// What a site's caller saw around it (_standin_site_mark and _standin_site_check): EAX, ECX, EDX,
// EBX, ESI, EDI, EBP, the flags, the stack pointer, the x87 status word, before and after; the
// check calls standin_site_compare with the site's number.
extern "C" uint32_t standin_site_state[20];
extern "C" void (*standin_site_compare)(uint32_t site);

// The rate fix's host functions (image.S), called by car_world.cpp with the registers each site
// needs set up inside them. All cdecl.
extern "C" {
void host_ReverseAction_ShouldRelease(void* action, float input);
void host_CallMethod0(void* object, uint32_t slotOffset, uint32_t site);
void host_CallMethod1(void* object, uint32_t slotOffset, uint32_t argument, uint32_t site);
void host_RailCam_UpdateA(void* camera);
void host_RailCam_UpdateB(void* camera);
void host_ReverseCam_Update(void* camera, float distance);
void host_Icon_Update(void* icon, uint32_t ms);
void host_SkarrowManager_HandleEvent(uint32_t kind, void* pedestrian, void* event, void* manager);
void host_VehicleCentral_Honk(Vehicle* car);
void host_GeometryVehicle_Display(void* geometry);
void host_PhysicsCar_Update(PhysicsCar* key, float stepSeconds);
void host_TrafficCar_Update(Vehicle* car, float stepSeconds);
void host_Vehicle_PreSubstepUpdate(Vehicle* car, float stepSeconds);
void host_Vehicle_UpdateRevs(Vehicle* car);
void host_Vehicle_PostStep(Vehicle* car);
void host_Vehicle_UpsideDownTest(Vehicle* car, float speed, float spin);
void host_Vehicle_BounceCharacters(Vehicle* car, float shake);
void host_Vehicle_SelfRestTest(Vehicle* car, float speed, float spin);
void host_CollideCarB(Vehicle* car);
void host_CollideCarA(Vehicle* car, PhysicsCar* key, float stepSeconds);
void host_Collide_Rebound(void* object, float wall);
void host_Physics_RestThresholds(void* world, float stepSeconds);
}
extern "C" uint32_t host_vt_RigidBody[], host_vt_JointEffector[], host_vt_Icon[];
extern "C" uint32_t host_vt_VehicleAI[], host_vt_ChaseAI[], host_vt_WaypointAI[];
extern "C" uint32_t host_EventManager;  // the event manager's pointer, which GetEventManager answers

// The rate fix's world in a scenario (car_world.cpp): its options, a call in each world step,
// one per frame after the update (the roof's draw) and the tallies at the end. The frame's
// elapsed ms, which host code inside the step reads (the icons), comes before each frame.
void CarWorldOptions(int argc, char** argv);
void CarWorldBeforeFrame(unsigned frameMs);
void CarWorldStep(uint32_t ms);
void CarWorldDraw(int frame);
void CarWorldEnd();
// The animation controllers and what shares them (controllers.cpp): characters' blinkers, icons'
// shadows, more call sites; its options (before the DLL loads), the frame's elapsed ms before
// each frame, a call in each world step, the record at the end.
void ControllerOptions(int argc, char** argv);
void ControllersBeforeFrame(unsigned frameMs);
void ControllersStep(uint32_t ms);
void ControllersEnd();
// The on-foot world (foot.cpp): its options, a call in each world step, the record at the end.
void FootWorldOptions(int argc, char** argv);
void FootWorldStep(uint32_t ms);
void FootWorldEnd();
// A standing jump in the air from the next step on (state 0x20002, +0x48 bit 0x40 as always):
// Dovan's stomp. False without the foot world.
bool FootWorldStomp();
// The Mortarfolk lodge (lodge.cpp) and the sound logic with the play-sound function
// (sound_calls.cpp).
void LodgeOptions(int argc, char** argv);
void LodgeBeforeFrame(int frame);
void LodgeAfterFrame(int frame);
void LodgeEnd();
void SoundCallsOptions(int argc, char** argv);
void SoundCallsPrepareHost();
void SoundCallsBeforeFrame(int frame);
void SoundCallsEnd();
// The host code the diagnostics traces meet, driven before chosen frames (diag_traces.cpp).
void DiagTracesOptions(int argc, char** argv);
void DiagTracesPrepareHost();
void DiagTracesBeforeFrame(int frame);
// The cameras' smoothing world (smoothing.cpp): its options, a call in each world step, the record
// at the end.
void SmoothWorldOptions(int argc, char** argv);
void SmoothWorldStep(uint32_t ms);
void SmoothWorldEnd();

// The host's Game and the NPC work it spreads by its frame count (npcs.cpp): its options; a call
// before each frame, in each step of WPM::Update, after each frame and at the end.
// The limits census's pools and lists (census.cpp): its options; the dialogue event table at
// start; a call before each frame. The raised capacities' deletion list and breakable names
// (caps.cpp) as the host's code sized them.
void CensusOptions(int argc, char** argv);
void CensusPrepareHost();
void CensusBeforeFrame(int frame);
// The objects the host's visible-list loops and another caller test for the prop census
// (prop_census.cpp): its options; a zone file's load (its file part), which admits the objects
// of that file; a call before each frame.
void PropCensusOptions(int argc, char** argv);
void PropCensusZoneFile(const char* zone);
void PropCensusBeforeFrame(int frame);
uint32_t CapsDeletionListSize();
uint32_t CapsDeletionListData();
uint32_t CapsBreakableNames();
// The main thread's stalls, the loader held busy, the sound system's memory and loading state,
// the message boxes (stalls.cpp): its options; a call at start and before each frame.
void StallOptions(int argc, char** argv);
// Host code's waits, commits and mapped views through its slots (blocking.cpp): its options; a
// call once the DLL is in, before the first frame, and before each frame.
void BlockingOptions(int argc, char** argv);
void BlockingBeforeFrames();
void BlockingBeforeFrame(int frame);
// After the last frame: the detached loader threads are waited for.
void BlockingEnd();
void StallPrepareHost();
void StallBeforeFrame(int frame);
void StallEnd();
void NpcOptions(int argc, char** argv);
void NpcBeforeFrame(int frame);
void NpcStep(uint32_t elapsedMs, uint64_t simulatedMs);
void NpcAfterFrame(int frame);
void NpcEnd();

// The translucent draw's ranks (glass.cpp): its options; after each frame's update every glass
// object ranked through the host's SetRank and drawn in rank order.
void GlassOptions(int argc, char** argv);
void GlassDraw(int frame);
// The host's animated set pieces and particle systems (anim.cpp): its options, the other build's
// bytes before the DLL loads, a call each frame with its ms, the record at the end.
void AnimOptions(int argc, char** argv);
void AnimPrepareHost();
void AnimFrame(unsigned ms);
void AnimEnd();
// The host's coins, HUD coin element and sparkles (particles.cpp): its options, the other build's
// bytes before the DLL loads, a call before each frame (Sparkle::Init at its level loads), a call
// each frame after the update with its ms, the record at the end.
void ParticleOptions(int argc, char** argv);
void ParticlesPrepareHost();
void ParticlesBeforeFrame(int frame);
void ParticlesFrame(unsigned ms);
void ParticlesEnd();
