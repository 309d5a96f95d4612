// The on-foot world of the stand-in: a character's jump, its walk, its surf and get-in counters
// and the kick a traffic car gives it, each run every step through the host code in image.S
// that holds the on-foot fix's sites. The rules, simple enough that a test works out what 60 Hz
// steps give:
//   - the jump (JumpAction through its method table's slot 0x6161A4): in the air the height and
//     the distance move by the speed they had x t, then the vertical speed takes gravity x t
//     (gravity -16 x the factor 1.25 at 0x6C83D0: -20); a standing jump leaves at 6 m/s; a
//     running jump's take-off step adds 400 x t and runs on at 5 m/s; the heading turns by the
//     stick (1) x air control (0x6C83D8, 0.05) a step, the facing blends to 1 by the air turn's
//     constant (0x6C83DC, 30) x t a step; the character lands (here, not in host code) on the
//     step in the air whose height ends at or below 0;
//   - the walk: speed to 5 and facing to 2, by 0x6C83AC (12) and 0x6C83EC (20) x t a step;
//   - the surf counter (+0x24) counts surfing steps, back to 0 on a step not surfing;
//   - the get-in counter (the low 3 bits of +0x10) counts down to 0 by one a step;
//   - the kick: a car touching a character of state 2 kicks it once a step.
// Options (none: no world):
//   --foot-world          the world on
//   --foot-jump MS        a standing jump on the step starting at MS
//   --foot-run-jump MS    a running jump's take-off on the step starting at MS
//   --foot-surf A:B       surfing on the steps starting in [A, B)
//   --foot-get-in MS      the get-in counter set to 7 on the step starting at MS
//   --foot-touch MS:N     a car touching the character on the steps starting in [MS, MS + N)
//   --foot-state N        the character's state (2: can be kicked)
//   --foot-player         in place of the jump above: the CharacterManager's player (+192) on
//                         foot, his controller at +256 (its method table's slot 0x607D54 the
//                         stick getter 0x4F8990), his physics state through +264, +16, +16 (+72
//                         the position, +56 the facing). Each step his controller's stick is
//                         read through that slot (host code, image.S) and he walks by it at
//                         2 m/s; when the controller's +12 holds 4 (a press) it goes back to 0
//                         and he jumps (state 0x20002, 6 m/s up, the JumpAction's owner at +12
//                         he) or, once in the air, jumps again; the jump update runs only while
//                         he is in the air, and he lands when his height ends at or below 0
//   --foot-moves LIST     with --foot-player: his own stick, T:X,Z[;T:X,Z...] from the step
//                         starting at T ms on (default 0, 0)
//   --foot-press LIST     with --foot-player: his own presses of jump, T[,T...] ascending, each
//                         on the first step starting at or after T ms
// A stomp (sound_calls.cpp's --stomp) is a standing jump from the next step on (FootWorldStomp).
// Record lines: "foot" per step, at the end "footsite" (what the callers saw around each site)
// and "footbytes" (the bytes at the fix's written sites). With --foot-player "footplayer" per
// step instead of "foot": his position, jump state and vertical speed, the stick the getter
// answered, whether it answered its place and kept what a thiscall keeps (read=1; site 45 of
// "footsite"), a press seen (press=1; own=1 his own), a
// double jump and a landing; "footplayer_obj" once with the objects' addresses; at the end
// "footslot" with what the controller's method slot 0x607D54 holds and the getter's reads.
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" {
uint32_t standin_cmp_flags(uint32_t a, uint32_t b);
void host_CallJumpUpdate(void* action, float t);
void host_Walker_Update(void* walker, float t);
void host_Character_SurfStep(void* object);
void host_Character_GetInStep(void* object);
void host_Character_TrafficHit(void* character);
extern uint32_t host_vt_JumpAction[], host_vt_FootController[], host_CharacterManager;
extern float standin_foot_stick[2];
extern float host_WalkSpeedBlend, host_GravityFactor, host_AirControl, host_AirTurnBlend, host_WalkTurnBlend;
}

namespace {

struct JumpAction {
    uint32_t vtable;
    uint8_t unused0[0x0C];
    uint32_t state;   // +0x10
    uint32_t unused1;
    float speed;      // +0x18
    uint8_t unused2[0x2C - 0x1C];
    float gravity;    // +0x2C
    float height;     // +0x30 own
    float stick;      // +0x34
    float heading;    // +0x38
    float vx;         // +0x3C
    float x;          // +0x40
    float push;       // +0x44
    uint32_t flags;   // +0x48
    float targetFacing;  // +0x4C
    float facing;     // +0x50
    uint8_t unused3[0x60 - 0x54];
};
static_assert(offsetof(JumpAction, flags) == 0x48 && offsetof(JumpAction, facing) == 0x50);
struct Walker {
    float speed, target, facing, targetFacing;
};
struct Surfer {
    uint8_t unused0[0x24];
    int32_t counter;  // +0x24
    uint8_t surfing;  // +0x28
    uint8_t unused1[0x40 - 0x29];
};
struct GetIn {
    uint8_t unused0[0x10];
    uint32_t bits;  // +0x10
    uint8_t unused1[0x20 - 0x14];
};
struct Character {
    uint8_t unused0[0xA4];
    int32_t state;  // +0xA4
    uint8_t unused1[0x100 - 0xA8];
};

struct Move {
    long at;
    float x, z;
};

struct Options {
    bool on = false, player = false;
    std::vector<Move> moves;
    std::vector<long> presses;
    long jumpAt = -1, runJumpAt = -1, getInAt = -1;
    long surfFrom = -1, surfTo = -1, touchFrom = -1, touchFor = 0;
    int state = 2;
};
Options g_o;
bool g_stompNext;
JumpAction* g_jump;
Walker* g_walker;
Surfer* g_surfer;
GetIn* g_getIn;
Character* g_character;
uint32_t g_clockMs, g_steps, g_kicks, g_held, g_hits;
void (*g_previousCompare)(uint32_t);

template <class T>
T* Make()
{
    return static_cast<T*>(VirtualAlloc(nullptr, sizeof(T), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

constexpr uint32_t kCmpFlags = 0x8D5;  // CF PF AF ZF SF OF
constexpr uint8_t kCalleeKept = 0x78, kAllKept = 0x7F;
// Sites 40 to 44 are the on-foot fix's; 45 the player's stick getter, called through his
// controller's method table.
constexpr uint32_t kStickSite = 45;
uint32_t g_checks[6], g_bad[6];
std::string g_firstBad[6];
uint32_t g_stickAnswer;  // EAX after the getter's call

int FpuTop(uint32_t status)
{
    return static_cast<int>((status >> 11) & 7);
}

void __cdecl CompareSite(uint32_t site)
{
    if (site < 40 || site > kStickSite) {
        if (g_previousCompare) g_previousCompare(site);
        return;
    }
    const uint32_t* before = standin_site_state;
    const uint32_t* after = standin_site_state + 10;
    uint8_t kept = kAllKept;
    int32_t espDelta = 0;
    if (site == 40) kept = 0x7E;  // EAX is the counter's new value
    // A thiscall of one stack argument: the callee's registers kept, its argument popped (the
    // stick read's mark stands before its argument is pushed, the jump update's after).
    if (site == 41) kept = kCalleeKept, espDelta = 4;
    if (site == kStickSite) kept = kCalleeKept;
    if (site == kStickSite) g_stickAnswer = after[0];
    std::string bad;
    static const char* const kNames[7] = {"eax", "ecx", "edx", "ebx", "esi", "edi", "ebp"};
    for (int i = 0; i < 7; ++i)
        if ((kept >> i & 1) && before[i] != after[i]) bad += std::string(" ") + kNames[i];
    if (static_cast<int32_t>(after[8] - before[8]) != espDelta) bad += " esp";
    if (FpuTop(before[9]) != FpuTop(after[9])) bad += " x87";
    if ((after[7] & 0x400) != (before[7] & 0x400)) bad += " df";
    if (site == 43 || site == 44) {
        // The flags of the host's compare with 2; a kick held between beats: those of a compare
        // with 3.
        const int32_t state = g_character->state;
        const bool held = site == 44 && state == 2;
        const uint32_t expected = standin_cmp_flags(static_cast<uint32_t>(state), held ? 3 : 2);
        if ((after[7] & kCmpFlags) != (expected & kCmpFlags)) bad += " flags";
        if (site == 43) g_kicks += 1;
        if (held) g_held += 1;
    }
    const int i = static_cast<int>(site - 40);
    g_checks[i] += 1;
    if (bad.empty()) return;
    g_bad[i] += 1;
    if (g_firstBad[i].empty()) {
        char line[160];
        snprintf(line, sizeof line, "step=%u what=%s", g_steps, bad.c_str() + 1);
        g_firstBad[i] = line;
    }
}

// The on-foot player's objects.
struct FootController {
    uint32_t vtable;
    uint8_t unused0[8];
    uint32_t jump;   // +12: 4 presses jump
    uint32_t reads;  // +16: the stick reads
    uint8_t unused1[0x40 - 0x14];
};
struct FootPhysics {
    uint8_t unused0[56];
    float facing[3];  // +56
    float unused1;
    float pos[3];     // +72
    uint8_t unused2[0x80 - 0x54];
};
static_assert(offsetof(FootController, jump) == 12 && offsetof(FootPhysics, pos) == 72 && offsetof(FootPhysics, facing) == 56);
struct Block {
    uint8_t bytes[0x200];
};

struct Player {
    Block* character = nullptr;
    FootController* controller = nullptr;
    FootPhysics* physics = nullptr;
    bool inAir = false, doubled = false;
    float stick[2] = {};
    size_t nextPress = 0;
} g_player;

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void Put(Block* at, uint32_t offset, const void* to)
{
    const uint32_t v = Addr(to);
    memcpy(at->bytes + offset, &v, 4);
}

void BuildPlayer()
{
    Player& p = g_player;
    p.character = Make<Block>();
    p.controller = Make<FootController>();
    p.controller->vtable = Addr(host_vt_FootController);
    p.physics = Make<FootPhysics>();
    p.physics->pos[0] = 10, p.physics->pos[2] = 20;
    p.physics->facing[2] = 1;
    Block* links[2] = {Make<Block>(), Make<Block>()};
    Put(p.character, 256, p.controller);
    Put(p.character, 264, links[0]);
    Put(links[0], 16, links[1]);
    Put(links[1], 16, p.physics);
    if (!host_CharacterManager) host_CharacterManager = Addr(Make<uint8_t[0x5C41]>());
    memcpy(reinterpret_cast<uint8_t*>(host_CharacterManager) + 192, &p.character, 4);
    // The jump is his.
    Put(reinterpret_cast<Block*>(g_jump), 12, p.character);
    Record("footplayer_obj manager=%08X character=%08X controller=%08X physics=%08X jump=%08X", host_CharacterManager,
           Addr(p.character), Addr(p.controller), Addr(p.physics), Addr(g_jump));
}

// The first step starting at or after the next listed time takes it.
bool Due(const std::vector<long>& list, size_t* next, uint32_t t)
{
    if (*next >= list.size() || list[*next] < 0 || static_cast<uint32_t>(list[*next]) > t) return false;
    *next += 1;
    return true;
}

void PlayerStep(uint32_t ms)
{
    Player& p = g_player;
    const uint32_t t = g_clockMs;
    const float dt = static_cast<float>(ms) * 0.001f;
    for (const Move& m : g_o.moves)
        if (m.at >= 0 && static_cast<uint32_t>(m.at) <= t) p.stick[0] = m.x, p.stick[1] = m.z;
    standin_foot_stick[0] = p.stick[0];
    standin_foot_stick[1] = p.stick[1];
    const bool own = Due(g_o.presses, &p.nextPress, t);
    if (own) p.controller->jump = 4;
    // As the host's character update reads it: through his controller's method table (+14h),
    // the call checked for what a thiscall keeps (site 45).
    float stick[3] = {-9, -9, -9};
    const uint32_t bad = g_bad[kStickSite - 40];
    host_CallMethod1(p.controller, 0x14, Addr(stick), kStickSite);
    const bool read = g_stickAnswer == Addr(stick) && g_bad[kStickSite - 40] == bad;
    const bool press = p.controller->jump == 4;
    int doubleJump = 0, landed = 0;
    JumpAction& j = *g_jump;
    if (press) {
        p.controller->jump = 0;
        if (!p.inAir) {
            p.inAir = true;
            p.doubled = false;
            j.state = 0x20002;
            j.speed = 6;
            j.height = 0;
            j.vx = j.x = j.heading = j.facing = j.stick = 0;
        } else if (!p.doubled) {
            p.doubled = true;
            j.speed = 6;
            doubleJump = 1;
        }
    }
    FootPhysics& ph = *p.physics;
    ph.pos[0] += stick[0] * 2 * dt;
    ph.pos[2] += stick[2] * 2 * dt;
    const float length = std::sqrt(stick[0] * stick[0] + stick[2] * stick[2]);
    if (length > 0.01f) ph.facing[0] = stick[0] / length, ph.facing[2] = stick[2] / length;
    if (p.inAir) {
        host_CallJumpUpdate(g_jump, dt);
        if (j.height <= 0) {
            landed = 1;
            p.inAir = false;
            j.state = 0;
            j.height = 0;
            j.speed = 0;
        }
    }
    ph.pos[1] = j.height;
    Record("footplayer n=%u ms=%u t=%u x=%.9g y=%.9g z=%.9g state=%X vy=%.9g stick=%.9g,%.9g,%.9g read=%d press=%d own=%d "
           "double=%d landed=%d",
           g_steps, ms, t, ph.pos[0], ph.pos[1], ph.pos[2], j.state, j.speed, stick[0], stick[1], stick[2], read ? 1 : 0,
           press ? 1 : 0, own ? 1 : 0, doubleJump, landed);
}

void Build()
{
    host_AirControl = 0.05f;
    host_AirTurnBlend = 30;
    host_WalkSpeedBlend = 12;
    host_WalkTurnBlend = 20;
    host_GravityFactor = 1.25f;
    g_jump = Make<JumpAction>();
    g_jump->vtable = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host_vt_JumpAction));
    g_jump->gravity = -16;
    g_jump->flags = 0x40;
    g_walker = Make<Walker>();
    g_walker->target = 5;
    g_walker->targetFacing = 2;
    g_surfer = Make<Surfer>();
    g_getIn = Make<GetIn>();
    g_getIn->bits = 0x18;
    g_character = Make<Character>();
    g_character->state = g_o.state;
    g_previousCompare = standin_site_compare;
    standin_site_compare = CompareSite;
    if (g_o.player) BuildPlayer();
}

bool At(long when, uint32_t t)
{
    return when >= 0 && static_cast<uint32_t>(when) == t;
}

void Pair(const char* text, long* a, long* b)
{
    *a = strtol(text, nullptr, 10);
    if (const char* colon = strchr(text, ':')) *b = strtol(colon + 1, nullptr, 10);
}

}  // namespace

void FootWorldOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--foot-world")) g_o.on = true;
        else if (!strcmp(a, "--foot-player")) g_o.on = g_o.player = true;
        else if (!next) continue;
        else if (!strcmp(a, "--foot-moves")) {
            for (const char* at = next; at && *at; at = strchr(at, ';') ? strchr(at, ';') + 1 : nullptr) {
                Move m{strtol(at, nullptr, 10), 0, 0};
                if (const char* colon = strchr(at, ':')) {
                    m.x = strtof(colon + 1, nullptr);
                    if (const char* comma = strchr(colon, ',')) m.z = strtof(comma + 1, nullptr);
                }
                g_o.moves.push_back(m);
            }
            ++i;
        } else if (!strcmp(a, "--foot-press")) {
            for (const char* at = next; at && *at; at = strchr(at, ',') ? strchr(at, ',') + 1 : nullptr)
                g_o.presses.push_back(strtol(at, nullptr, 10));
            ++i;
        }
        else if (!strcmp(a, "--foot-jump")) g_o.jumpAt = strtol(next, nullptr, 10), ++i;
        else if (!strcmp(a, "--foot-run-jump")) g_o.runJumpAt = strtol(next, nullptr, 10), ++i;
        else if (!strcmp(a, "--foot-get-in")) g_o.getInAt = strtol(next, nullptr, 10), ++i;
        else if (!strcmp(a, "--foot-surf")) Pair(next, &g_o.surfFrom, &g_o.surfTo), ++i;
        else if (!strcmp(a, "--foot-touch")) Pair(next, &g_o.touchFrom, &g_o.touchFor), ++i;
        else if (!strcmp(a, "--foot-state")) g_o.state = atoi(next), ++i;
    }
    if (g_o.on) Build();
}

void FootWorldStep(uint32_t ms)
{
    if (!g_o.on) return;
    g_steps += 1;
    const uint32_t t = g_clockMs;
    const float dt = static_cast<float>(ms) * 0.001f;
    if (g_o.player) {
        PlayerStep(ms);
        g_clockMs += ms;
        return;
    }
    JumpAction& j = *g_jump;
    if (At(g_o.jumpAt, t) || At(g_o.runJumpAt, t) || g_stompNext) {
        const bool running = At(g_o.runJumpAt, t);
        g_stompNext = false;
        j.state = running ? 0x20001 : 0x20002;
        j.speed = running ? 0.0f : 6.0f;
        j.push = 400;
        j.vx = running ? 5.0f : 0.0f;
        j.height = j.x = j.heading = j.facing = 0;
        j.stick = 1;
        j.targetFacing = 1;
    }
    const bool inTheAir = j.state == 0x20002;
    host_CallJumpUpdate(g_jump, dt);
    const float y = j.height;
    int landed = 0;
    if (inTheAir && j.state == 0x20002 && j.height <= 0) {
        landed = 1;
        j.state = 0;
        j.height = 0;
        j.speed = 0;
    }
    host_Walker_Update(g_walker, dt);
    g_surfer->surfing = g_o.surfFrom >= 0 && t >= static_cast<uint32_t>(g_o.surfFrom) && t < static_cast<uint32_t>(g_o.surfTo);
    host_Character_SurfStep(g_surfer);
    if (At(g_o.getInAt, t)) g_getIn->bits = 0x18 | 7;
    host_Character_GetInStep(g_getIn);
    const uint32_t kicks = g_kicks, held = g_held;
    if (g_o.touchFrom >= 0 && t >= static_cast<uint32_t>(g_o.touchFrom) &&
        t < static_cast<uint32_t>(g_o.touchFrom + g_o.touchFor)) {
        g_hits += 1;
        host_Character_TrafficHit(g_character);
    }
    Record("foot n=%u ms=%u t=%u state=%X y=%.9g vy=%.9g x=%.9g landed=%d heading=%.9g facing=%.9g wspeed=%.9g "
           "wfacing=%.9g surf=%d getin=%u high=%u kick=%u held=%u",
           g_steps, ms, t, j.state, y, j.speed, j.x, landed, j.heading, j.facing, g_walker->speed, g_walker->facing,
           g_surfer->counter, g_getIn->bits & 7, g_getIn->bits & ~7u, g_kicks - kicks, g_held - held);
    g_clockMs += ms;
}

bool FootWorldStomp()
{
    if (!g_o.on) return false;
    g_stompNext = true;
    return true;
}

void FootWorldEnd()
{
    if (!g_o.on) return;
    for (int i = 0; i < 6; ++i)
        if (g_checks[i])
            Record("footsite id=%d checks=%u bad=%u first=%s", 40 + i, g_checks[i], g_bad[i],
                   g_firstBad[i].empty() ? "-" : g_firstBad[i].c_str());
    struct Span {
        const char* name;
        uint32_t at, length;
    } const spans[] = {{"surf", 0x40E0BB, 5}, {"getin", 0x4092F5, 6}, {"slot", 0x6161A4, 4},
                       {"kick", 0x4F5769, 7}, {"surf_reset", 0x40E0C0, 7}};
    const uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)) - 0x400000;
    for (const Span& s : spans) {
        std::string hex;
        char pair[3];
        for (uint32_t i = 0; i < s.length; ++i) {
            snprintf(pair, sizeof pair, "%02X", *reinterpret_cast<const uint8_t*>(base + s.at + i));
            hex += pair;
        }
        Record("footbytes site=%s bytes=%s", s.name, hex.c_str());
    }
    Record("foottally hits=%u kicks=%u held=%u", g_hits, g_kicks, g_held);
    if (g_o.player)
        Record("footslot value=%08X reads=%u", *reinterpret_cast<const uint32_t*>(base + 0x607D54), g_player.controller->reads);
}
