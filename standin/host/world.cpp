// The stand-in's world: a car driving a straight road at a constant speed in simulated time,
// the camera manager with a chase camera on it and a second camera to cut to, and the player's
// scripted keys. Its options sit beside main's own on the command line:
//   --camera-at N         the camera manager is built before frame N (default 1; 0: never)
//   --camera-place X,Y,Z[@SIGNAL]  the chase camera stands at X,Y,Z (from the start, or from
//                         the frame after SIGNAL, any signal --wait takes, is first seen);
//                         repeatable, in order ("camera_place" in the record)
//   --cam-speed S         the car's speed in m/s (default 10)
//   --cam-target KIND     what the camera follows: vehicle (default), vehicle-part (the
//                         vehicle's second base sub-object), character, none
//   --cam-jump-at K       from world step K on, the chase camera stands 10 m further along x
//   --fov-change K:D      from world step K on, the field of view is D rad wider than 1 rad
//   --view-factor F       the camera's field of view is the one whose view factor (+32, the
//                         projection's scale, 1 / tan(fov / 2)) is F, wherever it is set
//   --fov-set-once        with --fov-change: the host sets the field of view and its view values
//                         only at step K and otherwise leaves them as the camera holds them (by
//                         default every step sets them)
//   --cam-switch-at K     from world step K on, the manager's camera is the second one
//   --cam-other-at K      from world step K on, the manager's camera is one of another kind (not
//                         a point camera), chasing the car as the first one does
//   --host-cam-write N    once frame N is drawn, the host itself lifts the camera by 1 m
//   --car-heading-only    the car's mTransform holds only its heading (the third row) and its
//                         position, its other rows zero: not a rigid transform, as memory that
//                         is not a Vehicle's transform would read
// The manager's active camera may be a car or on-foot camera around the point camera (cameras.cpp).
//   --cam-nan             the camera's position is not a number
//   --cam-nan-at K        the same from world step K on
//   --cam-vtable-elsewhere  the cameras' method table is the one another build of the game
//                         has at another address
//   --bad-camera-manager  the host's pointer to the camera manager (0x6C906C) leads to memory
//                         that is reserved and never mapped ("bad_camera_manager at=..."); the
//                         world's own camera goes on as before
//   --press-key VK@N[:H]  before frame N the player holds key VK (0x.. or decimal) for H ms
//                         (default 250), then lets go; may be given more than once
//   --hold-key VK@N[+H]=TEXT  before frame N the player holds key VK until veltra.log holds TEXT
//                         once more than when the key went down (at most --wait-deadline-ms), then
//                         H ms more (default 0), then lets go. A key the service thread let pass
//                         unseen for a second is let go and pressed again.
//   --down-until VK@N=TEXT  the same, but the key stays down afterwards
//   --key-down VK@N       before frame N key VK goes down
//   --key-up VK@N         before frame N key VK goes up
//   --key-held VK@N-M     before frame N key VK goes down and stays down through the frames
//                         up to M, before which it goes up: the game reads it down in frames
//                         N..M-1 ("key ... down=1" at N, "key ... held=1" at M); each waits
//                         until this thread reads the key so (seen=1; at most --wait-deadline-ms)
// The keys of one frame act in the order given; any still down after the last goes up then.
// The route the player drives the camera's car on (the player, character slot 0, sits in it):
//   --route-turn K:DEG:MS  from world step K the car turns DEG degrees (to the left; negative to
//                         the right) over MS ms of simulated time, then drives on straight;
//                         repeatable
//   --route-stop K        from world step K the car stands
//   --route-go K          from world step K the car drives again
//   --route-foot K        from world step K the player has left the car and walks on at 1.5 m/s
//                         with the camera behind him (the camera follows the character)
//   --route-jump K        at world step K the car is put 200 m further along its way
//   --car-path K:SPEED,...  from world step K the car drives the road at SPEED m/s (0 stands, a
//                         negative speed backs it up the way it came); each pair in turn
//   --car-origin X,Z      the routed car starts at X, Z, where it stands from the world's start
//                         (default the road's start, 0, 0, which it takes at the first step)
//   --car-place X,Z@SIGNAL  before the first frame after SIGNAL is seen the routed car stands at
//                         X, Z and drives on from there ("car_place" in the record; repeatable)
//   --car-wait SIGNAL     the car path starts (its step 0) only once SIGNAL is seen (log:TEXT,
//                         logs:N:TEXT, as --wait takes them; repeatable, all of them), looked at
//                         before each frame; until then the car stands and the frames go on
//   --route-real-time     the car (and the walker, and the turns) moves by the real time since
//                         the step before instead of the simulated time, as a game's world
//                         follows its clock: a step the machine held up covers the way that
//                         time took (the DLL measures the player's speed on its real clock)
// Without any of them the car drives the straight road as always. The player's pose (where he
// is, which way he looks, whether he is on foot, where the camera is) is PlayerPose().
// The toy car that host code steps beside them has its own options and lines (body.cpp).
// Record lines: "camera_built", "cam" after every world step with the camera's pose, field of
// view and view factor on entry (in_*) and as the step left it, "draw" after every frame with
// the pose the host draws, "hostwrite" and "key" (timeout=1 when a held key's text did not come
// in time).
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_vt_tPointCamera[];
extern "C" uint32_t host_vt_tPointCamera_elsewhere[];
extern "C" uint32_t host_vt_Vehicle[];
extern "C" uint32_t host_vt_VehiclePart[];
extern "C" uint32_t host_vt_Character[];
extern "C" uint32_t host_vt_SuperCam[];
extern "C" uint32_t host_SuperCamManager;

namespace {

struct PointCamera {
    uint32_t vtable;
    uint8_t unused0[12];
    float fov;  // +16, rad
    float aspect;
    uint8_t unused1[8];
    float projection[10];  // +32: the view factor, then the edges of the view
    uint8_t unused2[128];
    uint8_t poseByte;  // +200: 1 after each of the host's own pose updates
    uint8_t unused3[3];
    float position[3];  // +204
    float target[3];
    float up[3];
    uint8_t unused4[16];
};
static_assert(offsetof(PointCamera, fov) == 16 && offsetof(PointCamera, projection) == 32);
static_assert(offsetof(PointCamera, poseByte) == 200 && offsetof(PointCamera, position) == 204);
static_assert(offsetof(PointCamera, target) == 216 && offsetof(PointCamera, up) == 228);

struct SuperCamManager {
    uint8_t unused0[140];
    uint32_t superCamera;  // +140
    uint8_t unused1[28];
    uint32_t camera;  // +172
    uint32_t target;  // +176
    uint8_t unused2[16];
};
static_assert(offsetof(SuperCamManager, superCamera) == 140 && offsetof(SuperCamManager, camera) == 172);
static_assert(offsetof(SuperCamManager, target) == 176);

constexpr uint32_t kVehiclePartOffset = 0x1A0;

// The camera's car is the host.h Vehicle, its second base at +0x1A0.
static_assert(offsetof(Vehicle, partVtable) == kVehiclePartOffset);

struct PlainObject {
    uint32_t vtable;
    uint8_t unused[60];
};

enum class Target { Vehicle, VehiclePart, Character, None };

struct KeyPress {
    enum Kind { Timed, UntilLogged, DownUntilLogged, Down, Up, Held } kind;
    int vk;
    int frame;
    unsigned holdMs;    // Timed: the whole hold; UntilLogged: after the text came; Held: the frame it goes up
    std::string until;  // UntilLogged: the text the log is to show once more
};

struct RouteTurn {
    uint32_t step;
    float degrees;
    float ms;
};

struct PathLeg {
    int64_t step;
    float speed;
};

struct CameraPlace {
    float x, y, z;
    std::string signal;  // empty: from the start
};

struct CarPlace {
    float x, z;
    std::string signal;
    bool done = false;
};

struct Script {
    std::vector<CameraPlace> places;
    std::vector<CarPlace> carPlaces;
    std::vector<RouteTurn> turns;
    std::vector<PathLeg> path;
    std::vector<std::string> pathWaits;  // --car-wait: the path starts once every one is seen
    int64_t stopAt = -1, goAt = -1, footAt = -1, jumpRouteAt = -1;  // -1: never
    bool routed = false;
    bool originGiven = false;  // --car-origin: the car stands there from its start
    bool routeRealTime = false;
    int cameraAt = 1;
    float speed = 10;
    Target target = Target::Vehicle;
    uint32_t jumpAt = 0;
    uint32_t fovAt = 0;
    float fovDelta = 0;
    bool fovOnce = false;
    float viewFactor = 0;  // --view-factor: the camera's +32 in place of its field of view's
    uint32_t switchAt = 0;
    uint32_t otherAt = 0;
    int hostWriteAt = 0;
    uint32_t nanAt = 0;
    bool vtableElsewhere = false;
    bool badManager = false;
    bool headingOnly = false;
    bool quietSteps = false;
    std::vector<KeyPress> keys;
};

Script g_script;
bool g_built;
// The host's objects live in its own image, far above its heap's first pages.
SuperCamManager g_manager;
PointCamera g_chase, g_side;
// A camera of a kind whose layout the system does not know; its method table is the stand-in's.
PointCamera g_other;
const uint32_t g_otherCameraMethods[4] = {};
Vehicle g_vehicle;
PlainObject g_character, g_superCam;
// The routed car and the walker: position, heading (radians from +z towards +x), the simulated
// time of the last step, and whether the player is on foot.
struct Route {
    float x = 0, z = 0;
    float heading = 0.6435011f;  // atan2(0.6, 0.8): the straight road's
    uint64_t lastMs = 0;
    LARGE_INTEGER lastCounter{};
    bool started = false;
    bool onFoot = false;
    float footX = 0, footZ = 0;
    std::vector<double> turned;  // radians each turn has turned so far
    bool released = true;        // the path's waits are over
    int64_t pathStart = 0;       // the world step the path's step 0 fell on
} g_route;
// The camera as the latest world step placed it: what the host's camera holds between steps
// (a frame's drawing may hold another pose for the time it is drawn).
float g_stepCamera[3];
bool g_stepCameraSet;

constexpr float kBaseFov = 1.0f;
constexpr float kAspect = 4.0f / 3.0f;
constexpr unsigned kKeySettleMs = 150;
// A key down this long without the log showing it, and no longer down by the system's key
// state, was let go of by the system before the service thread saw it: it goes up and down
// again. One still down is most often only waiting for a late service thread, which sees it yet
// (pressed again, it would act twice); but a key let go of and pressed again within one of that
// thread's passes (a machine that held the thread longer than kKeySettleMs) is never seen to go
// down: one still down after kKeyRepressHeldMs goes up and down again too. A pass that read the
// key and writes its line right after does not take that long.
constexpr unsigned kKeyRepressMs = 1000;
constexpr unsigned kKeyRepressHeldMs = 5000;

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

void Set3(float (&v)[3], float x, float y, float z)
{
    v[0] = x, v[1] = y, v[2] = z;
}

// The host's camera keeps its view values beside the field of view.
void SetFov(PointCamera& c, float fov)
{
    // The field of view whose scale is the view factor asked for, so that the view values made
    // from it (by the host or anyone else) hold that factor.
    if (g_script.viewFactor > 0) fov = static_cast<float>(2 * std::atan(1.0 / g_script.viewFactor));
    c.fov = fov;
    c.aspect = kAspect;
    const double h = fov * 0.5, v = std::atan(std::tan(h) / kAspect);
    const double values[10] = {1 / std::tan(h), 1 / std::tan(h), -std::cos(h), -std::sin(h), std::cos(h),
                               -std::sin(h),    std::cos(v),     -std::sin(v), -std::cos(v), -std::sin(v)};
    for (int i = 0; i < 10; ++i) c.projection[i] = static_cast<float>(values[i]);
}

void Build()
{
    g_vehicle.vtable = Addr(host_vt_Vehicle);
    g_vehicle.partVtable = Addr(host_vt_VehiclePart);
    // A rigid transform: the car's right, up and nose rows, its position below them.
    Set3(g_vehicle.nose, 0.6f, 0.0f, 0.8f);
    if (!g_script.headingOnly) {
        const float rows[8] = {0.8f, 0.0f, -0.6f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
        memcpy(g_vehicle.transform, rows, sizeof rows);
        g_vehicle.positionW = 1;
    }
    if (g_script.originGiven) Set3(g_vehicle.position, g_route.x, 0.5f, g_route.z);
    g_character.vtable = Addr(host_vt_Character);
    g_superCam.vtable = Addr(host_vt_SuperCam);
    for (PointCamera* c : {&g_chase, &g_side}) {
        c->vtable = Addr(g_script.vtableElsewhere ? host_vt_tPointCamera_elsewhere : host_vt_tPointCamera);
        SetFov(*c, kBaseFov);
        c->poseByte = 1;
        Set3(c->up, 0, 1, 0);
    }
    Set3(g_chase.position, -3.6f, 3.0f, -4.8f);
    Set3(g_chase.target, 0.0f, 1.5f, 0.0f);
    Set3(g_side.position, 20.0f, 6.0f, 0.0f);
    Set3(g_side.target, 0.0f, 1.5f, 0.0f);
    if (g_script.originGiven) {
        // Behind the car along its heading, as each step places it.
        const float hx = std::sin(g_route.heading), hz = std::cos(g_route.heading);
        Set3(g_chase.position, g_route.x - 6.0f * hx, 3.0f, g_route.z - 6.0f * hz);
        Set3(g_chase.target, g_route.x, 1.5f, g_route.z);
    }
    g_other = g_chase;
    g_other.vtable = Addr(g_otherCameraMethods);
    g_manager.superCamera = Addr(&g_superCam);
    g_manager.camera = Addr(&g_chase);
    switch (g_script.target) {
    case Target::Vehicle: g_manager.target = Addr(&g_vehicle); break;
    case Target::VehiclePart: g_manager.target = Addr(&g_vehicle) + kVehiclePartOffset; break;
    case Target::Character: g_manager.target = Addr(&g_character); break;
    case Target::None: g_manager.target = 0; break;
    }
    if (const uint32_t cam = CamerasBuild(Addr(&g_chase), g_manager.target)) g_manager.superCamera = cam;
    host_SuperCamManager = Addr(&g_manager);
    if (g_script.badManager) {
        void* nowhere = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
        host_SuperCamManager = Addr(nowhere);
        Record("bad_camera_manager at=%08X", host_SuperCamManager);
    }
    g_built = true;
    Record("camera_built manager=%08X camera=%08X second=%08X other=%08X vehicle=%08X target=%08X", Addr(&g_manager),
           Addr(&g_chase), Addr(&g_side), Addr(&g_other), Addr(&g_vehicle), g_manager.target);
}

PointCamera& Active()
{
    if (g_manager.camera == Addr(&g_side)) return g_side;
    return g_manager.camera == Addr(&g_other) ? g_other : g_chase;
}

UINT SendKey(int vk, bool down)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(vk);
    // The key's scan code as a keyboard sends it, and the extended flag of the keys on the
    // cursor block: DirectInput names keys by them (Up is 0xC8, the keypad's 8 is 0x48).
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
    switch (vk) {
    case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT: case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END:
    case VK_PRIOR: case VK_NEXT: case VK_RCONTROL: case VK_RMENU: case VK_DIVIDE: in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY; break;
    default: break;
    }
    if (!down) in.ki.dwFlags |= KEYEVENTF_KEYUP;
    return SendInput(1, &in, sizeof in);
}

bool AwaitKeyState(int vk, bool down);

// The video library's reads of the keyboard on threads other than the frames' (the DLL's
// service thread polls its keys every pass): how often each key read down and up.
DWORD g_framesThread;
volatile LONG g_keyReadsDown[256];
volatile LONG g_keyReadsUp[256];

SHORT WINAPI CountedGetAsyncKeyState(int vk)
{
    const SHORT state = GetAsyncKeyState(vk);
    if (vk >= 0 && vk < 256 && GetCurrentThreadId() != g_framesThread)
        InterlockedIncrement((state & 0x8000) ? &g_keyReadsDown[vk] : &g_keyReadsUp[vk]);
    return state;
}

LONG KeyReads(int vk, bool down)
{
    if (vk < 0 || vk >= 256) return 0;
    return InterlockedCompareExchange(down ? &g_keyReadsDown[vk] : &g_keyReadsUp[vk], 0, 0);
}

// Until another thread has read the key as `down` more often than `before` (at most the wait
// deadline), when another thread polls the key at all. A thread the machine starves for longer
// than a press lasts would otherwise miss the press whole, or see two presses as one hold.
// Answers false only on the deadline.
bool AwaitKeyRead(int vk, bool down, LONG before)
{
    if (vk < 0 || vk >= 256 || KeyReads(vk, true) + KeyReads(vk, false) == 0) return true;
    const DWORD start = GetTickCount();
    for (;;) {
        if (KeyReads(vk, down) > before) return true;
        if (GetTickCount() - start >= WaitDeadlineMs()) return false;
        Sleep(1);
    }
}

void PressKey(const KeyPress& k)
{
    const LONG readsDown = KeyReads(k.vk, true);
    const UINT down = SendKey(k.vk, true);
    // The hold counts from when the key reads down: on a loaded machine the desktop's hooks can
    // take longer than the hold to pass the key on, and a press let go before it read down would
    // be one nothing saw.
    const bool seenDown = AwaitKeyState(k.vk, true);
    Sleep(k.holdMs);
    // And it lasts until the DLL's polling has read it down, and up again after, however long
    // its thread was held.
    const bool readDown = AwaitKeyRead(k.vk, true, readsDown);
    const LONG readsUp = KeyReads(k.vk, false);
    const UINT up = SendKey(k.vk, false);
    const bool seenUp = AwaitKeyState(k.vk, false);
    const bool readUp = AwaitKeyRead(k.vk, false, readsUp);
    // Long enough for the service thread to see the key up again before anything else moves.
    Sleep(kKeySettleMs);
    Record("key vk=%02X frame=%d hold_ms=%u sent=%u seen=%d read=%d", k.vk, k.frame, k.holdMs, down + up,
           seenDown && seenUp ? 1 : 0, readDown && readUp ? 1 : 0);
}

// Holds the key until the service thread has shown in the log that it saw it go down.
void HoldKeyUntilLogged(const KeyPress& k, bool release)
{
    const size_t before = LogCountBesideCommandLine(k.until);
    const double start = NowMs();
    UINT sent = SendKey(k.vk, true);
    unsigned presses = 1;
    double pressed = start;
    bool seen = false;
    for (;;) {
        if (LogCountBesideCommandLine(k.until) > before) {
            seen = true;
            break;
        }
        const double now = NowMs();
        if (now - start >= WaitDeadlineMs()) break;
        if (now - pressed >= kKeyRepressHeldMs || (now - pressed >= kKeyRepressMs && !(GetAsyncKeyState(k.vk) & 0x8000))) {
            sent += SendKey(k.vk, false);
            Sleep(kKeySettleMs);
            sent += SendKey(k.vk, true);
            presses += 1;
            pressed = NowMs();
        }
        Sleep(2);
    }
    const double seenMs = NowMs() - start;
    if (k.holdMs) Sleep(k.holdMs);
    if (release) {
        sent += SendKey(k.vk, false);
        Sleep(kKeySettleMs);
    }
    Record("key vk=%02X frame=%d until_ms=%.0f then_ms=%u presses=%u sent=%u released=%d timeout=%d", k.vk, k.frame, seenMs,
           k.holdMs, presses, sent, release ? 1 : 0, seen ? 0 : 1);
}

// Until this thread reads the key as the input left it (at most the wait deadline). A key sent
// goes through the desktop's low-level hooks (Wine's DirectInput keeps one) before its state
// changes, and a loaded machine can take longer over that than a frame: a key let go again
// before then would be a press no frame ever read. The frames read the key on this thread.
bool AwaitKeyState(int vk, bool down)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (((GetAsyncKeyState(vk) & 0x8000) != 0) == down) return true;
        if (GetTickCount() - start >= WaitDeadlineMs()) return false;
        Sleep(1);
    }
}

}  // namespace

void WatchKeyReads(void* videoLibrary)
{
    if (g_script.keys.empty() || !videoLibrary) return;
    g_framesThread = GetCurrentThreadId();
    Record("key_reads watched=%d",
           PointImport(videoLibrary, "user32.dll", "GetAsyncKeyState", reinterpret_cast<const void*>(&CountedGetAsyncKeyState))
               ? 1
               : 0);
}

namespace {

void KeyUp(int vk, int frame)
{
    const UINT sent = SendKey(vk, false);
    const bool seen = AwaitKeyState(vk, false);
    Sleep(kKeySettleMs);
    Record("key vk=%02X frame=%d held=1 sent=%u seen=%d", vk, frame, sent, seen ? 1 : 0);
}

void PressFrameKeys(int frame)
{
    std::vector<int> down;
    auto forget = [&](int vk) {
        for (size_t i = 0; i < down.size(); ++i)
            if (down[i] == vk) down.erase(down.begin() + static_cast<long>(i--));
    };
    for (const KeyPress& k : g_script.keys) {
        if (k.kind == KeyPress::Held && static_cast<int>(k.holdMs) == frame) {
            KeyUp(k.vk, frame);
            continue;
        }
        if (k.frame != frame) continue;
        switch (k.kind) {
        case KeyPress::Timed: PressKey(k); break;
        case KeyPress::UntilLogged: HoldKeyUntilLogged(k, true); break;
        case KeyPress::DownUntilLogged:
            HoldKeyUntilLogged(k, false);
            down.push_back(k.vk);
            break;
        case KeyPress::Down:
            SendKey(k.vk, true);
            down.push_back(k.vk);
            break;
        case KeyPress::Up:
            forget(k.vk);
            KeyUp(k.vk, frame);
            break;
        case KeyPress::Held: {
            const UINT sent = SendKey(k.vk, true);
            const bool seen = AwaitKeyState(k.vk, true);
            Record("key vk=%02X frame=%d down=1 sent=%u seen=%d", k.vk, frame, sent, seen ? 1 : 0);
            Sleep(kKeySettleMs);
            break;
        }
        }
    }
    for (int vk : down) KeyUp(vk, frame);
}

// VK@N: the key and the frame, and where the text after them starts.
KeyPress ParseKey(KeyPress::Kind kind, const char* text, char** rest)
{
    KeyPress k{kind, static_cast<int>(strtol(text, rest, 0)), 0, 0, {}};
    if (**rest == '@') k.frame = static_cast<int>(strtol(*rest + 1, rest, 10));
    return k;
}

Target ParseTarget(const char* text)
{
    if (!strcmp(text, "vehicle-part")) return Target::VehiclePart;
    if (!strcmp(text, "character")) return Target::Character;
    if (!strcmp(text, "none")) return Target::None;
    return Target::Vehicle;
}

// One world step of the route: the car turns, stands, jumps or drives on at the speed, and the
// player walks once he has left it.
void DriveRoute(uint32_t step, uint64_t simulatedMs)
{
    Route& r = g_route;
    const Script& s = g_script;
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    if (!r.started) {
        r.started = true;
        r.lastMs = simulatedMs;
        r.lastCounter = counter;
    }
    float dt = static_cast<float>(static_cast<double>(simulatedMs - r.lastMs) / 1000.0);
    if (s.routeRealTime) {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        dt = static_cast<float>(static_cast<double>(counter.QuadPart - r.lastCounter.QuadPart) /
                                static_cast<double>(frequency.QuadPart));
    }
    r.lastMs = simulatedMs;
    r.lastCounter = counter;
    // The turns: each turns the car at its own rate for its simulated time from its step on.
    r.turned.resize(s.turns.size(), 0.0);
    for (size_t i = 0; i < s.turns.size(); ++i) {
        const RouteTurn& t = s.turns[i];
        if (step < t.step || t.ms <= 0) continue;
        double& done = r.turned[i];
        const double total = static_cast<double>(t.degrees) * 3.14159265358979 / 180.0;
        double now = done + total * (dt * 1000.0) / t.ms;
        if ((total >= 0 && now > total) || (total < 0 && now < total)) now = total;
        r.heading -= static_cast<float>(now - done);  // to the left: towards -x from +z
        done = now;
    }
    // Held by its waits the car stands where it is, and the path's steps count from its release.
    const bool held = !r.released;
    if (held) r.pathStart = static_cast<int64_t>(step) + 1;
    const int64_t k = static_cast<int64_t>(step) - r.pathStart;
    if (s.footAt >= 0 && k >= s.footAt && !r.onFoot) {
        r.onFoot = true;
        r.footX = g_vehicle.position[0];
        r.footZ = g_vehicle.position[2];
        g_manager.target = Addr(&g_character);
    }
    const bool stopped = s.stopAt >= 0 && k >= s.stopAt && !(s.goAt > s.stopAt && k >= s.goAt);
    const float hx = std::sin(r.heading), hz = std::cos(r.heading);
    if (r.onFoot) {
        r.footX += hx * 1.5f * dt;
        r.footZ += hz * 1.5f * dt;
    } else if (!stopped && !held) {
        // The path's leg in force: the last one whose step has come (the speed option before the first).
        float speed = g_script.speed;
        for (const PathLeg& leg : s.path)
            if (k >= leg.step) speed = leg.speed;
        r.x += hx * speed * dt;
        r.z += hz * speed * dt;
    }
    if (!held && k == s.jumpRouteAt) {
        r.x += hx * 200.0f;
        r.z += hz * 200.0f;
        Record("route_jump step=%u x=%.3f z=%.3f", step, r.x, r.z);
    }
    Set3(g_vehicle.position, r.x, 0.5f, r.z);
    Set3(g_vehicle.nose, hx, 0.0f, hz);
    if (!g_script.headingOnly) {
        const float rows[8] = {hz, 0.0f, -hx, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
        memcpy(g_vehicle.transform, rows, sizeof rows);
    }
}

}  // namespace

PlayerPose GetPlayerPose()
{
    PlayerPose p{};
    p.built = g_built;
    if (!g_built) return p;
    const PointCamera& live = Active();
    const float* camera = g_stepCameraSet ? g_stepCamera : live.position;
    p.onFoot = g_route.onFoot;
    if (g_route.onFoot) {
        Set3(p.position, g_route.footX, 0.0f, g_route.footZ);
    } else {
        Set3(p.position, g_vehicle.position[0], g_vehicle.position[1], g_vehicle.position[2]);
    }
    Set3(p.camera, camera[0], camera[1], camera[2]);
    // The player looks where the camera looks: from the camera towards him.
    const float vx = p.position[0] - camera[0], vz = p.position[2] - camera[2];
    const float length = std::sqrt(vx * vx + vz * vz);
    if (length > 0.001f) {
        p.look[0] = vx / length;
        p.look[1] = vz / length;
    } else {
        p.look[0] = std::sin(g_route.heading);
        p.look[1] = std::cos(g_route.heading);
    }
    return p;
}

Vehicle* WorldCameraVehicle()
{
    return g_built ? &g_vehicle : nullptr;
}

void WorldSetCameraOnCharacter(bool onCharacter)
{
    if (g_built) g_manager.target = onCharacter ? Addr(&g_character) : Addr(&g_vehicle);
}

float* HostCameraVehicleTransform()
{
    return g_built ? g_vehicle.transform : nullptr;
}

void WorldOptions(int argc, char** argv)
{
    ToyCarOptions(argc, argv);
    CamerasOptions(argc, argv);
    Script& s = g_script;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = (i + 1 < argc) ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--quiet-steps")) {
            s.quietSteps = true;
        } else if (!strcmp(a, "--cam-nan")) {
            s.nanAt = 1;
        } else if (!strcmp(a, "--fov-set-once")) {
            s.fovOnce = true;
        } else if (!strcmp(a, "--cam-vtable-elsewhere")) {
            s.vtableElsewhere = true;
        } else if (!strcmp(a, "--bad-camera-manager")) {
            s.badManager = true;
        } else if (!strcmp(a, "--car-heading-only")) {
            s.headingOnly = true;
        } else if (!next) {
            continue;
        } else if (!strcmp(a, "--route-turn")) {
            char* end = nullptr;
            RouteTurn t{static_cast<uint32_t>(strtoul(next, &end, 10)), 0, 1000};
            if (*end == ':') t.degrees = static_cast<float>(strtod(end + 1, &end));
            if (*end == ':') t.ms = static_cast<float>(strtod(end + 1, &end));
            s.turns.push_back(t);
            s.routed = true;
            ++i;
        } else if (!strcmp(a, "--car-path")) {
            for (const char* p = next; *p;) {
                char* end = nullptr;
                PathLeg leg{strtoll(p, &end, 10), 0};
                if (*end != ':') break;
                leg.speed = static_cast<float>(strtod(end + 1, &end));
                s.path.push_back(leg);
                if (*end != ',') break;
                p = end + 1;
            }
            s.routed = true;
            ++i;
        } else if (!strcmp(a, "--car-origin")) {
            if (sscanf(next, "%f,%f", &g_route.x, &g_route.z) == 2) s.routed = s.originGiven = true;
            ++i;
        } else if (!strcmp(a, "--car-place")) {
            CarPlace place{};
            const char* at = strchr(next, '@');
            if (at && sscanf(next, "%f,%f", &place.x, &place.z) == 2) {
                place.signal = at + 1;
                s.carPlaces.push_back(place);
                s.routed = true;
            }
            ++i;
        } else if (!strcmp(a, "--car-wait")) {
            s.pathWaits.push_back(next), s.routed = true, ++i;
        } else if (!strcmp(a, "--route-stop")) {
            s.stopAt = atoi(next), s.routed = true, ++i;
        } else if (!strcmp(a, "--route-go")) {
            s.goAt = atoi(next), s.routed = true, ++i;
        } else if (!strcmp(a, "--route-foot")) {
            s.footAt = atoi(next), s.routed = true, ++i;
        } else if (!strcmp(a, "--route-real-time")) {
            s.routeRealTime = true;
        } else if (!strcmp(a, "--route-jump")) {
            s.jumpRouteAt = atoi(next), s.routed = true, ++i;
        } else if (!strcmp(a, "--camera-place")) {
            CameraPlace place{};
            const char* at = strchr(next, '@');
            if (sscanf(next, "%f,%f,%f", &place.x, &place.y, &place.z) == 3) {
                if (at) place.signal = at + 1;
                s.places.push_back(place);
            }
            ++i;
        } else if (!strcmp(a, "--view-factor")) {
            s.viewFactor = static_cast<float>(atof(next)), ++i;
        } else if (!strcmp(a, "--camera-at")) {
            s.cameraAt = atoi(next), ++i;
        } else if (!strcmp(a, "--cam-speed")) {
            s.speed = static_cast<float>(atof(next)), ++i;
        } else if (!strcmp(a, "--cam-target")) {
            s.target = ParseTarget(next), ++i;
        } else if (!strcmp(a, "--cam-jump-at")) {
            s.jumpAt = static_cast<uint32_t>(atoi(next)), ++i;
        } else if (!strcmp(a, "--fov-change")) {
            char* end = nullptr;
            s.fovAt = static_cast<uint32_t>(strtoul(next, &end, 10));
            if (*end == ':') s.fovDelta = static_cast<float>(atof(end + 1));
            ++i;
        } else if (!strcmp(a, "--cam-switch-at")) {
            s.switchAt = static_cast<uint32_t>(atoi(next)), ++i;
        } else if (!strcmp(a, "--cam-other-at")) {
            s.otherAt = static_cast<uint32_t>(atoi(next)), ++i;
        } else if (!strcmp(a, "--cam-nan-at")) {
            s.nanAt = static_cast<uint32_t>(atoi(next)), ++i;
        } else if (!strcmp(a, "--host-cam-write")) {
            s.hostWriteAt = atoi(next), ++i;
        } else if (!strcmp(a, "--press-key")) {
            char* end = nullptr;
            KeyPress k = ParseKey(KeyPress::Timed, next, &end);
            k.holdMs = 250;
            if (*end == ':') k.holdMs = static_cast<unsigned>(strtoul(end + 1, &end, 10));
            s.keys.push_back(k);
            ++i;
        } else if (!strcmp(a, "--hold-key") || !strcmp(a, "--down-until")) {
            char* end = nullptr;
            KeyPress k = ParseKey(a[2] == 'h' ? KeyPress::UntilLogged : KeyPress::DownUntilLogged, next, &end);
            if (*end == '+') k.holdMs = static_cast<unsigned>(strtoul(end + 1, &end, 10));
            if (*end == '=') k.until = end + 1;
            s.keys.push_back(k);
            ++i;
        } else if (!strcmp(a, "--key-held")) {
            char* end = nullptr;
            KeyPress k = ParseKey(KeyPress::Held, next, &end);
            if (*end == '-') k.holdMs = static_cast<unsigned>(strtoul(end + 1, &end, 10));
            s.keys.push_back(k);
            ++i;
        } else if (!strcmp(a, "--key-down") || !strcmp(a, "--key-up")) {
            char* end = nullptr;
            s.keys.push_back(ParseKey(a[6] == 'd' ? KeyPress::Down : KeyPress::Up, next, &end));
            ++i;
        }
    }
    g_route.released = s.pathWaits.empty();
}

// The placement in force: the next one takes over once its signal is seen.
static size_t g_place;
static bool g_placed;

static void AdvanceCameraPlace(int frame)
{
    const auto& places = g_script.places;
    for (;;) {
        const size_t next = g_placed ? g_place + 1 : 0;
        if (next >= places.size()) return;
        if (!places[next].signal.empty() && !WaitSignalSeen(places[next].signal)) return;
        g_place = next;
        g_placed = true;
        Record("camera_place frame=%d x=%.1f y=%.1f z=%.1f", frame, places[next].x, places[next].y, places[next].z);
    }
}

// The car path's waits, once a frame until they are over.
static void WatchCarWaits(int frame)
{
    Route& r = g_route;
    if (r.released) return;
    for (const std::string& w : g_script.pathWaits)
        if (!WaitSignalSeen(w)) return;
    r.released = true;
    Record("car_released frame=%d", frame);
}

// The car's places that wait for their signals.
static void WatchCarPlaces(int frame)
{
    for (CarPlace& p : g_script.carPlaces) {
        if (p.done || !WaitSignalSeen(p.signal)) continue;
        p.done = true;
        g_route.x = p.x;
        g_route.z = p.z;
        Set3(g_vehicle.position, p.x, 0.5f, p.z);
        Record("car_place frame=%d x=%.1f z=%.1f", frame, p.x, p.z);
    }
}

void WorldBeforeFrame(int frame)
{
    WatchCarWaits(frame);
    WatchCarPlaces(frame);
    if (!g_built && frame == g_script.cameraAt) Build();
    AdvanceCameraPlace(frame);
    PressFrameKeys(frame);
}

void WorldStep(uint32_t step, uint64_t simulatedMs)
{
    ToyCarAfterStep();
    if (!g_built) return;
    PointCamera& entered = Active();
    const PointCamera before = entered;
    if (g_script.switchAt && step >= g_script.switchAt) g_manager.camera = Addr(&g_side);
    if (g_script.otherAt && step >= g_script.otherAt) g_manager.camera = Addr(&g_other);
    PointCamera& c = Active();

    if (g_script.routed) {
        DriveRoute(step, simulatedMs);
    } else {
        const float d = static_cast<float>(static_cast<double>(simulatedMs) / 1000.0 * g_script.speed);
        Set3(g_vehicle.position, 0.6f * d, 0.5f, 0.8f * d);
    }
    const float* car = g_vehicle.position;
    const float jump = &c == &g_chase && g_script.jumpAt && step >= g_script.jumpAt ? 10.0f : 0.0f;
    if (g_script.routed && &c != &g_side) {
        // Behind the car along its heading, or behind the walker.
        const float hx = std::sin(g_route.heading), hz = std::cos(g_route.heading);
        if (g_route.onFoot) {
            Set3(c.position, g_route.footX - 3.0f * hx, 1.8f, g_route.footZ - 3.0f * hz);
            Set3(c.target, g_route.footX, 1.0f, g_route.footZ);
        } else {
            Set3(c.position, car[0] - 6.0f * hx + jump, car[1] + 2.5f, car[2] - 6.0f * hz);
            Set3(c.target, car[0] + jump, car[1] + 1.0f, car[2]);
        }
    } else if (&c != &g_side) {
        Set3(c.position, car[0] - 3.6f + jump, car[1] + 2.5f, car[2] - 4.8f);
        Set3(c.target, car[0] + jump, car[1] + 1.0f, car[2]);
    } else {
        Set3(c.position, car[0] + 20.0f, car[1] + 5.5f, car[2]);
        Set3(c.target, car[0], car[1] + 1.0f, car[2]);
    }
    // A car or on-foot camera around the point camera places it by its own distance and angle.
    if (&c != &g_side) CamerasStep(step, Addr(&c), &g_manager.superCamera, car, c.position, c.target);
    if (g_placed && &c != &g_side) Set3(c.position, g_script.places[g_place].x, g_script.places[g_place].y,
                                        g_script.places[g_place].z);
    if (g_script.nanAt && step >= g_script.nanAt) c.position[0] = std::nanf("");
    Set3(c.up, 0, 1, 0);
    const bool fovChanged = g_script.fovAt && step >= g_script.fovAt;
    if (!g_script.fovOnce) SetFov(c, kBaseFov + (fovChanged ? g_script.fovDelta : 0.0f));
    else if (step == g_script.fovAt) SetFov(c, kBaseFov + g_script.fovDelta);
    c.poseByte = 1;
    Set3(g_stepCamera, c.position[0], c.position[1], c.position[2]);
    g_stepCameraSet = true;
    if (g_script.quietSteps) return;
    Record("cam step=%u cam=%08X in_cam=%08X in_x=%.9g in_y=%.9g in_z=%.9g in_tx=%.9g in_ty=%.9g in_tz=%.9g in_fov=%.9g "
           "x=%.9g y=%.9g z=%.9g tx=%.9g ty=%.9g tz=%.9g fov=%.9g car_x=%.9g car_y=%.9g car_z=%.9g in_vf=%.9g vf=%.9g",
           step, Addr(&c), Addr(&entered), before.position[0], before.position[1], before.position[2], before.target[0],
           before.target[1], before.target[2], before.fov, c.position[0], c.position[1], c.position[2], c.target[0],
           c.target[1], c.target[2], c.fov, car[0], car[1], car[2], before.projection[0], c.projection[0]);
}

void WorldAfterFrame(int frame)
{
    ToyCarAfterFrame(frame);
    if (!g_built) return;
    // What the host draws: the active camera as the frame's update left it.
    PointCamera& c = Active();
    Record("draw n=%d cam=%08X x=%.9g y=%.9g z=%.9g tx=%.9g ty=%.9g tz=%.9g ux=%.9g uy=%.9g uz=%.9g fov=%.9g aspect=%.9g "
           "vf=%.9g flag=%u t_ms=%.4f planes=%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g",
           frame, Addr(&c), c.position[0], c.position[1], c.position[2], c.target[0], c.target[1], c.target[2], c.up[0],
           c.up[1], c.up[2], c.fov, c.aspect, c.projection[0], c.poseByte,
           NowMs(), c.projection[0], c.projection[1], c.projection[2], c.projection[3], c.projection[4], c.projection[5],
           c.projection[6], c.projection[7], c.projection[8], c.projection[9]);
    if (frame == g_script.hostWriteAt) {
        c.position[1] += 1.0f;
        Record("hostwrite n=%d x=%.9g y=%.9g z=%.9g", frame, c.position[0], c.position[1], c.position[2]);
    }
}
