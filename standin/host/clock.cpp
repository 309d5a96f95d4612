// The host's frame clock when it paces itself (--paced): each frame is due at a steady rate,
// and the host measures the time since the last frame in whole milliseconds, as the game's
// own timer does, carrying the fractions over.
//
// With --virtual-clock the frames are due on a clock of the stand-in's own instead: the
// performance counter that the video library's code and the stand-in's read (their import
// slots of it), and the video library's tick counts, stand still within a frame, but for one
// count a read on the main thread so that the counter never goes back or repeats there, and
// move to the next frame's due time when the frame starts; without --paced, on by the frame's
// own length. A session is then played as a machine that keeps every frame to its pace would
// play it, however loaded this one is, and as fast as it can. After the last frame the clock
// stands still: a session that waits on the DLL's tick count past its frames cannot use it.
#include <windows.h>

#include <cstring>

#include "host.h"

namespace {

volatile LONGLONG g_virtualNow;
DWORD g_virtualThread;
bool g_virtual;
// The counter where the clock started, its frequency, and the tick count it started at: the
// DLL's tick counts are the virtual counter in milliseconds from there.
LONGLONG g_virtualStart;
LONGLONG g_virtualFrequency;
ULONGLONG g_virtualTickStart;
// Unpaced frames: where the frames' own lengths have taken the clock.
LONGLONG g_virtualDue;

ULONGLONG VirtualTicks()
{
    const LONGLONG now = InterlockedCompareExchange64(&g_virtualNow, 0, 0);
    return g_virtualTickStart + static_cast<ULONGLONG>((now - g_virtualStart) * 1000 / g_virtualFrequency);
}

DWORD WINAPI VirtualGetTickCount()
{
    return static_cast<DWORD>(VirtualTicks());
}

ULONGLONG WINAPI VirtualGetTickCount64()
{
    return VirtualTicks();
}

BOOL WINAPI VirtualQueryPerformanceCounter(LARGE_INTEGER* out)
{
    if (!out) return FALSE;
    out->QuadPart = GetCurrentThreadId() == g_virtualThread ? InterlockedIncrement64(&g_virtualNow)
                                                            : InterlockedCompareExchange64(&g_virtualNow, 0, 0);
    return TRUE;
}

}  // namespace

bool PointImport(void* module, const char* library, const char* function, const void* replacement)
{
    auto* base = static_cast<unsigned char*>(module);
    if (!base) return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return false;
    bool pointed = false;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), library) != 0 || !d->OriginalFirstThunk) continue;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
            slots->u1.Function = reinterpret_cast<DWORD_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            pointed = true;
        }
    }
    return pointed;
}

bool UseVirtualClock(void* videoLibrary)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    g_virtualStart = g_virtualDue = now.QuadPart;
    g_virtualFrequency = frequency.QuadPart;
    g_virtualTickStart = GetTickCount64();
    InterlockedExchange64(&g_virtualNow, now.QuadPart);
    g_virtualThread = GetCurrentThreadId();
    HMODULE own = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&UseVirtualClock), &own);
    const void* counter = reinterpret_cast<const void*>(&VirtualQueryPerformanceCounter);
    const bool library = PointImport(videoLibrary, "kernel32.dll", "QueryPerformanceCounter", counter);
    const bool self = PointImport(own, "kernel32.dll", "QueryPerformanceCounter", counter);
    // The DLL's tick counts too (its timers of seconds: the pedestrians' rotation, the update
    // check's holds); the stand-in's own stay the system's, for its waits and deadlines.
    PointImport(videoLibrary, "kernel32.dll", "GetTickCount", reinterpret_cast<const void*>(&VirtualGetTickCount));
    PointImport(videoLibrary, "kernel32.dll", "GetTickCount64", reinterpret_cast<const void*>(&VirtualGetTickCount64));
    g_virtual = library && self;
    return g_virtual;
}

void AdvanceVirtualClock(unsigned ms)
{
    if (!g_virtual) return;
    g_virtualDue += static_cast<LONGLONG>(ms) * g_virtualFrequency / 1000;
    // Never back, as in PacedFrameMs.
    if (g_virtualDue > InterlockedCompareExchange64(&g_virtualNow, 0, 0)) InterlockedExchange64(&g_virtualNow, g_virtualDue);
}

bool HoldVirtualClock(double ms)
{
    if (!g_virtual) return false;
    // The reads made so far in the frame stay counted: the clock moves on from where they left it.
    const LONGLONG by = static_cast<LONGLONG>(ms * static_cast<double>(g_virtualFrequency) / 1000.0 + 0.5);
    g_virtualDue += by;
    InterlockedExchangeAdd64(&g_virtualNow, by);
    return true;
}

unsigned PacedFrameMs(double fps, int frame)
{
    static LARGE_INTEGER frequency, start;
    static unsigned long long lastMs;
    if (frame == 0) {
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        lastMs = 0;
    }
    const double due = static_cast<double>(start.QuadPart) + frame * static_cast<double>(frequency.QuadPart) / fps;
    LARGE_INTEGER now;
    if (g_virtual) {
        // Never back: a frame whose reads took the clock past its due time starts where they left it.
        const LONGLONG at = static_cast<LONGLONG>(due);
        now.QuadPart = InterlockedCompareExchange64(&g_virtualNow, 0, 0);
        if (at > now.QuadPart) {
            InterlockedExchange64(&g_virtualNow, at);
            now.QuadPart = at;
        }
    }
    for (; !g_virtual;) {
        QueryPerformanceCounter(&now);
        const double leftMs = (due - static_cast<double>(now.QuadPart)) * 1000.0 / static_cast<double>(frequency.QuadPart);
        if (leftMs <= 0) break;
        // Sleep wakes late by up to a millisecond or so; the last stretch is waited out.
        if (leftMs > 2.0) Sleep(1);
    }
    const unsigned long long nowMs =
        static_cast<unsigned long long>((now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
    const unsigned ms = static_cast<unsigned>(nowMs - lastMs);
    lastMs = nowMs;
    return ms;
}

double NowMs()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}
