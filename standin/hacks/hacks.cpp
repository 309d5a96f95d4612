// Stand-in for the outside mod launcher's hook library. A map mod run through the launcher
// changes host code while the game starts; this one does what the host's command line asks:
//   --hacks-ctor-ms N    N ms after it is loaded, a thread rewrites the WorldScene constructor's
//                        far-plane store (200.0 becomes 400.0), as a map mod with a farther
//                        draw distance does
//   --hacks-poke ADDR    at load, the host code byte at the hex address ADDR is changed, as a
//                        mod that patches a manager's code does
// It writes host code as the launcher does, through VirtualProtect, WriteProcessMemory and
// FlushInstructionCache, and records what it did in hacks_record.txt beside itself:
// "loaded", "poke" (address, old and new byte) and "ctor" (ms after load and the bytes it
// writes next).
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uintptr_t kCtorSite = 0x49B4F0;
constexpr uint8_t kFartherCtor[7] = {0xC7, 0x46, 0x6C, 0x00, 0x00, 0xC8, 0x43};  // mov [esi+0x6C], 400.0

char g_recordPath[MAX_PATH];
DWORD g_loadedAt;
DWORD g_ctorMs;

void Record(const char* format, ...)
{
    char line[256];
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

bool WriteHost(uintptr_t at, const void* bytes, size_t n)
{
    DWORD old = 0;
    if (!VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old)) return false;
    SIZE_T written = 0;
    const BOOL ok = WriteProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(at), bytes, n, &written);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
    return ok && written == n;
}

// The value after `option` on the host's command line, or null.
const char* Option(const char* line, const char* option)
{
    const char* at = strstr(line, option);
    if (!at) return nullptr;
    at += strlen(option);
    while (*at == ' ' || *at == '"') ++at;
    return at;
}

// The line goes first: the game may end as soon as the bytes are seen.
DWORD WINAPI RewriteCtorLater(LPVOID)
{
    Sleep(g_ctorMs);
    Record("ctor ms=%lu bytes=C7466C0000C843", GetTickCount() - g_loadedAt);
    WriteHost(kCtorSite, kFartherCtor, sizeof kFartherCtor);
    return 0;
}

void Start(HMODULE self)
{
    g_loadedAt = GetTickCount();
    GetModuleFileNameA(self, g_recordPath, MAX_PATH);
    if (char* cut = strrchr(g_recordPath, '\\')) strcpy(cut + 1, "hacks_record.txt");
    Record("loaded module=%08X", reinterpret_cast<unsigned>(self));

    const char* line = GetCommandLineA();
    if (const char* poke = Option(line, "--hacks-poke")) {
        const uintptr_t at = strtoul(poke, nullptr, 16);
        const uint8_t old = *reinterpret_cast<const volatile uint8_t*>(at);
        const uint8_t changed = static_cast<uint8_t>(old ^ 0xFF);
        const bool ok = WriteHost(at, &changed, 1);
        Record("poke ok=%d addr=%08X old=%02X new=%02X", ok ? 1 : 0, static_cast<unsigned>(at), old, changed);
    }
    if (const char* ms = Option(line, "--hacks-ctor-ms")) {
        g_ctorMs = strtoul(ms, nullptr, 10);
        if (HANDLE t = CreateThread(nullptr, 0, RewriteCtorLater, nullptr, 0, nullptr)) CloseHandle(t);
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) Start(self);
    return TRUE;
}
