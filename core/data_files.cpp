#include "core/data_files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include "core/data_name.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"

const char kDataSourceLoose[] = "the file beside the game ([debug] loose_data = 1)";
const char kDataSourceBuiltIn[] = "the copy built into the DLL";
const char kDataSourceNowhere[] = "nowhere: not built in";

namespace {

// A loose blob this large is a mistake, not a data file.
constexpr DWORD kMaxLooseBlob = 64u * 1024 * 1024 - 1;

void SetSource(const char** out, const char* source)
{
    if (out) *out = source;
}

bool LooseDataOn()
{
    return GetSettings()->debug_loose_data != 0;
}

void* ReadLooseBlob(const char* fileName, size_t* size)
{
    char path[MAX_PATH];
    if (BuildLoosePath(path, sizeof path, fileName) < 0) return nullptr;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return nullptr;
    void* block = nullptr;
    LARGE_INTEGER length;
    if (GetFileSizeEx(f, &length) && length.QuadPart >= 1 && length.QuadPart <= kMaxLooseBlob) {
        const DWORD bytes = static_cast<DWORD>(length.QuadPart);
        block = HeapAlloc(GetProcessHeap(), 0, bytes);
        DWORD got = 0;
        if (block && (!ReadFile(f, block, bytes, &got, nullptr) || got != bytes)) {
            HeapFree(GetProcessHeap(), 0, block);
            block = nullptr;
        }
        if (block) *size = bytes;
    }
    CloseHandle(f);
    return block;
}

// A read-write stream on the temporary file, deleted when it is closed. On failure `error` gets
// the system's answer to the open, as the C runtime kept it; the runtime refuses without one
// only when it has no stream or descriptor left.
FILE* OpenTemporaryStream(const char* path, DWORD* error)
{
    _doserrno = 0;
    FILE* f = fopen(path, "w+bD");
    if (!f) *error = _doserrno ? static_cast<DWORD>(_doserrno) : ERROR_TOO_MANY_OPEN_FILES;
    return f;
}

}  // namespace

const void* FindDataResource(const char* fileName, size_t* size)
{
    *size = 0;
    char name[64];
    DataResourceName(fileName, name);
    HMODULE self = GetOwnModule();
    HRSRC info = FindResourceA(self, name, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (!info) return nullptr;
    DWORD bytes = SizeofResource(self, info);
    HGLOBAL loaded = LoadResource(self, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || bytes == 0) return nullptr;
    *size = bytes;
    return data;
}

FILE* OpenDataText(const char* fileName, const char** source)
{
    if (LooseDataOn()) {
        char path[MAX_PATH];
        FILE* loose = BuildLoosePath(path, sizeof path, fileName) >= 0 ? fopen(path, "r") : nullptr;
        if (loose) {
            SetSource(source, kDataSourceLoose);
            Log("[data] %s: read from %s.", fileName, kDataSourceLoose);
            return loose;
        }
    }
    size_t size = 0;
    const void* data = FindDataResource(fileName, &size);
    if (!data) {
        Log("[data] %s is not built into this DLL (kelfrim.rc) - the feature that reads it is off.", fileName);
        SetSource(source, kDataSourceNowhere);
        return nullptr;
    }
    // The readers take a stream, so the built-in copy goes through a temporary file that
    // deletes itself when the reader closes it.
    char folder[MAX_PATH], temp[MAX_PATH];
    FILE* f = nullptr;
    DWORD error = 0;
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "vtr", 0, temp)) {
        error = GetLastError();
    } else if (!(f = OpenTemporaryStream(temp, &error))) {
        // The name was taken by creating the file; without the stream nothing deletes it.
        DeleteFileA(temp);
    }
    if (!f) {
        SetSource(source, kDataSourceNowhere);
        Log("[data] %s: no temporary file could be made (error %lu) - the feature that reads it is off.", fileName,
            static_cast<unsigned long>(error));
        return nullptr;
    }
    if (fwrite(data, 1, size, f) != size || fflush(f) != 0) {
        fclose(f);
        Log("[data] %s: the temporary copy could not be written - the feature that reads it is off.", fileName);
        SetSource(source, kDataSourceNowhere);
        return nullptr;
    }
    rewind(f);
    // Text mode, so CR LF pairs read as one newline, as from a loose file.
    _setmode(_fileno(f), _O_TEXT);
    SetSource(source, kDataSourceBuiltIn);
    Log("[data] %s: %lu bytes from %s.", fileName, static_cast<unsigned long>(size), kDataSourceBuiltIn);
    return f;
}

void* LoadDataBlob(const char* fileName, size_t* size, const char** source)
{
    *size = 0;
    if (LooseDataOn()) {
        if (void* block = ReadLooseBlob(fileName, size)) {
            SetSource(source, kDataSourceLoose);
            return block;
        }
    }
    size_t bytes = 0;
    const void* data = FindDataResource(fileName, &bytes);
    void* block = data ? HeapAlloc(GetProcessHeap(), 0, bytes) : nullptr;
    if (!block) {
        SetSource(source, kDataSourceNowhere);
        return nullptr;
    }
    memcpy(block, data, bytes);
    *size = bytes;
    SetSource(source, kDataSourceBuiltIn);
    return block;
}
