// The stand-in's placed characters: characters on routes of waypoints walked through the host's
// waypoint walker (image.S, 0x4F9A60..0x4F9C01), whose route-state test (0x4F8373), fence
// gathering (0x4F841A, the collision objects at 0x4DC6C0) and car dodge (0x4F9940..0x4F999B) run
// every frame, and named characters at distances from the player run through the host's load
// code (0x4FC7EB, 0x4FC833, 0x4FC877). The routes carry the companion mod's markers in the low
// bits of their coordinates (a pause at the end, a raised route, a standing character).
// Options (each character stands away from the player, a route 3 m long along x, 1 m a step):
//   --pausers N:S      N characters each on a route of two waypoints, the second marked with a
//                      pause of S seconds; all reach it on the same frame
//   --raised H         a character on a raised route (both waypoints' z marked) at height H, his
//                      route state one the host puts back on the ground, a fence line beside him
//                      and a car driving at him
//   --plain-dodger     a character on an ordinary route with a car driving at him
//   --standing H       a standing character (one waypoint, x and z marked) at height H whom the
//                      host turns by 0.5 every 20th frame
//   --load D,D,..      a named character whose distance from the player is each D in turn, one
//                      a frame from the level's first (the last kept), through the load code in slot 40 + its number;
//                      repeatable
//   --load-no-area     the load characters never take a collision area (their +0x128 byte set)
//   --view-characters  every character of the CharacterManager goes through the player-view
//                      test of characters (0x4F79B0) after each frame
// Signals for the waits: placed:left:N (N first steps after a pause), placed:hidden:N (N times
// the view test stopped drawing a character).
// Record lines: "arrive" (a character reached a waypoint: its number, the waypoint, the host's
// clock), "leave" (his first step after standing still, and the clock), "raised" (height,
// across, dodges, pushes, collision solving, route state's verdict) whenever one changes,
// "dodge" / "no_dodge" for the ordinary dodger's changes, "standing" (his facing) whenever it
// changes, "npc_load" (distance, model 0/1/2, area held) whenever one changes, "drawn" (a
// character's name, role and whether the view test drew him) whenever it changes, and
// "placed_end" with the counts of host-code runs and of those whose registers, flags or x87
// stack did not come through.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_WalkRoute[], host_RouteState[], host_GatherFences[], host_CallDodge[], host_LoadCharacter[];
extern "C" uint8_t host_Character_PosInFrustrumOfPlayer[];
extern "C" uint32_t host_vt_Character[], host_vt_WaypointController[];
extern "C" uint32_t host_CollisionObjectList, host_CharacterManager, host_PlayerView;
extern "C" uint32_t host_vt_PlayerView[];
extern "C" void* standin_placed_calls[12];

namespace {

struct Waypoint {
    float x, y, z;
};

// The companion mod's markers, in the low bits of a coordinate's float: a pause on x (0x2D5 in
// bits 0..9) and y (0x1A7 in bits 4..13, the seconds in bits 0..3); a raised route on z (0x35B);
// a standing character on x (0x1C6).
float WithLowBits(float f, uint32_t mask, uint32_t bits)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    v = (v & ~mask) | bits;
    memcpy(&f, &v, 4);
    return f;
}
float WithPauseX(float x)
{
    return WithLowBits(x, 0x3FF, 0x2D5);
}
float WithPauseY(float y, int seconds)
{
    return WithLowBits(y, 0x3FFF, (0x1A7u << 4) | (static_cast<uint32_t>(seconds) & 0xF));
}
float WithRaisedZ(float z)
{
    return WithLowBits(z, 0x3FF, 0x35B);
}
float WithStandingX(float x)
{
    return WithLowBits(x, 0x3FF, 0x1C6);
}

// The controller and character fields the host's code reads (see image.S).
struct Controller {
    uint32_t vtable;
    uint32_t unused0;
    uint32_t character;  // +8
    uint8_t unused1[0x18 - 0x0C];
    uint8_t stateByte;  // +0x18
    uint8_t unused2[0x58 - 0x19];
    Waypoint waypoints[32];  // +0x58
    int32_t count;           // +0x1D8
    int32_t index;           // +0x1DC
    uint8_t unused3[0x1F8 - 0x1E0];
    uint8_t held;  // +0x1F8
    uint8_t unused4[0x200 - 0x1F9];
};
static_assert(offsetof(Controller, waypoints) == 0x58 && offsetof(Controller, count) == 0x1D8);
static_assert(offsetof(Controller, held) == 0x1F8);

struct Character {
    uint32_t vtable;
    uint8_t unused0[0x64 - 4];
    float position[3];  // +0x64
    uint8_t unused1[0x9B - 0x70];
    uint8_t holdsArea;  // +0x9B
    uint8_t unused2[0x100 - 0x9C];
    Controller* controller;  // +0x100
    uint8_t unused3[0x110 - 0x104];
    float facing;  // +0x110
    uint8_t unused4[0x128 - 0x114];
    uint8_t noArea;  // +0x128
    uint8_t unused5[0x33E - 0x129];
    uint8_t solving;  // +0x33E
    uint8_t unused6[0x3B0 - 0x33F];
    int32_t area;  // +0x3B0
    uint8_t unused7[0x400 - 0x3B4];
};
static_assert(offsetof(Character, facing) == 0x110 && offsetof(Character, noArea) == 0x128);
static_assert(offsetof(Character, solving) == 0x33E && offsetof(Character, area) == 0x3B0);

// What the dodge asks of the mission manager's slot 2: the car coming at the character.
struct Watched {
    uint32_t unused;
    uint8_t moving;  // +4
    uint8_t pad[3];
};

enum class Kind { Pauser, Raised, Dodger, Standing };

struct Walker {
    Kind kind;
    Character* c;
    Controller* w;
    bool standing = false;  // stood still last frame
    int dodges = 0, pushes = 0, grounded = 0;
    std::string last;
};

struct Loader {
    uint32_t cell;  // holds the character, as the host's load code reads it at [EBP]
    Character* c;
    uint32_t slot;
    std::vector<float> distances;
    int model = 0;  // 0 not streamed in, 1 a stand-in model, 2 his real one
    size_t runs = 0;
    std::string last;
};

struct Options {
    int pausers = 0, pauseSeconds = 0;
    bool raised = false, dodger = false, standing = false;
    float raisedHeight = 0, standingHeight = 0;
    std::vector<std::vector<float>> loads;
    bool loadNoArea = false;
    bool view = false;
};

Options g_o;
std::vector<Walker> g_walkers;
std::vector<Loader> g_loaders;
bool g_built;
Watched g_car{0, 1, {}};
Watched* g_threat;  // what slot 2 answers now
uint32_t g_fences[4] = {1, 2, 3, 4};
uint32_t g_runs, g_bad, g_left, g_hidden;
int g_frame;
std::vector<std::string> g_drawn;

template <class T>
T* Zeroed()
{
    return static_cast<T*>(VirtualAlloc(nullptr, sizeof(T), MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
}

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

Walker MakeWalker(Kind kind, float x, float y, float z)
{
    Walker k{};
    k.kind = kind;
    k.c = Zeroed<Character>();
    k.w = Zeroed<Controller>();
    k.c->vtable = Addr(host_vt_Character);
    k.c->controller = k.w;
    k.c->position[0] = x, k.c->position[1] = y, k.c->position[2] = z;
    k.c->solving = 1;
    k.c->area = -1;
    k.w->vtable = Addr(host_vt_WaypointController);
    k.w->character = Addr(k.c);
    k.w->count = 2;
    k.w->index = 1;
    k.w->waypoints[0] = {x, y, z};
    k.w->waypoints[1] = {x + 3.0f, y, z};
    return k;
}

// ---- what host code calls

uint32_t __cdecl WalkStep(Controller* w, const Waypoint* to)
{
    auto* c = reinterpret_cast<Character*>(w->character);
    for (Walker& k : g_walkers) {
        if (k.w != w) continue;
        if (k.standing && k.kind == Kind::Pauser) {
            ++g_left;
            Record("leave n=%d frame=%d ms=%lu", static_cast<int>(&k - g_walkers.data()), g_frame,
                   static_cast<unsigned long>(GetTickCount()));
        }
        k.standing = false;
    }
    const float dx = to->x - c->position[0], dz = to->z - c->position[2];
    const float d = std::sqrt(dx * dx + dz * dz);
    if (d <= 1.01f) {
        c->position[0] = to->x;
        c->position[2] = to->z;
        return 1;
    }
    c->position[0] += dx / d;
    c->position[2] += dz / d;
    return 0;
}

void __cdecl Advanced(Controller* w)
{
    for (Walker& k : g_walkers)
        if (k.w == w && k.kind == Kind::Pauser)
            Record("arrive n=%d frame=%d ms=%lu index=%d", static_cast<int>(&k - g_walkers.data()), g_frame,
                   static_cast<unsigned long>(GetTickCount()), w->index);
}

// The blocks the host's pushad leaves: edi, esi, ebp, esp, ebx, edx, ecx, eax, then the frame.
struct Regs {
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
};
const uint8_t* Frame(const Regs* r)
{
    return reinterpret_cast<const uint8_t*>(r) + sizeof(Regs);
}

uint16_t StatusWord()
{
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}
bool X87Empty()
{
    return ((StatusWord() >> 11) & 7) == 0;
}

uint32_t g_expectController;
uint32_t g_lastWalk, g_lastRoute;

void Check(bool ok)
{
    ++g_runs;
    if (!ok) ++g_bad;
}

void __cdecl WalkEnd(const Regs* r)
{
    const bool empty = X87Empty();
    g_lastWalk = *reinterpret_cast<const uint32_t*>(Frame(r) + 4);
    const float loaded = *reinterpret_cast<const float*>(Frame(r) + 8);
    Check(empty && r->edi == g_expectController && r->ebx == 0 && r->esi == 0x5B5B5B5Bu && r->ebp == 0x6C6C6C6Cu &&
          (g_lastWalk != 1 || loaded == 1.0f));
}

void __cdecl RouteEnd(const Regs* r)
{
    g_lastRoute = *reinterpret_cast<const uint32_t*>(Frame(r));
    Check(X87Empty() && r->esi == g_expectController && r->ebx == 0xB2B2B2B2u && r->ebp == 0xE3E3E3E3u &&
          r->ecx == 0xC3C3C3C3u && r->edx == 0xD3D3D3D3u);
}

void __cdecl FencePush(Character* c, const uint32_t* fences)
{
    // A fence line beside the character pushes him off where he stands, down to the ground.
    if (!fences) return;
    for (Walker& k : g_walkers)
        if (k.c == c && k.kind == Kind::Raised) {
            ++k.pushes;
            c->position[1] = 0;
        }
}

uint32_t __cdecl Threat()
{
    return Addr(g_threat);
}

void DodgeEnd(const Regs* r, bool dodged)
{
    Check(X87Empty() && r->edi == g_expectController && r->ebx == 0xB4B4B4B4u && r->esi == 0x5D5D5D5Du &&
          r->ebp == 0xE5E5E5E5u && (!dodged || (r->ecx & 0xFF) == g_car.moving));
    if (!dodged) return;
    for (Walker& k : g_walkers)
        if (Addr(k.w) == r->edi) {
            ++k.dodges;
            // He leaps aside, down to the ground.
            k.c->position[2] += 2.0f;
            k.c->position[1] = 0;
        }
}
void __cdecl Dodge(const Regs* r)
{
    DodgeEnd(r, true);
}
void __cdecl NoDodge(const Regs* r)
{
    DodgeEnd(r, false);
}

Loader* g_loading;

uint32_t __cdecl LoadStream(uint32_t)
{
    return g_loading && g_loading->model != 0;
}

void __cdecl GiveArea(Character* c);

uint32_t g_expectCell, g_expectSlot;
void __cdecl LoadEnd(const Regs* r)
{
    const int32_t became = *reinterpret_cast<const int32_t*>(Frame(r) + 0x18);
    Check(X87Empty() && r->ebp == g_expectCell && r->ebx == g_expectSlot && r->esi == 0x5E5E5E5Eu && r->edi == 0x7E7E7E7Eu);
    if (!g_loading || became == 3) return;
    g_loading->model = became;
    // Gone: his area with him.
    if (became == 0) GiveArea(g_loading->c);
}

int FreeCharacterArea()
{
    HostWorld& w = TheWorld();
    if (!w.areaInUse) return -1;
    for (int i = w.vehicleAreas + w.reservedAreas; i < w.vehicleAreas + w.characterAreas && i < w.totalAreas; ++i)
        if (!w.areaInUse[i]) return i;
    return -1;
}

void __cdecl TakeArea(Character* c)
{
    if (c->area >= 0) return;
    const int a = FreeCharacterArea();
    if (a < 0) return;
    TheWorld().areaInUse[a] = 1;
    c->area = a;
    c->holdsArea = 1;
}

void __cdecl GiveArea(Character* c)
{
    if (c->area >= 0 && TheWorld().areaInUse) TheWorld().areaInUse[c->area] = 0;
    c->area = -1;
    c->holdsArea = 0;
}

// ---- the world

void Build()
{
    g_built = true;
    const float px = 0, pz = 0;
    for (int i = 0; i < g_o.pausers; ++i) {
        Walker k = MakeWalker(Kind::Pauser, px + 10.0f, 0, pz + 10.0f + 2.0f * static_cast<float>(i));
        Waypoint& end = k.w->waypoints[1];
        end.x = WithPauseX(end.x);
        end.y = WithPauseY(end.y, g_o.pauseSeconds);
        g_walkers.push_back(k);
    }
    if (g_o.raised) {
        Walker k = MakeWalker(Kind::Raised, px - 10.0f, g_o.raisedHeight, pz + 10.0f);
        for (int i = 0; i < 2; ++i) k.w->waypoints[i].z = WithRaisedZ(k.w->waypoints[i].z);
        g_walkers.push_back(k);
    }
    if (g_o.dodger) g_walkers.push_back(MakeWalker(Kind::Dodger, px - 10.0f, 0, pz - 10.0f));
    if (g_o.standing) {
        Walker k = MakeWalker(Kind::Standing, px + 10.0f, g_o.standingHeight, pz - 10.0f);
        k.w->count = 1;
        k.w->index = 0;
        k.w->waypoints[0].x = WithStandingX(k.w->waypoints[0].x);
        k.w->waypoints[0].z = WithRaisedZ(k.w->waypoints[0].z);
        k.c->facing = 1.25f;
        g_walkers.push_back(k);
    }
    for (size_t i = 0; i < g_o.loads.size(); ++i) {
        Loader l{};
        l.c = Zeroed<Character>();
        l.c->vtable = Addr(host_vt_Character);
        l.c->area = -1;
        l.c->noArea = g_o.loadNoArea ? 1 : 0;
        l.cell = Addr(l.c);
        l.slot = 40 + static_cast<uint32_t>(i);
        l.distances = g_o.loads[i];
        g_loaders.push_back(l);
    }
    if (g_o.raised) host_CollisionObjectList = Addr(g_fences);
}

uint32_t BitsOf(float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    return v;
}

void RunWalker(Walker& k)
{
    g_expectController = Addr(k.w);
    if (k.kind == Kind::Standing && g_frame % 20 == 0) k.c->facing += 0.5f;
    if (k.kind != Kind::Standing) {
        reinterpret_cast<uint32_t(__cdecl*)(Controller*)>(host_WalkRoute)(k.w);
        if (g_lastWalk == 2 && k.kind == Kind::Pauser) k.standing = true;
    }
    // The host's route state for a character above the ground: neither walking (1) nor waiting
    // (2); the host puts him back on the ground unless the test lets him walk.
    const int32_t state = k.c->position[1] > 0.5f ? 3 : 1;
    reinterpret_cast<uint32_t(__cdecl*)(Controller*, int32_t)>(host_RouteState)(k.w, state);
    if (!g_lastRoute) {
        ++k.grounded;
        k.c->position[1] = 0;
    }
    if (k.kind == Kind::Raised) reinterpret_cast<void(__cdecl*)(Character*)>(host_GatherFences)(k.c);
    if (k.kind == Kind::Raised || k.kind == Kind::Dodger) {
        g_threat = &g_car;
        reinterpret_cast<void(__cdecl*)(Controller*)>(host_CallDodge)(k.w);
        g_threat = nullptr;
    }
    char line[256];
    const int n = static_cast<int>(&k - g_walkers.data());
    if (k.kind == Kind::Raised) {
        snprintf(line, sizeof line, "y=%.2f z=%.2f dodges=%d pushes=%d grounded=%d solving=%d", k.c->position[1],
                 k.c->position[2], k.dodges, k.pushes, k.grounded, k.c->solving);
        if (line != k.last) Record("raised n=%d frame=%d %s", n, g_frame, line);
    } else if (k.kind == Kind::Dodger) {
        snprintf(line, sizeof line, "dodges=%d solving=%d", k.dodges, k.c->solving);
        if (line != k.last) Record("dodger n=%d frame=%d %s", n, g_frame, line);
    } else if (k.kind == Kind::Standing) {
        snprintf(line, sizeof line, "facing=%.3f y=%.2f grounded=%d", k.c->facing, k.c->position[1], k.grounded);
        if (line != k.last) Record("standing n=%d frame=%d %s", n, g_frame, line);
    } else {
        line[0] = 0;
    }
    k.last = line;
}

void RunLoader(Loader& l, int frame)
{
    const size_t i = l.runs < l.distances.size() ? l.runs : l.distances.size() - 1;
    ++l.runs;
    const float d = l.distances[i];
    g_expectCell = Addr(&l.cell);
    g_expectSlot = l.slot;
    g_loading = &l;
    reinterpret_cast<void(__cdecl*)(uint32_t*, uint32_t, uint32_t)>(host_LoadCharacter)(&l.cell, l.slot, BitsOf(d));
    g_loading = nullptr;
    char line[160];
    snprintf(line, sizeof line, "model=%d area=%d", l.model, l.c->holdsArea);
    if (line == l.last) return;
    l.last = line;
    Record("npc_load n=%u frame=%d d=%.1f %s", l.slot - 40, frame, static_cast<double>(d), line);
}

// Each character of the manager through the player-view test of characters, as the host draws.
void ViewCharacters(int frame)
{
    if (!host_CharacterManager) return;
    // Without a level of the view's own the player's view is one with its eye at the origin.
    static uint32_t player[16];
    if (!host_PlayerView) {
        player[0] = Addr(host_vt_PlayerView);
        host_PlayerView = Addr(player);
    }
    const auto* slots = reinterpret_cast<const uint32_t*>(host_CharacterManager + 0xC0);
    const auto* names = reinterpret_cast<const char(*)[64]>(host_CharacterManager + 0x1C0);
    g_drawn.resize(64);
    for (int i = 1; i < 64; ++i) {
        if (!slots[i]) {
            g_drawn[static_cast<size_t>(i)].clear();
            continue;
        }
        void* position = reinterpret_cast<uint8_t*>(slots[i]) + 0x54;
        uint32_t answer;
        void* fn = host_Character_PosInFrustrumOfPlayer;
        __asm__ volatile("call *%[fn]" : "=a"(answer), "+c"(position) : [fn] "S"(fn) : "edx", "memory", "cc");
        const int32_t role = *reinterpret_cast<const int32_t*>(slots[i] + 0x3AC);
        char line[128];
        snprintf(line, sizeof line, "name=%s role=%d drawn=%u", names[i], role, answer & 0xFF);
        if (g_drawn[static_cast<size_t>(i)] == line) continue;
        g_drawn[static_cast<size_t>(i)] = line;
        if (!(answer & 0xFF)) ++g_hidden;
        Record("drawn frame=%d slot=%d %s", frame, i, line);
    }
}

std::vector<float> Floats(const char* text)
{
    std::vector<float> out;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        out.push_back(strtof(p, &end));
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

}  // namespace

void PlacedOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--pausers") && next) {
            g_o.pausers = atoi(next);
            const char* colon = strchr(next, ':');
            g_o.pauseSeconds = colon ? atoi(colon + 1) : 5;
            ++i;
        } else if (!strcmp(a, "--raised") && next) {
            g_o.raised = true;
            g_o.raisedHeight = static_cast<float>(atof(argv[++i]));
        } else if (!strcmp(a, "--plain-dodger")) {
            g_o.dodger = true;
        } else if (!strcmp(a, "--standing") && next) {
            g_o.standing = true;
            g_o.standingHeight = static_cast<float>(atof(argv[++i]));
        } else if (!strcmp(a, "--load") && next) {
            g_o.loads.push_back(Floats(argv[++i]));
        } else if (!strcmp(a, "--load-no-area")) {
            g_o.loadNoArea = true;
        } else if (!strcmp(a, "--view-characters")) {
            g_o.view = true;
        }
    }
    standin_placed_calls[0] = reinterpret_cast<void*>(WalkStep);
    standin_placed_calls[1] = reinterpret_cast<void*>(Advanced);
    standin_placed_calls[2] = reinterpret_cast<void*>(WalkEnd);
    standin_placed_calls[3] = reinterpret_cast<void*>(RouteEnd);
    standin_placed_calls[4] = reinterpret_cast<void*>(FencePush);
    standin_placed_calls[5] = reinterpret_cast<void*>(Threat);
    standin_placed_calls[6] = reinterpret_cast<void*>(Dodge);
    standin_placed_calls[7] = reinterpret_cast<void*>(NoDodge);
    standin_placed_calls[8] = reinterpret_cast<void*>(LoadStream);
    standin_placed_calls[9] = reinterpret_cast<void*>(LoadEnd);
    standin_placed_calls[10] = reinterpret_cast<void*>(TakeArea);
    standin_placed_calls[11] = reinterpret_cast<void*>(GiveArea);
}

bool PlacedWanted()
{
    return g_o.pausers || g_o.raised || g_o.dodger || g_o.standing || !g_o.loads.empty() || g_o.view;
}

void PlacedAfterFrame(int frame)
{
    g_frame = frame;
    if (!PlacedWanted() || !host_CharacterManager) return;
    // In a level (the manager is built): the characters stand in its world.
    if (!g_built) Build();
    for (Walker& k : g_walkers) RunWalker(k);
    for (Loader& l : g_loaders) RunLoader(l, frame);
    if (g_o.view) ViewCharacters(frame);
}

bool PlacedSignalSeen(const std::string& what)
{
    // left:N, N first steps after a pause
    if (what.rfind("left:", 0) == 0) return g_left >= strtoul(what.c_str() + 5, nullptr, 10);
    // hidden:N, N characters the view test stopped drawing
    if (what.rfind("hidden:", 0) == 0) return g_hidden >= strtoul(what.c_str() + 7, nullptr, 10);
    return false;
}

namespace {

std::string Hex(uint32_t at, size_t n)
{
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", reinterpret_cast<const uint8_t*>(at)[i]);
        out += b;
    }
    return out;
}

}  // namespace

void PlacedEnd()
{
    if (!PlacedWanted()) return;
    Record("placed_sites count_read=%s arrival=%s route_state=%s fence=%s dodge=%s load=%s second=%s solid=%s",
           Hex(0x4F9A89, 6).c_str(), Hex(0x4F9BA8, 7).c_str(), Hex(0x4F8373, 5).c_str(), Hex(0x4F841A, 5).c_str(),
           Hex(0x4F9953, 11).c_str(), Hex(0x4FC7EB, 10).c_str(), Hex(0x4FC833, 10).c_str(), Hex(0x4FC87A, 6).c_str());
    Record("placed_end runs=%u bad=%u", g_runs, g_bad);
}
