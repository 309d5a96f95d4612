// The cameras' smoothing world of the stand-in: the values the host's cameras smooth, each step
// through SuperCam::MotionCubic (0x420450) from the host code in image.S that holds the camera
// fix's sites, and the camera code around the fix's other sites. The stand-in's model, simple
// enough that a test works out what 60 Hz steps give (r = the step's ms x 0.06):
//   - one cubic step: with t the lag, x = value - desired and v the velocity, x' = A x + B v and
//     v' = C x + D v, A = (2t + 1)(1 - t)^2, B = t(1 - t)^2, C = -6t(1 - t), D = (1 - 3t)(1 - t);
//   - the 35 listed callers' values, in the callers' order: each passes the lag base x r, the
//     base 0.2, 0.3, 0.45, 0.25, 0.35 in turn; the five aimed-ahead callers (values 9, 10, 11, 27,
//     29) follow a target moving at 10 + i units a second from 100 to 250 ms, the others a desired value
//     0 until 100 ms, 1 + 0.1 i until 500 ms, then -0.5 (1 + 0.1 i) (each at the step's end);
//     value 32 is the walker's turn: its desired value is where it stands plus this step's stick
//     turn, its base 0.2;
//   - the stick turn (0x42BEB1): the turn rate 0.05 x the stick 1 x the host's step factor r;
//   - two filters of no listed caller: the zoom (0x4277C8), lag 0.2 whatever the step, towards 0
//     then 2 from 100 ms; and a filter whose velocity the host zeroes before each step, lag
//     0.3 x r, towards -1.5 then 1.5 from 300 ms;
//   - the wall push (0x4228FA, 0x42C6B9): a distance from 5 towards 1 by s(v) = (3 - 2v)v^2 a
//     step, v the fixed 0.1 at 0x617BE8;
//   - the ease-in clock (0x427522): + the integer part of 16 x r a step, through 0x5C936C;
//   - the fall test (0x42AF31): the target's drop, its height's change over the step / the step
//     in s, on a bumpy descent: height -0.8 s + 0.5 sin(2 pi 50 s) / (2 pi 50), and between
//     600 and 800 ms a further -2.2 m/s; the verdict: the drop below -1.0 (0x617C00).
// Options: --smooth-world (the world on).
// Record lines: "smooth" per step (each value "v<i>" and velocity "w<i>", 0..34 the listed
// callers', 35 the zoom, 36 the zeroed filter; the wall distances, the ease-in clock, the drop
// and the fall verdict, the turn), at the end "smoothsite" (what the callers saw around each
// site of the other sub-fixes), "smoothcall" (the same around each call of the smoothing
// routine, by its call site), "smoothbytes" (the bytes at the fix's written sites) and
// "smoothtally" (the calls of the aimed-ahead callers, the calls whose routine's head loaded
// something else).
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "host.h"

struct Smoothed {
    float value, velocity, desired, lag;
};
struct WallPush {
    float distance, wall;
};
struct EaseClock {
    int32_t ms60;
    float factor;
    int32_t total;
};
struct FallTest {
    float drop;
    int32_t falling;
};
struct StickTurn {
    float rate, stick, factor, turn;
};

extern "C" {
extern void* standin_smooth_calls[1];
void host_Cam_SmoothA(Smoothed* values);
void host_Cam_SmoothB(Smoothed* values);
void host_Cam_SmoothC(Smoothed* values);
void host_Cam_SmoothD(Smoothed* values);
void host_Cam_SmoothE(Smoothed* values);
void host_Cam_SmoothF(Smoothed* values);
void host_Cam_SmoothG(Smoothed* values);
void host_Cam_Filters(Smoothed* values);
void host_Cam_WallPushA(WallPush* push);
void host_Cam_WallPushB(WallPush* push);
void host_Cam_EaseIn(EaseClock* clock);
void host_WalkerCam_FallTest(FallTest* fall);
void host_WalkerCam_StickTurn(StickTurn* turn);
}

namespace {

constexpr int kListed = 35, kValues = 37, kZoom = 35, kZeroed = 36, kWalkerTurn = 32;
constexpr int kAimed[5] = {9, 10, 11, 27, 29};
constexpr double kBases[5] = {0.2, 0.3, 0.45, 0.25, 0.35};
// The callers' groups in image.S, their first value and count.
struct Group {
    void (*run)(Smoothed*);
    int first, count;
};
const Group kGroups[] = {
    {host_Cam_SmoothA, 0, 6},  {host_Cam_SmoothB, 6, 6},  {host_Cam_SmoothC, 12, 6}, {host_Cam_SmoothD, 18, 6},
    {host_Cam_SmoothE, 24, 3}, {host_Cam_SmoothF, 27, 3}, {host_Cam_SmoothG, 30, 5}, {host_Cam_Filters, 35, 2},
};
// The sites checked: 57 and 62 the wall pushes, 58 the ease-in, 60 the fall test, 61 the stick
// turn; 63 every call of the smoothing routine, told apart by its call site.
constexpr uint32_t kFirstSite = 57, kLastSite = 62, kCubicCall = 63;
struct CallCheck {
    uint32_t checks, bad;
    std::string first;
};
std::map<uint32_t, CallCheck> g_calls;

bool g_on;
Smoothed* g_values;
WallPush g_wallA{5, 1}, g_wallB{5, 1};
EaseClock g_ease{16, 1, 0};
FallTest g_fall;
StickTurn g_stick{0.05f, 1, 1, 0};
uint32_t g_clockMs, g_steps, g_aimCalls, g_headBad;
void (*g_previousCompare)(uint32_t);
uint32_t g_checks[kLastSite - kFirstSite + 1], g_bad[kLastSite - kFirstSite + 1];
std::string g_firstBad[kLastSite - kFirstSite + 1];

void __cdecl CubicStep(float* value, float* velocity, float desired, float lag, float loaded, float lagSquared)
{
    volatile float squared = static_cast<float>(static_cast<double>(lag) * lag);
    if (loaded != *value || lagSquared != squared) g_headBad += 1;
    const double t = lag, b = 1 - t;
    const double a = (2 * t + 1) * b * b, bb = t * b * b, c = -6 * t * b, d = (1 - 3 * t) * b;
    const double x = static_cast<double>(*value) - desired, v = *velocity;
    *value = static_cast<float>(a * x + bb * v + desired);
    *velocity = static_cast<float>(c * x + d * v);
}

int FpuTop(uint32_t status)
{
    return static_cast<int>((status >> 11) & 7);
}

void __cdecl CompareSite(uint32_t site)
{
    if ((site < kFirstSite || site > kLastSite) && site != kCubicCall) {
        if (g_previousCompare) g_previousCompare(site);
        return;
    }
    const uint32_t* before = standin_site_state;
    const uint32_t* after = standin_site_state + 10;
    static const char* const kNames[7] = {"eax", "ecx", "edx", "ebx", "esi", "edi", "ebp"};
    uint8_t kept = 0x7F;  // eax ecx edx ebx esi edi ebp
    int pushed = 0;
    uint32_t espMoves = 0;
    bool flagsKept = true;
    std::string bad;
    // A call keeps EBX, ESI, EDI and EBP and pops its three arguments; its flags are its own.
    if (site == kCubicCall) kept = 0x78, espMoves = 8, flagsKept = false;
    if (site == 57 || site == 62) pushed = 3;
    if (site == 58) kept = 0x7E, flagsKept = false;  // EAX the integer; the routine's flags its own
    if (site == 60) kept = 0x7E;                     // EAX the status word
    if (site == 61) {
        kept = 0x79, pushed = 1, flagsKept = false;  // ECX and EDX as the host's moves leave them
        if (after[1] != 0x8000002A || after[2] != 0x2A) bad += " ecx/edx";
        if (after[7] & 0x8C5) bad += " flags";  // those of `and edx, 7FFFFFFFh`: all clear
    }
    for (int i = 0; i < 7; ++i)
        if ((kept >> i & 1) && after[i] != before[i]) bad += std::string(" ") + kNames[i];
    if (flagsKept && (before[7] & 0xCD5) != (after[7] & 0xCD5)) bad += " flags";
    if ((after[7] & 0x400) != 0) bad += " df";
    if (after[8] != before[8] + espMoves) bad += " esp";
    if ((FpuTop(before[9]) - FpuTop(after[9]) + 8) % 8 != pushed) bad += " x87";
    if (site == kCubicCall) {
        // The stack word at the check is where the check was called from, 10 past the call site.
        uint32_t from = 0;
        memcpy(&from, reinterpret_cast<const void*>(after[8]), 4);
        CallCheck& c = g_calls[from - 10 - (reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)) - 0x400000)];
        c.checks += 1;
        if (bad.empty()) return;
        c.bad += 1;
        if (c.first.empty()) c.first = "step=" + std::to_string(g_steps) + " what=" + bad.substr(1);
        return;
    }
    const uint32_t i = site - kFirstSite;
    g_checks[i] += 1;
    if (bad.empty()) return;
    g_bad[i] += 1;
    if (g_firstBad[i].empty()) {
        char line[160];
        snprintf(line, sizeof line, "step=%u what=%s", g_steps, bad.c_str() + 1);
        g_firstBad[i] = line;
    }
}

bool IsAimed(int i)
{
    for (int a : kAimed)
        if (a == i) return true;
    return false;
}

// The step target of value i at the step's end.
double StepTarget(double scale, uint32_t end)
{
    return end <= 100 ? 0 : end <= 500 ? scale : -0.5 * scale;
}

// A target moving at `rate` a second from 100 to 250 ms, standing still before and after.
double Ramp(double rate, uint32_t end)
{
    const double moving = end <= 100 ? 0 : end >= 250 ? 150 : end - 100.0;
    return rate * moving / 1000.0;
}

double Height(double s)
{
    const double w = 2 * 3.14159265358979323846 * 50;
    double fall = s < 0.6 ? 0 : s < 0.8 ? s - 0.6 : 0.2;
    return -0.8 * s + 0.5 * std::sin(w * s) / w - 2.2 * fall;
}

}  // namespace

void SmoothWorldOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--smooth-world")) g_on = true;
    if (!g_on) return;
    g_values = static_cast<Smoothed*>(
        VirtualAlloc(nullptr, sizeof(Smoothed) * kValues, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    standin_smooth_calls[0] = reinterpret_cast<void*>(&CubicStep);
    g_previousCompare = standin_site_compare;
    standin_site_compare = CompareSite;
}

void SmoothWorldStep(uint32_t ms)
{
    if (!g_on) return;
    g_steps += 1;
    const uint32_t t = g_clockMs, end = t + ms;
    const float r = static_cast<float>(ms * 0.06);
    g_stick.factor = r;
    host_WalkerCam_StickTurn(&g_stick);
    for (int i = 0; i < kListed; ++i) {
        Smoothed& s = g_values[i];
        const double base = i == kWalkerTurn ? 0.2 : kBases[i % 5];
        s.lag = static_cast<float>(base * r);
        if (IsAimed(i)) s.desired = static_cast<float>(Ramp(10 + i, end));
        else if (i == kWalkerTurn) s.desired = s.value + g_stick.turn;
        else s.desired = static_cast<float>(StepTarget(1 + 0.1 * i, end));
    }
    g_values[kZoom].lag = 0.2f;
    g_values[kZoom].desired = end <= 100 ? 0.0f : 2.0f;
    g_values[kZeroed].lag = 0.3f * r;
    g_values[kZeroed].desired = end <= 300 ? -1.5f : 1.5f;
    g_values[kZeroed].velocity = 0;
    for (const Group& g : kGroups) g.run(g_values + g.first);
    g_aimCalls += 5;
    host_Cam_WallPushA(&g_wallA);
    host_Cam_WallPushB(&g_wallB);
    g_ease.factor = r;
    host_Cam_EaseIn(&g_ease);
    g_fall.drop = static_cast<float>((Height(end / 1000.0) - Height(t / 1000.0)) / (ms / 1000.0));
    host_WalkerCam_FallTest(&g_fall);

    std::string line;
    char field[48];
    for (int i = 0; i < kValues; ++i) {
        snprintf(field, sizeof field, " v%d=%.9g w%d=%.9g", i, g_values[i].value, i, g_values[i].velocity);
        line += field;
    }
    Record("smooth n=%u ms=%u t=%u wall_a=%.9g wall_b=%.9g ease=%d drop=%.9g falling=%d turn=%.9g%s", g_steps, ms, t,
           g_wallA.distance, g_wallB.distance, g_ease.total, g_fall.drop, g_fall.falling, g_stick.turn, line.c_str());
    g_clockMs = end;
}

void SmoothWorldEnd()
{
    if (!g_on) return;
    for (uint32_t i = 0; i <= kLastSite - kFirstSite; ++i)
        if (g_checks[i])
            Record("smoothsite id=%u checks=%u bad=%u first=%s", kFirstSite + i, g_checks[i], g_bad[i],
                   g_firstBad[i].empty() ? "-" : g_firstBad[i].c_str());
    for (const auto& kv : g_calls)
        Record("smoothcall site=%06X checks=%u bad=%u first=%s", kv.first, kv.second.checks, kv.second.bad,
               kv.second.first.empty() ? "-" : kv.second.first.c_str());
    struct Span {
        const char* name;
        uint32_t at, length;
    } const spans[] = {{"cubic", 0x420450, 8}, {"fall", 0x42AF31, 10}, {"stick", 0x42BEC7, 7},
                       {"wall_a", 0x422900, 6}, {"wall_b", 0x42C6BF, 6}, {"ease", 0x427528, 5}};
    const uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)) - 0x400000;
    for (const Span& s : spans) {
        std::string hex;
        char pair[3];
        for (uint32_t i = 0; i < s.length; ++i) {
            snprintf(pair, sizeof pair, "%02X", *reinterpret_cast<const uint8_t*>(base + s.at + i));
            hex += pair;
        }
        Record("smoothbytes site=%s bytes=%s", s.name, hex.c_str());
    }
    Record("smoothtally aim_calls=%u head_bad=%u", g_aimCalls, g_headBad);
}
