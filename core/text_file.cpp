#include "core/text_file.h"

#include <windows.h>

#include <cstring>

namespace {

HANDLE Handle(const TextFile& file)
{
    return static_cast<HANDLE>(file.handle);
}

void WriteOut(const TextFile& file, const char* bytes, size_t length)
{
    DWORD written = 0;
    if (length) WriteFile(Handle(file), bytes, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace

bool OpenTextFile(TextFile& file, const char* path, size_t bufferBytes, bool othersMayWrite)
{
    CloseTextFile(file);
    const DWORD share = FILE_SHARE_READ | (othersMayWrite ? FILE_SHARE_WRITE : 0);
    HANDLE h = CreateFileA(path, GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    file.handle = h;
    // From the system's pages, not the heap: giving it back at a process exit needs no lock.
    // A line end takes two bytes, so a smaller buffer is none.
    if (bufferBytes >= 2)
        file.buffer = static_cast<char*>(VirtualAlloc(nullptr, bufferBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    file.capacity = file.buffer ? bufferBytes : 0;
    file.used = 0;
    return true;
}

bool IsTextFileOpen(const TextFile& file)
{
    return Handle(file) != INVALID_HANDLE_VALUE;
}

void WriteTextFile(TextFile& file, const char* text, size_t length)
{
    if (!IsTextFileOpen(file)) return;
    // Without a buffer of its own the text goes out through a chunk on the stack.
    char chunk[1024];
    const bool buffered = file.capacity != 0;
    char* out = buffered ? file.buffer : chunk;
    const size_t room = buffered ? file.capacity : sizeof chunk;
    size_t used = buffered ? file.used : 0;
    for (size_t i = 0; i < length; ++i) {
        // a line end takes two bytes
        if (used + 2 > room) {
            WriteOut(file, out, used);
            used = 0;
            if (buffered) file.used = 0;
        }
        if (text[i] == '\n') out[used++] = '\r';
        out[used++] = text[i];
    }
    // Counted in only once whole: a thread ended in the middle of a write leaves no part of it
    // for the close to write out.
    if (buffered) file.used = used;
    else WriteOut(file, out, used);
}

void WriteTextFile(TextFile& file, const char* text)
{
    WriteTextFile(file, text, strlen(text));
}

void CloseTextFile(TextFile& file)
{
    if (!IsTextFileOpen(file)) return;
    WriteOut(file, file.buffer, file.used);
    file.used = 0;
    CloseHandle(Handle(file));
    file.handle = INVALID_HANDLE_VALUE;
    if (file.buffer) VirtualFree(file.buffer, 0, MEM_RELEASE);
    file.buffer = nullptr;
    file.capacity = 0;
}
