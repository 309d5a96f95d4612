#include "core/exit_hold.h"

#include <windows.h>

namespace {

using LockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

struct LoaderLock {
    LockLoaderLockFn lock;
    UnlockLoaderLockFn unlock;
};

LoaderLock Resolve()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    LoaderLock found{};
    if (!ntdll) return found;
    found.lock = reinterpret_cast<LockLoaderLockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    found.unlock =
        reinterpret_cast<UnlockLoaderLockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    if (!found.lock || !found.unlock) found = {};
    return found;
}

const LoaderLock& Functions()
{
    // Resolved on first use by whichever thread comes first; both answers are the same.
    static const LoaderLock functions = Resolve();
    return functions;
}

}  // namespace

ExitHold::ExitHold()
{
    const LoaderLock& f = Functions();
    if (!f.lock) return;
    ULONG disposition = 0;
    ULONG_PTR cookie = 0;
    // Flags 0: wait for the lock, and report a failure instead of raising it.
    if (f.lock(0, &disposition, &cookie) >= 0) {
        cookie_ = cookie;
        held_ = true;
    }
}

ExitHold::~ExitHold()
{
    if (held_) Functions().unlock(0, cookie_);
}
