// What the stall watchdog watches: the main thread hanging in the game's own code or below it,
// the streaming loader held busy with a sound file at its queue's head, the sound system's
// memory and loading state, and the message boxes the game puts up. Options:
//   --stall F:MS[:SIGNAL]  before frame F the main thread sleeps MS ms inside a host function
//                       (0x5F1840) called from host code (0x5F1800), both in .text (repeatable);
//                       with SIGNAL (as --wait reads it) it sleeps on in that call until the
//                       signal is seen (at most --wait-deadline-ms), so that a watcher that a
//                       loaded machine runs late still finds the stall, and finds it whole
//   --stall-below F:MS[:SIGNAL]  the same in the stand-in's own code: no game code on its stack
//   --loader-stuck F    before frame F the LoadingManager (the stand-in's own when the game has
//                       none) is loading a sound file at its queue's head; the main thread waits
//                       until veltra.log holds "LOAD NOT FINISHING" (at most --wait-deadline-ms),
//                       then the loader goes idle
//   --sndmem F:FREE:ALLOCS  from frame F the sound memory answers FREE bytes free and ALLOCS
//                       allocations (4 MB in all, 1 MB free and 20 allocations before; repeatable)
//   --message-box F:CAPTION:TEXT[:MS]  before frame F the main thread shows a real MessageBoxA;
//                       a thread of the stand-in closes it once veltra.log holds its caption's
//                       DIALOG line (at most --wait-deadline-ms), MS ms after that (repeatable)
//   --game-unreadable F before frame F the Game's pointer (0x6C8FC8) leads to reserved memory
//                       that cannot be read (the frames go on; the count is out of reach)
//   --exit-after-box    after the first box the process ends through the host's ExitProcess
//                       slot with code 3, without an exception, as the C runtime's fatal paths do
// With --loader-stuck or --sndmem the sound system (0x65CA54) answers its methods: slot 3 its sound
// memory, whose slot 7 gives its size and slot 8 its free bytes, allocations and largest block.
// After the last frame the Game's pointer is cleared, as the game's end destroys it (its count
// stops with the frames: no stall). Record lines: "game_destroyed", "game_unreadable", "stall"
// (frame, ms, measured, held: 1 when its signal came, 0 when it gave up, - with none; the host
// code return addresses on its stack as Quorbell.exe+offset, innermost first), "stall_below"
// (frame, ms, measured, held), "loader_busy" (the file, whether the line was seen, how long it
// waited), "sndmem" (frame, free, allocations), "message_box" (caption, whether its line was
// seen), "exit_after_box".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_StallCaller[], host_StallCaller_return[], host_StallSleeper_return[];
extern "C" void* standin_stall_calls[1];
extern "C" uint32_t host_LoadingManager, host_SoundSystem, host_SwapsPending, host_ActiveSwapRegion,
    host_ActiveSwapSlot, host_FirstDynaRegion;
extern "C" uint32_t host_ClipLoader[4];
extern "C" uint32_t host_GameInstance;
extern "C" uint32_t host_vt_DynaLoadRegion[];

namespace {

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

struct Stall {
    int frame;
    unsigned ms;
    bool below;
    std::string until;
};
struct Box {
    int frame;
    std::string caption, text;
    unsigned ms;
};
struct Options {
    std::vector<Stall> stalls;
    int loaderBusyAt = 0;
    struct SndMem {
        int frame;
        uint32_t freeBytes, allocations;
    };
    std::vector<SndMem> sndmem;
    std::vector<Box> boxes;
    bool exitAfterBox = false;
    int unreadableAt = 0;
} g_o;

// ---- the sound system's methods, this-call as the host's

uint32_t g_free = 0x100000, g_allocs = 20;
constexpr uint32_t kMemorySize = 0x400000;

struct Object {
    const void* const* vtable;
};
Object g_memory, g_clip, g_regionMemory;

uint32_t __attribute__((thiscall)) Nothing(Object*)
{
    return 0;
}
uint32_t __attribute__((thiscall)) SoundMemory(Object*)
{
    return Addr(&g_memory);
}
uint32_t __attribute__((thiscall)) MemorySize(Object*)
{
    return kMemorySize;
}
void __attribute__((thiscall)) MemoryFill(Object* self, uint32_t* freeBytes, uint32_t* allocations, uint32_t* largest, uint32_t)
{
    const bool region = self == &g_regionMemory;
    *freeBytes = region ? 0x8000 : g_free;
    *allocations = region ? 3 : g_allocs;
    *largest = region ? 0x4000 : g_free / 2;
}
uint32_t __attribute__((thiscall)) ClipState(Object*)
{
    return 0;
}

const void* const kSystemTable[] = {reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(Nothing),
                                    reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(SoundMemory)};
const void* const kMemoryTable[] = {
    reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(Nothing),
    reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(Nothing),
    reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(Nothing),
    reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(MemorySize),
    reinterpret_cast<const void*>(MemoryFill)};
const void* const kClipTable[] = {
    reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(Nothing),
    reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(Nothing),
    reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(Nothing), reinterpret_cast<const void*>(ClipState)};

void MakeSoundMethods()
{
    if (!host_SoundSystem) return;
    *reinterpret_cast<const void* const**>(host_SoundSystem) = kSystemTable;
    g_memory.vtable = kMemoryTable;
    g_regionMemory.vtable = kMemoryTable;
    g_clip.vtable = kClipTable;
}

// ---- the loading state of the sound: two dyna-load regions, the second one the active swap

struct Region {
    uint32_t vtable;
    uint8_t unused0[8];
    uint32_t next;      // +0x0C
    uint8_t unused1[8];
    uint32_t slots;     // +0x18
    uint32_t shared;    // +0x1C, 0: shared memory
    uint32_t memories;  // +0x20
    uint32_t objects;   // +0x24
    uint32_t pendings;  // +0x28
    uint32_t pending;   // +0x2C
};
static_assert(sizeof(Region) == 0x30);
Region g_regions[2];
uint32_t g_memories[2][2], g_objects[2][2], g_pendings[2][2];
uint32_t g_pendingObject[6] = {7, 1, 0, 2, 0, 1};
uint32_t g_clipWords[20];

void MakeSoundLoad()
{
    for (int r = 0; r < 2; ++r) {
        Region& g = g_regions[r];
        g.vtable = Addr(host_vt_DynaLoadRegion);
        g.next = r == 0 ? Addr(&g_regions[1]) : 0;
        g.slots = 2;
        g.shared = r == 0 ? 0 : 0x5000;
        g.memories = Addr(g_memories[r]);
        g.objects = Addr(g_objects[r]);
        g.pendings = Addr(g_pendings[r]);
    }
    // Region 0: its slot 1 waits with a pending object. Region 1: the active swap's slot 0, whose
    // old sounds are still held (allocations left, own memory).
    g_pendings[0][1] = Addr(g_pendingObject);
    g_regions[0].pending = 1;
    g_memories[1][0] = Addr(&g_regionMemory);
    host_FirstDynaRegion = Addr(&g_regions[0]);
    host_ActiveSwapRegion = Addr(&g_regions[1]);
    host_ActiveSwapSlot = 0;
    host_SwapsPending = 1;
    g_clipWords[0] = Addr(kClipTable);
    host_ClipLoader[0] = 0x50000001;             // the file source
    host_ClipLoader[1] = Addr(&g_clip);          // the clip
    host_ClipLoader[2] = 0x50000003;             // the buffer
    host_ClipLoader[3] = 3;                      // loading the clip
}

// ---- the loader held busy

constexpr int kQueueCapacity = 200, kQueueEntrySize = 148;
uint8_t g_ownLoading[0x73B0];
const char kBusyFile[] = "sound:art\\sound\\stall_streamed.rsd";

void HoldLoaderBusy(int frame)
{
    if (!host_LoadingManager) host_LoadingManager = Addr(g_ownLoading);
    uint8_t* m = reinterpret_cast<uint8_t*>(host_LoadingManager);
    auto* head = reinterpret_cast<int32_t*>(m + 0x73A4);
    auto* tail = reinterpret_cast<int32_t*>(m + 0x73A8);
    uint8_t* loading = m + 0x73AC;
    if (*head < 0 || *head >= kQueueCapacity) *head = 0;
    char* entry = reinterpret_cast<char*>(m + 4 + *head * kQueueEntrySize);
    memset(entry, 0, kQueueEntrySize);
    memcpy(entry, kBusyFile, sizeof kBusyFile);
    *tail = (*head + 1) % kQueueCapacity;
    *loading = 1;
    const DWORD start = GetTickCount();
    bool seen = false;
    while (!(seen = WaitSignalSeen("log:LOAD NOT FINISHING")) && GetTickCount() - start < WaitDeadlineMs()) Sleep(20);
    *loading = 0;
    *head = *tail;
    Record("loader_busy frame=%d file=%s seen=%d waited_ms=%lu", frame, kBusyFile, seen ? 1 : 0,
           static_cast<unsigned long>(GetTickCount() - start));
}

// The signal a held stall sleeps on for, and whether it came. A thread of its own watches for
// it, so that the main thread does nothing but sleep inside the stall's frames until then.
struct Hold {
    std::string until;
    volatile LONG over = 1;
    bool seen = false;
} g_hold;

DWORD WINAPI HoldWatcher(LPVOID)
{
    g_hold.seen = AwaitSignal(g_hold.until);
    InterlockedExchange(&g_hold.over, 1);
    return 0;
}

// A held stall's sleep, called as Sleep is (from the host's sleeper or the stand-in's). It goes
// on in short sleeps, not in a wait for an event: the system's wait leaves more of its own
// frames under the stall's than the watchdog's stack scan reads through, and a sample taken in
// it found none of the host's return addresses. A stall not held calls Sleep itself, from the
// host's code, so that a probe of blocking calls finds the host's call site.
void WINAPI StallWait(DWORD ms)
{
    Sleep(ms);
    while (!InterlockedCompareExchange(&g_hold.over, 0, 0)) Sleep(10);
}

// A sleep from the stand-in's own code with zeros above it: what the stack holds near its top
// is the system's and nothing of the game's.
__attribute__((noinline)) void SleepBelow(unsigned ms, bool held)
{
    volatile uint32_t clear[160];
    for (auto& c : clear) c = 0;
    if (held) StallWait(ms);
    else Sleep(ms);
    (void)clear[0];
}

// ---- message boxes

struct Closer {
    std::string caption;
    unsigned ms;
    bool seen;
};

BOOL CALLBACK CloseBox(HWND w, LPARAM context)
{
    auto* c = reinterpret_cast<Closer*>(context);
    char cls[16] = "", caption[200] = "";
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != GetCurrentProcessId() || !GetClassNameA(w, cls, sizeof cls) || strcmp(cls, "#32770") != 0) return TRUE;
    GetWindowTextA(w, caption, sizeof caption);
    if (c->caption == caption) PostMessageA(w, WM_COMMAND, IDOK, 0);
    return TRUE;
}

DWORD WINAPI CloserThread(LPVOID context)
{
    auto* c = static_cast<Closer*>(context);
    const std::string line = "log:caption='" + c->caption + "'";
    const DWORD start = GetTickCount();
    while (!(c->seen = WaitSignalSeen(line)) && GetTickCount() - start < WaitDeadlineMs()) Sleep(20);
    if (c->seen && c->ms) Sleep(c->ms);
    // Until the box is gone: it may not be up yet when the line is (it never is before).
    for (int i = 0; i < 500 && FindWindowA("#32770", c->caption.c_str()); ++i) {
        EnumWindows(CloseBox, reinterpret_cast<LPARAM>(c));
        Sleep(20);
    }
    return 0;
}

void ShowBox(int frame, const Box& b)
{
    Closer c{b.caption, b.ms, false};
    HANDLE closer = CreateThread(nullptr, 0, CloserThread, &c, 0, nullptr);
    MessageBoxA(nullptr, b.text.c_str(), b.caption.c_str(), MB_OK | MB_ICONERROR);
    if (closer) {
        WaitForSingleObject(closer, INFINITE);
        CloseHandle(closer);
    }
    Record("message_box frame=%d caption=%s seen=%d", frame, b.caption.c_str(), c.seen ? 1 : 0);
    if (g_o.exitAfterBox) {
        Record("exit_after_box code=3");
        HostExit(3);
    }
}

}  // namespace

void StallOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!strcmp(a, "--exit-after-box")) {
            g_o.exitAfterBox = true;
            continue;
        }
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!next) continue;
        Stall s{};
        if ((!strcmp(a, "--stall") || !strcmp(a, "--stall-below")) && sscanf(next, "%d:%u", &s.frame, &s.ms) == 2) {
            s.below = a[7] == '-';
            const char* frameEnd = strchr(next, ':');
            const char* msEnd = strchr(frameEnd + 1, ':');
            if (msEnd) s.until = msEnd + 1;
            g_o.stalls.push_back(s);
        } else if (!strcmp(a, "--game-unreadable")) {
            g_o.unreadableAt = atoi(next);
        } else if (!strcmp(a, "--loader-stuck")) {
            g_o.loaderBusyAt = atoi(next);
        } else if (!strcmp(a, "--sndmem")) {
            Options::SndMem m{};
            if (sscanf(next, "%d:%u:%u", &m.frame, &m.freeBytes, &m.allocations) == 3) g_o.sndmem.push_back(m);
        } else if (!strcmp(a, "--message-box")) {
            // F:CAPTION:TEXT[:MS]
            const std::string v = next;
            const size_t c1 = v.find(':'), c2 = c1 == std::string::npos ? c1 : v.find(':', c1 + 1);
            if (c2 == std::string::npos) continue;
            Box b{atoi(v.c_str()), v.substr(c1 + 1, c2 - c1 - 1), v.substr(c2 + 1), 0};
            const size_t c3 = b.text.rfind(':');
            if (c3 != std::string::npos && b.text.find_first_not_of("0123456789", c3 + 1) == std::string::npos &&
                c3 + 1 < b.text.size()) {
                b.ms = static_cast<unsigned>(atoi(b.text.c_str() + c3 + 1));
                b.text.resize(c3);
            }
            g_o.boxes.push_back(b);
        }
    }
}

void StallEnd()
{
    // The game's end destroys its Game object: its frame count stops with the frames.
    if (!host_GameInstance) return;
    host_GameInstance = 0;
    Record("game_destroyed");
}

void StallPrepareHost()
{
    standin_stall_calls[0] = reinterpret_cast<void*>(Sleep);
}

void StallBeforeFrame(int frame)
{
    const bool sound = g_o.loaderBusyAt > 0 || !g_o.sndmem.empty();
    if (frame == 1 && sound) {
        MakeSoundMethods();
        MakeSoundLoad();
    }
    for (const Options::SndMem& m : g_o.sndmem) {
        if (m.frame != frame) continue;
        g_free = m.freeBytes;
        g_allocs = m.allocations;
        Record("sndmem frame=%d free=%u allocations=%u", frame, g_free, g_allocs);
    }
    for (const Stall& s : g_o.stalls) {
        if (s.frame != frame) continue;
        HANDLE watcher = nullptr;
        if (!s.until.empty()) {
            g_hold.until = s.until;
            g_hold.seen = false;
            InterlockedExchange(&g_hold.over, 0);
            watcher = CreateThread(nullptr, 0, HoldWatcher, nullptr, 0, nullptr);
            if (!watcher) InterlockedExchange(&g_hold.over, 1);
        }
        standin_stall_calls[0] = reinterpret_cast<void*>(s.until.empty() ? Sleep : StallWait);
        const DWORD start = GetTickCount();
        if (s.below) SleepBelow(s.ms, !s.until.empty());
        else reinterpret_cast<void(__cdecl*)(uint32_t)>(host_StallCaller)(s.ms);
        const unsigned long measured = GetTickCount() - start;
        // held: 1 when the signal came, 0 when the stall gave up on it, - with none asked
        const char* held = s.until.empty() ? "-" : g_hold.seen ? "1" : "0";
        if (watcher) {
            WaitForSingleObject(watcher, INFINITE);
            CloseHandle(watcher);
        }
        if (s.below) {
            Record("stall_below frame=%d ms=%u measured=%lu held=%s", frame, s.ms, measured, held);
        } else {
            Record("stall frame=%d ms=%u measured=%lu held=%s returns=Quorbell.exe+%X,Quorbell.exe+%X", frame, s.ms,
                   measured, held, Addr(host_StallSleeper_return) - 0x400000u, Addr(host_StallCaller_return) - 0x400000u);
        }
    }
    if (g_o.loaderBusyAt == frame) HoldLoaderBusy(frame);
    if (g_o.unreadableAt == frame) {
        void* reserved = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
        host_GameInstance = Addr(reserved);
        Record("game_unreadable frame=%d at=%08X", frame, host_GameInstance);
    }
    for (const Box& b : g_o.boxes)
        if (b.frame == frame) ShowBox(frame, b);
}
