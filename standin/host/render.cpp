// Which device the stand-in draws with, from its command line. The two versions' SDK headers
// cannot share a translation unit (their types collide), so each version's device lives in its
// own file over the frame written once in render_device.h.
#include "render.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace {
RenderSettings g_settings;
const char* g_unknownApi;  // the options are read before the record opens
HWND g_window;

bool ReadFileAt(HANDLE file, DWORD offset, void* out, DWORD count)
{
    OVERLAPPED at{};
    at.Offset = offset;
    DWORD got = 0;
    return ReadFile(file, out, count, &got, &at) && got == count;
}

HMODULE ModuleHolding(const void* address)
{
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<const char*>(address), &m);
    return m;
}

// Whether the file whose headers are `nt` is the one the module was mapped from: Wine names a
// builtin library after a file of that name it found, even where it did not load that file.
bool IsFileOf(HMODULE m, const IMAGE_NT_HEADERS32& nt)
{
    const auto* base = reinterpret_cast<const uint8_t*>(m);
    const auto* live =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    return live->FileHeader.TimeDateStamp == nt.FileHeader.TimeDateStamp &&
           live->OptionalHeader.SizeOfImage == nt.OptionalHeader.SizeOfImage &&
           live->OptionalHeader.AddressOfEntryPoint == nt.OptionalHeader.AddressOfEntryPoint;
}

// The file's own image base, and the bytes at the address's place in the file's sections.
bool ReadModuleFile(const void* address, void* out, unsigned count, uint32_t* imageBase, uintptr_t* loadedAt)
{
    HMODULE m = ModuleHolding(address);
    char path[MAX_PATH];
    if (!m || !GetModuleFileNameA(m, path, MAX_PATH)) return false;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    const auto rva = static_cast<DWORD>(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(m));
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS32 nt{};
    bool found = false;
    if (ReadFileAt(f, 0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
        ReadFileAt(f, static_cast<DWORD>(dos.e_lfanew), &nt, sizeof nt) && nt.Signature == IMAGE_NT_SIGNATURE &&
        IsFileOf(m, nt)) {
        const DWORD sections = static_cast<DWORD>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                               nt.FileHeader.SizeOfOptionalHeader;
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections && !found; ++i) {
            IMAGE_SECTION_HEADER h{};
            if (!ReadFileAt(f, sections + i * static_cast<DWORD>(sizeof h), &h, sizeof h)) break;
            if (rva >= h.VirtualAddress && rva + count <= h.VirtualAddress + h.SizeOfRawData)
                found = ReadFileAt(f, h.PointerToRawData + (rva - h.VirtualAddress), out, count);
        }
    }
    CloseHandle(f);
    *imageBase = nt.OptionalHeader.ImageBase;
    *loadedAt = reinterpret_cast<uintptr_t>(m);
    return found;
}

void OpenDevice()
{
    if (g_settings.api == 8) OpenD3d8(g_window, g_settings);
    if (g_settings.api == 9) OpenD3d9(g_window, g_settings);
}

void CloseDevice()
{
    if (g_settings.api == 8) CloseD3d8();
    if (g_settings.api == 9) CloseD3d9();
}
}  // namespace

bool ReadAsShipped(const void* address, void* out, unsigned count)
{
    uint32_t imageBase;
    uintptr_t loadedAt;
    return ReadModuleFile(address, out, count, &imageBase, &loadedAt);
}

const void* SlotAsShipped(void* const* table, int slot)
{
    uint32_t value, imageBase;
    uintptr_t loadedAt;
    if (!ReadModuleFile(&table[slot], &value, sizeof value, &imageBase, &loadedAt) || !value) return table[slot];
    return reinterpret_cast<const void*>(value - imageBase + loadedAt);
}

bool IsInOwnFolder(HMODULE module)
{
    char own[MAX_PATH], path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, own, MAX_PATH);
    DWORD m = GetModuleFileNameA(module, path, MAX_PATH);
    while (n > 0 && own[n - 1] != '\\') --n;
    while (m > 0 && path[m - 1] != '\\') --m;
    // The module's first section, read back from that file, must be what was mapped.
    uint8_t first;
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    return n == m && _strnicmp(own, path, n) == 0 && ReadAsShipped(base + nt->OptionalHeader.BaseOfCode, &first, 1);
}

namespace {
int RenderParseGameOption(const char* arg, const char* next);
}  // namespace

int RenderParseOption(const char* arg, const char* next)
{
    if (!strcmp(arg, "--render") && next) {
        g_settings.api = !strcmp(next, "d3d8") ? 8 : !strcmp(next, "d3d9") ? 9 : 0;
        if (!g_settings.api) g_unknownApi = next;
        return 2;
    }
    struct IntOption {
        const char* name;
        int* value;
    } options[] = {
        {"--texture-every", &g_settings.textureEvery},
        {"--device-at", &g_settings.deviceAt},
        {"--device-again", &g_settings.deviceAgainAt},
        {"--reset-at", &g_settings.resetAt},
        {"--glass-at", &g_settings.glassAt},
        {"--states-from", &g_settings.statesFrom},
        {"--edge-every", &g_settings.edgeEvery},
        {"--exit-pending", &g_settings.exitPending},
    };
    for (const auto& o : options) {
        if (!strcmp(arg, o.name) && next) {
            *o.value = atoi(next);
            return 2;
        }
    }
    // --readback 1,30,45: frames whose back buffer the record hashes.
    if (!strcmp(arg, "--readback") && next) {
        for (const char* p = next; *p && g_settings.readbackCount < RenderSettings::kMaxReadbacks;) {
            g_settings.readback[g_settings.readbackCount++] = atoi(p);
            while (*p && *p != ',') ++p;
            if (*p == ',') ++p;
        }
        return 2;
    }
    if (!strcmp(arg, "--ex")) {
        g_settings.ex = true;
        return 1;
    }
    // Streamed textures made off the main thread, as a loading thread would.
    if (!strcmp(arg, "--texture-thread")) {
        g_settings.textureThread = true;
        return 1;
    }
    // A pure device, which Windows' Direct3D makes of a class of its own.
    if (!strcmp(arg, "--pure")) {
        g_settings.pure = true;
        return 1;
    }
    if (!strcmp(arg, "--last-frame") && next) {
        g_settings.lastFrame = next;
        return 2;
    }
    if (int taken = BusyParseOption(g_settings, arg, next)) return taken;
    return RenderParseGameOption(arg, next);
}

namespace {

// The game's own display settings and how it meets a lost device.
int RenderParseGameOption(const char* arg, const char* next)
{
    // The game's resolution: its back buffer and its window's client area.
    if (!strcmp(arg, "--size") && next) {
        char* end = nullptr;
        const unsigned long w = strtoul(next, &end, 10);
        const unsigned long h = *end == ',' ? strtoul(end + 1, nullptr, 10) : 0;
        if (w > 0 && h > 0) {
            g_settings.width = static_cast<unsigned>(w);
            g_settings.height = static_cast<unsigned>(h);
        }
        return 2;
    }
    if (!strcmp(arg, "--multisample") && next) {
        g_settings.multisample = static_cast<unsigned>(atoi(next));
        return 2;
    }
    if (!strcmp(arg, "--never-reset")) {
        g_settings.neverReset = true;
        return 1;
    }
    if (!strcmp(arg, "--alpha-test")) {
        g_settings.alphaTest = true;
        return 1;
    }
    return PostParseOption(arg, next);
}

}  // namespace

void RenderOpen(HWND window)
{
    if (g_unknownApi) Record("render unknown=%s", g_unknownApi);
    if (!g_settings.api) return;
    if (!window) {
        // A device needs a window to present into; the record says why nothing was drawn.
        Record("render api=%d window=0", g_settings.api);
        g_settings.api = 0;
        return;
    }
    g_window = window;
    if (g_settings.deviceAt <= 0) OpenDevice();
}

void RenderFrame(int n)
{
    if (g_settings.api && n == g_settings.deviceAt) OpenDevice();
    if (g_settings.api && n == g_settings.deviceAgainAt) {
        Record("device_again n=%d", n);
        CloseDevice();
        OpenDevice();
    }
    if (g_settings.api == 8) FrameD3d8(n);
    if (g_settings.api == 9) FrameD3d9(n);
}

void RenderClose()
{
    if (g_settings.api == 9 && g_settings.exitPending > 0) ExitPendingD3d9(g_settings.exitPending);
    if (g_settings.api == 8) CloseD3d8();
    if (g_settings.api == 9) CloseD3d9();
}
