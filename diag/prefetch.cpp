// The mapped-file prefetch and the working-set floor. The floor is applied once and never undone;
// the MapViewOfFile hook stays for the life of the process and runs on whichever thread maps a
// view (the host's loader threads among them): its counters are interlocked.
#include "diag/prefetch.h"

#include <windows.h>

#include "core/log.h"
#include "core/settings.h"
#include "diag/block_probe.h"
#include "diag/prefetch_core.h"

namespace {

struct RangeEntry {  // WIN32_MEMORY_RANGE_ENTRY
    void* address;
    SIZE_T bytes;
};
using PrefetchFn = BOOL(WINAPI*)(HANDLE, ULONG_PTR, RangeEntry*, ULONG);
using MapViewFn = LPVOID(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, SIZE_T);
using SetSizeExFn = BOOL(WINAPI*)(HANDLE, SIZE_T, SIZE_T, DWORD);

// Null until InstallPrefetch has found the API; the detour then only passes calls through.
PrefetchFn g_prefetch;
void* g_mapView;
volatile LONG g_views;
volatile LONG g_kb;

// The real mapping is made first and its result is returned in every case; the prefetch is an
// extra whose failure the caller does not see.
LPVOID WINAPI MapViewOfFileDetour(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    void* view = reinterpret_cast<MapViewFn>(g_mapView)(mapping, access, offsetHigh, offsetLow, bytes);
    PrefetchFn prefetch = __atomic_load_n(&g_prefetch, __ATOMIC_ACQUIRE);
    if (!view || !prefetch) return view;
    // VirtualQuery and the prefetch can change the thread's last error, so the value left by
    // MapViewOfFile is kept and put back on each later path out.
    const DWORD error = GetLastError();
    SIZE_T size = bytes;
    // Zero bytes asks Windows to map through to the end of the file mapping, so the real length
    // has to be read from the new view's region.
    if (size == 0) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(view, &info, sizeof info)) {
            SetLastError(error);
            return view;
        }
        size = info.RegionSize;
    }
    if (ShouldPrefetchView(size)) {
        RangeEntry range{view, size};
        // Only views Windows accepted for prefetching are counted, so the report leaves out
        // refused ones.
        if (prefetch(GetCurrentProcess(), 1, &range, 0)) {
            InterlockedIncrement(&g_views);
            InterlockedExchangeAdd(&g_kb, static_cast<LONG>(size / 1024));
        }
    }
    SetLastError(error);
    return view;
}

bool EnablePrivilege()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES p{};
    bool granted = false;
    if (LookupPrivilegeValueA(nullptr, "SeIncreaseWorkingSetPrivilege", &p.Privileges[0].Luid)) {
        p.PrivilegeCount = 1;
        p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // AdjustTokenPrivileges can return success without granting the privilege and says so only
        // through the last error, so both are tested.
        granted = AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    }
    CloseHandle(token);
    return granted;
}

}  // namespace

void ApplyWorkingSetFloor()
{
    const WorkingSetFloor floor = WorkingSetFloorFor(GetSettings()->debug_working_set_mb);
    if (!floor.mb) return;
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto ex = kernel ? reinterpret_cast<SetSizeExFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessWorkingSetSizeEx")))
                     : nullptr;
    // A denied privilege does not stop the attempt; it is only reported in the line.
    const bool privilege = EnablePrivilege();
    constexpr DWORD kHardMinimum = 1;  // QUOTA_LIMITS_HARDWS_MIN_ENABLE
    bool applied = false;
    // The hard minimum is tried first; if Windows refuses it, the same sizes are asked for again
    // without the flag.
    if (ex) {
        applied = ex(GetCurrentProcess(), floor.minimum, floor.maximum, kHardMinimum) ||
                  ex(GetCurrentProcess(), floor.minimum, floor.maximum, 0);
    }
    // Runs both when the Ex entry is absent and when its two attempts failed, so the line can say
    // api=Ex although this call did the work.
    if (!applied) applied = SetProcessWorkingSetSize(GetCurrentProcess(), floor.minimum, floor.maximum);
    char line[256];
    FormatWorkingSetFloorLine(line, sizeof line, floor.mb, applied, privilege, ex != nullptr);
    Log("%s", line);
}

void InstallPrefetch()
{
    if (!GetSettings()->debug_prefetch_maps) return;
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto prefetch =
        kernel ? reinterpret_cast<PrefetchFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "PrefetchVirtualMemory")))
               : nullptr;
    if (!prefetch) {
        Log("[mem] PrefetchVirtualMemory unavailable (pre-Win8) - mapped-file prefetch off");
        return;
    }
    // Published before the hook goes in, and with release order to match the detour's acquire
    // load, so a loader thread entering the detour at once finds a usable pointer.
    __atomic_store_n(&g_prefetch, prefetch, __ATOMIC_RELEASE);
    const bool hooked =
        HookModuleExport("kernel32.dll", "MapViewOfFile", reinterpret_cast<void*>(&MapViewOfFileDetour), &g_mapView);
    Log("[mem] mapped-file prefetch %s. Target: ~1,100 first-touch faults per zone file from the engine's "
        "tWin32FileMap whole-file mapping.",
        hooked ? "ARMED" : "FAILED (MapViewOfFile not hooked)");
}

void ReportPrefetchCounts()
{
    // Reading and zeroing in one interlocked step keeps a count added by another thread from being
    // lost between the two.
    const long views = InterlockedExchange(&g_views, 0);
    const long kb = InterlockedExchange(&g_kb, 0);
    if (views) Log("[mem] prefetched %ld views, %ld KB", views, kb);
}
