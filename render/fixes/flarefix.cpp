// Lens-flare occlusion read fix: the game device's query class has its GetData slot pointed at
// a naked entry that passes the caller's return address to the body; the body takes only
// Hacks.dll's flushing 4-byte reads of occlusion queries and hands them to flarefix_core's
// slots. Everything runs on the render thread (the tick too, through the command queue's frame
// callback while the queue replays), so nothing here takes a lock.
#include "render/fixes/flarefix.h"

#include "core/guard.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/settings.h"
#include "render/device/table_slots.h"
#include "render/fixes/flarefix_core.h"

using d3d::Object;

namespace {

constexpr int kCreateQuery = 118;  // IDirect3DDevice9::CreateQuery
constexpr int kAddRef = 1, kGetType = 4, kGetData = 7;
constexpr UINT kQueryOcclusion = 9;
constexpr DWORD kGetDataFlush = 1;
constexpr uint32_t kMeasuredStamp = 0x69D15F0B;  // launcher 1.27.1

using CreateQueryFn = HRESULT(__stdcall*)(Object*, UINT type, Object** query);
using GetTypeFn = UINT(__stdcall*)(Object*);
using GetDataFn = HRESULT(__stdcall*)(Object*, void* data, DWORD size, DWORD flags);
using RefFn = ULONG(__stdcall*)(Object*);

bool g_switch;
bool g_setUpDone;
bool g_armed;
bool g_everArmed;
bool g_stoodDown;
uintptr_t g_hacksBase, g_hacksEnd;
GetDataFn g_realGetData;
FlareState g_state;

int32_t Ask(void* query, uint32_t* out, void*)
{
    return g_realGetData(query, out, sizeof *out, 0);
}
void AddRef(void* query, void*)
{
    d3d::Slot<RefFn>(query, kAddRef)(query);
}
void Release(void* query, void*)
{
    d3d::Release(query);
}
const FlareQueryOps kOps{Ask, AddRef, Release, nullptr};

const char* WhatIsNotPatchable(uintptr_t method)
{
    if (method >= g_hacksBase && method < g_hacksEnd) return "already Hacks.dll's own code";
    MEMORY_BASIC_INFORMATION mbi{};
    if (VirtualQuery(reinterpret_cast<void*>(method), &mbi, sizeof mbi) != sizeof mbi || mbi.Type != MEM_IMAGE ||
        mbi.State != MEM_COMMIT)
        return "not module code";
    return nullptr;
}

}  // namespace

// The body of the detour, with the caller's return address first.
extern "C" HRESULT __stdcall FlareFixGetDataBody(uintptr_t caller, Object* query, void* data, DWORD size, DWORD flags)
{
    const bool handled = g_armed && caller >= g_hacksBase && caller < g_hacksEnd && (flags & kGetDataFlush) &&
                         size == 4 && data && d3d::Slot<GetTypeFn>(query, kGetType)(query) == kQueryOcclusion;
    if (!handled) return g_realGetData(query, data, size, flags);
    int32_t result = 0;
    switch (FlareRead(g_state, kOps, query, static_cast<uint32_t*>(data), &result)) {
    case FlareVerdict::kAnswered:
        return result;
    case FlareVerdict::kPassThrough:
        break;
    case FlareVerdict::kStandDown:
        g_armed = false;
        g_stoodDown = true;
        Log("[flarefix] STOOD DOWN: Hacks.dll asked again about an occlusion query this fix was holding (frame %u, after "
            "%llu reads) - the launcher's Lens Flare hack no longer makes a new query per flare, so it has changed "
            "since 1.27.1. Left alone for the rest of the session; the hack's own reads run unmodified.",
            static_cast<unsigned>(g_state.frame), static_cast<unsigned long long>(g_state.counters.reads));
        break;
    }
    return g_realGetData(query, data, size, flags);
}

// stdcall GetData(query, data, size, flags), callee pops 16. The entry pushes the four
// arguments again under the caller's return address, so the body sees who called; the body
// pops its five, and the entry returns as GetData does. Registers are the body's to use as any
// stdcall method's.
extern "C" __attribute__((naked)) HRESULT __stdcall FlareFixGetDataDetour(Object*, void*, DWORD, DWORD)
{
    __asm__ volatile(
        ".intel_syntax noprefix\n"
        "push dword ptr [esp+16]\n"  // flags
        "push dword ptr [esp+16]\n"  // size
        "push dword ptr [esp+16]\n"  // data
        "push dword ptr [esp+16]\n"  // query
        "push dword ptr [esp+16]\n"  // the caller's return address
        "call _FlareFixGetDataBody@20\n"
        "ret 16\n"
        ".att_syntax\n");
}

void InstallFlareFix()
{
    g_switch = GetSettings()->launcher_flare_async != 0;
    if (!g_switch)
        Log("[flarefix] off ([launcher] flare_async = 0) - the launcher's Lens Flare hack keeps waiting on the GPU every "
            "frame.");
}

void FlareFixOnDevice(Object* device)
{
    if (!g_switch || g_setUpDone || !device) return;
    g_setUpDone = true;
    HMODULE hacks = GetModuleHandleA(outside::kHacksModule);
    if (!hacks) {
        Log("[flarefix] Hacks.dll is not loaded (game not started through Dravik' Mod Launcher) - there is no Lens Flare "
            "hack to fix. Standing down.");
        return;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(hacks);
    const uint32_t lfanew = SafeReadDword(base + 0x3C);
    const uint32_t stamp = SafeReadDword(base + lfanew + 8);
    g_hacksBase = base;
    g_hacksEnd = base + SafeReadDword(base + lfanew + 0x50);

    Object* query = nullptr;
    const HRESULT hr = d3d::Slot<CreateQueryFn>(device, kCreateQuery)(device, kQueryOcclusion, &query);
    if (FAILED(hr) || !query) {
        Log("[flarefix] the device refused an occlusion query (hr %08lX) - nothing to fix, standing down.",
            static_cast<unsigned long>(hr));
        return;
    }
    void** table = d3d::VtableOf(query);
    void* old = table[kGetData];
    if (const char* what = WhatIsNotPatchable(reinterpret_cast<uintptr_t>(old))) {
        Log("[flarefix] IDirect3DQuery9::GetData (%p) is %s - refusing to patch it.", old, what);
        d3d::Release(query);
        return;
    }
    g_realGetData = reinterpret_cast<GetDataFn>(old);
    if (!SwapTableSlot(table, kGetData, reinterpret_cast<void*>(&FlareFixGetDataDetour), nullptr)) {
        g_realGetData = nullptr;
        Log("[flarefix] could not unprotect the query vtable - standing down.");
        d3d::Release(query);
        return;
    }
    g_armed = g_everArmed = true;
    d3d::Release(query);
    Log("[flarefix] ON: IDirect3DQuery9::GetData (vtable %p slot 7, was %p) answers Hacks.dll's lens-flare occlusion "
        "reads at once - last known visibility per flare slot, collected a frame or two late - instead of waiting on "
        "the GPU. Hacks.dll %08X-%08X, build stamp %08lX%s; every other caller passes through untouched.",
        static_cast<void*>(table), old, static_cast<unsigned>(g_hacksBase), static_cast<unsigned>(g_hacksEnd),
        static_cast<unsigned long>(stamp),
        stamp == kMeasuredStamp ? " (launcher 1.27.1, the build this was measured on)"
                                : " (NOT the 1.27.1 build this was measured on - check the session line at exit: reads "
                                  "near zero mean the launcher no longer waits)");
}

void FlareFixFrameTick()
{
    FlareFrameTick(g_state);
}

void FlareFixReleaseQueries()
{
    if (g_armed) FlareReleaseHeld(g_state, kOps);
}

void ReportFlareFix()
{
    if (!g_switch) return;
    if (!g_everArmed) {
        Log("[flarefix] never armed this session (see above).");
        return;
    }
    char line[512];
    if (FormatFlareFixReport(line, sizeof line, g_state.counters, g_stoodDown) > 0) Log("%s", line);
}
