#include "core/exit_hold.h"

#include <windows.h>

#include <atomic>

namespace {

using LockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

std::atomic<LockLoaderLockFn> g_lock{nullptr};
std::atomic<UnlockLoaderLockFn> g_unlock{nullptr};

// Looked up by whichever thread comes first, with no lock of the C++ runtime's: one thread may
// be ended inside the look-up by the exit while another holds the loader lock and asks again.
// Every thread stores the same two values.
bool Resolve()
{
    if (g_lock && g_unlock) return true;
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return false;
    auto lock = reinterpret_cast<LockLoaderLockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    auto unlock =
        reinterpret_cast<UnlockLoaderLockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    if (!lock || !unlock) return false;
    g_unlock = unlock;
    g_lock = lock;
    return true;
}

}  // namespace

ExitHold::ExitHold()
{
    if (!Resolve()) return;
    ULONG disposition = 0;
    ULONG_PTR cookie = 0;
    // Flags 0: wait for the lock, and report a failure instead of raising it.
    if (g_lock(0, &disposition, &cookie) >= 0) {
        cookie_ = cookie;
        held_ = true;
    }
}

ExitHold::~ExitHold()
{
    if (held_) g_unlock(0, cookie_);
}
