// The Direct3D 9 layer's call log and injected failure. Every device method goes through
// layer_device9_call on its way (d3d9_thunks.S). With `log=1` in d3dlayer.ini beside the layer,
// each call is a line of d3dlayer_log.txt there:
//   call seq=N tid=T dev=D slot=S method=NAME args=A,B,... [block=H bytes=B] [failed=HR]
// (the arguments after the device as the caller passed them, in hex; the blocks the method reads
// through its pointer arguments hashed together, FNV-1a over their bytes). With
// `fail=METHOD:NTH:HR[:COUNT]` the NTH call of that method (from 1, counted over every device
// and thread) and the COUNT-1 after it (1 unless given) return HR without reaching the device.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "layer.h"

namespace {

struct Method {
    const char* name;
    int args;
};
constexpr Method kMethods[] = {
#include "d3d9_methods.inc"
};
constexpr int kSlots = sizeof kMethods / sizeof kMethods[0];
static_assert(kSlots == 134, "IDirect3DDevice9Ex's methods");

// Slots whose pointer arguments the log hashes.
enum : int {
    kPresent = 17,
    kSetGammaRamp = 21,
    kUpdateSurface = 30,
    kStretchRect = 34,
    kColorFill = 35,
    kClear = 43,
    kSetTransform = 44,
    kMultiplyTransform = 46,
    kSetViewport = 47,
    kSetMaterial = 49,
    kSetLight = 51,
    kSetClipPlane = 55,
    kSetClipStatus = 62,
    kSetPaletteEntries = 71,
    kSetScissorRect = 75,
    kDrawPrimitiveUP = 83,
    kDrawIndexedPrimitiveUP = 84,
    kSetVertexShaderConstantF = 94,
    kSetVertexShaderConstantI = 96,
    kSetVertexShaderConstantB = 98,
    kSetPixelShaderConstantF = 109,
    kSetPixelShaderConstantI = 111,
    kSetPixelShaderConstantB = 113,
    kPresentEx = 121,
};

// A block larger than this is not hashed (a count no device would take).
constexpr uint32_t kMaxBlock = 1u << 20;

bool g_logging;
HANDLE g_file = INVALID_HANDLE_VALUE;
SRWLOCK g_lock = SRWLOCK_INIT;
char g_buffer[256 * 1024];
size_t g_used;
unsigned g_seq;

int g_failSlot = -1;
unsigned g_failFrom, g_failCount;
HRESULT g_failResult;
volatile LONG g_failCalls;

struct Hash {
    uint32_t h = 2166136261u;
    uint32_t bytes = 0;
    bool any = false;
    void Add(const void* p, uint32_t n)
    {
        if (!p || n == 0 || n > kMaxBlock) return;
        any = true;
        bytes += n;
        const auto* b = static_cast<const uint8_t*>(p);
        for (uint32_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
    }
};

const void* Ptr(DWORD v)
{
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(v));
}

// Vertices a draw of `prims` primitives of the type reads.
uint32_t VertexCount(DWORD type, DWORD prims)
{
    switch (type) {
    case 1: return prims;            // point list
    case 2: return prims * 2;        // line list
    case 3: return prims + 1;        // line strip
    case 4: return prims * 3;        // triangle list
    case 5: case 6: return prims + 2;  // strip, fan
    default: return 0;
    }
}

void HashBlocks(int slot, const DWORD* a, Hash& h)
{
    switch (slot) {
    case kPresent:
    case kPresentEx:
        h.Add(Ptr(a[0]), sizeof(RECT));
        h.Add(Ptr(a[1]), sizeof(RECT));
        if (const auto* region = static_cast<const RGNDATA*>(Ptr(a[3])))
            h.Add(region, region->rdh.dwSize + region->rdh.nRgnSize);
        break;
    case kSetGammaRamp: h.Add(Ptr(a[2]), 3 * 256 * 2); break;
    case kUpdateSurface:
        h.Add(Ptr(a[1]), sizeof(RECT));
        h.Add(Ptr(a[3]), sizeof(POINT));
        break;
    case kStretchRect:
        h.Add(Ptr(a[1]), sizeof(RECT));
        h.Add(Ptr(a[3]), sizeof(RECT));
        break;
    case kColorFill: h.Add(Ptr(a[1]), sizeof(RECT)); break;
    case kClear:
        if (a[0] <= kMaxBlock / 16) h.Add(Ptr(a[1]), a[0] * 16);
        break;
    case kSetTransform:
    case kMultiplyTransform: h.Add(Ptr(a[1]), 64); break;
    case kSetViewport: h.Add(Ptr(a[0]), 24); break;
    case kSetMaterial: h.Add(Ptr(a[0]), 68); break;
    case kSetLight: h.Add(Ptr(a[1]), 104); break;
    case kSetClipPlane: h.Add(Ptr(a[1]), 16); break;
    case kSetClipStatus: h.Add(Ptr(a[0]), 8); break;
    case kSetPaletteEntries: h.Add(Ptr(a[1]), 256 * 4); break;
    case kSetScissorRect: h.Add(Ptr(a[0]), sizeof(RECT)); break;
    case kDrawPrimitiveUP:
        if (a[3] <= kMaxBlock) h.Add(Ptr(a[2]), VertexCount(a[0], a[1]) * a[3]);
        break;
    case kDrawIndexedPrimitiveUP:
        h.Add(Ptr(a[4]), VertexCount(a[0], a[3]) * (a[5] == 101 ? 2u : 4u));  // D3DFMT_INDEX16
        if (a[7] <= kMaxBlock) h.Add(Ptr(a[6]), (a[1] + a[2]) * a[7]);
        break;
    case kSetVertexShaderConstantF:
    case kSetVertexShaderConstantI:
    case kSetPixelShaderConstantF:
    case kSetPixelShaderConstantI:
        if (a[2] <= kMaxBlock / 16) h.Add(Ptr(a[1]), a[2] * 16);
        break;
    case kSetVertexShaderConstantB:
    case kSetPixelShaderConstantB:
        if (a[2] <= kMaxBlock / 4) h.Add(Ptr(a[1]), a[2] * 4);
        break;
    default: break;
    }
}

void FlushLocked()
{
    DWORD wrote = 0;
    if (g_used && g_file != INVALID_HANDLE_VALUE) WriteFile(g_file, g_buffer, static_cast<DWORD>(g_used), &wrote, nullptr);
    g_used = 0;
}

void Log(int slot, const DWORD* args, bool failed, HRESULT result)
{
    char line[512];
    const DWORD* a = args + 1;
    int n = snprintf(line, sizeof line, "tid=%lu dev=%08lX slot=%d method=%s args=", GetCurrentThreadId(),
                     static_cast<unsigned long>(args[0]), slot, kMethods[slot].name);
    for (int i = 0; i < kMethods[slot].args && n < 400; ++i)
        n += snprintf(line + n, sizeof line - n, "%s%08lX", i ? "," : "", static_cast<unsigned long>(a[i]));
    Hash h;
    HashBlocks(slot, a, h);
    if (h.any) n += snprintf(line + n, sizeof line - n, " block=%08X bytes=%u", h.h, h.bytes);
    if (failed) n += snprintf(line + n, sizeof line - n, " failed=%08lX", static_cast<unsigned long>(result));
    n += snprintf(line + n, sizeof line - n, "\n");
    AcquireSRWLockExclusive(&g_lock);
    if (g_used + sizeof line + 16 > sizeof g_buffer) FlushLocked();
    // The sequence is taken under the lock, so the lines stand in the order of their numbers.
    g_used += static_cast<size_t>(snprintf(g_buffer + g_used, sizeof g_buffer - g_used, "call seq=%u %s", ++g_seq, line));
    if (slot == kPresent || slot == kPresentEx) FlushLocked();
    ReleaseSRWLockExclusive(&g_lock);
}

int SlotNamed(const char* name, size_t length)
{
    for (int i = 0; i < kSlots; ++i)
        if (strlen(kMethods[i].name) == length && !strncmp(kMethods[i].name, name, length)) return i;
    return -1;
}

// fail=METHOD:NTH:HR[:COUNT]
void ParseFail(const char* v)
{
    const char* colon = strchr(v, ':');
    if (!colon) return;
    const int slot = SlotNamed(v, static_cast<size_t>(colon - v));
    char* end = nullptr;
    const unsigned long nth = strtoul(colon + 1, &end, 10);
    if (slot < 0 || nth == 0 || *end != ':') return;
    g_failResult = static_cast<HRESULT>(strtoul(end + 1, &end, 16));
    g_failCount = *end == ':' ? static_cast<unsigned>(strtoul(end + 1, nullptr, 10)) : 1u;
    g_failFrom = static_cast<unsigned>(nth);
    g_failSlot = slot;
}

void ReadSettings(HMODULE self)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    if (n == 0 || n + 32 >= MAX_PATH) return;
    strcpy(path + n, "d3dlayer.ini");
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    char text[1024] = {};
    DWORD got = 0;
    ReadFile(f, text, sizeof text - 1, &got, nullptr);
    CloseHandle(f);
    for (char* line = strtok(text, "\r\n"); line; line = strtok(nullptr, "\r\n")) {
        if (!strcmp(line, "log=1")) g_logging = true;
        if (!strncmp(line, "fail=", 5)) ParseFail(line + 5);
    }
    if (!g_logging) return;
    strcpy(path + n, "d3dlayer_log.txt");
    g_file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    g_logging = g_file != INVALID_HANDLE_VALUE;
}

}  // namespace

extern "C" DWORD WINAPI LayerDevice9Call(int slot, const DWORD* args, HRESULT* result) __asm__("_layer_device9_call");
DWORD WINAPI LayerDevice9Call(int slot, const DWORD* args, HRESULT* result)
{
    bool fail = false;
    if (slot == g_failSlot) {
        const auto call = static_cast<unsigned>(InterlockedIncrement(&g_failCalls));
        fail = call >= g_failFrom && call - g_failFrom < g_failCount;
    }
    if (g_logging) Log(slot, args, fail, g_failResult);
    if (!fail) return 0;
    *result = g_failResult;
    return 4u * static_cast<DWORD>(kMethods[slot].args + 1);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(self);
        ReadSettings(self);
    }
    // A thread ended by the process's exit may hold the lock: its lines are lost, not waited for.
    if (reason == DLL_PROCESS_DETACH && g_logging && TryAcquireSRWLockExclusive(&g_lock)) {
        FlushLocked();
        ReleaseSRWLockExclusive(&g_lock);
    }
    return TRUE;
}
