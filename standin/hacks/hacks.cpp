// Stand-in for the outside mod launcher's hook library. The host loads it from the game folder
// (at start, or at a frame with the host's --hacks-at N), and every call it makes into Windows
// and the host is its own code's, behind an option of the host's command line:
//   --hacks-ctor-ms N    N ms after it is loaded, a thread rewrites the WorldScene constructor's
//                        far-plane store (200.0 becomes 400.0), as a map mod with a farther
//                        draw distance does
//   --hacks-poke ADDR    at load, the host code byte at the hex address ADDR is changed, as a
//                        mod that patches a manager's code does
//   --hacks-lookup       every frame, the host's Direct3D 8 driver module is looked up by name
//                        through the library's GetModuleHandleW import (frame.cpp; other names,
//                        one reused buffer, a thread of its own, a spoilt slot: see there)
//   --hacks-flares N     every Direct3D 9 frame, N lens flares each make an occlusion query and
//                        wait for its answer with flushing GetData calls (flares.cpp; hidden
//                        flares, a count from a frame on, kept queries: see there)
//   --hacks-wasp-dialog  once loaded, the launcher's RestoreWaspDestroyDialog hack is loaded as a
//                        module of that name from the library's folder
//   --hacks-jump ADDR:LEN  at load, a jump into the library at a host function (jump.cpp)
//   --hacks-triggers N   at load, AddTrigger's store (0x51164F) writes into the library's own
//                        list of N volumes, as a mod that raises the game's 500 does
//   --hacks-addtrigger F at load, AddTrigger's store rewritten in one of the launcher's forms
//                        (addtrigger.cpp)
//   --hacks-limiter MS   the launcher's frame limiter from its saved settings, running MS ms
//                        after the load, a wait in every frame (limiter.cpp)
// Host code is written through the library's imports VirtualProtect, WriteProcessMemory and
// FlushInstructionCache; the second build (Hacks_nowpm.dll, a different launcher build) has no
// WriteProcessMemory import and copies the bytes itself. Both carry a build stamp set at link
// time. The first build keeps the launcher's traffic groups where this system looks for them
// (groups.cpp). What it did goes to hacks_record.txt beside itself: "loaded" (module, image size,
// build stamp), "write", "poke", "ctor", "lookup", "flare", "wasp", "triggers", "groups_layout",
// "groups", "addtrigger", "limiter", "limiter_running", "limiter_frame".
#include "hacks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/outside.h"

namespace {

constexpr uintptr_t kCtorSite = 0x49B4F0;
constexpr uint8_t kFartherCtor[7] = {0xC7, 0x46, 0x6C, 0x00, 0x00, 0xC8, 0x43};  // mov [esi+0x6C], 400.0

HMODULE g_self;
// The larger trigger-volume list a mod gives AddTrigger.
constexpr uintptr_t kTriggerStore = 0x51164F;
uint32_t g_triggers[8192];
char g_recordPath[MAX_PATH];
DWORD g_loadedAt;
DWORD g_ctorMs;

// The line goes first: the game may end as soon as the bytes are seen.
DWORD WINAPI RewriteCtorLater(LPVOID)
{
    Sleep(g_ctorMs);
    Record("ctor ms=%lu bytes=C7466C0000C843", GetTickCount() - g_loadedAt);
    WriteHost(kCtorSite, kFartherCtor, sizeof kFartherCtor);
    return 0;
}

const IMAGE_NT_HEADERS32* Headers(HMODULE m)
{
    const auto* base = reinterpret_cast<const uint8_t*>(m);
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
}

void LoadWaspDialogHack()
{
    char path[MAX_PATH];
    GetModuleFileNameA(g_self, path, MAX_PATH);
    char* cut = strrchr(path, '\\');
    snprintf(cut ? cut + 1 : path, MAX_PATH - static_cast<size_t>(cut ? cut + 1 - path : 0), "%s.dll",
             outside::kRestoreWaspDestroyDialog);
    HMODULE m = LoadLibraryA(path);
    Record("wasp name=%s.dll module=%08X error=%lu", outside::kRestoreWaspDestroyDialog, reinterpret_cast<unsigned>(m),
           m ? 0ul : GetLastError());
}

void Start(HMODULE self)
{
    g_self = self;
    g_loadedAt = GetTickCount();
    GetModuleFileNameA(self, g_recordPath, MAX_PATH);
    if (char* cut = strrchr(g_recordPath, '\\')) strcpy(cut + 1, "hacks_record.txt");
    const IMAGE_NT_HEADERS32* nt = Headers(self);
    Record("loaded module=%08X size=%08lX stamp=%08lX", reinterpret_cast<unsigned>(self), nt->OptionalHeader.SizeOfImage,
           nt->FileHeader.TimeDateStamp);

    if (const char* poke = Option("--hacks-poke")) {
        const uintptr_t at = strtoul(poke, nullptr, 16);
        const uint8_t old = *reinterpret_cast<const volatile uint8_t*>(at);
        const uint8_t changed = static_cast<uint8_t>(old ^ 0xFF);
        const bool ok = WriteHost(at, &changed, 1);
        Record("poke ok=%d addr=%08X old=%02X new=%02X", ok ? 1 : 0, static_cast<unsigned>(at), old, changed);
    }
    if (const char* n = Option("--hacks-triggers")) {
        // mov [edi*4+list], ecx: the volume count in EDI indexes the mod's list
        const uint32_t list = reinterpret_cast<uint32_t>(g_triggers);
        const uint8_t store[7] = {0x89, 0x0C, 0xBD, static_cast<uint8_t>(list), static_cast<uint8_t>(list >> 8),
                                  static_cast<uint8_t>(list >> 16), static_cast<uint8_t>(list >> 24)};
        const bool ok = WriteHost(kTriggerStore, store, sizeof store);
        Record("triggers ok=%d list=%08X size=%lu", ok ? 1 : 0, list, strtoul(n, nullptr, 10));
    }
    SpoilLookupSlot();
    RecordWriteSlots(0);
    InstallHacksJump();
    InstallHacksAddTrigger();
    LayTrafficGroups();
    StartLimiter();
    if (const char* ms = Option("--hacks-ctor-ms")) {
        g_ctorMs = strtoul(ms, nullptr, 10);
        if (HANDLE t = CreateThread(nullptr, 0, RewriteCtorLater, nullptr, 0, nullptr)) CloseHandle(t);
    }
}

}  // namespace

// The host calls it once the library is loaded, outside the loader's lock, where loading
// another module is safe.
extern "C" __declspec(dllexport) void HacksInjected()
{
    if (Option("--hacks-wasp-dialog")) LoadWaspDialogHack();
}

void Record(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 2, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof line) - 3) n = sizeof line - 3;
    line[n++] = '\n';
    HANDLE f = CreateFileA(g_recordPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(f);
}

const char* Option(const char* option)
{
    const char* line = GetCommandLineA();
    const size_t n = strlen(option);
    for (const char* at = strstr(line, option); at; at = strstr(at + 1, option)) {
        // The whole option, not the start of a longer one.
        const char after = at[n];
        if (after != '\0' && after != ' ' && after != '"') continue;
        at += n;
        while (*at == ' ' || *at == '"') ++at;
        return at;
    }
    return nullptr;
}

HMODULE Self()
{
    return g_self;
}

uintptr_t* KernelImportSlot(const char* function)
{
    const auto* base = reinterpret_cast<const uint8_t*>(Self());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const DWORD directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory); d->Name; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), outside::kHacksImportDll) != 0) continue;
        const auto* names = reinterpret_cast<const DWORD*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<uintptr_t*>(const_cast<uint8_t*>(base) + d->FirstThunk);
        for (int i = 0; names[i]; ++i) {
            if (names[i] & 0x80000000u) continue;
            if (strcmp(reinterpret_cast<const char*>(base + names[i] + 2), function) == 0) return &slots[i];
        }
    }
    return nullptr;
}

// Up to 12 bytes as hex digits, for the record.
std::string HexBytes(const void* bytes, size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n && i < 12; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(bytes)[i];
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

bool WriteHost(uintptr_t at, const void* bytes, size_t n)
{
    void* target = reinterpret_cast<void*>(at);
    const std::string before = HexBytes(target, n);
    DWORD old = 0;
    bool ok = VirtualProtect(target, n, PAGE_EXECUTE_READWRITE, &old);
#ifdef HACKS_NO_WRITE_PROCESS_MEMORY
    const char* via = "copy";
    if (ok) memcpy(target, bytes, n);
#else
    const char* via = "WriteProcessMemory";
    SIZE_T written = 0;
    ok = ok && WriteProcessMemory(GetCurrentProcess(), target, bytes, n, &written) && written == n;
#endif
    VirtualProtect(target, n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), target, n);
    Record("write addr=%08X n=%u via=%s ok=%d before=%s after=%s", static_cast<unsigned>(at), static_cast<unsigned>(n), via,
           ok ? 1 : 0, before.c_str(), HexBytes(bytes, n).c_str());
    return ok;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) Start(self);
    if (reason == DLL_PROCESS_DETACH) {
        ReportHacksJump();
        ReportTrafficGroups();
    }
    return TRUE;
}
