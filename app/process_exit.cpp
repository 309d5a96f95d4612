#include "app/process_exit.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/host_exit.h"
#include "core/log.h"

namespace {

using ExitProcessFn = void(WINAPI*)(UINT code);
using LockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);

// ExitWaitState: set at attach, read by whichever thread ends the process.
struct ExitWaitState {
    ExitProcessFn realExit;
    LockLoaderLockFn lockLoader;  // null on Windows: nothing there to settle
    HANDLE initThread;
    DWORD initThreadId;
    volatile LONG initWorking;
    // The init thread's install steps begun so far, and the name of the one under way.
    volatile LONG initSteps;
    const char* volatile initStep;
};
ExitWaitState g_exit;

// The init thread's remaining work after the host's start-up call, once the exit has begun, is
// a few hundred ms on an idle machine and seconds on one loaded far beyond its cores (the outside
// launcher's code checks wait 400 ms each; the Direct3D set-up stops at its next step). The exit
// waits as long as the installs go on, one step after another: a step that has not ended after
// kInitStallMs is stuck, and the exit goes on without it. kInitWaitCapMs bounds the whole wait.
constexpr DWORD kInitStallMs = 10000;
constexpr DWORD kInitWaitCapMs = 60000;
constexpr DWORD kInitPollMs = 50;
// A thread past its loader detach has a few system calls left. The exit goes on once no thread
// of the process has ended for this long, which on a machine loaded far beyond its cores is
// still many times what such a thread needs to be given the processor. No clock bounds the
// whole wait: with the loader lock held no thread can start or begin its end, so only those
// already past their detach can end, each once, and the wait ends after the last of them.
constexpr DWORD kQuietMs = 100;
constexpr DWORD kMaxThreads = 512;

// The host image's import-table slot that holds `target`, or 0. Through the guard: the host's
// headers are the host's memory.
uintptr_t FindImportSlot(uintptr_t base, uintptr_t target)
{
    uint32_t lfanew = 0, importRva = 0;
    if (!TryReadDword(base + 0x3C, &lfanew)) return 0;
    // PE32: the signature, the file header (20 bytes), then the optional header's data
    // directories from its offset 96; the import directory is the second.
    if (!TryReadDword(base + lfanew + 4 + 20 + 96 + 8, &importRva) || !importRva) return 0;
    for (uintptr_t d = base + importRva;; d += 20) {
        uint32_t name = 0, firstThunk = 0;
        if (!TryReadDword(d + 12, &name) || !name || !TryReadDword(d + 16, &firstThunk)) return 0;
        for (uintptr_t slot = base + firstThunk;; slot += 4) {
            uint32_t value = 0;
            if (!TryReadDword(slot, &value) || !value) break;
            if (value == target) return slot;
        }
    }
}

bool OnWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Waits at most `ms` for one of the threads to end; its index, or -1.
int WaitForAnyEnd(const HANDLE* handles, DWORD n, DWORD ms)
{
    if (n <= MAXIMUM_WAIT_OBJECTS) {
        const DWORD r = WaitForMultipleObjects(n, handles, FALSE, ms);
        return r < WAIT_OBJECT_0 + n ? static_cast<int>(r - WAIT_OBJECT_0) : -1;
    }
    // More than one wait can take: each group is looked at in turn.
    const DWORD start = GetTickCount();
    for (;;) {
        for (DWORD first = 0; first < n; first += MAXIMUM_WAIT_OBJECTS) {
            const DWORD count = n - first < MAXIMUM_WAIT_OBJECTS ? n - first : MAXIMUM_WAIT_OBJECTS;
            const DWORD r = WaitForMultipleObjects(count, handles + first, FALSE, 0);
            if (r < WAIT_OBJECT_0 + count) return static_cast<int>(first + r - WAIT_OBJECT_0);
        }
        if (GetTickCount() - start >= ms) return -1;
        Sleep(1);
    }
}

// Under the loader lock: until no thread of the process has ended for kQuietMs. Every thread
// ending now is one that had passed its loader detach before the lock was taken.
bool SettleEndingThreads()
{
    const DWORD self = GetCurrentThreadId(), pid = GetCurrentProcessId();
    const DWORD start = GetTickCount();
    // A thread seen to end is not waited for again, should a snapshot still list it.
    DWORD ended[kMaxThreads];
    DWORD endedCount = 0;
    for (;;) {
        HANDLE handles[kMaxThreads];
        DWORD ids[kMaxThreads];
        DWORD n = 0;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return false;
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more && n < kMaxThreads; more = Thread32Next(snapshot, &entry)) {
            const DWORD id = entry.th32ThreadID;
            bool seen = false;
            for (DWORD i = 0; i < endedCount && !seen; ++i) seen = ended[i] == id;
            if (entry.th32OwnerProcessID == pid && id != self && !seen)
                if (HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id)) ids[n] = id, handles[n++] = h;
            entry.dwSize = sizeof entry;
        }
        CloseHandle(snapshot);
        // The quiet time is counted from the snapshot: a machine that held this thread for long
        // between two ends must not count that as quiet it never looked at.
        const int which = n ? WaitForAnyEnd(handles, n, kQuietMs) : -1;
        for (DWORD i = 0; i < n; ++i) CloseHandle(handles[i]);
        if (which < 0) return true;
        if (endedCount == kMaxThreads) {
            // More ends than one process's threads: something this wait does not understand.
            Log("[exit] threads were still ending %lu ms into the exit; the exit goes on.", GetTickCount() - start);
            return false;
        }
        ended[endedCount++] = ids[which];
    }
}

// Until the init thread has ended, as long as its steps go on (see kInitStallMs).
void AwaitInitThread()
{
    const DWORD start = GetTickCount();
    DWORD lastStep = start;
    LONG steps = InterlockedCompareExchange(&g_exit.initSteps, 0, 0);
    while (WaitForSingleObject(g_exit.initThread, kInitPollMs) == WAIT_TIMEOUT) {
        const DWORD now = GetTickCount();
        const LONG seen = InterlockedCompareExchange(&g_exit.initSteps, 0, 0);
        if (seen != steps) steps = seen, lastStep = now;
        if (now - lastStep < kInitStallMs && now - start < kInitWaitCapMs) continue;
        Log("[exit] the init thread was still at work %lu ms into the exit; the exit goes on.", now - start);
        const char* step = g_exit.initStep;
        if (step)
            Log("[exit] it was at %s for %lu ms: that install and those after it are left out, and so are their "
                "exit reports.",
                step, now - lastStep);
        return;
    }
}

void WINAPI ExitProcessDetour(UINT code)
{
    SettleBeforeExit();
    g_exit.realExit(code);
}

}  // namespace

bool ArmProcessExit()
{
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    auto real = reinterpret_cast<ExitProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "ExitProcess")));
    if (!real) return false;
    const uintptr_t slot =
        FindImportSlot(reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)), reinterpret_cast<uintptr_t>(real));
    if (!slot) return false;
    g_exit.realExit = real;
    if (OnWine())
        g_exit.lockLoader = reinterpret_cast<LockLoaderLockFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrLockLoaderLock")));
    return PatchImportSlot(slot, reinterpret_cast<const void*>(&ExitProcessDetour));
}

void SetInitThread(HANDLE thread)
{
    g_exit.initThreadId = thread ? GetThreadId(thread) : 0;
    g_exit.initThread = thread;
}

void SetInitThreadWorking(bool working)
{
    InterlockedExchange(&g_exit.initWorking, working ? 1 : 0);
}

bool ResumeInitThreadWork()
{
    InterlockedExchange(&g_exit.initWorking, 1);
    if (!IsHostExiting()) return true;
    InterlockedExchange(&g_exit.initWorking, 0);
    return false;
}

void NoteInitStep(const char* name)
{
    g_exit.initStep = name;
    InterlockedIncrement(&g_exit.initSteps);
}

bool SettleBeforeExit()
{
    // What only a session going on would use is left out from here, so that the init thread's
    // wait below is for the step under way and the installs that describe the session.
    NoteHostExiting();
    // The init thread first, and without the loader lock: its installs ask the loader.
    if (g_exit.initThread && GetCurrentThreadId() != g_exit.initThreadId &&
        InterlockedCompareExchange(&g_exit.initWorking, 0, 0))
        AwaitInitThread();
    if (!g_exit.lockLoader) return true;
    // Held for good: ExitProcess takes it again at once, and nothing after this lets it go.
    ULONG_PTR cookie = 0;
    if (g_exit.lockLoader(0, nullptr, &cookie) < 0) return false;
    return SettleEndingThreads();
}
