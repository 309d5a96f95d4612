// Host code that waits, moves memory and maps views through its import slots (the calls at
// 0x5F1880.. in image.S, each through a slot of standin_block_calls), for the blocking-call
// probe's and the prefetch's scenarios:
//   --host-waits MS   a Sleep(MS), a wait on an event another thread sets after MS ms and a
//                     ReadFile of a pipe another thread writes after MS ms: on the main thread
//                     once before the first frame and at frames 10 and 20, and on a loader thread
//                     at frame 15 ("host_wait api=A site=S thread=main|loader phase=before|after
//                     frame=N us=U", U the call's time as host code saw it)
//   --host-waits-unseen MS  the same waits before the first frame and on the loader thread at
//                     frame 15, none on the main thread after the first frame
//   --host-loader-detached  the main thread does not wait for a loader thread while the frames
//                     play (not even a zero wait, which Wine's server may hold up for
//                     milliseconds): it waits for them after the last frame
//   --host-commits F  at frames F and F+10 on the main thread and at F+5 on a loader thread: a
//                     commit of 64 KB decommitted by half and released with size 0, and a
//                     reservation of 1 MB whose upper half is committed, released with size 0
//                     ("host_va kind=commit|decommit|release site=S thread=T frame=N bytes=B",
//                     B what the call commits or gives back)
//   --host-views F    at frame F a loader thread maps views of a 262,144-byte mapping with byte
//                     counts 262,144, 262,143 and 0 ("host_view bytes=B region=R thread=loader
//                     frame=N site=S", R the view's first run of pages)
// S is the call's return address as Quorbell.exe+offset.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host.h"

extern "C" {
// The slots: Sleep, WaitForSingleObject, ReadFile, VirtualAlloc, VirtualFree, MapViewOfFile.
extern void* standin_block_calls[6];
void __cdecl host_BlockSleep(DWORD ms);
DWORD __cdecl host_BlockWait(HANDLE handle, DWORD ms);
BOOL __cdecl host_BlockRead(HANDLE file, void* buffer, DWORD bytes, DWORD* read, OVERLAPPED* overlapped);
void* __cdecl host_BlockAlloc(void* address, SIZE_T bytes, DWORD type, DWORD protect);
BOOL __cdecl host_BlockFree(void* address, SIZE_T bytes, DWORD type);
void* __cdecl host_BlockMapView(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
extern uint8_t host_BlockSleep_return[], host_BlockWait_return[], host_BlockRead_return[];
extern uint8_t host_BlockAlloc_return[], host_BlockFree_return[], host_BlockMapView_return[];
}

namespace {

constexpr uint32_t kImageBase = 0x400000;
constexpr int kMainWaitFrames[] = {10, 20};
constexpr int kLoaderWaitFrame = 15;
constexpr SIZE_T kViewBytes = 262144;

unsigned g_waitMs = 0;
bool g_waitsUnseen = false;  // no waits on the main thread after the first frame
bool g_loaderDetached = false;
std::vector<HANDLE> g_loaders;  // detached loader threads, joined after the last frame
int g_commitFrame = 0;
int g_viewFrame = 0;

uint32_t Offset(const uint8_t* label)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(label)) - kImageBase;
}

const char* ThreadName(bool loader)
{
    return loader ? "loader" : "main";
}

// The host's own counter may be the DLL's (its timer fixes take the import slots): the call's
// time comes from ntdll's counter, which nothing of ours replaces, in whole numbers (Direct3D
// holds the FPU at single precision).
using NtCounterFn = LONG(WINAPI*)(LARGE_INTEGER* counter, LARGE_INTEGER* frequency);

struct Ticks {
    int64_t at, frequency;
};

Ticks Now()
{
    static const auto counter = reinterpret_cast<NtCounterFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryPerformanceCounter")));
    LARGE_INTEGER now{}, frequency{};
    if (!counter || counter(&now, &frequency) != 0 || frequency.QuadPart == 0) return {0, 1};
    return {now.QuadPart, frequency.QuadPart};
}

unsigned long Elapsed(const Ticks& since)
{
    return static_cast<unsigned long>((Now().at - since.at) * 1000000 / since.frequency);
}

// What lets the wait or the read go after the milliseconds: set off a thread of the stand-in's own.
struct Release {
    unsigned ms;
    HANDLE event;  // set, or
    HANDLE pipe;   // written one byte
};

DWORD WINAPI ReleaseLater(LPVOID p)
{
    const Release* r = static_cast<const Release*>(p);
    Sleep(r->ms);
    if (r->event) SetEvent(r->event);
    if (r->pipe) {
        const char byte = 'x';
        DWORD written = 0;
        WriteFile(r->pipe, &byte, 1, &written, nullptr);
    }
    return 0;
}

HANDLE ReleaseAfter(Release* r)
{
    return CreateThread(nullptr, 0, ReleaseLater, r, 0, nullptr);
}

void Join(HANDLE thread)
{
    if (!thread) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void Waits(bool loader, const char* phase, int frame)
{
    Ticks t = Now();
    host_BlockSleep(g_waitMs);
    Record("host_wait api=Sleep site=Quorbell.exe+%X thread=%s phase=%s frame=%d us=%lu", Offset(host_BlockSleep_return),
           ThreadName(loader), phase, frame, Elapsed(t));

    Release onEvent{g_waitMs, CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr};
    HANDLE setter = ReleaseAfter(&onEvent);
    t = Now();
    const DWORD waited = host_BlockWait(onEvent.event, INFINITE);
    const unsigned long eventUs = Elapsed(t);
    Join(setter);
    CloseHandle(onEvent.event);
    Record("host_wait api=WaitForSingleObject site=Quorbell.exe+%X thread=%s phase=%s frame=%d us=%lu result=%lu",
           Offset(host_BlockWait_return), ThreadName(loader), phase, frame, eventUs, waited);

    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return;
    Release onPipe{g_waitMs, nullptr, writeEnd};
    HANDLE writer = ReleaseAfter(&onPipe);
    char byte = 0;
    DWORD read = 0;
    t = Now();
    const BOOL ok = host_BlockRead(readEnd, &byte, 1, &read, nullptr);
    const unsigned long readUs = Elapsed(t);
    Join(writer);
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    Record("host_wait api=ReadFile site=Quorbell.exe+%X thread=%s phase=%s frame=%d us=%lu read=%lu",
           Offset(host_BlockRead_return), ThreadName(loader), phase, frame, readUs, ok ? read : 0);
}

void RecordVa(const char* kind, const uint8_t* site, bool loader, int frame, SIZE_T bytes)
{
    Record("host_va kind=%s site=Quorbell.exe+%X thread=%s frame=%d bytes=%lu", kind, Offset(site), ThreadName(loader),
           frame, static_cast<unsigned long>(bytes));
}

void Commits(bool loader, int frame)
{
    constexpr SIZE_T kSmall = 64 * 1024, kReserve = 1024 * 1024;
    if (void* p = host_BlockAlloc(nullptr, kSmall, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
        RecordVa("commit", host_BlockAlloc_return, loader, frame, kSmall);
        if (host_BlockFree(static_cast<uint8_t*>(p) + kSmall / 2, kSmall / 2, MEM_DECOMMIT))
            RecordVa("decommit", host_BlockFree_return, loader, frame, kSmall / 2);
        if (host_BlockFree(p, 0, MEM_RELEASE)) RecordVa("release", host_BlockFree_return, loader, frame, kSmall);
    }
    // Reserved whole, committed in its upper half: the release gives back the whole reservation.
    if (void* r = VirtualAlloc(nullptr, kReserve, MEM_RESERVE, PAGE_NOACCESS)) {
        if (host_BlockAlloc(static_cast<uint8_t*>(r) + kReserve / 2, kReserve / 2, MEM_COMMIT, PAGE_READWRITE))
            RecordVa("commit", host_BlockAlloc_return, loader, frame, kReserve / 2);
        if (host_BlockFree(r, 0, MEM_RELEASE)) RecordVa("release", host_BlockFree_return, loader, frame, kReserve);
    }
}

void Views(int frame)
{
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kViewBytes, nullptr);
    if (!mapping) return;
    for (const SIZE_T bytes : {kViewBytes, kViewBytes - 1, SIZE_T{0}}) {
        void* view = host_BlockMapView(mapping, FILE_MAP_READ, 0, 0, bytes);
        if (!view) continue;
        MEMORY_BASIC_INFORMATION info{};
        VirtualQuery(view, &info, sizeof info);
        Record("host_view bytes=%lu region=%lu thread=loader frame=%d site=Quorbell.exe+%X",
               static_cast<unsigned long>(bytes), static_cast<unsigned long>(info.RegionSize), frame,
               Offset(host_BlockMapView_return));
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
}

DWORD WINAPI Loader(LPVOID frame)
{
    const int f = static_cast<int>(reinterpret_cast<intptr_t>(frame));
    if (g_waitMs && f == kLoaderWaitFrame) Waits(true, "after", f);
    if (g_commitFrame && f == g_commitFrame + 5) Commits(true, f);
    if (g_viewFrame && f == g_viewFrame) Views(f);
    return 0;
}

void FillSlots()
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const char* const names[] = {"Sleep", "WaitForSingleObject", "ReadFile", "VirtualAlloc", "VirtualFree",
                                 "MapViewOfFile"};
    for (int i = 0; i < 6; ++i) standin_block_calls[i] = reinterpret_cast<void*>(GetProcAddress(kernel, names[i]));
}

}  // namespace

void BlockingOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--host-waits") && i + 1 < argc) g_waitMs = static_cast<unsigned>(atoi(argv[++i]));
        else if (!strcmp(argv[i], "--host-waits-unseen") && i + 1 < argc) {
            g_waitMs = static_cast<unsigned>(atoi(argv[++i]));
            g_waitsUnseen = true;
        } else if (!strcmp(argv[i], "--host-loader-detached")) g_loaderDetached = true;
        else if (!strcmp(argv[i], "--host-commits") && i + 1 < argc) g_commitFrame = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--host-views") && i + 1 < argc) g_viewFrame = atoi(argv[++i]);
    }
    FillSlots();
}

void BlockingBeforeFrames()
{
    if (g_waitMs) Waits(false, "before", 0);
}

void BlockingBeforeFrame(int frame)
{
    for (const int f : kMainWaitFrames)
        if (g_waitMs && !g_waitsUnseen && frame == f) Waits(false, "after", frame);
    if (g_commitFrame && (frame == g_commitFrame || frame == g_commitFrame + 10)) Commits(false, frame);
    const bool loader = (g_waitMs && frame == kLoaderWaitFrame) || (g_commitFrame && frame == g_commitFrame + 5) ||
                        (g_viewFrame && frame == g_viewFrame);
    if (!loader) return;
    // Each thread its own start: a detached one may still be reading its own.
    static HostThreadStart starts[8];
    static size_t started;
    HostThreadStart& start = starts[started++ % 8];
    start = {Loader, reinterpret_cast<LPVOID>(static_cast<intptr_t>(frame))};
    HANDLE thread = CreateHostThread(&start, nullptr);
    if (g_loaderDetached && thread) g_loaders.push_back(thread);
    else Join(thread);
}

void BlockingEnd()
{
    for (HANDLE thread : g_loaders) Join(thread);
    g_loaders.clear();
}
