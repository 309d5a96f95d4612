// The launcher's frame limiter, with --hacks-limiter MS on the host's command line: at load it
// takes its settings from the launcher's saved values (the cap TargetFrameRate, the
// compensation CompensationLimit, as text or DWORD; the stand-in's own value Method: "Sleep",
// "Busy Wait", "Both" or "Waitable Timer", Sleep when missing), and MS ms later a thread of its
// own sets it running (with 0, the load itself). From then on every frame of the host waits through it: the frame period
// read by the limiter code, the tick compensation read whole (8 bytes), the frame held until
// the period less the compensation has passed since the last. Its code at the offsets the
// compensation feature checks is limiter_code.S.
// Record: "limiter" (the settings taken), "limiter_running", "limiter_frame" (what one frame's
// wait read).
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/outside.h"
#include "hacks.h"

extern "C" {
extern int64_t lim_freq, lim_tick, lim_period;
extern int32_t lim_cap, lim_comp;
extern uint8_t lim_sleep, lim_busy, lim_running;
int64_t LimiterReadPeriod();
void LimiterSetCap(int cap);
void LimiterSetMethod(int sleep, int busyWait);
void LimiterSetCompensation(const void* settings);
void LimiterRun();
// The helpers the limiter code calls (stdcall, as the compiler's 64-bit multiply and divide).
int64_t __stdcall LimiterMul(int64_t a, int64_t b)
{
    return a * b;
}
int64_t __stdcall LimiterDiv(int64_t a, int64_t b)
{
    return b ? a / b : 0;
}
}

namespace {

DWORD g_startMs;
bool g_on;
LARGE_INTEGER g_last;

int SavedNumber(HKEY key, const char* name, int otherwise)
{
    BYTE data[64] = {};
    DWORD type = 0, size = sizeof data - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) return otherwise;
    if (type == REG_DWORD && size == 4) {
        DWORD v;
        memcpy(&v, data, 4);
        return static_cast<int>(v);
    }
    if (type != REG_SZ) return otherwise;
    return atoi(reinterpret_cast<const char*>(data));
}

void SavedText(HKEY key, const char* name, char* out, DWORD size)
{
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) != ERROR_SUCCESS || type != REG_SZ)
        out[0] = '\0';
}

int64_t ReadWhole(int64_t* at)
{
    return __sync_val_compare_and_swap(at, int64_t{0}, int64_t{0});
}

DWORD WINAPI StartLater(LPVOID)
{
    if (g_startMs) Sleep(g_startMs);
    QueryPerformanceCounter(&g_last);
    LimiterRun();
    Record("limiter_running running=%u", lim_running);
    return 0;
}

}  // namespace

void StartLimiter()
{
    const char* ms = Option("--hacks-limiter");
    if (!ms) return;
    g_startMs = strtoul(ms, nullptr, 10);
    int cap = 60, comp = 30;
    char method[32] = "Sleep";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, outside::kFrameLimiterKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        cap = SavedNumber(key, outside::kTargetFrameRateValue, cap);
        comp = SavedNumber(key, outside::kCompensationLimitValue, comp);
        char saved[32] = {};
        SavedText(key, "Method", saved, sizeof saved - 1);
        if (saved[0]) strcpy(method, saved);
        RegCloseKey(key);
    }
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    lim_freq = f.QuadPart;
    LimiterSetCap(cap);
    lim_period = cap > 0 ? f.QuadPart / cap : 0;
    const bool both = !strcmp(method, "Both");
    LimiterSetMethod(both || !strcmp(method, "Sleep"), both || !strcmp(method, "Busy Wait"));
    // The launcher's settings object: the compensation at +0x188.
    static int32_t settings[0x190 / 4];
    settings[0x188 / 4] = comp;
    LimiterSetCompensation(settings);
    Record("limiter cap=%d comp_ms=%d sleep=%u busy_wait=%u freq=%lld tick=%lld period=%lld", lim_cap, lim_comp, lim_sleep,
           lim_busy, lim_freq, lim_tick, lim_period);
    g_on = true;
    if (g_startMs == 0) StartLater(nullptr);
    else if (HANDLE t = CreateThread(nullptr, 0, StartLater, nullptr, 0, nullptr)) CloseHandle(t);
}

void LimiterFrame(int frame)
{
    if (!g_on || !*static_cast<volatile uint8_t*>(&lim_running)) return;
    const int64_t period = LimiterReadPeriod();
    const int64_t tick = ReadWhole(&lim_tick);
    const int comp = *static_cast<volatile int32_t*>(&lim_comp);
    Record("limiter_frame frame=%d comp_ms=%d tick=%lld period=%lld freq=%lld", frame, comp, tick, period, lim_freq);
    if (!lim_sleep && !lim_busy) return;
    // Until the period less the compensation has passed since the last frame's end.
    const int64_t until = g_last.QuadPart + period + tick;
    LARGE_INTEGER now;
    for (QueryPerformanceCounter(&now); now.QuadPart < until; QueryPerformanceCounter(&now)) {
        if (lim_sleep) Sleep(1);
    }
    g_last = now;
}
