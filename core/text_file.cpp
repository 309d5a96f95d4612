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

namespace {

void TakeHandle(TextFile& file, HANDLE h, size_t bufferBytes, LineEnds ends)
{
    file.handle = h;
    file.lineFeedOnly = ends == LineEnds::LineFeed;
    // From the system's pages, not the heap: giving it back at a process exit needs no lock.
    // A line end takes two bytes, so a smaller buffer is none.
    if (bufferBytes >= 2)
        file.buffer = static_cast<char*>(VirtualAlloc(nullptr, bufferBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    file.capacity = file.buffer ? bufferBytes : 0;
    file.used = 0;
}

}  // namespace

bool OpenTextFile(TextFile& file, const char* path, size_t bufferBytes, bool othersMayWrite, LineEnds ends)
{
    CloseTextFile(file);
    const DWORD share = FILE_SHARE_READ | (othersMayWrite ? FILE_SHARE_WRITE : 0);
    HANDLE h = CreateFileA(path, GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    TakeHandle(file, h, bufferBytes, ends);
    return true;
}

bool OpenTextFileToAppend(TextFile& file, const char* path, size_t bufferBytes, bool* empty, LineEnds ends)
{
    CloseTextFile(file);
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER zero{}, end{};
    if (!SetFilePointerEx(h, zero, &end, FILE_END)) {
        CloseHandle(h);
        return false;
    }
    *empty = end.QuadPart == 0;
    TakeHandle(file, h, bufferBytes, ends);
    return true;
}

bool IsTextFileOpen(const TextFile& file)
{
    return Handle(file) != INVALID_HANDLE_VALUE;
}

namespace {

// Without a buffer of its own the text goes out in one write, so that a thread ended at a process
// exit in the middle of a line (the system ends every other thread wherever it stands) leaves
// none of it rather than a part the next line would join: through a chunk on the stack, or for a
// longer text through the system's pages (never the heap, whose lock such a thread may hold).
// False when neither could be had.
bool WriteInOneGo(const TextFile& file, const char* text, size_t length)
{
    char chunk[4096];
    size_t need = length;
    if (!file.lineFeedOnly)
        for (size_t i = 0; i < length; ++i) need += text[i] == '\n';
    char* out = need <= sizeof chunk ? chunk
                                     : static_cast<char*>(VirtualAlloc(nullptr, need, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!out) return false;
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' && !file.lineFeedOnly) out[used++] = '\r';
        out[used++] = text[i];
    }
    WriteOut(file, out, used);
    if (out != chunk) VirtualFree(out, 0, MEM_RELEASE);
    return true;
}

}  // namespace

void WriteTextFile(TextFile& file, const char* text, size_t length)
{
    if (!IsTextFileOpen(file)) return;
    const bool buffered = file.capacity != 0;
    if (!buffered && WriteInOneGo(file, text, length)) return;
    // A buffer's text, or one no memory could be had for, goes out through the buffer or a chunk
    // on the stack as it fills.
    char chunk[1024];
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
        if (text[i] == '\n' && !file.lineFeedOnly) out[used++] = '\r';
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

void FlushTextFile(TextFile& file)
{
    if (!IsTextFileOpen(file)) return;
    WriteOut(file, file.buffer, file.used);
    file.used = 0;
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
    file.lineFeedOnly = false;
}
