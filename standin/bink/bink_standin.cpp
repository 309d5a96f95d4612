/*
 * Logs stub calls as text lines in a file beside this module, and returns a result computed from
 * the ordinal alone, so a failed write never changes what the caller gets. DllMain must store the
 * module handle first, as the path is built from it.
 */
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "bink_standin.h"

namespace {

struct ExportRow {
    uint32_t ordinal;
    const char* name;
    uint32_t argBytes;
};

constexpr ExportRow kExports[] = {
#include "bink_exports.inc"
};

HMODULE g_self;

void AppendLine(const char* text, DWORD length)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(g_self, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    // The size includes the terminating null, so a sum of exactly MAX_PATH still fits.
    if (n + sizeof(kStandinBinkRecordName) > MAX_PATH) return;
    memcpy(path + n, kStandinBinkRecordName, sizeof(kStandinBinkRecordName));
    // Append access puts each write at the file's end, keeping earlier lines.
    HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, text, length, &written, nullptr);
    CloseHandle(f);
}

}  // namespace

// Called by every generated stub with its ordinal and the address of the caller's first argument.
extern "C" uint32_t __cdecl StandinBinkRecord(uint32_t ordinal, const uint32_t* args)
{
    const uint32_t result = StandinBinkResult(ordinal);
    if (ordinal == 0 || ordinal > sizeof(kExports) / sizeof(kExports[0])) return result;
    // Rows are found by position, so the table must list ordinals from 1 upwards without gaps.
    const ExportRow& row = kExports[ordinal - 1];
    char line[512];
    int len = snprintf(line, sizeof line, "call %s", row.name);
    // Arguments are read as 4-byte words: argBytes of 8 logs args[0] and args[1].
    for (uint32_t i = 0; i < row.argBytes / 4; ++i)
        len += snprintf(line + len, sizeof line - len, " %08X", static_cast<unsigned>(args[i]));
    len += snprintf(line + len, sizeof line - len, " -> %08X\n", static_cast<unsigned>(result));
    AppendLine(line, static_cast<DWORD>(len));
    return result;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) g_self = self;
    return TRUE;
}
