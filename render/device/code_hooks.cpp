// Code hooks on Direct3D implementations, and the names of addresses the lines of the device
// layer print: "module+offset" for image memory, the kind of memory otherwise.
#include "render/device/capture.h"

#include <cstring>

#include "core/format.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "render/device/capture_core.h"
#include "render/device/capture_internal.h"

using namespace capture_detail;

namespace {

// Places code hooks on Direct3D methods and turns addresses into text for the log. A hook request
// reads the first bytes of the implementation, gives up on a prologue it can't measure, then tries
// the hot-patch form before the inline one. The describing functions ask VirtualQuery what kind of
// memory holds the address; null or a failed query becomes a question mark.
void DescribeMemory(const void* address, char* text, size_t capacity, bool namesHeap)
{
    MEMORY_BASIC_INFORMATION info;
    if (!address || !VirtualQuery(address, &info, sizeof info)) {
        FormatString(text, capacity, "?");
        return;
    }
    if (info.Type == MEM_IMAGE) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), path, sizeof path);
        // Only the file name is kept: an address 0x1234 past the base of
        // C:\Windows\System32\d3d9.dll prints as d3d9.dll+1234.
        const char* file = strrchr(path, '\\');
        FormatString(text, capacity, "%s+%X", file ? file + 1 : path,
                     static_cast<unsigned>(static_cast<const char*>(address) - static_cast<const char*>(info.AllocationBase)));
        return;
    }
    // Only private memory is called heap; mapped memory is nonimage for both callers.
    FormatString(text, capacity, "%s@%p", namesHeap && info.Type == MEM_PRIVATE ? "heap" : "nonimage", address);
}

}  // namespace

void DescribeAddress(const void* address, char* text, size_t capacity)
{
    DescribeMemory(address, text, capacity, true);
}

void DescribeCodeAddress(const void* address, char* text, size_t capacity)
{
    DescribeMemory(address, text, capacity, false);
}

bool IsImageMemory(const void* address)
{
    MEMORY_BASIC_INFORMATION info;
    return address && VirtualQuery(address, &info, sizeof info) && info.State == MEM_COMMIT && info.Type == MEM_IMAGE;
}

// Returns the call-through to the original code, or null when no hook went in; HookCreateDevice
// then falls back on the implementation itself.
void* GfxCodeHook(const char* api, const char* label, void* implementation, void* detour, void** publish)
{
    const Described where = Describe(implementation);
    uint8_t first[kPrologueBytesShown];
    if (!implementation || !SafeRead(reinterpret_cast<uintptr_t>(implementation), first, sizeof first)) {
        Log("[gfx] %s %s code hook FAILED at %s", api, label, where.text);
        return nullptr;
    }
    // Zero means the bytes don't divide into a prologue that can be moved, so they are logged and
    // the code stays untouched.
    const int steal = PrologueStealLength(first);
    if (!steal) {
        char prefix[MAX_PATH + 96];
        FormatString(prefix, sizeof prefix, "[gfx] %s %s impl %s prologue unexpected:", api, label, where.text);
        Log("%s %02X %02X %02X %02X %02X %02X %02X %02X", prefix, first[0], first[1], first[2], first[3], first[4],
            first[5], first[6], first[7]);
        return nullptr;
    }
    void* local = nullptr;
    // The installers get the caller's own pointer because a detour can run as soon as the hook is
    // in, and waits on that pointer for its trampoline.
    void** out = publish ? publish : &local;
    // The device's other threads may be inside this code as the hook goes in: where it was built
    // for hot patching, only its first 2 bytes change.
    const auto at = reinterpret_cast<uintptr_t>(implementation);
    if (InstallHotPatchHook(at, detour, out)) {
        Log("[gfx] %s %s code hook installed at %s (hot patch)", api, label, where.text);
        return *out;
    }
    if (!InstallInlineHook(at, detour, steal, first, steal, out)) {
        Log("[gfx] %s %s code hook FAILED at %s", api, label, where.text);
        return nullptr;
    }
    Log("[gfx] %s %s code hook installed at %s (steal %d)", api, label, where.text, steal);
    return *out;
}

