// Launcher module-handle cache: the one host change is Hacks.dll's import slot of
// KERNEL32!GetModuleHandleW, found by walking its import table by name, checked to hold code,
// and pointed at LauncherFixGetModuleHandleW. The rules (which names, the header triple, the
// walk, the attach machine) are launchfix_core's; this file reads memory and the clock.
#include "render/fixes/launchfix.h"

#include "core/guard.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/settings.h"
#include "render/fixes/launchfix_core.h"

namespace {

using GetModuleHandleWFn = HMODULE(__stdcall*)(LPCWSTR);

LaunchAttachState g_attach;
GetModuleHandleWFn g_real;  // the slot's old value; non-null once the redirect is in

// The cache. Plain globals written by whichever thread looks up: a torn view at worst sends one
// lookup to Windows or empties the cache, both of which the header check turns into a real
// lookup.
HMODULE g_cached;
LPCWSTR g_cachedName;
ModuleStamp g_stamp;

long g_fromCache;
long g_passed;
long g_failures;

bool GuardedRead(uintptr_t address, void* out, size_t size, void*)
{
    return SafeReadChecked(address, out, size);
}

void AttachOnce()
{
    HMODULE hacks = GetModuleHandleA(outside::kHacksModule);
    switch (AttachAttempt(g_attach, GetTickCount(), hacks != nullptr)) {
    case AttachStep::kNothing:
    case AttachStep::kWait:
        return;
    case AttachStep::kGiveUp:
        Log("[launchfix] Hacks.dll not loaded (game not started through Dravik' Mod Launcher, or its hacks are off) - "
            "nothing to do.");
        return;
    case AttachStep::kAttach:
        break;
    }
    void** slot = FindImportSlotGetModuleHandleW(hacks);
    if (!slot) {
        Log("[launchfix] Hacks.dll has no KERNEL32!GetModuleHandleW import by name - a different launcher build. NOT "
            "installed.");
        return;
    }
    uint32_t old = 0;
    MEMORY_BASIC_INFORMATION mbi{};
    const bool readable = TryReadDword(reinterpret_cast<uintptr_t>(slot), &old);
    const bool code = readable && old != 0 &&
                      VirtualQuery(reinterpret_cast<void*>(old), &mbi, sizeof mbi) == sizeof mbi &&
                      IsExecutableProtection(mbi.State, mbi.Protect);
    if (!code) {
        Log("[launchfix] Hacks.dll's GetModuleHandleW slot (%p) holds %08X, which is not executable code. NOT installed.",
            static_cast<void*>(slot), static_cast<unsigned>(old));
        return;
    }
    if (old == reinterpret_cast<uintptr_t>(&LauncherFixGetModuleHandleW)) return;
    g_real = reinterpret_cast<GetModuleHandleWFn>(old);
    DWORD protect = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protect)) {
        const DWORD error = GetLastError();
        g_real = nullptr;
        Log("[launchfix] VirtualProtect on the import slot failed (%lu). NOT installed.", static_cast<unsigned long>(error));
        return;
    }
    void* detour = reinterpret_cast<void*>(&LauncherFixGetModuleHandleW);
    const bool written = SafeWrite(reinterpret_cast<uintptr_t>(slot), &detour, sizeof detour);
    VirtualProtect(slot, sizeof *slot, protect, &protect);
    if (!written) {
        g_real = nullptr;
        Log("[launchfix] VirtualProtect on the import slot failed (%lu). NOT installed.", 0ul);
        return;
    }
    Log("[launchfix] ON: Hacks.dll (base %p) GetModuleHandleW import at %p redirected (was %08X). \"pddidx8r.dll\" is "
        "answered from a cached handle after the first real lookup; every other name goes to Windows unchanged.",
        static_cast<void*>(hacks), static_cast<void*>(slot), static_cast<unsigned>(old));
}

}  // namespace

void** FindImportSlotGetModuleHandleW(HMODULE module)
{
    if (!module) return nullptr;
    return reinterpret_cast<void**>(FindImportSlot(reinterpret_cast<uintptr_t>(module), outside::kHacksImportDll,
                                                   outside::kImportGetModuleHandleW, GuardedRead, nullptr));
}

HMODULE __stdcall LauncherFixGetModuleHandleW(LPCWSTR name)
{
    // Only the text decides: a pointer once seen naming the driver may name another module now.
    const bool driver = IsDriverModuleName(name);
    if (g_cached && driver) {
        ModuleStamp now;
        if (ReadModuleStamp(reinterpret_cast<uintptr_t>(g_cached), GuardedRead, nullptr, &now) && now == g_stamp) {
            if (!g_cachedName) g_cachedName = name;
            ++g_fromCache;
            return g_cached;
        }
        g_cached = nullptr;
        g_cachedName = nullptr;
        __atomic_add_fetch(&g_failures, 1, __ATOMIC_RELAXED);
    }
    ++g_passed;
    HMODULE result = g_real ? g_real(name) : GetModuleHandleW(name);
    if (result && !g_cached && driver) {
        ModuleStamp stamp;
        if (ReadModuleStamp(reinterpret_cast<uintptr_t>(result), GuardedRead, nullptr, &stamp)) {
            g_stamp = stamp;
            g_cachedName = name;
            g_cached = result;
        }
    }
    return result;
}

void InstallLauncherFix()
{
    if (!GetSettings()->launcher_module_cache) {
        g_attach.settled = true;
        Log("[launchfix] off ([launcher] module_cache = 0).");
        return;
    }
    AttachOnce();
}

void TickLauncherFix()
{
    if (!AttachAttemptDue(g_attach, GetTickCount())) return;
    AttachOnce();
}

void ReportLauncherFix()
{
    if (!g_real) return;
    char line[256];
    if (FormatLaunchFixReport(line, sizeof line, g_fromCache, g_passed, __atomic_load_n(&g_failures, __ATOMIC_RELAXED)) >
        0)
        Log("%s", line);
}
